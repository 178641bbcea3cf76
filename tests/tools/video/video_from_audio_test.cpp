// Video from audio: the option, timeline and graph tables, the plan on real
// files probed by the real ffprobe, and runs on the real ffmpeg with a short
// sine and tiny pictures. Stand-in scripts appear only to make ffmpeg fail,
// hang or log its arguments; the logging one always runs the real program.

#include "tools/video/video_from_audio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "file_state.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "programs/invoke_driver.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/run_recorder.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/video_join_fixtures.h"
#include "util/json.h"
#include "util/result.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace vfa = tools::video_from_audio;
using test_support::ScopedTempDir;
using tools::output_paths::DestinationMode;
using tools::run::RunRequest;
using tools::run::RunResult;
using vfa::SlideshowTransition;
using vfa::VisualInput;
using vfa::VisualKind;
using video_fixtures::probe;
using video_fixtures::StandInTools;
using video_join_fixtures::input_count;
using video_join_fixtures::lines_of;
using video_join_fixtures::make_picture;
using video_join_fixtures::make_sine;
using video_join_fixtures::Recorder;
using video_join_fixtures::value_after;

// Both cancel tests compare the whole sentence with this, one stopped during the audio probe and
// one during the ffmpeg run, so the two stages have to report a stop in the same words.
constexpr const char* kStopped = "You stopped this task before it finished.";

// How many steps ffmpeg reports within a file depends on the machine's speed;
// each file's start and end do not.
using run_recorder::file_edges;

// Builds the smallest request that converts without error: one audio path, one picture path and
// the options under test. Nothing creates these two paths, so tests built on it check the
// conversion from request to typed request and not the reading of media. A test that wants a
// refusal clears or replaces one of the lists.
RunRequest run_request(std::map<std::string, std::string> options) {
  RunRequest request;
  request.tool_id = "video_from_audio";
  request.inputs = {"/music/song.mp3"};
  request.visual_inputs = {"/pictures/a.png"};
  request.options = std::move(options);
  return request;
}

// ---------------------------------------------------------------------------
// Request

TEST(VideoFromAudioRequest, OptionsReadAsTheTableSays) {
  // The two lengths are compared with EXPECT_EQ and no tolerance. That holds because the expected
  // values are whole numbers or halves, which a double stores exactly.
  struct Row {
    std::map<std::string, std::string> options;
    double image;
    double transition_length;
    SlideshowTransition transition;
    const char* why;
  };
  // A picture duration passes two limits. Outside 1/30 of a second to 86,400 seconds it is
  // refused, which a later test covers; inside, it is pulled into 1 to 600. So 0.04, above 1/30
  // (about 0.033), is accepted and becomes 1, and 86400 is accepted and becomes 600. A transition
  // word that is not recognised falls back to none instead of failing the request, and letter case
  // is ignored but a leading space is not.
  const Row rows[] = {
      {{}, 20, 0.5, SlideshowTransition::none, "defaults"},
      {{{"image_duration_seconds", "86400"}}, 600, 0.5, SlideshowTransition::none, "a whole day, lowered to 600"},
      {{{"image_duration_seconds", "0.04"}}, 1, 0.5, SlideshowTransition::none, "just over a frame, raised to 1"},
      {{{"image_duration_seconds", "0.25"}}, 1, 0.5, SlideshowTransition::none, "raised to 1"},
      {{{"image_duration_seconds", "1000"}}, 600, 0.5, SlideshowTransition::none, "lowered to 600"},
      {{{"image_duration_seconds", "7.5"}}, 7.5, 0.5, SlideshowTransition::none, "kept"},
      {{{"transition_duration_seconds", "-1"}}, 20, -1, SlideshowTransition::none, "no limit on the length"},
      {{{"transition", " fade"}}, 20, 0.5, SlideshowTransition::none, "not trimmed"},
      {{{"transition", "crossfade"}}, 20, 0.5, SlideshowTransition::none, "unknown word"},
      {{{"transition", "FADE"}}, 20, 0.5, SlideshowTransition::fade, "case folded"},
      {{{"transition", "slide"}}, 20, 0.5, SlideshowTransition::slide, "slide"},
      {{{"transition", "Wipe"}}, 20, 0.5, SlideshowTransition::wipe, "wipe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto request = vfa::to_video_from_audio_request(run_request(row.options));
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->image_duration_seconds, row.image);
    EXPECT_EQ(request->transition_duration_seconds, row.transition_length);
    EXPECT_EQ(request->transition, row.transition);
  }

  auto defaults = vfa::to_video_from_audio_request(run_request({}));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->destination_mode, DestinationMode::output_directory);
  EXPECT_EQ(defaults->destination_suffix, "-from-audio");
  EXPECT_EQ(defaults->unique_substring, "from-audio");
  EXPECT_TRUE(defaults->conflict_adds_timestamp);
  // The timestamp marker is the default answer to a taken name; only the overwrite conflict mode
  // is shown to turn it off.
  auto overwrite = vfa::to_video_from_audio_request(run_request({{"conflict_mode", "overwrite"}}));
  EXPECT_FALSE(overwrite->conflict_adds_timestamp);
}

TEST(VideoFromAudioRequest, RefusesMissingAudioThenMissingVisuals) {
  // Both lists are empty here, so getting the audio sentence proves that audio is checked before
  // visuals. The second request has audio and therefore reaches the visuals check.
  RunRequest none = run_request({});
  none.inputs.clear();
  none.visual_inputs.clear();
  EXPECT_EQ(vfa::to_video_from_audio_request(none).error().message, "Choose at least one audio file or folder.");
  RunRequest no_visuals = run_request({});
  no_visuals.visual_inputs.clear();
  EXPECT_EQ(vfa::to_video_from_audio_request(no_visuals).error().message,
            "Choose at least one image or visual folder.");
}

TEST(VideoFromAudioRequest, LengthsThatAreNotNumbersAreRefused) {
  struct Row {
    const char* option;
    const char* value;
    const char* why;
  };
  // The whole text has to be a number. A parser that stopped at the first odd character would read
  // 5 from "5,trim=start=1" and 0.5 from "0.5:offset=0" and accept both. "nan" does parse as a
  // floating-point word, so it needs the check for finite values. The refusal quotes the value as
  // given and the option's own name.
  const Row rows[] = {
      {"image_duration_seconds", "abc", "a word"},
      {"image_duration_seconds", "nan", "not finite"},
      {"image_duration_seconds", "", "no number"},
      {"image_duration_seconds", "5,trim=start=1", "a filter after the number"},
      {"transition_duration_seconds", "abc", "a word for the transition"},
      {"transition_duration_seconds", "0.5:offset=0", "an option after the number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(vfa::to_video_from_audio_request(run_request({{row.option, row.value}})).error().message,
              std::string("'") + row.value + "' is not a valid value for " + row.option + ".");
  }
}

TEST(VideoFromAudioRequest, LengthsThatMeanNothingAreRefusedWithASentence) {
  // The rows hold references to these two strings, not copies, so both must be declared before the
  // table and live as long as it does.
  const std::string picture = "Choose a picture duration from one frame (1/30 of a second) to one day (86,400 seconds).";
  const std::string transition = "Choose a transition of at most one day (86,400 seconds).";
  struct Row {
    const char* option;
    const char* value;
    const std::string& expected;
    const char* why;
  };
  // These values are finite numbers, so they get past the number check and must be caught by
  // range. The lower edge is one frame at 30 frames a second: 0.03 is under 1/30 and refused,
  // while 0.04 in the options table is over it and accepted. The transition is only shown to have
  // an upper limit; -1 is accepted in that same table.
  const Row rows[] = {
      {"image_duration_seconds", "0", picture, "no time at all"},
      {"image_duration_seconds", "-1", picture, "a time before it is shown"},
      {"image_duration_seconds", "1e-9", picture, "a nanosecond: not one frame"},
      {"image_duration_seconds", "0.03", picture, "just under one frame"},
      {"image_duration_seconds", "86400.5", picture, "just over a day"},
      {"image_duration_seconds", "1e308", picture, "a length no sound has"},
      {"transition_duration_seconds", "1e308", transition, "a transition no sound has"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto request = vfa::to_video_from_audio_request(run_request({{row.option, row.value}}));
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error().message, row.expected);
  }
}

TEST(VideoFromAudioRequest, PicturesMustBeLocalFiles) {
  // The bad entry is second, behind an ordinary path, so checking only the first visual would miss
  // it. The three forms are a network address, an ffmpeg concat list and a file: prefix. The last
  // is refused even though it points at a local path, because only a plain path is taken.
  for (const char* visual : {"http://127.0.0.1:1/a.png", "concat:/p/a.png|/p/b.png", "file:/p/a.png"}) {
    SCOPED_TRACE(visual);
    RunRequest request = run_request({});
    request.visual_inputs = {"/pictures/a.png", visual};
    EXPECT_EQ(vfa::to_video_from_audio_request(request).error().message,
              std::string("A picture must be a file on this computer, not '") + visual + "'.");
  }
}

TEST(VideoFromAudioProbe, PictureNames) {
  // The decision rests on the extension alone: none of these files exist. Case does not matter,
  // and a bare "png" has no dot and so no extension. In the last name the hex escape ends at the
  // letter n, which is not a hex digit, so the extension holds the single byte 0xFF, which is not
  // valid UTF-8 and must give false instead of an error.
  EXPECT_TRUE(vfa::image_path_is_supported("/a/b.PNG"));
  EXPECT_TRUE(vfa::image_path_is_supported("c.JPG"));
  EXPECT_TRUE(vfa::image_path_is_supported("c.jpeg"));
  EXPECT_TRUE(vfa::image_path_is_supported("c.webp"));
  EXPECT_FALSE(vfa::image_path_is_supported("c.gif"));
  EXPECT_FALSE(vfa::image_path_is_supported("png"));
  EXPECT_FALSE(vfa::image_path_is_supported("c.p\xFFng"));
}

// ---------------------------------------------------------------------------
// Timeline

struct Placed {
  std::string path;
  // Seconds this entry is on screen, including the part it shares with the entry before it.
  double shown;
  // Seconds shared with the previous entry, so it is 0 for the first one. The shown lengths added
  // up, minus the overlaps added up, give the audio length.
  double overlap;
};

// Reduces the timeline to the three values the table compares, in order, so that expected rows can
// be written as short literals.
std::vector<Placed> placed(const vfa::TimelineSummary& timeline) {
  std::vector<Placed> out;
  for (const auto& e : timeline.entries) out.push_back({e.path.string(), e.shown_seconds, e.overlap_seconds});
  return out;
}

// Stands for a still picture that has already been given its length; the path need not exist,
// since the timeline and graph builders are run on made-up paths here.
VisualInput picture(const std::string& path, double seconds) { return VisualInput{path, seconds, VisualKind::image}; }

TEST(VideoFromAudioTimeline, VisualsCycleUntilTheAudioEnds) {
  struct Row {
    std::vector<VisualInput> visuals;
    SlideshowTransition transition;
    double audio;
    double transition_length;
    std::vector<Placed> expected;
    const char* why;
  };
  // In each row that has entries, shown minus overlaps equals the audio. The 95 second fade gives
  // 4 * 20 + 17 - 4 * 0.5 = 95. In the wipe row a transition of 10 is held to 4 - 0.05 = 3.95, so
  // the second entry starts at 0.05 and lasts 4.04 - 0.05 = 3.99. The cap uses the picture's full
  // 4 seconds, not the cut 3.99, which would give 3.94. A 0.05 second neighbour leaves 0.05 - 0.05
  // = 0.
  const Row rows[] = {
      {{picture("p", 20)}, SlideshowTransition::none, 95, 0.5,
       {{"p", 20, 0}, {"p", 20, 0}, {"p", 20, 0}, {"p", 20, 0}, {"p", 15, 0}},
       "one picture repeats; the last is cut"},
      {{picture("p", 20)}, SlideshowTransition::fade, 95, 0.5,
       {{"p", 20, 0}, {"p", 20, 0.5}, {"p", 20, 0.5}, {"p", 20, 0.5}, {"p", 17, 0.5}},
       "with fade every later entry starts an overlap earlier"},
      {{picture("a", 20), picture("b", 20), picture("c", 20)}, SlideshowTransition::fade, 50, 0.5,
       {{"a", 20, 0}, {"b", 20, 0.5}, {"c", 11, 0.5}},
       "three pictures, fade of 0.5"},
      {{picture("a", 30)}, SlideshowTransition::none, 12, 0.5, {{"a", 12, 0}}, "one visual longer than the audio"},
      {{picture("a", 4), picture("b", 4)}, SlideshowTransition::wipe, 4.04, 10,
       {{"a", 4, 0}, {"b", 3.99, 3.95}},
       "overlap held to the shorter length minus 0.05"},
      {{picture("a", 0.05), picture("b", 2)}, SlideshowTransition::fade, 2, 1,
       {{"a", 0.05, 0}, {"b", 1.95, 0}},
       "a 0.05 s neighbour leaves no room for an overlap"},
      {{picture("a", 2), picture("b", 2)}, SlideshowTransition::fade, 5, -1,
       {{"a", 2, 0}, {"b", 2, 0}, {"a", 1, 0}},
       "a negative transition length means no overlaps"},
      {{picture("a", 2)}, SlideshowTransition::none, 0.0005, 0.5, {}, "audio of 0.001 s or less: no entries"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto timeline = vfa::build_timeline_summary(row.visuals, row.transition, row.audio, row.transition_length);
    ASSERT_TRUE(timeline.ok()) << timeline.error().message;
    // The audio length is passed on unchanged, even in the row where it is too short to give an
    // entry.
    EXPECT_EQ(timeline->audio_duration_seconds, row.audio);
    const auto got = placed(*timeline);
    ASSERT_EQ(got.size(), row.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].path, row.expected[i].path);
      // Starts are reached by repeated adding and subtracting of fractions such as 0.05, which a
      // double cannot hold exactly, so a tiny tolerance is needed.
      EXPECT_NEAR(got[i].shown, row.expected[i].shown, 1e-9);
      EXPECT_NEAR(got[i].overlap, row.expected[i].overlap, 1e-9);
    }
  }
}

TEST(VideoFromAudioTimeline, RefusalsComeInOrder) {
  struct Row {
    std::vector<VisualInput> visuals;
    double audio;
    const char* expected;
  };
  // The order is audio length, then an empty list, then no usable length at all, then one unusable
  // length among good ones. The third and fourth rows differ only in the second picture: 0 with -1
  // leaves nothing usable, 0 with 2 leaves one. NAN needs its own row because every ordered
  // comparison with it is false, so a plain "not above zero means bad" test written as <= 0 would
  // let it through.
  const Row rows[] = {
      {{picture("a", 2)}, 0, "Could not determine the audio length."},
      {{}, 5, "Choose at least one image or video."},
      {{picture("a", 0), picture("b", -1)}, 5, "Could not determine how long the selected images and videos are."},
      {{picture("a", 0), picture("b", 2)}, 5, "One of the selected images or videos has no usable length."},
      {{picture("a", 2), picture("b", NAN)}, 5, "One of the selected images or videos has no usable length."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    auto timeline = vfa::build_timeline_summary(row.visuals, SlideshowTransition::none, row.audio, 0.5);
    ASSERT_FALSE(timeline.ok());
    EXPECT_EQ(timeline.error().message, row.expected);
  }
}

// ---------------------------------------------------------------------------
// ffmpeg arguments

std::vector<std::string> pieces_of(const std::vector<std::string>& args) {
  // Cuts the filter graph at the semicolons that separate its chains, so that a test can name one
  // chain by position. None of the paths or filters used here contain a semicolon, which this
  // simple split depends on.
  const std::string graph = value_after(args, "-filter_complex");
  std::vector<std::string> out;
  // Each piece is copied into a string because graph is local and a view into it would be left
  // dangling on return.
  for (std::string_view piece : util::split(graph, ';')) out.emplace_back(piece);
  return out;
}

TEST(VideoFromAudioGraph, APictureShownManyTimesIsOneInput) {
  // At 30 frames a second a 20 second picture is 600 frames and a 0.5 second fade is 15. Entries
  // start every 19.5 seconds, at frames 0, 585, 1170, 1755 and 2340, and 95 seconds end at frame
  // 2850. The numbers in the expected pieces below all come from these.
  auto timeline = vfa::build_timeline_summary({picture("/p/one.png", 20)}, SlideshowTransition::fade, 95, 0.5);
  ASSERT_TRUE(timeline.ok());
  const auto args = vfa::build_ffmpeg_arguments("/m/song.mp3", "/o/song.mp4", *timeline, SlideshowTransition::fade);

  EXPECT_EQ(args.front(), "-y");
  // ffmpeg takes one -i per file, and the audio comes after the pictures, so its index equals the
  // number of distinct visuals: 1 here, which is why the tail maps 1:a:0.
  EXPECT_EQ(input_count(args), 2u) << "one picture input and the audio";
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"-y", "-i", "/p/one.png", "-i", "/m/song.mp3"}));
  // One framing of the picture; five stretches placed by their timestamps
  // (the three alike between two fades drawn by one piece), and the one fade
  // between the picture and itself drawn once and replayed every 585 frames.
  const auto pieces = pieces_of(args);
  ASSERT_EQ(pieces.size(), 8u);
  // Scaling and padding happen once, before the split. The split has five outputs because a
  // labelled output can be consumed only once, and five chains need the picture: three stretches
  // shown alone and the two sides of the fade.
  EXPECT_EQ(pieces[0],
            "[0:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,format=yuv420p,"
            "setsar=1,split=5[s0_0][s0_1][s0_2][s0_3][s0_4]");
  // loop=N repeats the single frame N more times, so a stretch of F frames is written as F - 1.
  // With a time base of 1/30 a timestamp is simply a frame number, which lets the setpts
  // expressions count in frames.
  const std::string still = ":size=1:start=0,settb=1/30,";
  // The first entry has 600 frames, and the last 15 belong to the fade, leaving 585: the frame
  // itself and 584 repeats, placed at 0 to 584.
  EXPECT_EQ(pieces[1], "[s0_0]loop=loop=584" + still + "setpts=N+0[b0]") << "19.5 s before the first fade";
  // A middle entry loses 15 frames at each end, 600 - 30 = 570, and three of them make 1710, hence
  // 1709 repeats. The expression leaves a 15 frame hole after every 570: frame 569 lands on 1169,
  // and frame 570 on 600 + 570 + 15 = 1185. The hole at 1170 to 1184 is filled by the fade.
  EXPECT_EQ(pieces[2], "[s0_1]loop=loop=1709" + still + "setpts=600+N+trunc(N/570)*15[b1]")
      << "three times 19 s between two fades, one every 585 frames";
  // The last entry starts at 2340 and its first 15 frames are the fade, so it is alone from 2355
  // to 2849. That is 495 frames, or 494 repeats. Its label keeps the entry's own index, 4.
  EXPECT_EQ(pieces[3], "[s0_2]loop=loop=494" + still + "setpts=N+2355[b4]") << "the rest, ending at 95 s";
  // Each side of the fade gets 16 frames, one more than the fade needs; the chain after xfade
  // trims the result back to 15.
  EXPECT_EQ(pieces[4], "[s0_3]loop=loop=15" + still + "setpts=N,fps=30,settb=AVTB,setpts=PTS-STARTPTS[xa0]");
  // The 15 drawn frames are played four times, once and three repeats, to cover the four joins.
  // The expression skips 570 frames after each play: frame 14 lands on 599 and frame 15 on 585 +
  // 15 + 570 = 1170. The last one, frame 59, lands on 2354, just before the final stretch at 2355.
  EXPECT_EQ(pieces[6],
            "[xa0][xb0]xfade=transition=fade:duration=0.5:offset=0,trim=end_frame=15,loop=loop=3:size=15:start=0,"
            "settb=1/30,setpts=585+N+trunc(N/15)*570[x0]");
  // interleave orders the frames of its inputs by timestamp, so the pieces must neither overlap
  // nor leave gaps. They don't: 585 + 1710 + 495 + 60 frames make the 2850 of 95 seconds.
  EXPECT_EQ(pieces[7], "[b0][b1][b4][x0]interleave=nb_inputs=4,fps=30,settb=AVTB[outv]");

  // The last 21 arguments are the output options and the output path. ffmpeg applies options to
  // the file that follows them, so these must stand after the last input and before the path. The
  // -t value holds the output to the audio length.
  const std::vector<std::string> tail(args.end() - 21, args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-map", "[outv]", "-map", "1:a:0", "-t", "95", "-c:v", "libx264", "-crf",
                                            "20", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                                            "192k", "-movflags", "+faststart", "/o/song.mp4"}));
}

TEST(VideoFromAudioGraph, AnHourOfAudioNeedsNoMoreTransitionsThanThereArePictures) {
  auto timeline = vfa::build_timeline_summary({picture("/p/a.png", 20), picture("/p/b.png", 20), picture("/p/c.png", 20)},
                                              SlideshowTransition::slide, 3600, 0.5);
  ASSERT_TRUE(timeline.ok());
  // Each entry after the first adds 19.5 seconds. 184 entries reach 20 + 183 * 19.5 = 3588.5,
  // short of 3600, so a 185th is needed, starting at 3588 and cut to 12 seconds.
  ASSERT_EQ(timeline->entries.size(), 185u);
  const auto args = vfa::build_ffmpeg_arguments("/m/talk.m4a", "/o/talk.mp4", *timeline, SlideshowTransition::slide);
  EXPECT_EQ(input_count(args), 4u);
  const auto pieces = pieces_of(args);
  // With three pictures in a cycle the neighbours are a to b, b to c and c to a. The graph replays
  // those three however many of the 184 joins there are.
  EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(), [](const std::string& p) { return p.find("xfade=") != p.npos; }), 3)
      << "one per pair of neighbours, however often they meet";
  // The first picture alone, a run of each picture between fades, the cut
  // last one, and the three fades.
  EXPECT_TRUE(pieces.back().ends_with("interleave=nb_inputs=8,fps=30,settb=AVTB[outv]")) << pieces.back();
}

// A long recording: the graph (and with it the command line) grows with the
// number of pictures, never with the length, with a transition or without.
// The real ffmpeg must accept the whole graph; the run is cut to two seconds.
TEST(VideoFromAudioGraph, TenHoursOfAudioWithOneSecondPicturesStartFfmpegWithAShortCommand) {
  const ScopedTempDir dir;
  ASSERT_TRUE(make_picture(dir.path() / "a.png", "red", 32, 24));
  ASSERT_TRUE(make_picture(dir.path() / "b.jpg", "blue", 24, 32));
  // Ten hours of silence at one sample a second: a few kilobytes.
  const fs::path audio = dir.path() / "ten-hours.wav";
  {
    // The header is written by hand: mono, 8 bits, one sample a second, so 36,000 samples are
    // 36,000 seconds and one byte each.
    const uint32_t samples = 36000;
    std::string wav = "RIFF";
    // WAV numbers are little-endian, so the lowest byte is appended first, whatever the byte order
    // of the machine. The 16 bit helper below does the same.
    const auto u32 = [&wav](uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
    const auto u16 = [&wav](uint16_t v) { wav += static_cast<char>(v & 0xff); wav += static_cast<char>(v >> 8); };
    // The RIFF size leaves out its own 8 byte start: the header is 44 bytes, and 44 - 8 = 36 are
    // counted besides the samples.
    u32(36 + samples);
    wav += "WAVEfmt ";
    u32(16); u16(1); u16(1); u32(1); u32(1); u16(1); u16(8);
    wav += "data";
    u32(samples);
    // 8 bit WAV samples are unsigned, so silence is the midpoint 0x80, not zero.
    wav += std::string(samples, '\x80');
    test_support::write_file(audio, wav);
  }
  const std::vector<VisualInput> pictures = {picture((dir.path() / "a.png").string(), 1), picture((dir.path() / "b.jpg").string(), 1)};
  for (const SlideshowTransition transition : {SlideshowTransition::fade, SlideshowTransition::none}) {
    SCOPED_TRACE(static_cast<int>(transition));
    auto timeline = vfa::build_timeline_summary(pictures, transition, 36000, 0.5);
    ASSERT_TRUE(timeline.ok());
    // Without a transition there are exactly 36,000 one second entries. With the fade each later
    // entry adds only half a second, so there are nearly twice as many. The lower bound serves
    // both passes and proves that the short command below really stands for a long timeline.
    ASSERT_GE(timeline->entries.size(), 36000u);
    std::vector<std::string> args =
        vfa::build_ffmpeg_arguments(audio, dir.path() / "out.mp4", *timeline, transition);
    std::size_t bytes = 0;
    // One byte is added for the terminator that each argument needs on a command line.
    for (const std::string& arg : args) bytes += arg.size() + 1;
    EXPECT_LT(bytes, 4096u) << "the command line stays short";
    EXPECT_EQ(input_count(args), 3u);

    // Only the output length is changed, from 36000 to 2, so ffmpeg still has to parse and set up
    // the graph for the full ten hours but encodes two seconds.
    auto length = std::find(args.begin(), args.end(), "-t");
    ASSERT_NE(length, args.end());
    EXPECT_EQ(*(length + 1), "36000");
    *(length + 1) = "2";
    video_fixtures::run_ffmpeg(std::vector<std::string>(args.begin() + 1, args.end()));
    const video_fixtures::Probe made = probe(dir.path() / "out.mp4");
    ASSERT_TRUE(made.first("video"));
    EXPECT_NEAR(made.duration, 2.0, 0.2);
    // Both passes write the same path. Removing the file makes the second pass start without the
    // first one's video, so its probe cannot read an old result.
    fs::remove(dir.path() / "out.mp4");
  }
}

TEST(VideoFromAudioGraph, JoinsByConcatWithoutTransitionsAndReadsClipsByTrim) {
  const std::vector<VisualInput> visuals = {picture("/p/a.png", 5), VisualInput{"/v/clip.mov", 3, VisualKind::video},
                                            picture("/p/b.jpg", 5)};
  auto timeline = vfa::build_timeline_summary(visuals, SlideshowTransition::none, 20, 0.5);
  ASSERT_TRUE(timeline.ok());
  // 5 + 3 + 5 + 5 = 18 seconds are used up by the first four entries, which leaves 2 for the
  // second showing of the clip.
  ASSERT_EQ(timeline->entries.size(), 5u);  // a, clip, b, a, clip cut to 2 s
  const auto args = vfa::build_ffmpeg_arguments("song.wav", "out.mp4", *timeline, SlideshowTransition::none);
  EXPECT_EQ(input_count(args), 4u) << "three distinct visuals and the audio";
  EXPECT_EQ(std::count(args.begin(), args.end(), "-loop"), 0) << "no looped inputs";
  const auto pieces = pieces_of(args);
  // A clip is split before framing, while a still picture is framed first and then split. Each
  // showing of the clip has its own trim, so each one carries its own scale, pad and frame rate
  // steps.
  EXPECT_EQ(pieces[1], "[1:v]split=2[s1_0][s1_1]") << "the clip is split, not opened twice";
  // The trimmed part is moved back to time zero, then brought to the common size, pixel format,
  // sample shape, frame rate and time base. concat needs its segments to match in these, and here
  // they come from files of different kinds.
  EXPECT_NE(std::find(pieces.begin(), pieces.end(),
                      "[s1_0]trim=duration=3,setpts=PTS-STARTPTS,scale=1280:720:force_original_aspect_ratio=decrease,"
                      "pad=1280:720:(ow-iw)/2:(oh-ih)/2,format=yuv420p,setsar=1,fps=30,settb=AVTB,setpts=PTS-STARTPTS[v1]"),
            pieces.end());
  // The concat handles video only (a=0). Any sound in the clip is ignored, and the audio is mapped
  // straight from its own input, index 3 after the three visuals.
  EXPECT_EQ(pieces.back(), "[v0][v1][v2][v3][v4]concat=n=5:v=1:a=0[outv]");
  EXPECT_EQ(value_after(args, "-map"), "[outv]");
  EXPECT_NE(std::find(args.begin(), args.end(), "3:a:0"), args.end());
}

TEST(VideoFromAudioGraph, OneEntryNeedsNoJoin) {
  // A 30 second picture covers 12 seconds of audio in a single entry, so the requested fade has no
  // second entry to join. The entry's own label is mapped directly, and a picture used once needs
  // no split.
  auto timeline = vfa::build_timeline_summary({picture("a.png", 30)}, SlideshowTransition::fade, 12, 0.5);
  const auto args = vfa::build_ffmpeg_arguments("s.mp3", "o.mp4", *timeline, SlideshowTransition::fade);
  const auto pieces = pieces_of(args);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].find("split"), std::string::npos);
  EXPECT_EQ(value_after(args, "-map"), "[v0]");
}

TEST(VideoFromAudioGraph, TinyNeighboursJoinByConcatEvenWithATransition) {
  // The overlap is capped at 0.05 - 0.05 = 0, so although slide is requested with a length of 1,
  // no xfade may be drawn. The two stretches are placed one after the other by timestamp through
  // interleave.
  auto timeline = vfa::build_timeline_summary({picture("a.png", 0.05), picture("b.png", 2)}, SlideshowTransition::slide,
                                              2, 1);
  const auto pieces = pieces_of(vfa::build_ffmpeg_arguments("s.mp3", "o.mp4", *timeline, SlideshowTransition::slide));
  EXPECT_EQ(pieces.back(), "[b0][b1]interleave=nb_inputs=2,fps=30,settb=AVTB[outv]");
  EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(), [](const std::string& p) { return p.find("xfade") != p.npos; }), 0);
}

TEST(VideoFromAudioGraph, TransitionsThatOverlapEachOtherAreChainedPerEntry) {
  // 3.95 s overlaps on 4 s pictures: no stretch is left between two fades.
  auto timeline = vfa::build_timeline_summary({picture("a.png", 4), picture("b.png", 4)}, SlideshowTransition::wipe,
                                              4.1, 10);
  // Entries start only 4 - 3.95 = 0.05 seconds apart, at 0, 0.05 and 0.1, and the third ends at
  // 4.1, so there are three. The middle one would need 2 * 3.95 = 7.9 seconds to keep its two
  // transitions apart but has 4. The stretch and replay form cannot express that, so each xfade
  // feeds the next and the mapped label is that of the last entry, av2.
  ASSERT_TRUE(timeline.ok());
  const auto args = vfa::build_ffmpeg_arguments("s.mp3", "o.mp4", *timeline, SlideshowTransition::wipe);
  const auto pieces = pieces_of(args);
  EXPECT_EQ(input_count(args), 3u);
  EXPECT_NE(std::find_if(pieces.begin(), pieces.end(),
                         [](const std::string& p) { return p.starts_with("[v0][v1]xfade=transition=wipeleft:duration=3.95:"); }),
            pieces.end());
  EXPECT_EQ(value_after(args, "-map"), "[av2]");
}

// ---------------------------------------------------------------------------
// Plan and runs on real files

class VideoFromAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The function-local static makes the media files once in the program and keeps the outcome.
    // The chain of && stops at the first file that cannot be made, and the ASSERT then reports it.
    // The two pictures are one wide and one tall, so padding is needed in both directions across
    // the suite.
    static const bool made = [] {
      const fs::path dir = kit_dir();
      // The blip lasts 0.0004 seconds, under the 0.001 below which a timeline has no entries. It
      // is the "too short" case in the batch test.
      return make_sine(dir / "sine3.wav", 3) && make_sine(dir / "short.wav", 0.6) &&
             make_sine(dir / "blip.wav", 0.0004) && make_picture(dir / "red.png", "red", 48, 32) &&
             make_picture(dir / "blue.jpg", "blue", 32, 48);
    }();
    ASSERT_TRUE(made);
  }
  static fs::path kit_dir() {
    // The directory is shared by all tests of the class and lives until the program ends. Tests
    // therefore work on copies made with put and leave these originals alone.
    static const ScopedTempDir dir;
    return dir.path();
  }
  static fs::path kit(const std::string& name) { return kit_dir() / name; }

  video_fixtures::RealHelperEnvironment helpers_;
  // A new fixture object is built for each test, so each one starts with an empty working
  // directory and can check that nothing stays behind in it.
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }
  fs::path put(const fs::path& from, const std::string& relative) { return video_fixtures::copy_to(from, at(relative)); }

  // Fills the typed request directly and skips the option parsing, so fields not set here keep the
  // struct's defaults and can be given values the parser would limit. The folder "out" is only
  // named, not created.
  vfa::VideoFromAudioRequest request_for(std::vector<fs::path> audio, std::vector<fs::path> visuals) {
    vfa::VideoFromAudioRequest request;
    request.inputs = std::move(audio);
    request.visual_inputs = std::move(visuals);
    request.output_dir = at("out");
    return request;
  }
};

TEST_F(VideoFromAudioTest, PlanNamesOutputsByDestinationMode) {
  put(kit("short.wav"), "music/a/b.wav");
  const fs::path song = put(kit("short.wav"), "music/song.wav");
  const fs::path red = put(kit("red.png"), "pics/red.png");

  // The song is reached twice, once through its folder and once by itself. Both uses count, and
  // the plan gives them different names. A file below the chosen folder keeps its subfolder in the
  // output, here "a".
  vfa::VideoFromAudioRequest request = request_for({at("music"), song}, {red});
  auto plan = vfa::build_video_from_audio_plan(request);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  // The folder's two files and the file chosen again directly, in path order.
  ASSERT_EQ(plan->outputs.size(), 3u);
  EXPECT_EQ(plan->outputs[0], at("out") / "a/b-from-audio.mp4");
  EXPECT_EQ(plan->outputs[1], at("out") / "song-from-audio.mp4");
  EXPECT_EQ(plan->outputs[2].parent_path(), at("out"));
  EXPECT_TRUE(plan->outputs[2].filename().string().starts_with("song-from-audio-from-audio-"))
      << plan->outputs[2] << ": the second use of a name gets the conflict marker";
  EXPECT_EQ(plan->output_root, at("out").string());
  EXPECT_EQ(plan->summary, "Create video for 3 audio input(s).");
  EXPECT_NEAR(plan->audio_durations[0], 0.6, 0.05);

  request = request_for({song}, {red});
  // In this mode the video goes beside its audio, and the output folder that request_for still
  // sets is not used. A suffix of blanks counts as no suffix and falls back to the default
  // "-from-audio".
  request.destination_mode = DestinationMode::in_place_suffix;
  request.destination_suffix = "   ";
  plan = vfa::build_video_from_audio_plan(request);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->outputs, std::vector<fs::path>{at("music/song-from-audio.mp4")});
  EXPECT_EQ(plan->output_root, at("music").string());
}

TEST_F(VideoFromAudioTest, PlanKeepsOnlyReadableMediaAndRefusesInOrder) {
  const fs::path good = put(kit("short.wav"), "in/b-good.wav");
  const fs::path fake = at("in/a-fake.mp3");
  test_support::write_file(fake, "not sound");
  // ffprobe's last line, its path said as the file's name.
  const std::string kNotSound =
      "The file could not be read as a media file, so no video was made from it. a-fake.mp3: Invalid argument";
  const fs::path red = put(kit("red.png"), "in/red.png");
  const fs::path clip = put(video_fixtures::clips().with_sound, "in/clip.mov");
  const fs::path broken_clip = put(video_fixtures::clips().damaged, "in/broken.mp4");

  // The unreadable file sorts before the good one, so the plan has to carry on past it. Of the six
  // visuals two are kept: the first use of the picture and the clip. Unreadable audio is named in
  // not_taken, whereas visuals that cannot be used are passed over in silence.
  vfa::VideoFromAudioRequest request = request_for({fake, good}, {red, at("in/missing.png"), broken_clip, clip, red,
                                                                  at("in/notes.txt")});
  auto plan = vfa::build_video_from_audio_plan(request);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->audio_inputs, std::vector<fs::path>{good});
  // The one it cannot take is named with ffprobe's verdict, never dropped.
  ASSERT_EQ(plan->not_taken.size(), 1u);
  EXPECT_EQ(plan->not_taken[0].input, fake);
  EXPECT_EQ(plan->not_taken[0].reason, kNotSound);
  ASSERT_EQ(plan->visuals.size(), 2u) << "the missing, broken, repeated and unsupported ones are passed over";
  EXPECT_EQ(plan->visuals[0].path, red);
  // A picture gets the request's default of 20 seconds; a clip below gets the length ffprobe
  // measured.
  EXPECT_EQ(plan->visuals[0].duration_seconds, 20);
  EXPECT_EQ(plan->visuals[1].kind, VisualKind::video);
  EXPECT_NEAR(plan->visuals[1].duration_seconds, 1.0, 0.1);

  struct Row {
    std::vector<fs::path> audio;
    std::vector<fs::path> visuals;
    DestinationMode mode;
    std::optional<fs::path> folder;
    std::string expected;
  };
  // Each row breaks one thing and leaves the rest usable, so the sentence can only come from the
  // check it names. An audio list with no supported extension and one whose files cannot be read
  // give different sentences. The file system root is refused as an output folder with the same
  // words as no folder at all.
  const Row rows[] = {
      {{at("in/notes.txt")}, {red}, DestinationMode::output_directory, at("out"),
       "No supported audio files were found in the selected items."},
      {{fake}, {red}, DestinationMode::output_directory, at("out"),
       "No readable audio files were found in the selected items. 'a-fake.mp3': " + kNotSound},
      {{good}, {broken_clip, at("in/notes.txt")}, DestinationMode::output_directory, at("out"),
       "No supported images or videos were found in the selected items."},
      {{good}, {red}, DestinationMode::new_folder, std::nullopt, "Choose the folder where the videos should be saved."},
      {{good}, {red}, DestinationMode::output_directory, fs::path("/"),
       "Choose the folder where the videos should be saved."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    vfa::VideoFromAudioRequest refused = request_for(row.audio, row.visuals);
    refused.destination_mode = row.mode;
    refused.output_dir = row.folder;
    auto answer = vfa::build_video_from_audio_plan(refused);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, row.expected);
  }
}

// A WAV cut short after its first bytes beside a whole one: the job makes
// the one video it can and names the other with ffprobe's verdict.
TEST_F(VideoFromAudioTest, AnAudioFileFfprobeCannotReadIsNamedWithWhyBesideTheVideoOfTheGoodOne_ThroughTheDriver) {
  const fs::path good = put(kit("short.wav"), "in/good.wav");
  const fs::path cut = at("in/cut.wav");
  // A plain PCM WAV header is 44 bytes long, so 30 bytes end inside it, before any sample.
  test_support::write_file(cut, test_support::read_file(good).substr(0, 30));
  const fs::path red = put(kit("red.png"), "in/red.png");

  const auto complete = invoke_driver::run_job(
      {{"tool_id", "video_from_audio"}, {"inputs", {at("in").string()}}, {"visual_inputs", {red.string()}},
       {"urls", util::Json::array()}, {"dry_run", false}, {"output_dir", at("out").string()},
       {"options", {{"destination_mode", "output_directory"}}}});
  ASSERT_TRUE(complete);
  const util::Json& result = (*complete)["result"];
  EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
  // The job ends as "finished" because one video was made, and "partial" marks that an input was
  // left out. The picture lies in the same input folder but is not counted: two files are
  // discovered, not three.
  EXPECT_EQ(result["partial"], true) << result.dump();
  EXPECT_EQ(result["file_names"], util::Json::parse(R"(["good-from-audio.mp4"])"));
  EXPECT_EQ(result["files_discovered"], 2);
  EXPECT_EQ(result["skipped_file_names"], util::Json::parse(R"(["cut.wav"])"));
  ASSERT_EQ(result["skipped_reasons"].size(), 1u) << result.dump();
  EXPECT_EQ(result["skipped_reasons"][0],
            "The file could not be read as a media file, so no video was made from it. "
            "cut.wav: Invalid data found when processing input");
  EXPECT_TRUE(probe(at("out/good-from-audio.mp4")).first("video"));
  EXPECT_FALSE(fs::exists(at("out/cut-from-audio.mp4")));
}

// An ffprobe that cannot start judges no file: the job says the check could
// not run and names every audio file with that reason, never "no readable
// audio".
TEST_F(VideoFromAudioTest, EveryAudioFileIsNamedAsNotCheckedNotAsUnreadable_WithFfprobeStandInThatCannotStart) {
  const fs::path first = put(kit("short.wav"), "in/a.wav");
  const fs::path second = put(kit("short.wav"), "in/b.wav");
  const fs::path red = put(kit("red.png"), "in/red.png");
  StandInTools tools;
  // The script's own status never matters. The chmod after this removes the execute bits, so
  // starting it fails with EACCES, the error quoted in the expected reason. This tests a program
  // that cannot start, as opposed to one that runs and rejects a file.
  tools.add_instead("ffprobe", "exit 0");
  ::chmod(tools.file("ffprobe").c_str(), 0644);

  const auto complete = invoke_driver::run_job(
      {{"tool_id", "video_from_audio"}, {"inputs", {first.string(), second.string()}},
       {"visual_inputs", {red.string()}}, {"urls", util::Json::array()}, {"dry_run", false},
       {"output_dir", at("out").string()}, {"options", {{"destination_mode", "output_directory"}}}});
  ASSERT_TRUE(complete);
  const util::Json& result = (*complete)["result"];
  EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
  const std::string message = result["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("None of the selected audio files could be checked because ffprobe could not run."))
      << message;
  EXPECT_EQ(message.find("No readable audio"), std::string::npos) << message;
  EXPECT_EQ(result["skipped_file_names"], util::Json::parse(R"(["a.wav","b.wav"])"));
  const std::string not_checked =
      "The file could not be checked because ffprobe could not run, so nothing made from it was kept. "
      "Helper 'ffprobe' could not be started: " + util::system_error_text(EACCES) + ".";
  EXPECT_EQ(result["skipped_reasons"], (util::Json{not_checked, not_checked})) << result.dump();
  // The output folder may be absent or present but empty; both mean that nothing was made.
  EXPECT_FALSE(fs::exists(at("out")) && !fs::is_empty(at("out"))) << "nothing is made";
}

TEST_F(VideoFromAudioTest, PlanRefusesAnOutputThatIsItsAudioFile) {
  const fs::path song = put(kit("short.wav"), "in/song.wav");
  fs::create_directories(at("out"));
  // A link in the output's place that leads back to the audio file.
  fs::create_symlink(song, at("out/song-x.mp4"));
  vfa::VideoFromAudioRequest request = request_for({song}, {put(kit("red.png"), "in/red.png")});
  request.destination_suffix = "-x";
  // With the timestamp marker on, a taken name would lead to a different output name. Turning it
  // off keeps song-x.mp4 as the target, so the plan has to follow the link and find that it ends
  // at the audio file, though the two paths are spelled differently.
  request.conflict_adds_timestamp = false;
  auto plan = vfa::build_video_from_audio_plan(request);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message, "Output path '" + at("out/song-x.mp4").string() + "' would overwrite the input file.");

  request.destination_suffix = "/../x";
  EXPECT_FALSE(vfa::build_video_from_audio_plan(request).ok()) << "a suffix may not lead out of the folder";
}

TEST_F(VideoFromAudioTest, ThreeSecondsOfSineWithTwoPicturesMakeAVideoAsLongAsTheSound) {
  const fs::path song = put(kit("sine3.wav"), "in/sine.wav");
  const fs::path red = put(kit("red.png"), "in/red.png");
  const fs::path blue = put(kit("blue.jpg"), "in/blue.jpg");
  StandInTools tools;
  tools.log_around("ffmpeg");
  vfa::VideoFromAudioRequest request = request_for({song}, {red, blue});
  // With 1 second pictures and a 0.3 second fade the entries start at 0, 0.7, 1.4 and 2.1, the
  // last cut to 0.9. That is red, blue, red, blue: four showings from two picture inputs, and the
  // audio is the third input.
  request.image_duration_seconds = 1;
  request.transition = SlideshowTransition::fade;
  request.transition_duration_seconds = 0.3;
  Recorder recorder;
  const RunResult result = vfa::run_video_from_audio(request, recorder.context());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Your new video file(s) have been saved successfully.");
  EXPECT_EQ(result.summary, "Created 1 video file(s).");
  const fs::path output = at("out/sine-from-audio.mp4");
  EXPECT_EQ(result.output_path, output.string());
  EXPECT_EQ(result.file_names, std::vector<std::string>{"sine-from-audio.mp4"});
  EXPECT_EQ(result.files_discovered, 1);
  EXPECT_EQ(result.bytes_before, static_cast<int64_t>(fs::file_size(song)));
  EXPECT_EQ(result.bytes_after, static_cast<int64_t>(fs::file_size(output)));
  EXPECT_EQ(result.output_root, at("out").string());

  const video_fixtures::Probe made = probe(output);
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  EXPECT_EQ(made.first("video")->codec, "h264");
  EXPECT_EQ(made.first("video")->width, 1280);
  EXPECT_EQ(made.first("video")->height, 720);
  EXPECT_EQ(made.first("video")->pixel_format, "yuv420p");
  EXPECT_EQ(made.first("audio")->codec, "aac");
  EXPECT_NEAR(made.duration, 3.0, 0.1);

  const auto calls = tools.logged_calls("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(input_count(calls[0]), 3u) << "pictures shown four times are still two inputs";
  EXPECT_NE(value_after(calls[0], "-filter_complex").find("xfade=transition=fade:duration=0.3"), std::string::npos);
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());

  // The files share the stretch of the overall bar from 0.2 to 0.95. With a single file it covers
  // the whole stretch, so the bar goes from one edge to the other.
  EXPECT_EQ(lines_of(file_edges(recorder.reports())),
            (std::vector<std::string>{"'Creating 1 video file(s)...' 0.2",
                                      "'Creating video 1 of 1...' 0.2 done=0 of=1 file=sine.wav at=0",
                                      "'Creating video 1 of 1...' 0.95 done=0 of=1 file=sine.wav at=1"}));
  std::vector<float> bar;
  // Some reports carry no progress for the file, such as the opening one, so only those with a
  // value are collected.
  for (const auto& report : recorder.reports()) {
    if (report.current_file_progress) bar.push_back(*report.current_file_progress);
  }
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << "the file's bar only moves forward";
}

TEST_F(VideoFromAudioTest, AClipShownThreeTimesIsOneSplitInput_WithLoggingStandIn) {
  const fs::path song = put(kit("sine3.wav"), "in/sine.wav");
  const fs::path clip = put(video_fixtures::clips().with_sound, "in/clip.mp4");
  StandInTools tools;
  tools.log_around("ffmpeg");
  // The clip lasts about one second and no transition is set, so it is shown three times to fill
  // three seconds. The empty context also shows that a run works without a progress listener or
  // cancel flag.
  const RunResult result = vfa::run_video_from_audio(request_for({song}, {clip}), tools::run::RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  const auto calls = tools.logged_calls("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(input_count(calls[0]), 2u);
  // The split follows the input directly with no scaling in between, since a clip is framed after
  // it is split.
  EXPECT_NE(value_after(calls[0], "-filter_complex").find("[0:v]split=3[s0_0][s0_1][s0_2]"), std::string::npos);
  const video_fixtures::Probe made = probe(at("out/sine-from-audio.mp4"));
  ASSERT_TRUE(made.first("video"));
  EXPECT_EQ(made.first("video")->width, 1280);
  EXPECT_NEAR(made.duration, 3.0, 0.1);
}

TEST_F(VideoFromAudioTest, FailuresSkipTheirAudioAndTheBatchGoesOn) {
  const fs::path first = put(kit("short.wav"), "in/a.wav");
  const fs::path second = put(kit("short.wav"), "in/b.wav");
  const fs::path blip = put(kit("blip.wav"), "in/c-blip.wav");
  const fs::path red = put(kit("red.png"), "in/red.png");

  {
    SCOPED_TRACE("the second file fails in ffmpeg; a sound too short for a picture is skipped with a note");
    StandInTools tools;
    // The failure is tied to the path of b.wav among ffmpeg's arguments, so the first file still
    // goes to a working ffmpeg.
    tools.fail_when("ffmpeg", "*/in/b.wav*", "broken here");
    Recorder recorder;
    const RunResult result = vfa::run_video_from_audio(request_for({first, second, blip}, {red}), recorder.context());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.output_count, 1);
    EXPECT_EQ(result.file_names, std::vector<std::string>{"a-from-audio.mp4"});
    EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{"b.wav", "c-blip.wav"}));
    // Names and reasons are parallel lists: the entry at one index explains the file at the same
    // index. ffmpeg's failure appears only here, while the "too short" sentence is repeated in the
    // summary.
    EXPECT_EQ(result.skipped_reasons, (std::vector<std::string>{"ffmpeg could not make this video. broken here",
                                                                "'c-blip.wav' is too short to make a video from."}));
    EXPECT_EQ(result.summary, "Created 1 video file(s). 'c-blip.wav' is too short to make a video from.");
    EXPECT_EQ(result.files_discovered, 3);
    // Three files share 0.75 of the bar, 0.25 each: 0.2, 0.45, 0.7. A file that fails never
    // reports its own end, so b.wav and the blip have no at=1 line, yet the next file still starts
    // at its proper place.
    EXPECT_EQ(lines_of(file_edges(recorder.reports())),
              (std::vector<std::string>{"'Creating 3 video file(s)...' 0.2",
                                        "'Creating video 1 of 3...' 0.2 done=0 of=3 file=a.wav at=0",
                                        "'Creating video 1 of 3...' 0.45 done=0 of=3 file=a.wav at=1",
                                        "'Creating video 2 of 3...' 0.45 done=1 of=3 file=b.wav at=0",
                                        "'Creating video 3 of 3...' 0.7 done=2 of=3 file=c-blip.wav at=0"}));
    EXPECT_FALSE(fs::exists(at("out/b-from-audio.mp4")));
    EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty()) << "a failed file's temporary";
  }
  {
    SCOPED_TRACE("every file fails");
    StandInTools tools;
    tools.fail_when("ffmpeg", "*", "broken");
    // Here one file fails in ffmpeg and the other is too short. With no video made at all the
    // result itself is a failure, though both files are still listed with their reasons.
    const RunResult result = vfa::run_video_from_audio(request_for({first, blip}, {red}), tools::run::RunContext{});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "None of the selected audio files could be turned into video. Check your files and try again. "
              "'c-blip.wav' is too short to make a video from.");
    EXPECT_TRUE(result.file_names.empty());
    EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{"a.wav", "c-blip.wav"}));
    EXPECT_EQ(result.skipped_reasons, (std::vector<std::string>{"ffmpeg could not make this video. broken",
                                                                "'c-blip.wav' is too short to make a video from."}));
  }
}

TEST_F(VideoFromAudioTest, APictureFfmpegCannotDecodeGivesNoVideoOfSoundAlone) {
  const fs::path song = put(kit("short.wav"), "in/song.wav");
  const fs::path whole = at("in/whole.webp");
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", whole.string()}));
  const fs::path damaged = at("in/damaged.webp");
  test_support::write_file(damaged, test_support::read_file(whole).substr(0, 30));
  // This ffmpeg writes animated WebP but cannot decode it.
  const fs::path animated = at("in/animated.webp");
  ASSERT_TRUE(video_fixtures::run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=s=64x64:d=1:r=5", "-c:v", "libwebp_anim", "-loop", "0", animated.string()}));
  // Both files have a supported extension, so the plan lets them in and the trouble only shows
  // when ffmpeg runs. The sound is good in both cases; without the failure the result could be a
  // file holding nothing but that sound.
  for (const fs::path& picture : {damaged, animated}) {
    SCOPED_TRACE(picture.filename().string());
    const RunResult result = vfa::run_video_from_audio(request_for({song}, {picture}), tools::run::RunContext{});

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"song.wav"});
    ASSERT_EQ(result.skipped_reasons.size(), 1u);
    // This ffmpeg gives up on both; a sentence and ffmpeg's last words, not a success.
    EXPECT_TRUE(result.skipped_reasons[0].starts_with("ffmpeg could not make this video. ")) << result.skipped_reasons[0];
    // The reason must go on after the fixed sentence, which means ffmpeg's own words were added.
    // The next check makes sure those words don't carry the working directory's path.
    EXPECT_GT(result.skipped_reasons[0].size(), std::string("ffmpeg could not make this video. ").size());
    EXPECT_EQ(result.skipped_reasons[0].find(work_.path().string()), std::string::npos) << "no path in the reason";
    EXPECT_FALSE(fs::exists(at("out")) && !fs::is_empty(at("out"))) << "nothing is placed";
    EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
  }
}

TEST_F(VideoFromAudioTest, AVideoOfSoundAloneIsFailedAndNotPlaced_WithPictureDroppingStandIn) {
  // ffmpeg ends with status 0 and its video holds the sound alone, as with a
  // picture it could not decode: the stand-in keeps only the sound of what
  // the real ffmpeg made.
  StandInTools tools;
  const std::string real = StandInTools::real("ffmpeg").string();
  // The script runs the real program with all arguments and passes on a failure. The empty loop
  // then leaves the last argument, the output path, in "last". The second run copies only the
  // sound into a side file, and mv puts it in the output's place. -f mp4 is needed because the
  // ".sound" ending tells ffmpeg no format.
  tools.add_instead("ffmpeg", real + " \"$@\" || exit $?\nfor last; do :; done\n" + real +
                                  " -v error -y -i \"$last\" -map 0:a -c copy -f mp4 \"$last.sound\" && "
                                  "mv \"$last.sound\" \"$last\"");
  const fs::path song = put(kit("short.wav"), "in/song.wav");
  const fs::path red = put(kit("red.png"), "in/red.png");

  const RunResult result = vfa::run_video_from_audio(request_for({song}, {red}), tools::run::RunContext{});

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"song.wav"});
  // The exit status is 0 here, so the missing picture can only be noticed by looking into the file
  // that was written.
  EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{"The new file has no picture, so it was not kept."});
  EXPECT_FALSE(fs::exists(at("out/song-from-audio.mp4")));
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty()) << "the bad file is removed";
}

// An MP3 whose header (the frame count of its Info frame) promises twice
// the frames it holds: ffprobe reports the promised length, and ffmpeg makes
// a video that long from a sound half as long, ending with status 0. The
// video's sound is held to the length the audio tools hold theirs to, so
// both refuse the file with the same promised length.
TEST_F(VideoFromAudioTest, AnMp3WhoseHeaderPromisesTwiceItsSoundMakesNoVideo_ThroughTheDriver) {
  const fs::path whole = at("made/whole.mp3");
  fs::create_directories(whole.parent_path());
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:d=2", "-ac", "1",
                                          "-c:a", "libmp3lame", "-b:a", "32k", whole.string()}));
  std::string bytes = test_support::read_file(whole);
  // The tag in the first MP3 frame reads "Info" for constant bit rate and "Xing" for variable. A
  // match beyond the first 512 bytes is taken as chance and the other word is tried. If neither is
  // found, npos is a huge number and fails the limit below as well.
  std::size_t info = bytes.find("Info");
  if (info == std::string::npos || info > 512) info = bytes.find("Xing");
  ASSERT_LT(info, 512u) << "no Info frame";
  // Four bytes of flags follow the four letter tag, highest byte first, so the lowest bit of the
  // byte at offset 7 says whether a frame count is present. Without it, the bytes at offset 8
  // would mean something else and must not be changed.
  ASSERT_TRUE(static_cast<unsigned char>(bytes[info + 7]) & 1) << "the Info frame holds no frame count";
  uint32_t frames = 0;
  // The count is big-endian, so it is built up from the highest byte. It is written back from the
  // lowest byte up: a count of 78, for instance, is 00 00 00 4E and becomes 156, 00 00 00 9C.
  for (int k = 0; k < 4; ++k) frames = frames << 8 | static_cast<unsigned char>(bytes[info + 8 + k]);
  frames *= 2;
  for (int k = 3; k >= 0; --k, frames >>= 8) bytes[info + 8 + k] = static_cast<char>(frames & 0xff);
  const fs::path claims = at("made/claims-twice.mp3");
  test_support::write_file(claims, bytes);
  // The expected refusals are built from ffprobe's own reading, and the check below confirms that
  // the doubled count really changed it.
  const double promised = probe(claims).duration;
  ASSERT_NEAR(promised, 2 * probe(whole).duration, 0.1) << "ffprobe reads the header's length";

  struct Row {
    fs::path audio;
    bool made;
    const char* why;
  };
  // The whole file runs first as the control: the same steps must succeed when the header is true,
  // so the second refusal can only come from the changed count.
  for (const Row& row : {Row{whole, true, "the whole MP3"}, Row{claims, false, "the MP3 that claims twice its sound"}}) {
    SCOPED_TRACE(row.why);
    // Both passes use the name song.mp3 and expect the same output name. Clearing both folders
    // keeps the first pass's video from taking that name or counting as an output of the second.
    fs::remove_all(at("in"));
    fs::remove_all(at("out"));
    const fs::path song = video_fixtures::copy_to(row.audio, at("in/song.mp3"));
    const fs::path red = put(kit("red.png"), "in/red.png");
    const auto complete = invoke_driver::run_job(
        {{"tool_id", "video_from_audio"}, {"inputs", {song.string()}}, {"visual_inputs", {red.string()}},
         {"urls", util::Json::array()}, {"dry_run", false}, {"output_dir", at("out").string()},
         {"options", {{"destination_mode", "output_directory"}}}});
    ASSERT_TRUE(complete);
    const util::Json reasons = (*complete)["result"]["skipped_reasons"];
    if (row.made) {
      EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
      const video_fixtures::Probe made = probe(at("out/song-from-audio.mp4"));
      ASSERT_TRUE(made.first("video") && made.first("audio"));
      EXPECT_NEAR(made.first("video")->duration, 2.0, 0.1);
      EXPECT_NEAR(made.first("audio")->duration, 2.0, 0.1);
      continue;
    }
    EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
    ASSERT_EQ(reasons.size(), 1u);
    const std::string reason = reasons[0].get<std::string>();
    // The promised length is shown rounded to thousandths of a second, so the test rounds the same
    // way before turning it into text. The measured length is only matched up to "2." because its
    // decimals depend on the encoder.
    const std::string ending = " seconds instead of " + util::number_text(std::round(promised * 1000) / 1000) +
                               ", so it was not kept.";
    EXPECT_TRUE(reason.starts_with("The sound of the new file lasts 2.")) << reason;
    EXPECT_TRUE(reason.ends_with(ending)) << reason;
    EXPECT_FALSE(fs::exists(at("out")) && !fs::is_empty(at("out"))) << "nothing is placed";

    // The audio converter refuses the same file for the same length.
    const auto converted = invoke_driver::run_job({{"tool_id", "audio_convert"}, {"inputs", {song.string()}},
                                                   {"urls", util::Json::array()}, {"dry_run", false},
                                                   {"preset", "music_ogg"}, {"options", util::Json::object()}});
    ASSERT_TRUE(converted);
    ASSERT_EQ((*converted)["result"]["skipped_reasons"].size(), 1u);
    const std::string refused = (*converted)["result"]["skipped_reasons"][0].get<std::string>();
    EXPECT_TRUE(refused.starts_with("The new file lasts 2.")) << refused;
    EXPECT_TRUE(refused.ends_with(ending)) << refused;
  }
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

TEST_F(VideoFromAudioTest, CancelStopsAnAudioProbeAtOnce_WithSlowFfprobeStandIn) {
  const fs::path song = put(kit("short.wav"), "in/song.wav");
  StandInTools tools;
  const fs::path started = tools.file("ffprobe.started");
  const fs::path finished = tools.file("ffprobe.finished");
  // A probe that would take a minute and marks both ends.
  tools.add_instead("ffprobe", ": > '" + started.string() + "'; sleep 60; : > '" + finished.string() + "'");
  Recorder recorder;
  std::thread canceller([&] {
    EXPECT_TRUE(video_fixtures::wait_for_file(started));
    recorder.cancel->store(true, std::memory_order_release);
  });

  const RunResult result =
      vfa::run_video_from_audio(request_for({song}, {put(kit("red.png"), "in/red.png")}), recorder.context());
  // The thread must be joined before it goes out of scope, since destroying a running std::thread
  // ends the program.
  canceller.join();

  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, kStopped);
  EXPECT_FALSE(fs::exists(finished)) << "the probe was ended, not waited for";
}

TEST_F(VideoFromAudioTest, OverwriteModeNeverReplacesAPictureOrClipOfTheJob) {
  // With the marker off, an existing file would normally be replaced under the plain name. Here
  // that file is also a visual of the same job, so the plan must choose another name. Writing in
  // place would destroy the clip while ffmpeg reads it.
  const fs::path song = put(kit("short.wav"), "in/song.wav");
  // The clip shown is where the video would go.
  const fs::path clip = put(video_fixtures::clips().with_sound, "out/song-from-audio.mp4");
  const std::string clip_bytes = test_support::read_file(clip);
  vfa::VideoFromAudioRequest request = request_for({song}, {clip});
  request.conflict_adds_timestamp = false;

  const RunResult result = vfa::run_video_from_audio(request, tools::run::RunContext{});

  ASSERT_TRUE(result.ok) << result.message;
  // The comparison is done inside EXPECT_TRUE so that a failure does not print both videos' bytes,
  // as EXPECT_EQ would.
  EXPECT_TRUE(test_support::read_file(clip) == clip_bytes) << "the clip the job read is untouched";
  ASSERT_EQ(result.file_names.size(), 1u);
  EXPECT_NE(result.file_names[0], "song-from-audio.mp4");
  EXPECT_TRUE(probe(at("out") / result.file_names[0]).first("video"));
}

TEST_F(VideoFromAudioTest, AnExistingVideoIsNeverReplaced) {
  const fs::path song = put(kit("short.wav"), "in/song.wav");
  const fs::path taken = at("out/song-from-audio.mp4");
  // The content is plain text, not a video: that the name is taken is enough to make the run
  // choose another.
  test_support::write_file(taken, "keep me");
  const RunResult result =
      vfa::run_video_from_audio(request_for({song}, {put(kit("red.png"), "in/red.png")}), tools::run::RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(test_support::read_file(taken), "keep me");
  // "from-audio" appears twice because the suffix is already part of the name when the conflict
  // marker, the same words and 14 digits, is added.
  EXPECT_TRUE(std::regex_match(result.file_names.at(0), std::regex("song-from-audio-from-audio-[0-9]{14}\\.mp4")))
      << result.file_names.at(0);
}

TEST_F(VideoFromAudioTest, CancelKillsFfmpegAndLeavesNoTemporary_WithHangingFfmpegStandIn) {
  const fs::path song = put(kit("short.wav"), "in/song.wav");
  StandInTools tools;
  // The returned mark is waited for below, so the cancel comes while ffmpeg is running and its
  // temporary file may already exist.
  const fs::path mark = tools.hang_when("ffmpeg", "*");
  Recorder recorder;
  std::thread canceller([&] {
    EXPECT_TRUE(video_fixtures::wait_for_file(mark));
    recorder.cancel->store(true, std::memory_order_release);
  });
  const RunResult result =
      vfa::run_video_from_audio(request_for({song}, {put(kit("red.png"), "in/red.png")}), recorder.context());
  canceller.join();
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, kStopped);
  // A stopped run reports neither finished videos nor inputs left to do.
  EXPECT_TRUE(result.file_names.empty() && result.pending_input_paths.empty());
  EXPECT_FALSE(fs::exists(at("out/song-from-audio.mp4")));
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

// The page's golden requests, run by the core as jobs on real files.
TEST_F(VideoFromAudioTest, TheGoldenRequestsRunAsJobs) {
  for (const char* name : {"video_from_audio-default.json", "video_from_audio-long-images.json"}) {
    SCOPED_TRACE(name);
    const fs::path in_root = at(std::string(name) + "/in");
    const fs::path out_root = at(std::string(name) + "/out");
    // The fixture's paths are set below these two folders, so each request works in its own part
    // of the working directory.
    const std::string text = test_support::load_job_request_fixture(test_support::job_request_fixture_dir() / name,
                                                                    in_root.native(), out_root.native());
    auto parsed = job_manager::parse_start_job_request(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    for (const fs::path audio : parsed->inputs) {
      // The names say mp3 or wav; each is made as its name says.
      ASSERT_TRUE(make_sine(audio, 0.6));
    }
    // The requests only name their files, so sounds and pictures must be made on disk before the
    // job starts.
    for (const fs::path visual : parsed->visual_inputs) ASSERT_TRUE(make_picture(visual, "green"));

    // Each request gets its own job state and event sink, so the single completion counted below
    // can only belong to this job.
    job_manager::JobManagerState state(tools::run::execute_run);
    test_support::RecordingEventSink sink;
    auto started = job_manager::start_job(state, sink, *parsed);
    ASSERT_TRUE(started.ok()) << started.error().message;
    ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(300)));
    const auto complete = sink.payloads("job-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["state"], "finished") << complete[0].dump();
    const auto& result = complete[0]["result"];
    EXPECT_EQ(result["output_count"], static_cast<int>(parsed->inputs.size()));
    for (const auto& file : result["file_names"]) {
      // A request without an output folder puts its videos beside the audio, which lies in the
      // input folder.
      const fs::path folder = parsed->output_dir ? fs::path(*parsed->output_dir) : in_root;
      const video_fixtures::Probe made = probe(folder / file.get<std::string>());
      ASSERT_TRUE(made.first("video")) << file;
      EXPECT_EQ(made.first("video")->width, 1280);
      EXPECT_NEAR(made.duration, 0.6, 0.1);
    }
  }
  // The records are read after both jobs. Exactly two means one per job, and the size is asserted
  // first so that at(0) has an entry to return.
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(records->at(0).tool, state::activity::ActivityTool::VideoFromAudio);
}

}  // namespace
