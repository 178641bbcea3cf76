#pragma once
/// File moves and copies that never replace an existing entry, fresh private
/// folders, and the test whether two paths name the same file.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace util {

namespace fs = std::filesystem;

/// Renames `from` to `to` only when nothing exists at `to` (EEXIST otherwise);
/// on a file system without no-replace renames a hard link plus unlink gives
/// the same guarantee. Fails with EXDEV across file systems.
Status move_no_replace(const fs::path& from, const fs::path& to);

/// Copies the bytes of `from` into a new file `to` made with O_EXCL (EEXIST when
/// the name is taken) and `mode` less the umask. A copy that fails part-way
/// removes the file it made.
Status copy_file_exclusive(const fs::path& from, const fs::path& to, mode_t mode = 0666);

/// Copies the bytes of `from` into `to`, an existing regular file (opened
/// without following a link and emptied first), gives it exactly `mode` and
/// flushes it to the disk. On failure `to` may hold part of the bytes: the
/// caller removes it.
Status copy_file_into(const fs::path& from, const fs::path& to, mode_t mode);

/// True when `a` and `b` name one file: equal by components, the same device
/// and inode (links followed), or equal once made canonical.
bool is_same_file(const fs::path& a, const fs::path& b);

}  // namespace util
