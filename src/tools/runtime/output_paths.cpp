/*
 * Works out where results are written and what they are called, without creating any file. A
 * planner first finds an input's place below its root, turns that into a folder, and passes both
 * to PlannedOutputNames::add, which builds the name and remembers it so that later inputs of the
 * same plan can steer clear of it. Clashes are settled by a time stamp, an optional marker and, if
 * still needed, a number. The answers describe the disk at the moment of asking, so whoever writes
 * the file must still cope with a name taken since. The last functions list the inputs a run has
 * not yet handled.
 */
#include "tools/runtime/output_paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "tools/runtime/run.h"
#include "tools/runtime/temp_names.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::output_paths {

// Case does not matter, and text that matches no known mode, the empty one included, means
// in_place_suffix.
DestinationMode parse_output_mode(std::string_view text) {
  const std::string lower = util::ascii_lower(text);
  if (lower == "output_directory" || lower == "directory") return DestinationMode::output_directory;
  if (lower == "new_folder") return DestinationMode::new_folder;
  return DestinationMode::in_place_suffix;
}

// The first rule broken gives the sentence. Empty text breaks none of them and passes.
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
  // Only the whole text is compared, so "..a" passes; with "/" already ruled out, dots inside a
  // longer name cannot climb out of a folder.
  if (text == "." || text == "..") {
    return util::Error{0, util::format_text("The {} cannot be \".\" or \"..\".", what)};
  }
  return util::ok_status();
}

// A missing option counts as stamping, and the comparison is exact: "Overwrite" with a capital
// still adds a stamp.
bool conflict_mode_adds_timestamp(const std::map<std::string, std::string>& options) {
  auto it = options.find("conflict_mode");
  return it == options.end() || it->second != "overwrite";
}

// Outer white space goes first, then inner spaces become hyphens: " a b/c! " gives "a-bc". The
// result may be empty, and build_conflict_output_path then leaves the marker out.
std::string sanitize_unique_substring(std::string_view text) {
  std::string out;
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
  // Times before 1970 become 19700101000000. This also keeps every value below non-negative, so
  // plain division rounds the right way.
  if (seconds < 0) seconds = 0;
  const int64_t days = seconds / 86400;
  const int64_t of_day = seconds % 86400;
  // Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
  // civil_from_days), the same answer as subtracting whole years and months.
  const int64_t z = days + 719468;
  // An era is 400 years, or 146097 days, counted from a 1 March. Day 11017 gives z 730485, era 5
  // and doe 0, which ends as 1 March 2000.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the very end of the year: doy 365
  // gives mp 11, then day 29 and month 2.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[64];
  // Fixed widths make 14 digits for four-digit years, so stamps sort by time as text. No time zone
  // is applied: 90061 seconds gives 19700102010101.
  std::snprintf(buffer, sizeof buffer, "%04lld%02lld%02lld%02lld%02lld%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60));
  return buffer;
}

std::string pdf_compress_build_conflict_timestamp(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return conflict_timestamp_from_unix_seconds(static_cast<int64_t>(seconds));
}

// A name is taken when it exists on disk or is in `reserved`, which covers names promised but not
// yet written.
bool output_path_conflicts(const fs::path& candidate, const std::vector<fs::path>& reserved) {
  struct stat st {};
  if (::stat(candidate.c_str(), &st) == 0) return true;
  for (const auto& taken : reserved)
    if (util::path_equal(candidate, taken)) return true;
  return false;
}

// For "a/b.mp4" with marker "m" and stamp S, n = 0 gives "a/b-m-S.mp4" and n = 1 gives
// "a/b-m-S-2.mp4". The number is n + 1 because the unnumbered name counts as the first.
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
  // Serves only to find the name limit that applies; a bare file name is measured against the
  // current folder but returned without a "./" in front.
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
  // No upper bound: a folder and a plan hold finitely many names, so a free one
  // always comes, and the answer is never a name that is already taken.
  for (uint64_t n = 0;; ++n) {
    // Each round starts from the original candidate, so a new number replaces the last one and is
    // not added behind it.
    fs::path next = build_conflict_output_path(candidate, timestamp, marker, n);
    if (!output_path_conflicts(next, reserved)) return next;
  }
}

// With root "/in", the input "/in/a/b.mp4" gives "a/b.mp4". An input equal to the root has nothing
// left below it and gives none.
std::optional<fs::path> place_below_root(const fs::path& input, const fs::path& root, bool from_folder) {
  if (!from_folder || !util::path_starts_with(input, root)) return std::nullopt;
  const auto parts = util::path_components(input);
  const auto base = util::path_components(root);
  if (parts.size() <= base.size()) return std::nullopt;
  fs::path rest;
  for (std::size_t i = base.size(); i < parts.size(); ++i) rest /= parts[i];
  return rest;
}

fs::path output_place_of(const fs::path& input, const fs::path& root, bool from_folder) {
  if (auto rest = place_below_root(input, root, from_folder)) return *rest;
  const auto name = util::path_file_name(input);
  return name ? fs::path(*name) : fs::path(util::path_name_text(input));
}

// The place "a/b.mp4" goes to the subfolder "a" of the output directory and "b.mp4" to the
// directory itself, so files from a scanned folder keep their layout.
fs::path folder_in_output_directory(const fs::path& output_directory, const fs::path& place) {
  const auto parent = util::path_parent(place);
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
  // This must come before the stamping: the input is normally on disk, so its own name would count
  // as taken, be stamped, and pass the later check.
  if (own_name_ == OwnNameWhenStamping::refused && util::path_equal(output, input)) {
    return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
  }
  // Earlier outputs are looked up in keys_, which spares comparing with each one; outputs_ is
  // walked only once a clash is known. Without a stamp, a taken name is kept as it is.
  if (stamp_ && (keys_.count(key_of(output)) || output_path_conflicts(output, {}))) {
    output = resolve_conflicting_output_path(output, outputs_, *stamp_, marker_);
  }
  // The same file under any spelling: a linked folder, a link or a hard link
  // in the output's place.
  if (util::path_equal(output, input) || util::is_same_file(output, input)) {
    return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
  }
  // Recorded only after the last refusal, so a refused input holds no name. Both collections must
  // grow together, since one detects clashes and the other helps to resolve them.
  keys_.insert(key_of(output));
  outputs_.push_back(output);
  return output;
}

std::string path_filename(const fs::path& path) { return util::path_name_text(path); }

// The three lists run in parallel, one entry for each input from `position` on: 5 inputs and
// position 3 give entries for indexes 3 and 4. A position at or past the end gives empty lists.
PendingInputs capture_pending_inputs(const std::vector<fs::path>& inputs, std::size_t position) {
  PendingInputs pending;
  for (std::size_t i = position; i < inputs.size(); ++i) {
    const fs::path& input = inputs[i];
    pending.paths.push_back(util::path_to_text(input));
    pending.names.push_back(path_filename(input));
    struct stat st {};
    // A file that cannot be read counts as 0 bytes and is not skipped, which keeps the lists the
    // same length.
    pending.bytes.push_back(::stat(input.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
  }
  return pending;
}

void fill_pending_inputs(tools::run::RunResult& result, const std::vector<fs::path>& inputs, std::size_t position) {
  PendingInputs pending = capture_pending_inputs(inputs, position);
  result.pending_input_paths = std::move(pending.paths);
  result.pending_input_names = std::move(pending.names);
  result.pending_input_bytes = std::move(pending.bytes);
}

}  // namespace tools::output_paths
