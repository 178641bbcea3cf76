#pragma once
/// ffmpeg's own progress output ("-progress pipe:1") read against the length
/// of what it is making, so a media tool reports how far a file really is.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job.h"
#include "tools/runtime/helpers/run_helper.h"

namespace tools::ffmpeg_progress {

namespace fs = std::filesystem;

/// Reads the "key=value" lines of ffmpeg's progress output.
class ProgressReader {
 public:
  /// `duration_seconds`: the length ffmpeg is working through; none or not
  /// above 0 when unknown (then only the end is seen).
  explicit ProgressReader(std::optional<double> duration_seconds);

  /// The new fraction (0 to 1) when `line` moves it forward; 1 once ffmpeg
  /// says it ended ("progress=end"). Never answers a fraction below an
  /// earlier one.
  std::optional<double> read(std::string_view line);

 private:
  std::optional<double> duration_seconds_;
  double fraction_ = 0;
  bool ended_ = false;
};

/// How long an encode of `duration_seconds` of media may run before it is
/// stopped as stuck: half an hour plus thirty times the length (a day at
/// most counted; unknown counts as twelve minutes).
std::chrono::milliseconds encode_time_limit(std::optional<double> duration_seconds);

/// Runs ffmpeg as `run::run_helper` does, with its progress written to its
/// standard output and stopped past `encode_time_limit`, and hands each
/// forward step of the fraction to `on_fraction`.
run::HelperRunOutcome run_ffmpeg(std::vector<std::string> args, const std::shared_ptr<std::atomic<bool>>& cancel,
                                 std::optional<double> duration_seconds,
                                 const std::function<void(double fraction)>& on_fraction);

/// The report of item `index` of `count` at `fraction` of its own work: the
/// overall progress runs from 0.05 to 0.95 over the items.
job::JobProgress item_progress(std::string message, std::size_t index, std::size_t count, std::string file_name,
                               double fraction, int64_t bytes_saved);

}  // namespace tools::ffmpeg_progress
