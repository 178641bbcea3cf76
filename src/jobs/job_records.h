#pragma once
/// The records the page and the job manager exchange: the start request, the
/// job's status and its visible snapshot, and the clock text of job times.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/run/run.h"
#include "util/json.h"
#include "util/result.h"

namespace job_manager {

/// The page's request to start a job (the `request` argument of `start_job`).
struct StartJobRequest {
  std::string tool_id;
  std::vector<std::string> inputs;
  std::vector<std::string> visual_inputs;
  std::vector<std::string> urls;
  std::optional<std::string> output;
  std::optional<std::string> output_dir;
  std::optional<std::string> preset;
  std::optional<std::string> password;
  bool dry_run = false;
  std::map<std::string, std::string> options;
  /// What the page's own walks of the chosen folders left out, whose files
  /// it sends as `inputs` (each `{ "name", "reason" }`, as `scan_tool_input`
  /// answers them): the job's result names each and is partial. Read from
  /// the object form only.
  std::vector<tools::input_discovery::LeftOutNote> left_out;
};

/// Reads a request from a parsed value: an object (unknown keys skipped, a
/// field among `repeated_keys`, the keys its text gave twice, refused with
/// "duplicate field `{}`", a missing required key with "missing field `{}`")
/// or an array of the values in field order up to `options` (nine or ten
/// elements). The one reader of `start_job`'s request. Any thread.
util::Result<StartJobRequest> start_job_request_from_json(const util::Json& value,
                                                          const std::vector<std::string>& repeated_keys = {});
/// The same from the request's JSON text, read as the page bridge reads a
/// message (`util::parse_json_noting_repeats`); a text nested deeper than
/// `util::kMaxJsonNesting` is refused before it is read. Any thread.
util::Result<StartJobRequest> parse_start_job_request(std::string_view json_text);

/// The run request of a start request: texts become native paths of exactly
/// their bytes; `dry_run` is left out (it belongs to the run's context).
tools::run::RunRequest build_run_request(const StartJobRequest& request);

/// The status of the stored job; a failed job holds the result's message.
struct JobStatus {
  enum class Kind { Running, Cancelled, Finished, Failed };
  Kind kind = Kind::Running;
  /// Set only for Failed.
  std::string message;

  static JobStatus running() { return {Kind::Running, {}}; }
  static JobStatus cancelled() { return {Kind::Cancelled, {}}; }
  static JobStatus finished() { return {Kind::Finished, {}}; }
  static JobStatus failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  bool is_running() const { return kind == Kind::Running; }
};

/// "running", "cancelled", "finished" or "failed".
std::string_view job_status_word(const JobStatus& status);

/// The one stored job.
struct ActiveJob {
  /// The last report, or the final state once the job has ended.
  job::JobProgress progress;
  std::string tool_id;
  /// Absent while the job runs.
  std::optional<tools::run::RunResult> result;
  JobStatus status;
  /// The job's own flag, shared with its running tool; never reset.
  std::shared_ptr<std::atomic<bool>> cancel;
};

/// The job as the page sees it.
struct JobSnapshot {
  std::string tool_id;
  /// One of the status words.
  std::string state;
  /// 0 to 1.
  float progress = 0.0f;
  std::string message;
  std::optional<uint32_t> completed_files;
  std::optional<uint32_t> total_files;
  std::optional<std::string> current_file;
  std::optional<int64_t> bytes_saved;
  std::optional<float> current_file_progress;
  /// Absent while the job runs.
  std::optional<tools::run::RunResult> result;
};

/// The snapshot of a stored job: its status word, its stored progress and a
/// copy of its result.
JobSnapshot active_snapshot(const ActiveJob& job);
/// A "running" snapshot built from one report alone, with no result.
JobSnapshot progress_snapshot(const std::string& tool_id, const job::JobProgress& report);

/// Optional keys left out when absent; `result` always present (null while
/// absent); a non-finite float written as null.
util::Json to_json(const JobSnapshot& snapshot);

/// The wall clock as whole seconds since the Unix epoch in plain decimal ("0"
/// before the epoch). Used for job times and activity ids. Any thread.
std::string iso_timestamp();

}  // namespace job_manager
