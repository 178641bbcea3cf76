#pragma once
/// One progress report of a running tool.

#include <cstdint>
#include <optional>
#include <string>

namespace job {

/// A complete report: the receiver replaces what it held by it, so a field
/// left absent here is absent afterwards.
struct JobProgress {
  /// One line for the user, such as "Preparing job...".
  std::string message;
  /// Overall progress of the run, 0 to 1.
  float progress = 0.0f;
  /// Items finished so far.
  std::optional<uint32_t> completed_files;
  /// Items in the run.
  std::optional<uint32_t> total_files;
  /// Name of the item being worked on.
  std::optional<std::string> current_file;
  /// Progress within the current item, 0 to 1.
  std::optional<float> current_file_progress;
  /// Bytes saved so far.
  std::optional<int64_t> bytes_saved;
};

/// A report with only a message and an overall progress (0 to 1).
JobProgress make_progress(std::string message, float progress);

}  // namespace job
