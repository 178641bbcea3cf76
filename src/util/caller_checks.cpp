/*
 * Judges a path by its bytes alone, the NUL test first; an accepted path may still name nothing
 * that exists.
 */
#include "util/caller_checks.h"

#include "util/text.h"
#include "util/utf8.h"

namespace util {

std::optional<std::string> refused_caller_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::string(kNulInPath);
  if (path.empty() || path.front() != '/') {
    return format_text("'{}' is not a full path.", decode_utf8_lossy(path));
  }
  return std::nullopt;
}

}  // namespace util
