/*
 * Turns a run request into a checked list of edit operations, fixes one output path for each input
 * video, then has ffmpeg write each edit to a staged file that is checked before it gets its name.
 * Reading the request, building the plan and running it are separate steps, and the run builds the
 * plan again from the request before it writes anything. The plan's inputs and outputs are
 * parallel, so one index names a pair all the way through. While files are edited, a single
 * placer, batch and not_the_file record are shared between them, which is how one file's result
 * can bear on the next and on the closing message.
 */
#include "tools/video/video_edit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <variant>

#include "tools/runtime/helpers/helper_failure.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/media/ffmpeg_progress.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/batch/place_checked.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/run/option_values.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"

namespace tools::video_edit {

namespace {

using file_facts::folder_of;
using file_facts::trim_trailing_separators;
using output_paths::DestinationMode;

constexpr const char* kNoInputs = "Choose at least one file or folder.";
constexpr const char* kAddAnOperation = "Add at least one edit operation.";
constexpr const char* kChooseFolder = "Choose where to save the new files.";
// Used only when stamping is off, where nothing is added to a name to keep two outputs apart.
constexpr const char* kDuplicateOutputs = "The chosen output folder would create duplicate output paths.";
constexpr const char* kGettingReady = "Getting your video edits ready.";
constexpr const char* kNoneEdited = "None of the selected videos could be edited.";
constexpr const char* kFinished = "Finished. Edited {} video file(s) and saved them in '{}'.";
constexpr const char* kFinishedInFolders = "Finished. Edited {} video file(s) and saved them in {} folders inside '{}'.";
constexpr const char* kNewFolderName = "edited";
// The leading dot keeps the unfinished file out of ordinary folder listings on Unix systems.
constexpr const char* kTempPrefix = ".quarrendel-edit-";
constexpr const char* kFfmpegFailed = "ffmpeg could not edit this video.";
constexpr const char* kNoFolder = "Could not create the folder for the edited video. ({})";
constexpr const char* kNotPlaced = "The edited video could not be given its name. ({})";

/// The input's own extension when it is UTF-8 text, else "mp4".
std::string output_extension_of(const fs::path& input) {
  // The extension must come back unchanged from a round trip through text, because the plan joins
  // it into a name as text. It carries no dot: the plan adds that itself.
  const auto extension = util::path_extension(input);
  if (!extension || extension->empty() || util::path_to_text(fs::path(*extension)) != *extension) return "mp4";
  return *extension;
}

// Only in-place outputs get a suffix; the other modes answer "" and keep the bare name. In place,
// " -hd " becomes "-hd" and a blank text becomes "-edited".
std::string request_output_suffix(const VideoEditRequest& request) {
  if (request.destination_mode != DestinationMode::in_place_suffix) return "";
  const std::string_view trimmed = util::trim(request.destination_suffix);
  return trimmed.empty() ? std::string("-edited") : std::string(trimmed);
}

// Edits the file at one index and answers with its outcome, so a failure here ends this file and
// not the job. The order matters: the probe's facts decide whether the range fits, how the command
// is built and what the result is measured against, and no staged file is made until the first two
// checks have passed. ffmpeg is never given the output path itself.
batch::Outcome edit_one(const VideoEditRequest& request, const VideoEditPlan& plan, std::size_t index,
                        batch::OutputPlacer& placer, const run::RunContext& context,
                        write_failure::NotTheFile& not_the_file, const std::function<void(double)>& on_fraction) {
  const fs::path& input = plan.inputs[index];
  const fs::path& output = plan.outputs[index];
  const int64_t bytes_before = file_facts::size_or_zero(input);

  if (auto made = util::create_folders(folder_of(output)); !made.ok()) {
    return batch::Failed{util::format_text(kNoFolder, made.error().message)};
  }

  const media_check::ProbeAnswer probed = media_check::probe_media(input, context.cancel);
  // The context is asked as well, since a cancel can arrive just as the probe finishes. Answering
  // Cancelled keeps the stop from being recorded as this file's failure.
  if (probed.kind == media_check::ProbeAnswer::Kind::cancelled || context.cancelled()) return batch::Cancelled{};
  // Without its facts nothing made from it can be held to it: the edit is not started.
  if (probed.kind == media_check::ProbeAnswer::Kind::not_run) {
    return batch::Failed{media_check::input_not_checked(probed)};
  }
  // Unknown facts: the command assumes sound and places no fade-out.
  VideoEditSource source;
  // A probe that ran without giving usable facts does not end the edit: source keeps its defaults
  // and the work goes on.
  if (probed.kind == media_check::ProbeAnswer::Kind::ok) {
    source.has_audio = probed.facts.has_audio;
    source.duration_seconds = probed.facts.seconds;
  }
  // A range past the end would make an empty video.
  if (auto refusal = range_refusal(request.operations, source.duration_seconds)) return batch::Failed{*refusal};

  workspace::StagedFile temp;
  // Staging in the output's own folder means that naming the file need not cross file systems. The
  // extension matches the output's because ffmpeg picks the container from it when no format is
  // named.
  if (auto made = temp.create(folder_of(output), kTempPrefix, output_extension_of(output)); !made.ok()) {
    return batch::Failed{workspace::not_made_reason(made.error(), not_the_file)};
  }
  // Built only now because the staged path is part of the command.
  auto args = build_video_edit_ffmpeg_arguments(input, temp.path(), request.operations, source);
  if (!args.ok()) return batch::Failed{args.error().message};

  const run::HelperRunOutcome outcome =
      ffmpeg_progress::run_ffmpeg(std::move(args.value()), context.cancel, source.duration_seconds, on_fraction);
  if (outcome.is_cancelled()) return batch::Cancelled{};
  if (outcome.is_failed()) {
    // Each pair gives a path and the words for it, as the temporary name would mean nothing to the
    // user.
    return batch::Failed{run::helper_failure_reason(
        kFfmpegFailed, outcome,
        {{input, output_paths::path_filename(input)}, {temp.path(), "the new file"}})};
  }

  const auto has = [&request](VideoEditKind kind) {
    return std::any_of(request.operations.begin(), request.operations.end(),
                       [kind](const VideoEditOperation& op) { return op.kind == kind; });
  };
  media_check::Promise promise;
  promise.video = true;
  // Music brings sound even to a silent or muted source, so it alone is enough to expect a sound
  // stream. Otherwise the source's own sound must exist and not be muted. The probe is tested too,
  // because has_audio is only an assumption when the facts are unknown, and a silent input would
  // then fail for lacking sound it never had.
  promise.audio = has(VideoEditKind::background_music) || (source.has_audio && !has(VideoEditKind::mute) &&
                                                           probed.kind == media_check::ProbeAnswer::Kind::ok);
  // The picture is what is measured: a source's sound may run on past it.
  const std::optional<double> source_length =
      probed.kind == media_check::ProbeAnswer::Kind::ok ? media_check::measured_length(probed.facts, promise)
                                                        : std::nullopt;
  // Without a usable probe source_length is empty, and the expected length can rest on the
  // operations alone.
  promise.seconds = edited_length(request.operations, source_length);
  // An edit that keeps the length keeps the source's timeline, chapters and all.
  if (promise.seconds == source_length) promise.input_shows = probed.facts.seconds;
  // A slower video has longer frames.
  std::optional<double> frame = probed.facts.frame_seconds;
  for (const VideoEditOperation& op : request.operations) {
    // Speeds compound: at 25 frames a second a frame lasts 0.04 s, one operation at 0.5 makes it
    // 0.08 s and a second makes it 0.16 s. The test above 0 keeps the division defined, and an
    // unknown frame length stays unknown.
    if (frame && op.kind == VideoEditKind::speed && op.speed_multiplier > 0) *frame /= op.speed_multiplier;
  }
  // Both the source's frame length and the changed one are passed, so a speed-up, which shortens
  // the frame, does not hide the longer original.
  promise.tolerance_seconds = media_check::length_tolerance({probed.facts.frame_seconds, frame});
  return media_check::place_checked(placer, temp, promise, {input, output, bytes_before, kNotPlaced}, context.cancel);
}

// Keeps an absent option apart from one given as empty text: value_or defaults apply only to the
// absent one.
std::optional<std::string> option_text(const run::RunRequest& request, std::string_view key) {
  if (const std::string* value = request.option(key)) return *value;
  return std::nullopt;
}

}  // namespace

// Reads the options into a request and refuses what can be judged without looking for videos.
// Destination, suffix, marker and the operations' own values are checked later by the plan.
util::Result<VideoEditRequest> to_video_edit_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoInputs};
  VideoEditRequest out;
  out.destination_mode = output_paths::parse_output_mode(option_text(request, "destination_mode").value_or(""));
  out.destination_suffix = option_text(request, "destination_suffix").value_or("-edited");
  out.conflict_stamping = output_paths::conflict_mode_adds_timestamp(request.options);
  out.unique_marker = option_text(request, "unique_substring").value_or("qrdl");
  std::optional<std::string> json = option_text(request, "operations");
  // The second key is read only when the first is absent; an `operations` option that is present
  // but empty still wins.
  if (!json) json = option_text(request, "video_edit_operations");
  auto operations = resolve_video_edit_operations(request.preset, json);
  if (!operations.ok()) return operations.error();
  // ffmpeg opens these itself: a link or protocol text must not reach it.
  for (const VideoEditOperation& op : operations.value()) {
    // The pointers refer into op, so the table is valid only within this pass of the loop. All
    // three paths are checked whatever the operation's kind.
    const std::pair<const std::string*, const char*> files[] = {{&op.music_path, "The background music"},
                                                                {&op.captions.captions_path, "The captions file"},
                                                                {&op.watermark.image_path, "The watermark picture"}};
    for (const auto& [path, field] : files) {
      if (auto local = option_values::check_local_file(*path, field); !local.ok()) return local.error();
    }
  }
  out.operations = std::move(operations.value());
  out.template_id = request.preset;
  out.inputs = request.inputs;
  out.output_directory = request.output_dir;
  return out;
}

// Judges the settings first and looks for videos only afterwards, so a bad option is refused
// before any folder is walked. Every refusal is returned as an error, and no partial plan leaves
// this method.
util::Result<VideoEditPlan> build_video_edit_plan(const VideoEditRequest& request) {
  if (request.operations.empty()) return util::Error{0, kAddAnOperation};
  for (const VideoEditOperation& operation : request.operations) {
    if (auto refusal = validate_video_edit_operation(operation)) return util::Error{0, *refusal};
  }
  // Absent and empty are both refused here because the folder is dereferenced below without
  // another test.
  if (request.destination_mode == DestinationMode::output_directory &&
      (!request.output_directory || request.output_directory->empty())) {
    return util::Error{0, kChooseFolder};
  }
  // Checked after trimming, so the text that passes is exactly the text that goes into the names.
  const std::string suffix = request_output_suffix(request);
  // Name pieces must not lead an output out of its folder.
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::suffix, suffix); !checked.ok()) {
    return checked.error();
  }
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::marker, request.unique_marker);
      !checked.ok()) {
    return checked.error();
  }

  auto started = input_discovery::start_plan(request.inputs, input_discovery::DiscoveryProfile::video,
                                             input_discovery::kNoVideoFound, request.conflict_stamping);
  if (!started.ok()) return started.error();

  VideoEditPlan plan;
  // A name that is its input's own is given the conflict name when stamping.
  output_paths::PlannedOutputNames names(started->stamp, request.unique_marker,
                                         output_paths::OwnNameWhenStamping::renamed);
  for (const input_discovery::PickedInput& item : started->files) {
    const fs::path place = output_paths::output_place_of(item.input, item.root, item.from_folder);
    fs::path folder;
    // For /v/a.mov, new_folder gives /v/edited and in_place_suffix gives /v; output_directory
    // builds the folder from the chosen one and the file's place.
    switch (request.destination_mode) {
      case DestinationMode::output_directory:
        folder = output_paths::folder_in_output_directory(*request.output_directory, place);
        break;
      case DestinationMode::new_folder:
        folder = folder_of(item.input) / kNewFolderName;
        break;
      case DestinationMode::in_place_suffix:
        folder = folder_of(item.input);
        break;
    }
    // The ending is "-edited.mov" for an in-place a.mov with the default suffix, and ".mov" in the
    // other modes.
    if (auto named = names.add(item.input, folder, place, suffix + "." + output_extension_of(item.input));
        !named.ok()) {
      return named.error();
    }
    // Filled only once the name is accepted, one entry per file, so these vectors keep the same
    // order and length as the outputs taken after the loop.
    plan.inputs.push_back(item.input);
    plan.roots.push_back(item.root);
    plan.from_folder.push_back(item.from_folder);
  }
  plan.outputs = names.take_outputs();
  // Without a stamp, two inputs can lead to one name. ASCII case is folded because /out/A.mp4 and
  // /out/a.mp4 are the same file on a file system that ignores case, and the second edit would
  // land on the first.
  if (!started->stamp) {
    std::set<std::string> folded;
    for (const fs::path& output : plan.outputs) {
      if (!folded.insert(util::ascii_lower(util::path_to_text(output))).second) {
        return util::Error{0, kDuplicateOutputs};
      }
    }
  }

  const auto root_of = [](const fs::path& path) {
    const auto parent = util::path_parent(path);
    return parent && !parent->empty() ? trim_trailing_separators(*parent) : std::string();
  };
  // In the two modes without a chosen folder the root comes from the first file alone, even when
  // the inputs lie in several folders; the run compares it with where files were really written.
  switch (request.destination_mode) {
    case DestinationMode::output_directory:
      plan.output_root = trim_trailing_separators(*request.output_directory);
      break;
    case DestinationMode::new_folder:
      plan.output_root = root_of(plan.outputs.front());
      break;
    case DestinationMode::in_place_suffix:
      plan.output_root = root_of(plan.inputs.front());
      break;
  }
  plan.left_out = std::move(started->left_out);
  plan.summary = util::format_text("Apply {} edit operation(s) to {} video file(s).", request.operations.size(),
                                   plan.inputs.size());
  return plan;
}

// Runs the whole job and turns each way it can end into a result. A cancel that is already set is
// answered before planning, so no folder is walked for it. plan refers into planned, which has to
// stay alive until the result is built.
run::RunResult run_video_edit(const VideoEditRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto planned = build_video_edit_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const VideoEditPlan& plan = planned.value();

  // Replacing is allowed exactly when stamping is off. The placer is given all planned outputs as
  // reserved, so it knows the names of files still to come.
  batch::OutputPlacer placer(plan.inputs, {.replace_existing = !request.conflict_stamping,
                                           .marker = request.unique_marker,
                                           .reserved = plan.outputs,
                                           .cancel = context.cancel});
  batch::Batch batch(plan.inputs);
  batch.leave_out(plan.left_out);
  batch.report_start(context, kGettingReady, true);
  write_failure::NotTheFile not_the_file;
  const auto count = static_cast<uint32_t>(plan.inputs.size());
  batch.run(context, [&](std::size_t i) -> batch::Outcome {
    const std::string input_name = output_paths::path_filename(plan.inputs[i]);
    const std::string message = util::format_text("[{}/{}] Editing: {}", i + 1, count, input_name);
    // Read once before the edit, so all progress reports of this file carry the same figure. The
    // message counts from 1 while i counts from 0: the first of three reads "[1/3] Editing:
    // a.mov".
    const int64_t saved = batch.tally().bytes_saved();
    context.report(ffmpeg_progress::item_progress(message, i, count, input_name, 0.0, saved));
    // The callback holds references to this pass's locals, so it may be called only until edit_one
    // returns.
    return edit_one(request, plan, i, placer, context, not_the_file, [&](double fraction) {
      context.report(ffmpeg_progress::item_progress(message, i, count, input_name, fraction, saved));
    });
  });
  // Asked after the batch has ended, since it depends on what was written. When the planned root
  // does not describe that, the summary counts folders instead: "Edited 5 video file(s) and saved
  // them in 2 folders inside '/v'."
  const batch::WrittenFolders where = batch.written_folders(plan.output_root);
  const int32_t written = batch.tally().written;
  return batch.result({.message = "All done!",
                       .summary = where.planned ? util::format_text(kFinished, written, where.root)
                                                : util::format_text(kFinishedInFolders, written, where.count, where.root),
                       .none_succeeded = not_the_file.none_succeeded(kNoneEdited, batch.tally().failed_reasons.size()),
                       .output_path = util::path_to_text(plan.outputs.front()),
                       .output_root = plan.output_root});
}

}  // namespace tools::video_edit

namespace tools::run {

// The three functions must agree on one request type: the first produces it, and the other two
// each take it.
ToolRow video_edit_row() {
  return tool_row("video_edit", video_edit::to_video_edit_request, video_edit::build_video_edit_plan,
                  video_edit::run_video_edit);
}

}  // namespace tools::run
