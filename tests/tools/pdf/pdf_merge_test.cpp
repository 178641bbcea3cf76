// PDF combining on Debian's real qpdf and the pdfcpu launcher, on PDFs and
// pictures made here at test time. Stand-in scripts appear only to log qpdf's
// arguments or make pdfcpu sleep, and they always exec the real helper.

#include "tools/pdf/pdf_merge.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "file_state.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "programs/invoke_driver.h"
#include "recording_event_sink.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/worker_threads.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using pdf_tool_fixtures::is_sound_pdf;
using pdf_tool_fixtures::page_count;
using pdf_tool_fixtures::page_labels;
using pdf_tool_fixtures::Recorder;
using pdf_tool_fixtures::StandIns;
using test_support::ScopedTempDir;
using tools::pdf_merge::PdfMergeRequest;
using tools::run::RunResult;

// The two cancel tests build their whole expected result from this sentence, so it must match the
// tool's wording exactly, full stop included.
constexpr const char* kStopped = "You stopped this task before it finished.";

// One set of source files that the tests copy from. The folder is declared before the paths
// because members are built in declaration order and the constructor writes each file into it.
struct Fixtures {
  ScopedTempDir dir;
  fs::path one;  // one page "One-1"
  fs::path two;  // two pages "Two-1", "Two-2"
  fs::path tiny;  // one page "Tiny-1"
  // Pictures carry no label text: they raise page_count but add nothing to page_labels, which is
  // why the six-input run expects 7 pages and only three labels.
  fs::path png, jpg, tif, webp;

  Fixtures() {
    one = pdf_tool_fixtures::make_pages_pdf(dir.path() / "one.pdf", 1, "One");
    two = pdf_tool_fixtures::make_pages_pdf(dir.path() / "two.pdf", 2, "Two");
    tiny = pdf_tool_fixtures::make_pages_pdf(dir.path() / "tiny.pdf", 1, "Tiny");
    png = pdf_tool_fixtures::make_picture(dir.path() / "red.png");
    jpg = pdf_tool_fixtures::make_picture(dir.path() / "red.jpg");
    tif = pdf_tool_fixtures::make_picture(dir.path() / "red.tif");
    webp = pdf_tool_fixtures::make_picture(dir.path() / "red.webp");
  }
};

// The static is built on the first call, once per process even if several threads ask at the same
// time. Tests get it const and copy from it, because a change to a fixture would reach each later
// test.
const Fixtures& fixtures() {
  static Fixtures made;
  return made;
}

class PdfMergeTest : public ::testing::Test {
 protected:
  // Builds the shared files before the first test object exists, so they are made before a test
  // body can install a script in place of qpdf or pdfcpu.
  static void SetUpTestSuite() { fixtures(); }

  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  // Copies a fixture below the work folder and then sets its mode. chmod ignores the umask, so a
  // test that asks for 0640 gets exactly 0640, which the permission check on the output relies on.
  fs::path put(const fs::path& fixture, const std::string& relative, mode_t mode = 0644) {
    const fs::path path = test_support::copy_to(fixture, at(relative));
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Sets only the inputs and the output, so each other field keeps its default. Both parameters
  // are taken by value and moved, so a caller can go on using its own vector.
  static PdfMergeRequest request_for(std::vector<fs::path> inputs, fs::path output) {
    PdfMergeRequest request;
    request.inputs = std::move(inputs);
    request.output = std::move(output);
    return request;
  }

  // No workspace of any run is left anywhere below the work folder.
  void expect_no_workspace() const {
    // A default-constructed iterator marks the end. The walk looks at each depth, so a workspace
    // left beside the inputs in "in" or beside the output in "out" is found too.
    for (auto it = fs::recursive_directory_iterator(work_.path()); it != fs::recursive_directory_iterator(); ++it) {
      EXPECT_EQ(it->path().filename().string().find("-merge-temp"), std::string::npos) << it->path();
    }
  }
};

// The documents of each logged qpdf combining call (the arguments before each
// "1-z"); the calls that only ask qpdf about one file are left out.
std::vector<std::vector<std::string>> documents_of(const std::vector<std::vector<std::string>>& calls) {
  // For the arguments "--pages a.pdf 1-z /w/-b.pdf 1-z -- out.pdf" the entry is {"a.pdf",
  // "-b.pdf"}: only file names, so that tests need not know the folder. Skipped calls leave no
  // empty entry, so an index here matches an index in the log only when that log holds combining
  // calls alone.
  std::vector<std::vector<std::string>> out;
  for (const auto& call : calls) {
    if (std::find(call.begin(), call.end(), "--pages") == call.end()) continue;
    std::vector<std::string> documents;
    // Starts at 1 because a hit reads the argument before it.
    for (std::size_t i = 1; i < call.size(); ++i) {
      if (call[i] == "1-z") documents.push_back(fs::path(call[i - 1]).filename().string());
    }
    out.push_back(documents);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The plan and the argument lists

TEST(PdfMergePlan, KeepsSupportedInputsInTheirOrderAndRefusesInOrder) {
  // An empty `kept` marks a row whose plan must be refused, and `expected` is then the error
  // message; otherwise it is the summary of the plan.
  struct Row {
    std::vector<std::string> inputs;
    std::string output;
    std::vector<std::string> kept;
    std::string expected;  // the refusal, or the summary
    std::vector<std::string> not_taken{};
  };
  // None of these files is created, so the plan has only names to go by. Input extensions match in
  // any case ("doc.Pdf"), while the output "Report.PDF" is refused. The last row passes the count
  // of two with three inputs and is refused later, since only "a.pdf" is of a supported kind.
  const Row rows[] = {
      {{"b.pdf", "a.pdf", "c.pdf"}, "/o/m.pdf", {"b.pdf", "a.pdf", "c.pdf"}, "Combine 3 input(s) into one PDF."},
      {{"x.pdf", "y.pdf", "folder"}, "/o/m.pdf", {"x.pdf", "y.pdf"}, "Combine 2 input(s) into one PDF.", {"folder"}},
      {{"scan.JPG", "doc.Pdf", "s.tif", "s.TIFF", "w.webp", "p.jpeg", "q.png", "n.txt", "dot."},
       "/o/m.pdf",
       {"scan.JPG", "doc.Pdf", "s.tif", "s.TIFF", "w.webp", "p.jpeg", "q.png"},
       "Combine 7 input(s) into one PDF.",
       {"n.txt", "dot."}},
      {{"a.pdf"}, "/o/m.pdf", {}, "Choose at least two files or folders to combine."},
      {{"a.pdf", "b.pdf"}, "/o/Report.PDF", {}, "Choose an output PDF file."},
      {{"a.pdf", "b.pdf"}, "/o/report", {}, "Choose an output PDF file."},
      {{"a.pdf", "notes.txt", "folder"}, "/o/m.pdf", {}, "Choose at least two supported PDF or image files to combine."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    PdfMergeRequest request;
    for (const auto& input : row.inputs) request.inputs.push_back(input);
    request.output = row.output;
    auto plan = tools::pdf_merge::build_pdf_merge_plan(request);
    // Leaves the row here, because a refused plan holds an error and no inputs to compare.
    if (row.kept.empty()) {
      ASSERT_FALSE(plan.ok());
      EXPECT_EQ(plan.error().message, row.expected);
      continue;
    }
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    std::vector<std::string> kept;
    for (const auto& input : plan->inputs) kept.push_back(input.string());
    EXPECT_EQ(kept, row.kept);
    EXPECT_EQ(plan->summary, row.expected);
    std::vector<std::string> not_taken;
    for (const auto& input : plan->not_taken) not_taken.push_back(input.string());
    EXPECT_EQ(not_taken, row.not_taken) << "every input the plan does not keep is named";
  }
}

TEST(PdfMergePlan, TheArgumentListAndTheLengthEstimate) {
  const std::vector<fs::path> documents = {"a.pdf", "-b.pdf", "@c.pdf"};
  // "a.pdf" stays relative, while the names that begin with "-" and "@" get the working folder in
  // front. The expected list therefore uses the folder the test happens to run in.
  const auto args = tools::pdf_merge::build_qpdf_arguments(documents, 0, 3, "out.pdf");
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(args, (std::vector<std::string>{"--warning-exit-0", "--empty", "--pages", "a.pdf", "1-z", cwd + "/-b.pdf",
                                            "1-z", cwd + "/@c.pdf", "1-z", "--", "out.pdf"}))
      << "a name that qpdf would read as an option or an argument file is made absolute";

  // The output's length, 80, and each document's length plus 8; at most 120000.
  std::vector<fs::path> many(12, fs::path(std::string(9993, 'z')));
  // The 7 is the length of "out.pdf" and 10001 is 9993 + 8. Eleven documents come to 110098 and
  // fit; the twelfth brings the sum to 120099, which is 99 over the limit.
  EXPECT_TRUE(tools::pdf_merge::batch_fits_qpdf_invocation(many, 0, 11, "out.pdf"));   // 7+80+11*10001 = 110098
  EXPECT_FALSE(tools::pdf_merge::batch_fits_qpdf_invocation(many, 0, 12, "out.pdf"));  // 120099
  EXPECT_TRUE(tools::pdf_merge::batch_fits_qpdf_invocation(many, 1, 11, "out.pdf"));
}

// ---------------------------------------------------------------------------
// Real runs

TEST_F(PdfMergeTest, CombinesPdfsAndEveryPictureKindInTheGivenOrderUnderAFreeName) {
  // The only input with a mode stricter than 0644; the check on the output's permission bits
  // further down is measured against it.
  const fs::path two = put(fixtures().two, "in/b.pdf", 0640);
  const fs::path png = put(fixtures().png, "in/scan.png");
  const fs::path one = put(fixtures().one, "in/a.pdf");
  const fs::path jpg = put(fixtures().jpg, "in/photo.JPG");
  const fs::path tif = put(fixtures().tif, "in/fax.tif");
  const fs::path webp = put(fixtures().webp, "in/web.webp");
  // Takes the requested output name before the run, so the result has to go to another name and
  // this file must come through unchanged.
  test_support::write_file(at("out/merged.pdf"), "an earlier file");
  const FileState earlier = file_state(at("out/merged.pdf"));
  const FileState two_before = file_state(two);

  Recorder recorder;
  const RunResult result = tools::pdf_merge::run_pdf_merge(
      request_for({two, png, one, jpg, tif, webp}, at("out/merged.pdf")), recorder.context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "PDFs combined.");
  EXPECT_EQ(result.summary, "Combined 6 item(s) into one PDF.");
  // Counts the inputs that were combined, not the files written: one PDF comes out, yet the number
  // is 6.
  EXPECT_EQ(result.output_count, 6);
  EXPECT_EQ(result.files_discovered, 6);
  EXPECT_EQ(result.file_names,
            (std::vector<std::string>{"b.pdf", "scan.png", "a.pdf", "photo.JPG", "fax.tif", "web.webp"}));
  EXPECT_TRUE(result.skipped_file_names.empty());
  EXPECT_FALSE(result.partial);
  const fs::path output = result.output_path;
  EXPECT_EQ(output.parent_path(), at("out"));
  EXPECT_TRUE(output.filename().string().starts_with("merged-qrdl-")) << output;
  expect_untouched(at("out/merged.pdf"), earlier);
  expect_untouched(two, two_before);
  EXPECT_TRUE(is_sound_pdf(output));
  // Two pages from b.pdf, one from a.pdf and one for each of the four pictures make 7.
  EXPECT_EQ(page_count(output), 7);
  const auto labels = page_labels(output);
  EXPECT_EQ(labels, (std::vector<std::string>{"Two-1", "Two-2", "One-1"})) << "the PDF pages keep the given order";
  EXPECT_EQ(result.bytes_after, static_cast<int64_t>(fs::file_size(output)));
  struct stat st {};
  ::stat(output.c_str(), &st);
  // 0077 without 0040 leaves 0037: no access for others and no write or execute for the group.
  // Group read may stay, since the strictest input, at 0640, grants it as well.
  EXPECT_EQ(st.st_mode & 0077 & ~0040, 0u) << "no more readable than its most private input";
  expect_no_workspace();

  std::vector<std::string> messages;
  for (const auto& report : recorder.reports()) messages.push_back(report.message);
  // The three escaped bytes are the UTF-8 form of the ellipsis character. The count is reported
  // from 0 to 6, so six inputs give seven of these messages.
  const std::string counting = "Counting the pages of the selected files\xE2\x80\xA6 ";
  EXPECT_EQ(messages, (std::vector<std::string>{"Getting your document task ready.", "Processing: b.pdf",
                                                "Processing: scan.png", "Processing: a.pdf", "Processing: photo.JPG",
                                                "Processing: fax.tif", "Processing: web.webp", counting + "0 of 6",
                                                counting + "1 of 6", counting + "2 of 6", counting + "3 of 6",
                                                counting + "4 of 6", counting + "5 of 6", counting + "6 of 6",
                                                "Combining the selected pages.", "Checking the combined PDF\xE2\x80\xA6"}));
  // Six inputs gathered, then the count, the combining and the check.
  EXPECT_FLOAT_EQ(recorder.reports()[8].progress, 6.0f / 9.0f + 1.0f / 54.0f);
  // The nine steps are equally wide. Report 8 is "1 of 6", so it stands at 6/9 plus a sixth of one
  // ninth, which is 1/54. The last report comes as the ninth step begins, at 8/9, so the recorder
  // never sees 1.0 at the end.
  EXPECT_FLOAT_EQ(recorder.reports().back().progress, 8.0f / 9.0f);
}

TEST_F(PdfMergeTest, OneHundredThirtyInputsGoInBatchesOf64_64And2ThenOneFinalCall_WithArgumentLoggingQpdfStandIn) {
  StandIns stand_ins;
  const fs::path log = at("qpdf.log");
  stand_ins.add_logging("qpdf", log);
  std::vector<fs::path> inputs;
  // The files are numbered from 0, so batches of 64 hold 0 to 63 and 64 to 127, and the last one
  // holds 128 and 129.
  for (int i = 0; i < 130; ++i) inputs.push_back(put(fixtures().tiny, "in/" + std::to_string(i) + ".pdf"));
  const RunResult result =
      tools::pdf_merge::run_pdf_merge(request_for(inputs, at("out/all.pdf")), Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.output_count, 130);
  EXPECT_EQ(page_count(at("out/all.pdf")), 130);

  // The batches' calls run side by side and log in any order; the final
  // call comes after all of them.
  auto calls = pdf_tool_fixtures::logged_calls(log);
  // Only the calls that write pages; the checks of the output count none.
  std::erase_if(calls, [](const auto& call) { return std::find(call.begin(), call.end(), "--pages") == call.end(); });
  ASSERT_EQ(calls.size(), 4u);
  // Sorts by the last argument, the output path; the zero-padded batch numbers make text order the
  // same as batch order. The final call is kept out of the sort because its place at the end is
  // part of what is tested.
  std::sort(calls.begin(), calls.end() - 1, [](const auto& a, const auto& b) { return a.back() < b.back(); });
  const auto documents = documents_of(calls);
  ASSERT_EQ(documents.size(), 4u);
  EXPECT_EQ(documents[0].size(), 64u);
  EXPECT_EQ(documents[1].size(), 64u);
  EXPECT_EQ(documents[2], (std::vector<std::string>{"128.pdf", "129.pdf"}));
  EXPECT_EQ(documents[3], (std::vector<std::string>{"merge-batch-000.pdf", "merge-batch-001.pdf", "merge-batch-002.pdf"}));
  EXPECT_EQ(fs::path(calls[0].back()).filename(), "merge-batch-000.pdf");
  for (const auto& call : calls) EXPECT_EQ(call.front(), "--warning-exit-0");
  expect_no_workspace();
}

TEST_F(PdfMergeTest, AFailingBatchIsHalvedUntilTheDamagedDocumentIsFound_WithArgumentLoggingQpdfStandIn) {
  StandIns stand_ins;
  const fs::path log = at("qpdf.log");
  stand_ins.add_logging("qpdf", log);
  // The 4th shares its file name with the 1st: only the damaged one is skipped.
  const fs::path first = put(fixtures().one, "one/doc.pdf");
  const fs::path second = put(fixtures().two, "in/b.pdf");
  const fs::path third = put(fixtures().tiny, "in/c.pdf");
  // The header is right and nothing usable follows, so the name and the first bytes look like a
  // PDF and only reading it shows the damage.
  test_support::write_file(at("two/doc.pdf"), "%PDF-1.4 damaged");
  const fs::path fifth = put(fixtures().one, "in/e.pdf");
  const RunResult result = tools::pdf_merge::run_pdf_merge(
      request_for({first, second, third, at("two/doc.pdf"), fifth}, at("out/m.pdf")), Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  // The first input is also called doc.pdf and appears among the combined names below, so the tool
  // has to tell the inputs apart by more than their file name.
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"doc.pdf"});
  EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{"It is damaged or is not a PDF."});
  EXPECT_TRUE(result.partial);
  EXPECT_EQ(result.message, "Some files could not be combined.");
  EXPECT_EQ(result.file_names, (std::vector<std::string>{"doc.pdf", "b.pdf", "c.pdf", "e.pdf"}));
  EXPECT_EQ(result.output_count, 4);
  EXPECT_EQ(page_labels(at("out/m.pdf")), (std::vector<std::string>{"One-1", "Two-1", "Two-2", "Tiny-1", "One-1"}));

  std::vector<std::size_t> sizes;
  for (const auto& documents : documents_of(pdf_tool_fixtures::logged_calls(log))) sizes.push_back(documents.size());
  // All 5 fail and are split into 2 and 3. The 2 pass; the 3 fail and become 1 and 2. The 1
  // passes; the 2 fail and become 1 and 1, of which the first is the damaged file. The pieces that
  // passed (2, 1 and 1 documents) are three files, which the final call joins.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 2, 3, 1, 2, 1, 1, 3}));
  expect_no_workspace();
}

TEST_F(PdfMergeTest, FailedRunsAnswerBySkippedCountAndLeaveNothing) {
  test_support::write_file(at("bad/x.pdf"), "");
  test_support::write_file(at("bad/y.pdf"), "not a pdf");
  test_support::write_file(at("bad/z.pdf"), "%PDF-1.4");
  const fs::path good = put(fixtures().one, "ok/a.pdf");
  // The same word serves as user and owner password, so the file cannot be opened without it.
  pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("pw").arg("pw").arg("256").arg("--")
                           .arg(good.string()).arg(at("ok/locked.pdf").string()));
  struct Row {
    std::vector<fs::path> inputs;
    bool ok;
    std::string message;
    std::vector<std::string> skipped;
    std::vector<std::string> reasons;
    const char* why;
  };
  const std::string some_left_out = "Some files could not be combined.";
  // Failed rows expect empty skip lists and carry the count in the message only. The same damaged
  // path given twice counts as one file. The missing files give a message without a count, unlike
  // the damaged ones.
  const Row rows[] = {
      {{at("bad/x.pdf"), at("bad/y.pdf"), at("bad/z.pdf")}, false,
       "None of the selected files could be combined (3 file(s) were skipped). Check your files and try again.", {},
       {}, "every input damaged"},
      {{at("bad/x.pdf"), at("bad/x.pdf")}, false,
       "The selected file could not be combined. Check your files and try again.", {}, {}, "one name skipped once"},
      {{at("missing/a.pdf"), at("missing/b.pdf")}, false,
       "None of the selected files could be combined. Check your files and try again.", {}, {},
       "nothing accepted in the input pass"},
      {{good, at("missing/gone.pdf")}, true, some_left_out, {"gone.pdf"},
       {"It could not be found, or it is not a regular file."}, "a missing second PDF is skipped"},
      {{at("ok/locked.pdf"), good}, true, some_left_out, {"locked.pdf"}, {"It is protected with a password."},
       "a locked PDF is skipped"},
      {{good, at("bad/y.pdf")}, true, some_left_out, {"y.pdf"}, {"It is damaged or is not a PDF."},
       "a damaged PDF is skipped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // An m.pdf left by an earlier row would push the next output to another name, and the page
    // count below would then read the old file.
    fs::remove_all(at("out"));
    const RunResult result = tools::pdf_merge::run_pdf_merge(request_for(row.inputs, at("out/m.pdf")), Recorder().context());
    EXPECT_EQ(result.ok, row.ok);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.skipped_file_names, row.skipped);
    EXPECT_EQ(result.skipped_reasons, row.reasons);
    EXPECT_EQ(result.partial, row.ok) << "every run that goes through here leaves a file out";
    if (row.ok) {
      EXPECT_EQ(result.summary, "Combined 1 of 2 file(s) into one PDF; 1 left out.");
      EXPECT_EQ(result.output_count, 1);
      EXPECT_EQ(page_count(at("out/m.pdf")), 1);
    } else {
      EXPECT_EQ(tree(at("out")), std::vector<std::string>{}) << "a failed run leaves no output";
    }
    expect_no_workspace();
  }
}

TEST_F(PdfMergeTest, ACancelDuringAPictureImportRemovesTheWorkspaceAndWritesNoOutput_WithSleepingPdfcpuStandIn) {
  StandIns stand_ins;
  const fs::path mark = stand_ins.file("asleep");
  // The mark is written before the sleep, so its existence proves the import has begun. exec turns
  // the shell into the sleep, so both have one process id and killing it leaves no child behind.
  stand_ins.add("pdfcpu", ": > '" + mark.string() + "'; exec sleep 30");
  const fs::path first = put(fixtures().one, "in/a.pdf");
  const fs::path picture = put(fixtures().png, "in/p.png");
  Recorder recorder;
  // The thread shares the recorder's cancel flag with the run and has to be joined before the
  // recorder goes out of scope.
  std::thread canceller = pdf_tool_fixtures::cancel_when_exists(mark, recorder.cancel);
  const RunResult result =
      tools::pdf_merge::run_pdf_merge(request_for({first, picture}, at("out/m.pdf")), recorder.context());
  canceller.join();
  // Compares the results as JSON, so each field that is serialised has to equal that of a plain
  // cancelled result, not just the message.
  EXPECT_EQ(pdf_tool_fixtures::json_of(result), pdf_tool_fixtures::json_of(tools::run::cancelled_result(kStopped)));
  EXPECT_EQ(tree(at("out")), std::vector<std::string>{});
  expect_no_workspace();
}

TEST_F(PdfMergeTest, BatchesRunSideBySideAndThePagesKeepTheInputOrder) {
  // 130 inputs make three batches whose calls run at once; page i shows
  // the label of input i, whichever batch finished first.
  fs::create_directories(at("in"));
  const fs::path pages = at("pages.pdf");
  // The PostScript loop runs from 1 to 130 and prints one page per number. It makes a string two
  // characters longer than the number, puts "P-" at the front and the digits behind it, so page 7
  // shows "P-7".
  pdf_fixtures::run_ok(process::ProcessRequest("gs")
                           .arg("-q").arg("-dNOPAUSE").arg("-dBATCH").arg("-dSAFER").arg("-sDEVICE=pdfwrite")
                           .arg("-sOutputFile=" + pages.string())
                           .arg("-c").arg("/Helvetica findfont 24 scalefont setfont 1 1 130 { 10 string cvs /n exch def "
                                          "/t n length 2 add string def t 0 (P-) putinterval t 2 n putinterval "
                                          "72 700 moveto t show showpage } for"));
  // qpdf replaces %d with the page number padded with zeros, page-001.pdf to page-130.pdf, so the
  // text sort below is also the page order.
  pdf_fixtures::run_ok(
      process::ProcessRequest("qpdf").arg("--split-pages").arg(pages.string()).arg(at("in/page-%d.pdf").string()));
  std::vector<fs::path> inputs;
  std::vector<std::string> labels;
  // The order of a directory listing is unspecified, hence the sort. pages.pdf lies outside this
  // folder and so is not taken as an input.
  for (const auto& entry : fs::directory_iterator(at("in"))) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_EQ(inputs.size(), 130u);
  for (int i = 1; i <= 130; ++i) labels.push_back("P-" + std::to_string(i));
  const RunResult result =
      tools::pdf_merge::run_pdf_merge(request_for(inputs, at("out/all.pdf")), Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.output_count, 130);
  EXPECT_EQ(page_labels(at("out/all.pdf")), labels);
  expect_no_workspace();
}

TEST_F(PdfMergeTest, ACancelWhileBatchesRunKillsEveryQpdfAndLeavesNothing_WithSleepingQpdfStandIn) {
  // Each batch call records its pid and sleeps; the cancel comes once as
  // many batches run at the same time as there are processors for them.
  StandIns stand_ins;
  const fs::path pids = stand_ins.file("pids");
  stand_ins.add("qpdf", "echo $$ >> '" + pids.string() + "'; exec sleep 30");
  std::vector<fs::path> inputs;
  for (int i = 0; i < 130; ++i) inputs.push_back(put(fixtures().tiny, "in/" + std::to_string(i) + ".pdf"));
  // As many as the pool may run here: taskset or a CPU quota can leave fewer
  // processors than the machine has.
  const std::size_t side_by_side = std::min<std::size_t>(3, util::usable_processors());
  const auto read_pids = [&] {
    std::vector<pid_t> started;
    std::ifstream list(pids);
    for (pid_t pid; list >> pid;) started.push_back(pid);
    return started;
  };
  Recorder recorder;
  std::thread canceller([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (read_pids().size() < side_by_side && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The flag is set after a timeout too, so that the run is still told to stop and the failure
    // shows in the checks below.
    recorder.cancel->store(true, std::memory_order_release);
  });
  const RunResult result =
      tools::pdf_merge::run_pdf_merge(request_for(inputs, at("out/all.pdf")), recorder.context());
  canceller.join();
  EXPECT_EQ(pdf_tool_fixtures::json_of(result), pdf_tool_fixtures::json_of(tools::run::cancelled_result(kStopped)));
  const std::vector<pid_t> started = read_pids();
  EXPECT_EQ(started.size(), side_by_side) << "no call starts after the cancel";
  // Signal 0 delivers nothing and only asks whether the process exists. It succeeds for a dead
  // process that nobody has waited for, so the helpers must be both killed and reaped by the time
  // the run returns.
  for (pid_t pid : started) EXPECT_NE(::kill(pid, 0), 0) << "qpdf " << pid << " still runs";
  EXPECT_EQ(tree(at("out")), std::vector<std::string>{});
  expect_no_workspace();
}

// A file of another kind among the chosen ones (a video, a text) is not
// combined, and the result says so by name, with the reason, as the page and
// the activity log read it.
TEST_F(PdfMergeTest, AFileOfAnotherKindIsNamedAsSkippedWithItsReason) {
  const fs::path a = put(fixtures().one, "in/a.pdf");
  const fs::path b = put(fixtures().two, "in/b.pdf");
  const fs::path clip = at("in/clip.mp4");
  const fs::path notes = at("in/notes.txt");
  test_support::write_file(clip, "not a document");
  test_support::write_file(notes, "nor this");
  const FileState clip_before = file_state(clip);
  // The request goes through the separate driver program as JSON, so the names and reasons are
  // checked in the form the caller receives.
  const auto complete = invoke_driver::run_job({{"tool_id", "pdf_merge"},
                                                {"inputs", {a.string(), clip.string(), b.string(), notes.string()}},
                                                {"urls", util::Json::array()},
                                                {"dry_run", false},
                                                {"output", at("out/merged.pdf").string()},
                                                {"options", {{"unique_substring", "qrdl"}}}});
  ASSERT_TRUE(complete);
  const util::Json& result = (*complete)["result"];
  EXPECT_EQ(result["file_names"], util::Json::parse(R"(["a.pdf","b.pdf"])")) << complete->dump();
  EXPECT_EQ(result["skipped_file_names"], util::Json::parse(R"(["clip.mp4","notes.txt"])"));
  // The two lists run in parallel: one reason for each skipped name, even when both reasons are
  // the same.
  EXPECT_EQ(result["skipped_reasons"],
            util::Json::array({tools::pdf_merge::kNotTakenReason, tools::pdf_merge::kNotTakenReason}));
  EXPECT_EQ(result["summary"], "Combined 2 of 4 file(s) into one PDF; 2 left out.");
  EXPECT_EQ(result["files_discovered"], 4);
  EXPECT_EQ(page_labels(at("out/merged.pdf")), (std::vector<std::string>{"One-1", "Two-1", "Two-2"}));
  expect_untouched(clip, clip_before);
  expect_no_workspace();
}

TEST_F(PdfMergeTest, TheGoldenRequestRunsThroughTheCore) {
  // The fixture's folders are replaced by this test's own. The inputs are put in place only after
  // the text has been parsed, and before the job starts.
  const std::string text = test_support::load_job_request_fixture(
      test_support::job_request_fixture_dir() / "pdf_merge-default.json", at("in").native(), at("out").native());
  auto parsed = job_manager::parse_start_job_request(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  put(fixtures().two, "in/a.pdf");
  put(fixtures().png, "in/b.png");
  job_manager::JobManagerState state(tools::run::execute_run);
  test_support::RecordingEventSink sink;
  ASSERT_TRUE(job_manager::start_job(state, sink, *parsed).ok());
  ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(300)));
  const auto progress = sink.payloads("job-progress");
  // Guards the three indexed reads below. The first two messages come before the tool's own
  // opening message, and the second is the summary of the plan.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0]["message"], "Preparing job...");
  EXPECT_EQ(progress[1]["message"], "Combine 2 input(s) into one PDF.");
  EXPECT_EQ(progress[2]["message"], "Getting your document task ready.");
  const auto complete = sink.payloads("job-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["state"], "finished") << complete[0].dump();
  EXPECT_EQ(complete[0]["result"]["output_path"], at("out/merged.pdf").string());
  EXPECT_TRUE(is_sound_pdf(at("out/merged.pdf")));
  // Two pages from a.pdf and one for the picture.
  EXPECT_EQ(page_count(at("out/merged.pdf")), 3);
  expect_no_workspace();
}

}  // namespace
