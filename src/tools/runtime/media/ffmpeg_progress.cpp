#include "tools/runtime/media/ffmpeg_progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/text.h"

namespace tools::ffmpeg_progress {

ProgressReader::ProgressReader(std::optional<double> duration_seconds) {
  if (duration_seconds && std::isfinite(*duration_seconds) && *duration_seconds > 0) duration_seconds_ = duration_seconds;
}

std::optional<double> ProgressReader::read(std::string_view line) {
  if (ended_) return std::nullopt;
  line = util::trim(line);
  if (line == "progress=end") {
    ended_ = true;
    fraction_ = 1;
    return 1.0;
  }
  // "out_time_us" is microseconds (ffmpeg also prints "out_time_ms" with the
  // same microsecond value, so only one of them is read).
  constexpr std::string_view key = "out_time_us=";
  if (!duration_seconds_ || !line.starts_with(key)) return std::nullopt;
  const auto micros = util::parse_decimal(util::trim(line.substr(key.size())));
  if (!micros) return std::nullopt;
  // Below 1 until ffmpeg says it ended: its clock can reach the length early.
  const double fraction = std::clamp(*micros / 1e6 / *duration_seconds_, 0.0, 0.99);
  if (!(fraction > fraction_)) return std::nullopt;
  fraction_ = fraction;
  return fraction;
}

std::chrono::milliseconds encode_time_limit(std::optional<double> duration_seconds) {
  // Far beyond any encode that is getting somewhere, even on a slow machine:
  // half an hour, and half a minute more for each second being made (an
  // unknown length counts as twelve minutes).
  double seconds = duration_seconds.value_or(720.0);
  if (!std::isfinite(seconds) || seconds < 0) seconds = 720.0;
  seconds = std::min(seconds, 86'400.0);
  return std::chrono::milliseconds(static_cast<int64_t>((1'800.0 + 30.0 * seconds) * 1'000.0));
}

run::HelperRunOutcome run_ffmpeg(std::vector<std::string> args, const std::shared_ptr<std::atomic<bool>>& cancel,
                                 std::optional<double> duration_seconds,
                                 const std::function<void(double fraction)>& on_fraction) {
  // Global options, so they go first; standard error stays as it was, since
  // its text is what a failure says.
  args.insert(args.begin(), {"-progress", "pipe:1"});
  ProgressReader reader(duration_seconds);
  return run::run_helper_within("ffmpeg", std::move(args), cancel, encode_time_limit(duration_seconds),
                                [&](const std::string& line) {
                                  if (auto fraction = reader.read(line); fraction && on_fraction) on_fraction(*fraction);
                                });
}

job::JobProgress item_progress(std::string message, std::size_t index, std::size_t count, std::string file_name,
                               double fraction, int64_t bytes_saved) {
  const double share = std::clamp(fraction, 0.0, 1.0);
  const double items = static_cast<double>(std::max<std::size_t>(count, 1));
  job::JobProgress report =
      job::make_progress(std::move(message), static_cast<float>(0.05 + 0.9 * (static_cast<double>(index) + share) / items));
  report.completed_files = static_cast<uint32_t>(index);
  report.total_files = static_cast<uint32_t>(count);
  report.current_file = std::move(file_name);
  report.current_file_progress = static_cast<float>(share);
  report.bytes_saved = bytes_saved;
  return report;
}

}  // namespace tools::ffmpeg_progress
