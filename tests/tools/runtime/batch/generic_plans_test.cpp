// The generic dry-run planners: each check in its order and each summary.
#include "tools/runtime/batch/generic_plans.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using tools::run::MediaRequest;
using tools::run::MediaToolKind;
using test_support::write_file;
using tools::run::PdfOperation;
using tools::run::PdfRequest;

// Each row leaves out what one or more checks need, so the message that comes back shows which
// check ran first. The row with only a.pdf and no output fails both the two-input check and the
// output check, and must report the input count.
TEST(BuildPdfPlan, MergeChecksRunInOrder) {
  ScopedTempDir dir;
  const fs::path folder = dir.path() / "many";
  // Five files make the folder row meaningful: if the planner expanded folders before counting, it
  // would see five inputs and accept the merge instead of asking for two.
  for (int i = 0; i < 5; ++i) write_file(folder / ("part" + std::to_string(i) + ".pdf"), "%PDF-1.4\n");
  const fs::path a = dir.path() / "a.pdf";
  write_file(a, "%PDF-1.4\n");

  struct Row {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output;
    const char* expected;
    const char* why;
  };
  const std::vector<Row> rows = {
      {{}, std::nullopt, "Choose at least one PDF or folder.", "no inputs comes first"},
      {{}, dir.path() / "out.pdf", "Choose at least one PDF or folder.", "no inputs even with an output"},
      {{folder}, dir.path() / "out.pdf", "Choose at least two files or folders to combine.",
       "one folder is one input, however many PDFs it holds"},
      {{a}, std::nullopt, "Choose at least two files or folders to combine.",
       "one input is checked before the output"},
      {{a, folder}, std::nullopt, "Choose an output PDF file.", "two inputs and no output"},
  };
  for (const Row& row : rows) {
    // The rows share the same assertion lines, so the trace is what names the failing row in the
    // test output.
    SCOPED_TRACE(row.why);
    PdfRequest request;
    request.operation = PdfOperation::merge;
    request.inputs = row.inputs;
    request.output = row.output;
    auto plan = tools::pdf::build_pdf_plan(request);
    // Must stop the test rather than carry on, because error() is read next and only a refused
    // plan has one. A failure here also skips the rows after it.
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, row.expected);
  }
}

// Pins that the count in the summary is the length of the input list, and that planning a merge
// leaves the disk alone.
TEST(BuildPdfPlan, MergeSummaryCountsInputsAsGiven) {
  ScopedTempDir dir;
  const fs::path folder = dir.path() / "scans";
  // Two files in the folder plus the cover would make three if files were counted. The first row
  // expects 2, which only the count of given paths yields.
  write_file(folder / "1.pdf", "%PDF-1.4\n");
  write_file(folder / "2.png", "png");
  write_file(dir.path() / "cover.pdf", "%PDF-1.4\n");

  struct Row {
    std::vector<fs::path> inputs;
    const char* expected;
    const char* why;
  };
  // The second row names missing.pdf and notes.txt, which are never written, and notes.txt is not
  // even a PDF by name. Both still count, giving 3.
  const std::vector<Row> rows = {
      {{dir.path() / "cover.pdf", folder}, "Combine 2 input(s) into one PDF.",
       "a folder counts as one input"},
      {{dir.path() / "cover.pdf", dir.path() / "missing.pdf", dir.path() / "notes.txt"},
       "Combine 3 input(s) into one PDF.", "nothing is looked at on disk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PdfRequest request;
    request.operation = PdfOperation::merge;
    request.inputs = row.inputs;
    request.output = dir.path() / "all.pdf";
    auto plan = tools::pdf::build_pdf_plan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    EXPECT_EQ(plan.value().summary, row.expected);
    // Vector equality also fixes the order of the helpers, so listing the same names the other way
    // round fails.
    EXPECT_EQ(plan.value().helpers, (std::vector<std::string>{"pdfcpu", "qpdf"}));
    EXPECT_EQ(plan.value().input_count, row.inputs.size());
    EXPECT_EQ(plan.value().operation, PdfOperation::merge);
  }
  // Both rows plan to this same path, so one check after the loop covers them.
  EXPECT_FALSE(fs::exists(dir.path() / "all.pdf")) << "planning writes nothing";
}

// The request meets the merge conditions, with two inputs and an output, so the refusal can only
// come from the operation.
TEST(BuildPdfPlan, OtherOperationsAreRefused) {
  for (PdfOperation operation :
       {PdfOperation::compress, PdfOperation::split, PdfOperation::protect, PdfOperation::unlock}) {
    PdfRequest request;
    request.operation = operation;
    request.inputs = {"/a.pdf", "/b.pdf"};
    request.output = fs::path("/out.pdf");
    auto plan = tools::pdf::build_pdf_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, "Planning is not available for this PDF task.");
  }
}

// The first row lacks both links and folder and must report the links, which fixes the order of
// the two checks.
TEST(BuildMediaPlan, DownloadChecksRunInOrder) {
  ScopedTempDir dir;
  struct Row {
    std::vector<std::string> urls;
    std::optional<fs::path> output_dir;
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

// For downloads the count comes from the links, not from the input paths. The second row has one
// of each and expects 1, not 2.
TEST(BuildMediaPlan, DownloadSummaryCountsLinks) {
  ScopedTempDir dir;
  struct Row {
    std::vector<std::string> urls;
    std::vector<fs::path> inputs;
    // Not optional here, unlike in the refusal table, because a plan succeeds only with a folder
    // chosen.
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
    EXPECT_EQ(plan.value().helpers, (std::vector<std::string>{"yt-dlp", "ffmpeg", "ffprobe", "bun"}));
    EXPECT_EQ(plan.value().input_count, row.urls.size());
    EXPECT_EQ(plan.value().kind, MediaToolKind::media_download);
  }
  // Only the second row uses this folder, and its plan succeeded without the folder being there
  // before or after.
  EXPECT_FALSE(fs::exists(dir.path() / "not-made-yet")) << "planning creates nothing";
}

// Link and folder are both given, so the download checks would pass and the kind alone causes the
// refusal. The kinds are listed by hand, so a new one has to be added here to be covered.
TEST(BuildMediaPlan, OtherKindsAreRefused) {
  for (MediaToolKind kind : {MediaToolKind::audio_convert, MediaToolKind::audio_edit, MediaToolKind::video_convert,
                             MediaToolKind::video_edit, MediaToolKind::video_merge,
                             MediaToolKind::video_from_audio}) {
    MediaRequest request;
    request.kind = kind;
    request.urls = {"https://127.0.0.1/a"};
    request.output_dir = fs::path("/out");
    auto plan = tools::media::build_media_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, "Planning is not available for this media task.");
  }
}

}  // namespace
