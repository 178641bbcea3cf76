#pragma once
/// The picture size of a video file, from one ffprobe run on its first video stream.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/process.h"
#include "tools/runtime/media/media_probe.h"
#include "util/json.h"
#include "util/result.h"

namespace tools::video_dimensions {

namespace fs = std::filesystem;

/// Width and height in pixels, both at least 1.
struct VideoDimensions {
  int32_t width = 0;
  int32_t height = 0;
};

/// {"width":..,"height":..}
util::Json to_json(const VideoDimensions& dimensions);

/// Reads "width=" and "height=" lines of ffprobe's output (later lines win,
/// anything unreadable is 0); none unless both end up at least 1.
std::optional<VideoDimensions> parse_video_dimensions(std::string_view ffprobe_stdout);

/// Runs ffprobe (from `default_bundle_root`) on `path` through
/// `media_probe::run_probe`; none when ffprobe is not ready, cannot start,
/// exits non-zero, passes `media_probe::kProbeTimeLimit` or reports no usable
/// size, and for a FIFO, device or socket (never handed to ffprobe). Blocking.
std::optional<VideoDimensions> probe_video_dimensions(const fs::path& path);

/// As above, with a job's cancel flag (null: none), which stops a running
/// probe within a second (none then), and the probe's time limit.
std::optional<VideoDimensions> probe_video_dimensions(const fs::path& path, const process::CancelFlag& cancel,
                                                      std::chrono::milliseconds time_limit = media_probe::kProbeTimeLimit);

/// Body of the command `probe_video_dimensions_command`: the size, or
/// "Could not read video dimensions for that file."; a FIFO, device or socket
/// is refused at once with a sentence naming its kind.
util::Result<VideoDimensions> probe_video_dimensions_command(std::string_view path);

}  // namespace tools::video_dimensions
