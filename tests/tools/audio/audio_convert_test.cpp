// Audio conversion: the preset table and its exact ffmpeg arguments, the
// request and the plan on real folders, and runs on the real ffmpeg with
// tones made at test time. Stand-in scripts appear only to make ffmpeg hang.

#include "tools/audio/audio_convert.h"
#include "tools/runtime/inputs/input_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "child_process.h"
#include "file_state.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "programs/invoke_driver.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/run_recorder.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ac = tools::audio_convert;
using audio_fixtures::probe_audio;
using audio_fixtures::tones;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using test_support::ScopedTempDir;
using tools::output_paths::DestinationMode;
using tools::run::RunContext;
using tools::run::RunResult;

// Used for the message and for the summary of a cancelled run, which are expected to be the same
// sentence.
constexpr const char* kStopped = "You stopped this task before it finished.";

using run_recorder::json_of;

using run_recorder::file_edges;
using run_recorder::lines_of;
using run_recorder::Recorder;

// A missing file gives -1, which no real file has, so a comparison against a reported size fails
// plainly instead of throwing in the middle of a test.
int64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Collects entries at any depth whose own name starts with ".quarrendel-". Full paths are
// returned, so a leftover can be located at once when a test prints the list.
std::vector<std::string> hidden_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".quarrendel-")) out.push_back(it->path().string());
  }
  return out;
}

// Gives a test its own work folder and short ways to fill it, with paths written relative to that
// folder. The members are built anew for each test, so files from one test cannot turn up in the
// listing of the next.
class AudioConvertTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the source tones are asked for ahead of the
  // tests that copy them.
  static void SetUpTestSuite() { tones(); }

  video_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }
  // Works on a copy, so tests may change permissions or place outputs beside it without reaching
  // the shared tone.
  fs::path put(const fs::path& tone, const std::string& relative) { return video_fixtures::copy_to(tone, at(relative)); }
  // One byte is enough for the planning tests, which go by file names. Such a file could not be
  // converted, so the tests that run ffmpeg use put instead.
  fs::path touch(const std::string& relative) {
    fs::create_directories(at(relative).parent_path());
    test_support::write_file(at(relative), "x");
    return at(relative);
  }

  // Fields not set here keep the request's defaults, and several tests count on them: preset 2
  // (music_mp3), the suffix "-converted" and conflict names switched on.
  static ac::AudioConvertRequest request_for(std::vector<fs::path> inputs,
                                             DestinationMode mode = DestinationMode::in_place_suffix) {
    ac::AudioConvertRequest request;
    request.inputs = std::move(inputs);
    request.output_mode = mode;
    return request;
  }
};

// ---------------------------------------------------------------------------
// Presets and arguments

TEST(AudioConvertPresets, EachPresetGivesItsExactArgumentList) {
  struct Row {
    const char* id;
    std::vector<std::string> middle;  // between "-vn" and the output
  };
  // The row order is the preset index used elsewhere as a bare number: 2 is music_mp3, 7
  // archive_flac, 11 sharing_ogg, 12 elevator_wav, 13 editing_wav. The MP3 rows carry no "-f",
  // while the others name their container. archive_flac has no "-ar", so it keeps the sample rate
  // of its source.
  const Row rows[] = {
      {"voice_notes_mp3", {"-c:a", "libmp3lame", "-b:a", "96k", "-ar", "44100", "-ac", "1"}},
      {"podcast_mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100", "-ac", "1"}},
      {"music_mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-ar", "44100", "-ac", "2"}},
      {"music_mp3_320", {"-c:a", "libmp3lame", "-b:a", "320k", "-ar", "44100", "-ac", "2"}},
      {"spoken_aac", {"-c:a", "aac", "-b:a", "96k", "-ar", "44100", "-ac", "1", "-f", "adts"}},
      {"balanced_aac", {"-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-f", "adts"}},
      {"high_quality_aac", {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", "-f", "adts"}},
      {"archive_flac", {"-c:a", "flac", "-ac", "2", "-f", "flac"}},
      {"music_master_flac", {"-c:a", "flac", "-ar", "48000", "-ac", "2", "-f", "flac"}},
      {"spoken_ogg", {"-c:a", "libvorbis", "-b:a", "96k", "-ar", "44100", "-ac", "1", "-f", "ogg"}},
      {"music_ogg", {"-c:a", "libvorbis", "-b:a", "160k", "-ar", "44100", "-ac", "2", "-f", "ogg"}},
      {"sharing_ogg", {"-c:a", "libvorbis", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-f", "ogg"}},
      {"elevator_wav", {"-c:a", "pcm_u8", "-ar", "44100", "-ac", "1", "-map_metadata", "-1", "-f", "wav"}},
      {"editing_wav", {"-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2", "-f", "wav"}},
      {"studio_wav", {"-c:a", "pcm_s24le", "-ar", "48000", "-ac", "2", "-f", "wav"}},
  };
  const auto& presets = ac::audio_convert_presets();
  // Must stop the test when it fails, because the loop below runs to presets.size() and indexes
  // rows with it.
  ASSERT_EQ(std::size(rows), presets.size());
  for (std::size_t i = 0; i < presets.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(presets[i].id, rows[i].id) << "table order";
    // The frame around a preset is the same for the whole table: "-y" lets ffmpeg write over an
    // existing output file without asking, "-vn" drops pictures, and the output comes last. The
    // order matters to ffmpeg, since options after "-i" and before the output path apply to that
    // output.
    std::vector<std::string> expected = {"-y", "-i", "in/song.flac", "-vn"};
    expected.insert(expected.end(), rows[i].middle.begin(), rows[i].middle.end());
    expected.push_back("out/song.x");
    EXPECT_EQ(ac::build_audio_convert_ffmpeg_arguments("in/song.flac", "out/song.x", presets[i]), expected);
  }
}

TEST(AudioConvertPresets, LabelsFormatsAndTheirWords) {
  const auto& presets = ac::audio_convert_presets();
  // Index 3 is music_mp3_320, 6 is high_quality_aac and 12 is elevator_wav in the table above.
  EXPECT_EQ(presets[3].label, "Music MP3 (320 kbps)");
  EXPECT_EQ(presets[6].label, "Higher-quality AAC");
  EXPECT_EQ(presets[12].label, "Elevator WAV");
  struct Row {
    ac::AudioOutputFormat format;
    const char* extension;
    const char* muxer;
    const char* name;
  };
  // MP3 alone has an empty muxer name, which agrees with its presets having no "-f". AAC is the
  // one format whose muxer differs from its extension: "adts" against "aac".
  const Row rows[] = {
      {ac::AudioOutputFormat::mp3, "mp3", "", "MP3"},     {ac::AudioOutputFormat::aac, "aac", "adts", "AAC"},
      {ac::AudioOutputFormat::flac, "flac", "flac", "FLAC"}, {ac::AudioOutputFormat::ogg, "ogg", "ogg", "OGG"},
      {ac::AudioOutputFormat::wav, "wav", "wav", "WAV"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ac::format_extension(row.format), row.extension);
    EXPECT_EQ(ac::format_muxer(row.format), row.muxer);
    EXPECT_EQ(ac::format_display_name(row.format), row.name);
  }
}

TEST(AudioConvertPresets, PathsReachFfmpegAsTheirBytesAndNeverAsAnOption) {
  // The byte 0xe9 followed by "-" is not valid UTF-8, yet it is a legal file name on Linux. A
  // detour through a text type that repairs invalid bytes would hand ffmpeg the name of a file
  // that does not exist.
  const fs::path odd = fs::path(std::string("caf\xe9-") + ".wav");
  const auto args = ac::build_audio_convert_ffmpeg_arguments(odd, "-out.mp3", ac::audio_convert_presets()[2]);
  // Index 2 is the input, after "-y" and "-i".
  EXPECT_EQ(args[2], odd.native()) << "the native bytes, not replacement characters";
  // ffmpeg takes an argument with a leading "-" for an option. The absolute form begins with "/",
  // and it still names the same file as long as the working folder is the same.
  EXPECT_EQ(args.back(), (fs::current_path() / "-out.mp3").native()) << "a path beginning with '-' is made absolute";
}

TEST(AudioConvertPresets, IdParsing) {
  struct Row {
    const char* text;
    std::optional<uint8_t> index;
  };
  // Letter case is ignored but nothing else is forgiven: outer spaces, "-" in place of "_", or a
  // format name such as "flac" give no index. The parser itself has no fallback. Choosing a
  // default is left to the request builder, tested next.
  const Row rows[] = {
      {"studio_wav", 14},        {"STUDIO_WAV", 14},      {"Podcast_Mp3", 1}, {"voice_notes_mp3", 0},
      {" studio_wav", std::nullopt}, {"studio_wav ", std::nullopt}, {"studio-wav", std::nullopt},
      {"", std::nullopt},        {"flac", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("'") + row.text + "'");
    EXPECT_EQ(ac::parse_audio_convert_preset_id(row.text), row.index);
  }
}

TEST(AudioConvertRequestBuilder, ReadsTheOptionsWithTheirDefaults) {
  tools::run::RunRequest request;
  request.tool_id = "audio_convert";
  // With no inputs the builder already refuses, using the same sentence as the plan does for an
  // empty request.
  EXPECT_EQ(ac::to_audio_convert_request(request).error().message, "Choose at least one audio file or folder.");

  request.inputs = {"a.wav"};
  auto plain = ac::to_audio_convert_request(request);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->preset, 2) << "music_mp3 when absent";
  EXPECT_EQ(plain->output_mode, DestinationMode::in_place_suffix);
  EXPECT_EQ(plain->destination_suffix, "-converted");
  EXPECT_EQ(plain->new_folder_name, "converted");
  EXPECT_EQ(plain->unique_substring, "qrdl");
  EXPECT_TRUE(plain->add_conflict_timestamp);

  request.preset = "not a preset";
  // An unknown preset is not an error here; it falls back to index 2, the same as an absent one.
  EXPECT_EQ(ac::to_audio_convert_request(request)->preset, 2);
  request.preset = "Archive_FLAC";
  request.output_dir = fs::path("/out");
  // Present options are taken almost as written. The destination mode ignores letter case, the
  // empty suffix stays empty, and " my mark " keeps its spaces. The conflict mode "overwrite" is
  // what turns add_conflict_timestamp off.
  request.options = {{"destination_mode", "New_Folder"}, {"destination_suffix", ""}, {"new_folder_name", "mine"},
                     {"unique_substring", " my mark "}, {"conflict_mode", "overwrite"}};
  auto full = ac::to_audio_convert_request(request);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->preset, 7);
  EXPECT_EQ(full->output_mode, DestinationMode::new_folder);
  EXPECT_EQ(full->destination_suffix, "") << "a present empty suffix is kept";
  EXPECT_EQ(full->new_folder_name, "mine");
  EXPECT_EQ(full->unique_substring, " my mark ");
  EXPECT_FALSE(full->add_conflict_timestamp);
  EXPECT_EQ(full->output_directory, fs::path("/out"));
}

// ---------------------------------------------------------------------------
// Plans on real folders (nothing is converted)

TEST_F(AudioConvertTest, PlanPlacesOutputsByDestinationMode) {
  // Three files below the picked folder should be found, at different depths and one with an
  // upper-case extension, plus one file picked by itself. notes.txt is there to be passed over.
  touch("pick/a/b/x.wav");
  touch("pick/top.flac");
  touch("pick/notes.txt");
  touch("pick/film/clip.MKV");
  touch("single/song.mp3");
  struct Row {
    DestinationMode mode;
    std::vector<std::string> outputs;
    std::string root;
  };
  // The modes differ in what they keep of the folder tree. pick/a/b/x.wav stays in its folder in
  // the first, becomes D/a/b/x-converted.mp3 in the second, with its place below the picked folder
  // kept, and becomes pick/converted/x-converted.mp3 in the third, where the subfolders are
  // dropped. A file picked by itself has no tree to keep and lands directly in D.
  const Row rows[] = {
      {DestinationMode::in_place_suffix,
       {"pick/a/b/x-converted.mp3", "pick/film/clip-converted.mp3", "pick/top-converted.mp3",
        "single/song-converted.mp3"},
       "pick/a/b"},
      {DestinationMode::output_directory,
       {"D/a/b/x-converted.mp3", "D/film/clip-converted.mp3", "D/top-converted.mp3", "D/song-converted.mp3"},
       "D"},
      {DestinationMode::new_folder,
       {"pick/converted/x-converted.mp3", "pick/converted/clip-converted.mp3", "pick/converted/top-converted.mp3",
        "single/converted/song-converted.mp3"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    ac::AudioConvertRequest request = request_for({at("single/song.mp3"), at("pick")}, row.mode);
    // Set for the three modes alike; the expected paths show that it counts only in
    // output_directory mode.
    request.output_directory = at("D");
    auto plan = ac::build_audio_convert_plan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    std::vector<std::string> outputs;
    // Made relative to the work folder, whose random name could not stand in an expected value.
    for (const fs::path& output : plan->outputs) outputs.push_back(fs::relative(output, work_.path()).string());
    EXPECT_EQ(outputs, row.outputs);
    EXPECT_EQ(plan->summary, "Convert 4 audio file(s) to MP3 with preset music_mp3.");
    // One flag for each input in plan order. The single song was named first in the request but is
    // planned last, so the one false is at the end.
    EXPECT_EQ(plan->from_folder, (std::vector<bool>{true, true, true, false}));
  }
  // The listing holds the inputs alone. Neither D nor a "converted" folder has received a file, so
  // plans can be built for a preview without a trace on disk.
  EXPECT_EQ(tree(work_.path()), (std::vector<std::string>{"pick/a/b/x.wav", "pick/film/clip.MKV", "pick/notes.txt",
                                                           "pick/top.flac", "single/song.mp3"}))
      << "planning writes nothing";
}

TEST_F(AudioConvertTest, PlanOrderDuplicatesAndNames) {
  touch("f/b.mp3");
  touch("f/a.mp3");
  touch("f/clip.mp4");
  touch("f/.hidden");
  // Picked in the order b, a: converted a, b. A file picked and found again
  // in its picked folder is planned twice, audio and video alike (the shared
  // discovery keeps repeats; the outputs get conflict names).
  ac::AudioConvertRequest request = request_for({at("f/b.mp3"), at("f/a.mp3"), at("f/clip.mp4"), at("f")},
                                                DestinationMode::output_directory);
  request.output_directory = at("out");
  // The planner reads an empty suffix as "-converted", although the request builder passes the
  // empty text on unchanged. The default for this case therefore lives in the plan.
  request.destination_suffix = "";
  request.preset = 12;
  auto plan = ac::build_audio_convert_plan(request);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  std::vector<std::string> pairs;
  // Inputs and outputs are parallel lists, matched by index.
  for (std::size_t i = 0; i < plan->inputs.size(); ++i) {
    pairs.push_back(fs::relative(plan->inputs[i], work_.path()).string() + " -> " +
                    fs::relative(plan->outputs[i], work_.path()).string());
  }
  // The second copies of a, b and the clip collide with the first: conflict names.
  ASSERT_EQ(pairs.size(), 6u);
  // Three files, each picked and found again in the picked folder, make six entries, with repeats
  // next to each other. The first of a pair takes the plain name; the second gets "-qrdl-" and a
  // part that varies, so only the beginning of its name can be compared.
  EXPECT_EQ(pairs[0], "f/a.mp3 -> out/a-converted.wav") << "an empty suffix means -converted";
  EXPECT_TRUE(pairs[1].starts_with("f/a.mp3 -> out/a-converted-qrdl-")) << pairs[1];
  EXPECT_EQ(pairs[2], "f/b.mp3 -> out/b-converted.wav");
  EXPECT_TRUE(pairs[3].starts_with("f/b.mp3 -> out/b-converted-qrdl-")) << pairs[3];
  EXPECT_EQ(pairs[4], "f/clip.mp4 -> out/clip-converted.wav");
  EXPECT_TRUE(pairs[5].starts_with("f/clip.mp4 -> out/clip-converted-qrdl-")) << pairs[5];
  EXPECT_EQ(plan->summary, "Convert 6 audio file(s) to WAV with preset elevator_wav.");
}

TEST_F(AudioConvertTest, PlanRefusals) {
  touch("in/song.wav");
  touch("in/song-converted.wav");
  touch("text/readme.txt");
  struct Row {
    std::vector<fs::path> inputs;
    DestinationMode mode;
    bool with_folder;
    std::string suffix;
    uint8_t preset;
    std::string message;
  };
  // The refusals in turn: nothing selected, a destination folder needed but not given, a folder
  // with no audio in it, a picked file that is not audio, and a suffix that would lead out of the
  // destination. The plan's own sentence is compared because it is the text that reaches the
  // caller.
  const Row rows[] = {
      {{}, DestinationMode::in_place_suffix, false, "-converted", 2, "Choose at least one audio file or folder."},
      {{at("in/song.wav")}, DestinationMode::output_directory, false, "-converted", 2,
       "Choose the folder where the converted audio files should be saved."},
      {{at("text")}, DestinationMode::in_place_suffix, false, "-converted", 2,
       "No supported audio files were found in the selected items."},
      {{at("text/readme.txt")}, DestinationMode::in_place_suffix, false, "-converted", 2,
       "No supported audio files were found in the selected items."},
      {{at("in/song.wav")}, DestinationMode::in_place_suffix, false, "/../x", 2, "The file suffix cannot contain \"/\"."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    ac::AudioConvertRequest request = request_for(row.inputs, row.mode);
    if (row.with_folder) request.output_directory = at("in");
    request.destination_suffix = row.suffix;
    request.preset = row.preset;
    auto plan = ac::build_audio_convert_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, row.message);
  }
  // The same file under another name: a link to the input where its output
  // goes, and conflict renaming off (a taken name would be avoided anyway).
  fs::remove(at("in/song-converted.wav"));
  // The link makes in/song-converted.wav another name for in/song.wav. Comparing path text would
  // find two different files, so the plan has to look at what the output path leads to. Writing
  // there would destroy the source while it is being read.
  fs::create_symlink(at("in/song.wav"), at("in/song-converted.wav"));
  ac::AudioConvertRequest linked = request_for({at("in/song.wav")});
  // Preset 13 is editing_wav, so the output is in/song-converted.wav, exactly the link's name.
  // With the default MP3 preset the output would miss the link.
  linked.preset = 13;
  linked.add_conflict_timestamp = false;
  auto plan = ac::build_audio_convert_plan(linked);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message,
            "Output path '" + at("in/song-converted.wav").string() + "' would overwrite the input file.");
}

TEST_F(AudioConvertTest, FolderWalkSurvivesLinkCyclesAndUnreadableFolders) {
  touch("walk/a/clip.mov");
  touch("walk/locked/hidden.mp4");
  touch("walk/sound.ogg");
  // Two links with different risks: "loop" leads back to the folder being walked and could repeat
  // without end, while "again" gives a second way into walk/a.
  fs::create_symlink(at("walk"), at("walk/a/loop"));
  fs::create_symlink(at("walk/a"), at("walk/again"));
  // Full access for the owner and none for others. In the child, which runs as another user, this
  // folder cannot be opened, so hidden.mp4 must be missing from the plan without the whole plan
  // failing.
  fs::permissions(at("walk/locked"), fs::perms::owner_all);
  for (const char* folder : {"walk", "walk/a"}) {
    // Others may list and enter these folders, so that "locked" remains the one obstacle of the
    // walk.
    fs::permissions(at(folder), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  // Others get passage without listing. Without it the child could not reach "walk" below the work
  // folder at all.
  fs::permissions(work_.path(), fs::perms::owner_all | fs::perms::others_exec);
  // Permission bits do not stop root, so a test run as root would read the locked folder and prove
  // nothing. The child therefore gives up its privileges and sends its findings back as text, with
  // a refusal spelled out so that the checks below can see it.
  const auto run = child_test::run_unprivileged([&] {
    auto plan = ac::build_audio_convert_plan(request_for({at("walk")}));
    if (!plan.ok()) return "refused: " + plan.error().message;
    std::string out;
    for (const fs::path& input : plan->inputs) out += fs::relative(input, work_.path()).string() + "\n";
    return out;
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  // Input discovery's walk follows links: what it meets through them it
  // plans under those names; a link back into the walked tree is not entered.
  EXPECT_NE(run.output.find("walk/a/clip.mov\n"), std::string::npos) << run.output;
  // The line break in the searched text ties the match to the end of a path, so a longer name
  // starting the same way does not count.
  EXPECT_NE(run.output.find("walk/sound.ogg\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("hidden.mp4"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("refused"), std::string::npos) << run.output;
  // Searching for the bare word also catches a path that passes through the link, such as
  // walk/a/loop/sound.ogg.
  EXPECT_EQ(run.output.find("loop"), std::string::npos) << run.output;
  // Video containers are taken by their names, as picked files are.
  using tools::input_discovery::DiscoveryProfile;
  // The match goes by extension in whatever letter case. An extension with a byte that is not
  // UTF-8 matches nothing, and a file called just "mp4" has no extension at all.
  EXPECT_TRUE(tools::input_discovery::path_matches_profile("x.WebM", DiscoveryProfile::audio_or_video));
  EXPECT_FALSE(tools::input_discovery::path_matches_profile(fs::path(std::string("x.mp\xe9")),
                                                            DiscoveryProfile::audio_or_video));
  EXPECT_FALSE(tools::input_discovery::path_matches_profile("mp4", DiscoveryProfile::audio_or_video));
}

// ---------------------------------------------------------------------------
// Runs on the real ffmpeg

TEST_F(AudioConvertTest, EveryPresetWritesItsCodecRateAndChannels) {
  struct Row {
    const char* id;
    const char* format;  // ffprobe's format name
    const char* codec;
    int rate;  // 0: the source's
    int channels;
  };
  const Row rows[] = {
      {"voice_notes_mp3", "mp3", "mp3", 44100, 1},   {"podcast_mp3", "mp3", "mp3", 44100, 1},
      {"music_mp3", "mp3", "mp3", 44100, 2},         {"music_mp3_320", "mp3", "mp3", 44100, 2},
      {"spoken_aac", "aac", "aac", 44100, 1},        {"balanced_aac", "aac", "aac", 44100, 2},
      {"high_quality_aac", "aac", "aac", 48000, 2},  {"archive_flac", "flac", "flac", 0, 2},
      {"music_master_flac", "flac", "flac", 48000, 2}, {"spoken_ogg", "ogg", "vorbis", 44100, 1},
      {"music_ogg", "ogg", "vorbis", 44100, 2},      {"sharing_ogg", "ogg", "vorbis", 44100, 2},
      {"elevator_wav", "wav", "pcm_u8", 44100, 1},   {"editing_wav", "wav", "pcm_s16le", 48000, 2},
      {"studio_wav", "wav", "pcm_s24le", 48000, 2},
  };
  // The index into rows is also the preset number given to the run, so the two tables must have
  // the same length and the same order.
  ASSERT_EQ(std::size(rows), ac::audio_convert_presets().size());
  struct Source {
    fs::path path;
    int rate;
  };
  // A rate unlike most presets, a compressed source, and a container with video: between them they
  // show resampling, decoding and the dropping of the picture.
  const Source sources[] = {{put(tones().wav_22k_stereo, "in/a-tone.wav"), 22050},
                            {put(tones().mp3, "in/b-tone.mp3"), 44100},
                            {put(tones().mkv, "in/c-clip.mkv"), 44100}};
  // Sized before the threads start. Each worker then writes to the element of its own index, so
  // the vector does not move and needs no lock.
  std::vector<RunResult> results(std::size(rows));
  // Shared counter: next++ hands an index to exactly one worker. A worker that gets 15 or more
  // finds the table used up and ends.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < std::size(rows); i = next++) {
        ac::AudioConvertRequest request = request_for({at("in")}, DestinationMode::output_directory);
        // A separate output folder for each preset. Presets of the same format would otherwise
        // want the same names at the same moment, and conflict names would upset the paths
        // expected below.
        request.output_directory = at(std::string("out/") + rows[i].id);
        request.preset = static_cast<uint8_t>(i);
        results[i] = ac::run_audio_convert(request, RunContext{});
      }
    });
  }
  // The results may be read only after the join. The checks also stay out of the workers because a
  // failed ASSERT there would leave the lambda and not the test.
  for (std::thread& worker : workers) worker.join();

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(results[i].ok) << results[i].message;
    const std::string extension(ac::format_extension(ac::audio_convert_presets()[i].format));
    ASSERT_EQ(results[i].output_count, 3);
    for (const Source& source : sources) {
      const fs::path made =
          at(std::string("out/") + row.id + "/" + source.path.stem().string() + "-converted." + extension);
      SCOPED_TRACE(made.filename().string());
      const audio_fixtures::AudioProbe probe = probe_audio(made);
      ASSERT_TRUE(probe.ok);
      EXPECT_EQ(probe.format, row.format);
      EXPECT_EQ(probe.codec, row.codec);
      // Rate 0 stands for "as the source". archive_flac made from the 22050 Hz tone must stay at
      // 22050, while music_mp3 made from the same tone must come out at 44100.
      EXPECT_EQ(probe.sample_rate, row.rate ? row.rate : source.rate);
      EXPECT_EQ(probe.channels, row.channels);
      EXPECT_FALSE(probe.has_video) << "only the sound of a video container";
    }
  }
  // Looks through the whole work folder, inputs included, since working files could be left in
  // either place.
  EXPECT_TRUE(hidden_below(work_.path()).empty());
}

// The AAC presets write raw ADTS, which has no index: ffprobe only guesses
// its length from the bitrate, and for 2 and 10 minutes of sound that guess
// is seconds off. Each file is kept, as long as a decode of it lasts, which
// is the length of the MP3 it was made from.
TEST_F(AudioConvertTest, EveryAacPresetKeepsMinutesOfSoundAtTheLengthItDecodesTo_ThroughTheDriver) {
  const audio_fixtures::LongTones& long_tones = audio_fixtures::long_tones();
  // Stops here when the long sources could not be made; otherwise the conversions would be blamed
  // for missing inputs.
  ASSERT_TRUE(long_tones.made);
  put(long_tones.two_minutes, "in/two-minutes.mp3");
  put(long_tones.ten_minutes, "in/ten-minutes.mp3");
  for (const char* preset : {"spoken_aac", "balanced_aac", "high_quality_aac"}) {
    SCOPED_TRACE(preset);
    const fs::path out = at(std::string("out/") + preset);
    // Sent as a JSON job through the driver instead of a direct call, so the request parsing and
    // the final check of the new file are part of what is tested. The destination mode has to be
    // given: output_dir alone leaves the mode at its default, beside the input.
    const auto complete = invoke_driver::run_job(
        {{"tool_id", "audio_convert"}, {"inputs", {at("in").string()}}, {"urls", util::Json::array()},
         {"dry_run", false}, {"preset", preset}, {"output_dir", out.string()},
         {"options", {{"destination_mode", "output_directory"}}}});
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
    EXPECT_EQ((*complete)["message"], "Finished converting 2 audio file(s) to AAC.") << complete->dump();
    for (const char* name : {"ten-minutes", "two-minutes"}) {
      SCOPED_TRACE(name);
      const fs::path made = out / (std::string(name) + "-converted.aac");
      // Measured by decoding the file, not by asking for its stated length, since for raw ADTS the
      // stated length is the very guess that is seconds off.
      const std::optional<double> decoded = audio_fixtures::decoded_seconds(made);
      const std::optional<double> source = audio_fixtures::decoded_seconds(at(std::string("in/") + name + ".mp3"));
      ASSERT_TRUE(decoded && source) << made;
      // The tolerance leaves room for codec padding: an AAC frame of 1024 samples lasts about
      // 0.023 s at 44100 Hz. An error of seconds, as a guessed length would bring, is far outside
      // it.
      EXPECT_NEAR(*decoded, *source, 0.2) << "the conversion keeps the sound's length";
    }
  }
}

TEST_F(AudioConvertTest, ABatchSkipsTheCorruptFileByNameWithTheExactProgress) {
  const fs::path a = put(tones().wav, "batch/a.wav");
  const fs::path b = put(tones().corrupt, "batch/b.wav");
  const fs::path c = put(tones().mp3, "batch/c.mp3");
  std::vector<std::pair<fs::path, FileState>> before;
  // Taken before the run, so that the comparison at the end can show that the run changed no
  // input, the corrupt one included.
  for (const fs::path& input : {a, b, c}) before.emplace_back(input, file_state(input));
  Recorder recorder;

  // Given as c, b, a on purpose. The results and the reports below come as a, b, c, because the
  // plan sets the order.
  const RunResult result = ac::run_audio_convert(request_for({c, b, a}), recorder.context());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Finished converting 2 audio file(s) to MP3.");
  EXPECT_EQ(result.summary, "Convert 3 audio file(s) to MP3 with preset music_mp3.");
  EXPECT_EQ(result.file_names, (std::vector<std::string>{"a-converted.mp3", "c-converted.mp3"}));
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"b.wav"});
  EXPECT_EQ(result.output_count, 2);
  EXPECT_EQ(result.files_discovered, 3);
  EXPECT_EQ(result.output_path, at("batch/a-converted.mp3").string());
  EXPECT_EQ(result.output_root, at("batch").string());
  // The size lists follow file_names, not the inputs: the corrupt b.wav has no entry, so index 1
  // is c.mp3. The totals below leave it out as well.
  EXPECT_EQ(result.file_bytes_before, (std::vector<int64_t>{size_of(a), size_of(c)}));
  EXPECT_EQ(result.file_bytes_after,
            (std::vector<int64_t>{size_of(at("batch/a-converted.mp3")), size_of(at("batch/c-converted.mp3"))}));
  EXPECT_EQ(result.bytes_before, size_of(a) + size_of(c));
  EXPECT_EQ(result.bytes_after, result.file_bytes_after[0] + result.file_bytes_after[1]);
  EXPECT_EQ(tree(at("batch")),
            (std::vector<std::string>{"a-converted.mp3", "a.wav", "b.wav", "c-converted.mp3", "c.mp3"}))
      << "nothing is left for the corrupt file";
  for (const auto& [path, state] : before) expect_untouched(path, state);
  // What a.wav shrank by. The reports add up savings, and this is the one saving they get to show.
  const std::string saved_by_a = std::to_string(size_of(a) - size_of(at("batch/a-converted.mp3")));
  // The bar runs from 0.05 to 0.95, so three files get 0.3 each: a ends at 0.35, b at 0.65, c at
  // 0.95. The failed b.wav has a starting line but no finishing one, yet it counts as done, since
  // c starts with done=2. A file's own saving is not in its lines: a's first shows when b starts,
  // and c's does not appear at all.
  EXPECT_EQ(lines_of(file_edges(recorder.reports())), (std::vector<std::string>{
                                  "'Getting your audio task ready.' 0.05 done=0 of=3",
                                  "'Converting a.wav' 0.05 done=0 of=3 file=a.wav at=0 saved=0",
                                  "'Converting a.wav' 0.35 done=0 of=3 file=a.wav at=1 saved=0",
                                  "'Converting a.wav' 0.35 done=1 of=3 file=a.wav at=1 saved=0",
                                  "'Converting b.wav' 0.35 done=1 of=3 file=b.wav at=0 saved=" + saved_by_a,
                                  "'Converting c.mp3' 0.65 done=2 of=3 file=c.mp3 at=0 saved=" + saved_by_a,
                                  "'Converting c.mp3' 0.95 done=2 of=3 file=c.mp3 at=1 saved=" + saved_by_a,
                                  "'Converting c.mp3' 0.95 done=3 of=3 file=c.mp3 at=1 saved=" + saved_by_a,
                              }));
}

TEST_F(AudioConvertTest, NothingConvertedAnswersTheToolsSentence) {
  const fs::path input = put(tones().corrupt, "only/x.wav");
  const RunResult result = ac::run_audio_convert(request_for({input}), RunContext{});
  // One skipped file in a batch still gives success, as the test before shows. It becomes a
  // failure when no output at all is left.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "None of the selected audio files could be converted. Check your files and try again.");
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"x.wav"});
  // The reason joins the tool's own sentence to the file's name and ffmpeg's last words. Reasons
  // and skipped names are parallel lists, so the two must grow together.
  EXPECT_EQ(result.skipped_reasons,
            std::vector<std::string>{"ffmpeg could not convert this file. x.wav: Invalid data found when processing input"});
  EXPECT_EQ(tree(at("only")), std::vector<std::string>{"x.wav"});
}

TEST_F(AudioConvertTest, ASoundOfNoSamplesIsFailedWithAReasonAndNothingIsPlaced) {
  // ffmpeg ends with status 0 on a WAV header with no samples and leaves an
  // mp3 that ffprobe cannot open; as FLAC or WAV it is a file of no length.
  const fs::path good = put(tones().wav, "batch/a.wav");
  const fs::path empty = at("batch/b.wav");
  // A length of 0 makes ffmpeg write a WAV header followed by no samples. The file is well formed
  // and opens without an error, unlike the corrupt tone, so the trouble shows only in what is made
  // from it.
  ASSERT_TRUE(video_fixtures::run_ffmpeg(
      {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "0", "-c:a", "pcm_s16le", empty.string()}));
  struct Row {
    const char* preset;
    const char* extension;
    const char* reason;
  };
  // The same empty sound fails at two different checks. The MP3 cannot be opened by the probe,
  // while the FLAC opens but has no length. Checking ffmpeg's exit status alone would let both
  // through.
  const Row rows[] = {
      {"music_mp3", "mp3",
       "The new file could not be read back as a media file, so it was not kept. the new file: Invalid argument"},
      {"archive_flac", "flac", "The new file has no length, so it was not kept."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.preset);
    ac::AudioConvertRequest request = request_for({good, empty});
    request.preset = *ac::parse_audio_convert_preset_id(row.preset);
    request.output_mode = DestinationMode::output_directory;
    request.output_directory = at(std::string("out-") + row.extension);

    const RunResult result = ac::run_audio_convert(request, RunContext{});

    ASSERT_TRUE(result.ok) << result.message;
    // The run is ok and partial together: a.wav was converted and b.wav was not.
    EXPECT_TRUE(result.partial);
    EXPECT_EQ(result.file_names, std::vector<std::string>{std::string("a-converted.") + row.extension});
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"b.wav"});
    EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{row.reason});
    EXPECT_EQ(tree(at(std::string("out-") + row.extension)),
              std::vector<std::string>{std::string("a-converted.") + row.extension})
        << "nothing is placed for the empty sound, nor left behind";
  }
}

TEST_F(AudioConvertTest, NewFolderModeAnOldOutputKeptUnderConflictNamingAndOutputsKeepTheInputsPrivacy) {
  put(tones().wav, "pick/sub/x.wav");
  // Already holds the name that sub/x.wav will want, since new_folder mode drops "sub" and preset
  // 11 writes .ogg.
  const fs::path old = at("pick/converted/x-converted.ogg");
  fs::create_directories(old.parent_path());
  test_support::write_file(old, "an earlier output");
  ac::AudioConvertRequest request = request_for({at("pick")}, DestinationMode::new_folder);
  request.preset = 11;
  const RunResult result = ac::run_audio_convert(request, RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.output_root, at("pick/converted").string());
  ASSERT_EQ(result.file_names.size(), 1u);
  // The rest of the name varies, so only its fixed beginning is compared.
  EXPECT_TRUE(result.file_names[0].starts_with("x-converted-qrdl-")) << result.file_names[0];
  EXPECT_EQ(test_support::read_file(old), "an earlier output");
  EXPECT_EQ(probe_audio(at("pick/converted") / result.file_names[0]).codec, "vorbis");
  // The output takes over the input's permission bits without the execute bits: an input of mode
  // 0755 would give 0644. Comparing with the input and not with a fixed mode keeps the test
  // independent of the umask it runs under.
  EXPECT_EQ(fs::status(at("pick/converted") / result.file_names[0]).permissions() & fs::perms::all,
            fs::status(at("pick/sub/x.wav")).permissions() & fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));

  // A private input gives a private output.
  fs::permissions(at("pick/sub/x.wav"), fs::perms::owner_read | fs::perms::owner_write);
  ac::AudioConvertRequest private_request = request_for({at("pick/sub/x.wav")});
  // Preset 12 writes WAV, so the output stands beside its input as x-converted.wav and must have
  // mode 0600, closed to group and others.
  private_request.preset = 12;
  ASSERT_TRUE(ac::run_audio_convert(private_request, RunContext{}).ok);
  EXPECT_EQ(fs::status(at("pick/sub/x-converted.wav")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AudioConvertTest, CancelKillsFfmpegAndAnswersThePendingInputs_WithHangingStandIn) {
  const fs::path a = put(tones().wav, "cancel/a.wav");
  const fs::path b = put(tones().wav, "cancel/b.wav");
  const fs::path c = put(tones().wav, "cancel/c.wav");
  video_fixtures::StandInTools tools;
  // The pattern is matched against ffmpeg's arguments, so the runs for a.wav and c.wav are left to
  // work normally. The returned path is the sign that the hanging run has begun.
  const fs::path mark = tools.hang_when("ffmpeg", "*/b.wav*");
  Recorder recorder;
  // Has to exist before the run starts, because run_audio_convert does not return until the task
  // is over or cancelled.
  run_recorder::CancelAtFile canceller(recorder, mark, "b.wav");
  const RunResult result = ac::run_audio_convert(request_for({at("cancel")}), recorder.context());
  EXPECT_TRUE(canceller.reached()) << "ffmpeg never reached the second file";

  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, kStopped);
  EXPECT_EQ(result.summary, kStopped);
  // The file finished before the cancel is kept and counted, although the run as a whole is not
  // ok.
  EXPECT_EQ(result.output_count, 1);
  EXPECT_EQ(result.file_names, std::vector<std::string>{"a-converted.mp3"});
  // Pending means not finished: b.wav, interrupted half-way, is listed together with c.wav, so
  // that a later run can take up both. Neither counts as skipped. Paths, names and sizes are three
  // parallel lists.
  EXPECT_EQ(result.pending_input_paths, (std::vector<std::string>{b.string(), c.string()}));
  EXPECT_EQ(result.pending_input_names, (std::vector<std::string>{"b.wav", "c.wav"}));
  EXPECT_EQ(result.pending_input_bytes, (std::vector<int64_t>{size_of(b), size_of(c)}));
  EXPECT_TRUE(result.skipped_file_names.empty());
  EXPECT_EQ(tree(at("cancel")), (std::vector<std::string>{"a-converted.mp3", "a.wav", "b.wav", "c.wav"}))
      << "the interrupted file leaves nothing behind";

  Recorder early;
  early.cancel->store(true);
  // With the cancel set beforehand, the result is compared whole, as JSON, with a bare cancelled
  // result. It lists no pending inputs, and no progress is reported.
  EXPECT_EQ(json_of(ac::run_audio_convert(request_for({a}), early.context())),
            json_of(tools::run::cancelled_result(kStopped)));
  EXPECT_TRUE(lines_of(file_edges(early.reports())).empty());
}

// Two files whose outputs want one name (overwrite mode, one output
// folder), converted side by side: the second's ffmpeg starts only while the
// first's runs, and ends before the first's begins. They still end in plan
// order: the first takes the name, the second a conflict name, and the
// reports are those of one file after the other.
TEST_F(AudioConvertTest, TwoFilesWantingOneNameConvertSideBySideAndEndInPlanOrder_WithStandInsThatWaitForEachOther) {
  if (tools::batch::side_by_side_lanes() < 2) GTEST_SKIP() << "one processor: the files convert one at a time";
  // Two sounds of different length, 2 s and 1 s, under the same file name. The lengths are how the
  // outputs are told apart at the end.
  const fs::path x = put(tones().gapped, "x/same.wav");
  const fs::path y = put(tones().wav, "y/same.wav");
  video_fixtures::StandInTools tools;
  const fs::path meet = tools.file("meet");
  const fs::path y_done = tools.file("y-done");
  // Opening a named pipe blocks until the other side opens it too. Each pipe therefore serves as a
  // meeting point between the two ffmpeg scripts, with no sleeping and no polling.
  ASSERT_EQ(::mkfifo(meet.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(y_done.c_str(), 0600), 0);
  // Each waits on a pipe, at most two minutes (one at a time they never meet).
  const auto send = [](const fs::path& fifo) { return "timeout 120 sh -c 'echo > \"$0\"' '" + fifo.string() + "'"; };
  // The counterpart of send: reads one line from the pipe. The path is passed as $0 of the inner
  // shell, so that shell does not have to quote it again.
  const auto take = [](const fs::path& fifo) { return "timeout 120 sh -c 'read line < \"$0\"' '" + fifo.string() + "'"; };
  // In steps: the script for x sends on "meet" and blocks until the one for y reads it, which
  // proves that both are running. x then waits on "y-done". y runs the real ffmpeg itself, keeps
  // its status, signals "y-done" and exits with that status. Only then does x leave the case and
  // go on. If the files ran one at a time, x would wait alone until its timeout and exit with 1.
  tools.add_around("ffmpeg", "case \"$*\" in\n"
                             "  */x/same.wav*) " + send(meet) + " || exit 1\n    " + take(y_done) + " || exit 1;;\n"
                             "  */y/same.wav*) " + take(meet) + " || exit 1\n"
                             "    /usr/bin/ffmpeg \"$@\"; status=$?\n    " + send(y_done) + "\n    exit $status;;\n"
                             "esac");
  ac::AudioConvertRequest request = request_for({x, y}, DestinationMode::output_directory);
  request.output_directory = at("out");
  // Without conflict names in the plan, both files are planned as out/same-converted.mp3, and the
  // clash has to be settled when the finished files are placed.
  request.add_conflict_timestamp = false;
  Recorder recorder;

  const RunResult result = ac::run_audio_convert(request, recorder.context());

  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.file_names.size(), 2u);
  EXPECT_EQ(result.file_names[0], "same-converted.mp3") << "the first in plan order takes the name";
  EXPECT_TRUE(result.file_names[1].starts_with("same-converted-qrdl-")) << result.file_names[1];
  // y finished first, so placing files in the order they finish would give it the plain name. The
  // length of 2 s shows that the name went to x.
  EXPECT_NEAR(probe_audio(at("out") / result.file_names[0]).duration, 2.0, 0.1) << "the first file's sound";
  EXPECT_NEAR(probe_audio(at("out") / result.file_names[1]).duration, 1.0, 0.1) << "the second file's sound";
  std::vector<std::string> names = result.file_names;
  // Needed because plan order is not name order: "-" (0x2d) sorts before "." (0x2e), so the
  // conflict name comes ahead of same-converted.mp3 in the listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(tree(at("out")), names);
  // Held at 0 from below, since a compressed source may grow when converted and the expected
  // saving is not negative.
  const std::string saved_by_x = std::to_string(std::max<int64_t>(0, size_of(x) - size_of(at("out/same-converted.mp3"))));
  // Two files share the span from 0.05 to 0.95, 0.45 each, so the first ends at 0.5. Although y
  // was ready first, its lines come after x is done, and the bar does not jump back and forth
  // between the two.
  EXPECT_EQ(lines_of(file_edges(recorder.reports())), (std::vector<std::string>{
                                  "'Getting your audio task ready.' 0.05 done=0 of=2",
                                  "'Converting same.wav' 0.05 done=0 of=2 file=same.wav at=0 saved=0",
                                  "'Converting same.wav' 0.5 done=0 of=2 file=same.wav at=1 saved=0",
                                  "'Converting same.wav' 0.5 done=1 of=2 file=same.wav at=1 saved=0",
                                  "'Converting same.wav' 0.5 done=1 of=2 file=same.wav at=0 saved=" + saved_by_x,
                                  "'Converting same.wav' 0.95 done=1 of=2 file=same.wav at=1 saved=" + saved_by_x,
                                  "'Converting same.wav' 0.95 done=2 of=2 file=same.wav at=1 saved=" + saved_by_x,
                              }));
}

// A cancel while two files convert at once stops both ffmpeg runs: nothing
// is named, every input is pending and nothing of either is left.
TEST_F(AudioConvertTest, ACancelWhileTwoFilesConvertStopsBoth_WithStandInsThatHoldThem) {
  if (tools::batch::side_by_side_lanes() < 2) GTEST_SKIP() << "one processor: the files convert one at a time";
  put(tones().wav, "cancel/a.wav");
  put(tones().wav, "cancel/b.wav");
  put(tones().wav, "cancel/c.wav");
  video_fixtures::StandInTools tools;
  const fs::path meet = tools.file("meet");
  const fs::path hold = tools.file("hold");
  ASSERT_EQ(::mkfifo(meet.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  // One marker for each script, created once it has met the other. Only when both exist is it
  // certain that two conversions are running at the same moment.
  const fs::path a_held = tools.file("a.held");
  const fs::path b_held = tools.file("b.held");
  // Each meets the other on a pipe (at most two minutes), says so, and then
  // reads a pipe nobody writes until it is ended.
  const std::string wait_held = "exec timeout 300 cat '" + hold.string() + "'";
  // a.wav writes to "meet" and b.wav reads from it, so neither gets past that point alone. Each
  // then leaves its marker and blocks in cat, because no one opens "hold" for writing. "exec"
  // replaces the shell, so no extra shell stays in between when the run is ended. The case does
  // not match c.wav.
  tools.add_around("ffmpeg", "case \"$*\" in\n"
                             "  */cancel/a.wav*) timeout 120 sh -c 'echo > \"$0\"' '" + meet.string() + "' || exit 1\n"
                             "    : > '" + a_held.string() + "'; " + wait_held + ";;\n"
                             "  */cancel/b.wav*) timeout 120 sh -c 'read line < \"$0\"' '" + meet.string() + "' || exit 1\n"
                             "    : > '" + b_held.string() + "'; " + wait_held + ";;\n"
                             "esac");
  Recorder recorder;
  // Runs beside the conversion, which blocks this thread. The cancel is set even when the markers
  // do not appear, so a failed wait is reported and the run still ends.
  std::thread canceller([&] {
    EXPECT_TRUE(video_fixtures::wait_for_file(a_held) && video_fixtures::wait_for_file(b_held))
        << "the two files never converted at once";
    recorder.cancel->store(true, std::memory_order_release);
  });
  const RunResult result = ac::run_audio_convert(request_for({at("cancel")}), recorder.context());
  // Joined before the checks, and before recorder and the marker paths, which the thread uses by
  // reference, go out of scope.
  canceller.join();

  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, kStopped);
  EXPECT_EQ(result.output_count, 0);
  EXPECT_TRUE(result.file_names.empty());
  // The two stopped files and c.wav alike, in plan order: none of them received an output under
  // its final name.
  EXPECT_EQ(result.pending_input_names, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  EXPECT_EQ(tree(at("cancel")), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}))
      << "nothing of the stopped files is left, nor of one that was ready";
}

// The page's default request, run by the core as a job on a real tone.
TEST_F(AudioConvertTest, TheGoldenDefaultRequestRunsAsAJob) {
  const fs::path file = test_support::job_request_fixture_dir() / "audio_convert-default.json";
  // The fixture's folders are replaced by two folders in this test's own work folder. Their names
  // contain a space, so a path that gets split on its way through the job would be noticed.
  const std::string text =
      test_support::load_job_request_fixture(file, at("golden in").native(), at("golden out").native());
  auto parsed = job_manager::parse_start_job_request(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  ASSERT_EQ(parsed->inputs.size(), 1u);
  // The input is created where the parsed request expects it. The bytes are the 22050 Hz WAV tone
  // while the name is song.mp3; ffmpeg recognises the content and does not depend on the name. The
  // 44100 Hz checked below can therefore come only from the conversion.
  const fs::path input = put(tones().wav_22k_stereo, fs::relative(parsed->inputs[0], work_.path()).string());
  const FileState before = file_state(input);

  // Uses the real run function, so the job goes through the same dispatch by tool_id as the dry
  // run at the end.
  job_manager::JobManagerState state(tools::run::execute_run);
  test_support::RecordingEventSink sink;
  auto started = job_manager::start_job(state, sink, *parsed);
  ASSERT_TRUE(started.ok()) << started.error().message;
  // start_job answers before the work is done, so the progress and the files may be looked at only
  // after this event.
  ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(120)));

  const auto progress = sink.payloads("job-progress");
  // Guards the indexing below. Only the first three messages are fixed, since the number of
  // reports during a conversion depends on how long it takes.
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress[0]["message"], "Preparing job...");
  EXPECT_EQ(progress[1]["message"], "Getting your audio task ready.");
  EXPECT_EQ(progress[2]["message"], "Converting song.mp3");
  const auto complete = sink.payloads("job-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["state"], "finished");
  EXPECT_EQ(complete[0]["message"], "Finished converting 1 audio file(s) to MP3.");
  // Beside the input and with the default suffix: the page's default request does not ask for
  // another destination.
  EXPECT_EQ(complete[0]["result"]["file_names"], util::Json::parse(R"(["song-converted.mp3"])"));
  const audio_fixtures::AudioProbe made = probe_audio(input.parent_path() / "song-converted.mp3");
  EXPECT_EQ(made.codec, "mp3");
  EXPECT_EQ(made.sample_rate, 44100);
  EXPECT_EQ(made.channels, 2);
  expect_untouched(input, before);

  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  // One job leaves one record; the dry run below comes after this check.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->at(0).tool, state::activity::ActivityTool::AudioConvert);
  EXPECT_EQ(records->at(0).status, state::activity::ActivityStatus::Success);

  tools::run::RunRequest dry;
  dry.tool_id = "audio_convert";
  dry.inputs = {input};
  RunContext dry_context;
  // With dry_run set, the run answers with the plan's summary. The preset is not given here, so
  // the sentence also shows the default, music_mp3.
  dry_context.dry_run = true;
  const RunResult planned = tools::run::execute_run(dry, dry_context);
  EXPECT_TRUE(planned.ok);
  EXPECT_EQ(planned.summary, "Convert 1 audio file(s) to MP3 with preset music_mp3.");
}

}  // namespace
