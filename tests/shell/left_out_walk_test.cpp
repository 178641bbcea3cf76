// What the walk of a dropped folder left out, in the real window: a folder
// with one PDF at its top and one more than 4,096 folders down is made
// smaller on real pdfcpu, qpdf and Ghostscript, and the page names the deep
// file's folder on the input step and in a result that is no plain success,
// which the dashboard's line of the run then says too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_walk.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tools/walk_fixtures.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

// pdfcpu starts as a WASI module, seconds per call on a busy machine.
constexpr int kJobMs = 600000;

// Removes a chain too deep for a recursive removal before the walk's own
// clean-up meets it.
struct DeepTree {
  fs::path root;
  ~DeepTree() { walk_fixtures::remove_deep_tree(root); }
};

TEST(LeftOutWalk, AFolderWithAPdfTooDeepIsMadeSmallerAndThePageNamesWhatWasLeftOut) {
  PageWalk walk;
  const fs::path docs = walk.scratch() / "docs";
  const DeepTree cleanup{docs};
  fs::create_directories(docs);
  pdf_fixtures::make_text_pdf(docs / "top.pdf");
  const std::string deep_bytes = test_support::read_file(docs / "top.pdf");
  ASSERT_TRUE(walk_fixtures::write_at_depth(docs, 4501, "deep.pdf", deep_bytes));

  ASSERT_TRUE(walk.open_tool("pdf_compress"));
  walk.drop({docs});
  ASSERT_TRUE(walk.wait_for(".input-entry.is-folder [data-entry-count]", "1")) << walk.text(".wizard-body");
  const std::string deep_note =
      "docs Files more than 4,096 folders down were left out: a folder at that depth was not opened.";
  EXPECT_EQ(walk.texts(".input-entry [data-left-out] li"), std::vector<std::string>{deep_note});
  walk.screenshot("left-out-1-input");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("left-out-2-results");

  EXPECT_EQ(walk.text(".results-title"), "Finished, with some files left out");
  EXPECT_NE(walk.text(".results-subtitle").find("Some files in the chosen folders were left out."), std::string::npos)
      << walk.text(".results-subtitle");
  EXPECT_EQ(walk.texts(".results-card.is-partial").size(), 1U);
  EXPECT_EQ(walk.texts(".result-row-title"), (std::vector<std::string>{"top-compressed.pdf", "docs"}));
  EXPECT_TRUE(fs::exists(docs / "top-compressed.pdf"));
  // The deep file was left where it was, not compressed, not named as done.
  EXPECT_EQ(walk.text(".wizard-body").find("deep.pdf"), std::string::npos);

  // The dashboard reads the run back from the core's log: partly completed, as the page said.
  ASSERT_EQ(walk.click(".sidebar [data-tool-id=\"dashboard\"]"), "");
  ASSERT_TRUE(walk.wait_for(".activity-row .row-title", "Make PDFs Smaller")) << walk.text(".dashboard");
  EXPECT_EQ(walk.text(".activity-row .badge"), "Partly completed") << walk.text(".activity-row");
  walk.script("document.querySelector('.activity-row').scrollIntoView({ block: 'center' }); return true;");
  walk.screenshot("left-out-3-dashboard");
}

}  // namespace
