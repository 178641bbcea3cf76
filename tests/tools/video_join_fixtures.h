#pragma once
/// Shared by the tests of the two tools that join media into one video
/// (video from audio, video merge): a progress recorder, tiny generated
/// sounds and pictures, and counting ffmpeg's inputs in a logged call.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/job.h"
#include "tools/run_recorder.h"
#include "tools/runtime/run/run.h"
#include "util/text.h"
#include "video_fixtures.h"

namespace video_join_fixtures {

namespace fs = std::filesystem;

using run_recorder::Recorder;

using run_recorder::line_of;
using run_recorder::lines_of;

/// A mono sine of `seconds` at 44.1 kHz in whatever `path`'s extension names.
inline bool make_sine(const fs::path& path, double seconds) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  return video_fixtures::run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:d=" + util::number_text(seconds), path.string()});
}

/// A one-colour picture of `width` x `height`.
inline bool make_picture(const fs::path& path, const std::string& colour, int width = 48, int height = 32) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  return video_fixtures::run_ffmpeg({"-f", "lavfi", "-i",
                                     "color=c=" + colour + ":s=" + std::to_string(width) + "x" + std::to_string(height),
                                     "-frames:v", "1", path.string()});
}

/// How many "-i" a logged argument list holds.
inline std::size_t input_count(const std::vector<std::string>& args) {
  std::size_t n = 0;
  for (const std::string& a : args) n += a == "-i" ? 1 : 0;
  return n;
}

/// The value after the first `flag`, or "".
inline std::string value_after(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return "";
}

/// Files below `dir` whose name starts with `prefix`.
inline std::vector<std::string> names_below(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(prefix)) out.push_back(it->path().string());
  }
  return out;
}

}  // namespace video_join_fixtures
