/*
 * Gives tool runs their option lookup, cancellation and progress calls, ready-made results, and
 * the list of result records with their JSON fields. A tool reads its settings through RunRequest,
 * polls and reports through RunContext, and hands back a RunResult. Both calls on the context
 * tolerate a missing flag or callback, so a partly filled context can be used.
 */
#include "tools/runtime/run/run.h"

#include <utility>

namespace tools::run {

const std::string* RunRequest::option(std::string_view key) const {
  // The view is turned into a string for the lookup, as options is searched with a std::string
  // key.
  auto it = options.find(std::string(key));
  return it == options.end() ? nullptr : &it->second;
}

std::string RunRequest::option_or(std::string_view key, std::string_view fallback) const {
  const std::string* value = option(key);
  // Tests the pointer and not the text, so a value that is present but empty is returned as it is
  // and the fallback stays unused.
  return value ? *value : std::string(fallback);
}

// Cheap enough to poll inside loops: one pointer test and one atomic load, with no lock.
bool RunContext::cancelled() const { return cancel && cancel->load(std::memory_order_acquire); }

void RunContext::report(job::JobProgress progress_report) const {
  // The report is taken by value and moved on, so a caller that moves it in causes no copy.
  if (progress) progress(std::move(progress_report));
}

RunContext detached_context(bool dry_run) {
  RunContext context;
  context.progress = [](job::JobProgress) {};
  // The flag is shared through a shared_ptr, so copies of this context see the same cancellation.
  context.cancel = std::make_shared<std::atomic<bool>>(false);
  context.dry_run = dry_run;
  return context;
}

RunResult failure_result(std::string message) {
  RunResult result;
  // Has to run before the move on the next line, which leaves message without a dependable value.
  result.summary = message;
  result.message = std::move(message);
  return result;
}

RunResult cancelled_result(std::string message) {
  RunResult result = failure_result(std::move(message));
  // Set after the failure fields, which stay as they are: a reader that checks only the message
  // still gets the reason.
  result.cancelled = true;
  return result;
}

// A record that appears inside another is listed ahead of it: DuplicateStayedResult before
// DuplicateGroupResult, the folder entries before their category, and RunResult last. Keep that
// order when adding one. The field names must match the members of the type.
QUARRENDEL_JSON_RECORD(DuplicateStayedResult, path, reason)
QUARRENDEL_JSON_RECORD(DuplicateGroupResult, keeper, duplicates, size_bytes, stayed)
QUARRENDEL_JSON_RECORD(DuplicateScanFileEntry, path, size_bytes, modified_ms, extension, removable, file_id, link_count)
QUARRENDEL_JSON_RECORD(DuplicateScanGroupResult, files)
QUARRENDEL_JSON_RECORD(DuplicateFinderRunResult, duplicate_group_count, duplicate_files_affected, duplicate_names_affected, bytes_reclaimable,
                       duplicate_groups, scan_groups, report_path, walk_budget_hit, matched_cap_hit, too_deep_count,
                       unreadable_count, unreadable_folders)
QUARRENDEL_JSON_RECORD(TempScanFolderResult, path, label, size_bytes, kept_bytes, not_measured_count)
QUARRENDEL_JSON_RECORD(TempScanCategoryResult, id, label, description, path, root_paths, size_bytes, accessible, folders,
                       in_use_bytes, other_user_bytes)
QUARRENDEL_JSON_RECORD(TempFilesCleanerRunResult, total_bytes, categories, walk_budget_hit, skipped_categories,
                       absent_categories, too_deep_count, unreadable_count, unreadable_folders)
QUARRENDEL_JSON_RECORD(CleanupBigFileResult, path, label, size_bytes, removable, kept_bytes, file_id, link_count)
QUARRENDEL_JSON_RECORD(CleanupBigFolderResult, path, label, size_bytes, removable, kept_bytes)
QUARRENDEL_JSON_RECORD(CleanupInsightsResult, desktop_bytes, downloads_bytes, old_installer_bytes, old_installer_count,
                       concentration_percent, concentration_folder_count)
QUARRENDEL_JSON_RECORD(CleanupFailedLocationResult, path, reason)
QUARRENDEL_JSON_RECORD(CleanupScanStatsResult, locations_total, locations_scanned, failed_count, failed_locations,
                       walk_budget_hit, unreadable_count, unreadable_folders, too_deep_count, absent_locations)
QUARRENDEL_JSON_RECORD(CleanupDiskRunResult, total_bytes, big_files, big_folders, insights, scan_stats)
QUARRENDEL_JSON_RECORD(RunResult, ok, cancelled, message, summary, output_path, output_count, bytes_before, bytes_after,
                       files_discovered, file_names, file_bytes_before, file_bytes_after, pending_input_paths,
                       pending_input_names, pending_input_bytes, skipped_file_names, skipped_reasons, partial, file_notes,
                       output_root, pending_urls, resume_url_index, duplicate_finder, temp_files_cleaner, cleanup_disk)

}  // namespace tools::run
