#include "tools/runtime/helpers/run_helper.h"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "tools/runtime/disk/write_failure.h"

#include "core/helper.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "util/text.h"

namespace tools::run {

namespace fs = std::filesystem;

namespace {

// A helper that ends without a word still tells how it ended, so a rare
// failure can be told apart from another.
std::string wordless_failure(std::string_view name, const process::ProcessStreamResult& result) {
  if (result.code) return util::format_text("{} failed (exit status {}).", name, *result.code);
  if (result.signal) {
    const char* abbrev = ::sigabbrev_np(*result.signal);
    return util::format_text("{} failed (ended by signal {}, SIG{}).", name, *result.signal, abbrev ? abbrev : "?");
  }
  return util::format_text("{} failed.", name);
}

/// Where each helper was found for each running job, so that a job looks
/// each of its helpers up once. Keyed by the job's cancel flag, which every
/// helper call of a job carries; a job's entry goes once its flag is gone,
/// so the next job finds what set-up has changed since.
class FoundForJobs {
 public:
  static FoundForJobs& get() {
    // Never destroyed: a job's worker may still call in while the process exits.
    static FoundForJobs* found = new FoundForJobs;
    return *found;
  }

  std::optional<fs::path> find(const std::shared_ptr<std::atomic<bool>>& job, std::string_view name) {
    if (!job) return helper::ready_helper_program(name, tool_paths::default_bundle_root());
    {
      std::lock_guard lock(mutex_);
      std::erase_if(jobs_, [](const auto& entry) { return entry.first.expired(); });
      const auto at = jobs_.find(job);
      if (at != jobs_.end()) {
        if (auto known = at->second.find(name); known != at->second.end()) return known->second;
      }
    }
    // Outside the lock: the look-up reads the disk.
    std::optional<fs::path> found = helper::ready_helper_program(name, tool_paths::default_bundle_root());
    std::lock_guard lock(mutex_);
    jobs_[job].emplace(std::string(name), found);
    return found;
  }

 private:
  using Names = std::map<std::string, std::optional<fs::path>, std::less<>>;
  std::mutex mutex_;
  std::map<std::weak_ptr<std::atomic<bool>>, Names, std::owner_less<>> jobs_;
};

HelperRunOutcome helper_fault(std::string text) {
  HelperRunOutcome outcome = HelperRunOutcome::failed(std::move(text));
  outcome.helper_fault = true;
  return outcome;
}

HelperRunOutcome said_all(std::string text) {
  HelperRunOutcome outcome = helper_fault(std::move(text));
  outcome.says_all = true;
  return outcome;
}

HelperRunOutcome no_room() {
  HelperRunOutcome outcome = HelperRunOutcome::failed(write_failure::kDiskFullMessage);
  outcome.no_room = true;
  return outcome;
}

HelperRunOutcome run_streamed(std::string_view name, std::vector<std::string> args,
                              const std::shared_ptr<std::atomic<bool>>& cancel,
                              const std::function<void(const std::string& line)>& on_stdout_line,
                              const std::function<void(const std::string& line)>& on_stderr_line,
                              std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
                              const std::optional<fs::path>& working_folder = std::nullopt) {
  if (cancel && cancel->load(std::memory_order_acquire)) return HelperRunOutcome::cancelled();

  const std::optional<fs::path> executable = find_helper(name, cancel);
  if (!executable) {
    return said_all(util::format_text("Helper '{}' is not ready. Run setup from Settings first.", name));
  }

  process::ProcessRequest request(*executable);
  request.args = std::move(args);
  request.cwd = working_folder;
  auto result = on_stdout_line
                    ? process::run_process_stream_both(request, on_stdout_line, on_stderr_line, cancel, time_limit)
                    : process::run_process_stream(request, on_stderr_line, cancel, time_limit);
  if (!result.ok()) {
    HelperRunOutcome unstarted = said_all(start_failure_sentence(name, *executable, result.error()));
    unstarted.not_started = true;
    return unstarted;
  }
  if (result->cancelled) return HelperRunOutcome::cancelled();
  if (result->timed_out) {
    HelperRunOutcome overran =
        HelperRunOutcome::failed(util::format_text("{} did not finish in time and was stopped.", name));
    overran.timed_out = true;
    return overran;
  }
  if (write_failure::helper_found_no_room(result->stderr, result->signal)) {
    // Whatever the status: what it wrote is cut short.
    return no_room();
  }
  if (result->code == 0) return HelperRunOutcome::ok();

  const std::string_view words = util::trim(result->stderr);
  HelperRunOutcome failed =
      HelperRunOutcome::failed(words.empty() ? wordless_failure(name, *result) : std::string(words));
  // The shell's and the launchers' way of saying the program is not there.
  failed.helper_fault = result->code == 126 || result->code == 127;
  return failed;
}

}  // namespace

std::string start_failure_sentence(std::string_view name, const fs::path& program, const util::Error& error) {
  if (process::start_refused_by_system(error))
    return util::format_text("Helper '{}' could not be started. {}", name, error.message);
  std::string reason = error.message;
  // The system says "no such file" of a script whose first line names a
  // program that is not there, or of a program whose loader is missing.
  struct stat st {};
  if (error.code == ENOENT && ::stat(program.c_str(), &st) == 0)
    reason = util::format_text("a program it needs to start is missing ({})", error.message);
  return util::format_text("Helper '{}' could not be started: {}.", name, reason);
}

std::optional<fs::path> find_helper(std::string_view name, const std::shared_ptr<std::atomic<bool>>& job) {
  return FoundForJobs::get().find(job, name);
}

HelperRunOutcome run_helper(std::string_view name, std::vector<std::string> args,
                            const std::shared_ptr<std::atomic<bool>>& cancel,
                            const std::function<void(const std::string& line)>& on_stderr_line) {
  return run_streamed(name, std::move(args), cancel, {}, on_stderr_line);
}

HelperRunOutcome run_helper_within(std::string_view name, std::vector<std::string> args,
                                   const std::shared_ptr<std::atomic<bool>>& cancel,
                                   std::chrono::milliseconds time_limit,
                                   const std::function<void(const std::string& line)>& on_stdout_line,
                                   const std::optional<fs::path>& working_folder) {
  return run_streamed(name, std::move(args), cancel, on_stdout_line, {}, time_limit, working_folder);
}

HelperRunOutcome no_room_failure() { return no_room(); }

}  // namespace tools::run
