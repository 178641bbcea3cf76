#pragma once
/// Keeps every progress report a tool's run makes, for tests that compare the
/// whole sequence, and holds the run's cancel flag.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

/// Raises a recorder's cancel flag, from a thread of its own, once `mark`
/// exists and a report has named `file` as the file being worked on. A batch
/// hands an item's reports on only once every item before it has ended, so
/// with items side by side the cancel then finds those ended and `file` at
/// the step that made `mark`; an empty `file` waits for `mark` alone. Gives
/// up after two minutes (then raises the flag all the same); `reached()` says
/// whether both were seen. Takes the recorder's hook: make it before the run
/// starts.
class CancelAtFile {
 public:
  CancelAtFile(Recorder& recorder, std::filesystem::path mark, std::string file) {
    if (file.empty()) named_->store(true);
    recorder.hook = [named = named_, file = std::move(file)](const job::JobProgress& report, std::atomic<bool>&) {
      if (report.current_file == file) named->store(true, std::memory_order_release);
    };
    thread_ = std::thread([cancel = recorder.cancel, named = named_, reached = reached_, mark = std::move(mark)] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!(named->load(std::memory_order_acquire) && std::filesystem::exists(mark)) &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      reached->store(named->load(std::memory_order_acquire) && std::filesystem::exists(mark));
      cancel->store(true, std::memory_order_release);
    });
  }
  ~CancelAtFile() { join(); }
  CancelAtFile(const CancelAtFile&) = delete;
  CancelAtFile& operator=(const CancelAtFile&) = delete;

  /// Waits for the flag to be raised; true when `mark` and `file` were seen first.
  bool reached() {
    join();
    return reached_->load();
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<std::atomic<bool>> named_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> reached_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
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
