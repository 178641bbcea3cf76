#pragma once
/// Running a piece of a test in a forked child: for cases that change
/// process-wide limits or drop root's privileges, which the test process must
/// keep.

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

namespace state_test {

/// Runs `body` in a child process and answers the text it returned, or none
/// when the child could not be started or did not end normally.
inline std::optional<std::string> run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = body();
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

/// Text a child answers when it could not give up root's privileges.
inline constexpr const char* kCannotDropPrivileges = "<cannot drop privileges>";

/// In a child: becomes the unprivileged user "nobody" (or fails).
inline bool drop_to_nobody() {
  const passwd* pw = ::getpwnam("nobody");
  uid_t uid = pw ? pw->pw_uid : 65534;
  gid_t gid = pw ? pw->pw_gid : 65534;
  if (::setgroups(0, nullptr) != 0 && ::geteuid() == 0) return false;
  if (::setgid(gid) != 0 || ::setuid(uid) != 0) return false;
  return ::geteuid() == uid && ::geteuid() != 0;
}

/// In a child: later writes past `bytes` of any file fail with EFBIG instead
/// of killing the process, so a write can be made to fail half-way.
inline void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace state_test
