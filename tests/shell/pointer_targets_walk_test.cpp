// What a user aims the real mouse at in the real window stays there: the
// wizard's Next button when its hint goes, the rearrange toolbar's buttons on
// one row, rows and their buttons beside the web view's own scroll bar (which
// is drawn over the right edge of what scrolls and takes clicks there), the
// update buttons when a message comes, and the browser sign-in check when the
// sign-in helper's result comes. Each screen is saved in both looks.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_fixtures.h"
#include "page_walk.h"
#include "tools/pdf_tool_fixtures.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;
using Point = std::pair<int, int>;

std::string js(const std::string& text) { return util::Json(text).dump(); }

/// The screen point `inset` px in from the right edge of the first visible
/// match of `selector`, at its middle height (scrolled into view first).
std::optional<Point> right_edge(PageWalk& walk, const std::string& selector, int inset) {
  const auto middle = walk.screen_point(selector);
  if (!middle) return std::nullopt;
  const util::Json width = walk.script("return __first(" + js(selector) + ").getBoundingClientRect().width;");
  if (!width.is_number()) return std::nullopt;
  return Point{middle->first + static_cast<int>(width.get<double>() / 2) - inset, middle->second};
}

/// Clicks `point` with the real mouse, then the middle of `sentinel` (somewhere
/// a click changes nothing), and answers whether the page got the first click
/// inside the first visible match of `target`. The page sees clicks in order,
/// so once the sentinel's has come, the first one has come too or never will.
bool click_lands_in(PageWalk& walk, Point point, const std::string& target, const std::string& sentinel) {
  walk.script(R"(window.__walkClicks = [];
    if (!window.__walkClicksHooked) {
      window.__walkClicksHooked = true;
      document.addEventListener('click', (event) => window.__walkClicks.push(event.target), { capture: true });
    }
    return null;)");
  walk.x_click_at(point);
  const auto safe = walk.screen_point(sentinel);
  if (!safe) return false;
  walk.x_click_at(*safe);
  const util::Json landed = walk.script("const sentinel = __first(" + js(sentinel) + "); const target = __first(" + js(target) + R"();
    const came = await __until(() => window.__walkClicks.includes(sentinel), 60000);
    if (!came) return 'the sentinel click never came';
    const first = window.__walkClicks[0];
    return first !== sentinel && !!target && target.contains(first);)");
  EXPECT_TRUE(landed.is_boolean()) << landed.dump();
  return landed == true;
}

/// How many rows the boxes of `selector` stand on.
int rows_of(PageWalk& walk, const std::string& selector) {
  const util::Json rows = walk.script("return new Set(__all(" + js(selector) +
                                      ").map((el) => Math.round(el.getBoundingClientRect().top))).size;");
  return rows.is_number() ? rows.get<int>() : -1;
}

/// Whether the first visible match of `selector` scrolls.
bool scrolls(PageWalk& walk, const std::string& selector) {
  return walk.script("const el = __first(" + js(selector) + "); return !!el && el.scrollHeight > el.clientHeight;") == true;
}

TEST(PointerTargetsWalk, TheNextButtonTakesAClickAimedAtItWhileItsHintShowed) {
  PageWalk walk;
  ASSERT_TRUE(walk.open_tool("media_download"));
  ASSERT_TRUE(walk.wait_for("[data-wizard-hint]", "Paste at least one link to continue."));
  walk.screenshots_in_both_looks("pointer-targets-1-hint");
  const auto aimed = walk.screen_point(".wizard-footer [data-action=wizard-next]");
  ASSERT_TRUE(aimed);

  ASSERT_TRUE(walk.type_into("#media-url-input", "https://media.example/watch?v=1"));
  ASSERT_EQ(walk.script("return !!(await __until(() => !document.querySelector('[data-wizard-hint]'), 60000));"), true);
  walk.x_click_at(*aimed);
  EXPECT_TRUE(walk.wait_for_step("options")) << "the click aimed at Next missed it; the step is " << walk.step();
}

TEST(PointerTargetsWalk, CombineRowsAndTheToolbarStayWholeBesideTheScrollBar) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "parts";
  fs::create_directories(in);
  const fs::path first = pdf_tool_fixtures::make_pages_pdf(in / "part 01.pdf", 1, "One");
  std::vector<fs::path> parts = {first};
  for (int i = 2; i <= 30; ++i) {
    parts.push_back(in / ("part " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".pdf"));
    fs::copy_file(first, parts.back());
  }
  ASSERT_TRUE(walk.open_tool_with("pdf_merge", parts));
  ASSERT_EQ(walk.step(), "order");

  // The read-only order: a click at a row's right edge reaches the row.
  ASSERT_TRUE(scrolls(walk, ".order-list"));
  const auto order_edge = right_edge(walk, ".order-row", 3);
  ASSERT_TRUE(order_edge);
  EXPECT_TRUE(click_lands_in(walk, *order_edge, ".order-row", ".order-count")) << "the scroll bar took the click";
  walk.screenshots_in_both_looks("pointer-targets-2-order");

  ASSERT_EQ(walk.click_action("open-merge-rearrange"), "");
  ASSERT_TRUE(walk.wait_for(".merge-toolbar"));
  EXPECT_EQ(rows_of(walk, ".merge-toolbar-button"), 1);
  ASSERT_TRUE(scrolls(walk, ".overlay-body"));
  const std::string third = ".merge-row[data-merge-row=\"2\"]";
  const auto row_edge = right_edge(walk, third, 3);
  ASSERT_TRUE(row_edge);
  EXPECT_TRUE(click_lands_in(walk, *row_edge, third, ".overlay-title")) << "the scroll bar took the click";
  EXPECT_TRUE(walk.wait_for(third + ".is-selected")) << "a click at the row's right edge selects it";
  walk.screenshots_in_both_looks("pointer-targets-3-rearrange");

  // A smaller screen: the toolbar still keeps one row.
  walk.resize(1280, 720);
  ASSERT_EQ(walk.script("return !!(await __until(() => innerWidth === 1280, 60000));"), true);
  EXPECT_EQ(rows_of(walk, ".merge-toolbar-button"), 1);
  walk.screenshot("pointer-targets-4-rearrange-1280");
}

TEST(PointerTargetsWalk, TheAudioEditSequenceRemoveButtonTakesAClickAtItsRightEdge) {
  const audio_fixtures::Tones& tones = audio_fixtures::tones();
  PageWalk walk;
  const fs::path take = video_fixtures::copy_to(tones.wav, walk.scratch() / "take.wav");
  ASSERT_TRUE(walk.open_tool_with("audio_edit", {take}));
  ASSERT_EQ(walk.step(), "options");
  ASSERT_EQ(walk.click_action("open-audio-edit-sequence"), "");
  ASSERT_TRUE(walk.wait_for(".audio-edit-overlay .audio-edit-card"));
  ASSERT_TRUE(scrolls(walk, ".audio-edit-overlay .overlay-body"));
  const std::size_t cards = walk.texts(".audio-edit-card").size();
  ASSERT_GE(cards, 2u);
  walk.screenshots_in_both_looks("pointer-targets-5-audio-sequence");

  const std::string remove = ".audio-edit-card [aria-label=Remove]";
  const auto edge = right_edge(walk, remove, 3);
  ASSERT_TRUE(edge);
  EXPECT_TRUE(click_lands_in(walk, *edge, remove, ".audio-edit-overlay .overlay-title")) << "the scroll bar took the click";
  EXPECT_EQ(walk.script("return !!(await __until(() => __all('.audio-edit-card').length === " +
                        std::to_string(cards - 1) + ", 60000));"),
            true);
}

TEST(PointerTargetsWalk, TheUpdateButtonsStayWhenAMessageComes) {
  PageWalk walk;
  ASSERT_EQ(walk.click(".sidebar [data-tool-id=settings]"), "");
  ASSERT_TRUE(walk.wait_for(".settings-screen"));
  ASSERT_EQ(walk.click("[data-action=settings-tab][data-tab-id=updates]"), "");
  const std::string check = "[data-action=check-update]";
  const auto before = walk.screen_point(check);
  ASSERT_TRUE(before);
  ASSERT_EQ(walk.x_click("[data-action=open-update-log]"), "");
  ASSERT_TRUE(walk.wait_for("[data-settings-update-message]", "The update log is not available on this computer yet."));
  EXPECT_EQ(walk.screen_point(check), before);
  walk.screenshots_in_both_looks("pointer-targets-6-updates");
}

TEST(PointerTargetsWalk, TheBrowserCheckStaysWhenTheSignInHelpersResultComes) {
  PageWalk walk;
  ASSERT_EQ(walk.click(".sidebar [data-tool-id=settings]"), "");
  ASSERT_TRUE(walk.wait_for(".settings-screen"));
  ASSERT_EQ(walk.click("[data-action=settings-tab][data-tab-id=media]"), "");
  const std::string browser = "[data-action=check-media-browser-cookies]";
  const auto before = walk.screen_point(browser);
  ASSERT_TRUE(before);
  ASSERT_EQ(walk.x_click("[data-action=check-media-js-runtime]"), "");
  // The core's own answer, whatever this machine has.
  ASSERT_TRUE(walk.wait_for("[data-media-check-result=bun]"));
  ASSERT_EQ(walk.script("return !!(await __until(() => !document.querySelector('[data-settings-card=access] [aria-busy]'), 60000));"),
            true);
  EXPECT_EQ(walk.screen_point(browser), before) << walk.text("[data-media-check-result=bun]");
  walk.screenshots_in_both_looks("pointer-targets-7-media-checks");
}

}  // namespace
