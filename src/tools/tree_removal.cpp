/*
 * Walks a tree depth first, by folder descriptor and name, to add up its size or to remove it.
 * `open_parent` turns a path into the pair that `measure_entry` and `remove_entry` start from;
 * both look at the entry without following a link, open it when it is a folder, read its whole
 * list of names and call themselves with that folder as the new parent. Each level keeps its
 * descriptor open while its children are handled, so a deep tree needs as many descriptors as it
 * has levels.
 */
#include "tools/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/path_text.h"

namespace tools::tree_removal {

namespace {

util::Error errno_error() { return util::system_error(errno); }

constexpr int kChildFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `info` must come from a look taken just before the call: once the name is gone its length can no
// longer be read through it.
util::Result<int64_t> remove_non_folder(int parent_fd, const std::string& name, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    util::Status removed = remove_link_entry(parent_fd, name);
    if (!removed) return removed.error();
    return int64_t{0};
  }
  if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return errno_error();
  return static_cast<int64_t>(info.st_size);
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak. The exchange leaves -1 in
    // `other`, so its destructor does not close the same descriptor again.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

util::Result<FolderHandle> open_folder(const fs::path& path, bool follow_last) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno_error();
  return FolderHandle(fd);
}

util::Result<FolderHandle> open_child_folder(int parent_fd, const std::string& name) {
  const int fd = ::openat(parent_fd, name.c_str(), kChildFolderFlags);
  if (fd < 0) return errno_error();
  return FolderHandle(fd);
}

util::Result<std::pair<FolderHandle, std::string>> open_parent(const fs::path& path) {
  std::optional<std::string> name = util::path_file_name(path);
  std::optional<fs::path> parent = util::path_parent(path);
  if (!name || !parent) return util::system_error(EINVAL);
  // A bare relative name such as "a.txt" has an empty parent, and open(2) fails on an empty path,
  // so the current folder is named as ".".
  auto folder = open_folder(parent->empty() ? fs::path(".") : *parent);
  if (!folder) return folder.error();
  return std::make_pair(std::move(folder.value()), std::move(*name));
}

util::Result<std::vector<std::string>> list_names(int folder_fd) {
  // fdopendir takes the descriptor over; hand it a copy so the caller keeps theirs.
  const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno_error();
  // The copy shares its read position with the caller's descriptor. Without the rewind below, a
  // second listing of the same folder would start where the first one ended and come back empty.
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    // Taken before the close, which may change errno.
    util::Error error = errno_error();
    ::close(copy);
    return error;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir answers null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        util::Error error = errno_error();
        ::closedir(dir);
        return error;
      }
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

util::Result<int64_t> measure_entry(int parent_fd, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
  if (S_ISLNK(info.st_mode)) return int64_t{0};
  if (!S_ISDIR(info.st_mode)) return static_cast<int64_t>(info.st_size);
  auto folder = open_child_folder(parent_fd, name);
  if (!folder) return folder.error();
  auto names = list_names(folder->fd());
  if (!names) return names.error();
  int64_t total = 0;
  for (const std::string& child : *names) {
    auto size = measure_entry(folder->fd(), child);
    // A partial sum is not answered: one unreadable entry makes the whole measurement an error.
    if (!size) return size.error();
    total += *size;
  }
  return total;
}

util::Status remove_link_entry(int parent_fd, const std::string& name) {
  if (::unlinkat(parent_fd, name.c_str(), 0) == 0) return util::ok_status();
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) return util::ok_status();
  return errno_error();
}

util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const StopCheck& stop) {
  // Asked anew for each entry, so a stop takes effect between two removals, not within one.
  if (stop && stop()) return int64_t{0};
  struct stat info {};
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
  if (!S_ISDIR(info.st_mode)) return remove_non_folder(parent_fd, name, info);

  auto folder = open_child_folder(parent_fd, name);
  if (!folder) {
    const int code = folder.error().code;
    if (code != ELOOP && code != ENOTDIR) return folder.error();
    // Swapped for a link or a file since we looked: remove that entry
    // itself, never what it points at.
    if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
    // A folder again means the entry changed a second time; the first open's error is answered
    // instead of another try. Past this line `info` is the fresh look, so the link test and the
    // length fit the entry that is there now.
    if (S_ISDIR(info.st_mode)) return folder.error();
    return remove_non_folder(parent_fd, name, info);
  }
  auto names = list_names(folder->fd());
  if (!names) return names.error();
  int64_t total = 0;
  // After a stop the loop still goes through the remaining names, each adding 0. With entries a
  // and b and a stop raised after a, b stays, the unlinkat below fails with ENOTEMPTY, and the
  // caller gets that error, not the bytes of a.
  for (const std::string& child : *names) {
    auto removed = remove_entry(folder->fd(), child, stop);
    if (!removed) return removed.error();
    total += *removed;
  }
  // The entries are done and the removal below goes by parent and name, so the folder's own
  // descriptor is closed here.
  folder = FolderHandle();
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) return errno_error();
  return total;
}

}  // namespace tools::tree_removal
