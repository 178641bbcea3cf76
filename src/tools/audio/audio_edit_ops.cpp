/*
 * Reads a list of audio edits, checks it, and turns it into what ffmpeg needs. A list comes from
 * JSON or, failing that, from a built-in template; reading settles only types and names, and the
 * limits are checked afterwards, one operation at a time. Operations apply in list order, so the
 * length of the audio is carried from each to the next: one step function feeds the upper bound,
 * the trim check and the filter chain. Silence removal breaks that carrying, and the list is then
 * cut into passes so that a later fade-out can be placed on a measured length.
 */
#include "tools/audio/audio_edit_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "util/json.h"
#include "util/json_reader.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tools::audio_edit {

namespace {

using K = AudioEditKind;

constexpr const char* kNoOperations = "Add at least one edit operation.";
constexpr const char* kReadFailed = "Could not read edit operations: {}";

// Seconds beyond these mean nothing for audio: ffmpeg's own limit is far
// above them, and a number typed that large is a slip.
constexpr double kLongestSeconds = 1e9;
// A fade or a gap of silence longer than a day is no fade and no gap.
constexpr double kLongestPause = 86400;
// Quieter than the smallest step of any sample format: such a threshold
// would only ever match digital zero, and far below it ffmpeg's level
// reading runs out of range.
constexpr double kLowestThresholdDb = -200;
constexpr const char* kTrimStartTooLate = "Trim start cannot be later than 1,000,000,000 seconds.";
constexpr const char* kTrimTooLong = "Trim length cannot be longer than 1,000,000,000 seconds.";
constexpr const char* kFadeTooLong = "Fade lengths cannot be longer than a day (86,400 seconds).";
constexpr const char* kSilenceTooLong = "Silence length cannot be longer than a day (86,400 seconds).";
constexpr const char* kThresholdTooLow = "Silence threshold cannot be lower than -200 dB.";
constexpr const char* kTrimPastEnd = "The trim starts at {} seconds, but '{}' is only {} seconds long.";

// The words match exactly, so "Trim" is unknown. The sentence in `set_field` spells out the same
// seven words and must change along with this table.
constexpr std::array<std::pair<std::string_view, AudioEditKind>, 7> kKinds = {{
    {"trim", K::trim},
    {"volume", K::volume},
    {"normalize", K::normalize},
    {"merge", K::merge},
    {"fade", K::fade},
    {"remove_silence", K::remove_silence},
    {"speed", K::speed},
}};

// The position in this table is the index `set_field` works on: 0 is the kind, 1 and 2 are the
// trim texts, 3 to 8 are numbers. A new order would break its switch and change the meaning of
// operations written as arrays.
constexpr std::array<std::string_view, 9> kFields = {
    "kind",           "trim_start",   "trim_duration",           "volume_percent",  "fade_in_seconds",
    "fade_out_seconds", "threshold_db", "minimum_silence_seconds", "speed_multiplier"};

using util::Json;

// The last line answers for whatever the tests above did not match, which for parsed text leaves
// an object.
std::string json_type_name(const Json& value) {
  if (value.is_string()) return "a string";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "a boolean";
  if (value.is_null()) return "null";
  if (value.is_array()) return "an array";
  return "an object";
}

/// Sets field `index` of `op` from `value`, or answers why it cannot.
std::optional<std::string> set_field(AudioEditOperation& op, std::size_t index, const Json& value) {
  const std::string_view field = kFields[index];
  if (index == 0) {
    if (!value.is_string()) {
      return util::format_text("`kind` must be a string, not {}", json_type_name(value));
    }
    const std::string& name = value.get_ref<const std::string&>();
    for (const auto& [word, kind] : kKinds) {
      if (word == name) {
        op.kind = kind;
        return std::nullopt;
      }
    }
    return util::format_text("unknown kind `{}`, expected one of trim, volume, normalize, merge, fade, "
                             "remove_silence, speed",
                             name);
  }
  // Trim values must be JSON strings: 5 is refused while "5" is taken. Their content is not read
  // yet, so "abc" passes here and fails in `validate_audio_edit_operation`.
  if (index <= 2) {
    if (!value.is_string()) return util::format_text("`{}` must be a string, not {}", field, json_type_name(value));
    (index == 1 ? op.trim_start : op.trim_duration) = value.get<std::string>();
    return std::nullopt;
  }
  if (!value.is_number()) return util::format_text("`{}` must be a number, not {}", field, json_type_name(value));
  // Whole numbers are taken as well, 125 becoming 125.0. Ranges are left to the validation.
  const double number = value.get<double>();
  switch (index) {
    case 3: op.volume_percent = number; break;
    case 4: op.fade_in_seconds = number; break;
    case 5: op.fade_out_seconds = number; break;
    case 6: op.threshold_db = number; break;
    case 7: op.minimum_silence_seconds = number; break;
    // Stands for index 8, the last one; both callers keep the index inside `kFields`.
    default: op.speed_multiplier = number; break;
  }
  return std::nullopt;
}

// `position` counts from 1 for the user: a second entry without its kind reads "Could not read
// edit operations: operation 2: missing field `kind`".
util::Result<AudioEditOperation> read_operation(const Json& value, std::size_t position) {
  const auto fail = [position](const std::string& why) {
    return util::Error{0, util::format_text(kReadFailed, util::format_text("operation {}: {}", position, why))};
  };
  // Fields the JSON leaves out keep the struct's defaults. For `trim_start` that is an empty text,
  // so a trim without a start is later refused instead of starting at 0.
  AudioEditOperation op;
  if (value.is_object()) {
    bool has_kind = false;
    for (const auto& [key, item] : value.items()) {
      const auto it = std::find(kFields.begin(), kFields.end(), key);
      if (it == kFields.end()) continue;
      if (auto why = set_field(op, static_cast<std::size_t>(it - kFields.begin()), item)) return fail(*why);
      has_kind = has_kind || it == kFields.begin();
    }
    if (!has_kind) return fail("missing field `kind`");
    return op;
  }
  // The array form may stop early, and the fields after its end keep their defaults: ["trim", "5"]
  // starts at 5 and keeps "30.00" seconds. The kind comes first, so one value is enough to have
  // it.
  if (value.is_array()) {
    if (value.empty()) return fail("missing field `kind`");
    // Also the bound that keeps `i` a valid index into `kFields`.
    if (value.size() > kFields.size()) return fail("more than nine values");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto why = set_field(op, i, value[i])) return fail(*why);
    }
    return op;
  }
  return fail(util::format_text("expected an object, found {}", json_type_name(value)));
}

std::string chain_number(double value) { return util::number_text(value); }

}  // namespace

// The default fade-out is 0.5 seconds, so a fade whose JSON does not mention `fade_out_seconds`
// counts as one; it takes an explicit 0 to leave the fade-out off.
bool is_fade_out(const AudioEditOperation& op) { return op.kind == K::fade && op.fade_out_seconds > 0; }

// With "0.00" as its start, a default trim passes validation, which the struct's own empty text
// would not.
AudioEditOperation default_operation(AudioEditKind kind) {
  AudioEditOperation op;
  op.kind = kind;
  op.trim_start = "0.00";
  return op;
}

util::Result<std::vector<AudioEditOperation>> parse_operations_json(std::string_view text) {
  if (util::is_blank(text)) return std::vector<AudioEditOperation>{};
  // The reader keeps the last of two equal keys; a key given twice is refused
  // instead, so an edit never silently takes another value than the first.
  util::JsonReading reading;
  try {
    reading = util::parse_json_noting_repeats(text);
  } catch (const Json::exception& error) {
    std::string why = error.what();
    if (why.starts_with("[json.exception.")) {
      const std::size_t end = why.find("] ");
      if (end != std::string::npos) why.erase(0, end + 2);
    }
    return util::Error{0, util::format_text(kReadFailed, why)};
  }
  // Comes before the fields are looked at, so a noted repeat is refused whether or not its key is
  // one of `kFields`. The first one is named.
  if (!reading.repeated.empty()) {
    return util::Error{0, util::format_text(kReadFailed,
                                            util::format_text("duplicate field `{}`", reading.repeated.front().key))};
  }
  const Json& root = reading.value;
  if (!root.is_array()) {
    return util::Error{0, util::format_text(kReadFailed, "expected a list of operations, found " + json_type_name(root))};
  }
  std::vector<AudioEditOperation> operations;
  for (std::size_t i = 0; i < root.size(); ++i) {
    // One bad operation fails the whole list; no shortened list is ever handed on.
    auto op = read_operation(root[i], i + 1);
    if (!op.ok()) return op.error();
    operations.push_back(std::move(op.value()));
  }
  return operations;
}

std::optional<std::vector<AudioEditOperation>> builtin_template_operations(std::string_view template_id) {
  if (template_id == "builtin-louder") {
    AudioEditOperation louder = default_operation(K::volume);
    louder.volume_percent = 125;
    // Gives "volume=1.25,loudnorm": the gain is applied first and the loudness is evened out after
    // it.
    return std::vector<AudioEditOperation>{louder, default_operation(K::normalize)};
  }
  if (template_id == "builtin-cleanup") {
    return std::vector<AudioEditOperation>{default_operation(K::remove_silence), default_operation(K::normalize)};
  }
  if (template_id == "builtin-combine") {
    // The merge stands first, so nothing is done to the single files and the normalize works on
    // the joined sound.
    return std::vector<AudioEditOperation>{default_operation(K::merge), default_operation(K::normalize)};
  }
  return std::nullopt;
}

util::Result<std::vector<AudioEditOperation>> resolve_audio_edit_operations(
    const std::optional<std::string>& template_id, const std::optional<std::string>& operations_json) {
  if (operations_json && !util::is_blank(*operations_json)) {
    auto parsed = parse_operations_json(*operations_json);
    // A list that cannot be read ends here with its error; falling back to the template would run
    // edits the user did not ask for.
    if (!parsed.ok()) return parsed.error();
    // "[]" is not blank but holds no edits, so it goes on to the template like a missing option.
    if (!parsed.value().empty()) return parsed;
  }
  if (template_id && !util::is_blank(*template_id)) {
    if (auto builtin = builtin_template_operations(*template_id)) return std::move(*builtin);
  }
  return util::Error{0, kNoOperations};
}

// Validation, length tracking and the filter chain all read trim texts through this one function,
// so they agree on the number: " 5 " is 5 for each of them.
std::optional<double> read_seconds(std::string_view text) { return util::parse_decimal(util::trim(text)); }

std::optional<std::string> validate_audio_edit_operation(const AudioEditOperation& op) {
  switch (op.kind) {
    case K::trim: {
      if (util::is_blank(op.trim_start)) return std::string("Enter where the trim should start in seconds.");
      if (util::is_blank(op.trim_duration)) return std::string("Enter how many seconds to keep after the trim starts.");
      const auto start = read_seconds(op.trim_start);
      // A text that is no number shares this sentence with a negative one; blank texts had their
      // own above.
      if (!start || *start < 0) return std::string("Trim start must be 0 or greater.");
      if (*start > kLongestSeconds) return std::string(kTrimStartTooLate);
      const auto length = read_seconds(op.trim_duration);
      if (!length || *length <= 0) return std::string("Trim length must be greater than 0 seconds.");
      if (*length > kLongestSeconds) return std::string(kTrimTooLong);
      return std::nullopt;
    }
    case K::volume:
      // Written as a negated comparison, here and in the cases below, because a NaN fails every
      // comparison and is refused this way; `<= 0` would let it through.
      if (!(op.volume_percent > 0)) return std::string("Volume must be greater than 0 percent.");
      if (op.volume_percent > 400) return std::string("Volume cannot be higher than 400 percent.");
      return std::nullopt;
    case K::fade:
      if (!(op.fade_in_seconds >= 0) || !(op.fade_out_seconds >= 0)) {
        return std::string("Fade lengths cannot be negative.");
      }
      if (op.fade_in_seconds == 0 && op.fade_out_seconds == 0) return std::string("Add a fade in, a fade out, or both.");
      if (op.fade_in_seconds > kLongestPause || op.fade_out_seconds > kLongestPause) return std::string(kFadeTooLong);
      return std::nullopt;
    case K::remove_silence:
      if (!(op.minimum_silence_seconds > 0)) return std::string("Silence length must be greater than 0 seconds.");
      if (op.minimum_silence_seconds > kLongestPause) return std::string(kSilenceTooLong);
      if (!(op.threshold_db < 0)) return std::string("Silence threshold should be a negative dB value, such as -35.");
      if (op.threshold_db < kLowestThresholdDb) return std::string(kThresholdTooLow);
      return std::nullopt;
    case K::speed:
      // Both ends are allowed: 0.5 and 2 pass.
      if (!(op.speed_multiplier >= 0.5 && op.speed_multiplier <= 2)) {
        return std::string("Speed must stay between 50 percent and 200 percent.");
      }
      return std::nullopt;
    case K::normalize:
    case K::merge: return std::nullopt;
  }
  return std::nullopt;
}

// A merge changes nothing here, so for the edits after a join the caller must pass in the joined
// length.
std::optional<double> duration_after(const AudioEditOperation& op, std::optional<double> duration) {
  switch (op.kind) {
    case K::trim: {
      // Even a trim of fixed length is unknown then, since the audio may end before the trim does.
      if (!duration) return std::nullopt;
      const auto start = read_seconds(op.trim_start);
      const auto length = read_seconds(op.trim_duration);
      // An unreadable trim counts as no trim, matching the filter chain, which adds no element for
      // it.
      if (!start || !length) return duration;
      // The kept part ends with the audio: of 100 seconds, a start of 90 and a length of 30 leave
      // 10. A start of 120 would give -20 and is held at 0.
      return std::max(0.0, std::min(*length, *duration - *start));
    }
    case K::speed:
      if (!duration || !(op.speed_multiplier > 0)) return duration;
      // Faster playback is shorter: 60 seconds at 1.25 become 48.
      return *duration / op.speed_multiplier;
    case K::remove_silence: return std::nullopt;
    default: return duration;
  }
}

// Skipping silence removal leaves a bound, not a length: 100 seconds, silence removal, then speed
// 1.25 gives at most 80.
std::optional<double> length_at_most(std::span<const AudioEditOperation> operations, std::optional<double> duration) {
  for (const AudioEditOperation& op : operations) {
    if (op.kind != K::remove_silence) duration = duration_after(op, duration);
  }
  return duration;
}

std::optional<std::string> range_refusal(std::span<const AudioEditOperation> operations,
                                         std::optional<double> duration, std::string_view name) {
  for (const AudioEditOperation& op : operations) {
    if (op.kind == K::trim && duration) {
      const auto start = read_seconds(op.trim_start);
      // Compared with the audio reaching this trim, not with the file: after a trim that kept 30
      // seconds, a second one starting at 30 is refused. As that length is an upper bound, a
      // refusal here is certain, while a trim after silence removal can pass and still leave
      // nothing.
      if (start && *start >= *duration) {
        // Lengths as a user reads them: milliseconds at most.
        const auto shown = [](double seconds) { return chain_number(std::round(seconds * 1000) / 1000); };
        return util::format_text(kTrimPastEnd, chain_number(*start), name, shown(*duration));
      }
    }
    // Silence removal only shortens: the length before it still bounds the rest.
    if (op.kind != K::remove_silence) duration = duration_after(op, duration);
  }
  return std::nullopt;
}

// Never answers 0 for a list with entries, because the length counts as known at the first one;
// `run_stage` needs that, as it cuts the list with this function until nothing is left. Silence
// removal, fade-out, silence removal, fade-out gives passes of 1, 2 and 1 operations.
std::size_t first_pass_length(std::span<const AudioEditOperation> operations) {
  bool length_known = true;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (is_fade_out(operations[i]) && !length_known) return i;
    if (operations[i].kind == K::remove_silence) length_known = false;
  }
  return operations.size();
}

std::string build_audio_edit_filter_chain(std::span<const AudioEditOperation> operations,
                                          std::optional<double> duration) {
  std::vector<std::string> elements;
  for (const AudioEditOperation& op : operations) {
    switch (op.kind) {
      case K::trim: {
        const auto start = read_seconds(op.trim_start);
        const auto length = read_seconds(op.trim_duration);
        if (start && length) {
          // `atrim` keeps the timestamps of the source, so `asetpts` counts them from 0 again.
          // Without it a later fade, whose place is counted from 0, would fall in the wrong spot.
          elements.push_back(util::format_text("atrim=start={}:duration={},asetpts=N/SR/TB", chain_number(*start),
                                               chain_number(*length)));
        }
        break;
      }
      // A percentage becomes a factor: 125 is written as 1.25.
      case K::volume: elements.push_back("volume=" + chain_number(op.volume_percent / 100)); break;
      // This filter can put out sound at 192 kHz; `run_single_pass` sets an output rate whenever
      // the list normalizes.
      case K::normalize: elements.push_back("loudnorm"); break;
      // The join needs several inputs and is a separate ffmpeg run, so it has no element in this
      // chain.
      case K::merge: break;
      case K::fade: {
        std::vector<std::string> parts;
        if (op.fade_in_seconds > 0) parts.push_back("afade=t=in:st=0:d=" + chain_number(op.fade_in_seconds));
        if (op.fade_out_seconds > 0 && duration) {
          // With 60 seconds reaching it, a half-second fade-out starts at 59.5. A fade longer than
          // the audio starts at 0 and is cut off by the end before it reaches silence.
          parts.push_back(util::format_text("afade=t=out:st={}:d={}",
                                            chain_number(std::max(0.0, *duration - op.fade_out_seconds)),
                                            chain_number(op.fade_out_seconds)));
        }
        if (!parts.empty()) elements.push_back(util::join(parts, ","));
        break;
      }
      case K::remove_silence: {
        const std::string gap = chain_number(op.minimum_silence_seconds);
        const std::string threshold = chain_number(op.threshold_db);
        // The start settings cut silence before the first sound; `stop_periods=-1` cuts it
        // throughout the rest, not only at the end. Both sides share one length and one threshold.
        elements.push_back(util::format_text(
            "silenceremove=start_periods=1:start_duration={}:start_threshold={}dB:stop_periods=-1:stop_duration={}:"
            "stop_threshold={}dB",
            gap, threshold, gap, threshold));
        break;
      }
      case K::speed: elements.push_back("atempo=" + chain_number(op.speed_multiplier)); break;
    }
    // Must follow the element just built, which needs the length before its own edit. After 60
    // seconds at speed 1.25 the next fade-out is placed against 48.
    duration = duration_after(op, duration);
  }
  // An empty result is normal, and `build_filter_stage_arguments` then leaves out the filter
  // option.
  return util::join(elements, ",");
}

// The answer has no dot, so callers add it. The plan names outputs with it and the run picks the
// encoder with it, which keeps name and content in step: "clip.mp4" becomes a wav in both.
std::string extension_for_path(const fs::path& path) {
  static constexpr std::array<std::string_view, 10> kKept = {"aac", "aif",  "aiff", "flac", "m4a",
                                                             "mp3", "ogg",  "opus", "wav",  "wma"};
  const auto extension = util::path_extension(path);
  if (!extension) return "wav";
  const std::string folded = util::ascii_lower(*extension);
  return std::find(kKept.begin(), kKept.end(), folded) != kKept.end() ? folded : std::string("wav");
}

// Expects the form `extension_for_path` returns, lower case without a dot; "MP3" would match no
// line and get the AAC fallback.
std::vector<std::string> encoder_arguments(std::string_view extension) {
  // AIFF holds PCM only: its muxer takes no AAC.
  if (extension == "aif" || extension == "aiff") return {"-c:a", "pcm_s16be"};
  if (extension == "flac") return {"-c:a", "flac"};
  // Also the format of the files between passes and of the edited files waiting for a join, which
  // are all named .wav.
  if (extension == "wav") return {"-c:a", "pcm_s16le"};
  if (extension == "opus") return {"-c:a", "libopus", "-b:a", "128k"};
  if (extension == "mp3") return {"-c:a", "libmp3lame", "-b:a", "192k"};
  // Vorbis takes a bit rate only within limits of the sample rate and the
  // channels (192k fails at 22.05 kHz mono); its quality scale fits them all,
  // and 6 is about 192k at 44.1 kHz stereo.
  if (extension == "ogg") return {"-c:a", "libvorbis", "-q:a", "6"};
  if (extension == "wma") return {"-c:a", "wmav2", "-b:a", "192k"};
  // Names the muxer outright, giving a bare AAC stream instead of a container.
  if (extension == "aac") return {"-c:a", "aac", "-b:a", "192k", "-f", "adts"};
  // Of the ten extensions the editor keeps, only m4a gets this far; ffmpeg picks its container
  // from the output's name.
  return {"-c:a", "aac", "-b:a", "192k"};
}

}  // namespace tools::audio_edit
