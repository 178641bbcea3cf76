/*
 * Builds progress reports without item details.
 */
#include "core/job.h"

#include <utility>

namespace job {

// Fields left unset here clear the receiver's earlier counts.
JobProgress make_progress(std::string message, float progress) {
  JobProgress report;
  report.message = std::move(message);
  report.progress = progress;
  return report;
}

}  // namespace job
