#include "tools/runtime/inputs/scan_tool_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/media_fixtures.h"
#include "child_process.h"
#include "tools/walk_fixtures.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;
using test_support::write_file;
using tools::scan_tool_input::ScanToolInputResult;
using tools::scan_tool_input::scan_tool_input_impl;

/// Helper resolution must not see the developer's own support folder or tools.
class ScanTest : public ::testing::Test {
 protected:
  ScanToolInputResult scan(std::string_view tool, const std::string& path, std::string_view ordering = "filename_asc",
                           std::optional<std::string_view> role = std::nullopt) {
    return scan_tool_input_impl(tool, path, ordering, bundle_.path(), role);
  }
  std::string at(const char* name) const { return (temp_.path() / name).string(); }

  TempSupportRoot support_;
  ScopedTempDir bundle_;
  ScopedTempDir temp_;
  ScopedEnv tools_dir_{"QUARRENDEL_TOOLS_DIR", std::nullopt};
};

void set_mtime(const fs::path& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST_F(ScanTest, FailuresComeInTheirOrder) {
  fs::create_directory(temp_.path() / "folder");
  struct Row {
    std::string tool;
    std::string path;
    std::string root_path;
    bool is_directory;
    std::string error;
    const char* why;
  } rows[] = {
      {"pdf_compress", "   ", "", false, "Choose a file or folder to scan.", "white space only"},
      {"pdf_compress", "", "", false, "Choose a file or folder to scan.", "empty"},
      {"media_download", at("missing") + "  ", at("missing"), false, "That path does not exist.",
       "missing comes before the tool check, and the path is trimmed"},
      {"media_download", at("folder"), at("folder"), true, "This tool does not support file discovery.",
       "a tool without discovery"},
      {"unknown_tool", at("folder"), at("folder"), true, "This tool does not support file discovery.",
       "an unknown tool id"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = scan(row.tool, row.path);
    EXPECT_EQ(result.root_path, row.root_path);
    EXPECT_EQ(result.is_directory, row.is_directory);
    EXPECT_EQ(result.error, row.error);
    EXPECT_FALSE(result.permission_denied);
    EXPECT_TRUE(result.accepted_paths.empty());
    EXPECT_TRUE(result.rejected_paths.empty());
  }
}

TEST_F(ScanTest, AFifoOrADeviceNamedAsMediaIsRefusedAtOnce) {
  const fs::path fifo = temp_.path() / "never.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = temp_.path() / "zero.mp3";
  fs::create_symlink("/dev/zero", device);
  struct Row {
    const char* tool;
    fs::path path;
    std::string error;
    const char* why;
  } rows[] = {
      {"video_convert", fifo, "'" + fifo.string() + "' is a named pipe, not a file or folder.",
       "ffprobe would wait for a writer for ever"},
      {"audio_convert", device, "'" + device.string() + "' is a device, not a file or folder.",
       "a link to a device is followed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::promise<ScanToolInputResult> answered;
    auto answer = answered.get_future();
    std::thread scanner([&] { answered.set_value(scan(row.tool, row.path.string())); });
    const bool at_once = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!at_once) {
      // Lets a probe stuck on the FIFO see its end, so the test can finish.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    scanner.join();
    EXPECT_TRUE(at_once) << "the scan waited on the file";
    const ScanToolInputResult result = answer.get();
    EXPECT_EQ(result.error, row.error);
    EXPECT_TRUE(result.accepted_paths.empty());
  }
}

TEST_F(ScanTest, DuplicateFinderFolderListsEveryRegularFileButNoLinks) {
  const fs::path photos = temp_.path() / "photos";
  write_file(photos / "a.jpg", "a");
  write_file(photos / ".hidden", "h");
  write_file(photos / "notes", "n");
  write_file(photos / "zero.bin", "");
  write_file(photos / "sub" / "b.txt", "b");
  write_file(temp_.path() / "elsewhere" / "outside.jpg", "o");
  fs::create_symlink(photos / "a.jpg", photos / "link-to-a.jpg");
  fs::create_directory_symlink(temp_.path() / "elsewhere", photos / "link-to-folder");
  ASSERT_EQ(::mkfifo((photos / "pipe").c_str(), 0600), 0);
  const std::string p = photos.string() + "/";

  auto folder = scan("duplicate_file_finder", photos.string());
  EXPECT_EQ(folder.error, std::nullopt);
  EXPECT_TRUE(folder.is_directory);
  EXPECT_EQ(folder.accepted_paths,
            (std::vector<std::string>{p + ".hidden", p + "a.jpg", p + "notes", p + "sub/b.txt", p + "zero.bin"}))
      << "links, the folder behind a link and the pipe are not files of this folder";
  EXPECT_TRUE(folder.rejected_paths.empty());

  auto file = scan("duplicate_file_finder", p + "a.jpg");
  EXPECT_EQ(file.error, std::nullopt);
  EXPECT_FALSE(file.is_directory);
  EXPECT_TRUE(file.accepted_paths.empty()) << "the tool takes folders only";
  EXPECT_EQ(file.rejected_paths, std::vector<std::string>{p + "a.jpg"});
}

TEST_F(ScanTest, DuplicateFinderFolderListingStopsAtTheCap) {
  const fs::path many = temp_.path() / "many";
  fs::create_directory(many);
  for (int i = 0; i <= 2500; ++i) write_file(many / ("f" + std::to_string(i)), "");
  auto result = scan("duplicate_file_finder", many.string());
  EXPECT_EQ(result.accepted_paths.size(), 2500u);
  EXPECT_TRUE(result.matched_cap_hit);
}

TEST_F(ScanTest, JsonHasEveryKeyInOrder) {
  auto failed = tools::scan_tool_input::error_result("/x", true, "Nope.", true);
  EXPECT_EQ(util::to_compact_json(tools::scan_tool_input::to_json(failed)),
            R"({"root_path":"/x","is_directory":true,"accepted_paths":[],"rejected_paths":[],)"
            R"("matched_cap_hit":false,"walk_budget_hit":false,"error":"Nope.","permission_denied":true,)"
            R"("too_deep_count":0,"unreadable_count":0,"left_out":[]})");

  write_file(temp_.path() / "a\xff.pdf", "%PDF");
  auto found = scan("pdf_compress", temp_.path().string());
  EXPECT_EQ(util::to_compact_json(tools::scan_tool_input::to_json(found)),
            R"({"root_path":")" + temp_.path().string() + R"(","is_directory":true,"accepted_paths":[")" +
                temp_.path().string() + "/a\xEF\xBF\xBD.pdf" +
                R"("],"rejected_paths":[],"matched_cap_hit":false,"walk_budget_hit":false,"error":null,)"
                R"("permission_denied":false,"too_deep_count":0,"unreadable_count":0,"left_out":[]})");
}

TEST_F(ScanTest, SinglePickedFile_WithStandIn) {
  // Counts every ffprobe run; it must not run for a file the extension refuses.
  const fs::path runs = temp_.path() / "runs.log";
  ScopedTempDir tools;
  inputs_test::write_stand_in(tools.path(), "ffprobe", "echo run >> '" + runs.string() + "'\necho codec_type=audio\n");
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", tools.path().string());
  write_file(temp_.path() / "report.txt", "text");

  auto pdf = scan("pdf_compress", at("report.txt"));
  EXPECT_EQ(pdf.accepted_paths, std::vector<std::string>{at("report.txt")}) << "PDF tools take any picked file";
  EXPECT_TRUE(pdf.rejected_paths.empty());
  EXPECT_FALSE(pdf.is_directory);

  auto audio = scan("audio_edit", at("report.txt"));
  EXPECT_TRUE(audio.accepted_paths.empty());
  EXPECT_EQ(audio.rejected_paths, std::vector<std::string>{at("report.txt")});
  EXPECT_FALSE(fs::exists(runs)) << "no ffprobe run for a refused extension";
}

TEST_F(ScanTest, RealFfprobeSortsMediaFromNonMedia) {
  const fs::path media = temp_.path() / "media";
  fs::create_directory(media);
  ASSERT_TRUE(inputs_test::make_video_clip(media / "b-video.mp4"));
  ASSERT_TRUE(inputs_test::make_audio_clip(media / "a-tone.m4a"));
  ASSERT_TRUE(inputs_test::make_audio_clip(media / "c-sound-only.mp4"));
  write_file(media / "d-corrupt.mp4", "garbage");
  write_file(media / "e-notes.txt", "x");
  const std::string m = media.string() + "/";

  struct Row {
    std::string tool;
    std::optional<std::string_view> role;
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;
    const char* why;
  } rows[] = {
      {"video_edit", std::nullopt, {m + "b-video.mp4"}, {m + "c-sound-only.mp4", m + "d-corrupt.mp4"},
       "video tools need a video stream"},
      {"audio_convert", std::nullopt, {m + "a-tone.m4a", m + "c-sound-only.mp4"}, {m + "b-video.mp4", m + "d-corrupt.mp4"},
       "audio or video tools need an audio stream"},
      {"audio_edit", std::nullopt, {m + "a-tone.m4a"}, {}, "the audio profile does not even look at mp4"},
      {"video_from_audio", std::nullopt, {m + "a-tone.m4a"}, {}, "the audio side of video from audio"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = scan(row.tool, media.string(), "filename_asc", row.role);
    EXPECT_FALSE(result.error.has_value()) << *result.error;
    EXPECT_TRUE(result.is_directory);
    EXPECT_EQ(result.accepted_paths, row.accepted);
    EXPECT_EQ(result.rejected_paths, row.rejected);
  }
}

TEST_F(ScanTest, VisualsRoleTakesPicturesWithoutProbing) {
  const fs::path visuals = temp_.path() / "visuals";
  fs::create_directory(visuals);
  // The pictures are not real images: they are taken on their names alone.
  write_file(visuals / "p1.PNG", "x");
  write_file(visuals / "p2.jpeg", "x");
  write_file(visuals / "p3.webp", "x");
  ASSERT_TRUE(inputs_test::make_video_clip(visuals / "v1.mkv"));
  ASSERT_TRUE(inputs_test::make_audio_clip(visuals / "v2-no-picture.mp4"));
  write_file(visuals / "skip.tiff", "x");
  const std::string v = visuals.string() + "/";

  auto result = scan("video_from_audio", visuals.string(), "filename_asc", "visuals");
  EXPECT_EQ(result.accepted_paths, (std::vector<std::string>{v + "p1.PNG", v + "p2.jpeg", v + "p3.webp", v + "v1.mkv"}));
  EXPECT_EQ(result.rejected_paths, std::vector<std::string>{v + "v2-no-picture.mp4"});

  auto other_role = scan("video_from_audio", visuals.string(), "filename_asc", "Visuals");
  EXPECT_TRUE(other_role.accepted_paths.empty()) << "the role word is compared exactly";
}

TEST_F(ScanTest, ProbeThreshold_WithStandIn) {
  // The stand-in refuses any file whose name contains "corrupt" and logs each run.
  ScopedTempDir tools;
  const fs::path runs = temp_.path() / "runs.log";
  inputs_test::write_stand_in(tools.path(), "ffprobe",
                              "echo run >> '" + runs.string() +
                                  "'\nfor last; do :; done\ncase \"$last\" in *corrupt*) exit 1;; esac\n"
                                  "echo codec_type=video\n");
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", tools.path().string());

  struct Row {
    int files;
    std::size_t accepted;
    std::size_t rejected;
    std::size_t runs;
    const char* why;
  } rows[] = {
      {120, 119, 1, 120, "up to 120 candidates are probed one by one"},
      {121, 121, 0, 0, "more than 120 are judged by extension alone"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove(runs);
    ScopedTempDir folder;
    for (int i = 1; i < row.files; ++i) std::ofstream(folder.path() / ("clip" + std::to_string(i) + ".mp4"));
    std::ofstream(folder.path() / "corrupt.mp4");
    auto result = scan("video_edit", folder.path().string());
    EXPECT_EQ(result.accepted_paths.size(), row.accepted);
    EXPECT_EQ(result.rejected_paths.size(), row.rejected);
    std::ifstream log(runs);
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);) ++count;
    EXPECT_EQ(count, row.runs);
  }
}

TEST_F(ScanTest, MissingFfprobeRefusesEveryProbedCandidate) {
  ScopedTempDir empty_path;
  ScopedEnv path("PATH", empty_path.path().string());
  for (int i = 0; i < 5; ++i) write_file(temp_.path() / ("song" + std::to_string(i) + ".mp3"), "x");
  auto result = scan("audio_convert", temp_.path().string());
  EXPECT_FALSE(result.error.has_value());
  EXPECT_TRUE(result.accepted_paths.empty());
  EXPECT_EQ(result.rejected_paths.size(), 5u);
}

TEST_F(ScanTest, FileOrderings) {
  write_file(temp_.path() / "b.pdf", "x");
  write_file(temp_.path() / "a.pdf", "x");
  write_file(temp_.path() / "c.pdf", "x");
  write_file(temp_.path() / "d.pdf", "x");
  set_mtime(temp_.path() / "a.pdf", 1'000'000'000);
  set_mtime(temp_.path() / "b.pdf", 1'700'000'000);
  set_mtime(temp_.path() / "c.pdf", 1'700'000'000);
  set_mtime(temp_.path() / "d.pdf", 1'600'000'000);

  struct Row {
    const char* ordering;
    std::vector<const char*> names;
    const char* why;
  } rows[] = {
      {"modified_desc", {"b.pdf", "c.pdf", "d.pdf", "a.pdf"}, "newest first, same second in path order"},
      {"filename_asc", {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}, "the default"},
      {"MODIFIED_DESC", {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}, "the word is case-sensitive"},
      {"size_desc", {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}, "unknown orderings are path order"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = scan("pdf_compress", temp_.path().string(), row.ordering);
    std::vector<std::string> expected;
    for (const char* name : row.names) expected.push_back(at(name));
    EXPECT_EQ(result.accepted_paths, expected);
  }
}

TEST(ModifiedTime, SecondsOrZero) {
  ScopedTempDir temp;
  write_file(temp.path() / "new.txt", "x");
  write_file(temp.path() / "old.txt", "x");
  set_mtime(temp.path() / "new.txt", 1'700'000'123);
  set_mtime(temp.path() / "old.txt", -86400);
  fs::create_symlink(temp.path() / "new.txt", temp.path() / "link");
  EXPECT_EQ(tools::scan_tool_input::modified_time(temp.path() / "new.txt"), 1'700'000'123);
  EXPECT_EQ(tools::scan_tool_input::modified_time(temp.path() / "link"), 1'700'000'123) << "links are followed";
  EXPECT_EQ(tools::scan_tool_input::modified_time(temp.path() / "old.txt"), 0) << "before 1970";
  EXPECT_EQ(tools::scan_tool_input::modified_time(temp.path() / "missing"), 0);
}

TEST_F(ScanTest, CapOnALargeFolder) {
  for (int i = 0; i < 3000; ++i) std::ofstream(temp_.path() / ("doc" + std::to_string(i) + ".pdf"));
  auto result = scan("pdf_compress", temp_.path().string());
  EXPECT_EQ(result.accepted_paths.size(), 2500u);
  EXPECT_TRUE(result.matched_cap_hit);
  EXPECT_FALSE(result.walk_budget_hit);
  EXPECT_TRUE(std::is_sorted(result.accepted_paths.begin(), result.accepted_paths.end()));
}

TEST_F(ScanTest, DeniedFolderCarriesThePermissionFlag) {
  fs::permissions(temp_.path(), fs::perms::all, fs::perm_options::add);
  const fs::path locked = temp_.path() / "locked";
  write_file(locked / "a.pdf", "x");
  fs::permissions(locked, fs::perms::owner_all);
  const fs::path bundle = bundle_.path();
  auto run = child_test::run_unprivileged([&] {
    auto result = scan_tool_input_impl("pdf_compress", locked.string(), "filename_asc", bundle, std::nullopt);
    return util::to_compact_json(tools::scan_tool_input::to_json(result));
  });
  if (!run.dropped) GTEST_SKIP() << "cannot give up privileges here";
  EXPECT_EQ(run.output, R"({"root_path":")" + locked.string() +
                            R"(","is_directory":true,"accepted_paths":[],"rejected_paths":[],"matched_cap_hit":false,)"
                            R"("walk_budget_hit":false,"error":"Could not read ')" +
                            locked.string() +
                            R"(' because this user account does not have permission to open that folder.",)"
                            R"("permission_denied":true,"too_deep_count":0,"unreadable_count":0,"left_out":[]})");
}

TEST_F(ScanTest, AnswersWhatTheFolderWalkLeftOutAsAJobNamesIt) {
  // Root reads every folder: the scan runs without that power.
  const fs::path root = temp_.path() / "Scans";
  write_file(root / "top.pdf", "x");
  ASSERT_TRUE(walk_fixtures::write_at_depth(root / "deep", 4'500, "lost.pdf", "x"));
  write_file(root / "locked" / "hidden.pdf", "x");
  fs::permissions(root / "locked", fs::perms::none);
  const fs::path bundle = bundle_.path();
  const auto run = walk_fixtures::run_without_override([&] {
    const auto result = scan_tool_input_impl("pdf_compress", root.string(), "filename_asc", bundle, std::nullopt);
    const util::Json json = tools::scan_tool_input::to_json(result);
    return util::to_compact_json(util::Json{{"accepted", json["accepted_paths"]},
                                            {"too_deep", json["too_deep_count"]},
                                            {"unreadable", json["unreadable_count"]},
                                            {"left_out", json["left_out"]}});
  });
  walk_fixtures::remove_deep_tree(root / "deep");
  if (!run.dropped) GTEST_SKIP() << "cannot give up root's power to read every folder here";
  EXPECT_EQ(run.output,
            R"({"accepted":[")" + (root / "top.pdf").string() + R"("],"too_deep":1,"unreadable":1,"left_out":[)"
            R"({"name":"Scans","reason":"Files more than 4,096 folders down were left out: a folder at that depth )"
            R"(was not opened."},{"name":"Scans/locked","reason":"This folder could not be read, so the files in it )"
            R"(were left out."}]})");
}

TEST(ScanCommand, DefaultsToPathOrder) {
  TempSupportRoot support;
  ScopedTempDir temp;
  write_file(temp.path() / "b.pdf", "x");
  write_file(temp.path() / "a.pdf", "x");
  auto result = tools::scan_tool_input::scan_tool_input("pdf_split", temp.path().string(), std::nullopt, std::nullopt,
                                                        std::nullopt);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->accepted_paths,
            (std::vector<std::string>{(temp.path() / "a.pdf").string(), (temp.path() / "b.pdf").string()}));
}

}  // namespace
