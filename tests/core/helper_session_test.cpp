// A helper runs in a session of its own, so it has no terminal: one that
// opens /dev/tty (a program asking for a password does) cannot stall a
// program that was started from a terminal. The program here is the
// `invoke` driver, started as a user starts it, from a pseudo-terminal the
// test makes, on which nothing is ever typed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "ordinary_user.h"
#include "test_support.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/text.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// What a program run from a terminal printed.
struct TerminalRun {
  /// False when it was still running when the bound passed (it was ended).
  bool ended = false;
  /// Its standard output and error.
  std::string printed;
};

/// Runs `argv` in `cwd` as a program started from a terminal: the leader of
/// a session whose controlling terminal is a new pseudo-terminal, which is
/// also its standard input; its standard output and error go to a pipe,
/// read to their end. The bound only ends a run that would hang for good.
TerminalRun run_from_a_terminal(const std::vector<std::string>& argv, const fs::path& cwd,
                                std::chrono::seconds bound) {
  TerminalRun run;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128] = {};
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0 ||
      ::ptsname_r(terminal, name, sizeof name) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << util::system_error_text(errno);
    return run;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    ::close(terminal);
    return run;
  }
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  const std::string folder = cwd.string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork, up to the exec.
    const bool ready = ::setsid() >= 0 && [&] {
      const int tty = ::open(name, O_RDWR);
      return tty >= 0 && ::ioctl(tty, TIOCSCTTY, 0) == 0 && ::dup2(tty, STDIN_FILENO) == STDIN_FILENO;
    }() && ::dup2(out[1], STDOUT_FILENO) == STDOUT_FILENO && ::dup2(out[1], STDERR_FILENO) == STDERR_FILENO &&
                       ::chdir(folder.c_str()) == 0;
    if (ready) ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  const Clock::time_point give_up = Clock::now() + bound;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now());
    pollfd p{out[0], POLLIN, 0};
    const int r = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      run.ended = true;
      break;
    }
    run.printed.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (pid > 0) {
    if (!run.ended) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Held open until now: a terminal whose other end is closed answers every
  // read at once, and nothing would wait on it any more.
  ::close(terminal);
  return run;
}

// The job's ffmpeg first reads a line from the terminal: in a session of its
// own it has none, and the job goes on; in the program's session it would
// wait there for good (stopped, as a background reader is).
TEST(HelperSession, AHelperCannotStallAProgramStartedFromATerminal_WithFfmpegStandInThatReadsTheTerminal) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir work;
  const fs::path tone = work.path() / "in" / "tone.wav";
  fs::create_directories(tone.parent_path());
  ASSERT_TRUE(audio_fixtures::make_tone(tone, 0.5));
  video_fixtures::StandInTools tools;
  const fs::path said = tools.file("terminal.said");
  tools.add_around("ffmpeg", "if read -r line 2>/dev/null </dev/tty; then echo 'read the terminal' >> '" +
                                 said.string() + "'; else echo 'no terminal' >> '" + said.string() + "'; fi");
  ordinary_user::give(work.path());
  ordinary_user::give(support.path());
  ordinary_user::give(tools.folder());

  const util::Json request = {{"tool_id", "audio_convert"},
                              {"inputs", {tone.string()}},
                              {"urls", util::Json::array()},
                              {"dry_run", false},
                              {"preset", "music_mp3"},
                              {"options", {{"destination_mode", "in_place_suffix"}, {"destination_suffix", "-converted"}}}};
  std::vector<std::string> argv = ordinary_user::prefix();
  argv.push_back(test_support::test_program("invoke").string());
  argv.push_back("start_job");
  argv.push_back(util::to_compact_json({{"request", request}}));
  const TerminalRun run = run_from_a_terminal(argv, work.path(), std::chrono::seconds(120));

  ASSERT_TRUE(run.ended) << "the program waited on its helper: " << run.printed;
  std::string state;
  for (std::string_view line : util::split_lines(run.printed)) {
    const util::Json json = util::parse_json_or_discarded(line);
    if (json.is_object() && json.value("event", "") == "job-complete") state = json["payload"].value("state", "");
  }
  EXPECT_EQ(state, "finished") << run.printed;
  const std::string heard = test_support::read_file(said);
  ASSERT_FALSE(heard.empty()) << "the stand-in never ran";
  for (std::string_view line : util::split_lines(heard)) EXPECT_EQ(line, "no terminal");
  EXPECT_TRUE(fs::exists(work.path() / "in" / "tone-converted.mp3"));
}

}  // namespace
