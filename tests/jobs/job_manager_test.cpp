/*
 * Runs the job manager with fake tools, and once with a real qpdf, and checks what reaches the
 * page, the stored snapshot and the activity log. A start hands the request to a worker thread;
 * the tool's reports become "job-progress" events, then its result becomes one activity record and
 * one "job-complete". The fixture holds the sink, a gate and a private support folder, while the
 * tests steer the worker by opening gates and waiting for event counts. Whatever a tool or the
 * emit hook captures must be set before the start, and is read back after the completion has been
 * seen.
 */
#include "jobs/job_manager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/event_queue.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/file_lock.h"
#include "util/json.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using namespace job_manager;
using state::activity::ActivityRecord;
using state::activity::ActivityStatus;
using state::activity::ActivityTool;
using tools::run::RunContext;
using tools::run::RunRequest;
using tools::run::RunResult;
using util::Json;
using util::to_compact_json;

// Only a fault waits this long; a loaded machine must never reach it.
constexpr auto kPatience = std::chrono::seconds(300);

// A door the fake tools wait at until the test opens it.
class Gate {
 public:
  // There is no way to close the gate again: once open, later calls of wait() return at once. A
  // test that needs to hold a second tool therefore needs a second gate.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns false when kPatience runs out with the gate still shut. The predicate is checked
  // before sleeping too, so an open() that came before the wait is not lost, and a spurious wakeup
  // does not let the tool through.
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The paths are numbered from zero, so two inputs give /in/file0.pdf and /in/file1.pdf. The tests
// create no such files: start_job takes the paths as they are, and the fake tools do not open
// them. The links point at the loopback address, so even a real fetch would stay on this machine.
StartJobRequest request_for(std::string tool_id, std::size_t input_count = 1, std::size_t url_count = 0) {
  StartJobRequest request;
  request.tool_id = std::move(tool_id);
  for (std::size_t i = 0; i < input_count; ++i) request.inputs.push_back("/in/file" + std::to_string(i) + ".pdf");
  for (std::size_t i = 0; i < url_count; ++i) request.urls.push_back("https://127.0.0.1/v" + std::to_string(i));
  return request;
}

// The message and the summary differ on purpose: the message ends up in the job's snapshot, the
// summary in the detail of its activity record, so a mix-up of the two shows.
RunResult ok_result(std::string message) {
  RunResult result;
  result.ok = true;
  result.message = std::move(message);
  result.summary = "Did the work.";
  return result;
}

std::vector<std::string> names_of(const std::vector<test_support::RecordingEventSink::Event>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event.name);
  return names;
}

// Folds the three possible answers into one string, so that a single comparison tells them apart:
// "error: ..." when the command failed, "none" when no job is stored, otherwise the job's JSON.
std::string snapshot_text(JobManagerState& state) {
  auto snapshot = get_job_state(state);
  if (!snapshot.ok()) return "error: " + snapshot.error().message;
  return *snapshot ? to_compact_json(to_json(**snapshot)) : "none";
}

// Every test runs against its own support folder, and waits at the end for
// every job it started, so no worker outlives the sink or the fake tool.
class JobManagerTest : public ::testing::Test {
 protected:
  // The sink calls back into on_emit_ from the thread that emits, which for job events is the
  // worker's. The hook is read without a lock, so a test sets it before its first start and leaves
  // it alone while a job runs.
  JobManagerTest() : sink_([this](const std::string& name, const Json& payload) {
                       if (on_emit_) on_emit_(name, payload);
                     }) {}
  // The gate is opened first because a test that failed an assertion may have left its tool
  // waiting there; without it this wait would last for kPatience. The members are still alive in
  // the destructor's body, so a worker can finish its pushes into the sink.
  ~JobManagerTest() override {
    gate_.open();
    sink_.wait_for("job-complete", started_.load(), kPatience);
  }

  // Counts accepted starts alone. A refused start pushes no "job-complete", so counting it would
  // make the destructor wait for an event that does not come. Tests with a sink of their own call
  // start_job directly and have to wait for their job themselves.
  util::Result<JobSnapshot> start(JobManagerState& state, const StartJobRequest& request) {
    auto answer = start_job(state, sink_, request);
    if (answer.ok()) ++started_;
    return answer;
  }

  // Declared first, so the support folder is set up before the other members and goes away after
  // them.
  test_support::TempSupportRoot support_;
  Gate gate_;
  // Declared before sink_, whose callback uses it: members are destroyed in reverse order, so the
  // hook is still there while the sink is being torn down.
  std::function<void(const std::string&, const Json&)> on_emit_;
  test_support::RecordingEventSink sink_;
  // Atomic because the test with several threads calls start() from all of them at once.
  std::atomic<std::size_t> started_{0};
};

// The events are compared as whole JSON texts, which pins the order of the fields and the absence
// of unset ones as well as the values.
TEST_F(JobManagerTest, JobReportsTwiceThenCompletesOnceAndStaysUntilCleared) {
  RunRequest seen_request;
  bool seen_dry_run = false;
  RunResult final_result = ok_result("All done.");
  final_result.output_count = 2;
  JobManagerState state([&](const RunRequest& request, const RunContext& context) {
    seen_request = request;
    seen_dry_run = context.dry_run;
    // The first report carries file counts and a name, the second carries none. The difference
    // shows in the events below: fields without a value are left out of the JSON, while "result"
    // is written as null.
    job::JobProgress first = job::make_progress("Step one", 0.25f);
    first.completed_files = 0;
    first.total_files = 2;
    first.current_file = "file0.pdf";
    context.report(first);
    context.report(job::make_progress("Step two", 0.75f));
    return final_result;
  });

  StartJobRequest request = request_for("pdf_compress", 2);
  request.dry_run = true;
  request.options = {{"destination_mode", "new_folder"}};
  auto started = start(state, request);
  ASSERT_TRUE(started.ok()) << started.error().message;
  // The answer of start_job shows the job as it was stored, before any report: progress 0.0 and
  // the fixed starting message, however quickly the worker gets going.
  EXPECT_EQ(to_compact_json(to_json(*started)),
            R"({"tool_id":"pdf_compress","state":"running","progress":0.0,"message":"Starting...","result":null})");

  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  auto events = sink_.events();
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"job-progress", "job-progress", "job-complete"}));
  EXPECT_EQ(to_compact_json(events[0].payload),
            R"({"tool_id":"pdf_compress","state":"running","progress":0.25,"message":"Step one",)"
            R"("completed_files":0,"total_files":2,"current_file":"file0.pdf","result":null})");
  EXPECT_EQ(to_compact_json(events[1].payload),
            R"({"tool_id":"pdf_compress","state":"running","progress":0.75,"message":"Step two","result":null})");
  // The tool's last report said 0.75, yet the completion carries 1.0: ending the job sets the
  // progress, and the message is replaced by the result's own.
  EXPECT_EQ(to_compact_json(events[2].payload),
            R"({"tool_id":"pdf_compress","state":"finished","progress":1.0,"message":"All done.","result":)" +
                to_compact_json(tools::run::to_json(final_result)) + "}");

  // The tool got the request's paths and options; the dry-run flag went into the context.
  ASSERT_EQ(seen_request.inputs.size(), 2u);
  EXPECT_EQ(seen_request.inputs[1].native(), "/in/file1.pdf");
  EXPECT_EQ(*seen_request.option("destination_mode"), "new_folder");
  EXPECT_TRUE(seen_dry_run);

  // The stored job already holds what "job-complete" carried.
  EXPECT_EQ(snapshot_text(state), to_compact_json(events[2].payload));
  EXPECT_TRUE(cancel_job(state).ok()) << "raising the flag of an ended job is harmless";
  EXPECT_EQ(snapshot_text(state), to_compact_json(events[2].payload));

  EXPECT_TRUE(clear_job(state).ok());
  EXPECT_EQ(snapshot_text(state), "none");
  // After the clear there is no job left whose flag could be raised, so the same call that
  // succeeded for the ended job now fails.
  auto cancelled = cancel_job(state);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message, "No active job to cancel.");
  EXPECT_TRUE(clear_job(state).ok()) << "clearing nothing is not an error";
}

TEST_F(JobManagerTest, EachReportReplacesTheStoredProgressWhole) {
  JobManagerState state([&](const RunRequest&, const RunContext& context) {
    job::JobProgress first = job::make_progress("First", 0.2f);
    first.current_file = "a.mp4";
    first.bytes_saved = 10;
    context.report(first);
    context.report(job::make_progress("Second", 0.4f));
    // Holds the job in its running state after the second report. Without the stop here the result
    // could replace the stored progress before the test has read it.
    gate_.wait();
    return ok_result("Done.");
  });
  ASSERT_TRUE(start(state, request_for("video_convert")).ok());
  ASSERT_TRUE(sink_.wait_for("job-progress", 2));
  EXPECT_EQ(snapshot_text(state),
            R"({"tool_id":"video_convert","state":"running","progress":0.4,"message":"Second","result":null})");
  auto snapshot = get_job_state(state);
  ASSERT_TRUE(snapshot.ok() && *snapshot);
  EXPECT_EQ((*snapshot)->state, "running");
  EXPECT_EQ((*snapshot)->message, "Second");
  EXPECT_FALSE((*snapshot)->current_file) << "a field the newer report lacks is gone";
  EXPECT_FALSE((*snapshot)->bytes_saved);
  EXPECT_FALSE((*snapshot)->result);
  gate_.open();
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
}

// The window's real queue, counting the progress snapshots that were built:
// handed over ready-made (`emit`) or made when a deferred push is taken.
class CountingQueue : public EventSink {
 public:
  // The count goes up when a ready-made payload is handed over, since that snapshot has been built
  // whether or not it is ever delivered.
  void emit(const std::string& name, Json payload) override {
    if (name == "job-progress") ++snapshots_built;
    queue.emit(name, std::move(payload));
    // Opened after the queue has the event, so a test that comes back from completed.wait() finds
    // the completion in its next take().
    if (name == "job-complete") completed.open();
  }
  // Wraps the maker instead of calling it, so the count rises when the queue asks for the payload.
  // A deferred push that a newer one replaces is not counted. The wrapper keeps a pointer to this
  // sink, which must therefore outlive the makers still waiting in the queue.
  void emit_deferred(const std::string& name, PayloadMaker make) override {
    queue.emit_deferred(name, [this, name, make = std::move(make)] {
      if (name == "job-progress") ++snapshots_built;
      return make();
    });
  }

  // The callback does nothing: these tests have no window to wake and call take() themselves.
  event_queue::EventQueue queue{[] {}};
  // Atomic because ready-made payloads are counted on the worker's thread and deferred ones on the
  // thread that calls take().
  std::atomic<int> snapshots_built{0};
  Gate completed;
};

// "Compared {i} of {total}" with i and total as the counts.
job::JobProgress compared(uint32_t i, uint32_t total) {
  // The product is taken first and is a float, so nothing is lost to integer division: 500 of 1000
  // gives 400 / 1000 = 0.4. The last report stands at 0.8, leaving the step to 1.0 to the end of
  // the job.
  job::JobProgress report = job::make_progress(util::format_text("Compared {} of {}", i, total), 0.8f * i / total);
  report.completed_files = i;
  report.total_files = total;
  return report;
}

// Writes an event as "name: message count". An event without the count shows "null" in its place,
// so a completion reads "job-complete: Compared 1000 files. null".
std::vector<std::string> delivered(const std::vector<event_queue::PushedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    out.push_back(event.name + ": " + event.payload.value("message", std::string()) + " " +
                  to_compact_json(event.payload.value("completed_files", Json())));
  }
  return out;
}

// Three gates split the run into a burst, one lone report and a second burst. The test takes from
// the queue only while the tool stands at a gate or has ended, so the number of pushes does not
// depend on timing.
TEST_F(JobManagerTest, ABurstOfReportsBuildsOneSnapshotPerDeliveryAndTheLastReportComesJustBeforeTheEnd) {
  Gate burst_done, quiet_reported, go_on;
  JobManagerState state([&](const RunRequest&, const RunContext& context) {
    for (uint32_t i = 1; i <= 500; ++i) context.report(compared(i, 1000));
    burst_done.open();
    gate_.wait();
    context.report(compared(501, 1000));
    quiet_reported.open();
    go_on.wait();
    for (uint32_t i = 502; i <= 1000; ++i) context.report(compared(i, 1000));
    return ok_result("Compared 1000 files.");
  });
  CountingQueue sink;
  // Goes past the fixture's start(), so the destructor does not wait for this job; the wait on
  // sink.completed further down is what keeps the sink and the gates alive until the job has
  // ended.
  ASSERT_TRUE(start_job(state, sink, request_for("duplicate_file_finder")).ok());

  ASSERT_TRUE(burst_done.wait());
  EXPECT_EQ(delivered(sink.queue.take()), (std::vector<std::string>{"job-progress: Compared 500 of 1000 500"}))
      << "500 reports while nothing was delivered wait as one push with the newest figures";
  // The 499 reports that were overtaken cost no snapshot: one was built, when take() asked for it.
  EXPECT_EQ(sink.snapshots_built, 1);
  EXPECT_NE(snapshot_text(state).find("Compared 500 of 1000"), std::string::npos)
      << "every report is still stored for get_job_state";

  gate_.open();
  ASSERT_TRUE(quiet_reported.wait());
  EXPECT_EQ(delivered(sink.queue.take()), (std::vector<std::string>{"job-progress: Compared 501 of 1000 501"}))
      << "a report after a quiet spell is pushed at once, not held for a later one";

  go_on.open();
  ASSERT_TRUE(sink.completed.wait());
  // Both events are still in the queue here, so one take() shows their order. The completion must
  // not replace the waiting progress push, or the page would miss the final count.
  EXPECT_EQ(delivered(sink.queue.take()), (std::vector<std::string>{"job-progress: Compared 1000 of 1000 1000",
                                                                    "job-complete: Compared 1000 files. null"}))
      << "the last report arrives, before the end";
  // One for the first burst, one for the lone report and one for the second burst: 1 + 1 + 1 = 3
  // snapshots for 1000 reports.
  EXPECT_EQ(sink.snapshots_built, 3) << "one snapshot per delivered progress event";
}

// Here nothing holds the worker back, so the number of progress events differs from run to run.
// The test checks what must hold for any interleaving: rising counts, one build per delivered
// event and the final figures last.
TEST_F(JobManagerTest, ReportsTakenWhileTheyComeArriveInOrderEachBuiltOnceAndEndWithTheLastReport) {
  constexpr uint32_t kReports = 20000;
  JobManagerState state([&](const RunRequest&, const RunContext& context) {
    for (uint32_t i = 1; i <= kReports; ++i) context.report(compared(i, kReports));
    return ok_result("Compared every file.");
  });
  CountingQueue sink;
  ASSERT_TRUE(start_job(state, sink, request_for("duplicate_file_finder")).ok());

  // The page's side: takes whatever is there until the end has come, however
  // the two threads happen to interleave.
  std::vector<event_queue::PushedEvent> events;
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // The test for an empty list comes first, as back() on an empty vector is undefined. The
  // deadline turns a lost completion into a failed assertion instead of an endless loop.
  while ((events.empty() || events.back().name != "job-complete") && std::chrono::steady_clock::now() < give_up) {
    for (auto& event : sink.queue.take()) events.push_back(std::move(event));
  }

  ASSERT_GE(events.size(), 2u);
  std::size_t progress_events = 0;
  uint32_t last = 0;
  // Stops one short of the end, because the last event is the completion. Writing k + 1 < size()
  // instead of k < size() - 1 avoids the wrap of the unsigned size at zero.
  for (std::size_t k = 0; k + 1 < events.size(); ++k) {
    ASSERT_EQ(events[k].name, "job-progress");
    const uint32_t count = events[k].payload["completed_files"].get<uint32_t>();
    // Strictly greater, so the same report delivered twice fails as well. The counts start at 1,
    // which lets the first event pass against the initial 0.
    EXPECT_GT(count, last) << "never an older report after a newer one";
    last = count;
    ++progress_events;
  }
  EXPECT_EQ(last, kReports) << "the last progress event carries the job's final figures";
  EXPECT_EQ(events.back().payload["message"], "Compared every file.");
  EXPECT_EQ(sink.snapshots_built, static_cast<int>(progress_events)) << "each delivered event was built once";
  // The worker may still be inside the sink right after its last push: the
  // sink outlives it.
  ASSERT_TRUE(sink.completed.wait());
}

// The progress report tells the test that the tool is inside its run; the cancel that follows thus
// lands mid-run and not before the tool began.
TEST_F(JobManagerTest, CancelRaisedMidRunReachesTheCooperatingTool) {
  std::atomic<int> items_done{0};
  JobManagerState state([&](const RunRequest&, const RunContext& context) {
    context.report(job::make_progress("Working", 0.1f));
    auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!context.cancelled() && std::chrono::steady_clock::now() < give_up) {
      ++items_done;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached with the flag down only when the patience ran out. The job then ends as finished and
    // the assertions on the state fail, so a lost cancel shows as a failure and not as a hang.
    if (!context.cancelled()) return ok_result("Never cancelled.");
    return tools::run::cancelled_result("You stopped this task before it finished.");
  });
  ASSERT_TRUE(start(state, request_for("audio_convert")).ok());
  ASSERT_TRUE(sink_.wait_for("job-progress", 1));
  EXPECT_TRUE(cancel_job(state).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));

  Json complete = sink_.payloads("job-complete").front();
  EXPECT_EQ(complete["state"], "cancelled");
  EXPECT_EQ(complete["message"], "You stopped this task before it finished.");
  EXPECT_EQ(complete["result"]["cancelled"], true);
  // The cancelled run leaves a record too, and with a status of its own rather than as a failure.
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->back().status, ActivityStatus::Cancelled);
}

TEST_F(JobManagerTest, SecondStartWhileRunningIsRefusedAndTheRunningJobIsUntouched) {
  std::atomic<int> runs{0};
  // Starts as true so that the later check for false can pass only if the tool really wrote the
  // value it saw.
  std::atomic<bool> flag_seen_at_end{true};
  JobManagerState state([&](const RunRequest&, const RunContext& context) {
    ++runs;
    context.report(job::make_progress("Converting", 0.3f));
    gate_.wait();
    flag_seen_at_end = context.cancelled();
    return ok_result("Converted.");
  });
  ASSERT_TRUE(start(state, request_for("video_convert")).ok());
  ASSERT_TRUE(sink_.wait_for("job-progress", 1));
  // Taken while the tool waits at the gate, so nothing but the refused start or the clear could
  // change the stored job between this copy and the comparisons.
  const std::string before = snapshot_text(state);

  auto second = start(state, request_for("pdf_merge", 2));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "Another job is already running.");
  EXPECT_EQ(snapshot_text(state), before);

  EXPECT_TRUE(clear_job(state).ok()) << "clearing a running job is not an error";
  EXPECT_EQ(snapshot_text(state), before) << "and it keeps the job";

  gate_.open();
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  EXPECT_FALSE(flag_seen_at_end) << "the refused start must not raise the running job's flag";
  EXPECT_EQ(runs.load(), 1);
  auto completes = sink_.payloads("job-complete");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0]["tool_id"], "video_convert");
  EXPECT_EQ(completes[0]["state"], "finished");
}

// Opening a FIFO for reading waits for a writer, and /dev/zero has no end, so a tool given one of
// these could run without ever finishing. The start refuses them, naming the path and its kind,
// before any worker exists.
TEST_F(JobManagerTest, AFifoADeviceOrASocketInputIsRefusedAtOnceAndALaterJobStarts) {
  test_support::ScopedTempDir dir;
  const fs::path fifo = dir.path() / "never.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = dir.path() / "talk.mp4";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding alone creates the socket's file in the folder; nobody has to listen or connect for the
  // path to be a socket.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const fs::path device_link = dir.path() / "zero.mp3";
  fs::create_symlink("/dev/zero", device_link);
  const fs::path plain = dir.path() / "plain.pdf";
  test_support::write_file(plain, "%PDF-1.4\n");

  std::atomic<int> runs{0};
  JobManagerState state([&](const RunRequest&, const RunContext&) {
    ++runs;
    return ok_result("Done.");
  });
  struct Row {
    fs::path path;
    // Chooses the list the odd path goes into: true puts it among the visual inputs, false among
    // the ordinary ones.
    bool visual;
    std::string said;
    const char* why;
  };
  const Row rows[] = {
      {fifo, false, "'" + fifo.string() + "' is a named pipe, not a file or folder.", "a FIFO among the inputs"},
      {socket_path, false, "'" + socket_path.string() + "' is a socket, not a file or folder.", "a socket"},
      {device_link, false, "'" + device_link.string() + "' is a device, not a file or folder.",
       "a link to a device is followed"},
      {fifo, true, "'" + fifo.string() + "' is a named pipe, not a file or folder.", "a FIFO among the visuals"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    StartJobRequest request = request_for("pdf_merge", 0);
    // A good file goes in first, so a check that looked at the first input alone would let the row
    // through. The message must name the later path.
    request.inputs.push_back(plain.string());
    (row.visual ? request.visual_inputs : request.inputs).push_back(row.path.string());
    auto refused = start(state, request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, row.said);
    EXPECT_EQ(snapshot_text(state), "none") << "nothing was started or stored";
  }
  ::close(listener);

  // The same plain file that stood beside the refused paths is accepted by itself, which shows
  // that the refusals were about the other path.
  StartJobRequest fine = request_for("pdf_merge", 0);
  fine.inputs.push_back(plain.string());
  ASSERT_TRUE(start(state, fine).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  EXPECT_EQ(runs.load(), 1) << "only the later job ran";
}

// True once a qpdf given `fifo` is asleep in the call that opens it. A writer
// opened to find out would end that wait, and qpdf would then fail by itself,
// racing the cancel; /proc/<pid>/syscall names the call without touching it.
namespace {
// Looks through /proc for a process named qpdf that has the FIFO among its arguments and sleeps in
// openat. A false answer means "not yet" as much as "not there", so the caller asks again until
// its deadline.
bool qpdf_waits_opening(const fs::path& fifo) {
  // In /proc/<pid>/cmdline a NUL ends each argument. With one on both sides the search matches the
  // whole path as an argument of its own, not a longer path that merely contains it.
  const std::string argument = '\0' + fifo.string() + '\0';
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Skips entries such as "self" or "meminfo"; what is left is all digits, which std::stol can
    // read without throwing for a bad format.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto process = child_test::proc_entry(static_cast<pid_t>(std::stol(pid)));
    // A process may end between the listing and this look, so an entry without an answer is passed
    // over like one with another name.
    if (!process || process->name != "qpdf") continue;
    if (test_support::read_file(entry.path() / "cmdline").find(argument) == std::string::npos) continue;
    // "running", or the number of the call it sleeps in and its arguments.
    const std::string call = test_support::read_file(entry.path() / "syscall");
    // On x86-64 the text begins with "257 " while the process sleeps in openat. strtol stops at
    // the blank after the number, and SYS_openat supplies the right number for the platform the
    // test is built on. A text without a leading number gives 0, which does not match.
    if (!call.starts_with("running") && std::strtol(call.c_str(), nullptr, 10) == SYS_openat) return true;
  }
  return false;
}
}  // namespace

TEST_F(JobManagerTest, AJobWhoseRealQpdfWaitsOnAFifoEndsOnCancelAndTheNextJobStarts) {
  // The FIFO reaches the helper by another road than the job's inputs (a
  // tool's own workspace, say): the helper waits for a writer for ever.
  test_support::ScopedTempDir dir;
  const fs::path fifo = dir.path() / "never.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test_support::ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", std::nullopt);
  std::atomic<int> runs{0};
  JobManagerState state([&](const RunRequest&, const RunContext& context) {
    // One tool serves both jobs: the first run goes on to qpdf, the second returns at once and
    // shows that the manager is free again.
    if (++runs > 1) return ok_result("Second.");
    context.report(job::make_progress("Checking", 0.1f));
    // The worker is blocked in this call and cannot look at context.cancelled() itself, so the
    // flag is handed down for run_helper to act on.
    auto outcome = tools::run::run_helper("qpdf", {"--check", fifo.string()}, context.cancel);
    RunResult result;
    result.cancelled = outcome.is_cancelled();
    // The outcome's own text goes into the message, which the assertion on the state prints, so a
    // qpdf that ended for another reason can be told from one that was cancelled.
    result.message = outcome.is_cancelled() ? "Cancelled." : "Not cancelled: " + outcome.message;
    return result;
  });
  ASSERT_TRUE(start(state, request_for("pdf_merge", 0)).ok());
  ASSERT_TRUE(sink_.wait_for("job-progress", 1));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool waiting = false;
  // The cancel must come while qpdf is really stuck. Raised earlier, it could end the job before
  // the helper reached the FIFO, and the test would pass without covering the wait.
  while (!waiting && std::chrono::steady_clock::now() < give_up) {
    waiting = qpdf_waits_opening(fifo);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waiting) << "qpdf never came to wait on the FIFO";
  ASSERT_TRUE(cancel_job(state).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  auto completes = sink_.payloads("job-complete");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0]["state"], "cancelled") << to_compact_json(completes[0]);

  // No clear comes between: the cancelled job counts as ended, and the new one takes its place.
  ASSERT_TRUE(start(state, request_for("pdf_merge", 0)).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 2));
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(JobManagerTest, StartReplacesAnEndedJobWithoutClear) {
  // The tool answers with its own tool id, so the stored message shows which of the two jobs the
  // final snapshot belongs to.
  JobManagerState state([](const RunRequest& request, const RunContext&) { return ok_result(request.tool_id); });
  ASSERT_TRUE(start(state, request_for("pdf_split")).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  auto second = start(state, request_for("pdf_password"));
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(second->tool_id, "pdf_password");
  EXPECT_EQ(second->state, "running");
  ASSERT_TRUE(sink_.wait_for("job-complete", 2));
  auto snapshot = get_job_state(state);
  ASSERT_TRUE(snapshot.ok() && *snapshot);
  EXPECT_EQ((*snapshot)->tool_id, "pdf_password");
  EXPECT_EQ((*snapshot)->message, "pdf_password");
}

// Each row is one job through the same manager, and its record is read at the moment the
// completion is pushed. The log grows by one record per row, so the newest record is the row's
// own.
TEST_F(JobManagerTest, ActivityRecordIsAppendedBeforeJobComplete) {
  struct Row {
    const char* tool_id;
    std::size_t inputs;
    std::size_t urls;
    bool ok;
    bool cancelled;
    bool partial;
    const char* output_root;
    const char* output_path;
    ActivityTool tool;
    ActivityStatus status;
    const char* title;
    const char* action_path;
    int32_t input_count;
    const char* state_word;
    const char* why;
  };
  // The rows pin how a result becomes a record. The input count is the larger number and not the
  // sum: 4 inputs and 1 link give 4, where adding would give 5. Cancelled outranks ok, and a
  // partial run is recorded as Partial while its state word stays "finished".
  const Row rows[] = {
      {"pdf_compress", 2, 0, true, false, false, "/out", "/out/a.pdf", ActivityTool::PdfCompress, ActivityStatus::Success,
       "Make PDFs Smaller", "/out", 2, "finished", "success prefers the output root as the action path"},
      {"video_edit", 1, 0, true, true, false, "", "", ActivityTool::VideoEditFiles, ActivityStatus::Cancelled,
       "Edit Video Files", "", 1, "cancelled", "ok and cancelled both true counts as cancelled"},
      {"temp_files_cleaner", 0, 0, true, false, false, "", "", ActivityTool::TempFilesCleaner, ActivityStatus::Success,
       "Temporary Files Cleaner", "", 0, "finished", "the cleaner is recorded under its own tool"},
      {"no_such_tool", 1, 0, false, false, false, "", "", ActivityTool::Unknown, ActivityStatus::Failed, "Quarrendel job",
       "", 1, "failed", "an unknown id fails with the fallback title"},
      {"media_download", 0, 3, true, false, false, "/dl", "", ActivityTool::MediaDownload, ActivityStatus::Success,
       "Download From URLs", "/dl", 3, "finished", "the input count is the larger of inputs and links"},
      {"audio_edit", 4, 1, false, false, false, "", "/o/x.mp3", ActivityTool::AudioEditFiles, ActivityStatus::Failed,
       "Edit Audio Files", "/o/x.mp3", 4, "failed", "an empty output root falls back to the output path"},
      {"media_download", 0, 2, true, false, true, "/dl", "", ActivityTool::MediaDownload, ActivityStatus::Partial,
       "Download From URLs", "/dl", 2, "finished", "a run that went through but left a link out is recorded as partial"},
  };

  std::vector<ActivityRecord> records_at_complete;
  std::size_t record_count_at_complete = 0;
  on_emit_ = [&](const std::string& name, const Json&) {
    if (name != "job-complete") return;
    auto records = state::activity::read_activity_records();
    // A log that cannot be read counts as 0. As at least one job is done when the count is
    // compared, the assertion then stops the test before back() is called on an empty vector.
    record_count_at_complete = records.ok() ? records->size() : 0;
    records_at_complete = records.ok() ? *records : std::vector<ActivityRecord>{};
  };

  // The tool reads the row through this pointer on the worker's thread. It is moved between jobs
  // only, when the previous completion has been seen and the next start has not yet been made.
  const Row* current = nullptr;
  JobManagerState state([&](const RunRequest&, const RunContext&) {
    RunResult result;
    result.ok = current->ok;
    result.cancelled = current->cancelled;
    result.partial = current->partial;
    result.message = std::string("Message of ") + current->tool_id + ".";
    result.summary = std::string("Summary of ") + current->tool_id + ".";
    result.output_root = current->output_root;
    result.output_path = current->output_path;
    result.output_count = 5;
    result.bytes_before = 1000;
    result.bytes_after = 400;
    return result;
  });

  std::size_t done = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    current = &row;
    auto started = start(state, request_for(row.tool_id, row.inputs, row.urls));
    ASSERT_TRUE(started.ok()) << started.error().message;
    ++done;
    // The sink keeps the events of earlier rows, so the wait is for the running total: the third
    // row waits for the third completion.
    ASSERT_TRUE(sink_.wait_for("job-complete", done));
    ASSERT_EQ(record_count_at_complete, done) << "the record was in the log when job-complete was pushed";

    const ActivityRecord& record = records_at_complete.back();
    const std::string message = std::string("Message of ") + row.tool_id + ".";
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.id, "job-" + record.started_at);
    // The start time is text made of digits only, which also lets std::stoll in the next check
    // read it whole. The two times are compared as numbers because texts of different length would
    // not sort by value.
    EXPECT_EQ(record.started_at.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_GE(std::stoll(record.completed_at), std::stoll(record.started_at));
    EXPECT_EQ(record.tool, row.tool);
    EXPECT_EQ(record.status, row.status);
    EXPECT_EQ(record.title, row.title);
    EXPECT_EQ(record.detail, std::string("Summary of ") + row.tool_id + ".");
    // The fake tool returns at once, yet the record says 1: a run shorter than a second is not
    // shown as taking no time.
    EXPECT_EQ(record.duration_seconds, 1);
    EXPECT_EQ(record.input_count, row.input_count);
    EXPECT_EQ(record.output_count, 5);
    EXPECT_EQ(record.bytes_before, 1000);
    EXPECT_EQ(record.bytes_after, 400);
    EXPECT_EQ(record.action_path, row.action_path);
    EXPECT_EQ(record.action_label, "Open folder");
    // The job's message becomes the error summary for failed rows alone; a cancelled or partial
    // run leaves it empty.
    EXPECT_EQ(record.error_summary, row.status == ActivityStatus::Failed ? message : "");

    Json complete = sink_.payloads("job-complete").back();
    EXPECT_EQ(complete["state"], row.state_word);
    EXPECT_EQ(complete["message"], message);
  }
}

// Separates the two halves of recording: the record counts as soon as it is handed over, while
// writing it to disk may lag behind. Held up by another window's lock, the job still completes and
// the summary still includes it.
TEST_F(JobManagerTest, TheCompleteIsPushedBeforeTheRecordIsOnDiskAndTheSummaryCountsItAtOnce) {
  // The log's lock file held, as another window writing would hold it: the
  // record cannot reach the disk, and the job must not wait for it.
  const std::filesystem::path log = support_.path() / state::activity::kActivityLogPath;
  std::filesystem::create_directories(log.parent_path());
  // Kept in an optional so that the lock can be released in the middle of the test, after the
  // checks that need it held.
  std::optional<util::FileLock> other_window(std::in_place, util::lock_file_for(log));
  ASSERT_TRUE(other_window->held());
  JobManagerState state([](const RunRequest&, const RunContext&) { return ok_result("Joined."); });
  ASSERT_TRUE(start(state, request_for("video_merge", 2)).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  EXPECT_FALSE(std::filesystem::exists(log)) << "the record was written on the job's path";
  // The file does not exist yet, so this record can come only from what the process holds in
  // memory.
  auto summary = state::activity::read_activity_summary(10);
  ASSERT_TRUE(summary) << summary.error().message;
  ASSERT_EQ(summary->recent_records.size(), 1u) << "the page reads the summary right after the complete";
  EXPECT_EQ(summary->recent_records[0].tool, ActivityTool::VideoMerge);
  EXPECT_EQ(summary->stats.successful_runs, 1);

  // The lock goes first: the flush has to get the record to disk, which cannot happen while the
  // lock is held.
  other_window.reset();
  state::activity::flush_activity_records();
  EXPECT_EQ(util::split_lines(test_support::read_file(log)).size(), 1u) << "and it is on disk once flushed";
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 1u) << "counted once, not from the file and from memory";
}

TEST_F(JobManagerTest, JobsAfterADamagedLogAreRecordedInAFreshLogAndTheOldOneIsKept) {
  const std::filesystem::path log = support_.path() / "activity" / "activity-log-v1.tsv";
  // The byte \xe9 opens a three-byte sequence in UTF-8, but a tab follows it, so the line is not
  // valid UTF-8 although its tabs and fields look like a record.
  const std::string damaged = "1\tjob-old\tpdf_merge\tsuccess\tCaf\xe9\t\t1\t2\t1\t1\t1\t0\t0\t\t\t\n";
  test_support::write_file(log, damaged);
  JobManagerState state([](const RunRequest&, const RunContext&) { return ok_result("Ran."); });
  // Two jobs, because the second must add to the fresh log. Were the log set aside again, there
  // would be two copies or one record at the end.
  for (std::size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(start(state, request_for("pdf_merge")).ok());
    ASSERT_TRUE(sink_.wait_for("job-complete", i));
    ASSERT_TRUE(clear_job(state).ok());
  }

  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  ASSERT_EQ(records->size(), 2u) << "neither job's record was dropped";
  EXPECT_EQ(records->back().tool, ActivityTool::PdfMerge);
  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(log.parent_path()))
    if (entry.path().filename().string().starts_with("activity-log-v1.tsv.damaged-")) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  // The copy is compared byte for byte, so the unreadable line has to survive just as it was, with
  // nothing repaired or dropped.
  EXPECT_EQ(test_support::read_file(copies[0]), damaged);
}

TEST_F(JobManagerTest, ARecordThatCannotBeWrittenIsLoggedAndWrittenWithTheNextJob) {
  const std::filesystem::path log = support_.path() / "activity" / "activity-log-v1.tsv";
  // A directory at the log's path cannot be opened for writing, whoever runs the test, and gives
  // EISDIR. The folder inside keeps it from being taken away by a plain rmdir.
  std::filesystem::create_directories(log / "inside");
  JobManagerState state([](const RunRequest&, const RunContext&) { return ok_result("Ran."); });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start(state, request_for("pdf_split")).ok());
  // The answer is kept and asserted after the capture has ended. An ASSERT returns from the test
  // at once, and here that would leave stderr captured for the tests that follow.
  const bool completed = sink_.wait_for("job-complete", 1);
  // The record is written after the complete: its failure is logged then.
  state::activity::flush_activity_records();
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(completed);
  EXPECT_EQ(sink_.payloads("job-complete").back()["state"], "finished") << "the result stands";
  EXPECT_NE(logged.find("could not be written: " + util::system_error_text(EISDIR)), std::string::npos) << logged;

  // With the directory gone the path is free again, and the next job's record takes the one held
  // back along with it.
  std::filesystem::remove_all(log);
  ASSERT_TRUE(clear_job(state).ok());
  ASSERT_TRUE(start(state, request_for("pdf_merge")).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 2));
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(records->at(0).tool, ActivityTool::PdfSplit) << "the held record comes first";
  EXPECT_EQ(records->at(1).tool, ActivityTool::PdfMerge);
}

// A recorder passed to the manager stands in for the activity log, so the failure comes from
// handing the record over and not from the disk.
TEST_F(JobManagerTest, ARecorderThatThrowsIsLoggedAndTheJobStillEnds) {
  std::atomic<int> handed{0};
  JobManagerState state([](const RunRequest&, const RunContext&) { return ok_result("Ran."); },
                        start_detached_thread, [&](const ActivityRecord&) {
                          ++handed;
                          throw std::runtime_error("no room for the record");
                        });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start(state, request_for("pdf_split")).ok());
  const bool completed = sink_.wait_for("job-complete", 1);
  // No flush is needed here: the recorder is called on the job's own path before the completion is
  // pushed, so its message is already in the captured text.
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(completed);
  EXPECT_EQ(handed.load(), 1);
  EXPECT_EQ(sink_.payloads("job-complete").back()["state"], "finished") << "the result stands";
  // The record's id ends in the start time, which the test cannot know, so the line is checked in
  // two parts, before and after it.
  EXPECT_NE(logged.find("quarrendel: the activity record job-"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" could not be handed to the log: no room for the record\n"), std::string::npos) << logged;
  ASSERT_TRUE(clear_job(state).ok());
  ASSERT_TRUE(start(state, request_for("pdf_split")).ok()) << "the next job may start";
  // The recorder lives in this body: the second job ends here too.
  ASSERT_TRUE(sink_.wait_for("job-complete", 2));
  EXPECT_EQ(handed.load(), 2);
}

TEST_F(JobManagerTest, ToolThatThrowsStillEndsWithOneRecordAndOneCompletion) {
  // The return type has to be spelled out: the body has no return statement, so it would be
  // deduced as void and the lambda would not fit the manager's tool type.
  JobManagerState state([](const RunRequest&, const RunContext& context) -> RunResult {
    context.report(job::make_progress("About to break", 0.1f));
    throw std::runtime_error("tool broke");
  });
  ASSERT_TRUE(start(state, request_for("pdf_split")).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  Json complete = sink_.payloads("job-complete").front();
  EXPECT_EQ(complete["state"], "failed");
  // The page gets the fixed message; the exception's own text, "tool broke", appears neither here
  // nor in the record's error summary.
  EXPECT_EQ(complete["message"], kToolStoppedMessage);
  EXPECT_EQ(to_compact_json(complete["result"]),
            to_compact_json(tools::run::to_json(tools::run::failure_result(kToolStoppedMessage))));
  auto snapshot = get_job_state(state);
  ASSERT_TRUE(snapshot.ok() && *snapshot);
  EXPECT_EQ((*snapshot)->state, "failed") << "the job must not stay running";
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->back().error_summary, kToolStoppedMessage);
  EXPECT_TRUE(start(state, request_for("pdf_split")).ok()) << "the next job may start";
}

// The start function is passed in, so the test can make the first thread fail and let later ones
// run. The job must be gone again after the failure, as no worker will ever end it.
TEST_F(JobManagerTest, FailedThreadStartAnswersTheReasonAndStoresNoJob) {
  std::atomic<int> start_calls{0};
  std::atomic<int> runs{0};
  JobManagerState state(
      [&](const RunRequest&, const RunContext&) {
        ++runs;
        return ok_result("Ran.");
      },
      [&](std::function<void()> body) -> util::Status {
        // The old value is compared, so the first call alone fails. It drops the body without
        // running it, as a thread that could not be created would; EAGAIN is what the system gives
        // when it is short of threads.
        if (start_calls++ == 0) return util::system_error(EAGAIN);
        return start_detached_thread(std::move(body));
      });

  auto refused = start(state, request_for("video_merge", 2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Could not start the job: " + util::system_error_text(EAGAIN) + ".");
  EXPECT_EQ(snapshot_text(state), "none");
  EXPECT_EQ(cancel_job(state).error().message, "No active job to cancel.");
  EXPECT_TRUE(sink_.events().empty());
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok());
  EXPECT_TRUE(records->empty()) << "a job that never ran is not recorded";

  ASSERT_TRUE(start(state, request_for("video_merge", 2)).ok()) << "no ghost job blocks the next start";
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  EXPECT_EQ(runs.load(), 1);
}

// An exception under the lock may leave the job half changed, so with_lock catches it, answers
// false and refuses from then on. The three calls show the steps in order: healthy, throwing,
// refused.
TEST_F(JobManagerTest, ThrowingLockHolderPoisonsEveryCommand) {
  JobManagerState state([](const RunRequest&, const RunContext&) { return ok_result("Ran."); });
  EXPECT_TRUE(state.with_lock([](JobManager&) {}));
  EXPECT_FALSE(state.with_lock([](JobManager&) { throw std::runtime_error("holder broke"); }));
  EXPECT_FALSE(state.with_lock([](JobManager&) { ADD_FAILURE() << "a poisoned lock runs no body"; }));

  struct Row {
    std::function<util::Error()> call;
    const char* why;
  };
  // The rows cover all four commands that take the lock. Each must answer with the same error;
  // none may throw or find a job.
  const Row rows[] = {
      {[&] { return start(state, request_for("pdf_compress")).error(); }, "start_job"},
      {[&] { return cancel_job(state).error(); }, "cancel_job"},
      {[&] { return get_job_state(state).error(); }, "get_job_state"},
      {[&] { return clear_job(state).error(); }, "clear_job"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(row.call().message, "Job manager lock failed.");
  }
  EXPECT_TRUE(sink_.events().empty()) << "no job was started";
}

// A poisoned lock closes the stored job to the worker, which then has to complete from what it
// carries itself. A healthy run of the same tool goes first and supplies the payload to compare
// with.
TEST_F(JobManagerTest, JobStillCompletesForThePageWhenTheLockIsPoisonedMidRun) {
  RunResult final_result = ok_result("Merged.");
  final_result.output_path = "/o/merged.mp4";
  auto tool = [&](const RunRequest&, const RunContext& context) {
    context.report(job::make_progress("Merging", 0.5f));
    gate_.wait();
    context.report(job::make_progress("Almost", 0.9f));
    return final_result;
  };

  // The same job on a healthy manager, for the payload it completes with.
  JobManagerState healthy(tool);
  // Opened before the start, so the healthy job passes straight through. The gate cannot be shut
  // again, which is why the second job waits at one of its own.
  gate_.open();
  ASSERT_TRUE(start(healthy, request_for("video_merge", 2)).ok());
  ASSERT_TRUE(sink_.wait_for("job-complete", 1));
  const std::string healthy_payload = to_compact_json(sink_.payloads("job-complete").back());

  // Shared with the tool, which holds its own copy of the pointer, so the gate lasts as long as
  // the tool that may be waiting at it.
  auto second_gate = std::make_shared<Gate>();
  JobManagerState state([&, second_gate](const RunRequest&, const RunContext& context) {
    context.report(job::make_progress("Merging", 0.5f));
    second_gate->wait();
    context.report(job::make_progress("Almost", 0.9f));
    return final_result;
  });
  ASSERT_TRUE(start(state, request_for("video_merge", 2)).ok());
  // The healthy job pushed two progress events, so the third is the first report of this job. Its
  // tool is then on the way to the second gate, and the lock is poisoned between its two reports.
  ASSERT_TRUE(sink_.wait_for("job-progress", 3));
  state.with_lock([](JobManager&) { throw std::runtime_error("holder broke"); });
  second_gate->open();
  ASSERT_TRUE(sink_.wait_for("job-complete", 2));

  // Two reports from each job: the one made after the poisoning reaches the page although it can
  // no longer be stored.
  EXPECT_EQ(sink_.payloads("job-progress").size(), 4u) << "reports are still pushed";
  EXPECT_EQ(to_compact_json(sink_.payloads("job-complete").back()), healthy_payload)
      << "the worker's own payload has the same content as the stored job's";
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records->size(), 2u) << "the poisoned job was still recorded";
  EXPECT_EQ(get_job_state(state).error().message, "Job manager lock failed.");
}

// Four threads go through fifty cycles each on one manager, so at most 200 jobs start; many starts
// are refused because another thread's job is running. Whatever the mix, accepted starts,
// completions and records must come out equal in number.
TEST_F(JobManagerTest, ManyStartCancelClearCyclesFromSeveralThreadsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kCyclesPerThread = 50;

  std::atomic<int> completes_in_hook{0};
  std::atomic<int> record_before_complete_violations{0};
  on_emit_ = [&](const std::string& name, const Json&) {
    if (name != "job-complete") return;
    // The nth completion must find at least n records in the log. More is allowed, since the check
    // is about a missing record and not about one too many; the exact number is compared at the
    // end.
    int seen = ++completes_in_hook;
    auto records = state::activity::read_activity_records();
    if (!records.ok() || static_cast<int>(records->size()) < seen) ++record_before_complete_violations;
  };

  JobManagerState state([](const RunRequest&, const RunContext& context) {
    // Looks at the flag before each of three short steps, so a cancel may land before, between or
    // after them. The yield gives the other threads a chance to come in between.
    for (int i = 0; i < 3; ++i) {
      if (context.cancelled()) return tools::run::cancelled_result("You stopped this task before it finished.");
      context.report(job::make_progress("Step", 0.3f * static_cast<float>(i)));
      std::this_thread::yield();
    }
    return ok_result("Done.");
  });

  std::atomic<int> unexpected_answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCyclesPerThread; ++i) {
        auto started = start(state, request_for(t % 2 ? "pdf_merge" : "audio_edit", 2));
        // Losing the race to another thread is an expected answer; a start that fails for any
        // other reason is counted. The counter is checked once, after all threads have been
        // joined.
        if (!started.ok() && started.error().message != "Another job is already running.") ++unexpected_answers;
        // The flag belongs to the manager's current job, which may be one another thread started.
        // That is why the completions below may be either finished or cancelled.
        auto cancelled = cancel_job(state);
        if (!cancelled.ok() && cancelled.error().message != "No active job to cancel.") ++unexpected_answers;
        // Let the cancelled job end, so that later cycles start jobs of their own.
        auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < give_up) {
          auto snapshot = get_job_state(state);
          if (!snapshot.ok()) {
            ++unexpected_answers;
            break;
          }
          // Tests for no job first, as another thread may have cleared it already, and only then
          // looks at its state.
          if (!*snapshot || (*snapshot)->state != "running") break;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Another thread may have started a job by now. Clearing a running job keeps it and is not
        // an error, so any failure here is unexpected.
        if (!clear_job(state).ok()) ++unexpected_answers;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::size_t started = started_.load();
  // A lower bound that shows the test did real work: of the 200 tries at least 50 must have
  // started a job. The exact number depends on how the threads collide.
  EXPECT_GE(started, static_cast<std::size_t>(kCyclesPerThread)) << "the cycles must really run jobs";
  RecordProperty("jobs_started", static_cast<int>(started));
  // A thread can leave its loop as soon as the stored state is no longer "running", which may be
  // before the completion has been pushed, so the events are waited for before they are counted.
  ASSERT_TRUE(sink_.wait_for("job-complete", started));
  EXPECT_EQ(unexpected_answers.load(), 0);
  EXPECT_EQ(record_before_complete_violations.load(), 0);

  auto completes = sink_.payloads("job-complete");
  EXPECT_EQ(completes.size(), started) << "exactly one job-complete per started job";
  for (const auto& complete : completes) {
    EXPECT_TRUE(complete["state"] == "finished" || complete["state"] == "cancelled") << complete.dump();
    EXPECT_EQ(complete["progress"], 1.0);
  }
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records->size(), started) << "exactly one record per started job";

  auto snapshot = get_job_state(state);
  ASSERT_TRUE(snapshot.ok());
  // Both answers are fine at the end, no job or an ended one; a job still marked as running would
  // block the next start.
  if (*snapshot) {
    EXPECT_NE((*snapshot)->state, "running");
  }
}

}  // namespace
