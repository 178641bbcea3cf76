#pragma once
/// The request every tool runs from, the context lent to a run, and the one
/// result every tool answers, with its JSON form.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job.h"
#include "util/json.h"

namespace tools::run {

/// The sentence of a run the user stopped.
inline constexpr const char* kStopped = "You stopped this task before it finished.";

/// One run of one tool. Built by the caller of `execute_run` and read, never
/// changed, by the tool.
struct RunRequest {
  /// One of the fourteen tool ids; any other text is carried unchanged.
  std::string tool_id;
  /// Files and folders the user chose, in the user's order.
  std::vector<std::filesystem::path> inputs;
  /// The second list of tools that take one (video from audio).
  std::vector<std::filesystem::path> visual_inputs;
  /// Web addresses of the media downloader.
  std::vector<std::string> urls;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> output_dir;
  std::optional<std::string> preset;
  std::optional<std::string> password;
  /// Run options, sorted by key in byte order; keys are case-sensitive.
  std::map<std::string, std::string> options;

  /// The value stored under exactly `key` (byte for byte), or null.
  const std::string* option(std::string_view key) const;
  /// The value stored under exactly `key`, or `fallback` when the key is
  /// absent (a present empty value is kept).
  std::string option_or(std::string_view key, std::string_view fallback) const;
};

/// What a run receives besides its request. The flag is shared with whoever
/// can cancel the run; the context never owns it alone.
struct RunContext {
  /// Receives each report, on the thread that runs the tool. May be empty.
  std::function<void(job::JobProgress)> progress;
  /// Raised (release store) by the user's cancel; null means never cancelled.
  std::shared_ptr<std::atomic<bool>> cancel;
  /// True when only the plan is wanted.
  bool dry_run = false;

  /// True once the cancel flag is raised (acquire load).
  bool cancelled() const;
  /// Hands the report to `progress` when there is one.
  void report(job::JobProgress progress_report) const;
};

/// A context whose reports are dropped and whose fresh flag is never raised
/// (the command-line path, recipe dry runs, folder measuring).
RunContext detached_context(bool dry_run = false);

/// A copy a clean-up was to act on that stayed where it was, and why (a
/// sentence for the user).
struct DuplicateStayedResult {
  std::string path;
  std::string reason;
};

/// One group of duplicates: the file kept, the copies acted on, and the
/// copies that stayed.
struct DuplicateGroupResult {
  std::string keeper;
  std::vector<std::string> duplicates;
  int64_t size_bytes = 0;
  std::vector<DuplicateStayedResult> stayed;
};

/// One file of a scanned group.
struct DuplicateScanFileEntry {
  std::string path;
  int64_t size_bytes = 0;
  int64_t modified_ms = 0;
  std::string extension;
  /// False when `path` holds U+FFFD: its text may name another file (or none),
  /// so no clean-up may be asked for by it.
  bool removable = true;
  /// Which file the name is ("{device}:{inode}"): the same for every name of
  /// one file (hard links), empty when unknown. Opaque to the page.
  std::string file_id;
  /// The names the file has on its file system, walked or not: more than the
  /// group lists means removing the listed ones frees nothing.
  int64_t link_count = 1;
};

/// One group as the scan found it, before a keeper is chosen.
struct DuplicateScanGroupResult {
  std::vector<DuplicateScanFileEntry> files;
};

/// The duplicate finder's record inside a `RunResult`.
struct DuplicateFinderRunResult {
  int32_t duplicate_group_count = 0;
  /// Files acted on, each once however many of its names went.
  int32_t duplicate_files_affected = 0;
  /// Names a clean-up acted on (0 for a scan): a file whose two names both
  /// went counts 2 here, 1 above.
  int32_t duplicate_names_affected = 0;
  int64_t bytes_reclaimable = 0;
  std::vector<DuplicateGroupResult> duplicate_groups;
  std::vector<DuplicateScanGroupResult> scan_groups;
  std::string report_path;
  bool walk_budget_hit = false;
  bool matched_cap_hit = false;
  /// Entries more than 4,096 folders below a chosen folder: not compared.
  int32_t too_deep_count = 0;
  /// Folders inside the chosen ones that could not be read (their files were
  /// not compared): how many, and the first of them.
  int32_t unreadable_count = 0;
  std::vector<std::string> unreadable_folders;
};

/// One folder inside a temporary-files category. `size_bytes` is what a
/// clean-up would remove from it; `kept_bytes` what it would keep by rule (in
/// use recently, another user's).
struct TempScanFolderResult {
  std::string path;
  std::string label;
  int64_t size_bytes = 0;
  int64_t kept_bytes = 0;
  /// Entries in it that were not measured: past the depth bound, or in
  /// folders that could not be read.
  int32_t not_measured_count = 0;
};

/// One temporary-files category with what the scan measured.
struct TempScanCategoryResult {
  std::string id;
  std::string label;
  std::string description;
  std::string path;
  std::vector<std::string> root_paths;
  /// What a clean-up of the category would remove.
  int64_t size_bytes = 0;
  bool accessible = false;
  std::vector<TempScanFolderResult> folders;
  /// What a clean-up would keep: in use in the last day (shared temporary
  /// folders), and another user's (the user's own categories).
  int64_t in_use_bytes = 0;
  int64_t other_user_bytes = 0;
};

/// The temporary files cleaner's record inside a `RunResult`.
struct TempFilesCleanerRunResult {
  int64_t total_bytes = 0;
  std::vector<TempScanCategoryResult> categories;
  bool walk_budget_hit = false;
  std::vector<std::string> skipped_categories;
  /// Categories none of whose folders exist: nothing to scan, no failure.
  std::vector<std::string> absent_categories;
  /// Entries more than 4,096 folders below a measured folder: not measured.
  int32_t too_deep_count = 0;
  /// Folders that could not be read (their contents are not measured): how
  /// many, and the first of them.
  int32_t unreadable_count = 0;
  std::vector<std::string> unreadable_folders;
};

/// One large file found by the disk scan.
struct CleanupBigFileResult {
  std::string path;
  std::string label;
  /// What deleting this name frees: the file's length, or 0 while the file
  /// has other names (hard links), which keep its data.
  int64_t size_bytes = 0;
  /// False when the path's text holds U+FFFD (a name that is not valid
  /// UTF-8, or that really holds U+FFFD): its text cannot name it exactly, so
  /// the clean-up commands refuse it.
  bool removable = true;
  /// What deleting this name keeps: the file's length while other names
  /// hold it, else 0. `size_bytes + kept_bytes` is the file's length.
  int64_t kept_bytes = 0;
  /// Which file the name is ("{device}:{inode}"): the same for every name of
  /// one file. Opaque to the page.
  std::string file_id;
  /// The names the file has on its file system, listed or not.
  int64_t link_count = 1;
};

/// One large folder found by the disk scan.
struct CleanupBigFolderResult {
  std::string path;
  std::string label;
  /// What emptying it frees: each file whose names all lie inside it, once.
  int64_t size_bytes = 0;
  /// As for big files.
  bool removable = true;
  /// What emptying it keeps: files inside it that also have a name outside
  /// it (or one the scan did not reach), each once.
  int64_t kept_bytes = 0;
};

/// The disk scan's observations about where the space went.
struct CleanupInsightsResult {
  int64_t desktop_bytes = 0;
  int64_t downloads_bytes = 0;
  int64_t old_installer_bytes = 0;
  int32_t old_installer_count = 0;
  int32_t concentration_percent = 0;
  int32_t concentration_folder_count = 0;
};

/// A location the disk scan could not measure, with the reason.
struct CleanupFailedLocationResult {
  std::string path;
  std::string reason;
};

/// How much of the disk scan's plan was covered.
struct CleanupScanStatsResult {
  int32_t locations_total = 0;
  int32_t locations_scanned = 0;
  int32_t failed_count = 0;
  std::vector<CleanupFailedLocationResult> failed_locations;
  bool walk_budget_hit = false;
  /// Folders inside the scanned locations that could not be read (their
  /// contents are not counted): how many, and the first of them by path text.
  int32_t unreadable_count = 0;
  std::vector<std::string> unreadable_folders;
  /// Entries more than 4,096 folders below their location: not counted.
  int32_t too_deep_count = 0;
  /// Locations that do not exist (a new user's `.cache`): nothing to scan,
  /// not counted among the failed ones.
  std::vector<std::string> absent_locations;
};

/// The disk clean-up scanner's record inside a `RunResult`.
struct CleanupDiskRunResult {
  int64_t total_bytes = 0;
  std::vector<CleanupBigFileResult> big_files;
  std::vector<CleanupBigFolderResult> big_folders;
  CleanupInsightsResult insights;
  CleanupScanStatsResult scan_stats;
};

/// The one result of every tool and of a dry run. Path fields hold a path's
/// bytes or text; they are written to JSON as UTF-8 with ill-formed bytes
/// replaced. A field a tool does not fill keeps its empty value.
struct RunResult {
  bool ok = false;
  bool cancelled = false;
  std::string message;
  std::string summary;
  std::string output_path;
  int32_t output_count = 0;
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
  int32_t files_discovered = 0;
  /// One per finished item, in order; the two byte lists follow the same order.
  std::vector<std::string> file_names;
  std::vector<int64_t> file_bytes_before;
  std::vector<int64_t> file_bytes_after;
  /// Inputs not yet handled when the run stopped, with names and sizes.
  std::vector<std::string> pending_input_paths;
  std::vector<std::string> pending_input_names;
  std::vector<int64_t> pending_input_bytes;
  std::vector<std::string> skipped_file_names;
  /// Why each skipped file was left out, one sentence per name in the same
  /// order; empty when the tool gives no reasons.
  std::vector<std::string> skipped_reasons;
  /// True when the run went through but left out some of its inputs: the
  /// result is not a complete one.
  bool partial = false;
  /// A sentence about each finished item, in `file_names` order (empty when
  /// there is nothing to add); empty when the tool adds none.
  std::vector<std::string> file_notes;
  std::string output_root;
  std::vector<std::string> pending_urls;
  int32_t resume_url_index = 0;
  std::optional<DuplicateFinderRunResult> duplicate_finder;
  std::optional<TempFilesCleanerRunResult> temp_files_cleaner;
  std::optional<CleanupDiskRunResult> cleanup_disk;
};

/// A failed result: `message` and `summary` both `message`, every number 0,
/// every list empty, no per-tool record.
RunResult failure_result(std::string message);
/// The same shape as `failure_result`, with `cancelled` true.
RunResult cancelled_result(std::string message);

/// JSON objects with every key always present, in declaration order. Write
/// them compactly with `util::to_compact_json`.
util::Json to_json(const DuplicateStayedResult& record);
util::Json to_json(const DuplicateGroupResult& record);
util::Json to_json(const DuplicateScanFileEntry& record);
util::Json to_json(const DuplicateScanGroupResult& record);
util::Json to_json(const DuplicateFinderRunResult& record);
util::Json to_json(const TempScanFolderResult& record);
util::Json to_json(const TempScanCategoryResult& record);
util::Json to_json(const TempFilesCleanerRunResult& record);
util::Json to_json(const CleanupBigFileResult& record);
util::Json to_json(const CleanupBigFolderResult& record);
util::Json to_json(const CleanupInsightsResult& record);
util::Json to_json(const CleanupFailedLocationResult& record);
util::Json to_json(const CleanupScanStatsResult& record);
util::Json to_json(const CleanupDiskRunResult& record);
util::Json to_json(const RunResult& record);

}  // namespace tools::run
