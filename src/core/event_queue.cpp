#include "core/event_queue.h"

namespace event_queue {

util::Json to_json(PushedEvent event) {
  util::Json json = util::Json::object();
  json["event"] = std::move(event.name);
  json["payload"] = std::move(event.payload);
  return json;
}

bool is_coalescible(const std::string& event) { return event == "job-progress"; }

EventQueue::EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void EventQueue::emit(const std::string& event, util::Json payload) { add(Waiting{event, std::move(payload), {}}); }

void EventQueue::emit_deferred(const std::string& event, PayloadMaker make) {
  add(Waiting{event, util::Json(), std::move(make)});
}

void EventQueue::add(Waiting waiting) {
  bool call_wake = false;
  {
    std::lock_guard lock(mutex_);
    // Only the newest waiting push may be replaced: replacing an older one
    // would move it ahead of events pushed after it. A deferred push is its
    // source's only waiting one; dropping it would lose that source's newest
    // figures for good.
    if (!waiting.make && !events_.empty() && is_coalescible(waiting.name) && events_.back().name == waiting.name &&
        !events_.back().make) {
      events_.back().payload = std::move(waiting.payload);
    } else {
      events_.push_back(std::move(waiting));
    }
    if (holds_ == 0 && !wake_outstanding_) {
      wake_outstanding_ = true;
      call_wake = true;
    }
  }
  if (call_wake && wake_) wake_();
}

void EventQueue::hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

void EventQueue::release() {
  bool call_wake = false;
  {
    std::lock_guard lock(mutex_);
    if (holds_ > 0) --holds_;
    if (holds_ == 0 && !events_.empty() && !wake_outstanding_) {
      wake_outstanding_ = true;
      call_wake = true;
    }
  }
  if (call_wake && wake_) wake_();
}

std::vector<PushedEvent> EventQueue::take() {
  std::vector<Waiting> ready;
  {
    std::lock_guard lock(mutex_);
    // This take answers the outstanding wake; a held queue wakes again on release.
    wake_outstanding_ = false;
    if (holds_ > 0) return {};
    ready.swap(events_);
  }
  std::vector<PushedEvent> out;
  out.reserve(ready.size());
  for (Waiting& waiting : ready) {
    if (waiting.make) {
      // Outside the lock: the maker takes its source's own lock.
      try {
        waiting.payload = waiting.make();
      } catch (...) {
        continue;
      }
    }
    out.push_back(PushedEvent{std::move(waiting.name), std::move(waiting.payload)});
  }
  return out;
}

}  // namespace event_queue
