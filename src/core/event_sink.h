#pragma once
/// Where the core pushes named events for the page.

#include <functional>
#include <string>

#include "util/json.h"

/// Receives "job-progress", "job-complete", "bootstrap-progress" and
/// "bootstrap-step" pushes. A failed push is the sink's own business: callers
/// never learn of it.
class EventSink {
 public:
  /// Makes a payload when it is asked for; may throw (the push is then lost).
  using PayloadMaker = std::function<util::Json()>;

  virtual ~EventSink() = default;
  /// Any thread.
  virtual void emit(const std::string& event, util::Json payload) = 0;
  /// Any thread. A push whose payload is made as late as the sink can: a sink
  /// that holds pushes for delivery calls `make` once, when this push goes
  /// out, so a source that keeps only its newest figures builds one payload
  /// per delivered event however fast it reports. The source coalesces such
  /// pushes itself, so the sink never drops or replaces one. By default the
  /// payload is made at once.
  virtual void emit_deferred(const std::string& event, PayloadMaker make) { emit(event, make()); }
};
