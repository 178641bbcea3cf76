// Video merge: the option and graph tables, the order-independent stream
// signature, and runs on the real ffmpeg and ffprobe with tiny clips: the
// fast combine, re-encoding with and without transitions, and the failures.
// Stand-in scripts appear only to make ffmpeg fail, hang or log its
// arguments; the logging one always runs the real program.

#include "tools/video/video_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "programs/invoke_driver.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/video_join_fixtures.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace vm = tools::video_merge;
using test_support::ScopedTempDir;
using tools::run::RunRequest;
using tools::run::RunResult;
using video_fixtures::clips;
using video_fixtures::probe;
using video_fixtures::StandInTools;
using video_join_fixtures::input_count;
using video_join_fixtures::lines_of;
using video_join_fixtures::Recorder;
using video_join_fixtures::value_after;
using vm::MergeTransition;

constexpr const char* kCouldNotCombine = "Could not combine the selected videos.";

// The paths are made up and no test that uses them creates the files, so these requests suit only
// code that reads options and builds plans. A count of 1 is allowed, to reach the refusal for too
// few clips.
RunRequest run_request(std::size_t clips, std::map<std::string, std::string> options) {
  RunRequest request;
  request.tool_id = "video_merge";
  // Inside this function the parameter hides the `clips()` fixture function brought in above, so
  // `clips` is a plain number here.
  for (std::size_t i = 0; i < clips; ++i) request.inputs.push_back("/in/" + std::to_string(i) + ".mp4");
  request.output = "/out/merged.mp4";
  request.options = std::move(options);
  return request;
}

// ---------------------------------------------------------------------------
// Request and plan

TEST(VideoMergeRequest, OptionsReadAsTheTableSays) {
  using T = MergeTransition;
  // `transitions` and `lengths` are the expected vectors, not input. They fill up differently:
  // without its option the transition list stays empty, while the length list gets one entry of 1
  // second for each gap.
  struct Row {
    std::size_t clips;
    std::map<std::string, std::string> options;
    std::vector<T> transitions;
    std::vector<float> lengths;
    bool stream_copy;
    const char* why;
  };
  // Four clips have three gaps, hence {1, 1, 1}. In "fade,,wipe" the empty middle piece becomes
  // none instead of vanishing; if it were dropped, the wipe would slide from the third gap to the
  // second. Only the exact text "false" turns the stream copy off.
  const Row rows[] = {
      {4, {}, {}, {1, 1, 1}, true, "defaults: one length per gap"},
      {4, {{"gap_transitions", "fade,,wipe"}}, {T::fade, T::none, T::wipe}, {1, 1, 1}, true, "empty pieces stay"},
      {3, {{"gap_transitions", "Fade , DISSOLVE"}}, {T::fade, T::dissolve}, {1, 1}, true, "trimmed and folded"},
      {3, {{"gap_transitions", "slide,crossfade"}}, {T::slide, T::none}, {1, 1}, true, "unknown words are none"},
      {3, {{"gap_durations", "1.3,-2"}}, {}, {1.3f, -2}, true, "no range check here"},
      {2, {{"prefer_stream_copy", "false"}}, {}, {1}, false, "exactly false"},
      {2, {{"prefer_stream_copy", "False"}}, {}, {1}, true, "case matters"},
      {2, {{"prefer_stream_copy", "0"}}, {}, {1}, true, "0 is not false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto request = vm::video_merge_request_from_run(run_request(row.clips, row.options));
    // Stops the test here on a refusal, because the lines below read through `request`, which then
    // holds no value.
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->gap_transitions, row.transitions);
    // The floats are compared exactly, so "1.3" has to be read as the float nearest to 1.3, the
    // same value as the literal 1.3f.
    EXPECT_EQ(request->gap_durations, row.lengths);
    EXPECT_EQ(request->prefer_stream_copy, row.stream_copy);
    // The same for every row, whatever the options say. It is the text that shows up in the file
    // name when the chosen output already exists.
    EXPECT_EQ(request->unique_substring, "qrdl");
  }
  // The lengths become numbers in ffmpeg's graph: a piece that is not one is refused.
  for (const char* lengths : {"0.5, x ,2", "x", "1,0.5:offset=0"}) {
    SCOPED_TRACE(lengths);
    // The sentence quotes the whole option text, spaces included, and not just the bad piece. In
    // the last case ":offset=0" would add a setting of its own to the xfade filter, where a colon
    // separates the settings, if the piece were passed on as text.
    EXPECT_EQ(vm::video_merge_request_from_run(run_request(3, {{"gap_durations", lengths}})).error().message,
              std::string("'") + lengths + "' is not a valid value for gap_durations.");
  }
  // A transition no clip can hold: longer than a day.
  for (const char* lengths : {"1e308", "1,86400.5"}) {
    SCOPED_TRACE(lengths);
    // 86400.5 is half a second over the limit, and it stands second, so each piece is checked and
    // not just the first. 1e308 is far beyond what a float can hold, yet it gets this sentence and
    // not the one about an invalid value.
    EXPECT_EQ(vm::video_merge_request_from_run(run_request(3, {{"gap_durations", lengths}})).error().message,
              "Choose transitions of at most one day (86,400 seconds).");
  }
  // A single clip is already refused while the request is read, before a plan or a probe is made.
  EXPECT_EQ(vm::video_merge_request_from_run(run_request(1, {})).error().message,
            "Choose at least two videos to combine.");
  RunRequest no_output = run_request(2, {});
  // The output is optional in a run request; emptying it leaves two clips and no place to save
  // them, so the missing output is the only reason to refuse.
  no_output.output.reset();
  EXPECT_EQ(vm::video_merge_request_from_run(no_output).error().message,
            "Choose where the combined video should be saved.");
}

TEST(VideoMergePlan, TransitionsCountOnlyInsideTheGaps) {
  // `uses` and `summary` are checked together, since the wording of the summary has to follow the
  // same decision as the flag.
  struct Row {
    std::size_t clips;
    const char* transitions;
    bool uses;
    const char* summary;
  };
  // Three clips have gaps 0 and 1, so a wipe at index 1 counts. Two clips have gap 0 alone, so a
  // fade at index 1 belongs to no gap and the plan stays a plain join.
  const Row rows[] = {
      {3, "none,none", false, "Combine 3 videos in order."},
      {3, "none,wipe", true, "Combine 3 videos with transitions."},
      {2, "none,fade", false, "Combine 2 videos in order."},  // beyond the last gap
      {2, "", false, "Combine 2 videos in order."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.transitions);
    auto request = vm::video_merge_request_from_run(run_request(row.clips, {{"gap_transitions", row.transitions}}));
    // The plan comes from the request alone: the paths lead to no files, and it still succeeds.
    auto plan = vm::build_video_merge_plan(*request);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->uses_transitions, row.uses);
    EXPECT_EQ(plan->summary, row.summary);
  }
}

// ---------------------------------------------------------------------------
// Probes

TEST(VideoMergeProbe, SignatureIsReadWhateverTheKeyOrder) {
  // As ffprobe 5.1 writes it: codec_name before codec_type, the sample rate as text.
  const std::string json =
      R"({"programs":[],"streams":[)"
      R"({"codec_name":"h264","codec_type":"video","width":160,"height":120,"r_frame_rate":"10/1"},)"
      R"({"codec_name":"aac","codec_type":"audio","sample_rate":"44100","channels":1,"r_frame_rate":"0/0"},)"
      R"({"codec_type":"video","codec_name":"mjpeg","width":600,"height":600}],)"
      R"("format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"1.000000"}})";
  // The reader takes the JSON as text, so no program is started and the order of the keys can be
  // chosen freely.
  const auto facts = tools::media_check::read_media_facts(json);
  ASSERT_TRUE(facts);
  const vm::StreamSignature& s = *facts;
  EXPECT_EQ(s.format_name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(s.video_codec, "h264");
  // The sound stream carries "0/0" as its own frame rate and comes after the video, so this also
  // shows that it does not overwrite the picture's rate.
  EXPECT_EQ(s.frame_rate, "10/1");
  EXPECT_EQ(s.width, 160) << "a later picture stream does not change the clip's size";
  EXPECT_EQ(s.height, 120);
  EXPECT_EQ(s.audio_codec, "aac");
  EXPECT_EQ(s.channels, 1);
  // The sample rate arrives as the text "44100" while the channels arrive as a number; both end up
  // as numbers.
  EXPECT_EQ(s.sample_rate, 44100);
  EXPECT_TRUE(s.has_video && s.has_audio);

  // Neither the missing format section nor a width that is no number makes the read fail. The
  // width becomes 0 and the missing sound leaves an empty codec name, so callers have to take
  // these as unknown.
  const auto silent_facts =
      tools::media_check::read_media_facts(R"({"streams":[{"codec_name":"h264","codec_type":"video","width":"abc"}]})");
  ASSERT_TRUE(silent_facts);
  const vm::StreamSignature& silent = *silent_facts;
  EXPECT_FALSE(silent.has_audio);
  EXPECT_EQ(silent.audio_codec, "");
  EXPECT_EQ(silent.width, 0);
}

TEST(VideoMergeProbe, DurationLines) {
  struct Row {
    const char* format;
    std::optional<double> seconds;
    const char* why;
  };
  // A length that cannot be read gives no value instead of 0 and does not make the facts as a
  // whole unreadable. Spaces around the number are enough to refuse it.
  const Row rows[] = {
      {R"({"duration":"N/A"})", std::nullopt, "no length"},
      {R"({"duration":"12.345000"})", 12.345, "as ffprobe writes it"},
      {R"({"duration":"  7.5 "})", std::nullopt, "the text must read as it stands"},
      {R"({"duration":""})", std::nullopt, "an empty text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Wraps the row in the smallest document that still counts as readable: an empty stream list
    // and the format section under test.
    const auto facts = tools::media_check::read_media_facts(std::string(R"({"streams":[],"format":)") + row.format + "}");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->seconds, row.seconds);
  }
}

TEST(VideoMergeProbe, RealH264AacClipQualifiesForTheFastCombine) {
  // This test does not use the fixture class further down, which holds the same object as a
  // member, so it makes its own for as long as the probes run.
  video_fixtures::RealHelperEnvironment helpers;
  const auto clip = vm::probe_clip(clips().with_sound, nullptr);
  ASSERT_TRUE(clip);
  const vm::StreamSignature& signature = clip->signature;
  EXPECT_EQ(signature.video_codec, "h264");
  EXPECT_EQ(signature.audio_codec, "aac");
  EXPECT_EQ(signature.width, video_fixtures::kClipWidth);
  EXPECT_EQ(signature.frame_rate, "10/1");
  EXPECT_EQ(signature.channels, 1);
  EXPECT_EQ(signature.sample_rate, 44100);
  ASSERT_TRUE(clip->duration_seconds);
  // Encoded sound comes in blocks of 1024 samples, about 23 ms at 44100 Hz, so a one-second clip
  // rarely lasts exactly one second.
  EXPECT_NEAR(*clip->duration_seconds, 1.0, 0.1);

  const std::vector<fs::path> both = {clips().with_sound, clips().with_sound};
  // The facts stand in the same order as the paths, because the check matches the two lists by
  // position. An empty answer means that nothing speaks against the fast combine.
  const std::vector<std::optional<vm::ClipFacts>> facts = {vm::probe_clip(both[0], nullptr),
                                                           vm::probe_clip(both[1], nullptr)};
  EXPECT_EQ(vm::fast_combine_refusal(both, facts), std::nullopt);
  EXPECT_FALSE(vm::probe_clip(clips().damaged, nullptr));
}

TEST(VideoMergeProbe, FastCombineRefusalsTable) {
  // Complete and consistent facts. Each refusal below changes this base just enough to cause one
  // reason, so a new field that the check compares needs a value here as well, or every row would
  // be refused for it.
  vm::StreamSignature base;
  base.format_name = "mov,mp4";
  base.video_codec = "h264";
  base.frame_rate = "30/1";
  base.audio_codec = "aac";
  base.width = 1920;
  base.height = 1080;
  base.channels = 2;
  base.sample_rate = 48000;
  base.has_video = base.has_audio = true;
  // Takes the base by reference but changes a copy, so no row sees another row's change.
  const auto with = [&base](auto change) {
    vm::StreamSignature s = base;
    change(s);
    // The length is the same throughout; the rows are about the stream details and the names.
    return std::optional<vm::ClipFacts>(vm::ClipFacts{s, 1.0});
  };
  using S = vm::StreamSignature;
  struct Row {
    std::vector<fs::path> paths;
    std::vector<std::optional<vm::ClipFacts>> facts;
    std::optional<std::string> expected;
  };
  const auto same = with([](S&) {});
  // Clips are counted from 1 in the sentences, so the second entry is "Clip 2", while an
  // unreadable or incomplete clip is named by its path. Zero channels also differ from the base's
  // 2, yet the answer is about missing details: completeness is checked before the clips are
  // compared. In the last row the facts match and only the name is refused.
  const Row rows[] = {
      {{"a", "b"}, {same, same}, std::nullopt},
      {{"a", "b"}, {same, std::nullopt}, "Could not read 'b' to check whether fast combine is possible."},
      {{"a", "b"}, {same, with([](S& s) { s.has_audio = false; })}, "Every clip needs both video and sound for fast combine."},
      {{"a", "b"}, {same, with([](S& s) { s.channels = 0; })}, "Could not read enough details from 'b' for fast combine."},
      {{"a", "b"}, {same, with([](S& s) { s.format_name = "matroska,webm"; })}, "Clip 2 uses a different container format."},
      {{"a", "b"}, {same, with([](S& s) { s.video_codec = "hevc"; })}, "Clip 2 uses a different video codec."},
      {{"a", "b"}, {same, with([](S& s) { s.width = 1280; s.height = 720; })}, "Clip 2 has a different resolution."},
      {{"a", "b"}, {same, with([](S& s) { s.frame_rate = "30000/1001"; })}, "Clip 2 has a different frame rate."},
      {{"a", "b"}, {same, with([](S& s) { s.audio_codec = "mp3"; })}, "Clip 2 uses different sound settings."},
      {{"a", "b"}, {same, with([](S& s) { s.channels = 1; })}, "Clip 2 uses a different number of sound channels."},
      {{"a", "b"}, {same, with([](S& s) { s.sample_rate = 44100; })}, "Clip 2 uses a different sound sample rate."},
      {{"a", "b\nc"}, {same, same}, "Clip 2 has a line break in its name, which fast combine cannot list."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected.value_or("none"));
    // Compares the optional itself, so the first row fails if any sentence comes back at all.
    EXPECT_EQ(vm::fast_combine_refusal(row.paths, row.facts), row.expected);
  }
}

TEST(VideoMergeFastCombine, ListAndArguments) {
  // Inside single quotes the list format has no escape for a quote. The quoted part is closed, a
  // backslash and a quote are written, and a new quoted part is opened: it's becomes 'it'\''s'.
  EXPECT_EQ(vm::concat_list_text({"/v/it's.mp4", "/v/b.mp4"}), "file '/v/it'\\''s.mp4'\nfile '/v/b.mp4'\n");
  // "-safe 0" lets the list name absolute paths, which ffmpeg's concat reader otherwise refuses.
  // The two outputs differ only in their ending: ".MP4" gets the faststart flag in spite of its
  // capitals, ".MKV" does not, since moving the index to the front is a matter for MP4-like files.
  EXPECT_EQ(vm::build_fast_combine_arguments("/t/list.txt", "/o/joined.MP4"),
            (std::vector<std::string>{"-y", "-f", "concat", "-safe", "0", "-i", "/t/list.txt", "-c", "copy",
                                      "-movflags", "+faststart", "/o/joined.MP4"}));
  EXPECT_EQ(vm::build_fast_combine_arguments("/t/list.txt", "/o/joined.MKV"),
            (std::vector<std::string>{"-y", "-f", "concat", "-safe", "0", "-i", "/t/list.txt", "-c", "copy",
                                      "/o/joined.MKV"}));
}

// ---------------------------------------------------------------------------
// Re-encoding graph

vm::ReencodeClip clip_of(const std::string& path, double length, bool audio = true, int width = 640, int height = 360) {
  // Codecs and frame rate keep their default values. Clips made here therefore agree in their
  // rate, and a test that wants a difference has to set it itself.
  vm::StreamSignature s;
  s.has_video = true;
  s.has_audio = audio;
  s.width = width;
  s.height = height;
  return vm::ReencodeClip{path, length, audio, s};
}

std::vector<std::string> graph_of(const std::vector<std::string>& args) {
  // The graph is one argument with its chains separated by semicolons. For clip i the prepared
  // picture is piece 2i and the prepared sound piece 2i + 1; the joins follow after all clips, so
  // with three clips they start at piece 6.
  const std::string graph = value_after(args, "-filter_complex");
  std::vector<std::string> out;
  // The pieces are views into `graph`, which ends with this function, so they are copied into
  // strings of their own.
  for (std::string_view piece : util::split(graph, ';')) out.emplace_back(piece);
  return out;
}

TEST(VideoMergeReencode, TransitionsPerGapFollowTheRunningLength) {
  using T = MergeTransition;
  // The length list is empty, so the fade takes the default of 1 second. It starts at 10 - 1 = 9
  // seconds, and the plain second gap needs no offset because concat simply appends.
  auto args = vm::build_reencode_arguments({clip_of("a.mp4", 10), clip_of("b.mp4", 8), clip_of("c.mp4", 5)},
                                           {T::fade, T::none}, {}, true, "out.mp4");
  ASSERT_TRUE(args.ok()) << args.error().message;
  const auto pieces = graph_of(*args);
  // Three clips give six preparing chains. The faded gap needs two filters, one for picture and
  // one for sound, and the plain gap a single concat for both: three joins.
  ASSERT_EQ(pieces.size(), 6u + 3u);
  // All three clips are 640x360, yet with transitions they are scaled anyway and brought to one
  // rate and time base. xfade refuses inputs that differ in size, frame rate or time base.
  EXPECT_EQ(pieces[0],
            "[0:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,format=yuv420p,"
            "setsar=1,fps=30,settb=AVTB,setpts=PTS-STARTPTS[v0]");
  EXPECT_EQ(pieces[1], "[0:a]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,asetpts=N/SR/TB[a0]");
  EXPECT_EQ(pieces[6], "[v0][v1]xfade=transition=fade:duration=1:offset=9[mv1]");
  EXPECT_EQ(pieces[7], "[a0][a1]acrossfade=d=1[ma1]");
  // concat expects its inputs clip by clip, picture before sound, so the result of the first join
  // stands where a single clip would.
  EXPECT_EQ(pieces[8], "[mv1][ma1][v2][a2]concat=n=2:v=1:a=1[mv2][ma2]");
  // The last 17 arguments, from the first -map to the output path. The number has to grow with the
  // list when an output option is added.
  const std::vector<std::string> tail(args->end() - 17, args->end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-map", "[mv2]", "-map", "[ma2]", "-c:v", "libx264", "-crf", "20", "-preset",
                                            "veryfast", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                                            "out.mp4"}));
  EXPECT_EQ(input_count(*args), 3u);
  EXPECT_EQ(args->back(), "out.mp4");

  // The float nearest to 1.3 is 1.2999999523..., and 3 minus that, worked out as a double, is
  // 1.7000000476837158. Two clips give four preparing chains, so the first join is piece 4. The
  // wipe goes by the name "wipeleft" in ffmpeg.
  auto lengths = vm::build_reencode_arguments({clip_of("a", 3), clip_of("b", 3)}, {T::wipe}, {1.3f}, true, "o.mp4");
  EXPECT_EQ(graph_of(*lengths)[4], "[v0][v1]xfade=transition=wipeleft:duration=1.3:offset=1.7000000476837158[mv1]")
      << "the length is a 32-bit float written short, the offset computed from it widened";
}

TEST(VideoMergeReencode, TemplatesAndSilence) {
  // Both clips are 640x360 and last 2 seconds; the second has no sound, so its silence has to be
  // made exactly as long as the clip.
  auto same = vm::build_reencode_arguments({clip_of("a", 2), clip_of("b", 2, false)}, {}, {}, false, "o.mkv");
  ASSERT_TRUE(same.ok());
  auto pieces = graph_of(*same);
  EXPECT_EQ(pieces[0], "[0:v]format=yuv420p,setsar=1,setpts=PTS-STARTPTS[v0]") << "same size: no scaling";
  // Asking for a sound stream that the clip does not have would make ffmpeg refuse the whole
  // graph. The silence comes from inside the graph, which is why the number of inputs stays at 2.
  EXPECT_EQ(pieces[3], "anullsrc=r=48000:cl=stereo,atrim=duration=2,asetpts=N/SR/TB[a1]") << "never [1:a]";
  EXPECT_EQ(pieces[4], "[v0][a0][v1][a1]concat=n=2:v=1:a=1[outv][outa]");
  EXPECT_EQ(input_count(*same), 2u);

  // As soon as the sizes differ, the frame is 1280x720 and not the size of the first or the
  // largest clip: the 1920x1080 clip is scaled down.
  auto sizes = vm::build_reencode_arguments({clip_of("a", 2, true, 1920, 1080), clip_of("b", 2, true, 1280, 720)}, {},
                                            {}, false, "o.mp4");
  pieces = graph_of(*sizes);
  EXPECT_NE(pieces[0].find("scale=1280:720"), std::string::npos);
  EXPECT_EQ(pieces[0].find("fps=30"), std::string::npos) << "no frame rate change without transitions";
}

TEST(VideoMergeReencode, ClipsOfDifferentFrameRatesAreBroughtToOneRate) {
  // Works on a copy of the clip and needs one that has a signature; the clip without one in the
  // last row is therefore built directly.
  const auto at_rate = [](vm::ReencodeClip clip, const char* rate) {
    clip.signature->frame_rate = rate;
    return clip;
  };
  struct Row {
    std::vector<vm::ReencodeClip> clips;
    bool one_rate;
    bool scaled;
    const char* why;
  };
  // Rate and size are decided apart: the one-frame clip differs in rate alone and so is not
  // scaled. A clip without a signature counts as different in both, because nothing is known that
  // would prove it alike.
  const Row rows[] = {
      {{at_rate(clip_of("a", 7), "30/1"), at_rate(clip_of("b", 7), "30/1")}, false, false, "one rate: kept"},
      {{at_rate(clip_of("a", 7), "30/1"), at_rate(clip_of("b", 0.04, false), "25/1")}, true, false,
       "a one-frame clip of another rate, same size"},
      {{at_rate(clip_of("a", 7, true, 320, 240), "30/1"), at_rate(clip_of("b", 0.5, false, 24, 24), "10/1")}, true,
       true, "a small GIF of another rate and size"},
      {{at_rate(clip_of("a", 7), "30/1"), vm::ReencodeClip{"b", 2, true, std::nullopt}}, true, true,
       "a clip ffprobe could not read: its rate is unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto args = vm::build_reencode_arguments(row.clips, {}, {}, false, "o.mp4");
    ASSERT_TRUE(args.ok()) << args.error().message;
    const auto pieces = graph_of(*args);
    // Pieces 0 and 2 are the pictures of the two clips. Both are checked, since the clip that
    // already runs at 30/1 has to go through the same filters as the other one.
    for (const std::size_t video : {std::size_t{0}, std::size_t{2}}) {
      EXPECT_EQ(pieces[video].find("fps=30,settb=AVTB,") != std::string::npos, row.one_rate) << pieces[video];
      EXPECT_EQ(pieces[video].find("scale=1280:720") != std::string::npos, row.scaled) << pieces[video];
    }
  }
}

TEST(VideoMergeReencode, RefusalsTable) {
  using T = MergeTransition;
  // An empty `lengths` means the default of 1 second for each gap, which is not the same as an
  // explicit 0.
  struct Row {
    std::vector<vm::ReencodeClip> clips;
    std::vector<T> transitions;
    std::vector<float> lengths;
    bool with_transitions;
    std::string expected;
  };
  // A length of 0 stands for unknown. That blocks a clip without sound, whose silence could not be
  // measured out, and it blocks transitions, whose offsets come from the lengths. The 0.8 second
  // clips are shorter than the default 1 second fade. With a usable clip length, a given
  // transition length of 0 is refused and not replaced by the default.
  const Row rows[] = {
      {{clip_of("a", 2)}, {}, {}, false, "Merge needs at least two video files."},
      {{clip_of("a", 2), clip_of("b", 0, false)}, {}, {}, false,
       "Could not determine video length for a clip without sound ('b')."},
      {{clip_of("a", 0), clip_of("b", 2)}, {T::fade}, {}, true,
       "Could not determine video lengths, so transitions could not be applied."},
      {{clip_of("a", 0.8), clip_of("b", 0.8)}, {T::fade}, {}, true,
       "A transition is longer than one of the selected videos. Shorten the transition or choose a longer clip."},
      {{clip_of("a", 2), clip_of("b", 2)}, {T::fade}, {0}, true, "Transition length must be greater than 0 seconds."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    auto args = vm::build_reencode_arguments(row.clips, row.transitions, row.lengths, row.with_transitions, "o.mp4");
    // Has to stop the row when the arguments are built after all, because the next line reads an
    // error that would not exist.
    ASSERT_FALSE(args.ok());
    EXPECT_EQ(args.error().message, row.expected);
  }
}

// ---------------------------------------------------------------------------
// Runs on the real ffmpeg

class VideoMergeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static local, so the clips are made once for the whole process even when the suite is set
    // up again. The second clip is made only if the first one worked, and a failure is remembered
    // as well.
    static const bool made = [] {
      const fs::path dir = kit_dir();
      return video_fixtures::make_clip(dir / "wide.mp4", video_fixtures::kWideWidth, video_fixtures::kWideHeight, true) &&
             video_fixtures::make_clip(dir / "two.mp4", video_fixtures::kClipWidth, video_fixtures::kClipHeight, true,
                                       2.0);
    }();
    ASSERT_TRUE(made);
  }
  // The folder is made on the first call and stays until the program ends. Tests share what is in
  // it, so they copy its clips into their own work folder instead of changing them in place.
  static fs::path kit_dir() {
    static const ScopedTempDir dir;
    return dir.path();
  }

  video_fixtures::RealHelperEnvironment helpers_;
  // googletest builds a new fixture object for each test, so every test starts with an empty work
  // folder and cannot meet another one's output.
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }
  fs::path put(const fs::path& from, const std::string& relative) { return video_fixtures::copy_to(from, at(relative)); }

  vm::VideoMergeRequest request_for(std::vector<fs::path> inputs, const std::string& output) {
    vm::VideoMergeRequest request;
    // This has to come before the inputs are moved away on the next line, as their count would be
    // lost. It needs at least one input: with none, size() - 1 would wrap round to a huge number.
    // The transitions stay empty, which means plain joins.
    request.gap_durations.assign(inputs.size() - 1, 1.0f);
    request.inputs = std::move(inputs);
    request.output = at(output);
    return request;
  }
};

TEST_F(VideoMergeTest, IdenticalClipsTakeTheFastCombineWithOneFfmpegCall_WithLoggingStandIn) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  // The space and the apostrophe take the quoting of the list through the real ffmpeg, not just
  // through a comparison of strings.
  const fs::path b = put(clips().with_sound, "in/it's b.mp4");
  StandInTools tools;
  tools.log_around("ffmpeg");
  Recorder recorder;
  const RunResult result = vm::run_video_merge(request_for({a, b}, "out/joined.mp4"), recorder.context());

  ASSERT_TRUE(result.ok) << result.message << " / " << result.summary;
  EXPECT_EQ(result.message, "Your merged video has been saved successfully.");
  EXPECT_EQ(result.summary, "Finished. Combined the selected videos into one file.");
  EXPECT_EQ(result.output_path, at("out/joined.mp4").string());
  EXPECT_EQ(result.output_count, 1);
  EXPECT_EQ(result.file_names, (std::vector<std::string>{"a.mp4", "it's b.mp4"}));
  // The sizes of all clips added up, set against the size of the one saved file.
  EXPECT_EQ(result.bytes_before, static_cast<int64_t>(fs::file_size(a) + fs::file_size(b)));
  EXPECT_EQ(result.bytes_after, static_cast<int64_t>(fs::file_size(at("out/joined.mp4"))));
  EXPECT_EQ(result.output_root, at("out").string());

  const auto calls = tools.logged_calls("ffmpeg");
  // Probes run ffprobe and are not in this log, so one call means that no re-encoding was started,
  // not even one that was dropped later.
  ASSERT_EQ(calls.size(), 1u) << "fast combine only";
  EXPECT_EQ(value_after(calls[0], "-f"), "concat");
  EXPECT_EQ(value_after(calls[0], "-movflags"), "+faststart");
  const fs::path list = value_after(calls[0], "-i");
  EXPECT_EQ(list.filename(), ".quarrendel-merge-concat.txt");
  // The list has a folder of its own instead of lying beside the clips or the output. The folder
  // has to be gone after the run, not just the file in it.
  EXPECT_TRUE(list.parent_path().filename().string().starts_with(".quarrendel-merge-list-")) << "a private folder";
  EXPECT_FALSE(fs::exists(list.parent_path())) << "list folder left behind";
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());

  const video_fixtures::Probe made = probe(at("out/joined.mp4"));
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  EXPECT_EQ(made.first("video")->width, video_fixtures::kClipWidth) << "stream copy keeps the size";
  EXPECT_NEAR(made.duration, 2.0, 0.2);
  // The whole sequence is compared, so an additional report would fail the test: the fast combine
  // goes from the first step straight to the end.
  EXPECT_EQ(lines_of(recorder.reports()),
            (std::vector<std::string>{"'Getting your video task ready.' 0.05 done=0 of=2",
                                      "'Finished combining videos.' 1 done=2 of=2"}));
}

// The list goes as soon as ffmpeg has read it, while the copy still runs: the
// stand-in keeps the run open after the real ffmpeg ends until the list is gone
// (at most 20 s) and notes what it found.
TEST_F(VideoMergeTest, TheListGoesWhileTheCopyRuns_WithFfmpegStandInThatWaitsForIt) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  const fs::path b = put(clips().with_sound, "in/b.mp4");
  StandInTools tools;
  const fs::path mark = tools.file("list-state");
  // The script remembers the argument that follows "-i", which is the list. It calls the real
  // ffmpeg by its full path, so it cannot start itself, and it hands back the real exit status, so
  // the wait does not change how the run is judged. 400 turns of 0.05 seconds make up the 20
  // seconds.
  tools.add_instead("ffmpeg", R"(prev=; list=
for a in "$@"; do [ "$prev" = "-i" ] && list=$a; prev=$a; done
/usr/bin/ffmpeg "$@"; status=$?
case "$*" in *concat*)
  n=0
  while [ -e "$list" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n + 1)); done
  if [ -e "$list" ]; then echo kept; else echo gone; fi > ')" + mark.string() + R"(' ;;
esac
exit $status)");
  const RunResult result = vm::run_video_merge(request_for({a, b}, "out/joined.mp4"), tools::run::RunContext{});
  ASSERT_TRUE(result.ok) << result.message << " / " << result.summary;
  // "kept" would mean that the list was still there after the full wait.
  EXPECT_EQ(test_support::read_file(mark), "gone\n") << "the list outlived the copy";
  const video_fixtures::Probe made = probe(at("out/joined.mp4"));
  EXPECT_NEAR(made.duration, 2.0, 0.2) << "both clips joined";
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

TEST_F(VideoMergeTest, FastCombineWithRelativeClipsAndAnExistingOutput) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  put(clips().with_sound, "in/b.mp4");
  // An existing file at the chosen output has to survive; the merged video takes a new name beside
  // it.
  test_support::write_file(at("out/joined.MKV"), "keep me");
  StandInTools tools;
  tools.log_around("ffmpeg");
  RunResult result;
  {
    // The current folder belongs to the whole process, so it is put back right after the run and
    // before any check can leave the test early. `result` is declared outside the block for that
    // reason.
    const fs::path here = fs::current_path();
    fs::current_path(at("in"));
    // The list file lives elsewhere; relative names must still find the clips.
    result = vm::run_video_merge(request_for({"a.mp4", "b.mp4"}, "out/joined.MKV"), tools::run::RunContext{});
    fs::current_path(here);
  }
  ASSERT_TRUE(result.ok) << result.message << " / " << result.summary;
  EXPECT_EQ(test_support::read_file(at("out/joined.MKV")), "keep me");
  // The new name is the old stem, the unique text, 14 digits and the ending as the user wrote it,
  // capitals included.
  EXPECT_TRUE(std::regex_match(fs::path(result.output_path).filename().string(),
                               std::regex("joined-qrdl-[0-9]{14}\\.MKV")))
      << result.output_path;
  const auto calls = tools.logged_calls("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), "-movflags"), 0);
  EXPECT_EQ(probe(result.output_path).format, "matroska,webm");
}

TEST_F(VideoMergeTest, ClipsOfTwoSizesAreReencodedToOneFrame_WithLoggingStandIn) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  // The second clip differs in size, which is enough to rule out the fast combine.
  const fs::path b = put(kit_dir() / "wide.mp4", "in/b.mp4");
  StandInTools tools;
  tools.log_around("ffmpeg");
  Recorder recorder;
  const RunResult result = vm::run_video_merge(request_for({a, b}, "out/joined.mp4"), recorder.context());
  ASSERT_TRUE(result.ok) << result.message << " / " << result.summary;

  // The steps; ffmpeg's own progress moves the bar between 0.2 and 0.95.
  std::vector<job::JobProgress> steps;
  std::vector<float> between;
  for (const auto& report : recorder.reports()) {
    // Both limits are left out on purpose: the report at exactly 0.2 announces the re-encoding and
    // the one at 1 the end, so they belong to the steps. How many reports lie between depends on
    // the speed of the machine, so those are checked for their order and their last value only.
    if (report.progress > 0.2f && report.progress < 1.0f) {
      between.push_back(report.progress);
    } else {
      steps.push_back(report);
    }
  }
  EXPECT_EQ(lines_of(steps),
            (std::vector<std::string>{
                "'Getting your video task ready.' 0.05 done=0 of=2",
                "'Clips differ; combining with standard processing. Clip 2 has a different resolution.' 0.2 done=0 of=2",
                "'Finished combining videos.' 1 done=2 of=2"}));
  ASSERT_FALSE(between.empty());
  EXPECT_TRUE(std::is_sorted(between.begin(), between.end()));
  // The last stretch up to 1 is left for the closing report.
  EXPECT_FLOAT_EQ(between.back(), 0.95f) << "the re-encoding ends at its whole share";
  // The copy started while the clips were probed is stopped; one re-encoding follows.
  const auto calls = tools.logged_calls("ffmpeg");
  // The log keeps the order of the calls, so the copy comes first and the re-encoding second. A
  // third call would mean that some work was done twice.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(value_after(calls[0], "-f"), "concat");
  EXPECT_NE(value_after(calls[1], "-filter_complex").find("scale=1280:720"), std::string::npos);
  const video_fixtures::Probe made = probe(at("out/joined.mp4"));
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  EXPECT_EQ(made.first("video")->width, 1280);
  EXPECT_EQ(made.first("video")->height, 720);
  EXPECT_NEAR(made.duration, 2.0, 0.2);
}

TEST_F(VideoMergeTest, TheDryRunSaysWhichClipsWillBeScaledOrConverted) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  const fs::path b = put(kit_dir() / "wide.mp4", "in/b.mp4");
  const fs::path c = put(clips().silent, "in/c.mkv");
  const fs::path d = put(clips().with_sound, "in/d.mp4");
  // The fixtures' sound is a mono 44.1 kHz tone, so it needs converting.
  const auto size_of_clip = [](const fs::path& clip) {
    // Reads the size from the clip itself, so the expected sentences stay right if the fixtures'
    // sizes change.
    const auto video = probe(clip).first("video");
    return std::to_string(video->width) + "x" + std::to_string(video->height);
  };
  struct Row {
    std::vector<fs::path> inputs;
    std::string expected;
    const char* why;
  };
  // The changes are listed clip by clip, the size before the sound. The silent clip gets a
  // sentence about added silence in place of one about conversion, and matching clips get one
  // sentence for all of them.
  const Row rows[] = {
      {{a, d}, "Combine 2 videos in order. The clips match, so they are joined as they are.", "matching clips"},
      {{a, b, c},
       "Combine 3 videos in order. Clip 1 ('a.mp4') will be scaled from " + size_of_clip(a) +
           " to 1280x720. Clip 1 ('a.mp4') will have its sound converted to stereo 48 kHz. Clip 2 ('b.mp4') will be "
           "scaled from " + size_of_clip(b) + " to 1280x720. Clip 2 ('b.mp4') will have its sound converted to "
           "stereo 48 kHz. Clip 3 ('c.mkv') will be scaled from " + size_of_clip(c) +
           " to 1280x720. Clip 3 ('c.mkv') has no sound; silence will be added.",
       "each change to each clip"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    tools::run::RunRequest request;
    request.tool_id = "video_merge";
    request.inputs = row.inputs;
    request.output = at("out/joined.mp4");
    tools::run::RunContext context = tools::run::detached_context(true);
    // The golden requests below hand this same function to the job manager, so the dry run is
    // checked at the entry that jobs use.
    const RunResult result = tools::run::execute_run(request, context);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.summary, row.expected);
    // Looks for the folder and not just the file: a dry run must not even create the output's
    // folder.
    EXPECT_FALSE(fs::exists(at("out"))) << "a dry run writes nothing";
  }
}

TEST_F(VideoMergeTest, TransitionsAndASilentClipAreReencodedWithSilence) {
  const fs::path a = put(kit_dir() / "two.mp4", "in/a.mp4");
  const fs::path b = put(clips().silent, "in/b.mkv");
  const fs::path c = put(kit_dir() / "two.mp4", "in/c.mp4");
  vm::VideoMergeRequest request = request_for({a, b, c}, "out/joined.mp4");
  request.gap_transitions = {MergeTransition::dissolve, MergeTransition::none};
  // One length for two gaps is enough here, because the second gap has no transition and needs
  // none.
  request.gap_durations = {0.5f};
  const RunResult result = vm::run_video_merge(request, tools::run::RunContext{});
  ASSERT_TRUE(result.ok) << result.message << " / " << result.summary;
  const video_fixtures::Probe made = probe(at("out/joined.mp4"));
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  EXPECT_EQ(made.first("video")->width, 1280);
  // The dissolve lays the clips over each other for half a second, so that time is lost: 2 + 1 -
  // 0.5 + 2 = 4.5 seconds. The silent clip in the middle still counts with its full second.
  EXPECT_NEAR(made.duration, 2 + 1 - 0.5 + 2, 0.2);
}

TEST_F(VideoMergeTest, AClipPathWithALineBreakIsReencodedInstead_WithLoggingStandIn) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  const fs::path b = put(clips().with_sound, "in/two\nlines.mp4");
  StandInTools tools;
  tools.log_around("ffmpeg");
  Recorder recorder;
  const RunResult result = vm::run_video_merge(request_for({a, b}, "out/joined.mp4"), recorder.context());
  ASSERT_TRUE(result.ok) << result.message << " / " << result.summary;
  // The second report, right after the one that says the task is getting ready. The reason for
  // leaving the fast combine is part of its text.
  EXPECT_EQ(lines_of(recorder.reports())[1],
            "'Clips differ; combining with standard processing. Clip 2 has a line break in its name, which fast "
            "combine cannot list.' 0.2 done=0 of=2");
  EXPECT_NEAR(probe(at("out/joined.mp4")).duration, 2.0, 0.2);
}

TEST_F(VideoMergeTest, FailuresTable) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  const fs::path b = put(clips().with_sound, "in/b.mp4");
  const fs::path damaged = put(clips().damaged, "in/damaged.mp4");
  const fs::path garbage = at("in/garbage.mp4");
  // Plain text under a video name, so the ending alone cannot make it pass for a clip.
  test_support::write_file(garbage, "no media here, only a name that says so\n");
  struct Row {
    std::vector<fs::path> inputs;
    std::vector<MergeTransition> transitions;
    std::vector<float> lengths;
    std::string summary;
    const char* why;
  };
  // The unreadable text file has neither a known length nor a known sound, so it fails as a clip
  // without sound whose length is missing. The damaged MP4 is recognised as cut short and left
  // out, which leaves one clip and nothing to join.
  const Row rows[] = {
      {{a, b}, {MergeTransition::fade}, {1.0f},
       "A transition is longer than one of the selected videos. Shorten the transition or choose a longer clip.",
       "a 1 s fade between 1 s clips"},
      {{a, b}, {MergeTransition::fade}, {0.0f}, "Transition length must be greater than 0 seconds.", "zero length"},
      {{a, garbage}, {}, {1.0f},
       "Could not determine video length for a clip without sound ('" + garbage.string() + "').",
       "an unreadable clip"},
      {{a, damaged}, {}, {1.0f},
       "Fewer than two of the videos can be combined. 'damaged.mp4' is cut short: it ends before all of its data.",
       "an MP4 cut before its index, which ffprobe cannot read: the MP4 reader says why"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    vm::VideoMergeRequest request = request_for(row.inputs, "out/joined.mp4");
    request.gap_transitions = row.transitions;
    request.gap_durations = row.lengths;
    const RunResult result = vm::run_video_merge(request, tools::run::RunContext{});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    // The message is the fixed opening sentence plus the summary, so both have to give the same
    // reason.
    EXPECT_EQ(result.message, std::string(kCouldNotCombine) + " " + row.summary) << "the reason is where the page shows it";
    EXPECT_EQ(result.summary, row.summary);
    EXPECT_FALSE(fs::exists(at("out/joined.mp4")));
    EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
  }
  {
    SCOPED_TRACE("the fast combine fails, then re-encoding fails too");
    StandInTools tools;
    // The pattern matches every call, so the copy and the re-encoding both fail with the same
    // text. The check is that the reason reaches the user after both ways have been tried.
    tools.fail_when("ffmpeg", "*", "no space left");
    const RunResult result = vm::run_video_merge(request_for({a, b}, "out/joined.mp4"), tools::run::RunContext{});
    EXPECT_EQ(result.message, std::string(kCouldNotCombine) + " no space left");
    EXPECT_EQ(result.summary, "no space left");
  }
}

// ffmpeg joins pictures of different rates at its time base's rate: a 7 s clip
// and a one-frame clip or a short GIF made a million frames a second and ran
// for many minutes. Each merges now, as a user's click runs it.
TEST_F(VideoMergeTest, AOneFrameClipOrASmallGifMergesWithALongerClip_ThroughTheDriver) {
  const fs::path seven = at("in/seven.mp4");
  fs::create_directories(seven.parent_path());
  // "-shortest" ends the file with the shorter stream, so the sound does not run on past the seven
  // seconds of picture.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:d=7:rate=30", "-f", "lavfi", "-i",
                                          "sine=d=7", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                          "-c:a", "aac", "-shortest", seven.string()}));
  const fs::path frame = at("in/one-frame.webm");
  ASSERT_TRUE(video_fixtures::run_ffmpeg(
      {"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", "-c:v", "libvpx", frame.string()}));
  const fs::path gif = at("in/moving.gif");
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=24x24:rate=10:d=0.5", gif.string()}));
  struct Row {
    fs::path other;
    double seconds;
    const char* why;
  };
  // ffmpeg's colour source runs at 25 frames a second by default, so one frame adds 0.04 seconds
  // to 7. The GIF adds five frames at 10 a second, half a second.
  for (const Row& row : {Row{frame, 7.04, "a one-frame 8x8 VP8 WebM"}, Row{gif, 7.5, "a 24x24 GIF of five frames"}}) {
    SCOPED_TRACE(row.why);
    const fs::path output = at("out/" + row.other.stem().string() + ".mp4");
    // The stream copy is asked for, as the page would do, but these clips differ too much for it,
    // so the re-encoding has to take over by itself.
    const auto complete = invoke_driver::run_job(
        {{"tool_id", "video_merge"}, {"inputs", {seven.string(), row.other.string()}}, {"urls", util::Json::array()},
         {"dry_run", false}, {"output", output.string()},
         {"options", {{"gap_transitions", "none"}, {"prefer_stream_copy", "true"}}}});
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
    EXPECT_EQ((*complete)["message"], "Your merged video has been saved successfully.");
    const video_fixtures::Probe made = probe(output);
    ASSERT_TRUE(made.first("video") && made.first("audio"));
    EXPECT_NEAR(made.duration, row.seconds, 0.3);
  }
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

// Two clips alike in every field the fast combine compares, but with time
// bases of 1/30000 and 1/90000: the copy's picture lasts three times too
// long, fails its check, and the clips are re-encoded instead.
TEST_F(VideoMergeTest, AStreamCopyThatFailsItsCheckIsReencoded_ThroughTheDriver) {
  std::vector<std::string> inputs;
  for (const char* scale : {"30000", "90000"}) {
    const fs::path clip = at(std::string("in/base-") + scale + ".mp4");
    fs::create_directories(clip.parent_path());
    // The timescale sets how many ticks make up a second. At 30 frames a second a frame takes 1000
    // ticks in the first file and 3000 in the second; counted in ticks of 1/30000, the second
    // clip's frames last 0.1 seconds instead of 0.033, and its 2 seconds become 6.
    ASSERT_TRUE(video_fixtures::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=160x120:d=2:rate=30", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-video_track_timescale", scale,
         clip.string()}));
    inputs.push_back(clip.string());
  }
  const fs::path output = at("out/joined.mp4");
  const auto complete = invoke_driver::run_job({{"tool_id", "video_merge"}, {"inputs", inputs},
                                                {"urls", util::Json::array()}, {"dry_run", false},
                                                {"output", output.string()},
                                                {"options", {{"gap_transitions", "none"}, {"prefer_stream_copy", "true"}}}});
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
  const video_fixtures::Probe made = probe(output);
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  // Shows that the repeat by re-encoding does not force 1280x720: scaling depends on differing
  // sizes, not on the copy having failed.
  EXPECT_EQ(made.first("video")->width, 160) << "clips of one size keep it";
  EXPECT_NEAR(made.duration, 4.0, 0.3);
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

// A clip whose sound goes on after its picture ends (2 s of picture, 3 s of
// sound) beside one of 1 s: the next clip begins when the sound ends, so the
// joined picture ends with the last clip's own. Every way of joining them
// is saved, whichever clip comes first.
TEST_F(VideoMergeTest, ClipsWhoseSoundOutlastsTheirPictureMergeInEitherOrder_ThroughTheDriver) {
  const fs::path longer = at("in/sound-goes-on.mp4");
  fs::create_directories(longer.parent_path());
  // There is no "-shortest" here, so the sound keeps its third second after the picture has ended.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:d=2:rate=25", "-f", "lavfi", "-i",
                                          "sine=d=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                          "-c:a", "aac", longer.string()}));
  const fs::path shorter = at("in/one.mp4");
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:d=1:rate=25", "-f", "lavfi", "-i",
                                          "sine=d=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                          "-c:a", "aac", shorter.string()}));
  const video_fixtures::Probe made_longer = probe(longer);
  ASSERT_TRUE(made_longer.first("video") && made_longer.first("audio"));
  // Checks the clip before it is used: if ffmpeg made both streams equally long, the rows below
  // would test nothing of interest.
  ASSERT_NEAR(made_longer.first("video")->duration, 2.0, 0.05);
  ASSERT_NEAR(made_longer.first("audio")->duration, 3.0, 0.05);
  // Picture and sound have separate expectations, because the length of the file alone would hide
  // a picture that ends too early or too late.
  struct Row {
    bool longer_first;
    const char* transition;
    const char* stream_copy;
    double picture;  // the joined picture's length
    double sound;    // the joined sound's, the file's own
    const char* why;
  };
  // With the longer clip first, the second one starts at 3 seconds and ends at 4, picture and
  // sound alike. With it last, its picture ends at 1 + 2 = 3 and its sound at 1 + 3 = 4. A fade of
  // half a second takes 0.5 off each figure.
  const Row rows[] = {
      {true, "none", "true", 4, 4, "the longer first, copied: the picture holds still while its sound ends"},
      {false, "none", "true", 3, 4, "the longer last, copied: the file ends with its sound"},
      {true, "none", "false", 4, 4, "the longer first, re-encoded"},
      {false, "none", "false", 3, 4, "the longer last, re-encoded"},
      {true, "fade", "true", 3.5, 3.5, "the longer first, a fade as its sound ends"},
      {false, "fade", "true", 2.5, 3.5, "the longer last, after a fade"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path output = at("out/joined.mp4");
    // All rows write to the same path. A file left from the row before would make the merge choose
    // another name, and the probe would then read the old result.
    fs::remove(output);
    const std::vector<std::string> inputs = row.longer_first ? std::vector{longer.string(), shorter.string()}
                                                             : std::vector{shorter.string(), longer.string()};
    const auto complete = invoke_driver::run_job(
        {{"tool_id", "video_merge"}, {"inputs", inputs}, {"urls", util::Json::array()}, {"dry_run", false},
         {"output", output.string()},
         {"options",
          {{"gap_transitions", row.transition}, {"gap_durations", "0.5"}, {"prefer_stream_copy", row.stream_copy}}}});
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
    EXPECT_EQ((*complete)["message"], "Your merged video has been saved successfully.");
    const video_fixtures::Probe made = probe(output);
    ASSERT_TRUE(made.first("video") && made.first("audio"));
    EXPECT_NEAR(made.first("video")->duration, row.picture, 0.1);
    EXPECT_NEAR(made.first("audio")->duration, row.sound, 0.1);
    // The file lasts as long as its longer stream, and in every row that is the sound or a picture
    // of the same length.
    EXPECT_NEAR(made.duration, row.sound, 0.1);
  }
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

/// A clip at `path` of 160x120 at 10 frames a second with sound, as the
/// kit's clips are, lasting `seconds`; `extra` goes before the path.
bool make_kit_clip(const fs::path& path, const std::string& seconds, const std::vector<std::string>& extra = {}) {
  // The length is text because it goes straight into the two source descriptions, the picture's
  // and the sound's.
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:d=" + seconds + ":rate=10", "-f",
                                   "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=" + seconds, "-c:v",
                                   "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                                   "64k", "-shortest"};
  // ffmpeg applies options to the next output named after them, so the additional ones have to
  // stand before the path.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path.string());
  return video_fixtures::run_ffmpeg(args);
}

/// The first half of `whole`'s bytes at `cut`.
void cut_at_half(const fs::path& whole, const fs::path& cut) {
  // Reads the whole file and writes its first half; an odd size is rounded down. The cut goes by
  // bytes, not by time, so the moment at which the clip then ends is only roughly known.
  const std::string bytes = test_support::read_file(whole);
  test_support::write_file(cut, bytes.substr(0, bytes.size() / 2));
}

// A clip cut short still promises its whole length from an index that comes
// first; a stream copy starts the next clip where that index says it ends,
// and the picture jumps over the hole. Whether the clips are copied or
// re-encoded, such a clip is left out with a sentence, and the others are
// joined.
TEST_F(VideoMergeTest, AClipCutShortIsLeftOutWithASentenceWhicheverWayTheClipsAreJoined_ThroughTheDriver) {
  const fs::path mp4 = at("made/four.mp4");
  const fs::path mkv = at("made/four.mkv");
  fs::create_directories(mp4.parent_path());
  // The faststart flag puts the index at the front, so it lies in the half that is kept. Without
  // it the index would be cut off, and the file would not be readable at all.
  ASSERT_TRUE(make_kit_clip(mp4, "4", {"-movflags", "+faststart"}));
  ASSERT_TRUE(make_kit_clip(mkv, "4"));
  const fs::path cut_mp4 = at("in/cut.mp4");
  const fs::path cut_mkv = at("in/cut.mkv");
  fs::create_directories(cut_mp4.parent_path());
  cut_at_half(mp4, cut_mp4);
  cut_at_half(mkv, cut_mkv);
  const fs::path two = put(kit_dir() / "two.mp4", "in/two.mp4");
  const fs::path other = put(kit_dir() / "two.mp4", "in/other.mp4");
  const fs::path whole_mkv = put(mkv, "in/whole.mkv");
  // These two checks make sure that the cut files really mislead a probe. If they did not, the
  // rows would pass without testing how a false length is found out.
  ASSERT_TRUE(probe(cut_mp4).ok) << "ffprobe reads the cut MP4 from its index";
  ASSERT_NEAR(probe(cut_mkv).duration, 4.0, 0.1) << "the cut Matroska file still shows its whole length";
  struct Row {
    std::vector<fs::path> inputs;
    const char* stream_copy;
    const char* output;
    const char* cut;           // the clip left out
    std::string reason_start;  // its sentence, up to its measured figures
    double seconds;            // of the clips left
    const char* why;
  };
  // In the first two rows two clips of 2 seconds are left, 4 in all; in the third the whole 4
  // second file is used twice and gives 8. The reason in the third row stops at "1." because the
  // exact second at which the packets end depends on the encoder.
  const Row rows[] = {
      {{cut_mp4, two, other}, "true", "out/copied.mp4", "cut.mp4",
       "It is cut short: it ends before all of its data, so it was left out.", 4.0,
       "an MP4 cut at half, copied: the MP4 reader finds it cut short"},
      {{two, cut_mp4, other}, "false", "out/encoded.mp4", "cut.mp4",
       "It is cut short: it ends before all of its data, so it was left out.", 4.0, "the same, re-encoded"},
      {{whole_mkv, cut_mkv, whole_mkv}, "true", "out/copied-mkv.mp4", "cut.mkv", "It is cut short: it ends at 1.", 8.0,
       "Matroska cut at half, copied: its packets end before its index's length"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> inputs;
    for (const fs::path& input : row.inputs) inputs.push_back(input.string());
    const fs::path output = at(row.output);
    // Made anew for each row, so its log holds the calls of this row alone.
    StandInTools tools;
    tools.log_around("ffmpeg");
    const auto complete = invoke_driver::run_job(
        {{"tool_id", "video_merge"}, {"inputs", inputs}, {"urls", util::Json::array()}, {"dry_run", false},
         {"output", output.string()},
         {"options", {{"gap_transitions", "none"}, {"prefer_stream_copy", row.stream_copy}}}});
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
    EXPECT_EQ((*complete)["message"], "Your merged video has been saved, but some clips were left out.");
    const util::Json& result = (*complete)["result"];
    EXPECT_EQ(result["partial"], true);
    ASSERT_EQ(result["skipped_file_names"].size(), 1u) << result.dump();
    // The skipped names and the reasons are two lists that belong together by position; entry 0 of
    // each describes the same clip.
    EXPECT_EQ(result["skipped_file_names"][0], row.cut);
    const std::string reason = result["skipped_reasons"][0];
    EXPECT_TRUE(reason.starts_with(row.reason_start)) << reason;
    EXPECT_TRUE(reason.ends_with(", so it was left out.")) << reason;
    // Lists just the clips that went into the video, without the one left out.
    EXPECT_EQ(result["file_names"].size(), 2u);
    const video_fixtures::Probe made = probe(output);
    ASSERT_TRUE(made.first("video") && made.first("audio"));
    EXPECT_NEAR(made.duration, row.seconds, 0.2);
    // Measured apart from the file's length, since the sound could fill the full time while the
    // picture falls short or jumps.
    EXPECT_NEAR(made.first("video")->duration, row.seconds, 0.2) << "the picture has no hole";
    const auto calls = tools.logged_calls("ffmpeg");
    // A re-encoding is recognised by its filter graph. The rows that ask for a copy must show no
    // such call: leaving a clip out is no reason to encode the others.
    const bool encoded = std::any_of(calls.begin(), calls.end(), [](const std::vector<std::string>& call) {
      return std::find(call.begin(), call.end(), "-filter_complex") != call.end();
    });
    EXPECT_EQ(encoded, std::string(row.stream_copy) == "false") << "the clips left are copied as they are";
  }
  {
    SCOPED_TRACE("one whole clip is left: nothing to join");
    const fs::path output = at("out/alone.mp4");
    // Leaving the cut clip out would leave a single one, so the job fails instead of saving a copy
    // of that clip under the new name.
    const auto complete = invoke_driver::run_job(
        {{"tool_id", "video_merge"}, {"inputs", {cut_mp4.string(), two.string()}}, {"urls", util::Json::array()},
         {"dry_run", false}, {"output", output.string()}, {"options", {{"prefer_stream_copy", "true"}}}});
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
    EXPECT_EQ((*complete)["message"], std::string(kCouldNotCombine) +
                                          " Fewer than two of the videos can be combined. 'cut.mp4' is cut short: it "
                                          "ends before all of its data.");
    // The clip is reported as skipped even though the job failed and saved nothing.
    EXPECT_EQ((*complete)["result"]["skipped_file_names"], util::Json::array({"cut.mp4"}));
    EXPECT_FALSE(fs::exists(output));
  }
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

// A clip without a picture makes ffmpeg refuse the whole merge with its whole
// filter graph as the reason, and never names the clip. It is named before
// ffmpeg runs, with a sentence of the program's own, and left out.
TEST_F(VideoMergeTest, AClipWithoutAPictureIsNamedAndLeftOutBeforeFfmpegRuns_ThroughTheDriver) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  const fs::path wide = put(kit_dir() / "wide.mp4", "in/wide.mp4");
  const fs::path sound = at("in/sound.m4a");
  // ffmpeg does not create folders; "in" exists by now because the two clips were put there first.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", sound.string()}));

  vm::VideoMergeRequest dry = request_for({a, sound, wide}, "out/dry.mp4");
  // Plans with a look at the clips but joins nothing, so the user can read which clip will be left
  // out before starting.
  const auto planned = vm::plan_video_merge_with_clips(dry);
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_NE(planned.value().find("Clip 2 ('sound.m4a') has no picture; it will be left out."), std::string::npos)
      << planned.value();
  // The clips keep the numbers of the chosen order: the wide one stays clip 3 although clip 2
  // drops out.
  EXPECT_NE(planned.value().find("Clip 3 ('wide.mp4') will be scaled"), std::string::npos) << planned.value();

  const fs::path output = at("out/joined.mp4");
  const auto complete = invoke_driver::run_job(
      {{"tool_id", "video_merge"}, {"inputs", {a.string(), sound.string(), wide.string()}},
       {"urls", util::Json::array()}, {"dry_run", false}, {"output", output.string()},
       {"options", {{"gap_transitions", "none"}, {"prefer_stream_copy", "true"}}}});
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
  // The real run has to agree with the plan above: the same clip is left out, and the other two,
  // of one second each, make up the 2 seconds.
  EXPECT_EQ((*complete)["result"]["skipped_file_names"], util::Json::array({"sound.m4a"}));
  EXPECT_EQ((*complete)["result"]["skipped_reasons"], util::Json::array({"It has no picture, so it was left out."}));
  EXPECT_EQ((*complete)["result"]["file_names"], util::Json::array({"a.mp4", "wide.mp4"}));
  EXPECT_NEAR(probe(output).duration, 2.0, 0.2);

  // With two clips chosen and one of them without a picture, too little is left. Asking for
  // re-encoding instead of a copy does not get round this check.
  const auto refused = invoke_driver::run_job(
      {{"tool_id", "video_merge"}, {"inputs", {a.string(), sound.string()}}, {"urls", util::Json::array()},
       {"dry_run", false}, {"output", at("out/two.mp4").string()}, {"options", {{"prefer_stream_copy", "false"}}}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["state"], "failed") << refused->dump();
  EXPECT_EQ((*refused)["message"],
            std::string(kCouldNotCombine) + " Fewer than two of the videos can be combined. 'sound.m4a' has no picture.");
  EXPECT_FALSE(fs::exists(at("out/two.mp4")));
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

// A failed re-encoding's error stream runs to thousands of characters,
// ffmpeg's banner and every clip's streams first; the page shows the line
// that says what went wrong.
TEST_F(VideoMergeTest, AFailedMergeSaysFfmpegsLastMeaningfulLine_WithFfmpegStandInThatAsksForAnUnknownEncoder) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  const fs::path b = put(kit_dir() / "wide.mp4", "in/b.mp4");
  StandInTools tools;
  // The pattern matches the re-encoding alone. When an option is given twice for one output,
  // ffmpeg takes the last, so the encoder added just before the output path overrides libx264.
  tools.add_before_output("ffmpeg", "*-filter_complex*", {"-c:v", "no_such_encoder"});
  const auto complete = invoke_driver::run_job(
      {{"tool_id", "video_merge"}, {"inputs", {a.string(), b.string()}}, {"urls", util::Json::array()},
       {"dry_run", false}, {"output", at("out/joined.mp4").string()},
       {"options", {{"gap_transitions", "none"}, {"prefer_stream_copy", "true"}}}});
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
  EXPECT_EQ((*complete)["message"], std::string(kCouldNotCombine) + " Unknown encoder 'no_such_encoder'");
  EXPECT_EQ((*complete)["result"]["summary"], "Unknown encoder 'no_such_encoder'");
  EXPECT_FALSE(fs::exists(at("out/joined.mp4")));
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

TEST_F(VideoMergeTest, CancelKillsFfmpegAndLeavesNothing_WithHangingFfmpegStandIn) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  const fs::path b = put(clips().with_sound, "in/b.mp4");
  StandInTools tools;
  const fs::path mark = tools.hang_when("ffmpeg", "*");
  Recorder recorder;
  // The run below blocks this thread, so the cancel has to come from another one. It waits for the
  // mark, so that it hits a running ffmpeg and not the time before; if the mark never comes, the
  // cancel is still set and the run does not hang for good.
  std::thread canceller([&] {
    EXPECT_TRUE(video_fixtures::wait_for_file(mark));
    recorder.cancel->store(true, std::memory_order_release);
  });
  const RunResult result = vm::run_video_merge(request_for({a, b}, "out/joined.mp4"), recorder.context());
  // The thread uses the recorder and the mark by reference, so it has to end before they go out of
  // scope.
  canceller.join();
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, "You stopped this task before it finished.");
  EXPECT_TRUE(result.file_names.empty());
  EXPECT_FALSE(fs::exists(at("out/joined.mp4")));
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty()) << "temporary or list left";
}

TEST_F(VideoMergeTest, ACombinedFileThatLosesMostOfItsLengthIsNotPlaced_WithCuttingStandIn) {
  // ffmpeg ends with status 0 having read only a tenth of a second of the first clip.
  const fs::path a = put(kit_dir() / "two.mp4", "in/a.mp4");
  const fs::path b = put(kit_dir() / "two.mp4", "in/b.mp4");
  StandInTools tools;
  // Only calls that ask for progress are cut; the others pass unchanged. Standing before all other
  // arguments, "-t 0.1" applies to the first input, so about 0.1 + 2 seconds come out where 4 are
  // expected.
  tools.add_around("ffmpeg", "case \"$*\" in *-progress*) exec " + StandInTools::real("ffmpeg").string() +
                                 " -t 0.1 \"$@\";; esac");
  vm::VideoMergeRequest request = request_for({a, b}, "out/joined.mp4");
  request.prefer_stream_copy = false;

  const RunResult result = vm::run_video_merge(request, tools::run::RunContext{});

  EXPECT_FALSE(result.ok);
  // The measured length stands between the two fixed parts and is not compared, since it varies a
  // little with the encoding. An exit status of 0 is not enough for the file to be kept.
  EXPECT_TRUE(result.message.starts_with("Could not combine the selected videos. The new file lasts ")) << result.message;
  EXPECT_TRUE(result.message.ends_with(" seconds instead of 4, so it was not kept.")) << result.message;
  EXPECT_TRUE(result.summary.starts_with("The new file lasts ")) << result.summary;
  EXPECT_TRUE(result.summary.ends_with(" seconds instead of 4, so it was not kept.")) << result.summary;
  EXPECT_FALSE(fs::exists(at("out/joined.mp4")));
  EXPECT_TRUE(video_join_fixtures::names_below(work_.path(), ".quarrendel-").empty());
}

TEST_F(VideoMergeTest, CancelStopsAClipProbeAtOnce_WithSlowFfprobeStandIn) {
  const fs::path a = put(clips().with_sound, "in/a.mp4");
  const fs::path b = put(clips().with_sound, "in/b.mp4");
  StandInTools tools;
  // Two marks tell a probe that was ended from one that was waited for: the first is written
  // before the sleep, the second only after it.
  const fs::path started = tools.file("ffprobe.started");
  const fs::path finished = tools.file("ffprobe.finished");
  // A probe that would take a minute and marks both ends.
  tools.add_instead("ffprobe", ": > '" + started.string() + "'; sleep 60; : > '" + finished.string() + "'");
  // Without a stream copy no ffmpeg runs beside the probes, so the cancel meets the probe and
  // nothing else.
  vm::VideoMergeRequest request = request_for({a, b}, "out/joined.mp4");
  request.prefer_stream_copy = false;
  Recorder recorder;
  std::thread canceller([&] {
    EXPECT_TRUE(video_fixtures::wait_for_file(started));
    recorder.cancel->store(true, std::memory_order_release);
  });

  const RunResult result = vm::run_video_merge(request, recorder.context());
  canceller.join();

  EXPECT_TRUE(result.cancelled);
  // Had the run waited for the probe, its minute would have passed and this file would exist.
  EXPECT_FALSE(fs::exists(finished)) << "the probe was ended, not waited for";
  EXPECT_FALSE(fs::exists(at("out/joined.mp4")));
}

// The page's golden requests, run by the core as jobs on real clips.
TEST_F(VideoMergeTest, TheGoldenRequestsRunAsJobs) {
  // `fast` says whether the request should end in a stream copy. That decides both the expected
  // width and the expected length.
  struct Golden {
    const char* name;
    bool fast;
  };
  for (const Golden golden : {Golden{"video_merge-default.json", true}, Golden{"video_merge-fade.json", false},
                              Golden{"video_merge-per-gap.json", true}}) {
    SCOPED_TRACE(golden.name);
    // Each request gets folders of its own, so none finds the output of another in its way.
    const fs::path in_root = at(std::string(golden.name) + "/in");
    const fs::path out_root = at(std::string(golden.name) + "/out");
    const std::string text = test_support::load_job_request_fixture(
        test_support::job_request_fixture_dir() / golden.name, in_root.native(), out_root.native());
    auto parsed = job_manager::parse_start_job_request(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // The request names its own input paths, so they are known only after it has been parsed. The
    // same 2 second clip is put at each of them, which makes the clips match and a fast combine
    // possible.
    for (const fs::path input : parsed->inputs) video_fixtures::copy_to(kit_dir() / "two.mp4", input);

    // A new state and a new sink for each request, so the count of finished jobs starts at zero
    // every time.
    job_manager::JobManagerState state(tools::run::execute_run);
    test_support::RecordingEventSink sink;
    auto started = job_manager::start_job(state, sink, *parsed);
    ASSERT_TRUE(started.ok()) << started.error().message;
    // The job runs on after start_job returns, so the payload must not be read before this event.
    // The long limit leaves room for re-encoding on a slow machine.
    ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(300)));
    const auto complete = sink.payloads("job-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["state"], "finished") << complete[0].dump();
    const fs::path output = complete[0]["result"]["output_path"].get<std::string>();
    // Nothing exists at the requested path, so the file has to get exactly that name, without any
    // addition.
    EXPECT_EQ(output, *parsed->output);
    const video_fixtures::Probe made = probe(output);
    ASSERT_TRUE(made.first("video")) << output;
    EXPECT_EQ(made.first("video")->width, golden.fast ? video_fixtures::kClipWidth : 1280);
    // Copied clips add up to 2 seconds each. With fades, two gaps of 1.3 seconds overlap, so three
    // clips would give 6 - 2.6 = 3.4 seconds.
    const double expected = golden.fast ? 2.0 * static_cast<double>(parsed->inputs.size())
                                        : 2.0 * static_cast<double>(parsed->inputs.size()) - 1.3 * 2;
    EXPECT_NEAR(made.duration, expected, 0.2);
  }
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok());
  // One record for each of the three jobs; a job that was recorded twice or not at all would
  // change the count.
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ(records->at(0).tool, state::activity::ActivityTool::VideoMerge);
}

}  // namespace
