#pragma once
/// The download test kit: media files made with the real ffmpeg once per test
/// process, the local media server (tests/fixtures/media_server.py) on
/// 127.0.0.1, and an environment in which yt-dlp sees no browser, no user
/// configuration and no proxy, so it reaches nothing but that server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/download/media_download.h"
#include "video_fixtures.h"

extern char** environ;

namespace media_download_fixtures {

namespace fs = std::filesystem;

/// The served files, made once per test process. Tests never change them.
struct MediaFiles {
  test_support::ScopedTempDir dir;
  fs::path root = dir.path() / "www";

  MediaFiles() {
    fs::create_directories(root);
    video_fixtures::make_clip(root / "clip.mp4", video_fixtures::kClipWidth, video_fixtures::kClipHeight, true);
    video_fixtures::make_clip(root / "other.mp4", video_fixtures::kWideWidth, video_fixtures::kWideHeight, true);
    video_fixtures::make_clip(root / "third.mp4", video_fixtures::kClipWidth, video_fixtures::kClipHeight, true);
    video_fixtures::make_clip(root / "matroska.mkv", video_fixtures::kClipWidth, video_fixtures::kClipHeight, true);
    video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:d=1:rate=10", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:d=1", "-c:v", "libvpx", "-b:v", "100k",
                                "-c:a", "libopus", "-shortest", (root / "Ünïcode clip!.webm").string()});
  }
};

inline const MediaFiles& media_files() {
  static const MediaFiles made;
  return made;
}

/// The local media server for one test: started on a free port of 127.0.0.1,
/// stopped (and waited for) when the object goes away.
class MediaServer {
 public:
  /// Serves `root`; the slow mode sends `chunk_bytes` at a time.
  explicit MediaServer(const fs::path& root = media_files().root, int chunk_bytes = 4096) : root_(root) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = (test_support::source_dir() / "tests" / "fixtures" / "media_server.py").string();
    std::vector<std::string> words = {"/usr/bin/python3", script, root.string(), std::to_string(chunk_bytes)};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      pid_ = -1;
      throw std::runtime_error("could not start the media server");
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1) {
      throw std::runtime_error("the media server did not say its port: " + line);
    }
  }

  ~MediaServer() {
    ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  /// "http://127.0.0.1:<port>/<mode>/<name>" with the name percent-encoded;
  /// modes: files, slow, broken, hold (see the script).
  std::string url(const std::string& mode, const std::string& name) const {
    std::string encoded;
    for (unsigned char c : name) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_';
      if (plain) {
        encoded += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
      }
    }
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/" + encoded;
  }

  /// Lets every held download finish (the root must be the test's own).
  void release() const { test_support::write_file(root_ / ".release", ""); }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

/// A private HOME (no browser folders, no yt-dlp configuration), real
/// helpers, no cookie override and no proxy.
struct DownloadEnvironment {
  video_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  test_support::ScopedEnv cookies{tools::media_download::kCookiesBrowserVariable, std::nullopt};
  test_support::ScopedEnv proxy1{"http_proxy", std::nullopt};
  test_support::ScopedEnv proxy2{"HTTP_PROXY", std::nullopt};
  test_support::ScopedEnv proxy3{"https_proxy", std::nullopt};
  test_support::ScopedEnv proxy4{"HTTPS_PROXY", std::nullopt};
  test_support::ScopedEnv proxy5{"all_proxy", std::nullopt};
  test_support::ScopedEnv proxy6{"ALL_PROXY", std::nullopt};

  void add_home_folder(const char* relative) const { fs::create_directories(home.path() / relative); }
};

/// The files directly in `folder`, by name, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace media_download_fixtures
