#pragma once
/// Where outputs go and what they are called when a name is taken; the shown
/// file name of a path and the inputs left over by a cancelled run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tools::run {
struct RunResult;
}

namespace tools::output_paths {

namespace fs = std::filesystem;

/// Where a tool writes its outputs (run option `destination_mode`).
enum class DestinationMode : uint8_t {
  in_place_suffix = 0,   ///< beside each input, stem plus the tool's suffix
  output_directory = 1,  ///< into the output folder, keeping the input layout
  new_folder = 2,        ///< into a new sub-folder (`new_folder_name`)
};

/// "new_folder", "output_directory"/"directory" (ASCII case ignored, not
/// trimmed); anything else is `in_place_suffix`.
DestinationMode parse_output_mode(std::string_view text);

/// What a piece of an output name is, for the sentence that refuses it.
enum class NamePart : uint8_t {
  suffix,       ///< `destination_suffix`, added to each file stem
  marker,       ///< `unique_substring`, the conflict marker as given
  folder_name,  ///< `new_folder_name`, the sub-folder of the new-folder mode
};

/// Refuses a name piece that could take an output out of its folder: one
/// holding "/" or a NUL byte, or equal to "." or "..". The error (code 0) is
/// one sentence for the user, such as "The file suffix cannot contain
/// \"/\".". Anything else, the empty text included, passes.
util::Status check_output_name_part(NamePart part, std::string_view text);

/// False only when `conflict_mode` is exactly "overwrite"; true means clashes are
/// resolved with `resolve_conflicting_output_path`.
bool conflict_mode_adds_timestamp(const std::map<std::string, std::string>& options);

/// The conflict marker: trimmed; ASCII letters, digits, "-" and "_" kept, spaces
/// turned into "-", everything else dropped. May be empty.
std::string sanitize_unique_substring(std::string_view text);

/// YYYYMMDDhhmmss (UTC) for whole seconds since 1970; negative counts as 0.
std::string conflict_timestamp_from_unix_seconds(int64_t seconds);

/// The conflict stamp of `now` (the current moment unless a test fixes it),
/// as `conflict_timestamp_from_unix_seconds` writes it. Callers take one
/// stamp per plan.
std::string conflict_timestamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// How many names one output may try, the wanted name included, before that
/// output fails: a folder full of leftovers ends a search, it never holds a job.
inline constexpr uint64_t kMaxNameCandidates = 10'000;

/// The sentence of an output none of whose `kMaxNameCandidates` names was free.
std::string no_free_name_text(const fs::path& wanted);

/// True when anything holds `candidate` on disk, looked at without following
/// a link (a dangling link, a FIFO or a socket holds its name as a file does),
/// or it equals a reserved path by components.
bool output_path_conflicts(const fs::path& candidate, const std::vector<fs::path>& reserved);

/// One conflict name beside `candidate`: stem-marker-stamp[-(n+1)].ext, with
/// "output" for a missing stem, "pdf" for a missing extension, and no marker
/// part when `marker` is empty. `n` is 0 for the first try.
fs::path build_conflict_output_path(const fs::path& candidate, std::string_view timestamp,
                                    std::string_view marker, uint64_t n);

/// `candidate` when free, else the first free conflict name among the next
/// `kMaxNameCandidates` - 1. When every one is taken the answer is
/// `candidate` itself: the placer, which tries the same names when it
/// creates the file, then fails that file with `no_free_name_text`.
fs::path resolve_conflicting_output_path(const fs::path& candidate,
                                         const std::vector<fs::path>& reserved,
                                         std::string_view timestamp,
                                         std::string_view raw_unique_substring);

/// The place of `input` below `root`, its components after the root's, when
/// it was found by walking `root` (`from_folder`) and lies below it; none
/// otherwise (a picked file is named after itself).
std::optional<fs::path> place_below_root(const fs::path& input, const fs::path& root, bool from_folder);

/// The place an output repeats of `input`: its path below `root` when it was
/// found by walking that folder, else its file name with its native bytes
/// (the whole path's text when it has none).
fs::path output_place_of(const fs::path& input, const fs::path& root, bool from_folder);

/// `output_directory` with the folders of `place` (an `output_place_of`) below it.
fs::path folder_in_output_directory(const fs::path& output_directory, const fs::path& place);

/// Whether an output named like its own input is refused before clashes are
/// resolved, or given the conflict name then (refused only without a stamp).
enum class OwnNameWhenStamping : uint8_t { refused, renamed };

/// Names the per-input outputs of one plan, in input order.
class PlannedOutputNames {
 public:
  /// `stamp` is the plan's conflict stamp, none when a taken name is kept;
  /// `marker` is the raw `unique_substring`.
  PlannedOutputNames(std::optional<std::string> stamp, std::string marker,
                     OwnNameWhenStamping own_name = OwnNameWhenStamping::refused);

  /// The output of `input` in `folder`: the stem of `place` ("output" when it
  /// has none) cut so the name fits the file system, then `tail` (suffix,
  /// "." and extension). With a stamp, a name taken on disk or by an earlier
  /// output becomes the first free conflict name. Refuses, with "Output path
  /// '{}' would overwrite the input file.", a name that is the input by any
  /// spelling, link or hard link (ffmpeg would empty the input first).
  util::Result<fs::path> add(const fs::path& input, const fs::path& folder, const fs::path& place,
                             std::string_view tail);

  /// The names given so far, in order.
  const std::vector<fs::path>& outputs() const { return outputs_; }
  /// Moves the names out; the object is not used after.
  std::vector<fs::path> take_outputs() { return std::move(outputs_); }
  /// True when two outputs have the same path (possible only without a stamp).
  bool has_repeats() const { return keys_.size() != outputs_.size(); }

 private:
  std::optional<std::string> stamp_;
  std::string marker_;
  OwnNameWhenStamping own_name_;
  std::vector<fs::path> outputs_;
  /// The outputs by components, so a free name costs no walk over every
  /// earlier output.
  std::set<std::string> keys_;
};

/// The last component as text (invalid UTF-8 replaced); the whole path's text
/// when there is no file name ("/", "a/..").
std::string path_filename(const fs::path& path);

/// Inputs not yet handled, three lists of equal length in input order.
struct PendingInputs {
  std::vector<std::string> paths;  ///< as text, invalid UTF-8 replaced
  std::vector<std::string> names;  ///< `path_filename` of each
  std::vector<int64_t> bytes;      ///< size (links followed), 0 when unreadable
};

/// The pending lists for `inputs[position]` onwards; empty at or past the end.
PendingInputs capture_pending_inputs(const std::vector<fs::path>& inputs, std::size_t position);

/// Copies the pending lists into `pending_input_paths`, `pending_input_names`
/// and `pending_input_bytes` of a cancelled result.
void fill_pending_inputs(tools::run::RunResult& result, const std::vector<fs::path>& inputs,
                         std::size_t position);

}  // namespace tools::output_paths
