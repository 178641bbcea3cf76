// The video editor's job: the request read from run options, the plan on
// real folders, and runs on the real ffmpeg and ffprobe with clips from the
// video test kit (every kind, and the templates, on a clip with sound and on
// a silent one). Stand-ins appear only to make ffmpeg fail or hang.

#include "tools/video/video_edit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "file_state.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "jobs/job_records.h"
#include "ordinary_user.h"
#include "programs/invoke_driver.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/media_download_fixtures.h"
#include "tools/run_recorder.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "util/result.h"
#include "util/text.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ve = tools::video_edit;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::tree;
using test_support::ScopedTempDir;
using tools::output_paths::DestinationMode;
using tools::run::RunContext;
using tools::run::RunRequest;
using tools::run::RunResult;
using video_fixtures::clips;
using video_fixtures::probe;
using video_fixtures::StandInTools;

// The cancel tests compare whole strings with this sentence: once as both message and summary of
// an interrupted run, and once as the text handed to cancelled_result for a run that was cancelled
// before it began.
constexpr const char* kStopped = "You stopped this task before it finished.";
// Expected when no selected file could be edited. A run with at least one edited file is a success
// instead, and names its failures in the skipped lists.
constexpr const char* kNoneEdited = "None of the selected videos could be edited. Check your files and try again.";

using run_recorder::json_of;

using run_recorder::Recorder;

// Walks the folder tree and returns the paths whose file name starts with the temporary prefix. An
// empty answer proves something only while this prefix matches the names the editor gives its
// unfinished outputs, so the two must change together. The iterator throws if the folder does not
// exist.
std::vector<std::string> temps_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".quarrendel-edit-")) out.push_back(it->path().string());
  }
  return out;
}

// Gives -1 instead of throwing when the size cannot be read, so a missing output shows up as a
// failed comparison with a number and not as an exception that ends the test.
int64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// A 0.4 s tone, shorter than the clips, for the music edits; made once.
const fs::path& music_file() {
  // The folder has to be declared before the path: function statics are made in this order and
  // destroyed in reverse at program exit, so the tone stays on disk for every test that names it.
  static const ScopedTempDir dir;
  static const fs::path path = [] {
    const fs::path made = dir.path() / "tune.wav";
    video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:d=0.4", made.string()});
    return made;
  }();
  return path;
}

// Fills in just what most tests vary. The output folder is left unset and callers assign it
// afterwards; a preset that is not given stays nullopt, which the request builder can tell apart
// from a named one.
RunRequest run_request(std::vector<fs::path> inputs, std::map<std::string, std::string> options = {},
                       std::optional<std::string> preset = std::nullopt) {
  RunRequest request;
  request.tool_id = "video_edit";
  request.inputs = std::move(inputs);
  request.options = std::move(options);
  request.preset = std::move(preset);
  return request;
}

class VideoEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { clips(); }

  // Declared ahead of the work folder, so it is set up first and torn down last: the folder of a
  // test is removed while the helper environment still stands.
  video_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  // Copies a kit clip below the work folder, so a test may chmod it or edit beside it without
  // touching the shared clip, and returns the full path for use as an input.
  fs::path put(const fs::path& clip, const std::string& relative) {
    const fs::path path = video_fixtures::copy_to(clip, at(relative));
    // The first entry is the access time and the second the modification time. Both are one fixed
    // moment, so an input's times do not depend on when the test runs.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // Uses EXPECT and falls back to an empty request because ASSERT needs a function that returns
  // void. After a failure the caller goes on with that empty request, so the first reported error
  // is the one to read. Refusals that come from the builder itself are tested by calling it
  // directly.
  static ve::VideoEditRequest request_of(const RunRequest& run) {
    auto built = ve::to_video_edit_request(run);
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    return built.ok() ? built.value() : ve::VideoEditRequest{};
  }
};

// ---------------------------------------------------------------------------

TEST(VideoEditRequestBuilder, ReadsTheOptionsWithTheirDefaults) {
  // Each row flattens the whole outcome into one string, so a single comparison covers either the
  // refusal or five fields of the built request. The input paths are not created here: the rows
  // that succeed show that building a request does not need the files to exist.
  struct Row {
    RunRequest request;
    std::string answer;  // the refusal, or "mode suffix marker stamping ops"
    const char* why;
  };
  // Mute takes no settings, which makes it the shortest list the builder accepts and keeps the
  // operation count at 1. A count of 2 in an answer therefore means that the preset supplied the
  // operations.
  const std::string mute = R"([{"kind":"mute"}])";
  const Row rows[] = {
      {run_request({}), "Choose at least one file or folder.", "no inputs, even with no operations"},
      {run_request({"/v/a.mp4"}), "Add at least one edit operation.", "no list and no preset"},
      {run_request({"/v/a.mp4"}, {{"operations", "  "}, {"video_edit_operations", mute}}),
       "Add at least one edit operation.", "a present but blank list hides the second key"},
      {run_request({"/v/a.mp4"}, {{"operations", "  "}, {"video_edit_operations", mute}}, "builtin-email"),
       "0 -edited qrdl 1 2", "and then the preset decides"},
      {run_request({"/v/a.mp4"}, {{"video_edit_operations", mute}}), "0 -edited qrdl 1 1",
       "the second key when the first is absent"},
      {run_request({"/v/a.mp4"}, {{"operations", mute}, {"destination_mode", "DIRECTORY"},
                                  {"destination_suffix", " -x "}, {"unique_substring", "mk"},
                                  {"conflict_mode", "overwrite"}}),
       "1  -x  mk 0 1", "every option, kept as given"},
      {run_request({"/v/a.mp4"}, {{"operations", mute}, {"destination_mode", "new_folder"},
                                  {"conflict_mode", "Overwrite"}}),
       "2 -edited qrdl 1 1", "new folder; only the exact word overwrites"},
      {run_request({"/v/a.mp4"}, {{"operations", R"([{"kind":"blur"}])"}}), "Unsupported edit type 'blur'.",
       "the list's refusal is the request's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto built = ve::to_video_edit_request(row.request);
    // The mode is printed as its enum number, so reordering DestinationMode changes these answers.
    // Blanks in the suffix are kept: mode 1, suffix " -x ", marker "mk", no stamping and one
    // operation join to "1  -x  mk 0 1", with the doubled spaces coming from the suffix. The error
    // is read only when the build failed.
    const std::string answer =
        built.ok() ? util::format_text("{} {} {} {} {}", static_cast<int>(built->destination_mode),
                                       built->destination_suffix, built->unique_marker,
                                       built->conflict_stamping ? 1 : 0, built->operations.size())
                   : built.error().message;
    EXPECT_EQ(answer, row.answer);
  }
}

TEST_F(VideoEditTest, PlanPlacesOutputsByDestinationMode) {
  // An input may be a file or a folder. A folder stands for the videos found below it, so one
  // input can lead to several outputs.
  struct Row {
    std::vector<std::string> inputs;  // below the work folder
    std::map<std::string, std::string> options;
    bool output_dir;  // the work folder's "out/" as output folder
    // Patterns for the complete relative path, in the order of the plan. They are regular
    // expressions because a stamped name contains 14 digits that differ from run to run.
    std::vector<std::string> outputs;
    std::string root;
    const char* why;
  };
  // Planning goes by names and folders, so text files with video extensions are enough. The set
  // includes one stem with several extensions, and names that differ only in letter case, next to
  // the files the rows select.
  for (const char* file : {"videos/b/x.mov", "videos/a.mp4", "v/clip.mkv", "v/clip", "v/clip.mov", "a/v.mov",
                           "b/V.MOV", "c/v.mov"}) {
    test_support::write_file(at(file), "not read while planning");
  }
  // In the last row a.mp4 is found twice, once by name and once through its folder. No output
  // exists on disk yet, but the first plan entry has already claimed a-edited.mp4, so the second
  // gets the marker and a stamp. Names must therefore be checked against the plan as well as
  // against the disk.
  const Row rows[] = {
      {{"videos"}, {{"destination_mode", "output_directory"}}, true, {"out/a.mp4", "out/b/x.mov"}, "out",
       "the layout below a chosen folder, no suffix"},
      {{"v/clip.mkv"}, {{"destination_suffix", "  "}}, false, {"v/clip-edited.mkv"}, "v", "a blank suffix"},
      {{"v/clip.mov"}, {{"destination_mode", "new_folder"}, {"new_folder_name", "mine"}}, false,
       {"v/edited/clip.mov"}, "v/edited", "the new folder is always \"edited\""},
      {{"videos/a.mp4", "videos"}, {}, false,
       {"videos/a-edited[.]mp4", "videos/a-edited-qrdl-[0-9]{14}[.]mp4", "videos/b/x-edited[.]mov"}, "videos",
       "the same file chosen twice is planned twice, the second with a free name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (const std::string& input : row.inputs) inputs.push_back(at(input));
    std::map<std::string, std::string> options = row.options;
    // Two operations, so the number of operations in the summary cannot be mistaken for the file
    // count of a row with one video. The last row counts three files, because the one chosen twice
    // counts twice.
    options["operations"] = R"([{"kind":"mute"},{"kind":"flip"}])";
    RunRequest run = run_request(inputs, options);
    // The trailing slash is deliberate input: the expected root is "out" without it, so the plan
    // has to drop the slash before it reports the folder.
    if (row.output_dir) run.output_dir = at("out/");
    auto plan = ve::build_video_edit_plan(request_of(run));
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    // Stops before the loop below indexes the plan's outputs by the row's count. A failed ASSERT
    // leaves the whole test, so later rows are not tried.
    ASSERT_EQ(plan->outputs.size(), row.outputs.size());
    for (std::size_t i = 0; i < row.outputs.size(); ++i) {
      // Made relative to the work folder, because that folder's own path differs from run to run
      // and could not be written into a pattern.
      const std::string output = fs::relative(plan->outputs[i], work_.path()).string();
      EXPECT_TRUE(std::regex_match(output, std::regex(row.outputs[i]))) << output;
    }
    EXPECT_EQ(plan->output_root, at(row.root).string());
    EXPECT_EQ(plan->summary, util::format_text("Apply 2 edit operation(s) to {} video file(s).", row.outputs.size()));
  }
  EXPECT_EQ(tree(at("videos")), (std::vector<std::string>{"a.mp4", "b/x.mov"})) << "planning wrote something";
}

TEST_F(VideoEditTest, PlanRefusals) {
  // The names in a and b are equal except for letter case. Sent to one output folder they would be
  // a single file on a file system that ignores case, so the plan has to compare them without
  // regard to case.
  for (const char* file : {"a/v.mov", "b/V.MOV", "one/x.mp4"}) test_support::write_file(at(file), "x");
  fs::create_directories(at("empty"));
  // The folder link gives one/x.mp4 a second spelling, linked/x.mp4, that a comparison of path
  // texts would miss. The hard link made next goes further: x-edited.mp4 and x.mp4 stay different
  // even after links are resolved, so only the identity of the file itself shows that writing to
  // one destroys the other.
  fs::create_symlink(at("one"), at("linked"));
  ::link(at("one/x.mp4").c_str(), at("one/x-edited.mp4").c_str());
  struct Row {
    std::vector<std::string> inputs;
    std::map<std::string, std::string> options;
    std::optional<std::string> output_dir;
    // An empty text means that the plan must succeed.
    std::string refusal;
    const char* why;
  };
  // The rows where an output meets its own input ask for overwrite, because conflict naming would
  // step aside to a stamped name, as the check after the loop shows for the hard-linked output.
  // The row with an empty folder beside a full one shows that an empty folder is an error only
  // when no other input supplies a video.
  const Row rows[] = {
      {{"missing-folder"}, {{"operations", R"([{"kind":"resize","width":0}])"}}, std::nullopt,
       "Resize width must be greater than zero.", "operations are checked before anything is discovered"},
      {{"a/v.mov"}, {{"destination_mode", "output_directory"}}, std::nullopt, "Choose where to save the new files.",
       "no output folder"},
      {{"a/v.mov", "b/V.MOV"}, {{"destination_mode", "output_directory"}, {"conflict_mode", "overwrite"}}, "out",
       "The chosen output folder would create duplicate output paths.", "names equal but for letter case"},
      {{"empty"}, {}, std::nullopt, "No supported video files were found under '" + at("empty").string() + "'.",
       "one empty folder"},
      {{"empty", "a"}, {{"destination_suffix", "x"}}, std::nullopt, "",
       "a folder with a video beside an empty one plans"},
      {{"one/x.mp4"}, {{"destination_mode", "output_directory"}, {"conflict_mode", "overwrite"}}, "linked", "Output path '" +
       at("linked/x.mp4").string() + "' would overwrite the input file.", "the input's own folder through a link"},
      {{"one/x.mp4"}, {{"destination_mode", "output_directory"}, {"conflict_mode", "overwrite"}}, "one",
       "Output path '" + at("one/x.mp4").string() + "' would overwrite the input file.", "the input's own folder"},
      {{"one/x.mp4"}, {{"conflict_mode", "overwrite"}}, std::nullopt,
       "Output path '" + at("one/x-edited.mp4").string() + "' would overwrite the input file.",
       "in place, where the output name is a hard link to the input"},
      {{"one/x.mp4"}, {{"destination_suffix", "/../up"}}, std::nullopt, "The file suffix cannot contain \"/\".",
       "a suffix that leaves the folder"},
      {{"one/x.mp4"}, {{"unique_substring", ".."}}, std::nullopt, "The name marker cannot be \".\" or \"..\".",
       "a marker that is a folder step"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (const std::string& input : row.inputs) inputs.push_back(at(input));
    std::map<std::string, std::string> options = row.options;
    // Rows without a list get a valid one, so their refusal must come from the folders, names or
    // destination under test. The first row brings its own bad list and keeps it.
    if (!options.count("operations")) options["operations"] = R"([{"kind":"mute"}])";
    RunRequest run = run_request(inputs, options);
    if (row.output_dir) run.output_dir = at(*row.output_dir);
    auto plan = ve::build_video_edit_plan(request_of(run));
    // A plan that succeeds is turned into an empty string, so one comparison covers both kinds of
    // row and a surprising refusal is printed in full.
    EXPECT_EQ(plan.ok() ? std::string() : plan.error().message, row.refusal);
  }
  // With conflict naming a taken name gets a stamp instead of a refusal.
  auto plan = ve::build_video_edit_plan(request_of(run_request({at("one/x.mp4")}, {{"operations", R"([{"kind":"mute"}])"}})));
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  // x-edited.mp4 already exists as the hard link made above, so the free name is built from the
  // suffix, the default marker qrdl and a stamp of 14 digits.
  EXPECT_TRUE(std::regex_match(plan->outputs[0].filename().string(), std::regex("x-edited-qrdl-[0-9]{14}[.]mp4")))
      << plan->outputs[0];
}

// ---------------------------------------------------------------------------
// Real runs.

// Every kind, the combinations that matter and the templates, each run as one
// job on a clip with sound (160x120) and a silent one (192x108), both 1 s.
TEST_F(VideoEditTest, EveryKindEditsAClipWithSoundAndASilentClip) {
  // What the finished file must look like when probed: picture size in pixels, whether it has a
  // sound stream at all, and its length in seconds.
  struct Expect {
    int width;
    int height;
    bool audio;
    double seconds;
  };
  struct Row {
    std::string operations;  // empty: the preset alone
    std::optional<std::string> preset;
    // The same operations run on both clips, but the answers differ in shape, sound and sometimes
    // size, so each clip has its own expectation.
    Expect sound;
    Expect silent;
    const char* why;
  };
  // These paths are pasted into the JSON rows without escaping, so they must not contain a quote
  // or a backslash. The tone lasts 0.4 s against clips of 1 s: with looping it has to repeat,
  // without looping it runs out early, and in both cases the video must still last its full
  // second.
  const std::string music = music_file().string();
  const std::string picture = clips().picture.string();
  const std::string captions = clips().captions.string();
  // The clips' own size, sound and length, for rows whose work must leave all of these as they
  // were.
  const Expect same_sound{160, 120, true, 1};
  const Expect same_silent{192, 108, false, 1};
  // Sizes must come out even. Width 81 becomes 80: 160x120 gives 80x60, while 192x108 would give
  // 80x45 and is expected as 80x46. A crop of 65 becomes 64. A quarter turn swaps the sides,
  // 160x120 to 120x160. Lengths follow the edit: from 0.3 to 0.9 is 0.6 s, 1 s at double speed is
  // 0.5 s, and at half speed 2 s. Adding music to the silent clip gives it a sound stream, so
  // those rows expect audio on both sides.
  const Row rows[] = {
      {R"([{"kind":"trim","start_seconds":0.2,"duration_seconds":0.5},{"kind":"normalize"}])", {},
       {160, 120, true, 0.5}, {192, 108, false, 0.5}, "quick trim with normalize"},
      {R"([{"kind":"trim","keep_mode":"end_time","start_seconds":0.3,"end_seconds":0.9},{"kind":"flip","flip":"vertical"}])",
       {}, {160, 120, true, 0.6}, {192, 108, false, 0.6}, "trim by end time in the filter pass, vertical flip"},
      {R"([{"kind":"resize","width":96,"height":64}])", {}, {96, 64, true, 1}, {96, 64, false, 1}, "exact resize"},
      {R"([{"kind":"resize","width":854,"height":480,"fit":"shrink"}])", {}, same_sound, same_silent, "shrink never enlarges"},
      {R"([{"kind":"resize","width":320,"height":320,"fit":"pad"}])", {}, {320, 320, true, 1}, {320, 320, false, 1}, "pad"},
      {R"([{"kind":"resize","width":81}])", {}, {80, 60, true, 1}, {80, 46, false, 1}, "keep shape, odd width"},
      {R"([{"kind":"compress","tier":"small"},{"kind":"compress","tier":"high"},{"kind":"compress","tier":"social_media"}])",
       {}, same_sound, same_silent, "compress tiers"},
      {R"([{"kind":"mute"}])", {}, {160, 120, false, 1}, same_silent, "mute"},
      {R"([{"kind":"rotate"}])", {}, {120, 160, true, 1}, {108, 192, false, 1}, "rotate a quarter turn"},
      {R"([{"kind":"rotate","rotation":"upside_down"},{"kind":"flip"}])", {}, same_sound, same_silent, "half turn, mirror"},
      {R"([{"kind":"speed","multiplier":2}])", {}, {160, 120, true, 0.5}, {192, 108, false, 0.5}, "twice as fast"},
      {R"([{"kind":"speed","multiplier":0.5,"keep_natural_audio_pitch":false}])", {}, {160, 120, true, 2},
       {192, 108, false, 2}, "half as fast, pitch dropping"},
      {R"([{"kind":"fade","fade_in_seconds":0.3,"fade_out_seconds":0.3,"also_fade_audio":true}])", {}, same_sound,
       same_silent, "fades in and out, sound too"},
      {R"([{"kind":"crop","x":8,"y":8,"width":65,"height":48}])", {}, {64, 48, true, 1}, {64, 48, false, 1}, "crop"},
      {R"([{"kind":"stabilize"}])", {}, same_sound, same_silent, "deshake"},
      {R"([{"kind":"background_music","music_path":")" + music + R"(","volume_percent":40}])", {}, same_sound,
       {192, 108, true, 1}, "looped music: a silent clip gets sound, and no [0:a]"},
      {R"([{"kind":"background_music","music_path":")" + music + R"(","loop_if_shorter":false,"music_fade_in_seconds":0}])",
       {}, same_sound, {192, 108, true, 1}, "music without loop on a silent clip"},
      {R"([{"kind":"captions","captions_path":")" + captions + R"("}])", {}, same_sound, same_silent, "captions"},
      {R"([{"kind":"watermark","image_path":")" + picture + R"(","opacity":0.5,"position":"top_left","size":"large"}])",
       {}, same_sound, same_silent, "watermark with opacity; silent with no [0:a]"},
      {R"([{"kind":"text_titles","text":"It's 10:30, 50% [done]; ok\\n"}])", {}, same_sound, same_silent, "title"},
      {R"([{"kind":"background_music","music_path":")" + music + R"("},{"kind":"watermark","image_path":")" + picture +
           R"("},{"kind":"fade","fade_out_seconds":0.5}])",
       {}, same_sound, {192, 108, true, 1}, "music, watermark and a fade-out together"},
      {"", "builtin-tiktok", {1080, 1920, true, 1}, {1080, 1920, false, 1}, "the TikTok template"},
      {"", "builtin-youtube", {1920, 1080, true, 1}, {1920, 1080, false, 1}, "the YouTube template"},
      {"", "builtin-email", same_sound, same_silent, "the e-mail template"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A folder for each row keeps the plain output names free. In a shared folder the second row
    // would find them taken and get stamped names.
    const std::string folder = "kind" + std::to_string(n++);
    const fs::path sound = put(clips().with_sound, folder + "/sound.mp4");
    const fs::path silent = put(clips().silent, folder + "/silent.mkv");
    std::map<std::string, std::string> options;
    // Template rows leave the key out altogether, so the operations can come from nowhere but the
    // preset.
    if (!row.operations.empty()) options["operations"] = row.operations;
    const RunResult result = ve::run_video_edit(request_of(run_request({sound, silent}, options, row.preset)), RunContext{});
    // A run is ok as soon as one file was edited, so this alone would hide a failure on the other
    // clip. The check for an empty skipped list below closes that gap.
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.skipped_file_names.empty()) << util::join(result.skipped_file_names, ", ");
    // The sound clip is passed first but listed second: results follow the sorted order of the
    // plan, not the order of the inputs.
    EXPECT_EQ(result.file_names, (std::vector<std::string>{"silent-edited.mkv", "sound-edited.mp4"}));
    const std::pair<std::string, Expect> checks[] = {{"sound-edited.mp4", row.sound}, {"silent-edited.mkv", row.silent}};
    for (const auto& [name, expect] : checks) {
      SCOPED_TRACE(name);
      const video_fixtures::Probe made = probe(at(folder + "/" + name));
      // Both checks must hold before the video stream is read below, since first() gives an empty
      // optional when there is no such stream.
      ASSERT_TRUE(made.ok);
      ASSERT_TRUE(made.first("video"));
      EXPECT_EQ(made.first("video")->codec, "h264");
      EXPECT_EQ(made.first("video")->width, expect.width);
      EXPECT_EQ(made.first("video")->height, expect.height);
      EXPECT_EQ(made.first("audio").has_value(), expect.audio);
      if (expect.audio) {
        EXPECT_EQ(made.first("audio")->codec, "aac");
      }
      // Ten frames a second: the last frame's length blurs the end a little.
      EXPECT_NEAR(made.duration, expect.seconds, 0.25);
    }
    EXPECT_TRUE(temps_below(work_.path()).empty());
  }
}

TEST_F(VideoEditTest, ReportsEachFileAndGoesOnPastOneThatFails) {
  const fs::path a = put(clips().with_sound, "p/a.mp4");
  // The damaged clip sits between two good ones by name, so the run has to have finished a file
  // before the failure and must go on to another after it.
  const fs::path b = put(clips().damaged, "p/b.mp4");
  const fs::path c = put(clips().silent, "p/c.mkv");
  Recorder recorder;
  const RunResult result =
      ve::run_video_edit(request_of(run_request({at("p")}, {{"operations", R"([{"kind":"flip"}])"}})), recorder.context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "All done!");
  EXPECT_EQ(result.summary, "Finished. Edited 2 video file(s) and saved them in '" + at("p").string() + "'.");
  EXPECT_EQ(result.file_names, (std::vector<std::string>{"a-edited.mp4", "c-edited.mkv"}));
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"b.mp4"});
  // The count is asserted first because the next check reads element 0. Only the start of that
  // reason is compared, since what follows is ffmpeg's own wording.
  ASSERT_EQ(result.skipped_reasons.size(), 1u);
  EXPECT_TRUE(result.skipped_reasons[0].starts_with("ffmpeg could not edit this video. b.mp4: "))
      << result.skipped_reasons[0];
  EXPECT_EQ(result.output_count, 2);
  EXPECT_EQ(result.files_discovered, 3);
  EXPECT_EQ(result.output_path, at("p/a-edited.mp4").string());
  // Sizes before and after are parallel lists that cover the edited files alone. The damaged file
  // appears in neither, nor in the total, so before and after can be compared pair by pair.
  EXPECT_EQ(result.file_bytes_before, (std::vector<int64_t>{size_of(a), size_of(c)}));
  EXPECT_EQ(result.file_bytes_after, (std::vector<int64_t>{size_of(at("p/a-edited.mp4")), size_of(at("p/c-edited.mkv"))}));
  EXPECT_EQ(result.bytes_before, size_of(a) + size_of(c));
  EXPECT_FALSE(fs::exists(at("p/b-edited.mp4")));
  EXPECT_TRUE(temps_below(work_.path()).empty()) << "the failed file left its temporary output";

  // Each file's start (its share at 0); ffmpeg's own progress in between
  // moves the file's share forward.
  std::vector<job::JobProgress> reports;
  // Keyed by file name, with the shares in the order they were reported. Reports whose share is
  // absent or 0 go to the other list, which leaves exactly the opening report and one start for
  // each file.
  std::map<std::string, std::vector<float>> shares;
  for (const auto& report : recorder.reports()) {
    if (report.current_file_progress.value_or(0) > 0) {
      shares[report.current_file.value_or("")].push_back(*report.current_file_progress);
    } else {
      reports.push_back(report);
    }
  }
  for (const char* name : {"a.mp4", "c.mkv"}) {
    SCOPED_TRACE(name);
    // An empty list would pass the sorted check and make back() undefined, so it is ruled out
    // first. The damaged file is left out of this loop: nothing is promised about how far ffmpeg
    // gets with it.
    ASSERT_FALSE(shares[name].empty());
    EXPECT_TRUE(std::is_sorted(shares[name].begin(), shares[name].end()));
    EXPECT_EQ(shares[name].back(), 1.0f);
  }
  ASSERT_EQ(reports.size(), 4u);
  // The run starts at 0.05 and three files share 0.9 of the bar, 0.3 each: file 1 starts at 0.05,
  // file 2 at 0.05 + 0.3 = 0.35 and file 3 at 0.65. The opening report shares its value with the
  // first file.
  const std::pair<std::string, float> expected[] = {{"Getting your video edits ready.", 0.05f},
                                                    {"[1/3] Editing: a.mp4", 0.05f},
                                                    {"[2/3] Editing: b.mp4", 0.35f},
                                                    {"[3/3] Editing: c.mkv", 0.65f}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].message, expected[i].first);
    EXPECT_FLOAT_EQ(reports[i].progress, expected[i].second);
    EXPECT_EQ(reports[i].total_files, 3u);
    // Completed means dealt with, not edited: when the third file starts the count is 2, although
    // the second one failed. The opening report is handled apart because i - 1 would wrap around
    // for an unsigned 0.
    EXPECT_EQ(reports[i].completed_files, i == 0 ? 0u : static_cast<uint32_t>(i - 1));
  }
  EXPECT_FALSE(reports[0].current_file);
  EXPECT_EQ(reports[3].current_file, "c.mkv");
  // Only the first file has been edited by then. A file that grew counts as 0 and not as a
  // negative saving, hence the max.
  EXPECT_EQ(reports[3].bytes_saved, std::max<int64_t>(size_of(a) - size_of(at("p/a-edited.mp4")), 0));
}

TEST_F(VideoEditTest, AFolderThatCannotBeMadeFailsOnlyItsFile) {
  put(clips().with_sound, "in/a.mp4");
  put(clips().with_sound, "in/b/c.mp4");
  // The chosen folder keeps the layout below the input, so in/b/c.mp4 needs a folder out/b. A
  // regular file of that name makes creating it fail, while a.mp4 goes straight into out and is
  // not affected.
  test_support::write_file(at("out/b"), "a file where a folder should go");
  RunRequest run = run_request({at("in")}, {{"operations", R"([{"kind":"mute"}])"}, {"destination_mode", "directory"}});
  run.output_dir = at("out");
  const RunResult result = ve::run_video_edit(request_of(run), RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.file_names, std::vector<std::string>{"a.mp4"});
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"c.mp4"});
  // The system's text for ENOTDIR is looked up at run time and not spelled out, because its
  // wording belongs to the C library.
  EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{"Could not create the folder for the edited video. (" +
                                                             util::system_error_text(ENOTDIR) + ")"});
  EXPECT_EQ(result.output_root, at("out").string());
  EXPECT_FALSE(probe(at("out/a.mp4")).first("audio"));
}

TEST_F(VideoEditTest, NothingEditedAnswersTheToolsSentence_WithFailingStandIn) {
  const fs::path a = put(clips().with_sound, "a.mp4");
  StandInTools tools;
  tools.fail_when("ffmpeg", "*", "no encoder here");
  const RunResult result =
      ve::run_video_edit(request_of(run_request({a}, {{"operations", R"([{"kind":"mute"}])"}})), RunContext{});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, kNoneEdited);
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"a.mp4"});
  EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{"ffmpeg could not edit this video. no encoder here"});
  // The input alone remains: neither a finished output nor a temporary file may be left after the
  // failure.
  EXPECT_EQ(tree(work_.path()), std::vector<std::string>{"a.mp4"});
}

TEST_F(VideoEditTest, ARangeThatStartsAtOrPastTheEndIsRefusedBeforeFfmpegRuns) {
  const fs::path clip = at("in/three.mp4");
  fs::create_directories(clip.parent_path());
  // Three seconds, so that the ranges below can start inside, exactly at and beyond the end.
  ASSERT_TRUE(video_fixtures::make_clip(clip, 64, 48, true, 3.0));
  struct Row {
    const char* operations;
    std::string reason;  // empty: edited
    const char* why;
  };
  // A start equal to the length is already too late. The length that counts is the one after the
  // earlier operations: 3 s at double speed is 1.5 s, so a trim at 2 s is refused although the
  // source is longer. In the last row the range would run to 4.5 s, but it starts inside, so the
  // remaining 3 - 2.5 = 0.5 s is kept.
  const Row rows[] = {
      {R"([{"kind":"trim","start_seconds":6,"duration_seconds":2}])",
       "The trim starts at 6 seconds, at or past the end of the video, which is 3 seconds long.",
       "seconds 6 to 8 of a 3 s clip"},
      {R"([{"kind":"trim","start_seconds":3,"duration_seconds":2}])",
       "The trim starts at 3 seconds, at or past the end of the video, which is 3 seconds long.", "right at the end"},
      {R"([{"kind":"speed","multiplier":2},{"kind":"trim","start_seconds":2,"duration_seconds":1}])",
       "The trim starts at 2 seconds, at or past the end of the video, which is 1.5 seconds long.",
       "past the end of the sped-up video"},
      {R"([{"kind":"text_titles","text":"Hi","entire_video":false,"start_seconds":4,"end_seconds":5}])",
       "The title starts at 4 seconds, at or past the end of the video, which is 3 seconds long.",
       "a title after the end"},
      {R"([{"kind":"trim","start_seconds":2.5,"duration_seconds":2}])", "", "the last half second is kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Removes what an earlier row wrote, so the check that no output exists speaks for this row
    // alone and the plain name is free.
    fs::remove_all(at("out"));
    RunRequest run = run_request({clip}, {{"operations", row.operations}, {"destination_mode", "directory"}});
    run.output_dir = at("out");
    StandInTools tools;
    // Logs the ffmpeg calls and still lets the real program run, which the last row needs for its
    // output. Calls of ffprobe are not looked at, since the editor has to learn the clip's length
    // somehow before it can refuse.
    tools.log_around("ffmpeg");

    const RunResult result = ve::run_video_edit(request_of(run), RunContext{});

    if (row.reason.empty()) {
      ASSERT_TRUE(result.ok) << (result.skipped_reasons.empty() ? result.message : result.skipped_reasons[0]);
      // The reason is printed when the run failed, and the length must be near the half second
      // that is left, not the 2 s that were asked for.
      EXPECT_NEAR(probe(at("out/three.mp4")).duration, 0.5, 0.15);
      continue;
    }
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"three.mp4"});
    EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{row.reason});
    EXPECT_TRUE(tools.logged_calls("ffmpeg").empty()) << "ffmpeg never ran";
    EXPECT_FALSE(fs::exists(at("out/three.mp4")));
  }
}

TEST_F(VideoEditTest, AnEditThatLosesMostOfItsLengthIsFailedAndNotPlaced_WithCuttingStandIn) {
  // ffmpeg ends with status 0 having read only the first tenth of the clip.
  StandInTools tools;
  // "$*" joins the arguments into one string, so the case matches the calls that ask for progress.
  // In front of the first input, -t 0.1 limits how much of it is read. With exec the real ffmpeg
  // takes the shell's place, so its exit status 0 is what the editor sees, and success has to be
  // judged by the length of the output.
  tools.add_around("ffmpeg", "case \"$*\" in *-progress*) exec " + StandInTools::real("ffmpeg").string() +
                                 " -t 0.1 \"$@\";; esac");
  const fs::path a = put(clips().with_sound, "a.mp4");
  const RunResult result =
      ve::run_video_edit(request_of(run_request({a}, {{"operations", R"([{"kind":"flip"}])"}})), RunContext{});
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.skipped_reasons.size(), 1u);
  // The clip lasts 1 s and the cut file about 0.1 s. Only the beginning is compared, because the
  // exact decimals depend on where the encoder ends its frames.
  EXPECT_TRUE(result.skipped_reasons[0].starts_with("The new file lasts 0.1")) << result.skipped_reasons[0];
  EXPECT_EQ(tree(work_.path()), std::vector<std::string>{"a.mp4"}) << "nothing placed, nothing left";
}

TEST_F(VideoEditTest, CancelKillsFfmpegAndAnswersThePendingInputs_WithHangingStandIn) {
  std::vector<fs::path> inputs;
  // The damaged clip comes first, so it has failed by the time of the cancel. It must then show up
  // neither as skipped nor as pending.
  inputs.push_back(put(clips().damaged, "c/a.mp4"));
  for (const char* name : {"b.mp4", "c.mp4", "d.mp4", "e.mp4", "f.mp4"}) {
    inputs.push_back(put(clips().with_sound, std::string("c/") + name));
  }
  RunResult result;
  {
    StandInTools tools;
    // Matches a call whose arguments mention d.mp4, the fourth file. The returned path is a marker
    // file that appears once the hanging call has begun, so the cancel arrives in the middle of a
    // file and not between two.
    const fs::path mark = tools.hang_when("ffmpeg", "*/d.mp4*");
    Recorder recorder;
    // The run blocks this thread, so another one has to cancel it. The flag is set even when the
    // wait for the marker fails; otherwise a hanging ffmpeg could keep the test from ending.
    std::thread canceller([&] {
      EXPECT_TRUE(video_fixtures::wait_for_file(mark)) << "ffmpeg never reached the hanging file";
      recorder.cancel->store(true, std::memory_order_release);
    });
    result = ve::run_video_edit(request_of(run_request({at("c")}, {{"operations", R"([{"kind":"flip"}])"}})),
                                recorder.context());
    // The thread uses the marker path and the recorder by reference, so it must end before the
    // block does. Destroying a std::thread that was not joined would end the program.
    canceller.join();
  }

  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, kStopped);
  EXPECT_EQ(result.summary, kStopped);
  EXPECT_EQ(result.file_names, (std::vector<std::string>{"b-edited.mp4", "c-edited.mp4"}));
  EXPECT_EQ(result.output_count, 2);
  EXPECT_TRUE(result.skipped_file_names.empty()) << "a failure before the cancel is not listed";
  // The interrupted file comes first among the pending ones, since its edit did not finish,
  // followed by those that had not started. Names, paths and sizes are parallel lists.
  EXPECT_EQ(result.pending_input_names, (std::vector<std::string>{"d.mp4", "e.mp4", "f.mp4"}));
  // The inputs were pushed in name order from a to f, so indexes 3 to 5 are d, e and f.
  EXPECT_EQ(result.pending_input_paths,
            (std::vector<std::string>{inputs[3].string(), inputs[4].string(), inputs[5].string()}));
  EXPECT_EQ(result.pending_input_bytes, (std::vector<int64_t>{size_of(inputs[3]), size_of(inputs[4]), size_of(inputs[5])}));
  EXPECT_EQ(result.files_discovered, 6);
  EXPECT_EQ(result.output_root, at("c").string());
  EXPECT_FALSE(fs::exists(at("c/d-edited.mp4")));
  EXPECT_TRUE(temps_below(work_.path()).empty()) << "the interrupted file left its unfinished output";

  // Resuming with the pending inputs (the real ffmpeg again) edits exactly those.
  std::vector<fs::path> pending(result.pending_input_paths.begin(), result.pending_input_paths.end());
  const RunResult resumed =
      ve::run_video_edit(request_of(run_request(pending, {{"operations", R"([{"kind":"flip"}])"}})), RunContext{});
  ASSERT_TRUE(resumed.ok) << resumed.message;
  // Plain names without a stamp also show that the interrupted edit left nothing under
  // d-edited.mp4; a leftover would have made conflict naming choose another name.
  EXPECT_EQ(resumed.file_names, (std::vector<std::string>{"d-edited.mp4", "e-edited.mp4", "f-edited.mp4"}));
}

TEST_F(VideoEditTest, CancelBeforeTheStartPlansNothing) {
  const fs::path input = put(clips().with_sound, "a.mp4");
  Recorder recorder;
  // Set before the run starts, so the cancel must be noticed ahead of any planning.
  recorder.cancel->store(true);
  const RunResult direct =
      ve::run_video_edit(request_of(run_request({input}, {{"operations", R"([{"kind":"mute"}])"}})), recorder.context());
  // Comparing the results as JSON covers every field it holds: a count or folder filled in by
  // planning would show as a difference. The empty list of reports below proves that not even the
  // opening message was sent.
  EXPECT_EQ(json_of(direct), json_of(tools::run::cancelled_result(kStopped)));
  EXPECT_TRUE(recorder.reports().empty());
  EXPECT_EQ(tree(work_.path()), std::vector<std::string>{"a.mp4"});
}

TEST_F(VideoEditTest, TakenNamesAndModesOfOutputs) {
  // Conflict naming: the old output stays, the new one gets a stamped name.
  const fs::path input = put(clips().with_sound, "n/x.mp4");
  // Takes the name that the edit would use first. It is plain text, so it can be recognised
  // afterwards both as untouched and, later on, as replaced.
  test_support::write_file(at("n/x-edited.mp4"), "an earlier output");
  ::chmod(input.c_str(), 0640);
  // With this mask a file created in the usual way gets mode 0644. The input has 0640, so the mode
  // found below can only be right if the editor carries it over. The mask belongs to the whole
  // process, which is why the old one is kept and put back.
  const mode_t old_umask = ::umask(022);
  const RunResult renamed =
      ve::run_video_edit(request_of(run_request({input}, {{"operations", R"([{"kind":"flip"}])"}})), RunContext{});
  ASSERT_TRUE(renamed.ok) << renamed.message;
  ASSERT_EQ(renamed.file_names.size(), 1u);
  EXPECT_TRUE(std::regex_match(renamed.file_names[0], std::regex("x-edited-qrdl-[0-9]{14}[.]mp4")))
      << renamed.file_names[0];
  EXPECT_EQ(test_support::read_file(at("n/x-edited.mp4")), "an earlier output");
  struct stat st {};
  ASSERT_EQ(::stat(at("n/" + renamed.file_names[0]).c_str(), &st), 0);
  // The mask strips the file type from st_mode and leaves the permission bits together with
  // setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the output is no more readable than its input";

  // Overwrite: replaced, and only once ffmpeg succeeded.
  const RunResult replaced = ve::run_video_edit(
      request_of(run_request({input}, {{"operations", R"([{"kind":"flip"}])"}, {"conflict_mode", "overwrite"}})),
      RunContext{});
  ASSERT_TRUE(replaced.ok) << replaced.message;
  // The earlier output was text without a video stream, so finding one proves that the file under
  // this name was replaced.
  EXPECT_TRUE(probe(at("n/x-edited.mp4")).first("video"));
  ::umask(old_umask);
  EXPECT_TRUE(temps_below(work_.path()).empty());
}

TEST_F(VideoEditTest, TheNewFolderModeWritesIntoEditedBesideEachInput) {
  // Two inputs in different folders, so that each needs an "edited" folder of its own. The file
  // names stay as they are, because the folder already sets the outputs apart.
  const fs::path a = put(clips().with_sound, "nf/one/a.mp4");
  const fs::path b = put(clips().silent, "nf/two/b.mkv");
  const RunResult result = ve::run_video_edit(
      request_of(run_request({a, b}, {{"operations", R"([{"kind":"rotate"}])"}, {"destination_mode", "new_folder"},
                                      {"new_folder_name", "ignored"}})),
      RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(tree(at("nf")), (std::vector<std::string>{"one/a.mp4", "one/edited/a.mp4", "two/b.mkv", "two/edited/b.mkv"}));
  // Two "edited" folders: the result names the folder that holds both, and says there are two.
  EXPECT_EQ(result.output_root, at("nf").string());
  EXPECT_EQ(result.summary, "Finished. Edited 2 video file(s) and saved them in 2 folders inside '" + at("nf").string() + "'.");
  // A quarter turn makes the old height the new width.
  EXPECT_EQ(probe(at("nf/two/edited/b.mkv")).first("video")->width, video_fixtures::kWideHeight);
}

// A fade-out is placed from the probed length: the last frame is black, the
// first is not, and ffmpeg never reverses the clip.
TEST_F(VideoEditTest, AFadeOutEndsInBlackOnALongerClip) {
  // Four seconds with a fade of one: the fade must start at 3 s, which the editor can only know
  // from the measured length. On a 1 s clip a fade of that length would cover everything and prove
  // little.
  const fs::path clip = at("long.mp4");
  ASSERT_TRUE(video_fixtures::make_clip(clip, 160, 120, true, 4.0));
  const RunResult result = ve::run_video_edit(
      request_of(run_request({clip}, {{"operations", R"([{"kind":"fade","fade_out_seconds":1,"also_fade_audio":true}])"}})),
      RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  const fs::path output = at("long-edited.mp4");
  EXPECT_NEAR(probe(output).duration, 4.0, 0.15);
  // Decodes one frame at the given second into raw 8-bit gray, one byte for each pixel, and
  // returns the mean, from 0 for black to 255 for white. No frame gives -1, which no real picture
  // can.
  const auto mean_brightness = [&](const std::string& at_seconds) {
    const fs::path frame = at("frame.gray");
    // With -ss ahead of -i ffmpeg seeks in the input before it decodes. The raw gray format has no
    // header, so the bytes of the file can be averaged directly.
    EXPECT_TRUE(video_fixtures::run_ffmpeg({"-ss", at_seconds, "-i", output.string(), "-frames:v", "1", "-f", "rawvideo",
                                            "-pix_fmt", "gray", frame.string()}));
    const std::string bytes = fs::exists(frame) ? test_support::read_file(frame) : std::string();
    double sum = 0;
    for (unsigned char c : bytes) sum += c;
    return bytes.empty() ? -1.0 : sum / static_cast<double>(bytes.size());
  };
  // At 1 s the fade is still 2 s away, so the picture must keep its brightness; at 3.95 s the fade
  // from 3 to 4 s is nearly done. The limits of 40 and 20 leave room for encoding noise.
  EXPECT_GT(mean_brightness("1"), 40.0) << "the middle faded too";
  EXPECT_LT(mean_brightness("3.95"), 20.0) << "the end did not fade to black";
}

// The edited video as a user's click makes it, through the command table:
// the job's state and message, and the one file written beside the input.
struct DriverEdit {
  // Stays empty when the job sent no completion, so a comparison with "finished" fails without a
  // separate check.
  std::string state;
  std::string message;
  std::vector<std::string> skipped_reasons;
};

// Runs the edit as a complete job request and reduces the answer to what the tests compare. The
// operations travel as a string that itself holds JSON, the same form that run options have in the
// other tests.
DriverEdit edit_through_the_driver(const fs::path& input, const std::string& operations) {
  const auto complete = invoke_driver::run_job({{"tool_id", "video_edit"}, {"inputs", {input.string()}},
                                                {"urls", util::Json::array()}, {"dry_run", false},
                                                {"options", {{"operations", operations}}}});
  if (!complete) return {};
  DriverEdit edit{(*complete).value("state", ""), (*complete).value("message", ""), {}};
  // A result without this field counts as an empty list, so a successful job needs no special
  // case.
  for (const util::Json& reason : (*complete)["result"].value("skipped_reasons", util::Json::array())) {
    edit.skipped_reasons.push_back(reason.get<std::string>());
  }
  return edit;
}

// A 7 s clip with two chapters: ffmpeg copies chapters at their own times,
// and the last one's end is the file's length. Trimmed in the filters (with
// a title) or sped up, the chapters go; trimmed by seeking the input, they
// follow the trim. Either way the file lasts as long as its picture and sound.
TEST_F(VideoEditTest, AChapteredClipTrimmedOrSpedUpLastsAsLongAsItsPictureAndSound_ThroughTheDriver) {
  const fs::path plain = at("made/plain.mp4");
  fs::create_directories(plain.parent_path());
  ASSERT_TRUE(video_fixtures::make_clip(plain, 64, 48, true, 7.0));
  const fs::path chapters = at("made/chapters.txt");
  // With a time base of 1/1000 the numbers are milliseconds: the first chapter runs from 0 to 3.5
  // s and the second from 3.5 to 7 s.
  test_support::write_file(chapters,
                           ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3500\ntitle=One\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3500\nEND=7000\ntitle=Two\n");
  const fs::path source = at("made/chaptered.mp4");
  // -map 0 takes the streams from the plain clip and -map_chapters 1 the chapters from the text
  // file. Copying the streams keeps the clip's length as it was made.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-i", plain.string(), "-i", chapters.string(), "-map", "0",
                                          "-map_chapters", "1", "-c", "copy", source.string()}));
  // Checks the fixture itself first. Without chapters in the source the rows below would pass for
  // the wrong reason.
  ASSERT_EQ(probe(source).chapter_ends, (std::vector<double>{3.5, 7.0}));
  struct Row {
    const char* operations;
    double seconds;
    std::vector<double> chapter_ends;
    const char* why;
  };
  // Trimming by seeking from 1 s for 3 s moves the chapters along: the first ends at 3.5 - 1 = 2.5
  // s, and the second would end at 6 s but is cut to the new length of 3 s. The title in the first
  // row forces the trim into the filters, where chapters are dropped. At double speed 7 s become
  // 3.5 s.
  const Row rows[] = {
      {R"([{"kind":"trim","start_seconds":1,"duration_seconds":3},{"kind":"text_titles","text":"Hi"}])", 3, {},
       "a trim in the filters, with a title"},
      {R"([{"kind":"speed","multiplier":2}])", 3.5, {}, "twice the speed"},
      {R"([{"kind":"trim","start_seconds":1,"duration_seconds":3},{"kind":"normalize"}])", 3, {2.5, 3},
       "a trim by seeking the input"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    const fs::path input = video_fixtures::copy_to(source, at("in/chaptered.mp4"));
    const DriverEdit edit = edit_through_the_driver(input, row.operations);
    EXPECT_EQ(edit.state, "finished") << util::join(edit.skipped_reasons, " ");
    EXPECT_EQ(edit.message, "All done!");
    const video_fixtures::Probe made = probe(at("in/chaptered-edited.mp4"));
    ASSERT_TRUE(made.first("video") && made.first("audio"));
    // Within two of the clip's frames, as the edit's own check holds it.
    EXPECT_NEAR(made.first("video")->duration, row.seconds, 0.25);
    EXPECT_NEAR(made.first("audio")->duration, row.seconds, 0.25);
    EXPECT_NEAR(made.duration, row.seconds, 0.25) << "the length players show";
    // Asserted before the loop, which indexes both lists by the row's count.
    ASSERT_EQ(made.chapter_ends.size(), row.chapter_ends.size());
    for (std::size_t i = 0; i < row.chapter_ends.size(); ++i) EXPECT_NEAR(made.chapter_ends[i], row.chapter_ends[i], 0.05);
  }
}

// A source whose chapters run on past its picture and sound (its container
// shows 7 s over 3 s of streams): work that keeps the length keeps that
// timeline, which is the source's own and no fault of the new file.
TEST_F(VideoEditTest, ASourceWhoseChaptersRunPastItsStreamsIsKeptByWorkThatKeepsItsLength_ThroughTheDriver) {
  const fs::path plain = at("made/plain.mp4");
  fs::create_directories(plain.parent_path());
  // Three seconds of streams under chapters that reach 7 s. The mismatch is the point of the test,
  // and the probe below makes sure that the container really shows it.
  ASSERT_TRUE(video_fixtures::make_clip(plain, 64, 48, true, 3.0));
  const fs::path chapters = at("made/chapters.txt");
  test_support::write_file(chapters,
                           ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3500\ntitle=One\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3500\nEND=7000\ntitle=Two\n");
  const fs::path source = at("made/long-chapters.mp4");
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-i", plain.string(), "-i", chapters.string(), "-map", "0",
                                          "-map_chapters", "1", "-c", "copy", source.string()}));
  ASSERT_NEAR(probe(source).duration, 7.0, 0.05) << "the fixture shows its chapters' length";
  struct Row {
    // A complete request instead of a list of operations, because the rows run two different
    // tools: the editor and the converter must both accept such a source.
    util::Json request;
    const char* output;
    const char* why;
  };
  const fs::path input = at("in/long-chapters.mp4");
  // The suffix decides the name that the second row looks for, long-chapters-converted.mp4.
  const util::Json convert_options = {{"destination_mode", "in_place_suffix"}, {"destination_suffix", "-converted"},
                                      {"conflict_mode", "add_timestamp"},      {"unique_substring", "qrdl"},
                                      {"output_format", "mp4"}};
  const Row rows[] = {
      {{{"tool_id", "video_edit"}, {"inputs", {input.string()}}, {"urls", util::Json::array()}, {"dry_run", false},
        {"options", {{"operations", R"([{"kind":"flip"}])"}}}},
       "long-chapters-edited.mp4", "a mirrored copy"},
      {{{"tool_id", "video_convert"}, {"inputs", {input.string()}}, {"urls", util::Json::array()}, {"dry_run", false},
        {"preset", "mp4_balanced"}, {"options", convert_options}},
       "long-chapters-converted.mp4", "a conversion"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The requests above already contain the input's path, so it cannot change from row to row.
    // The folder is emptied and the source copied in again, so that each tool starts without the
    // other's output.
    fs::remove_all(at("in"));
    video_fixtures::copy_to(source, input);
    const auto complete = invoke_driver::run_job(row.request);
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete).value("state", ""), "finished") << (*complete).dump();
    const video_fixtures::Probe made = probe(at("in") / row.output);
    ASSERT_TRUE(made.first("video") && made.first("audio"));
    // The picture is measured and not the container, whose length may still follow the chapters to
    // 7 s.
    EXPECT_NEAR(made.first("video")->duration, 3.0, 0.25);
  }
}

// A clip whose sound goes on for a second after its picture ends: the edit
// keeps both as they are, and the picture is what its length is held to.
TEST_F(VideoEditTest, AClipWhoseSoundOutlastsItsPictureIsEdited_ThroughTheDriver) {
  const fs::path source = at("made/sound-goes-on.mp4");
  fs::create_directories(source.parent_path());
  // Two generated inputs of different length: 2 s of picture at 25 frames a second and 3 s of
  // tone. Both run to their own end, because nothing asks ffmpeg to stop at the shorter one.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:d=2:rate=25", "-f", "lavfi", "-i",
                                          "sine=d=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                          "-c:a", "aac", source.string()}));
  struct Row {
    const char* operations;
    double picture;
    double sound;
    const char* why;
  };
  // The trim covers 0.5 to 2.5 s. The picture ends at 2 s and so gives 1.5 s, while the sound
  // reaches that far and gives the full 2 s. A check against the requested 2 s would wrongly fail
  // the picture. The flip and normalize rows take the two ways of trimming, which must agree.
  const Row rows[] = {
      {R"([{"kind":"flip"}])", 2, 3, "a mirror keeps every length"},
      {R"([{"kind":"trim","start_seconds":0.5,"duration_seconds":2},{"kind":"flip"}])", 1.5, 2,
       "a trim in the filters past the picture's end"},
      {R"([{"kind":"trim","start_seconds":0.5,"duration_seconds":2},{"kind":"normalize"}])", 1.5, 2,
       "a trim by seeking the input past the picture's end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    const fs::path input = video_fixtures::copy_to(source, at("in/clip.mp4"));
    const DriverEdit edit = edit_through_the_driver(input, row.operations);
    EXPECT_EQ(edit.state, "finished") << util::join(edit.skipped_reasons, " ");
    const video_fixtures::Probe made = probe(at("in/clip-edited.mp4"));
    ASSERT_TRUE(made.first("video") && made.first("audio"));
    // Picture and sound are measured apart: the container's length would show the longer of the
    // two and hide a picture that was cut short.
    EXPECT_NEAR(made.first("video")->duration, row.picture, 0.1);
    EXPECT_NEAR(made.first("audio")->duration, row.sound, 0.1);
  }
}

// The page's golden requests, run by the core as jobs on real clips.
TEST_F(VideoEditTest, TheGoldenRequestsRunAsJobs) {
  struct Row {
    const char* file;
    std::string output;  // below the work folder
    const char* why;
  };
  // The first request writes beside its input with the editor's suffix; the second has an output
  // folder of its own, so its file keeps the plain name.
  const Row rows[] = {
      {"video_edit-default.json", "golden in/clip-edited.mp4", "in place with the TikTok edits"},
      {"video_edit-resume.json", "golden out/second.mov", "the pending input into the output folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path in_root = at("golden in");
    const fs::path out_root = at("golden out");
    // The two roots are put into the stored request text, so its paths point into this test's work
    // folder. Their names contain a space, which has to survive parsing and the call of ffmpeg.
    const std::string text = test_support::load_job_request_fixture(test_support::job_request_fixture_dir() / row.file,
                                                                    in_root.native(), out_root.native());
    auto parsed = job_manager::parse_start_job_request(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    ASSERT_EQ(parsed->inputs.size(), 1u);
    // The clip is placed wherever the parsed request says its input lies, so the name in the
    // stored request decides the file name and extension here.
    const fs::path input = put(clips().with_sound, fs::relative(parsed->inputs[0], work_.path()).string());
    // Taken before the job starts, to be compared once it is over: an edit must leave its source
    // as it was.
    const auto before = file_state(input);

    // Built with the real run function, so the job passes through the same dispatch by tool id
    // that the direct tests call.
    job_manager::JobManagerState state(tools::run::execute_run);
    test_support::RecordingEventSink sink;
    auto started = job_manager::start_job(state, sink, *parsed);
    ASSERT_TRUE(started.ok()) << started.error().message;
    // The job works in the background, so the test waits for its completion event. The generous
    // limit matters only when the job hangs, since the wait ends with the event.
    ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(300)));
    const auto complete = sink.payloads("job-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["state"], "finished") << complete[0].dump();
    const auto progress = sink.payloads("job-progress");
    // Index 1 is read next. The report at index 0 is not the editor's, whose opening message comes
    // second.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[1]["message"], "Getting your video edits ready.");
    const video_fixtures::Probe made = probe(at(row.output));
    ASSERT_TRUE(made.first("video") && made.first("audio"));
    // Both stored requests carry the TikTok edits, so a clip of 160x120 has to come out at
    // 1080x1920.
    EXPECT_EQ(made.first("video")->width, 1080);
    EXPECT_EQ(made.first("video")->height, 1920);
    expect_untouched(input, before);
    auto records = state::activity::read_activity_records();
    ASSERT_TRUE(records.ok()) << records.error().message;
    ASSERT_FALSE(records->empty());
    // The newest record is the last one, so this reads the entry of the job that has just
    // finished, also in the second row, where the first row's record may come before it.
    EXPECT_EQ(records->back().tool, state::activity::ActivityTool::VideoEditFiles);
    EXPECT_EQ(records->back().status, state::activity::ActivityStatus::Success);
  }
}

TEST_F(VideoEditTest, DryRunAnswersThePlansSummary) {
  const fs::path a = put(clips().with_sound, "d/a.mp4");
  // No list of operations is given, so the count of 2 in the summary comes from the template.
  RunRequest run = run_request({a}, {}, "builtin-youtube");
  RunContext context;
  context.dry_run = true;
  // Goes through the general run function and not run_video_edit, so the dry run is tested along
  // the way a job takes. It must answer with the plan's sentence and write nothing.
  const RunResult result = tools::run::execute_run(run, context);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.summary, "Apply 2 edit operation(s) to 1 video file(s).");
  EXPECT_EQ(tree(work_.path()), std::vector<std::string>{"d/a.mp4"});
}

}  // namespace

namespace {

// ffmpeg opens a music, captions or watermark file itself, as it opens an
// input: one that names a FIFO, a device or a socket would hold the job for
// good. The start refuses it at once with the sentence an input gets.
TEST_F(VideoEditTest, AnExtraFileThatIsNoFileIsRefusedAtTheStart_ThroughTheDriverAsAnOrdinaryUser) {
  const fs::path input = put(clips().with_sound, "v/a.mp4");
  const fs::path fifo = at("extra/tune.wav");
  fs::create_directories(fifo.parent_path());
  // Nobody ever writes to this pipe, so opening it for reading would block. That makes a refusal
  // that comes too late visible as a job that does not end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket = at("extra/lines.srt");
  test_support::make_socket_file(socket);
  const fs::path device = at("extra/logo.png");
  // The link is an ordinary directory entry that leads to an endless device. It is refused only if
  // the check follows the link and looks at what it points to.
  fs::create_symlink("/dev/zero", device);
  // The driver runs as an ordinary user below, so both folders are handed over after the files are
  // made. Otherwise a permission error could come in place of the refusal under test.
  ordinary_user::give(work_.path());
  ordinary_user::give(helpers_.support.path());
  const auto refusal = [](const fs::path& path, const char* kind) {
    return "'" + path.string() + "' is " + kind + ", not a file or folder.";
  };
  struct Row {
    const char* key;
    std::string operation;
    std::string refusal;
    const char* why;
  };
  // The last row uses the second option key and puts the bad file in the second operation, so
  // checking one key or just the first operation would not be enough.
  const Row rows[] = {
      {"operations", R"({"kind":"background_music","music_path":")" + fifo.string() + R"("})",
       refusal(fifo, "a named pipe"), "music from a FIFO"},
      {"operations", R"({"kind":"captions","captions_path":")" + socket.string() + R"("})",
       refusal(socket, "a socket"), "captions from a socket"},
      {"operations", R"({"kind":"watermark","image_path":")" + device.string() + R"("})",
       refusal(device, "a device"), "a watermark through a link to a device"},
      {"video_edit_operations", R"({"kind":"mute"},{"kind":"background_music","music_path":")" + fifo.string() + R"("})",
       refusal(fifo, "a named pipe"), "the older option's name, second in the list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The brackets are added here, so a row can hold one operation or several separated by commas.
    const util::Json request = {{"tool_id", "video_edit"}, {"inputs", {input.string()}}, {"urls", util::Json::array()},
                                {"dry_run", false}, {"options", {{row.key, "[" + row.operation + "]"}}}};
    // The bound only ends a start that would wait for good.
    const invoke_driver::Printed printed = invoke_driver::run("start_job", {{"request", request}}, work_.path(),
                                                              std::chrono::seconds(120), invoke_driver::As::ordinary_user);
    // Asserted first because error text from a run that was stopped at the time limit would say
    // nothing about the refusal.
    ASSERT_TRUE(printed.ended) << "the job waited on the file: " << printed.text;
    EXPECT_EQ(invoke_driver::error_of(printed), row.refusal) << printed.text;
    EXPECT_FALSE(printed.completed) << "no job ran";
  }
  EXPECT_EQ(tree(at("v")), std::vector<std::string>{"a.mp4"});
}

// ffmpeg opens a music, captions or watermark "path" that is a web address
// or protocol text itself; the served clip shows that nothing is fetched.
TEST_F(VideoEditTest, ExtraFilesMustBeLocalAndNothingIsFetched) {
  const fs::path input = put(clips().with_sound, "v/a.mp4");
  media_download_fixtures::MediaServer server;
  // A working address for a real clip. If the editor passed it on, ffmpeg could open it and the
  // run would succeed, so a refusal cannot be blamed on a dead link.
  const std::string served = server.url("files", "clip.mp4");
  struct Row {
    std::string operation;
    std::string refusal;
    const char* why;
  };
  // The files named after concat: do not matter, since the text must be refused for its form
  // before anything is opened. The wording names the role of the file, so music, captions and
  // watermark are each covered.
  const Row rows[] = {
      {R"({"kind":"background_music","music_path":")" + served + R"("})",
       "The background music must be a file on this computer, not '" + served + "'.", "music from a web server"},
      {R"({"kind":"background_music","music_path":"concat:/a.mp3|/b.mp3"})",
       "The background music must be a file on this computer, not 'concat:/a.mp3|/b.mp3'.", "the joining protocol"},
      {R"({"kind":"captions","captions_path":"file:/etc/hostname"})",
       "The captions file must be a file on this computer, not 'file:/etc/hostname'.", "captions by protocol"},
      {R"({"kind":"watermark","image_path":")" + served + R"("})",
       "The watermark picture must be a file on this computer, not '" + served + "'.", "a served watermark"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const RunResult result =
        tools::run::execute_run(run_request({input}, {{"operations", "[" + row.operation + "]"}}), RunContext{});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, row.refusal);
    EXPECT_EQ(tree(at("v")), std::vector<std::string>{"a.mp4"});
  }

  // The counterpart to the refusals: the same input with an ordinary local path must be edited, so
  // the check does not simply turn down music. The music here is a video clip with sound, and its
  // sound stream is enough.
  const fs::path music = put(clips().with_sound, "m/song.mp4");
  const RunResult local = tools::run::execute_run(
      run_request({input}, {{"operations", R"([{"kind":"background_music","music_path":")" + music.string() + R"("}])"}}),
      RunContext{});
  EXPECT_TRUE(local.ok) << local.message;
}

}  // namespace
