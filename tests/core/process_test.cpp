#include "core/process.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_support.h"
#include "util/result.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using process::CancelFlag;
using process::ProcessRequest;
using std::chrono::milliseconds;
using test_support::ScopedTempDir;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

ProcessRequest shell(std::string_view script) {
  return ProcessRequest("/bin/sh").arg("-c").arg(script);
}

CancelFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

process::ProcessStreamResult stream_ok(const ProcessRequest& request,
                                       const process::LineHook& hook = {},
                                       const CancelFlag& cancel = nullptr) {
  auto result = process::run_process_stream(request, hook, cancel);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? result.value() : process::ProcessStreamResult{};
}

bool process_is_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// ---------------------------------------------------------------------------

TEST(ProcessStream, LinesExitCodesAndStreams) {
  struct Row {
    const char* script;
    const char* out;
    const char* err;
    std::optional<int32_t> code;
    const char* why;
  };
  const std::string bad_line = std::string(kReplacement) + "bad" + kReplacement + "\n";
  const Row rows[] = {
      {"printf 'a\\r\\nb\\r\\r\\nc'", "a\nb\nc\n", "", 0,
       "CR LF, two CRs and a last line without a line end"},
      {"exit 3", "", "", 3, "silent program with a status"},
      {"echo out; echo err >&2; echo out2", "out\nout2\n", "err\n", 0,
       "the two streams stay apart"},
      {"printf 'x\\ry\\n'", "x\ry\n", "", 0, "a carriage return inside a line stays"},
      {"printf 'one\\n\\n\\nfour\\n'", "one\n\n\nfour\n", "", 0, "empty lines count"},
      {"kill -KILL $$", "", "", std::nullopt, "a shell that kills itself has no code"},
      {"echo before; kill -TERM $$", "before\n", "", std::nullopt,
       "lines before the signal are kept"},
      {"(sleep 0.3; echo late) & echo early", "early\nlate\n", "", 0,
       "a grandchild holding the pipe keeps the run reading"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = stream_ok(shell(row.script));
    EXPECT_EQ(result.stdout, row.out);
    EXPECT_EQ(result.stderr, row.err);
    EXPECT_EQ(result.code, row.code);
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(result.timed_out);
  }
}

TEST(ProcessStream, InvalidUtf8LineIsReplacedAndReadingGoesOn) {
  std::vector<std::string> hooked;
  auto result = stream_ok(
      shell("printf 'ok\\n\\377bad\\300\\nafter\\n' >&2; printf 'o\\376\\n'; echo done"),
      [&](const std::string& line) { hooked.push_back(line); });
  const std::string r = kReplacement;
  EXPECT_EQ(result.stderr, "ok\n" + r + "bad" + r + "\nafter\n");
  EXPECT_EQ(result.stdout, "o" + r + "\ndone\n");
  EXPECT_EQ(hooked, (std::vector<std::string>{"ok", r + "bad" + r, "after"}));
}

TEST(ProcessStream, HookSeesOnlyStandardErrorLinesInOrder) {
  std::vector<std::string> hooked;
  auto result = stream_ok(shell("echo e1 >&2; echo o1; printf 'e2\\r\\n' >&2; printf e3 >&2"),
                          [&](const std::string& line) { hooked.push_back(line); });
  EXPECT_EQ(hooked, (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(result.stderr, "e1\ne2\ne3\n");
  EXPECT_EQ(result.stdout, "o1\n");
}

TEST(ProcessStream, SeveralMegabytesOnBothStreamsDoNotDeadlock) {
  // Both pipes fill far past their buffers at the same time.
  auto result = stream_ok(
      shell("(yes 0123456789abcdef | head -n 300000 >&2) & yes xyz | head -n 1000000; wait"));
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.stdout.size(), 4u * 1000000u);
  EXPECT_EQ(result.stderr.size(), 17u * 300000u);
}

// A helper printing a line for each of millions of faults: every line still
// reaches the hook, but only the error stream's head and tail are kept, with
// the first and the last lines, which hold the messages.
TEST(ProcessStream, AFloodOnTheErrorStreamKeepsItsHeadAndTail_WithAShellThatFloodsIt) {
  const char* script = "echo 'the first line' >&2; yes 'a line of noise, one of millions' | head -n 1500000 >&2; "
                       "echo 'the last line' >&2; echo done";
  std::size_t hooked = 0;
  const auto streamed = stream_ok(shell(script), [&](const std::string&) { ++hooked; });
  auto waited = process::run_process_capture(shell(script));
  ASSERT_TRUE(waited.ok()) << waited.error().message;
  EXPECT_EQ(hooked, 1500002u);
  for (const std::string* kept : std::vector<const std::string*>{&streamed.stderr, &waited->stderr}) {
    EXPECT_LT(kept->size(), 10u << 20) << "of about 51 MB printed";
    EXPECT_TRUE(kept->starts_with("the first line\n")) << kept->substr(0, 80);
    EXPECT_TRUE(kept->ends_with("a line of noise, one of millions\nthe last line\n"));
    EXPECT_NE(kept->find(" bytes left out ...]\n"), std::string::npos);
  }
  EXPECT_EQ(streamed.stdout, "done\n");
  EXPECT_EQ(waited->stdout, "done\n");
}

// A helper that prints without a line end (or far past any answer) holds no
// more of the program's memory than the bounds: a line is cut where it goes
// past its bound, the stream keeps its head and tail, and standard output
// says it was cut, so no caller reads what is left as a whole answer.
TEST(ProcessStream, AFloodWithoutALineEndIsCutToItsBoundsOnEitherStream_WithAShellThatPrintsOne) {
  constexpr std::size_t kFlood = 40'000'000;
  const std::string flood = util::format_text("printf start; head -c {} /dev/zero | tr '\\0' q; printf '\\nafter\\n'",
                                              static_cast<unsigned long long>(kFlood));
  struct Row {
    bool on_stdout;
    bool streamed;
    const char* why;
  };
  const Row rows[] = {
      {true, true, "standard output, read line by line"},
      {false, true, "standard error, read line by line"},
      {true, false, "standard output, read whole"},
      {false, false, "standard error, read whole"},
  };
  // Far below the flood: what the bounds let a stream hold at once.
  constexpr std::size_t kMostHeld = process::kKeptHeadBytes + 2 * process::kKeptTailBytes + process::kKeptLineBytes + 256;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const ProcessRequest request = shell(row.on_stdout ? flood : "{ " + flood + "; } >&2");
    std::vector<std::string> lines;
    const process::LineHook hook = [&](const std::string& line) { lines.push_back(line); };
    std::string kept;
    bool cut = false;
    if (row.streamed) {
      auto result = process::run_process_stream_both(request, row.on_stdout ? hook : process::LineHook(),
                                                     row.on_stdout ? process::LineHook() : hook, new_flag());
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result->code, 0);
      kept = row.on_stdout ? result->stdout : result->stderr;
      cut = result->stdout_cut;
      const std::string left_out = util::format_text(
          " [... {} bytes of this line left out ...]",
          static_cast<unsigned long long>(kFlood + 5 - process::kKeptLineBytes));
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(lines[0].starts_with("startqqq")) << lines[0].substr(0, 20);
      EXPECT_EQ(lines[0].size(), process::kKeptLineBytes + left_out.size());
      EXPECT_TRUE(lines[0].ends_with("qqq" + left_out)) << lines[0].substr(lines[0].size() - 80);
      EXPECT_EQ(lines[1], "after");
    } else {
      auto result = process::run_process_capture(request);
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result->code, 0);
      kept = row.on_stdout ? result->stdout : result->stderr;
      cut = result->stdout_cut;
    }
    EXPECT_EQ(cut, row.on_stdout) << "only a cut standard output is said to be cut";
    EXPECT_LE(kept.size(), process::kKeptHeadBytes + process::kKeptTailBytes + 100);
    EXPECT_TRUE(kept.starts_with("startqqq")) << kept.substr(0, 20);
    EXPECT_TRUE(kept.ends_with("after\n")) << kept.substr(kept.size() - std::min<std::size_t>(kept.size(), 80));
    EXPECT_LE(process::most_output_bytes_held(), kMostHeld) << "of a flood of " << kFlood << " bytes";
  }
}

// An answer handed on as it comes reaches its hook whole however long it is,
// and none of it is kept: a listing three times what a run keeps is summed
// to its last line, and only a line past the line bound says it was cut.
TEST(ProcessStream, AnAnswerHandedOnReachesItsHookWholeAndIsNotKept_WithAShellThatPrintsPastTheBound) {
  constexpr int kLines = 400'000;
  struct Row {
    std::string script;
    bool cut;
    const char* why;
  };
  const Row rows[] = {
      {util::format_text("seq -f 'audio,%.6f,0.026122' 1 {}", kLines), false, "9.6 MB of short lines"},
      {util::format_text("seq -f 'audio,%.6f,0.026122' 1 {}; head -c {} /dev/zero | tr '\\0' q; echo", kLines - 1,
                         static_cast<unsigned long long>(process::kKeptLineBytes + 10)),
       true, "a last line past the line bound"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    int lines = 0;
    double sum = 0;
    std::string last;
    auto result = process::run_process_stream_handing_on(
        shell(row.script),
        [&](const std::string& line) {
          ++lines;
          sum += std::strtod(line.c_str() + 6, nullptr);
          last = line;
        },
        {}, new_flag());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->code, 0);
    EXPECT_EQ(lines, kLines);
    EXPECT_EQ(result->stdout, "") << "nothing of it is kept";
    EXPECT_EQ(result->stdout_cut, row.cut);
    if (!row.cut) {
      EXPECT_DOUBLE_EQ(sum, static_cast<double>(kLines) * (kLines + 1) / 2);
      EXPECT_EQ(last, "audio,400000.000000,0.026122");
    }
  }
}

TEST(ProcessStream, VeryLongLineArrivesWhole) {
  auto result = stream_ok(shell("head -c 3000000 /dev/zero | tr '\\0' 'q'; echo; echo tail"));
  ASSERT_EQ(result.stdout.size(), 3000000u + 1 + 5);
  EXPECT_EQ(result.stdout.substr(0, 3), "qqq");
  EXPECT_EQ(result.stdout.substr(3000000), "\ntail\n");
}

TEST(ProcessStream, WithoutFlagRunIsNeverCutShort) {
  auto result = stream_ok(shell("sleep 0.3; echo done"));
  EXPECT_EQ(result.stdout, "done\n");
  EXPECT_EQ(result.code, 0);
}

TEST(ProcessStream, KilledFromOutsideIsNotCancelled) {
  auto cancel = new_flag();
  auto result = stream_ok(shell("echo $$ >&2; exec sleep 30"),
                          [](const std::string& line) {
                            ::kill(static_cast<pid_t>(*util::parse_i32(line)), SIGTERM);
                          },
                          cancel);
  EXPECT_EQ(result.code, std::nullopt);
  EXPECT_FALSE(result.cancelled);
}

// ---------------------------------------------------------------------------

// A wrapper that starts a daemon of its own (a session of its own, holding
// both output streams for good) and then becomes the real ffmpeg, as some
// launchers do. It writes each daemon's pid to `left` before ffmpeg starts.
fs::path ffmpeg_stand_in_that_leaves_a_daemon(const fs::path& dir) {
  const auto ffmpeg = process::program_on_search_path("ffmpeg");
  EXPECT_TRUE(ffmpeg) << "Debian's ffmpeg is not installed";
  const fs::path script = dir / "ffmpeg";
  test_support::write_file(
      script, "#!/bin/sh\n"
              "ready=\"" + dir.string() + "/ready.$$\"\n"
              "mkfifo \"$ready\"\n"
              "setsid sh -c 'echo $$ > \"$0\"; exec sleep infinity' \"$ready\" &\n"
              "read daemon < \"$ready\"\n"
              "echo \"$daemon\" >> \"" + dir.string() + "/left\"\n"
              "exec '" + ffmpeg.value_or("ffmpeg").string() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  const std::string text = test_support::read_file(file);
  for (const std::string_view line : util::split_lines(text))
    if (auto pid = util::parse_i32(util::trim(line))) pids.push_back(static_cast<pid_t>(*pid));
  return pids;
}

/// Raises the flag if the run has not answered long after it should have, so
/// that a run that never ends fails its test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(CancelFlag flag)
      : thread_([this, flag] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, std::chrono::seconds(300), [this] { return done_; }))
            flag->store(true, std::memory_order_release);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

TEST(ProcessRun, AHelperEndsWhenItExitsThoughWhatItLeftHoldsItsOutput_WithFfmpegStandInThatLeavesADaemon) {
  struct Row {
    bool streamed;
    const char* why;
  };
  const Row rows[] = {{true, "a streamed run"}, {false, "a waited run"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir dir;
    const fs::path wav = dir.path() / "tone.wav";
    const ProcessRequest request =
        ProcessRequest(ffmpeg_stand_in_that_leaves_a_daemon(dir.path()))
            .arg("-hide_banner").arg("-nostdin").arg("-f").arg("lavfi").arg("-i")
            .arg("sine=frequency=440:duration=0.2").arg("-c:a").arg("pcm_s16le").arg_path(wav);
    auto cancel = new_flag();
    std::optional<int32_t> code;
    bool stopped = true;
    std::string said;
    {
      Watchdog watchdog(cancel);
      if (row.streamed) {
        auto result = process::run_process_stream(request, {}, cancel, std::chrono::minutes(5));
        ASSERT_TRUE(result.ok()) << result.error().message;
        code = result->code;
        stopped = result->cancelled || result->timed_out;
        said = result->stderr;
      } else {
        auto result = process::run_process_capture(request, std::chrono::minutes(5));
        ASSERT_TRUE(result.ok()) << result.error().message;
        code = result->code;
        stopped = result->timed_out;
        said = result->stderr;
      }
    }
    EXPECT_FALSE(stopped) << "the run did not end when ffmpeg did";
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("Output #0"), std::string::npos) << "ffmpeg's own report is kept: " << said;
    EXPECT_EQ(test_support::read_file(wav).substr(0, 4), "RIFF") << "the finished output is kept";
    const std::vector<pid_t> daemons = pids_in(dir.path() / "left");
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_TRUE(process_is_gone(daemons[0])) << "the daemon outlived the run";
    if (!process_is_gone(daemons[0])) ::kill(daemons[0], SIGKILL);
  }
}

TEST(ProcessCapture, WholeStreamsDecodedWithReplacement) {
  struct Row {
    const char* script;
    std::string out;
    std::string err;
    std::optional<int32_t> code;
    const char* why;
  };
  const Row rows[] = {
      {"printf 'a\\r\\nb'", "a\r\nb", "", 0, "bytes stay as written"},
      {"echo out; echo err >&2; exit 7", "out\n", "err\n", 7, "streams and status"},
      {"printf 'x\\377y'; printf '\\300' >&2", std::string("x") + kReplacement + "y",
       kReplacement, 0, "invalid sequences replaced"},
      {"kill -KILL $$", "", "", std::nullopt, "a signal leaves no code"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = process::run_process_capture(shell(row.script));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->stdout, row.out);
    EXPECT_EQ(result->stderr, row.err);
    EXPECT_EQ(result->code, row.code);
    EXPECT_FALSE(result->timed_out);
  }
}

TEST(ProcessCapture, RealProgramsWithArgumentsAsGiven) {
  auto echo = process::run_process_capture(
      ProcessRequest("/bin/echo").arg("two words").arg("*").arg("$HOME"));
  ASSERT_TRUE(echo.ok()) << echo.error().message;
  EXPECT_EQ(echo->stdout, "two words * $HOME\n");

  auto printf_run =
      process::run_process_capture(ProcessRequest("printf").arg("%s|%s").arg("a b").arg(""));
  ASSERT_TRUE(printf_run.ok()) << printf_run.error().message;
  EXPECT_EQ(printf_run->stdout, "a b|");
}

TEST(ProcessCapture, LargeOutputOnBothStreams) {
  auto result = process::run_process_capture(
      shell("(yes abc | head -n 500000 >&2) & yes 0123456 | head -n 500000; wait"));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->stdout.size(), 8u * 500000u);
  EXPECT_EQ(result->stderr.size(), 4u * 500000u);
}

TEST(ProcessCapture, TimeLimitKillsAndAnswersEmpty) {
  auto started = std::chrono::steady_clock::now();
  auto result = process::run_process_capture(shell("echo partial; echo e >&2; exec sleep 30"),
                                             milliseconds(300));
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->stdout, "");
  EXPECT_EQ(result->stderr, "");
  EXPECT_EQ(result->code, std::nullopt);
  // Not the 30 s of the hung program.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(ProcessCapture, TimeLimitLeavesQuickProgramAlone) {
  auto result = process::run_process_capture(shell("echo 1.2.3"), process::kVersionProbeTimeLimit);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->stdout, "1.2.3\n");
  EXPECT_EQ(result->code, 0);
}

// ---------------------------------------------------------------------------

TEST(ProcessStart, FailuresAnswerTheSystemText) {
  ScopedTempDir dir;
  const fs::path not_executable = dir.path() / "plain.txt";
  test_support::write_file(not_executable, "#!/bin/sh\necho no\n");
  ::chmod(not_executable.c_str(), 0644);

  struct Row {
    ProcessRequest request;
    int error;
    const char* why;
  };
  const Row rows[] = {
      {ProcessRequest("quarrendel-no-such-program"), ENOENT, "bare name not on the search path"},
      {ProcessRequest(dir.path() / "missing"), ENOENT, "path that does not exist"},
      {ProcessRequest(not_executable), EACCES, "file without execute permission"},
      {[&] {
         ProcessRequest r("/bin/echo");
         r.cwd = dir.path() / "no-such-folder";
         return r;
       }(),
       ENOENT, "working folder that does not exist"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string expected = util::system_error(row.error).message;
    auto captured = process::run_process_capture(row.request);
    ASSERT_FALSE(captured.ok());
    EXPECT_EQ(captured.error().message, expected);
    EXPECT_EQ(captured.error().code, row.error);
    auto streamed = process::run_process_stream(row.request, {}, new_flag());
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().message, expected);
  }
}

TEST(ProcessStart, WorkingFolderIsUsed) {
  ScopedTempDir dir;
  ProcessRequest request("pwd");
  request.cwd = dir.path();
  auto result = stream_ok(request);
  EXPECT_EQ(result.stdout, fs::canonical(dir.path()).string() + "\n");
}

TEST(ProcessStart, RelativeProgramPathIsNotMovedByWorkingFolder) {
  ScopedTempDir dir;
  const fs::path script = dir.path() / "bin" / "hello.sh";
  test_support::write_file(script, "#!/bin/sh\necho hello from script\n");
  ::chmod(script.c_str(), 0755);
  fs::create_directories(dir.path() / "elsewhere");

  ProcessRequest request(fs::relative(script, fs::current_path()));
  ASSERT_NE(request.program.native().find('/'), std::string::npos);
  request.cwd = dir.path() / "elsewhere";
  auto result = stream_ok(request);
  EXPECT_EQ(result.stdout, "hello from script\n");
}

TEST(ProcessStart, StandardInputIsNullDevice) {
  // `cat` would wait for ever on an inherited terminal or pipe.
  auto streamed = stream_ok(ProcessRequest("cat"), {}, new_flag());
  EXPECT_EQ(streamed.code, 0);
  EXPECT_EQ(streamed.stdout, "");
  EXPECT_FALSE(streamed.cancelled);

  auto captured = process::run_process_capture(ProcessRequest("readlink").arg("/proc/self/fd/0"));
  ASSERT_TRUE(captured.ok()) << captured.error().message;
  EXPECT_EQ(captured->stdout, "/dev/null\n");
}

TEST(ProcessStart, NoDescriptorOfOursReachesTheChild) {
  // Descriptors opened elsewhere without close-on-exec, parked at numbers
  // nothing else uses.
  int file = ::open("/proc/self/status", O_RDONLY);
  int pipe_ends[2];
  ASSERT_GE(file, 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::dup2(file, 201), 201);
  ASSERT_EQ(::dup2(pipe_ends[1], 202), 202);
  ::close(file);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);

  auto result = stream_ok(shell("cd /proc/self/fd && for f in *; do "
                                "[ -e \"$f\" ] && echo \"$f\"; done"));
  ::close(201);
  ::close(202);
  std::set<std::string> open_in_child;
  for (auto line : util::split_lines(result.stdout)) open_in_child.emplace(line);
  EXPECT_EQ(open_in_child, (std::set<std::string>{"0", "1", "2"}));
}

TEST(ProcessStart, OnlyTheInheritedDescriptorReachesTheChildAndItStaysCloseOnExecHere) {
  // A secret handed over as /dev/fd/N: a memory file, close-on-exec in us.
  const int secret = ::memfd_create("secret", MFD_CLOEXEC);
  ASSERT_GT(secret, STDERR_FILENO);
  ASSERT_EQ(::write(secret, "-x @y", 5), 5);
  ASSERT_EQ(::lseek(secret, 0, SEEK_SET), 0);
  // Another descriptor opened without close-on-exec elsewhere stays out.
  const int stray = ::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(stray, 0);
  ASSERT_EQ(::dup2(stray, 203), 203);
  ::close(stray);

  ProcessRequest request = shell("cat /dev/fd/" + std::to_string(secret) +
                                 "; echo; cd /proc/self/fd && for f in *; do [ -e \"$f\" ] && echo \"$f\"; done");
  request.inherited_fd = secret;
  auto streamed = stream_ok(request);
  auto captured = process::run_process_capture(request);
  ::close(203);
  ASSERT_TRUE(captured.ok()) << captured.error().message;
  const std::set<std::string> open_in_child{"-x @y", "0", "1", "2", std::to_string(secret)};
  for (const std::string* out : {&streamed.stdout, &captured->stdout}) {
    std::set<std::string> lines;
    for (auto line : util::split_lines(*out)) lines.emplace(line);
    EXPECT_EQ(lines, open_in_child) << *out;
  }
  EXPECT_EQ(::fcntl(secret, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "our own copy must stay close-on-exec";

  // A descriptor a child cannot keep is refused at the start.
  for (int bad : {STDIN_FILENO, STDERR_FILENO, 9999}) {
    SCOPED_TRACE(bad);
    ProcessRequest refused("/bin/true");
    refused.inherited_fd = bad;
    EXPECT_FALSE(process::run_process_capture(refused).ok());
  }
  ProcessRequest detached("/bin/true");
  detached.inherited_fd = secret;
  EXPECT_FALSE(process::start_detached(detached, milliseconds(1000)).ok());
  ::close(secret);
}

TEST(ProcessStart, NativePathBytesReachTheHelper) {
  ScopedTempDir dir;
  const fs::path odd = dir.path() / "caf\xE9-\xFF.bin";  // not UTF-8
  test_support::write_file(odd, "x");
  auto result = stream_ok(shell("test -f \"$1\"").arg("sh").arg_path(odd));
  EXPECT_EQ(result.code, 0);
}

TEST(ProcessPathArgument, RelativeDashPathsBecomeAbsolute) {
  struct Row {
    fs::path path;
    std::string expected;
    const char* why;
  };
  const std::string cwd = fs::current_path().native();
  const Row rows[] = {
      {"-rf.pdf", cwd + "/-rf.pdf", "would read as an option"},
      {"-", cwd + "/-", "a lone dash would read as standard input"},
      {"-dir/in.mp4", cwd + "/-dir/in.mp4", "first component begins with a dash"},
      {"dir/-in.mp4", "dir/-in.mp4", "a later component is harmless"},
      {"/tmp/-x.mp4", "/tmp/-x.mp4", "absolute paths stay"},
      {"in.mp4", "in.mp4", "plain relative paths stay"},
      {"\xFF\xFE.mp4", "\xFF\xFE.mp4", "bytes are never re-encoded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(process::path_argument(row.path), row.expected);
  }
}

TEST(ProcessStripCarriageReturn, OnlyTrailingOnes) {
  EXPECT_EQ(process::strip_carriage_return("a\r\r"), "a");
  EXPECT_EQ(process::strip_carriage_return("\ra\rb"), "\ra\rb");
  EXPECT_EQ(process::strip_carriage_return("\r"), "");
}

TEST(ProcessSearchPath, FindsTheFileARunWouldStart) {
  ScopedTempDir first;
  ScopedTempDir second;
  const auto put = [](const fs::path& path, mode_t mode) {
    test_support::write_file(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
  };
  put(first.path() / "not-runnable", 0644);
  put(second.path() / "not-runnable", 0755);
  fs::create_directory(first.path() / "a-folder");
  put(second.path() / "a-folder", 0755);
  put(first.path() / "in-both", 0755);
  put(second.path() / "in-both", 0755);
  test_support::ScopedEnv path("PATH", first.path().string() + ":" + second.path().string());
  struct Row {
    const char* program;
    std::optional<fs::path> expected;
    const char* why;
  };
  const Row rows[] = {
      {"in-both", first.path() / "in-both", "the first folder that holds it"},
      {"not-runnable", second.path() / "not-runnable", "a file that cannot be run is passed over"},
      {"a-folder", second.path() / "a-folder", "so is a folder"},
      {"quarrendel-no-such-program", std::nullopt, "in no folder"},
      {"/bin/sh", fs::path("/bin/sh"), "a path is taken as it is"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(process::program_on_search_path(row.program), row.expected);
  }
  test_support::ScopedEnv blank("PATH", std::string(" "));
  EXPECT_TRUE(process::program_on_search_path("sh")) << "a blank search path counts as unset";
}

TEST(ProcessStart, ABlankSearchPathCountsAsUnset) {
  struct Row {
    const char* path;
    const char* why;
  };
  const Row rows[] = {{"", "empty"}, {"  ", "white space only"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test_support::ScopedEnv blank("PATH", std::string(row.path));
    // Without a search path the system's folders are searched, not the working folder alone.
    auto result = process::run_process_capture(ProcessRequest("sh").arg("-c").arg("exit 7"));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->code, 7);
  }
}

// ---------------------------------------------------------------------------

TEST(ProcessCancel, HungSleepIsKilledAndReaped) {
  auto cancel = new_flag();
  pid_t child = 0;
  auto started = std::chrono::steady_clock::now();
  auto result = stream_ok(shell("echo $$ >&2; exec sleep 30"),
                          [&](const std::string& line) {
                            child = static_cast<pid_t>(*util::parse_i32(line));
                            cancel->store(true, std::memory_order_release);
                          },
                          cancel);
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.code, std::nullopt);
  EXPECT_EQ(result.stderr, util::to_text(child) + "\n");
  EXPECT_LT(elapsed, std::chrono::seconds(20));  // not the 30 s of the program
  ASSERT_GT(child, 0);
  // Reaped by the runner: not ours to wait for any more, and gone.
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(process_is_gone(child));
}

TEST(ProcessCancel, FlagRaisedFromAnotherThreadStopsSilentProgram) {
  auto cancel = new_flag();
  std::thread raiser([&] {
    std::this_thread::sleep_for(milliseconds(200));
    cancel->store(true, std::memory_order_release);
  });
  auto started = std::chrono::steady_clock::now();
  auto result = stream_ok(ProcessRequest("sleep").arg("30"), {}, cancel);
  auto elapsed = std::chrono::steady_clock::now() - started;
  raiser.join();
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.code, std::nullopt);
  EXPECT_LT(elapsed, std::chrono::seconds(20));  // not the 30 s of the program
}

TEST(ProcessCancel, CancelInWaitingPhaseAfterOutputClosed) {
  // The program closes both pipes and keeps running: the waiting phase must
  // watch the flag too.
  auto cancel = new_flag();
  auto started = std::chrono::steady_clock::now();
  auto result = stream_ok(shell("echo bye >&2; exec sleep 30 >&- 2>&-"),
                          [&](const std::string&) {
                            std::thread([cancel] {
                              std::this_thread::sleep_for(milliseconds(300));
                              cancel->store(true, std::memory_order_release);
                            }).detach();
                          },
                          cancel);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.stderr, "bye\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ProcessCancel, WholeProcessGroupDies) {
  // Orphans of this test come to us, so the grandchild's end can be observed.
  struct Subreaper {
    Subreaper() { set = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    bool set;
  } subreaper;
  ASSERT_TRUE(subreaper.set);
  auto cancel = new_flag();
  pid_t grandchild = 0;
  auto result = stream_ok(shell("sleep 30 & echo $! >&2; wait"),
                          [&](const std::string& line) {
                            grandchild = static_cast<pid_t>(*util::parse_i32(line));
                            cancel->store(true, std::memory_order_release);
                          },
                          cancel);
  EXPECT_TRUE(result.cancelled);
  ASSERT_GT(grandchild, 0);
  // Killed and reaped before the run answered: an orphan handed to us would
  // still answer as a zombie.
  EXPECT_TRUE(process_is_gone(grandchild));
}

TEST(ProcessCancel, TimeLimitStopsStreamLikeCancel) {
  // The limit leaves a loaded machine ample time to start the shell and
  // print; it still ends the 30 s program long before its end.
  auto result = process::run_process_stream(shell("echo started; exec sleep 30"), {}, new_flag(),
                                            milliseconds(3000));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(result->timed_out);
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(result->code, std::nullopt);
  EXPECT_EQ(result->stdout, "started\n");
}

TEST(ProcessCancel, HookThatThrowsLeavesNoChild) {
  pid_t child = 0;
  EXPECT_THROW(process::run_process_stream(shell("echo $$ >&2; exec sleep 30"),
                                           [&](const std::string& line) {
                                             child = static_cast<pid_t>(*util::parse_i32(line));
                                             throw std::runtime_error("hook failed");
                                           },
                                           nullptr),
               std::runtime_error);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_is_gone(child));
}

// ---------------------------------------------------------------------------

TEST(ProcessConcurrency, HungRunDoesNotHoldUpOthers) {
  // If the hung child inherited a pipe end of a quick run, that quick run
  // would never see its end of stream; if runs shared a lock, they would wait.
  auto cancel = new_flag();
  std::optional<util::Result<process::ProcessStreamResult>> hung;
  std::atomic<bool> hung_ended{false};
  std::thread hung_thread([&] {
    hung = process::run_process_stream(ProcessRequest("sleep").arg("30"), {}, cancel);
    hung_ended.store(true);
  });

  constexpr int kThreads = 4;
  constexpr int kRunsEach = 15;
  std::vector<std::thread> workers;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRunsEach; ++i) {
        const std::string word = util::format_text("t{}-{}", t, i);
        if (i % 2 == 0) {
          auto r = process::run_process_stream(shell("echo \"$1\"; echo \"$1\" >&2").arg("sh").arg(word),
                                               {}, new_flag());
          if (r.ok() && r->stdout == word + "\n" && r->stderr == word + "\n" && r->code == 0)
            ++good[t];
        } else {
          auto r = process::run_process_capture(ProcessRequest("/bin/echo").arg(word));
          if (r.ok() && r->stdout == word + "\n" && r->code == 0) ++good[t];
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_FALSE(hung_ended.load()) << "the hung run ended on its own";
  cancel->store(true, std::memory_order_release);
  hung_thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kRunsEach) << "thread " << t;
  ASSERT_TRUE(hung.has_value() && hung->ok());
  EXPECT_TRUE(hung->value().cancelled);
}

}  // namespace

// ---------------------------------------------------------------------------
// Detached starts: what a desktop opener needs.

namespace detached {

// Polls for something another process does, with a generous limit.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

std::optional<pid_t> read_pid(const fs::path& file) {
  if (!wait_until([&] { return test_support::read_file(file).find('\n') != std::string::npos; })) return std::nullopt;
  auto pid = util::parse_i32(util::trim(test_support::read_file(file)));
  if (!pid) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

TEST(ProcessDetached, AnEndWithinTheWaitIsAnsweredWithItsStatus) {
  struct Row {
    const char* script;
    std::optional<int32_t> code;
    const char* why;
  };
  const Row rows[] = {
      {"exit 0", 0, "a clean end"},
      {"exit 3", 3, "a failure keeps its status"},
      {"kill -9 $$", std::nullopt, "ended by a signal: no status"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The limit only bounds the wait; each of these ends at once.
    auto started = process::start_detached(shell(row.script), std::chrono::seconds(60));
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_TRUE(started->exited);
    EXPECT_EQ(started->code, row.code);
  }
}

TEST(ProcessDetached, AStartFailureIsTheSystemsError) {
  auto started = process::start_detached(ProcessRequest("quarrendel-no-such-program"), std::chrono::seconds(60));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, util::system_error(ENOENT).message);
}

TEST(ProcessDetached, StillRunningAfterTheWaitIsLeftRunningAndReapedWhenItEnds) {
  ScopedTempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  // A descriptor opened elsewhere without close-on-exec must not reach it.
  const int file = ::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, 203), 203);
  ::close(file);
  // Like a file manager that the opener runs in the foreground.
  auto started = process::start_detached(shell("echo $$ > '" + pid_file.string() + "'; exec sleep infinity"),
                                         milliseconds(500));
  ::close(203);
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_FALSE(started->exited) << "a program that never ends cannot have ended";
  EXPECT_EQ(started->code, std::nullopt);
  const std::optional<pid_t> pid = read_pid(pid_file);
  ASSERT_TRUE(pid) << "the program never started";
  EXPECT_EQ(::kill(*pid, 0), 0) << "it was stopped instead of left running";
  EXPECT_EQ(::getsid(*pid), *pid) << "not in a session of its own";
  // Looked at from outside once it runs `sleep`, so no redirection of the
  // shell's own is in the way: the three standard streams on /dev/null and
  // nothing else of ours.
  const fs::path proc = fs::path("/proc") / std::to_string(*pid);
  ASSERT_TRUE(wait_until([&] { return test_support::read_file(proc / "comm") == "sleep\n"; }));
  std::map<std::string, std::string> descriptors;
  for (const auto& entry : fs::directory_iterator(proc / "fd")) {
    descriptors[entry.path().filename().string()] = fs::read_symlink(entry.path()).string();
  }
  EXPECT_EQ(descriptors, (std::map<std::string, std::string>{
                             {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));

  // Ended from outside, it is reaped by us in the background: a zombie would
  // still answer kill(pid, 0).
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  EXPECT_TRUE(wait_until([&] { return process_is_gone(*pid); })) << "left as a zombie";
}

}  // namespace detached

// ---------------------------------------------------------------------------
// Helpers end with the program that started them.

namespace ending {

using detached::wait_until;

using child_test::ProcEntry;
using child_test::proc_entry;

std::vector<ProcEntry> children_of(pid_t parent) {
  std::vector<ProcEntry> out;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto entry = proc_entry(static_cast<pid_t>(std::atoi(name.c_str())));
    if (entry && entry->parent == parent) out.push_back(*entry);
  }
  return out;
}

// Gone, or a zombie that nothing has reaped yet: either way it runs no more.
bool has_ended(pid_t pid) {
  auto entry = proc_entry(pid);
  return !entry || entry->state == 'Z' || entry->state == 'X';
}

/// The driver that stands for the core, started by hand (not as a helper of
/// ours), its standard output on a pipe we read.
struct Holder {
  pid_t pid = -1;
  int out = -1;
};

Holder start_holder(const std::vector<std::string>& words) {
  std::vector<std::string> args{test_support::test_program("hold_helpers").string()};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  return Holder{pid, pipe_ends[0]};
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

void kill_leftovers(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids)
    if (!has_ended(pid)) ::kill(pid, SIGKILL);
}

TEST(ProcessEnd, KilledCoreLeavesNoRealFfmpegOrQpdfRunning) {
  ScopedTempDir dir;
  // Inputs that never end: ffmpeg paces a endless tone in real time, and
  // qpdf waits for a writer on a named pipe that never comes.
  const fs::path fifo = dir.path() / "never.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Holder holder = start_holder({"wait", "ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                "sine=frequency=440", "-f", "null", "-", "--", "qpdf", "--show-npages",
                                fifo.string()});
  ASSERT_GT(holder.pid, 0);

  std::vector<pid_t> helpers;
  const bool both_run = wait_until([&] {
    helpers.clear();
    std::set<std::string> names;
    // Each helper runs one level below the guard that the core forked for it.
    for (const ProcEntry& guard : children_of(holder.pid)) {
      for (const ProcEntry& child : children_of(guard.pid)) {
        names.insert(child.name);
        helpers.push_back(child.pid);
      }
    }
    return names == std::set<std::string>{"ffmpeg", "qpdf"};
  });
  ::kill(holder.pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
  ::close(holder.out);
  ASSERT_TRUE(both_run) << "the helpers never started";

  const bool all_ended = wait_until([&] {
    return std::all_of(helpers.begin(), helpers.end(), has_ended);
  });
  kill_leftovers(helpers);
  EXPECT_TRUE(all_ended) << "a helper outlived the core that started it";
}

TEST(ProcessEnd, NormalExitKillsEachHelpersWholeGroup_WithShellStandInThatStartsAChild) {
  // The stand-in's own child shares its process group but not its parent:
  // only ending the whole group reaches it.
  Holder holder = start_holder({"exit", "/bin/sh", "-c", "sleep 1000 & echo $!; wait"});
  ASSERT_GT(holder.pid, 0);
  const std::string said = read_all(holder.out);
  ::close(holder.out);
  int status = 0;
  ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;

  auto grandchild = util::parse_i32(util::trim(util::trim(said).substr(said.find(' ') + 1)));
  ASSERT_TRUE(said.starts_with("0 ") && grandchild) << said;
  const pid_t sleeper = static_cast<pid_t>(*grandchild);
  const bool ended = wait_until([&] { return has_ended(sleeper); });
  kill_leftovers({sleeper});
  EXPECT_TRUE(ended) << "the helper's own child outlived the program's exit";
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

TEST(ProcessEnd, AGrandchildInASessionOfItsOwnEndsWithTheCore_WithShellStandIn) {
  // The grandchild leaves the helper's process group and session and ignores
  // the hang-up and terminate signals, so neither a group kill nor a parent's
  // death signal reaches it: only following the tree does.
  const std::string script =
      "setsid /bin/sh -c 'trap \"\" HUP TERM INT; echo $$; exec sleep 1000' & wait";
  struct Row {
    const char* mode;
    bool kill_core;
    const char* why;
  };
  const Row rows[] = {
      {"wait", true, "the core is killed with SIGKILL"},
      {"exit", false, "the core leaves through exit()"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Holder holder = start_holder({row.mode, "/bin/sh", "-c", script});
    ASSERT_GT(holder.pid, 0);
    const std::string said = read_line(holder.out);
    if (row.kill_core) ::kill(holder.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
    ::close(holder.out);
    auto grandchild = util::parse_i32(util::trim(said.substr(std::min(said.size(), said.find(' ') + 1))));
    ASSERT_TRUE(said.starts_with("0 ") && grandchild) << said;
    const pid_t sleeper = static_cast<pid_t>(*grandchild);
    const bool ended = wait_until([&] { return has_ended(sleeper); }, std::chrono::seconds(30));
    kill_leftovers({sleeper});
    EXPECT_TRUE(ended) << "the helper's grandchild outlived the core";
  }
}

}  // namespace ending

// ---------------------------------------------------------------------------
// The guard is the small guard program where the system lets it run from
// memory, and a fork of the core where it does not; the rules hold for both.

namespace guard_kinds {

/// In a child: from now on the system refuses to make or run a memory file
/// (memfd_create, execveat), as a locked-down system may.
bool refuse_memory_files() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(ProcessGuard, EitherKindOfGuardEndsWhatItsHelperLeftAndHonoursCancel_WithShellStandIns) {
  struct Row {
    bool refuse;
    bool guard_program;
    const char* why;
  };
  const Row rows[] = {
      {false, true, "the guard program, run from memory"},
      {true, false, "a system that runs no memory file: the guard is a fork of the core"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir dir;
    const std::string fifo = (dir.path() / "ready").string();
    const auto answer = child_test::run_in_child([&]() -> std::string {
      if (row.refuse && !refuse_memory_files()) return "no filter";
      // The helper names its guard (its parent), leaves a daemon holding its
      // output and ends.
      auto left = process::run_process_stream(
          shell("cat /proc/$PPID/comm; mkfifo \"$1\"; "
                "setsid sh -c 'echo $$ > \"$0\"; exec sleep infinity' \"$1\" & read daemon < \"$1\"; echo $daemon")
              .arg("sh").arg(fifo),
          {}, new_flag(), std::chrono::minutes(5));
      if (!left.ok()) return left.error().message;
      const auto lines = util::split_lines(left->stdout);
      if (lines.size() != 2) return "output: " + left->stdout;
      const auto daemon = util::parse_i32(lines[1]);
      const bool daemon_gone = daemon && process_is_gone(static_cast<pid_t>(*daemon));
      if (daemon && !daemon_gone) ::kill(static_cast<pid_t>(*daemon), SIGKILL);

      auto cancel = new_flag();
      auto cancelled = process::run_process_stream(
          shell("echo up >&2; exec sleep 30"),
          [&](const std::string&) { cancel->store(true, std::memory_order_release); }, cancel);
      const auto yes = [](bool b) { return b ? "yes" : "no"; };
      return util::format_text("guard program {}, ended {}, daemon gone {}, cancelled {}",
                               yes(lines[0] == "helper guard"), yes(!left->timed_out && left->code == 0),
                               yes(daemon_gone), yes(cancelled.ok() && cancelled->cancelled));
    });
    ASSERT_TRUE(answer) << "the child did not end normally";
    if (*answer == "no filter") GTEST_SKIP() << "this system lets no process set a seccomp filter";
    EXPECT_EQ(*answer, util::format_text("guard program {}, ended yes, daemon gone yes, cancelled yes",
                                         row.guard_program ? "yes" : "no"));
  }
}

/// In a child: the guard program made now, while /proc can still open the
/// memory file it runs from (later runs in this process use it).
bool make_guard_program() {
  auto ran = process::run_process_capture(ProcessRequest("true"));
  return ran.ok() && ran->code == 0;
}

/// In a child: a mount namespace of its own whose /proc is an empty folder,
/// as in a container that mounts none, so the process tree cannot be read
/// there. Answers why not when the system does not allow it.
std::optional<std::string> hide_proc() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    // Without root, a user namespace of our own may still mount.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no namespace: " + util::system_error_text(errno);
    test_support::write_file("/proc/self/setgroups", "deny");
    test_support::write_file("/proc/self/uid_map", util::format_text("0 {} 1", uid));
    test_support::write_file("/proc/self/gid_map", util::format_text("0 {} 1", gid));
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return "no mount namespace: " + util::system_error_text(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "no private mounts: " + util::system_error_text(errno);
  if (::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k") != 0)
    return "no tmpfs over /proc: " + util::system_error_text(errno);
  if (::access("/proc/self", F_OK) == 0) return "/proc still shows the processes";
  return std::nullopt;
}

/// A helper that leaves a daemon (a session of its own that holds both
/// output streams) and sleeps on; it prints the daemon's pid, its guard's and
/// its own on standard error.
ProcessRequest helper_that_leaves_a_daemon_and_sleeps(const fs::path& dir) {
  return shell("mkfifo \"$1\"; setsid sh -c 'echo $$ > \"$0\"; exec sleep infinity' \"$1\" & "
               "read daemon < \"$1\"; echo \"$daemon $PPID $$\" >&2; exec sleep infinity")
      .arg("sh")
      .arg((dir / "ready").string());
}

bool is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

/// "gone" when `pid` has ended, else "left" (and it is ended now).
std::string gone_or_left(pid_t pid) {
  if (pid <= 0) return "unknown";
  if (is_gone(pid)) return "gone";
  ::kill(pid, SIGKILL);
  return "left";
}

// Where the guard cannot read its children (no /proc, or a kernel without
// the list), a daemon its helper left still ends with the run, and the run
// still ends when the helper does and on a cancel.
TEST(ProcessGuard, WithoutProcTheHelpersTreeStillEndsOnExitAndOnCancel_WithStandInsThatLeaveADaemon) {
  struct Row {
    bool refuse;
    bool cancel;
    const char* why;
  };
  const Row rows[] = {
      {false, false, "the guard program; the helper (ffmpeg) ends by itself"},
      {false, true, "the guard program; the helper is cancelled"},
      {true, false, "a guard that is a fork of the core; the helper (ffmpeg) ends by itself"},
      {true, true, "a guard that is a fork of the core; the helper is cancelled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir dir;
    const ProcessRequest ffmpeg =
        ProcessRequest(ffmpeg_stand_in_that_leaves_a_daemon(dir.path()))
            .arg("-hide_banner").arg("-nostdin").arg("-f").arg("lavfi").arg("-i")
            .arg("sine=frequency=440:duration=0.2").arg("-c:a").arg("pcm_s16le").arg_path(dir.path() / "tone.wav");
    const auto answer = child_test::run_in_child([&]() -> std::string {
      if (row.refuse ? !refuse_memory_files() : !make_guard_program()) return "skip: no guard of that kind here";
      if (auto why_not = hide_proc()) return "skip: " + *why_not;
      auto cancel = new_flag();
      pid_t daemon = 0;
      util::Result<process::ProcessStreamResult> ran = util::Error{};
      if (row.cancel) {
        ran = process::run_process_stream(
            helper_that_leaves_a_daemon_and_sleeps(dir.path()),
            [&](const std::string& line) {
              daemon = static_cast<pid_t>(util::parse_i32(line.substr(0, line.find(' '))).value_or(0));
              cancel->store(true, std::memory_order_release);
            },
            cancel);
      } else {
        ran = process::run_process_stream(ffmpeg, {}, cancel);
        const std::vector<pid_t> left = pids_in(dir.path() / "left");
        if (left.size() == 1) daemon = left[0];
      }
      if (!ran.ok()) return ran.error().message;
      const bool ended = row.cancel ? ran->cancelled : ran->code == 0 && !ran->cancelled;
      return util::format_text("ended {}, daemon {}", ended ? "as it should" : "otherwise", gone_or_left(daemon));
    });
    ASSERT_TRUE(answer) << "the child did not end normally";
    if (answer->starts_with("skip: ")) GTEST_SKIP() << answer->substr(6);
    EXPECT_EQ(*answer, "ended as it should, daemon gone");
  }
}

// A guard stopped from outside (SIGSTOP) cannot hear that its run is over;
// a cancel still ends the run, and with it the helper and what it left.
TEST(ProcessGuard, AGuardStoppedFromOutsideDoesNotHoldACancel_WithShellStandInThatLeavesADaemon) {
  struct Row {
    bool refuse;
    const char* why;
  };
  const Row rows[] = {
      {false, "the guard program"},
      {true, "a guard that is a fork of the core"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir dir;
    const auto answer = child_test::run_in_child([&]() -> std::string {
      if (row.refuse && !refuse_memory_files()) return "skip: no filter";
      auto cancel = new_flag();
      pid_t daemon = 0;
      pid_t helper = 0;
      auto ran = process::run_process_stream(
          helper_that_leaves_a_daemon_and_sleeps(dir.path()),
          [&](const std::string& line) {
            const auto words = util::split(line, ' ');
            if (words.size() != 3) return;
            daemon = static_cast<pid_t>(util::parse_i32(words[0]).value_or(0));
            const pid_t guard = static_cast<pid_t>(util::parse_i32(words[1]).value_or(0));
            helper = static_cast<pid_t>(util::parse_i32(words[2]).value_or(0));
            // Stopped for certain before the cancel.
            siginfo_t info{};
            if (guard <= 0 || ::kill(guard, SIGSTOP) != 0 ||
                ::waitid(P_PID, static_cast<id_t>(guard), &info, WSTOPPED | WNOWAIT) != 0)
              return;
            cancel->store(true, std::memory_order_release);
          },
          cancel);
      if (!ran.ok()) return ran.error().message;
      return util::format_text("cancelled {}, helper {}, daemon {}", ran->cancelled ? "yes" : "no",
                               gone_or_left(helper), gone_or_left(daemon));
    });
    ASSERT_TRUE(answer) << "the child did not end normally";
    if (answer->starts_with("skip: ")) GTEST_SKIP() << answer->substr(6);
    EXPECT_EQ(*answer, "cancelled yes, helper gone, daemon gone");
  }
}

/// In a child: from now on each guard, in the first call of its set-up
/// (becoming the subreaper of its helper's tree, before it starts the
/// helper), waits until the call is let go on through the answered listener;
/// -1 when the system refuses such a filter.
int hold_guards_in_their_first_call() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_CHILD_SUBREAPER, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

/// The next call held on `listener`, once one comes.
std::optional<seccomp_notif> next_held_call(int listener) {
  for (;;) {
    seccomp_notif call{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) return call;
    if (errno != EINTR) return std::nullopt;
  }
}

// A guard stopped from outside before it says it started its helper says
// nothing until it is woken: the run's cancel is still obeyed, a guard that
// was only stopped is woken and its run goes on, and one still silent then
// is ended and its start answered as failed.
TEST(ProcessGuard, AGuardStoppedBeforeItSaysItStartedHoldsNoRunForGood_WithRealFfmpeg) {
  struct Row {
    bool refuse;
    bool cancel;
    bool let_go_on;
    const char* answer;
    const char* why;
  };
  const Row rows[] = {
      {false, true, true, "cancelled, guard gone", "the guard program, and a cancel"},
      {true, true, true, "cancelled, guard gone", "a guard that is a fork of the core, and a cancel"},
      {false, true, false, "cancelled, guard gone", "a cancel, and a guard that never goes on"},
      {false, false, true, "ffmpeg ended with 0, guard gone", "no cancel: woken, the guard goes on"},
      {true, false, true, "ffmpeg ended with 0, guard gone", "no cancel, a fork of the core: it goes on"},
      {false, false, false, "not started (ETIMEDOUT: the start did not finish within 5 seconds), guard gone",
       "a guard silent even when woken"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto answer = child_test::run_in_child([&]() -> std::string {
      // Only ends a child that would wait for good; no answer depends on it.
      ::alarm(120);
      if (row.refuse && !refuse_memory_files()) return "skip: no filter";
      const int listener = hold_guards_in_their_first_call();
      if (listener < 0) return "skip: no listening filter: " + util::system_error_text(errno);
      auto cancel = new_flag();
      pid_t guard = 0;
      std::thread holder([&] {
        const auto first = next_held_call(listener);
        if (!first) return;
        guard = static_cast<pid_t>(first->pid);
        siginfo_t info{};
        if (::kill(guard, SIGSTOP) != 0 || ::waitid(P_PID, static_cast<id_t>(guard), &info, WSTOPPED | WNOWAIT) != 0)
          return;
        if (row.cancel) cancel->store(true, std::memory_order_release);
        // Stopped, the guard left its call; woken, it makes it again.
        const auto again = next_held_call(listener);
        if (!again || !row.let_go_on) return;
        seccomp_notif_resp go_on{};
        go_on.id = again->id;
        go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &go_on);
      });
      auto ran = process::run_process_stream(ProcessRequest("/usr/bin/ffmpeg")
                                                 .arg("-v").arg("error").arg("-f").arg("lavfi")
                                                 .arg("-i").arg("sine=duration=0.2").arg("-f").arg("null").arg("-"),
                                             {}, cancel);
      holder.join();
      std::string said;
      if (!ran.ok()) {
        said = util::format_text("not started ({}: {})", ran.error().code == ETIMEDOUT ? "ETIMEDOUT" : "another error",
                                 ran.error().message);
      } else if (ran->cancelled) {
        said = "cancelled";
      } else {
        said = util::format_text("ffmpeg ended with {}", ran->code ? std::to_string(*ran->code) : "no code");
      }
      return util::format_text("{}, guard {}", said, gone_or_left(guard));
    });
    ASSERT_TRUE(answer) << "the child did not end normally";
    if (answer->starts_with("skip: ")) GTEST_SKIP() << answer->substr(6);
    EXPECT_EQ(*answer, row.answer);
  }
}

}  // namespace guard_kinds
