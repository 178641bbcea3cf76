#include "state/activity.h"

#include <array>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "state/damaged_files.h"
#include "state/io.h"
#include "core/support.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace state::activity {

namespace fs = std::filesystem;

namespace {

struct ToolWords {
  ActivityTool tool;
  std::string_view file;
  std::string_view json;
  std::string_view tool_id;  // the job tool id recorded under this value; empty for none
};

constexpr std::array<ToolWords, 14> kToolWords{{
    {ActivityTool::Unknown, "unknown", "Unknown", ""},
    {ActivityTool::PdfCompress, "pdf_compress", "PdfCompress", "pdf_compress"},
    {ActivityTool::PdfMerge, "pdf_merge", "PdfMerge", "pdf_merge"},
    {ActivityTool::PdfSplit, "pdf_split", "PdfSplit", "pdf_split"},
    {ActivityTool::PdfPassword, "pdf_password", "PdfPassword", "pdf_password"},
    {ActivityTool::AudioConvert, "audio_convert", "AudioConvert", "audio_convert"},
    {ActivityTool::AudioEditFiles, "audio_edit_files", "AudioEditFiles", "audio_edit"},
    {ActivityTool::VideoConvert, "video_convert", "VideoConvert", "video_convert"},
    {ActivityTool::VideoMerge, "video_merge", "VideoMerge", "video_merge"},
    {ActivityTool::VideoFromAudio, "video_from_audio", "VideoFromAudio", "video_from_audio"},
    {ActivityTool::VideoEditFiles, "video_edit_files", "VideoEditFiles", "video_edit"},
    {ActivityTool::MediaDownload, "media_download", "MediaDownload", "media_download"},
    {ActivityTool::DuplicateFileFinder, "duplicate_file_finder", "DuplicateFileFinder", "duplicate_file_finder"},
    {ActivityTool::CleanupDisk, "cleanup_disk", "CleanupDisk", "cleanup_disk"},
}};

const ToolWords& words_of(ActivityTool tool) {
  for (const auto& w : kToolWords)
    if (w.tool == tool) return w;
  return kToolWords[0];
}

constexpr const char* kSetAside =
    "Your activity history could not be read, so Quarrendel started a new one and kept the old file as '{}'.";
constexpr const char* kCouldNotSetAside =
    "Your activity history '{}' could not be read, and no copy of it could be kept: {}.";

// Every read and append in the process takes this for its whole read, change
// and rewrite: job workers and the clean-up commands may append at the same
// time, and a damaged log must be set aside once, not by two readers.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// Records whose append failed, by log file, written with the next append to
// that log that succeeds. Guarded by `log_mutex`.
std::map<fs::path, std::vector<ActivityRecord>>& held_records() {
  static std::map<fs::path, std::vector<ActivityRecord>> held;
  return held;
}

bool is_blank_or_comment(std::string_view line) {
  std::string_view trimmed = util::trim(line);
  return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';';
}

// The records of the log below `root`. A log that is not UTF-8 or holds a line
// that is not a record (blank and comment lines aside) would lose that line at
// the next append, so it is set aside whole and an empty log takes its place.
// The caller holds `log_mutex`.
util::Result<std::vector<ActivityRecord>> load_records_below(const fs::path& root) {
  const fs::path file = root / kActivityLogPath;
  auto read = damaged_files::read_state_file(file);
  if (!read) {
    if (read.error().not_found()) return std::vector<ActivityRecord>{};
    return read.error();
  }
  std::vector<ActivityRecord> records;
  bool damaged = !util::is_valid_utf8(read->bytes);
  if (!damaged) {
    for (std::string_view line : util::split_lines(read->bytes)) {
      if (auto record = decode_activity_record_line(line)) {
        records.push_back(std::move(*record));
      } else if (!is_blank_or_comment(line)) {
        damaged = true;
        break;
      }
    }
  }
  if (!damaged) return records;
  auto kept = damaged_files::set_aside(file, *read, "");
  if (!kept) {
    return util::Error{kept.error().code,
                       util::format_text(kCouldNotSetAside, util::path_to_text(file), kept.error().message)};
  }
  damaged_files::post_notice(util::format_text(kSetAside, util::path_to_text(*kept)));
  return std::vector<ActivityRecord>{};
}

// Text fields go through here: the log must stay valid UTF-8, or every later
// read and append would fail and the whole history would be unreachable.
std::string text_field(std::string_view text) { return escape_activity_field(util::decode_utf8_lossy(text)); }

// The log is a text file anyone can edit: totals saturate instead of wrapping.
template <class T>
T saturating_add(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  return out;
}

}  // namespace

std::string_view activity_tool_file_word(ActivityTool tool) { return words_of(tool).file; }

std::string_view activity_tool_json_word(ActivityTool tool) { return words_of(tool).json; }

std::optional<ActivityTool> activity_tool_from_file_word(std::string_view word) {
  for (const auto& w : kToolWords)
    if (w.file == word) return w.tool;
  return std::nullopt;
}

ActivityTool activity_tool_from_tool_id(std::string_view tool_id) {
  if (tool_id.empty()) return ActivityTool::Unknown;
  for (const auto& w : kToolWords)
    if (w.tool_id == tool_id) return w.tool;
  return ActivityTool::Unknown;
}

std::string_view activity_status_file_word(ActivityStatus status) {
  switch (status) {
    case ActivityStatus::Failed: return "failed";
    case ActivityStatus::Cancelled: return "cancelled";
    case ActivityStatus::Success: break;
  }
  return "success";
}

std::string_view activity_status_json_word(ActivityStatus status) {
  switch (status) {
    case ActivityStatus::Failed: return "Failed";
    case ActivityStatus::Cancelled: return "Cancelled";
    case ActivityStatus::Success: break;
  }
  return "Success";
}

util::Json to_json(ActivityTool tool) { return util::Json(std::string(activity_tool_json_word(tool))); }

util::Json to_json(ActivityStatus status) { return util::Json(std::string(activity_status_json_word(status))); }

QUARRENDEL_JSON_RECORD(ActivityRecord, version, id, tool, status, title, detail, started_at, completed_at,
                       duration_seconds, input_count, output_count, bytes_before, bytes_after, action_path,
                       action_label, error_summary)
QUARRENDEL_JSON_RECORD(ActivityStats, successful_runs, failed_runs, files_processed, bytes_saved)

// By hand: `notices` is left out when there are none.
util::Json to_json(const ActivitySummary& s) {
  util::Json j = util::Json::object();
  j["stats"] = to_json(s.stats);
  j["recent_records"] = util::json_field(s.recent_records);
  if (!s.notices.empty()) j["notices"] = util::json_field(s.notices);
  return j;
}

std::string escape_activity_field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\n') c = ' ';
  return out;
}

std::string encode_activity_record(const ActivityRecord& r) {
  std::vector<std::string> fields{
      util::to_text(r.version),
      text_field(r.id),
      std::string(activity_tool_file_word(r.tool)),
      std::string(activity_status_file_word(r.status)),
      text_field(r.title),
      text_field(r.detail),
      text_field(r.started_at),
      text_field(r.completed_at),
      util::to_text(static_cast<long long>(r.duration_seconds)),
      util::to_text(r.input_count),
      util::to_text(r.output_count),
      util::to_text(static_cast<long long>(r.bytes_before)),
      util::to_text(static_cast<long long>(r.bytes_after)),
      text_field(r.action_path),
      text_field(r.action_label),
      text_field(r.error_summary),
  };
  return util::join(fields, "\t") + "\n";
}

std::optional<ActivityRecord> decode_activity_record_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.empty() || line.front() == '#' || line.front() == ';') return std::nullopt;
  auto parts = util::split(line, '\t');
  if (parts.size() < 16) return std::nullopt;

  auto version = util::parse_i32(parts[0]);
  if (!version || *version != 1) return std::nullopt;
  auto duration = util::parse_i64(parts[8]);
  auto inputs = util::parse_i32(parts[9]);
  auto outputs = util::parse_i32(parts[10]);
  auto before = util::parse_i64(parts[11]);
  auto after = util::parse_i64(parts[12]);
  if (!duration || !inputs || !outputs || !before || !after) return std::nullopt;

  ActivityRecord r;
  r.version = *version;
  r.id = parts[1];
  r.tool = activity_tool_from_file_word(parts[2]).value_or(ActivityTool::Unknown);
  if (parts[3] == "failed")
    r.status = ActivityStatus::Failed;
  else if (parts[3] == "cancelled")
    r.status = ActivityStatus::Cancelled;
  else
    r.status = ActivityStatus::Success;
  r.title = parts[4];
  r.detail = parts[5];
  r.started_at = parts[6];
  r.completed_at = parts[7];
  r.duration_seconds = *duration;
  r.input_count = *inputs;
  r.output_count = *outputs;
  r.bytes_before = *before;
  r.bytes_after = *after;
  r.action_path = parts[13];
  r.action_label = parts[14];
  r.error_summary = parts[15];
  return r;
}

util::Result<std::vector<ActivityRecord>> read_activity_records() {
  std::lock_guard<std::mutex> lock(log_mutex());
  return load_records_below(support::support_root_directory());
}

util::Status append_activity_record(const ActivityRecord& record) {
  std::lock_guard<std::mutex> lock(log_mutex());
  // One root for the read and the rewrite, even if the environment changes.
  const fs::path root = support::support_root_directory();
  const fs::path file = root / kActivityLogPath;
  std::vector<ActivityRecord>& held = held_records()[file];
  auto hold = [&] {
    held.push_back(record);
    if (held.size() > kMaxActivityRecords) held.erase(held.begin());
  };
  auto records = load_records_below(root);
  if (!records) {
    hold();
    return records.error();
  }
  auto& list = *records;
  list.insert(list.end(), held.begin(), held.end());
  list.push_back(record);
  std::size_t first = list.size() > kMaxActivityRecords ? list.size() - kMaxActivityRecords : 0;
  std::string text;
  for (std::size_t i = first; i < list.size(); ++i) text += encode_activity_record(list[i]);
  util::Status written = io::write_support_file_to_root(root, kActivityLogPath, text);
  if (!written) {
    hold();
    return written;
  }
  held_records().erase(file);
  return written;
}

std::vector<ActivityRecord> latest_activity_records(const std::vector<ActivityRecord>& records, std::size_t n) {
  std::size_t first = records.size() > n ? records.size() - n : 0;
  return std::vector<ActivityRecord>(records.begin() + static_cast<std::ptrdiff_t>(first), records.end());
}

util::Result<ActivitySummary> read_activity_summary(std::size_t n) {
  auto records = read_activity_records();
  if (!records) return records.error();
  ActivitySummary summary;
  for (const auto& r : *records) {
    if (r.status != ActivityStatus::Success) {
      summary.stats.failed_runs = saturating_add(summary.stats.failed_runs, 1);
      continue;
    }
    summary.stats.successful_runs = saturating_add(summary.stats.successful_runs, 1);
    auto& stats = summary.stats;
    if (r.output_count >= 1)
      stats.files_processed = saturating_add(stats.files_processed, r.output_count);
    else if (r.input_count >= 1)
      stats.files_processed = saturating_add(stats.files_processed, r.input_count);
    // An output that grew saves nothing.
    if (r.bytes_before >= r.bytes_after) {
      int64_t saved = 0;
      if (__builtin_sub_overflow(r.bytes_before, r.bytes_after, &saved)) saved = std::numeric_limits<int64_t>::max();
      stats.bytes_saved = saturating_add(stats.bytes_saved, saved);
    }
  }
  summary.recent_records = latest_activity_records(*records, n);
  return summary;
}

}  // namespace state::activity
