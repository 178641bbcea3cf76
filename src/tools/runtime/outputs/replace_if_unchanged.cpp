#include "tools/runtime/outputs/replace_if_unchanged.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/places/temp_names.h"
#include "util/owned_fd.h"
#include "util/path_text.h"
#include "util/result.h"
#include "util/utf8.h"

namespace tools::in_place {

namespace {

using End = ReplaceOutcome::End;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/// The file that was read, as a rename of ours leaves it: renaming moves the
/// change time of the file renamed, so that one is not compared.
bool same_file(const struct stat& st, const ReadFile& read) {
  return S_ISREG(st.st_mode) && st.st_dev == read.device && st.st_ino == read.inode && st.st_size == read.size &&
         same_time(st.st_mtim, read.modified);
}

/// The file that was read, untouched since: a write moves the change time
/// even when the modification time is set back afterwards.
bool unchanged(const struct stat& st, const ReadFile& read) {
  return same_file(st, read) && same_time(st.st_ctim, read.changed);
}

bool name_holds(int dir, const char* name, const ReadFile& read, bool (*test)(const struct stat&, const ReadFile&)) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && test(st, read);
}

/// The folder `folder` opened for the calls made relative to it.
util::OwnedFd open_folder(const fs::path& folder) {
  return util::OwnedFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

ReplaceOutcome ended(End end, int error = 0, fs::path left_at = {}) {
  return {end, std::move(left_at), error ? util::system_error_text(error) : std::string()};
}

/// A fresh name "{stem}-quarrendel-backup-XXXXXX.{ext}" in the folder, held
/// by an empty file of ours. It carries no process id: the start-up sweep
/// must never take it, as it may hold the user's only copy.
std::optional<std::string> fresh_backup_name(const fs::path& folder, const fs::path& target) {
  const auto stem = util::path_file_stem(target);
  const auto extension = util::path_extension(target);
  const std::string suffix = "." + (extension ? util::decode_utf8_lossy(*extension) : std::string("pdf"));
  std::string name = temp_names::fitted_name_in(folder, stem ? util::decode_utf8_lossy(*stem) : std::string("output"),
                                                "-quarrendel-backup-XXXXXX" + suffix);
  std::string pattern = (folder / name).native();
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return fs::path(pattern).filename().native();
}

/// Two renames where the file system cannot swap: the read file goes to a
/// backup name first (and back when it turns out to be another), and the
/// copy takes the name only while nothing else has taken it.
ReplaceOutcome replace_by_backup(const fs::path& replacement, const fs::path& folder, int dir, const char* name,
                                 const ReadFile& read) {
  const std::optional<std::string> backup = fresh_backup_name(folder, fs::path(name));
  if (!backup) {
    const int error = errno;
    ::unlink(replacement.c_str());
    return ended(End::not_prepared, error);
  }
  if (::renameat(dir, name, dir, backup->c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir, backup->c_str(), 0);
    ::unlink(replacement.c_str());
    return ended(error == ENOENT ? End::changed : End::not_prepared, error);
  }
  if (!name_holds(dir, backup->c_str(), read, same_file)) {
    // A file that came in between was moved: it goes back where it was.
    if (::renameat2(dir, backup->c_str(), dir, name, RENAME_NOREPLACE) == 0) {
      ::unlink(replacement.c_str());
      return ended(End::changed);
    }
    ::unlink(replacement.c_str());
    return ended(End::original_left_aside, errno, folder / *backup);
  }
  if (::renameat2(AT_FDCWD, replacement.c_str(), dir, name, RENAME_NOREPLACE) == 0) {
    ::unlinkat(dir, backup->c_str(), 0);
    return ended(End::replaced);
  }
  const int error = errno;
  ::unlink(replacement.c_str());
  if (error == EEXIST) {
    // The user put a new file at the name meanwhile: it stays, and the read
    // file it replaced goes as it would have without us.
    ::unlinkat(dir, backup->c_str(), 0);
    return ended(End::changed);
  }
  if (::renameat2(dir, backup->c_str(), dir, name, RENAME_NOREPLACE) == 0) return ended(End::not_replaced, error);
  return ended(End::original_left_aside, error, folder / *backup);
}

}  // namespace

bool still_holds(const fs::path& path, const ReadFile& read) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && unchanged(st, read);
}

std::optional<ReadFile> read_file_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ReadFile{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

ReplaceOutcome replace_if_unchanged(const fs::path& replacement, const fs::path& target, const ReadFile& read,
                                    const ReplaceSeams& seams) {
  const fs::path folder = file_facts::folder_of(target);
  const std::string name = target.filename().native();
  const util::OwnedFd dir = open_folder(folder);
  if (dir.get() < 0) {
    const int error = errno;
    ::unlink(replacement.c_str());
    return ended(error == ENOENT ? End::changed : End::not_replaced, error);
  }
  if (!name_holds(dir.get(), name.c_str(), read, unchanged)) {
    ::unlink(replacement.c_str());
    return ended(End::changed);
  }
  if (seams.before_swap) seams.before_swap();
  if (seams.without_exchange) return replace_by_backup(replacement, folder, dir.get(), name.c_str(), read);

  if (::renameat2(AT_FDCWD, replacement.c_str(), dir.get(), name.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
      return replace_by_backup(replacement, folder, dir.get(), name.c_str(), read);
    }
    ::unlink(replacement.c_str());
    return ended(error == ENOENT ? End::changed : End::not_replaced, error);
  }
  // `replacement` now names what the swap took out of the user's name.
  struct stat out {};
  if (::lstat(replacement.c_str(), &out) == 0 && same_file(out, read)) {
    ::unlink(replacement.c_str());
    return ended(End::replaced);
  }
  // Another file took the name between the check and the swap: it goes back.
  if (::renameat2(AT_FDCWD, replacement.c_str(), dir.get(), name.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(replacement.c_str());
    return ended(End::changed);
  }
  const int error = errno;
  // It cannot go back: it must not stay where the job's files are removed.
  if (const std::optional<std::string> backup = fresh_backup_name(folder, target);
      backup && ::renameat(AT_FDCWD, replacement.c_str(), dir.get(), backup->c_str()) == 0) {
    return ended(End::original_left_aside, error, folder / *backup);
  }
  return ended(End::original_left_aside, error, replacement);
}

}  // namespace tools::in_place
