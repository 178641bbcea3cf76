// Video conversion: the preset table and its exact ffmpeg arguments, the
// plan on real folders, and runs on the real ffmpeg with clips made at test
// time by the video test kit. Stand-in scripts appear only to make ffmpeg
// fail, hang, log its arguments or take a name; the logging and name-taking
// ones always run the real program.

#include "tools/video/video_convert.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "file_state.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "jobs/job_records.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/run_recorder.h"
#include "tools/runtime/batch/request_builders.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/json.h"
#include "util/path_text.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using run_recorder::json_of;
using run_recorder::Recorder;
namespace vc = tools::video_convert;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using tools::output_paths::DestinationMode;
using tools::run::RunContext;
using tools::run::RunResult;
using vc::VideoOutputFormat;
using video_fixtures::clips;
using video_fixtures::probe;
using video_fixtures::StandInTools;

// Checks video conversion layer by layer: id and word parsing and argument building as plain
// calls, then build_video_convert_plan on files that may hold a single letter, then
// run_video_convert and execute_run on real clips, and near the end a whole job through
// job_manager. The fixture gives each of its tests a work folder, so paths built with at() and
// scans by tree and temps_below see that test's files alone. Results are judged twice, by the
// fields of the returned RunResult and by what is found on disk, where probe reads the finished
// outputs. Many tests loop over a table of rows under SCOPED_TRACE; an ASSERT that fails in such a
// loop ends the whole test, so later rows do not run.
constexpr const char* kStopped = "You stopped this task before it finished.";
// The message of a run in which no file was converted. It names no cause: the cause of each file
// stands in skipped_reasons, so tests compare the two separately.
constexpr const char* kNoneConverted = "None of the selected videos could be converted. Check your files and try again.";


using run_recorder::line_of;

// Temporary outputs left anywhere below `dir`.
std::vector<std::string> temps_below(const fs::path& dir) {
  std::vector<std::string> out;
  // The recursive walk lists names that begin with a dot, as the temporary outputs do. Built
  // without an error code, the iterator throws when dir is missing, so a mistyped folder cannot
  // pass for one without leftovers.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // Only the start of the name is compared, since the rest differs from one temporary output to
    // the next. Folders count as well as files.
    if (it->path().filename().string().starts_with(".quarrendel-convert-")) out.push_back(it->path().string());
  }
  return out;
}

// Answers -1 instead of throwing when the size cannot be read. A missing output therefore shows up
// as a failed comparison with the size in the result, and the test goes on to its other checks.
// The type is signed to match the byte lists of RunResult.
int64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Builds the whole expected command around a row's middle part. For example {"-c", "copy"} with
// "/in/a" and "/out/b" gives -y -i /in/a -c copy /out/b. The order matters to ffmpeg: options
// apply to the next file named, so everything in the middle is an output option only because it
// stands after the input and before the output.
std::vector<std::string> with_input_and_output(const std::vector<std::string>& middle, const std::string& input,
                                               const std::string& output) {
  std::vector<std::string> out = {"-y", "-i", input};
  out.insert(out.end(), middle.begin(), middle.end());
  out.push_back(output);
  return out;
}

// A work folder and real helpers only (no override folder, no forced
// bundling, an empty helper cache) for each test.
class VideoConvertTest : public ::testing::Test {
 protected:
  // Called for its effect alone, once before the first test of this fixture; the result is dropped
  // and tests that need a clip call clips() again. Failing to make the clips thus shows up here
  // and not halfway through a test.
  static void SetUpTestSuite() { clips(); }

  // Declared ahead of work_, so the helper environment is set up first and is taken down last,
  // after the work folder is gone.
  video_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;

  // The argument has to be relative: operator/ of std::filesystem drops the left side when the
  // right side is absolute, and the result would lie outside the work folder.
  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  // A copy of a kit clip with an old modification time, so a rewrite shows.
  fs::path put(const fs::path& clip, const std::string& relative) {
    // The copy comes first and the time stamp second, because writing the copy would set the
    // modification time again. The returned path is the one to pass on as an input.
    const fs::path path = video_fixtures::copy_to(clip, at(relative));
    // utimensat takes the access time first and the modification time second, both counted in
    // seconds since 1970. One billion seconds falls in September 2001, so a write during the test
    // moves the modification time by decades and cannot be lost in a coarse clock.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // Whatever is not set here keeps the request's own defaults, and tests lean on them: the suffix
  // -converted, the mark qrdl, MP4 output and renaming of taken names switched on. A test that
  // needs overwriting has to turn add_conflict_timestamp off itself.
  vc::VideoConvertRequest request_for(std::vector<fs::path> inputs,
                                      DestinationMode mode = DestinationMode::in_place_suffix) {
    vc::VideoConvertRequest request;
    request.inputs = std::move(inputs);
    request.output_mode = mode;
    return request;
  }
};

// ---------------------------------------------------------------------------
// The kit itself: later tests trust these clips and stand-ins to be what
// they say.

TEST(VideoKit, ClipsAreWhatTheirNamesSay) {
  const video_fixtures::Probe sound = probe(clips().with_sound);
  ASSERT_TRUE(sound.ok);
  // first() may come back empty, so each stream is asserted before it is dereferenced; an EXPECT
  // here would let the next line read through an empty value.
  ASSERT_TRUE(sound.first("video"));
  EXPECT_EQ(sound.first("video")->codec, "h264");
  EXPECT_EQ(sound.first("video")->width, video_fixtures::kClipWidth);
  EXPECT_EQ(sound.first("video")->height, video_fixtures::kClipHeight);
  ASSERT_TRUE(sound.first("audio"));
  EXPECT_EQ(sound.first("audio")->codec, "aac");
  // The clip's length is a whole number of video frames and audio packets, so it is only about one
  // second. The length matters beyond this test: the cutting test further down expects the words
  // "instead of 1" in the reason it gets.
  EXPECT_NEAR(sound.duration, 1.0, 0.2);

  const video_fixtures::Probe silent = probe(clips().silent);
  ASSERT_TRUE(silent.ok);
  ASSERT_TRUE(silent.first("video"));
  EXPECT_EQ(silent.first("video")->width, video_fixtures::kWideWidth);
  EXPECT_EQ(silent.first("video")->height, video_fixtures::kWideHeight);
  EXPECT_FALSE(silent.first("audio")) << "the silent clip has a sound stream";

  EXPECT_FALSE(probe(clips().damaged).ok) << "ffprobe reads the damaged clip";
  // The damaged clip must hold bytes. With an empty file, a refusal could come from its size and
  // would say nothing about how unreadable content is handled.
  EXPECT_GT(fs::file_size(clips().damaged), 0u);

  const video_fixtures::Probe picture = probe(clips().picture);
  ASSERT_TRUE(picture.first("video"));
  EXPECT_EQ(picture.first("video")->codec, "png");
  EXPECT_EQ(picture.first("video")->width, 32);

  const video_fixtures::Probe captions = probe(clips().captions);
  ASSERT_TRUE(captions.first("subtitle"));
  EXPECT_EQ(captions.first("subtitle")->codec, "subrip");
}

TEST(VideoKit, StandInsLogFailAndHangInFrontOfTheRealFfmpeg) {
  video_fixtures::RealHelperEnvironment real;
  ScopedTempDir work;
  const fs::path output = work.path() / "copy.mkv";
  // A stream copy keeps the real run short. The output's name also appears in the arguments, which
  // is what the pattern *copy.mkv* of the second block matches.
  const std::vector<std::string> args = {"-y", "-i", clips().with_sound.string(), "-c", "copy", output.string()};

  {
    StandInTools tools;
    tools.log_around("ffmpeg");
    EXPECT_TRUE(tools::run::run_helper("ffmpeg", args, nullptr).is_ok());
    // The log must hold one call with the arguments exactly as given, neither split nor quoted
    // again. There is no leading -progress pair here, because run_helper was called directly;
    // calls that come from run_video_convert begin with that pair.
    EXPECT_EQ(tools.logged_calls("ffmpeg"), std::vector<std::vector<std::string>>{args});
    EXPECT_TRUE(probe(output).ok) << "the real ffmpeg did not run behind the logging stand-in";
  }
  {
    StandInTools tools;
    tools.fail_when("ffmpeg", "*copy.mkv*", "cannot write here");
    const tools::run::HelperRunOutcome outcome = tools::run::run_helper("ffmpeg", args, nullptr);
    EXPECT_TRUE(outcome.is_failed());
    // What the failing helper said has to arrive as the message unchanged, without a line end or a
    // prefix, since skipped_reasons quotes the helper's words to the user.
    EXPECT_EQ(outcome.message, "cannot write here");
  }
  {
    StandInTools tools;
    const fs::path mark = tools.hang_when("ffmpeg", "*");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // run_helper blocks this thread until the helper ends, so the cancel has to come from another
    // one. It waits for the mark file, which shows that the helper has really started; cancelling
    // earlier would test only a run that never began.
    std::thread canceller([&] {
      EXPECT_TRUE(video_fixtures::wait_for_file(mark)) << "the hanging stand-in never started";
      // Set even when the wait for the mark failed. Otherwise run_helper below would have nothing
      // to end it and the test would hang instead of failing.
      cancel->store(true, std::memory_order_release);
    });
    const tools::run::HelperRunOutcome outcome = tools::run::run_helper("ffmpeg", args, cancel);
    // The thread must be joined before the block ends: destroying a joinable std::thread
    // terminates the program, and its lambda refers to locals of this block.
    canceller.join();
    EXPECT_TRUE(outcome.is_cancelled());
  }
}

// ---------------------------------------------------------------------------
// Presets and their ffmpeg arguments

TEST(VideoConvertPresets, ScaleAndFrameRateReachOnlyTheRowsThatUseThem) {
  // One call of the argument builder. An empty scale or fps means that the request asks for no
  // change, and middle is what must stand between the input and the output.
  struct Row {
    const char* id;
    const char* scale;
    const char* fps;
    std::vector<std::string> middle;
    const char* why;
  };
  // In ffmpeg's scale filter, -2 derives the height from the aspect ratio and rounds it to an even
  // number, which H.264 with halved colour planes needs; -1 derives it without that rounding and
  // is enough for a GIF. With fps before scale, frames that are dropped are never scaled. The GIF
  // rows replace one half of the preset's own filter at a time: gif_tiny with rate 25 becomes
  // fps=25,scale=320:-1 and keeps its palette of 64 colours.
  const Row rows[] = {
      {"mp4_balanced", "1280:-2", "30",
       {"-c:v", "libx264", "-vf", "fps=30,scale=1280:-2", "-crf", "24", "-preset", "medium", "-movflags",
        "+faststart", "-c:a", "aac", "-b:a", "128k", "-f", "mp4"},
       "both go into one filter, frame rate first"},
      {"mov_high_quality", "", "25",
       {"-c:v", "libx264", "-r", "25", "-crf", "20", "-preset", "medium", "-movflags", "+faststart", "-c:a", "aac",
        "-b:a", "160k", "-f", "mov"},
       "a frame rate alone is an output rate, no filter"},
      {"avi_small_file", "1280:-2", "",
       {"-c:v", "libx264", "-vf", "scale=1280:-2", "-crf", "28", "-preset", "fast", "-c:a", "libmp3lame", "-b:a",
        "96k", "-f", "avi"},
       "a scale alone has no fps filter and no -r"},
      {"mov_best_quality", "854:-2", "60",
       {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-vf", "fps=60,scale=854:-2", "-movflags",
        "+faststart", "-c:a", "pcm_s16le", "-f", "mov"},
       "the filter comes after the pixel format"},
      {"gif_small_fast", "640:-1", "",
       {"-an", "-vf",
        "fps=10,scale=640:-1:flags=lanczos,split[s0][s1];[s0]palettegen=max_colors=128[p];[s1][p]paletteuse", "-loop",
        "0"},
       "a GIF takes the request's scale and keeps its own rate"},
      {"gif_tiny", "", "25",
       {"-an", "-vf",
        "fps=25,scale=320:-1:flags=lanczos,split[s0][s1];[s0]palettegen=max_colors=64[p];[s1][p]paletteuse", "-loop",
        "0"},
       "and the request's rate with its own scale"},
      {"audio_only_balanced", "1920:-2", "60", {"-vn", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"},
       "audio only ignores both"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto preset = vc::get_video_convert_preset(row.id);
    ASSERT_TRUE(preset);
    // Only the argument list is compared; nothing is started, so neither path has to exist. The
    // absolute input must come through unchanged.
    EXPECT_EQ(vc::build_video_convert_args("/in/a.mp4", "/out/b", row.scale, row.fps, *preset),
              with_input_and_output(row.middle, "/in/a.mp4", "/out/b"));
  }
}

TEST(VideoConvertPresets, PathsReachFfmpegAsTheirBytesAndNeverAsAnOption) {
  test_support::ScopedTempDir cwd;
  const fs::path here = fs::current_path();
  // The builder resolves a relative input against the current folder, so the test moves to one it
  // knows. The current folder belongs to the whole process, which is why it is put back before the
  // check is made.
  fs::current_path(cwd.path());
  const auto preset = *vc::get_video_convert_preset("mkv_lossless_archive");
  // The byte E9 followed by a space is not valid UTF-8, so any conversion to text on the way would
  // change it. The space also ends the escape: \x takes every hex digit that follows, and a letter
  // from a to f right after E9 would become part of it.
  const std::string latin1 = "/in/caf\xE9 clip.mov";
  const auto args = vc::build_video_convert_args("-clip.mov", latin1, "", "", preset);
  // Taken from current_path() and not from cwd.path(): the system reports the folder with links
  // resolved, and the two spellings differ when the temporary folder is reached through a link. It
  // has to be read before the old folder is restored on the next line.
  const std::string absolute = (fs::current_path() / "-clip.mov").native();
  fs::current_path(here);
  // The input beginning with a dash is made absolute, as ffmpeg would otherwise read -clip.mov as
  // an option. The absolute output passes byte for byte.
  EXPECT_EQ(args, with_input_and_output({"-c", "copy", "-f", "matroska"}, absolute, latin1));
}

// The two functions answer bad text differently. get_video_convert_preset reports "not found" as
// an empty optional, while parse_video_convert_preset_id always yields a usable id and falls back
// to mp4_balanced. An unknown id such as mp4-best that goes through the normaliser therefore ends
// as a balanced MP4 and not as an error.
TEST(VideoConvertPresets, LookupFoldsLetterCaseAndTheNormaliserAlsoTrims) {
  struct Row {
    const char* text;
    std::optional<std::string> found;  // what the lookup answers
    std::string normalised;
    const char* why;
  };
  const Row rows[] = {
      {"MP4_Balanced", "mp4_balanced", "mp4_balanced", "letters folded"},
      {" mp4_balanced ", std::nullopt, "mp4_balanced", "the lookup does not trim, the normaliser does"},
      {"\tGIF_TINY\n", std::nullopt, "gif_tiny", "any white space, and folded after trimming"},
      {"mp4-best", std::nullopt, "mp4_balanced", "an unknown id"},
      {"", std::nullopt, "mp4_balanced", "the empty text"},
      {"webm_small_fast", "webm_small_fast", "webm_small_fast", "as written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto preset = vc::get_video_convert_preset(row.text);
    // Wrapping the id in an optional lets one comparison cover both outcomes, and the preset is
    // not dereferenced when the lookup found nothing.
    EXPECT_EQ(preset ? std::optional<std::string>(std::string(preset->id)) : std::nullopt, row.found);
    EXPECT_EQ(vc::parse_video_convert_preset_id(row.text), row.normalised);
  }
}

// Unlike the preset normaliser, the format parser folds letters but does not trim, so " mkv" is an
// unknown word and becomes MP4. Such a fallback can still be caught later: the plan refuses a WebM
// preset together with the MP4 format.
TEST(VideoConvertPresets, OutputFormatWordsWithExtensionAndLabel) {
  struct Row {
    const char* text;
    VideoOutputFormat format;
    const char* extension;
    const char* label;
    const char* why;
  };
  const Row rows[] = {
      {"mp4", VideoOutputFormat::mp4, "mp4", "MP4", "MP4"},
      {"MKV", VideoOutputFormat::mkv, "mkv", "MKV", "letters folded"},
      {" mkv", VideoOutputFormat::mp4, "mp4", "MP4", "nothing trimmed"},
      {"mov", VideoOutputFormat::mov, "mov", "MOV", "QuickTime"},
      {"WebM", VideoOutputFormat::webm, "webm", "WebM", "WebM"},
      {"avi", VideoOutputFormat::avi, "avi", "AVI", "AVI"},
      {"gif", VideoOutputFormat::gif, "gif", "GIF", "GIF"},
      {"audio", VideoOutputFormat::audio_only, "m4a", "Audio only", "the page's word"},
      {"audio_only", VideoOutputFormat::audio_only, "m4a", "Audio only", "with an underscore"},
      {"Audio-Only", VideoOutputFormat::audio_only, "m4a", "Audio only", "with a dash"},
      {"mpeg4", VideoOutputFormat::mp4, "mp4", "MP4", "an unknown word"},
      {"", VideoOutputFormat::mp4, "mp4", "MP4", "the empty text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const VideoOutputFormat format = vc::parse_video_output_format(row.text);
    EXPECT_EQ(format, row.format);
    EXPECT_EQ(vc::output_extension(format), row.extension);
    EXPECT_EQ(vc::output_label(format), row.label);
  }
}

TEST(VideoConvertRequestBuilder, ReadsTheOptionsWithTheirDefaults) {
  // The smallest request the builder accepts: a tool and one input. Each expectation below is thus
  // a default of the builder and not something taken from the request.
  tools::run::RunRequest bare;
  bare.tool_id = "video_convert";
  bare.inputs = {"/v/a.mp4"};
  auto defaults = tools::video_convert::to_video_convert_request(bare);
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->inputs, bare.inputs);
  EXPECT_EQ(defaults->preset_id, "mp4_balanced");
  EXPECT_EQ(defaults->destination_suffix, "-converted");
  EXPECT_EQ(defaults->unique_substring, "qrdl");
  EXPECT_EQ(defaults->scale, "");
  EXPECT_EQ(defaults->fps, "");
  EXPECT_FALSE(defaults->output_directory);
  EXPECT_EQ(defaults->output_mode, DestinationMode::in_place_suffix);
  EXPECT_EQ(defaults->output_format, VideoOutputFormat::mp4);
  EXPECT_TRUE(defaults->add_conflict_timestamp);

  tools::run::RunRequest full = bare;
  full.preset = " GIF_Tiny ";
  full.output_dir = "/out";
  // The values are spelled to show which ones the builder tidies. The preset is trimmed and
  // folded, the destination mode and format are folded, while scale, fps, suffix and mark pass
  // through with their spaces. The builder does not judge a scale or a rate; that is left to the
  // validation the plan relies on.
  full.options = {{"scale", " 640:-1"}, {"fps", "12 "}, {"destination_suffix", ""}, {"unique_substring", "x y"},
                  {"destination_mode", "Directory"}, {"output_format", "GIF"}, {"conflict_mode", "overwrite"}};
  auto given = tools::video_convert::to_video_convert_request(full);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->preset_id, "gif_tiny");
  EXPECT_EQ(given->scale, " 640:-1") << "texts as given";
  EXPECT_EQ(given->fps, "12 ");
  // An empty suffix given by the caller differs from one that is absent, which would become
  // -converted. The plan is what later replaces a blank suffix, as its own rows show.
  EXPECT_EQ(given->destination_suffix, "") << "a present empty value is kept";
  EXPECT_EQ(given->unique_substring, "x y");
  EXPECT_EQ(given->output_directory, std::optional<fs::path>("/out"));
  EXPECT_EQ(given->output_mode, DestinationMode::output_directory);
  EXPECT_EQ(given->output_format, VideoOutputFormat::gif);
  EXPECT_FALSE(given->add_conflict_timestamp);

  // Letters are not folded for this one option. A word that is not exactly "overwrite" leaves
  // renaming on, so a misspelt value leads to an extra file and not to a replaced one.
  full.options["conflict_mode"] = "OVERWRITE";
  EXPECT_TRUE(tools::video_convert::to_video_convert_request(full)->add_conflict_timestamp) << "only the exact word";

  bare.inputs.clear();
  // The same sentence also appears among the plan's refusals, because a request can be built
  // without passing through this builder.
  auto none = tools::video_convert::to_video_convert_request(bare);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "Add a video file or folder to get started.");
}

// ---------------------------------------------------------------------------
// The plan

TEST_F(VideoConvertTest, PlanPlacesOutputsByDestinationMode) {
  // Each file holds one letter, which is enough since planning picks videos by their extension and
  // does not read them. The two text files are there to be left out.
  for (const char* name : {"videos/b/x.mov", "videos/a.mp4", "videos/notes.txt", "single/clip.mov", "readme.txt",
                           "odd/clip.MKV", "odd/.hidden.webm"})
    test_support::write_file(at(name), "x");
  // One plan: what is picked, how outputs are placed, and the inputs and outputs expected, in the
  // order of the plan and relative to the work folder. The two lists run in parallel, so
  // outputs[i] belongs to planned_inputs[i].
  struct Row {
    std::vector<std::string> inputs;
    DestinationMode mode;
    std::optional<std::string> output_directory;
    const char* suffix;
    VideoOutputFormat format;
    const char* preset;
    std::vector<std::string> planned_inputs;
    std::vector<std::string> outputs;
    std::string output_root;  // "=": the work folder
    const char* why;
  };
  // A picked folder keeps its inner layout, so videos/b/x.mov goes to out/b/x-converted.mp4,
  // whereas a file picked by itself goes directly into the output folder. The MOV to MOV row shows
  // why a blank suffix is not taken literally: the output would be single/clip.mov, the input
  // itself. In the last row odd/clip.MKV and single/clip.mov both lead to out/clip-c.m4a, which is
  // a clash inside one plan.
  const Row rows[] = {
      {{"videos"}, DestinationMode::output_directory, "out/", "-converted", VideoOutputFormat::mp4, "mp4_balanced",
       {"videos/a.mp4", "videos/b/x.mov"}, {"out/a-converted.mp4", "out/b/x-converted.mp4"}, "out",
       "the layout below a picked folder is kept; the output root loses its slash"},
      {{"single/clip.mov"}, DestinationMode::in_place_suffix, std::nullopt, "  ", VideoOutputFormat::mp4,
       "mp4_balanced", {"single/clip.mov"}, {"single/clip-converted.mp4"}, "single", "a blank suffix"},
      {{"single/clip.mov"}, DestinationMode::in_place_suffix, std::nullopt, "", VideoOutputFormat::mov, "mov_balanced",
       {"single/clip.mov"}, {"single/clip-converted.mov"}, "single", "an empty suffix never names the input"},
      {{"single/clip.mov", "readme.txt", "videos/notes.txt"}, DestinationMode::in_place_suffix, std::nullopt, " -small ",
       VideoOutputFormat::gif, "gif_tiny", {"single/clip.mov"}, {"single/clip-small.gif"}, "single",
       "picked files that are not videos are dropped; the suffix is trimmed"},
      {{"odd", "single/clip.mov"}, DestinationMode::output_directory, "out", "-c", VideoOutputFormat::audio_only,
       "audio_only_balanced", {"odd/.hidden.webm", "odd/clip.MKV", "single/clip.mov"},
       {"out/.hidden-c.m4a", "out/clip-c.m4a", "out/clip-c.m4a"}, "out",
       "extensions in any letter case; a name that is all stem; a clash with renaming off is only refused at the end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (const auto& input : row.inputs) inputs.push_back(at(input));
    vc::VideoConvertRequest request = request_for(inputs, row.mode);
    request.destination_suffix = row.suffix;
    request.output_format = row.format;
    request.preset_id = row.preset;
    request.add_conflict_timestamp = true;
    // Joined as text so that the slash at the end of "out/" reaches the request; the plan's
    // output_root is later expected without it.
    if (row.output_directory) request.output_directory = work_.path().string() + "/" + *row.output_directory;
    // A listing of the work folder before planning. It is compared again at the end of the row, so
    // an output folder made too early counts as a failure.
    const auto before = tree(work_.path());

    auto plan = vc::build_video_convert_plan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    std::vector<std::string> planned_inputs;
    for (const auto& input : plan->inputs) planned_inputs.push_back(fs::relative(input, work_.path()).string());
    EXPECT_EQ(planned_inputs, row.planned_inputs);
    std::vector<std::string> outputs;
    // fs::relative also works for outputs that do not exist yet, since it resolves only the part
    // of a path that is there.
    for (const auto& output : plan->outputs) outputs.push_back(fs::relative(output, work_.path()).string());
    // The clash row is recognised by a word in its description. Changing that text, or using the
    // word in another row, changes which checks are run.
    if (std::string(row.why).find("clash") != std::string::npos) {
      // With renaming on the clash gets a stamped name instead.
      ASSERT_EQ(outputs.size(), 3u);
      EXPECT_EQ(outputs[0], row.outputs[0]);
      EXPECT_EQ(outputs[1], row.outputs[1]);
      // The second claimant of a name gets the mark and 14 digits between its suffix and the
      // extension: clip, -c, -qrdl, the digits, then .m4a. The digits change from run to run, so
      // only their form can be checked.
      EXPECT_TRUE(std::regex_match(outputs[2], std::regex("out/clip-c-qrdl-[0-9]{14}[.]m4a"))) << outputs[2];
      // The same request is planned again with nothing but this flag changed, so the refusal is
      // due to renaming being off.
      request.add_conflict_timestamp = false;
      auto refused = vc::build_video_convert_plan(request);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().message, "The chosen output folder would create duplicate output paths.");
    } else {
      EXPECT_EQ(outputs, row.outputs);
    }
    EXPECT_EQ(plan->output_root, at(row.output_root).string());
    // The count is that of the planned inputs, not of the picked ones: the row that picks one
    // video and two text files says "Convert 1 video input(s)".
    EXPECT_EQ(plan->summary, util::format_text("Convert {} video input(s) to {} with preset {}.", plan->inputs.size(),
                                               vc::output_label(row.format), row.preset));
    EXPECT_EQ(tree(work_.path()), before) << "planning wrote something";
  }
}

// Each row must be refused with its exact sentence, and where a request has two faults the
// sentence shows which check comes first. At the end the same request goes to the validator alone,
// to pin down which refusals belong to the request itself and which come from planning.
TEST_F(VideoConvertTest, PlanRefusals) {
  test_support::write_file(at("docs/a.mp4"), "x");
  test_support::write_file(at("docs/notes.txt"), "x");
  fs::create_directories(at("empty"));
  fs::create_directories(at("out"));
  // The links make the planned output the same file as the input while the two paths differ as
  // text: a linked folder, hard links and a symbolic link. Comparing path strings would not find
  // these, so the rows that use them demand a check of the file's identity.
  fs::create_directory_symlink(at("docs"), at("alias"));
  fs::create_hard_link(at("docs/a.mp4"), at("docs/a-converted.mp4"));
  fs::create_directories(at("hard"));
  fs::create_hard_link(at("docs/a.mp4"), at("hard/a-converted.mp4"));
  fs::create_symlink(at("docs/a.mp4"), at("out/a-converted.mp4"));
  struct Row {
    std::vector<std::string> inputs;
    DestinationMode mode;
    std::optional<std::string> output_directory;  // below the work folder; "/" and "//" as they are
    const char* preset;
    VideoOutputFormat format;
    const char* scale;
    const char* fps;
    const char* suffix;
    // Off only in the rows about overwriting the input. With renaming on, the planned name would
    // count as taken and get a stamp, and the overwrite refusal would never be reached.
    bool renaming;
    std::string expected;
    const char* why;
  };
  const auto M = VideoOutputFormat::mp4;
  const std::string copy_refusal =
      "Resolution and frame rate changes need a preset that re-encodes the video. Pick a different quality option or "
      "set resolution and frame rate back to the original.";
  const std::string folder_refusal = "Choose the folder where the converted video files should be saved.";
  const std::string bad_suffix = "Choose another suffix: it cannot contain \"/\" or be \".\" or \"..\".";
  const std::string rate_range = "Choose a frame rate above 0 and at most 1,000 frames per second.";
  // Texts that are numbers and texts that are not get different answers: 1e9, 1000.001 and 0 are
  // read as rates and fall outside the range, while "30,fps=1" is no number and is quoted back.
  // The suffix " .. " is trimmed before it is judged. In the row with the empty folder and
  // new-folder mode both faults are present, and the missing videos are reported first.
  const Row rows[] = {
      {{}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "", "-converted", true,
       "Add a video file or folder to get started.", "no inputs"},
      {{"docs/a.mp4", "gone.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "",
       "-converted", true, "Video input '" + at("gone.mp4").string() + "' does not exist.", "a missing input"},
      {{"docs/a.mp4"}, DestinationMode::output_directory, std::nullopt, "mp4_balanced", M, "", "", "-converted", true,
       folder_refusal, "output-folder mode without a folder"},
      {{"docs/a.mp4"}, DestinationMode::output_directory, "/", "mp4_balanced", M, "", "", "-converted", true,
       folder_refusal, "the root alone counts as no folder"},
      {{"docs/a.mp4"}, DestinationMode::output_directory, "//", "mp4_balanced", M, "", "", "-converted", true,
       folder_refusal, "and so does a doubled root"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "webm_balanced", M, "", "", "-converted", true,
       "Choose a preset that matches the selected file type.", "a WebM preset with the default format"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mkv_lossless_archive", VideoOutputFormat::mkv,
       "1280:-1", "", "-converted", true, copy_refusal, "stream copy cannot scale"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mkv_lossless_archive", VideoOutputFormat::mkv,
       "", "30", "-converted", true, copy_refusal, "nor change the frame rate"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "1e9", "-converted",
       true, rate_range, "a billion frames a second: ffmpeg would run for hours on a short clip"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "gif_tiny", VideoOutputFormat::gif, "",
       "1000.001", "-converted", true, rate_range, "just over a thousand, also for a GIF"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "0", "-converted", true,
       rate_range, "no frames at all"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "30,fps=1",
       "-converted", true, "'30,fps=1' is not a valid value for fps.", "a rate that carries a filter"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "", "-x/y", true,
       bad_suffix, "a suffix that leads into another folder"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "", " .. ", true,
       bad_suffix, "a suffix that is a folder's own name"},
      {{"docs/a.mp4"}, DestinationMode::new_folder, std::nullopt, "mp4_balanced", M, "", "", "-converted", true,
       "Video convert does not support new-folder destination mode.", "new-folder mode with a video"},
      {{"empty"}, DestinationMode::new_folder, std::nullopt, "mp4_balanced", M, "", "", "-converted", true,
       "No supported video files were found under '" + at("empty").string() + "'.",
       "new-folder mode without any video: the finding comes first"},
      {{"empty", "docs/notes.txt"}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "",
       "-converted", true, "No supported video files were found in the selected items.", "nothing in several items"},
      {{"docs/a.mp4"}, DestinationMode::in_place_suffix, std::nullopt, "mp4_balanced", M, "", "", "-converted", false,
       "Output path '" + at("docs/a-converted.mp4").string() + "' would overwrite the input file.",
       "the planned name is a hard link of the input (written there by renaming off)"},
      {{"alias/a.mp4"}, DestinationMode::output_directory, "hard", "mp4_balanced", M, "", "", "-converted", false,
       "Output path '" + at("hard/a-converted.mp4").string() + "' would overwrite the input file.",
       "the input through a linked folder, the output a hard link of it"},
      {{"docs/a.mp4"}, DestinationMode::output_directory, "docs/../out//", "mp4_balanced", M, "", "", "-converted",
       false, "Output path '" + at("docs/../out//a-converted.mp4").string() + "' would overwrite the input file.",
       "another spelling of a folder whose planned name links to the input"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (const auto& input : row.inputs) inputs.push_back(at(input));
    vc::VideoConvertRequest request = request_for(inputs, row.mode);
    request.preset_id = row.preset;
    request.output_format = row.format;
    request.scale = row.scale;
    request.fps = row.fps;
    request.destination_suffix = row.suffix;
    request.add_conflict_timestamp = row.renaming;
    if (row.output_directory) {
      request.output_directory = row.output_directory->starts_with("/") ? fs::path(*row.output_directory)
                                                                        : at(*row.output_directory);
    }
    auto plan = vc::build_video_convert_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, row.expected);
    // The validator returns a value only for a refusal, and the start of the sentence tells which
    // kind it is. "Video input" is a fault of the request, while "Video convert", "No supported"
    // and "Output path" come from the plan and must leave the validator empty. A new validation
    // sentence that starts with other words has to be added to this list.
    EXPECT_EQ(vc::validate_video_convert_request(request).has_value(),
              row.expected.starts_with("Add") || row.expected.starts_with("Video input") ||
                  row.expected.starts_with("Choose") || row.expected.starts_with("Resolution") ||
                  row.expected.starts_with("'"))
        << "only the request's own faults are validation refusals";
  }
}

TEST_F(VideoConvertTest, PlanGivesTakenNamesAStampOnlyWithConflictRenaming) {
  for (const char* name : {"a/v.mov", "b/v.mov", "c/w.mp4", "c/w-converted.mp4"}) test_support::write_file(at(name), "x");
  // Two inputs of the same name from different folders, picked as files, so both ask for
  // out/v-converted.mp4. The first in the list keeps the plain name and the second gets the stamp.
  vc::VideoConvertRequest request = request_for({at("a/v.mov"), at("b/v.mov")}, DestinationMode::output_directory);
  request.output_directory = at("out");
  // The mark is cleaned before it goes into a name: " my mark! " loses its outer spaces and the
  // exclamation mark, and the inner space becomes a dash, which gives my-mark.
  request.unique_substring = " my mark! ";
  auto plan = vc::build_video_convert_plan(request);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  ASSERT_EQ(plan->outputs.size(), 2u);
  EXPECT_EQ(plan->outputs[0], at("out/v-converted.mp4"));
  EXPECT_TRUE(std::regex_match(plan->outputs[1].filename().string(),
                               std::regex("v-converted-my-mark-[0-9]{14}[.]mp4")))
      << plan->outputs[1];

  request.add_conflict_timestamp = false;
  auto refused = vc::build_video_convert_plan(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "The chosen output folder would create duplicate output paths.");

  // A name taken on disk: stamped with renaming, kept (to be replaced) without.
  vc::VideoConvertRequest in_place = request_for({at("c/w.mp4")});
  auto stamped = vc::build_video_convert_plan(in_place);
  ASSERT_TRUE(stamped.ok());
  EXPECT_TRUE(std::regex_match(stamped->outputs[0].filename().string(), std::regex("w-converted-qrdl-[0-9]{14}[.]mp4")))
      << stamped->outputs[0];
  // Renaming off treats the two kinds of taken name differently. A file already on disk may be
  // replaced, which is what overwriting asks for, but two outputs of one plan with the same name
  // are refused, since the later would destroy the earlier.
  in_place.add_conflict_timestamp = false;
  auto kept = vc::build_video_convert_plan(in_place);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->outputs, std::vector<fs::path>{at("c/w-converted.mp4")});
}

TEST_F(VideoConvertTest, AFolderOfThousandsOfFilesPlansWithoutStartingAnything_WithMarkingStandIns) {
  StandInTools tools;
  for (const char* helper : {"ffmpeg", "ffprobe"}) {
    // The colon is the shell's empty command, so the script does nothing but create the marker
    // file. add_instead puts it in place of the helper, and the marker's absence later proves that
    // the helper was not started.
    tools.add_instead(helper, ": > '" + tools.file(std::string(helper) + ".started").string() + "'");
  }
  // Three thousand empty files over seven folders, named clip0 to clip2999 so that no two outputs
  // compete for a name. The number lies above the limit of the folder walk on purpose.
  for (int i = 0; i < 3000; ++i) test_support::write_file(at("many/" + std::to_string(i % 7) + "/clip" + std::to_string(i) + ".mp4"), "");
  vc::VideoConvertRequest request = request_for({at("many")}, DestinationMode::output_directory);
  request.output_directory = at("out");

  auto plan = vc::build_video_convert_plan(request);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  // Of the 3000 files, 500 are left out and the plan still succeeds. The limit cuts the list short
  // without an error, and the summary counts only what was kept.
  EXPECT_EQ(plan->inputs.size(), 2500u) << "the walk keeps what it found up to its limit";
  EXPECT_EQ(plan->summary, "Convert 2500 video input(s) to MP4 with preset mp4_balanced.");
  EXPECT_FALSE(fs::exists(tools.file("ffmpeg.started")));
  EXPECT_FALSE(fs::exists(tools.file("ffprobe.started")));
  EXPECT_FALSE(fs::exists(at("out")));

  tools::run::RunRequest run;
  run.tool_id = "video_convert";
  run.inputs = {at("many")};
  run.output_dir = at("out");
  run.options = {{"destination_mode", "output_directory"}};
  // The dry run enters through execute_run, so it also covers the request builder and the
  // dispatch. Its summary must equal that of the direct plan above. output_count is 1 here because
  // one folder was passed in, although the summary speaks of 2500 videos.
  const RunResult dry = tools::run::execute_run(run, tools::run::detached_context(true));
  EXPECT_TRUE(dry.ok) << dry.message;
  EXPECT_EQ(dry.message, "Dry run complete.");
  EXPECT_EQ(dry.summary, "Convert 2500 video input(s) to MP4 with preset mp4_balanced.");
  EXPECT_EQ(dry.output_count, 1) << "a dry run counts the request's inputs";
  EXPECT_EQ(dry.files_discovered, 0);
  EXPECT_EQ(dry.output_path, at("out").string());
  EXPECT_FALSE(fs::exists(tools.file("ffmpeg.started")));
  EXPECT_FALSE(fs::exists(at("out")));
}

// The plan's refusal belongs in message alone. If summary repeated it, anything that shows both
// fields would print the sentence twice.
TEST_F(VideoConvertTest, DryRunRefusalShowsTheSentenceOnce) {
  tools::run::RunRequest run;
  run.tool_id = "video_convert";
  run.inputs = {at("nowhere.mp4")};
  const RunResult dry = tools::run::execute_run(run, tools::run::detached_context(true));
  EXPECT_FALSE(dry.ok);
  EXPECT_EQ(dry.message, "Video input '" + at("nowhere.mp4").string() + "' does not exist.");
  EXPECT_EQ(dry.summary, "");
}

// ---------------------------------------------------------------------------
// Runs on the real ffmpeg

TEST_F(VideoConvertTest, EveryPresetRunsFfmpegWithItsExactArgumentsAndWritesItsContainerAndCodecs_WithLoggingStandIn) {
  // One preset with its expected file. The rows stand in the order of video_convert_preset_ids(),
  // which is checked, and the id also names the row's output folder.
  struct Row {
    const char* id;
    VideoOutputFormat format;
    const char* container;  // ffprobe's format name
    const char* brand;      // the ISO/QuickTime brand, "" for other containers
    const char* video;      // "" for none
    const char* audio;      // "" for none
    int width;              // of the video stream
    std::vector<std::string> middle;  // ffmpeg's arguments between the input and the output
  };
  // The shared middle of the GIF filters: the frames are split in two, one copy builds a palette
  // and the other is drawn with it. A row appends its number of colours, so 64 gives
  // max_colors=64[p];[s1][p]paletteuse.
  const std::string gif = "split[s0][s1];[s0]palettegen=max_colors=";
  const auto W = video_fixtures::kClipWidth;
  // ffprobe reports this one list of names for MP4, MOV and M4A alike, so the format name cannot
  // tell them apart and the brand is compared as well. A brand has four characters, hence the
  // trailing spaces in "qt  " and "M4A ". MKV and WebM likewise share "matroska,webm" and differ
  // here by their codecs.
  const char* iso = "mov,mp4,m4a,3gp,3g2,mj2";
  const Row rows[] = {
      {"mp4_best_quality", VideoOutputFormat::mp4, iso, "isom", "h264", "aac", W,
       {"-c:v", "libx264", "-crf", "18", "-preset", "slow", "-movflags", "+faststart", "-c:a", "aac", "-b:a", "192k",
        "-f", "mp4"}},
      {"mp4_high_quality", VideoOutputFormat::mp4, iso, "isom", "h264", "aac", W,
       {"-c:v", "libx264", "-crf", "21", "-preset", "medium", "-movflags", "+faststart", "-c:a", "aac", "-b:a",
        "160k", "-f", "mp4"}},
      {"mp4_balanced", VideoOutputFormat::mp4, iso, "isom", "h264", "aac", W,
       {"-c:v", "libx264", "-crf", "24", "-preset", "medium", "-movflags", "+faststart", "-c:a", "aac", "-b:a",
        "128k", "-f", "mp4"}},
      {"mp4_small_file", VideoOutputFormat::mp4, iso, "isom", "h264", "aac", W,
       {"-c:v", "libx264", "-crf", "29", "-preset", "fast", "-movflags", "+faststart", "-c:a", "aac", "-b:a", "96k",
        "-f", "mp4"}},
      {"mkv_lossless_archive", VideoOutputFormat::mkv, "matroska,webm", "", "h264", "aac", W,
       {"-c", "copy", "-f", "matroska"}},
      {"mkv_best_quality", VideoOutputFormat::mkv, "matroska,webm", "", "hevc", "aac", W,
       {"-c:v", "libx265", "-crf", "18", "-preset", "slow", "-c:a", "aac", "-b:a", "192k", "-f", "matroska"}},
      {"mkv_high_quality", VideoOutputFormat::mkv, "matroska,webm", "", "hevc", "aac", W,
       {"-c:v", "libx265", "-crf", "22", "-preset", "medium", "-c:a", "aac", "-b:a", "160k", "-f", "matroska"}},
      {"mkv_efficient", VideoOutputFormat::mkv, "matroska,webm", "", "hevc", "aac", W,
       {"-c:v", "libx265", "-crf", "27", "-preset", "medium", "-c:a", "aac", "-b:a", "128k", "-f", "matroska"}},
      {"mov_best_quality", VideoOutputFormat::mov, iso, "qt  ", "prores", "pcm_s16le", W,
       {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-movflags", "+faststart", "-c:a",
        "pcm_s16le", "-f", "mov"}},
      {"mov_high_quality", VideoOutputFormat::mov, iso, "qt  ", "h264", "aac", W,
       {"-c:v", "libx264", "-crf", "20", "-preset", "medium", "-movflags", "+faststart", "-c:a", "aac", "-b:a",
        "160k", "-f", "mov"}},
      {"mov_balanced", VideoOutputFormat::mov, iso, "qt  ", "h264", "aac", W,
       {"-c:v", "libx264", "-crf", "24", "-preset", "medium", "-movflags", "+faststart", "-c:a", "aac", "-b:a",
        "128k", "-f", "mov"}},
      {"webm_best_quality", VideoOutputFormat::webm, "matroska,webm", "", "vp9", "opus", W,
       {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "23", "-c:a", "libopus", "-b:a", "160k", "-f", "webm"}},
      {"webm_balanced", VideoOutputFormat::webm, "matroska,webm", "", "vp9", "opus", W,
       {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "30", "-c:a", "libopus", "-b:a", "128k", "-f", "webm"}},
      {"webm_small_fast", VideoOutputFormat::webm, "matroska,webm", "", "vp9", "opus", W,
       {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "36", "-c:a", "libopus", "-b:a", "96k", "-f", "webm"}},
      {"avi_high_compatibility", VideoOutputFormat::avi, "avi", "", "mjpeg", "pcm_s16le", W,
       {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-b:v", "12M", "-c:a", "pcm_s16le", "-f", "avi"}},
      {"avi_balanced", VideoOutputFormat::avi, "avi", "", "h264", "mp3", W,
       {"-c:v", "libx264", "-crf", "23", "-preset", "medium", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"}},
      {"avi_small_file", VideoOutputFormat::avi, "avi", "", "h264", "mp3", W,
       {"-c:v", "libx264", "-crf", "28", "-preset", "fast", "-c:a", "libmp3lame", "-b:a", "96k", "-f", "avi"}},
      {"gif_best_quality", VideoOutputFormat::gif, "gif", "", "gif", "", 1280,
       {"-an", "-vf", "fps=30,scale=1280:-1:flags=lanczos," + gif + "256[p];[s1][p]paletteuse", "-loop", "0"}},
      {"gif_balanced", VideoOutputFormat::gif, "gif", "", "gif", "", 720,
       {"-an", "-vf", "fps=18,scale=720:-1:flags=lanczos," + gif + "192[p];[s1][p]paletteuse", "-loop", "0"}},
      {"gif_small_fast", VideoOutputFormat::gif, "gif", "", "gif", "", 480,
       {"-an", "-vf", "fps=10,scale=480:-1:flags=lanczos," + gif + "128[p];[s1][p]paletteuse", "-loop", "0"}},
      {"gif_tiny", VideoOutputFormat::gif, "gif", "", "gif", "", 320,
       {"-an", "-vf", "fps=10,scale=320:-1:flags=lanczos," + gif + "64[p];[s1][p]paletteuse", "-loop", "0"}},
      {"audio_only_high_quality", VideoOutputFormat::audio_only, iso, "M4A ", "", "aac", 0,
       {"-vn", "-c:a", "aac", "-b:a", "320k", "-movflags", "+faststart"}},
      {"audio_only_balanced", VideoOutputFormat::audio_only, iso, "M4A ", "", "aac", 0,
       {"-vn", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}},
      {"audio_only_small_file", VideoOutputFormat::audio_only, iso, "M4A ", "", "aac", 0,
       {"-vn", "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"}},
  };
  // A preset added to the table without a row stops the test here. It has to be an ASSERT, because
  // the loop below uses the index on both lists.
  ASSERT_EQ(std::size(rows), vc::video_convert_preset_ids().size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(vc::video_convert_preset_ids()[i], rows[i].id) << "table order";
    const auto preset = vc::get_video_convert_preset(rows[i].id);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->format, rows[i].format);
  }
  // Each call leaves its arguments in a file of its own: the conversions run
  // side by side.
  StandInTools tools;
  const fs::path calls = at("calls");
  fs::create_directories(calls);
  // printf writes one argument per line. $$ stands outside the single quotes, so the shell puts in
  // its own process id and calls that overlap get separate files. The real ffmpeg still runs
  // afterwards.
  tools.add_around("ffmpeg", "printf '%s\\n' \"$@\" > '" + calls.string() + "/call.'$$");
  const fs::path input = put(clips().with_sound, "in/clip.mp4");
  const FileState before = file_state(input);
  // Three conversions at a time: each is one small ffmpeg, and the run
  // functions share nothing but the helper lookup.
  const auto name_of = [](const Row& row) {
    // The extension alone cannot keep the outputs apart, since several presets write the same kind
    // of file; the folder named after the preset does.
    return std::string("out/") + row.id + "/clip-converted." + std::string(vc::output_extension(row.format));
  };
  // Both lists get their full size before the threads start, and a worker writes only at the index
  // it claimed. No lock is needed, as no two threads touch the same element and nothing is
  // resized.
  std::vector<RunResult> results(std::size(rows));
  std::vector<video_fixtures::Probe> probes(std::size(rows));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      // next++ hands each index to exactly one worker. With 24 rows the indexes 0 to 23 are
      // claimed once, and each of the three workers then draws one number past the end and stops,
      // which leaves next at 27.
      for (std::size_t i = next++; i < std::size(rows); i = next++) {
        vc::VideoConvertRequest request = request_for({input}, DestinationMode::output_directory);
        request.output_directory = at(std::string("out/") + rows[i].id);
        request.preset_id = rows[i].id;
        request.output_format = rows[i].format;
        results[i] = vc::run_video_convert(request, RunContext{});
        probes[i] = probe(at(name_of(rows[i])));
      }
    });
  }
  // The results are checked only after the join, on the test's own thread. An ASSERT inside a
  // worker would leave the lambda and not the test, and the lists may not be read while they are
  // still being filled.
  for (std::thread& worker : workers) worker.join();
  // The arguments of the call that wrote into each row's folder.
  std::map<std::string, std::vector<std::vector<std::string>>> args_by_folder;
  for (const auto& entry : fs::directory_iterator(calls)) {
    const std::string text = test_support::read_file(entry.path());
    std::vector<std::string> args;
    for (std::string_view line : util::split_lines(text)) args.emplace_back(line);
    // The last argument is the temporary output, which ffmpeg writes in the same folder as the
    // final one. Its parent folder therefore tells which preset a call belongs to, whatever the
    // order in which the calls ran.
    if (!args.empty()) args_by_folder[fs::path(args.back()).parent_path().string()].push_back(args);
  }

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.id);
    const RunResult& result = results[i];
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.file_names, std::vector<std::string>{fs::path(name_of(row)).filename().string()});
    // operator[] creates an empty list for a folder that no call wrote into, so the assertion
    // after it reports 0 calls and ran[0] is not reached.
    const auto& ran = args_by_folder[at(std::string("out/") + row.id).string()];
    ASSERT_EQ(ran.size(), 1u) << "one ffmpeg call wrote into the row's folder";
    // The progress reader asks ffmpeg for its progress first.
    std::vector<std::string> expected = {"-progress", "pipe:1"};
    // The output is taken from the logged call itself, because the temporary name is not known
    // beforehand. The final name is covered by the file_names check above.
    for (std::string& arg : with_input_and_output(row.middle, input.string(), ran[0].back()))
      expected.push_back(std::move(arg));
    EXPECT_EQ(ran[0], expected);
    const video_fixtures::Probe& made = probes[i];
    ASSERT_TRUE(made.ok);
    EXPECT_EQ(made.format, row.container);
    EXPECT_EQ(made.brand, row.brand);
    const auto video = made.first("video");
    // A missing stream counts as the empty codec, which is how the rows mark "no sound" for a GIF
    // and "no picture" for audio only. The width of the audio rows is 0 and is never compared.
    EXPECT_EQ(video ? video->codec : "", row.video);
    if (video) {
      EXPECT_EQ(video->width, row.width);
    }
    const auto audio = made.first("audio");
    EXPECT_EQ(audio ? audio->codec : "", row.audio);
    if (std::string(row.id) == "mov_best_quality") {
      EXPECT_EQ(video->profile, "HQ") << "ProRes profile 3";
      EXPECT_EQ(video->pixel_format, "yuv422p10le");
    }
    if (std::string(row.id) == "avi_high_compatibility") {
      EXPECT_EQ(video->pixel_format, "yuvj420p");
    }
  }
  EXPECT_TRUE(temps_below(work_.path()).empty());
  expect_untouched(input, before);
}

TEST_F(VideoConvertTest, AMixedFolderSkipsTheDamagedClipByNameAndReportsEachStart) {
  const fs::path sound = put(clips().with_sound, "batch/a.mp4");
  // The damaged clip sits between two good ones, so the run has to go past a failure: an output
  // made after it proves that it did not end the batch.
  const fs::path damaged = put(clips().damaged, "batch/b.mp4");
  const fs::path silent = put(clips().silent, "batch/sub/c.mkv");
  std::vector<std::pair<fs::path, FileState>> before;
  // The state of every input is taken before the run, the damaged one included, as a failed
  // conversion must not alter its source either.
  for (const fs::path& input : {sound, damaged, silent}) before.emplace_back(input, file_state(input));
  vc::VideoConvertRequest request = request_for({at("batch")}, DestinationMode::output_directory);
  request.output_directory = at("out");
  request.preset_id = "mp4_small_file";
  request.scale = "80:-2";
  request.fps = "5";
  Recorder recorder;

  const RunResult result = vc::run_video_convert(request, recorder.context());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.message, "All done!");
  EXPECT_EQ(result.summary, "Finished. Converted 2 video file(s) to MP4 and saved them in '" + at("out").string() + "'.");
  // Names come without their folder, in the order of the inputs; that c-converted.mp4 lies in sub
  // is visible only in the tree below. The damaged clip appears in the skipped list instead.
  EXPECT_EQ(result.file_names, (std::vector<std::string>{"a-converted.mp4", "c-converted.mp4"}));
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"b.mp4"});
  EXPECT_EQ(result.output_count, 2);
  EXPECT_EQ(result.files_discovered, 3);
  EXPECT_EQ(result.output_path, at("out/a-converted.mp4").string());
  EXPECT_EQ(result.output_root, at("out").string());
  // The byte lists hold converted files only and line up with file_names: entry 0 is a, entry 1 is
  // c. The damaged clip's size is left out of the totals too, or its bytes would look like space
  // that was saved.
  EXPECT_EQ(result.file_bytes_before, (std::vector<int64_t>{size_of(sound), size_of(silent)}));
  EXPECT_EQ(result.file_bytes_after,
            (std::vector<int64_t>{size_of(at("out/a-converted.mp4")), size_of(at("out/sub/c-converted.mp4"))}));
  EXPECT_EQ(result.bytes_before, size_of(sound) + size_of(silent));
  EXPECT_EQ(result.bytes_after, result.file_bytes_after[0] + result.file_bytes_after[1]);
  // Pending means not tried yet. The damaged clip was tried and failed, so it is skipped and not
  // pending.
  EXPECT_TRUE(result.pending_input_paths.empty());
  EXPECT_EQ(tree(at("out")), (std::vector<std::string>{"a-converted.mp4", "sub/c-converted.mp4"}))
      << "nothing at all is left for the damaged clip";
  EXPECT_TRUE(temps_below(work_.path()).empty());

  const video_fixtures::Probe a = probe(at("out/a-converted.mp4"));
  ASSERT_TRUE(a.first("video") && a.first("audio"));
  EXPECT_EQ(a.first("video")->width, 80) << "the request's scale";
  const video_fixtures::Probe c = probe(at("out/sub/c-converted.mp4"));
  ASSERT_TRUE(c.first("video"));
  EXPECT_EQ(c.first("video")->width, 80);
  EXPECT_FALSE(c.first("audio")) << "a silent clip stays silent";
  for (const auto& [path, state] : before) expect_untouched(path, state);

  // Each file's start; the reports of ffmpeg's progress in between carry the file's share.
  std::vector<std::string> lines;
  std::map<std::string, std::vector<float>> shares;
  for (const auto& report : recorder.reports()) {
    // A report with current_file_progress comes from ffmpeg's progress and varies in number from
    // run to run, so only its order and last value are checked. The others announce steps and are
    // compared word for word.
    if (report.current_file_progress) {
      shares[report.current_file.value_or("")].push_back(*report.current_file_progress);
      continue;
    }
    lines.push_back(line_of(report));
  }
  for (const char* name : {"a.mp4", "c.mkv"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(shares[name].empty());
    EXPECT_TRUE(std::is_sorted(shares[name].begin(), shares[name].end()));
    EXPECT_EQ(shares[name].back(), 1.0f) << "a converted file ends at its whole share";
  }
  // Looked up with count, because operator[] would create the very entry whose absence is being
  // checked.
  EXPECT_EQ(shares.count("b.mp4"), 0u) << "the damaged clip never got going";
  // An output larger than its input counts as zero saved, never as a negative amount. If a.mp4 had
  // 50000 bytes and came out at 20000, the next two lines would both say 30000, since the failed
  // b.mp4 adds nothing in between.
  const int64_t saved_after_a = std::max<int64_t>(size_of(sound) - result.file_bytes_after[0], 0);
  // The overall share starts at 0.05 and grows by 0.30 for each of the three files, which spreads
  // 0.90 over the batch: 0.05, 0.35, 0.65. The failed file counts as done as well, so the share
  // moves on past it.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "'Getting your video task ready.' 0.05 done=0 of=3 saved=0",
                       "'[1/3] Converting: a.mp4' 0.05 done=0 of=3 file=a.mp4 saved=0",
                       "'[2/3] Converting: b.mp4' 0.35 done=1 of=3 file=b.mp4 saved=" + std::to_string(saved_after_a),
                       "'[3/3] Converting: c.mkv' 0.65 done=2 of=3 file=c.mkv saved=" + std::to_string(saved_after_a),
                   }));
}

TEST_F(VideoConvertTest, NothingConvertedAnswersTheToolsSentence) {
  // The two causes differ, but the message must be the same in both rows; only the reason kept for
  // the file tells them apart.
  struct Row {
    const fs::path* clip;
    bool ffmpeg_ready;
    const char* why;
    const char* reason;
  };
  const Row rows[] = {
      {&clips().damaged, true, "ffmpeg cannot read the only clip",
       "ffmpeg could not convert this video. clip.mp4: Invalid data found when processing input"},
      {&clips().with_sound, false, "no helper is to be found: the input's check, first, cannot run",
       "The file could not be checked because ffprobe could not run, so nothing made from it was kept. Helper "
       "'ffprobe' is not ready. Run setup from Settings first."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("only"));
    const fs::path input = put(*row.clip, "only/clip.mp4");
    // This folder holds nothing but a link to which. With PATH set to it, a search by which still
    // works but finds neither ffmpeg nor ffprobe.
    ScopedTempDir bin;
    fs::create_symlink("/usr/bin/which", bin.path() / "which");
    // The optional confines the changed PATH to the row that asks for it. Being declared after
    // bin, it is destroyed first, so PATH no longer points at the folder when that is removed.
    std::optional<ScopedEnv> path_env;
    if (!row.ffmpeg_ready) path_env.emplace("PATH", bin.path().string());

    const RunResult result = vc::run_video_convert(request_for({input}), RunContext{});

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, kNoneConverted);
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"clip.mp4"});
    // Both reasons have the same build: a sentence of the tool, then the words about the cause. In
    // the second row ffprobe is named and not ffmpeg, because the input is checked before any
    // conversion is tried.
    EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{row.reason}) << "a sentence, then the helper's words";
    EXPECT_EQ(tree(at("only")), std::vector<std::string>{"clip.mp4"});
  }
}

TEST_F(VideoConvertTest, CancelKillsFfmpegAndAnswersThePendingInputs_WithHangingStandIn) {
  // One cancelled run. first_pending is the index of the file that hangs: it and everything after
  // it must come back as pending.
  struct Row {
    std::vector<std::pair<const fs::path*, std::string>> files;
    const char* hang;  // the file whose conversion never ends
    std::vector<std::string> done;
    std::size_t first_pending;
    const char* why;
  };
  const Row rows[] = {
      {{{&clips().with_sound, "a.mp4"}, {&clips().with_sound, "b.mp4"}, {&clips().silent, "c.mkv"},
        {&clips().with_sound, "d.mp4"}, {&clips().with_sound, "e.mp4"}},
       "c.mkv", {"a-converted.mp4", "b-converted.mp4"}, 2, "the third of five, after two converted"},
      {{{&clips().damaged, "a.mp4"}, {&clips().with_sound, "b.mp4"}},
       "b.mp4", {}, 1, "the last file, after one failed: a cancel, and no skipped names"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("cancel"));
    StandInTools tools;
    // The pattern looks for a slash followed by the name, so it matches the input's path in the
    // arguments. Only the chosen file hangs, while the others go through to the real ffmpeg.
    const fs::path mark = tools.hang_when("ffmpeg", std::string("*/") + row.hang + "*");
    std::vector<fs::path> inputs;
    for (const auto& [clip, name] : row.files) inputs.push_back(put(*clip, "cancel/" + name));
    Recorder recorder;
    // Has to exist before the run starts, because run_video_convert does not return until the
    // cancel arrives. It sets the cancel once the mark file shows that the hanging file was
    // reached.
    run_recorder::CancelAtFile canceller(recorder, mark, row.hang);

    const RunResult result = vc::run_video_convert(request_for(inputs), recorder.context());
    EXPECT_TRUE(canceller.reached()) << "ffmpeg never reached the hanging file";

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.message, kStopped);
    EXPECT_EQ(result.summary, kStopped);
    EXPECT_EQ(result.file_names, row.done);
    EXPECT_EQ(result.output_count, static_cast<int32_t>(row.done.size()));
    EXPECT_EQ(result.files_discovered, static_cast<int32_t>(inputs.size()));
    std::vector<std::string> pending_paths, pending_names;
    std::vector<int64_t> pending_bytes;
    // The interrupted file itself is pending, as it has no output. For the first row this gives
    // the indexes 2 to 4, which are c.mkv, d.mp4 and e.mp4.
    for (std::size_t i = row.first_pending; i < inputs.size(); ++i) {
      pending_paths.push_back(inputs[i].string());
      pending_names.push_back(inputs[i].filename().string());
      pending_bytes.push_back(size_of(inputs[i]));
    }
    EXPECT_EQ(result.pending_input_paths, pending_paths);
    EXPECT_EQ(result.pending_input_names, pending_names);
    EXPECT_EQ(result.pending_input_bytes, pending_bytes);
    // In the second row a.mp4 did fail before the cancel, yet no name is reported as skipped: a
    // cancelled result speaks of done and pending files only.
    EXPECT_TRUE(result.skipped_file_names.empty());
    EXPECT_EQ(result.output_root, at("cancel").string());
    EXPECT_TRUE(temps_below(work_.path()).empty()) << "the interrupted file left its unfinished output";
    const fs::path interrupted = at("cancel") / (fs::path(row.hang).stem().string() + "-converted.mp4");
    EXPECT_FALSE(fs::exists(interrupted));
  }
}

TEST_F(VideoConvertTest, CancelBeforeTheStartPlansNothing) {
  const fs::path input = put(clips().with_sound, "a.mp4");
  Recorder recorder;
  // The flag is set before the call, so the run must notice it before it plans or reports. Even
  // the first report, "Getting your video task ready.", must not appear.
  recorder.cancel->store(true);
  const RunResult direct = vc::run_video_convert(request_for({input}), recorder.context());
  // Comparing the JSON covers every field written there, not just the message, so no count or path
  // may slip into an early cancel.
  EXPECT_EQ(json_of(direct), json_of(tools::run::cancelled_result(kStopped)));
  EXPECT_TRUE(recorder.reports().empty());

  tools::run::RunRequest request;
  request.tool_id = "video_convert";
  request.inputs = {input};
  const RunResult dispatched = tools::run::execute_run(request, recorder.context());
  // The dispatcher answers with its own sentence, different from the tool's, which shows that it
  // saw the flag itself and did not go on to the conversion.
  EXPECT_EQ(json_of(dispatched), json_of(tools::run::cancelled_result("Job cancelled.")));
  EXPECT_EQ(tree(work_.path()), std::vector<std::string>{"a.mp4"});
}

TEST_F(VideoConvertTest, AScaleThatHoldsAnotherFilterIsRefusedAndWritesNothing) {
  // ffmpeg's metadata filter writes the file its option names: a scale text
  // that carries one could make any file.
  const fs::path input = put(clips().with_sound, "a.mp4");
  const fs::path written = at("made-by-ffmpeg.txt");
  struct Row {
    const char* option;
    std::string value;
    const char* why;
  };
  // A comma starts the next filter in ffmpeg's filter syntax. The first value would thus be a size
  // of 320 by 240 followed by a metadata filter that prints into the named file.
  const Row rows[] = {
      {"scale", "320:240,metadata=mode=print:file=" + written.string(), "a second filter after the size"},
      {"fps", "30,metadata=mode=print:file=" + written.string(), "a second filter after the rate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    tools::run::RunRequest request;
    request.tool_id = "video_convert";
    request.inputs = {input};
    request.options = {{row.option, row.value}};
    Recorder recorder;
    // Goes through execute_run with option texts, the way a request arrives from outside, so the
    // builder and the plan are both in the path that has to refuse the value.
    const RunResult result = tools::run::execute_run(request, recorder.context());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "'" + row.value + "' is not a valid value for " + row.option + ".");
    EXPECT_FALSE(fs::exists(written));
    EXPECT_EQ(tree(work_.path()), std::vector<std::string>{"a.mp4"}) << "no output either";
  }
}

TEST_F(VideoConvertTest, AnOldOutputIsReplacedOnlyInOverwriteModeAndOnlyOnSuccess) {
  // What must become of an output left by an earlier run. An empty new_name stands for a
  // conversion that is expected to fail.
  struct Row {
    const fs::path* clip;
    bool renaming;
    bool replaced;
    const char* new_name;  // a regular expression; "" when the file fails
    const char* why;
  };
  const Row rows[] = {
      {&clips().with_sound, true, false, "x-converted-qrdl-[0-9]{14}[.]mp4", "renaming: a new name beside the old output"},
      {&clips().with_sound, false, true, "x-converted[.]mp4", "overwrite: replaced once ffmpeg succeeded"},
      {&clips().damaged, false, false, "", "overwrite: a failing file leaves the old output alone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("dir"));
    const fs::path input = put(*row.clip, "dir/x.mp4");
    const fs::path old_output = at("dir/x-converted.mp4");
    // The old output is plain text and no video, so whether it was replaced can be told by reading
    // it back.
    test_support::write_file(old_output, "an earlier output");
    vc::VideoConvertRequest request = request_for({input});
    request.add_conflict_timestamp = row.renaming;

    const RunResult result = vc::run_video_convert(request, RunContext{});

    // The first character of the pattern decides the expected outcome: an empty string begins with
    // its terminator, so that row must not be ok.
    EXPECT_EQ(result.ok, *row.new_name != '\0') << result.message;
    EXPECT_EQ(test_support::read_file(old_output) == "an earlier output", !row.replaced);
    if (result.ok) {
      ASSERT_EQ(result.file_names.size(), 1u);
      EXPECT_TRUE(std::regex_match(result.file_names[0], std::regex(row.new_name))) << result.file_names[0];
      EXPECT_TRUE(probe(at("dir/" + result.file_names[0])).first("video"));
    }
    EXPECT_TRUE(temps_below(work_.path()).empty());
  }
}

TEST_F(VideoConvertTest, ANameTakenWhileFfmpegRunsIsNotReplaced_WithNameTakingStandIn) {
  const fs::path input = put(clips().with_sound, "dir/x.mp4");
  const fs::path planned = at("dir/x-converted.mp4");
  StandInTools tools;
  // The name is free when the plan is made and is taken just before the real ffmpeg starts. The
  // check made while planning cannot see this; the name has to be checked again when the finished
  // file is put in place. With renaming on, the result then moves to a stamped name.
  tools.add_around("ffmpeg", "printf 'someone else' > '" + planned.string() + "'");

  const RunResult result = vc::run_video_convert(request_for({input}), RunContext{});

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(test_support::read_file(planned), "someone else");
  ASSERT_EQ(result.file_names.size(), 1u);
  EXPECT_TRUE(std::regex_match(result.file_names[0], std::regex("x-converted-qrdl-[0-9]{14}[.]mp4")))
      << result.file_names[0];
  EXPECT_TRUE(probe(at("dir/" + result.file_names[0])).first("video"));
  EXPECT_TRUE(temps_below(work_.path()).empty());
}

TEST_F(VideoConvertTest, OutputsAreNoMoreReadableThanTheirInput) {
  struct Row {
    mode_t input_mode;
    mode_t output_mode;  // with the test's umask 022
    const char* why;
  };
  // The expected mode is the input's mode without execute bits and without what the umask removes.
  // For 0755, 0755 & 0666 is 0644, and taking out 022 leaves 0644; for 0666 the umask alone turns
  // it into 0644.
  const Row rows[] = {
      {0600, 0600, "a private video stays private"},
      {0640, 0640, "group may read, as the input allows"},
      {0666, 0644, "the umask still applies"},
      {0755, 0644, "no execute bits, never more than a new file gets"},
  };
  // The umask belongs to the whole process and changes the mode of every new file, so it is fixed
  // for the table and put back after the loop.
  const mode_t old_umask = ::umask(022);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("modes"));
    const fs::path input = put(clips().with_sound, "modes/x.mp4");
    ::chmod(input.c_str(), row.input_mode);
    vc::VideoConvertRequest request = request_for({input});
    // A stream copy is enough, because the test looks at the mode of the output and not at its
    // content.
    request.preset_id = "mkv_lossless_archive";
    request.output_format = VideoOutputFormat::mkv;

    const RunResult result = vc::run_video_convert(request, RunContext{});

    ASSERT_TRUE(result.ok) << result.message;
    struct stat st {};
    ASSERT_EQ(::stat(at("modes/x-converted.mkv").c_str(), &st), 0);
    // 07777 removes the file type from st_mode and keeps the permission bits together with the
    // set-id and sticky bits, so none of those may appear on an output either.
    EXPECT_EQ(st.st_mode & 07777, row.output_mode);
  }
  ::umask(old_umask);
}

TEST_F(VideoConvertTest, AnOutputFolderThatCannotBeMadeEndsTheRun) {
  const fs::path first = put(clips().with_sound, "in/a.mp4");
  put(clips().with_sound, "in/b/c.mp4");
  // in/b/c.mp4 needs the folder out/b, and a regular file already has that name, so making the
  // folder fails with ENOTDIR. in/a.mp4 comes earlier in the plan and goes directly into out, so
  // one output is finished by then.
  test_support::write_file(at("out/b"), "a file where a folder should go");
  vc::VideoConvertRequest request = request_for({at("in")}, DestinationMode::output_directory);
  request.output_directory = at("out");
  request.preset_id = "mkv_lossless_archive";
  request.output_format = VideoOutputFormat::mkv;

  const RunResult result = vc::run_video_convert(request, RunContext{});

  // A stop after a written file is a partial result that names it and the stopping input.
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.partial);
  EXPECT_EQ(result.file_names, std::vector<std::string>{"a-converted.mkv"});
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"c.mp4"});
  EXPECT_EQ(result.skipped_reasons,
            std::vector<std::string>{"Could not create the output folder for '" + at("out/b/c-converted.mkv").string() +
                                     "'. (" + util::system_error_text(ENOTDIR) + ")"});
  EXPECT_TRUE(fs::exists(at("out/a-converted.mkv"))) << "the file before it was converted";
}

TEST_F(VideoConvertTest, PathsReachFfmpegAsTheirBytes_WithLoggingStandIn) {
  // The same kind of name as in the argument test: a byte that is no valid UTF-8, with a space
  // after it that ends the escape.
  const std::string odd = "caf\xE9 -x";
  const fs::path input = put(clips().with_sound, "bytes/" + odd + ".mp4");
  put(clips().with_sound, "bytes/-dash.mp4");
  StandInTools tools;
  tools.log_around("ffmpeg");
  RunResult result;
  {
    // Relative inputs, one beginning with "-", as a command line may give them.
    const fs::path here = fs::current_path();
    // Relative inputs only mean something from this folder, so the change must last for the whole
    // run. It is undone straight after, before any check can leave the test.
    fs::current_path(at("bytes"));
    vc::VideoConvertRequest request = request_for({fs::path("-dash.mp4"), fs::path(odd + ".mp4")});
    request.preset_id = "mkv_lossless_archive";
    request.output_format = VideoOutputFormat::mkv;
    result = vc::run_video_convert(request, RunContext{});
    fs::current_path(here);
  }

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.skipped_file_names.empty());
  auto calls = tools.logged_calls("ffmpeg");
  ASSERT_EQ(calls.size(), 2u);
  // ffmpeg's own progress goes to its standard output, ahead of the command.
  for (auto& call : calls) {
    // Guards the two indexed reads on the next line. After the pair is removed, three arguments
    // must remain, since the sort below compares element 2, which follows -y and -i and is the
    // input.
    ASSERT_GE(call.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{call[0], call[1]}), (std::vector<std::string>{"-progress", "pipe:1"}));
    call.erase(call.begin(), call.begin() + 2);
    ASSERT_GE(call.size(), 3u);
  }
  // The files convert side by side, so their calls come in either order: the
  // absolute path first.
  std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a[2] < b[2]; });
  EXPECT_EQ(calls[0][2], at("bytes/-dash.mp4").string()) << "made absolute, never read as an option";
  EXPECT_EQ(calls[1][2], odd + ".mp4") << "the bytes as they are";
  EXPECT_TRUE(fs::exists(at("bytes/" + odd + "-converted.mkv"))) << "the output name keeps the input's bytes";
  EXPECT_TRUE(fs::exists(at("bytes/-dash-converted.mkv")));
  // The result carries names as text and not as raw bytes, so the expected name passes through
  // path_name_text. The file on disk, checked just above, keeps the original byte.
  EXPECT_EQ(result.file_names[1], util::path_name_text(odd + "-converted.mkv"));
  for (const auto& call : calls) {
    EXPECT_EQ(call.front(), "-y");
    // The temporary file follows the spelling of its planned output: an absolute path for the
    // input that was made absolute, and a bare name or one with ./ for the relative one.
    EXPECT_TRUE(call.back().find("/.quarrendel-convert-") != std::string::npos ||
                call.back().starts_with(".quarrendel-convert-") || call.back().starts_with("./.quarrendel-convert-"))
        << call.back();
  }
}

// The page's default request, run by the core as a job on a real clip.
TEST_F(VideoConvertTest, TheGoldenDefaultRequestRunsAsAJob) {
  // Both roots have a space in their names, so a path that is split or quoted wrongly between the
  // JSON and ffmpeg makes the job fail.
  const fs::path in_root = at("golden in");
  const fs::path out_root = at("golden out");
  const fs::path file = test_support::job_request_fixture_dir() / "video_convert-default.json";
  const std::string text = test_support::load_job_request_fixture(file, in_root.native(), out_root.native());
  auto parsed = job_manager::parse_start_job_request(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  ASSERT_EQ(parsed->inputs.size(), 1u);
  // The fixture decides where its input lies, so the request is parsed first and the clip is then
  // put at that path, made relative again for put().
  const fs::path input = put(clips().with_sound, fs::relative(parsed->inputs[0], work_.path()).string());
  const FileState before = file_state(input);

  // The manager is given the real dispatcher, so the job takes the same way through builder, plan
  // and run as the direct calls above.
  job_manager::JobManagerState state(tools::run::execute_run);
  test_support::RecordingEventSink sink;
  auto started = job_manager::start_job(state, sink, *parsed);
  ASSERT_TRUE(started.ok()) << started.error().message;
  // start_job returns while the job is still running, so the event has to be awaited before
  // anything is read. The two minutes are only an upper bound that keeps a stuck job from blocking
  // the test.
  ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(120)));

  const auto progress = sink.payloads("job-progress");
  // Only the first three reports are fixed: one from before the tool starts, then the tool's two.
  // ffmpeg's own progress may add any number after them.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0]["message"], "Preparing job...");
  EXPECT_EQ(progress[1]["message"], "Getting your video task ready.");
  EXPECT_EQ(progress[2]["message"], "[1/1] Converting: clip.mp4");
  const auto complete = sink.payloads("job-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["state"], "finished");
  EXPECT_EQ(complete[0]["message"], "All done!");
  EXPECT_EQ(complete[0]["result"]["file_names"], util::Json::parse(R"(["clip-converted.mp4"])"));
  const fs::path output = input.parent_path() / "clip-converted.mp4";
  const video_fixtures::Probe made = probe(output);
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  EXPECT_EQ(made.first("video")->codec, "h264");
  EXPECT_EQ(made.first("audio")->codec, "aac");
  EXPECT_EQ(made.brand, "isom");
  expect_untouched(input, before);

  // Read straight after job-complete without further waiting, so the record has to be stored by
  // the time that event is seen. Exactly one record means that the job was written down once.
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->at(0).tool, state::activity::ActivityTool::VideoConvert);
  EXPECT_EQ(records->at(0).status, state::activity::ActivityStatus::Success);
  EXPECT_EQ(records->at(0).output_count, 1);
  EXPECT_EQ(records->at(0).bytes_after, size_of(output));
}

TEST_F(VideoConvertTest, AConversionThatLosesMostOfTheLengthIsFailedAndNotPlaced_WithCuttingStandIn) {
  // ffmpeg ends with status 0 having read only the first tenth of the clip,
  // as it does with a one-frame WebM whose frame lasts the whole second.
  StandInTools tools;
  // Only a call that carries -progress is a conversion, so other uses of ffmpeg stay whole. exec
  // replaces the script, so the uncut command that would follow does not run as well. -t stands
  // before -i and therefore limits how much of the input is read: 0.1 of about one second.
  tools.add_around("ffmpeg", "case \"$*\" in *-progress*) exec " + StandInTools::real("ffmpeg").string() +
                                 " -t 0.1 \"$@\";; esac");
  const fs::path input = put(clips().with_sound, "in/clip.mp4");
  struct Row {
    const char* preset;
    VideoOutputFormat format;
    const char* output;
    const char* why;
  };
  // The length is compared for a re-encoded video, a GIF and a sound file alike, although the GIF
  // has no sound and the last one no picture to measure.
  const Row rows[] = {
      {"mp4_small_file", VideoOutputFormat::mp4, "clip-converted.mp4", "a re-encoded video"},
      {"gif_tiny", VideoOutputFormat::gif, "clip-converted.gif", "a GIF"},
      {"audio_only_small_file", VideoOutputFormat::audio_only, "clip-converted.m4a", "the sound alone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    vc::VideoConvertRequest request = request_for({input}, DestinationMode::output_directory);
    request.output_directory = at(std::string("out-") + row.preset);
    request.preset_id = row.preset;
    request.output_format = row.format;

    const RunResult result = vc::run_video_convert(request, RunContext{});

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"clip.mp4"});
    ASSERT_EQ(result.skipped_reasons.size(), 1u);
    // Only the first digits are fixed, since an output's length is rounded to whole frames or
    // audio packets and may come out a little above 0.1. The expected length at the end of the
    // sentence does not vary.
    EXPECT_TRUE(result.skipped_reasons[0].starts_with("The new file lasts 0.1")) << result.skipped_reasons[0];
    EXPECT_TRUE(result.skipped_reasons[0].ends_with("instead of 1, so it was not kept.")) << result.skipped_reasons[0];
    EXPECT_FALSE(fs::exists(at(std::string("out-") + row.preset + "/" + row.output)));
    EXPECT_TRUE(temps_below(work_.path()).empty()) << "the job's own bad file is gone";
  }
}

TEST_F(VideoConvertTest, AThousandFramesASecondIsTheHighestRateAccepted) {
  const fs::path input = put(clips().with_sound, "in/clip.mp4");
  vc::VideoConvertRequest request = request_for({input});
  request.preset_id = "mp4_small_file";
  // The upper end of the range itself, where 1000.001 is refused by the plan test. Frames are
  // repeated to reach the rate, about a thousand for this clip, and must not stretch its length.
  request.fps = "1000";
  const RunResult result = vc::run_video_convert(request, RunContext{});
  // The reason is added to the failure text only if there is one, because reading element 0 of an
  // empty list is undefined.
  ASSERT_TRUE(result.ok) << result.message << " " << (result.skipped_reasons.empty() ? "" : result.skipped_reasons[0]);
  EXPECT_NEAR(probe(at("in/clip-converted.mp4")).duration, 1.0, 0.1) << "the length is kept";
}

}  // namespace
