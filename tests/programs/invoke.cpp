// Test program: runs one command of the command table as the window does (the
// page's message read by the page bridge, then the real dispatcher) and
// prints its answer, then the events it pushed, one JSON line each.
//   invoke COMMAND [JSON_ARGUMENTS]
// The arguments' text goes into the message as it is, so whatever the bridge
// makes of a text (a key given twice, nesting, size) is what a page meets.
// For start_job it keeps printing events until "job-complete".
// With INVOKE_TIME_FILE set, the seconds from the call to its last event are
// appended to that file: the time a job takes in a core that is already
// running, without this driver's own start. With INVOKE_OUTPUT_HELD_FILE set,
// that file gets the most bytes the runner held at once of one helper's
// output stream (`output_held::most_output_bytes_held`).

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/invoke_handler.h"
#include "app/page_bridge.h"
#include "core/async_runtime.h"
#include "core/event_queue.h"
#include "core/process.h"
#include "jobs/job_manager.h"
#include "output_held.h"
#include "state/activity.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "util/text.h"

namespace {

struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<invoke_handler::Answer> answer;
  bool events_ready = false;
  std::optional<int> exit_status;
};

// Lines are flushed by the caller, once per batch of events: a write per
// line of a fast job's progress costs more than the job's own reports.
void print_line(const util::Json& json) {
  std::string line = util::to_compact_json(json);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: invoke COMMAND [JSON_ARGUMENTS]\n";
    return 2;
  }
  std::string command = argv[1];
  std::string args = argc == 3 ? argv[2] : "";

  // Made on the heap and never freed: a job's detached worker may still hold
  // on to them when the tool ends.
  auto* waiter = new Waiter;
  auto* queue = new event_queue::EventQueue([waiter] {
    std::lock_guard lock(waiter->mutex);
    waiter->events_ready = true;
    waiter->changed.notify_all();
  });
  auto* runtime = new async_runtime::AsyncRuntime();
  auto* jobs = new job_manager::JobManagerState(tools::run::execute_run);

  invoke_handler::CallContext context;
  context.events = queue;
  context.jobs = jobs;
  context.runtime = runtime;
  context.request_exit = [waiter](int status) {
    std::lock_guard lock(waiter->mutex);
    waiter->exit_status = status;
    waiter->changed.notify_all();
  };

  const auto called = std::chrono::steady_clock::now();
  // Events wait until the answer line is out, as in the window.
  queue->hold();
  const auto answered = [waiter](invoke_handler::Answer a) {
    std::lock_guard lock(waiter->mutex);
    waiter->answer = std::move(a);
    waiter->changed.notify_all();
  };
  const std::string token = page_bridge::new_bridge_token();
  std::string text = "{\"token\":" + util::to_compact_json(util::Json(token)) +
                     ",\"kind\":\"invoke\",\"command\":" + util::to_compact_json(util::Json(command));
  if (!util::is_blank(args)) text += ",\"args\":" + args;
  text += "}";
  auto message = page_bridge::parse_bridge_message(text, token);
  if (!message) {
    answered(invoke_handler::failure(message.error().message));
  } else {
    invoke_handler::default_dispatcher().dispatch(message->command, message->args, context, answered,
                                                  message->repeated_in_args);
  }
  invoke_handler::Answer answer;
  {
    std::unique_lock lock(waiter->mutex);
    waiter->changed.wait(lock, [waiter] { return waiter->answer.has_value(); });
    answer = *waiter->answer;
  }
  print_line(invoke_handler::to_json(answer));
  std::fflush(stdout);
  queue->release();

  bool wait_for_completion = answer.ok && command == "start_job";
  for (;;) {
    for (auto& event : queue->take()) {
      if (event.name == "job-complete") wait_for_completion = false;
      print_line(event_queue::to_json(std::move(event)));
    }
    std::fflush(stdout);
    if (!wait_for_completion) break;
    std::unique_lock lock(waiter->mutex);
    waiter->changed.wait_for(lock, std::chrono::milliseconds(200), [waiter] { return waiter->events_ready; });
    waiter->events_ready = false;
  }

  if (const char* times = std::getenv("INVOKE_TIME_FILE"); times && *times) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - called;
    if (FILE* file = std::fopen(times, "a")) {
      std::fprintf(file, "%.6f\n", took.count());
      std::fclose(file);
    }
  }

  if (const char* held = std::getenv("INVOKE_OUTPUT_HELD_FILE"); held && *held) {
    if (FILE* file = std::fopen(held, "w")) {
      std::fprintf(file, "%zu\n", output_held::most_output_bytes_held());
      std::fclose(file);
    }
  }

  int status = 0;
  {
    std::lock_guard lock(waiter->mutex);
    if (waiter->exit_status) status = *waiter->exit_status;
  }
  std::fflush(stdout);
  // The job's activity record is written after its complete; it goes to disk
  // before we leave, as on any normal exit.
  state::activity::flush_activity_records();
  // Skip static teardown: a detached job thread may still be finishing.
  _exit(status);
}
