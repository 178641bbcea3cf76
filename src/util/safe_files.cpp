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

Status copy_file_exclusive(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int error = errno;
    ::close(in);
    return system_error(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return system_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return system_error(error);
  }
  auto fail = [&](int error) {
    ::close(in);
    ::close(out);
    ::unlink(to.c_str());
    return Status(system_error(error));
  };
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      done += put;
    }
  }
  ::close(in);
  if (::close(out) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return system_error(error);
  }
  return ok_status();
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
