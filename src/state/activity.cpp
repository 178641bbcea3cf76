#include "state/activity.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "state/damaged_files.h"
#include "state/io.h"
#include "core/support.h"
#include "util/file_io.h"
#include "util/file_lock.h"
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

constexpr std::array<ToolWords, 15> kToolWords{{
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
    // Older logs hold the cleaner's runs as "unknown"; they still read.
    {ActivityTool::TempFilesCleaner, "temp_files_cleaner", "TempFilesCleaner", "temp_files_cleaner"},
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

// Every rewrite of the log in the process, and every setting aside of a
// damaged one, takes this for its whole read, change and rewrite, and then the
// lock file beside the log, which keeps other processes out too.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

bool is_blank_or_comment(std::string_view line) {
  std::string_view trimmed = util::trim(line);
  return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';';
}

// The records of a log's text; none when the text is damaged: not UTF-8, or a
// line that is neither a record nor blank or a comment.
std::optional<std::vector<ActivityRecord>> records_of(const std::string& bytes) {
  if (!util::is_valid_utf8(bytes)) return std::nullopt;
  std::vector<ActivityRecord> records;
  for (std::string_view line : util::split_lines(bytes)) {
    if (auto record = decode_activity_record_line(line)) {
      records.push_back(std::move(*record));
    } else if (!is_blank_or_comment(line)) {
      return std::nullopt;
    }
  }
  return records;
}

// The log below `root` as it is, without changing anything: its records, none
// when it is damaged, or the read's error. A missing log has no records.
util::Result<std::optional<std::vector<ActivityRecord>>> peek_records_below(const fs::path& root) {
  auto read = damaged_files::read_state_file(root / kActivityLogPath);
  if (!read) {
    if (read.error().not_found()) return std::optional<std::vector<ActivityRecord>>(std::vector<ActivityRecord>{});
    return read.error();
  }
  return records_of(read->bytes);
}

// The records of the log below `root`. A log that is not UTF-8 or holds a line
// that is not a record (blank and comment lines aside) would lose that line at
// the next append, so it is set aside whole and an empty log takes its place.
// The caller holds `log_mutex` and the log's lock file.
util::Result<std::vector<ActivityRecord>> load_records_below(const fs::path& root) {
  const fs::path file = root / kActivityLogPath;
  auto read = damaged_files::read_state_file(file);
  if (!read) {
    if (read.error().not_found()) return std::vector<ActivityRecord>{};
    return read.error();
  }
  if (auto records = records_of(read->bytes)) return std::move(*records);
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

// One record waiting for the writer.
struct Pending {
  uint64_t ticket = 0;
  fs::path root;
  ActivityRecord record;
  // A caller waits for this one's outcome; the others' failures are logged.
  bool awaited = false;
};

// Writes the log below `root` with `records` added at its end, under both
// locks. `commit` runs the rename; it answers the rename's outcome.
util::Status write_records_below(const fs::path& root, const std::vector<ActivityRecord>& records,
                                 const std::function<util::Status(util::StagedReplacement&)>& commit) {
  std::lock_guard<std::mutex> lock(log_mutex());
  const fs::path file = root / kActivityLogPath;
  // The folder first: the lock file lives in it.
  (void)util::create_folders(file.parent_path());
  const util::FileLock others(util::lock_file_for(file));
  auto loaded = load_records_below(root);
  if (!loaded) return loaded.error();
  auto& list = *loaded;
  list.insert(list.end(), records.begin(), records.end());
  std::size_t first = list.size() > kMaxActivityRecords ? list.size() - kMaxActivityRecords : 0;
  std::string text;
  for (std::size_t i = first; i < list.size(); ++i) text += encode_activity_record(list[i]);
  // Flushed before the rename, outside the writer's queue lock, so readers
  // never wait for the disk.
  auto staged = util::stage_replacement(file, text);
  if (!staged) return staged.error();
  return commit(*staged);
}

// The log's one writer: records given in order are written in that order on a
// thread of its own (there while there is something to write), so that a
// job's record costs the job nothing. Until a record is on disk the readers
// count it from here. Made once and never destroyed: job threads may still
// give records while the process exits.
class Writer {
 public:
  static Writer& get() {
    static Writer* writer = [] {
      auto* made = new Writer;
      // A forked copy of us has no writer thread and none of our records:
      // it writes its own on the calling thread. The locks are held across
      // the fork (in their usual order) so the copy never inherits one held
      // by a thread it does not have.
      ::pthread_atfork(
          [] {
            get().batch_mutex_.lock();
            log_mutex().lock();
            get().mutex_.lock();
          },
          [] {
            get().mutex_.unlock();
            log_mutex().unlock();
            get().batch_mutex_.unlock();
          },
          [] {
            Writer& copy = get();
            copy.queue_.clear();
            copy.in_flight_.clear();
            copy.outcomes_.clear();
            copy.held_.clear();
            copy.finished_ = copy.next_ - 1;
            copy.thread_runs_ = false;
            copy.mutex_.unlock();
            log_mutex().unlock();
            copy.batch_mutex_.unlock();
          });
      return made;
    }();
    return *writer;
  }

  uint64_t add(fs::path root, ActivityRecord record, bool awaited) {
    uint64_t ticket;
    bool write_here = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ticket = next_++;
      queue_.push_back(Pending{ticket, std::move(root), std::move(record), awaited});
      if (!thread_runs_) {
        try {
          std::thread([this] { run(); }).detach();
          thread_runs_ = true;
          static std::once_flag at_exit;
          std::call_once(at_exit, [] { std::atexit(flush_activity_records); });
        } catch (const std::system_error&) {
          // No thread to spare: this caller writes what is queued itself.
        }
      }
      write_here = !thread_runs_;
    }
    if (write_here) write_batch();
    return ticket;
  }

  util::Status wait(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ >= ticket; });
    auto it = outcomes_.find(ticket);
    if (it == outcomes_.end()) return util::ok_status();
    util::Status outcome = std::move(it->second);
    outcomes_.erase(it);
    return outcome;
  }

  void flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t last = next_ - 1;
    done_.wait(lock, [&] { return finished_ >= last; });
  }

  // The records of `root` that are not on disk yet (held back, being
  // written, queued), oldest first, with the file read by `read` while
  // nothing can be renamed.
  template <class Read>
  auto with_pending(const fs::path& root, Read read) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ActivityRecord> pending;
    if (auto held = held_.find(root); held != held_.end()) pending = held->second;
    for (const Pending& item : in_flight_)
      if (item.root == root) pending.push_back(item.record);
    for (const Pending& item : queue_)
      if (item.root == root) pending.push_back(item.record);
    return read(std::move(pending));
  }

 private:
  // Writes until nothing is queued, then ends: the next record starts a new
  // writer, so no thread waits around between jobs.
  void run() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) {
          thread_runs_ = false;
          return;
        }
      }
      write_batch();
    }
  }

  // Writes everything queued now: one rewrite per log, in the order given.
  void write_batch() {
    std::lock_guard<std::mutex> one_batch(batch_mutex_);
    std::vector<Pending> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return;
      in_flight_.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      batch = in_flight_;
    }
    std::vector<bool> done(batch.size(), false);
    std::map<uint64_t, util::Status> outcomes;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (done[i]) continue;
      const fs::path root = batch[i].root;
      std::vector<ActivityRecord> records;
      std::vector<uint64_t> tickets;
      {
        // Records held back by an earlier failure go first.
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto held = held_.find(root); held != held_.end()) records = held->second;
      }
      std::vector<ActivityRecord> fresh;
      for (std::size_t j = i; j < batch.size(); ++j) {
        if (done[j] || batch[j].root != root) continue;
        fresh.push_back(batch[j].record);
        tickets.push_back(batch[j].ticket);
        done[j] = true;
      }
      records.insert(records.end(), fresh.begin(), fresh.end());
      bool committed = false;
      util::Status written = write_records_below(root, records, [&](util::StagedReplacement& staged) {
        // For a reader, the rename and the end of these records' wait are one step.
        std::lock_guard<std::mutex> lock(mutex_);
        util::Status renamed = staged.commit();
        if (renamed) {
          held_.erase(root);
          std::erase_if(in_flight_, [&](const Pending& item) { return item.root == root; });
          committed = true;
        }
        return renamed;
      });
      if (!committed) {
        // Held in memory, still counted by readers, and written with the next
        // record for this log.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<ActivityRecord>& held = held_[root];
        held.insert(held.end(), fresh.begin(), fresh.end());
        if (held.size() > kMaxActivityRecords) {
          held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() - kMaxActivityRecords));
        }
        std::erase_if(in_flight_, [&](const Pending& item) { return item.root == root; });
      }
      for (std::size_t k = 0; k < tickets.size(); ++k) {
        const Pending& item = *std::find_if(batch.begin(), batch.end(),
                                            [&](const Pending& p) { return p.ticket == tickets[k]; });
        if (item.awaited) {
          outcomes.emplace(item.ticket, written);
        } else if (!written) {
          // The job's result stands; the log holds the record back for its next write.
          std::fprintf(stderr, "quarrendel: the activity record %s could not be written: %s\n", item.record.id.c_str(),
                       written.error().message.c_str());
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [ticket, outcome] : outcomes) outcomes_.insert_or_assign(ticket, std::move(outcome));
    finished_ = std::max(finished_, batch.back().ticket);
    done_.notify_all();
  }

  std::mutex batch_mutex_;  // one batch at a time, so batches keep their order
  std::mutex mutex_;        // guards everything below
  std::condition_variable done_;
  std::deque<Pending> queue_;
  std::vector<Pending> in_flight_;
  uint64_t next_ = 1;
  uint64_t finished_ = 0;
  std::map<uint64_t, util::Status> outcomes_;
  // Records whose write failed, by support folder, oldest first.
  std::map<fs::path, std::vector<ActivityRecord>> held_;
  bool thread_runs_ = false;
};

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
    case ActivityStatus::Partial: return "partial";
    case ActivityStatus::Success: break;
  }
  return "success";
}

std::string_view activity_status_json_word(ActivityStatus status) {
  switch (status) {
    case ActivityStatus::Failed: return "Failed";
    case ActivityStatus::Cancelled: return "Cancelled";
    case ActivityStatus::Partial: return "Partial";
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
  else if (parts[3] == "partial")
    r.status = ActivityStatus::Partial;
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
  const fs::path root = support::support_root_directory();
  Writer& writer = Writer::get();
  using Answer = std::optional<util::Result<std::vector<ActivityRecord>>>;
  // The file and the records not yet in it, seen at one moment.
  auto read_with_pending = [&] {
    return writer.with_pending(root, [&](std::vector<ActivityRecord> pending) -> Answer {
      auto peeked = peek_records_below(root);
      if (!peeked) return Answer(peeked.error());
      if (!*peeked) return std::nullopt;
      std::vector<ActivityRecord> records = std::move(**peeked);
      records.insert(records.end(), pending.begin(), pending.end());
      return Answer(std::move(records));
    });
  };
  if (Answer answer = read_with_pending()) return std::move(*answer);
  {
    // Damaged: set aside once, under the writers' locks.
    std::lock_guard<std::mutex> lock(log_mutex());
    const util::FileLock others(util::lock_file_for(root / kActivityLogPath));
    auto loaded = load_records_below(root);
    if (!loaded) return loaded.error();
  }
  if (Answer answer = read_with_pending()) return std::move(*answer);
  // Damaged again by someone else at once: the next read sets that aside.
  return writer.with_pending(root, [](std::vector<ActivityRecord> pending) { return pending; });
}

util::Status append_activity_record(const ActivityRecord& record) {
  Writer& writer = Writer::get();
  return writer.wait(writer.add(support::support_root_directory(), record, /*awaited=*/true));
}

void record_activity(const ActivityRecord& record) {
  Writer::get().add(support::support_root_directory(), record, /*awaited=*/false);
}

void flush_activity_records() { Writer::get().flush(); }

std::vector<ActivityRecord> latest_activity_records(const std::vector<ActivityRecord>& records, std::size_t n) {
  std::size_t first = records.size() > n ? records.size() - n : 0;
  return std::vector<ActivityRecord>(records.begin() + static_cast<std::ptrdiff_t>(first), records.end());
}

util::Result<ActivitySummary> read_activity_summary(std::size_t n) {
  auto records = read_activity_records();
  if (!records) return records.error();
  ActivitySummary summary;
  for (const auto& r : *records) {
    // A partial run went through: what it wrote counts as a success's does.
    if (r.status != ActivityStatus::Success && r.status != ActivityStatus::Partial) {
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
