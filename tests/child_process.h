#pragma once
/// Running a piece of a test in a forked child: for cases that change
/// process-wide limits or give up root's privileges, which the test process
/// itself must keep.

#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support.h"
#include "util/text.h"

namespace child_test {

/// One process as /proc/<pid>/stat tells it.
struct ProcEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';
  std::string name;
};

/// The process `pid` from /proc, or none when it is gone.
inline std::optional<ProcEntry> proc_entry(pid_t pid) {
  const std::string stat = test_support::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  ProcEntry entry;
  entry.pid = pid;
  entry.name = stat.substr(open + 1, close - open - 1);
  entry.state = stat[close + 2];
  entry.parent = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
  return entry;
}

/// The process ids a file lists, one a line (what a stand-in appends each
/// time it starts a process); lines that are no number are left out.
inline std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  const std::string text = test_support::read_file(file);
  for (const std::string_view line : util::split_lines(text)) {
    if (auto pid = util::parse_i32(util::trim(line))) pids.push_back(static_cast<pid_t>(*pid));
  }
  return pids;
}

/// The user and group id tests run as when privileges are given up ("nobody").
inline constexpr uid_t kUnprivilegedId = 65534;

/// Runs `body` in a child process and answers the text it returned, or none
/// when the child could not be started or did not end normally.
inline std::optional<std::string> run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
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
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

/// Text a child answers when it could not give up root's privileges.
inline constexpr const char* kCannotDropPrivileges = "<cannot drop privileges>";

/// In a child: becomes the unprivileged user (or fails).
inline bool drop_to_nobody() {
  if (::setgroups(0, nullptr) != 0 && ::geteuid() == 0) return false;
  if (::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0) return false;
  return ::geteuid() == kUnprivilegedId;
}

/// In a child: later writes past `bytes` of any file fail with EFBIG instead
/// of killing the process, so a write can be made to fail half-way.
inline void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

/// In a child: from now on every mode change (chmod, fchmod, fchmodat) of
/// this process and of the programs it starts fails with EPERM, as on a file
/// system that keeps no permission bits. False when the system refuses the
/// filter (then nothing changed).
inline bool refuse_mode_changes() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  std::vector<uint32_t> calls = {SYS_fchmod, SYS_fchmodat};
#ifdef SYS_chmod
  calls.push_back(SYS_chmod);
#endif
  calls.push_back(452);  // fchmodat2, newer than some system headers
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A match jumps past the other tests and the allow to the refusal.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i], static_cast<uint8_t>(calls.size() - i), 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

/// The answer of `run_unprivileged`.
struct UnprivilegedRun {
  bool dropped = false;  ///< false: privileges could not be given up (skip the test)
  std::string output;    ///< what `body` returned
};

/// Runs `body` as the unprivileged user so that permission checks bite even
/// when the tests run as root: in a child when root, in this process otherwise.
inline UnprivilegedRun run_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return {true, body()};
  const auto out = run_in_child([&] { return drop_to_nobody() ? "1" + body() : std::string("0"); });
  if (!out || out->empty() || (*out)[0] != '1') return {};
  return {true, out->substr(1)};
}

/// Text a child answers when a thread limit could not be put in force.
inline constexpr const char* kNoThreadLimit = "<thread limit not in force>";

/// Runs `body` in a child that the system lets start at most `extra_threads`
/// threads besides its own (a process limit, RLIMIT_NPROC). Root is never held
/// to that limit, so the child first becomes a user id of its own, unlike any
/// other process's: what `body` reads must be readable by others. Answers as
/// `run_in_child`, or `kNoThreadLimit` when the limit could not be set up
/// (not root) or does not bite.
inline std::optional<std::string> run_with_thread_limit(rlim_t extra_threads,
                                                        const std::function<std::string()>& body) {
  return run_in_child([&]() -> std::string {
    if (::geteuid() != 0) return kNoThreadLimit;
    const uid_t id = 2'000'000'000u + static_cast<uid_t>(::getpid());
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return kNoThreadLimit;
    // No thread at all first, to see that the limit bites; then the threads asked for.
    rlimit limit{1, 1 + extra_threads};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return kNoThreadLimit;
    try {
      std::thread([] {}).join();
      return kNoThreadLimit;
    } catch (const std::system_error&) {
    }
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return kNoThreadLimit;
    return body();
  });
}

}  // namespace child_test
