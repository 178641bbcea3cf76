// A thousand jobs of every tool, started through the real job manager and
// dispatch table and cancelled at random moments, against helper stand-ins
// that stream a few lines and sleep. Afterwards nothing may be left behind:
// no child process, descriptor, thread, workspace or temporary file, exactly
// one "job-complete" per job and one activity record per finished job.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/event_sink.h"
#include "core/process.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "jobs/job_records.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/runtime/places/leftovers.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using state::activity::ActivityStatus;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

constexpr int kJobs = 1000;
// The log keeps 500 records; it is checked and emptied well before that.
constexpr int kJobsPerLogCheck = 250;

// One golden request per dispatch row; the ones that would remove or move
// files are their scan forms, so every round starts from the same inputs.
const std::vector<std::string> kRequests = {
    "audio_convert-default",   "audio_edit-default",    "cleanup_disk-scan",     "duplicate_file_finder-scan",
    "media_download-default",  "pdf_compress-default",  "pdf_merge-default",     "pdf_password-protect",
    "pdf_split-default",       "temp_files_cleaner-scan", "video_convert-default", "video_edit-default",
    "video_from_audio-default", "video_merge-default",
};

// The helpers the tools start; each is the same stand-in.
const std::vector<std::string> kHelpers = {"ffmpeg", "ffprobe", "qpdf", "gs", "yt-dlp", "pdfcpu", "node", "bun"};

// Prints a few progress-like lines on both streams with a short sleep between,
// then fails, so a cancel can land before, during or after a helper runs.
constexpr const char* kStandIn =
    "#!/bin/sh\n"
    "echo 'frame=1 out_time_ms=100000 progress=continue'\n"
    "echo '[download]  30.0% of 1.00KiB'\n"
    "echo 'stand-in line 1' >&2\n"
    "sleep 0.01\n"
    "echo 'frame=2 out_time_ms=200000 progress=continue'\n"
    "echo 'stand-in helper failed on purpose' >&2\n"
    "exit 1\n";

// Keeps the counts the test waits on: pushes per name, and each complete's
// payload.
class CountingSink : public EventSink {
 public:
  void emit(const std::string& event, util::Json payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == "job-complete") {
      completes_.push_back(std::move(payload));
    } else if (event == "job-progress") {
      ++progress_;
    }
    changed_.notify_all();
  }

  std::size_t completes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return completes_.size();
  }
  std::size_t progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  util::Json complete(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return completes_.at(index);
  }

  // Waits until `pred` holds (checked under the lock); false after `limit`.
  bool wait(const std::function<bool(std::size_t completes, std::size_t progress)>& pred,
            std::chrono::seconds limit = std::chrono::seconds(300)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(completes_.size(), progress_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<util::Json> completes_;
  std::size_t progress_ = 0;
};

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

std::size_t open_descriptors() { return entries_in("/proc/self/fd"); }
std::size_t threads() { return entries_in("/proc/self/task"); }

// Processes whose parent is this process, and any process whose command line
// names `marker` (a stand-in's orphaned children).
std::vector<std::string> leftover_processes(const std::string& marker) {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self) continue;
    const std::string stat = test_support::read_file(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // "pid (comm) state ppid ..."
    std::size_t at = stat.find(' ', close + 2);
    const std::string ppid = stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
    std::string cmdline = test_support::read_file(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (ppid == self || cmdline.find(marker) != std::string::npos) found.push_back(pid + " " + cmdline);
  }
  return found;
}

// Waits up to a generous limit for `done`; the detached workers and killed
// helpers end on their own time.
bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

ActivityStatus status_of_state(const std::string& state) {
  if (state == "finished") return ActivityStatus::Success;
  if (state == "cancelled") return ActivityStatus::Cancelled;
  return ActivityStatus::Failed;
}

uint64_t stress_seed() {
  if (const char* text = std::getenv("QUARRENDEL_STRESS_SEED")) return std::strtoull(text, nullptr, 10);
  return std::random_device{}();
}

TEST(JobStress, AThousandJobsOfEveryToolCancelledAtRandomLeaveNothingBehind_WithSleepingHelperStandIns) {
  const uint64_t seed = stress_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set QUARRENDEL_STRESS_SEED to replay)");
  std::mt19937_64 random(seed);

  ScopedTempDir root;
  const fs::path in = root.path() / "in";
  const fs::path out = root.path() / "out";
  const fs::path tmp = root.path() / "tmp";
  const fs::path home = root.path() / "home";
  const fs::path helpers = root.path() / "stand-in-helpers";
  const fs::path support = root.path() / "support";
  for (const fs::path& folder : {in, out, tmp, home, helpers, support}) fs::create_directories(folder);
  for (const std::string& name : kHelpers) {
    test_support::write_file(helpers / name, kStandIn);
    ::chmod((helpers / name).c_str(), 0755);
  }
  // Tiny inputs: the stand-ins never read them.
  const char* kPdf = "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  for (const char* name : {"report.pdf", "scan.pdf", "a.pdf"}) test_support::write_file(in / name, kPdf);
  for (const char* name : {"song.mp3", "talk.wav", "clip.mp4", "a.mov", "b.mp4", "b.png", "cover.png"}) {
    test_support::write_file(in / name, std::string("not really ") + name);
  }
  test_support::write_file(in / "photos" / "beach.jpg", "same bytes");
  test_support::write_file(in / "backup" / "beach.jpg", "same bytes");
  test_support::write_file(in / "photos" / "notes.txt", "other bytes");
  const std::set<std::string> inputs_before = tree(in);

  ScopedEnv tmpdir("TMPDIR", tmp.string());
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv cache_env("XDG_CACHE_HOME", (home / ".cache").string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home / ".config").string());
  ScopedEnv tools_env("QUARRENDEL_TOOLS_DIR", helpers.string());
  ScopedEnv force_env("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt);
  ScopedEnv support_env("QUARRENDEL_ACTIVITY_DIR", support.string());

  std::vector<job_manager::StartJobRequest> requests;
  for (const std::string& name : kRequests) {
    const fs::path file = test_support::job_request_fixture_dir() / (name + ".json");
    auto parsed = job_manager::parse_start_job_request(
        test_support::load_job_request_fixture(file, in.string(), out.string()));
    ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error().message;
    requests.push_back(*parsed);
  }

  // A runtime that starts a helper thread of its own with the first thread
  // (ThreadSanitizer does) has it counted before.
  std::thread([] {}).join();
  // The program's instance lock is held for the program's whole life: made
  // now, it is not counted as a descriptor a job left open.
  ASSERT_TRUE(tools::leftovers::hold_instance_lock());
  // So is the file of the guard program that helpers run under, made at the
  // first helper start.
  ASSERT_TRUE(process::run_process_capture(process::ProcessRequest("true")).ok());
  const std::size_t fds_before = open_descriptors();
  const std::size_t threads_before = threads();

  CountingSink sink;
  job_manager::JobManagerState state(tools::run::execute_run);

  // The page polls the state and clears ended jobs while jobs run: thousands
  // of times a second, though not in a busy loop, which on a small machine
  // took a core from the jobs it watched.
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) {
      (void)job_manager::get_job_state(state);
      (void)job_manager::clear_job(state);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // Every tool about equally often, in a shuffled order.
  std::vector<std::size_t> kinds;
  for (int i = 0; i < kJobs; ++i) kinds.push_back(static_cast<std::size_t>(i) % requests.size());
  std::shuffle(kinds.begin(), kinds.end(), random);

  std::vector<std::pair<std::string, ActivityStatus>> unchecked;  // finished jobs not yet compared with the log
  const fs::path log = support / state::activity::kActivityLogPath;
  auto check_log = [&] {
    // Each record is counted from its job's complete on, and on disk once
    // flushed; the log is removed below, so nothing may still be on its way.
    state::activity::flush_activity_records();
    auto records = state::activity::read_activity_records();
    ASSERT_TRUE(records.ok()) << records.error().message;
    ASSERT_EQ(records->size(), unchecked.size());
    for (std::size_t i = 0; i < unchecked.size(); ++i) {
      EXPECT_EQ((*records)[i].tool, state::activity::activity_tool_from_tool_id(unchecked[i].first)) << i;
      EXPECT_EQ((*records)[i].status, unchecked[i].second) << unchecked[i].first << " " << i;
    }
    unchecked.clear();
    std::error_code ec;
    fs::remove(log, ec);
  };

  std::size_t cancelled = 0;
  for (int i = 0; i < kJobs && !testing::Test::HasFatalFailure(); ++i) {
    const job_manager::StartJobRequest& request = requests[kinds[static_cast<std::size_t>(i)]];
    const std::size_t progress_before = sink.progress();
    auto started = job_manager::start_job(state, sink, request);
    // The previous job's complete was seen, so nothing runs now.
    ASSERT_TRUE(started.ok()) << "job " << i << " (" << request.tool_id << "): " << started.error().message;

    switch (random() % 4) {
      case 0:  // at once
        (void)job_manager::cancel_job(state);
        ++cancelled;
        break;
      case 1: {  // a moment later
        const auto spins = random() % 20000;
        for (uint64_t s = 0; s < spins; ++s) std::atomic_signal_fence(std::memory_order_seq_cst);
        (void)job_manager::cancel_job(state);
        ++cancelled;
        break;
      }
      case 2:  // after its first report, or when it has ended
        sink.wait([&](std::size_t completes, std::size_t progress) {
          return completes > static_cast<std::size_t>(i) || progress > progress_before;
        });
        (void)job_manager::cancel_job(state);
        ++cancelled;
        break;
      default:  // left to end by itself
        break;
    }

    ASSERT_TRUE(sink.wait([&](std::size_t completes, std::size_t) { return completes > static_cast<std::size_t>(i); }))
        << "job " << i << " (" << request.tool_id << ") never completed";
    ASSERT_EQ(sink.completes(), static_cast<std::size_t>(i) + 1) << "job " << i << " completed twice";
    const util::Json payload = sink.complete(static_cast<std::size_t>(i));
    EXPECT_EQ(payload.value("tool_id", ""), request.tool_id) << i;
    const std::string final_state = payload.value("state", "");
    EXPECT_TRUE(final_state == "finished" || final_state == "failed" || final_state == "cancelled")
        << i << " " << final_state;
    unchecked.emplace_back(request.tool_id, status_of_state(final_state));

    if ((i + 1) % kJobsPerLogCheck == 0) check_log();
  }
  stop = true;
  poller.join();
  if (!unchecked.empty()) check_log();

  // The workers are detached: each ends shortly after its complete.
  EXPECT_TRUE(eventually([&] { return threads() == threads_before; }))
      << threads() << " threads, " << threads_before << " before";
  EXPECT_TRUE(eventually([&] { return leftover_processes(helpers.string()).empty(); }))
      << testing::PrintToString(leftover_processes(helpers.string()));
  EXPECT_EQ(open_descriptors(), fds_before);
  // No worker is left to push anything more.
  EXPECT_EQ(sink.completes(), static_cast<std::size_t>(kJobs));
  EXPECT_TRUE(fs::is_empty(tmp)) << testing::PrintToString(tree(tmp));
  EXPECT_TRUE(fs::is_empty(out)) << testing::PrintToString(tree(out));
  EXPECT_EQ(tree(in), inputs_before);
  EXPECT_GT(cancelled, 0u);
}

}  // namespace
