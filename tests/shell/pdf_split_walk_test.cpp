// Splitting a PDF from the page in the real window: a file dropped, a page
// list refused as the core would refuse it, groups of three pages with their
// pictures chosen, the job run on Debian's qpdf and the pdfcpu launcher, and
// the files on disk opened with qpdf afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_state.h"
#include "page_walk.h"
#include "pdf_fixtures.h"
#include "tools/pdf_tool_fixtures.h"
#include "test_support.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using page_walk::PageWalk;

// The first test carries a split through to the files on disk; the second stays with the page-list
// check and starts no job. Both type into the options step and wait for the page's answer, because
// the validation text appears or goes some time after the typing. Input states are recorded before
// the tool opens and compared at the end, so a split that wrote to its source, or left something
// beside it, would be caught.
constexpr int kJobMs = 600000;

TEST(PdfSplitWalk, SevenPagesSplitIntoGroupsOfThreeWithTheirPictures) {
  PageWalk walk;
  const fs::path made = walk.scratch() / "made";
  fs::create_directories(made);
  const fs::path seven = pdf_tool_fixtures::make_pages_pdf(made / "seven.pdf", 7);
  // The source PDFs are kept in "made", away from "docs", so that "docs" holds report.pdf alone
  // and the later listing of that folder can be exact.
  const fs::path picture = pdf_fixtures::make_noise_pdf(made / "picture.pdf", 64, 48);
  // Seven pages, the first of them a picture.
  const fs::path input = walk.scratch() / "docs" / "report.pdf";
  fs::create_directories(input.parent_path());
  // qpdf starts from an empty document and takes page 1 of picture.pdf, then pages 2-7 of
  // seven.pdf: 1 + 6 = 7 pages. Pages 2 to 7 keep their positions, so the label "Page-7" is still
  // on the last page.
  pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--empty").arg("--pages").arg(picture.string()).arg("1")
                           .arg(seven.string()).arg("2-7").arg("--").arg(input.string()));
  const FileState before = file_state(input);
  const fs::path out = walk.scratch() / "pieces";
  fs::create_directories(out);

  ASSERT_TRUE(walk.open_tool_with("pdf_split", {input}));
  ASSERT_EQ(walk.step(), "options");

  // The page reads a page list as the core does: "2abc" is no page number.
  ASSERT_EQ(walk.click("[data-action=choose-split-mode][data-mode=specific_pages]"), "");
  // The "1" is readable and only "2abc" is not, so the message has to quote the bad entry rather
  // than the whole list.
  ASSERT_TRUE(walk.type_into("#pdf-split-pages", "1, 2abc"));
  ASSERT_TRUE(walk.wait_for("[data-split-validation]",
                            "Could not read page number from '2abc'. Use whole numbers like 1 or 3-5."));
  walk.screenshot("pdf-split-1-page-list-refused");

  // Changing the mode puts the refused page list out of play: it was never corrected, yet next()
  // has to work further down.
  ASSERT_EQ(walk.click("[data-action=choose-split-mode][data-mode=every_n_pages]"), "");
  ASSERT_TRUE(walk.type_into("#pdf-split-chunk", "3"));
  ASSERT_EQ(walk.click_action("open-split-extra-options"), "");
  ASSERT_EQ(walk.click_action("toggle-split-extract-images"), "");
  // The switch is confirmed as on before its overlay closes; the note awaited afterwards shows
  // that the choice outlived the overlay.
  ASSERT_TRUE(walk.wait_for("[data-action=toggle-split-extract-images][aria-checked=true]"));
  walk.screenshot("pdf-split-2-more-options");
  ASSERT_EQ(walk.click_action("close-split-extra-options"), "");
  ASSERT_TRUE(walk.wait_for(".split-more-note", "Images will be extracted too."));
  walk.screenshot("pdf-split-3-options");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  ASSERT_TRUE(walk.pick_output_folder(out));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("pdf-split-4-results");

  // Only page 1 holds a picture, so one PNG is expected, in a subfolder of its own and apart from
  // the chunks.
  EXPECT_EQ(tree(out), (std::vector<std::string>{"report_chunk-1.pdf", "report_chunk-2.pdf", "report_chunk-3.pdf",
                                                  "report_images/report-1.png"}));
  // Seven pages in groups of three give 3, 3 and a remainder of 1. Chunk names count from 1 and
  // this vector from 0, hence pages[k - 1].
  const std::vector<int> pages = {3, 3, 1};
  for (int k = 1; k <= 3; ++k) {
    const fs::path chunk = out / ("report_chunk-" + std::to_string(k) + ".pdf");
    EXPECT_TRUE(pdf_tool_fixtures::is_sound_pdf(chunk)) << chunk;
    EXPECT_EQ(pdf_tool_fixtures::page_count(chunk), pages[k - 1]) << chunk;
  }
  EXPECT_EQ(pdf_tool_fixtures::page_labels(out / "report_chunk-3.pdf"), std::vector<std::string>{"Page-7"});
  expect_untouched(input, before);
  EXPECT_EQ(tree(input.parent_path()), std::vector<std::string>{"report.pdf"});
  EXPECT_NE(walk.text(".wizard-body").find("Your PDFs are now split into 3 separate files."), std::string::npos)
      << walk.text(".wizard-body");
  // Turns the figures on the results screen into an object of label to value. The values are page
  // text, so they are compared as strings, and a missing label yields "" and fails with the dump.
  const util::Json figures = walk.script(R"(
    const out = {};
    for (const s of __all('.results-stat')) {
      out[__text(s.querySelector('.results-stat-label'))] = __text(s.querySelector('.results-stat-value'));
    }
    return out;)");
  EXPECT_EQ(figures.value("Files written", ""), "3") << figures.dump();
  EXPECT_EQ(figures.value("PDFs split", ""), "1") << figures.dump();
}

TEST(PdfSplitWalk, APagePastTheEndIsRefusedOnTheOptionsStepWithTheRunsOwnSentence) {
  PageWalk walk;
  fs::create_directories(walk.scratch() / "docs");
  const fs::path other = pdf_tool_fixtures::make_pages_pdf(walk.scratch() / "docs" / "report.pdf", 5);
  const FileState before = file_state(other);

  ASSERT_TRUE(walk.open_tool_with("pdf_split", {other}));
  ASSERT_EQ(walk.click("[data-action=choose-split-mode][data-mode=specific_pages]"), "");
  // In a five-page PDF, 3-5 lies inside the range and 9 does not, so one good entry must not carry
  // the bad one through.
  ASSERT_TRUE(walk.type_into("#pdf-split-pages", "3-5, 9"));
  // The core read the page count with qpdf and refused the list as the run would.
  const std::string past_end = "Page 9 is not in 'report.pdf' (that PDF has 5 page(s)).";
  ASSERT_TRUE(walk.wait_for("[data-split-validation]", past_end)) << walk.text(".wizard-body");
  EXPECT_EQ(walk.text("[data-wizard-hint]"), past_end);
  // getAttribute returns text, so the expected value is the string "true" and not a boolean.
  EXPECT_EQ(walk.script("return __first('.wizard-footer [data-action=\"wizard-next\"]').getAttribute('aria-disabled');"),
            "true");
  walk.screenshots_in_both_looks("pdf-split-5-page-past-the-end");

  ASSERT_TRUE(walk.type_into("#pdf-split-pages", "3-5"));
  // The corrected list is checked anew, so the test waits for the message to go before pressing
  // Next; too early a press could still meet the refusal.
  ASSERT_TRUE(walk.script("return !!(await __until(() => !document.querySelector('[data-split-validation]'), 60000));") ==
              true);
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  // Reaching the destination step must not have asked for a run: the page-count check is separate
  // from the job.
  EXPECT_TRUE(walk.run_requests().empty()) << "the check runs nothing";
  expect_untouched(other, before);
  EXPECT_EQ(tree(other.parent_path()), std::vector<std::string>{"report.pdf"});
}

}  // namespace
