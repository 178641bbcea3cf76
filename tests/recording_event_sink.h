#pragma once
/// An event sink for tests: keeps every push in order and lets a test wait
/// for pushes made on other threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.h"
#include "util/json.h"

namespace test_support {

class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    util::Json payload;
  };

  /// Called on the pushing thread before the push is recorded; lets a test
  /// look at the world as it stood when the event was pushed.
  using Hook = std::function<void(const std::string& name, const util::Json& payload)>;

  explicit RecordingEventSink(Hook hook = {}) : hook_(std::move(hook)) {}

  void emit(const std::string& event, util::Json payload) override {
    if (hook_) hook_(event, payload);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{event, std::move(payload)});
    changed_.notify_all();
  }

  /// Every push so far, in order.
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  /// The pushes of one name, in order.
  std::vector<util::Json> payloads(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<util::Json> out;
    for (const auto& event : events_) {
      if (event.name == name) out.push_back(event.payload);
    }
    return out;
  }

  std::size_t count(const std::string& name) const { return payloads(name).size(); }

  /// Waits until at least `count` pushes of `name` were made; false on time-out.
  bool wait_for(const std::string& name, std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(300)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_) seen += event.name == name ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  Hook hook_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace test_support
