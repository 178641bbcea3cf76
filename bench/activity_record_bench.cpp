// What a finished job's activity record costs the job: the time from the
// tool's last step to "job-complete", through the real job manager, beside
// what one synchronous append (read, change, flush, rename) takes, which is
// what the job used to wait for. The support folder is a fresh one in TMPDIR
// (or /tmp), so the flush goes to that disk. Prints min / median / max.
//
//   activity_record_bench [jobs]        (default 40)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_sink.h"
#include "jobs/job_manager.h"
#include "state/activity.h"

namespace {

using Clock = std::chrono::steady_clock;

void print(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-58s n=%zu  min %7.2f ms  median %7.2f ms  max %7.2f ms\n", what, samples.size(), samples.front(),
              samples[samples.size() / 2], samples.back());
}

// Notes when "job-complete" arrives.
class CompleteSink : public EventSink {
 public:
  void emit(const std::string& event, util::Json) override {
    if (event != "job-complete") return;
    std::lock_guard lock(mutex_);
    completed_at_ = Clock::now();
    ++completes_;
    changed_.notify_all();
  }
  Clock::time_point wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return completes_ >= n; });
    return completed_at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t completes_ = 0;
  Clock::time_point completed_at_;
};

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/activity-record-bench.XXXXXX";
  if (!::mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("QUARRENDEL_ACTIVITY_DIR", folder.c_str(), 1);

  auto* sink = new CompleteSink;
  Clock::time_point tool_done{};
  auto* state = new job_manager::JobManagerState([&tool_done](const tools::run::RunRequest&, const tools::run::RunContext&) {
    tools::run::RunResult result;
    result.ok = true;
    result.message = "Joined.";
    tool_done = Clock::now();
    return result;
  });

  std::vector<double> job_path;
  std::vector<double> synchronous;
  job_manager::StartJobRequest request;
  request.tool_id = "video_merge";
  for (int i = 0; i < jobs; ++i) {
    // Pair by pair, so both sides see the same load.
    if (!job_manager::start_job(*state, *sink, request).ok()) return 1;
    const Clock::time_point completed = sink->wait_for(static_cast<std::size_t>(i) + 1);
    job_path.push_back(std::chrono::duration<double, std::milli>(completed - tool_done).count());
    state::activity::flush_activity_records();
    (void)job_manager::clear_job(*state);

    state::activity::ActivityRecord record;
    record.id = "bench-" + std::to_string(i);
    const Clock::time_point before = Clock::now();
    (void)state::activity::append_activity_record(record);
    synchronous.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) std::printf("load average %.2f\n", load[0]);
  print("tool's end to job-complete (the record's cost on the job)", job_path);
  print("one synchronous append (what the job waited for before)", synchronous);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::fflush(stdout);
  _exit(0);
}
