// The child-process runner. Each helper runs under a guard: a process of
// ours (the small guard program where the system lets us run it from memory,
// else a fork of the core) that is the subreaper of everything the helper
// starts and holds the read end of a pipe whose write end only we hold. When
// that pipe ends (we died, however, or the run was stopped) the guard kills
// the helper's whole tree, reaps it and passes the helper's wait status on;
// it tells us as soon as the helper itself has exited. Detached programs,
// which must outlive us, start with posix_spawn. Each run is driven by its
// calling thread alone: one poll() loop reads both pipes and the guard's
// word, so no reader threads; the only shared state is the set of running
// guards that an exit ends.

#include "core/process.h"

#include "core/helper_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "util/env.h"
#include "util/owned_fd.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/worker_threads.h"

extern char** environ;

extern "C" {
// The guard program's image (cmake/helper_guard.cmake); empty when the build
// could not make one.
extern const char quarrendel_guard_image[];
extern const char quarrendel_guard_image_end[];
}

namespace process {
namespace {

using guard::ExecPlan;
using guard::GuardMessage;

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBufferBytes = 8192;
constexpr std::chrono::milliseconds kCancelPollInterval{100};
/// How long the pipes are still read once the helper has ended.
constexpr std::chrono::milliseconds kDrainAfterExit{2000};
/// How long a run that is over waits for its guard to end the helper's tree
/// (a few milliseconds where it can list the tree, a few passes over every
/// process number where it cannot); then how long for a guard woken from a
/// stop before it is killed.
constexpr std::chrono::milliseconds kGuardEndWait{3000};
constexpr std::chrono::milliseconds kGuardWokenWait{2000};
/// How long a guard's word that it started its helper is waited for (a few
/// milliseconds when all is well) before it is woken from a stop, and then
/// for `kGuardWokenWait`, before its start counts as failed.
constexpr std::chrono::milliseconds kGuardStartWait{3000};

using Fd = util::OwnedFd;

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
    if (!wait_for_guard(kGuardEndWait, status)) {
      // Stopped from outside, it cannot hear the order; woken, it carries it out.
      ::kill(pid_, SIGCONT);
      if (!wait_for_guard(kGuardWokenWait, status)) {
        // The helper dies with its guard; what the helper left is handed on.
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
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
  /// Waits at most `limit` for the guard to end and reaps it; false while it
  /// still runs.
  bool wait_for_guard(std::chrono::milliseconds limit, int& status) {
    const Clock::time_point until = Clock::now() + limit;
    std::chrono::milliseconds backoff{1};
    for (;;) {
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got < 0 && errno == EINTR) continue;
      // ECHILD: reaped elsewhere; nothing is left to wait for.
      if (got != 0) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      if (pidfd_.valid()) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) pidfd_.reset();
      } else {
        std::this_thread::sleep_for(std::min(backoff, left));
        backoff = std::min(backoff * 2, kCancelPollInterval);
      }
    }
  }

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

/// What a helper's start hands back: its guard and our ends of the guard's pipes.
struct StartedGuard {
  pid_t pid = -1;
  Fd lifeline;
  Fd report;
};

/// The guard program built into us (see helper_guard.h), made once per
/// process: a sealed memory file, opened for reading only (a file that is
/// open for writing cannot be executed). -1 when there is no program or the
/// system gives no such file.
int guard_program() {
  static const int program = [] {
    const std::size_t size = static_cast<std::size_t>(quarrendel_guard_image_end - quarrendel_guard_image);
    if (size == 0) return -1;
    constexpr unsigned kExec = 0x10;  // MFD_EXEC: asked for where the system wants it said
    int fd = ::memfd_create("quarrendel-helper-guard", MFD_CLOEXEC | MFD_ALLOW_SEALING | kExec);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create("quarrendel-helper-guard", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    Fd writable(fd);
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, quarrendel_guard_image + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      done += static_cast<std::size_t>(n);
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  }();
  return program;
}

/// Set once the system has refused to run the guard program for a reason
/// that holds for every start; the guard is then a fork of ours.
std::atomic<bool> guard_program_refused{false};

/// The guard program's arguments for `plan`, as its main reads them.
std::vector<std::string> guard_program_arguments(const ExecPlan& plan) {
  std::vector<std::string> words = {"quarrendel-helper-guard",
                                    std::to_string(plan.parent),
                                    std::to_string(plan.lifeline_fd),
                                    std::to_string(plan.guard_report_fd),
                                    std::to_string(plan.out_fd),
                                    std::to_string(plan.err_fd),
                                    std::to_string(plan.inherited_fd),
                                    plan.cwd ? std::string("+") + plan.cwd : std::string("-"),
                                    std::to_string(plan.candidate_count)};
  static_assert(guard::kProgramFixedArguments == 9);
  for (std::size_t i = 0; i < plan.candidate_count; ++i) words.emplace_back(plan.candidates[i]);
  for (char* const* arg = plan.argv; *arg; ++arg) words.emplace_back(*arg);
  return words;
}

/// The child between vfork and exec of the guard program: its own
/// descriptor table, our memory. Only the guard's ends go with it.
[[noreturn]] void exec_guard_program(int program, char* const* argv, const ExecPlan& plan) {
  ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  for (int fd : {plan.lifeline_fd, plan.guard_report_fd, plan.out_fd, plan.err_fd, plan.inherited_fd})
    if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
  ::syscall(SYS_execveat, program, "", argv, environ, AT_EMPTY_PATH);
  GuardMessage failed;
  failed.kind = GuardMessage::CannotRunGuard;
  failed.value = errno;
  ssize_t ignored = ::write(plan.guard_report_fd, &failed, sizeof failed);
  (void)ignored;
  ::_exit(127);
}

/// Starts the guard program in a child of ours that shares our memory until
/// its exec. On its own, so that nothing of the caller's frame is live across
/// the vfork.
[[gnu::noinline]] pid_t vfork_guard_program(int program, char* const* argv, const ExecPlan& plan) {
  const pid_t pid = ::vfork();
  if (pid == 0) exec_guard_program(program, argv, plan);
  return pid;
}

struct RunLimits;

/// A guard's first word, or why there is none.
struct StartWord {
  enum Kind {
    /// `message` holds what it said (kind 0: it went without a word).
    Said,
    /// The run's cancel flag or time limit came first.
    Stopped,
    /// Nothing, though it was woken from any stop (its start counts as failed).
    Silent,
  } kind = Said;
  GuardMessage message;
};

/// Waits for the first word of `guard` on `report`, obeying `limits` (see
/// `kGuardStartWait`). Defined below, with the run's limits.
StartWord wait_for_start_word(pid_t guard, int report, const RunLimits& limits);

/// Starts the guard of `plan` with pipes of its own: the guard program when
/// `program` is one (vfork and exec: nothing of our memory is copied), else
/// a fork of ours. `use_fork` is set when the guard program could not run
/// and a fork should be tried instead. When `limits` stop the run before the
/// guard has said it started, the guard is answered as it is, for the run
/// to end it as it ends any stopped run.
util::Result<StartedGuard> start_guard(ExecPlan plan, int program, bool& use_fork, const RunLimits& limits) {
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

  std::vector<std::string> words;
  std::vector<char*> argv;
  if (program >= 0) {
    words = guard_program_arguments(plan);
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
  }

  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  // Every signal stays blocked in the guard from its first instruction; it
  // watches the ones it needs through a signalfd.
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid;
  if (program >= 0) {
    pid = vfork_guard_program(program, argv.data(), plan);
  } else {
    // A real fork: this guard lives as long as the helper, which vfork's
    // shared memory could not allow.
    pid = ::fork();
    if (pid == 0) guard::run_guard(plan);
  }
  const int start_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return start_failure(start_error);

  lifeline_read.reset();
  report_write.reset();
  const StartWord word = wait_for_start_word(pid, report_read.get(), limits);
  const GuardMessage& message = word.message;
  if (word.kind == StartWord::Stopped || message.kind == GuardMessage::Started) {
    ::fcntl(report_read.get(), F_SETFL, O_NONBLOCK);
    return StartedGuard{pid, std::move(lifeline_write), std::move(report_read)};
  }
  int status = 0;
  if (word.kind == StartWord::Silent) {
    // Awake and still silent: whatever holds it, its helper (if it got that
    // far) dies with it.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return util::Error{ETIMEDOUT, util::format_text("the start did not finish within {} seconds",
                                                    (kGuardStartWait + kGuardWokenWait).count() / 1000)};
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (message.kind == GuardMessage::CannotRunGuard) {
    const util::Error error = start_failure(message.value);
    if (start_refused_by_system(error)) return error;
    use_fork = true;
    // Too long an argument list is this start's own; anything else (no
    // execution of memory files allowed here) holds for every start.
    if (message.value != E2BIG) guard_program_refused.store(true, std::memory_order_relaxed);
    return error;
  }
  return start_failure(message.kind == GuardMessage::CannotStart ? message.value : ECHILD);
}

/// Starts a helper under its guard, with standard input from /dev/null and
/// its output on the two descriptors given, in a session and process group of
/// its own.
/// A start failure (program, working folder) is the child's errno.
util::Result<StartedGuard> spawn_helper(const ProcessRequest& request, int out_fd, int err_fd,
                                        const RunLimits& limits) {
  const std::vector<std::string> candidates = program_candidates(request.program);
  std::vector<const char*> candidate_texts;
  candidate_texts.reserve(candidates.size());
  for (const std::string& candidate : candidates) candidate_texts.push_back(candidate.c_str());
  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ExecPlan plan;
  plan.candidates = candidate_texts.data();
  plan.candidate_count = candidate_texts.size();
  plan.argv = argv.data();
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

  bool use_fork = false;
  if (!guard_program_refused.load(std::memory_order_relaxed)) {
    if (const int program = guard_program(); program >= 0) {
      auto started = start_guard(plan, program, use_fork, limits);
      if (!use_fork) return started;
    }
  }
  return start_guard(plan, -1, use_fork, limits);
}

/// A helper's start under its guard; see `start_guard` for `limits`.
util::Result<std::unique_ptr<Child>> spawn_child(const ProcessRequest& request, const RunLimits& limits) {
  // O_CLOEXEC from the start: a child spawned at the same moment on another
  // thread must not inherit this run's pipe ends, or our reads would never
  // see the end of the stream.
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return util::system_error(errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return util::system_error(errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  auto guard = spawn_helper(request, out_write.get(), err_write.get(), limits);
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

/// The most bytes one stream of one run has held at once, over every run.
std::atomic<std::size_t> most_held{0};

/// Collects one stream: raw bytes for a waited run, or whole lines for a
/// streamed run (every line reaches the hook). Only the stream's head and
/// tail are kept, with a line saying how much was left out between them, and
/// only the start of a line longer than `kKeptLineBytes`: a helper that
/// prints without end (a line for each of millions of faults, as Ghostscript
/// does on some files, or no line end at all) would otherwise hold the job's
/// memory for as long as its time limit lets it run.
class StreamCollector {
 public:
  /// With `keep_lines` false, a streamed run's lines go to the hook only.
  StreamCollector(bool by_lines, const LineHook* hook, bool keep_lines = true)
      : by_lines_(by_lines), keep_lines_(keep_lines), hook_(hook) {}

  void feed(std::string_view bytes) {
    if (!by_lines_) {
      keep(bytes);
    } else {
      while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
          add_to_line(bytes);
          break;
        }
        if (pending_.empty() && cut_from_line_ == 0 && nl <= kKeptLineBytes) {
          deliver(bytes.substr(0, nl));
        } else {
          add_to_line(bytes.substr(0, nl));
          end_line();
        }
        bytes.remove_prefix(nl + 1);
      }
    }
    note_held();
  }

  /// The stream ended: a last line without a line feed still counts.
  void finish() {
    if (by_lines_ && (!pending_.empty() || cut_from_line_ > 0)) end_line();
  }

  /// True when something of the stream was left out of what is kept.
  bool cut() const { return lines_cut_ || left_out_ > 0 || tail_.size() > kKeptTailBytes; }

  std::string take_lines() { return kept(); }
  std::string take_decoded() { return util::decode_utf8_lossy(kept()); }

 private:
  void add_to_line(std::string_view bytes) {
    const std::size_t room = kKeptLineBytes - std::min(kKeptLineBytes, pending_.size());
    pending_.append(bytes.substr(0, room));
    if (bytes.size() > room) cut_from_line_ += bytes.size() - room;
  }

  void end_line() {
    if (cut_from_line_ > 0) {
      pending_ += util::format_text(" [... {} bytes of this line left out ...]",
                                    static_cast<unsigned long long>(cut_from_line_));
      lines_cut_ = true;
      cut_from_line_ = 0;
    }
    deliver(pending_);
    pending_.clear();
  }

  void deliver(std::string_view raw) {
    std::string line = util::decode_utf8_lossy(strip_carriage_return(raw));
    if (hook_ && *hook_) (*hook_)(line);
    if (!keep_lines_) return;
    line += '\n';
    keep(line);
  }

  void keep(std::string_view bytes) {
    if (text_.size() + bytes.size() <= kKeptHeadBytes) {
      text_.append(bytes);
      return;
    }
    if (text_.size() < kKeptHeadBytes) {
      const std::size_t room = kKeptHeadBytes - text_.size();
      text_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
    }
    tail_.append(bytes);
    // Cut in batches, so each byte is moved a bounded number of times.
    if (tail_.size() > 2 * kKeptTailBytes) {
      const std::size_t cut = tail_.size() - kKeptTailBytes;
      tail_.erase(0, cut);
      left_out_ += cut;
    }
  }

  void note_held() {
    const std::size_t held = text_.size() + tail_.size() + pending_.size();
    if (held <= held_) return;
    held_ = held;
    std::size_t most = most_held.load(std::memory_order_relaxed);
    while (held > most && !most_held.compare_exchange_weak(most, held, std::memory_order_relaxed)) {
    }
  }

  std::string kept() {
    if (left_out_ == 0 && tail_.size() <= kKeptTailBytes) return std::move(text_) + tail_;
    std::size_t cut = tail_.size() > kKeptTailBytes ? tail_.size() - kKeptTailBytes : 0;
    // The kept tail starts at a line.
    const std::size_t line = tail_.find('\n', cut);
    if (line != std::string::npos) cut = line + 1;
    left_out_ += cut;
    std::string out = std::move(text_);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += util::format_text("[... {} bytes left out ...]\n", static_cast<unsigned long long>(left_out_));
    out.append(tail_, cut);
    return out;
  }

  bool by_lines_;
  bool keep_lines_;
  const LineHook* hook_;
  std::string pending_;
  /// Bytes of the line in `pending_` that went past `kKeptLineBytes`.
  std::size_t cut_from_line_ = 0;
  bool lines_cut_ = false;
  std::string text_;
  std::string tail_;
  std::size_t left_out_ = 0;
  std::size_t held_ = 0;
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

StartWord wait_for_start_word(pid_t guard, int report, const RunLimits& limits) {
  Clock::time_point until = Clock::now() + kGuardStartWait;
  bool woken = false;
  for (int wait = 0;; wait = -1) {
    if (wait < 0) {
      if (limits.due() != Stop::Finished) return StartWord{StartWord::Stopped, {}};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) {
        if (woken) return StartWord{StartWord::Silent, {}};
        // Stopped from outside in its first moments, it cannot say a word.
        ::kill(guard, SIGCONT);
        woken = true;
        until = Clock::now() + kGuardWokenWait;
        continue;
      }
      wait = limits.wait_ms();
      wait = wait < 0 ? static_cast<int>(left.count()) : std::min(wait, static_cast<int>(left.count()));
    }
    pollfd p{report, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    // Unable to watch it, we end it as one that stays silent.
    if (r < 0 && errno != EINTR) return StartWord{StartWord::Silent, {}};
    if (r <= 0) continue;
    StartWord word;
    ssize_t got;
    do {
      got = ::read(report, &word.message, sizeof word.message);
    } while (got < 0 && errno == EINTR);
    // The end of the report, or less than a word: it has nothing to say.
    if (got != static_cast<ssize_t>(sizeof word.message)) word.message = GuardMessage{};
    return word;
  }
}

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
  auto started = spawn_child(request, limits);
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
  output.stdout_cut = out.cut();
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

namespace {

/// A streamed run; with `keep_stdout` false, standard output goes to its hook only.
util::Result<ProcessStreamResult> stream_run(const ProcessRequest& request, const LineHook& on_stdout_line,
                                             const LineHook& on_stderr_line, const CancelFlag& cancel,
                                             std::optional<std::chrono::milliseconds> time_limit, bool keep_stdout) {
  RunLimits limits = make_limits(&cancel, time_limit);
  auto started = spawn_child(request, limits);
  if (!started.ok()) return started.error();
  Child& child = *started.value();

  StreamCollector out(true, &on_stdout_line, keep_stdout);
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
  result.stdout_cut = out.cut();
  result.stdout = out.take_lines();
  result.stderr = err.take_lines();
  return result;
}

}  // namespace

util::Result<ProcessStreamResult> run_process_stream_both(
    const ProcessRequest& request, const LineHook& on_stdout_line, const LineHook& on_stderr_line,
    const CancelFlag& cancel, std::optional<std::chrono::milliseconds> time_limit) {
  return stream_run(request, on_stdout_line, on_stderr_line, cancel, time_limit, true);
}

util::Result<ProcessStreamResult> run_process_stream_handing_on(
    const ProcessRequest& request, const LineHook& on_stdout_line, const LineHook& on_stderr_line,
    const CancelFlag& cancel, std::optional<std::chrono::milliseconds> time_limit) {
  return stream_run(request, on_stdout_line, on_stderr_line, cancel, time_limit, false);
}

void end_running_helpers() { LiveHelpers::get().end_all(); }

std::size_t most_output_bytes_held() { return most_held.load(std::memory_order_relaxed); }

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
