// Making a video from audio in the page in the real window: a short sine
// dropped as the audio, a folder of two pictures chosen as the visuals,
// reordered with a transition in the page's advanced overlay, the job run on
// the real ffmpeg, and the video read back with ffprobe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_state.h"
#include "page_walk.h"
#include "test_support.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using page_walk::PageWalk;

constexpr int kJobMs = 240000;

TEST(VideoFromAudioWalk, ASineAndAFolderOfPicturesBecomeOneVideoAsLongAsTheSound) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "in";
  const fs::path pictures = in / "pictures";
  const fs::path out = walk.scratch() / "videos";
  fs::create_directories(pictures);
  fs::create_directories(out);
  const fs::path song = in / "tone.wav";
  // The two seconds of sound set the length expected of the finished video at the end.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:d=2", song.string()}));
  for (const char* colour : {"red", "blue"}) {
    // The colour source has no end of its own, so one frame is asked for to make a single still
    // picture.
    ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=64x48", "-frames:v",
                                            "1", (pictures / (std::string(colour) + ".png")).string()}));
  }
  // Taken before the tool sees the file, so the last checks can tell whether the job changed it.
  const FileState song_before = file_state(song);

  ASSERT_TRUE(walk.open_tool("video_from_audio"));
  walk.drop({song});
  ASSERT_TRUE(walk.wait_for(".input-entry", "tone.wav"));
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 60000));"),
            true);
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "visuals");

  ASSERT_EQ(walk.click_action("choose-folder"), "");
  ASSERT_TRUE(walk.answer_file_chooser({pictures}));
  ASSERT_TRUE(walk.wait_for(".input-entries-title", "Selected images and videos (2)"));
  walk.screenshot("video-from-audio-0-visuals");

  // Blue first, a fade, and one-second pictures so both are shown.
  ASSERT_EQ(walk.click_action("video-from-audio-advanced-open"), "");
  ASSERT_TRUE(walk.wait_for(".visual-advanced-panel"));
  // The pictures were made red first, yet the list starts with blue, so the starting order is not
  // the order of creation.
  EXPECT_EQ(walk.texts(".visual-row-name"), (std::vector<std::string>{"blue.png", "red.png"}));
  // Moving row 0 down swaps the pair: red.png becomes row 0 and blue.png row 1. The wait on row 0
  // proves the move before anything else is clicked.
  ASSERT_EQ(walk.click("[data-action=video-from-audio-visual-move][data-position=\"0\"][data-direction=down]"), "");
  ASSERT_TRUE(walk.wait_for(".visual-row[data-visual-row=\"0\"]", "red.png"));
  ASSERT_EQ(walk.click("[data-action=video-from-audio-transition][data-transition=fade]"), "");
  ASSERT_EQ(walk.click("[data-action=video-from-audio-duration-preset][data-seconds=\"5\"]"), "");
  // 5 - 5 counts as unset, which is 20 s; then 5 s again.
  ASSERT_EQ(walk.click("[data-action=video-from-audio-duration-adjust][data-delta=\"-5\"]"), "");
  // Waiting for 20s shows that the step down was taken. Without it, the 5 sec summary awaited
  // below could be left over from the first preset click.
  ASSERT_TRUE(walk.wait_for("[data-image-duration]", "20s"));
  ASSERT_EQ(walk.click("[data-action=video-from-audio-duration-preset][data-seconds=\"5\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-advanced-summary]", "5 sec images, fade transitions (0.5 sec)"));
  walk.screenshot("video-from-audio-1-advanced");
  ASSERT_EQ(walk.click_action("video-from-audio-advanced-apply"), "");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  ASSERT_TRUE(walk.pick_output_folder(out));
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Create videos");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("video-from-audio-2-results");

  EXPECT_EQ(tree(out), std::vector<std::string>{"tone-from-audio.mp4"});
  const video_fixtures::Probe made = video_fixtures::probe(out / "tone-from-audio.mp4");
  // Both streams must exist before the checks below dereference them; the assertion ends the test
  // otherwise.
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  EXPECT_EQ(made.first("video")->codec, "h264");
  EXPECT_EQ(made.first("video")->width, 1280);
  EXPECT_EQ(made.first("video")->height, 720);
  EXPECT_EQ(made.first("audio")->codec, "aac");
  // The sound decides the length, not the pictures: two pictures at 5 s each would run far past 2
  // s, while only 1.85 to 2.15 s passes here.
  EXPECT_NEAR(made.duration, 2.0, 0.15);
  expect_untouched(song, song_before);
  // The whole input tree is compared, subfolder included, so a leftover working file beside the
  // song or the pictures would fail the test.
  EXPECT_EQ(tree(in), (std::vector<std::string>{"pictures/blue.png", "pictures/red.png", "tone.wav"}));
}

}  // namespace
