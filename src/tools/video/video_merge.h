#pragma once
/// Video merge: two or more clips joined in the chosen order into one file.
/// When no gap has a transition and every clip agrees in container, codecs,
/// picture size, frame rate and sound, the clips are joined without
/// re-encoding (the fast combine); otherwise, or when that fails, they are
/// re-encoded through one filter graph into H.264 and AAC. The request, the
/// plan (also the whole of a dry run), the clip probes and the run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/run/run.h"
#include "tools/video/video_transition.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::video_merge {

namespace fs = std::filesystem;

/// What happens in one gap between neighbouring clips.
using MergeTransition = video_transition::Transition;

/// "fade", "dissolve", "slide", "wipe" (trimmed, ASCII case folded); any
/// other text is none.
MergeTransition parse_merge_transition(std::string_view text);

using video_transition::xfade_name;

/// The comma list of lengths in seconds, each read as
/// `option_values::read_number` reads it (after trimming); a piece that is
/// no such number, or one too large for a float, is left out, so later
/// lengths move up one gap.
std::vector<float> parse_gap_durations(std::string_view text);

/// One merge job as the tool reads it from a run request.
struct VideoMergeRequest {
  /// The clips in the order they are joined; at least two.
  std::vector<fs::path> inputs;
  /// Where the combined file should go; it always gets a free name.
  fs::path output;
  /// Raw conflict marker; sanitised where a name is built.
  std::string unique_substring = "qrdl";
  /// One per gap in gap order; may be shorter or longer than the gaps.
  std::vector<MergeTransition> gap_transitions;
  /// Transition lengths in seconds, one per gap in gap order.
  std::vector<float> gap_durations;
  /// Whether the fast combine may be tried.
  bool prefer_stream_copy = true;
};

/// The request, or "Choose at least two videos to combine." / "Choose where
/// the combined video should be saved.". Reads nothing from disk.
util::Result<VideoMergeRequest> video_merge_request_from_run(const run::RunRequest& request);

/// What one job does.
struct VideoMergePlan {
  std::vector<fs::path> inputs;
  fs::path output;
  /// "Combine {} videos with transitions." or "Combine {} videos in order."
  std::string summary;
  /// Some gap has a transition other than none.
  bool uses_transitions = false;
};

/// The plan, or the request's refusal. No side effects.
util::Result<VideoMergePlan> build_video_merge_plan(const VideoMergeRequest& request);

/// A clip as `media_check::probe_media` read it (the first video and the
/// first audio stream give their fields); the fast combine compares the
/// container, the streams' codecs, the picture size, the frame rate (as
/// text), the channels and the sample rate.
using StreamSignature = media_check::MediaFacts;

/// The facts the run needs of one clip.
struct ClipFacts {
  StreamSignature signature;
  /// Seconds; none when ffprobe gave no length.
  std::optional<double> duration_seconds;
};

/// Signature and length of `path` from one ffprobe run
/// (`media_check::probe_media`, stopped by `cancel`), or none when it could
/// not read the clip.
std::optional<ClipFacts> probe_clip(const fs::path& path, const process::CancelFlag& cancel);

/// The first reason the clips cannot be joined without re-encoding, or none.
/// `facts` is parallel to `inputs`; none there means the clip could not be
/// read. A path with a line break cannot go into the list file.
std::optional<std::string> fast_combine_refusal(const std::vector<fs::path>& inputs,
                                                const std::vector<std::optional<ClipFacts>>& facts);

/// One sentence per change that re-encoding makes to a clip (scaled to
/// 1280x720, sound made stereo 48 kHz, silence added), in clip order; `facts`
/// as above.
std::vector<std::string> reencode_notes(const std::vector<fs::path>& inputs,
                                        const std::vector<std::optional<ClipFacts>>& facts);

/// The dry run's answer: the plan's summary, then what will happen to the
/// clips, read with ffprobe (they are joined as they are, or the notes of
/// `reencode_notes`).
util::Result<std::string> plan_video_merge_with_clips(const VideoMergeRequest& request);

/// The concat list: "file '{}'" and a line feed per clip, each path's bytes
/// with every "'" written as "'\''".
std::string concat_list_text(const std::vector<fs::path>& clips);

/// The ffmpeg arguments of the fast combine of the list file into `output`.
std::vector<std::string> build_fast_combine_arguments(const fs::path& list_file, const fs::path& output);

/// One clip as re-encoding sees it.
struct ReencodeClip {
  fs::path path;
  /// Seconds; 0 when unknown.
  double length_seconds = 0;
  bool has_audio = false;
  /// The probed signature, or none.
  std::optional<StreamSignature> signature;
};

/// The ffmpeg arguments that re-encode `clips` into `output`, or the reason
/// it cannot be done (fewer than two clips, an unknown length where one is
/// needed, a transition too long). Clips without sound get silence of their
/// own length. Pictures are brought to 30 frames a second with transitions,
/// and without them when the clips' frame rates differ (or one is not known).
/// Pure.
util::Result<std::vector<std::string>> build_reencode_arguments(const std::vector<ReencodeClip>& clips,
                                                                const std::vector<MergeTransition>& gap_transitions,
                                                                const std::vector<float>& gap_durations,
                                                                bool with_transitions, const fs::path& output);

/// Plans and joins the clips on the calling thread (a job's worker). The
/// combined file is written under a hidden temporary name beside its place
/// and, once ffprobe finds picture and sound of the clips' length in it,
/// given the first free name from the chosen one: an existing file
/// is never replaced. A stream copy that fails that check is re-encoded.
/// Every ffmpeg run is bounded as an encode of the clips' length is
/// (`ffmpeg_progress::encode_time_limit`). A failure's reason follows "Could
/// not combine the selected videos." in `message` (and is alone in
/// `summary`). A cancel kills ffmpeg and answers the plain cancelled result.
/// Never fails past its result.
run::RunResult run_video_merge(const VideoMergeRequest& request, const run::RunContext& context);

}  // namespace tools::video_merge

namespace tools::run {

/// The `video_merge` row of the dispatch table.
ToolRow video_merge_row();

}  // namespace tools::run
