/*
 * Finds a video's picture size by running ffprobe and reading the key=value lines it prints. The
 * command refuses special files first, then calls the short probe overload, which fills in no
 * cancel flag and the default limit for the longer one; that one runs ffprobe and hands the text
 * to the parser. A failed run and an unusable size both come back as an empty optional, which the
 * command turns into one fixed sentence.
 */
#include "tools/runtime/media/video_dimensions.h"

#include "util/file_io.h"
#include "util/text.h"

namespace tools::video_dimensions {

namespace {
constexpr const char* kUnreadable = "Could not read video dimensions for that file.";
}

util::Json to_json(const VideoDimensions& dimensions) {
  util::Json json = util::Json::object();
  json["width"] = dimensions.width;
  json["height"] = dimensions.height;
  return json;
}

std::optional<VideoDimensions> parse_video_dimensions(std::string_view ffprobe_stdout) {
  VideoDimensions dimensions;
  // Both sizes start at 0, so a missing line fails the final check just as an unreadable number
  // does.
  for (std::string_view raw : util::split_lines(ffprobe_stdout)) {
    std::string_view line = util::trim(raw);
    if (line.starts_with("width="))
      dimensions.width = util::parse_i32(line.substr(6)).value_or(0);
    else if (line.starts_with("height="))
      dimensions.height = util::parse_i32(line.substr(7)).value_or(0);
  }
  if (dimensions.width < 1 || dimensions.height < 1) return std::nullopt;
  return dimensions;
}

std::optional<VideoDimensions> probe_video_dimensions(const fs::path& path) {
  return probe_video_dimensions(path, nullptr, media_probe::kProbeTimeLimit);
}

std::optional<VideoDimensions> probe_video_dimensions(const fs::path& path, const process::CancelFlag& cancel,
                                                      std::chrono::milliseconds time_limit) {
  const media_probe::ProbeRun run = media_probe::run_probe(
      {.entries = "stream=width,height", .writer = "default=noprint_wrappers=1", .streams = "v:0"}, path, cancel,
      time_limit);
  if (run.kind != media_probe::ProbeRun::Kind::ok) return std::nullopt;
  return parse_video_dimensions(run.output);
}

util::Result<VideoDimensions> probe_video_dimensions_command(std::string_view path) {
  const fs::path file{std::string(path)};
  // Asked here so that the user reads which kind of file was refused; the probe's empty answer
  // could not say.
  if (auto refusal = util::refused_special_input({file})) return util::Error{EINVAL, *refusal};
  if (auto dimensions = probe_video_dimensions(file)) return *dimensions;
  return util::Error{0, kUnreadable};
}

}  // namespace tools::video_dimensions
