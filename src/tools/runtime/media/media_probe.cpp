/*
 * Turns a question about a media file into one ffprobe child process and sorts how that process
 * ended into four outcomes: answered, refused the file, gave no verdict, or cancelled. The public
 * run functions meet in `run_probe_with`, which builds the command line, starts the process and
 * judges its end; they differ in where the ffprobe path comes from and whether output is kept or
 * handed on line by line. `LiveFfprobeRunner` reduces the outcome to text or none, then to a yes
 * or no on one stream kind. The path filters at the end sort candidates by that answer.
 */
#include "tools/runtime/media/media_probe.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/process.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/file_io.h"
#include "util/text.h"

namespace tools::media_probe {

namespace {

constexpr const char* kNotReady = "Helper 'ffprobe' is not ready. Run setup from Settings first.";
constexpr const char* kTooSlow = "ffprobe did not finish in time and was stopped.";
constexpr const char* kSignalled = "ffprobe was ended by signal {}.";
constexpr const char* kTooLong = "ffprobe's answer was too long to read.";

// Searches from the end and skips blank lines, so "a\nb\n\n" gives "b"; text with nothing but
// white space gives an empty string. The result is a copy, since callers pass text owned by a run
// that ends with their return.
std::string last_line(std::string_view text) {
  const auto lines = util::split_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = util::trim(*it);
    if (!line.empty()) return std::string(line);
  }
  return {};
}

ProbeRun unreadable(std::string detail) { return {ProbeRun::Kind::unreadable, {}, {}, std::move(detail)}; }
ProbeRun not_run(std::string detail) { return {ProbeRun::Kind::not_run, {}, {}, std::move(detail)}; }

}  // namespace

// The query's views are copied into strings, so the arguments stay valid after the query is gone.
std::vector<std::string> probe_arguments(const ProbeQuery& query, const fs::path& path) {
  std::vector<std::string> args = {"-v", std::string(query.log_level)};
  if (!query.streams.empty()) args.insert(args.end(), {"-select_streams", std::string(query.streams)});
  args.insert(args.end(), {"-show_entries", std::string(query.entries), "-of", std::string(query.writer),
                           process::path_argument(path)});
  return args;
}

namespace {

/// One ffprobe run; with `on_line`, its standard output is handed on as it
/// comes instead of kept.
ProbeRun run_probe_with(const fs::path& ffprobe, const ProbeQuery& query, const fs::path& path,
                        const process::CancelFlag& cancel, std::chrono::milliseconds time_limit,
                        const process::LineHook* on_line) {
  if (cancel && cancel->load(std::memory_order_acquire)) return {ProbeRun::Kind::cancelled};
  // ffprobe would wait for ever on a FIFO's writer or read a device without end.
  struct stat st {};
  // `stat` follows symbolic links, so a link to a FIFO is caught too. When it fails, as for a
  // missing file, the run goes on and ffprobe's own error becomes the reason.
  if (::stat(path.c_str(), &st) == 0) {
    if (const auto kind = util::special_file_kind(st.st_mode)) {
      return unreadable(util::format_text("It is {}, not a file.", *kind));
    }
  }
  process::ProcessRequest request(ffprobe);
  request.args = probe_arguments(query, path);
  auto run = on_line ? process::run_process_stream_handing_on(request, *on_line, {}, cancel, time_limit)
                     : process::run_process_stream(request, {}, cancel, time_limit);
  if (!run.ok()) return not_run(run::start_failure_sentence("ffprobe", ffprobe, run.error()));
  // A cancel or time limit is asked about before the exit status, so a run stopped for either is
  // not reported as a signal or as a refusal of the file.
  if (run->cancelled) return {ProbeRun::Kind::cancelled};
  if (run->timed_out) return not_run(kTooSlow);
  // Past this line an exit status is present, which the dereferences below rely on.
  if (!run->code) return not_run(util::format_text(kSignalled, run->signal.value_or(0)));
  // The shell's and the launchers' way of saying the program is not there.
  if (*run->code == 126 || *run->code == 127) return not_run(last_line(run->stderr));
  if (*run->code != 0) return unreadable(last_line(run->stderr));
  // What is kept of a longer answer is no answer: read as whole, its start
  // could pass for all the facts there are. Handed on, only a line cut short
  // is.
  if (run->stdout_cut) return not_run(kTooLong);
  return {ProbeRun::Kind::ok, std::move(run->stdout), std::move(run->stderr), {}};
}

}  // namespace

ProbeRun run_probe(const fs::path& ffprobe, const ProbeQuery& query, const fs::path& path,
                   const process::CancelFlag& cancel, std::chrono::milliseconds time_limit) {
  return run_probe_with(ffprobe, query, path, cancel, time_limit, nullptr);
}

ProbeRun run_probe(const ProbeQuery& query, const fs::path& path, const process::CancelFlag& cancel,
                   std::chrono::milliseconds time_limit) {
  // Asked before the lookup so a cancelled job does not search for the helper; `run_probe_with`
  // asks again before it starts anything.
  if (cancel && cancel->load(std::memory_order_acquire)) return {ProbeRun::Kind::cancelled};
  const std::optional<fs::path> ffprobe = run::find_helper("ffprobe", cancel);
  if (!ffprobe) return not_run(kNotReady);
  return run_probe(*ffprobe, query, path, cancel, time_limit);
}

ProbeRun run_probe_lines(const ProbeQuery& query, const fs::path& path, const process::CancelFlag& cancel,
                         std::chrono::milliseconds time_limit, const process::LineHook& on_line) {
  if (cancel && cancel->load(std::memory_order_acquire)) return {ProbeRun::Kind::cancelled};
  const std::optional<fs::path> ffprobe = run::find_helper("ffprobe", cancel);
  if (!ffprobe) return not_run(kNotReady);
  // The hook is passed by address, which holds because the run blocks until ffprobe has ended.
  return run_probe_with(*ffprobe, query, path, cancel, time_limit, &on_line);
}

// Whole steps of 16 MiB count: 100 MiB gives 6 extra seconds, so 36 in all, and a file below 16
// MiB gets the plain 30.
std::chrono::milliseconds reading_time_limit(uint64_t bytes) {
  constexpr uint64_t kBytesASecond = uint64_t{16} << 20;
  // A day at most: the count stays far from overflowing.
  const uint64_t seconds = std::min<uint64_t>(bytes / kBytesASecond, 86'400);
  return kProbeTimeLimit + std::chrono::seconds(seconds);
}

LiveFfprobeRunner::LiveFfprobeRunner(std::optional<fs::path> ffprobe) : ffprobe_(std::move(ffprobe)) {}

// An empty string and none differ: the first is a run that succeeded but printed nothing, the
// second a run without a usable answer.
std::optional<std::string> LiveFfprobeRunner::probe_output(const fs::path& path) const {
  if (!ffprobe_) return std::nullopt;
  ProbeRun run = run_probe(*ffprobe_, {.entries = "stream=codec_type", .writer = "default=noprint_wrappers=1"}, path,
                           nullptr);
  if (run.kind != ProbeRun::Kind::ok) return std::nullopt;
  return std::move(run.output);
}

bool probe_output_has_stream(const std::string& output, std::string_view kind) {
  // Matched as a prefix, so a carriage return or other text after the kind does no harm, but a
  // shortened `kind` such as "aud" would match "audio" as well.
  const std::string wanted = "codec_type=" + std::string(kind);
  for (std::string_view line : util::split(output, '\n'))
    if (util::trim_start(line).starts_with(wanted)) return true;
  return false;
}

// False covers both a file without sound and a probe that failed. Nothing is cached: asking about
// sound and then picture starts ffprobe twice.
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
  // Without probing, `has_stream` is not called and `refused` stays empty.
  if (!probe) {
    out.kept = candidates;
    return out;
  }
  // The conditional picks one of the two vectors by reference, and each candidate is tested once.
  // With the live runner, a file whose probe failed lands in `refused`.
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
