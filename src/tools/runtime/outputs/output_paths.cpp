/*
 * Works out, as plain path arithmetic plus a few looks at the disk, which name each output gets,
 * and lists the inputs left over when a run stops early. `output_place_of` reduces an input to a
 * relative place, `folder_in_output_directory` turns that into a folder, and
 * `PlannedOutputNames::add` builds the name there, sending a clash through
 * `resolve_conflicting_output_path`. Nothing here creates or holds a file, so a name found free
 * can still be taken later; `OutputPlacer` settles that when it creates the file, by default with
 * the same `build_conflict_output_path`. Only `PlannedOutputNames` keeps state between calls:
 * earlier outputs win a name over later ones.
 */
#include "tools/runtime/outputs/output_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "tools/runtime/places/temp_names.h"
#include "tools/runtime/run/run.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::output_paths {

DestinationMode parse_output_mode(std::string_view text) {
  const std::string lower = util::ascii_lower(text);
  if (lower == "output_directory" || lower == "directory") return DestinationMode::output_directory;
  if (lower == "new_folder") return DestinationMode::new_folder;
  return DestinationMode::in_place_suffix;
}

util::Status check_output_name_part(NamePart part, std::string_view text) {
  const char* what = part == NamePart::suffix   ? "file suffix"
                     : part == NamePart::marker ? "name marker"
                                                : "folder name";
  if (text.find('/') != std::string_view::npos) {
    return util::Error{0, util::format_text("The {} cannot contain \"/\".", what)};
  }
  if (text.find('\0') != std::string_view::npos) {
    return util::Error{0, util::format_text("The {} cannot contain a NUL character.", what)};
  }
  // Only the whole text is compared: "..a" passes, since without a "/" it cannot climb out of the
  // folder.
  if (text == "." || text == "..") {
    return util::Error{0, util::format_text("The {} cannot be \".\" or \"..\".", what)};
  }
  return util::ok_status();
}

bool conflict_mode_adds_timestamp(const std::map<std::string, std::string>& options) {
  auto it = options.find("conflict_mode");
  // A missing option counts as a wish to keep existing files, and the match is exact, so
  // "Overwrite" also gets conflict names.
  return it == options.end() || it->second != "overwrite";
}

std::string sanitize_unique_substring(std::string_view text) {
  std::string out;
  // Trimming comes first so that outer spaces do not become dashes: " a b " gives "a-b". Inner
  // spaces are turned one by one, so "a é b" gives "a--b" once the bytes of "é" are dropped.
  for (char c : util::trim(text)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep)
      out += c;
    else if (c == ' ')
      out += '-';
    // Bytes of non-ASCII letters and every other character are dropped.
  }
  return out;
}

std::string conflict_timestamp_from_unix_seconds(int64_t seconds) {
  const std::time_t moment = static_cast<std::time_t>(std::max<int64_t>(seconds, 0));
  std::tm utc{};
  char buffer[64] = {};
  // A count past what gmtime can write (some two billion years on) is no
  // moment a clock gives; it is stamped as the last second of 9999.
  if (::gmtime_r(&moment, &utc) == nullptr || std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &utc) == 0) {
    return "99991231235959";
  }
  return buffer;
}

std::string conflict_timestamp(std::chrono::system_clock::time_point now) {
  // Fractions of a second are cut off, so two clashes within one second share a stamp; the counter
  // in `build_conflict_output_path` tells their names apart.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return conflict_timestamp_from_unix_seconds(static_cast<int64_t>(seconds));
}

std::string no_free_name_text(const fs::path& wanted) {
  return util::format_text("No free name was found for '{}': the first {} names tried are all taken.",
                           util::path_name_text(wanted), util::grouped_digits(kMaxNameCandidates));
}

bool output_path_conflicts(const fs::path& candidate, const std::vector<fs::path>& reserved) {
  struct stat st {};
  // Only a successful lstat counts as taken. Any failure, a missing folder included, falls through
  // to the reserved paths.
  if (::lstat(candidate.c_str(), &st) == 0) return true;
  for (const auto& taken : reserved)
    if (util::path_equal(candidate, taken)) return true;
  return false;
}

fs::path build_conflict_output_path(const fs::path& candidate, std::string_view timestamp, std::string_view marker,
                                    uint64_t n) {
  auto stem = util::path_file_stem(candidate);
  auto extension = util::path_extension(candidate);
  std::string tail;
  if (!marker.empty()) {
    tail += '-';
    tail += marker;
  }
  tail += '-';
  tail += timestamp;
  // The first try carries no number and the second is "-2": with marker "v2" and stamp
  // 20240102030405, "report.pdf" becomes "report-v2-20240102030405.pdf" for n = 0 and
  // "report-v2-20240102030405-2.pdf" for n = 1.
  if (n >= 1) {
    tail += '-';
    tail += util::to_text(static_cast<unsigned long long>(n + 1));
  }
  tail += '.';
  tail += extension ? util::decode_utf8_lossy(*extension) : std::string("pdf");
  // A candidate without a file name ("/", "a/..") names a folder: the new
  // name goes inside it.
  const bool inside = !util::path_file_name(candidate);
  const auto parent = util::path_parent(candidate);
  // A bare file name has an empty parent, so "." stands in as the folder to measure the name limit
  // in; the returned path does not gain a "./".
  const fs::path folder = inside ? candidate : parent && !parent->empty() ? *parent : fs::path(".");
  // The stem is cut as far as the file system's name limit needs.
  const std::string name =
      temp_names::fitted_name_in(folder, stem ? util::decode_utf8_lossy(*stem) : std::string("output"), tail);
  if (inside) return candidate / name;
  return parent ? *parent / name : fs::path(name);
}

fs::path resolve_conflicting_output_path(const fs::path& candidate, const std::vector<fs::path>& reserved,
                                         std::string_view timestamp, std::string_view raw_unique_substring) {
  if (!output_path_conflicts(candidate, reserved)) return candidate;
  const std::string marker = sanitize_unique_substring(raw_unique_substring);
  // Runs n from 0 to 9,998, which with `candidate` itself makes 10,000 names; the last one tried
  // ends in "-9999" before its extension.
  for (uint64_t n = 0; n + 1 < kMaxNameCandidates; ++n) {
    fs::path next = build_conflict_output_path(candidate, timestamp, marker, n);
    if (!output_path_conflicts(next, reserved)) return next;
  }
  return candidate;
}

std::optional<fs::path> place_below_root(const fs::path& input, const fs::path& root, bool from_folder) {
  if (!from_folder || !util::path_starts_with(input, root)) return std::nullopt;
  const auto parts = util::path_components(input);
  const auto base = util::path_components(root);
  // An input equal to the root leaves no components over, and an empty place could not name an
  // output.
  if (parts.size() <= base.size()) return std::nullopt;
  fs::path rest;
  // With root "/in", the input "/in/a/b.pdf" gives "a/b.pdf".
  for (std::size_t i = base.size(); i < parts.size(); ++i) rest /= parts[i];
  return rest;
}

fs::path output_place_of(const fs::path& input, const fs::path& root, bool from_folder) {
  if (auto rest = place_below_root(input, root, from_folder)) return *rest;
  const auto name = util::path_file_name(input);
  return name ? fs::path(*name) : fs::path(util::path_name_text(input));
}

fs::path folder_in_output_directory(const fs::path& output_directory, const fs::path& place) {
  const auto parent = util::path_parent(place);
  // "a/b.pdf" goes to the output folder's "a", while a bare "b.pdf" goes straight into it; joining
  // an empty parent would add a trailing separator. `place` must be relative, because joining an
  // absolute path discards the left side.
  return parent && !parent->empty() ? output_directory / *parent : output_directory;
}

PlannedOutputNames::PlannedOutputNames(std::optional<std::string> stamp, std::string marker,
                                       OwnNameWhenStamping own_name)
    : stamp_(std::move(stamp)), marker_(std::move(marker)), own_name_(own_name) {}

util::Result<fs::path> PlannedOutputNames::add(const fs::path& input, const fs::path& folder, const fs::path& place,
                                               std::string_view tail) {
  constexpr const char* kWouldOverwrite = "Output path '{}' would overwrite the input file.";
  const auto key_of = [](const fs::path& path) { return util::join(util::path_components(path), "/"); };
  // The stem keeps its native bytes: a name that is not UTF-8 stays itself.
  const auto stem = util::path_file_stem(place);
  fs::path output = folder / temp_names::fitted_name_in(folder, stem ? *stem : std::string("output"), tail);
  // Compares spelling only, before clashes are resolved. Under `renamed` this is skipped, so with
  // a stamp an existing input at its own name counts as a clash and gets a conflict name.
  if (own_name_ == OwnNameWhenStamping::refused && util::path_equal(output, input)) {
    return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
  }
  // `keys_` answers for earlier outputs, so the disk check gets an empty reserved list; `outputs_`
  // is walked only once a clash is known.
  if (stamp_ && (keys_.count(key_of(output)) || output_path_conflicts(output, {}))) {
    output = resolve_conflicting_output_path(output, outputs_, *stamp_, marker_);
  }
  // The same file under any spelling: a linked folder, a link or a hard link
  // in the output's place.
  if (util::path_equal(output, input) || util::is_same_file(output, input)) {
    return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
  }
  // Reached only by accepted names, so a refused input leaves no trace. The set swallows a
  // repeated key while the vector still grows, and `has_repeats` relies on that difference in
  // size.
  keys_.insert(key_of(output));
  outputs_.push_back(output);
  return output;
}

std::string path_filename(const fs::path& path) { return util::path_name_text(path); }

PendingInputs capture_pending_inputs(const std::vector<fs::path>& inputs, std::size_t position) {
  PendingInputs pending;
  for (std::size_t i = position; i < inputs.size(); ++i) {
    const fs::path& input = inputs[i];
    pending.paths.push_back(util::path_to_text(input));
    pending.names.push_back(path_filename(input));
    struct stat st {};
    // An unreadable input still adds a 0, which keeps the three lists aligned by index.
    pending.bytes.push_back(::stat(input.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
  }
  return pending;
}

void fill_pending_inputs(tools::run::RunResult& result, const std::vector<fs::path>& inputs, std::size_t position) {
  // Replaces whatever lists `result` held before rather than adding to them.
  PendingInputs pending = capture_pending_inputs(inputs, position);
  result.pending_input_paths = std::move(pending.paths);
  result.pending_input_names = std::move(pending.names);
  result.pending_input_bytes = std::move(pending.bytes);
}

}  // namespace tools::output_paths
