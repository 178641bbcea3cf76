// ffmpeg's own progress output, read as lines and from the real ffmpeg
// working through a generated 30-second clip.

#include "tools/runtime/media/ffmpeg_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/run_recorder.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/video_join_fixtures.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using tools::ffmpeg_progress::ProgressReader;

// Each row feeds its lines to a fresh reader in order and gathers the fractions that come back. A
// line that yields none leaves no entry, so the expected list also checks which lines stay silent.
TEST(FfmpegProgressReader, ReadsTheOutputTimeAgainstTheLengthAndOnlyForward) {
  struct Row {
    std::optional<double> duration;
    std::vector<std::string> lines;
    std::vector<double> expected;
    const char* why;
  };
  // The fraction is the output time in microseconds over the length: 3000000 is 3 s, and 3 / 30 =
  // 0.1. In the second row 15 s gives 0.5 and 24 s gives 0.8, while the step back to 6 s and the
  // second 15 s give nothing. In the fourth, 12 s of 10 would be 1.2 and is held at 0.99 until
  // progress=end gives 1.0.
  const Row rows[] = {
      {30, {"frame=10", "out_time_us=3000000", "out_time_ms=3000000", "out_time=00:00:03.000000", "progress=continue"},
       {0.1}, "microseconds against 30 seconds, read once"},
      {30, {"out_time_us=15000000", "out_time_us=6000000", "out_time_us=15000000", "out_time_us=24000000"}, {0.5, 0.8},
       "never backwards, never the same twice"},
      {30, {"out_time_us=N/A", "out_time_us=-5000", "out_time_us=", "out_time_us=12x"}, {},
       "no time yet, or not a number"},
      {10, {"out_time_us=12000000", "progress=end", "out_time_us=1000"}, {0.99, 1.0},
       "below 1 until ffmpeg says it ended, nothing after"},
      {std::nullopt, {"out_time_us=5000000", "progress=end"}, {1.0}, "no length: only the end"},
      {0, {"out_time_us=5000000", "progress=end"}, {1.0}, "a zero length is no length"},
      {30, {"  out_time_us=3000000\r"}, {0.1}, "white space around a line"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The reader remembers how far it has come and whether the end was seen, so sharing one
    // between rows would silence the later ones.
    ProgressReader reader(row.duration);
    std::vector<double> seen;
    for (const std::string& line : row.lines) {
      if (auto fraction = reader.read(line)) seen.push_back(*fraction);
    }
    // Stops here when the counts differ, since the loop below indexes both lists by the same i.
    ASSERT_EQ(seen.size(), row.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_DOUBLE_EQ(seen[i], row.expected[i]);
  }
}

// A 30-second clip, made once.
const fs::path& thirty_second_clip() {
  // Static and declared before the clip, so the folder exists when the clip is made and stays
  // until the process ends, for each test that asks for the path.
  static ScopedTempDir dir;
  static const fs::path clip = [] {
    const fs::path path = dir.path() / "thirty.mp4";
    // ASSERT_TRUE cannot be used in a lambda that returns a value, so a failed make is recorded
    // and the path is still returned.
    EXPECT_TRUE(video_fixtures::make_clip(path, video_fixtures::kClipWidth, video_fixtures::kClipHeight, true, 30));
    return path;
  }();
  return clip;
}

// The fractions rise, stay within 0..1 and end at 1.
void expect_a_rising_fraction_that_ends_at_one(const std::vector<double>& seen) {
  // Guards front() and back() below, which are undefined on an empty vector.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.front(), 0.0);
  // Compared exactly: a time at or past the length is held at 0.99, so 1.0 shows that the end
  // itself was reported.
  EXPECT_EQ(seen.back(), 1.0);
}

// Runs a real encode with the clip's probed length as the divisor and collects each fraction
// handed to the callback.
TEST(FfmpegProgressOnFfmpeg, AThirtySecondClipRisesToOne) {
  video_fixtures::RealHelperEnvironment real;
  ScopedTempDir work;
  const auto length = tools::media_check::probe_media(thirty_second_clip(), nullptr).facts.seconds;
  ASSERT_TRUE(length.has_value());
  EXPECT_NEAR(*length, 30.0, 0.5);
  std::vector<double> seen;
  // A report for every frame, so the steps between do not hang on the speed
  // of the machine.
  const auto outcome = tools::ffmpeg_progress::run_ffmpeg(
      {"-stats_period", "0.000001", "-y", "-i", thirty_second_clip().string(), "-c:v", "mpeg4", "-c:a", "aac",
       (work.path() / "out.mp4").string()},
      nullptr, length, [&](double fraction) { seen.push_back(fraction); });
  ASSERT_TRUE(outcome.is_ok()) << outcome.message;
  expect_a_rising_fraction_that_ends_at_one(seen);
  // Strictly between, so neither a 0 at the start nor the closing 1.0 counts towards the two steps
  // asked for.
  const auto between = std::count_if(seen.begin(), seen.end(), [](double f) { return f > 0 && f < 1; });
  EXPECT_GE(between, 2) << "only the start and the end were seen";
  // The sorted check above lets equal neighbours pass, so repeats need their own check. In a
  // sorted list equal values stand side by side, which is all adjacent_find looks for.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a fraction repeated";
}

// The input does not exist, so ffmpeg fails on opening it and the length of 30 is never measured
// against.
TEST(FfmpegProgressOnFfmpeg, AFailingRunKeepsFfmpegsOwnWords) {
  video_fixtures::RealHelperEnvironment real;
  ScopedTempDir work;
  const auto outcome = tools::ffmpeg_progress::run_ffmpeg(
      {"-y", "-i", (work.path() / "missing.mp4").string(), (work.path() / "out.mp4").string()}, nullptr, 30,
      [](double) {});
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_NE(outcome.message.find("No such file or directory"), std::string::npos) << outcome.message;
  // Progress keys such as out_time_us all contain this text, so finding none shows the progress
  // lines were kept apart from the error text.
  EXPECT_EQ(outcome.message.find("out_time"), std::string::npos) << "progress lines in the failure's text";
}

// Video convert and video edit, as jobs, on the 30-second clip.
TEST(FfmpegProgressOnFfmpeg, VideoConvertAndEditReportTheFilesShareAsItRises) {
  video_fixtures::RealHelperEnvironment real;
  struct Row {
    std::string tool_id;
    std::optional<std::string> preset;
    std::map<std::string, std::string> options;
    const char* why;
  };
  // The scale 80:-2 fixes the width and lets ffmpeg pick an even height that keeps the shape.
  const Row rows[] = {
      {"video_convert", "mp4_small_file", {{"output_format", "mp4"}, {"scale", "80:-2"}}, "convert"},
      {"video_edit", std::nullopt, {{"operations", R"([{"kind":"resize","width":80,"height":0}])"}}, "edit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir work;
    tools::run::RunRequest request;
    request.tool_id = row.tool_id;
    request.inputs = {video_fixtures::copy_to(thirty_second_clip(), work.path() / "thirty.mp4")};
    request.preset = row.preset;
    request.options = row.options;
    run_recorder::Recorder recorder;
    const tools::run::RunResult result = tools::run::execute_run(request, recorder.context());
    ASSERT_TRUE(result.ok) << result.message;
    std::vector<double> shares;
    std::vector<double> overall;
    for (const auto& report : recorder.reports()) {
      // Reports without a share of the current file belong to no bar and are passed over. The
      // value_or defaults below turn a missing name or total into a failed comparison.
      if (!report.current_file_progress) continue;
      EXPECT_EQ(report.current_file.value_or(""), "thirty.mp4");
      EXPECT_EQ(report.total_files.value_or(0), 1u);
      shares.push_back(*report.current_file_progress);
      overall.push_back(report.progress);
    }
    expect_a_rising_fraction_that_ends_at_one(shares);
    EXPECT_TRUE(std::is_sorted(overall.begin(), overall.end()));
    EXPECT_LE(overall.back(), 1.0);
  }
}

// Two 30-second tones through the audio tools: each file's own bar rises to
// its end (not the share of files done), and the whole only moves forward.
TEST(FfmpegProgressOnFfmpeg, AudioConvertAndEditReportEachFilesOwnShare) {
  video_fixtures::RealHelperEnvironment real;
  static ScopedTempDir tones;
  static const fs::path tone = [] {
    const fs::path path = tones.path() / "tone.wav";
    EXPECT_TRUE(video_join_fixtures::make_sine(path, 30));
    return path;
  }();
  struct Row {
    std::string tool_id;
    std::optional<std::string> preset;
    std::map<std::string, std::string> options;
    std::vector<std::string> bars;  // the steps whose bar is watched, in order
    const char* why;
  };
  // At double speed 30 s of sound becomes 15 s, and the bar must still end at 1. Two passes share
  // one bar per file, so the second may not start again from 0. In the merge row the joining and
  // the final write get bars of their own, while the total stays at the two inputs.
  const Row rows[] = {
      {"audio_convert", "music_mp3", {}, {"Converting a.wav", "Converting b.wav"}, "convert"},
      {"audio_edit",
       std::nullopt,
       {{"operations", R"([{"kind":"speed","speed_multiplier":2},{"kind":"volume","volume_percent":80}])"}},
       {"Editing a.wav", "Editing b.wav"},
       "edit at double speed"},
      {"audio_edit",
       std::nullopt,
       {{"operations", R"([{"kind":"remove_silence"},{"kind":"fade"}])"}},
       {"Editing a.wav", "Editing b.wav"},
       "edit in two passes"},
      {"audio_edit",
       std::nullopt,
       {{"operations", R"([{"kind":"volume","volume_percent":80},{"kind":"merge"},{"kind":"normalize"}])"},
        {"destination_mode", "output_directory"}},
       {"Editing a.wav", "Editing b.wav", "Combining 2 audio files", "Writing merged_audio.wav"},
       "edit, join and edit the joined audio"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir work;
    tools::run::RunRequest request;
    request.tool_id = row.tool_id;
    // The same tone under two names, so the step messages tell the two bars apart.
    for (const char* name : {"a.wav", "b.wav"}) {
      request.inputs.push_back(video_fixtures::copy_to(tone, work.path() / name));
    }
    request.preset = row.preset;
    request.options = row.options;
    request.output_dir = work.path() / "out";
    run_recorder::Recorder recorder;
    const tools::run::RunResult result = tools::run::execute_run(request, recorder.context());
    ASSERT_TRUE(result.ok) << result.message;
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> shares;
    std::vector<double> overall;
    for (const auto& report : recorder.reports()) {
      if (!report.current_file_progress) continue;
      const std::string& name = report.message;
      // Adds a name when it differs from the one before, so a run of reports makes one entry.
      // Going back to an earlier bar, as in a, b, a, would make three entries and fail the
      // comparison with the row's bars.
      if (order.empty() || order.back() != name) order.push_back(name);
      EXPECT_EQ(report.total_files.value_or(0), 2u);
      // Kept per bar, because a new bar starts low again and one common list would fall between
      // files. The overall progress goes into a single list, since it must not fall from one bar
      // to the next.
      shares[name].push_back(*report.current_file_progress);
      overall.push_back(report.progress);
    }
    EXPECT_EQ(order, row.bars);
    for (const std::string& name : row.bars) {
      SCOPED_TRACE(name);
      // For a bar that was not reported, the map's operator[] makes an empty list, which the
      // helper refuses.
      expect_a_rising_fraction_that_ends_at_one(shares[name]);
    }
    EXPECT_TRUE(std::is_sorted(overall.begin(), overall.end()));
    EXPECT_LE(overall.back(), 1.0);
  }
}

}  // namespace
