/*
 * Derives message texts and comparison keys from a path's last component, and spots text that
 * lossy decoding may have altered.
 */
#include "tools/files/duplicate_names.h"

#include <optional>
#include <utility>

#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::duplicate_finder {

util::Error fail(std::string message) { return util::Error{0, std::move(message)}; }

std::string file_name_text(const fs::path& path) {
  std::optional<std::string> name = util::path_file_name(path);
  if (!name || !util::is_valid_utf8(*name)) return "file";
  return *name;
}

std::string failure_entry(const fs::path& path, std::string_view reason) {
  return util::format_text("{} ({})", file_name_text(path), reason);
}

std::string name_key(const fs::path& path) {
  std::optional<std::string> name = util::path_file_name(path);
  // Paths without a file name all share the empty key.
  return name ? util::ascii_lower(*name) : std::string();
}

// Searches for the three UTF-8 bytes of U+FFFD, so a name that truly contains that character
// matches too.
bool holds_replacement(std::string_view text) { return text.find("\xEF\xBF\xBD") != std::string_view::npos; }

}  // namespace tools::duplicate_finder
