/*
 * Sorts candidate files by whether ffprobe lists an audio or a video stream in them. The filters
 * put one question per candidate to a MediaProbeRunner; the live runner answers by running ffprobe
 * for its list of stream kinds and searching that text. A probe that fails gives no text and
 * counts as "no such stream", which puts the file among the refused. Answers are not remembered,
 * so asking both questions about one file probes it twice.
 */
#include "tools/runtime/media_probe.h"

#include <sys/stat.h>

#include "core/process.h"
#include "util/file_io.h"
#include "util/text.h"

namespace tools::media_probe {

LiveFfprobeRunner::LiveFfprobeRunner(std::optional<fs::path> ffprobe) : ffprobe_(std::move(ffprobe)) {}

LiveFfprobeRunner::LiveFfprobeRunner(std::optional<fs::path> ffprobe, process::CancelFlag cancel,
                                     std::chrono::milliseconds time_limit)
    : ffprobe_(std::move(ffprobe)), cancel_(std::move(cancel)), time_limit_(time_limit) {}

std::optional<std::string> LiveFfprobeRunner::probe_output(const fs::path& path) const {
  if (!ffprobe_) return std::nullopt;
  // ffprobe would wait for ever on a FIFO's writer or read a device without end.
  struct stat st {};
  // stat follows links, so a link to a FIFO is caught too. A path that stat cannot read is not
  // turned away here but left to ffprobe.
  if (::stat(path.c_str(), &st) == 0 && util::special_file_kind(st.st_mode)) return std::nullopt;
  // Spares the start of a child process when the job is already cancelled.
  if (cancel_ && cancel_->load(std::memory_order_acquire)) return std::nullopt;
  auto request = process::ProcessRequest(*ffprobe_)
                     .arg("-v")
                     .arg("error")
                     .arg("-show_entries")
                     .arg("stream=codec_type")
                     .arg("-of")
                     .arg("default=noprint_wrappers=1")
                     .arg_path(path);
  auto output = process::run_process_stream(request, {}, cancel_, time_limit_);
  // Text from a run that exits non-zero is dropped, even if it already lists streams.
  if (!output.ok() || output->code != 0) return std::nullopt;
  return std::move(output->stdout);
}

bool probe_output_has_stream(const std::string& output, std::string_view kind) {
  // Only the start of a line is compared, so anything after the kind, such as a carriage return,
  // does no harm.
  const std::string wanted = "codec_type=" + std::string(kind);
  for (std::string_view line : util::split(output, '\n'))
    if (util::trim_start(line).starts_with(wanted)) return true;
  return false;
}

bool LiveFfprobeRunner::path_has_audio_stream(const fs::path& path) const {
  auto output = probe_output(path);
  return output && probe_output_has_stream(*output, "audio");
}

bool LiveFfprobeRunner::path_has_video_stream(const fs::path& path) const {
  auto output = probe_output(path);
  return output && probe_output_has_stream(*output, "video");
}

namespace {

template <class Test>
FilteredPaths filter_by(const std::vector<fs::path>& candidates, bool probe, Test&& has_stream) {
  FilteredPaths out;
  // The runner is not asked at all here, so no process starts and refused stays empty.
  if (!probe) {
    out.kept = candidates;
    return out;
  }
  for (const auto& path : candidates) (has_stream(path) ? out.kept : out.refused).push_back(path);
  return out;
}

}  // namespace

FilteredPaths filter_paths_keep_recognized_audio(const std::vector<fs::path>& candidates,
                                                 const MediaProbeRunner& runner, bool probe) {
  return filter_by(candidates, probe, [&](const fs::path& p) { return runner.path_has_audio_stream(p); });
}

FilteredPaths filter_paths_keep_recognized_video(const std::vector<fs::path>& candidates,
                                                 const MediaProbeRunner& runner, bool probe) {
  return filter_by(candidates, probe, [&](const fs::path& p) { return runner.path_has_video_stream(p); });
}

}  // namespace tools::media_probe
