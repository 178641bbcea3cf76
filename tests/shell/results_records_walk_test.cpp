// What the page and the dashboard say of a run, in the real window on real
// helpers: a lock that left a file already protected as it was ends partly
// done and the dashboard's line says so; a conversion beside clips in two
// folders is recorded as going to both; and a file of another kind dropped on
// a PDF tool is refused at once, as combine refuses it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.h"
#include "page_walk.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

// Two tests run a real job, read the results screen, then use open_dashboard_at to compare the
// record of the same run, so the dashboard is opened only after wait_for_results has returned. The
// third checks refusals at the moment of the drop and runs nothing. In all three the files are
// dropped on a tool that is already open, and the test waits for the page to list them before
// moving on.
constexpr int kJobMs = 600000;

/// Opens the dashboard and waits for its newest row of `title`.
bool open_dashboard_at(PageWalk& walk, const std::string& title) {
  // click gives back an empty string on success, so other text means the sidebar entry could not
  // be clicked.
  if (walk.click(".sidebar [data-tool-id=\"dashboard\"]") != "") return false;
  if (!walk.wait_for(".activity-row .row-title", title)) return false;
  // Brings the first row to the middle of the window, so that the screenshots the callers take
  // next show it.
  walk.script("document.querySelector('.activity-row').scrollIntoView({ block: 'center' }); return true;");
  return true;
}

TEST(ResultsRecordsWalk, ALockThatLeftAProtectedFileAsItWasIsPartlyCompletedOnThePageAndTheDashboard) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "papers";
  fs::create_directories(in);
  const fs::path plain = pdf_fixtures::make_text_pdf(in / "plain.pdf");
  const fs::path locked = in / "locked.pdf";
  // qpdf writes an encrypted copy of plain.pdf with "older" as both user and owner password and a
  // 256-bit key. The run is later given "new secret", so this file arrives protected by a
  // different password.
  ASSERT_TRUE(pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("older").arg("older").arg("256")
                                       .arg("--").arg(plain.string()).arg(locked.string())));

  ASSERT_TRUE(walk.open_tool("pdf_password"));
  walk.drop({plain, locked});
  // Both entries must be listed before Next is pressed, or the job could start with only one of
  // the files.
  for (const char* name : {"plain.pdf", "locked.pdf"}) ASSERT_TRUE(walk.wait_for(".input-entry", name)) << name;
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.type_into("#pdf-password", "new secret"));
  ASSERT_TRUE(walk.type_into("#pdf-password-confirm", "new secret"));
  // Waiting for the match message makes sure the page has taken in both fields before the step is
  // left.
  ASSERT_TRUE(walk.wait_for("[data-password-helper]", "The passwords match."));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.next());
  // A lock that skips a file still ends as "success"; the title, the partial card and the
  // dashboard badge carry the difference.
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");

  // The page does not call it all done: one file was left as it was, and says why.
  EXPECT_EQ(walk.text(".results-title"), "Finished, with some files left out") << walk.text(".wizard-body");
  EXPECT_EQ(walk.texts(".results-card.is-partial").size(), 1U);
  EXPECT_EQ(walk.text(".wizard-body").find("All done!"), std::string::npos);
  // The file left alone has to be named in a result list, so the user can tell which of the two it
  // was.
  EXPECT_TRUE(walk.wait_for(".result-list", "locked.pdf")) << walk.text(".wizard-body");
  walk.screenshot("results-records-1-lock-partial");

  ASSERT_TRUE(open_dashboard_at(walk, "Lock Or Unlock PDFs")) << walk.text(".dashboard");
  EXPECT_EQ(walk.text(".activity-row .badge"), "Partly completed") << walk.text(".activity-row");
  walk.screenshot("results-records-2-lock-dashboard");
}

TEST(ResultsRecordsWalk, ClipsConvertedBesideThemInTwoFoldersAreRecordedAsSavedInBoth) {
  const video_fixtures::Clips& clips = video_fixtures::clips();
  PageWalk walk;
  const fs::path videos = walk.scratch() / "videos";
  // The same clip is copied under two names into two sibling folders, so outputs written beside
  // their sources must land in different places.
  const std::vector<fs::path> files = {video_fixtures::copy_to(clips.with_sound, videos / "trip" / "one.mp4"),
                                       video_fixtures::copy_to(clips.with_sound, videos / "party" / "two.mp4")};

  ASSERT_TRUE(walk.open_tool("video_convert"));
  walk.drop(files);
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  // Entries are marked while they are being scanned. The test waits until no mark is left, so that
  // Next is not pressed on half-read files.
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 60000));"),
            true);
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  // No folder is picked in this test: the card has to mention "original" already, and the run goes
  // ahead with that choice.
  ASSERT_TRUE(walk.wait_for("[data-destination-card]", "original")) << walk.text("[data-destination-card]");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  EXPECT_TRUE(fs::exists(videos / "trip" / "one-converted.mp4"));
  EXPECT_TRUE(fs::exists(videos / "party" / "two-converted.mp4"));
  walk.screenshot("results-records-3-convert-two-folders");

  ASSERT_TRUE(open_dashboard_at(walk, "Convert Video Files")) << walk.text(".dashboard");
  EXPECT_EQ(walk.text(".activity-row .badge"), "Completed");
  // The outputs lie in videos/trip and videos/party, so the sentence has to count 2 folders and
  // name their common parent, not just one of them.
  EXPECT_EQ(walk.text(".activity-row .row-subtitle"),
            "Finished. Converted 2 video file(s) to MP4 and saved them in 2 folders inside '" + videos.string() + "'.");
  walk.screenshot("results-records-4-convert-dashboard");
}

TEST(ResultsRecordsWalk, AVideoDroppedOnEachPdfToolIsRefusedAtOnceAsCombineRefusesIt) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "mixed";
  fs::create_directories(in);
  const fs::path a = pdf_fixtures::make_text_pdf(in / "a.pdf");
  const fs::path clip = video_fixtures::copy_to(video_fixtures::clips().with_sound, in / "clip.mp4");
  const fs::path b = pdf_fixtures::make_text_pdf(in / "b.pdf");

  // One window serves all three tools in turn. SCOPED_TRACE adds the tool's name to a failure,
  // which would otherwise look the same on each pass.
  for (const char* tool : {"pdf_compress", "pdf_split", "pdf_password"}) {
    SCOPED_TRACE(tool);
    ASSERT_TRUE(walk.open_tool(tool));
    walk.drop({a, clip, b});
    // Three files are dropped and two counted. The clip lies between the PDFs, so b.pdf has to be
    // taken even though the file before it was refused.
    ASSERT_TRUE(walk.wait_for(".input-entries-title", "Selected PDFs (2)")) << walk.text(".wizard-body");
    ASSERT_TRUE(walk.wait_for("[data-input-alert=unsupported_file]")) << walk.text(".wizard-body");
    EXPECT_EQ(walk.text("[data-input-alert=unsupported_file] .input-alert-title"), "This file type is not supported.");
    EXPECT_EQ(walk.texts("[data-input-alert=unsupported_file] .input-alert-text"), std::vector<std::string>{clip.string()});
    EXPECT_EQ(walk.text(".wizard-body").find("Selected PDFs (3)"), std::string::npos);
    // The tool's name is part of the picture's name, so the three passes do not share one file
    // name.
    walk.screenshot(std::string("results-records-5-refused-drop-") + tool);
  }
}

}  // namespace
