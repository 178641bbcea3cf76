#pragma once
/// Keeps every progress report a tool's run makes, for tests that compare the
/// whole sequence, and holds the run's cancel flag.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/job.h"
#include "tools/runtime/run/run.h"
#include "util/json.h"
#include "util/text.h"

namespace run_recorder {

class Recorder {
 public:
  /// A context whose reports this keeps; a dry run when `dry_run`.
  tools::run::RunContext context(bool dry_run = false) {
    tools::run::RunContext context;
    context.cancel = cancel;
    context.dry_run = dry_run;
    context.progress = [this](job::JobProgress report) {
      // Outside the lock: a hook may read what was kept so far.
      if (hook) hook(report, *cancel);
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    };
    return context;
  }
  std::vector<job::JobProgress> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const job::JobProgress& report : reports()) out.push_back(report.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  /// Sees each report before it is kept and may raise the cancel flag it is
  /// handed. Set it before the run starts.
  std::function<void(const job::JobProgress&, std::atomic<bool>& cancel)> hook;

 private:
  mutable std::mutex mutex_;
  std::vector<job::JobProgress> reports_;
};

inline std::string json_of(const tools::run::RunResult& result) {
  return util::to_compact_json(tools::run::to_json(result));
}

/// One report as one line, so a sequence compares and prints whole.
inline std::string line_of(const job::JobProgress& p) {
  std::string out = "'" + p.message + "' " + util::number_text(p.progress);
  if (p.completed_files) out += " done=" + std::to_string(*p.completed_files);
  if (p.total_files) out += " of=" + std::to_string(*p.total_files);
  if (p.current_file) out += " file=" + *p.current_file;
  if (p.current_file_progress) out += " at=" + util::number_text(*p.current_file_progress);
  if (p.bytes_saved) out += " saved=" + std::to_string(*p.bytes_saved);
  return out;
}

inline std::vector<std::string> lines_of(const std::vector<job::JobProgress>& reports) {
  std::vector<std::string> out;
  for (const job::JobProgress& p : reports) out.push_back(line_of(p));
  return out;
}

/// The reports without those from inside a file: how many steps a helper
/// reports depends on the machine's speed; each file's start and end do not.
inline std::vector<job::JobProgress> file_edges(const std::vector<job::JobProgress>& reports) {
  std::vector<job::JobProgress> kept;
  for (const job::JobProgress& report : reports) {
    const auto at = report.current_file_progress;
    if (!at || *at <= 0 || *at >= 1) kept.push_back(report);
  }
  return kept;
}

}  // namespace run_recorder
