// Starting threads: pools that go on with the threads a process limit
// leaves, and pool sizes from the processors this process may use.

#include "util/worker_threads.h"

#include <sched.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_support.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;

// Checks how many threads the worker helpers choose and what they do when the system grants fewer.
// The quota cases feed made-up cgroup text and files to the processor count, so they don't depend
// on the machine's own limits. Cases that narrow the CPU mask or the thread limit run their body
// through a child helper and return one string, which the parent compares after ruling out a
// missing answer. Where the machine can't set up the condition, the test skips.
TEST(UsableProcessors, KeepToTheCgroupQuotaOfTheGroupAndItsParents) {
  struct Row {
    std::string self_cgroup;
    std::map<std::string, std::string> quota_files;  ///< group below the mount -> cpu.max text
    unsigned affinity;
    unsigned expected;
    const char* why;
  };
  // The result is the smaller of the mask and the quota divided by its period, rounded up: 150000
  // / 100000 is 1.5, so 2 of 8 CPUs, while 800000 / 100000 is 8 and leaves a mask of 4 alone.
  const std::vector<Row> rows = {
      {"", {{"", "100000 100000\n"}}, 8, 8, "no cgroup v2 line: nothing to read"},
      {"0::/\n", {{"", "max 100000\n"}}, 8, 8, "no quota on the root"},
      {"0::/\n", {{"", "200000 100000\n"}}, 8, 2, "a namespaced root with a quota of two CPUs"},
      {"0::/a/b\n", {{"a/b", "150000 100000\n"}}, 8, 2, "one and a half CPUs count as two"},
      {"0::/a/b\n", {{"a/b", "50000 100000\n"}}, 8, 1, "half a CPU still runs one thread"},
      {"0::/a/b\n", {{"a/b", "400000 100000\n"}, {"a", "100000 100000\n"}}, 8, 1, "a parent's quota holds too"},
      {"0::/a\n", {{"a", "800000 100000\n"}}, 4, 4, "a quota above the mask changes nothing"},
      {"12:cpu:/x\n0::/a\n", {{"a", "300000 100000\n"}}, 8, 3, "version 1 lines are left alone"},
      {"0::/a\n", {{"a", "lots\n"}}, 8, 8, "an unreadable quota sets no cap"},
      {"0::/a\n", {{"a", "0 100000\n"}}, 8, 8, "a zero quota sets no cap"},
      {"0::/../x\n", {{"", "100000 100000\n"}}, 8, 8, "a group outside the mount is not read"},
      {"0::/a\n", {}, 0, 1, "never fewer than one"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir mount;
    fs::create_directories(mount.path() / "a" / "b");
    // An empty group puts cpu.max directly in the mount folder, which stands for the root group.
    for (const auto& [group, text] : row.quota_files) test_support::write_file(mount.path() / group / "cpu.max", text);
    EXPECT_EQ(util::usable_processors(row.affinity, mount.path(), row.self_cgroup), row.expected);
  }
}

// Falls back to 1 when the mask can't be read, so the caller still tries the single CPU case and
// skips the larger one.
unsigned allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

TEST(UsableProcessors, CountTheCpusOfARestrictedAffinityMask) {
  for (unsigned wanted : {1u, 2u}) {
    SCOPED_TRACE(wanted);
    // A skip leaves the whole test, not just this round, so the counts must stay in ascending
    // order.
    if (wanted > allowed_cpus()) GTEST_SKIP() << "this machine lets us use fewer CPUs";
    const auto answer = child_test::run_in_child([wanted] {
      cpu_set_t current;
      CPU_ZERO(&current);
      if (::sched_getaffinity(0, sizeof current, &current) != 0) return std::string("no mask");
      cpu_set_t fewer;
      CPU_ZERO(&fewer);
      unsigned kept = 0;
      // Picks from the CPUs already allowed, since their numbers may not start at 0: a mask of 2,
      // 3 and 5 with two wanted gives 2 and 3.
      for (int cpu = 0; cpu < CPU_SETSIZE && kept < wanted; ++cpu) {
        if (!CPU_ISSET(cpu, &current)) continue;
        CPU_SET(cpu, &fewer);
        ++kept;
      }
      if (::sched_setaffinity(0, sizeof fewer, &fewer) != 0) return std::string("mask refused");
      // The cap of 8 is above both wanted counts, so the two numbers must match.
      return util::format_text("{} {}", util::usable_processors(), util::pool_size(0, 8));
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, util::format_text("{} {}", wanted, wanted));
  }
}

TEST(PoolSize, TakesTheRequestAsGivenAndCapsTheMachinesCount) {
  EXPECT_EQ(util::pool_size(3, 8), 3u);
  EXPECT_EQ(util::pool_size(12, 8), 12u) << "a request is not capped";
  EXPECT_EQ(util::pool_size(0, 1), 1u);
  // Only an upper bound holds here, as a machine with one usable CPU answers 1.
  EXPECT_LE(util::pool_size(0, 2), 2u);
}

TEST(RunOnThreads, RunsEveryIndexOnceUnderAProcessLimit) {
  for (rlim_t extra : {0u, 1u, 3u}) {
    SCOPED_TRACE(extra);
    const auto answer = child_test::run_with_thread_limit(extra, [] {
      std::mutex mutex;
      std::vector<int> runs(6, 0);
      const unsigned ran = util::run_on_threads(6, [&](unsigned t) {
        // Without the lock, an index wrongly run twice would be a data race instead of a count of
        // 2.
        std::lock_guard lock(mutex);
        ++runs[t];
      });
      std::string out;
      // One digit per index: a skipped one shows as 0 and a repeated one as 2, so only "111111"
      // passes.
      for (int count : runs) out += util::to_text(count);
      return out + (ran >= 1 ? "" : " no thread ran");
    });
    ASSERT_TRUE(answer.has_value()) << "the child did not end normally";
    if (*answer == child_test::kNoThreadLimit) GTEST_SKIP() << "a thread limit needs root here";
    EXPECT_EQ(*answer, "111111");
  }
}

TEST(StartDetachedThread, AnswersTheSystemsRefusalAndNeverRunsTheBody) {
  const auto answer = child_test::run_with_thread_limit(0, [] {
    std::atomic<bool> ran{false};
    util::Status started = util::start_detached_thread([&ran] { ran = true; });
    util::WorkerThreads workers;
    const bool worker = workers.start([&ran] { ran = true; });
    // Joins all four outcomes, so a single comparison covers the error text, the refused worker,
    // the count of 0 and the untouched flag.
    return util::format_text("{}|{}|{}|{}", started.ok() ? "started" : started.error().message, worker ? "worker" : "none",
                             workers.started(), ran.load() ? "ran" : "not run");
  });
  ASSERT_TRUE(answer.has_value());
  if (*answer == child_test::kNoThreadLimit) GTEST_SKIP() << "a thread limit needs root here";
  EXPECT_EQ(*answer, util::system_error_text(EAGAIN) + "|none|0|not run");
}

}  // namespace
