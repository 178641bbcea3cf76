#pragma once
/// The duplicate finder: walks the chosen folders, groups files that are
/// copies of each other by name, size or BLAKE3 content hash, and reports,
/// moves or deletes the extra copies, or applies a clean-up plan the page built
/// from an earlier scan. Everything runs on the calling (job worker) thread;
/// content hashing may use a few helper threads of its own.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job.h"
#include "tools/files/file_identity.h"
#include "tools/runtime/disk/walk_rules.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/run/run.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
/// The `duplicate_file_finder` row of the dispatch table.
ToolRow duplicate_finder_row();
}  // namespace tools::run

namespace tools::duplicate_finder {

namespace fs = std::filesystem;

/// Entries visited per root folder (its whole subtree) before the walk stops.
inline constexpr std::size_t kEntryBudget = 1'000'000;
/// Files collected per root folder before the walk stops.
inline constexpr std::size_t kMatchedFileCap = 100'000;
/// Folder levels below a root that the walk goes; deeper entries are skipped
/// and counted.
using walk_rules::kMaxDepth;
/// Bytes asked for by each read while hashing.
inline constexpr std::size_t kContentReadBlock = 65'536;
/// Groups listed in a scan result; counts and totals still cover all groups.
inline constexpr std::size_t kScanGroupLimit = 2000;
/// Groups listed after an action or a plan application.
inline constexpr std::size_t kActionGroupLimit = 200;

/// How files are keyed. The names are also the report's "Comparison: " words.
enum class CompareMethod { Name, Size, ContentHash };

/// Which files the walk collects.
enum class DuplicateFileScope { images, videos, all, custom };

/// What is done with the groups. delete_files, keep_newest and keep_oldest all
/// delete the extra copies; only keep_oldest changes which copy is kept.
enum class DuplicateFinderAction { scan, report, move, delete_files, keep_newest, keep_oldest };

/// One group of a clean-up plan: the path to keep and the paths to act on,
/// exactly as the page sent them.
struct DuplicatePlanGroup {
  std::string keeper;
  std::vector<std::string> targets;
};

/// Which file a path named when it was looked at.
using files::FileIdentity;
using files::FileIdentityHash;

/// The tool's options, read once per run.
struct DuplicateFinderRequest {
  /// The folders to walk, as given and in the given order.
  std::vector<fs::path> roots;
  /// Lower-cased, without leading dots; read only with the custom scope.
  std::vector<std::string> custom_extensions;
  /// Empty when `apply_plan_json` is absent or blank.
  std::vector<DuplicatePlanGroup> apply_plan;
  /// Trimmed `move_folder`; absent when missing or blank.
  std::optional<fs::path> move_folder;
  /// The move folder as it was when the request was read (action move only);
  /// a different folder at that path later gets nothing.
  std::optional<FileIdentity> move_folder_identity;
  CompareMethod compare_method = CompareMethod::ContentHash;
  DuplicateFileScope file_scope = DuplicateFileScope::all;
  DuplicateFinderAction action = DuplicateFinderAction::report;
};

/// A modification time at full precision (the Unix epoch when unreadable).
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;  ///< 0 to 999,999,999

  auto operator<=>(const FileTime&) const = default;
};

/// One collected file.
struct ScannedFile {
  /// The native path bytes as the walk found it (a string, not a `fs::path`:
  /// a path object keeps every component apart, many times the bytes).
  std::string path;
  FileTime modified;
  uint64_t size = 0;  ///< bytes
  /// What the walk saw; with an inode of 0 the file is not re-checked before
  /// it is moved or deleted.
  FileIdentity identity;
  /// The file's names on its file system (hard links), as the walk saw.
  uint64_t link_count = 1;
  /// The file's other names the walk found (hard links of `path`), in walk
  /// order: one file, so they stay or go together with it.
  std::vector<std::string> other_names;
};

/// Files sharing one key: always two or more different files (a file's other
/// names ride along in `ScannedFile::other_names`), in collection order.
struct DuplicateGroup {
  std::vector<ScannedFile> files;
};

/// What the walk and the comparison found.
struct DuplicateFinderAnalysis {
  /// Ordered by the collection position of each group's first file.
  std::vector<DuplicateGroup> groups;
  /// One user message per root that could not be walked.
  std::vector<std::string> failed_folders;
  /// "{name} ({reason})" per file that could not be keyed.
  std::vector<std::string> failed_files;
  bool walk_budget_hit = false;
  bool matched_cap_hit = false;
  /// Entries skipped because they lie deeper than `kMaxDepth` levels.
  std::size_t deep_entries_skipped = 0;
  /// Folders below a walked root that could not be read (permission denied),
  /// each once, in walk order, as native path bytes: their files were not
  /// collected.
  std::vector<std::string> unreadable_folders;
};

/// Receives progress reports on the calling thread; may be empty.
using ProgressCallback = std::function<void(job::JobProgress)>;

/// The text every cancelled run answers.
inline constexpr const char* kCancelledText = run::kStopped;

/// Reads the tool's options from `request` (exact keys, values as given unless
/// a rule says otherwise); the first failing check answers its sentence.
util::Result<DuplicateFinderRequest> parse_duplicate_finder_request(const run::RunRequest& request);

/// Splits at ",", ";" and " ", trims each piece, drops empty pieces, strips
/// leading dots and lower-cases ASCII letters. A piece of dots only becomes "".
std::vector<std::string> parse_custom_extensions(std::string_view text);

/// Walks every root and keys every collected file. Empty files are never
/// collected, and a file reached under several paths (hard links, overlapping
/// roots, bind mounts) is collected once, under the first path met. `progress` may be empty and
/// `cancel` null (the dry run). `hash_threads` 0 picks a count from the
/// machine; 1 hashes on the calling thread alone. The only error is
/// `kCancelledText`; in-flight hashes finish before it is answered.
util::Result<DuplicateFinderAnalysis> analyze_duplicates(const DuplicateFinderRequest& request,
                                                         const ProgressCallback& progress,
                                                         const std::shared_ptr<std::atomic<bool>>& cancel,
                                                         unsigned hash_threads = 0);

/// The canonical form of `path` (links, "." and ".." resolved), or `path`
/// unchanged when that fails. Touches the file system.
fs::path canonical_file_key(const fs::path& path);

/// The index of the copy to keep: the newest (keep_oldest: the oldest) by
/// full-precision time, ties by the smaller path text (bytewise). 0 for a
/// group of one file.
std::size_t pick_keeper_index(const std::vector<ScannedFile>& files, DuplicateFinderAction action);

/// Every index of `files` but `keeper`, in group order.
std::vector<std::size_t> split_group_targets(const std::vector<ScannedFile>& files, std::size_t keeper);

/// The page's entry for one scanned file; not removable when its path text
/// holds U+FFFD.
run::DuplicateScanFileEntry scanned_file_to_entry(const ScannedFile& file);

/// The scan outcome of `analysis` (keepers by the newest rule).
run::RunResult analysis_to_scan_result(const DuplicateFinderAnalysis& analysis);

/// Reports, moves or deletes the targets of every group of a fresh analysis;
/// a cancel between groups answers the cancelled outcome (work done stays).
/// A target that is no longer the file the walk saw is left alone, and a run
/// whose every target failed is not a success.
run::RunResult apply_duplicate_action(const DuplicateFinderRequest& request,
                                      const DuplicateFinderAnalysis& analysis,
                                      const run::RunContext& context);

/// "{} duplicate group(s), {} file(s) affected, {} bytes reclaimable." for
/// `action`'s keepers, then the limit and skip sentences of the analysis.
std::string format_plan_summary(DuplicateFinderAction action, const DuplicateFinderAnalysis& analysis);

/// Appends " {} folder(s) could not be scanned." and " {} file(s) could not be
/// compared." when the analysis has such failures.
void append_scan_skip_summary(std::string& summary, const DuplicateFinderAnalysis& analysis);

/// The cancelled outcome: `kCancelledText`, no record.
run::RunResult cancelled_result();

/// The job body of `duplicate_file_finder`. Never fails past its result.
run::RunResult run_duplicate_finder(const run::RunRequest& request, const run::RunContext& context);

/// The dry run: parses and analyses (walking and, in content mode, hashing
/// every file, without reports or cancellation) and answers the action's plan
/// summary. Changes no file.
util::Result<std::string> build_duplicate_finder_plan(const run::RunRequest& request);

}  // namespace tools::duplicate_finder
