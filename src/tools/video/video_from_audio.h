#pragma once
/// Video from audio: one MP4 per audio file, the chosen pictures and clips
/// shown in order (and again from the first) until the sound ends, with an
/// optional transition between neighbours. The request, the plan (also the
/// whole of a dry run), the timeline of one audio file, its ffmpeg command
/// and the run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/run/run.h"
#include "tools/video/video_transition.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::video_from_audio {

namespace fs = std::filesystem;

/// How neighbouring visuals meet; a slideshow has no dissolve.
using SlideshowTransition = video_transition::Transition;

/// What one visual is.
enum class VisualKind : uint8_t { image = 0, video = 1 };

/// One accepted picture or clip.
struct VisualInput {
  fs::path path;
  /// Seconds, above 0: the picture time, or the clip's own length.
  double duration_seconds = 0;
  VisualKind kind = VisualKind::image;
};

/// One job as the tool reads it from a run request.
struct VideoFromAudioRequest {
  /// Audio files and folders, in the user's order.
  std::vector<fs::path> inputs;
  /// Pictures and clips, in the order they are shown.
  std::vector<fs::path> visual_inputs;
  std::string destination_suffix = "-from-audio";
  /// Raw conflict marker; sanitised where a name is built.
  std::string unique_substring = "from-audio";
  std::optional<fs::path> output_dir;
  /// Seconds one picture stays, 1 to 600.
  double image_duration_seconds = 20;
  /// The wished transition length in seconds; not range-limited.
  double transition_duration_seconds = 0.5;
  /// False only for `conflict_mode` "overwrite".
  bool conflict_adds_timestamp = true;
  output_paths::DestinationMode destination_mode = output_paths::DestinationMode::output_directory;
  SlideshowTransition transition = SlideshowTransition::none;
};

/// The request of `request`, or "Choose at least one audio file or folder." /
/// "Choose at least one image or visual folder.". Reads nothing from disk.
util::Result<VideoFromAudioRequest> to_video_from_audio_request(const run::RunRequest& request);

/// "fade", "slide", "wipe" (ASCII case folded, nothing trimmed); anything
/// else is none.
SlideshowTransition parse_transition(std::string_view text);

using video_transition::xfade_name;

/// True for a png, jpg, jpeg or webp extension (ASCII case folded).
bool image_path_is_supported(const fs::path& path);

/// What one job makes; the per-audio lists are parallel.
struct VideoFromAudioPlan {
  std::vector<fs::path> audio_inputs;
  /// Seconds, above 0.
  std::vector<double> audio_durations;
  /// The chosen folder each file was found in, or its own folder.
  std::vector<fs::path> source_roots;
  std::vector<bool> from_folder;
  std::vector<VisualInput> visuals;
  std::vector<fs::path> outputs;
  /// The folder the page may open afterwards; may be empty.
  std::string output_root;
  /// "Create video for {} audio input(s)."
  std::string summary;
  /// What the walks of the picked folders left out.
  std::vector<input_discovery::LeftOutNote> left_out;
  /// The audio files found that no video can be made from, in path order,
  /// each with why: ffprobe's verdict, or that it could not run.
  std::vector<batch::NotTaken> not_taken;
};

/// The plan, or the sentence for the user. Runs ffprobe once on every audio
/// candidate and every clip (`media_check::probe_media`); writes nothing. An output that would be its own
/// audio file, under any spelling, is refused. When no audio file can be
/// taken, the refusal names each with why (and says so when ffprobe could
/// not run, which judges no file).
util::Result<VideoFromAudioPlan> build_video_from_audio_plan(const VideoFromAudioRequest& request);
/// The same, its ffprobe calls stopped by `cancel`. A picture duration
/// shorter than a frame or longer than a day, and a transition longer than a
/// day, are refused.
util::Result<VideoFromAudioPlan> build_video_from_audio_plan(const VideoFromAudioRequest& request,
                                                             const process::CancelFlag& cancel);

/// One visual placed on the timeline.
struct TimelineEntry {
  fs::path path;
  /// Seconds of this visual that are shown.
  double shown_seconds = 0;
  /// Seconds shared with the previous entry in a transition; 0 for the first.
  double overlap_seconds = 0;
  VisualKind kind = VisualKind::image;
};

/// The visuals of one audio file in playing order.
struct TimelineSummary {
  std::vector<TimelineEntry> entries;
  double audio_duration_seconds = 0;
};

/// Lays the visuals end to end, in order and again from the first, until the
/// audio length is covered; only the entry that meets the end is cut. No
/// entries when the audio lasts 0.001 s or less. Pure.
util::Result<TimelineSummary> build_timeline_summary(const std::vector<VisualInput>& visuals,
                                                     SlideshowTransition transition, double audio_duration_seconds,
                                                     double transition_duration_seconds);

/// The ffmpeg arguments (program not included) that make `output` from
/// `audio` and the timeline, which must have an entry. Each distinct visual
/// is one ffmpeg input however often it is shown; the audio is the last
/// input. When every visual is a picture, each picture's evenly spaced
/// stretches of one length are one piece, so the graph and the command line
/// grow with the number of pictures, not with the audio's length. Paths are
/// their native bytes. Pure.
std::vector<std::string> build_ffmpeg_arguments(const fs::path& audio, const fs::path& output,
                                                const TimelineSummary& timeline, SlideshowTransition transition);

/// Plans and makes every video on the calling thread (a job's worker), one
/// ffmpeg run each; a failing audio file is named in `skipped_file_names`
/// and the batch goes on; a cancel kills ffmpeg and answers the plain
/// cancelled result. Each video is written under a hidden temporary name
/// beside its place and given its name only when ffprobe finds picture and
/// sound of the audio's length in it; no input of the job (pictures and clips
/// too) is ever replaced. Never fails past
/// its result.
run::RunResult run_video_from_audio(const VideoFromAudioRequest& request, const run::RunContext& context);

}  // namespace tools::video_from_audio

namespace tools::run {

/// The `video_from_audio` row of the dispatch table.
ToolRow video_from_audio_row();

}  // namespace tools::run
