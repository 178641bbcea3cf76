// Downloading from the page in the real window: two links pasted into the
// link box, plain file names asked for, a folder picked in the window's own
// chooser, the job run on the real yt-dlp against a local server, and what
// landed on disk compared with what the server holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_state.h"
#include "page_walk.h"
#include "test_support.h"
#include "tools/media_download_fixtures.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::tree;
using media_download_fixtures::media_files;
using media_download_fixtures::MediaServer;
using page_walk::PageWalk;

// Three minutes for one job. wait_for_results spends it inside the page and returns an empty
// string when it runs out, so a hung download fails the comparison with "success" and prints the
// wizard's text.
constexpr int kJobMs = 180000;

// Reads the figures on the results view into one object, label to value, both as text with runs of
// white space collapsed. Only visible figures count, and of two with the same label the later one
// wins. The values stay strings, so the tests compare with "2" and not 2, and a missing label
// reads as an empty string.
util::Json stats(PageWalk& walk) {
  return walk.script(R"(
    const out = {};
    for (const s of __all('.results-stat')) {
      out[__text(s.querySelector('.results-stat-label'))] = __text(s.querySelector('.results-stat-value'));
    }
    return out;)");
}

// Walks the whole path by hand, with a quality card and plain names chosen on the options step.
// Three filled lines are pasted but two links are expected at the end: the repeated first link and
// the blank line must count for nothing in "Links finished" and on disk.
TEST(MediaDownloadWalk, TwoPastedLinksAreSavedWithPlainNamesIntoAChosenFolder) {
  // yt-dlp must reach the local server and nothing else.
  test_support::ScopedEnv proxies[] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                       {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                       {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
  // Browser cookies are kept out of the run in the same way. The variables are changed before the
  // server and the window exist, and locals go in reverse order, so the old values return only
  // after both have ended.
  test_support::ScopedEnv cookies{"QUARRENDEL_YTDLP_COOKIES_BROWSER", std::nullopt};
  MediaServer server;
  PageWalk walk;
  const fs::path out = walk.scratch() / "downloads";
  fs::create_directories(out);
  const std::string first = server.url("files", "Ünïcode clip!.webm");
  const std::string second = server.url("slow", "clip.mp4");

  ASSERT_TRUE(walk.open_tool("media_download"));
  ASSERT_EQ(walk.step(), "input");
  // Typed as a user pastes: a blank line and the first link again in between.
  const util::Json typed = walk.script(
      "const box = document.querySelector('#media-url-input'); box.focus(); box.value = " +
      util::Json(first + "\n\n  " + first + "\n" + second + "\n").dump() +
      "; box.dispatchEvent(new Event('input', { bubbles: true })); return true;");
  ASSERT_EQ(typed, true) << typed.dump();
  walk.screenshot("media-download-0-links");
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "options");
  EXPECT_EQ(walk.text(".media-quality-card[aria-checked=true] .media-quality-label"), "Best quality");
  ASSERT_EQ(walk.click(".media-quality-card[data-preset-id=balanced]"), "");
  ASSERT_TRUE(walk.wait_for(".media-quality-card[data-preset-id=balanced][aria-checked=true]"));
  // The click toggles the box and the script returns its new state, so true also proves that plain
  // names were off before.
  ASSERT_EQ(walk.script("const c = document.querySelector('#media-safe-filenames'); c.click(); return c.checked;"), true);
  walk.screenshot("media-download-1-options");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  ASSERT_EQ(walk.click_action("open-destination-overlay"), "");
  ASSERT_EQ(walk.click_action("choose-output-dir"), "");
  // The window's own dialog is outside the page, so no script can reach it; it is answered through
  // GTK. The waits that follow let the page take in the folder before the overlay is closed.
  ASSERT_TRUE(walk.answer_file_chooser({out}));
  ASSERT_TRUE(walk.wait_for("#media-output-dir"));
  EXPECT_EQ(walk.script("return document.querySelector('#media-output-dir').value;"), out.string());
  ASSERT_EQ(walk.click_action("close-destination-overlay"), "");
  ASSERT_TRUE(walk.wait_for(".wizard-body", "Save everything into " + out.string()));
  walk.screenshot("media-download-2-destination");
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Download");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("media-download-3-results");
  const util::Json figures = stats(walk);
  EXPECT_EQ(figures.value("Files saved", ""), "2") << figures.dump();
  EXPECT_EQ(figures.value("Links finished", ""), "2") << figures.dump();

  // On disk: both files under their plain names, byte for byte what the
  // server holds, and nothing else left in the folder.
  EXPECT_EQ(tree(out), (std::vector<std::string>{"_n_code_clip____n_code_clip__.webm", "clip__clip_.mp4"}));
  // With plain names each character outside the simple set becomes one underscore. "clip [clip]"
  // turns into "clip__clip_": two for the space and the opening bracket, one for the closing
  // bracket. In the same way "Ünïcode clip!" starts as "_n_code_clip_". The server's file keeps
  // its real name, so the two sides are read under different names.
  EXPECT_EQ(test_support::read_file(out / "_n_code_clip____n_code_clip__.webm"),
            test_support::read_file(media_files().root / "Ünïcode clip!.webm"));
  EXPECT_EQ(test_support::read_file(out / "clip__clip_.mp4"), test_support::read_file(media_files().root / "clip.mp4"));
}

// One link that works and one that the server answers with 404. The options are left as they come,
// so the saved file shows the name given without plain names.
TEST(MediaDownloadWalk, AGoodLinkAndADeadOneEndInThePartialViewThatNamesTheDeadLink) {
  test_support::ScopedEnv proxies[] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                       {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                       {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
  test_support::ScopedEnv cookies{"QUARRENDEL_YTDLP_COOKIES_BROWSER", std::nullopt};
  MediaServer server;
  PageWalk walk;
  const fs::path out = walk.scratch() / "downloads";
  fs::create_directories(out);
  const std::string good = server.url("files", "clip.mp4");
  const std::string dead = server.url("files", "gone.mp4");

  ASSERT_TRUE(walk.open_tool("media_download"));
  ASSERT_TRUE(walk.type_into("#media-url-input", good + "\n" + dead + "\n"));
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_EQ(walk.click_action("open-destination-overlay"), "");
  ASSERT_EQ(walk.click_action("choose-output-dir"), "");
  ASSERT_TRUE(walk.answer_file_chooser({out}));
  ASSERT_TRUE(walk.wait_for("#media-output-dir"));
  ASSERT_EQ(walk.click_action("close-destination-overlay"), "");
  ASSERT_TRUE(walk.wait_for(".wizard-body", "Save everything into " + out.string()));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  // The outcome attribute says "success" for a partial run too, so the line above cannot tell the
  // two apart. The card's is-partial class and its title do.
  ASSERT_TRUE(walk.wait_for(".results-card.is-partial .results-title", "Finished, with some files left out"))
      << walk.text(".results-card");
  walk.screenshot("media-download-4-results-partial");
  EXPECT_EQ(walk.text(".results-subtitle"), "Finished 1 link(s) and saved 1 file(s) in '" + out.string() + "'.");
  const util::Json figures = stats(walk);
  EXPECT_EQ(figures.value("Files saved", ""), "1") << figures.dump();
  EXPECT_EQ(figures.value("Skipped", ""), "1") << figures.dump();
  // The list must hold the dead link and nothing else: texts returns every visible match, so a row
  // for the finished link would fail here as well.
  EXPECT_EQ(walk.texts(".result-list .result-row-title"), std::vector<std::string>{dead});
  EXPECT_EQ(walk.texts(".result-list .result-row-detail"),
            std::vector<std::string>{"The file was not found on the server (HTTP 404)."});

  // Brackets and the space survive because plain names were not asked for; the first test gets
  // "clip__clip_.mp4" from the same file. The exact list also shows that the dead link left
  // nothing behind.
  EXPECT_EQ(tree(out), std::vector<std::string>{"clip [clip].mp4"});
  EXPECT_EQ(test_support::read_file(out / "clip [clip].mp4"), test_support::read_file(media_files().root / "clip.mp4"));

  // The dashboard's recent activity, read back from the core's log, calls the run partial too.
  ASSERT_EQ(walk.click(".sidebar [data-tool-id=\"dashboard\"]"), "");
  ASSERT_TRUE(walk.wait_for(".activity-row .row-title", "Download From URLs")) << walk.text(".dashboard");
  EXPECT_EQ(walk.text(".activity-row .badge"), "Partly completed") << walk.text(".activity-row");
  EXPECT_EQ(walk.texts(".activity-row .badge.tone-amber").size(), 1U);
  walk.script("document.querySelector('.activity-row').scrollIntoView({ block: 'center' }); return true;");
  walk.screenshot("media-download-5-dashboard-partial");
}

}  // namespace
