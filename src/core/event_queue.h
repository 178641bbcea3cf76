#pragma once
/// The one place where pushed events wait for delivery to the page: in push
/// order, held back while a synchronous command runs so that its answer goes
/// out first, and with a waiting "job-progress" replaced by a newer one. A
/// deferred push gets its payload when it is taken.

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

/// {"event":NAME,"payload":…}; the payload is moved in, not copied (a job's
/// result can be large).
util::Json to_json(PushedEvent event);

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

  /// Any thread. Waits in its place like any push, is never replaced and
  /// replaces nothing; `make` runs once, in `take`, outside the queue's lock.
  /// A `make` that throws loses that push alone.
  void emit_deferred(const std::string& event, PayloadMaker make) override;

  /// Delivering thread: a synchronous command starts; nothing is handed out
  /// until the matching `release`, which is called after its answer is sent.
  /// Nests. Callers use `ScopedHold`, so a command that throws still releases.
  void hold();
  void release();

  /// Delivering thread: every ready event in push order (none while held),
  /// deferred payloads made now.
  std::vector<PushedEvent> take();

 private:
  struct Waiting {
    std::string name;
    util::Json payload;
    /// Set for a deferred push; its payload is made on delivery.
    PayloadMaker make;
  };
  void add(Waiting waiting);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::vector<Waiting> events_;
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
