#pragma once
/// Asks ffprobe whether files really hold an audio or a video stream.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"

namespace tools::media_probe {

namespace fs = std::filesystem;

/// The two stream questions that input scanning asks about a file.
class MediaProbeRunner {
 public:
  virtual ~MediaProbeRunner() = default;
  /// True when the file holds at least one audio stream.
  virtual bool path_has_audio_stream(const fs::path& path) const = 0;
  /// True when the file holds at least one video stream.
  virtual bool path_has_video_stream(const fs::path& path) const = 0;
};

/// How long one stream probe of one file may take before ffprobe is stopped.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{30'000};

/// The runner backed by a real ffprobe; without one, every answer is false.
class LiveFfprobeRunner : public MediaProbeRunner {
 public:
  /// `ffprobe` is the executable to run (a path or a bare name), or none.
  /// Each probe is stopped after `kProbeTimeLimit`; nothing can cancel it.
  explicit LiveFfprobeRunner(std::optional<fs::path> ffprobe);
  /// As above, with a job's cancel flag (null: none), which stops a running
  /// probe within a second, and the time limit of one probe.
  LiveFfprobeRunner(std::optional<fs::path> ffprobe, process::CancelFlag cancel,
                    std::chrono::milliseconds time_limit = kProbeTimeLimit);

  /// ffprobe's standard output listing the stream kinds ("codec_type=..." lines),
  /// or none when there is no ffprobe, it cannot start, exits non-zero, is
  /// cancelled or passes its time limit. A FIFO, device or socket is never
  /// handed to ffprobe (none). One child process per call.
  std::optional<std::string> probe_output(const fs::path& path) const;

  bool path_has_audio_stream(const fs::path& path) const override;
  bool path_has_video_stream(const fs::path& path) const override;

 private:
  std::optional<fs::path> ffprobe_;
  process::CancelFlag cancel_;
  std::chrono::milliseconds time_limit_ = kProbeTimeLimit;
};

/// True when some line of ffprobe's output, leading white space removed, starts
/// with "codec_type=" followed by `kind`.
bool probe_output_has_stream(const std::string& output, std::string_view kind);

/// The candidates split into kept and refused, both in the candidates' order.
struct FilteredPaths {
  std::vector<fs::path> kept;
  std::vector<fs::path> refused;
};

/// With `probe` false everything is kept; with it true, only files with an
/// audio stream.
FilteredPaths filter_paths_keep_recognized_audio(const std::vector<fs::path>& candidates,
                                                 const MediaProbeRunner& runner, bool probe);

/// With `probe` false everything is kept; with it true, only files with a
/// video stream.
FilteredPaths filter_paths_keep_recognized_video(const std::vector<fs::path>& candidates,
                                                 const MediaProbeRunner& runner, bool probe);

}  // namespace tools::media_probe
