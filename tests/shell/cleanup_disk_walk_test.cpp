// The disk clean-up walked in the real window with the real core: a fast scan
// of a home made here, then a confirmed delete and a confirmed empty, checked
// on disk and in the activity log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "page_walk.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/files/cleanup_disk.h"
#include "window_harness.h"

namespace {

namespace fs = std::filesystem;
using page_walk::PageWalk;

// 1073741824 bytes, held in 64 bits so that sums such as kGiB + 1 and the lengths given to
// ftruncate keep their full range.
constexpr int64_t kGiB = int64_t{1} << 30;

// A file of `size` bytes that takes no room on disk: the scan counts lengths.
void make_sparse(const fs::path& path, int64_t size) {
  // O_TRUNC empties a file that is already there, so the length set next is made up of a hole
  // alone. A failed assertion leaves this helper but not the test that called it, which runs on
  // and is reported as failed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Sets the access and the modification time to the same moment, cut to whole seconds. An age of 24
// * 8 hours puts both 691200 seconds back. The change time cannot be set this way and stays at the
// present.
void set_age(const fs::path& path, std::chrono::hours age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The title and text of the native message dialog once it shows; it is then
// closed with its button, as a user would.
struct ShownMessage {
  std::string title;
  std::string text;
};

// Runs the GTK main loop while it waits, since the dialog can only appear if the loop turns.
// Returns nothing when no visible message dialog turns up in time, so callers must check the
// result before reading it.
std::optional<ShownMessage> close_message_dialog(int timeout_ms = 120000) {
  GtkWidget* dialog = nullptr;
  const bool shown = window_harness::spin_until([&] {
    // GTK hands over a fresh list whose windows it still owns, so the list is freed and the
    // windows are left alone. With several message dialogs visible, the last one in the list is
    // taken.
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next) {
      if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) dialog = GTK_WIDGET(it->data);
    }
    g_list_free(all);
    return dialog != nullptr;
  }, timeout_ms);
  if (!shown) return std::nullopt;
  ShownMessage message;
  // A window without a title gives null here, which leaves the title empty. Title and text are
  // read before the response is sent, because the response may destroy the dialog.
  if (const char* title = gtk_window_get_title(GTK_WINDOW(dialog))) message.title = title;
  gchar* text = nullptr;
  // g_object_get returns a copy of the string that the caller owns, hence the g_free once it has
  // been stored in the message.
  g_object_get(dialog, "text", &text, nullptr);
  if (text) message.text = text;
  g_free(text);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Gives the loop 100 ms to run what the response set off before the test looks at the page
  // again.
  window_harness::spin_for(100);
  return message;
}

// Desktop and Downloads as the desktop's settings name them, inside the walk's home.
void name_user_folders(const PageWalk& walk) {
  // Has to run before the tool is opened and scans, so that both folders exist and have their
  // names by then. $HOME is written literally and is left for the reader of the file to expand.
  fs::create_directories(walk.home() / ".config");
  test_support::write_file(walk.home() / ".config" / "user-dirs.dirs",
                           "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  fs::create_directories(walk.home() / "Desktop");
  fs::create_directories(walk.home() / "Downloads");
}

std::vector<std::string> recorded_actions() {
  auto records = state::activity::read_activity_records();
  // The function returns a value, which rules out a fatal ASSERT, so a failed read is reported
  // here and an empty list returned below.
  EXPECT_TRUE(records.ok()) << records.error().message;
  std::vector<std::string> actions;
  if (!records.ok()) return actions;
  for (const auto& record : *records) {
    // The scan job is recorded too; the actions carry ids of their own.
    if (record.id.rfind("cleanup-disk-", 0) != 0) continue;
    actions.push_back(record.title + ": " + record.detail + " " + record.action_path + " " +
                      std::to_string(record.bytes_before) + "->" + std::to_string(record.bytes_after));
  }
  return actions;
}

// The path goes into the quoted attribute as it stands: spaces are fine, but a double quote or a
// backslash in a test path would break the selector.
std::string selector(const std::string& action, const fs::path& path) {
  return "[data-action=\"" + action + "\"][data-path=\"" + path.string() + "\"]";
}

TEST(CleanupDiskWalk, ScanDeleteAndEmptyTouchExactlyTheConfirmedItemsAndAreRecorded) {
  PageWalk walk;
  const fs::path desktop = walk.home() / "Desktop";
  const fs::path downloads = walk.home() / "Downloads";
  name_user_folders(walk);
  const fs::path big_file = downloads / "disk image.iso";
  const fs::path installer = downloads / "old-setup.deb";
  const fs::path folder = desktop / "projects";
  const fs::path kept = desktop / "notes.txt";
  fs::create_directories(folder / "nested");
  // One byte over 1 GiB, so the file belongs under "Big files (>1 GB)" while its size still reads
  // 1.0 GB.
  make_sparse(big_file, kGiB + 1);
  // 4096 bytes show as 4.0 KB in the summary, and the age of eight days set next is what lets the
  // file count as an old installer there.
  test_support::write_file(installer, std::string(4096, 'd'));
  set_age(installer, std::chrono::hours(24 * 8));
  // Together with the nested file this makes 10000 + 5000 = 15000 bytes, the figure the activity
  // record must show. The nesting checks that sizes are summed, and contents removed, below the
  // top level.
  test_support::write_file(folder / "a.txt", std::string(10000, 'a'));
  test_support::write_file(folder / "nested" / "b.txt", std::string(5000, 'b'));
  test_support::write_file(kept, "keep me");

  ASSERT_TRUE(walk.open_tool("cleanup_disk"));
  ASSERT_EQ(walk.click("[data-preset-id=\"fast\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-preset-id=\"fast\"][aria-pressed=\"true\"]"));
  walk.screenshot("cleanup-disk-scan-type");
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();

  // The two locations are Desktop and Downloads. Everything beside the image adds up to about 19
  // KB, too little to move the total off 1.0 GB.
  EXPECT_EQ(walk.text(".cleanup-scanned"), "Scanned 2 of 2 locations (1.0 GB total).");
  const auto figures = walk.texts(".cleanup-figure");
  // Fatal on purpose: the lines below index into the list and must not run if it is shorter.
  ASSERT_EQ(figures.size(), 4u);
  EXPECT_EQ(figures[2], "Old installers 4.0 KB 1 file");
  EXPECT_EQ(figures[3], "Big files (>1 GB) 1");
  walk.screenshot("cleanup-disk-summary");

  ASSERT_TRUE(walk.next());
  // Both lists are opened before their rows are looked for; the big file is expected in one and
  // the projects folder in the other.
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
  // Checked on disk as well as in the page, since the session text alone would not show a file
  // deleted in spite of the cancel.
  EXPECT_TRUE(fs::exists(big_file));

  ASSERT_EQ(walk.click(selector("delete-cleanup-file", big_file)), "");
  ASSERT_EQ(walk.click_action("accept-cleanup-confirm"), "");
  ASSERT_TRUE(walk.wait_for(".cleanup-session-text", "You reclaimed 1.0 GB from 1 action so far."))
      << walk.text(".cleanup-session-text");

  ASSERT_EQ(walk.click(selector("empty-cleanup-folder", folder)), "");
  ASSERT_TRUE(walk.wait_for("[data-cleanup-confirm]", "This will permanently empty this folder."));
  ASSERT_EQ(walk.click_action("accept-cleanup-confirm"), "");
  // Only the end of the sentence is compared: 15000 bytes more do not change the 1.0 GB shown, so
  // the count of actions is what tells the two states apart.
  ASSERT_TRUE(walk.wait_for(".cleanup-session-text", "from 2 actions so far.")) << walk.text(".cleanup-session-text");
  // The emptied folder must leave the list without a new scan.
  EXPECT_TRUE(walk.wait_for("[data-cleanup-list=\"folders\"] .cleanup-list-title", "Big folders (0)"));
  walk.screenshot("cleanup-disk-after-actions");

  // symlink_status does not follow links, so this holds only if nothing at all is left under that
  // name, not even a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(big_file)));
  // Emptying removes what is in the folder and keeps the folder itself.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::exists(installer));
  EXPECT_EQ(test_support::read_file(kept), "keep me");

  // Exactly two records: the cancelled delete must leave none. The sizes are exact bytes here,
  // unlike the rounded ones in the page.
  EXPECT_EQ(recorded_actions(), (std::vector<std::string>{
                                    "Cleanup Disk: Deleted file " + big_file.string() + " " + std::to_string(kGiB + 1) + "->0",
                                    "Cleanup Disk: Emptied folder " + folder.string() + " 15000->0",
                                }));

  // "I'm done cleaning" ends on the dashboard, whose activity lists the actions.
  ASSERT_EQ(walk.click(".wizard-footer [data-action=\"wizard-next\"]"), "");
  EXPECT_TRUE(walk.wait_for(".dashboard", "Cleanup Disk"));
}

TEST(CleanupDiskWalk, AFileWithAnotherNameShowsWhatEachActionFreesAndWhatItKeeps) {
  PageWalk walk;
  name_user_folders(walk);
  const fs::path desktop = walk.home() / "Desktop";
  const fs::path downloads = walk.home() / "Downloads";
  // A big file by two names, and a folder holding a file also named outside it.
  const fs::path film = downloads / "film.mkv";
  const fs::path film_again = downloads / "keep" / "film.mkv";
  make_sparse(film, kGiB + 1);
  fs::create_directories(film_again.parent_path());
  // Both names now lead to the same data, which the file system frees only when the last name is
  // gone. The sizes and kept notes checked below all follow from this.
  fs::create_hard_link(film, film_again);
  const fs::path folder = desktop / "photos";
  test_support::write_file(folder / "own.jpg", std::string(3000, 'o'));
  test_support::write_file(folder / "shared.jpg", std::string(7000, 's'));
  fs::create_directories(desktop / "album");
  // Of the 10000 bytes in the photos folder, these 7000 also have a name in the album, so emptying
  // photos can free only the other 3000.
  fs::create_hard_link(folder / "shared.jpg", desktop / "album" / "shared.jpg");

  ASSERT_TRUE(walk.open_tool("cleanup_disk"));
  ASSERT_EQ(walk.click("[data-preset-id=\"fast\"]"), "");
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();
  // The file counts once, whichever of its names.
  EXPECT_EQ(walk.text(".cleanup-scanned"), "Scanned 2 of 2 locations (1.0 GB total).");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.click_action("toggle-cleanup-big-files"), "");
  ASSERT_EQ(walk.click_action("toggle-cleanup-big-folders"), "");
  const std::string film_row = "[data-cleanup-row=\"file\"][data-path=\"" + film.string() + "\"]";
  const std::string again_row = "[data-cleanup-row=\"file\"][data-path=\"" + film_again.string() + "\"]";
  const std::string folder_row = "[data-cleanup-row=\"folder\"][data-path=\"" + folder.string() + "\"]";
  ASSERT_TRUE(walk.wait_for(film_row));
  // Deleting this one name frees nothing while the other exists, so the row shows 0 B and the full
  // size moves to the kept note.
  EXPECT_EQ(walk.text(film_row + " .cleanup-row-size"), "0 B");
  EXPECT_EQ(walk.text(film_row + " [data-cleanup-kept]"),
            "1.0 GB will be kept: this file has another name, which keeps its data.");
  // 3000 / 1024 is 2.9 KB to free and 7000 / 1024 is 6.8 KB to keep.
  EXPECT_EQ(walk.text(folder_row + " .cleanup-row-size"), "2.9 KB");
  EXPECT_EQ(walk.text(folder_row + " [data-cleanup-kept]"),
            "6.8 KB will be kept: files here that also have a name outside this folder stay.");
  walk.screenshot("cleanup-disk-kept-rows");

  ASSERT_EQ(walk.click(selector("empty-cleanup-folder", folder)), "");
  ASSERT_TRUE(walk.wait_for("[data-cleanup-confirm-kept]", "6.8 KB will be kept"));
  EXPECT_TRUE(walk.wait_for("[data-cleanup-confirm]", "2.9 KB can be reclaimed"));
  walk.screenshot("cleanup-disk-kept-confirm");
  ASSERT_EQ(walk.click_action("accept-cleanup-confirm"), "");
  ASSERT_TRUE(walk.wait_for(".cleanup-session-text", "You reclaimed 2.9 KB from 1 action so far."))
      << walk.text(".cleanup-session-text");

  // One name of the film goes and frees nothing; the other one now frees it all.
  ASSERT_EQ(walk.click(selector("delete-cleanup-file", film)), "");
  ASSERT_TRUE(walk.wait_for("[data-cleanup-confirm]", "0 B can be reclaimed"));
  ASSERT_EQ(walk.click_action("accept-cleanup-confirm"), "");
  // The count goes up to 2 while the sum stays at 2.9 KB: an action that frees nothing still
  // counts as an action.
  ASSERT_TRUE(walk.wait_for(".cleanup-session-text", "You reclaimed 2.9 KB from 2 actions so far."))
      << walk.text(".cleanup-session-text");
  // With the first name gone, the remaining row must go from 0 B to the full size, and its kept
  // note must disappear.
  ASSERT_TRUE(walk.wait_for(again_row + " .cleanup-row-size", "1.0 GB")) << walk.text(again_row);
  EXPECT_EQ(walk.texts(again_row + " [data-cleanup-kept]"), std::vector<std::string>{});
  walk.screenshot("cleanup-disk-kept-after");

  EXPECT_FALSE(fs::exists(fs::symlink_status(film)));
  EXPECT_EQ(fs::file_size(film_again), static_cast<uintmax_t>(kGiB + 1));
  EXPECT_TRUE(fs::is_empty(folder));
  // The content is read through the album's name, which must survive the loss of the one in
  // photos.
  EXPECT_EQ(test_support::read_file(desktop / "album" / "shared.jpg"), std::string(7000, 's'));
  // The record for the folder goes from all 10000 bytes to the 7000 kept, a difference of the 3000
  // reclaimed. The film reads 0->0 because its other name held the data.
  EXPECT_EQ(recorded_actions(), (std::vector<std::string>{
                                    "Cleanup Disk: Emptied folder " + folder.string() + " 10000->7000",
                                    "Cleanup Disk: Deleted file " + film.string() + " 0->0",
                                }));
}

// A walk whose deep scans keep the machine's own drives out.
PageWalk::Options no_mounted_drives() { return {.cleanup_mount_parents = std::vector<fs::path>{}}; }

// The data-path of every row the open list `kind` shows, in page order.
std::vector<std::string> listed_paths(PageWalk& walk, const std::string& kind) {
  const util::Json paths = walk.script("return [...document.querySelectorAll('[data-cleanup-list=\"" + kind +
                                       "\"] [data-cleanup-row]')].map((row) => row.getAttribute('data-path'));");
  std::vector<std::string> out;
  if (!paths.is_array()) {
    // A reply that is not an array is reported with its content and ends in an empty list; a fatal
    // ASSERT is not possible in a function that returns a value.
    ADD_FAILURE() << paths.dump();
    return out;
  }
  for (const auto& path : paths) out.push_back(path.get<std::string>());
  return out;
}

TEST(CleanupDiskWalk, ADeepScanOfAHomeShowsEachFileOnceInEveryCardAndList) {
  // Without the machine's own drives, the figures depend on the files made here and not on where
  // the test runs.
  PageWalk walk(no_mounted_drives());
  name_user_folders(walk);
  const fs::path desktop = walk.home() / "Desktop";
  const fs::path downloads = walk.home() / "Downloads";
  // Desktop and Downloads lie in Home, which the deep scan walks too.
  test_support::write_file(desktop / "notes.txt", std::string(300 * 1024, 'n'));
  const fs::path film = downloads / "film.iso";
  make_sparse(film, kGiB + 1);
  const fs::path installer = downloads / "old-setup.deb";
  test_support::write_file(installer, std::string(4096, 'd'));
  set_age(installer, std::chrono::hours(24 * 8));

  ASSERT_TRUE(walk.open_tool("cleanup_disk"));
  ASSERT_EQ(walk.click("[data-preset-id=\"deep\"]"), "");
  ASSERT_TRUE(walk.wait_for("[data-preset-id=\"deep\"][aria-pressed=\"true\"]"));
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();

  // Files reached both through Home and through their own folder must not be added twice: 300 *
  // 1024 bytes stay 300 KB, and the film counts as one big file, not two.
  EXPECT_EQ(walk.texts(".cleanup-figure"),
            (std::vector<std::string>{"Desktop 300 KB", "Downloads 1.0 GB", "Old installers 4.0 KB 1 file", "Big files (>1 GB) 1"}));
  walk.screenshot("cleanup-disk-deep-summary");

  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.click_action("toggle-cleanup-big-files"), "");
  ASSERT_EQ(walk.click_action("toggle-cleanup-big-folders"), "");
  ASSERT_TRUE(walk.wait_for(selector("delete-cleanup-file", film)));
  EXPECT_EQ(listed_paths(walk, "files"), std::vector<std::string>{film.string()});
  const std::vector<std::string> folders = listed_paths(walk, "folders");
  // A set drops repeats, so the sizes agree only when no path occurs twice.
  EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()).size(), folders.size()) << "a folder is listed twice";
  // Keeps the check above from passing on an empty list.
  EXPECT_NE(std::find(folders.begin(), folders.end(), downloads.string()), folders.end());
  walk.screenshot("cleanup-disk-deep-lists");
}

TEST(CleanupDiskWalk, AFileGoneSinceTheScanIsRefusedInTheErrorDialogWithTheCoreSentenceAndItsRowStays) {
  PageWalk walk;
  name_user_folders(walk);
  const fs::path big_file = walk.home() / "Downloads" / "film.mkv";
  // Exactly 1 GiB, without the extra byte used in the other tests; the walk relies on a file of
  // this size being listed too.
  make_sparse(big_file, kGiB);

  ASSERT_TRUE(walk.open_tool("cleanup_disk"));
  ASSERT_EQ(walk.click("[data-preset-id=\"fast\"]"), "");
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.wait_for_step("options")) << walk.step();
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.click_action("toggle-cleanup-big-files"), "");
  ASSERT_TRUE(walk.wait_for(selector("delete-cleanup-file", big_file)));

  // Removed behind the page's back once its row is showing, so the page still offers a delete that
  // the core has to refuse.
  fs::remove(big_file);
  ASSERT_EQ(walk.click(selector("delete-cleanup-file", big_file)), "");
  ASSERT_EQ(walk.click_action("accept-cleanup-confirm"), "");
  auto shown = close_message_dialog();
  ASSERT_TRUE(shown) << "no error dialog appeared";
  EXPECT_EQ(shown->title, "Cleanup failed");
  EXPECT_EQ(shown->text, "Path is not a file.");

  EXPECT_TRUE(walk.wait_for_text("You have not cleaned anything yet this session."));
  // The page's wait gives null when it times out, so any other value means the confirmation closed
  // after the refusal.
  EXPECT_TRUE(walk.script("return await __until(() => !document.querySelector('[data-cleanup-confirm]'), 120000) !== null;") == true)
      << "the confirmation stayed open";
  EXPECT_TRUE(walk.wait_for(selector("delete-cleanup-file", big_file))) << "the row left the list";
  // A refused delete must leave no record in the activity log.
  EXPECT_EQ(recorded_actions(), std::vector<std::string>{});
}

}  // namespace
