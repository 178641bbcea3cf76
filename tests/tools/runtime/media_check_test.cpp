/*
 * Holds a newly written media file to what was promised about its picture, sound and length.
 * check_written gives a verdict on a file on disk, read_media_facts turns ffprobe's JSON into
 * facts, and broken_promise compares such facts with a promise and returns a sentence when they do
 * not fit. Real clips and tones cover the way through ffprobe, while hand-made facts cover the
 * edges of the length rule, where an encoder's rounding would get in the way. Most checks compare
 * whole sentences, so a change of wording has to be made here as well.
 */
#include "tools/runtime/media_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "audio_fixtures.h"
#include "test_support.h"
#include "video_fixtures.h"

namespace media_check_test {

namespace fs = std::filesystem;
using tools::media_check::Promise;
using tools::media_check::Verdict;

TEST(MediaCheck, WrittenFilesAreHeldToWhatTheToolPromised) {
  video_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir dir;
  // Has a picture but lasts 0.1 s. Against a promise of 1 s it is 0.9 s off, far outside the 0.2 s
  // floor, so the length is what breaks the promise.
  const fs::path short_clip = dir.path() / "short.mp4";
  ASSERT_TRUE(video_fixtures::make_clip(short_clip, 64, 48, false, 0.1));
  const fs::path empty_wav = dir.path() / "empty.wav";
  // A duration of 0 makes ffmpeg write a WAV header with no samples after it. The file can be
  // opened and has an audio stream, which sets "no length" apart from "could not be read back".
  ASSERT_TRUE(video_fixtures::run_ffmpeg(
      {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "0", "-c:a", "pcm_s16le", empty_wav.string()}));
  // ffmpeg makes this from a WAV of no samples and ends with status 0.
  const fs::path frameless_mp3 = dir.path() / "frameless.mp3";
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-i", empty_wav.string(), "-c:a", "libmp3lame", frameless_mp3.string()}));

  struct Row {
    fs::path file;
    // Fields left out of a promise are not held against the file: the picture-only promise made
    // for short_clip says nothing of sound.
    Promise promise;
    std::string reason;  // empty: the file keeps the promise
    const char* why;
  };
  const Row rows[] = {
      {video_fixtures::clips().with_sound, {.video = true, .audio = true, .seconds = 1.0}, "",
       "a 1 s clip with picture and sound keeps a promise of both and 1 s"},
      {audio_fixtures::tones().wav, {.audio = true, .seconds = 1.05}, "", "a length 0.05 s off is within the tolerance"},
      {video_fixtures::clips().silent, {.video = true, .audio = true},
       "The new file has no sound, so it was not kept.", "a silent clip where sound was promised"},
      {audio_fixtures::tones().wav, {.video = true}, "The new file has no picture, so it was not kept.",
       "a sound where a picture video was promised"},
      {short_clip, {.video = true, .seconds = 1.0},
       "The new file lasts 0.1 seconds instead of 1, so it was not kept.", "one tenth of the promised length"},
      {empty_wav, {.audio = true}, "The new file has no length, so it was not kept.",
       "a sound header with no samples"},
      {frameless_mp3, {.audio = true},
       "The new file could not be read back as a media file, so it was not kept. the new file: Invalid argument",
       "an mp3 ffprobe cannot open, with ffprobe's words and no path"},
      {audio_fixtures::tones().corrupt, {.audio = true},
       "The new file could not be read back as a media file, so it was not kept. the new file: Invalid data found "
       "when processing input",
       "text with a sound's name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The null last argument means that no cancel flag is passed; the test of a raised cancel
    // passes a real one.
    const Verdict verdict = tools::media_check::check_written(row.file, row.promise, nullptr);
    if (row.reason.empty()) {
      EXPECT_TRUE(verdict.is_ok()) << verdict.reason;
    } else {
      // The kind is checked beside the text, because a cancelled verdict is also not ok and must
      // not pass for a failure.
      EXPECT_EQ(verdict.kind, Verdict::Kind::failed);
      EXPECT_EQ(verdict.reason, row.reason);
    }
  }
}

// The length rule at its edges: within two frames of the promised length
// (never closer than 0.2 s) is kept, a millisecond more is not, whichever way
// it is off. ffprobe writes lengths in microseconds, so a length exactly at
// the edge counts as within, whatever its last binary digit.
TEST(MediaCheck, TheLengthToleranceHoldsAtItsEdges) {
  using tools::media_check::length_tolerance;
  EXPECT_DOUBLE_EQ(length_tolerance({}), 0.2) << "no frame: the floor";
  EXPECT_DOUBLE_EQ(length_tolerance({0.01}), 0.2) << "two short frames are less than the floor";
  // The missing frame length is skipped and the longest of the others counts: 2 x 0.125 = 0.25,
  // while the 0.04 frame alone would give 0.08 and fall back to the floor.
  EXPECT_DOUBLE_EQ(length_tolerance({0.04, std::nullopt, 0.125}), 0.25) << "two of the longest frame";
  // An infinite frame length must be ignored, since doubling it would give a tolerance that
  // accepts a file of any length.
  EXPECT_DOUBLE_EQ(length_tolerance({std::numeric_limits<double>::infinity()}), 0.2) << "no frame length";

  // Sets the sound's own length and the overall length to the same value, so the rows built from
  // it do not depend on which of the two is compared.
  const auto sound = [](double seconds) {
    tools::media_check::MediaFacts facts;
    facts.has_audio = true;
    facts.audio_seconds = seconds;
    facts.seconds = seconds;
    return facts;
  };
  // The overall length is the longer of the two, as in a container. picture(10, 11) therefore has
  // 11 s overall and passes a promise of 10 s only if the picture's own 10 s is what gets
  // measured.
  const auto picture = [](double picture_seconds, double sound_seconds) {
    tools::media_check::MediaFacts facts;
    facts.has_video = facts.has_audio = true;
    facts.video_seconds = picture_seconds;
    facts.audio_seconds = sound_seconds;
    facts.seconds = std::max(picture_seconds, sound_seconds);
    return facts;
  };
  struct Row {
    tools::media_check::MediaFacts facts;
    // Rows without tolerance_seconds are judged at the 0.2 s floor, as the 10.2 and 10.201 rows
    // show. With may_be_shorter the promised seconds become an upper limit: 3 s against 10 is
    // kept, but 10.201 s is still too long.
    Promise promise;
    bool kept;
    const char* why;
  };
  // In binary floating point 4.2 - 4 comes out slightly above 0.2, so a plain comparison with the
  // tolerance would refuse the third row. The millisecond rows keep any slack for this well below
  // 0.001 s.
  const Row rows[] = {
      {sound(10.2), {.audio = true, .seconds = 10}, true, "0.2 s longer: at the floor"},
      {sound(9.8), {.audio = true, .seconds = 10}, true, "0.2 s shorter: at the floor"},
      {sound(4.2), {.audio = true, .seconds = 4}, true, "0.2 s longer where the difference reads a hair above 0.2"},
      {sound(10.201), {.audio = true, .seconds = 10}, false, "a millisecond past the floor"},
      {sound(9.799), {.audio = true, .seconds = 10}, false, "a millisecond short of the floor"},
      {sound(10.25), {.audio = true, .seconds = 10, .tolerance_seconds = length_tolerance({0.125})}, true,
       "two frames at 8 a second"},
      {sound(9.75), {.audio = true, .seconds = 10, .tolerance_seconds = length_tolerance({0.125})}, true,
       "two frames at 8 a second, shorter"},
      {sound(10.251), {.audio = true, .seconds = 10, .tolerance_seconds = length_tolerance({0.125})}, false,
       "a millisecond past two frames"},
      {sound(10.201), {.audio = true, .seconds = 10, .tolerance_seconds = length_tolerance({0.01})}, false,
       "short frames do not take the tolerance below the floor, nor widen it"},
      {picture(10, 11), {.video = true, .audio = true, .seconds = 10}, true,
       "a video is measured by its picture, not its longer sound"},
      {picture(11, 10), {.video = true, .audio = true, .seconds = 10}, false, "a picture a second too long"},
      {sound(3), {.audio = true, .seconds = 10, .may_be_shorter = true}, true, "shortened by an unknown amount"},
      {sound(10.2), {.audio = true, .seconds = 10, .may_be_shorter = true}, true, "at most 0.2 s over the most"},
      {sound(10.201), {.audio = true, .seconds = 10, .may_be_shorter = true}, false, "longer than it can be"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // broken_promise returns no value when the promise is kept, hence the negation.
    EXPECT_EQ(!tools::media_check::broken_promise(row.facts, row.promise).has_value(), row.kept);
  }
  // The two sentences differ because the promises do: with may_be_shorter the 10 s is the most the
  // file can last, otherwise it is the length expected.
  EXPECT_EQ(tools::media_check::broken_promise(sound(10.201), {.audio = true, .seconds = 10, .may_be_shorter = true}),
            "The new file lasts 10.201 seconds, longer than the 10 it can last, so it was not kept.");
  EXPECT_EQ(tools::media_check::broken_promise(sound(9.799), {.audio = true, .seconds = 10}),
            "The new file lasts 9.799 seconds instead of 10, so it was not kept.");
}

// The same edges on a real file: a 4 s tone as ffprobe reads it.
TEST(MediaCheck, ARealFileAtTheEdgesOfItsTolerance) {
  video_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir dir;
  const fs::path tone = dir.path() / "four.wav";
  ASSERT_TRUE(audio_fixtures::make_tone(tone, 4.0));
  struct Row {
    double promised;
    bool kept;
  };
  // The file stays at 4 s and the promise moves around it. A promise of 4.2 or 3.8 is 0.2 s off
  // and kept, while 4.201 and 3.799 are 0.201 s off and refused.
  for (const Row row : {Row{4.2, true}, Row{3.8, true}, Row{4.201, false}, Row{3.799, false}}) {
    SCOPED_TRACE(row.promised);
    const Verdict verdict = tools::media_check::check_written(tone, {.audio = true, .seconds = row.promised}, nullptr);
    EXPECT_EQ(verdict.is_ok(), row.kept) << verdict.reason;
  }
}

TEST(MediaCheck, ARaisedCancelIsACancelNotAFailure) {
  video_fixtures::RealHelperEnvironment helpers;
  // The flag is raised before the call, so the result does not depend on how fast ffprobe is. The
  // clip would keep its promise, which leaves the cancel as the reason for the verdict.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const Verdict verdict =
      tools::media_check::check_written(video_fixtures::clips().with_sound, {.video = true}, cancel);
  EXPECT_EQ(verdict.kind, Verdict::Kind::cancelled);
}

TEST(MediaCheck, AHangingProbeEndsAtItsTimeLimitAsUnreadable_StandIn) {
  video_fixtures::RealHelperEnvironment helpers;
  video_fixtures::StandInTools tools;
  tools.hang_when("ffprobe", "*");
  // The short limit of 300 ms keeps the test quick. The clip itself is a good one, so an
  // unreadable answer comes from the time limit and not from the file.
  const auto answer =
      tools::media_check::probe_media(video_fixtures::clips().with_sound, nullptr, std::chrono::milliseconds(300));
  EXPECT_EQ(answer.kind, tools::media_check::ProbeAnswer::Kind::unreadable);
}

TEST(MediaCheck, FactsAreReadWhateverTheOrderOfStreamsAndKeys) {
  struct Row {
    const char* json;
    bool video;
    bool audio;
    // A 0 here stands for a length or frame length that is missing, because the checks below read
    // both with value_or(0).
    double seconds;
    // Length of one frame in seconds, the inverse of avg_frame_rate: "25/1" gives 1/25 = 0.04 and
    // "10/1" gives 0.1. A rate of "0/0" must give no frame length instead of a division by zero.
    double frame;
    const char* why;
  };
  const Row rows[] = {
      {R"({"streams":[{"codec_type":"video","avg_frame_rate":"25/1","duration":"2.0"},{"codec_type":"audio"}],)"
       R"("format":{"duration":"3.5"}})",
       true, true, 3.5, 0.04, "the container's length wins over the streams'"},
      {R"({"format":{"duration":"N/A"},"streams":[{"duration":"1.5","codec_type":"audio"},)"
       R"({"avg_frame_rate":"10/1","duration":"4","codec_type":"video"}]})",
       true, true, 4, 0.1, "no container length: the longest stream's, keys in another order"},
      {R"({"streams":[{"codec_type":"video","avg_frame_rate":"0/0"}],"format":{}})", true, false, 0, 0,
       "no length and no frame rate"},
      {R"({"streams":[{"codec_type":"audiox"},{"codec_type":"subtitle"},{"codec_type":"data"}],)"
       R"("format":{"duration":"1"}})",
       false, false, 1, 0, "other kinds, and a kind that only begins like one, are neither picture nor sound"},
      {R"({"streams":[],"format":{"duration":"2"}})", false, false, 2, 0, "no streams at all"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto facts = tools::media_check::read_media_facts(row.json);
    // Has to stop the row here, since the lines after it dereference facts.
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->has_video, row.video);
    EXPECT_EQ(facts->has_audio, row.audio);
    EXPECT_DOUBLE_EQ(facts->seconds.value_or(0), row.seconds);
    EXPECT_DOUBLE_EQ(facts->frame_seconds.value_or(0), row.frame);
  }
  // Valid JSON whose top level is an array has neither streams nor format, so no facts come back.
  // That differs from an object with an empty stream list, which does give facts.
  EXPECT_FALSE(tools::media_check::read_media_facts("[1,2]").has_value());
}

TEST(MediaCheck, AHelpersFailureIsASentenceWithItsLastWordsAndNoPaths) {
  // Pairs a path with the words shown in its place. The folder is the beginning of the clip's
  // path, so the first row also shows that the longer match counts: the result is "clip.webm" and
  // not "the folder/clip.webm".
  const std::vector<std::pair<fs::path, std::string>> paths = {{"/home/u/in/clip.webm", "clip.webm"},
                                                               {"/home/u/in", "the folder"},
                                                               {"/home/u/out/.q-1.mp4", "the new file"}};
  struct Row {
    const char* text;
    const char* expected;
    const char* why;
  };
  // The reason is the given sentence plus one line of the helper's output: the last that has words
  // and is not "Conversion failed!". A leading tag such as "[mp4 @ 0x1]" is cut off, and so is the
  // space after "--" in the second row.
  const Row rows[] = {
      {"ffmpeg version 5\n  built with gcc\n/home/u/in/clip.webm: Invalid data found when processing input\n",
       "It failed. clip.webm: Invalid data found when processing input", "the input's path becomes its name"},
      {"[libx264 @ 0x55d0c0a1b2c0] width not divisible by 2 (33x32)\nError initializing output stream 0:0 -- \n"
       "Conversion failed!\n",
       "It failed. Error initializing output stream 0:0 --", "ffmpeg's closing line says nothing: the one before"},
      {"[mp4 @ 0x1] Could not write header for output file /home/u/out/.q-1.mp4\n",
       "It failed. Could not write header for output file the new file", "the staged name is not shown, nor the address"},
      {"", "It failed.", "no words: the sentence alone"},
      {"Conversion failed!\n\n", "It failed.", "only the closing line: the sentence alone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tools::media_check::helper_failure_reason("It failed.", row.text, paths), row.expected);
  }
}

}  // namespace media_check_test
