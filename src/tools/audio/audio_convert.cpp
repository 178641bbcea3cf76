/*
 * Converts audio files, and the sound of videos, by planning every input and output first and then
 * running ffmpeg once per file. The request becomes a plan of parallel lists, and one index picks
 * the same item in each of them through the whole run. Each item has two stages: a side-by-side
 * part that probes the input and encodes into a temporary file, and a finish that gives the result
 * its name in plan order. The batch and the output placer are shared by all items of a run, and
 * progress passes through a wrapper that works for any audio job.
 */
#include "tools/audio/audio_convert.h"

#include <algorithm>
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
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"

namespace tools::audio_convert {

namespace {

using output_paths::DestinationMode;
using file_facts::folder_of;
using file_facts::trim_trailing_separators;

constexpr const char* kNoInputs = "Choose at least one audio file or folder.";
constexpr const char* kChooseFolder = "Choose the folder where the converted audio files should be saved.";
constexpr const char* kGettingReady = "Getting your audio task ready.";
constexpr const char* kFolderFailed = "Could not create output directory '{}': {}";
constexpr const char* kNoneConverted =
    "None of the selected audio files could be converted. Check your files and try again.";
constexpr const char* kFinished = "Finished converting {} audio file(s) to {}.";
constexpr const char* kTempPrefix = ".quarrendel-audio-convert-";
constexpr const char* kFfmpegFailed = "ffmpeg could not convert this file.";
constexpr const char* kNoTempFile = "Could not make a temporary file beside the output. ({})";
constexpr const char* kNotPlaced = "The converted file could not be given its name. ({})";

using F = AudioOutputFormat;

// clang-format off
constexpr std::array<AudioConvertPreset, 15> kPresets = {{
    {"Voice notes MP3", "libmp3lame", "96k", 44100, 1, "voice_notes_mp3", F::mp3, false},
    {"Podcast MP3", "libmp3lame", "128k", 44100, 1, "podcast_mp3", F::mp3, false},
    {"Music MP3", "libmp3lame", "192k", 44100, 2, "music_mp3", F::mp3, false},
    {"Music MP3 (320 kbps)", "libmp3lame", "320k", 44100, 2, "music_mp3_320", F::mp3, false},
    {"Spoken audio AAC", "aac", "96k", 44100, 1, "spoken_aac", F::aac, false},
    {"Balanced AAC", "aac", "128k", 44100, 2, "balanced_aac", F::aac, false},
    {"Higher-quality AAC", "aac", "192k", 48000, 2, "high_quality_aac", F::aac, false},
    {"Archive FLAC", "flac", "", 0, 2, "archive_flac", F::flac, false},
    {"Music master FLAC", "flac", "", 48000, 2, "music_master_flac", F::flac, false},
    {"Spoken audio OGG", "libvorbis", "96k", 44100, 1, "spoken_ogg", F::ogg, false},
    {"Music OGG", "libvorbis", "160k", 44100, 2, "music_ogg", F::ogg, false},
    {"Sharing OGG", "libvorbis", "128k", 44100, 2, "sharing_ogg", F::ogg, false},
    {"Elevator WAV", "pcm_u8", "", 44100, 1, "elevator_wav", F::wav, true},
    {"Editing WAV", "pcm_s16le", "", 48000, 2, "editing_wav", F::wav, false},
    {"Studio WAV", "pcm_s24le", "", 48000, 2, "studio_wav", F::wav, false},
}};
// clang-format on

/// The request's preset row; an index past the table reads as `music_mp3`.
const AudioConvertPreset& preset_of(const AudioConvertRequest& request) {
  return kPresets[request.preset < kPresets.size() ? request.preset : kMusicMp3];
}

/// The base folder of the new-folder mode: the picked folder for a file found
/// in it, else the input's own folder.
fs::path base_folder(const fs::path& root, bool from_folder, const fs::path& input) {
  return from_folder ? root : folder_of(input);
}

// Finds the one folder reported as the output root, or an empty text when no single folder fits.
// The plan must hold at least one item, because the first entries are read without a check.
std::string plan_output_root(const AudioConvertRequest& request, const AudioConvertPlan& plan) {
  switch (request.output_mode) {
    case DestinationMode::output_directory:
      return request.output_directory ? trim_trailing_separators(*request.output_directory) : "";
    case DestinationMode::in_place_suffix: {
      // Only the first output decides here; the other outputs may lie in other folders.
      const auto parent = util::path_parent(plan.outputs.front());
      return parent && !parent->empty() ? trim_trailing_separators(*parent) : "";
    }
    case DestinationMode::new_folder: {
      // Every item must share the first one's root and flag. Files found in the picked folder `/a`
      // with the name `converted` give `/a/converted`; adding a second picked folder `/b` gives an
      // empty text.
      for (std::size_t i = 1; i < plan.inputs.size(); ++i) {
        if (plan.from_folder[i] != plan.from_folder[0] || !util::path_equal(plan.roots[i], plan.roots[0])) return "";
      }
      return trim_trailing_separators(base_folder(plan.roots[0], plan.from_folder[0], plan.inputs[0]) /
                                      request.new_folder_name);
    }
  }
  return "";
}

/// The side-by-side part of converting item `index`, with `item`'s flag: the
/// input's check, ffmpeg and the check of what it wrote, which is named in
/// its turn.
batch::Step convert_one(const AudioConvertPlan& plan, const AudioConvertPreset& preset, std::size_t index,
                        batch::OutputPlacer& placer, const run::RunContext& item,
                        const std::function<void(double)>& on_fraction) {
  const fs::path& input = plan.inputs[index];
  const int64_t bytes_before = file_facts::size_or_zero(input);
  // Shared ownership, because the placing step takes the file along and may run after this
  // function has returned.
  auto temp = std::make_shared<workspace::StagedFile>();
  // The temporary file is made in the output's own folder, so that folder must exist by now;
  // `run_audio_items` creates it before calling the item. It also carries the format's extension,
  // which ffmpeg needs for mp3, where no `-f` is passed.
  if (auto made = temp->create(folder_of(plan.outputs[index]), kTempPrefix, format_extension(plan.format)); !made.ok()) {
    return batch::Failed{util::format_text(kNoTempFile, made.error().message)};
  }
  std::vector<std::string> args = build_audio_convert_ffmpeg_arguments(input, temp->path(), preset);
  if (item.cancelled()) return batch::Cancelled{};
  const media_check::ProbeAnswer source = media_check::probe_media(input, item.cancel);
  if (source.kind == media_check::ProbeAnswer::Kind::cancelled) return batch::Cancelled{};
  // Without its facts nothing made from it can be held to it: the encode is not started.
  if (source.kind == media_check::ProbeAnswer::Kind::not_run) {
    return batch::Failed{media_check::input_not_checked(source)};
  }
  // A conversion keeps the length of the sound, so ffmpeg's clock runs against it.
  media_check::Promise promise{.audio = true};
  // Any other answer that gets this far leaves the promise with sound but no length taken from the
  // source. The encode still runs, and ffmpeg's own outcome decides whether the input was usable.
  if (source.kind == media_check::ProbeAnswer::Kind::ok) {
    promise.seconds = media_check::measured_length(source.facts, promise);
    promise.input_shows = source.facts.seconds;
  }
  // The promised length is what turns ffmpeg's clock into the fractions handed to `on_fraction`.
  const run::HelperRunOutcome outcome =
      ffmpeg_progress::run_ffmpeg(std::move(args), item.cancel, promise.seconds, on_fraction);
  if (outcome.is_cancelled()) return batch::Cancelled{};
  if (outcome.is_failed()) {
    // Each path is passed with a readable name, the hidden temporary one as "the new file".
    return batch::Failed{run::helper_failure_reason(
        kFfmpegFailed, outcome,
        {{input, output_paths::path_filename(input)}, {temp->path(), "the new file"}})};
  }
  // ffmpeg ends with status 0 on a sound of no samples, leaving a file no player opens.
  return media_check::place_checked_in_turn(placer, temp, promise,
                                            {plan.inputs[index], plan.outputs[index], bytes_before, kNotPlaced},
                                            item.cancel);
}

}  // namespace

// The mp3 case breaks out to the final return, which also answers a value outside the enum. With
// no default label, a compiler can warn when a newly added format is not handled.
std::string_view format_extension(AudioOutputFormat format) {
  switch (format) {
    case F::mp3: break;
    case F::aac: return "aac";
    case F::flac: return "flac";
    case F::ogg: return "ogg";
    case F::wav: return "wav";
  }
  return "mp3";
}

// Muxer names are not always extensions: ffmpeg writes raw AAC files with `adts`. The empty answer
// for mp3 leaves ffmpeg to choose by the output's extension.
std::string_view format_muxer(AudioOutputFormat format) {
  switch (format) {
    case F::mp3: break;
    case F::aac: return "adts";
    case F::flac: return "flac";
    case F::ogg: return "ogg";
    case F::wav: return "wav";
  }
  return "";
}

std::string_view format_display_name(AudioOutputFormat format) {
  switch (format) {
    case F::mp3: break;
    case F::aac: return "AAC";
    case F::flac: return "FLAC";
    case F::ogg: return "OGG";
    case F::wav: return "WAV";
  }
  return "MP3";
}

const std::array<AudioConvertPreset, 15>& audio_convert_presets() { return kPresets; }

// Only the given text is folded, so ids in the table must stay lower case to be found.
// `Podcast_MP3` gives 1, its row's position. Reordering rows changes these indexes, and
// `kMusicMp3` must then be moved to match.
std::optional<uint8_t> parse_audio_convert_preset_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string folded = util::ascii_lower(text);
  for (std::size_t i = 0; i < kPresets.size(); ++i) {
    if (kPresets[i].id == folded) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

// ffmpeg applies options to the next file named, so everything after the input and before the
// final path shapes the output. `spoken_aac` gives `-y -i IN -vn -c:a aac -b:a 96k -ar 44100 -ac 1
// -f adts OUT`. `archive_flac` has no bitrate and a zero rate, so it gets neither `-b:a` nor
// `-ar`, and no sample rate is asked for.
std::vector<std::string> build_audio_convert_ffmpeg_arguments(const fs::path& input, const fs::path& output,
                                                              const AudioConvertPreset& preset) {
  // `-y` keeps ffmpeg from stopping to ask before it writes over an existing output, which in a
  // run is the temporary file. `-vn` drops the picture of a video as well as cover art stored as a
  // video stream.
  std::vector<std::string> args = {"-y", "-i", process::path_argument(input), "-vn", "-c:a", std::string(preset.codec)};
  if (!preset.bitrate.empty()) args.insert(args.end(), {"-b:a", std::string(preset.bitrate)});
  if (preset.sample_rate != 0) args.insert(args.end(), {"-ar", util::to_text(preset.sample_rate)});
  if (preset.channels != 0) args.insert(args.end(), {"-ac", util::to_text(preset.channels)});
  // An index of -1 tells ffmpeg to copy no global metadata from the input; `elevator_wav` is the
  // only row that asks for it.
  if (preset.strip_metadata) args.insert(args.end(), {"-map_metadata", "-1"});
  if (const std::string_view muxer = format_muxer(preset.format); !muxer.empty()) {
    args.insert(args.end(), {"-f", std::string(muxer)});
  }
  args.push_back(process::path_argument(output));
  return args;
}

// Only an empty input list fails here. Missing options get their defaults, and name pieces are
// passed on unchecked, since `build_audio_convert_plan` checks them.
util::Result<AudioConvertRequest> to_audio_convert_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoInputs};
  AudioConvertRequest out;
  // There are two fallbacks: a missing preset is read as the text `music_mp3`, and a text that
  // matches no row becomes `kMusicMp3`. Both lead to index 2.
  out.preset = parse_audio_convert_preset_id(request.preset.value_or("music_mp3")).value_or(kMusicMp3);
  out.output_mode = output_paths::parse_output_mode(request.option_or("destination_mode", "in_place_suffix"));
  out.destination_suffix = request.option_or("destination_suffix", "-converted");
  out.new_folder_name = request.option_or("new_folder_name", "converted");
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.unique_substring = request.option_or("unique_substring", "qrdl");
  out.inputs = request.inputs;
  out.output_directory = request.output_dir;
  return out;
}

// The request's own faults are answered before the picked folders are walked. The first error ends
// planning, so a caller gets either a plan for all the files found or none.
util::Result<AudioConvertPlan> build_audio_convert_plan(const AudioConvertRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoInputs};
  if (request.output_mode == DestinationMode::output_directory && !request.output_directory) {
    return util::Error{0, kChooseFolder};
  }
  // A name piece with "/" (or "." / "..") would put outputs outside their folder.
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::suffix, request.destination_suffix);
      !checked.ok()) {
    return checked.error();
  }
  if (request.output_mode == DestinationMode::new_folder) {
    auto checked = output_paths::check_output_name_part(output_paths::NamePart::folder_name, request.new_folder_name);
    if (!checked.ok()) return checked.error();
  }
  // Audio files and the sound of video containers.
  auto started = input_discovery::start_plan(request.inputs, input_discovery::DiscoveryProfile::audio_or_video,
                                             input_discovery::kNoAudioFound, request.add_conflict_timestamp);
  if (!started.ok()) return started.error();
  const std::vector<input_discovery::PickedInput>& entries = started->files;
  const std::optional<std::string>& stamp = started->stamp;

  const AudioConvertPreset& preset = preset_of(request);
  // An empty suffix falls back to the default. Without it, converting `song.mp3` to mp3 in place
  // would ask for `song.mp3` again, the input's own name.
  const std::string suffix = request.destination_suffix.empty() ? std::string("-converted") : request.destination_suffix;
  const std::string_view extension = format_extension(preset.format);

  AudioConvertPlan plan;
  plan.format = preset.format;
  // One collector serves the whole plan. It is filled in entry order, and its outputs are taken
  // after the loop, so they line up with the other lists.
  output_paths::PlannedOutputNames names(stamp, request.unique_substring);
  for (const input_discovery::PickedInput& entry : entries) {
    const fs::path place = output_paths::output_place_of(entry.input, entry.root, entry.from_folder);
    fs::path folder;
    switch (request.output_mode) {
      case DestinationMode::in_place_suffix:
        folder = folder_of(entry.input);
        break;
      case DestinationMode::output_directory:
        folder = output_paths::folder_in_output_directory(*request.output_directory, place);
        break;
      case DestinationMode::new_folder:
        // Files found in a picked folder share one new folder at its top: with `/music` picked,
        // `/music/a/x.wav` is planned into `/music/converted`. A file picked by itself gets the
        // new folder beside it.
        folder = base_folder(entry.root, entry.from_folder, entry.input) / request.new_folder_name;
        break;
    }
    // The ending joins suffix and extension, for example `-converted.mp3`. One name that cannot be
    // planned fails the whole plan, not just that entry.
    if (auto named = names.add(entry.input, folder, place, suffix + "." + std::string(extension)); !named.ok()) {
      return named.error();
    }
    // These lists grow only after the name was accepted, one entry each per pass, which keeps
    // index i pointing at the same item in all of them.
    plan.inputs.push_back(entry.input);
    plan.roots.push_back(entry.root);
    plan.from_folder.push_back(entry.from_folder);
  }
  plan.outputs = names.take_outputs();
  plan.left_out = std::move(started->left_out);
  plan.summary = util::format_text("Convert {} audio file(s) to {} with preset {}.", plan.inputs.size(),
                                   format_display_name(preset.format), preset.id);
  return plan;
}

// Wraps each item with folder creation and progress reports, leaving the work itself to `item`.
// Several lanes may call `item` at the same time, so whatever it shares between calls must stand
// concurrent use. `inputs` and `outputs` must have the same length.
void run_audio_items(batch::Batch& batch, const std::vector<fs::path>& inputs, const std::vector<fs::path>& outputs,
                     std::string_view verb, const run::RunContext& context, const AudioItem& item) {
  const std::size_t count = inputs.size();
  batch.run_side_by_side(context, batch::side_by_side_lanes(), [&](std::size_t i, const run::RunContext& lane) -> batch::Step {
    const fs::path folder = folder_of(outputs[i]);
    // `Stopped` ends the whole job, unlike the `Failed` that an item answers for its own file
    // alone.
    if (util::Status made = util::create_folders(folder); !made.ok()) {
      return batch::Stopped{util::format_text(kFolderFailed, util::path_to_text(folder), made.error().message)};
    }
    const std::string input_name = output_paths::path_filename(inputs[i]);
    const std::string message = util::format_text("{} {}", verb, input_name);
    // The batch fills in the saving of the items before this one.
    lane.report(ffmpeg_progress::item_progress(message, i, count, input_name, 0, 0));
    batch::Step step = item(i, lane, [&](double fraction) {
      lane.report(ffmpeg_progress::item_progress(message, i, count, input_name, fraction, 0));
    });
    // A step that is already an outcome, such as a failure or a cancel, passes through unchanged
    // and without a closing report.
    auto* finish = std::get_if<batch::Finish>(&step);
    if (!finish) return step;
    // The finish runs later, when this item's turn comes, so it owns copies of the texts and
    // indexes instead of referring to locals of the lane. It reports through the context it is
    // given then, not through the lane's.
    return batch::Finish([end = std::move(*finish), message, input_name, i, count](const run::RunContext& job) {
      batch::Outcome outcome = end(job);
      if (std::holds_alternative<batch::Written>(outcome)) {
        // Item i is done, so the position moves to i + 1 with a fraction of 0: the first of three
        // files reports 1 of 3. The file's own progress is then set to full by hand, because that
        // zero would show it as not started.
        job::JobProgress done = ffmpeg_progress::item_progress(message, i + 1, count, input_name, 0, 0);
        done.current_file_progress = 1.0f;
        job.report(std::move(done));
      }
      return outcome;
    });
  });
}

// A cancel before planning and a failed plan both return before any batch exists. After that,
// single failures are gathered by the batch and do not end the run.
run::RunResult run_audio_convert(const AudioConvertRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto planned = build_audio_convert_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const AudioConvertPlan& plan = planned.value();
  const AudioConvertPreset& preset = preset_of(request);

  // Timestamp and replacement are opposites: when names carry no conflict timestamp, an existing
  // output may be replaced. The placer also receives every planned output as reserved, and the
  // job's cancel.
  batch::OutputPlacer placer(plan.inputs, {.replace_existing = !request.add_conflict_timestamp,
                                           .marker = request.unique_substring,
                                           .reserved = plan.outputs,
                                           .cancel = context.cancel});
  batch::Batch batch(plan.inputs);
  batch.leave_out(plan.left_out);
  batch.report_start(context, kGettingReady, false);
  // The lambda refers to the plan, preset and placer of this function, so they must outlive every
  // step that the batch runs.
  run_audio_items(batch, plan.inputs, plan.outputs, "Converting", context,
                  [&](std::size_t i, const run::RunContext& item, const std::function<void(double)>& on_fraction) {
                    return convert_one(plan, preset, i, placer, item, on_fraction);
                  });
  // The tally is read after the items have ended, so the message counts files written, while the
  // plan's summary counts files planned. With two of three converted to mp3, they say 2 and 3.
  return batch.result({.message = util::format_text(kFinished, batch.tally().written, format_display_name(plan.format)),
                       .summary = plan.summary,
                       .none_succeeded = kNoneConverted,
                       .output_path = util::path_to_text(plan.outputs.front()),
                       .output_root = plan_output_root(request, plan)});
}

}  // namespace tools::audio_convert

namespace tools::run {

// The three functions form a chain: the first builds the typed request that the planner and the
// runner both take. The runner plans again for itself, so it does not depend on an earlier call to
// the planner.
ToolRow audio_convert_row() {
  return tool_row("audio_convert", audio_convert::to_audio_convert_request, audio_convert::build_audio_convert_plan,
                  audio_convert::run_audio_convert);
}

}  // namespace tools::run
