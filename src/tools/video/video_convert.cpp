/*
 * Converts the chosen videos with ffmpeg, several side by side, by a fixed table of presets.
 * `to_video_convert_request` reads the tool's options, `build_video_convert_plan` validates them
 * and pairs `inputs` and `outputs` by index, and `run_video_convert` hands each index to
 * `convert_one`. That step probes the input, encodes into a temporary file in the output's folder,
 * and has the result checked against what the input promised before it gets its name. The plan is
 * only read while items run; the batch, the placer and the cancel flag are what they share.
 */
#include "tools/video/video_convert.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <variant>

#include "core/process.h"
#include "tools/runtime/helpers/helper_failure.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/media/ffmpeg_progress.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/batch/place_checked.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/run/option_values.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"

namespace tools::video_convert {

namespace {

using file_facts::folder_of;
using file_facts::trim_trailing_separators;
using output_paths::DestinationMode;

constexpr const char* kNoInputs = "Add a video file or folder to get started.";
constexpr const char* kMissingInput = "Video input '{}' does not exist.";
constexpr const char* kChooseFolder = "Choose the folder where the converted video files should be saved.";
constexpr const char* kPresetMismatch = "Choose a preset that matches the selected file type.";
constexpr const char* kCopyCannotResize =
    "Resolution and frame rate changes need a preset that re-encodes the video. Pick a different quality option "
    "or set resolution and frame rate back to the original.";
constexpr const char* kBadSuffix = "Choose another suffix: it cannot contain \"/\" or be \".\" or \"..\".";
constexpr const char* kNoNewFolder = "Video convert does not support new-folder destination mode.";
constexpr const char* kDuplicateOutputs = "The chosen output folder would create duplicate output paths.";
constexpr const char* kGettingReady = "Getting your video task ready.";
constexpr const char* kFolderFailed = "Could not create the output folder for '{}'. ({})";
constexpr const char* kNoneConverted = "None of the selected videos could be converted. Check your files and try again.";
constexpr const char* kFinished = "Finished. Converted {} video file(s) to {} and saved them in '{}'.";
constexpr const char* kFinishedInFolders =
    "Finished. Converted {} video file(s) to {} and saved them in {} folders inside '{}'.";

// The leading dot keeps the half-written file out of ordinary folder listings.
constexpr const char* kTempPrefix = ".quarrendel-convert-";
constexpr const char* kFfmpegFailed = "ffmpeg could not convert this video.";
constexpr const char* kNoTempFile = "Could not make a temporary file beside the output. ({})";
constexpr const char* kNotPlaced = "The converted video could not be given its name. ({})";
constexpr const char* kFrameRateRange = "Choose a frame rate above 0 and at most 1,000 frames per second.";
// The limit itself is allowed: 1000 passes, 1000.5 does not.
constexpr double kMostFramesPerSecond = 1000;

using F = VideoOutputFormat;

// Fields a row leaves out keep their "not set" defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
constexpr std::array<VideoConvertPreset, 24> kPresets = {{
    {.id = "mp4_best_quality", .format = F::mp4, .container = "mp4", .video_codec = "libx264", .audio_codec = "aac",
     .audio_bitrate = "192k", .encoder_preset = "slow", .crf = 18, .fast_start = true},
    {.id = "mp4_high_quality", .format = F::mp4, .container = "mp4", .video_codec = "libx264", .audio_codec = "aac",
     .audio_bitrate = "160k", .encoder_preset = "medium", .crf = 21, .fast_start = true},
    {.id = "mp4_balanced", .format = F::mp4, .container = "mp4", .video_codec = "libx264", .audio_codec = "aac",
     .audio_bitrate = "128k", .encoder_preset = "medium", .crf = 24, .fast_start = true},
    {.id = "mp4_small_file", .format = F::mp4, .container = "mp4", .video_codec = "libx264", .audio_codec = "aac",
     .audio_bitrate = "96k", .encoder_preset = "fast", .crf = 29, .fast_start = true},
    {.id = "mkv_lossless_archive", .format = F::mkv, .container = "matroska", .stream_copy = true},
    {.id = "mkv_best_quality", .format = F::mkv, .container = "matroska", .video_codec = "libx265", .audio_codec = "aac",
     .audio_bitrate = "192k", .encoder_preset = "slow", .crf = 18},
    {.id = "mkv_high_quality", .format = F::mkv, .container = "matroska", .video_codec = "libx265", .audio_codec = "aac",
     .audio_bitrate = "160k", .encoder_preset = "medium", .crf = 22},
    {.id = "mkv_efficient", .format = F::mkv, .container = "matroska", .video_codec = "libx265", .audio_codec = "aac",
     .audio_bitrate = "128k", .encoder_preset = "medium", .crf = 27},
    {.id = "mov_best_quality", .format = F::mov, .container = "mov", .video_codec = "prores_ks",
     .audio_codec = "pcm_s16le", .pixel_format = "yuv422p10le", .prores_profile = 3, .fast_start = true},
    {.id = "mov_high_quality", .format = F::mov, .container = "mov", .video_codec = "libx264", .audio_codec = "aac",
     .audio_bitrate = "160k", .encoder_preset = "medium", .crf = 20, .fast_start = true},
    {.id = "mov_balanced", .format = F::mov, .container = "mov", .video_codec = "libx264", .audio_codec = "aac",
     .audio_bitrate = "128k", .encoder_preset = "medium", .crf = 24, .fast_start = true},
    {.id = "webm_best_quality", .format = F::webm, .container = "webm", .video_codec = "libvpx-vp9",
     .audio_codec = "libopus", .video_bitrate = "0", .audio_bitrate = "160k", .crf = 23},
    {.id = "webm_balanced", .format = F::webm, .container = "webm", .video_codec = "libvpx-vp9",
     .audio_codec = "libopus", .video_bitrate = "0", .audio_bitrate = "128k", .crf = 30},
    {.id = "webm_small_fast", .format = F::webm, .container = "webm", .video_codec = "libvpx-vp9",
     .audio_codec = "libopus", .video_bitrate = "0", .audio_bitrate = "96k", .crf = 36},
    {.id = "avi_high_compatibility", .format = F::avi, .container = "avi", .video_codec = "mjpeg",
     .audio_codec = "pcm_s16le", .video_bitrate = "12M", .pixel_format = "yuvj420p"},
    {.id = "avi_balanced", .format = F::avi, .container = "avi", .video_codec = "libx264", .audio_codec = "libmp3lame",
     .audio_bitrate = "128k", .encoder_preset = "medium", .crf = 23},
    {.id = "avi_small_file", .format = F::avi, .container = "avi", .video_codec = "libx264", .audio_codec = "libmp3lame",
     .audio_bitrate = "96k", .encoder_preset = "fast", .crf = 28},
    {.id = "gif_best_quality", .format = F::gif, .gif_scale = "1280:-1", .gif_fps = "30", .palette_colours = 256,
     .drop_audio = true},
    {.id = "gif_balanced", .format = F::gif, .gif_scale = "720:-1", .gif_fps = "18", .palette_colours = 192,
     .drop_audio = true},
    {.id = "gif_small_fast", .format = F::gif, .gif_scale = "480:-1", .gif_fps = "10", .palette_colours = 128,
     .drop_audio = true},
    {.id = "gif_tiny", .format = F::gif, .gif_scale = "320:-1", .gif_fps = "10", .palette_colours = 64,
     .drop_audio = true},
    {.id = "audio_only_high_quality", .format = F::audio_only, .audio_codec = "aac", .audio_bitrate = "320k",
     .fast_start = true},
    {.id = "audio_only_balanced", .format = F::audio_only, .audio_codec = "aac", .audio_bitrate = "192k",
     .fast_start = true},
    {.id = "audio_only_small_file", .format = F::audio_only, .audio_codec = "aac", .audio_bitrate = "96k",
     .fast_start = true},
}};
// clang-format on
#pragma GCC diagnostic pop

constexpr std::array<std::string_view, 24> preset_ids_of(const std::array<VideoConvertPreset, 24>& presets) {
  // Built from the table at compile time, so the list of ids follows its rows and their order. The
  // size 24 is written out in the table, here and in the accessor, and has to change in each of
  // them when a preset is added.
  std::array<std::string_view, 24> ids{};
  for (std::size_t i = 0; i < presets.size(); ++i) ids[i] = presets[i].id;
  return ids;
}

constexpr std::array<std::string_view, 24> kPresetIds = preset_ids_of(kPresets);

// std::string has no `+` for a string_view before C++26, hence this small helper.
std::string joined(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

/// What the output of `preset` must hold, from what `input` held: the
/// input's length (of the streams the output keeps), within two frames.
media_check::Promise promise_for(const VideoConvertPreset& preset, const media_check::MediaFacts& input,
                                 std::string_view fps) {
  // `video` and `audio` must be set before `measured_length` is called, because it is given the
  // promise to know which of the input's streams count towards the length.
  media_check::Promise promise;
  promise.video = preset.format != F::audio_only;
  // Sound is expected only when the input has some and the preset keeps it, so a silent video
  // converts without complaint.
  promise.audio = input.has_audio && !preset.drop_audio && preset.format != F::gif;
  // An audio-only output without sound would be nothing at all, so here sound is demanded whatever
  // the input holds.
  if (preset.format == F::audio_only) promise.audio = true;
  promise.seconds = media_check::measured_length(input, promise);
  promise.input_shows = input.seconds;
  // The user's rate wins over the preset's. Only the GIF rows set `gif_fps`, so for other presets
  // an empty `fps` means the output's frame length is not known from here.
  const std::string_view rate = fps.empty() ? preset.gif_fps : fps;
  std::optional<double> output_frame;
  // A rate of 25 gives a frame of 0.04 seconds. An unreadable rate or one of 0 leaves
  // `output_frame` empty, which also avoids dividing by 0.
  if (const auto number = option_values::read_number(util::trim(rate)); number && *number > 0) {
    output_frame = 1 / *number;
  }
  promise.tolerance_seconds = media_check::length_tolerance({input.frame_seconds, output_frame});
  return promise;
}

/// The side-by-side part of converting item `index`, with `item`'s flag: the
/// input's check, ffmpeg and the check of what it wrote, which is named in
/// its turn.
batch::Step convert_one(const VideoConvertRequest& request, const VideoConvertPlan& plan,
                        const VideoConvertPreset& preset, std::size_t index, batch::OutputPlacer& placer,
                        const run::RunContext& item, const std::function<void(double)>& on_fraction) {
  // `index` must be valid in both `plan.inputs` and `plan.outputs`: the two lists are parallel.
  const fs::path& input = plan.inputs[index];
  const int64_t bytes_before = file_facts::size_or_zero(input);

  auto temp = std::make_shared<workspace::StagedFile>();
  // The output's folder has to exist by now; `run_video_convert` creates it before calling. The
  // extension matters to ffmpeg: the GIF and audio-only presets pass no `-f`, so the container is
  // chosen from the ".gif" or ".m4a" of this name.
  if (auto made = temp->create(folder_of(plan.outputs[index]), kTempPrefix, output_extension(request.output_format));
      !made.ok()) {
    return batch::Failed{util::format_text(kNoTempFile, made.error().message)};
  }
  // Probed before the encode because the facts serve twice: the length turns ffmpeg's position
  // into a fraction for the progress, and the streams and length become the promise the result is
  // held to.
  const media_check::ProbeAnswer source = media_check::probe_media(input, item.cancel);
  if (source.kind == media_check::ProbeAnswer::Kind::cancelled) return batch::Cancelled{};
  // Without its facts nothing made from it can be held to it: the encode is not started.
  if (source.kind == media_check::ProbeAnswer::Kind::not_run) {
    return batch::Failed{media_check::input_not_checked(source)};
  }
  const run::HelperRunOutcome outcome = ffmpeg_progress::run_ffmpeg(
      build_video_convert_args(input, temp->path(), request.scale, request.fps, preset), item.cancel,
      source.facts.seconds, on_fraction);
  if (outcome.is_cancelled()) return batch::Cancelled{};
  const std::string input_name = output_paths::path_filename(input);
  if (outcome.is_failed()) {
    return batch::Failed{run::helper_failure_reason(
        kFfmpegFailed, outcome, {{input, input_name}, {temp->path(), "the new file"}})};
  }
  // ffmpeg's status 0 is not enough: a conversion can lose its picture or most of its length.
  media_check::Promise promise;
  // With any other answer that gets this far there are no facts to compare with. The promise then
  // asks only for what the preset itself guarantees: a picture unless it is audio only, and sound
  // only if it is. The input's length and sound are not claimed.
  if (source.kind == media_check::ProbeAnswer::Kind::ok) {
    promise = promise_for(preset, source.facts, request.fps);
  } else {
    promise.video = preset.format != F::audio_only;
    promise.audio = preset.format == F::audio_only;
  }
  // ffmpeg has succeeded, but the item does not count as converted yet: the step answered here is
  // the outcome of the check and the naming.
  return media_check::place_checked_in_turn(placer, temp, promise,
                                            {plan.inputs[index], plan.outputs[index], bytes_before, kNotPlaced},
                                            item.cancel);
}

}  // namespace

// Anything not listed, the empty text included, means MP4, so this never fails. Case does not
// matter but blanks do: "MKV" is mkv, while " mkv" falls through to mp4. A wrong guess is caught
// later, when the validator compares the format with the preset's.
VideoOutputFormat parse_video_output_format(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  if (word == "mkv") return F::mkv;
  if (word == "mov") return F::mov;
  if (word == "webm") return F::webm;
  if (word == "avi") return F::avi;
  if (word == "gif") return F::gif;
  if (word == "audio" || word == "audio_only" || word == "audio-only") return F::audio_only;
  return F::mp4;
}

std::string_view output_extension(VideoOutputFormat format) {
  // There is no `default`, so a compiler that warns about unhandled enumerators points here when a
  // format is added. mp4 leaves the switch and shares the last return.
  switch (format) {
    case F::mp4: break;
    case F::mkv: return "mkv";
    case F::mov: return "mov";
    case F::webm: return "webm";
    case F::avi: return "avi";
    case F::gif: return "gif";
    case F::audio_only: return "m4a";
  }
  return "mp4";
}

// Wording for the summaries, not a file extension: audio only reads "Audio only" here while its
// files end in "m4a".
std::string_view output_label(VideoOutputFormat format) {
  switch (format) {
    case F::mp4: break;
    case F::mkv: return "MKV";
    case F::mov: return "MOV";
    case F::webm: return "WebM";
    case F::avi: return "AVI";
    case F::gif: return "GIF";
    case F::audio_only: return "Audio only";
  }
  return "MP4";
}

const std::array<std::string_view, 24>& video_convert_preset_ids() { return kPresetIds; }

std::optional<VideoConvertPreset> get_video_convert_preset(std::string_view id) {
  if (id.empty()) return std::nullopt;
  // The ids in the table are all lower case, so folding the asked text is enough to make the
  // lookup ignore case. Blanks are not trimmed here; `parse_video_convert_preset_id` does that
  // first.
  const std::string folded = util::ascii_lower(id);
  for (const VideoConvertPreset& preset : kPresets) {
    if (preset.id == folded) return preset;
  }
  return std::nullopt;
}

// Never fails: an unknown id becomes "mp4_balanced". If the request also asks for mkv, the pair no
// longer matches and validation answers with the preset mismatch sentence, so the fallback cannot
// quietly change the file type.
std::string parse_video_convert_preset_id(std::string_view text) {
  const std::string folded = util::ascii_lower(util::trim(text));
  if (get_video_convert_preset(folded)) return folded;
  return "mp4_balanced";
}

std::vector<std::string> build_video_convert_args(const fs::path& input, const fs::path& output,
                                                  std::string_view scale, std::string_view fps,
                                                  const VideoConvertPreset& preset) {
  // Only the GIF rows carry a scale and rate of their own. For other presets an empty request
  // leaves both empty, and the picture keeps its size and rate.
  const std::string_view effective_scale = scale.empty() ? preset.gif_scale : scale;
  const std::string_view effective_fps = fps.empty() ? preset.gif_fps : fps;
  // `-y` is needed because the output already exists: `convert_one` passes the empty temporary
  // file it has just made, and ffmpeg would otherwise not write over it.
  std::vector<std::string> args = {"-y", "-i", process::path_argument(input)};
  // Copies each word into `args` before the call ends, so callers may pass views of temporary
  // strings, as the `util::to_text` calls below do.
  const auto add = [&args](std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) args.emplace_back(word);
  };

  if (preset.format == F::gif) {
    // A GIF has at most 256 colours, so the frames are split in two: one copy yields a palette
    // made for this video, the other is drawn with it. `gif_balanced` alone gives fps=18,
    // scale=720:-1 and 192 colours; the -1 keeps the proportions, so a 1920x1080 video becomes
    // 720x405.
    const std::string graph = util::format_text(
        "fps={},scale={}:flags=lanczos,split[s0][s1];[s0]palettegen=max_colors={}[p];[s1][p]paletteuse",
        effective_fps, effective_scale, preset.palette_colours);
    // `-loop 0` makes the GIF repeat without end.
    add({"-an", "-vf", graph, "-loop", "0"});
  } else if (preset.format == F::audio_only) {
    add({"-vn", "-c:a", preset.audio_codec});
    if (!preset.audio_bitrate.empty()) add({"-b:a", preset.audio_bitrate});
    // Moves the index to the front of the finished file, so that playback can begin before all of
    // it has been loaded.
    if (preset.fast_start) add({"-movflags", "+faststart"});
  } else if (preset.stream_copy) {
    // Copied streams are not decoded, so neither filters nor a new rate can apply to them. Scale
    // and rate are ignored in this branch; the validator has already refused a request that sets
    // either.
    if (preset.drop_audio) {
      add({"-c:v", "copy", "-an"});
    } else {
      add({"-c", "copy"});
    }
    if (!preset.container.empty()) add({"-f", preset.container});
  } else {
    add({"-c:v", preset.video_codec});
    // 0 counts as "not set" here, unlike `crf` below, where 0 is a real value and only a negative
    // one means "not set".
    if (preset.prores_profile > 0) add({"-profile:v", util::to_text(preset.prores_profile)});
    if (!preset.pixel_format.empty()) add({"-pix_fmt", preset.pixel_format});
    if (!effective_scale.empty()) {
      // With both given, one filter chain does the work, the rate first: when it drops frames,
      // those are never scaled. A scale of "1280:-1" and a rate of "30" give
      // "fps=30,scale=1280:-1". A rate alone needs no filter and goes through `-r`.
      add({"-vf", effective_fps.empty() ? joined("scale=", effective_scale)
                                        : util::format_text("fps={},scale={}", effective_fps, effective_scale)});
    } else if (!effective_fps.empty()) {
      add({"-r", effective_fps});
    }
    // The WebM rows set "0" on purpose: for libvpx-vp9 a bitrate of 0 together with `-crf` selects
    // constant quality, while without it the encoder would hold to a bitrate limit.
    if (!preset.video_bitrate.empty()) add({"-b:v", preset.video_bitrate});
    if (preset.crf >= 0) add({"-crf", util::to_text(preset.crf)});
    if (!preset.encoder_preset.empty()) add({"-preset", preset.encoder_preset});
    if (preset.fast_start) add({"-movflags", "+faststart"});
    if (preset.drop_audio) {
      add({"-an"});
    } else {
      add({"-c:a", preset.audio_codec});
      if (!preset.audio_bitrate.empty()) add({"-b:a", preset.audio_bitrate});
    }
    if (!preset.container.empty()) add({"-f", preset.container});
  }
  // The output must come last: ffmpeg applies options to the next file named after them, so
  // everything added since the input belongs to this one.
  args.push_back(process::path_argument(output));
  return args;
}

// Answers the first problem as a sentence for the user, or nothing when the request can be
// planned. The later steps lean on these checks: the output directory and the preset are
// dereferenced without being tested again.
std::optional<std::string> validate_video_convert_request(const VideoConvertRequest& request) {
  if (request.inputs.empty()) return std::string(kNoInputs);
  for (const fs::path& input : request.inputs) {
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as a missing input.
    if (::stat(input.c_str(), &st) != 0) return util::format_text(kMissingInput, util::path_to_text(input));
  }
  if (request.output_mode == DestinationMode::output_directory &&
      (!request.output_directory || trim_trailing_separators(*request.output_directory).empty())) {
    return std::string(kChooseFolder);
  }
  const auto preset = get_video_convert_preset(request.preset_id);
  // An unknown id and a preset of another format get the same sentence: "mkv_efficient" with an
  // mp4 output is refused here.
  if (!preset || preset->format != request.output_format) return std::string(kPresetMismatch);
  if (preset->stream_copy && (!request.scale.empty() || !request.fps.empty())) return std::string(kCopyCannotResize);
  // ffmpeg would make a billion frames a second of a still picture for hours.
  if (!request.fps.empty()) {
    const auto rate = option_values::read_number(util::trim(request.fps));
    if (!rate) return option_values::invalid_value(request.fps, "fps").message;
    // Written as "not above 0" so that a NaN, for which every such comparison is false, would be
    // refused as well.
    if (!(*rate > 0) || *rate > kMostFramesPerSecond) return std::string(kFrameRateRange);
  }
  // The suffix becomes part of a file name: it must not lead out of the folder
  // (the shared rule, said in this tool's own words).
  if (!output_paths::check_output_name_part(output_paths::NamePart::suffix,
                                            request_output_suffix(request.destination_suffix))
           .ok()) {
    return std::string(kBadSuffix);
  }
  return std::nullopt;
}

// Used by both the validator and the plan, so the text that was checked is the text that ends up
// in the name. " _small " gives "_small"; a blank suffix gives "-converted".
std::string request_output_suffix(std::string_view suffix) {
  const std::string_view trimmed = util::trim(suffix);
  return trimmed.empty() ? std::string("-converted") : std::string(trimmed);
}

util::Result<VideoConvertPlan> build_video_convert_plan(const VideoConvertRequest& request) {
  // Validation comes first so that folders are not searched for a request that cannot run.
  if (auto refusal = validate_video_convert_request(request)) return util::Error{0, *refusal};
  auto started = input_discovery::start_plan(request.inputs, input_discovery::DiscoveryProfile::video,
                                             input_discovery::kNoVideoFound, request.add_conflict_timestamp);
  if (!started.ok()) return started.error();
  const std::string suffix = request_output_suffix(request.destination_suffix);
  const std::string_view extension = output_extension(request.output_format);

  VideoConvertPlan plan;
  // Collects the names of all items, so that repeats among them can be found once the loop is
  // done.
  output_paths::PlannedOutputNames names(started->stamp, request.unique_substring);
  for (const input_discovery::PickedInput& item : started->files) {
    const fs::path place = output_paths::output_place_of(item.input, item.root, item.from_folder);
    fs::path folder;
    switch (request.output_mode) {
      case DestinationMode::new_folder:
        return util::Error{0, kNoNewFolder};
      case DestinationMode::output_directory:
        // `place` stands for where the item sat below the folder the user picked, if it came from
        // one; only this mode uses it to choose the folder.
        folder = output_paths::folder_in_output_directory(*request.output_directory, place);
        break;
      case DestinationMode::in_place_suffix:
        // Each output goes beside its own input, so one run can write to many folders.
        folder = folder_of(item.input);
        break;
    }
    // The ending joins suffix and extension, for example "-converted.mp4".
    if (auto named = names.add(item.input, folder, place, suffix + "." + std::string(extension)); !named.ok()) {
      return named.error();
    }
    // Added only after the name was accepted, once per file, which keeps `inputs` and `outputs` in
    // step.
    plan.inputs.push_back(item.input);
  }
  // Without a stamp to tell them apart, two inputs that plan the same output would replace each
  // other's result, so the whole request is refused before anything is written. This has to be
  // asked before `take_outputs` hands the names over.
  if (!started->stamp && names.has_repeats()) return util::Error{0, kDuplicateOutputs};
  plan.outputs = names.take_outputs();

  // Needs `plan.outputs` filled in: beside the inputs, the root is taken from the first of them.
  plan.output_root = get_video_convert_output_root(request, plan.outputs);
  plan.left_out = std::move(started->left_out);
  plan.summary = util::format_text("Convert {} video input(s) to {} with preset {}.", plan.inputs.size(),
                                   output_label(request.output_format), request.preset_id);
  return plan;
}

// In output-directory mode this is the chosen folder. Otherwise it is the parent of the first
// output only: with outputs in /v/a and /v/b it answers "/v/a". Empty when there is nothing to go
// by.
std::string get_video_convert_output_root(const VideoConvertRequest& request, const std::vector<fs::path>& outputs) {
  if (request.output_mode == DestinationMode::output_directory) {
    return request.output_directory ? trim_trailing_separators(*request.output_directory) : "";
  }
  if (outputs.empty()) return "";
  const auto parent = util::path_parent(outputs.front());
  return parent && !parent->empty() ? trim_trailing_separators(*parent) : "";
}

run::RunResult run_video_convert(const VideoConvertRequest& request, const run::RunContext& context) {
  // Asked before planning, so a run cancelled early does not search the input folders.
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto planned = build_video_convert_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  // A reference into `planned`, which therefore has to live until the batch is finished.
  const VideoConvertPlan& plan = planned.value();
  // The plan has checked that the preset exists.
  const VideoConvertPreset preset = *get_video_convert_preset(request.preset_id);

  // Replacing is allowed only when the user did not ask for conflict stamps. The planned names of
  // all items are passed as reserved, because items finish at different times and a conflict name
  // must not take one that another item still needs.
  batch::OutputPlacer placer(plan.inputs, {.replace_existing = !request.add_conflict_timestamp,
                                           .marker = request.unique_substring,
                                           .reserved = plan.outputs,
                                           .cancel = context.cancel});
  batch::Batch batch(plan.inputs);
  // Files the search left out are handed over before the run, so the final result can account for
  // them too.
  batch.leave_out(plan.left_out);
  batch.report_start(context, kGettingReady, true);
  const auto count = static_cast<uint32_t>(plan.inputs.size());
  // Called for several indexes at once, on different lanes. It may read the request, plan and
  // preset freely, but must change shared state only through the placer and its own `item`
  // context.
  batch.run_side_by_side(context, batch::side_by_side_lanes(), [&](std::size_t i, const run::RunContext& item) -> batch::Step {
    const fs::path& output = plan.outputs[i];
    if (util::Status made = util::create_folders(folder_of(output)); !made.ok()) {
      // A folder that cannot be made answers `Stopped`, whereas trouble with a single video inside
      // `convert_one` answers `Failed`.
      return batch::Stopped{util::format_text(kFolderFailed, util::path_to_text(output), made.error().message)};
    }
    const std::string input_name = output_paths::path_filename(plan.inputs[i]);
    // The fraction reported below is where the item starts within the range 0.05 to 0.95. With 4
    // files the third (i = 2) shows "[3/4]" and 0.05 + 0.9 * 2 / 4 = 0.5.
    const std::string message = util::format_text("[{}/{}] Converting: {}", i + 1, count, input_name);
    // The batch fills in the saving of the items before this one.
    job::JobProgress report = job::make_progress(
        message, static_cast<float>(0.05 + 0.9 * static_cast<double>(i) / static_cast<double>(count)));
    report.completed_files = static_cast<uint32_t>(i);
    report.total_files = count;
    report.current_file = input_name;
    report.bytes_saved = 0;
    item.report(std::move(report));
    // The callback repeats the same message with ffmpeg's fraction of this item. It refers to
    // locals of this lambda, so it must not be kept after `convert_one` has returned.
    return convert_one(request, plan, preset, i, placer, item, [&](double fraction) {
      item.report(ffmpeg_progress::item_progress(message, i, count, input_name, fraction, 0));
    });
  });
  // Beside their inputs, outputs may lie in folders the planned root does
  // not hold: the sentence names where they really are.
  const batch::WrittenFolders where = batch.written_folders(plan.output_root);
  // Read after the side-by-side run has returned, when the count of written files is final.
  const int32_t written = batch.tally().written;
  const std::string_view label = output_label(request.output_format);
  return batch.result({.message = "All done!",
                       .summary = where.planned ? util::format_text(kFinished, written, label, where.root)
                                                : util::format_text(kFinishedInFolders, written, label, where.count,
                                                                    where.root),
                       .none_succeeded = kNoneConverted,
                       .output_path = util::path_to_text(plan.outputs.front()),
                       .output_root = plan.output_root});
}

// Turns the general request into this tool's own, filling in defaults. With neither preset nor
// format given, the result is "mp4_balanced" with mp4, a pair that passes validation.
util::Result<VideoConvertRequest> to_video_convert_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, "Add a video file or folder to get started."};
  VideoConvertRequest out;
  out.inputs = request.inputs;
  out.preset_id = parse_video_convert_preset_id(request.preset.value_or("mp4_balanced"));
  out.scale = request.option_or("scale", "");
  out.fps = request.option_or("fps", "");
  // Both texts land in ffmpeg's filter graph as they are; blanks around them
  // are harmless there.
  if (!option_values::check_scale(util::trim(out.scale), "scale").ok()) {
    return option_values::invalid_value(out.scale, "scale");
  }
  if (!option_values::check_rate(util::trim(out.fps), "fps").ok()) return option_values::invalid_value(out.fps, "fps");
  out.destination_suffix = request.option_or("destination_suffix", "-converted");
  // Becomes the marker in the names the placer makes up when a wanted one is taken.
  out.unique_substring = request.option_or("unique_substring", "qrdl");
  out.output_directory = request.output_dir;
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.output_mode = output_paths::parse_output_mode(request.option_or("destination_mode", "in_place_suffix"));
  // An absent format is passed on as empty text, which the parser reads as mp4.
  out.output_format = parse_video_output_format(request.option_or("output_format", ""));
  return out;
}

}  // namespace tools::video_convert

namespace tools::run {

// Registers the tool as three functions: read the request, plan it, run it. `run_video_convert`
// builds its own plan from the request, so the plan function need not be called before it.
ToolRow video_convert_row() {
  return tool_row("video_convert", video_convert::to_video_convert_request, video_convert::build_video_convert_plan,
                  video_convert::run_video_convert);
}

}  // namespace tools::run
