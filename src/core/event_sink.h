#pragma once
/// Where the core pushes named events for the page.

#include <string>

#include "util/json.h"

/// Receives "job-progress", "job-complete", "bootstrap-progress" and
/// "bootstrap-step" pushes. A failed push is the sink's own business: callers
/// never learn of it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  /// Any thread.
  virtual void emit(const std::string& event, util::Json payload) = 0;
};
