#pragma once
/// Path helpers with the meaning the whole program relies on. They look only at
/// the text of a path and never touch the file system.
///
/// A path's components: "/" at the start is the root; empty parts and "." are
/// dropped except a "." at the very start; ".." is kept. So the file name of
/// "dir/" is "dir", of "a/." is "a", and of "a/.." or "/" there is none.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace util {

namespace fs = std::filesystem;

/// The components as native byte strings, the root as "/".
std::vector<std::string> path_components(const fs::path& p);

/// The last component when it is a normal name (not the root, "." or "..").
std::optional<std::string> path_file_name(const fs::path& p);
/// The file name before its last "."; a name that starts with its only "."
/// (".bashrc") is all stem. None when there is no file name.
std::optional<std::string> path_file_stem(const fs::path& p);
/// The text after the last "." of the file name ("" for "a."); none for
/// ".bashrc", "a" and paths without a file name.
std::optional<std::string> path_extension(const fs::path& p);
/// The path without its last component; none for the root and the empty path.
std::optional<fs::path> path_parent(const fs::path& p);

/// Compares component by component (root first, then ".", "..", names by
/// their bytes), so "a/b" sorts before "a-b".
int path_compare(const fs::path& a, const fs::path& b);
bool path_less(const fs::path& a, const fs::path& b);
/// Equal by components: "a//b/" equals "a/b".
bool path_equal(const fs::path& a, const fs::path& b);
/// True when `p` is `base` or lies below it, by components.
bool path_starts_with(const fs::path& p, const fs::path& base);

/// The path as UTF-8 text for the page, ill-formed bytes replaced by U+FFFD.
std::string path_to_text(const fs::path& p);
/// The file name as text for the page; the whole path's text when there is none.
std::string path_name_text(const fs::path& p);

}  // namespace util
