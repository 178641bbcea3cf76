/*
 * Checks how a download request is planned before anything runs. build_media_plan takes a request
 * and returns either a plan, with a summary, the helpers it needs and a count of inputs, or an
 * error with a message for the user. The tests fix the order in which missing parts are reported,
 * show that planning leaves the disk alone, and show that the other listed kinds of media task are
 * refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/runtime/media_dry_run.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using tools::run::MediaRequest;
using tools::run::MediaToolKind;

TEST(BuildMediaPlan, DownloadChecksRunInOrder) {
  ScopedTempDir dir;
  struct Row {
    std::vector<std::string> urls;
    std::optional<fs::path> output_dir;
    // The message is what tells the checks apart, since a refusal for lack of links and one for
    // lack of a folder both make plan.ok() false.
    const char* expected;
    const char* why;
  };
  const std::vector<Row> rows = {
      {{}, std::nullopt, "Add at least one URL to download.", "no links comes before no folder"},
      {{}, dir.path(), "Add at least one URL to download.", "no links with a folder"},
      {{"https://127.0.0.1/v"}, std::nullopt, "Choose where to save the new files.", "no folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    MediaRequest request;
    request.kind = MediaToolKind::media_download;
    request.urls = row.urls;
    request.output_dir = row.output_dir;
    auto plan = tools::media::build_media_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, row.expected);
  }
}

TEST(BuildMediaPlan, DownloadSummaryCountsLinks) {
  ScopedTempDir dir;
  struct Row {
    std::vector<std::string> urls;
    std::vector<fs::path> inputs;
    fs::path output_dir;
    const char* expected;
    const char* why;
  };
  const std::vector<Row> rows = {
      {{"https://127.0.0.1/a", "https://127.0.0.1/b"}, {}, dir.path(), "Download 2 link(s).",
       "two links, no input paths"},
      {{"https://127.0.0.1/a"}, {dir.path() / "missing.mp4"}, dir.path() / "not-made-yet",
       "Download 1 link(s).", "input paths and the folder are not looked at on disk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    MediaRequest request;
    request.kind = MediaToolKind::media_download;
    request.urls = row.urls;
    request.inputs = row.inputs;
    request.output_dir = row.output_dir;
    auto plan = tools::media::build_media_plan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    EXPECT_EQ(plan.value().summary, row.expected);
    // Vectors are compared in order, so moving a helper within the list breaks this check as much
    // as adding or dropping one.
    EXPECT_EQ(plan.value().helpers, (std::vector<std::string>{"yt-dlp", "ffmpeg", "ffprobe", "bun"}));
    // The count comes from the links and not from the input paths: the first row has two links and
    // no paths, and must give 2.
    EXPECT_EQ(plan.value().input_count, row.urls.size());
    EXPECT_EQ(plan.value().kind, MediaToolKind::media_download);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "not-made-yet")) << "planning creates nothing";
}

TEST(BuildMediaPlan, OtherKindsAreRefused) {
  for (MediaToolKind kind : {MediaToolKind::audio_convert, MediaToolKind::audio_edit, MediaToolKind::video_convert,
                             MediaToolKind::video_edit, MediaToolKind::video_merge,
                             MediaToolKind::video_from_audio}) {
    MediaRequest request;
    request.kind = kind;
    // Links and a folder are filled in, so neither of the download checks could explain the
    // refusal and the kind is what remains.
    request.urls = {"https://127.0.0.1/a"};
    request.output_dir = fs::path("/out");
    auto plan = tools::media::build_media_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, "Planning is not available for this media task.");
  }
}

}  // namespace
