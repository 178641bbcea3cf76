// The guard's own side: what runs in the guard process, between its start
// and its end. Async-signal-safe calls only, nothing allocated: the guard is
// either a fork of the (threaded) core or the small program built from this
// file alone with QUARRENDEL_GUARD_PROGRAM, whose main is at the end.

#include "core/helper_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <utility>

namespace process::guard {
namespace {

/// In the child, on the way out before exec: tells the parent why.
[[noreturn]] void child_fails(const ExecPlan& plan, int error) {
  ssize_t ignored = ::write(plan.report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

/// Moves `fd` out of the way of the standard streams.
int above_standard_streams(int fd) { return fd > STDERR_FILENO ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool place(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

/// The child between vfork and exec: async-signal-safe calls only.
[[noreturn]] void exec_helper(const ExecPlan& plan) {
  // Signals as a freshly started program expects them; they stay blocked
  // until exec, so none of our handlers runs here.
  struct sigaction fresh {};
  fresh.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &fresh, nullptr);

  // Its own session and group, so a cancel ends everything it started, a
  // terminal's Ctrl-C does not reach it, and a guard that cannot list its
  // tree still knows what has not left that session.
  if (::setsid() < 0) child_fails(plan, errno);
  // Ended by the kernel when we die, however we die. If we died before the
  // call took hold, our child has already been handed to another parent.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan, errno);
  if (::getppid() != plan.parent) ::_exit(127);

  const int out = above_standard_streams(plan.out_fd);
  const int err = above_standard_streams(plan.err_fd);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || null_in < 0) child_fails(plan, errno);
  if (!place(null_in, STDIN_FILENO) || !place(out, STDOUT_FILENO) || !place(err, STDERR_FILENO)) {
    child_fails(plan, errno);
  }
  if (plan.cwd && ::chdir(plan.cwd) != 0) child_fails(plan, errno);

  // Descriptors that other code opened without O_CLOEXEC stay out of helpers;
  // the report pipe stays open until exec closes it.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < plan.max_fd; ++fd) {
      if (fd != plan.report_fd && fd != plan.inherited_fd) ::close(fd);
    }
  }
  // Only this child's copy loses close-on-exec: vfork gave it its own table.
  if (plan.inherited_fd >= 0 && ::fcntl(plan.inherited_fd, F_SETFD, 0) != 0) child_fails(plan, errno);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // As execvp: go on past folders that do not hold it, and answer EACCES when
  // one held it without permission.
  int error = ENOENT;
  bool denied = false;
  for (size_t i = 0; i < plan.candidate_count; ++i) {
    ::execve(plan.candidates[i], plan.argv, plan.envp);
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      break;
    }
  }
  if (denied && (error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT)) {
    error = EACCES;
  }
  child_fails(plan, error);
}

/// In the guard: one message to us. Nothing is to be done if we are gone.
void guard_says(const ExecPlan& plan, int32_t kind, int32_t value) {
  GuardMessage message;
  message.kind = kind;
  message.value = value;
  ssize_t ignored = ::write(plan.guard_report_fd, &message, sizeof message);
  (void)ignored;
}

/// In the guard: SIGKILL to `pid`, one of its own children, and to the
/// process group it leads. Not reaped yet, so neither the pid nor a group of
/// that number can belong to anyone else.
void kill_child(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

/// The largest process number the kernel gives out (its PID_MAX_LIMIT).
constexpr pid_t kLargestPid = sizeof(long) > 4 ? 4 * 1024 * 1024 : 32 * 1024;

/// In the guard: SIGKILL to `pid` when it still is in `session`. Through a
/// pidfd, so a number given to another process since it was looked at is
/// never signalled: a process still running after the session was read is
/// the one that was read.
void kill_if_in_session(pid_t pid, pid_t session) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return;
  pollfd ended{static_cast<int>(fd), POLLIN, 0};
  if (::getsid(pid) == session && ::poll(&ended, 1, 0) == 0)
    ::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), SIGKILL, nullptr, 0u);
  ::close(static_cast<int>(fd));
#else
  (void)pid;
  (void)session;
#endif
}

/// In the guard, where the kernel does not list its children (no /proc, or
/// a kernel without the list): asks each process number whether it is a
/// child of the guard, and kills those; while the helper is not reaped
/// (`session` its number, else 0), also what is still in the helper's
/// session, which only its tree can be in.
void kill_children_by_number(pid_t session) {
  const pid_t self = ::getpid();
  for (pid_t pid = 1; pid <= kLargestPid; ++pid) {
    const pid_t in_session = ::getsid(pid);
    if (in_session < 0 || pid == self) continue;  // no such process
    siginfo_t info{};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      kill_child(pid);
    } else if (session > 0 && in_session == session) {
      kill_if_in_session(pid, session);
    }
  }
}

/// In the guard: kills each process that is now its child, as the kernel
/// lists them, or as `kill_children_by_number` finds them when it does not.
void kill_children(const ExecPlan& plan, pid_t session) {
  const int fd = ::open(plan.children_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    kill_children_by_number(session);
    return;
  }
  char buffer[512];
  pid_t pid = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        kill_child(pid);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) kill_child(pid);
  ::close(fd);
}

/// In the guard: kills the helper's whole tree and reaps all of it. Whatever
/// the helper started and left behind was handed to the guard (its
/// subreaper) when its parent died, so killing the guard's children until
/// none is left ends every descendant. Answers the helper's wait status.
int end_tree(const ExecPlan& plan, pid_t helper) {
  kill_child(helper);
  int helper_status = 0;
  // The helper's session number stays its own only until it is reaped.
  pid_t session = helper;
  for (bool left = true; left;) {
    kill_children(plan, session);
    // One end waited for, then every other that has come, before the next look.
    for (int flags = 0;; flags = WNOHANG) {
      int status = 0;
      const pid_t got = ::waitpid(-1, &status, flags);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) break;
      if (got < 0) {
        left = false;  // no child left
        break;
      }
      if (got == helper) {
        helper_status = status;
        session = 0;
      }
    }
  }
  return helper_status;
}

/// A wait status as waitpid would answer it, from what waitid told.
int wait_status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
  if (info.si_code == CLD_DUMPED) return (info.si_status & 0x7f) | 0x80;
  return info.si_status & 0x7f;
}

/// In the guard: closes every descriptor above the standard streams except
/// the ones in `keep` (-1 entries ignored).
void close_all_but(int (&keep)[5], int max_fd) {
  // Sorted by hand: nothing here may allocate.
  for (int i = 1; i < 5; ++i)
    for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
  unsigned from = 3;
  bool ranges = true;
  for (int fd : keep) {
    if (fd < static_cast<int>(from)) continue;
    if (fd > static_cast<int>(from) && ::syscall(SYS_close_range, from, static_cast<unsigned>(fd - 1), 0u) != 0) {
      ranges = false;
      break;
    }
    from = static_cast<unsigned>(fd) + 1;
  }
  if (ranges && ::syscall(SYS_close_range, from, ~0u, 0u) == 0) return;
  for (int fd = 3; fd < max_fd; ++fd) {
    if (fd != keep[0] && fd != keep[1] && fd != keep[2] && fd != keep[3] && fd != keep[4]) ::close(fd);
  }
}

/// Writes "/proc/self/task/<pid>/children" into `out` without allocating.
void format_children_path(char (&out)[64], pid_t pid) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0 && n < 15);
  const char head[] = "/proc/self/task/";
  const char tail[] = "/children";
  size_t at = 0;
  for (size_t i = 0; head[i]; ++i) out[at++] = head[i];
  while (n > 0) out[at++] = digits[--n];
  for (size_t i = 0; tail[i]; ++i) out[at++] = tail[i];
  out[at] = '\0';
}

/// In the guard: tells us it cannot start the helper, and why, and ends.
[[noreturn]] void cannot_start(const ExecPlan& plan, int error) {
  guard_says(plan, GuardMessage::CannotStart, error);
  ::_exit(127);
}

/// In the guard: becomes the subreaper of what it will start, in a group of
/// its own, holding only its own descriptors above standard streams that read
/// and write /dev/null. Ends the guard when it cannot, or when we are gone.
void set_up_guard(ExecPlan& plan) {
  int keep[5] = {plan.lifeline_fd, plan.guard_report_fd, plan.out_fd, plan.err_fd, plan.inherited_fd};
  close_all_but(keep, plan.max_fd);
  // Away from our group, so what is sent to it (a terminal's Ctrl-C) does
  // not end the guard before the helper.
  ::setpgid(0, 0);
  // Orphans of the helper's tree come to us, not to init.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) cannot_start(plan, errno);
  // A second word of our death besides the lifeline's end.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != plan.parent) ::_exit(0);

  // Our own standard streams are none of the guard's business; the helper's
  // ends move out of their way first.
  for (int* fd : {&plan.lifeline_fd, &plan.guard_report_fd, &plan.out_fd, &plan.err_fd}) {
    *fd = above_standard_streams(*fd);
    if (*fd < 0) ::_exit(127);
  }
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target)
      if (null_fd != target) ::dup2(null_fd, target);
    if (null_fd > STDERR_FILENO) ::close(null_fd);
  }
}

/// In the guard: starts the helper through vfork and exec and answers its
/// pid once exec took hold; otherwise tells us why and ends. `signals` is
/// the guard's signal descriptor: the report pipe is made after it.
pid_t start_helper(ExecPlan& plan, int signals) {
  int report[2];
  if (signals < 0 || ::pipe2(report, O_CLOEXEC) != 0) cannot_start(plan, errno);
  const pid_t self = ::getpid();
  format_children_path(plan.children_path, self);
  plan.parent = self;
  plan.report_fd = report[1];
  const pid_t helper = ::vfork();
  if (helper == 0) exec_helper(plan);
  if (helper < 0) cannot_start(plan, errno);
  ::close(report[1]);
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    cannot_start(plan, child_error);
  }
  return helper;
}

/// In the guard: reaps the orphans that ended, up to the helper's end, which
/// is left unreaped so that its group number stays ours until its tree is
/// gone; tells us of that end once (`helper_ended`).
void reap_ended(const ExecPlan& plan, pid_t helper, bool& helper_ended) {
  for (;;) {
    siginfo_t ended{};
    if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) return;
    if (ended.si_pid == helper) {
      // What it left may still be writing to our streams; the run reads
      // them a little longer and then ends the tree through the lifeline.
      if (!helper_ended) guard_says(plan, GuardMessage::Ended, wait_status_of(ended));
      helper_ended = true;
      return;
    }
    int status = 0;
    ::waitpid(ended.si_pid, &status, 0);
  }
}

/// In the guard: waits until the lifeline carries a byte or ends (we died,
/// or the run is stopped) or SIGTERM comes, reaping what ends meanwhile.
/// Answers whether the helper's end was told.
bool watch_until_told_to_end(const ExecPlan& plan, int signals, pid_t helper) {
  bool helper_ended = false;
  for (;;) {
    pollfd polls[2] = {{plan.lifeline_fd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return helper_ended;
    }
    if (polls[0].revents != 0) return helper_ended;
    bool told_to_end = false;
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGTERM) told_to_end = true;
    }
    if (told_to_end) return helper_ended;
    reap_ended(plan, helper, helper_ended);
  }
}

}  // namespace

[[noreturn]] void run_guard(ExecPlan& plan) {
  set_up_guard(plan);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  const pid_t helper = start_helper(plan, signals);
  // Only the helper's tree holds the output ends now, so our reads end with it.
  ::close(plan.out_fd);
  ::close(plan.err_fd);
  if (plan.inherited_fd >= 0) ::close(plan.inherited_fd);
  guard_says(plan, GuardMessage::Started, helper);

  const bool helper_ended = watch_until_told_to_end(plan, signals, helper);
  const int status = end_tree(plan, helper);
  if (!helper_ended) guard_says(plan, GuardMessage::Ended, status);
  ::_exit(0);
}

}  // namespace process::guard

#ifdef QUARRENDEL_GUARD_PROGRAM

extern char** environ;

namespace {

/// A decimal number of the core's making; -1 for anything else.
long number_of(const char* text) {
  bool negative = *text == '-';
  if (negative) ++text;
  if (*text == '\0') return -1;
  long value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9' || value > 100'000'000) return -1;
    value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

}  // namespace

// The guard program, started by the core with the helper's plan as its
// arguments (see `guard_program_arguments` in posix_process.cpp): its pid,
// the lifeline, report, output and inherited descriptors, "-" or "+" and the
// working folder, the count of candidates, the candidates, and the helper's
// own arguments.
int main(int argc, char** argv) {
  using process::guard::kProgramFixedArguments;
  if (argc < kProgramFixedArguments) return 127;
  // Nothing the core ignored or caught applies here; SIGCHLD above all must
  // be seen.
  struct sigaction fresh {};
  fresh.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &fresh, nullptr);
  ::prctl(PR_SET_NAME, "helper guard");

  process::guard::ExecPlan plan;
  plan.parent = static_cast<pid_t>(number_of(argv[1]));
  plan.lifeline_fd = static_cast<int>(number_of(argv[2]));
  plan.guard_report_fd = static_cast<int>(number_of(argv[3]));
  plan.out_fd = static_cast<int>(number_of(argv[4]));
  plan.err_fd = static_cast<int>(number_of(argv[5]));
  plan.inherited_fd = static_cast<int>(number_of(argv[6]));
  if (argv[7][0] == '+') plan.cwd = argv[7] + 1;
  const long count = number_of(argv[8]);
  if (plan.parent <= 0 || plan.lifeline_fd < 0 || plan.guard_report_fd < 0 || plan.out_fd < 0 || plan.err_fd < 0 ||
      count < 0 || count > argc - kProgramFixedArguments - 1) {
    return 127;
  }
  plan.candidates = argv + kProgramFixedArguments;
  plan.candidate_count = static_cast<size_t>(count);
  plan.argv = argv + kProgramFixedArguments + count;
  plan.envp = environ;
  rlimit files{};
  plan.max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur)
                                                                                     : 65536;
  process::guard::run_guard(plan);
}

#endif
