// Typing into the page in the real window at 20 ms a key, on the real
// keyboard and mouse through X: what was typed reaches the job request whole,
// even when the next click comes right after the last key.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "page_walk.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

constexpr int kMsPerKey = 20;
constexpr int kJobMs = 300000;

// The id of the focused element, "" for none or the page itself.
std::string focused_id(PageWalk& walk) {
  const util::Json id = walk.script("const a = document.activeElement; return a && a.id ? a.id : '';");
  return id.is_string() ? id.get<std::string>() : id.dump();
}

TEST(TypingWalk, AFolderTypedIntoChangeDestinationThenTabAndDoneIsSavedWhole) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "in";
  const fs::path out = walk.scratch() / "typed here" / "split pages-2024_final.v2";
  fs::create_directories(in);
  fs::create_directories(out);
  const fs::path pdf = pdf_fixtures::make_text_pdf(in / "letter.pdf");

  ASSERT_TRUE(walk.open_tool("pdf_split"));
  walk.drop({pdf});
  ASSERT_TRUE(walk.wait_for(".input-entry", "letter.pdf"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");

  ASSERT_EQ(walk.x_click("[data-destination-card] button"), "");
  ASSERT_TRUE(walk.wait_for("#destination-output-dir"));
  const auto done = walk.screen_point(".overlay-panel .overlay-controls .primary-button");
  ASSERT_TRUE(done);
  ASSERT_EQ(walk.x_click("#destination-output-dir"), "");
  ASSERT_TRUE(walk.x_key("a", true));
  ASSERT_TRUE(walk.x_key("BackSpace"));
  // The last key, Tab and the click on Done leave one after the other, as
  // fast as a user's hand: nothing waits for the page in between.
  ASSERT_TRUE(walk.x_type(out.string(), kMsPerKey));
  ASSERT_TRUE(walk.x_key("Tab"));
  walk.x_click_at(*done);

  ASSERT_TRUE(walk.script("return !!(await __until(() => !document.querySelector('#destination-output-dir'), 60000));") ==
              true);
  EXPECT_TRUE(walk.wait_for("[data-destination-card]", "Save everything into " + out.string() + "."))
      << walk.text("[data-destination-card]");
  EXPECT_NE(focused_id(walk), "tool-search");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  const auto requests = walk.run_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.back().options.at("destination_folder"), out.string());
  ASSERT_TRUE(requests.back().output_dir);
  EXPECT_EQ(requests.back().output_dir->string(), out.string());
  EXPECT_FALSE(fs::is_empty(out));
}

TEST(TypingWalk, ATitleTypedIntoTheVideoEditorThenDoneArrivesWholeInTheRequest) {
  PageWalk walk;
  const fs::path in = walk.scratch() / "clips";
  const fs::path clip = in / "beach.mp4";
  fs::create_directories(in);
  ASSERT_TRUE(video_fixtures::make_clip(clip, video_fixtures::kClipWidth, video_fixtures::kClipHeight, true, 1.0));

  ASSERT_TRUE(walk.open_tool("video_edit"));
  walk.drop({clip});
  ASSERT_TRUE(walk.wait_for(".input-entry", "beach.mp4"));
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 60000));"),
            true);
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.click("[data-action=open-video-edit-sequence]"), "");
  ASSERT_TRUE(walk.wait_for(".video-edit-overlay"));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(walk.click("[data-card-position=\"0\"] [aria-label=\"Remove\"]"), "");
  ASSERT_EQ(walk.click("[data-action=add-video-edit-operation][data-kind=text_titles]"), "");
  ASSERT_EQ(walk.click("[data-card-position=\"0\"] [aria-label=\"Settings\"]"), "");
  ASSERT_TRUE(walk.wait_for("#video-edit-title-text-0"));
  const auto done = walk.screen_point(".video-edit-overlay .overlay-controls .primary-button");
  ASSERT_TRUE(done);

  const std::string title = "Hello Walk, typed at twenty milliseconds a key";
  ASSERT_EQ(walk.x_click("#video-edit-title-text-0"), "");
  ASSERT_TRUE(walk.x_key("a", true));
  ASSERT_TRUE(walk.x_key("BackSpace"));
  ASSERT_TRUE(walk.x_type(title, kMsPerKey));
  walk.x_click_at(*done);

  ASSERT_TRUE(walk.wait_for("[data-sequence-line]", "Text titles"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  const auto requests = walk.run_requests();
  ASSERT_EQ(requests.size(), 1u);
  const util::Json operations = util::Json::parse(requests.back().options.at("operations"));
  ASSERT_EQ(operations.size(), 1u) << operations.dump();
  EXPECT_EQ(operations[0].value("text", std::string()), title) << operations.dump();
}

// While a dialog is open the sidebar behind it is a strip of plain backdrop
// at its right edge: the web view once drew the sidebar's scroll thumb there,
// above the backdrop, and repainted that strip every frame while the dialog
// stayed open, keys typed into the dialog's field waiting behind it.
TEST(TypingWalk, TheSidebarBehindAnOpenDialogDrawsNoScrollThumb) {
  PageWalk walk;
  const fs::path pdf = pdf_fixtures::make_text_pdf(walk.scratch() / "letter.pdf");
  ASSERT_TRUE(walk.open_tool("pdf_split"));
  walk.drop({pdf});
  ASSERT_TRUE(walk.wait_for(".input-entry", "letter.pdf"));
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  // The sidebar is taller than the window, so it has a thumb to draw.
  ASSERT_EQ(walk.script("const s = document.querySelector('.sidebar'); return s.scrollHeight > s.clientHeight + 100;"),
            true);
  ASSERT_EQ(walk.x_click("[data-destination-card] button"), "");
  ASSERT_TRUE(walk.wait_for("#destination-output-dir"));
  ASSERT_EQ(walk.x_click("#destination-output-dir"), "");
  ASSERT_TRUE(walk.x_type("/tmp", kMsPerKey));

  // The sidebar's right padding, in the view's pixels (the snapshot's).
  const util::Json strip = walk.script(R"(const s = document.querySelector('.sidebar');
    const b = s.getBoundingClientRect(), pad = parseFloat(getComputedStyle(s).paddingRight);
    return { left: Math.ceil(b.right - pad) + 1, right: Math.floor(b.right) - 2, top: Math.ceil(b.top) + 4,
             bottom: Math.floor(Math.min(b.bottom, innerHeight)) - 4, scale: devicePixelRatio };)");
  ASSERT_TRUE(strip.is_object()) << strip.dump();
  const fs::path shot = walk.screenshot("typing-dialog-sidebar-edge");
  ASSERT_FALSE(shot.empty());
  cairo_surface_t* image = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const double scale = strip["scale"].get<double>();
  const int left = static_cast<int>(strip["left"].get<double>() * scale);
  const int right = static_cast<int>(strip["right"].get<double>() * scale);
  const int top = static_cast<int>(strip["top"].get<double>() * scale);
  const int bottom = std::min(static_cast<int>(strip["bottom"].get<double>() * scale),
                              cairo_image_surface_get_height(image) - 1);
  ASSERT_LT(left, right) << strip.dump();
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const auto pixel = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(data + y * stride)[x]; };
  const auto far = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 6) return true;
    return false;
  };
  // Each row of the strip is the colour of its own first pixel.
  int off = 0;
  for (int y = top; y <= bottom; ++y)
    for (int x = left + 1; x <= right; ++x) off += far(pixel(x, y), pixel(left, y));
  cairo_surface_destroy(image);
  EXPECT_EQ(off, 0) << "pixels of the strip x " << left << ".." << right << ", y " << top << ".." << bottom
                    << " unlike their row, in " << shot;
}

}  // namespace
