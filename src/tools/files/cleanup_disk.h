#pragma once
/// The disk clean-up scanner (tool id `cleanup_disk`): measures well-known
/// user folders, and on request further folders, for the files and folders
/// that take the most space. The scan changes nothing; deleting a file,
/// emptying a folder and showing a path are separate commands that the page
/// calls directly.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/disk/walk_rules.h"
#include "tools/runtime/run/run.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "util/result.h"

namespace tools::cleanup_disk {

namespace fs = std::filesystem;

/// Fixes the visit budget and the standard locations of a scan.
enum class ScanPreset : uint8_t { fast, balanced, deep };

/// "fast", "balanced" or "deep".
std::string_view scan_preset_word(ScanPreset preset);
/// Entries a whole run may look at: 50,000, 500,000 or 2,000,000.
uint64_t scan_visit_budget(ScanPreset preset);

/// What a scan job asks for.
struct CleanupDiskRequest {
  /// Further folders from the option `extra_roots`, in the given order.
  std::vector<fs::path> extra_roots;
  ScanPreset preset = ScanPreset::balanced;
};

/// One place the scan measures.
struct ScanLocation {
  fs::path path;
  /// Shown to the user ("Downloads", ".cache", the folder's name).
  std::string label;
};

/// Reads the options `action` (only "scan"), `scan_preset` (else the
/// request's preset, else "balanced"; compared exactly, "normal" is
/// balanced) and `extra_roots` (comma-separated, trimmed, empties dropped).
util::Result<CleanupDiskRequest> parse_cleanup_disk_request(const run::RunRequest& request);

/// Where a deep scan looks for mounted drives: "/media", then "/mnt".
std::vector<fs::path> default_mount_parents();

/// The locations of a scan, in order: the preset's standard folders the
/// platform knows (for a deep scan also Home and the folders inside each of
/// `mount_parents`), then the extra roots; a later location whose key
/// (`normalize_path_key`) or folder (device and inode) was seen is dropped.
/// With none left, the home folder alone ("Home"), or nothing when the home
/// folder is unknown. Reads the environment and the file system.
std::vector<ScanLocation> resolve_scan_roots(ScanPreset preset, const std::vector<fs::path>& extra_roots,
                                             const std::vector<fs::path>& mount_parents = default_mount_parents());

/// Appends each entry of `folder` that is a folder (links followed) and not
/// protected (`is_blocked_path`), in listing order, labelled with its name
/// (its whole path text when the name is not valid UTF-8). A folder that
/// cannot be listed adds nothing.
void push_directory_children(const fs::path& folder, std::vector<ScanLocation>& out);

/// The de-duplication key of a location: its canonical path (the path
/// itself when that fails) as protected-path text.
std::string normalize_path_key(const fs::path& path);

/// True when the file counts as an old installer: extension dmg, pkg, msi,
/// exe, deb or rpm (ASCII case ignored), modified at least 7 days (604,800 s)
/// before `now`. An unknown or future time is not old.
bool is_old_installer(const fs::path& path, std::optional<std::chrono::system_clock::time_point> modified,
                      std::chrono::system_clock::time_point now);

/// The dry-run sentence "Scan disk using a {} preset across {} location{}.",
/// the locations counted with the deep scan's drive folders in
/// `mount_parents`, or the request's refusal. Writes nothing.
util::Result<std::string> build_cleanup_disk_plan(const run::RunRequest& request,
                                                  const std::vector<fs::path>& mount_parents = default_mount_parents());

/// Runs a scan on the caller's thread (the job's worker): reports progress
/// per location, reads the cancel flag before each location and entry and
/// answers the `cleanup_disk` record, naming the folders it could not read
/// and marking rows whose text holds U+FFFD as not removable. Each location
/// is measured on its own file system only: a folder on another device is
/// neither entered nor counted and is named in `skipped_file_names`, each
/// once, in the order met. A location's folder met inside another location
/// (Home holds Desktop; a drive holds the home) is left to its own walk and
/// not named, so every file counts once in every figure and list, however
/// the locations overlap; a big folder that holds other locations counts
/// what they hold. Each entry spends the visit budget once (a
/// sub-folder sized on its own is not walked again for the location's
/// total), so a total holds at least what its folders hold; a total cut
/// short by the budget is marked by `walk_budget_hit`. Walks are iterative;
/// entries more than 4,096 folders below a location are counted in
/// `too_deep_count` and not sized. Every figure is what the clean-up frees:
/// a file with several names (hard links) counts once; a big
/// file's `size_bytes` is what deleting that name frees (0 while other names
/// keep the data, which is then its `kept_bytes`), a big folder's what
/// emptying it frees (files with a name outside it are its `kept_bytes`).
/// A finished scan also becomes where the delete and empty commands start
/// their walks. Never throws; every failure is a result.
run::RunResult run_cleanup_disk(const run::RunRequest& request, const run::RunContext& context);
/// The same with the deep scan's drive folders given (tests point them away
/// from the machine's own).
run::RunResult run_cleanup_disk(const run::RunRequest& request, const run::RunContext& context,
                                const std::vector<fs::path>& mount_parents);

/// How a scan spreads its walks; the answer is the same whatever is chosen.
struct ScanTuning {
  /// Threads for a location's sub-folder walks; 0 is one per usable
  /// processor, at most 8.
  unsigned walk_threads = 0;
  /// Replaces the preset's visit budget when set (tests).
  std::optional<uint64_t> visit_budget;
  /// Replaces the length in bytes past which a file is big (1 GiB - 1) when
  /// set (tests, which then need no gigabyte of data to free).
  std::optional<int64_t> big_file_threshold;
  /// Called at the steps of the scan's walks.
  walk_rules::WalkHooks hooks = {};
};
run::RunResult run_cleanup_disk(const run::RunRequest& request, const run::RunContext& context,
                                const std::vector<fs::path>& mount_parents, const ScanTuning& tuning);

/// The answer of a stopped scan: "You stopped this task before it
/// finished." as message and summary, nothing else kept.
run::RunResult cancelled_result();

/// The answer of a successful delete or empty.
struct CleanupDiskActionResult {
  /// Always true; a failure is an error text instead.
  bool ok = true;
  int64_t bytes_reclaimed = 0;
  /// The `path` argument exactly as received.
  std::string path;
  /// "File deleted." or "Folder emptied.".
  std::string message;
};

/// Keys in field order.
util::Json to_json(const CleanupDiskActionResult& result);

/// Body of `cleanup_disk_delete_file`: deletes one file (a link is removed
/// itself and reports its own length, not its target's; a name whose data
/// other names keep reports 0), refusing a path holding U+FFFD,
/// what is not a file or is protected, and a path on which a folder below
/// the scanned location (or the root, for a path no scan walked) is now a
/// link or the location is no longer the folder the scan walked. Appends one
/// activity record; a record that cannot be written does not change the
/// answer. UI thread.
util::Result<CleanupDiskActionResult> cleanup_disk_delete_file(const std::string& path);

/// Body of `cleanup_disk_empty_folder`: removes everything inside one folder
/// and keeps the folder, refusing a path holding U+FFFD, protected folders,
/// folders of fewer than two names, and the home folder, its "Library" and
/// any folder that holds it; protected direct entries stay. Reaches the
/// folder as the delete does and walks by descriptors, never following a link
/// below it. Appends one activity record as the delete does. UI thread; may
/// be slow.
util::Result<CleanupDiskActionResult> cleanup_disk_empty_folder(const std::string& path);

/// Body of `reveal_path_in_folder`: starts `xdg-open` detached on the folder
/// that holds `path` (as written) and waits at most 5 s: a non-zero status is
/// a failure, still running then counts as shown. UI thread.
util::Status reveal_path_in_folder(const std::string& path);

/// Appends the activity record of one delete or empty ("Deleted file" or
/// "Emptied folder"), or answers the log's error. Any thread.
util::Status record_cleanup_activity(const std::string& path, int64_t bytes_before, int64_t bytes_after,
                                     std::string_view detail);

/// The size of a path without following links: a folder adds up its entries,
/// a link counts 0, anything else its length (a file of several names
/// once); the first error ends it.
util::Result<int64_t> measure_path_size_recursive(const fs::path& path);

/// Removes a path and, for a folder, everything in it, never following a link
/// (a link is removed itself). Answers the bytes freed (a file's length when
/// its last name goes); the first error
/// ends it. No protected-path test is made inside.
util::Result<int64_t> remove_path_recursive(const fs::path& path);

}  // namespace tools::cleanup_disk

namespace tools::run {

/// The dispatch row of `cleanup_disk`.
ToolRow cleanup_disk_row();
/// The same with the deep scan's drive folders given (tests point them away
/// from the machine's own): its plan and its scan look in `mount_parents`.
ToolRow cleanup_disk_row(std::vector<std::filesystem::path> mount_parents);

}  // namespace tools::run
