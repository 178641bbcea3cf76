// The disk clean-up walked in the real window with the real core: a fast scan
// of a home made here, then a confirmed delete and a confirmed empty, checked
// on disk and in the activity log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include "page_walk.h"
#include "state/activity.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

constexpr int64_t kGiB = int64_t{1} << 30;

// A file of `size` bytes that takes no room on disk: the scan counts lengths.
void make_sparse(const fs::path& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

void set_age(const fs::path& path, std::chrono::hours age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string selector(const std::string& action, const fs::path& path) {
  return "[data-action=\"" + action + "\"][data-path=\"" + path.string() + "\"]";
}

TEST(CleanupDiskWalk, ScanDeleteAndEmptyTouchExactlyTheConfirmedItemsAndAreRecorded) {
  PageWalk walk;
  const fs::path desktop = walk.home() / "Desktop";
  const fs::path downloads = walk.home() / "Downloads";
  fs::create_directories(walk.home() / ".config");
  test_support::write_file(walk.home() / ".config" / "user-dirs.dirs",
                           "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  const fs::path big_file = downloads / "disk image.iso";
  const fs::path installer = downloads / "old-setup.deb";
  const fs::path folder = desktop / "projects";
  const fs::path kept = desktop / "notes.txt";
  fs::create_directories(folder / "nested");
  fs::create_directories(downloads);
  make_sparse(big_file, kGiB + 1);
  test_support::write_file(installer, std::string(4096, 'd'));
  set_age(installer, std::chrono::hours(24 * 8));
  test_support::write_file(folder / "a.txt", std::string(10000, 'a'));
  test_support::write_file(folder / "nested" / "b.txt", std::string(5000, 'b'));
  test_support::write_file(kept, "keep me");

  ASSERT_TRUE(walk.open_tool("cleanup_disk"));
  ASSERT_EQ(walk.click("[data-preset-id=\"fast\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-preset-id=\"fast\"][aria-pressed=\"true\"]"));
  walk.screenshot("cleanup-disk-scan-type");
  ASSERT_TRUE(walk.next(30000));
  ASSERT_TRUE(walk.wait_for_step("options", 60000)) << walk.step();

  EXPECT_EQ(walk.text(".cleanup-scanned"), "Scanned 2 of 2 locations (1.0 GB total).");
  const auto figures = walk.texts(".cleanup-figure");
  ASSERT_EQ(figures.size(), 4u);
  EXPECT_EQ(figures[2], "Old installers 4.0 KB 1 file");
  EXPECT_EQ(figures[3], "Big files (>1 GB) 1");
  walk.screenshot("cleanup-disk-summary");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.click_action("toggle-cleanup-big-files"), "");
  ASSERT_EQ(walk.click_action("toggle-cleanup-big-folders"), "");
  ASSERT_TRUE(walk.wait_for(selector("delete-cleanup-file", big_file)));
  ASSERT_TRUE(walk.wait_for(selector("empty-cleanup-folder", folder)));

  // Cancelled first: nothing may change.
  ASSERT_EQ(walk.click(selector("delete-cleanup-file", big_file)), "");
  ASSERT_TRUE(walk.wait_for("[data-cleanup-confirm]", "This will permanently delete this file. This cannot be undone."));
  walk.screenshot("cleanup-disk-confirm");
  ASSERT_EQ(walk.click_action("cancel-cleanup-confirm"), "");
  ASSERT_TRUE(walk.wait_for(".cleanup-session-text", "You have not cleaned anything yet this session."));
  EXPECT_TRUE(fs::exists(big_file));

  ASSERT_EQ(walk.click(selector("delete-cleanup-file", big_file)), "");
  ASSERT_EQ(walk.click_action("accept-cleanup-confirm"), "");
  ASSERT_TRUE(walk.wait_for(".cleanup-session-text", "You reclaimed 1.0 GB from 1 action so far."))
      << walk.text(".cleanup-session-text");

  ASSERT_EQ(walk.click(selector("empty-cleanup-folder", folder)), "");
  ASSERT_TRUE(walk.wait_for("[data-cleanup-confirm]", "This will permanently empty this folder."));
  ASSERT_EQ(walk.click_action("accept-cleanup-confirm"), "");
  ASSERT_TRUE(walk.wait_for(".cleanup-session-text", "from 2 actions so far.")) << walk.text(".cleanup-session-text");
  EXPECT_TRUE(walk.wait_for("[data-cleanup-list=\"folders\"] .cleanup-list-title", "Big folders (0)"));
  walk.screenshot("cleanup-disk-after-actions");

  EXPECT_FALSE(fs::exists(fs::symlink_status(big_file)));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::exists(installer));
  EXPECT_EQ(test_support::read_file(kept), "keep me");

  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  std::vector<std::string> actions;
  for (const auto& record : *records) {
    // The scan job is recorded too; the actions carry ids of their own.
    if (record.id.rfind("cleanup-disk-", 0) != 0) continue;
    actions.push_back(record.title + ": " + record.detail + " " + record.action_path + " " + std::to_string(record.bytes_before) + "->" +
                      std::to_string(record.bytes_after));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{
                         "Cleanup Disk: Deleted file " + big_file.string() + " " + std::to_string(kGiB + 1) + "->0",
                         "Cleanup Disk: Emptied folder " + folder.string() + " 15000->0",
                     }));

  // "I'm done cleaning" ends on the dashboard, whose activity lists the actions.
  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  EXPECT_TRUE(walk.wait_for(".dashboard", "Cleanup Disk"));
}

}  // namespace
