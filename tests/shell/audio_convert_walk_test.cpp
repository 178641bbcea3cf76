// Converting audio from the page in the real window: a tone and a video clip
// dropped on the window, a custom preset built in the page's overlay, a
// folder picked in the window's own chooser, the job run on the real ffmpeg,
// and what landed on disk read back with ffprobe.

#include <gtest/gtest.h>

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

// A limit in milliseconds, used for the page's own wait as well as for the test's wait on the
// results. It is a ceiling and not a delay, since the waits end as soon as their condition holds.
constexpr int kJobMs = 120000;

// The id is quoted in the selector but the action is not, so an action must be a plain CSS
// identifier such as choose-audio-output-format. With the id ogg that gives
// [data-action=choose-audio-output-format][data-choice-id="ogg"].
std::string choice(const std::string& action, const std::string& id) {
  return "[data-action=" + action + "][data-choice-id=\"" + id + "\"]";
}

TEST(AudioConvertWalk, ADroppedToneAndClipBecomeSpokenOggFilesInAChosenFolder) {
  const audio_fixtures::Tones& tones = audio_fixtures::tones();
  PageWalk walk;
  const fs::path in = walk.scratch() / "sounds";
  const fs::path out = walk.scratch() / "converted";
  fs::create_directories(out);
  // A space and a # would both need escaping in a file URI, so this name shows that a dropped path
  // arrives whole. It has to come back unchanged in the input list and in the output name.
  const std::vector<fs::path> files = {video_fixtures::copy_to(tones.wav_22k_stereo, in / "voice memo #2.wav"),
                                       video_fixtures::copy_to(tones.mkv, in / "talk.mkv")};
  // Taken before the window sees the files, so the comparison at the end is with the inputs as
  // they were before the job.
  const FileState first_before = file_state(files[0]), second_before = file_state(files[1]);

  ASSERT_TRUE(walk.open_tool("audio_convert"));
  walk.drop(files);
  // The entries must be there before the scan check below: with an empty list no .is-scanning
  // element exists either, and that check would pass at once.
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 120000));"),
            true);
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "options");
  // This is the goal selected before the test touches anything; the custom preset below then takes
  // its place.
  EXPECT_EQ(walk.text("[data-action=choose-audio-goal][aria-checked=true] .audio-convert-goal-title"), "Universal Format");
  walk.screenshot("audio-convert-1-goals");

  ASSERT_EQ(walk.click("[data-action=open-audio-custom-preset]"), "");
  ASSERT_TRUE(walk.wait_for(".audio-convert-overlay"));
  ASSERT_EQ(walk.click(choice("choose-audio-output-format", "ogg")), "");
  ASSERT_EQ(walk.click(choice("choose-audio-custom-preset", "spoken_ogg")), "");
  // The preview names the format and the preset together, so this text shows that both clicks took
  // effect before the preset is applied.
  ASSERT_TRUE(walk.wait_for("[data-audio-preview]", "OGG • Spoken audio OGG"));
  walk.screenshot("audio-convert-2-custom-preset");
  ASSERT_EQ(walk.click_action("apply-audio-custom-preset"), "");
  ASSERT_TRUE(walk.wait_for("[data-audio-custom-summary]", "OGG • Spoken audio OGG"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  ASSERT_TRUE(walk.pick_output_folder(out));
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Convert audio files");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("audio-convert-3-results");

  // The whole listing is compared, so a leftover temporary file in the folder fails the test just
  // as a missing output does.
  EXPECT_EQ(tree(out), (std::vector<std::string>{"talk-converted.ogg", "voice memo #2-converted.ogg"}));
  for (const fs::path& made : {out / "talk-converted.ogg", out / "voice memo #2-converted.ogg"}) {
    SCOPED_TRACE(made.filename().string());
    // A WAV and an MKV clip go in, yet both outputs must meet the same figures: mono Vorbis at
    // 44100 Hz. The has_video check matters for the clip, whose picture must not be carried over.
    const audio_fixtures::AudioProbe probe = audio_fixtures::probe_audio(made);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.format, "ogg");
    EXPECT_EQ(probe.codec, "vorbis");
    EXPECT_EQ(probe.sample_rate, 44100);
    EXPECT_EQ(probe.channels, 1);
    EXPECT_FALSE(probe.has_video);
  }
  expect_untouched(files[0], first_before);
  expect_untouched(files[1], second_before);
  EXPECT_EQ(tree(in), (std::vector<std::string>{"talk.mkv", "voice memo #2.wav"}));
}

// A tone long enough for ffmpeg to report along the way: the running card's
// file bar shows how far ffmpeg got through it, rising, not the share of files
// done (which stays at nothing until the only file ends).
TEST(AudioConvertWalk, TheRunningCardsFileBarRisesThroughALongTone) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "sounds";
  const fs::path out = walk.scratch() / "converted";
  // ffmpeg does not create missing folders, so this one must exist before the tone is written into
  // it.
  fs::create_directories(in);
  fs::create_directories(out);
  const fs::path tone = in / "long tone.wav";
  ASSERT_TRUE(video_fixtures::run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=480", "-ac", "2", tone.string()}));

  ASSERT_TRUE(walk.open_tool("audio_convert"));
  walk.drop({tone});
  ASSERT_TRUE(walk.wait_for(".input-entry", "long tone.wav"));
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 120000));"),
            true);
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.pick_output_folder(out));

  // Every value the file bar shows, in the order shown.
  ASSERT_EQ(walk.script(R"(
    window.__fileBar = [];
    const read = () => {
      const bar = document.querySelector('[data-progress-field="file-bar-container"]');
      if (!bar || !bar.hasAttribute('aria-valuenow')) return;
      const value = Number(bar.getAttribute('aria-valuenow'));
      const seen = window.__fileBar;
      if (seen[seen.length - 1] !== value) seen.push(value);
    };
    new MutationObserver(read).observe(document.body, { subtree: true, childList: true, attributes: true,
      attributeFilter: ['aria-valuenow'] });
    return true;)"), util::Json(true));
  // The observer above is in place before the job starts, so early values are not missed. It skips
  // a value equal to the last one stored: 0, 0, 12, 12, 40 is kept as 0, 12, 40.
  ASSERT_TRUE(walk.next());
  // Returns at the first sign of progress or at the end of the job, whichever is seen first; the
  // results are checked first, so a finished job reads as ended. The script call gets 5 seconds
  // more than the page's wait, so the page can report its own time-out.
  const util::Json midway = walk.script(R"(
    const bar = () => document.querySelector('[data-progress-field="file-bar-container"][aria-valuenow]');
    return await __until(() => __first('[data-results-outcome]') ? 'ended'
      : bar() && Number(bar().getAttribute('aria-valuenow')) > 0 ? 'midway' : null, )" + std::to_string(kJobMs) + R"();)",
                                       kJobMs + 5000);
  // A job that ended before it was caught midway only costs the picture, because the values are
  // judged from the observer's list below.
  if (midway == util::Json("midway")) walk.screenshots_in_both_looks("audio-convert-4-running");
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  const util::Json shown = walk.script("return window.__fileBar;");
  ASSERT_TRUE(shown.is_array()) << shown.dump();
  std::vector<int> between;
  // Starts below zero so that a first value of 0 passes. Equal neighbours are allowed but a fall
  // is not: 40 followed by 35 fails.
  int last = -1;
  for (const auto& value : shown) {
    const int at = value.get<int>();
    EXPECT_GE(at, last) << shown.dump();
    last = at;
    if (at > 0 && at < 100) between.push_back(at);
  }
  // Values of 0, 31, 64, 100 leave 31 and 64 and pass, while a bar that jumps from 0 to 100 leaves
  // nothing and fails.
  EXPECT_GE(between.size(), 2u) << "the file bar was never seen rising between its ends: " << shown.dump();
  // No goal was chosen in this walk, so the MP3 comes from the options as they stood when the step
  // opened.
  EXPECT_EQ(tree(out), std::vector<std::string>{"long tone-converted.mp3"});
}

}  // namespace
