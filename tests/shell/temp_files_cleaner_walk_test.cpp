// The temporary files cleaner walked in the real window with the real core:
// a Balanced scan of a home, cache and temp folder made here, then a confirmed
// clean-up of the browser caches alone, checked on disk; then a scan whose
// figures leave out what the clean-up keeps (files in use, another user's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "page_walk.h"
#include "test_support.h"
#include "util/env.h"
#include "util/path_text.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

// Every entry below `root` (links not followed), as paths relative to it.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TempFilesCleanerWalk, ConfirmedBrowserCacheIsEmptiedAndEverythingElseStays) {
  PageWalk walk;
  const fs::path temp = util::env_raw("TMPDIR").value_or("");
  ASSERT_FALSE(temp.empty());
  // The walk points TMPDIR inside its own folder; cleaning it never reaches the real one.
  ASSERT_TRUE(util::path_starts_with(temp, walk.home().parent_path())) << temp;
  const fs::path cache = walk.home() / ".cache";
  const fs::path firefox = cache / "mozilla" / "firefox";
  const fs::path profile = firefox / "abc.default";
  const fs::path documents = walk.home() / "Documents";

  // Browser caches: a loose file, a profile folder with cache entries, a link
  // to the user's documents inside it and a link to the temp folder at the top.
  fs::create_directories(profile / "cache2" / "entries");
  test_support::write_file(firefox / "loose-cache", std::string(100, 'l'));
  test_support::write_file(profile / "cache2" / "entries" / "E1", std::string(2000, 'e'));
  fs::create_directories(documents);
  test_support::write_file(documents / "keep.txt", "mine");
  fs::create_directory_symlink(documents, profile / "docs-link");
  fs::create_directory_symlink(temp, firefox / "temp-link");
  // What no one confirmed: user temp and another program's cache.
  fs::create_directories(temp / "build-1");
  test_support::write_file(temp / "build-1" / "obj.o", std::string(1000, 'o'));
  test_support::write_file(temp / "loose.txt", std::string(500, 't'));
  fs::create_directories(cache / "someapp");
  test_support::write_file(cache / "someapp" / "blob", std::string(3000, 'b'));

  const std::vector<std::string> temp_before = tree(temp);
  const std::vector<std::string> documents_before = tree(documents);

  ASSERT_TRUE(walk.open_tool("temp_files_cleaner"));
  ASSERT_EQ(walk.click("[data-action=\"choose-temp-preset\"][data-preset=\"normal\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-preset=\"normal\"][aria-checked=\"true\"]"));
  walk.screenshot("temp-cleaner-depth");
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();
  ASSERT_TRUE(walk.wait_for(".temp-breakdown-row[data-temp-category=\"browser_cache\"]"));
  walk.screenshot("temp-cleaner-summary");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_EQ(walk.click_action("unselect-all-temp-cleanup-categories"), "");
  ASSERT_TRUE(walk.wait_for("[data-wizard-hint]", "Choose at least one category to clean up."));
  ASSERT_EQ(walk.click("#temp-cleanup-browser_cache"), "");
  ASSERT_TRUE(walk.wait_for("[data-temp-selection]", "1 category selected"));
  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-temp-confirm]", "1 category will be cleaned"));
  walk.screenshot("temp-cleaner-confirm");
  // The confirmation alone changes nothing.
  EXPECT_TRUE(fs::exists(firefox / "loose-cache"));

  ASSERT_EQ(walk.click_action("accept-temp-confirm"), "");
  ASSERT_EQ(walk.wait_for_results(), "success") << walk.text(".results-card");
  EXPECT_EQ(walk.text(".results-title"), "Cleanup complete");
  walk.screenshot("temp-cleaner-results");

  // The confirmed root is kept with its direct folder, emptied; links went, their targets did not.
  EXPECT_TRUE(fs::is_directory(firefox));
  EXPECT_EQ(tree(firefox), (std::vector<std::string>{"abc.default"}));
  EXPECT_EQ(tree(documents), documents_before);
  EXPECT_EQ(test_support::read_file(documents / "keep.txt"), "mine");
  EXPECT_EQ(tree(temp), temp_before);
  EXPECT_EQ(test_support::read_file(temp / "loose.txt"), std::string(500, 't'));
  EXPECT_EQ(test_support::read_file(cache / "someapp" / "blob"), std::string(3000, 'b'));
}

TEST(TempFilesCleanerWalk, TheFiguresLeaveOutWhatTheCleanUpKeepsAndSayItBeside) {
  PageWalk walk;
  const fs::path temp = util::env_raw("TMPDIR").value_or("");
  ASSERT_FALSE(temp.empty());
  ASSERT_TRUE(util::path_starts_with(temp, walk.home().parent_path())) << temp;
  const fs::path cache = walk.home() / ".cache";
  // Everything in the temp folder was written a moment ago: in use, so kept.
  test_support::write_file(temp / "session" / "socket-state", std::string(40'000, 's'));
  test_support::write_file(temp / "download.part", std::string(30'000, 'd'));
  // An application cache: the user's own blob goes, another user's file stays.
  test_support::write_file(cache / "someapp" / "blob", std::string(3000, 'b'));
  test_support::write_file(cache / "someapp" / "theirs.bin", std::string(9000, 't'));
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ASSERT_EQ(::chown((cache / "someapp" / "theirs.bin").c_str(), 12345, 12345), 0);
  const std::vector<std::string> temp_before = tree(temp);

  ASSERT_TRUE(walk.open_tool("temp_files_cleaner"));
  ASSERT_EQ(walk.click("[data-action=\"choose-temp-preset\"][data-preset=\"normal\"]"), "");
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();
  ASSERT_TRUE(walk.wait_for(".temp-breakdown-row[data-temp-category=\"user_temp\"]"));
  // The temp folder frees nothing, and says what it keeps; the cache frees its blob alone.
  EXPECT_EQ(walk.text("[data-temp-category=\"user_temp\"] .temp-breakdown-toggle > .temp-size"), "0 B");
  EXPECT_EQ(walk.text("[data-temp-category=\"user_temp\"] [data-temp-row-kept]"), "72 KB in use recently will be kept.");
  EXPECT_EQ(walk.text("[data-temp-category=\"app_caches\"] .temp-breakdown-toggle > .temp-size"), "4.0 KB");
  EXPECT_EQ(walk.text("[data-temp-category=\"app_caches\"] [data-temp-row-kept]"),
            "12 KB of other users' files will be kept.");
  EXPECT_TRUE(walk.wait_for("[data-temp-kept]", "in use recently and 12 KB of other users' files will be kept."))
      << walk.text("[data-temp-kept]");
  walk.screenshot("temp-cleaner-summary-kept");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  EXPECT_EQ(walk.script("return document.querySelector('#temp-cleanup-user_temp') === null;"), util::Json(true))
      << "nothing of it would go, so it is not offered";
  ASSERT_EQ(walk.click_action("unselect-all-temp-cleanup-categories"), "");
  ASSERT_EQ(walk.click("#temp-cleanup-app_caches"), "");
  ASSERT_TRUE(walk.wait_for("[data-temp-selection]", "1 category selected · 4.0 KB reclaimable"))
      << walk.text("[data-temp-selection]");
  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-temp-confirm]", "4.0 KB can be reclaimed")) << walk.text("[data-temp-confirm]");
  EXPECT_TRUE(walk.wait_for("[data-temp-confirm]", "12 KB of other users' files will be kept"));
  walk.screenshot("temp-cleaner-confirm-kept");

  ASSERT_EQ(walk.click_action("accept-temp-confirm"), "");
  ASSERT_EQ(walk.wait_for_results(), "success") << walk.text(".results-card");
  EXPECT_EQ(walk.texts(".results-stat"), (std::vector<std::string>{"Categories cleaned 1", "Space reclaimed 4.0 KB"}));
  walk.screenshot("temp-cleaner-kept-results");
  EXPECT_FALSE(fs::exists(cache / "someapp" / "blob"));
  EXPECT_EQ(test_support::read_file(cache / "someapp" / "theirs.bin"), std::string(9000, 't'));
  EXPECT_EQ(tree(temp), temp_before);
}

}  // namespace
