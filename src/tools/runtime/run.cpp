/*
 * Supplies the small working parts of a tool run and the JSON form of its result. RunRequest looks
 * up options, RunContext carries progress and cancellation, and two helpers build failed and
 * cancelled results. The to_json overloads work from the outside in: the one for RunResult calls
 * those of the nested records, through record_list for lists and optional_record for parts that
 * may be missing. The keys are written out by hand, so a new field reaches the output only when a
 * line is added for it.
 */
#include "tools/runtime/run.h"

#include <utility>

#include "util/utf8.h"

namespace tools::run {

namespace {

using util::Json;

// Every text goes out as well-formed UTF-8: paths may hold any bytes.
Json text(const std::string& value) { return Json(util::decode_utf8_lossy(value)); }

// Starts from Json::array() so that an empty list is written as [] and not as null.
Json text_list(const std::vector<std::string>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(text(value));
  return out;
}

// Holds plain 64-bit integers, which need none of the UTF-8 repair that text_list applies.
Json number_list(const std::vector<int64_t>& values) {
  Json out = Json::array();
  for (int64_t value : values) out.push_back(value);
  return out;
}

template <class Record>
Json record_list(const std::vector<Record>& records) {
  Json out = Json::array();
  // Picks the overload by the record's type, so any type put in such a list needs a to_json of its
  // own.
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

template <class Record>
Json optional_record(const std::optional<Record>& record) {
  // A missing record becomes an explicit null, so its key is still present in the object.
  return record ? to_json(*record) : Json(nullptr);
}

}  // namespace

// Null means the key is absent, which differs from a present empty value. The pointer refers into
// options, so it must not outlive the request or that entry.
const std::string* RunRequest::option(std::string_view key) const {
  auto it = options.find(std::string(key));
  return it == options.end() ? nullptr : &it->second;
}

// A context with no flag counts as not cancelled. The acquire load pairs with a release store, so
// what the cancelling thread wrote before setting the flag is visible once this answers true.
bool RunContext::cancelled() const { return cancel && cancel->load(std::memory_order_acquire); }

void RunContext::report(job::JobProgress progress_report) const {
  // Without a callback the report is dropped, so callers need not test for one.
  if (progress) progress(std::move(progress_report));
}

RunContext detached_context(bool dry_run) {
  RunContext context;
  context.progress = [](job::JobProgress) {};
  // A fresh flag for each context that starts as false: cancelling one detached run does not touch
  // another.
  context.cancel = std::make_shared<std::atomic<bool>>(false);
  context.dry_run = dry_run;
  return context;
}

RunResult failure_result(std::string message) {
  RunResult result;
  // The summary is copied before the message is moved; the other way round it would copy from a
  // moved-from string.
  result.summary = message;
  result.message = std::move(message);
  return result;
}

RunResult cancelled_result(std::string message) {
  // Built on failure_result, so a cancelled run also has its text in both message and summary and
  // differs only in the flag.
  RunResult result = failure_result(std::move(message));
  result.cancelled = true;
  return result;
}

Json to_json(const DuplicateGroupResult& record) {
  Json out = Json::object();
  // Paths pass through text(), so one with malformed UTF-8 reads differently in the JSON than on
  // disk and cannot be used to find the file again.
  out["keeper"] = text(record.keeper);
  out["duplicates"] = text_list(record.duplicates);
  out["size_bytes"] = record.size_bytes;
  return out;
}

Json to_json(const DuplicateScanFileEntry& record) {
  Json out = Json::object();
  out["path"] = text(record.path);
  out["size_bytes"] = record.size_bytes;
  // Numbers and flags are assigned directly; only strings need text().
  out["modified_ms"] = record.modified_ms;
  out["extension"] = text(record.extension);
  out["removable"] = record.removable;
  return out;
}

Json to_json(const DuplicateScanGroupResult& record) {
  Json out = Json::object();
  // The group is an object with a single key and not a bare array, which leaves room for further
  // keys beside "files".
  out["files"] = record_list(record.files);
  return out;
}

Json to_json(const DuplicateFinderRunResult& record) {
  Json out = Json::object();
  out["duplicate_group_count"] = record.duplicate_group_count;
  out["duplicate_files_affected"] = record.duplicate_files_affected;
  out["bytes_reclaimable"] = record.bytes_reclaimable;
  // Two separate lists: duplicate_groups entries have a keeper and duplicates, while scan_groups
  // entries hold whole file records with size and time.
  out["duplicate_groups"] = record_list(record.duplicate_groups);
  out["scan_groups"] = record_list(record.scan_groups);
  out["report_path"] = text(record.report_path);
  out["walk_budget_hit"] = record.walk_budget_hit;
  out["matched_cap_hit"] = record.matched_cap_hit;
  return out;
}

Json to_json(const TempScanFolderResult& record) {
  Json out = Json::object();
  out["path"] = text(record.path);
  out["label"] = text(record.label);
  out["size_bytes"] = record.size_bytes;
  return out;
}

Json to_json(const TempScanCategoryResult& record) {
  Json out = Json::object();
  out["id"] = text(record.id);
  out["label"] = text(record.label);
  out["description"] = text(record.description);
  out["path"] = text(record.path);
  // Written beside the single "path" above, and neither is derived from the other here.
  out["root_paths"] = text_list(record.root_paths);
  out["size_bytes"] = record.size_bytes;
  out["accessible"] = record.accessible;
  // Second level of nesting: the cleaner result lists categories, and each category lists its
  // folders.
  out["folders"] = record_list(record.folders);
  return out;
}

Json to_json(const TempFilesCleanerRunResult& record) {
  Json out = Json::object();
  out["total_bytes"] = record.total_bytes;
  out["categories"] = record_list(record.categories);
  out["walk_budget_hit"] = record.walk_budget_hit;
  // Plain texts, unlike "categories", whose entries are full objects.
  out["skipped_categories"] = text_list(record.skipped_categories);
  return out;
}

Json to_json(const CleanupBigFileResult& record) {
  Json out = Json::object();
  out["path"] = text(record.path);
  out["label"] = text(record.label);
  out["size_bytes"] = record.size_bytes;
  out["removable"] = record.removable;
  return out;
}

// Has the same keys as a big file entry, so the list an entry stands in is what tells a folder
// from a file.
Json to_json(const CleanupBigFolderResult& record) {
  Json out = Json::object();
  out["path"] = text(record.path);
  out["label"] = text(record.label);
  out["size_bytes"] = record.size_bytes;
  out["removable"] = record.removable;
  return out;
}

Json to_json(const CleanupInsightsResult& record) {
  Json out = Json::object();
  out["desktop_bytes"] = record.desktop_bytes;
  out["downloads_bytes"] = record.downloads_bytes;
  out["old_installer_bytes"] = record.old_installer_bytes;
  out["old_installer_count"] = record.old_installer_count;
  out["concentration_percent"] = record.concentration_percent;
  out["concentration_folder_count"] = record.concentration_folder_count;
  return out;
}

Json to_json(const CleanupFailedLocationResult& record) {
  Json out = Json::object();
  out["path"] = text(record.path);
  out["reason"] = text(record.reason);
  return out;
}

Json to_json(const CleanupScanStatsResult& record) {
  Json out = Json::object();
  out["locations_total"] = record.locations_total;
  out["locations_scanned"] = record.locations_scanned;
  out["failed_count"] = record.failed_count;
  // failed_count is written from its own field and not from the length of this list, so the two
  // agree only if the scan kept them in step.
  out["failed_locations"] = record_list(record.failed_locations);
  out["walk_budget_hit"] = record.walk_budget_hit;
  out["unreadable_count"] = record.unreadable_count;
  out["unreadable_folders"] = text_list(record.unreadable_folders);
  return out;
}

Json to_json(const CleanupDiskRunResult& record) {
  Json out = Json::object();
  out["total_bytes"] = record.total_bytes;
  out["big_files"] = record_list(record.big_files);
  out["big_folders"] = record_list(record.big_folders);
  // Insights and scan stats are held by value, so these two objects are present even when the
  // lists above are empty.
  out["insights"] = to_json(record.insights);
  out["scan_stats"] = to_json(record.scan_stats);
  return out;
}

Json to_json(const RunResult& record) {
  Json out = Json::object();
  out["ok"] = record.ok;
  out["cancelled"] = record.cancelled;
  out["message"] = text(record.message);
  out["summary"] = text(record.summary);
  out["output_path"] = text(record.output_path);
  out["output_count"] = record.output_count;
  out["bytes_before"] = record.bytes_before;
  out["bytes_after"] = record.bytes_after;
  out["files_discovered"] = record.files_discovered;
  out["file_names"] = text_list(record.file_names);
  // file_names, file_bytes_before and file_bytes_after go out as separate arrays; their lengths
  // are not compared here, so matching entries by index relies on whoever filled them.
  out["file_bytes_before"] = number_list(record.file_bytes_before);
  out["file_bytes_after"] = number_list(record.file_bytes_after);
  out["pending_input_paths"] = text_list(record.pending_input_paths);
  out["pending_input_names"] = text_list(record.pending_input_names);
  out["pending_input_bytes"] = number_list(record.pending_input_bytes);
  out["skipped_file_names"] = text_list(record.skipped_file_names);
  out["output_root"] = text(record.output_root);
  out["pending_urls"] = text_list(record.pending_urls);
  out["resume_url_index"] = record.resume_url_index;
  // These three keys are null unless the run filled the matching record.
  out["duplicate_finder"] = optional_record(record.duplicate_finder);
  out["temp_files_cleaner"] = optional_record(record.temp_files_cleaner);
  out["cleanup_disk"] = optional_record(record.cleanup_disk);
  return out;
}

}  // namespace tools::run
