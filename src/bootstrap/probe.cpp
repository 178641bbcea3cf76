/*
 * Runs the system's own copies of the helpers to learn their versions, and keeps a process-wide
 * record of which ones may be used in place of a download. For each eligible catalog section the
 * output is cut at white space, the first version-like piece is taken from it, and that version is
 * held against the required one. The outcome goes into a map behind a mutex, where the lookup
 * functions read it. Decisions last until they are reset or replaced, so a caller resets them
 * before probing a new catalog.
 */
#include "bootstrap/probe.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "bootstrap/versions.h"
#include "core/tool_paths.h"
#include "util/plain_name.h"
#include "util/text.h"

namespace bootstrap::probe {

namespace {

// The mutex guards the map; each access takes it for that one step only, so a reset followed by a
// probe is not one atomic change.
struct Decisions {
  std::mutex mutex;
  std::map<std::string, ProbeDecision, std::less<>> map;
};

Decisions& decisions() {
  static Decisions instance;
  return instance;
}

// One code point of well-formed UTF-8 at `i` (the probe's output has been
// decoded already); a stray byte counts as itself.
char32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length. The two bytes C2 A0 are read as length 2:
  // 0x02 shifted by six, joined with 0x20, gives 0xA0, the no-break space.
  size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, which keeps the reads below
  // inside the view.
  if (i + length > s.size()) length = 1;
  char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += length;
  return cp;
}

// The pieces are views into s, so its text must outlive them. Runs of white space give no empty
// pieces.
std::vector<std::string_view> split_at_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  size_t start = 0;
  bool in_piece = false;
  while (i < s.size()) {
    // Remembered because next_code_point moves i past the character, while a piece has to end
    // before the space.
    size_t at = i;
    char32_t cp = next_code_point(s, i);
    if (util::is_unicode_space(cp)) {
      if (in_piece) pieces.push_back(s.substr(start, at - start));
      in_piece = false;
    } else if (!in_piece) {
      start = at;
      in_piece = true;
    }
  }
  if (in_piece) pieces.push_back(s.substr(start));
  return pieces;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_version_char(char c) { return is_digit(c) || c == '.' || c == 'v' || c == 'n'; }

// Accepts one leading "+", but gives nothing for an empty part, a lone "+", any other character or
// a number beyond 64 bits.
std::optional<uint64_t> read_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value cannot wrap. With 1844674407370955161 read so far, a
    // further 5 still fits and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

void reset_probe_decisions() {
  std::lock_guard<std::mutex> lock(decisions().mutex);
  decisions().map.clear();
}

void record_probe_decision(std::string_view section, bool use_system, std::string system_version) {
  std::lock_guard<std::mutex> lock(decisions().mutex);
  decisions().map.insert_or_assign(std::string(section), ProbeDecision{std::move(system_version), use_system});
}

bool use_system_for_section(std::string_view section) {
  std::lock_guard<std::mutex> lock(decisions().mutex);
  auto it = decisions().map.find(section);
  return it != decisions().map.end() && it->second.use_system;
}

std::string system_version_for_section(std::string_view section) {
  std::lock_guard<std::mutex> lock(decisions().mutex);
  auto it = decisions().map.find(section);
  return it == decisions().map.end() ? std::string() : it->second.system_version;
}

std::string_view version_argument_for(std::string_view name) {
  if (name == "ffmpeg" || name == "ffprobe") return "-version";
  if (name == "pdfcpu") return "version";
  return "--version";
}

void apply_tool_probe_for_catalog(const catalog::Catalog& catalog, std::chrono::milliseconds time_limit) {
  // Records nothing, so after a reset every section reads as not using the system copy.
  if (tool_paths::force_bundled_tools()) return;
  for (const std::string& section : catalog.tool_sections()) {
    auto eligible = catalog.value(section, "system_eligible");
    if (!eligible || !util::equals_ignore_ascii_case(*eligible, "true")) continue;
    auto required = versions::tool_comparable_version(catalog, section);
    if (!required) continue;
    // Drops the five characters of "tool.", giving "ffmpeg" for "tool.ffmpeg". substr throws on a
    // shorter string, so this relies on tool_sections giving prefixed names.
    std::string name = section.substr(5);
    // Started by bare name: a name holding "/" would be run as a path.
    if (!util::is_plain_file_name(name)) continue;
    std::string output;
    auto run = process::run_process_capture(process::ProcessRequest(name).arg(version_argument_for(name)), time_limit);
    // A failed start or a timeout leaves output empty; the version is then empty too and is
    // refused below.
    if (run && !run->timed_out) output = run->stdout;
    std::string version = parse_tool_version_from_stdout(output);
    bool accepted = system_tool_major_satisfies(version, *required);
    record_probe_decision(section, accepted, accepted ? version : std::string());
  }
}

std::string parse_tool_version_from_stdout(std::string_view output) {
  // In "ffmpeg version n8.1.1-static" the first word is trimmed to nothing and the second to
  // "ersion", which does not start with a digit. The third loses "-static" and then its "n",
  // leaving "8.1.1".
  for (std::string_view piece : split_at_white_space(output)) {
    while (!piece.empty() && !is_version_char(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && !is_version_char(piece.back())) piece.remove_suffix(1);
    while (!piece.empty() && (piece.front() == 'v' || piece.front() == 'n')) piece.remove_prefix(1);
    if (piece.empty() || !is_digit(piece.front())) continue;
    // Trimming works only from the ends, so "8.1-rc2" arrives here whole; the scan stops at the
    // hyphen and gives "8.1".
    size_t end = 0;
    while (end < piece.size() && (is_digit(piece[end]) || piece[end] == '.')) ++end;
    return std::string(piece.substr(0, end));
  }
  return {};
}

bool system_tool_major_satisfies(std::string_view system_version, std::string_view required_version) {
  if (system_version.empty() || required_version.empty()) return false;
  if (system_version == "development" || required_version == "development") return false;
  std::vector<std::string_view> have = util::split(system_version, '.');
  std::vector<std::string_view> want = util::split(required_version, '.');
  auto have_major = read_number(have[0]);
  auto want_major = read_number(want[0]);
  if (!have_major || !want_major || *have_major != *want_major) return false;
  // With major 0 the minor has to match as well, so 0.9.1 does not satisfy a required 0.8.0.
  if (*have_major == 0) {
    if (have.size() < 2 || want.size() < 2) return false;
    auto have_minor = read_number(have[1]);
    auto want_minor = read_number(want[1]);
    if (!have_minor || !want_minor || *have_minor != *want_minor) return false;
  }
  // Only versions of the same line get this far: 8.1.1 passes for a required 8.1.0, while 8.0.9 is
  // refused as older.
  return versions::compare_dot_separated_release_versions(system_version, required_version) !=
         std::strong_ordering::less;
}

}  // namespace bootstrap::probe
