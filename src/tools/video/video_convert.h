#pragma once
/// The video converter: output formats, the table of twenty-four presets and
/// the ffmpeg argument list of one conversion; the request, the plan that
/// fixes every input and output before ffmpeg runs, and the run that converts
/// the planned files side by side.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/run/run.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::video_convert {

namespace fs = std::filesystem;

/// The format of every output of one job (run option `output_format`); each
/// preset belongs to exactly one.
enum class VideoOutputFormat : uint8_t {
  mp4 = 0,
  mkv = 1,
  mov = 2,
  webm = 3,
  avi = 4,
  gif = 5,
  audio_only = 6,
};

/// "mkv" 1, "mov" 2, "webm" 3, "avi" 4, "gif" 5, "audio"/"audio_only"/
/// "audio-only" 6 (ASCII case ignored, nothing trimmed); anything else is mp4.
VideoOutputFormat parse_video_output_format(std::string_view text);

/// The outputs' file extension: "mp4", "mkv", "mov", "webm", "avi", "gif", "m4a".
std::string_view output_extension(VideoOutputFormat format);

/// The format's word in summaries: "MP4", "MKV", "MOV", "WebM", "AVI", "GIF",
/// "Audio only".
std::string_view output_label(VideoOutputFormat format);

/// One row of the preset table. Empty texts and negative or zero numbers mean
/// "not set" as the fields say.
struct VideoConvertPreset {
  std::string_view id;
  VideoOutputFormat format = VideoOutputFormat::mp4;
  std::string_view container;      ///< after "-f"; empty: no "-f"
  std::string_view video_codec;    ///< empty where the row encodes no video
  std::string_view audio_codec;
  std::string_view video_bitrate;  ///< "-b:v"
  std::string_view audio_bitrate;  ///< "-b:a"
  std::string_view encoder_preset; ///< "-preset"
  std::string_view pixel_format;   ///< "-pix_fmt"
  int32_t crf = -1;                ///< "-crf" when 0 or more
  int32_t prores_profile = 0;      ///< "-profile:v" when above 0
  std::string_view gif_scale;      ///< GIF rows only
  std::string_view gif_fps;        ///< GIF rows only
  int32_t palette_colours = 0;     ///< GIF rows only
  bool stream_copy = false;
  bool drop_audio = false;
  bool fast_start = false;
};

/// The twenty-four preset ids in table order.
const std::array<std::string_view, 24>& video_convert_preset_ids();

/// The row of `id` (ASCII letters folded, nothing trimmed); none for an empty
/// or unknown id.
std::optional<VideoConvertPreset> get_video_convert_preset(std::string_view id);

/// The request's preset text trimmed and folded when it names a row, else
/// "mp4_balanced". Always one of the twenty-four ids.
std::string parse_video_convert_preset_id(std::string_view text);

/// The ffmpeg arguments (program name not included) that convert `input` into
/// `output` with `preset`; `scale` and `fps` are the request's texts (empty:
/// keep the input's, or the GIF row's own). Paths are their native bytes, a
/// relative one beginning with "-" made absolute.
std::vector<std::string> build_video_convert_args(const fs::path& input, const fs::path& output,
                                                  std::string_view scale, std::string_view fps,
                                                  const VideoConvertPreset& preset);

/// One conversion job as the tool reads it (filled by
/// `to_video_convert_request`). Option texts are kept as given.
struct VideoConvertRequest {
  /// Files and folders in the user's order.
  std::vector<fs::path> inputs;
  /// Always one of the twenty-four ids.
  std::string preset_id = "mp4_balanced";
  /// ffmpeg's scale ("1280:-2") and frame rate ("30"); empty keeps the input's.
  std::string scale;
  std::string fps;
  std::string destination_suffix = "-converted";
  /// Raw conflict marker; sanitised where a name is built.
  std::string unique_substring = "qrdl";
  std::optional<fs::path> output_directory;
  /// False only for `conflict_mode` "overwrite".
  bool add_conflict_timestamp = true;
  output_paths::DestinationMode output_mode = output_paths::DestinationMode::in_place_suffix;
  VideoOutputFormat output_format = VideoOutputFormat::mp4;
};

/// Every input and output of one job, fixed before ffmpeg runs; `inputs` and
/// `outputs` are parallel.
struct VideoConvertPlan {
  std::vector<fs::path> inputs;
  std::vector<fs::path> outputs;
  /// The folder that receives the outputs, as text.
  std::string output_root;
  /// "Convert {} video input(s) to {} with preset {}."
  std::string summary;
  /// What the walks of the picked folders left out.
  std::vector<input_discovery::LeftOutNote> left_out;
};

/// The first refusal of the request, or none. Reads only file metadata.
std::optional<std::string> validate_video_convert_request(const VideoConvertRequest& request);

/// The suffix trimmed, or "-converted" when nothing is left.
std::string request_output_suffix(std::string_view suffix);

/// The plan of `request`, or the sentence for the user. Writes nothing and
/// starts no helper; an output that would be its own input, under any
/// spelling or through a link, is refused here.
util::Result<VideoConvertPlan> build_video_convert_plan(const VideoConvertRequest& request);

/// The output folder's text in output-folder mode, else the first output's
/// folder; trailing separators dropped, "" when there is none.
std::string get_video_convert_output_root(const VideoConvertRequest& request, const std::vector<fs::path>& outputs);

/// Plans and converts every planned file, one ffmpeg run each, files side by
/// side (`batch::Batch::run_side_by_side`, `batch::side_by_side_lanes()` at
/// once) and each ended in plan order on the calling thread; a failing file
/// is named in `skipped_file_names` and the batch goes on; a cancel kills ffmpeg and
/// answers the unfinished inputs. Each output is written under a temporary
/// name beside it and only then given its name, once ffprobe finds in it the
/// streams of the preset and the input's length, so nothing unfinished carries
/// an output's name; a name taken meanwhile, one of the job's inputs and an
/// output the job already wrote are never replaced. Inputs are only read.
/// Never fails past its result.
run::RunResult run_video_convert(const VideoConvertRequest& request, const run::RunContext& context);

/// The video conversion request, or "Add a video file or folder to get
/// started.", or the refusal of a `scale` or `fps` that is not a frame size
/// or a rate (`option_values`). Unknown preset ids read as "mp4_balanced",
/// unknown formats as MP4.
util::Result<VideoConvertRequest> to_video_convert_request(const run::RunRequest& request);

}  // namespace tools::video_convert

namespace tools::run {

/// The `video_convert` row of the dispatch table.
ToolRow video_convert_row();

}  // namespace tools::run
