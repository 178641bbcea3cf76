#pragma once
/// The page's settings: a flat map of text keys to text values kept in
/// "preferences-v1.txt" below the support folder. The core stores them as
/// given and only lifts `default_file_ordering` out for the page.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace state::preferences {

/// The preferences file below the support folder.
inline constexpr const char* kPreferencesFileName = "preferences-v1.txt";
/// The first line of the file.
inline constexpr const char* kPreferencesHeader = "# Quarrendel preferences (v1)";

/// Stored settings, keys in byte order, each at most once.
struct Preferences {
  std::map<std::string, std::string> values;

  /// Reads the file text; never fails. Blank lines, lines starting (after
  /// white space) with "#" or ";" and lines without "=" are skipped; the key
  /// is the trimmed text before the first "=", the value the rest of the line
  /// byte for byte; a later line replaces an earlier one with the same key.
  static Preferences parse(std::string_view text);

  /// The file text: the header, then "key=value" per entry, each line ending in LF.
  std::string to_file_text() const;

  bool operator==(const Preferences&) const = default;
};

/// The single entry `default_file_ordering` = "filename_asc".
Preferences default_preferences();

/// Refuses an entry from the page that would not read back as it was saved,
/// or is too large to keep: a value over `util::kMaxCallerBytes` ("Preference
/// values can be at most 16 MiB."), checked first and without reading it,
/// a line break (LF or CR) in the key or value, a key holding "=" or starting
/// (after trimming) with "#" or ";", or text that is not UTF-8. Spaces around a
/// key are allowed (the key is stored trimmed); a value's are kept. The
/// error's message is one sentence for the page (code 0).
util::Status validate_preference_entry(std::string_view key, std::string_view value);

/// The answer of `get_preferences`.
struct PreferencesSnapshot {
  std::string default_file_ordering;  ///< "filename_asc" when the key is absent
  std::map<std::string, std::string> values;
  /// Sentences about damaged state files set aside since the last answer.
  std::vector<std::string> notices;
};

/// The snapshot of stored preferences (no notices).
PreferencesSnapshot snapshot_of(const Preferences& preferences);

/// {"default_file_ordering":…,"values":{…}} with keys in byte order, then
/// "notices":[…] only when there are any.
util::Json to_json(const PreferencesSnapshot& snapshot);

/// Writes the whole file below `root` atomically, creating missing folders.
/// An entry that would break the file (an LF, a key with "=" or a leading "#"
/// or ";", text that is not UTF-8) fails the write and nothing is written.
util::Status write_preferences_to_root(const std::filesystem::path& root, const Preferences& preferences);

/// Reads the file below `root`; when it does not exist, writes and answers the
/// defaults. A file that is not UTF-8 or holds a line that is neither blank, a
/// comment nor "key=value" is set aside as a damaged copy (see
/// `damaged_files::set_aside`), replaced by the defaults, and a notice for the
/// page is queued. Any other read failure (no permission, a folder in its
/// place) is the error, and nothing is written.
util::Result<Preferences> load_or_create_preferences_from_root(const std::filesystem::path& root);

}  // namespace state::preferences
