// Combining PDFs and a picture from the page in the real window: files
// dropped, their order changed in the rearrange overlay, the job run on
// Debian's qpdf and the pdfcpu launcher, and the combined file opened with
// qpdf afterwards; a dropped file of a kind the combine cannot take is named
// at once.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "file_state.h"
#include "page_walk.h"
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

// Each test builds its own inputs under the PageWalk scratch folder, hands them to pdf_merge and
// moves on with next(), checking the screen before acting on it. Two of them share name_output_in,
// which has to be called while the destination step shows, then wait up to kJobMs for the results
// and judge both the page's words and the output folder. The third ends at the order step and runs
// no job. Helpers report trouble through their return values, so callers wrap them in ASSERT_ to
// stop before acting on a screen that never came.
constexpr int kJobMs = 600000;

/// On the destination step: names the combined file and picks its folder
/// in the window's own chooser. False when a step did not work.
bool name_output_in(PageWalk& walk, const std::string& name, const fs::path& folder) {
  // click_action answers with an empty string when the click worked. The EXPECT_EQ records which
  // action failed, since the bare false that name_output_in returns would not tell.
  const auto clicked = [&walk](const std::string& action) {
    const std::string failed = walk.click_action(action);
    EXPECT_EQ(failed, "") << action;
    return failed.empty();
  };
  // The name field and the folder button are used between opening and closing the overlay, so this
  // click comes first and a failure ends the helper at once.
  if (!clicked("open-destination-overlay")) return false;
  if (!walk.type_into("#merge-output-name", name)) return false;
  if (!clicked("choose-output-dir")) return false;
  if (!walk.answer_file_chooser({folder})) return false;
  // The dialog has to show the chosen folder before it is closed; otherwise the close could run
  // before the chooser's answer reached the page.
  if (!walk.wait_for("[role=dialog]", folder.string())) return false;
  if (!clicked("close-destination-overlay")) return false;
  return walk.wait_for("[data-destination-card]", name);
}

TEST(PdfMergeWalk, APictureMovedToTheTopIsCombinedFirstUnderAFreeName) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "parts";
  const fs::path out = walk.scratch() / "combined";
  fs::create_directories(in);
  fs::create_directories(out);
  // The PDFs are handed over as "b report.pdf", then "a.pdf", which is not alphabetical. A list
  // sorted by name would therefore fail the later check that "b report.pdf" stands second.
  const fs::path two = pdf_tool_fixtures::make_pages_pdf(in / "b report.pdf", 2, "Two");
  const fs::path one = pdf_tool_fixtures::make_pages_pdf(in / "a.pdf", 1, "One");
  const fs::path picture = pdf_tool_fixtures::make_picture(in / "cover.png");
  // This file already holds the name the test will ask for, so the run has to find another name.
  // Its state is taken before the tool opens, as the baseline for expect_untouched.
  test_support::write_file(out / "joined.pdf", "the user's own file");
  const FileState earlier = file_state(out / "joined.pdf");
  const std::vector<FileState> before = {file_state(two), file_state(one), file_state(picture)};

  ASSERT_TRUE(walk.open_tool_with("pdf_merge", {two, one, picture}));
  ASSERT_EQ(walk.step(), "order");
  EXPECT_EQ(walk.texts(".order-list li").size(), 3u);

  // The picture goes to the top.
  ASSERT_EQ(walk.click_action("open-merge-rearrange"), "");
  // Row indexes count from zero: 2 is the third row, the picture, given last. The toggle selects
  // it, and the move below acts on the selection.
  ASSERT_EQ(walk.click("[data-action=toggle-merge-order-row][data-row-index=\"2\"]"), "");
  ASSERT_EQ(walk.click("[data-action=merge-order-move][data-move=top]"), "");
  walk.screenshot("pdf-merge-1-rearrange");
  ASSERT_EQ(walk.click_action("close-merge-rearrange"), "");
  // The list is read again after the overlay closes, which shows that the new order reached the
  // step itself. The size is asserted first because rows[0] and rows[1] are indexed next.
  const auto rows = walk.texts(".order-list li");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find("cover.png"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("b report.pdf"), std::string::npos) << rows[1];
  walk.screenshot("pdf-merge-2-order");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  ASSERT_TRUE(name_output_in(walk, "joined", out));
  walk.screenshot("pdf-merge-3-destination");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("pdf-merge-4-results");

  // On disk: the user's file as it was, and a new sound file beside it.
  expect_untouched(out / "joined.pdf", earlier);
  const auto made = tree(out);
  // Exactly two entries are allowed: the earlier file and the new one. The new one is expected at
  // made[0], as '-' sorts before '.', putting "joined-..." ahead of "joined.pdf".
  ASSERT_EQ(made.size(), 2u) << "a workspace or a second output was left";
  ASSERT_TRUE(std::regex_match(made[0], std::regex("joined-qrdl-[0-9]{14}\\.pdf"))) << made[0];
  const fs::path output = out / made[0];
  EXPECT_TRUE(pdf_tool_fixtures::is_sound_pdf(output));
  // One page for the picture, two from "b report.pdf" and one from "a.pdf" make 4.
  EXPECT_EQ(pdf_tool_fixtures::page_count(output), 4);
  // Three labels for four pages: the picture's page carries none. Their sequence shows that the
  // two PDFs kept their order when the picture moved.
  EXPECT_EQ(pdf_tool_fixtures::page_labels(output), (std::vector<std::string>{"Two-1", "Two-2", "One-1"}));
  EXPECT_EQ(tree(in), (std::vector<std::string>{"a.pdf", "b report.pdf", "cover.png"}));
  expect_untouched(two, before[0]);
  expect_untouched(one, before[1]);
  expect_untouched(picture, before[2]);
  EXPECT_NE(walk.text(".wizard-body").find("Your 3 items are now one combined PDF."), std::string::npos)
      << walk.text(".wizard-body");
}

TEST(PdfMergeWalk, ADamagedInputIsLeftOutAndNamedWithItsReasonUnderAPartialHeading) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "parts";
  const fs::path out = walk.scratch() / "combined";
  fs::create_directories(in);
  fs::create_directories(out);
  const fs::path good = pdf_tool_fixtures::make_pages_pdf(in / "good.pdf", 2, "Good");
  const fs::path damaged = in / "damaged.pdf";
  // The text opens with a PDF header but has no objects or page tree behind it. The order step
  // still accepts the file, and it is the run that leaves it out.
  test_support::write_file(damaged, "%PDF-1.4 damaged");

  ASSERT_TRUE(walk.open_tool_with("pdf_merge", {good, damaged}));
  ASSERT_EQ(walk.step(), "order");
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(name_output_in(walk, "joined", out));
  ASSERT_TRUE(walk.next());
  // The run counts as "success" even with an input left out, so the partial outcome has to be read
  // from the title, the subtitle and the lists below.
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");

  // Not worded as complete: the partial heading, the core's sentence, and the file left out with its reason.
  EXPECT_EQ(walk.text(".results-title"), "Finished, with some files left out");
  EXPECT_EQ(walk.text(".results-subtitle"), "Some files could not be combined.");
  EXPECT_EQ(walk.text(".wizard-body").find("All done!"), std::string::npos) << walk.text(".wizard-body");
  // Gathers each result list as a heading with the texts of its rows. A list without a title
  // element falls back to its whole text as the heading.
  const util::Json lists = walk.script(R"(
    return __all('.result-list').map((l) => ({ heading: __text(l.querySelector('.result-list-title') || l),
      rows: Array.from(l.querySelectorAll('li')).map((li) => __text(li)) }));)");
  // Stays null when no list is headed "Skipped", so the comparison below then fails and prints all
  // the lists.
  util::Json left_out;
  for (const auto& list : lists) {
    if (list.value("heading", "") == "Skipped") left_out = list["rows"];
  }
  EXPECT_EQ(left_out, util::Json::array({"damaged.pdf It is damaged or is not a PDF."})) << lists.dump();
  walk.screenshots_in_both_looks("pdf-merge-5-partial-results");

  const auto made = tree(out);
  ASSERT_EQ(made.size(), 1u);
  // Two pages are those of good.pdf alone, so nothing of the damaged file was added.
  EXPECT_EQ(pdf_tool_fixtures::page_count(out / made[0]), 2);
}

TEST(PdfMergeWalk, ADroppedVideoIsNamedAtOnceAsAFileTheCombineCannotTake) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "parts";
  fs::create_directories(in);
  const fs::path a = pdf_tool_fixtures::make_pages_pdf(in / "a.pdf", 1, "A");
  const fs::path clip = in / "clip.mp4";
  test_support::write_file(clip, "not a PDF and not a picture");
  const fs::path b = pdf_tool_fixtures::make_pages_pdf(in / "b.pdf", 1, "B");

  ASSERT_TRUE(walk.open_tool("pdf_merge"));
  // The video sits between the two PDFs, so the count of 2 also shows that refusing it does not
  // stop the file after it from being taken.
  walk.drop({a, clip, b});
  ASSERT_TRUE(walk.wait_for(".input-entries-title", "Selected files (2)")) << walk.text(".wizard-body");
  ASSERT_TRUE(walk.wait_for("[data-input-alert=unsupported_file]")) << walk.text(".wizard-body");
  EXPECT_EQ(walk.text("[data-input-alert=unsupported_file] .input-alert-title"), "This file type is not supported.");
  // Comparing with a one-element vector demands that the clip's full path is the only one named; a
  // PDF listed beside it would fail.
  EXPECT_EQ(walk.texts("[data-input-alert=unsupported_file] .input-alert-text"), std::vector<std::string>{clip.string()});
  walk.screenshot("pdf-merge-6-refused-drop");
  // What goes on is the two PDFs alone.
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "order");
  EXPECT_EQ(walk.texts(".order-list li").size(), 2u);
}

}  // namespace
