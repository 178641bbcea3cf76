#pragma once
/// How the duplicate finder names files: in its messages, and by name as a
/// comparison key. Shared by the walk, the comparison and the actions.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tools::duplicate_finder {

namespace fs = std::filesystem;

/// An error value holding only `message`.
util::Error fail(std::string message);

/// The file name as text for messages; "file" when there is none or it is not
/// valid UTF-8.
std::string file_name_text(const fs::path& path);

/// "{name} ({reason})".
std::string failure_entry(const fs::path& path, std::string_view reason);

/// Raw name bytes with only A-Z folded, so names that are not valid UTF-8
/// still key apart from each other.
std::string name_key(const fs::path& path);

/// Text holding U+FFFD may stand for bytes that were no UTF-8, so it can name
/// another file than the one shown, or none: nothing is done through it.
bool holds_replacement(std::string_view text);

}  // namespace tools::duplicate_finder
