#pragma once
/// The user's standard folders as the desktop defines them: the home folder
/// and the xdg-user-dirs settings ("user-dirs.dirs" in the configuration
/// folder). Every call reads the environment and the settings file again.

#include <filesystem>
#include <optional>
#include <string_view>

namespace util {

namespace fs = std::filesystem;

enum class UserFolder { desktop, downloads, documents, pictures, videos, music };

/// The one home folder every reader uses: HOME when it names a full path,
/// else USERPROFILE when that does (both through `env_folder`), else the
/// account's home from the password database; none when nothing names one.
std::optional<fs::path> home_folder();

/// A base folder named by an XDG variable (the configuration or cache folder):
/// `value`, the variable's, when it is a full path, else `below_home` under
/// `home`; none when neither names one. A relative value would land wherever
/// the working folder is, so it counts as unset, as a blank one does.
std::optional<fs::path> xdg_base_folder(const std::optional<fs::path>& value, const std::optional<fs::path>& home,
                                        std::string_view below_home);

/// The same for the variable `name` and the home folder now.
std::optional<fs::path> xdg_base_folder(const char* name, std::string_view below_home);

/// The folder the desktop's settings name for `kind`, unchecked on disk. Where
/// the settings file cannot be read or does not name the folder, the standard
/// default below the home folder ("Desktop", "Downloads", "Documents",
/// "Pictures", "Videos", "Music") when it is an existing folder. None when the
/// settings name the home folder itself (their way of turning a folder off),
/// or when nothing is named and the default folder does not exist.
std::optional<fs::path> user_folder(UserFolder kind);

/// The value of one "XDG_<NAME>_DIR" line of a user-dirs.dirs text, with
/// "$HOME" expanded from `home`; none when the line is missing or unreadable.
/// Exposed for tests.
std::optional<fs::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                              const fs::path& home);

/// TMPDIR when it names a full path (`env_folder`), else "/tmp".
fs::path temporary_folder();

}  // namespace util
