/*
 * Checks build_pdf_plan with tables of requests: a PdfRequest goes in, and out comes either an
 * error with a message or a plan holding a summary, helper names, an input count and the
 * operation. The tests fix the order of the checks for merge, the text of a good merge plan, and
 * the refusal of four other operations. Planning is expected to leave the disk alone, so some
 * inputs name files that do not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/runtime/pdf_dry_run.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using test_support::write_file;
using tools::run::PdfOperation;
using tools::run::PdfRequest;

// Several rows break more than one rule at once, and the message shows which check ran first: {a}
// without an output fails on the count, not on the output.
TEST(BuildPdfPlan, MergeChecksRunInOrder) {
  ScopedTempDir dir;
  const fs::path folder = dir.path() / "many";
  // Five PDFs, so a planner that opened the folder would count five inputs and pass the two-input
  // check.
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
    SCOPED_TRACE(row.why);
    PdfRequest request;
    request.operation = PdfOperation::merge;
    request.inputs = row.inputs;
    request.output = row.output;
    auto plan = tools::pdf::build_pdf_plan(request);
    // Fatal, because the next line reads an error that a successful plan would not have.
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, row.expected);
  }
}

TEST(BuildPdfPlan, MergeSummaryCountsInputsAsGiven) {
  ScopedTempDir dir;
  const fs::path folder = dir.path() / "scans";
  write_file(folder / "1.pdf", "%PDF-1.4\n");
  write_file(folder / "2.png", "png");
  write_file(dir.path() / "cover.pdf", "%PDF-1.4\n");

  struct Row {
    std::vector<fs::path> inputs;
    const char* expected;
    const char* why;
  };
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
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(plan.value().helpers, (std::vector<std::string>{"pdfcpu", "qpdf"}));
    EXPECT_EQ(plan.value().input_count, row.inputs.size());
    EXPECT_EQ(plan.value().operation, PdfOperation::merge);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "all.pdf")) << "planning writes nothing";
}

TEST(BuildPdfPlan, OtherOperationsAreRefused) {
  for (PdfOperation operation :
       {PdfOperation::compress, PdfOperation::split, PdfOperation::protect, PdfOperation::unlock}) {
    PdfRequest request;
    request.operation = operation;
    // Two inputs and an output would satisfy merge, so the refusal can come from nothing but the
    // operation.
    request.inputs = {"/a.pdf", "/b.pdf"};
    request.output = fs::path("/out.pdf");
    auto plan = tools::pdf::build_pdf_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, "Planning is not available for this PDF task.");
  }
}

}  // namespace
