// Combining videos from the page in the real window: two clips dropped on the
// window, reordered and given a fade in the page's rearrange overlay, the
// combined file's folder picked in the window's own chooser, the job run on
// the real ffmpeg, and the result read back with ffprobe.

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

// ffmpeg starts slowly on a busy machine; a job's waits allow for that.
constexpr int kJobMs = 240000;

TEST(VideoMergeWalk, TwoDroppedClipsAreReorderedFadedAndCombinedIntoAChosenFolder) {
  const video_fixtures::Clips& clips = video_fixtures::clips();
  PageWalk walk;
  const fs::path in = walk.scratch() / "clips";
  const fs::path out = walk.scratch() / "combined";
  fs::create_directories(out);
  const std::vector<fs::path> files = {video_fixtures::copy_to(clips.silent, in / "b-silent.mkv"),
                                       video_fixtures::copy_to(clips.with_sound, in / "a-sound.mp4")};
  const FileState first_before = file_state(files[0]), second_before = file_state(files[1]);

  ASSERT_TRUE(walk.open_tool("video_merge"));
  walk.drop(files);
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 60000));"),
            true);
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "order");
  EXPECT_EQ(walk.text(".order-count"), "2 videos ready to combine");
  EXPECT_EQ(walk.text("[data-transition-summary]"), "Transitions: No transition");
  walk.screenshot("video-merge-0-order");

  // The silent clip second, and a half-second fade between the two.
  ASSERT_EQ(walk.click_action("open-merge-rearrange"), "");
  ASSERT_TRUE(walk.wait_for("[data-video-merge-transitions]"));
  ASSERT_EQ(walk.click(".merge-row[data-merge-row=\"0\"] .merge-row-check"), "");
  ASSERT_EQ(walk.click("[data-action=merge-order-move][data-move=down]"), "");
  ASSERT_TRUE(walk.wait_for(".merge-row[data-merge-row=\"1\"]", "b-silent.mkv"));
  ASSERT_EQ(walk.click("[data-action=choose-video-merge-transition][data-transition=fade]"), "");
  EXPECT_EQ(walk.script(R"(
    const field = document.querySelector('#video-merge-uniform-duration');
    field.focus();
    field.value = '0.5';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return document.querySelector('#video-merge-uniform-duration').value;)"),
            "0.5");
  walk.screenshot("video-merge-1-rearrange");
  ASSERT_EQ(walk.click(".overlay-controls [data-action=close-merge-rearrange]:last-child"), "");
  ASSERT_TRUE(walk.wait_for("[data-transition-summary]", "Transitions: Fade"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  ASSERT_EQ(walk.click("[data-destination-card] [data-action]"), "");
  ASSERT_EQ(walk.click_action("choose-output-dir"), "");
  ASSERT_TRUE(walk.answer_file_chooser({out}));
  ASSERT_TRUE(walk.wait_for(".overlay-panel", out.string()));
  ASSERT_EQ(walk.click_action("close-destination-overlay"), "");
  ASSERT_TRUE(walk.wait_for("[data-destination-card]", out.string()));
  walk.screenshot("video-merge-2-destination");
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Combine videos");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("video-merge-3-results");

  // One file named after the first clip's container, re-encoded to one frame
  // size with the fade (1 + 1 - 0.5 s), sound throughout (silence for the
  // silent clip); the clips as they were.
  EXPECT_EQ(tree(out), std::vector<std::string>{"merged.mp4"});
  const video_fixtures::Probe made = video_fixtures::probe(out / "merged.mp4");
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  EXPECT_EQ(made.first("video")->width, 1280);
  EXPECT_EQ(made.first("video")->height, 720);
  EXPECT_NEAR(made.duration, 1.5, 0.2);
  expect_untouched(files[0], first_before);
  expect_untouched(files[1], second_before);
  EXPECT_EQ(tree(in), (std::vector<std::string>{"a-sound.mp4", "b-silent.mkv"}));
}

}  // namespace
