#include "tools/runtime/media/media_check.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "tools/runtime/media/adts_frames.h"
#include "tools/runtime/media/mp4_structure.h"
#include "tools/runtime/helpers/helper_failure.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace tools::media_check {

namespace {

/// ffprobe's name for every file its mov demuxer reads.
constexpr const char* kMovFormatName = "mov,mp4,m4a,3gp,3g2,mj2";

constexpr const char* kUnreadable = "The new file could not be read back as a media file, so it was not kept.";
constexpr const char* kOutputNotChecked =
    "The new file could not be checked because ffprobe could not run, so it was not kept.";
constexpr const char* kInputNotChecked =
    "The file could not be checked because ffprobe could not run, so nothing made from it was kept.";
constexpr const char* kNoAnswer = "ffprobe gave no answer.";
/// What ffprobe says (at level "warning") when a length is a guess.
constexpr std::string_view kEstimated = "Estimating duration from bitrate";
constexpr const char* kCutShort = "The new file ends before all of its data, so it was not kept.";
constexpr const char* kNoPicture = "The new file has no picture, so it was not kept.";
constexpr const char* kNoSound = "The new file has no sound, so it was not kept.";
constexpr const char* kNoLength = "The new file has no length, so it was not kept.";
constexpr const char* kWrongLength = "The new file lasts {} seconds instead of {}, so it was not kept.";
constexpr const char* kTooLong = "The new file lasts {} seconds, longer than the {} it can last, so it was not kept.";
constexpr const char* kWrongSoundLength = "The sound of the new file lasts {} seconds instead of {}, so it was not kept.";
constexpr const char* kSoundTooLong =
    "The sound of the new file lasts {} seconds, longer than the {} it can last, so it was not kept.";

/// A whole text read as a finite number of 0 or more; "N/A" and the like are
/// none.
std::optional<double> read_seconds(std::string_view text) {
  const std::optional<double> value = util::parse_decimal(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::optional<double> seconds_of(const util::Json& object) {
  const auto it = object.find("duration");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return read_seconds(it->get<std::string>());
}

std::string text_of(const util::Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// A count as ffprobe writes it: a number, or a number as text ("44100").
int32_t count_of(const util::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) {
    const auto value = it->get<int64_t>();
    return value > 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
  }
  if (it->is_string()) {
    // A count ffprobe writes as text is held to what a number of it may be.
    const int32_t value = util::parse_i32(it->get<std::string>()).value_or(0);
    return value > 0 ? value : 0;
  }
  return 0;
}

/// "30000/1001" as one frame's length.
std::optional<double> frame_of(const util::Json& stream) {
  const auto it = stream.find("avg_frame_rate");
  if (it == stream.end() || !it->is_string()) return std::nullopt;
  const std::string rate = it->get<std::string>();
  const auto slash = rate.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto top = read_seconds(std::string_view(rate).substr(0, slash));
  const auto bottom = read_seconds(std::string_view(rate).substr(slash + 1));
  if (!top || !bottom || !(*top > 0) || !(*bottom > 0)) return std::nullopt;
  return *bottom / *top;
}

void keep_longest(std::optional<double>& longest, std::optional<double> seconds) {
  if (seconds && (!longest || *seconds > *longest)) longest = seconds;
}

/// Seconds for a sentence: three decimals at most.
std::string seconds_text(double seconds) { return util::number_text(std::round(seconds * 1000) / 1000); }


}  // namespace

std::optional<double> measured_length(const MediaFacts& facts, const Promise& promise) {
  if (promise.video && facts.video_seconds) return facts.video_seconds;
  if (!promise.video && promise.audio && facts.audio_seconds) return facts.audio_seconds;
  return facts.seconds;
}

std::optional<MediaFacts> read_media_facts(std::string_view ffprobe_json) {
  const util::Json json = util::parse_json_or_discarded(ffprobe_json);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  MediaFacts facts;
  const auto streams = json.find("streams");
  if (streams != json.end() && streams->is_array()) {
    for (const util::Json& stream : *streams) {
      if (!stream.is_object()) continue;
      const auto type = stream.find("codec_type");
      if (type == stream.end() || !type->is_string()) continue;
      if (type->get<std::string>() == "video") {
        if (!facts.has_video) {
          facts.frame_seconds = frame_of(stream);
          facts.video_codec = text_of(stream, "codec_name");
          facts.width = count_of(stream, "width");
          facts.height = count_of(stream, "height");
          facts.frame_rate = text_of(stream, "r_frame_rate");
        }
        facts.has_video = true;
        keep_longest(facts.video_seconds, seconds_of(stream));
      } else if (type->get<std::string>() == "audio") {
        if (!facts.has_audio) {
          facts.audio_codec = text_of(stream, "codec_name");
          facts.channels = count_of(stream, "channels");
          facts.sample_rate = count_of(stream, "sample_rate");
        }
        facts.has_audio = true;
        keep_longest(facts.audio_seconds, seconds_of(stream));
      }
    }
  }
  const auto format = json.find("format");
  if (format != json.end() && format->is_object()) {
    facts.seconds = seconds_of(*format);
    facts.format_name = text_of(*format, "format_name");
  }
  if (!facts.seconds) {
    keep_longest(facts.seconds, facts.video_seconds);
    keep_longest(facts.seconds, facts.audio_seconds);
  }
  return facts;
}

const media_probe::ProbeQuery kFactsQuery{
    .entries = "format=format_name,duration:stream=codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,"
               "channels,sample_rate,duration",
    .writer = "json",
    .log_level = "warning"};

bool length_estimated(std::string_view ffprobe_log) { return ffprobe_log.find(kEstimated) != std::string_view::npos; }

void PacketLengths::Span::take(double at, double until) {
  if (!first || at < *first) first = at;
  if (!end || until > *end) end = until;
}

std::optional<double> PacketLengths::Span::seconds() const {
  if (!first || !end) return std::nullopt;
  return std::round((*end - *first) * 1e6) / 1e6;
}

void PacketLengths::read_line(std::string_view line) {
  const auto fields = util::split(util::trim(line), ',');
  if (fields.size() < 2) return;
  // A packet's time can be negative (an encoder's delay before the first sample).
  const std::optional<double> at = util::parse_decimal(fields[1]);
  if (!at) return;
  const double until = *at + (fields.size() > 2 ? read_seconds(fields[2]).value_or(0) : 0);
  if (fields[0] == "video") video_.take(*at, until);
  if (fields[0] == "audio") audio_.take(*at, until);
  all_.take(*at, until);
}

void PacketLengths::apply(MediaFacts& facts) const {
  facts.video_seconds = video_.seconds();
  facts.audio_seconds = audio_.seconds();
  facts.seconds = all_.seconds();
}

namespace {

const media_probe::ProbeQuery kPacketQuery{.entries = "packet=codec_type,pts_time,duration_time", .writer = "csv=p=0"};

ProbeAnswer answer_of(media_probe::ProbeRun&& run) {
  ProbeAnswer answer;
  switch (run.kind) {
    case media_probe::ProbeRun::Kind::ok: break;
    case media_probe::ProbeRun::Kind::cancelled: answer.kind = ProbeAnswer::Kind::cancelled; break;
    case media_probe::ProbeRun::Kind::unreadable: answer.kind = ProbeAnswer::Kind::unreadable; break;
    case media_probe::ProbeRun::Kind::not_run: answer.kind = ProbeAnswer::Kind::not_run; break;
  }
  answer.detail = std::move(run.detail);
  return answer;
}

/// The lengths of `path`'s packets, listed by ffprobe and summed as they
/// come, into `facts` (as far as ffprobe read them, when it stopped with a
/// refusal); the listing's answer.
media_probe::ProbeRun list_packets(const fs::path& path, MediaFacts& facts, const process::CancelFlag& cancel,
                                   std::chrono::milliseconds time_limit) {
  std::error_code ec;
  const uint64_t bytes = fs::file_size(path, ec);
  const auto limit = time_limit + (media_probe::reading_time_limit(ec ? 0 : bytes) - media_probe::kProbeTimeLimit);
  PacketLengths lengths;
  media_probe::ProbeRun listed = media_probe::run_probe_lines(
      kPacketQuery, path, cancel, limit, [&lengths](const std::string& line) { lengths.read_line(line); });
  lengths.apply(facts);
  return listed;
}

/// `answer`'s lengths, which ffprobe only estimated, measured: a raw ADTS
/// file's from its frames, anything else's from its packets.
ProbeAnswer measure_lengths(ProbeAnswer answer, const fs::path& path, const process::CancelFlag& cancel,
                            std::chrono::milliseconds time_limit) {
  MediaFacts& facts = answer.facts;
  answer.measured = true;
  if (facts.format_name == "aac" && !facts.has_video) {
    if (const auto frames = adts_frames::read_file(path, cancel)) {
      facts.audio_seconds = facts.seconds = frames->seconds();
      return answer;
    }
    if (cancel && cancel->load(std::memory_order_acquire)) return {ProbeAnswer::Kind::cancelled};
  }
  media_probe::ProbeRun listed = list_packets(path, facts, cancel, time_limit);
  if (listed.kind != media_probe::ProbeRun::Kind::ok) return answer_of(std::move(listed));
  return answer;
}

}  // namespace

ProbeAnswer probe_media(const fs::path& path, const process::CancelFlag& cancel, std::chrono::milliseconds time_limit) {
  media_probe::ProbeRun run = media_probe::run_probe(kFactsQuery, path, cancel, time_limit);
  if (run.kind != media_probe::ProbeRun::Kind::ok) return answer_of(std::move(run));
  auto facts = read_media_facts(run.output);
  if (!facts) return {ProbeAnswer::Kind::not_run, {}, kNoAnswer};
  ProbeAnswer answer;
  answer.facts = std::move(*facts);
  if (length_estimated(run.log)) return measure_lengths(std::move(answer), path, cancel, time_limit);
  return answer;
}

InputWholeness check_input_whole(const fs::path& path, const ProbeAnswer& probed, const process::CancelFlag& cancel) {
  if (cancel && cancel->load(std::memory_order_acquire)) return {InputWholeness::Kind::cancelled};
  if (probed.measured) return {};
  const Structure own = read_structure(path);
  if (own.cut_short) return {InputWholeness::Kind::cut_short};
  // Every box read and every sample inside the file: the index holds.
  if (own.facts) return {};
  MediaFacts listed;
  media_probe::ProbeRun run = list_packets(path, listed, cancel, media_probe::kProbeTimeLimit);
  // A listing ffprobe gave up on has read the data as far as it goes.
  if (run.kind == media_probe::ProbeRun::Kind::cancelled) return {InputWholeness::Kind::cancelled};
  if (run.kind == media_probe::ProbeRun::Kind::not_run) {
    return {InputWholeness::Kind::not_run, 0, 0, std::move(run.detail)};
  }
  const MediaFacts& facts = probed.facts;
  // A clip is measured by its picture: a sound's length from the index can be
  // a guess (an mp3 in AVI) and run past what its packets hold.
  const bool by_picture = facts.has_video && facts.video_seconds;
  const std::optional<double> index = by_picture ? facts.video_seconds : facts.seconds;
  if (!index) return {};
  const double data = (by_picture ? listed.video_seconds : listed.seconds).value_or(0);
  if (*index - data > length_tolerance({facts.frame_seconds}) + kLengthResolutionSeconds) {
    return {InputWholeness::Kind::short_of_index, data, *index};
  }
  return {};
}

namespace {

/// `sentence` (which already says the check could not run), then why; a
/// start failure of ffprobe is kept whole after it, as any other reason.
std::string not_checked_reason(const char* sentence, std::string_view detail,
                               const std::vector<std::pair<fs::path, std::string>>& paths) {
  const std::string line = run::helper_failure_line(detail, paths);
  return line.empty() ? std::string(sentence) : std::string(sentence) + " " + line;
}

}  // namespace

std::string input_not_checked(const ProbeAnswer& answer) {
  return not_checked_reason(kInputNotChecked, answer.detail, {});
}

double length_tolerance(std::initializer_list<std::optional<double>> frame_seconds) {
  double frame = 0;
  for (const auto& seconds : frame_seconds) {
    if (seconds && std::isfinite(*seconds)) frame = std::max(frame, *seconds);
  }
  return std::max(kShortestToleranceSeconds, 2 * frame);
}

std::optional<double> joined_length(std::span<const std::optional<double>> lengths) {
  double total = 0;
  for (const std::optional<double>& length : lengths) {
    if (!length) return std::nullopt;
    total += *length;
  }
  return total;
}

Promise joined_promise(Promise base, std::span<const std::optional<double>> lengths,
                       std::optional<double> last_measured) {
  std::optional<double> total = joined_length(lengths);
  if (!total) return base;
  if (last_measured && *last_measured < *lengths.back()) *total -= *lengths.back() - *last_measured;
  base.seconds = total;
  base.tolerance_seconds = length_tolerance({}) + 0.05 * static_cast<double>(lengths.size());
  return base;
}

namespace {

/// The reason `length` breaks the length `promise` asks, in `wrong` (or
/// `too_long` for a length that may be shorter); none when it keeps it.
std::optional<std::string> length_refusal(double length, const Promise& promise, const char* wrong,
                                          const char* too_long) {
  if (!promise.seconds || !std::isfinite(*promise.seconds)) return std::nullopt;
  const double allowed = promise.tolerance_seconds + kLengthResolutionSeconds;
  if (promise.may_be_shorter) {
    if (!(length - *promise.seconds <= allowed)) {
      return util::format_text(too_long, seconds_text(length), seconds_text(*promise.seconds));
    }
  } else if (!(std::abs(length - *promise.seconds) <= allowed)) {
    return util::format_text(wrong, seconds_text(length), seconds_text(*promise.seconds));
  }
  return std::nullopt;
}

/// The container's own length when it runs past the longest picture and
/// sound it holds (chapters kept past a trim), every one of which tells its
/// length; none otherwise.
std::optional<double> container_past_streams(const MediaFacts& facts, double allowed) {
  if ((facts.has_video && !facts.video_seconds) || (facts.has_audio && !facts.audio_seconds)) return std::nullopt;
  std::optional<double> streams;
  keep_longest(streams, facts.video_seconds);
  keep_longest(streams, facts.audio_seconds);
  if (!facts.seconds || !streams || !(*facts.seconds - *streams > allowed)) return std::nullopt;
  return facts.seconds;
}

}  // namespace

std::optional<std::string> broken_promise(const MediaFacts& facts, const Promise& promise) {
  if (promise.video && !facts.has_video) return std::string(kNoPicture);
  if (promise.audio && !facts.has_audio) return std::string(kNoSound);
  const std::optional<double> length = measured_length(facts, promise);
  if (!length || !(*length > 0)) return std::string(kNoLength);
  if (auto refused = length_refusal(*length, promise, kWrongLength, kTooLong)) return refused;
  if (promise.sound_lasts_too) {
    const std::optional<double> sound = measured_length(facts, {.audio = true});
    if (!sound || !(*sound > 0)) return std::string(kNoLength);
    if (auto refused = length_refusal(*sound, promise, kWrongSoundLength, kSoundTooLong)) return refused;
  }
  // Players show the container's length, whatever its streams hold.
  const double allowed = promise.tolerance_seconds + kLengthResolutionSeconds;
  if (const auto shown = container_past_streams(facts, allowed);
      shown && !(promise.input_shows && *shown - *promise.input_shows <= allowed)) {
    return util::format_text(kWrongLength, seconds_text(*shown), seconds_text(promise.seconds.value_or(*length)));
  }
  return std::nullopt;
}

namespace {

MediaFacts facts_of(const mp4_structure::Movie& movie) {
  MediaFacts facts;
  facts.format_name = kMovFormatName;
  facts.seconds = movie.seconds;
  for (const mp4_structure::Track& track : movie.tracks) {
    if (track.kind == mp4_structure::Track::Kind::video) {
      if (!facts.has_video) facts.video_codec = track.codec;
      facts.has_video = true;
      keep_longest(facts.video_seconds, track.seconds);
    } else {
      if (!facts.has_audio) {
        facts.audio_codec = track.codec;
        facts.channels = track.channels;
        facts.sample_rate = track.sample_rate;
      }
      facts.has_audio = true;
      keep_longest(facts.audio_seconds, track.seconds);
    }
  }
  return facts;
}

}  // namespace

Structure read_structure(const fs::path& written) {
  if (!mp4_structure::named_as_mp4(written)) return {};
  const mp4_structure::Reading reading = mp4_structure::read_file(written);
  Structure structure;
  structure.cut_short = reading.cut_short;
  if (reading.movie) structure.facts = facts_of(*reading.movie);
  return structure;
}

Verdict check_written(const fs::path& written, const Promise& promise, const process::CancelFlag& cancel,
                      std::chrono::milliseconds time_limit) {
  if (cancel && cancel->load(std::memory_order_acquire)) return {Verdict::Kind::cancelled, {}};
  // ffmpeg writes the movie box from the samples it wrote, so a file whose
  // boxes chain to its end and whose samples all lie in it holds what that
  // box says; reading it costs far less than starting ffprobe. A file whose
  // boxes or samples run past its end lacks bytes, which ffprobe does not
  // see when the index comes first.
  Structure own = read_structure(written);
  if (own.cut_short) return {Verdict::Kind::failed, kCutShort};
  if (own.facts && !broken_promise(*own.facts, promise)) return {Verdict::Kind::ok, {}, std::move(*own.facts)};
  return probe_written(written, promise, cancel, time_limit);
}

Verdict probe_written(const fs::path& written, const Promise& promise, const process::CancelFlag& cancel,
                      std::chrono::milliseconds time_limit) {
  const ProbeAnswer probed = probe_media(written, cancel, time_limit);
  if (probed.kind == ProbeAnswer::Kind::cancelled) return {Verdict::Kind::cancelled, {}};
  if (probed.kind == ProbeAnswer::Kind::unreadable) {
    return {Verdict::Kind::failed, run::helper_failure_reason(kUnreadable, probed.detail, {{written, "the new file"}}), {},
            true};
  }
  // A check that could not run says nothing of the file: `read` stays false.
  if (probed.kind == ProbeAnswer::Kind::not_run) {
    return {Verdict::Kind::failed,
            not_checked_reason(kOutputNotChecked, probed.detail, {{written, "the new file"}})};
  }
  if (auto broken = broken_promise(probed.facts, promise)) return {Verdict::Kind::failed, *broken, probed.facts, true};
  return {Verdict::Kind::ok, {}, probed.facts};
}

}  // namespace tools::media_check
