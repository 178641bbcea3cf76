#include "tools/runtime/media/media_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <memory>

#include "audio_fixtures.h"
#include "ordinary_user.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "tools/mp4_box_edits.h"
#include "tools/video/video_merge.h"
#include "video_fixtures.h"

namespace media_check_test {

namespace fs = std::filesystem;
using tools::media_check::MediaFacts;
using tools::media_check::Promise;
using tools::media_check::Verdict;

TEST(MediaCheck, WrittenFilesAreHeldToWhatTheToolPromised) {
  video_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir dir;
  const fs::path short_clip = dir.path() / "short.mp4";
  ASSERT_TRUE(video_fixtures::make_clip(short_clip, 64, 48, false, 0.1));
  const fs::path empty_wav = dir.path() / "empty.wav";
  ASSERT_TRUE(video_fixtures::run_ffmpeg(
      {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "0", "-c:a", "pcm_s16le", empty_wav.string()}));
  // ffmpeg makes this from a WAV of no samples and ends with status 0.
  const fs::path frameless_mp3 = dir.path() / "frameless.mp3";
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-i", empty_wav.string(), "-c:a", "libmp3lame", frameless_mp3.string()}));

  struct Row {
    fs::path file;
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
    const Verdict verdict = tools::media_check::check_written(row.file, row.promise, nullptr);
    if (row.reason.empty()) {
      EXPECT_TRUE(verdict.is_ok()) << verdict.reason;
    } else {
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
  EXPECT_DOUBLE_EQ(length_tolerance({0.04, std::nullopt, 0.125}), 0.25) << "two of the longest frame";
  EXPECT_DOUBLE_EQ(length_tolerance({std::numeric_limits<double>::infinity()}), 0.2) << "no frame length";

  const auto sound = [](double seconds) {
    tools::media_check::MediaFacts facts;
    facts.has_audio = true;
    facts.audio_seconds = seconds;
    facts.seconds = seconds;
    return facts;
  };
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
    Promise promise;
    bool kept;
    const char* why;
  };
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
    EXPECT_EQ(!tools::media_check::broken_promise(row.facts, row.promise).has_value(), row.kept);
  }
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
  for (const Row row : {Row{4.2, true}, Row{3.8, true}, Row{4.201, false}, Row{3.799, false}}) {
    SCOPED_TRACE(row.promised);
    const Verdict verdict = tools::media_check::check_written(tone, {.audio = true, .seconds = row.promised}, nullptr);
    EXPECT_EQ(verdict.is_ok(), row.kept) << verdict.reason;
  }
}

/// What ffprobe alone says a file lasts, estimate or not.
std::optional<double> ffprobes_own_length(const fs::path& path) {
  return tools::media_check::read_media_facts(
             tools::media_probe::run_probe("/usr/bin/ffprobe", tools::media_check::kFactsQuery, path, nullptr).output)
      .value_or(MediaFacts{})
      .seconds;
}

// A file without an index (raw ADTS, an MP3 without its header frame) gets
// from ffprobe only a length guessed from the bitrate, seconds off for a
// sound whose bitrate varies. The check measures it instead: ADTS by its
// frames, anything else by its packets; both as long as a decode lasts.
TEST(MediaCheck, ALengthFfprobeOnlyEstimatesIsMeasuredFromTheFile) {
  video_fixtures::RealHelperEnvironment helpers;
  ASSERT_TRUE(audio_fixtures::long_tones().made);
  test_support::ScopedTempDir dir;
  const fs::path adts = dir.path() / "two-minutes.aac";
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-i", audio_fixtures::long_tones().two_minutes.string(), "-c:a", "aac",
                                          "-b:a", "32k", "-f", "adts", adts.string()}));
  const fs::path headerless = dir.path() / "headerless.mp3";
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-i", audio_fixtures::long_tones().two_minutes.string(), "-c:a",
                                          "libmp3lame", "-q:a", "2", "-write_xing", "0", headerless.string()}));
  struct Row {
    fs::path file;
    const char* why;
  };
  for (const Row& row : {Row{adts, "raw ADTS, counted by its frames"},
                         Row{headerless, "a variable-rate MP3 without its header frame, by its packets"}}) {
    SCOPED_TRACE(row.why);
    const std::optional<double> decoded = audio_fixtures::decoded_seconds(row.file);
    ASSERT_TRUE(decoded.has_value());
    const std::optional<double> guessed = ffprobes_own_length(row.file);
    ASSERT_TRUE(guessed.has_value());
    ASSERT_GT(std::abs(*guessed - *decoded), 1.0) << "the fixture no longer shows a wrong guess";

    const auto probed = tools::media_check::probe_media(row.file, nullptr);
    ASSERT_EQ(probed.kind, tools::media_check::ProbeAnswer::Kind::ok) << probed.detail;
    ASSERT_TRUE(probed.facts.audio_seconds.has_value());
    EXPECT_NEAR(*probed.facts.audio_seconds, *decoded, 0.001);
    EXPECT_NEAR(probed.facts.seconds.value_or(0), *decoded, 0.001);
    const Verdict verdict = tools::media_check::check_written(row.file, {.audio = true, .seconds = *decoded}, nullptr);
    EXPECT_TRUE(verdict.is_ok()) << verdict.reason;
  }
  EXPECT_TRUE(tools::media_check::length_estimated(
      "[aac @ 0x55bc6aee1400] Estimating duration from bitrate, this may be inaccurate\n"));
  EXPECT_FALSE(tools::media_check::length_estimated("[mp3 @ 0x1] Skipping 0 bytes of junk at 417.\n"));
}

/// The seconds of sound a decode of `path` gives, counted in samples at one
/// rate (8 kHz mono), whatever rates the file joins; none when it does not decode.
std::optional<double> decoded_samples_seconds(const fs::path& path) {
  const test_support::ScopedTempDir dir;
  const fs::path samples = dir.path() / "samples.raw";
  auto out = process::run_process_capture(process::ProcessRequest("/usr/bin/ffmpeg")
                                              .arg("-v").arg("error").arg("-i").arg_path(path)
                                              .arg("-map").arg("0:a:0").arg("-ac").arg("1").arg("-ar").arg("8000")
                                              .arg("-f").arg("s16le").arg_path(samples));
  std::error_code ec;
  const auto bytes = fs::file_size(samples, ec);
  if (!out.ok() || out->code != 0 || ec) return std::nullopt;
  return static_cast<double>(bytes) / 2 / 8000;
}

/// `bytes` written `times` times over into `path`, a block at a time.
void write_repeated(const fs::path& path, const std::string& head, const std::string& bytes, int times) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  for (int i = 0; i < times; ++i) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The packets ffprobe lists of `path`.
std::size_t packets_of(const fs::path& path) {
  auto out = process::run_process_capture(process::ProcessRequest("/usr/bin/ffprobe")
                                              .arg("-v").arg("error").arg("-show_entries").arg("packet=pts")
                                              .arg("-of").arg("csv=p=0").arg_path(path));
  return out.ok() ? util::split_lines(out->stdout).size() : 0;
}

/// Recordings whose length only a count of their frames tells, made once
/// per test process: hours long without an index (ten seconds of silence
/// repeated, so they take moments to make), and raw ADTS whose headers the
/// frame reader cannot take at their word.
struct OddRecordings {
  test_support::ScopedTempDir dir;
  /// Three hours of CBR MP3 without a Xing or Info frame, mono 22.05 kHz at
  /// 32 kb/s (about 40 MB; some 415,000 packets).
  fs::path three_hours_mp3 = dir.path() / "three-hours.mp3";
  double three_hours_seconds = 0;
  /// Two and a half hours of raw ADTS at 48 kHz behind an ID3 tag, which the
  /// frame reader declines (some 420,000 packets).
  fs::path tagged_adts = dir.path() / "tagged.aac";
  double tagged_adts_seconds = 0;
  /// 4 s of ADTS whose every header counts two raw data blocks where the
  /// frame holds one, as ffmpeg reads it.
  fs::path two_blocks = dir.path() / "two-blocks.aac";
  /// 3 s at 44.1 kHz, then 3 s at 22.05 kHz, in one ADTS stream.
  fs::path joined_rates = dir.path() / "joined-rates.aac";
  bool made = false;

  OddRecordings() {
    const fs::path mp3_piece = dir.path() / "piece.mp3";
    const fs::path aac_piece = dir.path() / "piece.aac";
    const fs::path tone = dir.path() / "tone.aac";
    const fs::path low = dir.path() / "low.aac";
    made = video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "10", "-c:a",
                                       "libmp3lame", "-b:a", "32k", "-write_xing", "0", "-id3v2_version", "0", "-f",
                                       "mp3", mp3_piece.string()}) &&
           video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "10", "-c:a", "aac",
                                       "-f", "adts", aac_piece.string()}) &&
           video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=4:sample_rate=44100", "-c:a", "aac", "-f", "adts",
                                       tone.string()}) &&
           video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=3:sample_rate=22050", "-c:a", "aac", "-f", "adts",
                                       low.string()});
    if (!made) return;
    constexpr int kMp3Pieces = 1080;
    constexpr int kAdtsPieces = 900;
    write_repeated(three_hours_mp3, "", test_support::read_file(mp3_piece), kMp3Pieces);
    three_hours_seconds = static_cast<double>(packets_of(mp3_piece) * kMp3Pieces) * 576 / 22050;
    // An ID3v2.4 tag of ten bytes of padding.
    write_repeated(tagged_adts, std::string("ID3\x04\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0'),
                   test_support::read_file(aac_piece), kAdtsPieces);
    tagged_adts_seconds = static_cast<double>(packets_of(aac_piece) * kAdtsPieces) * 1024 / 48000;
    std::string blocks = test_support::read_file(tone);
    for (std::size_t at = 0; at + 7 <= blocks.size();) {
      const std::size_t length = (std::size_t{static_cast<uint8_t>(blocks[at + 3]) & 3u} << 11) |
                                 (std::size_t{static_cast<uint8_t>(blocks[at + 4])} << 3) |
                                 (static_cast<uint8_t>(blocks[at + 5]) >> 5);
      blocks[at + 6] = static_cast<char>((static_cast<uint8_t>(blocks[at + 6]) & 0xFCu) | 1u);
      at += std::max<std::size_t>(length, 7);
    }
    test_support::write_file(two_blocks, blocks);
    made = video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=3:sample_rate=44100", "-c:a", "aac", "-f", "adts",
                                       joined_rates.string()});
    if (!made) return;
    std::ofstream(joined_rates, std::ios::binary | std::ios::app) << test_support::read_file(low);
  }
};

const OddRecordings& odd_recordings() {
  static const OddRecordings made;
  return made;
}

// An answer the check needs whole is read to its end however long it is:
// a listing of some 415,000 packets (11 MB) is far past what the runner
// keeps of a helper's output, and was taken for an ffprobe that did not run.
TEST(MediaCheck, AListingOfPacketsIsReadToItsEndHoweverLong) {
  video_fixtures::RealHelperEnvironment helpers;
  const OddRecordings& files = odd_recordings();
  ASSERT_TRUE(files.made);
  struct Row {
    fs::path file;
    double seconds;
    const char* why;
  };
  for (const Row& row : {Row{files.three_hours_mp3, files.three_hours_seconds, "three hours of MP3 without a length"},
                         Row{files.tagged_adts, files.tagged_adts_seconds, "raw ADTS the frame reader declines"}}) {
    SCOPED_TRACE(row.why);
    ASSERT_GT(packets_of(row.file) * 24, process::kKeptHeadBytes + process::kKeptTailBytes)
        << "the listing no longer passes what the runner keeps";
    const auto probed = tools::media_check::probe_media(row.file, nullptr);
    ASSERT_EQ(probed.kind, tools::media_check::ProbeAnswer::Kind::ok) << probed.detail;
    EXPECT_TRUE(probed.measured);
    EXPECT_NEAR(probed.facts.audio_seconds.value_or(0), row.seconds, 0.05);
    EXPECT_NEAR(probed.facts.seconds.value_or(0), row.seconds, 0.05);
  }
}

// A raw ADTS file is measured by the program's own count of its frames, not
// by a listing of its packets (which reads all of it through ffprobe); a
// header the reader cannot take at its word (two raw data blocks, where
// ffmpeg decodes one) goes to the listing, and a file joining two rates is
// timed frame by frame, each at its own rate, as a decode plays it.
TEST(MediaCheck, RawAdtsIsMeasuredByItsOwnFramesUnlessAHeaderSaysMoreThanItHolds_WithLoggingFfprobe) {
  video_fixtures::RealHelperEnvironment helpers;
  const OddRecordings& files = odd_recordings();
  ASSERT_TRUE(files.made);
  test_support::ScopedTempDir dir;
  const fs::path plain = dir.path() / "plain.aac";
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-i", audio_fixtures::long_tones().two_minutes.string(), "-c:a", "aac",
                                          "-b:a", "32k", "-f", "adts", plain.string()}));
  struct Row {
    fs::path file;
    bool listed;  // the length comes from a listing of packets
    const char* why;
  };
  const Row rows[] = {
      {plain, false, "ffmpeg's own ADTS: counted by its frames"},
      {files.two_blocks, true, "headers of two blocks: listed, as ffmpeg reads one"},
      {files.joined_rates, false, "44.1 kHz, then 22.05 kHz: each frame at its own rate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::optional<double> decoded = decoded_samples_seconds(row.file);
    ASSERT_TRUE(decoded.has_value());
    video_fixtures::StandInTools tools;
    tools.log_around("ffprobe");
    const auto probed = tools::media_check::probe_media(row.file, nullptr);
    ASSERT_EQ(probed.kind, tools::media_check::ProbeAnswer::Kind::ok) << probed.detail;
    EXPECT_NEAR(probed.facts.audio_seconds.value_or(0), *decoded, 0.1);
    const auto calls = tools.logged_calls("ffprobe");
    const bool listed = std::any_of(calls.begin(), calls.end(), [](const std::vector<std::string>& call) {
      return std::any_of(call.begin(), call.end(), [](const std::string& word) { return word.starts_with("packet="); });
    });
    EXPECT_EQ(listed, row.listed);
    EXPECT_EQ(calls.size(), row.listed ? 2u : 1u);
  }
}

TEST(MediaCheck, ARaisedCancelIsACancelNotAFailure) {
  video_fixtures::RealHelperEnvironment helpers;
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const Verdict verdict =
      tools::media_check::check_written(video_fixtures::clips().with_sound, {.video = true}, cancel);
  EXPECT_EQ(verdict.kind, Verdict::Kind::cancelled);
}

TEST(MediaCheck, AHangingProbeEndsAtItsTimeLimitAsAProbeThatDidNotRun_StandIn) {
  video_fixtures::RealHelperEnvironment helpers;
  video_fixtures::StandInTools tools;
  tools.hang_when("ffprobe", "*");
  const auto answer =
      tools::media_check::probe_media(video_fixtures::clips().with_sound, nullptr, std::chrono::milliseconds(300));
  EXPECT_EQ(answer.kind, tools::media_check::ProbeAnswer::Kind::not_run);
  EXPECT_EQ(answer.detail, "ffprobe did not finish in time and was stopped.");
}

// An ffprobe that cannot start, crashes, or answers nothing ffprobe would
// has judged nothing: the written file is not kept, and the reason names
// the check, never the file. An input probed so is no "length unknown":
// nothing made from it could be checked against it.
TEST(MediaCheck, AProbeThatCannotRunPassesNothingAndSaysSo_WithFfprobeStandInsThatCannotStartOrCrash) {
  video_fixtures::RealHelperEnvironment helpers;
  const fs::path written = video_fixtures::clips().silent;  // Matroska: always ffprobe's to judge
  struct Row {
    std::string script;  // the whole stand-in, its first line included
    std::string detail;  // why it did not run, after the sentence
    const char* why;
  };
  const Row rows[] = {
      {"#!/no/such/interpreter\n",
       "Helper 'ffprobe' could not be started: a program it needs to start is missing (No such file or directory).",
       "its first line names no program: it cannot start"},
      {"#!/bin/sh\nkill -SEGV $$\n", "ffprobe was ended by signal 11.", "it crashes"},
      {"#!/bin/sh\necho 'ffprobe: error while loading shared libraries: libavformat.so.59: cannot open shared "
       "object file' >&2\nexit 127\n",
       "ffprobe: error while loading shared libraries: libavformat.so.59: cannot open shared object file",
       "its launcher cannot find its library (status 127)"},
      {"#!/bin/sh\necho 'no answer'\n", "ffprobe gave no answer.", "status 0 with no answer of ffprobe's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    video_fixtures::StandInTools tools;
    test_support::write_file(tools.file("ffprobe"), row.script);
    ASSERT_EQ(::chmod(tools.file("ffprobe").c_str(), 0755), 0);
    const auto answer = tools::media_check::probe_media(written, nullptr);
    EXPECT_EQ(answer.kind, tools::media_check::ProbeAnswer::Kind::not_run);
    EXPECT_EQ(tools::media_check::input_not_checked(answer),
              "The file could not be checked because ffprobe could not run, so nothing made from it was kept. " +
                  row.detail);
    const Verdict verdict = tools::media_check::check_written(written, {.video = true}, nullptr);
    EXPECT_EQ(verdict.kind, Verdict::Kind::failed);
    EXPECT_EQ(verdict.reason,
              "The new file could not be checked because ffprobe could not run, so it was not kept. " + row.detail);
  }
}

/// Files of the MP4 family as ffmpeg writes them, made once per test
/// process: picture and sound at odd lengths (a picture of 30000/1001 frames
/// a second, sound at 48 kHz whose edit ends between two ticks of the
/// movie's clock), and the shapes a helper writes (the index in front or at
/// the end, QuickTime's sound entry, no edit list, a clock too fine for
/// 32-bit lengths, a merge's stream copy).
struct Mp4Files {
  test_support::ScopedTempDir dir;
  bool made = false;

  fs::path at(const std::string& name) const { return dir.path() / name; }

  Mp4Files() {
    using Args = std::vector<std::string>;
    const auto join = [](std::initializer_list<Args> parts) {
      Args all;
      for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
      return all;
    };
    const Args picture = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30000/1001:d=1.7"};
    const Args sound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=1.7777"};
    const Args h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
    const Args aac = {"-c:a", "aac"};
    const Args tags = {"-metadata", "title=A title", "-metadata", "artist=Someone", "-metadata", "album=An album",
                       "-metadata", "track=3/9", "-metadata", "date=2024", "-metadata", "comment=A comment",
                       "-metadata", "genre=Speech", "-metadata", "copyright=Nobody"};
    const auto make = [&](const Args& args, const std::string& name) {
      Args all = args;
      all.push_back(at(name).string());
      return video_fixtures::run_ffmpeg(all);
    };
    made = make(join({picture, sound, h264, aac}), "both.mp4") &&
           make(join({picture, sound, h264, aac, {"-movflags", "+faststart"}}), "faststart.mp4") &&
           make(join({{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30000/1001", "-frames:v", "17"}, h264}),
                "picture.mp4") &&
           make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=1.775", "-ac", "2", "-c:a", "aac"},
                "stereo.m4a") &&
           make(join({picture, sound, h264, aac}), "both.mov") &&
           make(join({picture, sound, h264, aac, {"-use_editlist", "0"}}), "no-edits.mp4") &&
           make({"-f", "lavfi", "-i", "testsrc=size=32x32:d=3:rate=10", "-c:v", "libx264", "-preset", "ultrafast",
                 "-video_track_timescale", "2000000000"},
                "fine-clock.mp4") &&
           make({"-f", "lavfi", "-i", "testsrc=size=64x64:d=1:rate=10", "-c:v", "libx265", "-preset", "ultrafast",
                 "-x265-params", "log-level=none"},
                "hevc.mp4") &&
           make(join({{"-f", "lavfi", "-i", "testsrc=size=64x48:d=1:rate=10", "-c:v", "mpeg4"}, sound, aac}),
                "mpeg4.mp4") &&
           make({"-f", "lavfi", "-i", "testsrc=size=64x48:d=1:rate=10", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                 "-cpu-used", "8"},
                "vp9.mp4") &&
           make({"-f", "lavfi", "-i", "testsrc=size=64x48:d=1:rate=10", "-c:v", "libaom-av1", "-usage", "realtime",
                 "-cpu-used", "8"},
                "av1.mp4") &&
           make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:d=1", "-c:a", "aac"}, "low-rate.m4a") &&
           make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=1", "-c:a", "libopus"}, "opus.mp4") &&
           make({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1"}, "cover.png") &&
           make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=1", "-i", at("cover.png").string(),
                 "-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "png", "-disposition:v:0", "attached_pic"},
                "cover.m4a") &&
           make(join({picture, sound, h264, aac, {"-f", "matroska"}}), "matroska.mp4") &&
           make(join({picture, sound, h264, aac, tags}), "tagged.mov") &&
           make(join({{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=1", "-c:a", "aac"}, tags}),
                "tagged.m4a") &&
           make(join({{"-f", "lavfi", "-i", "testsrc=size=64x48:d=1:rate=10", "-vf",
                       "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709"},
                      h264}),
                "colour.mp4");
    if (!made) return;
    // The merge's own stream copy of two clips.
    test_support::write_file(at("clips.txt"), tools::video_merge::concat_list_text({at("both.mp4"), at("both.mp4")}));
    std::vector<std::string> merge = tools::video_merge::build_fast_combine_arguments(at("clips.txt"), at("merged.mp4"));
    merge.erase(merge.begin());  // "-y", which run_ffmpeg gives
    made = video_fixtures::run_ffmpeg(merge);
    const std::string both = test_support::read_file(at("both.mp4"));
    test_support::write_file(at("long-headers.mp4"), mp4_box_edits::with_long_movie_box(both));
    test_support::write_file(at("wide-media.mp4"), mp4_box_edits::with_wide_media_size(both));
    // The merge starts its picture late with an empty edit; shown for half
    // as long, the delay counts in the picture's length.
    std::string merged = test_support::read_file(at("merged.mp4"));
    const auto edits = mp4_box_edits::find_box(merged, {{"moov", 0}, {"trak", 0}, {"edts", 0}, {"elst", 0}});
    made = !edits.empty() && mp4_box_edits::get_u32(merged, edits.back().body() + 4) == 2;
    if (!made) return;
    const std::size_t shown = edits.back().body() + 20;  // the second edit's length
    mp4_box_edits::put_u32(merged, shown, mp4_box_edits::get_u32(merged, shown) / 2);
    test_support::write_file(at("merged-half-shown.mp4"), merged);
  }
};

const Mp4Files& mp4_files() {
  static const Mp4Files made;
  return made;
}

void expect_same_length(const std::optional<double>& own, const std::optional<double>& probed, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(own.has_value(), probed.has_value());
  if (own) {
    EXPECT_NEAR(*own, *probed, tools::media_check::kLengthResolutionSeconds);
  }
}

/// The facts the program's own reader fills, as ffprobe has them.
void expect_same_facts(const MediaFacts& own, const MediaFacts& probed) {
  EXPECT_EQ(own.has_video, probed.has_video);
  EXPECT_EQ(own.has_audio, probed.has_audio);
  expect_same_length(own.seconds, probed.seconds, "the container's length");
  expect_same_length(own.video_seconds, probed.video_seconds, "the picture's length");
  expect_same_length(own.audio_seconds, probed.audio_seconds, "the sound's length");
  EXPECT_EQ(own.format_name, probed.format_name);
  EXPECT_EQ(own.video_codec, probed.video_codec);
  EXPECT_EQ(own.audio_codec, probed.audio_codec);
  EXPECT_EQ(own.channels, probed.channels);
  EXPECT_EQ(own.sample_rate, probed.sample_rate);
}

TEST(MediaCheck, TheOwnReaderOfMp4FilesFindsWhatFfprobeFinds) {
  video_fixtures::RealHelperEnvironment helpers;
  const Mp4Files& files = mp4_files();
  ASSERT_TRUE(files.made);
  struct Row {
    const char* name;
    const char* why;
  };
  const Row rows[] = {
      {"both.mp4", "picture and sound, the index after the media: each stream as long as its edit or its media"},
      {"faststart.mp4", "the index in front of the media"},
      {"picture.mp4", "a picture alone, 17 frames whose edit is shorter than the media"},
      {"stereo.m4a", "stereo sound alone, an edit ending half a tick into the sound's clock"},
      {"both.mov", "QuickTime: a sound entry of version 1 with its configuration in a wave box"},
      {"no-edits.mp4", "no edit lists: each stream as long as its media"},
      {"fine-clock.mp4", "a clock of 2,000,000,000 ticks a second: the media header in version 1"},
      {"hevc.mp4", "HEVC"},
      {"mpeg4.mp4", "MPEG-4 part 2, named by its object type"},
      {"vp9.mp4", "VP9"},
      {"av1.mp4", "AV1"},
      {"merged.mp4", "the merge's stream copy of two clips: the picture starts late"},
      {"merged-half-shown.mp4", "the merge's picture shown for half its media: its delay and its edit"},
      {"long-headers.mp4", "every header in version 1 and the movie box's size in 64 bits"},
      {"wide-media.mp4", "the media data's size in 64 bits"},
      {"tagged.mov", "QuickTime's text tags in the user data"},
      {"tagged.m4a", "iTunes tags: title, artist, album, track, date, comment, genre, copyright"},
      {"colour.mp4", "a picture whose sample entry tells its colours"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path file = files.at(row.name);
    const auto own = tools::media_check::read_structure(file).facts;
    const auto probed = tools::media_check::probe_media(file, nullptr);
    ASSERT_EQ(probed.kind, tools::media_check::ProbeAnswer::Kind::ok);
    ASSERT_TRUE(own.has_value()) << "the reader left " << row.name << " to ffprobe";
    expect_same_facts(*own, probed.facts);
    // The promise the file keeps, as ffprobe reads it, is kept on the reader's facts too.
    Promise promise{.video = probed.facts.has_video, .audio = probed.facts.has_audio};
    promise.seconds = tools::media_check::measured_length(probed.facts, promise);
    const Verdict verdict = tools::media_check::check_written(file, promise, nullptr);
    EXPECT_TRUE(verdict.is_ok()) << verdict.reason;
    expect_same_facts(verdict.facts, probed.facts);
    EXPECT_EQ(verdict.facts.width, 0) << "accepted on ffprobe's facts, not the reader's";
  }
}

// Every file the reader does not understand whole, or whose facts break the
// promise, ends as ffprobe's verdict: refused in ffprobe's words, or kept
// when ffprobe keeps it.
TEST(MediaCheck, FilesTheOwnReaderDoesNotAcceptEndAsFfprobesVerdictUnlessCutShort) {
  video_fixtures::RealHelperEnvironment helpers;
  const Mp4Files& files = mp4_files();
  ASSERT_TRUE(files.made);
  test_support::ScopedTempDir dir;
  using mp4_box_edits::find_box;
  const std::string both = test_support::read_file(files.at("both.mp4"));
  const std::string faststart = test_support::read_file(files.at("faststart.mp4"));
  const std::string stereo = test_support::read_file(files.at("stereo.m4a"));
  const auto with_u32 = [](std::string bytes, const std::vector<std::pair<std::string, int>>& path,
                           std::size_t at_body, uint32_t value) {
    const auto chain = find_box(bytes, path);
    EXPECT_FALSE(chain.empty());
    if (!chain.empty()) mp4_box_edits::put_u32(bytes, chain.back().body() + at_body, value);
    return bytes;
  };
  const auto u32_of = [](const std::string& bytes, const std::vector<std::pair<std::string, int>>& path,
                         std::size_t at_body) {
    const auto chain = find_box(bytes, path);
    return chain.empty() ? 0 : mp4_box_edits::get_u32(bytes, chain.back().body() + at_body);
  };
  const std::vector<std::pair<std::string, int>> mvhd = {{"moov", 0}, {"mvhd", 0}};
  // The first track's: the picture of both.mp4, the sound of stereo.m4a.
  const std::vector<std::pair<std::string, int>> first_mdhd = {{"moov", 0}, {"trak", 0}, {"mdia", 0}, {"mdhd", 0}};
  // A version 0 header's length: after the version, two times and the clock.
  constexpr std::size_t kLengthField = 16;
  std::string no_sound = mp4_box_edits::without_box(both, find_box(both, {{"moov", 0}, {"trak", 1}}));
  const auto picture_header = find_box(no_sound, {{"moov", 0}, {"trak", 0}, {"tkhd", 0}});
  ASSERT_FALSE(picture_header.empty());
  // A track header's length: after the version, two times, the track and a reserved word.
  no_sound = with_u32(no_sound, mvhd, kLengthField, mp4_box_edits::get_u32(no_sound, picture_header.back().body() + 20));
  std::string to_the_end = faststart.substr(0, faststart.size() / 2);
  const auto faststart_media = find_box(faststart, {{"mdat", 0}});
  ASSERT_FALSE(faststart_media.empty());
  ASSERT_LT(faststart_media.back().offset, to_the_end.size());
  mp4_box_edits::put_u32(to_the_end, faststart_media.back().offset, 0);
  std::string past_end = faststart;
  if (const auto media = find_box(past_end, {{"mdat", 0}}); !media.empty()) {
    mp4_box_edits::put_u32(past_end, media.back().offset, static_cast<uint32_t>(media.back().size + 1000));
  }
  const Promise both_promise{.video = true, .audio = true, .seconds = 1.7};
  const Promise stereo_promise{.audio = true, .seconds = 1.775};
  // Boxes added where ffprobe reads inside what it finds; the movie box ends
  // both.mp4, so no offset moves.
  const auto sample_entry = [&both](int track) {
    auto chain = find_box(both, {{"moov", 0}, {"trak", track}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stsd", 0}});
    if (!chain.empty()) {
      const std::size_t at = chain.back().body() + 8;  // after the version, the flags and the count
      chain.push_back({at, 8, mp4_box_edits::get_u32(both, at)});
    }
    return chain;
  };
  const auto added = [](const std::string& bytes, const std::vector<mp4_box_edits::BoxAt>& chain,
                        const std::string& boxes) {
    EXPECT_FALSE(chain.empty());
    return chain.empty() ? bytes : mp4_box_edits::with_box_added(bytes, chain, boxes);
  };
  using mp4_box_edits::nested_boxes;

  struct Row {
    std::string name;
    std::string bytes;
    Promise promise;
    bool read_whole;  // the reader understands it, and its facts break the promise
    bool kept;        // ffprobe keeps it
    bool cut_short;   // bytes are missing: refused whatever ffprobe says
    const char* why;
  };
  const std::vector<Row> rows = {
      {"cut-one.mp4", both.substr(0, both.size() - 1), both_promise, false, true, true,
       "cut short by one byte: the movie box at the end runs past it"},
      {"cut-one-faststart.mp4", faststart.substr(0, faststart.size() - 1), both_promise, false, true, true,
       "cut short by one byte of its media data, the index in front"},
      {"half.mp4", both.substr(0, both.size() / 2), both_promise, false, false, true, "the first half, no index"},
      {"half-faststart.mp4", faststart.substr(0, faststart.size() / 2), both_promise, false, true, true,
       "the first half with the index in front"},
      {"half-to-the-end.mp4", to_the_end, both_promise, false, true, true,
       "the first half with the index in front, its media box said to run to the end: samples past it"},
      {"past-end.mp4", past_end, both_promise, false, true, true, "the media data's size runs 1,000 bytes past the end"},
      {"no-sound.mp4", no_sound, both_promise, true, false, false,
       "a movie box with no track for the promised sound (and the movie as long as the picture)"},
      {"long-movie.mp4", with_u32(both, mvhd, kLengthField, 2 * u32_of(both, mvhd, kLengthField)), both_promise,
       false, false, false, "the movie header says twice its tracks' length, which players show: refused"},
      {"short-picture.mp4", with_u32(both, first_mdhd, kLengthField, u32_of(both, first_mdhd, kLengthField) / 2),
       both_promise, false, false, false, "the picture's media header says half its samples' length"},
      {"short-sound.m4a", with_u32(stereo, first_mdhd, kLengthField, u32_of(stereo, first_mdhd, kLengthField) / 2),
       stereo_promise, false, false, false, "the sound's media header says half its samples' length"},
      {"matroska.mp4", test_support::read_file(files.at("matroska.mp4")), both_promise, false, true, false,
       "Matroska named .mp4"},
      {"empty.mp4", "", both_promise, false, false, false, "an empty file"},
      {"low-rate.m4a", test_support::read_file(files.at("low-rate.m4a")), {.audio = true, .seconds = 1}, false, true, false,
       "AAC at 22.05 kHz, which a decoder may play at twice the rate"},
      {"opus.mp4", test_support::read_file(files.at("opus.mp4")), {.audio = true, .seconds = 1}, false, true, false,
       "a sound coding the reader does not name"},
      {"cover.m4a", test_support::read_file(files.at("cover.m4a")), {.audio = true, .seconds = 1}, false, true, false,
       "a cover picture, which ffprobe shows as a picture stream"},
      {"nested-movie-data.mp4", added(both, find_box(both, {{"moov", 0}}), nested_boxes("udta", 10)), both_promise,
       false, false, false, "the movie box ends in user data nested ten deep, past what ffprobe reads"},
      {"nested-track-data.mp4", added(both, find_box(both, {{"moov", 0}, {"trak", 0}}), nested_boxes("udta", 9)),
       both_promise, false, false, false, "the picture's track ends in user data nested nine deep"},
      {"nested-picture-entry.mp4", added(both, sample_entry(0), nested_boxes("udta", 5)), both_promise, false, false,
       false, "the picture's sample entry ends in user data nested five deep"},
      {"nested-sound-entry.mp4", added(both, sample_entry(1), nested_boxes("udta", 5)), both_promise, false, false,
       false, "the sound's sample entry ends in user data nested five deep"},
      {"unknown-user-data.mp4", added(both, find_box(both, {{"moov", 0}, {"udta", 0}}), mp4_box_edits::box("zzzz", "")),
       both_promise, false, true, false, "user data of a kind the reader does not know, which ffprobe passes over"},
      {"one-zero-after.mp4", both + std::string(1, '\0'), both_promise, false, true, false,
       "a zero byte after the last box: no box promises it, and ffprobe reads the file"},
      {"seven-zeros-after.mp4", both + std::string(7, '\0'), both_promise, false, true, false,
       "seven zero bytes after the last box, too few for a box header"},
      {"seven-zeros-after-faststart.mp4", faststart + std::string(7, '\0'), both_promise, false, true, false,
       "seven zero bytes after the media data, the index in front"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path file = dir.path() / row.name;
    test_support::write_file(file, row.bytes);
    const auto own = tools::media_check::read_structure(file).facts;
    EXPECT_EQ(own.has_value(), row.read_whole);
    if (own) {
      EXPECT_TRUE(tools::media_check::broken_promise(*own, row.promise).has_value());
    }
    const Verdict verdict = tools::media_check::check_written(file, row.promise, nullptr);
    const Verdict probed = tools::media_check::probe_written(file, row.promise, nullptr);
    EXPECT_EQ(probed.is_ok(), row.kept) << probed.reason;
    EXPECT_EQ(tools::media_check::read_structure(file).cut_short, row.cut_short);
    if (row.cut_short) {
      EXPECT_EQ(verdict.kind, Verdict::Kind::failed);
      EXPECT_EQ(verdict.reason, "The new file ends before all of its data, so it was not kept.");
      continue;
    }
    EXPECT_EQ(verdict.kind, probed.kind);
    EXPECT_EQ(verdict.reason, probed.reason);
    EXPECT_EQ(verdict.facts.format_name, probed.facts.format_name);
    EXPECT_EQ(verdict.facts.seconds, probed.facts.seconds);
  }
}

TEST(MediaCheck, FactsAreReadWhateverTheOrderOfStreamsAndKeys) {
  struct Row {
    const char* json;
    bool video;
    bool audio;
    double seconds;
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
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->has_video, row.video);
    EXPECT_EQ(facts->has_audio, row.audio);
    EXPECT_DOUBLE_EQ(facts->seconds.value_or(0), row.seconds);
    EXPECT_DOUBLE_EQ(facts->frame_seconds.value_or(0), row.frame);
  }
  EXPECT_FALSE(tools::media_check::read_media_facts("[1,2]").has_value());
}

// A count is a number above 0 or unknown (0), as a number or as text; a
// negative sample rate written as text once came through as it was.
TEST(MediaCheck, ACountIsAboveZeroOrUnknownWhetherItIsANumberOrText) {
  struct Row {
    const char* rate;
    int32_t read;
    const char* why;
  };
  const Row rows[] = {
      {R"("48000")", 48000, "a rate as text"},
      {"44100", 44100, "a rate as a number"},
      {R"("-48000")", 0, "a negative rate as text"},
      {"-48000", 0, "a negative rate as a number"},
      {R"("0")", 0, "no rate as text"},
      {R"("48k")", 0, "text that is no whole number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string json = std::string(R"({"streams":[{"codec_type":"audio","channels":2,"sample_rate":)") + row.rate +
                             R"(}],"format":{"duration":"1"}})";
    const auto facts = tools::media_check::read_media_facts(json);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->sample_rate, row.read);
  }
}

// Lengths beyond the one a promise is measured by: the container's own,
// which players show, and a video's sound when it was made to last as long
// as its picture. Facts as ffprobe reads them.
TEST(MediaCheck, TheLengthPlayersShowAndASoundMadeToLastAreHeld) {
  const auto facts = [](std::optional<double> container, std::optional<double> picture, std::optional<double> sound) {
    MediaFacts read;
    read.has_video = true;
    read.has_audio = true;
    read.seconds = container;
    read.video_seconds = picture;
    read.audio_seconds = sound;
    return read;
  };
  const Promise three{.video = true, .audio = true, .seconds = 3};
  Promise sound_too{.video = true, .audio = true, .seconds = 4.127};
  sound_too.sound_lasts_too = true;
  struct Row {
    MediaFacts facts;
    Promise promise;
    std::string reason;  // empty: kept
    const char* why;
  };
  const Row rows[] = {
      {facts(7, 3, 3), three, "The new file lasts 7 seconds instead of 3, so it was not kept.",
       "chapters kept past a trim make the file last 7 s"},
      {facts(3.15, 3, 3), three, "", "a container a little past its streams, within the tolerance"},
      {facts(5, 3, 5), three, "", "a sound that goes on after the picture: the container is the sound's"},
      {facts(7, std::nullopt, std::nullopt), {.video = true, .audio = true}, "",
       "streams that tell no length (Matroska) leave the container alone"},
      {facts(7, 3, std::nullopt), three, "", "one stream without a length: nothing to compare the container with"},
      {facts(4.134, 4.133, 2.013), sound_too,
       "The sound of the new file lasts 2.013 seconds instead of 4.127, so it was not kept.",
       "a video whose sound stops halfway"},
      {facts(4.134, 4.133, 2.013), {.video = true, .audio = true, .seconds = 4.127}, "",
       "the same file, where only the picture is promised the length"},
      {facts(4.134, 4.133, 4.12), sound_too, "", "a sound as long as its picture"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tools::media_check::broken_promise(row.facts, row.promise).value_or(""), row.reason);
  }
}

// Clips joined end to end: each begins where the one before ends, so the
// joined picture ends with the last clip's own picture.
TEST(MediaCheck, AJoinedPromiseEndsWithTheLastPartsMeasuredLength) {
  using tools::media_check::joined_promise;
  struct Row {
    std::vector<std::optional<double>> lengths;
    std::optional<double> last_measured;
    std::optional<double> seconds;
    const char* why;
  };
  const Row rows[] = {
      {{3.0, 1.0}, std::nullopt, 4.0, "the parts' lengths together"},
      {{1.0, 3.0}, 2.0, 3.0, "the last part's picture ends a second before its sound"},
      {{3.0, 1.0}, 1.0, 4.0, "the last part's picture as long as the part"},
      {{3.0, 1.0}, 1.5, 4.0, "a picture said to be longer than its part changes nothing"},
      {{3.0, std::nullopt}, 1.0, std::nullopt, "a part of unknown length: no length promised"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const Promise promise = joined_promise({.video = true, .audio = true}, row.lengths, row.last_measured);
    ASSERT_EQ(promise.seconds.has_value(), row.seconds.has_value());
    if (row.seconds) EXPECT_DOUBLE_EQ(*promise.seconds, *row.seconds);
  }
}

}  // namespace media_check_test

namespace media_check_tools_test {

namespace fs = std::filesystem;

/// A media tool's job as the page starts it, on copies of 1 s clips and
/// tones in `dir`/in, writing to `dir`/out: audio convert to FLAC, video convert to MP4, video edit
/// (a turn), audio edit of an m4a (a volume change), video merge by stream
/// copy, video from audio (a tone under a picture).
util::Json tool_job(const std::string& tool, const fs::path& dir) {
  const fs::path in = dir / "in";
  const fs::path out = dir / "out";
  const auto clip = [&in](const std::string& name) {
    return video_fixtures::copy_to(video_fixtures::clips().with_sound, in / name).string();
  };
  util::Json job = {{"tool_id", tool}, {"urls", util::Json::array()}, {"dry_run", false},
                    {"output_dir", out.string()}, {"options", {{"destination_mode", "output_directory"}}}};
  if (tool == "audio_convert") {
    job["inputs"] = {video_fixtures::copy_to(audio_fixtures::tones().mp3, in / "song.mp3").string()};
    job["preset"] = "archive_flac";
  } else if (tool == "video_convert") {
    job["inputs"] = {clip("clip.mp4")};
    job["preset"] = "mp4_small_file";
    job["options"]["output_format"] = "mp4";
  } else if (tool == "video_edit") {
    job["inputs"] = {clip("clip.mp4")};
    job["options"]["operations"] = R"([{"kind":"rotate","rotation":"clockwise_90"}])";
  } else if (tool == "audio_edit") {
    const fs::path tone = in / "tone.m4a";
    fs::create_directories(in);
    EXPECT_TRUE(video_fixtures::run_ffmpeg({"-i", audio_fixtures::tones().wav.string(), "-c:a", "aac", tone.string()}));
    job["inputs"] = {tone.string()};
    job["options"]["operations"] = R"([{"kind":"volume","volume_percent":120}])";
  } else if (tool == "video_merge") {
    job["inputs"] = {clip("clip.mp4"), clip("other.mp4")};
    job["output"] = (out / "merged.mp4").string();
    job["options"] = {{"prefer_stream_copy", "true"}};
  } else if (tool == "video_from_audio") {
    job["inputs"] = {video_fixtures::copy_to(audio_fixtures::tones().mp3, in / "song.mp3").string()};
    job["visual_inputs"] = {video_fixtures::copy_to(video_fixtures::clips().picture, in / "cover.png").string()};
    job["options"]["image_duration_seconds"] = "1";
  }
  return job;
}

/// The files in `folder`, none when it does not exist.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  return names;
}

/// The job's sentences: its message and every file's reason.
std::string reasons_of(const util::Json& complete) {
  std::string text = complete.value("message", "");
  for (const util::Json& reason : complete["result"].value("skipped_reasons", util::Json::array())) {
    text += " | " + reason.get<std::string>();
  }
  return text;
}

// With ffprobe crashing on every file, no tool knows what its input holds,
// so nothing it writes can be held to it: no file is kept, and the reason
// names the check, not the user's file.
TEST(MediaCheckInTheTools, NothingMadeFromAFileFfprobeCouldNotCheckIsKept_WithFfprobeStandInThatCrashes_ThroughTheDriver) {
  video_fixtures::RealHelperEnvironment helpers;
  // Video from audio plans only with files ffprobe reads, and says so.
  for (const std::string tool : {"video_convert", "video_edit", "audio_edit", "video_merge"}) {
    SCOPED_TRACE(tool);
    test_support::ScopedTempDir dir;
    const util::Json job = tool_job(tool, dir.path());
    video_fixtures::StandInTools tools;
    tools.add_instead("ffprobe", "kill -SEGV $$");
    const auto complete = invoke_driver::run_job(job);
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
    EXPECT_NE(reasons_of(*complete).find("The file could not be checked because ffprobe could not run, so nothing made "
                                         "from it was kept. ffprobe was ended by signal 11."),
              std::string::npos)
        << reasons_of(*complete);
    EXPECT_EQ(names_in(dir.path() / "out"), std::vector<std::string>{}) << "a file was kept";
  }
}

// An input whose check cannot run is failed before its encode starts: the
// work that depends on it is not done first (a long recording's encode ran
// to its end, minutes, before the input's check failed it).
TEST(MediaCheckInTheTools, AnInputThatCannotBeCheckedStartsNoEncode_WithFfprobeStandInThatCrashesAndLoggingFfmpeg_ThroughTheDriver) {
  video_fixtures::RealHelperEnvironment helpers;
  // The merge's stream copy starts while its clips are checked, into its
  // private staged file, and is stopped when a check fails.
  for (const std::string tool : {"audio_convert", "video_convert", "video_edit", "audio_edit"}) {
    SCOPED_TRACE(tool);
    test_support::ScopedTempDir dir;
    const util::Json job = tool_job(tool, dir.path());
    video_fixtures::StandInTools tools;
    tools.add_instead("ffprobe", "kill -SEGV $$");
    tools.log_around("ffmpeg");
    const auto complete = invoke_driver::run_job(job);
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
    EXPECT_NE(reasons_of(*complete).find("The file could not be checked because ffprobe could not run"),
              std::string::npos)
        << reasons_of(*complete);
    EXPECT_EQ(tools.logged_calls("ffmpeg").size(), 0u) << "ffmpeg ran before the input was checked";
  }
}

// Recordings whose length only their frames tell, each read as a user
// without privileges may read it (another user's, read-only): three hours of
// MP3 without a length (a listing of its packets far past what the runner
// keeps), ADTS whose headers count two blocks where ffmpeg decodes one, and
// ADTS joining two rates. Each converts, as long as a decode of it plays.
TEST(MediaCheckInTheTools, RecordingsMeasuredFromTheirFramesConvert_AsAnOrdinaryUserOnReadOnlyFiles_ThroughTheDriver) {
  video_fixtures::RealHelperEnvironment helpers;
  const media_check_test::OddRecordings& files = media_check_test::odd_recordings();
  ASSERT_TRUE(files.made);
  ordinary_user::give(helpers.support.path());
  test_support::ScopedTempDir dir;
  ordinary_user::open_to_reading(dir.path());
  const fs::path in = dir.path() / "in";
  const fs::path out = dir.path() / "out";
  struct Row {
    fs::path file;
    double seconds;
    const char* why;
  };
  const Row rows[] = {
      {files.three_hours_mp3, files.three_hours_seconds, "three hours of MP3 without a length"},
      {files.two_blocks, media_check_test::decoded_samples_seconds(files.two_blocks).value_or(-1), "ADTS of two-block headers"},
      {files.joined_rates, media_check_test::decoded_samples_seconds(files.joined_rates).value_or(-1), "ADTS joining two rates"},
  };
  std::vector<std::string> inputs;
  for (const Row& row : rows) {
    const fs::path copy = video_fixtures::copy_to(row.file, in / row.file.filename());
    ASSERT_EQ(::chmod(copy.c_str(), 0444), 0);
    inputs.push_back(copy.string());
  }
  ordinary_user::open_to_reading(in);
  fs::create_directories(out);
  ordinary_user::give(out);
  const auto complete = invoke_driver::run_job(
      {{"tool_id", "audio_convert"}, {"inputs", inputs}, {"urls", util::Json::array()}, {"dry_run", false},
       {"preset", "archive_flac"}, {"output_dir", out.string()}, {"options", {{"destination_mode", "output_directory"}}}},
      std::chrono::seconds(900), invoke_driver::As::ordinary_user);
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
  EXPECT_EQ((*complete)["message"], "Finished converting 3 audio file(s) to FLAC.") << reasons_of(*complete);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path made = out / (row.file.stem().string() + "-converted.flac");
    const audio_fixtures::AudioProbe probe = audio_fixtures::probe_audio(made);
    ASSERT_TRUE(probe.ok) << made;
    EXPECT_NEAR(probe.duration, row.seconds, 0.2);
  }
}

// ffmpeg (here a stand-in that swaps in such a file) writes an MP4 whose
// movie box ends in user data nested deeper than ffprobe reads: the
// program's own reader must not vouch for what it did not read, and ffprobe
// refuses the file, so no tool keeps it.
TEST(MediaCheckInTheTools,
     AFileWithUserDataNestedPastFfprobesBoundIsNotKept_WithFfmpegStandInThatNestsIt_ThroughTheDriver) {
  video_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir made;
  // 1 s of picture and sound, 2 s of them, and 1 s of sound, each as ffmpeg
  // wrote it with its movie box last, then nested.
  const auto nested = [&made](const std::string& name, const std::vector<std::string>& args) {
    const fs::path plain = made.path() / ("plain-" + name);
    std::vector<std::string> all = args;
    all.push_back(plain.string());
    EXPECT_TRUE(video_fixtures::run_ffmpeg(all));
    const std::string bytes = test_support::read_file(plain);
    const auto movie = mp4_box_edits::find_box(bytes, {{"moov", 0}});
    EXPECT_FALSE(movie.empty());
    const fs::path out = made.path() / name;
    if (!movie.empty()) {
      test_support::write_file(out,
                               mp4_box_edits::with_box_added(bytes, movie, mp4_box_edits::nested_boxes("udta", 10)));
    }
    return out;
  };
  const auto clip_of = [](const std::string& seconds) {
    return std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:d=" + seconds, "-f", "lavfi",
                                    "-i", "sine=sample_rate=44100:d=" + seconds, "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
  };
  const fs::path one_second = nested("one.mp4", clip_of("1"));
  const fs::path two_seconds = nested("two.mp4", clip_of("2"));
  const fs::path sound = nested("sound.m4a", {"-f", "lavfi", "-i", "sine=sample_rate=44100:d=1", "-c:a", "aac"});
  for (const fs::path& file : {one_second, two_seconds, sound}) {
    ASSERT_FALSE(tools::media_check::probe_written(file, {}, nullptr).is_ok()) << file << " opens in ffprobe";
  }
  for (const std::string tool : {"video_convert", "video_edit", "audio_edit", "video_merge", "video_from_audio"}) {
    SCOPED_TRACE(tool);
    test_support::ScopedTempDir dir;
    const util::Json job = tool_job(tool, dir.path());
    const fs::path swapped = tool == "video_merge" ? two_seconds : tool == "audio_edit" ? sound : one_second;
    video_fixtures::StandInTools tools;
    tools.add_instead("ffmpeg", "'" + video_fixtures::StandInTools::real("ffmpeg").string() +
                                    "' \"$@\" || exit $?\nfor last; do :; done\ncase \"$last\" in *.mp4|*.m4a) cat '" +
                                    swapped.string() + "' > \"$last\";; esac");
    const auto complete = invoke_driver::run_job(job);
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
    EXPECT_EQ(names_in(dir.path() / "out"), std::vector<std::string>{}) << "a file ffprobe cannot open was kept";
  }
}

}  // namespace media_check_tools_test
