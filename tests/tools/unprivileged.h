#pragma once
/// Runs part of a test as the unprivileged user 65534 in a forked child, so
/// that permission checks bite even when the tests run as root.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace inputs_test {

/// The answer of `run_unprivileged`.
struct UnprivilegedRun {
  bool dropped = false;  ///< false: privileges could not be given up (skip the test)
  std::string output;    ///< what `body` returned in the child
};

/// Runs `body` with uid/gid 65534 (in a child when running as root, in this
/// process otherwise) and answers its text through a pipe.
inline UnprivilegedRun run_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return {true, body()};
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                         ::geteuid() == 65534;
    std::string out = dropped ? "1" + body() : std::string("0");
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out.empty() || out[0] != '1' || !WIFEXITED(status)) return {};
  return {true, out.substr(1)};
}

}  // namespace inputs_test
