#pragma once
/// The picture size of a video file, from one ffprobe run on its first video stream.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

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

/// Runs ffprobe (from `default_bundle_root`) on `path`; none when ffprobe is not
/// ready, cannot start, exits non-zero or reports no usable size. Blocking.
std::optional<VideoDimensions> probe_video_dimensions(const fs::path& path);

/// Body of the command `probe_video_dimensions_command`: the size, or
/// "Could not read video dimensions for that file.".
util::Result<VideoDimensions> probe_video_dimensions_command(std::string_view path);

}  // namespace tools::video_dimensions
