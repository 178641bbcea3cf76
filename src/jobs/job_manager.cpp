#include "jobs/job_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <limits>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "state/activity.h"
#include "tools/runtime/places/leftovers.h"
#include "tools/runtime/batch/batch.h"
#include "tools/video/video_edit_ops.h"
#include "util/caller_checks.h"
#include "util/file_io.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace job_manager {

namespace {

using state::activity::ActivityRecord;
using state::activity::ActivityStatus;
using tools::run::RunContext;
using tools::run::RunRequest;
using tools::run::RunResult;
using util::Error;

// What the worker takes into its thread.
struct WorkerJob {
  JobManagerState state;
  EventSink* events = nullptr;
  std::string tool_id;
  std::size_t input_count = 0;
  std::size_t url_count = 0;
  RunRequest request;
  std::string started_at;
  std::shared_ptr<std::atomic<bool>> cancel;
  bool dry_run = false;
  /// What the page's walks left out of the inputs it sent.
  std::vector<tools::input_discovery::LeftOutNote> left_out;
};

// How a result ends the job, for the log, the stored status and the snapshot.
struct Outcome {
  ActivityStatus activity = ActivityStatus::Failed;
  JobStatus status;
};

Outcome classify(const RunResult& result) {
  // A result that claims both counts as cancelled.
  if (result.cancelled) return {ActivityStatus::Cancelled, JobStatus::cancelled()};
  if (result.ok) return {result.partial ? ActivityStatus::Partial : ActivityStatus::Success, JobStatus::finished()};
  return {ActivityStatus::Failed, JobStatus::failed(result.message)};
}

void push(EventSink* events, const char* event, const JobSnapshot& snapshot) {
  try {
    events->emit(event, to_json(snapshot));
  } catch (...) {
    // A failed push is ignored.
  }
}

int32_t clamp_count(std::size_t count) {
  return static_cast<int32_t>(std::min<std::size_t>(count, std::numeric_limits<int32_t>::max()));
}

ActivityRecord build_activity_record(const WorkerJob& job, const RunResult& result, const Outcome& outcome,
                                     const std::string& completed_at) {
  ActivityRecord record;
  record.version = 1;
  record.id = "job-" + job.started_at;
  record.tool = state::activity::activity_tool_from_tool_id(job.tool_id);
  record.status = outcome.activity;
  record.title = tool_title(job.tool_id);
  record.detail = result.summary;
  record.started_at = job.started_at;
  record.completed_at = completed_at;
  // The elapsed time is not measured; every job counts as one second.
  record.duration_seconds = 1;
  record.input_count = clamp_count(std::max(job.input_count, job.url_count));
  record.output_count = result.output_count;
  record.bytes_before = result.bytes_before;
  record.bytes_after = result.bytes_after;
  record.action_path = result.output_root.empty() ? result.output_path : result.output_root;
  record.action_label = "Open folder";
  record.error_summary = outcome.activity == ActivityStatus::Failed ? result.message : std::string();
  return record;
}

// The stored job is this worker's own when it holds this worker's flag.
bool is_own_job(const JobManager& manager, const WorkerJob& job) {
  return manager.active && manager.active->cancel == job.cancel;
}

// A job's newest report that the page has not been handed yet. Reports can
// come far faster than the page takes them (one per hashed file); only the
// report a delivery finds is ever turned into a snapshot.
struct ProgressSlot {
  std::mutex mutex;
  job::JobProgress newest;  // guarded by mutex
  bool out = false;         // guarded by mutex: a push waits that will read `newest`
};

RunContext build_context(const WorkerJob& job) {
  RunContext context;
  context.cancel = job.cancel;
  context.dry_run = job.dry_run;
  context.progress = [state = job.state, events = job.events, tool_id = job.tool_id, cancel = job.cancel,
                      slot = std::make_shared<ProgressSlot>()](job::JobProgress report) {
    state.with_lock([&](JobManager& manager) {
      // A report only ever updates the job of the tool that made it.
      if (manager.active && manager.active->cancel == cancel) manager.active->progress = report;
    });
    bool push_now = false;
    {
      std::lock_guard lock(slot->mutex);
      slot->newest = std::move(report);
      push_now = !slot->out;
      slot->out = true;
    }
    // With a push already waiting, that push will carry this report; after a
    // quiet spell nothing waits and this one goes out at once. The job's
    // "job-complete" is pushed later, so it always comes after the last report.
    if (!push_now) return;
    try {
      events->emit_deferred("job-progress", [slot, tool_id] {
        job::JobProgress newest;
        {
          std::lock_guard lock(slot->mutex);
          newest = std::move(slot->newest);
          slot->out = false;
        }
        return to_json(progress_snapshot(tool_id, newest));
      });
    } catch (...) {
      // A failed push is ignored; the next report tries again.
      std::lock_guard lock(slot->mutex);
      slot->out = false;
    }
  };
  return context;
}

RunResult run_tool(const WorkerJob& job) {
  try {
    const RunFunction& run = job.state.run_function();
    if (!run) return tools::run::failure_result(kToolStoppedMessage);
    RunContext context = build_context(job);
    return run(job.request, context);
  } catch (...) {
    return tools::run::failure_result(kToolStoppedMessage);
  }
}

// The job goes on without its record; the log says why.
void log_unrecorded(const WorkerJob& job, const char* why) {
  std::fprintf(stderr, "quarrendel: the activity record job-%s could not be handed to the log: %s\n",
               job.started_at.c_str(), why);
}

void record_outcome(const WorkerJob& job, const RunResult& result, const Outcome& outcome,
                    const std::string& completed_at) {
  try {
    // Written and flushed by the log's writer, after "job-complete" is out:
    // the disk's flush is no part of the job. The page's summary counts the
    // record at once. The job's result stands whatever happens to it; a
    // failed write is logged by the writer and the record held for the next.
    const ActivityRecorder& record = job.state.activity_recorder();
    if (record) record(build_activity_record(job, result, outcome, completed_at));
  } catch (const std::exception& error) {
    log_unrecorded(job, error.what());
  } catch (...) {
    log_unrecorded(job, "unknown error");
  }
}

// The result with what the page's walks left out of the files it sent,
// which the tool never saw: named as the tool names what its own walks left
// out (a note the result names already is not named twice), so the
// snapshot, the page and the record all tell the run as it ended. A
// cancelled result stays as its tool answered it (some answer a plain one).
void add_page_left_out(const WorkerJob& job, RunResult& result) {
  if (job.dry_run || result.cancelled) return;
  std::vector<tools::input_discovery::LeftOutNote> fresh;
  for (const auto& note : job.left_out) {
    bool named = false;
    for (std::size_t i = 0; i < result.skipped_file_names.size() && !named; ++i) {
      named = result.skipped_file_names[i] == note.name && i < result.skipped_reasons.size() &&
              result.skipped_reasons[i] == note.reason;
    }
    if (!named && std::find(fresh.begin(), fresh.end(), note) == fresh.end()) fresh.push_back(note);
  }
  tools::batch::add_left_out(result, fresh);
}

void run_worker(WorkerJob& job) {
  RunResult result = run_tool(job);
  add_page_left_out(job, result);
  std::string completed_at = iso_timestamp();
  Outcome outcome = classify(result);
  record_outcome(job, result, outcome, completed_at);

  job.state.with_lock([&](JobManager& manager) {
    if (!is_own_job(manager, job)) return;
    ActiveJob& active = *manager.active;
    active.status = outcome.status;
    active.progress = job::make_progress(result.message, 1.0f);
    active.result = result;
  });

  try {
    std::optional<JobSnapshot> payload;
    job.state.with_lock([&](JobManager& manager) {
      if (is_own_job(manager, job)) payload = active_snapshot(*manager.active);
    });
    if (!payload) {
      // Cleared or replaced meanwhile, or the lock is poisoned: the same
      // content, built from what this worker holds.
      JobSnapshot own;
      own.tool_id = job.tool_id;
      own.state = std::string(job_status_word(outcome.status));
      own.progress = 1.0f;
      own.message = result.message;
      own.result = std::move(result);
      payload = std::move(own);
    }
    push(job.events, "job-complete", *payload);
  } catch (...) {
    // Out of memory while building the payload: nothing sensible is left.
  }
}

}  // namespace

JobManagerState::JobManagerState(RunFunction run, ThreadStarter start_thread, ActivityRecorder record)
    : shared_(std::make_shared<Shared>()) {
  shared_->run = std::move(run);
  shared_->start_thread = std::move(start_thread);
  shared_->record = std::move(record);
  // The job engine is made once at start-up: what tools of a program that
  // died left on disk (workspaces, staged outputs) goes before any job runs.
  // This program's own lock comes first: from then on another instance
  // starting beside it leaves what it writes alone.
  tools::leftovers::hold_instance_lock();
  tools::leftovers::sweep();
}

bool JobManagerState::with_lock(const std::function<void(JobManager&)>& body) const {
  std::unique_lock<std::mutex> lock(shared_->mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return false;
  }
  if (shared_->poisoned) return false;
  try {
    body(shared_->manager);
    return true;
  } catch (...) {
    shared_->poisoned = true;
    return false;
  }
}

const RunFunction& JobManagerState::run_function() const { return shared_->run; }

const ThreadStarter& JobManagerState::thread_starter() const { return shared_->start_thread; }

const ActivityRecorder& JobManagerState::activity_recorder() const { return shared_->record; }

std::string tool_title(std::string_view tool_id) {
  struct Title {
    std::string_view tool_id;
    std::string_view title;
  };
  static constexpr Title kTitles[] = {
      {"pdf_compress", "Make PDFs Smaller"},
      {"pdf_merge", "Combine PDFs"},
      {"pdf_split", "Split PDFs"},
      {"pdf_password", "Lock Or Unlock PDFs"},
      {"audio_convert", "Convert Audio Files"},
      {"audio_edit", "Edit Audio Files"},
      {"video_convert", "Convert Video Files"},
      {"video_merge", "Combine Videos"},
      {"video_from_audio", "Create Video From Audio"},
      {"video_edit", "Edit Video Files"},
      {"media_download", "Download From URLs"},
      {"duplicate_file_finder", "Duplicate File Finder"},
      {"temp_files_cleaner", "Temporary Files Cleaner"},
      {"cleanup_disk", "Cleanup Disk"},
  };
  for (const auto& entry : kTitles) {
    if (entry.tool_id == tool_id) return std::string(entry.title);
  }
  return "Quarrendel job";
}

namespace {

std::optional<std::string> refused_option_path(const std::map<std::string, std::string>& options, const char* key,
                                               bool trimmed) {
  auto it = options.find(key);
  if (it == options.end()) return std::nullopt;
  const std::string_view value = trimmed ? util::trim(it->second) : std::string_view(it->second);
  if (value.empty()) return std::nullopt;
  return util::refused_caller_path(value);
}

/// The refusal of the first path a JSON list of records names under `keys`
/// (a text, or a list of texts).
std::optional<std::string> refused_json_paths(const std::string& text, std::initializer_list<const char*> keys) {
  const util::Json json = util::parse_json_or_discarded(text);
  if (!json.is_array()) return std::nullopt;
  for (const util::Json& item : json) {
    if (!item.is_object()) continue;
    for (auto it = item.begin(); it != item.end(); ++it) {
      const std::string& key = it.key();
      const bool listed = std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; }) != keys.end();
      if (listed && it->is_string()) {
        if (auto refusal = util::refused_caller_path(it->get_ref<const std::string&>())) return refusal;
      } else if (listed && it->is_array()) {
        for (const util::Json& entry : *it) {
          if (!entry.is_string()) continue;
          if (auto refusal = util::refused_caller_path(entry.get_ref<const std::string&>())) return refusal;
        }
      }
    }
  }
  return std::nullopt;
}

/// The files the edit lists of `options` name, in either of their forms,
/// read at the places the edit's own reader reads them.
std::vector<std::string> operation_files(const std::map<std::string, std::string>& options) {
  std::vector<std::string> files;
  for (const char* key : {"operations", "video_edit_operations"}) {
    const auto operations = options.find(key);
    if (operations == options.end()) continue;
    const util::Json json = util::parse_json_or_discarded(operations->second);
    if (!json.is_array()) continue;
    for (const util::Json& element : json) {
      for (std::string& path : tools::video_edit::operation_path_texts(element)) files.push_back(std::move(path));
    }
  }
  return files;
}

}  // namespace

std::optional<std::string> refused_request_path(const tools::run::RunRequest& request) {
  for (const auto* list : {&request.inputs, &request.visual_inputs}) {
    for (const std::filesystem::path& path : *list) {
      if (auto refusal = util::refused_caller_path(path.native())) return refusal;
    }
  }
  for (const auto* path : {&request.output, &request.output_dir}) {
    if (!*path) continue;
    if (auto refusal = util::refused_caller_path((*path)->native())) return refusal;
  }
  const auto& options = request.options;
  // Read as their tools read them: the move folder and the extra roots trimmed.
  if (auto refusal = refused_option_path(options, "destination_folder", false)) return refusal;
  if (auto refusal = refused_option_path(options, "move_folder", true)) return refusal;
  if (auto roots = options.find("extra_roots"); roots != options.end()) {
    for (std::string_view root : util::split(roots->second, ',')) {
      root = util::trim(root);
      if (root.empty()) continue;
      if (auto refusal = util::refused_caller_path(root)) return refusal;
    }
  }
  if (auto plan = options.find("apply_plan_json"); plan != options.end()) {
    if (auto refusal = refused_json_paths(plan->second, {"keeper", "targets", "root_path", "root_paths"})) {
      return refusal;
    }
  }
  for (const std::string& file : operation_files(options)) {
    if (auto refusal = util::refused_caller_path(file)) return refusal;
  }
  return std::nullopt;
}

std::optional<std::string> refused_special_request_file(const tools::run::RunRequest& request) {
  std::vector<std::filesystem::path> named = request.inputs;
  named.insert(named.end(), request.visual_inputs.begin(), request.visual_inputs.end());
  for (std::string& file : operation_files(request.options)) named.emplace_back(std::move(file));
  return util::refused_special_input(named);
}

util::Result<JobSnapshot> start_job(JobManagerState& state, EventSink& events, const StartJobRequest& request) {
  // Nothing is opened for a path that is not a full one: the working folder
  // would decide what it names, and a NUL byte would cut it short.
  tools::run::RunRequest run_request = build_run_request(request);
  if (auto refusal = refused_request_path(run_request)) return Error{EINVAL, *refusal};
  // A helper reading a FIFO or a device would never end, so such a file is
  // refused before anything starts, as a named plan is.
  if (auto refusal = refused_special_request_file(run_request)) return Error{EINVAL, *refusal};

  std::optional<util::Result<JobSnapshot>> answer;
  bool locked = state.with_lock([&](JobManager& manager) {
    if (manager.active && manager.active->status.is_running()) {
      answer = Error{0, "Another job is already running."};
      return;
    }
    manager.active.reset();

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ActiveJob active;
    active.progress = job::make_progress("Starting...", 0.0f);
    active.tool_id = request.tool_id;
    active.status = JobStatus::running();
    active.cancel = cancel;
    manager.active = std::move(active);

    auto worker = std::make_shared<WorkerJob>(WorkerJob{state, &events, request.tool_id, request.inputs.size(),
                                                        request.urls.size(), std::move(run_request),
                                                        iso_timestamp(), cancel, request.dry_run, request.left_out});

    // Started with the lock held, so the job's first report waits until this
    // answer is taken.
    util::Status started = util::system_error(EAGAIN);
    try {
      const ThreadStarter& start_thread = state.thread_starter();
      if (start_thread) started = start_thread([worker] { run_worker(*worker); });
    } catch (const std::system_error& error) {
      started = util::system_error(error.code().value());
    } catch (...) {
      started = util::system_error(EAGAIN);
    }
    if (!started) {
      // No thread will ever end this job, so it must not stay stored.
      manager.active.reset();
      answer = Error{started.error().code, util::format_text("Could not start the job: {}.", started.error().message)};
      return;
    }
    answer = active_snapshot(*manager.active);
  });
  if (!locked || !answer) return Error{0, kLockFailedMessage};
  return std::move(*answer);
}

util::Status cancel_job(JobManagerState& state) {
  std::optional<util::Status> answer;
  bool locked = state.with_lock([&](JobManager& manager) {
    if (!manager.active) {
      answer = Error{0, "No active job to cancel."};
      return;
    }
    manager.active->cancel->store(true, std::memory_order_release);
    answer = util::ok_status();
  });
  if (!locked || !answer) return Error{0, kLockFailedMessage};
  return std::move(*answer);
}

util::Result<std::optional<JobSnapshot>> get_job_state(JobManagerState& state) {
  std::optional<JobSnapshot> snapshot;
  bool locked = state.with_lock([&](JobManager& manager) {
    if (manager.active) snapshot = active_snapshot(*manager.active);
  });
  if (!locked) return Error{0, kLockFailedMessage};
  return snapshot;
}

util::Status clear_job(JobManagerState& state) {
  bool locked = state.with_lock([&](JobManager& manager) {
    if (manager.active && !manager.active->status.is_running()) manager.active.reset();
  });
  if (!locked) return Error{0, kLockFailedMessage};
  return util::ok_status();
}

}  // namespace job_manager
