// Typing into the page in the real window at 20 ms a key, on the real
// keyboard and mouse through X: what was typed reaches the job request whole,
// even when the next click comes right after the last key.

#include <gtest/gtest.h>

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

}  // namespace
