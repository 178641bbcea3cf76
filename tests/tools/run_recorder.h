#pragma once
/// Keeps every progress report a tool's run makes, for tests that compare the
/// whole sequence, and holds the run's cancel flag.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/job.h"
#include "tools/runtime/run.h"
#include "util/json.h"

namespace run_recorder {

class Recorder {
 public:
  tools::run::RunContext context() {
    tools::run::RunContext context;
    context.cancel = cancel;
    context.progress = [this](job::JobProgress report) {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    };
    return context;
  }
  std::vector<job::JobProgress> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

 private:
  mutable std::mutex mutex_;
  std::vector<job::JobProgress> reports_;
};

inline std::string json_of(const tools::run::RunResult& result) {
  return util::to_compact_json(tools::run::to_json(result));
}

}  // namespace run_recorder
