// Writing beside an input that lies in a folder the user cannot change: the
// program runs as the ordinary user (the `invoke` driver) on files of another
// user, in a folder it may read but not write, and every tool that writes
// there says so in the one sentence of a destination that takes no writes,
// never a word that blames the files or the raw system error. Real helpers
// throughout.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "ordinary_user.h"
#include "pdf_fixtures.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnwritable =
    "The destination folder cannot be written to. Choose another folder or allow writing there.";

/// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UnwritableFolder, EveryToolWritingBesideItsInputSaysTheFolderCannotBeWrittenTo_AsAnOrdinaryUser_ThroughTheDriver) {
  pdf_fixtures::RealHelperEnvironment helpers;
  ordinary_user::give(helpers.support.path());
  ordinary_user::give(helpers.config.path());
  test_support::ScopedTempDir work;
  ordinary_user::open_to_reading(work.path());
  const fs::path in = work.path() / "in";
  const auto put = [&in](const fs::path& fixture, const std::string& name) {
    const fs::path path = video_fixtures::copy_to(fixture, in / name);
    ::chmod(path.c_str(), 0644);
    return path.string();
  };
  const std::string pdf = put(pdf_fixtures::make_text_pdf(work.path() / "made.pdf"), "report.pdf");
  const std::string song = put(audio_fixtures::tones().mp3, "song.mp3");
  const std::string clip = put(video_fixtures::clips().with_sound, "clip.mp4");
  const std::string other = put(video_fixtures::clips().with_sound, "other.mp4");
  const std::string cover = put(video_fixtures::clips().picture, "cover.png");
  // Another user's folder to the program (root's, when the tests run as root),
  // which it may enter and read but not change.
  ::chmod(in.c_str(), 0555);
  struct Writable {
    fs::path folder;
    ~Writable() { ::chmod(folder.c_str(), 0755); }
  } writable_again{in};
  const std::vector<std::string> before = names_in(in);

  const auto request = [](const std::string& tool, std::vector<std::string> inputs, util::Json options) {
    return util::Json{{"tool_id", tool}, {"inputs", std::move(inputs)}, {"urls", util::Json::array()},
                      {"dry_run", false}, {"options", std::move(options)}};
  };
  const util::Json beside = {{"destination_mode", "in_place_suffix"}};
  const std::string S = kUnwritable;
  struct Row {
    util::Json request;
    std::string message;
    /// The reasons given for the inputs, in order (none for a tool of one output).
    std::vector<std::string> reasons;
    const char* why;
  };
  std::vector<Row> rows = {
      {request("pdf_compress", {pdf}, beside), "None of the selected PDFs could be compressed. " + S, {S},
       "compress beside the PDF"},
      {request("pdf_split", {pdf}, beside), S, {S}, "split's pages beside the PDF"},
      {request("pdf_password", {pdf}, {{"mode", "protect"}, {"destination_mode", "in_place"}}), S, {S},
       "a lock in place"},
      {request("audio_edit", {song}, {{"destination_mode", "in_place_suffix"},
                                      {"operations", R"([{"kind":"volume","volume_percent":120}])"}}),
       "None of the selected audio files could be edited. " + S, {S}, "an audio edit beside the sound"},
      {request("video_edit", {clip}, {{"destination_mode", "in_place_suffix"},
                                      {"operations", R"([{"kind":"rotate","rotation":"clockwise_90"}])"}}),
       "None of the selected videos could be edited. " + S, {S}, "a video edit beside the clip"},
      {request("video_from_audio", {song}, {{"destination_mode", "in_place_suffix"}, {"image_duration_seconds", "1"}}),
       "None of the selected audio files could be turned into video. " + S, {S}, "a video beside its sound"},
  };
  Row merge{request("pdf_merge", {pdf, pdf}, util::Json::object()), S, {}, "a combined PDF among its inputs"};
  merge.request["output"] = (in / "combined.pdf").string();
  rows.push_back(merge);
  Row join{request("video_merge", {clip, other}, {{"prefer_stream_copy", "true"}}), S, {},
           "a joined video among its clips"};
  join.request["output"] = (in / "joined.mp4").string();
  rows.push_back(join);
  rows[2].request["password"] = "pass word";
  rows[5].request["visual_inputs"] = {cover};

  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto complete = invoke_driver::run_job(row.request, std::chrono::seconds(900), invoke_driver::As::ordinary_user);
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
    EXPECT_EQ(complete->value("message", ""), row.message) << complete->dump();
    const util::Json& reasons = (*complete)["result"]["skipped_reasons"];
    EXPECT_EQ(reasons, util::Json(row.reasons)) << complete->dump();
    EXPECT_EQ(names_in(in), before) << "something was written in the folder, or left there";
  }
}

}  // namespace
