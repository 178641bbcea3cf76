#pragma once
/// The job manager: one tool at a time as a background job on its own thread,
/// the one current job kept where the page can read it, progress and
/// completion pushed as events, and every finished job recorded in the
/// activity log (written to disk after its "job-complete", off the job's
/// path; the summary counts it at once).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_sink.h"
#include "jobs/job_records.h"
#include "state/activity.h"
#include "tools/runtime/run/run.h"
#include "util/result.h"
#include "util/worker_threads.h"

namespace job_manager {

/// The text every job command answers once the job lock is poisoned.
inline constexpr const char* kLockFailedMessage = "Job manager lock failed.";
/// The result message of a job whose tool ended by throwing instead of
/// answering a result.
inline constexpr const char* kToolStoppedMessage = "The tool stopped unexpectedly before it finished.";

/// The stored state: at most one job, running or ended and not yet cleared.
struct JobManager {
  std::optional<ActiveJob> active;
};

/// Runs one request to its result on the calling thread (production passes
/// `tools::run::execute_run`).
using RunFunction = std::function<tools::run::RunResult(const tools::run::RunRequest&, const tools::run::RunContext&)>;

/// Starts `body` on a new detached thread; an error (the system's text) when
/// no thread could be made, and then `body` is never run.
using ThreadStarter = std::function<util::Status(std::function<void()> body)>;

/// Hands a finished job's record to the activity log (production passes
/// `state::activity::record_activity`). What it throws is logged; the job's
/// result stands.
using ActivityRecorder = std::function<void(const state::activity::ActivityRecord&)>;

/// Starts a detached thread (the core's one way to start threads).
using util::start_detached_thread;

/// The shared, reference-counted handle to the mutex that guards the one
/// `JobManager`. Copies share the same state; the worker thread of a job holds
/// its own copy, so the state outlives every job.
///
/// Poisoning: a lock holder that throws leaves the guarded state half-changed.
/// The lock then counts as poisoned for good and every job command answers
/// "Job manager lock failed."; a mutex that cannot be locked counts the same.
class JobManagerState {
 public:
  /// No job stored, lock not poisoned. Made once at start-up: takes this
  /// program's instance lock and removes the temporary entries that tools of
  /// programs no longer running left behind (`tools::leftovers`).
  explicit JobManagerState(RunFunction run, ThreadStarter start_thread = start_detached_thread,
                           ActivityRecorder record = state::activity::record_activity);

  /// Runs `body` with the lock held and answers true; answers false without
  /// running it when the lock is poisoned or cannot be taken. A `body` that
  /// throws poisons the lock and answers false (the exception goes no further).
  /// Never call back into the job commands or push events from `body`.
  bool with_lock(const std::function<void(JobManager&)>& body) const;

  /// The hooks given at construction.
  const RunFunction& run_function() const;
  const ThreadStarter& thread_starter() const;
  const ActivityRecorder& activity_recorder() const;

 private:
  struct Shared {
    std::mutex mutex;
    bool poisoned = false;  // guarded by mutex
    JobManager manager;     // guarded by mutex
    RunFunction run;
    ThreadStarter start_thread;
    ActivityRecorder record;
  };
  std::shared_ptr<Shared> shared_;
};

/// The title of a tool id in the activity log ("Make PDFs Smaller"; "Quarrendel
/// job" for an id that is not a tool's). The whole id is compared exactly.
std::string tool_title(std::string_view tool_id);

/// The refusal of the first path `request` carries that is not a full path
/// or holds a NUL byte (`util::refused_caller_path`), none when every one is
/// full: its inputs, visual inputs, output and output folder, and the paths
/// its options name (`destination_folder`, `move_folder`, each folder of
/// `extra_roots`, the keepers, targets and roots of `apply_plan_json`, the
/// `*_path` files of the edits in `operations`). An option left empty names
/// nothing; a JSON option that cannot be read is left to its tool. Pure.
std::optional<std::string> refused_request_path(const tools::run::RunRequest& request);

/// The refusal of the first file `request` names for its tool to read that
/// is a FIFO, a device or a socket (`util::refused_special_input`: links
/// followed; a helper reading one would never end): its inputs, visual
/// inputs, and the files of the edits in `operations` (music, captions,
/// watermark pictures), as `refused_request_path` reads them. None when each
/// is a file or folder or cannot be looked at (its tool answers those).
std::optional<std::string> refused_special_request_file(const tools::run::RunRequest& request);

/// Stores a new running job and starts its worker thread; answers its first
/// snapshot (state "running", message "Starting..."). Refuses a request that
/// `refused_request_path` or `refused_special_request_file` refuses, before
/// anything is opened. Refuses while a job runs
/// ("Another job is already running.", nothing changes); replaces an ended job.
/// When no thread can be made the job is removed again and the error names
/// why. `events` receives the job's "job-progress" pushes and exactly one
/// "job-complete", from the worker thread; it must outlive the job. UI thread.
util::Result<JobSnapshot> start_job(JobManagerState& state, EventSink& events, const StartJobRequest& request);

/// Raises the stored job's cancel flag (release store); "No active job to
/// cancel." when nothing is stored. UI thread.
util::Status cancel_job(JobManagerState& state);

/// The stored job's snapshot, or none when nothing is stored. UI thread.
util::Result<std::optional<JobSnapshot>> get_job_state(JobManagerState& state);

/// Drops an ended job; a running one is kept, without an error. UI thread.
util::Status clear_job(JobManagerState& state);

}  // namespace job_manager
