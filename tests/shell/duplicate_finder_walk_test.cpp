// The duplicate finder walked in the real window with the real core: two folders
// made here with copies of a picture and of a text file, a scan, a filtered
// clean-up confirmed from the page, and a check on disk that exactly the
// confirmed copies went and every keeper and unconfirmed copy stayed; then
// files with two names each, where the page's figures are checked against
// the space the clean-up really freed; and the first step's notes on what the
// scan left out, from the core's own answer.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "page_walk.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/walk_fixtures.h"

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

// Each file below `root` by its identity, with its size: names of one file
// (hard links) are one entry.
std::map<std::pair<dev_t, ino_t>, int64_t> files_by_identity(const fs::path& root) {
  std::map<std::pair<dev_t, ino_t>, int64_t> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
      out[{info.st_dev, info.st_ino}] = static_cast<int64_t>(info.st_size);
  }
  return out;
}

TEST(DuplicateFinderWalk, WhatThePageSaysTheCleanUpFreesIsWhatItFrees) {
  PageWalk walk;
  const fs::path p = walk.scratch() / "p";
  const fs::path q = walk.scratch() / "q";
  // p/big.bin has a second name q/big-link.bin and a copy q/big-copy.bin made
  // earlier: the linked file is kept, with both its names. p/song.ogg has a
  // second name q/song-link.ogg and a newer copy q/song-copy.ogg: both names
  // of the linked file go, and free its space once.
  test_support::write_file(p / "big.bin", std::string(2'000'000, 'b'));
  fs::create_directories(q);
  fs::create_hard_link(p / "big.bin", q / "big-link.bin");
  test_support::write_file(q / "big-copy.bin", std::string(2'000'000, 'b'));
  test_support::write_file(p / "song.ogg", std::string(1'000'000, 's'));
  fs::create_hard_link(p / "song.ogg", q / "song-link.ogg");
  test_support::write_file(q / "song-copy.ogg", std::string(1'000'000, 's'));
  set_mtime(p / "big.bin", 1'700'000'300);
  set_mtime(q / "big-copy.bin", 1'700'000'100);
  set_mtime(p / "song.ogg", 1'700'000'100);
  set_mtime(q / "song-copy.ogg", 1'700'000'300);
  const auto before = files_by_identity(walk.scratch());

  ASSERT_TRUE(walk.open_tool("duplicate_file_finder"));
  walk.drop({p, q});
  ASSERT_TRUE(walk.wait_for(".input-entry", "q"));
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();
  ASSERT_TRUE(walk.wait_for(".dup-summary-title", "Duplicates found"));
  // 3,000,000 bytes: one copy of each file, each counted once.
  EXPECT_EQ(walk.texts(".dup-figure-value"), (std::vector<std::string>{"2", "2", "2.9 MB"}));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.wait_for(".dup-live-total", "2 files will be deleted · 2.9 MB freed")) << walk.text(".dup-live-total");
  ASSERT_EQ(walk.click_action("toggle-duplicate-groups"), "");
  ASSERT_TRUE(walk.wait_for(".dup-groups[open] [data-dup-kept-name]"));
  EXPECT_EQ(walk.texts(".dup-groups[open] .dup-file"),
            (std::vector<std::string>{"Keep " + (q / "song-copy.ogg").string(), "Delete " + (p / "song.ogg").string(),
                                      "Delete " + (q / "song-link.ogg").string(), "Keep " + (p / "big.bin").string(),
                                      "Keep " + (q / "big-link.bin").string(), "Delete " + (q / "big-copy.bin").string()}))
      << walk.text(".dup-groups[open]");
  walk.script("const b = document.querySelector('.wizard-body'); b.scrollTop = b.scrollHeight; return true;");
  walk.screenshot("duplicates-cleanup-links");

  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-dup-confirm]", "2.9 MB can be reclaimed")) << walk.text("[data-dup-confirm]");
  EXPECT_TRUE(walk.wait_for("[data-dup-confirm]", "2 files will be deleted"));
  walk.screenshot("duplicates-confirm-links");
  ASSERT_EQ(walk.click_action("accept-duplicate-confirm"), "");
  EXPECT_EQ(walk.wait_for_results(), "success");
  EXPECT_EQ(walk.texts(".results-stat"),
            (std::vector<std::string>{"Groups 2", "Files deleted 2", "File names deleted 3", "Space freed 2.9 MB"}));
  walk.screenshot("duplicates-links-results");

  // What went is the files none of whose names are left, the size the page said.
  const auto after = files_by_identity(walk.scratch());
  int64_t freed = 0;
  for (const auto& [file, size] : before)
    if (!after.contains(file)) freed += size;
  EXPECT_EQ(freed, 3'000'000);
  EXPECT_TRUE(fs::exists(p / "big.bin"));
  EXPECT_TRUE(fs::exists(q / "big-link.bin"));
  EXPECT_FALSE(fs::exists(q / "big-copy.bin"));
  EXPECT_FALSE(fs::exists(p / "song.ogg"));
  EXPECT_FALSE(fs::exists(q / "song-link.ogg"));
  EXPECT_TRUE(fs::exists(q / "song-copy.ogg"));
}

// A mount made for one walk, undone when the walk ends. The window runs as
// root, whom folder permissions do not stop, so a folder nothing may change
// is a read-only bind mount of itself.
struct WalkMount {
  fs::path where;
  bool mounted = false;
  WalkMount(const fs::path& folder, bool read_only_bind) : where(folder) {
    fs::create_directories(where);
    if (read_only_bind) {
      mounted = ::mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
      if (mounted && ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(where.c_str(), MNT_DETACH);
        mounted = false;
      }
    } else {
      mounted = ::mount("walk-drive", where.c_str(), "tmpfs", 0, "size=16m") == 0;
    }
  }
  ~WalkMount() {
    if (mounted) ::umount2(where.c_str(), MNT_DETACH);
  }
};

// Three copies of one file: the newest, in p, is kept; q's copy can go; the
// copy in the read-only folder cannot.
struct StuckCopy {
  fs::path p, stuck, keeper, free_copy, stuck_copy;
  std::string content = std::string(5000, 'c');
};

StuckCopy make_stuck_copy(const fs::path& scratch) {
  StuckCopy tree{scratch / "p", scratch / "stuck", {}, {}, {}};
  tree.keeper = tree.p / "c.bin";
  tree.free_copy = tree.p / "c-free.bin";
  tree.stuck_copy = tree.stuck / "c-copy.bin";
  test_support::write_file(tree.keeper, tree.content);
  test_support::write_file(tree.free_copy, tree.content);
  test_support::write_file(tree.stuck_copy, tree.content);
  set_mtime(tree.keeper, 1'700'000'300);
  set_mtime(tree.free_copy, 1'700'000'200);
  set_mtime(tree.stuck_copy, 1'700'000'100);
  return tree;
}

std::vector<state::activity::ActivityStatus> duplicate_statuses() {
  std::vector<state::activity::ActivityStatus> out;
  auto records = state::activity::read_activity_records();
  EXPECT_TRUE(records.ok()) << records.error().message;
  if (!records.ok()) return out;
  for (const auto& record : *records)
    if (record.tool == state::activity::ActivityTool::DuplicateFileFinder) out.push_back(record.status);
  return out;
}

void scan_stuck_copy(PageWalk& walk, const StuckCopy& tree) {
  ASSERT_TRUE(walk.open_tool("duplicate_file_finder"));
  walk.drop({tree.p, tree.stuck});
  ASSERT_TRUE(walk.wait_for(".input-entry", "stuck"));
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();
  ASSERT_TRUE(walk.wait_for(".dup-summary-title", "Duplicates found"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
}

TEST(DuplicateFinderWalk, ADeleteThatCannotRemoveACopyEndsPartialAndShowsWhichCopyStayedAndWhy) {
  PageWalk walk;
  const StuckCopy tree = make_stuck_copy(walk.scratch());
  const WalkMount read_only(tree.stuck, true);
  ASSERT_TRUE(read_only.mounted) << "could not make a read-only folder";
  scan_stuck_copy(walk, tree);

  ASSERT_TRUE(walk.wait_for(".dup-live-total", "2 files will be deleted"));
  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-dup-confirm]"));
  ASSERT_EQ(walk.click_action("accept-duplicate-confirm"), "");
  EXPECT_EQ(walk.wait_for_results(), "success");
  const std::string reason = "It could not be deleted: Read-only file system.";
  EXPECT_TRUE(walk.wait_for(".results-card.is-partial")) << "a plain success";
  EXPECT_EQ(walk.text(".results-title"), "Finished, with some files left out");
  EXPECT_EQ(walk.text(".results-subtitle"), "Some duplicate files could not be removed.");
  EXPECT_EQ(walk.texts(".results-stat"),
            (std::vector<std::string>{"Groups 1", "Files deleted 1", "Not deleted 1", "Space freed 4.9 KB"}));
  EXPECT_EQ(walk.texts(".result-group .result-rows li"),
            (std::vector<std::string>{"Deleted " + tree.free_copy.string(), "Stayed " + tree.stuck_copy.string() + " " + reason}));
  EXPECT_EQ(walk.texts("[data-result-stayed] .result-row-detail"), std::vector<std::string>{reason});
  walk.script("const b = document.querySelector('.wizard-body'); b.scrollTop = b.scrollHeight; return true;");
  walk.screenshot("duplicates-delete-partial");

  EXPECT_FALSE(fs::exists(tree.free_copy));
  EXPECT_EQ(test_support::read_file(tree.stuck_copy), tree.content);
  EXPECT_EQ(test_support::read_file(tree.keeper), tree.content);
  // The scan, then the clean-up.
  EXPECT_EQ(duplicate_statuses(), (std::vector<state::activity::ActivityStatus>{state::activity::ActivityStatus::Success,
                                                                               state::activity::ActivityStatus::Partial}));
}

TEST(DuplicateFinderWalk, AMoveToAnotherDriveThatCannotRemoveACopyLeavesNoCopyThereAndEndsPartial) {
  PageWalk walk;
  const StuckCopy tree = make_stuck_copy(walk.scratch());
  const WalkMount read_only(tree.stuck, true);
  ASSERT_TRUE(read_only.mounted) << "could not make a read-only folder";
  const WalkMount drive(walk.home() / "drive", false);
  ASSERT_TRUE(drive.mounted) << "could not mount a drive";
  scan_stuck_copy(walk, tree);

  ASSERT_EQ(walk.script("const s = document.querySelector('#duplicate-action'); s.value = 'move';"
                        " s.dispatchEvent(new Event('change', { bubbles: true })); return true;"),
            util::Json(true));
  ASSERT_EQ(walk.click_action("choose-duplicate-move-folder"), "");
  ASSERT_TRUE(walk.answer_file_chooser({drive.where}));
  ASSERT_TRUE(walk.wait_for(".dup-live-total", "2 files will be moved"));
  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-dup-confirm]"));
  ASSERT_EQ(walk.click_action("accept-duplicate-confirm"), "");
  EXPECT_EQ(walk.wait_for_results(), "success");
  const std::string reason = "It could not be moved: Read-only file system.";
  EXPECT_TRUE(walk.wait_for(".results-card.is-partial")) << "a plain success";
  EXPECT_EQ(walk.text(".results-subtitle"), "Some duplicate files could not be moved.");
  EXPECT_EQ(walk.texts(".result-group .result-rows li"),
            (std::vector<std::string>{"Moved " + tree.free_copy.string(), "Stayed " + tree.stuck_copy.string() + " " + reason}));
  walk.script("const b = document.querySelector('.wizard-body'); b.scrollTop = b.scrollHeight; return true;");
  walk.screenshot("duplicates-move-partial");

  // The drive holds the one copy that moved, and no copy of the one that stayed.
  EXPECT_EQ(files_below(drive.where), (std::map<std::string, std::string>{{"c-free.bin", tree.content}}));
  EXPECT_EQ(test_support::read_file(tree.stuck_copy), tree.content);
  EXPECT_FALSE(fs::exists(tree.free_copy));
  // The scan, then the clean-up.
  EXPECT_EQ(duplicate_statuses(), (std::vector<state::activity::ActivityStatus>{state::activity::ActivityStatus::Success,
                                                                               state::activity::ActivityStatus::Partial}));
}

// Removes a chain too deep for a recursive removal before the walk's own
// clean-up meets it.
struct DeepTree {
  fs::path root;
  ~DeepTree() { walk_fixtures::remove_deep_tree(root); }
};

TEST(DuplicateFinderWalk, TheFirstStepNamesWhatTheScanLeftOutOnTheRowAndOnARefusal) {
  PageWalk walk;
  const fs::path photos = walk.scratch() / "photos";
  const fs::path deep = walk.scratch() / "deep";
  const DeepTree photos_cleanup{photos};
  const DeepTree deep_cleanup{deep};
  test_support::write_file(photos / "a.jpg", std::string(3000, 'p'));
  test_support::write_file(photos / "b.jpg", std::string(3000, 'p'));
  ASSERT_TRUE(walk_fixtures::write_at_depth(photos, 4501, "c.jpg", std::string(3000, 'p')));
  ASSERT_TRUE(walk_fixtures::write_at_depth(deep, 4501, "d.jpg", std::string(3000, 'p')));

  ASSERT_TRUE(walk.open_tool("duplicate_file_finder"));
  walk.drop({photos});
  ASSERT_TRUE(walk.wait_for(".input-entry.is-folder [data-entry-count]", "2")) << walk.text(".wizard-body");
  const std::string photos_note =
      "photos Files more than 4,096 folders down were left out: a folder at that depth was not opened.";
  EXPECT_EQ(walk.texts(".input-entry [data-left-out] li"), std::vector<std::string>{photos_note});

  // A folder whose only file lies too deep is refused, and the refusal says what was not searched.
  walk.drop({deep});
  ASSERT_TRUE(walk.wait_for("[data-input-alert=empty_folder]", "We did not find any matching files in " + deep.string()))
      << walk.text(".wizard-body");
  EXPECT_EQ(walk.texts("[data-input-alert=empty_folder] [data-left-out] li"),
            std::vector<std::string>{"deep Files more than 4,096 folders down were left out: a folder at that depth was not opened."});
  EXPECT_EQ(walk.texts(".input-entry").size(), 1U);
  walk.screenshots_in_both_looks("duplicates-input-left-out");
}

}  // namespace
