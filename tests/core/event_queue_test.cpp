/*
 * Checks a queue that many threads push named events into and one deliverer empties. Events enter
 * through emit, with a ready payload, or emit_deferred, with a function that makes the payload
 * later; take hands over everything waiting, in push order. The callback given to the constructor
 * tells the deliverer that there is something to take. hold and release nest around a synchronous
 * command, and while a hold is open take gives nothing and pushes wake nobody.
 */
#include "core/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using event_queue::EventQueue;
using event_queue::PushedEvent;

// Flattens each event to text such as "job-progress=3", so one vector comparison checks names,
// payloads and order together.
std::vector<std::string> names_and_values(const std::vector<PushedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name + "=" + util::to_compact_json(e.payload));
  return out;
}

TEST(EventQueue, CoalescesOnlyAWaitingProgressDirectlyBeforeANewerOne) {
  struct Row {
    std::vector<std::pair<std::string, int>> pushes;
    std::vector<std::string> delivered;
    const char* why;
  };
  // Only neighbours may merge. In the third row the set-up event stands between progress 1 and 3,
  // and dropping 1 or moving it would change what the receiver sees before that event.
  const Row rows[] = {
      {{{"job-progress", 1}, {"job-progress", 2}, {"job-progress", 3}}, {"job-progress=3"},
       "a run of progress pushes keeps the newest"},
      {{{"job-progress", 1}, {"job-complete", 2}}, {"job-progress=1", "job-complete=2"},
       "completion never replaces progress"},
      {{{"job-progress", 1}, {"bootstrap-progress", 2}, {"job-progress", 3}},
       {"job-progress=1", "bootstrap-progress=2", "job-progress=3"},
       "an older progress is not moved past a later event"},
      {{{"bootstrap-progress", 1}, {"bootstrap-progress", 2}}, {"bootstrap-progress=1", "bootstrap-progress=2"},
       "set-up events are never coalesced"},
      {{{"job-complete", 1}, {"job-complete", 2}}, {"job-complete=1", "job-complete=2"}, "nor completions"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // These rows do not look at wakes, so the callback does nothing.
    EventQueue queue([] {});
    for (const auto& [name, value] : row.pushes) queue.emit(name, value);
    EXPECT_EQ(names_and_values(queue.take()), row.delivered);
    // take removes what it returns, so a second call finds nothing.
    EXPECT_TRUE(queue.take().empty());
  }
}

TEST(EventQueue, ADeferredPayloadIsMadeWhenTakenInItsPlaceAndIsNeverReplaced) {
  struct Push {
    std::string name;
    int value;
    enum { Ready, Deferred, Throws } kind;
  };
  struct Row {
    std::vector<Push> pushes;
    std::vector<std::string> delivered;
    // How many makers ran to their end; one that throws is not counted.
    int made;
    const char* why;
  };
  const Row rows[] = {
      {{{"job-progress", 1, Push::Ready}, {"job-progress", 2, Push::Deferred}, {"job-progress", 3, Push::Ready}},
       {"job-progress=1", "job-progress=2", "job-progress=3"}, 1,
       "a deferred progress neither replaces a waiting one nor is replaced by a newer one"},
      {{{"job-progress", 1, Push::Deferred}, {"job-complete", 2, Push::Ready}}, {"job-progress=1", "job-complete=2"}, 1,
       "a deferred progress goes out before the completion pushed after it"},
      {{{"job-progress", 1, Push::Throws}, {"job-complete", 2, Push::Ready}, {"job-progress", 3, Push::Deferred}},
       {"job-complete=2", "job-progress=3"}, 1, "a maker that throws loses its own push alone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EventQueue queue([] {});
    int made = 0;
    for (const Push& push : row.pushes) {
      if (push.kind == Push::Ready) {
        queue.emit(push.name, push.value);
        continue;
      }
      const bool throws = push.kind == Push::Throws;
      // value and throws are copied because the maker runs in take, after this loop step and its
      // variables are gone. made is captured by reference and outlives the take below.
      queue.emit_deferred(push.name, [&made, throws, value = push.value]() -> util::Json {
        if (throws) throw std::runtime_error("no memory");
        // Placed after the throw, so the row with a throwing maker counts 1 for its two deferred
        // pushes.
        ++made;
        return value;
      });
    }
    // Must come before take, which is what runs the makers.
    EXPECT_EQ(made, 0) << "nothing is made at push time";
    EXPECT_EQ(names_and_values(queue.take()), row.delivered);
    EXPECT_EQ(made, row.made);
    EXPECT_TRUE(queue.take().empty());
  }

  EventQueue queue([] {});
  int newest = 1;
  queue.emit_deferred("job-progress", [&newest] { return util::Json(newest); });
  // Changed between push and take: a payload made at push time would read 1.
  newest = 7;
  EXPECT_EQ(names_and_values(queue.take()), (std::vector<std::string>{"job-progress=7"}))
      << "the payload holds what its source had when it was taken";
}

TEST(EventQueue, HeldEventsWaitForTheReleaseAndWakeOnce) {
  // Declared before the queue, so it outlives the callback that refers to it.
  std::atomic<int> wakes{0};
  EventQueue queue([&] { ++wakes; });
  queue.emit("job-progress", 1);
  EXPECT_EQ(wakes, 1);
  queue.hold();  // a synchronous command starts before the wake was served
  queue.emit("job-complete", 2);
  // The empty result loses nothing: both events are still waiting and come out after the last
  // release.
  EXPECT_TRUE(queue.take().empty()) << "nothing goes out while a command runs";
  EXPECT_EQ(wakes, 1);
  // A second, nested hold. Holds are counted, so the first release only brings the count from 2 to
  // 1.
  queue.hold();
  queue.release();
  EXPECT_EQ(wakes, 1) << "still held by the outer command";
  queue.release();
  // The wake from the first push was used up by a take that gave nothing, so without this new one
  // the waiting events would stay until some later push.
  EXPECT_EQ(wakes, 2) << "the release wakes the deliverer again";
  EXPECT_EQ(names_and_values(queue.take()), (std::vector<std::string>{"job-progress=1", "job-complete=2"}));
  queue.emit("bootstrap-step", 3);
  queue.emit("bootstrap-step", 4);
  // The take above emptied the queue, so event 3 wakes the deliverer and event 4 joins the batch
  // already announced.
  EXPECT_EQ(wakes, 3) << "one wake per batch";
}

TEST(EventQueue, AScopedHoldIsReleasedWhenTheCommandInsideItThrows) {
  std::atomic<int> wakes{0};
  EventQueue queue([&] { ++wakes; });
  try {
    // Unwinding destroys this before the catch clause is entered, so the hold is gone by the time
    // the checks run.
    event_queue::ScopedHold held(queue);
    queue.emit("job-progress", 1);
    throw std::runtime_error("the command failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(wakes, 1) << "the release woke the deliverer";
  EXPECT_EQ(names_and_values(queue.take()), (std::vector<std::string>{"job-progress=1"}));
  // A hold left open would keep this event from the next take.
  queue.emit("job-complete", 2);
  EXPECT_EQ(names_and_values(queue.take()), (std::vector<std::string>{"job-complete=2"})) << "later events flow";
}

TEST(EventQueue, PushesFromManyThreadsKeepEachThreadsOrder) {
  EventQueue queue([] {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&queue, t] {
      // Each thread has its own event name, and none is job-progress, so nothing is merged and all
      // 4 × 500 events must arrive.
      for (int i = 0; i < 500; ++i) queue.emit("bootstrap-progress-" + std::to_string(t), i);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> last(4, -1);
  auto events = queue.take();
  EXPECT_EQ(events.size(), 2000u);
  for (const auto& e : events) {
    // The last character is the thread number, which works only while there are at most ten
    // threads.
    int t = e.name.back() - '0';
    // Starting from -1, the first value must be 0 and each later one exactly one higher, so a
    // lost, repeated or swapped event of a thread fails here. The order between threads is left
    // open.
    EXPECT_EQ(e.payload.get<int>(), last[t] + 1);
    last[t] = e.payload.get<int>();
  }
}

}  // namespace
