#include "state/preferences.h"

#include "state/damaged_files.h"
#include "state/io.h"
#include "util/caller_checks.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace state::preferences {

namespace fs = std::filesystem;

namespace {

constexpr const char* kValueLineBreak = "Preference values cannot contain line breaks.";
constexpr const char* kKeyLineBreak = "Preference names cannot contain line breaks.";
constexpr const char* kSetAside =
    "Your settings could not be read, so Quarrendel went back to its default settings and kept the old file as "
    "'{}'.";
constexpr const char* kCouldNotSetAside = "Your settings file '{}' could not be read, and no copy of it could be kept: {}.";

// What `write_preferences_to_root` refuses: anything that would forge, hide or
// rename a line of the file, or make the whole file unreadable. Whatever
// `parse` produced passes, so a stored file can always be rewritten.
util::Status check_entry_reads_back(std::string_view key, std::string_view value) {
  if (!util::is_valid_utf8(key) || !util::is_valid_utf8(value))
    return util::Error{0, "Preferences must be valid UTF-8 text."};
  if (value.find('\n') != std::string_view::npos) return util::Error{0, kValueLineBreak};
  if (key.find('\n') != std::string_view::npos) return util::Error{0, kKeyLineBreak};
  if (key.find('=') != std::string_view::npos) return util::Error{0, "Preference names cannot contain \"=\"."};
  std::string_view trimmed = util::trim(key);
  if (!trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';'))
    return util::Error{0, "Preference names cannot begin with \"#\" or \";\"."};
  return util::ok_status();
}

// Whether every line of the file means something to `parse`: a line it would
// skip for want of "=" would be gone after the next save.
bool reads_back_whole(std::string_view text) {
  if (!util::is_valid_utf8(text)) return false;
  for (std::string_view raw : util::split_lines(text)) {
    std::string_view line = util::trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.find('=') == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

Preferences Preferences::parse(std::string_view text) {
  Preferences out;
  for (std::string_view raw : util::split_lines(text)) {
    std::string_view line = util::trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    auto eq = raw.find('=');
    if (eq == std::string_view::npos) continue;
    // A value is kept byte for byte: "  /data/my folder  " is another folder
    // than "/data/my folder".
    out.values[std::string(util::trim(raw.substr(0, eq)))] = std::string(raw.substr(eq + 1));
  }
  return out;
}

std::string Preferences::to_file_text() const {
  std::string text = std::string(kPreferencesHeader) + "\n";
  for (const auto& [key, value] : values) {
    text += key;
    text += '=';
    text += value;
    text += '\n';
  }
  return text;
}

Preferences default_preferences() {
  Preferences p;
  p.values["default_file_ordering"] = "filename_asc";
  return p;
}

util::Status validate_preference_entry(std::string_view key, std::string_view value) {
  if (value.size() > util::kMaxCallerBytes) return util::Error{0, "Preference values can be at most 16 MiB."};
  // A CR alone does not end a line for `parse`, but the page has no business
  // sending one and other readers of the file would see a line break.
  if (value.find('\r') != std::string_view::npos) return util::Error{0, kValueLineBreak};
  if (key.find('\r') != std::string_view::npos) return util::Error{0, kKeyLineBreak};
  return check_entry_reads_back(key, value);
}

PreferencesSnapshot snapshot_of(const Preferences& preferences) {
  PreferencesSnapshot s;
  auto it = preferences.values.find("default_file_ordering");
  s.default_file_ordering = it != preferences.values.end() ? it->second : "filename_asc";
  s.values = preferences.values;
  return s;
}

util::Json to_json(const PreferencesSnapshot& snapshot) {
  util::Json values = util::Json::object();
  for (const auto& [key, value] : snapshot.values) values[key] = value;
  util::Json j = util::Json::object();
  j["default_file_ordering"] = snapshot.default_file_ordering;
  j["values"] = std::move(values);
  if (!snapshot.notices.empty()) j["notices"] = snapshot.notices;
  return j;
}

util::Status write_preferences_to_root(const fs::path& root, const Preferences& preferences) {
  for (const auto& [key, value] : preferences.values) {
    auto valid = check_entry_reads_back(key, value);
    if (!valid) return valid;
  }
  return io::write_support_file_to_root(root, kPreferencesFileName, preferences.to_file_text());
}

util::Result<Preferences> load_or_create_preferences_from_root(const fs::path& root) {
  const fs::path file = root / kPreferencesFileName;
  auto read = damaged_files::read_state_file(file);
  if (!read) {
    if (!read.error().not_found()) return read.error();
    Preferences defaults = default_preferences();
    auto written = write_preferences_to_root(root, defaults);
    if (!written) return written.error();
    return defaults;
  }
  if (reads_back_whole(read->bytes)) return Preferences::parse(read->bytes);

  Preferences defaults = default_preferences();
  auto kept = damaged_files::set_aside(file, *read, defaults.to_file_text());
  if (!kept) {
    return util::Error{kept.error().code,
                       util::format_text(kCouldNotSetAside, util::path_to_text(file), kept.error().message)};
  }
  damaged_files::post_notice(util::format_text(kSetAside, util::path_to_text(*kept)));
  return defaults;
}

}  // namespace state::preferences
