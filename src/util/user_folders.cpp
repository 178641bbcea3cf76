/*
 * Finds the user's folders from environment variables, the password database and the desktop's
 * settings file. A lookup in user_folder settles the home folder first, then the configuration
 * folder, then reads the settings text and picks the entry for the wanted kind. That entry ends in
 * one of three states, and only an unnamed folder goes on to the default below the home folder.
 * Nothing is cached between calls.
 */
#include "util/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/env.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/text.h"

namespace util {

std::optional<fs::path> home_folder() {
  if (auto home = env_folder("HOME")) return home;
  if (auto home = env_folder("USERPROFILE")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest, so a fixed size stands in.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when the account has no entry, and then only `found` being null
  // tells. The entry's strings lie in `buffer`, so the folder is copied into a path before
  // returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

namespace {

std::string_view settings_key(UserFolder kind) {
  switch (kind) {
    case UserFolder::desktop: return "XDG_DESKTOP_DIR";
    case UserFolder::downloads: return "XDG_DOWNLOAD_DIR";
    case UserFolder::documents: return "XDG_DOCUMENTS_DIR";
    case UserFolder::pictures: return "XDG_PICTURES_DIR";
    case UserFolder::videos: return "XDG_VIDEOS_DIR";
    case UserFolder::music: return "XDG_MUSIC_DIR";
  }
  return "";
}

// The names xdg-user-dirs gives the folders on a new account.
std::string_view default_name(UserFolder kind) {
  switch (kind) {
    case UserFolder::desktop: return "Desktop";
    case UserFolder::downloads: return "Downloads";
    case UserFolder::documents: return "Documents";
    case UserFolder::pictures: return "Pictures";
    case UserFolder::videos: return "Videos";
    case UserFolder::music: return "Music";
  }
  return "";
}

// `turned_off` is a final answer of no folder, while `not_named` still lets user_folder try the
// default. Only `named` comes with a path.
enum class EntryState { named, turned_off, not_named };

struct Entry {
  EntryState state = EntryState::not_named;
  fs::path path;
};

// The settings file quotes its values like a shell: "$HOME/Desktop" or an
// absolute path, with backslash escapes.
std::optional<std::string> unquote(std::string_view value) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // A backslash gives way to the character after it, so "a\"b" in the file reads as a"b. One
    // directly before the closing quote has nothing to escape and is kept.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

Entry read_user_dirs_entry(std::string_view text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  for (std::string_view line : split_lines(text)) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    // Lines that do not match or cannot be read are skipped without clearing `found`, so a bad
    // later line does not undo a good earlier one.
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
    auto value = unquote(trim(line.substr(eq + 1)));
    if (!value) continue;
    fs::path path;
    // The sixth character must be a slash or absent, so "$HOMEX/a" is not mistaken for a path
    // below the home folder.
    if (value->rfind("$HOME", 0) == 0 && (value->size() == 5 || (*value)[5] == '/')) {
      // The leading slashes must go, because joining an absolute path to `home` would discard
      // `home`: "$HOME//Music" leaves "Music".
      std::string rest = value->substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
      path = rest.empty() ? home : home / rest;
    } else if (!value->empty() && value->front() == '/') {
      path = *value;
    } else {
      continue;
    }
    found = path;  // a later line wins, as in the shell that reads the file
  }
  if (!found) return {};
  // Comparing by components also catches the home folder written with a trailing slash.
  if (path_equal(*found, home)) return {EntryState::turned_off, {}};
  return {EntryState::named, *found};
}

}  // namespace

std::optional<fs::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                              const fs::path& home) {
  Entry entry = read_user_dirs_entry(text, key, home);
  if (entry.state != EntryState::named) return std::nullopt;
  return entry.path;
}

std::optional<fs::path> xdg_base_folder(const std::optional<fs::path>& value, const std::optional<fs::path>& home,
                                        std::string_view below_home) {
  if (value && value->is_absolute()) return *value;
  // An empty home would make the result a relative path.
  if (!home || home->empty()) return std::nullopt;
  return *home / std::string(below_home);
}

std::optional<fs::path> xdg_base_folder(const char* name, std::string_view below_home) {
  return xdg_base_folder(env_folder(name), home_folder(), below_home);
}

std::optional<fs::path> user_folder(UserFolder kind) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  const std::optional<fs::path> config = xdg_base_folder(env_folder("XDG_CONFIG_HOME"), home, ".config");
  if (!config) return std::nullopt;
  if (auto text = read_file_bytes(*config / "user-dirs.dirs")) {
    Entry entry = read_user_dirs_entry(*text, settings_key(kind), *home);
    if (entry.state == EntryState::named) return entry.path;
    // Returning here keeps a folder the user turned off from coming back through the default, even
    // when that folder exists.
    if (entry.state == EntryState::turned_off) return std::nullopt;
  }
  // Accounts made without xdg-user-dirs (or before it first ran) still have
  // the usual folders; they are taken only when they are really there.
  fs::path fallback = *home / std::string(default_name(kind));
  std::error_code ec;
  // With the error code passed in, a failed check does not throw and counts as no folder.
  if (fs::is_directory(fallback, ec)) return fallback;
  return std::nullopt;
}

fs::path temporary_folder() {
  if (auto tmp = env_folder("TMPDIR")) return *tmp;
  return fs::path("/tmp");
}

}  // namespace util
