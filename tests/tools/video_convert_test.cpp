// Video conversion on the real ffmpeg, with clips made at test time by the
// video test kit. Stand-in scripts appear only to make ffmpeg fail, hang or
// log its arguments; the logging one always runs the real program.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tools/run_helper.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using video_fixtures::clips;
using video_fixtures::probe;
using video_fixtures::StandInTools;

// ---------------------------------------------------------------------------
// The kit itself: later tests trust these clips and stand-ins to be what
// they say.

TEST(VideoKit, ClipsAreWhatTheirNamesSay) {
  const video_fixtures::Probe sound = probe(clips().with_sound);
  ASSERT_TRUE(sound.ok);
  // ASSERT rather than EXPECT, because the lines below dereference what first() returns; a missing
  // stream ends the test here instead of reaching a null dereference.
  ASSERT_TRUE(sound.first("video"));
  EXPECT_EQ(sound.first("video")->codec, "h264");
  EXPECT_EQ(sound.first("video")->width, video_fixtures::kClipWidth);
  EXPECT_EQ(sound.first("video")->height, video_fixtures::kClipHeight);
  ASSERT_TRUE(sound.first("audio"));
  EXPECT_EQ(sound.first("audio")->codec, "aac");
  // Passes for durations from 0.8 to 1.2 seconds, so a container that rounds to whole frames still
  // counts as one second.
  EXPECT_NEAR(sound.duration, 1.0, 0.2);

  const video_fixtures::Probe silent = probe(clips().silent);
  ASSERT_TRUE(silent.ok);
  ASSERT_TRUE(silent.first("video"));
  EXPECT_EQ(silent.first("video")->width, video_fixtures::kWideWidth);
  EXPECT_EQ(silent.first("video")->height, video_fixtures::kWideHeight);
  EXPECT_FALSE(silent.first("audio")) << "the silent clip has a sound stream";

  EXPECT_FALSE(probe(clips().damaged).ok) << "ffprobe reads the damaged clip";
  // A size above zero shows that the probe failed on the clip's content, not on an empty file.
  EXPECT_GT(fs::file_size(clips().damaged), 0u);

  const video_fixtures::Probe picture = probe(clips().picture);
  ASSERT_TRUE(picture.first("video"));
  EXPECT_EQ(picture.first("video")->codec, "png");
  EXPECT_EQ(picture.first("video")->width, 32);

  const video_fixtures::Probe captions = probe(clips().captions);
  ASSERT_TRUE(captions.first("subtitle"));
  EXPECT_EQ(captions.first("subtitle")->codec, "subrip");
}

TEST(VideoKit, StandInsLogFailAndHangInFrontOfTheRealFfmpeg) {
  video_fixtures::RealHelperEnvironment real;
  ScopedTempDir work;
  const fs::path output = work.path() / "copy.mkv";
  // "-c copy" moves the streams over without re-encoding, and "-y" keeps ffmpeg from asking before
  // it overwrites an existing output.
  const std::vector<std::string> args = {"-y", "-i", clips().with_sound.string(), "-c", "copy", output.string()};

  {
    StandInTools tools;
    tools.log_around("ffmpeg");
    EXPECT_TRUE(tools::run::run_helper("ffmpeg", args, nullptr).is_ok());
    // Compares the whole log: exactly one call, with the same arguments in the same order. A
    // second call or an added flag fails here.
    EXPECT_EQ(tools.logged_calls("ffmpeg"), std::vector<std::vector<std::string>>{args});
    EXPECT_TRUE(probe(output).ok) << "the real ffmpeg did not run behind the logging stand-in";
  }
  {
    StandInTools tools;
    // The pattern fits these args through the output name, copy.mkv, so renaming the output means
    // changing it too.
    tools.fail_when("ffmpeg", "*copy.mkv*", "cannot write here");
    const tools::run::HelperRunOutcome outcome = tools::run::run_helper("ffmpeg", args, nullptr);
    EXPECT_TRUE(outcome.is_failed());
    EXPECT_EQ(outcome.message, "cannot write here");
  }
  {
    StandInTools tools;
    const fs::path mark = tools.hang_when("ffmpeg", "*");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // run_helper blocks this thread until the helper ends, so the cancel has to come from another
    // one.
    std::thread canceller([&] {
      // Waiting for the mark makes the cancel hit a helper that is already running. EXPECT lets
      // the store below happen even after a timeout, so run_helper can still be released.
      EXPECT_TRUE(video_fixtures::wait_for_file(mark)) << "the hanging stand-in never started";
      cancel->store(true, std::memory_order_release);
    });
    const tools::run::HelperRunOutcome outcome = tools::run::run_helper("ffmpeg", args, cancel);
    // The lambda holds mark and cancel by reference, so it must finish before they leave scope;
    // destroying a joinable std::thread would also terminate the program.
    canceller.join();
    EXPECT_TRUE(outcome.is_cancelled());
  }
}

}  // namespace
