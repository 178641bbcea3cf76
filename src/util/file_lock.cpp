/*
 * Opens the lock file and waits for an exclusive `flock`, storing the descriptor only once the
 * lock is taken, so `fd_` alone tells `held()` and the destructor whether there is a lock.
 */
#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace util {

FileLock::FileLock(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  int rc;
  // A signal can end the wait with EINTR before the lock is taken.
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

std::filesystem::path lock_file_for(const std::filesystem::path& file) {
  return file.parent_path() / ("." + file.filename().native() + ".lock");
}

}  // namespace util
