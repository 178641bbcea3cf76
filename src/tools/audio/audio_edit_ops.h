#pragma once
/// The audio editor's operations: their JSON form, the built-in templates,
/// the limits of each edit, the ffmpeg filter chain of a list, and the output
/// extension and encoder of an edited file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tools::audio_edit {

namespace fs = std::filesystem;

enum class AudioEditKind : uint8_t {
  trim = 0,
  volume = 1,
  normalize = 2,
  merge = 3,
  fade = 4,
  remove_silence = 5,
  speed = 6,
};

/// One edit. Every field is always there; only those of its kind are used.
struct AudioEditOperation {
  AudioEditKind kind = AudioEditKind::trim;
  /// Seconds as typed; read (and checked) only where the chain is built.
  std::string trim_start;
  std::string trim_duration = "30.00";
  double volume_percent = 100;
  double fade_in_seconds = 0.5;
  double fade_out_seconds = 0.5;
  double threshold_db = -35;
  double minimum_silence_seconds = 0.3;
  double speed_multiplier = 1.25;
};

/// The JSON defaults of every field but `trim_start`, which is "0.00".
AudioEditOperation default_operation(AudioEditKind kind);

/// The list in `text` (one JSON array of operation objects, or of arrays of
/// the nine values in field order), or "Could not read edit operations: {}"
/// with the reader's reason. Empty or blank text gives an empty list. A key
/// given twice, a value of the wrong JSON type and an unknown kind are errors;
/// unknown keys are ignored.
util::Result<std::vector<AudioEditOperation>> parse_operations_json(std::string_view text);

/// "builtin-louder", "builtin-cleanup", "builtin-combine" (exact); none else.
std::optional<std::vector<AudioEditOperation>> builtin_template_operations(std::string_view template_id);

/// The option's list when it is not blank and not empty, else the built-in
/// template named exactly by `template_id`, else "Add at least one edit
/// operation.".
util::Result<std::vector<AudioEditOperation>> resolve_audio_edit_operations(
    const std::optional<std::string>& template_id, const std::optional<std::string>& operations_json);

/// A trim text as a number: the whole text, white space trimmed, must be a
/// finite decimal number as `util::parse_decimal` reads it ("5", "-1.5",
/// "2.", ".5", "1e3"); none otherwise.
std::optional<double> read_seconds(std::string_view text);

/// The first limit the operation breaks, as the user's sentence; none when it
/// keeps them all.
std::optional<std::string> validate_audio_edit_operation(const AudioEditOperation& operation);

/// The filter chain of `operations` (possibly empty): one element each, empty
/// ones dropped, joined with ",". Numbers are written in shortest form (trim
/// texts are read and written back, never passed on as typed). A fade-out
/// ends at the audio's end: `duration` is the length of the audio entering
/// the chain, followed through trims and speed changes; when it is unknown
/// the fade-out element is left out (the run never builds such a chain).
std::string build_audio_edit_filter_chain(std::span<const AudioEditOperation> operations,
                                          std::optional<double> duration);

/// The length of the audio after `operation`, given the length before it;
/// none when it cannot be known in advance (silence removal).
std::optional<double> duration_after(const AudioEditOperation& operation, std::optional<double> duration);

/// The longest the audio can be after all of `operations`, given its length
/// before them: as `duration_after`, but silence removal, which only
/// shortens, keeps the bound it was given. None when `duration` is none.
std::optional<double> length_at_most(std::span<const AudioEditOperation> operations, std::optional<double> duration);

/// The sentence refusing `operations` on audio `duration` seconds long (of
/// the file called `name`): a trim that starts at or past the end of the
/// audio that reaches it, lengths followed as in `length_at_most`. None when
/// every trim starts inside its audio or the length is unknown.
std::optional<std::string> range_refusal(std::span<const AudioEditOperation> operations,
                                         std::optional<double> duration, std::string_view name);

/// True for a fade with a fade-out part (its place needs the audio's length).
bool is_fade_out(const AudioEditOperation& operation);

/// How many operations the first ffmpeg pass of a stage applies: all of them,
/// unless a fade-out follows silence removal (whose effect on the length
/// cannot be known in advance); then the pass ends before that fade-out, and
/// the rest is applied to the measured result.
std::size_t first_pass_length(std::span<const AudioEditOperation> operations);

/// The output extension the editor keeps: the path's own (ASCII letters
/// folded) when it is aac, aif, aiff, flac, m4a, mp3, ogg, opus, wav or wma;
/// else "wav".
std::string extension_for_path(const fs::path& path);

/// The encoder arguments of an output extension ("-c:a" codec, "-b:a" where
/// the codec takes one at any sample rate, "-f adts" for aac; Ogg Vorbis at
/// quality 6, AIFF as 16-bit big-endian PCM).
std::vector<std::string> encoder_arguments(std::string_view extension);

}  // namespace tools::audio_edit
