// Input discovery against `find DIR -type f` on the same generated tree of
// about 300,000 entries (320 folders, 299,700 files of mixed kinds, 2,400 of
// them videos), walked with the limits the command uses. Each
// round runs ours (on every core, and on one thread), then find; prints the
// median of each after a warm-up, entries per second, the machine's load and
// the ratio of our time to find's, held to `kGoal` (the exit status is 1
// above it). find is one process on one core: the one-thread line is the
// per-core comparison.
//
//   discovery_bench [runs]        (default 7)
//
// The tree goes into a fresh folder made in $TMPDIR (else /tmp), removed at
// the end; nothing else is written.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tools/runtime/inputs/input_discovery.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace discovery = tools::input_discovery;

/// The most our time may be of find's (the shell benches keep theirs in
/// bench/bench_common.sh).
constexpr double kGoal = 1.10;

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 15;
constexpr int kFilesPerFolder = 999;
constexpr int kVideoEvery = 125;  // 8 videos a folder, 2,400 in all
constexpr std::size_t kEntries =
    kTopFolders + static_cast<std::size_t>(kTopFolders) * kSubFolders * (1 + kFilesPerFolder);

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Wall and CPU (user and system, every thread) seconds of one timed run.
struct Took {
  double wall = -1;
  double cpu = 0;
};

bool make_tree(const fs::path& root, std::size_t& videos) {
  // Few videos among many other files: the walk visits every entry, and the
  // matches stay under the command's cap, so the command's limits never end
  // it early.
  static const char* const kinds[] = {".txt", ".pdf", ".jpg", ".part", "", ".json", ".png", ".doc"};
  static const char* const video_kinds[] = {".mp4", ".MOV", ".mkv"};
  videos = 0;
  for (int t = 0; t < kTopFolders; ++t) {
    const fs::path top = root / ("top" + std::to_string(t));
    if (::mkdir(top.c_str(), 0755) != 0) return false;
    for (int s = 0; s < kSubFolders; ++s) {
      const std::string sub = (top / ("sub" + std::to_string(s))).string();
      if (::mkdir(sub.c_str(), 0755) != 0) return false;
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const char* kind = f % kVideoEvery == 0 ? video_kinds[(f / kVideoEvery) % 3] : kinds[f % 8];
        const std::string name = sub + "/file" + std::to_string(f) + kind;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
        const std::string k = kind;
        if (k == ".mp4" || k == ".MOV" || k == ".mkv") ++videos;
      }
    }
  }
  return true;
}

/// One walk of ours; answers its time, or a negative number on failure.
Took time_ours(const fs::path& root, std::size_t expected_videos, unsigned threads) {
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  // The limits the command itself walks with.
  auto answer = discovery::discover_under_directory(root, discovery::DiscoveryProfile::video,
                                                    discovery::DiscoveryLimits{}, threads);
  const double elapsed = seconds_since(start);
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  auto* result = std::get_if<discovery::DiscoveryResult>(&answer);
  if (!result || result->paths.size() != expected_videos || result->matched_cap_hit || result->walk_budget_hit) {
    std::fprintf(stderr, "discovery found %zu files, expected %zu\n", result ? result->paths.size() : 0,
                 expected_videos);
    return {};
  }
  return {elapsed, cpu_seconds(after) - cpu_seconds(before)};
}

/// One run of `find root -type f` with its output thrown away.
Took time_find(const fs::path& root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string dir = root.string();
  char find[] = "find";
  char type[] = "-type";
  char f[] = "f";
  char* argv[] = {find, dir.data(), type, f, nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "find", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {elapsed, cpu_seconds(usage)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl = (fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "quarrendel-discovery-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root(tmpl);
  int status = 0;
  std::size_t videos = 0;
  std::printf("building a tree of %zu entries in %s ...\n", kEntries, root.c_str());
  if (!make_tree(root, videos)) {
    std::perror("creating the tree");
    status = 1;
  } else {
    // Warm the caches for both sides before measuring.
    time_find(root);
    time_ours(root, videos, 0);
    time_ours(root, videos, 1);
    std::vector<double> ours, alone, theirs, ours_cpu, alone_cpu, theirs_cpu;
    std::printf("load before: %s (1, 5, 15 min) on %u cores\n", load_average().c_str(),
                std::thread::hardware_concurrency());
    for (int i = 0; i < runs && status == 0; ++i) {
      const Took a = time_ours(root, videos, 0);
      const Took b = time_ours(root, videos, 1);
      const Took c = time_find(root);
      if (a.wall < 0 || b.wall < 0 || c.wall < 0) {
        status = 1;
        break;
      }
      ours.push_back(a.wall);
      alone.push_back(b.wall);
      theirs.push_back(c.wall);
      ours_cpu.push_back(a.cpu);
      alone_cpu.push_back(b.cpu);
      theirs_cpu.push_back(c.cpu);
    }
    if (status == 0) {
      std::printf("load after:  %s\n", load_average().c_str());
      const double a = median(ours), b = median(alone), c = median(theirs);
      const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
      std::printf("input discovery (video, %zu kept), %u threads: %8.3f s  %12.0f entries/s  CPU %.3f s\n", videos,
                  threads, a, kEntries / a, median(ours_cpu));
      std::printf("input discovery, one thread:                   %8.3f s  %12.0f entries/s  CPU %.3f s\n", b,
                  kEntries / b, median(alone_cpu));
      std::printf("find DIR -type f (one process):                %8.3f s  %12.0f entries/s  CPU %.3f s\n", c,
                  kEntries / c, median(theirs_cpu));
      std::printf("ratio (our time / find's time): %.2f  (one thread: %.2f; CPU time, one thread: %.2f; medians of %d "
                  "rounds; goal <= %.2f)\n",
                  a / c, b / c, median(alone_cpu) / median(theirs_cpu), runs, kGoal);
      if (a / c > kGoal) {
        std::fprintf(stderr, "missed goal: our time is %.2f of find's, above its goal of %.2f\n", a / c, kGoal);
        status = 1;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}
