// How long a streamed run takes to answer after its cancel flag is raised,
// and what one short waited run costs. Prints min / median / max.
//
//   process_cancel_bench [runs]        (default 50)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void print(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-52s n=%zu  min %7.2f ms  median %7.2f ms  max %7.2f ms\n", what, samples.size(),
              samples.front(), samples[samples.size() / 2], samples.back());
}

// The flag is raised from another thread at a random moment, as the UI
// thread's cancel would: the answer waits for the runner's next look at it.
std::vector<double> cancel_from_other_thread(int runs) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> delay_ms(20, 220);
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Clock::time_point raised{};
    std::atomic<bool> raised_set{false};
    const int delay = delay_ms(rng);
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      raised = Clock::now();
      raised_set.store(true);
      cancel->store(true, std::memory_order_release);
    });
    auto result = process::run_process_stream(process::ProcessRequest("sleep").arg("30"), {}, cancel);
    const auto answered = Clock::now();
    raiser.join();
    if (!result.ok() || !result->cancelled || !raised_set.load()) {
      std::fprintf(stderr, "run %d did not end as cancelled\n", i);
      std::exit(1);
    }
    samples.push_back(std::chrono::duration<double, std::milli>(answered - raised).count());
  }
  return samples;
}

// The flag is raised while the runner is awake (from the stderr hook): what
// is left is the kill of the group and the reaping.
std::vector<double> cancel_kill_and_reap(int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Clock::time_point raised{};
    auto result = process::run_process_stream(
        process::ProcessRequest("/bin/sh").arg("-c").arg("echo up >&2; exec sleep 30"),
        [&](const std::string&) {
          raised = Clock::now();
          cancel->store(true, std::memory_order_release);
        },
        cancel);
    if (!result.ok() || !result->cancelled) {
      std::fprintf(stderr, "run %d did not end as cancelled\n", i);
      std::exit(1);
    }
    samples.push_back(ms_since(raised));
  }
  return samples;
}

std::vector<double> short_capture(int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto started = Clock::now();
    auto result = process::run_process_capture(process::ProcessRequest("/bin/true"));
    if (!result.ok() || result->code != 0) {
      std::fprintf(stderr, "/bin/true failed\n");
      std::exit(1);
    }
    samples.push_back(ms_since(started));
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  print("cancel raised from another thread -> answer", cancel_from_other_thread(runs));
  print("cancel raised while awake (kill + reap) -> answer", cancel_kill_and_reap(runs));
  print("waited run of /bin/true, start to answer", short_capture(runs));
  return 0;
}
