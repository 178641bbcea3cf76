// The duplicate finder walked in the real window with the real core: two folders
// made here with copies of a picture and of a text file, a scan, a filtered
// clean-up confirmed from the page, and a check on disk that exactly the
// confirmed copies went and every keeper and unconfirmed copy stayed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "page_walk.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

void set_mtime(const fs::path& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every regular file below `root`, relative, with its content.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = test_support::read_file(entry.path());
  }
  return out;
}

struct Tree {
  fs::path photos;
  fs::path backup;
  std::map<std::string, std::string> before;  // below scratch
};

// Three copies of a picture (the one in photos the newest), two of a text file,
// and two pictures of equal size but different content.
Tree make_tree(const fs::path& scratch) {
  Tree tree{scratch / "photos", scratch / "backup", {}};
  const std::string picture(3000, 'p');
  const std::string text(700, 't');
  test_support::write_file(tree.photos / "beach.jpg", picture);
  test_support::write_file(tree.backup / "beach copy.jpg", picture);
  test_support::write_file(tree.backup / "old" / "BEACH.JPG", picture);
  test_support::write_file(tree.photos / "notes.txt", text);
  test_support::write_file(tree.backup / "notes.txt", text);
  test_support::write_file(tree.photos / "sunset.jpg", std::string(3000, 's'));
  test_support::write_file(tree.backup / "sunrise.jpg", std::string(3000, 'r'));
  set_mtime(tree.photos / "beach.jpg", 1'700'000'300);
  set_mtime(tree.backup / "beach copy.jpg", 1'700'000'200);
  set_mtime(tree.backup / "old" / "BEACH.JPG", 1'700'000'100);
  set_mtime(tree.photos / "notes.txt", 1'700'000'000);
  set_mtime(tree.backup / "notes.txt", 1'700'000'500);
  tree.before = files_below(scratch);
  return tree;
}

/// Chooses both folders, scans them with the real core and goes on to the clean-up screen.
void scan_to_cleanup(PageWalk& walk, const Tree& tree) {
  ASSERT_TRUE(walk.open_tool("duplicate_file_finder"));
  walk.drop({tree.photos, tree.backup});
  ASSERT_TRUE(walk.wait_for(".input-entry", "backup"));
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();
  ASSERT_TRUE(walk.wait_for(".dup-summary-title", "Duplicates found"));
  EXPECT_EQ(walk.texts(".dup-figure-value"), (std::vector<std::string>{"2", "3", "6.5 KB"}));
  walk.screenshot("duplicates-summary");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
}

TEST(DuplicateFinderWalk, ConfirmedDeleteRemovesExactlyTheConfirmedCopies) {
  PageWalk walk;
  const Tree tree = make_tree(walk.scratch());
  scan_to_cleanup(walk, tree);

  // Pictures only: the text copies are left out of the plan.
  ASSERT_EQ(walk.click("[data-action=\"choose-duplicate-scope\"][data-file-scope=\"images\"]"), "");
  ASSERT_TRUE(walk.wait_for(".dup-live-total", "2 files will be deleted"));
  ASSERT_EQ(walk.click_action("toggle-duplicate-groups"), "");
  ASSERT_TRUE(walk.wait_for(".dup-groups[open] .dup-file.is-keeper", (tree.photos / "beach.jpg").string()));
  walk.screenshot("duplicates-cleanup");

  // The confirmation alone, then Cancel, changes nothing.
  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-dup-confirm]", "2 files will be deleted"));
  walk.screenshot("duplicates-confirm");
  ASSERT_EQ(walk.click_action("cancel-duplicate-confirm"), "");
  walk.spin(300);
  EXPECT_EQ(walk.step(), "destination");
  EXPECT_EQ(files_below(walk.scratch()), tree.before);

  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-dup-confirm]"));
  ASSERT_EQ(walk.click_action("accept-duplicate-confirm"), "");
  EXPECT_EQ(walk.wait_for_results(), "success");
  EXPECT_TRUE(walk.wait_for(".results-subtitle", "Cleanup complete. 2 duplicate file(s) removed.")) << walk.text(".results-subtitle");
  walk.screenshot("duplicates-results");

  std::map<std::string, std::string> expected = tree.before;
  expected.erase("backup/beach copy.jpg");
  expected.erase("backup/old/BEACH.JPG");
  EXPECT_EQ(files_below(walk.scratch()), expected);
}

TEST(DuplicateFinderWalk, ConfirmedMoveCarriesTheCopiesIntoTheChosenFolder) {
  PageWalk walk;
  const Tree tree = make_tree(walk.scratch());
  const fs::path moved = walk.home() / "moved duplicates";
  fs::create_directories(moved);
  scan_to_cleanup(walk, tree);

  ASSERT_EQ(walk.script("const s = document.querySelector('#duplicate-action'); s.value = 'move';"
                        " s.dispatchEvent(new Event('change', { bubbles: true })); return true;"),
            util::Json(true));
  ASSERT_TRUE(walk.wait_for("[data-wizard-hint]", "Choose a folder to move duplicates into."));
  ASSERT_EQ(walk.click_action("choose-duplicate-move-folder"), "");
  ASSERT_TRUE(walk.answer_file_chooser({moved}));
  ASSERT_TRUE(walk.wait_for(".dup-summary-card", "Move duplicates to " + moved.string()))
      << walk.text(".dup-summary-card") << " | " << walk.script("return document.querySelector('#duplicate-move-folder')?.value ?? null;").dump();
  ASSERT_TRUE(walk.wait_for(".dup-live-total", "3 files will be moved"));

  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-dup-confirm]", "3 files will be moved"));
  ASSERT_EQ(walk.click_action("accept-duplicate-confirm"), "");
  EXPECT_EQ(walk.wait_for_results(), "success");
  walk.screenshot("duplicates-move-results");

  // The older text copy is the one moved: the newest of each group stays.
  std::map<std::string, std::string> expected = tree.before;
  expected.erase("backup/beach copy.jpg");
  expected.erase("backup/old/BEACH.JPG");
  expected.erase("photos/notes.txt");
  EXPECT_EQ(files_below(walk.scratch()), expected);
  EXPECT_EQ(files_below(moved), (std::map<std::string, std::string>{
                                    {"beach copy.jpg", std::string(3000, 'p')},
                                    {"BEACH.JPG", std::string(3000, 'p')},
                                    {"notes.txt", std::string(700, 't')},
                                }));
}

}  // namespace
