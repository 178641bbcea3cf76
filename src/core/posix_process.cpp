// The child-process runner on posix_spawn. Each run is driven by its calling
// thread alone: one poll() loop reads both pipes, so no reader threads, no
// shared state and no locks; runs on different threads never wait on each
// other.

#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "util/utf8.h"
#include "util/worker_threads.h"

extern char** environ;

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBufferBytes = 8192;
constexpr std::chrono::milliseconds kCancelPollInterval{100};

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

/// A started child. Until it has been reaped, destroying this kills the
/// child's whole process group and reaps the child, so no path out of a run
/// (an exception from a line hook included) leaves a process behind.
class Child {
 public:
  Child(pid_t pid, Fd out, Fd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {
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

  /// Kills the process group (the child leads it) and waits for the child.
  /// Errors are ignored: the child is gone either way.
  void kill_and_reap() {
    // The child is not reaped yet, so its pid (and group id) cannot have
    // been reused by an unrelated process.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    out_.reset();
    err_.reset();
  }

  /// Asks without blocking whether the child has ended. Answers the wait
  /// status when it has, nothing while it runs, or the system's error.
  util::Result<std::optional<int>> try_wait() {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      int e = errno;
      // ECHILD: someone else reaped it; there is nothing left to kill.
      if (e == ECHILD) reaped_ = true;
      return util::system_error(e);
    }
    if (r == 0) return std::optional<int>();
    reaped_ = true;
    return std::optional<int>(status);
  }

 private:
  pid_t pid_;
  Fd out_;
  Fd err_;
  Fd pidfd_;
  bool reaped_ = false;
};

std::optional<int32_t> exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<int32_t>(WEXITSTATUS(status));
  return std::nullopt;
}

/// Closes the file actions and attributes on every path out of `spawn_child`.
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

enum class Grouping { own_group, own_session };

/// What every start shares: standard input from /dev/null, the output ends
/// given (-1: /dev/null), the request's working folder, no other inherited
/// descriptors, and signals as a freshly executed program expects them.
util::Status prepare_setup(SpawnSetup& setup, const ProcessRequest& request, int out_fd, int err_fd,
                          Grouping grouping) {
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

  // A helper gets its own process group, so a cancel can kill everything it
  // started and a terminal's Ctrl-C does not reach it.
  sigset_t empty_mask;
  sigset_t all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  const short flags = (grouping == Grouping::own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ok) {
    ok = check(posix_spawnattr_setflags(&setup.attr, flags)) &&
         (grouping == Grouping::own_session || check(posix_spawnattr_setpgroup(&setup.attr, 0))) &&
         check(posix_spawnattr_setsigmask(&setup.attr, &empty_mask)) &&
         check(posix_spawnattr_setsigdefault(&setup.attr, &all_signals));
  }
  if (!ok) return util::system_error(ENOMEM);
  return util::ok_status();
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

  SpawnSetup setup;
  if (auto made = prepare_setup(setup, request, out_write.get(), err_write.get(), Grouping::own_group); !made.ok()) {
    return made.error();
  }

  auto pid = spawn_program(request, setup);
  if (!pid.ok()) return pid.error();
  // Our copies of the write ends go now, so the reads end with the child.
  out_write.reset();
  err_write.reset();
  return std::make_unique<Child>(pid.value(), std::move(out_read), std::move(err_read));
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
  if (rc != 0) return util::system_error(rc);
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

/// Reads both pipes until both have ended (or the run is stopped). A read
/// error ends that stream like its end.
util::Result<Stop> read_both(Child& child, StreamCollector& out, StreamCollector& err,
                             const RunLimits& limits) {
  Fd* fds[2] = {&child.out(), &child.err()};
  StreamCollector* sinks[2] = {&out, &err};
  char buffer[kReadBufferBytes];
  while (fds[0]->valid() || fds[1]->valid()) {
    Stop stop = limits.due();
    if (stop != Stop::Finished) return stop;
    pollfd polls[2];
    int which[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i]->valid()) continue;
      polls[n] = pollfd{fds[i]->get(), POLLIN, 0};
      which[n] = i;
      ++n;
    }
    int r = ::poll(polls, n, limits.wait_ms());
    if (r < 0) {
      if (errno == EINTR) continue;
      return util::system_error(errno);
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (polls[k].revents == 0) continue;
      int i = which[k];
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
  return Stop::Finished;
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
    int wait = limits.wait_ms();
    if (child.pidfd() >= 0) {
      pollfd p{child.pidfd(), POLLIN, 0};
      if (::poll(&p, 1, wait) < 0 && errno != EINTR) return util::system_error(errno);
    } else {
      auto nap = wait < 0 ? backoff : std::min(backoff, std::chrono::milliseconds(wait));
      std::this_thread::sleep_for(nap);
      backoff = std::min(backoff * 2, kCancelPollInterval);
    }
  }
}

RunLimits make_limits(const CancelFlag* cancel, std::optional<std::chrono::milliseconds> limit) {
  RunLimits limits;
  limits.cancel = cancel;
  if (limit) limits.deadline = Clock::now() + *limit;
  return limits;
}

// Reads both streams to their end, then waits for the exit; a child stopped
// early (cancel or time limit) is killed and reaped before this answers.
util::Result<std::pair<Stop, int>> read_until_exit(Child& child, StreamCollector& out, StreamCollector& err,
                                                   const RunLimits& limits) {
  auto read = read_both(child, out, err, limits);
  if (!read.ok()) return read.error();
  Stop stop = read.value();
  int status = 0;
  if (stop == Stop::Finished) {
    auto waited = wait_for_exit(child, limits);
    if (!waited.ok()) return waited.error();
    stop = waited.value().first;
    status = waited.value().second;
  }
  if (stop != Stop::Finished) child.kill_and_reap();
  return std::pair<Stop, int>{stop, status};
}

util::Result<pid_t> spawn_detached(const ProcessRequest& request) {
  // A session of its own: what it starts (a file manager) outlives it and is
  // never part of our process group, our terminal or our cancels.
  SpawnSetup setup;
  if (auto made = prepare_setup(setup, request, -1, -1, Grouping::own_session); !made.ok()) return made.error();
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

std::string_view strip_carriage_return(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool which_exists(std::string_view name) {
  auto output = run_process_capture(ProcessRequest("which").arg(name));
  return output.ok() && output->code == 0;
}

}  // namespace process
