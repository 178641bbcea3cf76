#include "core/event_queue.h"

namespace event_queue {

util::Json to_json(const PushedEvent& event) {
  util::Json json = util::Json::object();
  json["event"] = event.name;
  json["payload"] = event.payload;
  return json;
}

bool is_coalescible(const std::string& event) { return event == "job-progress"; }

EventQueue::EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void EventQueue::emit(const std::string& event, util::Json payload) {
  bool call_wake = false;
  {
    std::lock_guard lock(mutex_);
    // Only the newest waiting push may be replaced: replacing an older one
    // would move it ahead of events pushed after it.
    if (!events_.empty() && is_coalescible(event) && events_.back().name == event) {
      events_.back().payload = std::move(payload);
    } else {
      events_.push_back(PushedEvent{event, std::move(payload)});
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
  std::lock_guard lock(mutex_);
  std::vector<PushedEvent> out;
  // This take answers the outstanding wake; a held queue wakes again on release.
  wake_outstanding_ = false;
  if (holds_ > 0) return out;
  out.swap(events_);
  return out;
}

std::size_t EventQueue::pending() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace event_queue
