#include "tools/runtime/places/temp_names.h"

#include <unistd.h>

#include <cerrno>

#include "util/path_text.h"
#include "util/text.h"

namespace tools::temp_names {

namespace {

constexpr std::size_t kUsualLimit = 255;
constexpr std::string_view kRandomPart = "XXXXXX";

}  // namespace

std::size_t name_limit(const fs::path& folder) {
  fs::path at = folder.empty() ? fs::path(".") : folder;
  // A folder made only later (an output folder) has the limit of the file
  // system it will be made on, which is its nearest existing ancestor's.
  for (int depth = 0; depth < 256; ++depth) {
    errno = 0;
    const long limit = ::pathconf(at.c_str(), _PC_NAME_MAX);
    if (limit > 0) return static_cast<std::size_t>(limit);
    if (errno != ENOENT && errno != ENOTDIR) break;
    const auto parent = util::path_parent(at);
    if (!parent || parent->empty()) {
      if (at == ".") break;
      at = at.is_absolute() ? fs::path("/") : fs::path(".");
      continue;
    }
    at = *parent;
  }
  return kUsualLimit;
}

std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Back off over continuation bytes to the start of the sequence the cut
  // falls in; that sequence is left out whole.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string fitted_name(std::string_view stem, std::string_view rest, std::size_t limit) {
  const std::size_t room = limit > rest.size() ? limit - rest.size() : 0;
  std::string name(utf8_prefix(stem, room));
  name += rest;
  return name;
}

std::string fitted_name_in(const fs::path& folder, std::string_view stem, std::string_view rest) {
  if (stem.size() + rest.size() <= 14) return std::string(stem) + std::string(rest);  // fits every file system
  return fitted_name(stem, rest, name_limit(folder));
}

// Asked each time: a forked child (a test's) has a process id of its own.
std::string pid_text() { return util::to_text(static_cast<long long>(::getpid())); }

std::string temp_pattern(const fs::path& folder, std::string_view stem, std::string_view tag,
                         std::string_view extension) {
  std::string rest(tag);
  rest += pid_text();
  rest += '-';
  rest += kRandomPart;
  if (!extension.empty()) {
    rest += '.';
    rest += extension;
  }
  return (folder / fitted_name_in(folder, stem, rest)).native();
}

bool names_process(std::string_view name, std::string_view pid) {
  if (pid.empty()) return false;
  const std::string mark = "-" + std::string(pid) + "-";
  return name.find(mark) != std::string_view::npos;
}

}  // namespace tools::temp_names
