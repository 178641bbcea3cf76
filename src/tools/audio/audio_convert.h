#pragma once
/// The audio converter: five output formats, the table of fifteen presets and
/// the ffmpeg argument list of one conversion; the request, the plan that
/// fixes every input and output (audio files, and the sound of video
/// containers) before ffmpeg runs, and the run that converts them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/run/run.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::audio_convert {

namespace fs = std::filesystem;

/// The format of every output of one job; each preset belongs to exactly one.
enum class AudioOutputFormat : uint8_t {
  mp3 = 0,
  aac = 1,
  flac = 2,
  ogg = 3,
  wav = 4,
};

/// "mp3", "aac", "flac", "ogg", "wav".
std::string_view format_extension(AudioOutputFormat format);
/// The value after "-f": "adts", "flac", "ogg", "wav"; empty for mp3 (no "-f").
std::string_view format_muxer(AudioOutputFormat format);
/// "MP3", "AAC", "FLAC", "OGG", "WAV".
std::string_view format_display_name(AudioOutputFormat format);

/// One row of the preset table. Empty bitrate and zero numbers mean "not set".
struct AudioConvertPreset {
  std::string_view label;
  std::string_view codec;
  std::string_view bitrate;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  std::string_view id;
  AudioOutputFormat format = AudioOutputFormat::mp3;
  bool strip_metadata = false;
};

inline constexpr uint8_t kMusicMp3 = 2;

/// The fifteen rows in index order.
const std::array<AudioConvertPreset, 15>& audio_convert_presets();

/// The index of the preset whose id equals `text` with ASCII letters folded
/// (nothing trimmed); none for an empty or unknown text.
std::optional<uint8_t> parse_audio_convert_preset_id(std::string_view text);

/// The ffmpeg arguments (program name not included) that convert `input`
/// into `output` with `preset`. Paths are their native bytes, a relative one
/// beginning with "-" made absolute.
std::vector<std::string> build_audio_convert_ffmpeg_arguments(const fs::path& input, const fs::path& output,
                                                              const AudioConvertPreset& preset);

/// One conversion job as the tool reads it. Option texts are kept as given.
struct AudioConvertRequest {
  std::vector<fs::path> inputs;
  std::optional<fs::path> output_directory;
  output_paths::DestinationMode output_mode = output_paths::DestinationMode::in_place_suffix;
  std::string destination_suffix = "-converted";
  std::string new_folder_name = "converted";
  std::string unique_substring = "qrdl";
  bool add_conflict_timestamp = true;
  uint8_t preset = kMusicMp3;
};

/// The request of a `RunRequest`, or "Choose at least one audio file or
/// folder.". Unknown and empty preset ids read as `music_mp3`.
util::Result<AudioConvertRequest> to_audio_convert_request(const run::RunRequest& request);

/// Every input and output of one job, fixed before ffmpeg runs; the four
/// lists are parallel.
struct AudioConvertPlan {
  std::vector<fs::path> inputs;
  std::vector<fs::path> outputs;
  std::vector<fs::path> roots;
  std::vector<bool> from_folder;
  AudioOutputFormat format = AudioOutputFormat::mp3;
  /// "Convert {} audio file(s) to {} with preset {}."
  std::string summary;
  /// What the walks of the picked folders left out.
  std::vector<input_discovery::LeftOutNote> left_out;
};

/// The plan of `request`, or the sentence for the user. Reads folders and
/// file kinds, writes nothing, starts no helper.
util::Result<AudioConvertPlan> build_audio_convert_plan(const AudioConvertRequest& request);

/// The side-by-side part of one audio item (see `batch::Work`): `item` is
/// its context, and `on_fraction` takes each forward step of that file's own
/// share of the work (from ffmpeg's progress). Answers its outcome, or the
/// finish that names its file in its turn.
using AudioItem = std::function<batch::Step(std::size_t i, const run::RunContext& item,
                                            const std::function<void(double)>& on_fraction)>;

/// Runs the items of an audio job (the converter's and the editor's) through
/// `batch`, `batch::side_by_side_lanes()` at once, each ended in plan order:
/// each output's folder is made first (a folder that cannot be made ends the
/// job with "Could not create output directory '{}': {}"). Reports "{verb}
/// {name}" go out before each item, at each forward step of its fraction,
/// and after each one that was written, as one item at a time makes them.
void run_audio_items(batch::Batch& batch, const std::vector<fs::path>& inputs, const std::vector<fs::path>& outputs,
                     std::string_view verb, const run::RunContext& context, const AudioItem& item);

/// Plans and converts every planned file, one ffmpeg run each, files side
/// by side (`run_audio_items`). Each output is written under a fresh hidden
/// name in its folder and only then given its name, once ffprobe finds sound
/// of the input's length in it (see `media_check`), never replacing a name
/// taken meanwhile (in overwrite mode the old output goes, as the user asked). A failing file is
/// named in `skipped_file_names`; a cancel kills ffmpeg and answers the
/// unfinished inputs. Inputs are only read. Never fails past its result.
run::RunResult run_audio_convert(const AudioConvertRequest& request, const run::RunContext& context);

}  // namespace tools::audio_convert

namespace tools::run {

/// The `audio_convert` row of the dispatch table.
ToolRow audio_convert_row();

}  // namespace tools::run
