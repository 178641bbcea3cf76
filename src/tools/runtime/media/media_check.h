#pragma once
/// The check a media tool makes of what ffmpeg wrote before it names the file
/// as done: ffprobe must open it, find the streams the tool promises and a
/// length that fits the request. ffmpeg can end with status 0 and leave a
/// file without a picture, an mp3 of no frames or a video of one instant.
/// Also the facts of an input that a tool checks a request against, and the
/// wording of a helper's failure as a reason for one file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.h"
#include "tools/runtime/media/media_probe.h"
#include "tools/runtime/helpers/run_helper.h"

namespace tools::media_check {

namespace fs = std::filesystem;

/// What ffprobe reads of one file, in one run: everything a media tool asks
/// of an input and checks of an output. Lengths are seconds, none when
/// ffprobe gives none, and measured where ffprobe only estimates them (see
/// `probe_media`); texts are empty and numbers 0 when it gives none.
struct MediaFacts {
  bool has_video = false;
  bool has_audio = false;
  /// The container's length, else the longest stream's.
  std::optional<double> seconds;
  /// The longest video and audio stream, each when the stream tells.
  std::optional<double> video_seconds;
  std::optional<double> audio_seconds;
  /// One frame of the first video stream (1 / its average rate).
  std::optional<double> frame_seconds;
  /// The container's format name ("mov,mp4,m4a,3gp,3g2,mj2").
  std::string format_name;
  /// The first video stream: codec, picture size and frame rate as ffprobe
  /// writes it ("30000/1001").
  std::string video_codec;
  int32_t width = 0;
  int32_t height = 0;
  std::string frame_rate;
  /// The first audio stream: codec, channels and samples a second.
  std::string audio_codec;
  int32_t channels = 0;
  int32_t sample_rate = 0;
};

/// The one question every media probe asks: the container's format and
/// length; each stream's kind, codec, picture size, frame rates, channels,
/// sample rate and length; as JSON.
extern const media_probe::ProbeQuery kFactsQuery;

/// The facts in ffprobe's JSON answer to `kFactsQuery`, read whatever the
/// order of keys and streams (a number may come as text); none when it is
/// not such a document. Pure.
std::optional<MediaFacts> read_media_facts(std::string_view ffprobe_json);

/// The answer of a probe: the facts, or why there are none.
struct ProbeAnswer {
  enum class Kind {
    ok,
    /// ffprobe read the file and refused it.
    unreadable,
    /// ffprobe gave no verdict (`media_probe::ProbeRun::Kind::not_run`, or an
    /// answer that is not ffprobe's): nothing is known of the file, and
    /// nothing made from it can be checked against it.
    not_run,
    cancelled,
  };
  Kind kind = Kind::ok;
  MediaFacts facts{};
  /// For `unreadable` and `not_run`: ffprobe's last error line, paths left
  /// in, or why it did not run (may be empty).
  std::string detail{};
  /// For `ok`: the lengths were measured from the file's own frames or
  /// packets, not read from its index.
  bool measured = false;
};

/// Asks `kFactsQuery` of `path` through `media_probe::run_probe` (ffprobe
/// resolved from the bundle) with `cancel` and `time_limit`. Where ffprobe
/// says it estimated the lengths from the bitrate (a file without an index,
/// such as raw ADTS), they are measured instead: a raw ADTS file's by
/// counting its frames (`adts_frames`), any other's (and an ADTS file that
/// reader declines) by one more ffprobe run that lists its packets, read as
/// it comes however long it is, within `time_limit` and a second more for
/// every 16 MiB of the file; each stream's length is then its packets' span,
/// and the container's the longest. Blocks the calling thread (a job's worker).
ProbeAnswer probe_media(const fs::path& path, const process::CancelFlag& cancel,
                        std::chrono::milliseconds time_limit = media_probe::kProbeTimeLimit);

/// True when ffprobe's messages (at level "warning") say it estimated the
/// lengths from the bitrate. Pure.
bool length_estimated(std::string_view ffprobe_log);

/// The lengths in ffprobe's listing of packets ("codec_type,pts_time,duration_time"
/// lines, as "-of csv=p=0" writes them), read a line at a time as ffprobe
/// writes them, so a listing of any length is summed without being held:
/// each kind's from its first packet's time to its last packet's end, the
/// container's the longest of them, in whole microseconds; none where no
/// packet of the kind tells its time.
class PacketLengths {
 public:
  /// Takes one line of the listing; one that tells no packet's time is passed over.
  void read_line(std::string_view line);
  /// The lengths of the lines read so far, into `facts` (its three lengths).
  void apply(MediaFacts& facts) const;

 private:
  struct Span {
    std::optional<double> first;
    std::optional<double> end;
    void take(double at, double until);
    std::optional<double> seconds() const;
  };
  Span video_;
  Span audio_;
  Span all_;
};

/// Whether an input's data lasts as long as its index says, for a tool that
/// uses the input as the index describes it (a stream copy starts the next
/// clip where the index says this one ends, so a clip cut short leaves a
/// hole that its promised length hides).
struct InputWholeness {
  enum class Kind {
    whole,
    /// Named and begun as an MP4, but a box or a sample runs past its end.
    cut_short,
    /// Its packets end more than a length tolerance before its index's length.
    short_of_index,
    /// The listing of its packets could not run (`detail` says why).
    not_run,
    cancelled,
  };
  Kind kind = Kind::whole;
  /// For `short_of_index`: how long its data lasts, and the length its index gives.
  double data_seconds = 0;
  double index_seconds = 0;
  std::string detail{};
};

/// Reads `path`, which `probe_media` answered `probed` (`ok`) for, for data
/// missing from its end: an MP4 or QuickTime file by the program's own
/// reader (cut short when a box or sample runs past its end, whole when it
/// read every box), any other by a listing of its packets (read as it comes,
/// within a time that grows with the file's size; one ffprobe gives up on
/// counts as far as it read) held to its picture's length (its container's
/// without a picture) within two frames; one whose lengths were measured
/// already is whole. Blocks the calling thread.
InputWholeness check_input_whole(const fs::path& path, const ProbeAnswer& probed, const process::CancelFlag& cancel);

/// The reason an input is failed when the probe a tool makes of it could
/// not run (`not_run`): without its facts nothing made from it can be
/// checked. It names the check, never the file ("The file could not be
/// checked because ffprobe could not run, so nothing made from it was
/// kept."), then why it did not run. Pure.
std::string input_not_checked(const ProbeAnswer& answer);

/// The least a length may be off and still keep its promise: encoders pad
/// sound by a few of their own blocks.
inline constexpr double kShortestToleranceSeconds = 0.2;

/// What a finished output must hold.
struct Promise {
  bool video = false;  ///< a video stream
  bool audio = false;  ///< an audio stream
  /// The length it should have; none: any length above 0.
  std::optional<double> seconds{};
  /// How far its length may be from `seconds`; see `length_tolerance`.
  double tolerance_seconds = kShortestToleranceSeconds;
  /// The work shortens the media by an amount nobody can know before (silence
  /// removal): `seconds` is then only the longest it may last.
  bool may_be_shorter = false;
  /// A video made to run as long as its sound: the sound, measured as an
  /// audio tool measures it, must keep `seconds` as the picture does.
  bool sound_lasts_too = false;
  /// The length the input's own container shows, where the work keeps the
  /// input's timeline: chapters the input already runs past its streams are
  /// no fault of the new file, which may show as much.
  std::optional<double> input_shows{};
};

/// A tolerance of two frames of `frame_seconds` (the longest of those
/// given), never below `kShortestToleranceSeconds`.
double length_tolerance(std::initializer_list<std::optional<double>> frame_seconds);

/// The length of parts played one after another: their lengths together;
/// none when one of them is not known.
std::optional<double> joined_length(std::span<const std::optional<double>> lengths);

/// `base` made to promise the length of parts joined end to end when
/// `joined_length` knows it, each joint allowed a frame of rounding and a
/// block of sound padding; `base` as it is otherwise. Each part begins where
/// the one before it ends, its longest stream; `last_measured`, when known,
/// is the last part's length of the stream the promise is measured by (a
/// clip's picture that ends before its sound), which ends the joined one.
Promise joined_promise(Promise base, std::span<const std::optional<double>> lengths,
                       std::optional<double> last_measured = std::nullopt);

/// How far apart two of ffprobe's lengths may be and still count as equal:
/// it writes them in whole microseconds, so a length exactly at the
/// tolerance is never refused for its last digit.
inline constexpr double kLengthResolutionSeconds = 1e-6;

/// The length a promise is measured by: the picture's for a video (an
/// estimated sound length, as of an mp3 in AVI, can run over), the sound's
/// for a sound, each the container's when the stream tells none.
std::optional<double> measured_length(const MediaFacts& facts, const Promise& promise);

/// The reason `facts` break `promise`, or none when they keep it: the
/// streams it promises, its measured length, and a container's own length
/// (the one players show) no longer than its longest picture or sound
/// stream. Pure.
std::optional<std::string> broken_promise(const MediaFacts& facts, const Promise& promise);

/// The verdict on one written file.
struct Verdict {
  enum class Kind { ok, failed, cancelled };
  Kind kind = Kind::ok;
  /// For `failed`: a sentence for the user, without the file's path.
  std::string reason{};
  /// What was read of the file: for `ok`, and for a file that broke its
  /// promise (always ffprobe's then). A file accepted on the facts of
  /// `read_structure` has those, with no picture size or frame rates.
  MediaFacts facts{};
  /// For `failed`: ffprobe read the file and answered, and that answer is the
  /// reason (`facts` lack what was promised, or it holds no media ffprobe
  /// reads); false when it was refused without that (cut short).
  bool read = false;

  bool is_ok() const { return kind == Kind::ok; }
};

/// What the program's own reader (`mp4_structure`) finds in a file.
struct Structure {
  /// For a file named and made as an MP4 or QuickTime file the reader
  /// understands whole: the streams, the container's and each kind's longest
  /// length, the format name, the first picture's and sound's codecs and that
  /// sound's channels and rate, each as ffprobe reports it; picture size and
  /// frame rates are not read (0, empty, none). None for every other file.
  std::optional<MediaFacts> facts;
  /// Named as an MP4 and begun as one, but a box or a sample runs past its end.
  bool cut_short = false;
};

/// Reads `written` with the program's own reader: the box headers and the
/// movie box of a file named as an MP4; starts nothing.
Structure read_structure(const fs::path& written);

/// Checks `written` (the job's own staged file) against `promise`. A file
/// whose `read_structure` facts keep the promise is accepted on them; an MP4 or
/// QuickTime file whose boxes or samples run past its end is refused as cut
/// short (ffprobe keeps it when its index comes first); every other file is
/// probed by ffprobe (`probe_written`), whose refusals and words stand.
/// A raised cancel answers `cancelled` before anything is read. Blocks the
/// calling thread.
Verdict check_written(const fs::path& written, const Promise& promise, const process::CancelFlag& cancel,
                      std::chrono::milliseconds time_limit = media_probe::kProbeTimeLimit);

/// ffprobe's verdict alone: probes `written` (`probe_media`) and checks what
/// it read against `promise`. A probe that could not run fails the file with
/// a reason that names the check ("The new file could not be checked because
/// ffprobe could not run, so it was not kept."). Blocks the calling thread.
Verdict probe_written(const fs::path& written, const Promise& promise, const process::CancelFlag& cancel,
                      std::chrono::milliseconds time_limit = media_probe::kProbeTimeLimit);

}  // namespace tools::media_check
