// The whole tree of a helper ends with the program: a real yt-dlp that
// starts a real ffmpeg, in a core process that is killed with SIGKILL.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_support.h"
#include "tools/media_download_fixtures.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;

using Proc = child_test::ProcEntry;
using child_test::proc_entry;

/// Every process below `root`, read from /proc.
std::vector<Proc> descendants_of(pid_t root) {
  std::vector<Proc> all;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto entry = proc_entry(static_cast<pid_t>(std::atoi(name.c_str())))) all.push_back(*entry);
  }
  std::vector<pid_t> roots{root};
  std::vector<Proc> found;
  for (std::size_t at = 0; at < roots.size(); ++at) {
    for (const Proc& p : all) {
      if (p.parent == roots[at]) {
        roots.push_back(p.pid);
        found.push_back(p);
      }
    }
  }
  return found;
}

bool has_ended(pid_t pid) {
  auto entry = proc_entry(pid);
  return !entry || entry->state == 'Z' || entry->state == 'X';
}

template <class Done>
bool wait_until(Done done, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// True when the process runs with "-re" among its arguments: the paced
/// extraction, not one of yt-dlp's quick calls before it.
bool paced(pid_t pid) {
  const std::string words = test_support::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  return words.find(std::string("\0-re\0", 5)) != std::string::npos;
}

/// `invoke start_job REQUEST` as the core, its output thrown away.
pid_t start_invoke(const std::string& arguments) {
  const std::string program = test_support::test_program("invoke").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_out = ::open("/dev/null", O_WRONLY);
    ::dup2(null_out, STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), "start_job", arguments.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(HelperTree, AKilledCoreLeavesNoFfmpegThatYtDlpStarted_WithPacedFfmpegStandInThatIgnoresBrokenPipes) {
  media_download_fixtures::DownloadEnvironment env;
  test_support::ScopedTempDir work;
  const fs::path served = work.path() / "www";
  fs::create_directories(served);
  // Ten minutes of sound in a small file; the stand-in runs the real ffmpeg
  // at the sound's own pace for yt-dlp's extraction, so it is still at work
  // when the core dies, and would go on for minutes after. It also ignores
  // broken pipes, as a quiet ffmpeg would never meet one: otherwise its next
  // progress line to the dead yt-dlp would end it anyway.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:d=600", "-ac",
                                          "1", "-c:a", "aac", "-b:a", "8k", (served / "long.m4a").string()}));
  video_fixtures::StandInTools stand_ins;
  stand_ins.add_around("ffmpeg", "case \"$*\" in *.mp3*) trap '' PIPE; exec /usr/bin/ffmpeg -re \"$@\";; esac");
  stand_ins.add_around("ffprobe", ":");
  media_download_fixtures::MediaServer server(served);

  util::Json request = util::Json::object();
  request["tool_id"] = "media_download";
  request["inputs"] = util::Json::array();
  request["urls"] = std::vector<std::string>{server.url("files", "long.m4a")};
  request["dry_run"] = false;
  request["preset"] = "audio_only";
  request["output_dir"] = (work.path() / "saved").string();
  util::Json options = util::Json::object();
  options["convert_for_compatibility"] = "true";
  request["options"] = options;
  util::Json arguments = util::Json::object();
  arguments["request"] = request;

  const pid_t core = start_invoke(util::to_compact_json(arguments));
  ASSERT_GT(core, 0);
  std::vector<Proc> tree;
  std::optional<Proc> ffmpeg;
  const bool converting = wait_until(
      [&] {
        tree = descendants_of(core);
        for (const Proc& p : tree) {
          auto parent = proc_entry(p.parent);
          if (p.name == "ffmpeg" && parent && parent->name == "yt-dlp" && paced(p.pid)) ffmpeg = p;
        }
        return ffmpeg.has_value();
      },
      std::chrono::seconds(120));
  ::kill(core, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(core, &status, 0), core);
  ASSERT_TRUE(converting) << "yt-dlp never started ffmpeg";

  const bool all_ended = wait_until(
      [&] {
        for (const Proc& p : tree)
          if (!has_ended(p.pid)) return false;
        return true;
      },
      std::chrono::seconds(30));
  for (const Proc& p : tree)
    if (!has_ended(p.pid)) ::kill(p.pid, SIGKILL);
  EXPECT_TRUE(all_ended) << "ffmpeg " << ffmpeg->pid << " outlived the core";
}

}  // namespace
