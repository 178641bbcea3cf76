// PDF splitting on Debian's real qpdf and the pdfcpu launcher, on PDFs made
// here at test time. Stand-in scripts appear only to make qpdf sleep, and they
// always exec the real helper.

#include "tools/pdf/pdf_split.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "file_state.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "recording_event_sink.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/runtime/batch/request_builders.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"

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
using tools::output_paths::DestinationMode;
using tools::pdf_split::PageRange;
using tools::pdf_split::PdfSplitMode;
using tools::pdf_split::PdfSplitRequest;
using tools::run::RunResult;

// The cancel test builds its expected result from this sentence, so it must match the tool's
// wording to the letter.
constexpr const char* kStopped = "You stopped this task before it finished.";

// The source PDFs that the tests copy from. They are made once and shared by the whole suite, so a
// test must work on a copy from `put` and never write to these files.
struct Fixtures {
  ScopedTempDir dir;
  fs::path seven;    // pages "Page-1" to "Page-7"
  fs::path three;    // pages "Three-1" to "Three-3"
  fs::path locked;   // `three` behind a password
  fs::path picture;  // one page holding a lossless picture

  Fixtures() {
    seven = pdf_tool_fixtures::make_pages_pdf(dir.path() / "seven.pdf", 7);
    three = pdf_tool_fixtures::make_pages_pdf(dir.path() / "three.pdf", 3, "Three");
    locked = dir.path() / "locked.pdf";
    // Both the user and the owner password are set, so the file cannot be opened without one. It
    // is made from `three`, which must therefore exist first; the bare "--" ends qpdf's encryption
    // options.
    pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("pw").arg("pw").arg("256").arg("--")
                             .arg(three.string()).arg(locked.string()));
    // Large enough that Ghostscript stores it as an image object, not inline.
    picture = pdf_fixtures::make_noise_pdf(dir.path() / "picture.pdf", 64, 48);
  }
};

// The static is built on the first call and kept until the process ends, so its folder outlives
// every test and the pointers that rows take into it stay valid.
const Fixtures& fixtures() {
  static Fixtures made;
  return made;
}

class PdfSplitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures(); }

  pdf_fixtures::RealHelperEnvironment helpers_;
  // GoogleTest makes a new fixture object for each test, so every test starts with its own empty
  // work folder. Rows within one test share it, which is why the loops remove "out" themselves.
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  // Returns the path of the copy. Callers name folders that do not exist yet and repeat the same
  // target from row to row, so this leans on `copy_to` to cope with both.
  fs::path put(const fs::path& fixture, const std::string& relative) {
    return test_support::copy_to(fixture, at(relative));
  }

  // Sets only the inputs, the folder "out" and the mode; everything else keeps the request's
  // defaults. Some tests depend on the default group size of 2, as when three pages are expected
  // to make two groups.
  PdfSplitRequest request_for(std::vector<fs::path> inputs, PdfSplitMode mode = PdfSplitMode::AllPages) const {
    PdfSplitRequest request;
    request.inputs = std::move(inputs);
    request.output_directory = at("out");
    request.split_mode = mode;
    return request;
  }

  // The files below `folder`, with every conflict stamp written as "{stamp}".
  static std::vector<std::string> files_in(const fs::path& folder) {
    // The order of `tree` is kept, and expected lists must follow it. Names are compared with
    // their real stamp: "1-qrdl-..." comes before "1.png" because "-" sorts before ".".
    std::vector<std::string> out;
    for (std::string name : tree(folder)) {
      // A stamp changes from run to run, so its 14 digits are replaced before comparing. Any other
      // run of 14 digits in a name would be replaced as well.
      out.push_back(std::regex_replace(name, std::regex("[0-9]{14}"), "{stamp}"));
    }
    return out;
  }

  // Searches the whole work folder, not just "out", because a run beside the document writes
  // elsewhere. It is called after successful, refused and cancelled runs alike: each has to clear
  // its temporary files.
  void expect_no_workspace() const {
    for (const std::string& file : tree(work_.path())) EXPECT_EQ(file.find(".quarrendel-"), std::string::npos) << file;
  }
};

// ---------------------------------------------------------------------------
// The page-list grammar and the option words

// The same table checks the page's reading of a page list.
TEST(PdfSplitPages, TheGrammar) {
  const util::Json table = util::Json::parse(
      test_support::read_file(test_support::source_dir() / "tests" / "fixtures" / "pdf-page-lists.json"));
  // Guards against a table that was cut short, which would otherwise pass with hardly a case
  // checked.
  ASSERT_GE(table["cases"].size(), 20u);
  for (const util::Json& row : table["cases"]) {
    const std::string text = row["text"].get<std::string>();
    SCOPED_TRACE(text);
    auto parsed = tools::pdf_split::parse_pages_spec(text);
    // A row holds either "error", the exact sentence expected, or "ranges", a list of first and
    // last page pairs. A refused text has no value to compare, so the loop moves on here.
    if (row.contains("error")) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message, row["error"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    std::vector<PageRange> ranges;
    for (const util::Json& range : row["ranges"]) ranges.push_back({range[0].get<uint32_t>(), range[1].get<uint32_t>()});
    EXPECT_EQ(parsed.value(), ranges);
  }
  // The first range counts 4000000000 pages and the second one more. The sum is past 2147483647,
  // so a signed 32-bit count would overflow. Page 4000000001 is left out, so the answer cannot
  // simply be the last page number.
  EXPECT_EQ(tools::pdf_split::listed_page_count({{1, 4000000000u}, {4000000002u, 4000000002u}}), 4000000001u);
}

TEST(PdfSplitPages, TheRequestBuilderReadsTheOptionWords) {
  struct Row {
    std::map<std::string, std::string> options;
    PdfSplitMode mode;
    uint32_t per_chunk;
    bool extract;
    bool simple;
  };
  // The group size is strict only when groups are asked for: with every page, "abc" becomes 2 and
  // "1" stays 1. A size that is not given is 2 as well. The switch for pictures takes "true" and
  // "1" but not "TRUE" or "yes", while the mode and image name words do fold case.
  const Row rows[] = {
      {{{"split_mode", "Every_N"}, {"pages_per_chunk", "+5"}}, PdfSplitMode::EveryNPages, 5, false, false},
      {{{"split_mode", "all"}, {"pages_per_chunk", "abc"}, {"extract_images", "TRUE"}}, PdfSplitMode::AllPages, 2,
       false, false},
      {{{"split_mode", "pages"}, {"pages_per_chunk", "1"}, {"extract_images", "yes"}}, PdfSplitMode::AllPages, 1,
       false, false},
      {{{"split_mode", "SPECIFIC"}, {"extract_images", "true"}, {"image_name_mode", "Simple"}},
       PdfSplitMode::SpecificPages, 2, true, true},
      {{{"split_mode", "chunk"}, {"extract_images", "1"}, {"image_name_mode", "simple_number "}},
       PdfSplitMode::EveryNPages, 2, true, false},
  };
  for (const Row& row : rows) {
    tools::run::RunRequest request;
    request.tool_id = "pdf_split";
    // The path need not exist and no output folder is given, yet the request is built: the builder
    // only reads options, and the plan is what refuses missing files and folders.
    request.inputs = {"/x/a.pdf"};
    request.options = row.options;
    auto built = tools::pdf_split::to_pdf_split_request(request);
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built->split_mode, row.mode);
    EXPECT_EQ(built->pages_per_chunk, row.per_chunk);
    EXPECT_EQ(built->extract_images, row.extract);
    EXPECT_EQ(built->simple_image_names, row.simple);
  }
}

// Groups of pages are split by the number asked, never by one it was
// turned into.
TEST(PdfSplitPages, AGroupSizeOutsideTwoTo4294967295IsRefusedWithASentence) {
  // One sentence covers every bad value, and it is expected twice: from the builder and from a
  // whole run.
  const std::string refused = "Choose a whole number of pages per group, from 2 to 4294967295.";
  struct Row {
    std::string value;
    // Holds the size the request must carry. An empty optional marks a value that must be refused,
    // and it also picks the branch in the loop below.
    std::optional<uint32_t> per_group;  // none: refused
    const char* why;
  };
  // The accepted values sit on the edges: 2 and 4294967295 pass, while 1 and 4294967296 do not.
  // Empty text is refused here, although leaving the option out altogether gives 2.
  const Row rows[] = {
      {"2", 2, "the smallest group"},
      {"+7", 7, "a leading plus"},
      {"4294967295", 4294967295u, "the largest 32-bit value"},
      {"-1", std::nullopt, "a minus sign"},
      {"-0", std::nullopt, "a minus sign before zero"},
      {"4294967296", std::nullopt, "one past 32 bits"},
      {"0", std::nullopt, "zero"},
      {"1", std::nullopt, "one: no group at all"},
      {"", std::nullopt, "empty"},
      {" 5", std::nullopt, "a leading space"},
      {"5 ", std::nullopt, "a trailing space"},
      {"five", std::nullopt, "a word"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    tools::run::RunRequest request;
    request.tool_id = "pdf_split";
    // Neither this file nor the output folder has to exist. A run that looked at files first would
    // answer with another sentence, and the comparison at the end of the loop would fail.
    request.inputs = {"/x/a.pdf"};
    request.output_dir = fs::path("/x/out");
    request.options = {{"split_mode", "every_n_pages"}, {"pages_per_chunk", row.value}};
    auto built = tools::pdf_split::to_pdf_split_request(request);
    if (row.per_group) {
      ASSERT_TRUE(built.ok()) << built.error().message;
      EXPECT_EQ(built->pages_per_chunk, *row.per_group);
      continue;
    }
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, refused);
    // The job answers it before it looks at any file.
    const RunResult result = tools::run::execute_run(request, Recorder().context());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, refused);
  }
}

// ---------------------------------------------------------------------------
// The plan

TEST_F(PdfSplitTest, PlanRefusals) {
  const fs::path x = put(fixtures().seven, "in/x.pdf");
  test_support::write_file(at("in/notes.txt"), "x");
  fs::create_directories(at("in/empty"));
  // A row is one whole request and the sentence it must be refused with. An empty `folder` means
  // that no output folder was chosen.
  struct Row {
    std::vector<fs::path> inputs;
    std::optional<fs::path> folder;
    PdfSplitMode mode;
    uint32_t per_chunk;
    std::string pages;
    std::string expected;
  };
  // Similar cases get different sentences: an empty folder yields "No PDF files were found", while
  // a text file picked by name leaves nothing to process. The root folder counts as no output
  // folder. For "1-4000000000" on seven pages the sentence names page 8, the first one missing,
  // not the end of the range. The plan also has its own check for groups of 1, which holds for
  // requests that did not come through the builder.
  const Row rows[] = {
      {{}, at("out"), PdfSplitMode::AllPages, 2, "", "Split requires at least one PDF file or folder."},
      {{x}, std::nullopt, PdfSplitMode::AllPages, 2, "", "Split requires an output folder."},
      {{x}, fs::path("/"), PdfSplitMode::AllPages, 2, "", "Split requires an output folder."},
      {{at("in/gone.txt")}, at("out"), PdfSplitMode::AllPages, 2, "",
       "Split input '" + at("in/gone.txt").string() + "' does not exist."},
      {{at("in/empty")}, at("out"), PdfSplitMode::AllPages, 2, "",
       "No PDF files were found in the selected files and folders."},
      {{at("in/notes.txt")}, at("out"), PdfSplitMode::AllPages, 2, "", "Split did not have any PDF files left to process."},
      {{x}, at("out"), PdfSplitMode::EveryNPages, 1, "", "Choose at least 2 pages per group."},
      {{x}, at("out"), PdfSplitMode::SpecificPages, 2, "5-3", "Page range '5-3' is backwards. Put the smaller page first."},
      {{x}, at("out"), PdfSplitMode::SpecificPages, 2, "1, 9", "Page 9 is not in 'x.pdf' (that PDF has 7 page(s))."},
      {{x}, at("out"), PdfSplitMode::SpecificPages, 2, "1-4000000000",
       "Page 8 is not in 'x.pdf' (that PDF has 7 page(s))."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    PdfSplitRequest request = request_for(row.inputs, row.mode);
    // Replaces the folder that `request_for` filled in, also with nothing when the row has none.
    request.output_directory = row.folder;
    request.pages_per_chunk = row.per_chunk;
    request.specific_pages = row.pages;
    // A plan may only read. The list of files is taken before and compared after the refusal, so a
    // file created while planning fails the row.
    const auto before = tree(work_.path());
    auto plan = tools::pdf_split::build_pdf_split_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, row.expected);
    EXPECT_EQ(tree(work_.path()), before) << "planning wrote something";
  }
}

// Plans two requests without running them: one to an output folder with two documents of the same
// name, and one beside the documents, where files already on the disk compete for the names.
TEST_F(PdfSplitTest, PlanPrefixesAvoidTakenNamesAndSortTheDocuments) {
  put(fixtures().three, "a/report.pdf");
  put(fixtures().three, "b/report.pdf");
  put(fixtures().three, "z.pdf");
  put(fixtures().three, "doc/doc.pdf");
  // A page file from an earlier run. The second request asks for groups, not pages, and still has
  // to give up the prefix "doc-split", so page names block a prefix in that mode too.
  test_support::write_file(at("doc/doc-split_page-1.pdf"), "an earlier page");
  put(fixtures().three, "case/doc.pdf");
  // These two must not block the prefix: the first differs in the case of its extension, and the
  // second is a folder.
  test_support::write_file(at("case/doc-split_page-1.PDF"), "not the same name");
  fs::create_directories(at("case/doc-split_chunk-1.pdf"));

  // The inputs are out of order and one is given twice. The plan must sort them and drop the
  // repeat, so three documents remain; the slashes after "out" must go too.
  PdfSplitRequest request = request_for({at("z.pdf"), at("b/report.pdf"), at("a/report.pdf"), at("a/report.pdf")});
  request.output_directory = at("out///");
  auto plan = tools::pdf_split::build_pdf_split_plan(request);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->documents, (std::vector<fs::path>{at("a/report.pdf"), at("b/report.pdf"), at("z.pdf")}));
  EXPECT_EQ(plan->output_root, at("out").string());
  // The lists of the plan run in parallel: index 0 is a/report.pdf in each of them. The size is
  // asserted first because the lines below index into the prefixes.
  ASSERT_EQ(plan->prefixes.size(), 3u);
  EXPECT_EQ(plan->prefixes[0], "report");
  // Nothing on the disk holds this name. The first report took "report" within the same plan, so
  // the second gets a stamp to keep their pages apart.
  EXPECT_TRUE(std::regex_match(plan->prefixes[1], std::regex("report_qrdl_[0-9]{14}"))) << plan->prefixes[1];
  EXPECT_EQ(plan->prefixes[2], "z");
  EXPECT_EQ(plan->page_patterns[0], at("out/report_page-%d.pdf"));
  EXPECT_EQ(plan->image_folders[0], at("out/report_images"));
  EXPECT_EQ(plan->summary, "Split 3 PDF input(s) using all pages.");

  PdfSplitRequest in_place = request_for({at("doc/doc.pdf"), at("case/doc.pdf")}, PdfSplitMode::EveryNPages);
  in_place.output_mode = DestinationMode::in_place_suffix;
  // A suffix of spaces counts as none given, so the names below use "-split".
  in_place.destination_suffix = "  ";
  in_place.simple_image_names = true;
  auto beside = tools::pdf_split::build_pdf_split_plan(in_place);
  ASSERT_TRUE(beside.ok()) << beside.error().message;
  EXPECT_EQ(beside->output_root, "");
  // Sorting puts case/doc.pdf ahead of doc/doc.pdf, the reverse of the order in the request, so
  // index 0 is the document with the harmless neighbours.
  EXPECT_EQ(beside->prefixes[0], "doc-split") << "a .PDF file and a folder do not take the name";
  EXPECT_TRUE(std::regex_match(beside->prefixes[1], std::regex("doc-split_qrdl_[0-9]{14}"))) << beside->prefixes[1];
  EXPECT_EQ(beside->image_folders[1], at("doc/images"));
  EXPECT_EQ(beside->page_counts, (std::vector<uint32_t>{3, 3}));
  EXPECT_EQ(beside->summary, "Split 2 PDF input(s) using every-N pages.");
}

// ---------------------------------------------------------------------------
// Real runs

TEST_F(PdfSplitTest, ASevenPageDocumentSplitsInEachMode) {
  // Runs all three modes on the same seven pages and compares the names and the contents of the
  // files. `files` and `labels` run in parallel: entry i of one describes entry i of the other.
  struct Row {
    PdfSplitMode mode;
    std::string pages;
    uint32_t per_chunk;
    std::vector<std::string> files;
    std::vector<std::vector<std::string>> labels;
  };
  // The document's own name holds "%d", which must survive as plain text although qpdf treats it
  // as the place for a number. "6-7, 2" gives pages 2, 6 and 7, each file numbered by its page,
  // and seven pages in threes leave page 7 alone in the last group.
  const Row rows[] = {
      {PdfSplitMode::AllPages, "", 2,
       {"50%discount_page-1.pdf", "50%discount_page-2.pdf", "50%discount_page-3.pdf", "50%discount_page-4.pdf",
        "50%discount_page-5.pdf", "50%discount_page-6.pdf", "50%discount_page-7.pdf"},
       {{"Page-1"}, {"Page-2"}, {"Page-3"}, {"Page-4"}, {"Page-5"}, {"Page-6"}, {"Page-7"}}},
      {PdfSplitMode::SpecificPages, "6-7, 2", 2,
       {"50%discount_page-2.pdf", "50%discount_page-6.pdf", "50%discount_page-7.pdf"},
       {{"Page-2"}, {"Page-6"}, {"Page-7"}}},
      {PdfSplitMode::EveryNPages, "", 3,
       {"50%discount_chunk-1.pdf", "50%discount_chunk-2.pdf", "50%discount_chunk-3.pdf"},
       {{"Page-1", "Page-2", "Page-3"}, {"Page-4", "Page-5", "Page-6"}, {"Page-7"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.files.front());
    fs::remove_all(at("out"));
    const fs::path input = put(fixtures().seven, "in/50%discount.pdf");
    // Recorded before the run, so the check further down can tell whether the split changed the
    // user's document.
    const FileState before = file_state(input);
    PdfSplitRequest request = request_for({input}, row.mode);
    request.specific_pages = row.pages;
    request.pages_per_chunk = row.per_chunk;
    Recorder recorder;
    const RunResult result = tools::pdf_split::run_pdf_split(request, recorder.context());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "PDF pages split into separate files.");
    EXPECT_EQ(result.output_count, static_cast<int32_t>(row.files.size()));
    EXPECT_EQ(result.file_names, std::vector<std::string>{"50%discount.pdf"});
    EXPECT_EQ(result.output_path, at("out").string());
    EXPECT_EQ(result.output_root, at("out").string());
    EXPECT_EQ(result.files_discovered, 1);
    EXPECT_EQ(files_in(at("out")), row.files);
    for (std::size_t i = 0; i < row.files.size(); ++i) {
      const fs::path file = at("out") / row.files[i];
      EXPECT_TRUE(is_sound_pdf(file)) << file;
      EXPECT_EQ(page_labels(file), row.labels[i]) << file;
    }
    expect_untouched(input, before);
    expect_no_workspace();
    const auto reports = recorder.reports();
    // Calling `back()` on an empty vector is undefined, so the test stops here if nothing was
    // reported.
    ASSERT_FALSE(reports.empty());
    // The tool's own reports end at 0.95, even the last one; no report may claim more.
    for (const auto& report : reports) EXPECT_LE(report.progress, 0.95f) << report.message;
    EXPECT_EQ(reports.back().message, "Finished splitting the selected PDF files.");
  }
}

TEST_F(PdfSplitTest, SpecificPagesReportEachPageInWorkUnits) {
  const fs::path input = put(fixtures().three, "in/t.pdf");
  PdfSplitRequest request = request_for({input}, PdfSplitMode::SpecificPages);
  request.specific_pages = "1, 3";
  Recorder recorder;
  ASSERT_TRUE(tools::pdf_split::run_pdf_split(request, recorder.context()).ok);
  std::vector<std::string> lines;
  // The bar runs from 0.05 to 0.95 over three units, 0.30 each: 0.05, 0.35 and 0.65. The third
  // unit is shared by the two files being checked, 0.15 each, which gives 0.80 and 0.95. `done`
  // stays at 2 until both are checked.
  for (const auto& report : recorder.reports()) lines.push_back(pdf_tool_fixtures::line_of(report));
  // Two page files and one unit more in which both are checked, the bar
  // moving with each.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "'Getting your document task ready.' 0.0500 done=0 of=3",
                       "'Extracting page 1 from t.pdf.' 0.0500 done=0 of=3 file=t.pdf",
                       "'Extracting page 3 from t.pdf.' 0.3500 done=1 of=3 file=t.pdf",
                       "'Checking page files\xE2\x80\xA6 0 of 2' 0.6500 done=2 of=3 file=t.pdf",
                       "'Checking page files\xE2\x80\xA6 1 of 2' 0.8000 done=2 of=3 file=t.pdf",
                       "'Checking page files\xE2\x80\xA6 2 of 2' 0.9500 done=2 of=3 file=t.pdf",
                       "'Finished splitting the selected PDF files.' 0.9500 done=3 of=3",
                   }));
}

// "Page-first" to "Page-last", as `page_labels` reads a group's pages.
std::vector<std::string> labels_of(int first, int last) {
  std::vector<std::string> labels;
  // Includes `last`, so labels_of(11, 12) gives "Page-11" and "Page-12".
  for (int page = first; page <= last; ++page) labels.push_back("Page-" + std::to_string(page));
  return labels;
}

// However many groups a document makes, qpdf reads it once, as its own
// --split-pages=N does; each group keeps its pages and its number.
TEST_F(PdfSplitTest, GroupsOfPagesAreWrittenInOneQpdfPass_WithLoggingQpdfStandIn) {
  const fs::path twelve = pdf_tool_fixtures::make_pages_pdf(at("twelve.pdf"), 12);
  struct Row {
    uint32_t per_group;
    std::vector<std::vector<std::string>> labels;
    const char* why;
  };
  // The number of files is the page count divided by the group size, rounded up: 12 pages in fives
  // make 3. The files must be called chunk-1, chunk-2 and chunk-3, with no zeros in front,
  // whatever qpdf calls its own output.
  const Row rows[] = {
      {2, {labels_of(1, 2), labels_of(3, 4), labels_of(5, 6), labels_of(7, 8), labels_of(9, 10), labels_of(11, 12)},
       "six groups of two"},
      {5, {labels_of(1, 5), labels_of(6, 10), labels_of(11, 12)},
       "the last group holds what is left; qpdf pads its numbers past page 9"},
      {12, {labels_of(1, 12)}, "one group holds every page"},
      {4294967295u, {labels_of(1, 12)}, "a group larger than any qpdf takes is the whole document"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("out"));
    const fs::path input = put(twelve, "in/doc.pdf");
    StandIns stand_ins;
    const fs::path log = at("qpdf.log");
    // Clears the calls of the row before, which would otherwise add to the count of one expected
    // below.
    fs::remove(log);
    stand_ins.add_logging("qpdf", log);
    PdfSplitRequest request = request_for({input}, PdfSplitMode::EveryNPages);
    request.pages_per_chunk = row.per_group;
    // The temporary Recorder lives until the end of this full expression, so it is still there for
    // the whole run. A context kept in a variable would outlast it.
    const RunResult result = tools::pdf_split::run_pdf_split(request, Recorder().context());
    ASSERT_TRUE(result.ok) << result.message;
    // Counts every logged start of qpdf, so counting pages or checking files through another qpdf
    // process would fail as well. The log is read before the helpers below open the files, so
    // nothing they run can add to it.
    EXPECT_EQ(pdf_tool_fixtures::logged_calls(log).size(), 1u) << "qpdf read the document more than once";
    std::vector<std::string> files;
    for (std::size_t k = 1; k <= row.labels.size(); ++k) files.push_back("doc_chunk-" + std::to_string(k) + ".pdf");
    EXPECT_EQ(files_in(at("out")), files);
    EXPECT_EQ(result.output_count, static_cast<int32_t>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path file = at("out") / files[i];
      EXPECT_TRUE(is_sound_pdf(file)) << file;
      EXPECT_EQ(page_labels(file), row.labels[i]) << file;
    }
    expect_no_workspace();
  }
}

// The bar moves a group at a time while qpdf writes them, then file by file
// while they are checked.
TEST_F(PdfSplitTest, GroupsReportEachGroupInWorkUnitsAsQpdfWritesThem) {
  const fs::path input = put(fixtures().seven, "in/s.pdf");
  PdfSplitRequest request = request_for({input}, PdfSplitMode::EveryNPages);
  // Seven pages in threes make 3 groups, and checking them is one unit more, so each of the 4
  // units is worth 0.225: 0.05, 0.275, 0.50 and 0.725. The checking unit is split among 3 files,
  // 0.075 each, up to 0.95. A group of one page reads "pages 7", not "7-7".
  request.pages_per_chunk = 3;
  Recorder recorder;
  ASSERT_TRUE(tools::pdf_split::run_pdf_split(request, recorder.context()).ok);
  std::vector<std::string> lines;
  for (const auto& report : recorder.reports()) lines.push_back(pdf_tool_fixtures::line_of(report));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "'Getting your document task ready.' 0.0500 done=0 of=4",
                       "'Writing pages 1-3 from s.pdf.' 0.0500 done=0 of=4 file=s.pdf",
                       "'Writing pages 4-6 from s.pdf.' 0.2750 done=1 of=4 file=s.pdf",
                       "'Writing pages 7 from s.pdf.' 0.5000 done=2 of=4 file=s.pdf",
                       "'Checking page files\xE2\x80\xA6 0 of 3' 0.7250 done=3 of=4 file=s.pdf",
                       "'Checking page files\xE2\x80\xA6 1 of 3' 0.8000 done=3 of=4 file=s.pdf",
                       "'Checking page files\xE2\x80\xA6 2 of 3' 0.8750 done=3 of=4 file=s.pdf",
                       "'Checking page files\xE2\x80\xA6 3 of 3' 0.9500 done=3 of=4 file=s.pdf",
                       "'Finished splitting the selected PDF files.' 0.9500 done=4 of=4",
                   }));
}

// qpdf numbers the first "%d" of the whole name it writes to, which may
// stand in a folder's name: the pages still land in that folder, under
// their planned names, and nowhere else.
TEST_F(PdfSplitTest, AFolderWhoseNameHoldsPercentDGetsItsOwnPagesInEveryMode) {
  struct Row {
    PdfSplitMode mode;
    bool in_place;
    std::vector<std::string> files;  // below the folder
    const char* why;
  };
  // In the last row the document lies in the same folder as its output, so "t.pdf" belongs to the
  // expected files and has to be there still.
  const Row rows[] = {
      {PdfSplitMode::AllPages, false, {"t_page-1.pdf", "t_page-2.pdf", "t_page-3.pdf"},
       "every page, to an output folder"},
      {PdfSplitMode::EveryNPages, false, {"t_chunk-1.pdf", "t_chunk-2.pdf"}, "groups of two, to an output folder"},
      {PdfSplitMode::EveryNPages, true, {"t-split_chunk-1.pdf", "t-split_chunk-2.pdf", "t.pdf"},
       "groups of two, beside the document"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Both folders are cleared because the last row puts its document into the one that the
    // earlier rows write to.
    fs::remove_all(at("50%done"));
    fs::remove_all(at("in"));
    const fs::path input = put(fixtures().three, row.in_place ? "50%done/t.pdf" : "in/t.pdf");
    PdfSplitRequest request = request_for({input}, row.mode);
    request.output_directory = at("50%done");
    if (row.in_place) request.output_mode = DestinationMode::in_place_suffix;
    const RunResult result = tools::pdf_split::run_pdf_split(request, Recorder().context());
    ASSERT_TRUE(result.ok) << pdf_tool_fixtures::json_of(result);
    EXPECT_EQ(files_in(at("50%done")), row.files);
    // The second file tells whether the numbers still match the contents: it is page 2 when every
    // page is split, and page 3 when groups of two leave one page over.
    EXPECT_EQ(page_labels(at("50%done") / row.files[1]),
              row.mode == PdfSplitMode::AllPages ? std::vector<std::string>{"Three-2"}
                                                 : std::vector<std::string>{"Three-3"});
    EXPECT_FALSE(fs::exists(at("5001one"))) << "qpdf wrote through the folder's \"%d\"";
    expect_no_workspace();
  }
}

// Every group the document's pages make must come from qpdf, whole and as
// counted; a qpdf that writes another set keeps the document out, and none
// of its files is placed.
TEST_F(PdfSplitTest, GroupsOtherThanTheCountedOnesKeepTheDocumentOut_WithQpdfStandInThatWritesOtherGroups) {
  struct Row {
    std::string tamper;  // run in qpdf's working folder after the real split
    const char* why;
  };
  // Seven pages in threes make chunk-1-3, chunk-4-6 and chunk-7-7, named by first and last page.
  // Each command spoils that set in one way and leaves at least one correct group behind.
  const Row rows[] = {
      {"rm chunk-7-7.pdf", "the last group is missing"},
      {"mv chunk-7-7.pdf chunk-7-8.pdf", "the last group names a page the document lacks"},
      {"cp chunk-7-7.pdf chunk-8-8.pdf", "one group more than the pages make"},
      {"mv chunk-4-6.pdf chunk-4-5.pdf", "a group that is short of a page"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("out"));
    StandIns stand_ins;
    // Only the call that splits is caught; other calls reach the real qpdf. The real one is
    // started by its full path, since the bare name would find this script again. After a
    // successful split the files are altered and the script still reports success, so the tool has
    // to notice from the files themselves, not from the exit code.
    stand_ins.add("qpdf", "case \"$*\" in *--split-pages=3*) '/usr/bin/qpdf' \"$@\" || exit $?; " + row.tamper +
                              " || exit 99; exit 0;; esac");
    const fs::path input = put(fixtures().seven, "in/seven.pdf");
    PdfSplitRequest request = request_for({input}, PdfSplitMode::EveryNPages);
    request.pages_per_chunk = 3;
    const RunResult result = tools::pdf_split::run_pdf_split(request, Recorder().context());
    EXPECT_FALSE(result.ok) << pdf_tool_fixtures::json_of(result);
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"seven.pdf"});
    EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{"It could not be split."});
    // The untouched groups must not appear either: a document's groups are placed all together or
    // not at all.
    EXPECT_EQ(files_in(at("out")), std::vector<std::string>{}) << "a group of a refused document was placed";
    expect_no_workspace();
  }
}

TEST_F(PdfSplitTest, LockedAndDamagedDocumentsAreSkippedByFullPath) {
  struct Row {
    // Pairs a shared PDF with the place to copy it to. The pointers lead into the static fixtures,
    // so they stay valid while the rows are used.
    std::vector<std::pair<const fs::path*, std::string>> files;  // null: damaged bytes
    bool ok;
    std::string message;
    std::vector<std::string> processed;
    std::vector<std::string> skipped;
    const char* why;
  };
  // One good document is enough for the run to succeed. When all fail, the sentence gives the
  // cause: a password or unreadable data. The folder "encrypted-scans" shows that the cause must
  // not be guessed from the path. In the last row "same.pdf" is both processed and skipped, which
  // works only if failures are remembered by full path.
  const Row rows[] = {
      {{{&fixtures().three, "s/a.pdf"}, {&fixtures().locked, "s/b.pdf"}, {&fixtures().three, "s/c.pdf"}}, true,
       "PDF pages split into separate files.", {"a.pdf", "c.pdf"}, {"b.pdf"}, "the protected middle one is skipped"},
      {{{&fixtures().locked, "s/a.pdf"}, {&fixtures().locked, "s/b.pdf"}}, false,
       "None of the selected PDFs could be split. Some files need a password.", {}, {"a.pdf", "b.pdf"},
       "all protected"},
      {{{nullptr, "encrypted-scans/d.pdf"}}, false,
       "None of the selected PDFs could be split. Some files could not be read.", {}, {"d.pdf"},
       "a damaged file in a folder whose name speaks of encryption"},
      {{{nullptr, "one/same.pdf"}, {&fixtures().three, "two/same.pdf"}}, true, "PDF pages split into separate files.",
       {"same.pdf"}, {"same.pdf"}, "a document is not skipped for sharing a name with a failed one"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("out"));
    fs::remove_all(at("s"));
    std::vector<fs::path> inputs;
    for (const auto& [fixture, name] : row.files) {
      if (fixture) {
        inputs.push_back(put(*fixture, name));
      } else {
        inputs.push_back(at(name));
        // Starts like a PDF but has no objects or page tree, so the file is found by its name and
        // then cannot be read.
        test_support::write_file(inputs.back(), "%PDF-1.4 damaged");
      }
    }
    const RunResult result = tools::pdf_split::run_pdf_split(request_for(inputs), Recorder().context());
    EXPECT_EQ(result.ok, row.ok);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.file_names, row.processed);
    EXPECT_EQ(result.skipped_file_names, row.skipped);
    if (row.ok) {
      // Each fixture used in a successful row has three pages and every page becomes a file, so
      // two processed documents give 6.
      EXPECT_EQ(result.output_count, 3 * static_cast<int32_t>(row.processed.size()));
    }
    expect_no_workspace();
  }
}

// A PDF without a page has nothing to split in any mode, and says so in one
// sentence; the document beside it is split.
TEST_F(PdfSplitTest, APdfWithoutPagesGetsOneSentenceInEverySplitMode) {
  const fs::path empty = at("in/empty.pdf");
  // qpdf does not create folders, so this one has to exist before it writes the empty PDF.
  fs::create_directories(empty.parent_path());
  ASSERT_TRUE(pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--empty").arg(empty.string())));
  const fs::path three = put(fixtures().three, "in/three.pdf");
  struct Row {
    PdfSplitMode mode;
    std::string pages;
    int32_t outputs;  // of the three-page document
    const char* why;
  };
  // Pages 1-2 do not exist in the empty document. For a PDF that has pages, a missing page refuses
  // the whole request; here the document is only skipped and the other one gives its 2 files.
  // Three pages in twos also give 2.
  const Row rows[] = {
      {PdfSplitMode::AllPages, "", 3, "every page"},
      {PdfSplitMode::SpecificPages, "1-2", 2, "pages 1-2"},
      {PdfSplitMode::EveryNPages, "", 2, "two pages a file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("out"));
    PdfSplitRequest request = request_for({empty, three}, row.mode);
    request.specific_pages = row.pages;
    const RunResult result = tools::pdf_split::run_pdf_split(request, Recorder().context());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"empty.pdf"});
    EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{"It has no pages to split."});
    EXPECT_EQ(result.file_names, std::vector<std::string>{"three.pdf"});
    EXPECT_EQ(result.output_count, row.outputs);
    expect_no_workspace();
  }
}

TEST_F(PdfSplitTest, ATakenNameMovesThePrefixAndIsNeverOverwritten) {
  const fs::path input = put(fixtures().seven, "in/r.pdf");
  // Only the second group's name is taken. Both groups still move to the stamped prefix, so the
  // files of one document keep a common name although "r_chunk-1.pdf" was free.
  test_support::write_file(at("out/r_chunk-2.pdf"), "the user's own file");
  const FileState before = file_state(at("out/r_chunk-2.pdf"));
  PdfSplitRequest request = request_for({input}, PdfSplitMode::EveryNPages);
  // Seven pages in fours make two groups, pages 1-4 and 5-7, so the taken name is one the split
  // really needs.
  request.pages_per_chunk = 4;
  const RunResult result = tools::pdf_split::run_pdf_split(request, Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.output_count, 2);
  EXPECT_EQ(files_in(at("out")),
            (std::vector<std::string>{"r_chunk-2.pdf", "r_qrdl_{stamp}_chunk-1.pdf", "r_qrdl_{stamp}_chunk-2.pdf"}));
  expect_untouched(at("out/r_chunk-2.pdf"), before);
}

TEST_F(PdfSplitTest, APageNameTakenByAFolderGetsAConflictNameAndTheFolderStays) {
  // A folder does not move the prefix (only page files do), so the page it
  // stands in the way of is written beside it under a conflict name.
  const fs::path input = put(fixtures().three, "in/t.pdf");
  fs::create_directories(at("out/t_page-2.pdf"));
  // The file inside makes the folder show up in the list of files and proves that its contents
  // were kept.
  test_support::write_file(at("out/t_page-2.pdf/inside.txt"), "the user's own file");
  const RunResult result = tools::pdf_split::run_pdf_split(request_for({input}), Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.output_count, 3);
  EXPECT_EQ(files_in(at("out")), (std::vector<std::string>{"t_page-1.pdf", "t_page-2-qrdl-{stamp}.pdf",
                                                           "t_page-2.pdf/inside.txt", "t_page-3.pdf"}));
  fs::path conflict;
  // The stamp is not known in advance, so the file is found by its start. The dash after "2" keeps
  // the folder "t_page-2.pdf" from matching.
  for (const auto& entry : fs::directory_iterator(at("out"))) {
    if (entry.path().filename().string().starts_with("t_page-2-qrdl-")) conflict = entry.path();
  }
  EXPECT_EQ(page_labels(conflict), std::vector<std::string>{"Three-2"});
  EXPECT_EQ(page_labels(at("out/t_page-3.pdf")), std::vector<std::string>{"Three-3"});
  expect_no_workspace();
}

// Puts the user's own pictures where the extracted ones may go, then checks that they keep their
// names and contents while the new picture gets out of the way.
TEST_F(PdfSplitTest, PicturesAreSavedAndOnlyThisExtractionsFilesAreRenamed) {
  struct Row {
    bool simple;
    std::vector<std::string> expected;  // below out/
    const char* why;
  };
  // With simple names the picture wants "images/1.png", which is taken, so it gets the marker.
  // With the document's name it goes to "report_images" and meets no clash, so nothing is renamed.
  const Row rows[] = {
      {true,
       {"images/1-qrdl-{stamp}.png", "images/1.png", "images/zzz.png", "report_page-1.pdf"},
       "simple names: a clash with a file already there gets the marker"},
      {false, {"images/1.png", "images/zzz.png", "report_images/report-1.png", "report_page-1.pdf"},
       "names that keep the document's stem"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("out"));
    test_support::write_file(at("out/images/1.png"), "the user's picture");
    // A file that the extraction has no claim to. If the renaming went through everything in the
    // folder, this one would change its name.
    test_support::write_file(at("out/images/zzz.png"), "another");
    const FileState kept = file_state(at("out/images/zzz.png"));
    const fs::path input = put(fixtures().picture, "in/report.pdf");
    PdfSplitRequest request = request_for({input});
    request.extract_images = true;
    request.simple_image_names = row.simple;
    const RunResult result = tools::pdf_split::run_pdf_split(request, Recorder().context());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(files_in(at("out")), row.expected);
    EXPECT_EQ(test_support::read_file(at("out/images/1.png")), "the user's picture");
    expect_untouched(at("out/images/zzz.png"), kept);
    expect_no_workspace();
  }
}

// What the dashboard counts as written is what is on the disk afterwards.
TEST_F(PdfSplitTest, BytesAfterAreTheSizesOfTheFilesTheSplitWrote) {
  struct Row {
    PdfSplitMode mode;
    const fs::path* fixture;
    bool pictures;
    const char* why;
  };
  // Pictures are asked for in the last row only, where the total must cover the page file and the
  // picture together.
  const Row rows[] = {
      {PdfSplitMode::AllPages, &fixtures().seven, false, "every page"},
      {PdfSplitMode::SpecificPages, &fixtures().seven, false, "chosen pages"},
      {PdfSplitMode::EveryNPages, &fixtures().seven, false, "groups of pages"},
      {PdfSplitMode::AllPages, &fixtures().picture, true, "pages and their pictures"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("out"));
    const fs::path input = put(*row.fixture, "in/doc.pdf");
    PdfSplitRequest request = request_for({input}, row.mode);
    // Set for every row but read only by the mode it belongs to: the one-page picture document has
    // no page 2 or 5, and splitting all its pages still works.
    request.specific_pages = "2, 5-6";
    request.pages_per_chunk = 3;
    request.extract_images = row.pictures;
    const RunResult result = tools::pdf_split::run_pdf_split(request, Recorder().context());
    ASSERT_TRUE(result.ok) << result.message;
    int64_t on_disk = 0;
    std::size_t files = 0;
    // Walks into subfolders because pictures lie in a folder of their own. Folders are passed
    // over, as only regular files have a size to add.
    for (const auto& entry : fs::recursive_directory_iterator(at("out"))) {
      if (!entry.is_regular_file()) continue;
      on_disk += static_cast<int64_t>(entry.file_size());
      ++files;
    }
    // Rules out a match between too few files. Seven pages give 7, pages 2, 5 and 6 give 3, and
    // groups of three give 3; the picture document gives one page and one picture.
    EXPECT_GE(files, row.pictures ? 2u : 3u);
    EXPECT_GT(on_disk, 0);
    EXPECT_EQ(result.bytes_after, on_disk);
    EXPECT_EQ(result.bytes_before, static_cast<int64_t>(fs::file_size(input)));
  }
}

// Stops the run at a known moment, once qpdf has started on b.pdf, and checks that the finished
// files of a.pdf stay while nothing of b.pdf is left.
TEST_F(PdfSplitTest, ACancelDuringTheSecondDocumentKeepsTheFirstDocumentsFiles_WithSleepingQpdfStandIn) {
  struct Row {
    PdfSplitMode mode;
    std::vector<std::string> files;
    const char* why;
  };
  const Row rows[] = {
      {PdfSplitMode::AllPages, {"a_page-1.pdf", "a_page-2.pdf", "a_page-3.pdf"}, "every page"},
      {PdfSplitMode::EveryNPages, {"a_chunk-1.pdf", "a_chunk-2.pdf"}, "groups of two"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("out"));
    StandIns stand_ins;
    const fs::path mark = stand_ins.file("asleep");
    // The mark is written before the sleep, so the cancel cannot come too early. `exec` puts sleep
    // in the shell's place, so the process that the tool started is the one sleeping. Calls for
    // a.pdf do not match and run the real qpdf.
    stand_ins.add("qpdf", "case \"$*\" in */b.pdf*) : > '" + mark.string() + "'; exec sleep 30;; esac");
    const fs::path a = put(fixtures().three, "in/a.pdf");
    const fs::path b = put(fixtures().three, "in/b.pdf");
    Recorder recorder;
    // Has to start before the run, which blocks this thread until it is cancelled.
    std::thread canceller = pdf_tool_fixtures::cancel_when_exists(mark, recorder.cancel);
    const RunResult result = tools::pdf_split::run_pdf_split(request_for({a, b}, row.mode), recorder.context());
    // Destroying a thread that was not joined ends the program, so no ASSERT that could return
    // early may stand between its start and this line. The join also comes before `recorder` and
    // the mark go away.
    canceller.join();
    // Compares the whole result, so a cancelled run must not list the first document or count its
    // files, even though they are on the disk.
    EXPECT_EQ(pdf_tool_fixtures::json_of(result), pdf_tool_fixtures::json_of(tools::run::cancelled_result(kStopped)));
    EXPECT_EQ(files_in(at("out")), row.files);
    expect_no_workspace();
  }
}

// Takes stored job requests the full way: the text is parsed, a job is started with the real
// runner, and the outcome is read from the event it sends at the end.
TEST_F(PdfSplitTest, TheGoldenRequestsRunThroughTheCore) {
  struct Row {
    const char* file;
    std::vector<std::string> files;
  };
  // Page 1 holds a picture in both rows, but only the second request saves it, under a simple
  // name. Its seven pages end in four groups, as groups of two do: 1-2, 3-4, 5-6 and 7.
  const Row rows[] = {
      {"pdf_split-default.json",
       {"report_page-1.pdf", "report_page-2.pdf", "report_page-3.pdf", "report_page-4.pdf", "report_page-5.pdf",
        "report_page-6.pdf", "report_page-7.pdf"}},
      {"pdf_split-every-n-pages.json",
       {"images/1.png", "report_chunk-1.pdf", "report_chunk-2.pdf", "report_chunk-3.pdf", "report_chunk-4.pdf"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    fs::remove_all(at("out"));
    // The loader is handed this test's own input and output folders, so the stored request points
    // at paths that exist here.
    const std::string text = test_support::load_job_request_fixture(
        test_support::job_request_fixture_dir() / row.file, at("in").native(), at("out").native());
    auto parsed = job_manager::parse_start_job_request(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // Seven text pages, the first of them with a picture.
    const fs::path input = at("in/report.pdf");
    fs::create_directories(input.parent_path());
    pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--empty").arg("--pages")
                             .arg(fixtures().picture.string()).arg("1").arg(fixtures().seven.string()).arg("2-7")
                             .arg("--").arg(input.string()));
    job_manager::JobManagerState state(tools::run::execute_run);
    test_support::RecordingEventSink sink;
    ASSERT_TRUE(job_manager::start_job(state, sink, *parsed).ok());
    // The end of the job is learned from its event, so the test waits for one, with a generous
    // limit for real tools on a slow machine. The count below then makes sure that it was sent
    // just once.
    ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(300)));
    const auto complete = sink.payloads("job-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["state"], "finished") << complete[0].dump();
    EXPECT_EQ(files_in(at("out")), row.files);
    for (const std::string& file : row.files) {
      // The list also holds a PNG, which the PDF check would reject.
      if (file.ends_with(".pdf")) {
        EXPECT_TRUE(is_sound_pdf(at("out") / file)) << file;
      }
    }
    fs::remove(input);
  }
}

}  // namespace
