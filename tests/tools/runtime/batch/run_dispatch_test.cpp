/*
 * Checks how the batch dispatcher turns a request into a result and progress reports, for dry and
 * real runs. Tests that need to see or steer the hooks build a row by hand and pass it to
 * execute_row. The others go through execute_run, which picks the row from the request's tool id.
 * A Recorder supplies the run context and keeps the reports, so a test runs the request first,
 * then compares the result as JSON and checks the report list. The later tests pin down what the
 * combining and download tools answer through this same path.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pdf/pdf_merge.h"
#include "tools/run_recorder.h"
#include "tools/runtime/batch/request_builders.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using tools::run::execute_row;
using tools::run::execute_run;
using tools::run::RunContext;
using tools::run::RunRequest;
using tools::run::RunResult;
using tools::run::ToolRow;

using run_recorder::Recorder;

using run_recorder::json_of;

// Fields not named here keep their RunResult defaults. Comparing the whole result as JSON
// therefore also catches an output path, a count or a cancelled mark that a test did not expect;
// tests that do expect one set it on the returned value.
RunResult expected_result(bool ok, std::string message, std::string summary) {
  RunResult result;
  result.ok = ok;
  result.message = std::move(message);
  result.summary = std::move(summary);
  return result;
}

// Checks the first report of a run, sent before any hook. The optional fields must hold nothing,
// since no file has been looked at yet. The caller has to assert the number of reports first,
// because indexing an empty list is undefined.
void expect_preparing(const job::JobProgress& report) {
  EXPECT_EQ(report.message, "Preparing job...");
  EXPECT_FLOAT_EQ(report.progress, 0.05f);
  EXPECT_FALSE(report.completed_files);
  EXPECT_FALSE(report.total_files);
  EXPECT_FALSE(report.current_file);
  EXPECT_FALSE(report.current_file_progress);
  EXPECT_FALSE(report.bytes_saved);
}

/// A fake tool that counts its calls and answers what it was told.
struct FakeTool {
  int plans = 0;
  int runs = 0;
  // The default is a successful plan, so a dry run passes unless a test replaces it. The same
  // sentence must come back as the summary of the result.
  util::Result<std::string> plan_answer = std::string("Fake plan of the inputs.");
  RunResult run_answer;

  // Both hooks capture `this`, so the fake must outlive the row and must not be moved while the
  // row is in use. Answers are read when a hook is called, so changing them after row() still
  // takes effect.
  ToolRow row(std::string id) {
    return ToolRow{std::move(id),
                   [this](const RunRequest&) -> util::Result<std::string> {
                     ++plans;
                     return plan_answer;
                   },
                   [this](const RunRequest&, const RunContext& context) {
                     ++runs;
                     job::JobProgress report;
                     report.message = "Fake tool working.";
                     report.progress = 0.5f;
                     report.current_file = "a.txt";
                     // This one report, sent before the answer, is how tests see that the run hook
                     // was reached: a real run then has two reports, the first one and this.
                     context.report(report);
                     return run_answer;
                   }};
  }
};

// Two inputs and no output. The count matters: a successful dry run answers output_count 2 from
// it. The missing output matters for pdf_merge, which refuses a request without one, so tests of a
// successful merge add it.
RunRequest request_for(std::string tool_id) {
  RunRequest request;
  request.tool_id = std::move(tool_id);
  request.inputs = {"/data/one.pdf", "/data/two.pdf"};
  return request;
}

TEST(ExecuteRun, RealRunReportsPreparingThenAnswersTheToolsResultUnchanged) {
  FakeTool fake;
  fake.run_answer.ok = true;
  fake.run_answer.message = "Fake finished.";
  fake.run_answer.summary = "Two files.";
  fake.run_answer.output_count = 2;
  fake.run_answer.file_names = {"one.txt", "two.txt"};
  // The entries, including the negative one, must come back as given, neither clamped nor
  // recomputed from the request's inputs.
  fake.run_answer.file_bytes_before = {-1, 10};
  fake.run_answer.resume_url_index = 3;

  Recorder recorder;
  // The argument of context() chooses the kind of run: false is a real run, true a dry run. The
  // fake row is handed over directly because its id is not in the table of tools.
  RunResult result = execute_row(fake.row("test_fake_tool"), request_for("test_fake_tool"), recorder.context(false));

  EXPECT_EQ(json_of(result), json_of(fake.run_answer));
  EXPECT_EQ(fake.runs, 1);
  EXPECT_EQ(fake.plans, 0) << "a real run does not plan through the row's dry-run hook";
  // ASSERT rather than EXPECT, so the test ends here instead of indexing past the end of a shorter
  // list.
  ASSERT_EQ(recorder.reports().size(), 2u);
  expect_preparing(recorder.reports()[0]);
  EXPECT_EQ(recorder.reports()[1].message, "Fake tool working.");
}

TEST(ExecuteRun, DryRunAnswersThePlanSummaryAndNeverRuns) {
  struct Row {
    std::optional<fs::path> output;
    std::optional<fs::path> output_dir;
    std::string expected_output_path;
    const char* why;
  };
  // With both paths set, "/out/all.pdf" is answered and "/out" is ignored. In the last row the
  // single byte FF is not valid UTF-8 and becomes EF BF BD, the replacement character U+FFFD. The
  // dot after each hex escape also ends it; a hex digit there would be read as part of the escape.
  const std::vector<Row> rows = {
      {fs::path("/out/all.pdf"), fs::path("/out"), "/out/all.pdf", "output wins over output folder"},
      {std::nullopt, fs::path("/out"), "/out", "output folder when there is no output"},
      {std::nullopt, std::nullopt, "", "neither gives the empty text"},
      {fs::path("/out/bad\xFF.pdf"), std::nullopt, "/out/bad\xEF\xBF\xBD.pdf", "invalid UTF-8 is replaced"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A new fake for each row starts both counters at zero, so the checks for one plan and no run
    // hold per row.
    FakeTool fake;
    RunRequest request = request_for("test_fake_tool");
    request.output = row.output;
    request.output_dir = row.output_dir;
    Recorder recorder;
    RunResult result = execute_row(fake.row("test_fake_tool"), request, recorder.context(true));

    RunResult expected = expected_result(true, "Dry run complete.", "Fake plan of the inputs.");
    expected.output_path = row.expected_output_path;
    expected.output_count = 2;  // the request's inputs, whatever the plan found
    EXPECT_EQ(json_of(result), json_of(expected));
    EXPECT_EQ(fake.plans, 1);
    EXPECT_EQ(fake.runs, 0);
    ASSERT_EQ(recorder.reports().size(), 1u) << "a dry run reports nothing beyond the first report";
    expect_preparing(recorder.reports()[0]);
  }
}

TEST(ExecuteRun, RefusalsShowTheSentenceOnceInADryRunAndTwiceInARealRun) {
  // The compression row's own request builder refuses an empty input list
  // before its plan or its run is reached.
  RunRequest request = request_for("pdf_compress");
  // The empty list is what triggers the refusal; with the two inputs from request_for the builder
  // would not give this sentence.
  request.inputs.clear();

  Recorder dry;
  RunResult dry_result = execute_run(request, dry.context(true));
  EXPECT_EQ(json_of(dry_result), json_of(expected_result(false, "Choose at least one PDF or folder.", "")));

  // The same request refused in a real run must equal failure_result for that sentence, whereas
  // the dry run above leaves the summary empty.
  Recorder real;
  RunResult real_result = execute_run(request, real.context(false));
  EXPECT_EQ(json_of(real_result), json_of(tools::run::failure_result("Choose at least one PDF or folder.")));
  EXPECT_EQ(real.reports().size(), 1u) << "nothing past the builder reported";
}

TEST(ExecuteRun, PlanRefusalOfADryRunLeavesTheSummaryEmpty) {
  RunRequest request = request_for("pdf_merge");
  request.inputs = {"/data/only.pdf"};
  // The output is set so that the single input is the one thing wrong; without it the request
  // would also lack an output file.
  request.output = fs::path("/out/all.pdf");
  Recorder recorder;
  RunResult result = execute_run(request, recorder.context(true));
  EXPECT_EQ(json_of(result), json_of(expected_result(false, "Choose at least two files or folders to combine.", "")));
}

// Cancellation wins over other refusals: an unknown id is not reported as unknown, and pdf_merge,
// which has no output here, does not ask for one. The first report is still sent.
TEST(ExecuteRun, CancelRaisedBeforeStartStopsEveryKindOfRun) {
  struct Row {
    const char* tool_id;
    bool dry_run;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"pdf_compress", false, "real run of a known tool"},
      {"pdf_compress", true, "dry run of a known tool"},
      {"test_no_such_tool", false, "real run of an unknown id"},
      {"pdf_no_such_tool", true, "dry run of an unknown PDF id"},
      {"pdf_merge", false, "real run of combining"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Recorder recorder;
    // The flag has to be raised before execute_run is called, since the call returns only when the
    // run is over.
    recorder.cancel->store(true, std::memory_order_release);
    RunResult result = execute_run(request_for(row.tool_id), recorder.context(row.dry_run));

    // The sentence stands in both message and summary, in dry runs too, unlike a dry-run refusal,
    // which has an empty summary.
    RunResult expected = expected_result(false, "Job cancelled.", "Job cancelled.");
    expected.cancelled = true;
    EXPECT_EQ(json_of(result), json_of(expected));
    ASSERT_EQ(recorder.reports().size(), 1u) << "no tool started";
    expect_preparing(recorder.reports()[0]);
  }
}

TEST(ExecuteRun, UnknownIdsArePlannedGenericallyButNeverRun) {
  struct Row {
    const char* tool_id;
    const char* dry_message;
    const char* why;
  };
  // The prefix alone decides the wording of a dry run: "pdf_shrink" gets the PDF sentence, while
  // "PDF_merge" fails the case-sensitive match and gets the media one.
  const std::vector<Row> rows = {
      {"pdf_shrink", "Unsupported PDF tool 'pdf_shrink'.", "an unknown id beginning with pdf_"},
      {"shrink", "Unsupported media tool 'shrink'.", "any other unknown id"},
      {"PDF_merge", "Unsupported media tool 'PDF_merge'.", "the pdf_ prefix is case-sensitive"},
      {"Video_Convert", "Unsupported media tool 'Video_Convert'.", "a known id in other letter case"},
      {"", "Unsupported media tool ''.", "the empty id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Recorder dry;
    EXPECT_EQ(json_of(execute_run(request_for(row.tool_id), dry.context(true))),
              json_of(expected_result(false, row.dry_message, "")));

    Recorder real;
    // A real run names the id without sorting it into PDF or media: "shrink" gives "Unknown tool
    // 'shrink'." and the empty id gives "Unknown tool ''.". The summary stays empty here, even
    // though the run is real.
    EXPECT_EQ(json_of(execute_run(request_for(row.tool_id), real.context(false))),
              json_of(expected_result(false, std::string("Unknown tool '") + row.tool_id + "'.", "")));
    ASSERT_EQ(real.reports().size(), 1u);
    expect_preparing(real.reports()[0]);
  }
}

TEST(ExecuteRun, RowWithoutHooksAnswersAsAnIdWithoutARow) {
  struct Row {
    const char* tool_id;
    const char* dry_message;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"test_declared_tool", "Unsupported media tool 'test_declared_tool'.", "generic media planning"},
      {"pdf_test_declared", "Unsupported PDF tool 'pdf_test_declared'.", "generic PDF planning"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The row exists but both hooks are empty, so execute_row has to test them before calling. It
    // falls back to generic planning in a dry run and to the unknown-tool answer in a real one.
    const ToolRow hookless{row.tool_id, {}, {}};
    Recorder dry;
    EXPECT_EQ(json_of(execute_row(hookless, request_for(row.tool_id), dry.context(true))),
              json_of(expected_result(false, row.dry_message, "")));
    Recorder real;
    EXPECT_EQ(json_of(execute_row(hookless, request_for(row.tool_id), real.context(false))),
              json_of(expected_result(false, std::string("Unknown tool '") + row.tool_id + "'.", "")));
  }
}

TEST(ExecuteRun, EveryToolHasARowThatRuns) {
  // The ids are written out by hand, so a new tool is not covered until it is added here. Just the
  // run hook is required; whether a row has its own plan hook is not checked.
  for (const char* id : {"video_convert", "video_edit", "video_from_audio", "video_merge", "audio_convert",
                         "audio_edit", "media_download", "pdf_compress", "pdf_merge", "pdf_split", "pdf_password",
                         "duplicate_file_finder", "cleanup_disk", "temp_files_cleaner"}) {
    SCOPED_TRACE(id);
    const std::optional<ToolRow> row = tools::run::find_tool_row(id);
    // Guards the dereferences below. A missing row ends the whole test, so the ids after it are
    // not tried.
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->tool_id, id);
    EXPECT_TRUE(static_cast<bool>(row->run));
  }
  EXPECT_FALSE(tools::run::find_tool_row("test_fake_tool").has_value());
}

TEST(ExecuteRun, AThrowingToolBecomesAFailedResult) {
  // The two hooks throw different texts, so the words in parentheses show which one was called:
  // the plan in a dry run, the run in a real one. The exception must not leave execute_row.
  const ToolRow throwing{"test_throwing_tool",
                         [](const RunRequest&) -> util::Result<std::string> {
                           throw std::runtime_error("plan exploded");
                         },
                         [](const RunRequest&, const RunContext&) -> RunResult {
                           throw std::runtime_error("run exploded");
                         }};
  Recorder dry;
  EXPECT_EQ(json_of(execute_row(throwing, request_for("test_throwing_tool"), dry.context(true))),
            json_of(tools::run::failure_result(
                "This task stopped because of an unexpected error (plan exploded).")));
  Recorder real;
  EXPECT_EQ(json_of(execute_row(throwing, request_for("test_throwing_tool"), real.context(false))),
            json_of(tools::run::failure_result(
                "This task stopped because of an unexpected error (run exploded).")));
}

TEST(ExecuteRun, ContextWithoutCallbackOrFlagStillRuns) {
  FakeTool fake;
  fake.run_answer.ok = true;
  // A default context has no callback and no cancel flag, and counts as a real run, as the run
  // count below shows. The fake still calls context.report, so that call must cope with a missing
  // callback.
  RunContext bare;
  EXPECT_TRUE(execute_row(fake.row("test_fake_tool"), request_for("test_fake_tool"), bare).ok);
  EXPECT_EQ(fake.runs, 1);
}

TEST(PdfMergeDispatch, DryRunUsesTheGenericPdfPlanner) {
  struct Row {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output;
    bool ok;
    const char* message;
    const char* summary;
    const char* why;
  };
  // A folder counts as one input and is not opened: "/scans" alone is 1, below the minimum of two,
  // whatever it may contain.
  const std::vector<Row> rows = {
      {{"/scans"}, fs::path("/out/all.pdf"), false, "Choose at least two files or folders to combine.", "",
       "one folder alone"},
      {{"/a.pdf", "/b.pdf"}, std::nullopt, false, "Choose an output PDF file.", "", "no output"},
      {{"/a.pdf", "/b.pdf"}, fs::path("/out/all.pdf"), true, "Dry run complete.",
       "Combine 2 input(s) into one PDF.", "two inputs and an output"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunRequest request = request_for("pdf_merge");
    request.inputs = row.inputs;
    request.output = row.output;
    Recorder recorder;
    RunResult expected = expected_result(row.ok, row.message, row.summary);
    // A refused plan leaves the output path empty and the count at zero, even in the first row,
    // where the request does name an output.
    if (row.ok) {
      expected.output_path = "/out/all.pdf";
      expected.output_count = 2;
    }
    EXPECT_EQ(json_of(execute_run(request, recorder.context(true))), json_of(expected));
  }
}

TEST(PdfMergeDispatch, RealRunChecksReportsAndFillsTheMergeRequest) {
  std::vector<tools::pdf_merge::PdfMergeRequest> seen;
  std::vector<size_t> reports_before_runner;
  Recorder recorder;
  const ToolRow merge_row(tools::run::pdf_merge_row(
      [&](const tools::pdf_merge::PdfMergeRequest& merge, const RunContext&) {
        seen.push_back(merge);
        // Taken on entry to the runner. A value of 2 proves that the first report and the plan
        // summary were both sent before merging began, not merely by the end of the run.
        reports_before_runner.push_back(recorder.reports().size());
        RunResult result;
        result.ok = true;
        result.message = "PDFs combined.";
        return result;
      }));

  struct Row {
    std::map<std::string, std::string> options;
    std::string expected_marker;
    const char* why;
  };
  // The option key is matched exactly: "Unique_Substring" does not count, so the default marker
  // stays. The spaces around " My Mark " are kept.
  const std::vector<Row> rows = {
      {{}, "qrdl", "default marker"},
      {{{"unique_substring", " My Mark "}}, " My Mark ", "marker copied untrimmed"},
      {{{"Unique_Substring", "x"}, {"conflict_mode", "overwrite"}}, "qrdl", "other keys are not read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The row and its captures are shared by all rounds. Without clearing, the second round would
    // find two recorded requests and old reports at the front.
    seen.clear();
    reports_before_runner.clear();
    recorder.clear();
    RunRequest request = request_for("pdf_merge");
    // Unsorted and with one folder twice, so sorting or dropping duplicates would show. All three
    // entries must reach the runner in this order, and the summary counts 3.
    request.inputs = {"/b/folder", "/a/cover.pdf", "/b/folder"};
    request.output = fs::path("/out/all.pdf");
    request.options = row.options;
    RunResult result = execute_row(merge_row, request, recorder.context(false));

    EXPECT_EQ(result.message, "PDFs combined.");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].inputs, request.inputs) << "inputs as given, folders not expanded";
    EXPECT_EQ(seen[0].output, fs::path("/out/all.pdf"));
    EXPECT_EQ(seen[0].unique_substring, row.expected_marker);
    ASSERT_EQ(reports_before_runner[0], 2u);
    expect_preparing(recorder.reports()[0]);
    const job::JobProgress planned = recorder.reports()[1];
    EXPECT_EQ(planned.message, "Combine 3 input(s) into one PDF.");
    EXPECT_FLOAT_EQ(planned.progress, 0.2f);
    EXPECT_FALSE(planned.completed_files);
    EXPECT_FALSE(planned.total_files);
    EXPECT_FALSE(planned.current_file);
    EXPECT_FALSE(planned.current_file_progress);
    EXPECT_FALSE(planned.bytes_saved);
  }
}

// The two default inputs satisfy the minimum, so the missing output is what fails. The check comes
// before the summary is reported, which leaves one report.
TEST(PdfMergeDispatch, RealRunWithoutOutputFailsBeforeTheSummaryReport) {
  Recorder recorder;
  RunResult result = execute_run(request_for("pdf_merge"), recorder.context(false));
  EXPECT_EQ(json_of(result), json_of(tools::run::failure_result("Choose an output PDF file.")));
  ASSERT_EQ(recorder.reports().size(), 1u) << "no report at 0.2";
  expect_preparing(recorder.reports()[0]);
}

TEST(MediaDownloadDispatch, DryRunUsesTheGenericMediaPlanner) {
  struct Row {
    std::vector<std::string> urls;
    std::optional<fs::path> output_dir;
    bool ok;
    const char* message;
    const char* summary;
    const char* why;
  };
  // The second row lacks both links and a folder and gets the sentence about links, so that check
  // comes first. The folder is asked for once a link is present.
  const std::vector<Row> rows = {
      {{"https://127.0.0.1/a", "https://127.0.0.1/b"}, fs::path("/downloads"), true, "Dry run complete.",
       "Download 2 link(s).", "two links and a folder"},
      {{}, std::nullopt, false, "Add at least one URL to download.", "", "no links and no folder"},
      {{"https://127.0.0.1/a"}, std::nullopt, false, "Choose where to save the new files.", "", "no folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Built from scratch rather than with request_for, whose two input paths would make the
    // expected output count 2.
    RunRequest request;
    request.tool_id = "media_download";
    request.urls = row.urls;
    request.output_dir = row.output_dir;
    Recorder recorder;
    RunResult expected = expected_result(row.ok, row.message, row.summary);
    if (row.ok) expected.output_path = "/downloads";  // no input paths: output_count stays 0
    EXPECT_EQ(json_of(execute_run(request, recorder.context(true))), json_of(expected));
  }
}

}  // namespace
