/*
 * Asks ffprobe for the size of a file's first video stream and reads the answer from its
 * `key=value` lines. The command entry calls the one-argument probe, which calls the full one
 * without a cancel flag and with the default time limit, and that one hands ffprobe's text to
 * `parse_video_dimensions`. Up to there each failure is just an empty optional; the command turns
 * it into a sentence.
 */
#include "tools/runtime/video_dimensions.h"

#include <sys/stat.h>

#include "core/helper.h"
#include "core/process.h"
#include "core/tool_paths.h"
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
  // Both sizes start at 0, so a missing line and an unreadable number end the same way:
  // "width=1920" with "height=N/A" gives 1920 and 0, and no result.
  VideoDimensions dimensions;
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
  return probe_video_dimensions(path, nullptr, kDimensionsTimeLimit);
}

std::optional<VideoDimensions> probe_video_dimensions(const fs::path& path, const process::CancelFlag& cancel,
                                                      std::chrono::milliseconds time_limit) {
  // ffprobe would wait for ever on a FIFO's writer or read a device without end.
  struct stat st {};
  // A failed stat does not end the probe here: a missing file is left for ffprobe to report
  // through its exit status.
  if (::stat(path.c_str(), &st) == 0 && util::special_file_kind(st.st_mode)) return std::nullopt;
  // Asked before the helper is looked up, so a run that is already cancelled starts no process.
  if (cancel && cancel->load(std::memory_order_acquire)) return std::nullopt;
  const fs::path bundle_root = tool_paths::default_bundle_root();
  if (!helper::helper_program_is_ready("ffprobe", bundle_root)) return std::nullopt;
  // `noprint_wrappers=1` drops the [STREAM] lines around the values, leaving the bare `width=` and
  // `height=` lines the parser looks for.
  auto request = process::ProcessRequest(tool_paths::resolve_tool_binary("ffprobe", bundle_root))
                     .arg("-v")
                     .arg("error")
                     .arg("-select_streams")
                     .arg("v:0")
                     .arg("-show_entries")
                     .arg("stream=width,height")
                     .arg("-of")
                     .arg("default=noprint_wrappers=1")
                     .arg_path(path);
  auto output = process::run_process_stream(request, {}, cancel, time_limit);
  if (!output.ok() || output->code != 0) return std::nullopt;
  return parse_video_dimensions(output->stdout);
}

util::Result<VideoDimensions> probe_video_dimensions_command(std::string_view path) {
  const fs::path file{std::string(path)};
  // The probe would answer a special file with nothing; asking first gives the user the specific
  // sentence instead of the general one.
  if (auto refusal = util::refused_special_input({file})) return util::Error{EINVAL, *refusal};
  if (auto dimensions = probe_video_dimensions(file)) return *dimensions;
  return util::Error{0, kUnreadable};
}

}  // namespace tools::video_dimensions
