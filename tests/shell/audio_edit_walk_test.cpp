// Editing audio from the page in the real window: two tones dropped on the
// window, the combine template changed in the sequence overlay (a speed-up
// after the merge), a save folder picked in the window's own chooser, the job
// run on the real ffmpeg, and the one merged file read back with ffprobe.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "file_state.h"
#include "page_walk.h"
#include "test_support.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using page_walk::PageWalk;

constexpr int kJobMs = 120000;

TEST(AudioEditWalk, TwoDroppedTonesAreCombinedSpedUpAndNormalizedIntoOneFile) {
  const audio_fixtures::Tones& tones = audio_fixtures::tones();
  PageWalk walk;
  const fs::path in = walk.scratch() / "takes";
  const fs::path out = walk.scratch() / "edited";
  fs::create_directories(out);
  const std::vector<fs::path> files = {video_fixtures::copy_to(tones.wav, in / "take 1.wav"),
                                       video_fixtures::copy_to(tones.wav, in / "take 2.wav")};
  const FileState first_before = file_state(files[0]), second_before = file_state(files[1]);

  ASSERT_TRUE(walk.open_tool("audio_edit"));
  walk.drop(files);
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 120000));"),
            true);
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "options");
  EXPECT_EQ(walk.text("[data-action=choose-audio-edit-template][aria-checked=true] .audio-edit-template-title"),
            "Clean up a recording");

  ASSERT_EQ(walk.click("[data-action=choose-audio-edit-template][data-template-id=builtin-combine]"), "");
  ASSERT_TRUE(walk.wait_for("[data-action=choose-audio-edit-template][aria-checked=true]", "Combine into one file"));
  ASSERT_EQ(walk.click("[data-action=open-audio-edit-sequence]"), "");
  ASSERT_TRUE(walk.wait_for(".audio-edit-overlay"));
  ASSERT_EQ(walk.click(".audio-edit-tile[data-kind=speed]"), "");
  ASSERT_TRUE(walk.wait_for("[data-audio-edit-count]", "3 edits selected"));
  walk.screenshot("audio-edit-1-sequence");
  ASSERT_EQ(walk.click_action("use-audio-edit-sequence"), "");
  ASSERT_TRUE(walk.wait_for("[data-audio-edit-order]", "Merge files, Normalize audio, Change speed"));
  walk.screenshot("audio-edit-2-custom-sequence");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  // The combine template moved the destination to a save folder; pick it.
  ASSERT_EQ(walk.click("[data-destination-card] [data-action]"), "");
  ASSERT_EQ(walk.click_action("choose-output-dir"), "");
  ASSERT_TRUE(walk.answer_file_chooser({out}));
  ASSERT_TRUE(walk.wait_for("[role=dialog]", out.string()));
  ASSERT_EQ(walk.click_action("close-destination-overlay"), "");
  ASSERT_TRUE(walk.wait_for("[data-destination-card]", out.string()));

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("audio-edit-3-results");

  // One file, two seconds of tone played 1.25 times as fast, at the tones'
  // own rate; the inputs as they were and no workspace left behind.
  EXPECT_EQ(tree(out), std::vector<std::string>{"merged_audio.wav"});
  const audio_fixtures::AudioProbe probe = audio_fixtures::probe_audio(out / "merged_audio.wav");
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.codec, "pcm_s16le");
  EXPECT_EQ(probe.sample_rate, 44100);
  EXPECT_LT(std::fabs(probe.duration - 1.6), 0.08) << probe.duration;
  expect_untouched(files[0], first_before);
  expect_untouched(files[1], second_before);
  EXPECT_EQ(tree(in), (std::vector<std::string>{"take 1.wav", "take 2.wav"}));
}

}  // namespace
