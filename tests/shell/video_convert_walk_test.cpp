// Converting videos from the page in the real window: two clips dropped on
// the window, a custom preset built in the page's overlay, a folder picked in
// the window's own chooser, the job run on the real ffmpeg, and what landed on
// disk read back with ffprobe.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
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
  ASSERT_TRUE(walk.pick_output_folder(out));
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

TEST(VideoConvertWalk, TheRunningCardsFractionRisesThroughAThirtySecondClip) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "clips";
  const fs::path out = walk.scratch() / "converted";
  fs::create_directories(in);
  fs::create_directories(out);
  const fs::path clip = in / "thirty seconds.mp4";
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:d=30:rate=30", "-f", "lavfi", "-i",
                                          "sine=frequency=440:d=30", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                          "-c:a", "aac", clip.string()}));

  ASSERT_TRUE(walk.open_tool("video_convert"));
  walk.drop({clip});
  ASSERT_TRUE(walk.wait_for(".input-entry", "thirty seconds.mp4"));
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 60000));"),
            true);
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.pick_output_folder(out));

  // Every value the running card's bars show, in the order shown, and each change of its time-left line while the
  // card is up ("" once it had said something is the line going away again).
  ASSERT_EQ(walk.script(R"(
    window.__shown = [];
    window.__timeLeft = [];
    const read = () => {
      const line = document.querySelector('[data-progress-field="time-left"]');
      if (line) {
        const text = line.textContent;
        const said = window.__timeLeft;
        if (said.length > 0 ? said[said.length - 1] !== text : text !== '') said.push(text);
      }
      const value = (field) => {
        const bar = document.querySelector(`[data-progress-field="${field}"]`);
        return bar && bar.hasAttribute('aria-valuenow') ? Number(bar.getAttribute('aria-valuenow')) : null;
      };
      const now = { batch: value('batch-bar-container'), file: value('file-bar-container') };
      const last = window.__shown[window.__shown.length - 1];
      if ((now.batch !== null || now.file !== null) && (!last || last.batch !== now.batch || last.file !== now.file)) {
        window.__shown.push(now);
      }
    };
    new MutationObserver(read).observe(document.body, { subtree: true, childList: true, attributes: true,
      attributeFilter: ['aria-valuenow'] });
    return true;)"), util::Json(true));
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for("[data-progress-field=file-bar-container][aria-valuenow]"));
  walk.screenshot("video-convert-5-running");
  // A fast run may end before its pace is steady; the line is pictured only when it came.
  const util::Json came = walk.script(R"(
    const line = () => { const el = document.querySelector('[data-progress-field="time-left"]'); return el ? el.textContent : ''; };
    return await __until(() => (__first('[data-results-outcome]') ? 'ended' : line() !== '' ? 'said' : null), )" +
                                      std::to_string(kJobMs) + R"();)",
                                      kJobMs + 5000);
  if (came == util::Json("said")) walk.screenshots_in_both_looks("video-convert-5-running-time-left");
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  const util::Json shown = walk.script("return window.__shown;");
  ASSERT_TRUE(shown.is_array()) << shown.dump();

  // The time left, when it came, is a plain sentence each time, and once said it stayed until the job ended.
  const util::Json said = walk.script("return window.__timeLeft;");
  ASSERT_TRUE(said.is_array()) << said.dump();
  ::testing::Test::RecordProperty("time_left_lines", said.dump());
  const std::regex sentence("A few seconds left|About 1 (second|minute|hour) left|About ([2-9]|[1-9][0-9]+) (seconds|minutes|hours) left");
  for (const auto& line : said) {
    ASSERT_TRUE(line.is_string()) << said.dump();
    EXPECT_TRUE(std::regex_match(line.get<std::string>(), sentence)) << said.dump();
  }

  // The clip's share, as ffmpeg reports how far it got: seen rising between the ends (past the first value, which
  // the job shows before ffmpeg says anything), and never going back.
  std::vector<int> between;
  int last_file = -1;
  for (const auto& seen : shown) {
    if (!seen["file"].is_number()) continue;
    const int file = seen["file"].get<int>();
    EXPECT_GE(file, last_file) << shown.dump();
    last_file = file;
    if (file > 0 && file < 100 && (between.empty() || between.back() != file)) between.push_back(file);
  }
  ASSERT_GE(between.size(), 2u) << "the share was never seen rising between 0 and 1: " << shown.dump();
  EXPECT_TRUE(std::adjacent_find(between.begin(), between.end(), std::greater_equal<int>()) == between.end()) << shown.dump();
  walk.screenshots_in_both_looks("video-convert-6-results");
  EXPECT_EQ(tree(out), std::vector<std::string>{"thirty seconds-converted.mp4"});
}

}  // namespace
