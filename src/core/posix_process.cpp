// The child-process runner. Each helper runs under a guard: a fork of ours
// that never execs, is the subreaper of everything the helper starts, and
// holds the read end of a pipe whose write end only we hold. When that pipe
// ends (we died, however, or the run was stopped) or the helper exits, the
// guard kills the helper's whole tree, reaps it and passes the helper's wait
// status on. Detached programs, which must outlive us, start with
// posix_spawn. Each run is driven by its calling thread alone: one poll()
// loop reads both pipes, so no reader threads; the only shared state is the
// set of running guards that an exit ends.

#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "util/env.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/worker_threads.h"

extern char** environ;

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBufferBytes = 8192;
constexpr std::chrono::milliseconds kCancelPollInterval{100};
/// How long the pipes are still read once the helper has ended.
constexpr std::chrono::milliseconds kDrainAfterExit{2000};

/// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

/// The guards of the helpers that run now, each with the write end of its
/// lifeline, so that an exit can tell them to end their trees. Made once and
/// never destroyed: job threads may still be using it while the process exits.
class LiveHelpers {
 public:
  static LiveHelpers& get() {
    static LiveHelpers* helpers = new LiveHelpers;
    return *helpers;
  }

  void add(pid_t guard, int lifeline) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(end_running_helpers); });
    std::lock_guard lock(mutex_);
    guards_[{guard, ::getpid()}] = lifeline;
  }

  /// Reaps `pid` through `reap` with the set locked and drops it once
  /// reaped, so no exit can signal a group whose number was given away.
  template <class Reap>
  auto reap(pid_t pid, Reap reap) {
    std::lock_guard lock(mutex_);
    auto answer = reap();
    if (answer.second) guards_.erase({pid, ::getpid()});
    return answer.first;
  }

  /// Forgets the guard before its lifeline is closed, so no exit writes to
  /// a descriptor number that was given away.
  void drop(pid_t guard) {
    std::lock_guard lock(mutex_);
    guards_.erase({guard, ::getpid()});
  }

  void end_all() {
    std::lock_guard lock(mutex_);
    // A forked copy of us must not end the helpers of the process it came from.
    const pid_t self = ::getpid();
    for (const auto& [key, lifeline] : guards_) {
      // Any byte is the order to end; the end is non-blocking, so a full
      // pipe cannot hold up an exit (the guard has the order already).
      if (key.second == self) {
        ssize_t ignored = ::write(lifeline, "x", 1);
        (void)ignored;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<pid_t, pid_t>, int> guards_;  // (guard, the process that started it) -> lifeline
};

/// What a guard tells us on its report pipe, one message at a time.
struct GuardMessage {
  enum Kind : int32_t { Started = 1, CannotStart = 2, Ended = 3 };
  int32_t kind = 0;
  /// Started: the helper's pid; CannotStart: the errno; Ended: the helper's wait status.
  int32_t value = 0;
};

/// A started helper, seen through its guard. Until the guard has been
/// reaped, destroying this ends the helper's whole tree and reaps the guard,
/// so no path out of a run (an exception from a line hook included) leaves a
/// process behind.
class Child {
 public:
  Child(pid_t guard, Fd lifeline, Fd report, Fd out, Fd err)
      : pid_(guard), lifeline_(std::move(lifeline)), report_(std::move(report)), out_(std::move(out)),
        err_(std::move(err)) {
    LiveHelpers::get().add(pid_, lifeline_.get());
    // A pidfd lets the waiting phase sleep until the exit instead of polling
    // for it; kernels without one fall back to waitpid(WNOHANG).
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid_, 0);
    if (fd >= 0) pidfd_ = Fd(static_cast<int>(fd));  // always close-on-exec
#endif
  }
  ~Child() {
    if (!reaped_) kill_and_reap();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  Fd& out() { return out_; }
  Fd& err() { return err_; }
  int pidfd() const { return pidfd_.get(); }

  /// Ends the helper's whole tree and waits for the guard. Errors are
  /// ignored: the tree is gone either way.
  void kill_and_reap() {
    end_helper_tree();
    out_.reset();
    err_.reset();
  }

  /// Ends the helper's whole tree and waits for the guard, keeping our ends
  /// of the output pipes: what the tree wrote before its end can still be
  /// read, and nothing writes to them any more. Answers the guard's own wait
  /// status.
  int end_helper_tree() {
    LiveHelpers::get().drop(pid_);
    // The end of the lifeline is the guard's order to kill the tree, reap it
    // and leave.
    lifeline_.reset();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

  /// What the guard has said, read without blocking.
  struct Word {
    enum Kind { Nothing, Ended, Gone } kind = Nothing;
    /// Ended: the helper's wait status.
    int status = 0;
  };
  Word read_word() {
    GuardMessage message;
    ssize_t got;
    do {
      got = ::read(report_.get(), &message, sizeof message);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof message) && message.kind == GuardMessage::Ended)
      return Word{Word::Ended, message.value};
    // The end of the report, or a word that cannot be one of the guard's:
    // either way the guard has nothing more to say.
    if (got >= 0) return Word{Word::Gone, 0};
    return Word{};
  }

  /// Asks without blocking whether the helper has ended. Answers its wait
  /// status when it has (its tree is then gone and its guard reaped),
  /// nothing while it runs, or the system's error.
  util::Result<std::optional<int>> try_wait() {
    // The guard's word comes while it still keeps what the helper left
    // running: the run has read both streams to their end by now, so the
    // tree's end is ordered and the guard reaped.
    if (auto said = read_ended()) {
      kill_and_reap();
      return std::optional<int>(*said);
    }
    int status = 0;
    int error = 0;
    const pid_t r = LiveHelpers::get().reap(pid_, [&] {
      pid_t got;
      do {
        got = ::waitpid(pid_, &status, WNOHANG);
      } while (got < 0 && errno == EINTR);
      if (got < 0) error = errno;
      // ECHILD: someone else reaped it; there is nothing left to kill.
      return std::pair<pid_t, bool>(got, got > 0 || (got < 0 && error == ECHILD));
    });
    if (r < 0) {
      if (error == ECHILD) reaped_ = true;
      return util::system_error(error);
    }
    if (r == 0) return std::optional<int>();
    reaped_ = true;
    lifeline_.reset();
    out_.reset();
    err_.reset();
    // Killed from outside, the guard may have said nothing: its own end is
    // then the helper's.
    if (auto said = read_ended()) return std::optional<int>(*said);
    return std::optional<int>(status);
  }

  /// Readable when the guard has spoken or has gone.
  int report() const { return report_.get(); }

 private:
  /// The helper's wait status, when the guard has said it has ended.
  std::optional<int> read_ended() {
    const Word word = read_word();
    if (word.kind == Word::Ended) return word.status;
    return std::nullopt;
  }

  pid_t pid_;
  Fd lifeline_;
  Fd report_;
  Fd out_;
  Fd err_;
  Fd pidfd_;
  bool reaped_ = false;
};

/// A start failure: said as the system's refusal when it had no process or
/// no memory to spare, else the system's words about the program.
util::Error start_failure(int error) {
  if (!start_refused_by_system(util::Error{error, {}})) return util::system_error(error);
  const char* why = error == EAGAIN ? "too many are running" : "memory is short";
  return util::Error{error, util::format_text("The system refused to start another process: {} ({}). Close some "
                                              "programs, then try again.",
                                              why, util::system_error_text(error))};
}

std::optional<int32_t> exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<int32_t>(WEXITSTATUS(status));
  return std::nullopt;
}

/// Closes the file actions and attributes on every path out of a detached start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

util::Result<pid_t> spawn_program(const ProcessRequest& request, SpawnSetup& setup);

/// A detached start: standard input and the output ends given (-1:
/// /dev/null), the request's working folder, no other inherited descriptors,
/// a session of its own, and signals as a freshly executed program expects
/// them.
util::Status prepare_setup(SpawnSetup& setup, const ProcessRequest& request, int out_fd, int err_fd) {
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) return util::system_error(rc);
  setup.actions_ready = true;
  rc = posix_spawnattr_init(&setup.attr);
  if (rc != 0) return util::system_error(rc);
  setup.attr_ready = true;

  const auto check = [](int code) { return code == 0; };
  const auto output = [&](int fd, int target) {
    return fd >= 0 ? check(posix_spawn_file_actions_adddup2(&setup.actions, fd, target))
                   : check(posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0));
  };
  bool ok = check(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) &&
            output(out_fd, STDOUT_FILENO) && output(err_fd, STDERR_FILENO);
  if (ok && request.cwd) {
    ok = check(posix_spawn_file_actions_addchdir_np(&setup.actions, request.cwd->c_str()));
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that other code opened without O_CLOEXEC stay out of helpers.
  if (ok) ok = check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3));
#endif

  sigset_t empty_mask;
  sigset_t all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ok) {
    ok = check(posix_spawnattr_setflags(&setup.attr, flags)) &&
         check(posix_spawnattr_setsigmask(&setup.attr, &empty_mask)) &&
         check(posix_spawnattr_setsigdefault(&setup.attr, &all_signals));
  }
  if (!ok) return util::system_error(ENOMEM);
  return util::ok_status();
}

/// Everything a helper's start needs, made before the child exists: between
/// vfork and exec nothing may allocate or take a lock.
struct ExecPlan {
  /// Files to try in order: the program itself, or each search-path entry.
  std::vector<std::string> candidates;
  std::vector<char*> argv;
  char** envp = nullptr;
  const char* cwd = nullptr;
  pid_t parent = 0;
  int out_fd = -1;
  int err_fd = -1;
  int report_fd = -1;
  int inherited_fd = -1;
  int max_fd = 0;
  // The guard's own ends: the lifeline's read end and the report to us.
  int lifeline_fd = -1;
  int guard_report_fd = -1;
  /// "/proc/self/task/<pid>/children" is written here by the guard.
  char children_path[64] = {};
};

/// The program as execvp would look for it: a name with a slash as it is
/// (made absolute, so `cwd` does not change which file starts), a bare name
/// in each folder of PATH.
std::vector<std::string> program_candidates(const fs::path& program) {
  const std::string& name = program.native();
  if (name.find('/') != std::string::npos) {
    if (program.is_relative()) {
      std::error_code ec;
      fs::path absolute = fs::absolute(program, ec);
      if (!ec) return {absolute.native()};
    }
    return {name};
  }
  if (name.empty()) return {};
  // A blank PATH counts as unset, not as "the working folder only".
  const std::optional<std::string> path = util::env_raw("PATH");
  std::string_view folders = path ? std::string_view(*path) : std::string_view("/bin:/usr/bin");
  std::vector<std::string> out;
  for (;;) {
    const std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // An empty entry is the working folder.
    out.push_back(folder.empty() ? name : std::string(folder) + "/" + name);
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return out;
}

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

  // Its own group, so a cancel ends everything it started and a terminal's
  // Ctrl-C does not reach it.
  if (::setpgid(0, 0) != 0) child_fails(plan, errno);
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
  for (const std::string& candidate : plan.candidates) {
    ::execve(candidate.c_str(), plan.argv.data(), plan.envp);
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

/// In the guard: kills each process that is now its child, as the kernel
/// lists them.
void kill_children(const ExecPlan& plan) {
  const int fd = ::open(plan.children_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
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
  for (;;) {
    kill_children(plan);
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(-1, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) break;  // no child left
    if (got == helper) helper_status = status;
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

/// The guard: a fork of ours that never execs, so async-signal-safe calls
/// only, with every signal blocked from the fork on.
[[noreturn]] void run_guard(ExecPlan& plan) {
  int keep[5] = {plan.lifeline_fd, plan.guard_report_fd, plan.out_fd, plan.err_fd, plan.inherited_fd};
  close_all_but(keep, plan.max_fd);
  // Away from our group, so what is sent to it (a terminal's Ctrl-C) does
  // not end the guard before the helper.
  ::setpgid(0, 0);
  // Orphans of the helper's tree come to us, not to init.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    guard_says(plan, GuardMessage::CannotStart, errno);
    ::_exit(127);
  }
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

  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  int report[2];
  if (signals < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    guard_says(plan, GuardMessage::CannotStart, errno);
    ::_exit(127);
  }
  const pid_t self = ::getpid();
  format_children_path(plan.children_path, self);
  plan.parent = self;
  plan.report_fd = report[1];
  const pid_t helper = ::vfork();
  if (helper == 0) exec_helper(plan);
  if (helper < 0) {
    guard_says(plan, GuardMessage::CannotStart, errno);
    ::_exit(127);
  }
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
    guard_says(plan, GuardMessage::CannotStart, child_error);
    ::_exit(127);
  }
  // Only the helper's tree holds the output ends now, so our reads end with it.
  ::close(plan.out_fd);
  ::close(plan.err_fd);
  if (plan.inherited_fd >= 0) ::close(plan.inherited_fd);
  guard_says(plan, GuardMessage::Started, helper);

  bool helper_ended = false;
  for (;;) {
    pollfd polls[2] = {{plan.lifeline_fd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any byte, or the end: we died, or the run is stopped.
    if (polls[0].revents != 0) break;
    bool told_to_end = false;
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGTERM) told_to_end = true;
    }
    if (told_to_end) break;
    // Reap orphans that ended; stop at the helper's end, which is left
    // unreaped so that its group number stays ours until its tree is gone.
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) break;
      if (ended.si_pid == helper) {
        // What it left may still be writing to our streams; the run reads
        // them to their end and then ends the tree through the lifeline.
        if (!helper_ended) guard_says(plan, GuardMessage::Ended, wait_status_of(ended));
        helper_ended = true;
        break;
      }
      int status = 0;
      ::waitpid(ended.si_pid, &status, 0);
    }
  }
  const int status = end_tree(plan, helper);
  if (!helper_ended) guard_says(plan, GuardMessage::Ended, status);
  ::_exit(0);
}

/// What a helper's start hands back: its guard and our ends of the guard's pipes.
struct StartedGuard {
  pid_t pid = -1;
  Fd lifeline;
  Fd report;
};

/// Starts a helper under its guard, with standard input from /dev/null and
/// its output on the two descriptors given, in a process group of its own.
/// A start failure (program, working folder) is the child's errno.
util::Result<StartedGuard> spawn_helper(const ProcessRequest& request, int out_fd, int err_fd) {
  ExecPlan plan;
  plan.candidates = program_candidates(request.program);
  plan.argv.reserve(request.args.size() + 2);
  plan.argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& a : request.args) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  plan.envp = environ;
  if (request.cwd) plan.cwd = request.cwd->c_str();
  plan.parent = ::getpid();
  plan.out_fd = out_fd;
  plan.err_fd = err_fd;
  if (request.inherited_fd) {
    // A standard stream would be replaced before the child could keep it.
    if (*request.inherited_fd <= STDERR_FILENO || ::fcntl(*request.inherited_fd, F_GETFD) < 0) {
      return util::system_error(EBADF);
    }
    plan.inherited_fd = *request.inherited_fd;
  }
  rlimit files{};
  plan.max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur)
                                                                                     : 65536;

  // Only we hold the lifeline's write end: its end is the guard's order to
  // end the tree, however we end. Non-blocking, so an exit's byte never waits.
  int lifeline[2];
  int report[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return util::system_error(errno);
  Fd lifeline_read(lifeline[0]), lifeline_write(lifeline[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) return util::system_error(errno);
  Fd report_read(report[0]), report_write(report[1]);
  ::fcntl(lifeline_write.get(), F_SETFL, O_NONBLOCK);
  plan.lifeline_fd = lifeline_read.get();
  plan.guard_report_fd = report_write.get();

  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  // A real fork: the guard lives as long as the helper, which vfork's
  // shared memory could not allow.
  const pid_t pid = ::fork();
  if (pid == 0) run_guard(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return start_failure(fork_error);

  lifeline_read.reset();
  report_write.reset();
  GuardMessage message;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &message, sizeof message);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof message) && message.kind == GuardMessage::Started) {
    ::fcntl(report_read.get(), F_SETFL, O_NONBLOCK);
    return StartedGuard{pid, std::move(lifeline_write), std::move(report_read)};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool told = got == static_cast<ssize_t>(sizeof message) && message.kind == GuardMessage::CannotStart;
  return start_failure(told ? message.value : ECHILD);
}

util::Result<std::unique_ptr<Child>> spawn_child(const ProcessRequest& request) {
  // O_CLOEXEC from the start: a child spawned at the same moment on another
  // thread must not inherit this run's pipe ends, or our reads would never
  // see the end of the stream.
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return util::system_error(errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return util::system_error(errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  auto guard = spawn_helper(request, out_write.get(), err_write.get());
  if (!guard.ok()) return guard.error();
  // Our copies of the write ends go now, so the reads end with the helper.
  out_write.reset();
  err_write.reset();
  StartedGuard& started = guard.value();
  return std::make_unique<Child>(started.pid, std::move(started.lifeline), std::move(started.report),
                                 std::move(out_read), std::move(err_read));
}

util::Result<pid_t> spawn_program(const ProcessRequest& request, SpawnSetup& setup) {
  // A path with a slash is used as it is; a relative one is fixed against our
  // own working folder so that `cwd` does not change which file starts.
  std::string program = request.program.native();
  const bool has_slash = program.find('/') != std::string::npos;
  if (has_slash && request.program.is_relative()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(request.program, ec);
    if (!ec) program = absolute.native();
  }

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = has_slash ? posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                                         environ)
                           : posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                                          environ);
  if (rc != 0) return start_failure(rc);
  return pid;
}

/// Collects one stream: raw bytes for a waited run, or whole lines for a
/// streamed run.
class StreamCollector {
 public:
  StreamCollector(bool by_lines, const LineHook* hook) : by_lines_(by_lines), hook_(hook) {}

  void feed(std::string_view bytes) {
    if (!by_lines_) {
      text_.append(bytes);
      return;
    }
    pending_.append(bytes);
    size_t start = 0;
    size_t nl;
    // Search only the new bytes: a very long line is scanned once.
    size_t from = pending_.size() - bytes.size();
    while ((nl = pending_.find('\n', from)) != std::string::npos) {
      deliver(std::string_view(pending_).substr(start, nl - start));
      start = nl + 1;
      from = start;
    }
    pending_.erase(0, start);
  }

  /// The stream ended: a last line without a line feed still counts.
  void finish() {
    if (by_lines_ && !pending_.empty()) {
      deliver(pending_);
      pending_.clear();
    }
  }

  std::string take_lines() { return std::move(text_); }
  std::string take_decoded() { return util::decode_utf8_lossy(text_); }

 private:
  void deliver(std::string_view raw) {
    std::string line = util::decode_utf8_lossy(strip_carriage_return(raw));
    if (hook_ && *hook_) (*hook_)(line);
    text_ += line;
    text_ += '\n';
  }

  bool by_lines_;
  const LineHook* hook_;
  std::string pending_;
  std::string text_;
};

enum class Stop { Finished, Cancelled, TimedOut };

struct RunLimits {
  const CancelFlag* cancel = nullptr;
  std::optional<Clock::time_point> deadline;

  Stop due() const {
    if (cancel && *cancel && (*cancel)->load(std::memory_order_acquire)) return Stop::Cancelled;
    if (deadline && Clock::now() >= *deadline) return Stop::TimedOut;
    return Stop::Finished;
  }

  /// How long one wait may block before the flag and the clock are looked
  /// at again; -1 blocks until something happens.
  int wait_ms() const {
    std::optional<std::chrono::milliseconds> wait;
    if (cancel && *cancel) wait = kCancelPollInterval;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      left = std::max(left, std::chrono::milliseconds(0));
      wait = wait ? std::min(*wait, left) : left;
    }
    return wait ? static_cast<int>(wait->count()) : -1;
  }
};

/// How the reading of a run's pipes ended.
struct ReadEnd {
  /// Stopped by the cancel flag or the time limit before the helper ended.
  Stop stop = Stop::Finished;
  /// The helper's wait status, when the guard said it had ended.
  std::optional<int> status;
  /// The guard went without a word (killed from outside).
  bool guard_gone = false;
};

/// Reads what is left in a pipe whose writers are all gone, without waiting.
void read_what_is_left(Fd& fd, StreamCollector& sink) {
  char buffer[kReadBufferBytes];
  while (fd.valid()) {
    pollfd p{fd.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t got;
    do {
      got = ::read(fd.get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    sink.feed(std::string_view(buffer, static_cast<size_t>(got)));
  }
  sink.finish();
  fd.reset();
}

/// Reads both pipes until both have ended, or the run is stopped, or the
/// helper has ended and `kDrainAfterExit` has passed since: something it
/// left behind may hold the pipes open for good, and the run is over when
/// the helper is. A read error ends that stream like its end.
util::Result<ReadEnd> read_both(Child& child, StreamCollector& out, StreamCollector& err,
                                const RunLimits& limits) {
  Fd* fds[2] = {&child.out(), &child.err()};
  StreamCollector* sinks[2] = {&out, &err};
  char buffer[kReadBufferBytes];
  ReadEnd end;
  std::optional<Clock::time_point> drain_until;
  bool watch_guard = true;
  while (fds[0]->valid() || fds[1]->valid()) {
    int wait = limits.wait_ms();
    if (drain_until) {
      // A finished helper keeps its answer: a cancel or the time limit now
      // only cuts the reading of what it left short.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*drain_until - Clock::now());
      if (left.count() <= 0 || limits.due() != Stop::Finished) break;
      wait = wait < 0 ? static_cast<int>(left.count()) : std::min(wait, static_cast<int>(left.count()));
    } else if (Stop stop = limits.due(); stop != Stop::Finished) {
      end.stop = stop;
      return end;
    }
    pollfd polls[3];
    int which[3];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i]->valid()) continue;
      polls[n] = pollfd{fds[i]->get(), POLLIN, 0};
      which[n] = i;
      ++n;
    }
    if (watch_guard) {
      polls[n] = pollfd{child.report(), POLLIN, 0};
      which[n] = 2;
      ++n;
    }
    int r = ::poll(polls, n, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return util::system_error(errno);
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (polls[k].revents == 0) continue;
      int i = which[k];
      if (i == 2) {
        const Child::Word word = child.read_word();
        if (word.kind == Child::Word::Nothing) continue;
        watch_guard = false;
        drain_until = Clock::now() + kDrainAfterExit;
        if (word.kind == Child::Word::Ended) {
          end.status = word.status;
        } else {
          end.guard_gone = true;
        }
        continue;
      }
      ssize_t got;
      do {
        got = ::read(fds[i]->get(), buffer, sizeof buffer);
      } while (got < 0 && errno == EINTR);
      if (got > 0) {
        sinks[i]->feed(std::string_view(buffer, static_cast<size_t>(got)));
      } else {
        sinks[i]->finish();
        fds[i]->reset();
      }
    }
  }
  return end;
}

/// Waits for the child's exit after its output has ended, still watching the
/// flag and the clock. Answers the wait status, or how the run was stopped.
util::Result<std::pair<Stop, int>> wait_for_exit(Child& child, const RunLimits& limits) {
  std::chrono::milliseconds backoff{1};
  for (;;) {
    Stop stop = limits.due();
    if (stop != Stop::Finished) return std::pair<Stop, int>(stop, 0);
    auto status = child.try_wait();
    if (!status.ok()) return status.error();
    if (status.value()) return std::pair<Stop, int>(Stop::Finished, *status.value());
    // The guard's word or the guard's end, whichever comes.
    int wait = limits.wait_ms();
    pollfd polls[2] = {{child.report(), POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
    const nfds_t count = child.pidfd() >= 0 ? 2 : 1;
    if (count == 1) {
      // Without a pidfd a guard killed from outside is seen by polling.
      wait = wait < 0 ? static_cast<int>(backoff.count()) : std::min(wait, static_cast<int>(backoff.count()));
      backoff = std::min(backoff * 2, kCancelPollInterval);
    }
    if (::poll(polls, count, wait) < 0 && errno != EINTR) return util::system_error(errno);
  }
}

RunLimits make_limits(const CancelFlag* cancel, std::optional<std::chrono::milliseconds> limit) {
  RunLimits limits;
  limits.cancel = cancel;
  if (limit) limits.deadline = Clock::now() + *limit;
  return limits;
}

// Reads both streams until the run is over, then makes sure the helper's
// tree is gone; a child stopped early (cancel or time limit) is killed and
// reaped before this answers.
util::Result<std::pair<Stop, int>> read_until_exit(Child& child, StreamCollector& out, StreamCollector& err,
                                                   const RunLimits& limits) {
  auto read = read_both(child, out, err, limits);
  if (!read.ok()) return read.error();
  const ReadEnd& end = read.value();
  if (end.stop != Stop::Finished) {
    child.kill_and_reap();
    return std::pair<Stop, int>{end.stop, 0};
  }
  if (end.status) {
    // The helper has ended: what it left is ended with its tree, and what
    // that wrote before its end is still read.
    child.end_helper_tree();
    read_what_is_left(child.out(), out);
    read_what_is_left(child.err(), err);
    return std::pair<Stop, int>{Stop::Finished, *end.status};
  }
  if (end.guard_gone) {
    // Killed from outside, the guard took the helper with it; what the
    // helper left is no longer ours to end.
    read_what_is_left(child.out(), out);
    read_what_is_left(child.err(), err);
  }
  // Both streams ended before the guard's word, or the guard went without
  // one (its own end is then the helper's).
  auto waited = wait_for_exit(child, limits);
  if (!waited.ok()) return waited.error();
  if (waited.value().first != Stop::Finished) child.kill_and_reap();
  return waited.value();
}

util::Result<pid_t> spawn_detached(const ProcessRequest& request) {
  // A session of its own: what it starts (a file manager) outlives it and is
  // never part of our process group, our terminal or our cancels.
  if (request.inherited_fd) return util::system_error(EINVAL);
  SpawnSetup setup;
  if (auto made = prepare_setup(setup, request, -1, -1); !made.ok()) return made.error();
  return spawn_program(request, setup);
}

/// Asks without blocking whether `pid` has ended: its wait status once it
/// has, nothing while it runs, or the system's error (ECHILD: reaped elsewhere).
util::Result<std::optional<int>> poll_exit(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return util::system_error(errno);
  if (r == 0) return std::optional<int>();
  return std::optional<int>(status);
}

void reap_in_background(pid_t pid) {
  // With no thread to spare the child stays a zombie until we exit, which is
  // still better than waiting for it here.
  (void)util::start_detached_thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

}  // namespace

util::Result<DetachedStart> start_detached(const ProcessRequest& request, std::chrono::milliseconds wait_limit) {
  auto started = spawn_detached(request);
  if (!started.ok()) return started.error();
  const pid_t pid = started.value();
  const Clock::time_point deadline = Clock::now() + wait_limit;

  Fd pidfd;
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) pidfd = Fd(static_cast<int>(fd));
#endif
  std::chrono::milliseconds backoff{1};
  for (;;) {
    auto status = poll_exit(pid);
    // Someone else reaped it: how it ended is unknown, so it counts as started.
    if (!status.ok()) return DetachedStart{};
    if (status.value()) {
      DetachedStart answer;
      answer.exited = true;
      answer.code = exit_code_of(*status.value());
      return answer;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (pidfd.valid()) {
      pollfd p{pidfd.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) pidfd.reset();
    } else {
      std::this_thread::sleep_for(std::min(backoff, left));
      backoff = std::min(backoff * 2, kCancelPollInterval);
    }
  }
  reap_in_background(pid);
  return DetachedStart{};
}

ProcessRequest& ProcessRequest::arg_path(const fs::path& path) & {
  args.push_back(path_argument(path));
  return *this;
}

ProcessRequest&& ProcessRequest::arg_path(const fs::path& path) && {
  args.push_back(path_argument(path));
  return std::move(*this);
}

std::string path_argument(const fs::path& path) {
  const std::string& bytes = path.native();
  if (bytes.empty() || bytes.front() != '-') return bytes;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (!ec) return absolute.native();
  return "./" + bytes;
}

util::Result<ProcessOutput> run_process_capture(const ProcessRequest& request,
                                                std::optional<std::chrono::milliseconds> time_limit) {
  RunLimits limits = make_limits(nullptr, time_limit);
  auto started = spawn_child(request);
  if (!started.ok()) return started.error();
  Child& child = *started.value();

  StreamCollector out(false, nullptr);
  StreamCollector err(false, nullptr);
  auto ended = read_until_exit(child, out, err, limits);
  if (!ended.ok()) return ended.error();
  const auto [stop, status] = ended.value();
  ProcessOutput output;
  if (stop != Stop::Finished) {
    output.timed_out = true;
    return output;
  }
  output.stdout = out.take_decoded();
  output.stderr = err.take_decoded();
  output.code = exit_code_of(status);
  return output;
}

util::Result<ProcessStreamResult> run_process_stream(
    const ProcessRequest& request, const LineHook& on_stderr_line, const CancelFlag& cancel,
    std::optional<std::chrono::milliseconds> time_limit) {
  return run_process_stream_both(request, LineHook(), on_stderr_line, cancel, time_limit);
}

util::Result<ProcessStreamResult> run_process_stream_both(
    const ProcessRequest& request, const LineHook& on_stdout_line, const LineHook& on_stderr_line,
    const CancelFlag& cancel, std::optional<std::chrono::milliseconds> time_limit) {
  RunLimits limits = make_limits(&cancel, time_limit);
  auto started = spawn_child(request);
  if (!started.ok()) return started.error();
  Child& child = *started.value();

  StreamCollector out(true, &on_stdout_line);
  StreamCollector err(true, &on_stderr_line);
  auto ended = read_until_exit(child, out, err, limits);
  if (!ended.ok()) return ended.error();
  const auto [stop, status] = ended.value();
  ProcessStreamResult result;
  if (stop != Stop::Finished) {
    result.cancelled = stop == Stop::Cancelled;
    result.timed_out = stop == Stop::TimedOut;
  } else {
    result.code = exit_code_of(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.stdout = out.take_lines();
  result.stderr = err.take_lines();
  return result;
}

void end_running_helpers() { LiveHelpers::get().end_all(); }

std::string_view strip_carriage_return(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<fs::path> program_on_search_path(const fs::path& program) {
  for (const std::string& candidate : program_candidates(program)) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return fs::path(candidate);
    }
  }
  return std::nullopt;
}

bool start_refused_by_system(const util::Error& error) { return error.code == EAGAIN || error.code == ENOMEM; }

}  // namespace process
