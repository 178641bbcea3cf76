#pragma once
/// The one place where pushed events wait for delivery to the page: in push
/// order, held back while a synchronous command runs so that its answer goes
/// out first, and with a waiting "job-progress" replaced by a newer one.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_sink.h"
#include "util/json.h"

namespace event_queue {

/// One push, as it will be delivered.
struct PushedEvent {
  std::string name;
  util::Json payload;
};

/// {"event":NAME,"payload":…}
util::Json to_json(const PushedEvent& event);

/// Whether a waiting push of this event may be replaced by a newer one.
bool is_coalescible(const std::string& event);

class EventQueue : public EventSink {
 public:
  /// `wake` is called (on the pushing thread, or in `release`) when events
  /// become ready to take and no wake is outstanding; it must only schedule a
  /// `take` on the delivering thread, never take itself.
  explicit EventQueue(std::function<void()> wake);

  /// Any thread. A "job-progress" directly after a waiting "job-progress"
  /// replaces it, so order is kept and the page sees the newest state.
  void emit(const std::string& event, util::Json payload) override;

  /// Delivering thread: a synchronous command starts; nothing is handed out
  /// until the matching `release`, which is called after its answer is sent.
  /// Nests. Callers use `ScopedHold`, so a command that throws still releases.
  void hold();
  void release();

  /// Delivering thread: every ready event in push order (none while held).
  std::vector<PushedEvent> take();

  /// Events waiting now.
  std::size_t pending() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::vector<PushedEvent> events_;
  int holds_ = 0;
  bool wake_outstanding_ = false;
};

/// Holds `queue` from construction to destruction, so the release happens
/// however the scope is left (a throwing command included).
class ScopedHold {
 public:
  explicit ScopedHold(EventQueue& queue) : queue_(queue) { queue_.hold(); }
  ~ScopedHold() { queue_.release(); }
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;

 private:
  EventQueue& queue_;
};

}  // namespace event_queue
