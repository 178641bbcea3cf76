// Editing a video from the page in the real window: a clip dropped on the
// window, a custom sequence built in the page's overlay (trim, title, fade),
// the job run on the real ffmpeg, and the result read back with ffprobe.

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

constexpr int kJobMs = 120000;

// Types `value` into the field as the user would, one input event.
bool type_into(PageWalk& walk, const std::string& selector, const std::string& value) {
  const util::Json typed = walk.script("const el = await __until(() => document.querySelector(" +
                                       util::Json(selector).dump() + "), 10000); if (!el) return false; el.value = " +
                                       util::Json(value).dump() +
                                       "; el.dispatchEvent(new Event('input', { bubbles: true })); return true;");
  return typed == true;
}

std::string card_button(int position, const std::string& label) {
  return "[data-card-position=\"" + std::to_string(position) + "\"] [aria-label=\"" + label + "\"]";
}

TEST(VideoEditWalk, ADroppedClipIsTrimmedTitledAndFadedFromTheSequenceOverlay) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "clips";
  const fs::path clip = in / "beach day.mp4";
  fs::create_directories(in);
  ASSERT_TRUE(video_fixtures::make_clip(clip, video_fixtures::kClipWidth, video_fixtures::kClipHeight, true, 3.0));
  const FileState before = file_state(clip);

  ASSERT_TRUE(walk.open_tool("video_edit"));
  walk.drop({clip});
  ASSERT_TRUE(walk.wait_for(".input-entry", "beach day.mp4"));
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 60000));"),
            true);
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "options");
  EXPECT_EQ(walk.text(".video-edit-template[aria-checked=true] .video-edit-template-name"), "Optimize for TikTok");

  // The overlay opens once the clip's size is probed by the real ffprobe.
  ASSERT_EQ(walk.click("[data-action=open-video-edit-sequence]"), "");
  ASSERT_TRUE(walk.wait_for(".video-edit-overlay"));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(walk.click(card_button(0, "Remove")), "");
  ASSERT_TRUE(walk.wait_for(".video-edit-empty"));
  for (const char* kind : {"trim", "text_titles", "fade"}) {
    ASSERT_EQ(walk.click(std::string("[data-action=add-video-edit-operation][data-kind=") + kind + "]"), "") << kind;
  }
  ASSERT_TRUE(walk.wait_for("[data-edit-count]", "3 edits selected"));

  // Keep 1.5 seconds from 0:00:01.
  ASSERT_EQ(walk.click(card_button(0, "Settings")), "");
  ASSERT_TRUE(type_into(walk, "#video-edit-start-seconds-0", "1"));
  ASSERT_TRUE(type_into(walk, "#video-edit-trim-duration-0", "1.5"));
  ASSERT_TRUE(walk.wait_for("[data-trim-summary]", "Keep 1.5 seconds starting at 0:00:01"));
  // A title with characters the filter graph would otherwise read.
  ASSERT_EQ(walk.click(card_button(1, "Settings")), "");
  ASSERT_TRUE(type_into(walk, "#video-edit-title-text-1", "Beach: 100% [fun], it's on"));
  // Fade in and out, quickly. Going on to the next card leaves the title, which its card's summary then reads.
  ASSERT_EQ(walk.click(card_button(2, "Settings")), "");
  ASSERT_TRUE(walk.wait_for("[data-card-position=\"1\"] .video-edit-card-summary", "Add title: Beach: 100% [fun], it's on"));
  ASSERT_EQ(walk.click("[data-action=choose-video-edit-fade-effect][data-value=both]"), "");
  ASSERT_EQ(walk.click("[data-action=choose-video-edit-fade-duration][data-value=\"0.5\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-card-position=\"2\"] .video-edit-card-summary", "Fade in 0.5s and fade out 0.5s"));
  walk.screenshot("video-edit-1-sequence");
  ASSERT_EQ(walk.click_action("use-video-edit-sequence"), "");
  ASSERT_TRUE(walk.wait_for("[data-sequence-line]", "Trim, Text titles, Fade"));
  walk.screenshot("video-edit-2-custom");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Edit video files");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("video-edit-3-results");

  // On disk: the edited clip beside the input, 1.5 s long with picture and
  // sound; the input as it was.
  EXPECT_EQ(tree(in), (std::vector<std::string>{"beach day-edited.mp4", "beach day.mp4"}));
  const video_fixtures::Probe made = video_fixtures::probe(in / "beach day-edited.mp4");
  ASSERT_TRUE(made.ok);
  EXPECT_NEAR(made.duration, 1.5, 0.25);
  ASSERT_TRUE(made.first("video"));
  EXPECT_EQ(made.first("video")->codec, "h264");
  EXPECT_EQ(made.first("video")->width, video_fixtures::kClipWidth);
  ASSERT_TRUE(made.first("audio"));
  EXPECT_EQ(made.first("audio")->codec, "aac");
  expect_untouched(clip, before);
}

}  // namespace
