#include "util/safe_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "util/path_text.h"

namespace util {

Status move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok_status();
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return system_error(error);
  // link() refuses a taken name just as the no-replace rename does.
  if (::link(from.c_str(), to.c_str()) != 0) return system_error(errno);
  if (::unlink(from.c_str()) != 0) {
    const int unlink_error = errno;
    ::unlink(to.c_str());
    return system_error(unlink_error);
  }
  return ok_status();
}

namespace {

/// `from` opened for reading when it is a regular file; else -1 with errno set.
int open_regular_source(const fs::path& from) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st {};
  int error = 0;
  if (::fstat(in, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (error == 0) return in;
  ::close(in);
  errno = error;
  return -1;
}

/// Every byte of `in` into `out`; 0, or the errno of the read or write that failed.
int copy_bytes(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

}  // namespace

Status copy_file_exclusive(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = open_regular_source(from);
  if (in < 0) return system_error(errno);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return system_error(error);
  }
  const int copy_error = copy_bytes(in, out);
  ::close(in);
  const int close_error = ::close(out) != 0 ? errno : 0;
  if (copy_error != 0 || close_error != 0) {
    ::unlink(to.c_str());
    return system_error(copy_error != 0 ? copy_error : close_error);
  }
  return ok_status();
}

Status copy_file_into(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = open_regular_source(from);
  if (in < 0) return system_error(errno);
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return system_error(error);
  }
  struct stat st {};
  int error = ::fstat(out, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (error == 0 && ::fchmod(out, mode) != 0) error = errno;
  if (error == 0) error = copy_bytes(in, out);
  // Whole on the disk before it may take an old file's name.
  if (error == 0 && ::fsync(out) != 0) error = errno;
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  return error == 0 ? ok_status() : system_error(error);
}

bool is_same_file(const fs::path& a, const fs::path& b) {
  if (path_equal(a, b)) return true;
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  // A path that does not exist yet may still lead to the other through links.
  std::error_code ea;
  std::error_code eb;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ea), ea);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  return !ea && !eb && path_equal(ca, cb);
}

}  // namespace util
