#pragma once
/// Guards shared by the disk clean-up scanner and the temporary files
/// cleaner: the protected-path tests that keep both away from the operating
/// system's own folders, and the byte text for people.
/// Pure functions of their arguments and the file system; no state, never
/// fail, any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tools::protected_paths {

namespace fs = std::filesystem;

/// The text the protected tests compare: the path's bytes with ill-formed
/// UTF-8 replaced by U+FFFD and every backslash turned into a slash; nothing
/// else changes (no case folding, no trailing-slash or dot removal).
std::string protected_path_text(const fs::path& path);

/// True when the path text is "/", "C:" or "C:/", or begins with one of the
/// protected prefixes ("/usr", "/etc", ...; a plain text prefix, so "/usrdata"
/// counts). The empty path is not protected. Never touches the disk.
bool is_blocked_spelling(const fs::path& path);

/// `is_blocked_spelling` of the path, or else of its canonical form (links
/// resolved) when that exists and differs from the path; so a link into /etc
/// is protected, and a path that does not exist is judged by its text alone.
bool is_blocked_path(const fs::path& path);

/// The canonical form of `path` (absolute, links resolved), or none when the
/// path cannot be resolved (missing, unreadable, dangling link).
std::optional<fs::path> canonical_path(const fs::path& path);

/// Bytes for people: "0 B" for 0 or less, "512 B" below 1024, otherwise
/// steps of 1024 up to terabytes with one decimal ("1.5 KB", "1024.0 KB").
std::string format_bytes(int64_t bytes);

}  // namespace tools::protected_paths
