// Converting videos from the page in the real window: two clips dropped on
// the window, a custom preset built in the page's overlay, a folder picked in
// the window's own chooser, the job run on the real ffmpeg, and what landed on
// disk read back with ffprobe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_state.h"
#include "page_walk.h"
#include "test_support.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using page_walk::PageWalk;

// ffmpeg starts slowly on a busy machine; a job's waits allow for that.
constexpr int kJobMs = 120000;

// The results view's figures as label -> value.
util::Json stats(PageWalk& walk) {
  return walk.script(R"(
    const out = {};
    for (const s of __all('.results-stat')) {
      out[__text(s.querySelector('.results-stat-label'))] = __text(s.querySelector('.results-stat-value'));
    }
    return out;)");
}

std::string choice(const std::string& action, const std::string& id) {
  return "[data-action=" + action + "][data-choice-id=\"" + id + "\"]";
}

TEST(VideoConvertWalk, TwoDroppedClipsAreConvertedIntoAChosenFolderWithACustomPreset) {
  const video_fixtures::Clips& clips = video_fixtures::clips();
  PageWalk walk;
  const fs::path in = walk.scratch() / "clips";
  const fs::path out = walk.scratch() / "converted";
  fs::create_directories(out);
  const std::vector<fs::path> files = {video_fixtures::copy_to(clips.with_sound, in / "holiday #1.mp4"),
                                       video_fixtures::copy_to(clips.silent, in / "screen capture.mkv")};
  const FileState first_before = file_state(files[0]), second_before = file_state(files[1]);

  ASSERT_TRUE(walk.open_tool("video_convert"));
  ASSERT_EQ(walk.step(), "input");
  walk.drop(files);
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  ASSERT_EQ(walk.texts(".input-entry").size(), files.size());
  // Each clip is read by ffprobe before it counts as ready.
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 60000));"),
            true);
  walk.screenshot("video-convert-0-inputs");
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "options");
  EXPECT_EQ(walk.text("[data-action=choose-video-goal][aria-checked=true] .video-convert-goal-title"), "Social Media Video");
  walk.screenshot("video-convert-1-goals");

  // A custom preset: MOV, the smaller tier, SD size at 30 frames a second.
  ASSERT_EQ(walk.click("[data-action=open-video-advanced]"), "");
  ASSERT_TRUE(walk.wait_for(".video-convert-overlay"));
  ASSERT_EQ(walk.click(choice("choose-video-output-format", "mov")), "");
  ASSERT_EQ(walk.click(choice("choose-video-quality-tier", "2")), "");
  ASSERT_EQ(walk.click(choice("choose-video-resolution", "480p")), "");
  ASSERT_EQ(walk.click(choice("choose-video-fps", "30")), "");
  ASSERT_TRUE(walk.wait_for(choice("choose-video-fps", "30") + "[aria-checked=true]"));
  EXPECT_EQ(walk.text("[data-video-preview]"), "MOV • Balanced");
  walk.screenshot("video-convert-2-custom-preset");
  ASSERT_EQ(walk.click_action("apply-video-custom-preset"), "");
  ASSERT_TRUE(walk.wait_for("[data-video-custom-summary]", "MOV • Balanced"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  // Everything into one folder, picked in the window's folder chooser.
  ASSERT_EQ(walk.click("[data-destination-card] [data-action]"), "");
  ASSERT_EQ(walk.click("[data-action=choose-destination-mode][data-option-id=output_directory]"), "");
  ASSERT_EQ(walk.click_action("choose-output-dir"), "");
  ASSERT_TRUE(walk.answer_file_chooser({out}));
  ASSERT_TRUE(walk.wait_for("[role=dialog]", out.string()));
  ASSERT_EQ(walk.click_action("close-destination-overlay"), "");
  ASSERT_TRUE(walk.wait_for("[data-destination-card]", out.string()));
  walk.screenshot("video-convert-3-destination");
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Convert video files");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("video-convert-4-results");
  EXPECT_EQ(walk.text(".results-subtitle"), "2 video files were converted successfully.");
  const util::Json figures = stats(walk);
  EXPECT_EQ(figures.value("Videos finished", ""), "2") << figures.dump();
  EXPECT_EQ(figures.value("Videos selected", ""), "2") << figures.dump();

  // On disk: two QuickTime files at the chosen size, named after the inputs;
  // the inputs as they were and nothing left beside them.
  EXPECT_EQ(tree(out), (std::vector<std::string>{"holiday #1-converted.mov", "screen capture-converted.mov"}));
  for (const fs::path& made : {out / "holiday #1-converted.mov", out / "screen capture-converted.mov"}) {
    SCOPED_TRACE(made.filename().string());
    const video_fixtures::Probe probe = video_fixtures::probe(made);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.brand, "qt  ");
    ASSERT_TRUE(probe.first("video"));
    EXPECT_EQ(probe.first("video")->codec, "h264");
    EXPECT_EQ(probe.first("video")->width, 854);
    EXPECT_EQ(probe.first("video")->height, made.filename().string().starts_with("holiday") ? 640 : 480);
  }
  EXPECT_EQ(video_fixtures::probe(out / "holiday #1-converted.mov").first("audio")->codec, "aac");
  EXPECT_FALSE(video_fixtures::probe(out / "screen capture-converted.mov").first("audio"));
  expect_untouched(files[0], first_before);
  expect_untouched(files[1], second_before);
  EXPECT_EQ(tree(in), (std::vector<std::string>{"holiday #1.mp4", "screen capture.mkv"}));
}

}  // namespace
