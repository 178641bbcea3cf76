#pragma once
/// The activity log: one record per finished job or disk clean-up action, kept
/// in "activity/activity-log-v1.tsv" below the support folder (at most 500
/// records, oldest first, rewritten whole on each append).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace state::activity {

/// The log file below the support folder.
inline constexpr const char* kActivityLogPath = "activity/activity-log-v1.tsv";
/// Appends keep no more than this many records.
inline constexpr std::size_t kMaxActivityRecords = 500;

/// Which tool produced a record.
enum class ActivityTool {
  Unknown,
  PdfCompress,
  PdfMerge,
  PdfSplit,
  PdfPassword,
  AudioConvert,
  AudioEditFiles,
  VideoConvert,
  VideoMerge,
  VideoFromAudio,
  VideoEditFiles,
  MediaDownload,
  DuplicateFileFinder,
  CleanupDisk,
  TempFilesCleaner,
};

/// The outcome of a recorded run. Partial: the run went through but left
/// some of its inputs out (older readers take its file word as success).
enum class ActivityStatus { Success, Failed, Cancelled, Partial };

/// One line of the log; fields in column order.
struct ActivityRecord {
  int32_t version = 1;
  std::string id;
  ActivityTool tool = ActivityTool::Unknown;
  ActivityStatus status = ActivityStatus::Success;
  std::string title;
  std::string detail;
  std::string started_at;    ///< decimal Unix seconds
  std::string completed_at;  ///< decimal Unix seconds
  int64_t duration_seconds = 0;
  int32_t input_count = 0;
  int32_t output_count = 0;
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
  std::string action_path;  ///< empty when the record offers no action
  std::string action_label;
  std::string error_summary;  ///< empty unless the run failed

  bool operator==(const ActivityRecord&) const = default;
};

/// Totals over every record in the log.
struct ActivityStats {
  int32_t successful_runs = 0;
  int32_t failed_runs = 0;  ///< failed and cancelled runs
  int32_t files_processed = 0;
  int64_t bytes_saved = 0;

  bool operator==(const ActivityStats&) const = default;
};

/// The dashboard's view: totals and the most recent records, newest last.
struct ActivitySummary {
  ActivityStats stats;
  std::vector<ActivityRecord> recent_records;
  /// Sentences about damaged state files set aside since the last answer.
  std::vector<std::string> notices;
};

/// The word of a tool in the log file ("audio_edit_files").
std::string_view activity_tool_file_word(ActivityTool tool);
/// The word of a tool in JSON ("AudioEditFiles").
std::string_view activity_tool_json_word(ActivityTool tool);
/// The tool of a file word; none for a word that is not one (exact match).
std::optional<ActivityTool> activity_tool_from_file_word(std::string_view word);
/// The tool a job of this tool id is recorded under: `audio_edit` is
/// AudioEditFiles, `video_edit` VideoEditFiles, any unknown id Unknown. The
/// whole id is compared exactly.
ActivityTool activity_tool_from_tool_id(std::string_view tool_id);

/// "success", "failed", "cancelled", "partial".
std::string_view activity_status_file_word(ActivityStatus status);
/// "Success", "Failed", "Cancelled", "Partial".
std::string_view activity_status_json_word(ActivityStatus status);

/// JSON records, keys in field order; enums as their JSON words. A summary
/// carries "notices" after its records only when it has any.
util::Json to_json(ActivityTool tool);
util::Json to_json(ActivityStatus status);
util::Json to_json(const ActivityRecord& record);
util::Json to_json(const ActivityStats& stats);
util::Json to_json(const ActivitySummary& summary);

/// A text field as the file stores it: each TAB and LF becomes one space.
std::string escape_activity_field(std::string_view text);
/// One line of the log, LF included.
std::string encode_activity_record(const ActivityRecord& record);
/// The record of one line; none for a blank, comment or malformed line.
std::optional<ActivityRecord> decode_activity_record_line(std::string_view line);

/// Every record of the log, in file order, then the records of this process
/// that are not written yet. A missing log is empty. A log that
/// is not UTF-8 or holds a line that is not a record (blank and comment lines
/// aside) is set aside as a damaged copy (see `damaged_files::set_aside`),
/// replaced by an empty log, a notice for the page is queued, and the answer
/// is empty. Any other read failure is the system's error. Any thread.
util::Result<std::vector<ActivityRecord>> read_activity_records();

/// Adds one record at the end, drops the oldest beyond 500 and rewrites the log
/// atomically, and answers once that is on disk. Appends from every thread of
/// the process are written one at a time in the order given, and appends from
/// other processes sharing the support folder wait on a lock file beside the
/// log, so no record is lost. A damaged log is set aside first, as when
/// reading. A log that cannot be read or written is left untouched and its
/// error returned; the record is then held in memory and written with the next
/// append to the same log that succeeds. Any thread.
util::Status append_activity_record(const ActivityRecord& record);

/// `append_activity_record` without the wait: answers at once, and the record
/// is written and flushed to disk on the log's own writer thread, after the
/// records given before it. Readers of this process count it from the moment
/// it is given. A failure is reported on standard error, and the record is
/// held as for a failed append. Any thread.
void record_activity(const ActivityRecord& record);

/// Waits until every record given so far has been written (or has failed).
/// Runs by itself at `exit`; a program that leaves through `_exit` calls it
/// first. Any thread but the writer's.
void flush_activity_records();

/// The last `n` records, in file order (all of them when fewer).
std::vector<ActivityRecord> latest_activity_records(const std::vector<ActivityRecord>& records, std::size_t n);

/// Totals over the whole log and its `n` most recent records. Any thread.
util::Result<ActivitySummary> read_activity_summary(std::size_t n);

}  // namespace state::activity
