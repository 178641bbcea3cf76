#include "tools/video/video_from_audio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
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
#include "util/utf8.h"

namespace tools::video_from_audio {

namespace {

using file_facts::folder_of;
using file_facts::trim_trailing_separators;
using output_paths::DestinationMode;

constexpr const char* kNoAudio = "Choose at least one audio file or folder.";
constexpr const char* kNoVisuals = "Choose at least one image or visual folder.";
constexpr const char* kNoAudioReadable = "No readable audio files were found in the selected items.";
constexpr const char* kNoAudioChecked =
    "None of the selected audio files could be checked because ffprobe could not run.";
constexpr const char* kAudioUnreadable = "The file could not be read as a media file, so no video was made from it.";
constexpr const char* kAudioSilent = "The file has no sound, so no video was made from it.";
constexpr const char* kAudioNoLength = "The file's sound has no length, so no video was made from it.";
constexpr const char* kNoVisualsFound = "No supported images or videos were found in the selected items.";
constexpr const char* kChooseFolder = "Choose the folder where the videos should be saved.";
constexpr const char* kNoAudioLength = "Could not determine the audio length.";
constexpr const char* kNoVisual = "Choose at least one image or video.";
constexpr const char* kNoVisualLength = "Could not determine how long the selected images and videos are.";
constexpr const char* kUnusableVisual = "One of the selected images or videos has no usable length.";
constexpr const char* kRootFailed = "Could not create output directory '{}'. ({})";
constexpr const char* kNoneMade = "None of the selected audio files could be turned into video.";
constexpr const char* kTooShort = "'{}' is too short to make a video from.";
constexpr const char* kPictureTime =
    "Choose a picture duration from one frame (1/30 of a second) to one day (86,400 seconds).";
constexpr const char* kTransitionTime = "Choose a transition of at most one day (86,400 seconds).";
constexpr const char* kFfmpegFailed = "ffmpeg could not make this video.";
constexpr const char* kNotPlaced = "The new video could not be given its name. ({})";

constexpr const char* kStagedPrefix = ".quarrendel-from-audio-";
constexpr const char* kDefaultSuffix = "-from-audio";

constexpr double kEndMargin = 0.001;
constexpr double kShortestPiece = 0.05;
constexpr double kOverlapMargin = 0.05;
constexpr int kFramesPerSecond = 30;
constexpr double kOneDay = 86'400;

constexpr const char* kFrame =
    "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,format=yuv420p,setsar=1";

/// The length of the clip `path` when ffprobe reads one above 0 and a
/// picture; none otherwise.
std::optional<double> clip_length(const fs::path& path, const process::CancelFlag& cancel) {
  const media_check::ProbeAnswer probed = media_check::probe_media(path, cancel);
  if (probed.kind != media_check::ProbeAnswer::Kind::ok) return std::nullopt;
  const auto& facts = probed.facts;
  if (!facts.has_video || !facts.seconds || !(*facts.seconds > 0)) return std::nullopt;
  return facts.seconds;
}

/// What the probe of an audio candidate said: its sound's length (measured
/// as the audio tools measure it), or why no video can be made from it.
struct AudioProbe {
  std::optional<double> seconds;
  /// Why not, when there is no length (empty after a cancel).
  std::string reason;
  /// ffprobe gave a verdict on the file (it ran, and answered).
  bool judged = false;
};

AudioProbe probe_audio(const fs::path& path, const process::CancelFlag& cancel) {
  using Kind = media_check::ProbeAnswer::Kind;
  const media_check::ProbeAnswer probed = media_check::probe_media(path, cancel);
  switch (probed.kind) {
    case Kind::cancelled: return {};
    // Nothing is known of the file: the check is what failed, not the file.
    case Kind::not_run: return {std::nullopt, media_check::input_not_checked(probed), false};
    case Kind::unreadable:
      return {std::nullopt,
              run::helper_failure_reason(kAudioUnreadable, probed.detail,
                                                 {{path, output_paths::path_filename(path)}}),
              true};
    case Kind::ok: break;
  }
  if (!probed.facts.has_audio) return {std::nullopt, kAudioSilent, true};
  const std::optional<double> seconds = media_check::measured_length(probed.facts, {.audio = true});
  if (!seconds || !(*seconds > 0)) return {std::nullopt, kAudioNoLength, true};
  return {seconds, "", true};
}

std::vector<VisualInput> accept_visuals(const VideoFromAudioRequest& request, const process::CancelFlag& cancel) {
  std::vector<VisualInput> visuals;
  for (const fs::path& path : request.visual_inputs) {
    VisualKind kind = VisualKind::image;
    if (image_path_is_supported(path)) {
      kind = VisualKind::image;
    } else if (input_discovery::path_matches_profile(path, input_discovery::DiscoveryProfile::video)) {
      kind = VisualKind::video;
    } else {
      continue;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    double duration = request.image_duration_seconds;
    if (kind == VisualKind::video) {
      const auto length = clip_length(path, cancel);
      if (!length) continue;
      duration = *length;
    }
    const bool seen = std::any_of(visuals.begin(), visuals.end(),
                                  [&path](const VisualInput& v) { return util::path_equal(v.path, path); });
    if (seen) continue;
    visuals.push_back(VisualInput{path, duration, kind});
  }
  return visuals;
}

/// The audio file's place below its chosen folder, or its file name.
fs::path relative_name(const VideoFromAudioPlan& plan, std::size_t i) {
  const fs::path& audio = plan.audio_inputs[i];
  if (auto rest = output_paths::place_below_root(audio, plan.source_roots[i], plan.from_folder[i])) return *rest;
  return fs::path(output_paths::path_filename(audio));
}

std::string frames_text(double seconds) {
  const long long frames = std::max<long long>(1, std::llround(seconds * kFramesPerSecond));
  return util::to_text(frames - 1);
}

bool valid_length(double seconds) { return std::isfinite(seconds) && seconds > 0; }




/// The joined picture of a timeline of pictures with transitions, built so
/// that ffmpeg's memory does not grow with the audio's length. Each stretch
/// between two transitions repeats one decoded frame; each distinct transition
/// (the same two pictures, the same length) is drawn once and its frames are
/// replayed at every place it recurs, which in a cycling timeline lie one
/// cycle apart. Every piece carries its place as frame timestamps, and the
/// pieces are merged by timestamp. None when a visual is a clip, when two
/// transitions would overlap each other, or when a transition's places are not
/// evenly spaced; the caller then chains one xfade per entry.
struct BoundedGraph {
  std::vector<std::string> pieces;  ///< without the sources' own pieces
  std::vector<std::size_t> uses;    ///< branches taken of each source
};

/// A run of the stretches of one picture, evenly spaced and of one length,
/// drawn by one piece.
struct StillRun {
  std::size_t source = 0;
  std::size_t first_entry = 0;
  long long start = 0;
  long long frames = 0;  ///< of each stretch
  long long period = 0;
  long long count = 0;
};

/// One distinct transition and the frames where it begins, each time it recurs.
struct Crossing {
  std::size_t from = 0;
  std::size_t to = 0;
  long long frames = 0;
  std::vector<long long> places;
};

/// The timeline in frames: the pictures' stretches and the transitions.
struct TimelineFrames {
  std::vector<StillRun> runs;
  std::vector<Crossing> crossings;
};

/// Adds one stretch to the last run of its picture when it continues it. The
/// stretches of one picture recur once a cycle with the same length; a run of
/// them evenly spaced is drawn by one piece, so the graph grows with the
/// number of pictures, not with the audio's length.
void add_stretch(std::vector<StillRun>& runs, std::size_t source, std::size_t entry, long long start,
                 long long frames) {
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (it->source != source) continue;
    const long long next = it->start + it->count * it->period;
    if (it->frames == frames && (it->count == 1 || start == next)) {
      if (it->count == 1) it->period = start - it->start;
      ++it->count;
      return;
    }
    break;
  }
  runs.push_back(StillRun{source, entry, start, frames, frames, 1});
}

/// The timeline laid out in frames; none when two transitions would overlap
/// or a transition is shorter than a frame.
std::optional<TimelineFrames> frames_of_timeline(const TimelineSummary& timeline,
                                                 const std::vector<std::size_t>& source_of) {
  const auto& entries = timeline.entries;
  TimelineFrames layout;
  const long long total = std::llround(timeline.audio_duration_seconds * kFramesPerSecond);
  long long cursor = 0;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const bool last = j + 1 == entries.size();
    const double in = j > 0 ? std::max(0.0, entries[j].overlap_seconds) : 0;
    const double out = last ? 0 : std::max(0.0, entries[j + 1].overlap_seconds);
    // The last stretch takes whatever the rounding of the others left over.
    const long long frames =
        last ? total - cursor : std::llround((entries[j].shown_seconds - in - out) * kFramesPerSecond);
    // A picture may be seen only inside its two transitions; a negative
    // stretch means they overlap each other.
    if (frames < 0 && !last) return std::nullopt;
    if (frames >= 1) {
      add_stretch(layout.runs, source_of[j], j, cursor, frames);
      cursor += frames;
    }
    if (out <= 0) continue;
    const long long crossing_frames = std::llround(out * kFramesPerSecond);
    if (crossing_frames < 1) return std::nullopt;
    auto& crossings = layout.crossings;
    auto it = std::find_if(crossings.begin(), crossings.end(), [&](const Crossing& c) {
      return c.from == source_of[j] && c.to == source_of[j + 1] && c.frames == crossing_frames;
    });
    if (it == crossings.end()) it = crossings.insert(crossings.end(), Crossing{source_of[j], source_of[j + 1], crossing_frames, {}});
    it->places.push_back(cursor);
    cursor += crossing_frames;
  }
  return layout;
}

/// The frames from one place of a crossing to the next; none when its
/// places are not evenly spaced.
std::optional<long long> crossing_period(const Crossing& crossing) {
  const long long period =
      crossing.places.size() > 1 ? crossing.places[1] - crossing.places[0] : crossing.frames;
  for (std::size_t i = 1; i < crossing.places.size(); ++i) {
    if (crossing.places[i] - crossing.places[i - 1] != period) return std::nullopt;
  }
  return period;
}

/// One decoded frame of source `k` repeated `frames` times, timed by `timing`.
std::string still_piece(BoundedGraph& graph, std::size_t k, long long frames, const std::string& timing,
                        const std::string& label) {
  const std::string branch = util::format_text("[s{}_{}]", k, graph.uses[k]++);
  return util::format_text("{}loop=loop={}:size=1:start=0,settb=1/30,{}[{}]", branch, frames - 1, timing, label);
}

/// The pieces of crossing `c`: drawn once, then replayed at every place.
void add_crossing_pieces(BoundedGraph& graph, const Crossing& crossing, long long period, std::size_t c,
                         SlideshowTransition transition) {
  const long long f = crossing.frames;
  // One frame more on each side, then exactly f frames kept, so every replay
  // has the same length and lands where its timestamps say.
  const std::string plain = "setpts=N,fps=30,settb=AVTB,setpts=PTS-STARTPTS";
  graph.pieces.push_back(still_piece(graph, crossing.from, f + 1, plain, util::format_text("xa{}", c)));
  graph.pieces.push_back(still_piece(graph, crossing.to, f + 1, plain, util::format_text("xb{}", c)));
  graph.pieces.push_back(util::format_text(
      "[xa{}][xb{}]xfade=transition={}:duration={}:offset=0,trim=end_frame={},loop=loop={}:size={}:start=0,"
      "settb=1/30,setpts={}+N+trunc(N/{})*{}[x{}]",
      c, c, xfade_name(transition), static_cast<double>(f) / kFramesPerSecond, f, crossing.places.size() - 1, f,
      crossing.places.front(), f, period - f, c));
}

std::optional<BoundedGraph> bounded_transition_graph(const TimelineSummary& timeline,
                                                     const std::vector<std::size_t>& source_of,
                                                     const std::vector<VisualKind>& kind_of_source,
                                                     SlideshowTransition transition) {
  for (VisualKind kind : kind_of_source) {
    if (kind != VisualKind::image) return std::nullopt;
  }
  const std::optional<TimelineFrames> layout = frames_of_timeline(timeline, source_of);
  if (!layout) return std::nullopt;
  std::vector<long long> periods;
  for (const Crossing& crossing : layout->crossings) {
    const auto period = crossing_period(crossing);
    if (!period) return std::nullopt;
    periods.push_back(*period);
  }

  BoundedGraph graph;
  graph.uses.assign(kind_of_source.size(), 0);
  std::vector<std::string> merged;
  for (const StillRun& run : layout->runs) {
    const std::string label = util::format_text("b{}", run.first_entry);
    const std::string timing =
        run.count == 1 ? util::format_text("setpts=N+{}", run.start)
                       : util::format_text("setpts={}+N+trunc(N/{})*{}", run.start, run.frames, run.period - run.frames);
    graph.pieces.push_back(still_piece(graph, run.source, run.frames * run.count, timing, label));
    merged.push_back("[" + label + "]");
  }
  for (std::size_t c = 0; c < layout->crossings.size(); ++c) {
    add_crossing_pieces(graph, layout->crossings[c], periods[c], c, transition);
    merged.push_back(util::format_text("[x{}]", c));
  }
  graph.pieces.push_back(util::join(merged, "") +
                         util::format_text("interleave=nb_inputs={},fps=30,settb=AVTB[outv]", merged.size()));
  return graph;
}

}  // namespace

util::Result<VideoFromAudioRequest> to_video_from_audio_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoAudio};
  if (request.visual_inputs.empty()) return util::Error{0, kNoVisuals};
  // ffmpeg opens the pictures itself: a link or protocol text must not reach it.
  for (const fs::path& visual : request.visual_inputs) {
    if (auto local = option_values::check_local_file(visual, "A picture"); !local.ok()) return local.error();
  }

  VideoFromAudioRequest out;
  out.inputs = request.inputs;
  out.visual_inputs = request.visual_inputs;
  out.output_dir = request.output_dir;
  out.destination_mode = output_paths::parse_output_mode(request.option_or("destination_mode", "output_directory"));
  out.destination_suffix = request.option_or("destination_suffix", kDefaultSuffix);
  out.unique_substring = request.option_or("unique_substring", "from-audio");
  out.conflict_adds_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.transition = parse_transition(request.option_or("transition", "none"));

  // Both lengths become numbers in ffmpeg's graph: anything but a number is refused.
  double image = 20;
  if (const std::string* text = request.option("image_duration_seconds")) {
    const auto value = option_values::read_number(*text);
    if (!value) return option_values::invalid_value(*text, "image_duration_seconds");
    // No frame, or more than a day, is no length a picture can be shown for.
    if (!(*value >= 1.0 / kFramesPerSecond) || *value > kOneDay) return util::Error{0, kPictureTime};
    image = *value;
  }
  out.image_duration_seconds = std::clamp(image, 1.0, 600.0);

  out.transition_duration_seconds = 0.5;
  if (const std::string* text = request.option("transition_duration_seconds")) {
    const auto value = option_values::read_number(*text);
    if (!value) return option_values::invalid_value(*text, "transition_duration_seconds");
    if (*value > kOneDay) return util::Error{0, kTransitionTime};
    out.transition_duration_seconds = *value;
  }
  return out;
}

SlideshowTransition parse_transition(std::string_view text) {
  const SlideshowTransition transition = video_transition::read_transition(text);
  return transition == SlideshowTransition::dissolve ? SlideshowTransition::none : transition;
}

bool image_path_is_supported(const fs::path& path) {
  const auto extension = util::path_extension(path);
  if (!extension || !util::is_valid_utf8(*extension)) return false;
  const std::string word = util::ascii_lower(*extension);
  return word == "png" || word == "jpg" || word == "jpeg" || word == "webp";
}

namespace {

/// The plan; when it can take none of the audio files it found, the refusal
/// names each with why, and `none_taken` gets them too.
util::Result<VideoFromAudioPlan> plan_video_from_audio(const VideoFromAudioRequest& request,
                                                       const process::CancelFlag& cancel,
                                                       std::vector<batch::NotTaken>& none_taken) {
  if (!(request.image_duration_seconds >= 1.0 / kFramesPerSecond) || request.image_duration_seconds > kOneDay) {
    return util::Error{0, kPictureTime};
  }
  if (request.transition_duration_seconds > kOneDay) return util::Error{0, kTransitionTime};
  auto started = input_discovery::start_plan(request.inputs, input_discovery::DiscoveryProfile::audio,
                                             input_discovery::kNoAudioFound, request.conflict_adds_timestamp);
  if (!started.ok()) return started.error();

  VideoFromAudioPlan plan;
  bool judged = false;
  for (const input_discovery::PickedInput& candidate : started->files) {
    AudioProbe probed = probe_audio(candidate.input, cancel);
    // A cancelled probe leaves the file pending: the run answers the cancel.
    if (!probed.seconds && probed.reason.empty()) continue;
    if (!probed.seconds) {
      judged = judged || probed.judged;
      plan.not_taken.push_back({candidate.input, std::move(probed.reason)});
      continue;
    }
    plan.audio_inputs.push_back(candidate.input);
    plan.audio_durations.push_back(*probed.seconds);
    plan.source_roots.push_back(candidate.root);
    plan.from_folder.push_back(candidate.from_folder);
  }
  if (plan.audio_inputs.empty()) {
    std::vector<input_discovery::LeftOutNote> notes;
    for (const batch::NotTaken& file : plan.not_taken) {
      notes.push_back({output_paths::path_filename(file.input), file.reason});
    }
    notes.insert(notes.end(), started->left_out.begin(), started->left_out.end());
    // An ffprobe that could not run has said nothing about the files.
    const char* lead = judged || plan.not_taken.empty() ? kNoAudioReadable : kNoAudioChecked;
    none_taken = std::move(plan.not_taken);
    return util::Error{0, input_discovery::with_left_out(lead, notes)};
  }

  plan.visuals = accept_visuals(request, cancel);
  if (plan.visuals.empty()) return util::Error{0, kNoVisualsFound};

  auto timeline = build_timeline_summary(plan.visuals, request.transition, plan.audio_durations.front(),
                                         request.transition_duration_seconds);
  if (!timeline.ok()) return timeline.error();

  std::string suffix(util::trim(request.destination_suffix));
  if (suffix.empty()) suffix = kDefaultSuffix;
  // Both pieces become part of a file name: neither may lead out of its folder.
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::suffix, suffix); !checked.ok()) {
    return checked.error();
  }
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::marker, request.unique_substring);
      !checked.ok()) {
    return checked.error();
  }

  const bool to_folder = request.destination_mode != DestinationMode::in_place_suffix;
  if (to_folder && (!request.output_dir || trim_trailing_separators(*request.output_dir).empty())) {
    return util::Error{0, kChooseFolder};
  }

  output_paths::PlannedOutputNames names(started->stamp, request.unique_substring);
  for (std::size_t i = 0; i < plan.audio_inputs.size(); ++i) {
    const fs::path& audio = plan.audio_inputs[i];
    const fs::path place = relative_name(plan, i);
    const fs::path folder =
        to_folder ? output_paths::folder_in_output_directory(*request.output_dir, place) : folder_of(audio);
    if (auto named = names.add(audio, folder, place, suffix + ".mp4"); !named.ok()) return named.error();
  }
  plan.outputs = names.take_outputs();

  if (request.destination_mode == DestinationMode::output_directory) {
    plan.output_root = trim_trailing_separators(*request.output_dir);
  } else {
    const auto parent = util::path_parent(plan.outputs.front());
    plan.output_root = parent && !parent->empty() ? trim_trailing_separators(*parent) : "";
  }
  plan.left_out = std::move(started->left_out);
  plan.summary = util::format_text("Create video for {} audio input(s).", plan.audio_inputs.size());
  return plan;
}

}  // namespace

util::Result<VideoFromAudioPlan> build_video_from_audio_plan(const VideoFromAudioRequest& request) {
  return build_video_from_audio_plan(request, nullptr);
}

util::Result<VideoFromAudioPlan> build_video_from_audio_plan(const VideoFromAudioRequest& request,
                                                             const process::CancelFlag& cancel) {
  std::vector<batch::NotTaken> none_taken;
  return plan_video_from_audio(request, cancel, none_taken);
}

util::Result<TimelineSummary> build_timeline_summary(const std::vector<VisualInput>& visuals,
                                                     SlideshowTransition transition, double audio_duration_seconds,
                                                     double transition_duration_seconds) {
  const double audio = audio_duration_seconds;
  if (!(audio > 0)) return util::Error{0, kNoAudioLength};
  if (visuals.empty()) return util::Error{0, kNoVisual};
  double sum = 0;
  for (const VisualInput& visual : visuals) {
    if (valid_length(visual.duration_seconds)) sum += visual.duration_seconds;
  }
  if (!(sum > 0)) return util::Error{0, kNoVisualLength};

  TimelineSummary timeline;
  timeline.audio_duration_seconds = audio;
  const double end = audio - kEndMargin;
  if (end <= 0) return timeline;

  const bool transitions = transition != SlideshowTransition::none && transition_duration_seconds > 0;
  const VisualInput& first = visuals.front();
  if (!valid_length(first.duration_seconds)) return util::Error{0, kUnusableVisual};
  timeline.entries.push_back(TimelineEntry{first.path, std::min(first.duration_seconds, audio), 0, first.kind});
  double position = timeline.entries.back().shown_seconds;
  std::size_t next = visuals.size() > 1 ? 1 : 0;

  while (position < end) {
    const VisualInput& visual = visuals[next];
    const double duration = visual.duration_seconds;
    if (!valid_length(duration)) return util::Error{0, kUnusableVisual};
    double overlap = 0;
    if (transitions) {
      const double room = std::min(timeline.entries.back().shown_seconds, duration) - kOverlapMargin;
      overlap = room > 0 ? std::min(transition_duration_seconds, room) : 0;
    }
    const double remaining = audio - position;
    double advance = duration - overlap;
    double shown = duration;
    if (remaining < advance) {
      const double needed = remaining + overlap;
      const double candidate = needed < kShortestPiece ? std::min(duration, remaining) : needed;
      shown = std::min(duration, candidate);
      advance = shown - overlap < 0 ? shown : shown - overlap;
    }
    timeline.entries.push_back(TimelineEntry{visual.path, shown, overlap, visual.kind});
    position += advance;
    next = (next + 1) % visuals.size();
  }
  return timeline;
}

namespace {

/// One input per distinct visual.
struct Source {
  fs::path path;
  VisualKind kind = VisualKind::image;
  std::size_t uses = 0;  ///< entries showing it
};

/// The inputs of the timeline's visuals; entry j shows source `source_of[j]`
/// and reads its branch `use_of[j]`.
struct VisualSources {
  std::vector<Source> sources;
  std::vector<std::size_t> source_of;
  std::vector<std::size_t> use_of;
};

VisualSources visual_sources(const std::vector<TimelineEntry>& entries) {
  VisualSources out;
  out.source_of.resize(entries.size());
  out.use_of.resize(entries.size());
  for (std::size_t j = 0; j < entries.size(); ++j) {
    auto it = std::find_if(out.sources.begin(), out.sources.end(),
                           [&](const Source& s) { return util::path_equal(s.path, entries[j].path); });
    if (it == out.sources.end()) it = out.sources.insert(out.sources.end(), Source{entries[j].path, entries[j].kind, 0});
    out.source_of[j] = static_cast<std::size_t>(it - out.sources.begin());
    out.use_of[j] = it->uses++;
  }
  return out;
}

/// The joined picture as graph pieces and the label of their result.
struct PictureGraph {
  std::vector<std::string> pieces;
  std::string label;
};

/// One piece per entry, [v{j}], each its visual framed for its showing time.
std::vector<std::string> entry_pieces(const std::vector<TimelineEntry>& entries, const VisualSources& visuals) {
  const auto branch = [&](std::size_t k, std::size_t u) {
    if (visuals.sources[k].kind == VisualKind::video && visuals.sources[k].uses == 1) {
      return util::format_text("[{}:v]", k);
    }
    return util::format_text("[s{}_{}]", k, u);
  };
  std::vector<std::string> pieces;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const TimelineEntry& entry = entries[j];
    const std::string from = branch(visuals.source_of[j], visuals.use_of[j]);
    if (visuals.sources[visuals.source_of[j]].kind == VisualKind::image) {
      pieces.push_back(util::format_text(
          "{}loop=loop={}:size=1:start=0,settb=1/30,setpts=N,fps=30,settb=AVTB,setpts=PTS-STARTPTS[v{}]", from,
          frames_text(entry.shown_seconds), j));
    } else {
      pieces.push_back(util::format_text("{}trim=duration={},setpts=PTS-STARTPTS,{},fps=30,settb=AVTB,"
                                         "setpts=PTS-STARTPTS[v{}]",
                                         from, entry.shown_seconds, kFrame, j));
    }
  }
  return pieces;
}

/// The entries chained one after another: an xfade per overlap (a concat
/// where there is none), or one concat of all when there are no transitions.
PictureGraph chained_picture_graph(const std::vector<TimelineEntry>& entries, const VisualSources& visuals,
                                   SlideshowTransition transition) {
  PictureGraph graph{entry_pieces(entries, visuals), "v0"};
  if (entries.size() >= 2 && transition != SlideshowTransition::none) {
    double running = entries.front().shown_seconds;
    for (std::size_t j = 1; j < entries.size(); ++j) {
      const std::string joined = util::format_text("av{}", j);
      const TimelineEntry& entry = entries[j];
      if (entry.overlap_seconds <= 0) {
        graph.pieces.push_back(util::format_text("[{}][v{}]concat=n=2:v=1:a=0[{}]", graph.label, j, joined));
        running += entry.shown_seconds;
      } else {
        graph.pieces.push_back(util::format_text("[{}][v{}]xfade=transition={}:duration={}:offset={}[{}]", graph.label,
                                                 j, xfade_name(transition), entry.overlap_seconds,
                                                 running - entry.overlap_seconds, joined));
        running += entry.shown_seconds - entry.overlap_seconds;
      }
      graph.label = joined;
    }
  } else if (entries.size() >= 2) {
    std::string inputs;
    for (std::size_t j = 0; j < entries.size(); ++j) inputs += util::format_text("[v{}]", j);
    graph.pieces.push_back(util::format_text("{}concat=n={}:v=1:a=0[outv]", inputs, entries.size()));
    graph.label = "outv";
  }
  return graph;
}

/// Each source is decoded once; a picture is framed once. Every showing
/// takes a branch of it (`uses[k]` of source k), so a visual shown many
/// times stays one input.
std::vector<std::string> source_pieces(const std::vector<Source>& sources, const std::vector<std::size_t>& uses,
                                       bool bounded) {
  std::vector<std::string> pieces;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    std::string labels;
    for (std::size_t u = 0; u < uses[k]; ++u) labels += util::format_text("[s{}_{}]", k, u);
    if (sources[k].kind == VisualKind::image) {
      const std::string split = uses[k] > 1 ? util::format_text(",split={}", uses[k]) : "";
      pieces.push_back(util::format_text("[{}:v]{}{}", k, kFrame, split) + labels);
    } else if (bounded) {
      pieces.push_back(util::format_text("[{}:v]", k) +
                       (uses[k] > 1 ? util::format_text("split={}", uses[k]) : std::string("null")) + labels);
    } else if (uses[k] > 1) {
      pieces.push_back(util::format_text("[{}:v]split={}", k, uses[k]) + labels);
    }
  }
  return pieces;
}

}  // namespace

std::vector<std::string> build_ffmpeg_arguments(const fs::path& audio, const fs::path& output,
                                                const TimelineSummary& timeline, SlideshowTransition transition) {
  const auto& entries = timeline.entries;
  const VisualSources visuals = visual_sources(entries);
  const std::vector<Source>& sources = visuals.sources;

  std::vector<std::string> args = {"-y"};
  for (const Source& source : sources) {
    args.emplace_back("-i");
    args.push_back(process::path_argument(source.path));
  }
  args.emplace_back("-i");
  args.push_back(process::path_argument(audio));

  std::optional<BoundedGraph> bounded;
  if (entries.size() >= 2) {
    std::vector<VisualKind> kinds;
    for (const Source& source : sources) kinds.push_back(source.kind);
    bounded = bounded_transition_graph(timeline, visuals.source_of, kinds, transition);
  }
  PictureGraph picture;
  std::vector<std::size_t> uses;
  if (bounded) {
    picture = PictureGraph{std::move(bounded->pieces), "outv"};
    uses = bounded->uses;
  } else {
    picture = chained_picture_graph(entries, visuals, transition);
    for (const Source& source : sources) uses.push_back(source.uses);
  }
  std::vector<std::string> pieces = source_pieces(sources, uses, bounded.has_value());
  pieces.insert(pieces.end(), picture.pieces.begin(), picture.pieces.end());

  const std::vector<std::string> tail = {
      "-filter_complex", util::join(pieces, ";"),
      "-map", "[" + picture.label + "]",
      "-map", util::format_text("{}:a:0", sources.size()),
      "-t", util::number_text(timeline.audio_duration_seconds),
      "-c:v", "libx264", "-crf", "20", "-preset", "veryfast", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"};
  args.insert(args.end(), tail.begin(), tail.end());
  args.push_back(process::path_argument(output));
  return args;
}

namespace {

/// One video; a timeline too short to hold a picture fails the file with a
/// note in `too_short`.
batch::Outcome make_one(const VideoFromAudioRequest& request, const VideoFromAudioPlan& plan, std::size_t i,
                        batch::OutputPlacer& placer, const run::RunContext& context,
                        std::vector<std::string>& too_short, write_failure::NotTheFile& not_the_file,
                        const std::function<void(double)>& on_fraction) {
  auto timeline = build_timeline_summary(plan.visuals, request.transition, plan.audio_durations[i],
                                         request.transition_duration_seconds);
  if (!timeline.ok()) return batch::Stopped{timeline.error().message};
  const fs::path& audio = plan.audio_inputs[i];
  const std::string audio_name = output_paths::path_filename(audio);
  if (timeline.value().entries.empty()) {
    too_short.push_back(util::format_text(kTooShort, audio_name));
    return batch::Failed{too_short.back()};
  }

  const fs::path& output = plan.outputs[i];
  const fs::path folder = folder_of(output);
  (void)util::create_folders(folder);
  const int64_t bytes_before = file_facts::size_or_zero(audio);

  workspace::StagedFile staged;
  if (auto made = staged.create(folder, kStagedPrefix, "mp4"); !made.ok()) {
    return batch::Failed{workspace::not_made_reason(made.error(), not_the_file)};
  }

  // The video runs as long as its sound.
  const run::HelperRunOutcome outcome = ffmpeg_progress::run_ffmpeg(
      build_ffmpeg_arguments(audio, staged.path(), timeline.value(), request.transition), context.cancel,
      plan.audio_durations[i], on_fraction);
  if (outcome.is_cancelled()) return batch::Cancelled{};
  if (outcome.is_failed()) {
    std::vector<std::pair<fs::path, std::string>> paths = {{audio, audio_name}, {staged.path(), "the new file"}};
    for (const VisualInput& visual : plan.visuals) paths.emplace_back(visual.path, output_paths::path_filename(visual.path));
    return batch::Failed{run::helper_failure_reason(kFfmpegFailed, outcome, paths)};
  }
  // A picture ffmpeg could not decode leaves a video of sound alone, with
  // status 0; a sound that ends before its header said leaves pictures alone.
  // A video is no more readable than the sound it was made from.
  return media_check::place_checked(
      placer, staged,
      {.video = true, .audio = true, .seconds = plan.audio_durations[i],
       .tolerance_seconds = media_check::length_tolerance({1.0 / kFramesPerSecond}), .sound_lasts_too = true},
      {audio, output, bytes_before, kNotPlaced}, context.cancel);
}

}  // namespace

run::RunResult run_video_from_audio(const VideoFromAudioRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  std::vector<batch::NotTaken> none_taken;
  auto planned = plan_video_from_audio(request, context.cancel, none_taken);
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  if (!planned.ok() && none_taken.empty()) return run::failure_result(planned.error().message);
  if (!planned.ok()) {
    // Nothing to make, and every audio file is named with why.
    batch::Batch nothing({}, batch::Sizes::totals, false);
    nothing.not_taken(none_taken);
    return nothing.result({.none_succeeded = planned.error().message});
  }
  const VideoFromAudioPlan& plan = planned.value();
  const std::size_t n = plan.audio_inputs.size();

  context.report(job::make_progress(util::format_text("Creating {} video file(s)...", n), 0.2f));
  if (!plan.output_root.empty()) {
    if (util::Status made = util::create_folders(plan.output_root); !made.ok()) {
      return run::failure_result(util::format_text(kRootFailed, plan.output_root, made.error().message));
    }
  }

  // Every file the job reads is its own, pictures and clips too: overwrite
  // mode never replaces one of them.
  std::vector<fs::path> job_files = plan.audio_inputs;
  for (const VisualInput& visual : plan.visuals) job_files.push_back(visual.path);
  batch::OutputPlacer placer(job_files, {.replace_existing = !request.conflict_adds_timestamp,
                                                 .marker = request.unique_substring,
                                                 .reserved = plan.outputs,
                                                 .cancel = context.cancel});
  // A cancel answers the plain cancelled result: the videos made so far stay
  // on disk but are not listed.
  batch::Batch batch(plan.audio_inputs, batch::Sizes::totals, false);
  batch.not_taken(plan.not_taken);
  batch.leave_out(plan.left_out);
  std::string first_output;
  std::vector<std::string> too_short;
  write_failure::NotTheFile not_the_file;
  batch.run(context, [&](std::size_t i) -> batch::Outcome {
    const std::string message = util::format_text("Creating video {} of {}...", i + 1, n);
    const std::string name = output_paths::path_filename(plan.audio_inputs[i]);
    // The bar runs from 0.2 (the plan) to 0.95 over the files.
    const auto report = [&](double fraction) {
      job::JobProgress step = ffmpeg_progress::item_progress(message, i, n, name, fraction, 0);
      step.progress = static_cast<float>(0.2 + 0.75 * (static_cast<double>(i) + std::clamp(fraction, 0.0, 1.0)) /
                                                   static_cast<double>(std::max<std::size_t>(n, 1)));
      step.bytes_saved.reset();
      context.report(std::move(step));
    };
    report(0);
    batch::Outcome outcome = make_one(request, plan, i, placer, context, too_short, not_the_file, report);
    if (const auto* done = std::get_if<batch::Written>(&outcome); done && first_output.empty()) {
      first_output = util::path_to_text(done->output);
    }
    return outcome;
  });

  const std::string notes = too_short.empty() ? "" : " " + util::join(too_short, " ");
  return batch.result({.message = "Your new video file(s) have been saved successfully.",
                       .summary = util::format_text("Created {} video file(s).", batch.tally().written) + notes,
                       .none_succeeded =
                           not_the_file.none_succeeded(kNoneMade, batch.tally().failed_reasons.size()) + notes,
                       .output_path = first_output,
                       .output_root = plan.output_root});
}

}  // namespace tools::video_from_audio

namespace tools::run {

ToolRow video_from_audio_row() {
  return tool_row("video_from_audio", video_from_audio::to_video_from_audio_request,
                  static_cast<util::Result<video_from_audio::VideoFromAudioPlan> (*)(
                      const video_from_audio::VideoFromAudioRequest&)>(video_from_audio::build_video_from_audio_plan),
                  video_from_audio::run_video_from_audio);
}

}  // namespace tools::run
