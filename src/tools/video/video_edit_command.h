#pragma once
/// The one ffmpeg command that applies a whole edit list to one video file,
/// and the two facts of the source file it needs: whether it has sound and
/// how long it is.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/video/video_edit_ops.h"
#include "util/result.h"

namespace tools::video_edit {

namespace fs = std::filesystem;

/// What the command needs to know of the input file.
struct VideoEditSource {
  /// False when the file holds no audio stream: nothing then reads `[0:a]`.
  bool has_audio = true;
  /// The container's length in seconds, when known; a fade-out is placed
  /// from it (the clip is never reversed in memory).
  std::optional<double> duration_seconds;
};

/// The length of the edited video when `source_seconds` is the input's:
/// each trim keeps what is left of its range, each speed change divides by
/// its multiplier. None when the input's length is unknown. Pure.
std::optional<double> edited_length(const std::vector<VideoEditOperation>& operations,
                                    std::optional<double> source_seconds);

/// The sentence refusing an edit range that starts at or past the end of
/// what it is applied to (a trim, or a title shown for part of the video),
/// measured along the list from `source_seconds`; none when every range
/// starts inside or the length is unknown. Pure.
std::optional<std::string> range_refusal(const std::vector<VideoEditOperation>& operations,
                                         std::optional<double> source_seconds);

/// A text made safe as one filter option value inside a filter graph: quoted
/// for the option level, then every character the graph level reads
/// ("\", "'", "[", "]", ",", ";") escaped. ffmpeg reads it back exactly.
std::string escape_filter_value(std::string_view text);

/// The arguments (program name not included) of one ffmpeg run editing
/// `input` into `output` with `operations` in list order; fails only with
/// "Choose a music file for the background music edit.", "Trim length must be
/// greater than 0 seconds." and, for a fade-out when the length of the source
/// is unknown, "Could not read how long this video is, so its fade-out cannot
/// be placed.". Pure: reads no file.
util::Result<std::vector<std::string>> build_video_edit_ffmpeg_arguments(
    const fs::path& input, const fs::path& output, const std::vector<VideoEditOperation>& operations,
    const VideoEditSource& source = {});

}  // namespace tools::video_edit
