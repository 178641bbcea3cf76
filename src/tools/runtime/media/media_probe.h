#pragma once
/// Every ffprobe run of the program: one builder of its command line, one
/// runner with the job's cancel flag and one time limit; and the two stream
/// questions that input scanning asks about a file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"

namespace tools::media_probe {

namespace fs = std::filesystem;

/// How long one ffprobe run on one file may take before it is stopped. A
/// probe reads a file's headers and at most a few megabytes more (its end,
/// for a length), never the whole file: it takes well under a second.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{30'000};

/// One question to ffprobe.
struct ProbeQuery {
  /// After "-show_entries": "format=duration:stream=codec_type", ...
  std::string_view entries;
  /// After "-of": "json", "default=noprint_wrappers=1", ...
  std::string_view writer;
  /// After "-select_streams" ("v:0"); empty: every stream.
  std::string_view streams{};
  /// After "-v": "error"; "warning" also gives ffprobe's warnings (its
  /// "Estimating duration from bitrate") in the run's `log`.
  std::string_view log_level = "error";
};

/// ffprobe's arguments for `query` on `path` (program not included): "-v"
/// and the query's log level, then "-select_streams" when the query names streams,
/// "-show_entries", "-of" and the path as `process::path_argument` words it.
std::vector<std::string> probe_arguments(const ProbeQuery& query, const fs::path& path);

/// The answer of one ffprobe run.
struct ProbeRun {
  enum class Kind {
    /// ffprobe ended by itself with status 0.
    ok,
    /// ffprobe ran and refused the file: a status other than 0, 126 and 127;
    /// or the file is a FIFO, device or socket, never handed to it.
    unreadable,
    /// ffprobe gave no verdict on the file: not ready, not started, its
    /// launcher could not find what it runs (status 126 or 127), ended by a
    /// signal, stopped at its time limit, or an answer longer than the
    /// runner keeps.
    not_run,
    cancelled,
  };
  Kind kind = Kind::unreadable;
  /// For `ok`: ffprobe's standard output.
  std::string output{};
  /// For `ok`: ffprobe's standard error, its messages at the query's level.
  std::string log{};
  /// For `unreadable` and `not_run`: ffprobe's last error line (paths left
  /// in), or why it did not run or answer; may be empty.
  std::string detail{};
};

/// Runs `ffprobe` (a path, or a bare name looked up on the search path) with
/// `query` on `path` through the streamed runner, stopped by `cancel` (null:
/// never) within a second and by `time_limit`. A raised flag answers
/// `cancelled` without starting; a FIFO, device or socket is never handed to
/// ffprobe (it would wait for a writer or read without end). Blocks the
/// calling thread; any thread.
ProbeRun run_probe(const fs::path& ffprobe, const ProbeQuery& query, const fs::path& path,
                   const process::CancelFlag& cancel, std::chrono::milliseconds time_limit = kProbeTimeLimit);

/// As above with the ffprobe that `run::find_helper` finds for the job of
/// `cancel`; when it is not ready, `not_run` with "Helper
/// 'ffprobe' is not ready. Run setup from Settings first." and nothing runs.
ProbeRun run_probe(const ProbeQuery& query, const fs::path& path, const process::CancelFlag& cancel,
                   std::chrono::milliseconds time_limit = kProbeTimeLimit);

/// As `run_probe`, for an answer a check needs whole however long it is (a
/// listing of every packet): each line of ffprobe's standard output goes to
/// `on_line` as it comes, on the calling thread, and none is kept, so the
/// answer is never held to the runner's bound on what it keeps and an `ok`
/// run's `output` is empty. A line longer than the runner hands on whole is
/// no answer ffprobe gives (`not_run`).
ProbeRun run_probe_lines(const ProbeQuery& query, const fs::path& path, const process::CancelFlag& cancel,
                         std::chrono::milliseconds time_limit, const process::LineHook& on_line);

/// A time limit for an ffprobe run that reads all of a file of `bytes`
/// (a listing of its packets): `kProbeTimeLimit`, and a second more for
/// every 16 MiB, so a slow disk never passes for a probe that did not run.
std::chrono::milliseconds reading_time_limit(uint64_t bytes);

/// The two stream questions that input scanning asks about a file.
class MediaProbeRunner {
 public:
  virtual ~MediaProbeRunner() = default;
  /// True when the file holds at least one audio stream.
  virtual bool path_has_audio_stream(const fs::path& path) const = 0;
  /// True when the file holds at least one video stream.
  virtual bool path_has_video_stream(const fs::path& path) const = 0;
};

/// The runner backed by a real ffprobe; without one, every answer is false.
class LiveFfprobeRunner : public MediaProbeRunner {
 public:
  /// `ffprobe` is the executable to run (a path or a bare name), or none.
  /// Each probe is stopped after `kProbeTimeLimit`; nothing can cancel it.
  explicit LiveFfprobeRunner(std::optional<fs::path> ffprobe);

  /// ffprobe's standard output listing the stream kinds ("codec_type=..." lines),
  /// or none when there is no ffprobe, it cannot start, exits non-zero or
  /// passes its time limit. A FIFO, device or socket is never
  /// handed to ffprobe (none). One child process per call.
  std::optional<std::string> probe_output(const fs::path& path) const;

  bool path_has_audio_stream(const fs::path& path) const override;
  bool path_has_video_stream(const fs::path& path) const override;

 private:
  std::optional<fs::path> ffprobe_;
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
