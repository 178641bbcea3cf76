// What starting a helper under its guard costs: one call of `true` through
// `run_helper` (finding it, the guard, the streamed run and the reaping of
// the whole tree) against a bare posix_spawn + waitpid of /bin/true, taken
// in turns so that the machine's load falls on both alike. Prints medians
// and their difference.
//
//   helper_start_bench [runs] [MiB] [mappings]     (default 200, 40, 1300)
//
// The core that starts helpers is a large process (the window's web view
// lives in it), and what a start costs can grow with the size of the process
// that starts it, so the bench first makes itself as large as the window's
// core at rest: MiB of written memory in that many separate mappings (the
// window measured 34 MiB of its own memory in 1,280 mappings).

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/process.h"
#include "tools/runtime/helpers/run_helper.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

void print(const char* what, const std::vector<double>& samples) {
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%-44s median %7.3f ms   p10 %7.3f   p90 %7.3f\n", what, median(samples),
              sorted[sorted.size() / 10], sorted[sorted.size() * 9 / 10]);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

double bare_spawn() {
  const auto started = Clock::now();
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) fail("posix_spawn of /bin/true failed");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("/bin/true did not end with status 0");
  return ms_since(started);
}

double runner_stream(const process::CancelFlag& cancel) {
  const auto started = Clock::now();
  auto result = process::run_process_stream(process::ProcessRequest("/bin/true"), {}, cancel);
  if (!result.ok() || result->code != 0) fail("the runner's /bin/true failed");
  return ms_since(started);
}

double helper_call(const process::CancelFlag& cancel) {
  const auto started = Clock::now();
  const auto outcome = tools::run::run_helper("true", {}, cancel);
  if (!outcome.is_ok()) fail("run_helper(\"true\") failed");
  return ms_since(started);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const long mib = argc > 2 ? std::max(0, std::atoi(argv[2])) : 40;
  const long mappings = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1300;

  // Neighbours with different protections stay separate mappings.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t each = std::max(page, ((static_cast<std::size_t>(mib) << 20) / mappings + page - 1) / page * page);
  for (long i = 0; i < mappings && mib > 0; ++i) {
    void* block = ::mmap(nullptr, each, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) fail("could not map the resident memory");
    std::memset(block, 1, each);
    if (i % 2 && ::mprotect(block, each, PROT_READ) != 0) fail("could not split the mappings");
  }
  std::printf("helper start: %d runs each, interleaved, in a process with %ld MiB written in %ld mappings\n", runs,
              mib, mappings);

  // One job's flag for every call, as in a job.
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  // A first round of each, unmeasured: page cache, lazy binding.
  bare_spawn();
  runner_stream(cancel);
  helper_call(cancel);

  std::vector<double> bare, runner, helper;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(bare_spawn());
    runner.push_back(runner_stream(cancel));
    helper.push_back(helper_call(cancel));
  }
  print("posix_spawn + waitpid of /bin/true", bare);
  print("runner: streamed run of /bin/true", runner);
  print("run_helper(\"true\"): found, guarded, reaped", helper);
  std::printf("%-44s %7.3f ms\n", "difference, runner - bare", median(runner) - median(bare));
  std::printf("%-44s %7.3f ms\n", "difference, run_helper - bare", median(helper) - median(bare));
  return 0;
}
