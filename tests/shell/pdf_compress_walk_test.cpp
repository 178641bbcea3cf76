// Making PDFs smaller from the page in the real window: files dropped on the
// window, the wizard walked, the job run on real pdfcpu, qpdf and Ghostscript,
// and what the page shows compared with what landed on disk. Where a job must
// stay running (cancel, a second start), a stand-in in front of the real
// Ghostscript holds one file until the test lets it go.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "page_walk.h"
#include "core/process.h"
#include "file_state.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

// pdfcpu starts as a WASI module, seconds per call on a busy machine; a job's
// waits allow for that.
constexpr int kJobMs = 600000;

// Made once per process: a small page of text, and a noise picture stored
// losslessly, which every preset squeezes a lot.
struct Pdfs {
  test_support::ScopedTempDir dir;
  fs::path text = dir.path() / "text.pdf";
  fs::path noise = dir.path() / "noise.pdf";

  Pdfs() {
    pdf_fixtures::make_text_pdf(text);
    pdf_fixtures::make_noise_pdf(noise, 400, 300);
  }
};

const Pdfs& pdfs() {
  static Pdfs made;
  return made;
}

fs::path copy_to(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;

bool is_sound_pdf(const fs::path& path) {
  auto out = process::run_process_capture(process::ProcessRequest("qpdf").arg("--check").arg(path.string()));
  return out.ok() && out->code == 0;
}

int64_t size_of(const fs::path& path) { return static_cast<int64_t>(fs::file_size(path)); }

// The results view's figures as label -> value.
util::Json stats(PageWalk& walk) {
  return walk.script(R"(
    const out = {};
    for (const s of __all('.results-stat')) {
      out[__text(s.querySelector('.results-stat-label'))] = __text(s.querySelector('.results-stat-value'));
    }
    return out;)");
}

// Records every text the running card shows, from before the job starts
// until it is read back with `running_texts`.
void watch_running_card(PageWalk& walk) {
  walk.script(R"(
    window.__runningSeen = [];
    const note = () => {
      const card = document.querySelector('[data-running-card]');
      if (!card) return;
      const text = __text(card);
      if (window.__runningSeen[window.__runningSeen.length - 1] !== text) window.__runningSeen.push(text);
    };
    new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
    return null;)");
}

std::vector<std::string> running_texts(PageWalk& walk) {
  std::vector<std::string> out;
  auto seen = walk.script("return window.__runningSeen || [];");
  for (const auto& item : seen) out.push_back(item.get<std::string>());
  return out;
}

bool any_contains(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// The footer's primary button of the last step says what the run does.
std::string run_label(PageWalk& walk) { return walk.text(".wizard-footer [data-action=\"wizard-next\"]"); }

// Drops `files` (dragged in from another program when `drag`), waits for
// them to be listed, and goes on to the quality step.
void add_files_and_continue(PageWalk& walk, const std::vector<fs::path>& files, bool drag = false) {
  ASSERT_TRUE(walk.open_tool("pdf_compress"));
  ASSERT_EQ(walk.step(), "input");
  if (drag) {
    ASSERT_TRUE(walk.drag_in(files));
  } else {
    walk.drop(files);
  }
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  ASSERT_EQ(walk.texts(".input-entry").size(), files.size());
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "options");
}

// A stand-in in front of the real Ghostscript: its `held_call`-th start (one
// a file, in order; Ghostscript only sees workspace names) waits until
// `release` exists, then runs the real one. Its own limit (ten minutes) only
// ends a broken test; a cancel kills it sooner.
class HoldingGs {
 public:
  HoldingGs(int held_call, const fs::path& release)
      : env_("QUARRENDEL_TOOLS_DIR", dir_.path().string()), release_(release) {
    const fs::path script = dir_.path() / "gs";
    const std::string count = (dir_.path() / "calls").string();
    test_support::write_file(script, "#!/bin/sh\n"
                                     "n=$(cat '" + count + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + count + "'\n"
                                     "if [ $n -eq " + std::to_string(held_call) + " ]; then\n"
                                     "  n=0; while [ ! -e '" + release.string() + "' ] && [ $n -lt 12000 ]; do sleep 0.05; n=$((n+1)); done\n"
                                     "fi\n"
                                     "/usr/bin/gs \"$@\"; rc=$?\n"
                                     "echo \"call $n: $rc\" >> '" + (dir_.path() / "log").string() + "'\n"
                                     "exit $rc\n");
    ::chmod(script.c_str(), 0755);
  }
  void release() { test_support::write_file(release_, ""); }
  // Each finished call and its exit status, for a failure's message.
  std::string log() const { return test_support::read_file(dir_.path() / "log"); }

 private:
  test_support::ScopedTempDir dir_;
  test_support::ScopedEnv env_;
  fs::path release_;
};

TEST(PdfCompressWalk, FilesDraggedInAreMadeSmallerIntoAChosenFolder) {
  const Pdfs& made = pdfs();
  PageWalk walk;
  const fs::path in = walk.scratch() / "scans";
  const fs::path out = walk.scratch() / "smaller";
  fs::create_directories(out);
  const std::vector<fs::path> files = {copy_to(made.noise, in / "first scan.pdf"),
                                       copy_to(made.noise, in / "second #2.pdf")};
  const FileState first_before = file_state(files[0]), second_before = file_state(files[1]);

  add_files_and_continue(walk, files, /*drag=*/true);
  walk.screenshot("pdf-compress-1-quality");
  // Balanced is the default; the smallest preset is one click away.
  EXPECT_EQ(walk.text("[data-action=choose-preset][aria-checked=true]"), walk.text("[data-preset-id=medium]"));
  ASSERT_EQ(walk.click("[data-action=choose-preset][data-preset-id=low]"), "");
  EXPECT_TRUE(walk.wait_for("[data-action=choose-preset][data-preset-id=low][aria-checked=true]"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  // The destination: one folder picked in the window's own folder chooser.
  ASSERT_EQ(walk.click("[data-destination-card] [data-action]"), "");
  ASSERT_EQ(walk.click("[data-action=choose-destination-mode][data-option-id=output_directory]"), "");
  ASSERT_EQ(walk.click_action("choose-output-dir"), "");
  ASSERT_TRUE(walk.answer_file_chooser({out}));
  ASSERT_TRUE(walk.wait_for("[role=dialog]", out.string()));
  walk.screenshot("pdf-compress-2-destination-overlay");
  ASSERT_EQ(walk.click_action("close-destination-overlay"), "");
  ASSERT_TRUE(walk.wait_for("[data-destination-card]", out.string()));
  walk.screenshot("pdf-compress-3-destination");
  EXPECT_EQ(run_label(walk), "Make files smaller");

  watch_running_card(walk);
  ASSERT_TRUE(walk.next());
  const std::string outcome = walk.wait_for_results(kJobMs);
  ASSERT_EQ(outcome, "success") << walk.text(".wizard-body");
  walk.screenshot("pdf-compress-4-results");
  walk.resize(900, 640);
  walk.screenshot("pdf-compress-4-results-narrow");

  // The running view counted the files as they went.
  const auto seen = running_texts(walk);
  ASSERT_FALSE(seen.empty()) << "the running view never showed";
  EXPECT_TRUE(any_contains(seen, "1 of 2")) << seen.front();
  EXPECT_TRUE(any_contains(seen, "2 of 2")) << seen.back();

  // On disk: two sound, smaller copies under their own names; inputs as they were.
  EXPECT_EQ(tree(out), (std::vector<std::string>{"first scan.pdf", "second #2.pdf"}));
  int64_t before = 0, after = 0;
  for (const auto& file : files) {
    const fs::path made = out / file.filename();
    ASSERT_TRUE(fs::exists(made)) << made;
    EXPECT_TRUE(is_sound_pdf(made)) << made;
    EXPECT_LT(size_of(made), size_of(file)) << made;
    before += size_of(file);
    after += size_of(made);
  }
  expect_untouched(files[0], first_before);
  expect_untouched(files[1], second_before);
  EXPECT_EQ(tree(in), (std::vector<std::string>{"first scan.pdf", "second #2.pdf"})) << "nothing left beside the inputs";

  // The page's figures are the disk's.
  const util::Json figures = stats(walk);
  EXPECT_EQ(figures.value("Compressed", ""), "2") << figures.dump();
  const long percent = std::lround(static_cast<double>(before - after) * 100.0 / static_cast<double>(before));
  EXPECT_EQ(figures.value("You saved", ""), std::to_string(percent) + "%") << figures.dump();
  const auto rows = walk.texts(".result-rows li");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("first scan.pdf"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("second #2.pdf"), std::string::npos) << rows[1];
}

// When no file could be compressed, the page still names each one with why,
// so the user knows which file to look at.
TEST(PdfCompressWalk, WhenEveryFileFailsEachIsNamedWithItsReason) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "papers";
  fs::create_directories(in);
  const fs::path broken = in / "broken.pdf";
  const fs::path plain = in / "notes.pdf";
  test_support::write_file(broken, "%PDF-1.4\nthis is not a PDF body at all\n");
  test_support::write_file(plain, "just some words, named like a PDF\n");
  add_files_and_continue(walk, {broken, plain});
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "failure") << walk.text(".wizard-body");
  walk.screenshot("pdf-compress-every-file-failed");
  EXPECT_EQ(walk.texts(".result-list-title"), std::vector<std::string>{"Skipped"});
  EXPECT_EQ(walk.texts(".result-row-title"), (std::vector<std::string>{"broken.pdf", "notes.pdf"}));
  const std::vector<std::string> details = walk.texts(".result-row-detail");
  ASSERT_EQ(details.size(), 2U);
  for (const std::string& detail : details) {
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(detail.find(in.string()), std::string::npos) << "no full path in the reason: " << detail;
  }
  EXPECT_EQ(test_support::read_file(broken), "%PDF-1.4\nthis is not a PDF body at all\n");
}

TEST(PdfCompressWalk, CancelShowsWhatIsLeftAndResumeFinishesIt_WithHoldingGsStandIn) {
  const Pdfs& made = pdfs();
  PageWalk walk;
  const fs::path in = walk.scratch() / "papers";
  HoldingGs gs(2, walk.scratch() / "release");  // b.pdf, the second file
  const std::vector<fs::path> files = {copy_to(made.text, in / "a.pdf"), copy_to(made.text, in / "b.pdf")};
  std::vector<FileState> states;
  for (const auto& file : files) states.push_back(file_state(file));

  add_files_and_continue(walk, files);
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  // The default destination: a suffixed copy beside each original.
  EXPECT_NE(walk.text("[data-destination-card]").find("-compressed"), std::string::npos);
  ASSERT_TRUE(walk.next());

  // The job holds at the second file; the running view says where it is.
  ASSERT_TRUE(walk.wait_for("[data-running-card] [data-progress-field=current-file]", "b.pdf", kJobMs))
      << walk.text(".wizard-body");
  ASSERT_TRUE(walk.wait_for("[data-running-card] [data-progress-field=batch-count]", "2 of 2"))
      << walk.text("[data-running-card]");
  EXPECT_EQ(walk.text("[data-progress-field=stat-completed]"), "1");
  walk.screenshot("pdf-compress-5-running");

  ASSERT_EQ(walk.click_action("cancel-job", "[data-running-card]"), "");
  ASSERT_EQ(walk.wait_for_results(kJobMs), "cancelled") << walk.text(".wizard-body");
  EXPECT_EQ(walk.text(".results-title"), "Process cancelled");
  EXPECT_EQ(walk.text(".results-subtitle"), "You stopped the compression. 1 of 2 files were completed.");
  EXPECT_EQ(walk.text(".results-resume p"), "You have 1 file that was not processed.");
  const util::Json figures = stats(walk);
  EXPECT_EQ(figures.value("Completed", "").substr(0, 2), "1 ") << figures.dump();
  EXPECT_EQ(figures.value("Not processed", "").substr(0, 2), "1 ") << figures.dump();
  walk.screenshot("pdf-compress-6-cancelled");
  EXPECT_EQ(tree(in), (std::vector<std::string>{"a-compressed.pdf", "a.pdf", "b.pdf"}))
      << "the stopped file leaves nothing behind";
  const FileState first_output = file_state(in / "a-compressed.pdf");

  gs.release();
  ASSERT_EQ(walk.click_action("results-resume", ".results-resume"), "");
  ASSERT_TRUE(walk.wait_for("[data-results-outcome=success]", "", kJobMs)) << walk.text(".wizard-body") << gs.log();
  walk.screenshot("pdf-compress-7-resumed");
  EXPECT_EQ(tree(in), (std::vector<std::string>{"a-compressed.pdf", "a.pdf", "b-compressed.pdf", "b.pdf"}))
      << "only the file left over ran again";
  expect_untouched(in / "a-compressed.pdf", first_output);
  EXPECT_TRUE(is_sound_pdf(in / "b-compressed.pdf"));
  for (size_t i = 0; i < files.size(); ++i) expect_untouched(files[i], states[i]);
}

TEST(PdfCompressWalk, ASecondStartWhileOneRunsIsRefusedAndTheFirstGoesOn_WithHoldingGsStandIn) {
  const Pdfs& made = pdfs();
  PageWalk walk;
  const fs::path in = walk.scratch() / "papers";
  HoldingGs gs(1, walk.scratch() / "release");
  const fs::path held = copy_to(made.text, in / "held.pdf");
  const fs::path other = copy_to(made.text, walk.scratch() / "other" / "pages.pdf");

  add_files_and_continue(walk, {held});
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for("[data-running-card] [data-progress-field=current-file]", "held.pdf", kJobMs));

  // Another tool's start reaches the core while the compression runs.
  ASSERT_TRUE(walk.open_tool("pdf_split"));
  walk.drop({other});
  ASSERT_TRUE(walk.wait_for(".input-entry", "pages.pdf"));
  for (int i = 0; i < 4 && walk.step() != "running" && walk.step() != "results"; ++i) {
    ASSERT_TRUE(walk.next());
  }
  ASSERT_EQ(walk.wait_for_results(), "failure") << walk.text(".wizard-body");
  EXPECT_EQ(walk.text(".results-error-text"), "Another job is already running.");
  walk.screenshot("pdf-compress-8-second-start-refused");

  // The first job is untouched by the refusal and ends normally.
  ASSERT_TRUE(walk.open_tool("pdf_compress"));
  EXPECT_EQ(walk.step(), "running");
  gs.release();
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body") << gs.log();
  EXPECT_TRUE(is_sound_pdf(in / "held-compressed.pdf"));
  EXPECT_EQ(tree(walk.scratch() / "other"), (std::vector<std::string>{"pages.pdf"})) << "the refused job made nothing";
}

}  // namespace
