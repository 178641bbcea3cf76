#pragma once
/// Reading environment variables. Every call reads the environment again.

#include <filesystem>
#include <optional>
#include <string>

namespace util {

/// The raw bytes of a variable, or none when it is not set. A value that is
/// empty or only white space counts as not set: "HOME=" names no folder.
std::optional<std::string> env_raw(const char* name);
/// The value when it is set and valid UTF-8; none otherwise.
std::optional<std::string> env_text(const char* name);
/// The value when it is set, valid UTF-8 and not blank (white space only).
std::optional<std::string> env_text_not_blank(const char* name);

/// The folder a variable names (HOME, TMPDIR, the XDG_* folders): its raw
/// bytes when it is set, not blank and a full path; none otherwise. A
/// relative value would name a place below whatever the working folder is,
/// so it counts as unset, as a blank one does. The one rule every reader of
/// such a variable goes through.
std::optional<std::filesystem::path> env_folder(const char* name);

}  // namespace util
