// The video edit command builder: the exact argument lists, the source facts
// read from ffprobe, and the filter-value escaping checked against the real
// ffmpeg (a title is drawn exactly as typed when its frame equals the one
// drawn from the same text read from a file).

#include "tools/video/video_edit_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "test_support.h"
#include "util/text.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace tools::video_edit;
using test_support::ScopedTempDir;

// Parses the JSON list a test row is written in. A parse failure is recorded without stopping the
// test, and the empty list returned then lets the caller go on. It has to be EXPECT here, because
// gtest's ASSERT macros return nothing and so do not compile in a function that returns a value.
std::vector<VideoEditOperation> ops(const std::string& json) {
  auto parsed = parse_operations_json(json);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? *parsed : std::vector<VideoEditOperation>{};
}

// The arguments joined by "|", or the failure text.
std::string built(const std::string& json, const VideoEditSource& source = {}) {
  // Both paths are absolute, so the builder has no working directory to add and the expected
  // strings below can be plain constants.
  auto args = build_video_edit_ffmpeg_arguments("/v/a.mov", "/v/a-edited.mov", ops(json), source);
  if (!args.ok()) return args.error().message;
  std::vector<std::string> parts = args.value();
  return util::join(parts, "|");
}

// These are the encoder arguments of an edit without a compress step, or with the balanced tier.
// The strings below are built from this one, and constants in one source file are initialised from
// top to bottom, so it must stay above them.
const std::string kVideoEnd = "-c:v|libx264|-crf|24|-preset|medium|-pix_fmt|yuv420p|-movflags|+faststart";
// The ending when sound is kept and the length is untouched. The output path is part of it because
// ffmpeg applies output options to the file named after them.
const std::string kTail = kVideoEnd + "|-c:a|aac|-b:a|128k|/v/a-edited.mov";
// With no sound to write, -an takes the place of the whole audio encoder group, so neither a codec
// nor a bit rate may remain.
const std::string kSilentTail = kVideoEnd + "|-an|/v/a-edited.mov";
// A trim or a speed change in the filters leaves the source's chapters behind.
const std::string kRetimedTail = kVideoEnd + "|-c:a|aac|-b:a|128k|-map_chapters|-1|/v/a-edited.mov";
// The chapter option follows the audio choice, whether that is an encoder or -an, and still comes
// before the output path.
const std::string kRetimedSilentTail = kVideoEnd + "|-an|-map_chapters|-1|/v/a-edited.mov";

// The two examples show the two ways a trim is built. Beside a resize it becomes trim and atrim
// filters, and the chapters are dropped. Beside a mere normalize, which touches no picture, it is
// a quick trim: -ss before -i seeks in the input, and -t after it limits the output.
TEST(VideoEditCommand, TheTwoWorkedExamples) {
  // Pad scales to fit, evens the sizes, then centres the picture. A 1440x1080 source becomes
  // 960x720, and the bars are (1280-960)/2 = 160 pixels on each side. Resetting the timestamps
  // after the trim makes picture and sound both start at 0. The social tier supplies crf 26 and
  // preset fast instead of the usual 24 and medium.
  EXPECT_EQ(built(R"([{"kind":"trim","start_seconds":5,"duration_seconds":10},
                      {"kind":"resize","width":1280,"height":720,"fit":"pad"},
                      {"kind":"compress","tier":"social"}])"),
            "-y|-i|/v/a.mov|-vf|trim=start=5:duration=10,setpts=PTS-STARTPTS,scale=1280:720:force_original_aspect_"
            "ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2,pad=1280:720:(ow-iw)/2:(oh-ih)/2|-af|atrim=start=5:"
            "duration=10,asetpts=PTS-STARTPTS|-c:v|libx264|-crf|26|-preset|fast|-pix_fmt|yuv420p|-movflags|+faststart|"
            "-c:a|aac|-b:a|128k|-map_chapters|-1|/v/a-edited.mov");
  EXPECT_EQ(built(R"([{"kind":"trim","start_seconds":5,"duration_seconds":10},{"kind":"normalize"}])"),
            "-y|-ss|5|-i|/v/a.mov|-t|10|-af|dynaudnorm|" + kTail);
}

// Each row compares the complete argument list, so a changed order, a lost option or an extra
// filter fails just as a wrong number does. Operations become filters in list order, while
// watermark and music are joined on after the other filters.
TEST(VideoEditCommand, FiltersOfEachKindAndTheirCombinations) {
  // A source left as {} stands for a video that has sound but whose length is not known. Rows
  // using it therefore still get audio arguments, yet cannot place a fade-out.
  struct Row {
    std::string json;
    VideoEditSource source;
    // Either the joined arguments or the plain failure text, since built() returns both through
    // the same string.
    std::string expected;
    const char* why;
  };
  // Has sound and lasts 10 seconds, from which the fade-out starts are worked out. A 2 second fade
  // starts at 10-2 = 8. A 4 second trim at double speed lasts 2, so a 0.5 second fade starts at
  // 1.5. A 30 second trim from second 8 has only 2 seconds left, so a 1 second fade starts at 1.
  // Music under a doubled speed ends at 5, and its 2 second fade starts at 3.
  const VideoEditSource sound{true, 10.0};
  // The same length without sound. Audio filters are left out, because reading [0:a] from a file
  // with no audio stream makes ffmpeg fail. If music is added it becomes the whole soundtrack, and
  // here it is cut to 10 seconds.
  const VideoEditSource silent{false, 10.0};
  // The start shared by rows with a single input and no quick trim. The others spell theirs out,
  // because -ss, -stream_loop, -loop and further inputs must come before the filters. Extra inputs
  // also change the labels: a watermark is [1:v] alone but [2:v] once music has taken input 1.
  const std::string in = "-y|-i|/v/a.mov|";
  // Some expected numbers are derived. Speed 1.5 without pitch correction relabels 48000 samples a
  // second as 48000*1.5 = 72000, then resamples to 48000, so the pitch rises with the speed. A
  // turn of 180 degrees is two quarter turns, transpose=1 twice. Sizes of 641x361 become 640x360,
  // because yuv420p with libx264 needs even sizes. Extra inputs replace -vf and -af with one
  // -filter_complex, whose [vout] and [aout] must then be mapped by hand.
  const Row rows[] = {
      {R"([{"kind":"mute"},{"kind":"trim","start_seconds":1,"duration_seconds":2}])", {},
       in + "-vf|trim=start=1:duration=2,setpts=PTS-STARTPTS|" + kRetimedSilentTail, "a mute stops the quick trim and all sound"},
      {R"([{"kind":"trim","duration_seconds":2},{"kind":"trim","start_seconds":1,"duration_seconds":0.5}])", {},
       in + "-vf|trim=start=0:duration=2,setpts=PTS-STARTPTS,trim=start=1:duration=0.5,setpts=PTS-STARTPTS|-af|"
            "atrim=start=0:duration=2,asetpts=PTS-STARTPTS,atrim=start=1:duration=0.5,asetpts=PTS-STARTPTS|" + kRetimedTail,
       "two trims are filters in list order"},
      {R"([{"kind":"trim","keep_mode":"end_time","start_seconds":2,"end_seconds":3.5},{"kind":"rotate"}])", {},
       in + "-vf|trim=start=2:duration=1.5,setpts=PTS-STARTPTS,transpose=1|-af|atrim=start=2:duration=1.5,asetpts=PTS-"
            "STARTPTS|" + kRetimedTail, "a trim by end time with a rotate: no quick trim"},
      {R"([{"kind":"compress","tier":"high"}])", {},
       in + "-c:v|libx264|-crf|20|-preset|slow|-pix_fmt|yuv420p|-movflags|+faststart|-c:a|aac|-b:a|192k|/v/a-edited.mov",
       "only a compress: encoder numbers alone"},
      {R"([{"kind":"compress","tier":"small"},{"kind":"compress","tier":"balanced"}])", {},
       in + kVideoEnd + "|-c:a|aac|-b:a|96k|/v/a-edited.mov", "balanced keeps an earlier bit rate"},
      {R"([{"kind":"resize","width":1280,"height":0,"fit":"pad"}])", {}, in + "-vf|scale=1280:-2|" + kTail,
       "no height keeps the shape whatever the fit"},
      {R"([{"kind":"resize","width":854,"height":480,"fit":"shrink"}])", {},
       in + "-vf|scale='min(854,iw)':'min(480,ih)':force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/"
            "2)*2|" + kTail, "shrink never enlarges"},
      {R"([{"kind":"resize","width":641,"height":361}])", {}, in + "-vf|scale=640:360|" + kTail,
       "odd sizes are rounded down to even ones the encoder takes"},
      {R"([{"kind":"crop","x":656,"width":607,"height":1080}])", {}, in + "-vf|crop=606:1080:656:0|" + kTail,
       "an odd crop width is rounded down"},
      {R"([{"kind":"speed","multiplier":1.5,"keep_natural_audio_pitch":false}])", {},
       in + "-vf|setpts=PTS/1.5|-af|aresample=48000,asetrate=72000,aresample=48000|" + kRetimedTail, "speed without pitch"},
      {R"([{"kind":"speed","multiplier":2}])", {}, in + "-vf|setpts=PTS/2|-af|atempo=2|" + kRetimedTail, "speed with pitch"},
      {R"([{"kind":"rotate","rotation":"ccw"},{"kind":"rotate","rotation":"180"},{"kind":"flip"},{"kind":"flip","flip":"vertical"},{"kind":"stabilize"}])",
       {}, in + "-vf|transpose=2,transpose=1,transpose=1,hflip,vflip,deshake|" + kTail, "turns, mirrors, deshake"},
      {R"([{"kind":"fade","fade_in_seconds":1,"also_fade_audio":true}])", {},
       in + "-vf|fade=t=in:st=0:d=1:alpha=0|-af|afade=t=in:st=0:d=1|" + kTail, "a fade-in needs no length"},
      {R"([{"kind":"fade","fade_out_seconds":2,"also_fade_audio":true}])", sound,
       in + "-vf|fade=t=out:st=8:d=2|-af|afade=t=out:st=8:d=2|" + kTail, "a fade-out ends with the probed length"},
      {R"([{"kind":"trim","start_seconds":3,"duration_seconds":4},{"kind":"speed","multiplier":2},
           {"kind":"fade","fade_in_seconds":0.5,"fade_out_seconds":0.5}])", sound,
       in + "-vf|trim=start=3:duration=4,setpts=PTS-STARTPTS,setpts=PTS/2,fade=t=in:st=0:d=0.5:alpha=0,fade=t=out:st=1.5:"
            "d=0.5|-af|atrim=start=3:duration=4,asetpts=PTS-STARTPTS,atempo=2|" + kRetimedTail,
       "the fade-out follows the trimmed and sped-up length; audio unfaded unless asked"},
      {R"([{"kind":"trim","start_seconds":8,"duration_seconds":30},{"kind":"fade","fade_out_seconds":1}])", sound,
       in + "-vf|trim=start=8:duration=30,setpts=PTS-STARTPTS,fade=t=out:st=1:d=1|-af|atrim=start=8:duration=30,asetpts="
            "PTS-STARTPTS|" + kRetimedTail, "a trim past the end keeps what is there"},
      {R"([{"kind":"fade","fade_out_seconds":2}])", {},
       "Could not read how long this video is, so its fade-out cannot be placed.", "no length, no fade-out"},
      {R"([{"kind":"text_titles","text":"Tom's 10:30"}])", {},
       in + "-vf|drawtext=text=\\'Tom\\'\\\\\\'\\'s 10:30\\':expansion=none:fontcolor=white:fontsize=24:x=(w-text_w)/2:"
            "y=h-th-40|" + kTail, "a title quoted, then escaped for the graph, and never expanded"},
      {R"([{"kind":"text_titles","text":"Hi","position":"top","style":"outline","text_size":"large",
           "entire_video":false,"start_seconds":1.5,"end_seconds":4}])", {},
       in + "-vf|drawtext=text=\\'Hi\\':expansion=none:fontcolor=white:fontsize=36:x=(w-text_w)/2:y=40:borderw=2:"
            "bordercolor=black:enable=\\'between(t\\,1.5\\,4)\\'|" + kTail,
       "the title's position, style, size and time range reach drawtext"},
      {R"([{"kind":"text_titles","text":"Hi","position":"center","style":"shadow","text_size":"small"}])", {},
       in + "-vf|drawtext=text=\\'Hi\\':expansion=none:fontcolor=white:fontsize=16:x=(w-text_w)/2:y=(h-th)/2:"
            "shadowcolor=black@0.7:shadowx=3:shadowy=3|" + kTail,
       "centred, small, with a shadow, over the whole video"},
      {R"([{"kind":"text_titles","text":"Hi","position":"bottom","style":"simple","text_size":"medium"}])", {},
       in + "-vf|drawtext=text=\\'Hi\\':expansion=none:fontcolor=white:fontsize=24:x=(w-text_w)/2:y=h-th-40|" + kTail,
       "the defaults spelled out draw what a title always drew"},
      {R"([{"kind":"captions","captions_path":"/s/a,b.srt"}])", {}, in + "-vf|subtitles=\\'/s/a\\,b.srt\\'|" + kTail,
       "a captions path escaped the same way"},
      {R"([{"kind":"background_music","music_path":"/m.mp3","music_fade_in_seconds":0,"music_fade_out_seconds":0,"loop_if_shorter":false}])",
       {}, "-y|-i|/v/a.mov|-i|/m.mp3|-filter_complex|[0:v]null[vout];[0:a]aresample=48000[a0];[1:a]volume=0.5,aresample="
           "48000[music];[a0][music]amix=inputs=2:duration=first:dropout_transition=2[aout]|-map|[vout]|-map|[aout]|" + kTail,
       "music alone"},
      {R"([{"kind":"background_music","music_path":"/m.mp3","volume_percent":30},{"kind":"speed","multiplier":2}])", sound,
       "-y|-i|/v/a.mov|-stream_loop|-1|-i|/m.mp3|-filter_complex|[0:v]setpts=PTS/2[vfiltered];[vfiltered]null[vout];[0:a]"
       "atempo=2[a0];[1:a]volume=0.3,afade=t=in:st=0:d=2,afade=t=out:st=3:d=2,aresample=48000[music];[a0][music]amix="
       "inputs=2:duration=first:dropout_transition=2[aout]|-map|[vout]|-map|[aout]|" + kRetimedTail,
       "looped music fades out where the edited video ends"},
      {R"([{"kind":"background_music","music_path":"/m.mp3","music_fade_in_seconds":0},{"kind":"watermark","image_path":"/l.png"}])",
       {}, "-y|-i|/v/a.mov|-stream_loop|-1|-i|/m.mp3|-loop|1|-i|/l.png|-filter_complex|[2:v]scale=iw*0.25:-1,format=rgba,"
           "colorchannelmixer=aa=0.8[wm];[0:v][wm]overlay=W-w-10:H-h-10:shortest=1[vout];[0:a]aresample=48000[a0];[1:a]"
           "volume=0.5,aresample=48000[music];[a0][music]amix=inputs=2:duration=first:dropout_transition=2[aout]|-map|"
           "[vout]|-map|[aout]|" + kTail, "music and watermark: the picture is input 2; no length, no music fade-out"},
      {R"([{"kind":"watermark","image_path":"/l.png","size":"Small","position":"top_left","opacity":0.5},{"kind":"mute"}])",
       {}, "-y|-i|/v/a.mov|-loop|1|-i|/l.png|-filter_complex|[1:v]scale=iw*0.25:-1,format=rgba,colorchannelmixer=aa=0.5"
           "[wm];[0:v][wm]overlay=10:10:shortest=1[vout]|-map|[vout]|" + kSilentTail,
       "a watermark with a mute; sizes and places are exact words"},
      {R"([{"kind":"watermark","image_path":"/l.png","size":"large","position":"bottom_left"},{"kind":"flip"}])", {},
       "-y|-i|/v/a.mov|-loop|1|-i|/l.png|-filter_complex|[0:v]hflip[vfiltered];[1:v]scale=iw*0.4:-1,format=rgba,"
       "colorchannelmixer=aa=0.8[wm];[vfiltered][wm]overlay=10:H-h-10:shortest=1[vout];[0:a]anull[aout]|-map|[vout]|"
       "-map|[aout]|" + kTail, "a watermark over a filtered picture"},
      {R"([{"kind":"background_music","music_path":"/m.mp3"},{"kind":"mute"}])", {},
       "-y|-i|/v/a.mov|-stream_loop|-1|-i|/m.mp3|-filter_complex|[0:v]null[vout]|-map|[vout]|" + kSilentTail,
       "music with a mute: the input stays, no sound is made"},
      {R"([{"kind":"background_music","music_path":"/one.mp3","volume_percent":100,"music_fade_in_seconds":0,"music_fade_out_seconds":0},
           {"kind":"background_music","music_path":"/two.mp3","volume_percent":10}])", {},
       "-y|-i|/v/a.mov|-stream_loop|-1|-i|/one.mp3|-filter_complex|[0:v]null[vout];[0:a]aresample=48000[a0];[1:a]volume=1,"
       "aresample=48000[music];[a0][music]amix=inputs=2:duration=first:dropout_transition=2[aout]|-map|[vout]|-map|[aout]|"
           + kTail, "only the first music is used"},
      // A source without sound never reads [0:a].
      {R"([{"kind":"speed","multiplier":2},{"kind":"normalize"},{"kind":"fade","fade_in_seconds":1,"also_fade_audio":true}])",
       silent, in + "-vf|setpts=PTS/2,fade=t=in:st=0:d=1:alpha=0|" + kRetimedSilentTail, "silent: no audio filters at all"},
      {R"([{"kind":"watermark","image_path":"/l.png"}])", silent,
       "-y|-i|/v/a.mov|-loop|1|-i|/l.png|-filter_complex|[1:v]scale=iw*0.25:-1,format=rgba,colorchannelmixer=aa=0.8[wm];"
       "[0:v][wm]overlay=W-w-10:H-h-10:shortest=1[vout]|-map|[vout]|" + kSilentTail, "silent watermark: picture only"},
      {R"([{"kind":"background_music","music_path":"/m.mp3","music_fade_in_seconds":1,"music_fade_out_seconds":1}])", silent,
       "-y|-i|/v/a.mov|-stream_loop|-1|-i|/m.mp3|-filter_complex|[0:v]null[vout];[1:a]volume=0.5,afade=t=in:st=0:d=1,"
       "afade=t=out:st=9:d=1,atrim=duration=10,aresample=48000[aout]|-map|[vout]|-map|[aout]|" + kVideoEnd +
           "|-c:a|aac|-b:a|128k|-shortest|/v/a-edited.mov", "silent with music: the music is the sound, cut with the picture"},
      {R"([{"kind":"background_music","music_path":"/m.mp3","music_fade_in_seconds":0}])", VideoEditSource{false, {}},
       "-y|-i|/v/a.mov|-i|/m.mp3|-filter_complex|[0:v]null[vout];[1:a]volume=0.5,aresample=48000[aout]|-map|[vout]|-map|"
       "[aout]|" + kVideoEnd + "|-c:a|aac|-b:a|128k|-shortest|/v/a-edited.mov",
       "silent with music and no known length: never looped, so it ends"},
      {R"([{"kind":"trim","start_seconds":1,"duration_seconds":2}])", silent, "-y|-ss|1|-i|/v/a.mov|-t|2|" + kSilentTail,
       "silent quick trim"},
  };
  for (const Row& row : rows) {
    // The rows share one EXPECT line, so without this note a failure would not say which case
    // broke.
    SCOPED_TRACE(row.why);
    // The JSON goes through the parser as well, so the defaults for omitted fields are checked
    // together with the builder.
    EXPECT_EQ(built(row.json, row.source), row.expected);
  }
}

// The operations are filled in by hand here, without the parser or the validation function, so the
// refusals seen are the builder's own.
TEST(VideoEditCommand, FailsOnlyOnWhatValidationAlsoRefuses) {
  VideoEditOperation music;
  music.kind = VideoEditKind::background_music;
  // A path of blanks alone counts as no file chosen, so testing for an empty string would not be
  // enough.
  music.music_path = "  ";
  auto args = build_video_edit_ffmpeg_arguments("/a.mp4", "/b.mp4", {music});
  ASSERT_FALSE(args.ok());
  EXPECT_EQ(args.error().message, "Choose a music file for the background music edit.");
  // The kind is left at its default, which the expected message below shows to be a trim.
  VideoEditOperation trim;
  // Zero is the boundary: a length must be above it, not merely non-negative.
  trim.trim_duration = 0;
  VideoEditOperation rotate;
  rotate.kind = VideoEditKind::rotate;
  // The rotate keeps this from being a quick trim, so the length is checked on the way to the
  // filter form.
  args = build_video_edit_ffmpeg_arguments("/a.mp4", "/b.mp4", {trim, rotate});
  ASSERT_FALSE(args.ok());
  EXPECT_EQ(args.error().message, "Trim length must be greater than 0 seconds.");
  // A relative path beginning with "-" is never read as an option.
  args = build_video_edit_ffmpeg_arguments("-in.mp4", "-out.mp4", {rotate});
  // The lines below read into the argument list, so this has to stop the test if there is none.
  ASSERT_TRUE(args.ok());
  // With a single input the list begins -y, -i, path, which puts the input at index 2 and the
  // output last. The builder puts the current directory in front of a relative path, so the value
  // starts with a slash and not a dash.
  EXPECT_EQ(args->at(2), (fs::current_path() / "-in.mp4").string());
  EXPECT_EQ(args->back(), (fs::current_path() / "-out.mp4").string());
}

// A value is read twice by ffmpeg: the filter graph parser takes off one layer of escapes, then
// the filter's option parser takes off the quotes. Escaping therefore runs the other way round,
// quoting the value first and escaping the result for the graph second.
TEST(VideoEditCommand, FilterValuesAreEscapedForBothLevels) {
  struct EscapeRow {
    std::string text;
    // Written as a C++ literal, so each backslash ffmpeg receives appears doubled here.
    std::string escaped;
  };
  // Take a'b. Quoting closes the quote, adds an escaped one and opens it again, giving 'a'\''b'.
  // The graph step then puts a backslash before each quote and backslash, giving \'a\'\\\'\'b\'.
  // Brackets, commas and semicolons are escaped in that second step too. Colons need nothing more
  // once quoted, and %{pts} stays as it is because switching expansion off is left to the title
  // filter. An empty text still yields a pair of quotes.
  const EscapeRow escapes[] = {
      {"plain", "\\'plain\\'"},
      {"a'b", "\\'a\\'\\\\\\'\\'b\\'"},
      {"x:y %{pts} \\", "\\'x:y %{pts} \\\\\\'"},
      {"[a],b;c", "\\'\\[a\\]\\,b\\;c\\'"},
      {"", "\\'\\'"},
  };
  for (const EscapeRow& row : escapes) EXPECT_EQ(escape_filter_value(row.text), row.escaped) << row.text;
}

// --- On the real ffmpeg ------------------------------------------------------

// One raw RGB frame of `filter` drawn on a black picture wide enough for the
// whole title.
std::string frame_of(const std::string& filter) {
  ScopedTempDir dir;
  const fs::path out = dir.path() / "frame.rgb";
  // Raw rgb24 output has no header or timestamps: 960*160*3 = 460800 bytes that depend on the
  // pixels alone, so two equal pictures give equal strings. The filter is handed over as one
  // argument.
  auto run = process::run_process_capture(process::ProcessRequest("/usr/bin/ffmpeg")
                                              .arg("-y").arg("-v").arg("error")
                                              .arg("-f").arg("lavfi").arg("-i").arg("color=c=black:s=960x160:d=1")
                                              .arg("-vf").arg(filter)
                                              .arg("-frames:v").arg("1").arg("-f").arg("rawvideo")
                                              .arg("-pix_fmt").arg("rgb24").arg_path(out));
  EXPECT_TRUE(run.ok() && run->code == 0) << (run.ok() ? run->stderr : run.error().message);
  // An exit code of 0 is not enough. With -v error, text on stderr means ffmpeg reported a
  // problem, and a frame made despite that could mislead the comparisons.
  EXPECT_TRUE(run.ok() && run->stderr.empty()) << "ffmpeg warned: " << (run.ok() ? run->stderr : "");
  // No output file gives an empty string. Two empty strings are equal, so a caller comparing
  // frames should first make sure that one of them holds something.
  return fs::exists(out) ? test_support::read_file(out) : std::string();
}

// Each part tests a different reader: the quote and colon the option parser, the comma, brackets,
// semicolon and backslash the graph parser, and %{pts} drawtext's own expansion. The dash is
// outside ASCII, and the line break must survive as well.
const std::string kAwkward = "Tom's 10:30 \u2014 100% off, [now]; \\o/ %{pts}\nline two";

TEST(VideoEditCommandOnFfmpeg, ATitleIsDrawnExactlyAsTyped) {
  ScopedTempDir dir;
  const fs::path typed = dir.path() / "typed.txt";
  test_support::write_file(typed, kAwkward);
  VideoEditOperation title;
  title.kind = VideoEditKind::text_titles;
  // Position, style and size are left at their defaults, and the reference filter below spells
  // those same defaults out. If a default changes, that string must change too.
  title.title_text = kAwkward;
  auto args = build_video_edit_ffmpeg_arguments("/in.mp4", "/out.mp4", {title});
  ASSERT_TRUE(args.ok());
  // With one input and no quick trim the list is -y, -i, path, -vf, filter, so the filter sits at
  // index 4.
  const std::string ours = args->at(4);
  ASSERT_EQ(args->at(3), "-vf");

  // The same text read raw from a file, with nothing escaped or expanded.
  const std::string reference = "drawtext=textfile=" + escape_filter_value(typed.string()) +
                                ":expansion=none:fontcolor=white:fontsize=24:x=(w-text_w)/2:y=h-th-40";
  const std::string drawn = frame_of(ours);
  // Guards the comparisons that follow, since an empty frame would match another failed one.
  ASSERT_FALSE(drawn.empty());
  // Frames are compared as booleans: printing them would flood the log.
  EXPECT_TRUE(drawn == frame_of(reference)) << "the title was not drawn as typed";
  // The null filter passes the black picture through unchanged, so a match would mean that both
  // titles had come out invisible.
  EXPECT_FALSE(drawn == frame_of("null")) << "nothing was drawn";
  // A one-character change shows, so the comparison can fail.
  test_support::write_file(typed, kAwkward + "!");
  // The reference filter names the file, not its text, so running it again picks up the rewritten
  // content without being rebuilt.
  EXPECT_FALSE(drawn == frame_of(reference)) << "a changed text draws the same frame";
}

// The first and last rows of a 960-wide RGB frame holding a lit pixel; none
// when nothing was drawn.
std::optional<std::pair<int, int>> lit_rows(const std::string& frame) {
  std::optional<std::pair<int, int>> rows;
  // Three bytes a pixel, so a row takes 2880 bytes. The width has to match the 960 in frame_of, or
  // the row numbers come out wrong.
  const std::size_t stride = 960 * 3;
  for (std::size_t at = 0; at < frame.size(); ++at) {
    // A colour byte counts as lit from half brightness upwards, which ignores the faint edges of
    // smoothed letters. The cast matters where char is signed: 255 would read as -1 and pass for
    // dark.
    if (static_cast<unsigned char>(frame[at]) < 128) continue;
    // Byte 115200, for example, is 115200/2880 = row 40, counted from the top.
    const int row = static_cast<int>(at / stride);
    // Bytes run from top to bottom, so the first lit one fixes the first row for good, and later
    // ones only move the last row down.
    if (!rows) rows = std::pair{row, row};
    rows->second = row;
  }
  return rows;
}

// Takes one operation as JSON through parsing, validation and building, and returns the finished
// filter. When parsing or building fails, the failure is recorded and "null" is returned, a filter
// ffmpeg accepts, so the caller can still draw a frame.
std::string title_filter_of(const std::string& element) {
  // The parser expects a list, hence the added brackets. The local name hides the ops() helper
  // inside this function.
  auto ops = parse_operations_json("[" + element + "]");
  EXPECT_TRUE(ops.ok()) << (ops.ok() ? "" : ops.error().message);
  if (!ops.ok()) return "null";
  // Validation returns a message only when it refuses something. Comparing it with an empty string
  // makes a failure print that message.
  EXPECT_EQ(validate_video_edit_operation(ops->front()).value_or(""), "");
  auto args = build_video_edit_ffmpeg_arguments("/in.mp4", "/out.mp4", *ops);
  EXPECT_TRUE(args.ok());
  return args.ok() ? args->at(4) : std::string("null");
}

TEST(VideoEditCommandOnFfmpeg, TheTitlesPositionSizeAndTimeRangeChangeTheFrame) {
  // The frame is 160 rows high and drawn at its first moment (t = 0).
  struct Row {
    // A complete JSON object without the list brackets, which title_filter_of adds.
    std::string element;
    int first_at_least, last_at_most;  // -1, -1: nothing drawn
    const char* why;
  };
  // Members without their braces, so that each row can append its own before closing the object.
  const std::string hi = R"("kind":"text_titles","text":"Hi")";
  // The limits are ranges because the exact glyph height depends on the font. At the top y=40, so
  // nothing is lit above row 40. At the bottom y=h-th-40, so the text ends by 160-40 = 120. The
  // centred row allows 12 rows either side of the middle, 80. A range starting at 0.5 excludes the
  // frame's own moment, 0, so that frame stays black.
  const Row rows[] = {
      {"{" + hi + R"(,"position":"top"})", 40, 80, "at the top"},
      {"{" + hi + R"(,"position":"bottom"})", 80, 120, "at the bottom, 40 rows above the edge"},
      {"{" + hi + "}", 80, 120, "no position: the bottom, as before"},
      {"{" + hi + R"(,"position":"center","text_size":"small"})", 68, 92, "small and centred"},
      {"{" + hi + R"(,"entire_video":false,"start_seconds":0,"end_seconds":5})", 80, 120, "shown from the start"},
      {"{" + hi + R"(,"entire_video":false,"start_seconds":0.5,"end_seconds":5})", -1, -1, "not shown yet at 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto lit = lit_rows(frame_of(title_filter_of(row.element)));
    if (row.first_at_least < 0) {
      // Reading lit in the message is allowed: gtest evaluates it only if the check fails, and
      // then there is a value.
      EXPECT_FALSE(lit.has_value()) << "rows " << lit->first << "-" << lit->second;
      // An absent value is the expected result here, and the assertion below would take it for a
      // failure.
      continue;
    }
    ASSERT_TRUE(lit.has_value()) << "nothing was drawn";
    EXPECT_GE(lit->first, row.first_at_least);
    EXPECT_LE(lit->second, row.last_at_most);
  }
  // A larger size draws taller letters.
  const auto small = lit_rows(frame_of(title_filter_of("{" + hi + R"(,"text_size":"small"})")));
  const auto xlarge = lit_rows(frame_of(title_filter_of("{" + hi + R"(,"text_size":"xlarge"})")));
  // Both values are dereferenced next, so the test must stop here if either title drew nothing.
  ASSERT_TRUE(small && xlarge);
  // Heights are compared, not positions, since both titles sit at the same bottom margin. The
  // factor of two asks for a clear difference in size, not a row or so of rounding.
  EXPECT_GT(xlarge->second - xlarge->first, 2 * (small->second - small->first));
  // On black, only the bold style's white edge shows.
  EXPECT_FALSE(frame_of(title_filter_of("{" + hi + R"(,"style":"bold"})")) == frame_of(title_filter_of("{" + hi + "}")))
      << "the bold style draws the same frame as the simple one";
}

TEST(VideoEditCommandOnFfmpeg, ACaptionsPathWithEveryAwkwardCharacterIsBurnedIn) {
  ScopedTempDir dir;
  const fs::path plain = dir.path() / "plain.srt";
  // The cue runs from 0 to 1 second, so it covers the first frame, the one frame_of draws. A later
  // start would leave the picture black.
  test_support::write_file(plain, "1\n00:00:00,000 --> 00:00:01,000\nHello there\n");
  // The folder carries special characters as well as the file name, including a backslash and a
  // line break, so the whole path has to be escaped and not just its last part.
  const fs::path folder = dir.path() / "it's: 100% \\ a,b [c]; d\ne";
  fs::create_directories(folder);
  // A copy has the same cue text, so a difference between the two frames can come only from how
  // the path was read.
  const fs::path awkward = video_fixtures::copy_to(plain, folder / "x'y:z%.srt");

  // Builds the operation directly, so the path reaches the builder without first passing through
  // JSON escapes.
  const auto captions_filter = [](const fs::path& path) {
    VideoEditOperation captions;
    captions.kind = VideoEditKind::captions;
    captions.captions.captions_path = path.string();
    auto args = build_video_edit_ffmpeg_arguments("/in.mp4", "/out.mp4", {captions});
    EXPECT_TRUE(args.ok());
    return args.ok() ? args->at(4) : std::string();
  };
  const std::string burned = frame_of(captions_filter(awkward));
  ASSERT_FALSE(burned.empty());
  // The plain path is the reference: if the awkward one was read correctly, both frames show the
  // same words in the same place.
  EXPECT_TRUE(burned == frame_of(captions_filter(plain))) << "the captions differ from the plain file's";
  // Needed beside the check above, which would also pass if neither file had put any text on the
  // picture.
  EXPECT_FALSE(burned == frame_of("null")) << "no captions were burned in";
}

}  // namespace
