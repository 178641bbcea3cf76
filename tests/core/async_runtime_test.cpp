/*
 * Runs small tasks on an AsyncRuntime and observes them through promises, with ten-second limits
 * so that a stuck runtime fails the test instead of hanging it. A task pairs its work with a
 * callback that receives a description if the work throws. The cases cover failure, independence
 * between tasks and draining on destruction.
 */
#include "core/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace {

using async_runtime::AsyncRuntime;
using async_runtime::BlockingTask;

TEST(AsyncRuntime, ThrowingTaskReportsTheLossOnceAndTheRuntimeGoesOn) {
  AsyncRuntime runtime(2);
  std::promise<std::string> lost;
  // The exception must not escape the worker; its text is appended to a fixed sentence after a
  // colon.
  runtime.spawn_blocking(BlockingTask{[] { throw std::runtime_error("no disk"); },
                                      [&](const std::string& d) { lost.set_value(d); }});
  auto f = lost.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), "The background task stopped before it finished: no disk");

  // Shows that a worker's failure leaves the runtime able to take and finish further work.
  std::promise<int> next;
  runtime.spawn_blocking(BlockingTask{[&] { next.set_value(7); }, [](const std::string&) { FAIL(); }});
  auto g = next.get_future();
  ASSERT_EQ(g.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(g.get(), 7);
}

TEST(AsyncRuntime, ABlockedTaskDoesNotHoldUpTheNext) {
  AsyncRuntime runtime(4);
  std::promise<void> release;
  // A shared future can be copied into the task, which then holds its own handle to the signal.
  auto released = release.get_future().share();
  std::promise<void> first_done;
  runtime.spawn_blocking(BlockingTask{[&, released] {
                                        released.wait();
                                        first_done.set_value();
                                      },
                                      {}});
  // The second task frees the first; with one thread this would never end.
  runtime.spawn_blocking(BlockingTask{[&] { release.set_value(); }, {}});
  ASSERT_EQ(first_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(AsyncRuntime, DestructionWaitsForQueuedWorkAndRefusesNothingBefore) {
  // Atomic because a worker thread increments it while the test thread owns it.
  std::atomic<int> ran{0};
  {
    // With one thread, tasks can still be queued when the scope closes, so a count of 20 requires
    // the destructor to run them all before returning.
    AsyncRuntime runtime(1);
    for (int i = 0; i < 20; ++i) runtime.spawn_blocking(BlockingTask{[&] { ++ran; }, {}});
  }
  EXPECT_EQ(ran, 20);
}

TEST(AsyncRuntime, LostDescriptionWithoutAReason) {
  // An empty reason ends the sentence with a full stop, leaving no dangling colon.
  EXPECT_EQ(async_runtime::lost_worker_description(""), "The background task stopped before it finished.");
}

}  // namespace
