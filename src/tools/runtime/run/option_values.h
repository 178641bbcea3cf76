#pragma once
/// The forms a run option may take before it becomes part of an ffmpeg
/// argument or filter graph: numbers and each field's own words only, so no
/// text a caller sends can add a filter, an option or a protocol. Every check
/// answers "'{value}' is not a valid value for {field}." (or, for a path, the
/// local-file sentence). Pure: nothing here touches the disk.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"
#include "util/text.h"

namespace tools::option_values {

/// "'{value}' is not a valid value for {field}."
util::Error invalid_value(std::string_view value, std::string_view field);

/// The whole text as a finite decimal number ("30", "7.5", "+2", "-1", "1e3"),
/// as `util::parse_decimal` reads it; nothing is trimmed. None for anything
/// else ("", "nan", "30,fps=1").
inline std::optional<double> read_number(std::string_view text) { return util::parse_decimal(text); }

/// An ffmpeg frame size "W:H": each side a whole number from 1 to 16384, or
/// -1 or -2 (keep the aspect ratio). Empty is allowed (keep the input's size).
util::Status check_scale(std::string_view value, std::string_view field);

/// A rate: a finite decimal number above 0. Empty is allowed (keep the
/// input's rate).
util::Status check_rate(std::string_view value, std::string_view field);

/// A comma-separated list of finite decimal numbers, blanks around each
/// allowed; an empty text is an empty list.
util::Status check_number_list(std::string_view value, std::string_view field);

/// A file the helpers may read: a local path, never a link or protocol text
/// ("http://...", "concat:a|b", "file:x", "pipe:0", "data:...") that ffmpeg
/// would open as such. An empty path is allowed (the tool says what is
/// missing). Refused with "{field} must be a file on this computer, not '{path}'."
util::Status check_local_file(const std::filesystem::path& path, std::string_view field);

}  // namespace tools::option_values
