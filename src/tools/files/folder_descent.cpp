/*
 * Wraps the descriptor calls a folder walk is built from. Failures come back as an errno value or
 * -1, and folder_fd stays open. Descent compares the device and inode after reopening a folder, to
 * know it is the same one.
 */
#include "tools/files/folder_descent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tools::folder_descent {

Listing list_folder(int folder_fd) {
  Listing listing;
  // fdopendir takes the descriptor over; it gets a copy so the walk keeps its own.
  const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    listing.error = errno;
    return listing;
  }
  // The copy shares its read position with folder_fd, so the stream is rewound before reading.
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    listing.error = errno;
    ::close(copy);
    return listing;
  }
  ::rewinddir(dir);
  for (;;) {
    // readdir answers null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      listing.error = errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    listing.names.push_back(ListedName{name, entry->d_type});
  }
  ::closedir(dir);
  return listing;
}

int folder_identity(int folder_fd, dev_t& device, ino_t& inode) {
  struct stat info {};
  if (::fstat(folder_fd, &info) != 0) return errno;
  device = info.st_dev;
  inode = info.st_ino;
  return 0;
}

int open_parent_of(int folder_fd) { return ::openat(folder_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int open_child_of(int folder_fd, const std::string& name) {
  return ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void close_fd(int fd) { ::close(fd); }

std::size_t held_folder_bound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 64;
  // A limit of 256 gives 16, 1024 or more gives 64, and one below 16 is raised to 1.
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 16, 1, 64);
}

}  // namespace tools::folder_descent
