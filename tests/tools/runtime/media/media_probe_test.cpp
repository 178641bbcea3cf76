/*
 * Checks how media files are sorted by the audio and video streams that ffprobe reports. The
 * fixture tests run the real ffprobe on generated clips, while shell scripts standing in for it
 * expose the exact arguments, the exit status and the stopping of a hung process. Below that
 * level, the output parser is fed plain strings, and the path filters get a scripted runner that
 * starts no process. The tests that create clips need a working ffmpeg, and those of the fixture
 * also need ffprobe.
 */
#include "tools/runtime/media/media_probe.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using test_support::write_file;
using tools::media_probe::LiveFfprobeRunner;
using tools::media_probe::ProbeRun;

// The clips are made once for the suite and shared through static members, so a test here must not
// change or remove them.
class RealFfprobe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScopedTempDir();
    const fs::path d = dir_->path();
    // The && chain stops at the first clip that fails, and the result is kept in ok_ for SetUp to
    // report.
    ok_ = inputs_test::make_video_clip(d / "video.mp4") && inputs_test::make_audio_clip(d / "tone.m4a") &&
          inputs_test::make_audio_clip(d / "sound-only.mp4") && inputs_test::make_video_with_audio_clip(d / "both.mkv");
    write_file(d / "garbage.mp4", "this is not a video at all, just text pretending to be one\n");
    write_file(d / "empty.mp4", "");
    // The byte 0xff can't occur in valid UTF-8, so this copy is found only if the name is passed
    // on without conversion.
    fs::copy_file(d / "video.mp4", d / "cl\xff.mp4");
    fs::copy_file(d / "video.mp4", d / "-dash.mp4");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so each test reports the missing
  // clips instead of misleading stream answers.
  void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the test clips"; }

  static ScopedTempDir* dir_;
  static bool ok_;
};
ScopedTempDir* RealFfprobe::dir_ = nullptr;
bool RealFfprobe::ok_ = false;

TEST_F(RealFfprobe, TellsAudioAndVideoStreamsApart) {
  const fs::path d = dir_->path();
  const LiveFfprobeRunner runner(fs::path("ffprobe"));
  struct Row {
    fs::path path;
    bool audio;
    bool video;
    const char* why;
  } rows[] = {
      {d / "video.mp4", false, true, "picture only"},
      {d / "tone.m4a", true, false, "sound only"},
      {d / "sound-only.mp4", true, false, "a video container holding only sound"},
      {d / "both.mkv", true, true, "picture and sound"},
      {d / "garbage.mp4", false, false, "not media: ffprobe fails"},
      {d / "empty.mp4", false, false, "an empty file"},
      {d / "missing.mp4", false, false, "no file at all"},
      {d / "cl\xff.mp4", false, true, "the name's own bytes reach ffprobe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(runner.path_has_audio_stream(row.path), row.audio);
    EXPECT_EQ(runner.path_has_video_stream(row.path), row.video);
  }
}

TEST_F(RealFfprobe, RelativePathStartingWithDashIsNotAnOption) {
  // Working inside the folder lets the bare name be passed, with '-' as its first character.
  // Joined to the folder's path, it would no longer look like an option.
  inputs_test::ScopedWorkingFolder cwd(dir_->path());
  const LiveFfprobeRunner runner(fs::path("ffprobe"));
  EXPECT_TRUE(runner.path_has_video_stream("-dash.mp4"));
}

TEST(LiveFfprobeRunner, WithoutFfprobeEverythingIsFalse) {
  ScopedTempDir temp;
  // The clip is real, so the false answers below come from the absent ffprobe and not from a bad
  // file.
  ASSERT_TRUE(inputs_test::make_video_clip(temp.path() / "v.mp4"));
  const LiveFfprobeRunner none(std::nullopt);
  EXPECT_FALSE(none.probe_output(temp.path() / "v.mp4").has_value());
  EXPECT_FALSE(none.path_has_video_stream(temp.path() / "v.mp4"));
  EXPECT_FALSE(none.path_has_audio_stream(temp.path() / "v.mp4"));
  // A helper that cannot start answers nothing, too.
  const LiveFfprobeRunner missing(temp.path() / "no-such-ffprobe");
  EXPECT_FALSE(missing.probe_output(temp.path() / "v.mp4").has_value());
  EXPECT_FALSE(missing.path_has_video_stream(temp.path() / "v.mp4"));
}

TEST(LiveFfprobeRunner, ArgumentsAndExitStatus_WithStandIn) {
  ScopedTempDir temp;
  const fs::path log = temp.path() / "args.log";
  // The script appends one argument per line, so a path split at its space would show up as two
  // lines. It then reports a video line and an indented audio line, whatever file is named.
  const fs::path good = inputs_test::write_stand_in(
      temp.path(), "ffprobe-ok", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                     "'; done\nprintf 'codec_type=video\\n  codec_type=audio\\n'\n");
  // Both streams are printed before the exit with 1, so a runner that ignored the status would
  // answer true.
  const fs::path failing =
      inputs_test::write_stand_in(temp.path(), "ffprobe-fails", "printf 'codec_type=video\\ncodec_type=audio\\n'\nexit 1\n");

  const LiveFfprobeRunner runner(good);
  EXPECT_TRUE(runner.path_has_video_stream("/media/a b.mp4"));
  EXPECT_TRUE(runner.path_has_audio_stream("/media/a b.mp4")) << "leading white space before the key is allowed";
  // Two identical blocks, because each question starts its own probe and the script appends to the
  // log.
  EXPECT_EQ(test_support::read_file(log),
            "-v\nerror\n-show_entries\nstream=codec_type\n-of\ndefault=noprint_wrappers=1\n/media/a b.mp4\n"
            "-v\nerror\n-show_entries\nstream=codec_type\n-of\ndefault=noprint_wrappers=1\n/media/a b.mp4\n");

  const LiveFfprobeRunner refuses(failing);
  EXPECT_FALSE(refuses.probe_output("/media/x.mp4").has_value()) << "a non-zero exit discards the output";
  EXPECT_FALSE(refuses.path_has_video_stream("/media/x.mp4"));
}

TEST(RunProbe, ACancelOrTheTimeLimitStopsAHangingProbe_WithHangingStandIn) {
  ScopedTempDir temp;
  const fs::path pid_file = temp.path() / "pid";
  // exec keeps the shell's process id, so the id written to the file is that of the sleep itself.
  // Without it, the check at the end could miss a sleep left running as a child.
  const fs::path hangs = inputs_test::write_stand_in(
      temp.path(), "ffprobe-hangs", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
  struct Row {
    bool cancel;
    const char* why;
  };
  for (const Row row : {Row{true, "the job's cancel flag is raised"}, Row{false, "the probe's time limit passes"}}) {
    SCOPED_TRACE(row.why);
    // A pid file left from the previous row would let the raiser set the flag before this row's
    // probe has started.
    fs::remove(pid_file);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Without the cancel the limit is the only way out; with it, a limit far
    // beyond any wait shows that the flag ended the probe.
    const std::chrono::milliseconds limit = row.cancel ? std::chrono::hours(1) : std::chrono::seconds(2);
    std::thread raiser;
    if (row.cancel) {
      raiser = std::thread([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Raised only once the pid file exists, or after the 60 seconds, so the cancel normally
        // meets a running probe.
        flag->store(true, std::memory_order_release);
      });
    }
    const ProbeRun run = tools::media_probe::run_probe(
        hangs, {.entries = "stream=codec_type", .writer = "default=noprint_wrappers=1"}, "/media/clip.mp4", flag, limit);
    // This must not be an ASSERT: returning here would destroy a joinable thread, which ends the
    // whole program.
    EXPECT_EQ(run.kind, row.cancel ? ProbeRun::Kind::cancelled : ProbeRun::Kind::not_run);
    if (raiser.joinable()) raiser.join();
    const std::string pid = test_support::read_file(pid_file);
    // Also guards std::stoi, which throws on an empty string.
    ASSERT_FALSE(pid.empty()) << "the stand-in never started";
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody has waited for still exists, so run_probe must reap the probe as well as stop it.
    EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the stopped probe is still running";
  }
}

TEST(ProbeOutput, LineMustStartWithTheKey) {
  struct Row {
    const char* output;
    bool audio;
    bool video;
    const char* why;
  } rows[] = {
      {"codec_type=video\ncodec_type=audio\n", true, true, "both, in any order"},
      {"codec_type=audio\r\n", true, false, "a carriage return at the end does not matter"},
      {"\t codec_type=video", false, true, "leading white space is removed, no final line feed needed"},
      {"xcodec_type=video\n", false, false, "the key must start the line"},
      {"codec_type=subtitle\ncodec_type=data\n", false, false, "other stream kinds"},
      {"codec_type=audiobook\n", true, false, "only the start of the line is compared"},
      {"", false, false, "no streams"},
  };
  // Both kinds are asked of every output, so a match on the key alone would fail:
  // "codec_type=subtitle" must give false twice.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tools::media_probe::probe_output_has_stream(row.output, "audio"), row.audio);
    EXPECT_EQ(tools::media_probe::probe_output_has_stream(row.output, "video"), row.video);
  }
}

/// Answers from a fixed set and counts the questions.
class ScriptedRunner : public tools::media_probe::MediaProbeRunner {
 public:
  // Only the name decides, so the paths need not exist: "c-audio-video" has both streams and
  // "b-none" neither.
  bool path_has_audio_stream(const fs::path& path) const override {
    ++calls;
    return path.stem().string().find("audio") != std::string::npos;
  }
  bool path_has_video_stream(const fs::path& path) const override {
    ++calls;
    return path.stem().string().find("video") != std::string::npos;
  }
  // Mutable because the overridden methods are const yet must count.
  mutable int calls = 0;
};

TEST(StreamFilters, ProbeFlagDecidesWhetherToAsk) {
  // The z- name comes first on purpose: the expected lists keep the order given, which a sorted
  // result would break.
  const std::vector<fs::path> candidates{"z-audio.mp3", "a-video.mp4", "b-none.mp4", "c-audio-video.mkv"};
  ScriptedRunner runner;

  auto unprobed = tools::media_probe::filter_paths_keep_recognized_audio(candidates, runner, false);
  EXPECT_EQ(unprobed.kept, candidates);
  EXPECT_TRUE(unprobed.refused.empty());
  EXPECT_EQ(runner.calls, 0);

  auto audio = tools::media_probe::filter_paths_keep_recognized_audio(candidates, runner, true);
  EXPECT_EQ(audio.kept, (std::vector<fs::path>{"z-audio.mp3", "c-audio-video.mkv"}));
  EXPECT_EQ(audio.refused, (std::vector<fs::path>{"a-video.mp4", "b-none.mp4"}));

  auto video = tools::media_probe::filter_paths_keep_recognized_video(candidates, runner, true);
  EXPECT_EQ(video.kept, (std::vector<fs::path>{"a-video.mp4", "c-audio-video.mkv"}));
  EXPECT_EQ(video.refused, (std::vector<fs::path>{"z-audio.mp3", "b-none.mp4"}));
  // The count is never reset: 0 without probing, then 4 candidates for each of two filters, one
  // question apiece.
  EXPECT_EQ(runner.calls, 8);
}

}  // namespace
