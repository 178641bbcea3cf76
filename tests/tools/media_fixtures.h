#pragma once
/// Small media files made with the real ffmpeg at test time, and stand-in
/// helper scripts for the cases a real helper cannot show.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "core/process.h"
#include "test_support.h"

namespace inputs_test {

namespace fs = std::filesystem;

/// Runs ffmpeg with `args` (after "-y -v error") and answers whether it made
/// `output` (always the last argument).
inline bool make_media(std::initializer_list<std::string> args, const fs::path& output) {
  process::ProcessRequest request("ffmpeg");
  request.arg("-y").arg("-v").arg("error");
  for (const auto& a : args) request.arg(a);
  request.arg(output.string());
  auto result = process::run_process_capture(request);
  return result.ok() && result->code == 0 && fs::exists(output);
}

/// A one-second 320x240 test picture, no sound.
inline bool make_video_clip(const fs::path& output) {
  return make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:d=1:rate=10", "-pix_fmt", "yuv420p"}, output);
}

/// A one-second sine tone, no picture.
inline bool make_audio_clip(const fs::path& output) {
  return make_media({"-f", "lavfi", "-i", "sine=d=1"}, output);
}

/// Picture and sound.
inline bool make_video_with_audio_clip(const fs::path& output) {
  return make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:d=1:rate=10", "-f", "lavfi", "-i", "sine=d=1",
                     "-pix_fmt", "yuv420p", "-shortest"},
                    output);
}

/// An executable /bin/sh script named `name` in `folder` with `body` after the
/// shebang line.
inline fs::path write_stand_in(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path path = folder / name;
  test_support::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

/// Changes the working folder for one scope.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingFolder() {
    std::error_code ignored;
    fs::current_path(old_, ignored);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path old_;
};

}  // namespace inputs_test
