/*
 * Splits paths into components by their text alone, without asking the file system, and answers
 * names, parents, order and prefixes from those lists. Repeated or trailing slashes and inner "."
 * parts therefore make no difference there, while ".." stays a component and is not resolved.
 */
#include "util/path_text.h"

#include "util/utf8.h"

namespace util {
namespace {

// The numbers are the sort order `path_compare` uses between components of different kinds.
enum class Kind { Root = 0, Current = 1, Parent = 2, Normal = 3 };

Kind kind_of(const std::string& c) {
  if (c == "/") return Kind::Root;
  if (c == ".") return Kind::Current;
  if (c == "..") return Kind::Parent;
  return Kind::Normal;
}

}  // namespace

std::vector<std::string> path_components(const fs::path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    i = 1;
  } else if (s == "." || s.rfind("./", 0) == 0) {
    out.emplace_back(".");
    // Resuming at the slash after "." yields an empty part, which the loop drops: "./a//b/./c/"
    // gives ".", "a", "b", "c".
    i = 1;
  }
  while (i < s.size()) {
    size_t next = s.find('/', i);
    if (next == std::string::npos) next = s.size();
    std::string part = s.substr(i, next - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = next + 1;
  }
  return out;
}

std::optional<std::string> path_file_name(const fs::path& p) {
  auto parts = path_components(p);
  if (parts.empty() || kind_of(parts.back()) != Kind::Normal) return std::nullopt;
  return parts.back();
}

namespace {
/// Splits a file name at its last dot the way the stem/extension pair needs.
void split_name(const std::string& name, std::optional<std::string>& stem,
                std::optional<std::string>& ext) {
  size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".profile" is all stem. "a.tar.gz" splits into "a.tar" and
  // "gz", and "a." has an empty extension rather than none.
  if (dot == std::string::npos || dot == 0) {
    stem = name;
    ext.reset();
    return;
  }
  stem = name.substr(0, dot);
  ext = name.substr(dot + 1);
}
}  // namespace

std::optional<std::string> path_file_stem(const fs::path& p) {
  auto name = path_file_name(p);
  if (!name) return std::nullopt;
  std::optional<std::string> stem, ext;
  split_name(*name, stem, ext);
  return stem;
}

std::optional<std::string> path_extension(const fs::path& p) {
  auto name = path_file_name(p);
  if (!name) return std::nullopt;
  std::optional<std::string> stem, ext;
  split_name(*name, stem, ext);
  return ext;
}

std::optional<fs::path> path_parent(const fs::path& p) {
  auto parts = path_components(p);
  if (parts.empty()) return std::nullopt;
  Kind last = kind_of(parts.back());
  // The root and the empty path have no parent, but a lone "a" has one: the empty path.
  if (last == Kind::Root) return std::nullopt;
  parts.pop_back();
  fs::path out;
  for (const auto& part : parts) out /= part;
  return out;
}

int path_compare(const fs::path& a, const fs::path& b) {
  auto ca = path_components(a), cb = path_components(b);
  size_t n = std::min(ca.size(), cb.size());
  // Comparing whole components puts "a/b" before "a-b", though "-" sorts before "/" as a byte.
  for (size_t i = 0; i < n; ++i) {
    Kind ka = kind_of(ca[i]), kb = kind_of(cb[i]);
    if (ka != kb) return static_cast<int>(ka) < static_cast<int>(kb) ? -1 : 1;
    int c = ca[i].compare(cb[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (ca.size() == cb.size()) return 0;
  return ca.size() < cb.size() ? -1 : 1;
}

bool path_less(const fs::path& a, const fs::path& b) { return path_compare(a, b) < 0; }
bool path_equal(const fs::path& a, const fs::path& b) { return path_compare(a, b) == 0; }

bool path_starts_with(const fs::path& p, const fs::path& base) {
  auto cp = path_components(p), cb = path_components(base);
  if (cb.size() > cp.size()) return false;
  // Whole components must match, so "/ab" does not start with "/a"; an empty base matches every
  // path.
  for (size_t i = 0; i < cb.size(); ++i)
    if (cp[i] != cb[i]) return false;
  return true;
}

std::string path_to_text(const fs::path& p) { return decode_utf8_lossy(p.native()); }

std::string path_name_text(const fs::path& p) {
  auto name = path_file_name(p);
  // A path ending in the root, "." or ".." has no file name, so its whole text is used.
  return decode_utf8_lossy(name ? *name : p.native());
}

}  // namespace util
