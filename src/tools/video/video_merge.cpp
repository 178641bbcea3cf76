#include "tools/video/video_merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <limits>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <utility>

#include "core/helper.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "tools/runtime/helpers/helper_failure.h"
#include "tools/runtime/media/ffmpeg_progress.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/run/option_values.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"

namespace tools::video_merge {

namespace {

constexpr const char* kTooFew = "Choose at least two videos to combine.";
constexpr const char* kNoOutput = "Choose where the combined video should be saved.";
constexpr const char* kGettingReady = "Getting your video task ready.";
constexpr const char* kFolderFailed = "Could not create output directory '{}' for merge output.";
constexpr const char* kWouldOverwrite = "Output path '{}' would overwrite the input file.";
constexpr const char* kClipsDiffer = "Clips differ; combining with standard processing. {}";
constexpr const char* kFastFailed = "Fast combine failed; combining with standard processing.";
constexpr const char* kCouldNotCombine = "Could not combine the selected videos.";
constexpr const char* kNotCreated = "Combined video was not created.";
constexpr const char* kFinished = "Finished combining videos.";
constexpr const char* kCombining = "Combining the clips.";
constexpr const char* kSomeLeftOut = "Your merged video has been saved, but some clips were left out.";
constexpr const char* kSomeLeftOutSummary = "Finished. Combined {} of {} videos into one file; {} left out.";
constexpr const char* kTooFewLeft = "Fewer than two of the videos can be combined.";

constexpr const char* kNeedTwo = "Merge needs at least two video files.";
constexpr int32_t kMergeWidth = 1280;
constexpr int32_t kMergeHeight = 720;
constexpr int32_t kMergeSampleRate = 48000;
constexpr const char* kNoteCopied = "The clips match, so they are joined as they are.";
constexpr const char* kNoteUnread = "Clip {} ('{}') could not be read; it will be converted to 1280x720 with stereo 48 kHz sound.";
constexpr const char* kNoteScaled = "Clip {} ('{}') will be scaled from {}x{} to 1280x720.";
constexpr const char* kNoteSound = "Clip {} ('{}') will have its sound converted to stereo 48 kHz.";
constexpr const char* kNoteSilence = "Clip {} ('{}') has no sound; silence will be added.";
constexpr const char* kSilentNoLength = "Could not determine video length for a clip without sound ('{}').";
constexpr const char* kNoLengths = "Could not determine video lengths, so transitions could not be applied.";
constexpr const char* kTransitionTime = "Choose transitions of at most one day (86,400 seconds).";
constexpr double kOneDay = 86'400;
constexpr const char* kZeroTransition = "Transition length must be greater than 0 seconds.";
constexpr const char* kTransitionTooLong =
    "A transition is longer than one of the selected videos. Shorten the transition or choose a longer clip.";

constexpr const char* kStagedPrefix = ".quarrendel-merge-";
constexpr const char* kListFolderPrefix = ".quarrendel-merge-list-";
/// How ffmpeg's log starts its description of the opened concat input.
constexpr std::string_view kListReadLine = "Input #0, concat,";
constexpr const char* kListFileName = ".quarrendel-merge-concat.txt";

constexpr float kDefaultTransitionSeconds = 1.0f;
constexpr double kOverlapMargin = 0.05;
// Clips probed at once: the probes cost more than the fast combine itself.
constexpr std::size_t kParallelProbes = 4;

constexpr const char* kScaledWithFps =
    "[{}:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,format=yuv420p,"
    "setsar=1,fps=30,settb=AVTB,setpts=PTS-STARTPTS[v{}]";
constexpr const char* kUnscaled = "[{}:v]format=yuv420p,setsar=1,setpts=PTS-STARTPTS[v{}]";
constexpr const char* kUnscaledWithFps = "[{}:v]format=yuv420p,setsar=1,fps=30,settb=AVTB,setpts=PTS-STARTPTS[v{}]";
constexpr const char* kScaled =
    "[{}:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,format=yuv420p,"
    "setsar=1,setpts=PTS-STARTPTS[v{}]";

bool has_line_break(const fs::path& path) { return path.native().find_first_of("\n\r") != std::string::npos; }

/// A private folder holding the list file; both go when this ends, or as
/// soon as `remove` is called.
class ListFile {
 public:
  ~ListFile() { remove(); }

  /// Idempotent; called from one thread at a time.
  void remove() {
    if (!file_.empty()) ::unlink(file_.c_str());
    folder_.remove();
    file_.clear();
  }

  util::Status write(const fs::path& parent, const std::vector<fs::path>& clips) {
    auto folder = workspace::Workspace::make(parent, "", kListFolderPrefix);
    if (!folder.ok()) return folder.error();
    folder_ = std::move(folder.value());
    file_ = folder_.file(kListFileName);
    std::vector<fs::path> absolute;
    for (const fs::path& clip : clips) {
      // The demuxer reads a relative name against the list's own folder.
      std::error_code ec;
      fs::path full = fs::absolute(clip, ec);
      absolute.push_back(ec ? clip : full);
    }
    // A fresh private folder holds it and ffmpeg reads it at once, so it
    // needs neither a rename nor a flush to the disk.
    const std::string text = concat_list_text(absolute);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return util::Error{errno, "The list of clips could not be written."};
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (written != text.size() || !closed) return util::Error{errno, "The list of clips could not be written."};
    return util::ok_status();
  }

  const fs::path& path() const { return file_; }

 private:
  workspace::Workspace folder_;
  fs::path file_;
};

/// Some gap between the clips has a transition other than none.
bool uses_transitions(const VideoMergeRequest& request) {
  const std::size_t gaps = request.inputs.empty() ? 0 : request.inputs.size() - 1;
  for (std::size_t g = 0; g < gaps && g < request.gap_transitions.size(); ++g) {
    if (request.gap_transitions[g] != MergeTransition::none) return true;
  }
  return false;
}

/// Why the merge leaves a clip out before ffmpeg sees it.
enum class LeftOut {
  /// ffprobe finds no picture: ffmpeg would refuse the whole merge.
  no_picture,
  /// The MP4 reader finds a box or a sample past the file's end.
  cut_short,
  /// Its packets end before the length its index promises.
  short_of_index,
};

/// A clip left out, with what its check measured.
struct ClipLeftOut {
  LeftOut kind = LeftOut::no_picture;
  /// For `short_of_index`: the seconds its data holds, and those its index shows.
  double data_seconds = 0;
  double index_seconds = 0;
};

/// What a clip left out is, after its subject ("It", "Clip 2 ('a.mp4')"):
/// the one wording of each kind.
std::string left_out_clause(const ClipLeftOut& left_out, std::string_view subject) {
  switch (left_out.kind) {
    case LeftOut::no_picture: return util::format_text("{} has no picture", subject);
    case LeftOut::cut_short: return util::format_text("{} is cut short: it ends before all of its data", subject);
    case LeftOut::short_of_index: break;
  }
  return util::format_text("{} is cut short: it ends at {} seconds of the {} it shows", subject,
                           util::number_text(std::round(left_out.data_seconds * 1000) / 1000),
                           util::number_text(std::round(left_out.index_seconds * 1000) / 1000));
}

/// The merge's input check, which every way of joining passes: each clip
/// probed once, a few at a time, and held to its own index, so a clip that
/// cannot be joined is named before ffmpeg runs. A stream copy starts each
/// clip where the index says the one before it ends, so a clip cut short
/// leaves a hole that the joined length hides.
struct CheckedClips {
  /// Parallel to the inputs; none for a clip ffprobe could not read.
  std::vector<std::optional<ClipFacts>> facts;
  /// Parallel to the inputs; set for a clip that is left out.
  std::vector<std::optional<ClipLeftOut>> left_out;
  /// Why the first clip whose check could not run was not checked: nothing
  /// made from it can be checked.
  std::optional<std::string> not_checked;
  bool cancelled = false;

  bool all_kept() const {
    return std::none_of(left_out.begin(), left_out.end(), [](const auto& out) { return out.has_value(); });
  }
};

/// One clip's probe and check.
struct ClipAnswer {
  media_check::ProbeAnswer probed;
  std::optional<ClipLeftOut> left_out;
  /// The check of its data could not run (a probe answered `ok`).
  std::optional<media_check::ProbeAnswer> not_run;
  bool cancelled = false;
};

ClipAnswer check_clip(const fs::path& input, const process::CancelFlag& cancel) {
  ClipAnswer answer;
  answer.probed = media_check::probe_media(input, cancel);
  // An MP4 cut before its index, which comes last, is one ffprobe cannot
  // read; the MP4 reader still tells why.
  using Kind = media_check::ProbeAnswer::Kind;
  if (answer.probed.kind == Kind::unreadable && media_check::read_structure(input).cut_short) {
    answer.left_out = ClipLeftOut{LeftOut::cut_short};
    return answer;
  }
  if (answer.probed.kind != Kind::ok) return answer;
  if (!answer.probed.facts.has_video) {
    answer.left_out = ClipLeftOut{LeftOut::no_picture};
    return answer;
  }
  const media_check::InputWholeness whole = media_check::check_input_whole(input, answer.probed, cancel);
  switch (whole.kind) {
    case media_check::InputWholeness::Kind::whole: break;
    case media_check::InputWholeness::Kind::cut_short: answer.left_out = ClipLeftOut{LeftOut::cut_short}; break;
    case media_check::InputWholeness::Kind::short_of_index:
      answer.left_out = ClipLeftOut{LeftOut::short_of_index, whole.data_seconds, whole.index_seconds};
      break;
    case media_check::InputWholeness::Kind::not_run:
      answer.not_run = media_check::ProbeAnswer{media_check::ProbeAnswer::Kind::not_run, {}, whole.detail};
      break;
    case media_check::InputWholeness::Kind::cancelled: answer.cancelled = true; break;
  }
  return answer;
}

CheckedClips check_clips(const std::vector<fs::path>& inputs, const process::CancelFlag& cancel) {
  CheckedClips checked;
  checked.facts.resize(inputs.size());
  checked.left_out.resize(inputs.size());
  for (std::size_t start = 0; start < inputs.size(); start += kParallelProbes) {
    const std::size_t stop = std::min(inputs.size(), start + kParallelProbes);
    std::vector<std::future<ClipAnswer>> running;
    for (std::size_t i = start; i < stop; ++i) {
      running.push_back(
          std::async(std::launch::async, [&inputs, &cancel, i] { return check_clip(inputs[i], cancel); }));
    }
    for (std::size_t i = start; i < stop; ++i) {
      using Kind = media_check::ProbeAnswer::Kind;
      const ClipAnswer answer = running[i - start].get();
      const media_check::ProbeAnswer& probed = answer.probed;
      if (probed.kind == Kind::cancelled || answer.cancelled) checked.cancelled = true;
      if (probed.kind == Kind::ok) checked.facts[i] = ClipFacts{probed.facts, probed.facts.seconds};
      checked.left_out[i] = answer.left_out;
      const media_check::ProbeAnswer* not_run =
          probed.kind == Kind::not_run ? &probed : answer.not_run ? &*answer.not_run : nullptr;
      if (not_run && !checked.not_checked) checked.not_checked = media_check::input_not_checked(*not_run);
    }
  }
  return checked;
}

/// `request` without the clips its check left out: each gap that is left
/// joins the clips on either side with the transition chosen after the
/// first of them.
VideoMergeRequest kept_request(const VideoMergeRequest& request, const CheckedClips& checked) {
  VideoMergeRequest kept = request;
  kept.inputs.clear();
  kept.gap_transitions.clear();
  kept.gap_durations.clear();
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < request.inputs.size(); ++i) {
    if (!checked.left_out[i]) used.push_back(i);
  }
  for (std::size_t j = 0; j < used.size(); ++j) {
    kept.inputs.push_back(request.inputs[used[j]]);
    if (j + 1 == used.size()) break;
    const std::size_t gap = used[j];
    kept.gap_transitions.push_back(gap < request.gap_transitions.size() ? request.gap_transitions[gap]
                                                                        : MergeTransition::none);
    kept.gap_durations.push_back(gap < request.gap_durations.size() ? request.gap_durations[gap]
                                                                    : kDefaultTransitionSeconds);
  }
  return kept;
}

/// The facts of the clips `kept_request` keeps, in its order.
std::vector<std::optional<ClipFacts>> kept_facts(const CheckedClips& checked) {
  std::vector<std::optional<ClipFacts>> kept;
  for (std::size_t i = 0; i < checked.facts.size(); ++i) {
    if (!checked.left_out[i]) kept.push_back(checked.facts[i]);
  }
  return kept;
}

std::vector<ReencodeClip> reencode_clips(const std::vector<fs::path>& inputs,
                                         const std::vector<std::optional<ClipFacts>>& facts) {
  std::vector<ReencodeClip> clips;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    ReencodeClip clip;
    clip.path = inputs[i];
    if (facts[i]) {
      clip.signature = facts[i]->signature;
      clip.has_audio = facts[i]->signature.has_audio;
      clip.length_seconds = facts[i]->duration_seconds.value_or(0);
    }
    clips.push_back(std::move(clip));
  }
  return clips;
}

/// Each clip's length; none where it is not known.
std::vector<std::optional<double>> clip_lengths(const std::vector<ReencodeClip>& clips) {
  std::vector<std::optional<double>> lengths;
  lengths.reserve(clips.size());
  for (const ReencodeClip& clip : clips) {
    lengths.push_back(clip.length_seconds > 0 ? std::optional<double>(clip.length_seconds) : std::nullopt);
  }
  return lengths;
}

/// The seconds of `clip`'s picture, when it tells them.
std::optional<double> picture_seconds(const ReencodeClip& clip) {
  return clip.signature ? clip.signature->video_seconds : std::nullopt;
}

/// What the combined file must hold: picture and sound, and when every
/// clip's length is known, their sum less the transitions' overlaps. Each
/// clip begins where the one before it ends, so the picture ends with the
/// last clip's own picture, however long its sound goes on.
media_check::Promise merged_promise(const std::vector<ReencodeClip>& clips, const VideoMergeRequest& request,
                                    bool with_transitions) {
  media_check::Promise promise = media_check::joined_promise({.video = true, .audio = true}, clip_lengths(clips),
                                                             picture_seconds(clips.back()));
  if (!promise.seconds || !with_transitions) return promise;
  for (std::size_t g = 0; g + 1 < clips.size(); ++g) {
    const MergeTransition transition = g < request.gap_transitions.size() ? request.gap_transitions[g]
                                                                           : MergeTransition::none;
    if (transition == MergeTransition::none) continue;
    *promise.seconds -= g < request.gap_durations.size() ? request.gap_durations[g] : kDefaultTransitionSeconds;
  }
  return promise;
}

job::JobProgress merge_progress(std::string message, float progress, uint32_t done, uint32_t total) {
  job::JobProgress report = job::make_progress(std::move(message), progress);
  report.completed_files = done;
  report.total_files = total;
  return report;
}

/// Success, or the reason re-encoding failed (kept for the summary).
util::Status run_reencode_merge(const VideoMergeRequest& request, const std::vector<ReencodeClip>& clips,
                                bool with_transitions, const fs::path& output, const run::RunContext& context,
                                const std::string& message) {
  auto args = build_reencode_arguments(clips, request.gap_transitions, request.gap_durations, with_transitions, output);
  if (!args.ok()) return args.error();
  // Measured against the clips' whole length, which also sets the encode's
  // time limit; transitions make the result a little shorter, which only
  // makes the last step larger.
  const std::optional<double> length = media_check::joined_length(clip_lengths(clips));
  const auto count = static_cast<uint32_t>(clips.size());
  const run::HelperRunOutcome outcome =
      ffmpeg_progress::run_ffmpeg(std::move(args.value()), context.cancel, length, [&](double fraction) {
        context.report(merge_progress(message, static_cast<float>(0.2 + 0.75 * fraction), 0, count));
      });
  if (outcome.is_cancelled()) return util::Error{0, run::kStopped};
  if (outcome.is_failed()) {
    std::vector<std::pair<fs::path, std::string>> paths = {{output, "the new file"}};
    for (const ReencodeClip& clip : clips) paths.emplace_back(clip.path, output_paths::path_filename(clip.path));
    return util::Error{0, run::helper_failure_line(outcome.message, paths)};
  }
  return util::ok_status();
}


}  // namespace

MergeTransition parse_merge_transition(std::string_view text) {
  return video_transition::read_transition(util::trim(text));
}

std::vector<float> parse_gap_durations(std::string_view text) {
  std::vector<float> lengths;
  for (std::string_view piece : util::split(text, ',')) {
    // A length a float cannot hold is no length.
    const auto value = option_values::read_number(util::trim(piece));
    if (value && std::abs(*value) <= std::numeric_limits<float>::max()) lengths.push_back(static_cast<float>(*value));
  }
  return lengths;
}

util::Result<VideoMergeRequest> video_merge_request_from_run(const run::RunRequest& request) {
  if (request.inputs.size() < 2) return util::Error{0, kTooFew};
  if (!request.output) return util::Error{0, kNoOutput};

  VideoMergeRequest out;
  out.inputs = request.inputs;
  out.output = *request.output;
  if (const std::string* text = request.option("gap_transitions")) {
    for (std::string_view piece : util::split(*text, ',')) out.gap_transitions.push_back(parse_merge_transition(piece));
  }
  if (const std::string* text = request.option("gap_durations")) {
    // The lengths become numbers in ffmpeg's graph: anything but numbers is refused.
    if (auto checked = option_values::check_number_list(*text, "gap_durations"); !checked.ok()) return checked.error();
    for (std::string_view piece : util::split(*text, ',')) {
      const auto seconds = option_values::read_number(util::trim(piece));
      if (seconds && *seconds > kOneDay) return util::Error{0, kTransitionTime};
    }
    out.gap_durations = parse_gap_durations(*text);
  }
  if (out.gap_durations.empty()) out.gap_durations.assign(request.inputs.size() - 1, kDefaultTransitionSeconds);
  if (const std::string* text = request.option("prefer_stream_copy")) out.prefer_stream_copy = *text != "false";
  if (const std::string* text = request.option("unique_substring")) out.unique_substring = *text;
  return out;
}

util::Result<VideoMergePlan> build_video_merge_plan(const VideoMergeRequest& request) {
  if (request.inputs.size() < 2) return util::Error{0, kTooFew};
  if (request.output.empty()) return util::Error{0, kNoOutput};
  for (float seconds : request.gap_durations) {
    if (!(static_cast<double>(seconds) <= kOneDay)) return util::Error{0, kTransitionTime};
  }
  VideoMergePlan plan;
  plan.inputs = request.inputs;
  plan.output = request.output;
  plan.uses_transitions = uses_transitions(request);
  plan.summary = util::format_text(plan.uses_transitions ? "Combine {} videos with transitions."
                                                         : "Combine {} videos in order.",
                                   request.inputs.size());
  return plan;
}

namespace {

/// `reencode_notes` of the clips not left out, each named by its place
/// among all of them.
std::vector<std::string> notes_of_kept(const std::vector<fs::path>& inputs,
                                       const std::vector<std::optional<ClipFacts>>& facts,
                                       const std::vector<std::optional<ClipLeftOut>>& left_out) {
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i < left_out.size() && left_out[i]) continue;
    const std::string name = output_paths::path_filename(inputs[i]);
    if (i >= facts.size() || !facts[i]) {
      notes.push_back(util::format_text(kNoteUnread, i + 1, name));
      continue;
    }
    const StreamSignature& s = facts[i]->signature;
    if (s.width != kMergeWidth || s.height != kMergeHeight) {
      notes.push_back(util::format_text(kNoteScaled, i + 1, name, s.width, s.height));
    }
    if (!s.has_audio) {
      notes.push_back(util::format_text(kNoteSilence, i + 1, name));
    } else if (s.channels != 2 || s.sample_rate != kMergeSampleRate) {
      notes.push_back(util::format_text(kNoteSound, i + 1, name));
    }
  }
  return notes;
}

}  // namespace

std::vector<std::string> reencode_notes(const std::vector<fs::path>& inputs,
                                        const std::vector<std::optional<ClipFacts>>& facts) {
  return notes_of_kept(inputs, facts, {});
}

util::Result<std::string> plan_video_merge_with_clips(const VideoMergeRequest& request) {
  auto planned = build_video_merge_plan(request);
  if (!planned.ok()) return planned.error();
  std::string summary = planned.value().summary;
  const CheckedClips checked = check_clips(request.inputs, nullptr);
  for (std::size_t i = 0; i < request.inputs.size(); ++i) {
    if (!checked.left_out[i]) continue;
    const std::string clip = util::format_text("Clip {} ('{}')", i + 1, output_paths::path_filename(request.inputs[i]));
    summary += " " + left_out_clause(*checked.left_out[i], clip) + "; it will be left out.";
  }
  const VideoMergeRequest kept = kept_request(request, checked);
  if (kept.inputs.size() < 2) return summary;
  const std::vector<std::optional<ClipFacts>> facts = kept_facts(checked);
  // Fast combine copies the clips as they are; every other way makes one frame
  // size and one sound format of them.
  const bool reencoded = uses_transitions(kept) || !request.prefer_stream_copy ||
                         fast_combine_refusal(kept.inputs, facts).has_value();
  if (!reencoded) return summary + " " + kNoteCopied;
  for (const std::string& note : notes_of_kept(request.inputs, checked.facts, checked.left_out)) summary += " " + note;
  return summary;
}

std::optional<ClipFacts> probe_clip(const fs::path& path, const process::CancelFlag& cancel) {
  const media_check::ProbeAnswer probed = media_check::probe_media(path, cancel);
  if (probed.kind != media_check::ProbeAnswer::Kind::ok) return std::nullopt;
  return ClipFacts{probed.facts, probed.facts.seconds};
}

std::optional<std::string> fast_combine_refusal(const std::vector<fs::path>& inputs,
                                                const std::vector<std::optional<ClipFacts>>& facts) {
  const StreamSignature* reference = nullptr;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::size_t k = i + 1;
    // A line break would end the list file's line; ffmpeg would read another name.
    if (has_line_break(inputs[i])) {
      return util::format_text("Clip {} has a line break in its name, which fast combine cannot list.", k);
    }
    if (i >= facts.size() || !facts[i]) {
      return util::format_text("Could not read '{}' to check whether fast combine is possible.",
                               util::path_to_text(inputs[i]));
    }
    const StreamSignature& s = facts[i]->signature;
    if (!s.has_video || !s.has_audio) return std::string("Every clip needs both video and sound for fast combine.");
    if (s.video_codec.empty() || s.frame_rate.empty() || s.audio_codec.empty() || s.width < 1 || s.height < 1 ||
        s.channels < 1 || s.sample_rate < 1) {
      return util::format_text("Could not read enough details from '{}' for fast combine.",
                               util::path_to_text(inputs[i]));
    }
    if (!reference) {
      reference = &s;
      continue;
    }
    if (s.format_name != reference->format_name) return util::format_text("Clip {} uses a different container format.", k);
    if (s.video_codec != reference->video_codec) return util::format_text("Clip {} uses a different video codec.", k);
    if (s.width != reference->width || s.height != reference->height) {
      return util::format_text("Clip {} has a different resolution.", k);
    }
    if (s.frame_rate != reference->frame_rate) return util::format_text("Clip {} has a different frame rate.", k);
    if (s.audio_codec != reference->audio_codec) return util::format_text("Clip {} uses different sound settings.", k);
    if (s.channels != reference->channels) {
      return util::format_text("Clip {} uses a different number of sound channels.", k);
    }
    if (s.sample_rate != reference->sample_rate) {
      return util::format_text("Clip {} uses a different sound sample rate.", k);
    }
  }
  return std::nullopt;
}

std::string concat_list_text(const std::vector<fs::path>& clips) {
  std::string text;
  for (const fs::path& clip : clips) {
    text += "file '";
    for (char c : clip.native()) {
      if (c == '\'') {
        text += "'\\''";
      } else {
        text += c;
      }
    }
    text += "'\n";
  }
  return text;
}

std::vector<std::string> build_fast_combine_arguments(const fs::path& list_file, const fs::path& output) {
  std::vector<std::string> args = {"-y", "-f", "concat", "-safe", "0", "-i", process::path_argument(list_file),
                                   "-c", "copy"};
  const auto extension = util::path_extension(output);
  if (extension && util::equals_ignore_ascii_case(*extension, "mp4")) {
    args.emplace_back("-movflags");
    args.emplace_back("+faststart");
  }
  args.push_back(process::path_argument(output));
  return args;
}

namespace {

/// The filter that makes clip {}'s picture "[v{}]". Transitions need one
/// size and one rate; without them the pictures keep their size when all
/// share it, and take one rate when theirs differ: joined pictures of
/// different rates have no rate of their own, and ffmpeg then fills the gaps
/// at its time base's rate, a million frames a second (a one-frame clip, a
/// GIF).
const char* picture_filter(const std::vector<ReencodeClip>& clips, bool with_transitions) {
  if (with_transitions) return kScaledWithFps;
  const auto& first = clips.front().signature;
  const bool same_size = std::all_of(clips.begin(), clips.end(), [&first](const ReencodeClip& clip) {
    return first && clip.signature && clip.signature->has_video && clip.signature->width == first->width &&
           clip.signature->height == first->height;
  });
  const std::string rate = first ? first->frame_rate : std::string();
  const bool same_rate = std::all_of(clips.begin(), clips.end(), [&rate](const ReencodeClip& clip) {
    return (clip.signature ? clip.signature->frame_rate : std::string()) == rate;
  });
  if (same_size) return same_rate ? kUnscaled : kUnscaledWithFps;
  return same_rate ? kScaled : kScaledWithFps;
}

/// Each clip's picture "[v{i}]" through `picture` and its sound "[a{i}]" in
/// one form; a clip without sound gets silence of its length. With
/// `crossed`, a picture that ends before its clip does holds its last frame
/// until then, where the transition to the next clip begins; the last clip's
/// ends as it is, as a plain join's does.
util::Status add_clip_pieces(const std::vector<ReencodeClip>& clips, const char* picture, bool crossed,
                             std::vector<std::string>& pieces) {
  for (std::size_t i = 0; i < clips.size(); ++i) {
    std::string piece = util::format_text(picture, i, i);
    const std::optional<double> shown = picture_seconds(clips[i]);
    if (crossed && i + 1 < clips.size() && shown && clips[i].length_seconds - *shown > kOverlapMargin) {
      piece.insert(piece.rfind('['), util::format_text(",tpad=stop_mode=clone:stop_duration={}",
                                                       util::number_text(clips[i].length_seconds - *shown)));
    }
    pieces.push_back(std::move(piece));
    if (clips[i].has_audio) {
      pieces.push_back(util::format_text(
          "[{}:a]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,asetpts=N/SR/TB[a{}]", i, i));
      continue;
    }
    // Never "[i:a]": the clip has no sound, so it gets silence of its length.
    if (!(clips[i].length_seconds > 0)) {
      return util::Error{0, util::format_text(kSilentNoLength, util::path_to_text(clips[i].path))};
    }
    pieces.push_back(util::format_text("anullsrc=r=48000:cl=stereo,atrim=duration={},asetpts=N/SR/TB[a{}]",
                                       clips[i].length_seconds, i));
  }
  return util::ok_status();
}

/// The labels of the joined picture and sound.
struct JoinedLabels {
  std::string video;
  std::string audio;
};

/// The clips joined two at a time in order, each gap crossed by its
/// transition (an overlap of its length, which both sides must outlast) or
/// cut.
util::Result<JoinedLabels> add_joining_pieces(const std::vector<ReencodeClip>& clips,
                                              const std::vector<MergeTransition>& gap_transitions,
                                              const std::vector<float>& gap_durations,
                                              std::vector<std::string>& pieces) {
  if (!(clips.front().length_seconds > 0)) return util::Error{0, kNoLengths};
  JoinedLabels joined{"v0", "a0"};
  double running = clips.front().length_seconds;
  for (std::size_t g = 0; g + 1 < clips.size(); ++g) {
    const std::size_t i = g + 1;
    const double d = clips[i].length_seconds;
    if (!(d > 0)) return util::Error{0, kNoLengths};
    const MergeTransition transition = g < gap_transitions.size() ? gap_transitions[g] : MergeTransition::none;
    const std::string new_video = util::format_text("mv{}", i);
    const std::string new_audio = util::format_text("ma{}", i);
    if (transition != MergeTransition::none) {
      const float t = g < gap_durations.size() ? gap_durations[g] : kDefaultTransitionSeconds;
      if (!(t > 0)) return util::Error{0, kZeroTransition};
      const double wide = static_cast<double>(t);
      if (wide > std::min(running, d) - kOverlapMargin) return util::Error{0, kTransitionTooLong};
      pieces.push_back(util::format_text("[{}][v{}]xfade=transition={}:duration={}:offset={}[{}];[{}][a{}]acrossfade=d={}[{}]",
                                         joined.video, i, xfade_name(transition), util::number_text(t),
                                         util::number_text(running - wide), new_video, joined.audio, i,
                                         util::number_text(t), new_audio));
      running += d - wide;
    } else {
      pieces.push_back(util::format_text("[{}][{}][v{}][a{}]concat=n=2:v=1:a=1[{}][{}]", joined.video, joined.audio, i,
                                         i, new_video, new_audio));
      running += d;
    }
    joined = {new_video, new_audio};
  }
  return joined;
}

}  // namespace

util::Result<std::vector<std::string>> build_reencode_arguments(const std::vector<ReencodeClip>& clips,
                                                                const std::vector<MergeTransition>& gap_transitions,
                                                                const std::vector<float>& gap_durations,
                                                                bool with_transitions, const fs::path& output) {
  const std::size_t n = clips.size();
  if (n < 2) return util::Error{0, kNeedTwo};
  std::vector<std::string> pieces;
  if (auto added = add_clip_pieces(clips, picture_filter(clips, with_transitions), with_transitions, pieces);
      !added.ok()) {
    return added.error();
  }
  JoinedLabels joined{"outv", "outa"};
  if (with_transitions) {
    auto crossed = add_joining_pieces(clips, gap_transitions, gap_durations, pieces);
    if (!crossed.ok()) return crossed.error();
    joined = std::move(crossed.value());
  } else {
    std::string inputs;
    for (std::size_t i = 0; i < n; ++i) inputs += util::format_text("[v{}][a{}]", i, i);
    pieces.push_back(inputs + util::format_text("concat=n={}:v=1:a=1[outv][outa]", n));
  }

  std::vector<std::string> args = {"-y"};
  for (const ReencodeClip& clip : clips) {
    args.emplace_back("-i");
    args.push_back(process::path_argument(clip.path));
  }
  const std::vector<std::string> tail = {
      "-filter_complex", util::join(pieces, ";"), "-map", "[" + joined.video + "]", "-map", "[" + joined.audio + "]",
      "-c:v", "libx264", "-crf", "20", "-preset", "veryfast", "-c:a", "aac", "-b:a", "192k",
      "-movflags", "+faststart"};
  args.insert(args.end(), tail.begin(), tail.end());
  args.push_back(process::path_argument(output));
  return args;
}

namespace {

/// The inputs' sizes together and their permission bits, of those that can be read.
struct InputFacts {
  int64_t bytes_before = 0;
  std::vector<mode_t> modes;
};

InputFacts read_input_facts(const std::vector<fs::path>& inputs) {
  InputFacts facts;
  for (const fs::path& input : inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) continue;
    facts.bytes_before += static_cast<int64_t>(st.st_size);
    facts.modes.push_back(st.st_mode);
  }
  return facts;
}

/// Makes the output's folder; the sentence for the user when it cannot be
/// made or the output is one of the inputs.
std::optional<std::string> prepare_output_folder(const fs::path& output, const std::vector<fs::path>& inputs) {
  if (const auto parent = util::path_parent(output); parent && !parent->empty()) {
    if (util::Status made = util::create_folders(*parent); !made.ok()) {
      return write_failure::destination_failure(made.error().code,
                                                util::format_text(kFolderFailed, util::path_to_text(*parent)));
    }
  }
  for (const fs::path& input : inputs) {
    if (util::is_same_file(output, input)) return util::format_text(kWouldOverwrite, util::path_to_text(output));
  }
  return std::nullopt;
}

/// How combining the clips ended, and the clips as probed.
struct CombineOutcome {
  bool cancelled = false;
  util::Status status = util::ok_status();
  /// The request of the clips joined: those the input check kept.
  VideoMergeRequest kept{};
  std::vector<ReencodeClip> clips;
  /// The inputs' check, with the clips it left out.
  CheckedClips checked{};
  /// The staged file has passed its check already (a stream copy's).
  bool checked_file = false;

  /// Fewer than two clips are left to join.
  bool too_few() const { return kept.inputs.size() < 2; }
};

/// The failed result of a merge, its reason where the page shows it.
run::RunResult merge_failure(const std::string& reason) {
  run::RunResult failed = run::failure_result(reason.empty() ? std::string(kCouldNotCombine)
                                                             : util::format_text("{} {}", kCouldNotCombine, reason));
  failed.summary = reason;
  return failed;
}

/// Names each clip the input check left out, with its sentence, in `result`.
void name_left_out(run::RunResult& result, const std::vector<fs::path>& inputs, const CheckedClips& checked) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!checked.left_out[i]) continue;
    result.skipped_file_names.push_back(output_paths::path_filename(inputs[i]));
    result.skipped_reasons.push_back(left_out_clause(*checked.left_out[i], "It") + ", so it was left out.");
  }
}

/// The failure when fewer than two clips are left: each one left out named.
run::RunResult too_few_left(const std::vector<fs::path>& inputs, const CheckedClips& checked) {
  std::string reason = kTooFewLeft;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!checked.left_out[i]) continue;
    const std::string clip = util::format_text("'{}'", output_paths::path_filename(inputs[i]));
    reason += " " + left_out_clause(*checked.left_out[i], clip) + ".";
  }
  run::RunResult failed = merge_failure(reason);
  name_left_out(failed, inputs, checked);
  return failed;
}

/// The stream copy of `inputs` into the staged file, through a list file in
/// `folder`, on a thread of its own; stopped by `stop`. Not valid when the
/// list cannot be written or a name cannot be listed.
std::future<run::HelperRunOutcome> start_copy(ListFile& list, const std::vector<fs::path>& inputs,
                                              const fs::path& folder, const workspace::StagedFile& staged,
                                              const process::CancelFlag& stop) {
  if (std::any_of(inputs.begin(), inputs.end(), has_line_break) || !list.write(folder, inputs).ok()) return {};
  return std::async(std::launch::async, [&list, &staged, stop] {
    // ffmpeg reports its input once the demuxer has read the whole list,
    // so the list goes then, beside the copy rather than after it (a
    // folder's removal can take milliseconds).
    auto read_the_list = [&list](const std::string& line) {
      if (line.starts_with(kListReadLine)) list.remove();
    };
    const fs::path list_file = list.path();
    return run::run_helper("ffmpeg", build_fast_combine_arguments(list_file, staged.path()), stop, read_the_list);
  });
}

/// Waits for `copying`, stopping it on the job's cancel or past `deadline`;
/// true when it ended well in time.
bool copied(std::future<run::HelperRunOutcome>& copying, const process::CancelFlag& stop,
            std::chrono::steady_clock::time_point deadline, const run::RunContext& context) {
  bool overran = false;
  // A short nap: the job ends this much after the copy does.
  while (copying.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    if (context.cancelled()) stop->store(true, std::memory_order_release);
    if (std::chrono::steady_clock::now() > deadline) {
      overran = true;
      stop->store(true, std::memory_order_release);
    }
  }
  return copying.get().is_ok() && !overran;
}

/// Copies the streams into the staged file while the clips are checked, and
/// re-encodes when they differ, the copy fails, or what it wrote fails the
/// check (clips whose time bases differ copy into a file of the wrong length).
/// A clip the check leaves out is copied without: the clips left are copied
/// anew.
CombineOutcome combine_by_copy_first(const VideoMergeRequest& request, const fs::path& folder,
                                     const workspace::StagedFile& staged, const run::RunContext& context,
                                     uint32_t total) {
  CombineOutcome outcome;
  // The copy starts while the clips are checked: it writes only the private
  // staged file, and it is stopped and overwritten when the clips differ.
  // The probes cost about as much as copying two clips does.
  ListFile list;
  auto speculative_cancel = std::make_shared<std::atomic<bool>>(false);
  const auto copy_started = std::chrono::steady_clock::now();
  std::future<run::HelperRunOutcome> copying = start_copy(list, request.inputs, folder, staged, speculative_cancel);
  outcome.checked = check_clips(request.inputs, context.cancel);
  outcome.kept = kept_request(request, outcome.checked);
  const std::vector<std::optional<ClipFacts>> facts = kept_facts(outcome.checked);
  const std::optional<std::string> reason =
      outcome.too_few() ? std::nullopt : fast_combine_refusal(outcome.kept.inputs, facts);
  outcome.clips = reencode_clips(outcome.kept.inputs, facts);
  const media_check::Promise promise = merged_promise(outcome.clips, outcome.kept, false);
  const bool all_kept = outcome.checked.all_kept();
  bool fast_ok = false;
  if (copying.valid()) {
    if (reason || !all_kept) speculative_cancel->store(true, std::memory_order_release);
    // The copy is bounded as an encode of the clips' length is; it started
    // before that length was known, so the bound is kept here.
    fast_ok = copied(copying, speculative_cancel, copy_started + ffmpeg_progress::encode_time_limit(promise.seconds),
                     context) &&
              !reason && all_kept;
  }
  if (context.cancelled() || outcome.checked.cancelled) {
    outcome.cancelled = true;
    return outcome;
  }
  if (outcome.checked.not_checked || outcome.too_few()) return outcome;
  if (!all_kept && !reason) {
    ListFile kept_list;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    std::future<run::HelperRunOutcome> again = start_copy(kept_list, outcome.kept.inputs, folder, staged, stop);
    fast_ok = again.valid() &&
              copied(again, stop, started + ffmpeg_progress::encode_time_limit(promise.seconds), context);
    if (context.cancelled()) {
      outcome.cancelled = true;
      return outcome;
    }
  }
  if (fast_ok) {
    // ffmpeg's status 0 is not enough: the combined file must hold both and last as long as the clips together.
    const media_check::Verdict verdict = media_check::check_written(staged.path(), promise, context.cancel);
    if (verdict.kind == media_check::Verdict::Kind::cancelled) {
      outcome.cancelled = true;
      return outcome;
    }
    if (verdict.is_ok()) {
      outcome.checked_file = true;
      return outcome;
    }
  }
  const std::string message = reason ? util::format_text(kClipsDiffer, *reason) : std::string(kFastFailed);
  context.report(merge_progress(message, 0.2f, 0, total));
  outcome.status = run_reencode_merge(outcome.kept, outcome.clips, false, staged.path(), context, message);
  return outcome;
}

/// Re-encodes every clip the check keeps into the staged file, with the
/// gaps' transitions.
CombineOutcome combine_by_reencoding(const VideoMergeRequest& request, const workspace::StagedFile& staged,
                                     const run::RunContext& context) {
  CombineOutcome outcome;
  outcome.checked = check_clips(request.inputs, context.cancel);
  outcome.kept = kept_request(request, outcome.checked);
  outcome.clips = reencode_clips(outcome.kept.inputs, kept_facts(outcome.checked));
  if (context.cancelled() || outcome.checked.cancelled) {
    outcome.cancelled = true;
    return outcome;
  }
  if (outcome.checked.not_checked || outcome.too_few()) return outcome;
  outcome.status = run_reencode_merge(outcome.kept, outcome.clips, uses_transitions(outcome.kept), staged.path(),
                                      context, kCombining);
  return outcome;
}

/// The failed or cancelled result when the staged file is not the whole
/// merge; none when it is.
std::optional<run::RunResult> refusal_of_combined(const CombineOutcome& combined, const fs::path& staged,
                                                  const VideoMergeRequest& request, const run::RunContext& context) {
  if (combined.cancelled || context.cancelled()) return run::cancelled_result(run::kStopped);
  if (combined.checked.not_checked) return merge_failure(*combined.checked.not_checked);
  if (combined.too_few()) return too_few_left(request.inputs, combined.checked);
  if (!combined.status.ok()) return merge_failure(combined.status.error().message);
  if (combined.checked_file) return std::nullopt;
  struct stat made {};
  if (::stat(staged.c_str(), &made) != 0 || !S_ISREG(made.st_mode) || made.st_size == 0) {
    return run::failure_result(kNotCreated);
  }
  // ffmpeg's status 0 is not enough: the combined file must hold both and last as long as the clips together.
  const media_check::Verdict verdict = media_check::check_written(
      staged, merged_promise(combined.clips, combined.kept, uses_transitions(combined.kept)), context.cancel);
  if (verdict.kind == media_check::Verdict::Kind::cancelled) return run::cancelled_result(run::kStopped);
  if (!verdict.is_ok()) return merge_failure(verdict.reason);
  return std::nullopt;
}

run::RunResult merged_result(const VideoMergeRequest& request, const CombineOutcome& combined, const fs::path& output,
                             int64_t bytes_before) {
  run::RunResult result;
  result.ok = true;
  result.cancelled = false;
  result.partial = !combined.checked.all_kept();
  result.message = result.partial ? kSomeLeftOut : "Your merged video has been saved successfully.";
  result.summary = result.partial ? util::format_text(kSomeLeftOutSummary, combined.kept.inputs.size(),
                                                      request.inputs.size(),
                                                      request.inputs.size() - combined.kept.inputs.size())
                                  : "Finished. Combined the selected videos into one file.";
  result.output_path = util::path_to_text(output);
  result.output_count = 1;
  result.files_discovered = 0;
  result.bytes_before = bytes_before;
  result.bytes_after = file_facts::size_or_zero(output);
  for (const fs::path& input : combined.kept.inputs) {
    if (util::path_file_name(input)) result.file_names.push_back(output_paths::path_filename(input));
  }
  name_left_out(result, request.inputs, combined.checked);
  const auto parent = util::path_parent(output);
  result.output_root = parent ? util::path_to_text(*parent) : "";
  result.resume_url_index = 0;
  return result;
}

}  // namespace

run::RunResult run_video_merge(const VideoMergeRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto planned = build_video_merge_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const VideoMergePlan& plan = planned.value();
  const std::vector<fs::path>& inputs = plan.inputs;
  // Counted in clips: the combining step is no clip of its own.
  const auto total = static_cast<uint32_t>(inputs.size());

  // The combined file never replaces anything: it takes the next free name.
  const fs::path output = output_paths::resolve_conflicting_output_path(
      plan.output, {}, output_paths::conflict_timestamp(), request.unique_substring);
  const InputFacts facts = read_input_facts(inputs);
  context.report(merge_progress(kGettingReady, 0.05f, 0, total));

  if (auto refusal = prepare_output_folder(output, inputs)) return run::failure_result(*refusal);
  const fs::path folder = file_facts::folder_of(output);
  workspace::StagedFile staged;
  const std::string extension = util::path_extension(output).value_or("");
  if (util::Status made = staged.create(folder, kStagedPrefix, extension); !made.ok()) {
    return run::failure_result(write_failure::destination_failure(
        made.error().code, util::format_text(kFolderFailed, util::path_to_text(folder))));
  }

  const CombineOutcome combined = request.prefer_stream_copy && !plan.uses_transitions
                                      ? combine_by_copy_first(request, folder, staged, context, total)
                                      : combine_by_reencoding(request, staged, context);
  if (auto refusal = refusal_of_combined(combined, staged.path(), request, context)) return *refusal;

  // The combined file is no more readable than the clips it was made from.
  batch::OutputPlacer placer(inputs, {.marker = request.unique_substring, .cancel = context.cancel});
  auto placed = placer.place(staged.path(), output, file_facts::output_mode_for(facts.modes));
  if (!placed.ok() && context.cancelled()) return run::cancelled_result(run::kStopped);
  if (!placed.ok()) return run::failure_result(kNotCreated);
  staged.release();

  context.report(merge_progress(kFinished, 1.0f, total, total));
  return merged_result(request, combined, placed.value(), facts.bytes_before);
}

}  // namespace tools::video_merge

namespace tools::run {

ToolRow video_merge_row() {
  return tool_row("video_merge", video_merge::video_merge_request_from_run, video_merge::plan_video_merge_with_clips,
                  video_merge::run_video_merge);
}

}  // namespace tools::run
