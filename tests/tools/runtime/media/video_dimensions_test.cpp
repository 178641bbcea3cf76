/*
 * Checks how a video's width and height are read, first from plain text and then through a probe
 * that runs ffprobe. The parser gives a size or nothing, and the probe turns a missing size, a bad
 * exit or an absent helper into one fixed message, while a FIFO gets a message of its own. The
 * last test puts a script in place of ffprobe, to see the exact arguments and to force outcomes
 * such as death by a signal. Environment values and folders are held by scoped objects, so they
 * have to be set up before the probe is called.
 */
#include "tools/runtime/media/video_dimensions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/media_fixtures.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;
using tools::video_dimensions::probe_video_dimensions_command;
using tools::video_dimensions::VideoDimensions;

constexpr const char* kUnreadable = "Could not read video dimensions for that file.";

TEST(VideoDimensionsParse, ReadsWidthAndHeightLines) {
  struct Row {
    const char* output;
    // Holds nullopt where the parser must give no size at all, so a half-read pair such as a width
    // without a height counts as a refusal.
    std::optional<std::pair<int, int>> size;
    const char* why;
  } rows[] = {
      {"width=1920\nheight=1080\n", std::pair{1920, 1080}, "the usual two lines"},
      {"height=1080\r\nwidth=1920\r\n", std::pair{1920, 1080}, "any order, CRLF line ends"},
      {"  width=640  \n\theight=+480\n", std::pair{640, 480}, "trimmed lines and a plus sign"},
      {"width=100\nheight=50\nwidth=200\n", std::pair{200, 50}, "a later line wins"},
      {"width= 1920\nheight=1080\n", std::nullopt, "a space after the equals sign reads as 0"},
      {"width=0\nheight=1080\n", std::nullopt, "a width of 0"},
      {"width=-5\nheight=10\n", std::nullopt, "a negative width"},
      {"width=99999999999\nheight=10\n", std::nullopt, "out of range reads as 0"},
      {"width=12px\nheight=10\n", std::nullopt, "trailing letters read as 0"},
      {"width=1920\n", std::nullopt, "no height"},
      {"", std::nullopt, "nothing printed (a file without video)"},
      {"codec_width=1\nwidth=2\nheight=3", std::pair{2, 3}, "other keys are ignored"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto size = tools::video_dimensions::parse_video_dimensions(row.output);
    // Stops the test on a mismatch, because the lines below dereference row.size as soon as size
    // has a value.
    ASSERT_EQ(size.has_value(), row.size.has_value());
    if (size) {
      EXPECT_EQ(size->width, row.size->first);
      EXPECT_EQ(size->height, row.size->second);
    }
  }
}

TEST(VideoDimensionsJson, WidthThenHeight) {
  // The text is compared byte for byte, so the order of the keys and the lack of spaces are part
  // of what is checked.
  EXPECT_EQ(util::to_compact_json(tools::video_dimensions::to_json(VideoDimensions{1280, 720})),
            R"({"width":1280,"height":720})");
}

TEST(VideoDimensionsProbe, RealFfprobeOnGeneratedClips) {
  TempSupportRoot support;
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", std::nullopt);
  ScopedTempDir temp;
  ASSERT_TRUE(inputs_test::make_video_clip(temp.path() / "clip.mp4"));
  ASSERT_TRUE(inputs_test::make_audio_clip(temp.path() / "tone.mp4"));
  test_support::write_file(temp.path() / "fake.mp4", "not a video");

  auto clip = probe_video_dimensions_command((temp.path() / "clip.mp4").string());
  ASSERT_TRUE(clip.ok()) << clip.error().message;
  EXPECT_EQ(clip->width, 320);
  EXPECT_EQ(clip->height, 240);

  struct Row {
    fs::path path;
    const char* why;
  } rows[] = {
      {temp.path() / "tone.mp4", "sound only: ffprobe prints nothing for v:0"},
      {temp.path() / "fake.mp4", "not media: ffprobe exits with an error"},
      {temp.path() / "missing.mp4", "no file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto answer = probe_video_dimensions_command(row.path.string());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, kUnreadable);
  }
}

TEST(VideoDimensionsProbe, AFifoIsRefusedAtOnceWithWhatItIs) {
  ScopedTempDir temp;
  const fs::path fifo = temp.path() / "never.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The probe runs on its own thread and answers through a promise, since a direct call that
  // blocked on the FIFO could not be given a time limit.
  std::promise<util::Result<tools::video_dimensions::VideoDimensions>> answered;
  auto answer = answered.get_future();
  std::thread prober([&] { answered.set_value(probe_video_dimensions_command(fifo.string())); });
  // Taken before the FIFO is released below, so an answer that comes only after that release still
  // counts as too late.
  const bool at_once = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!at_once) {
    // Lets a probe stuck on the FIFO see its end, so the test can finish.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails with ENXIO when nobody has the FIFO open for reading,
    // so there may be no descriptor to close. When there is one, closing it gives the reader its
    // end of file.
    if (writer >= 0) ::close(writer);
  }
  // The join comes before any assertion that can return early, because destroying a std::thread
  // that is still joinable ends the whole process.
  prober.join();
  EXPECT_TRUE(at_once) << "the probe waited on the FIFO";
  auto result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "'" + fifo.string() + "' is a named pipe, not a file or folder.");
}

TEST(VideoDimensionsProbe, MissingFfprobeIsRejected) {
  TempSupportRoot support;
  ScopedTempDir empty_path;
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", std::nullopt);
  // PATH names one empty folder, so a search through it finds no ffprobe even on a machine that
  // has one installed.
  ScopedEnv path("PATH", empty_path.path().string());
  auto answer = probe_video_dimensions_command("/nowhere/clip.mp4");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, kUnreadable);
}

TEST(VideoDimensionsProbe, ArgumentsAndOutcomes_WithStandIn) {
  TempSupportRoot support;
  ScopedTempDir temp;
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", temp.path().string());
  const fs::path log = temp.path() / "args.log";
  // Writes one argument per line. The quoted "$@" keeps "/videos/holiday clip.mov" as one line
  // despite its space, and >> appends, so the log has to be removed between runs.
  const std::string record = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n";

  struct Row {
    std::string script;
    std::optional<std::pair<int, int>> size;
    const char* why;
  } rows[] = {
      {record + "printf 'width=1920\\nheight=1080\\n'\n", std::pair{1920, 1080}, "the numbers are answered"},
      {record + "printf 'width=1920\\nheight=1080\\n'\nexit 1\n", std::nullopt, "a non-zero exit is a failure"},
      {record + "printf 'width=0\\nheight=1080\\n'\n", std::nullopt, "a width of 0 is a failure"},
      {record + "kill -9 $$\n", std::nullopt, "killed by a signal"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove(log);
    inputs_test::write_stand_in(temp.path(), "ffprobe", row.script);
    auto answer = probe_video_dimensions_command("/videos/holiday clip.mov");
    ASSERT_EQ(answer.ok(), row.size.has_value());
    if (row.size) {
      EXPECT_EQ(answer->width, row.size->first);
      EXPECT_EQ(answer->height, row.size->second);
    } else {
      EXPECT_EQ(answer.error().message, kUnreadable);
    }
    // Checked for failing rows too: the script records its arguments before it exits with 1 or
    // kills itself, so the log is complete in those cases as well.
    EXPECT_EQ(test_support::read_file(log),
              "-v\nerror\n-select_streams\nv:0\n-show_entries\nstream=width,height\n-of\n"
              "default=noprint_wrappers=1\n/videos/holiday clip.mov\n");
  }

  // A relative path that starts with "-" reaches the helper as an absolute one,
  // and a name's own bytes are kept.
  fs::remove(log);
  inputs_test::write_stand_in(temp.path(), "ffprobe", record + "printf 'width=2\\nheight=2\\n'\n");
  {
    // Makes the temporary folder the base for the relative name in the next call, which is why the
    // expected argument starts with that folder.
    inputs_test::ScopedWorkingFolder cwd(temp.path());
    ASSERT_TRUE(probe_video_dimensions_command("-v\xff.mp4").ok());
  }
  const std::string args = test_support::read_file(log);
  // The line breaks on both sides make the match cover a whole argument, so a bare "-v\xff.mp4",
  // which ffprobe could take for an option, would not pass.
  EXPECT_NE(args.find("\n" + temp.path().string() + "/-v\xff.mp4\n"), std::string::npos) << args;
}

}  // namespace
