/*
 * Runs the measuring and removing walks over real trees built in temporary folders, holding
 * mounts, a FIFO, a locked folder or thousands of levels, and checks the byte totals, the reports
 * and what is left on disk. The direct tests open the folder above the tree and pass its
 * descriptor with the entry's name, so reported paths begin with that name. The disk clean-up
 * tests pass an absolute path and expect absolute paths in the messages. Each mount is declared
 * after the folder that holds it, because destruction in reverse order must unmount before the
 * folder is deleted. Tests skip where mounting or giving up privileges is not possible.
 */
#include "tools/files/tree_removal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "tools/cleanup_fixtures.h"
#include "tools/scoped_mount.h"
#include "test_support.h"
#include "tools/files/cleanup_disk.h"

namespace {

namespace fs = std::filesystem;
using namespace tools::tree_removal;
using cleanup_test::PrivateHome;
using test_support::ScopedTempDir;
using test_support::read_file;
using test_support::write_file;

std::vector<std::string> kept_paths(const WalkReport& report) {
  std::vector<std::string> out;
  for (const KeptEntry& entry : report.kept) out.push_back(entry.relative_path);
  return out;
}

// One way of putting foreign content inside the tree; `why` becomes the trace text that tells
// which row failed.
struct MountRow {
  mount_test::Kind kind;
  bool file;  // a single file bind-mounted over another
  const char* why;
};

// The two bind rows have the same device number on both sides of the mount, so comparing devices
// cannot notice them; the tmpfs row is the one where the device differs.
const MountRow kMountRows[] = {
    {mount_test::Kind::bind, false, "a bind mount of a folder on the same device"},
    {mount_test::Kind::bind, true, "a bind mount of one file"},
    {mount_test::Kind::tmpfs, false, "a tmpfs: another device"},
};

// Each row holds 10 + 20 bytes of the tree's own, with 1000 bytes behind the mount and, for folder
// rows, 500 more written on it. A total other than 30 therefore shows that a walk crossed the
// mount point or missed a file.
TEST(TreeRemoval, MeasuringAndRemovingStayOnTheirFileSystem) {
  for (const MountRow& row : kMountRows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir dir;
    const fs::path tree = dir.path() / "tree";
    write_file(tree / "a.txt", std::string(10, 'a'));
    write_file(tree / "sub" / "b.txt", std::string(20, 'b'));
    const fs::path point = tree / "sub" / "mnt";
    const fs::path source = dir.path() / "outside" / "source";
    // A bind mount needs a target of the same sort as its source, so the file row prepares a file
    // over a file and the others a folder over a folder.
    if (row.file) {
      write_file(source, std::string(1000, 'm'));
      write_file(point, "");
    } else {
      write_file(source / "behind.txt", std::string(1000, 'm'));
      fs::create_directories(point);
    }
    mount_test::ScopedMount mount(row.kind, source, point);  // undone before `dir` goes
    // The skip returns from the whole test, so the rows after this one do not run either.
    if (mount.not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.why();
    ASSERT_TRUE(mount.mounted()) << mount.why();
    // Written only once the mount is up, so that it lands on the mounted file system and not in
    // the folder hidden underneath.
    if (!row.file) write_file(point / "on-mount.txt", std::string(500, 'o'));

    auto parent = open_folder(dir.path());
    ASSERT_TRUE(parent.ok());
    WalkReport measured;
    EXPECT_EQ(measure_entry(parent->fd(), "tree", measured).value(), 30);
    EXPECT_EQ(kept_paths(measured), (std::vector<std::string>{"tree/sub/mnt"}));
    EXPECT_EQ(measure_entry(parent->fd(), "tree").value(), 30) << "without a report too";

    // Without a report the caller has no way to learn what was kept, so the kept mount point turns
    // the result into an error. The walk still removes what it can before it answers.
    auto refused = remove_entry(parent->fd(), "tree");
    ASSERT_FALSE(refused.ok()) << "a removal that had to leave something is no success";
    EXPECT_EQ(refused.error().message, "tree/sub/mnt is on another file system and was left in place.");

    // Gives the second removal something to count: a.txt is written afresh and b.txt is not, hence
    // 10 bytes below and not 30.
    write_file(tree / "a.txt", std::string(10, 'a'));
    WalkReport report;
    auto removed = remove_entry(parent->fd(), "tree", RemovalRules{}, report);
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_EQ(*removed, 10) << "b.txt went in the refused removal";
    ASSERT_EQ(report.kept.size(), 1u);
    EXPECT_EQ(report.kept[0].relative_path, "tree/sub/mnt");
    EXPECT_EQ(report.kept[0].reason, KeptReason::other_file_system);
    EXPECT_EQ(kept_entry_text(report.kept[0]), "on another file system");
    EXPECT_TRUE(report.failed_at.empty());

    EXPECT_FALSE(fs::exists(tree / "a.txt"));
    EXPECT_FALSE(fs::exists(tree / "sub" / "b.txt"));
    EXPECT_TRUE(fs::exists(point)) << "the mount point and the folders holding it stay";
    // Reading through the mount point proves that the mount is still attached and its content
    // whole: the file row sees the source's 1000 bytes there, the folder rows the file written
    // after mounting.
    if (row.file) {
      EXPECT_EQ(read_file(point), std::string(1000, 'm'));
    } else {
      EXPECT_EQ(read_file(point / "on-mount.txt"), std::string(500, 'o'));
    }
    EXPECT_EQ(read_file(row.file ? source : source / "behind.txt"), std::string(1000, 'm'));
  }
}

TEST(TreeRemoval, SpecialFilesStayOnlyWhenTheRulesKeepThem) {
  ScopedTempDir dir;
  const fs::path tree = dir.path() / "tree";
  write_file(tree / "sub" / "data.bin", "1234");
  ASSERT_EQ(::mkfifo((tree / "sub" / "fifo").c_str(), 0600), 0);
  auto parent = open_folder(dir.path());
  ASSERT_TRUE(parent.ok());

  WalkReport report;
  RemovalRules keep;
  keep.keep_special_files = true;
  auto removed = remove_entry(parent->fd(), "tree", keep, report);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  // Just the 4 bytes of data.bin; the kept FIFO adds nothing to the total.
  EXPECT_EQ(*removed, 4);
  ASSERT_EQ(report.kept.size(), 1u);
  EXPECT_EQ(report.kept[0].relative_path, "tree/sub/fifo");
  EXPECT_EQ(report.kept[0].reason, KeptReason::special_file);
  EXPECT_EQ(kept_entry_text(report.kept[0]), "a FIFO");
  EXPECT_TRUE(fs::is_fifo(tree / "sub" / "fifo"));
  EXPECT_FALSE(fs::exists(tree / "sub" / "data.bin"));

  // The disk clean-up's confirmed removals take them like any file.
  WalkReport all;
  // By now only the FIFO and the folders above it are left. None of them counts as bytes, so 0
  // here is a complete removal, as the missing tree confirms.
  EXPECT_EQ(remove_entry(parent->fd(), "tree", RemovalRules{}, all).value(), 0);
  EXPECT_TRUE(all.kept.empty());
  EXPECT_FALSE(fs::exists(tree));
}

TEST(TreeRemoval, AnErrorNamesTheFolderItHappenedIn) {
  ScopedTempDir dir;
  const fs::path locked = dir.path() / "tree" / "mid" / "locked";
  write_file(locked / "secret", "root's");
  // For root the mode bits would lock nothing, so the walk runs in a child without privileges. The
  // folders above `locked` are handed over so that the child can enter and change them, while
  // `locked` itself keeps its owner.
  if (::geteuid() == 0) {
    for (const fs::path& p : {dir.path(), dir.path() / "tree", dir.path() / "tree" / "mid"}) {
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
  }
  // As root, owner-only access shuts out the unprivileged child; otherwise the owner is the one
  // running the walk, and only an empty mode denies it.
  fs::permissions(locked, ::geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);
  // The child answers with one string of four fields split by "|": the measuring result, where it
  // failed, the removal result and where that failed.
  const auto run = child_test::run_unprivileged([&] {
    auto parent = open_folder(dir.path());
    if (!parent) return std::string("cannot open");
    WalkReport measured;
    auto size = measure_entry(parent->fd(), "tree", measured);
    WalkReport report;
    auto removed = remove_entry(parent->fd(), "tree", RemovalRules{}, report);
    return std::string(size.ok() ? "measured" : size.error().message) + "|" + measured.failed_at + "|" +
           (removed.ok() ? "removed" : removed.error().message) + "|" + report.failed_at;
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  const std::string denied = util::system_error_text(EACCES);
  // Both walks must stop at the same folder, and `failed_at` names the folder that could not be
  // read, not the entry the walk began with.
  EXPECT_EQ(run.output, denied + "|tree/mid/locked|" + denied + "|tree/mid/locked");
  EXPECT_EQ(read_file(locked / "secret"), "root's");
}

TEST(TreeRemovalCallers, EmptyingAFolderForTheDiskCleanUpLeavesItsMounts) {
  PrivateHome home;
  const fs::path folder = home.root() / "data" / "box";
  write_file(folder / "old.iso", std::string(300, 'i'));
  write_file(folder / "nested" / "notes.txt", std::string(20, 'n'));
  const fs::path point = folder / "nested" / "backup";
  write_file(home.outside() / "backup" / "photo.jpg", "holiday");
  fs::create_directories(point);
  mount_test::ScopedMount mount(mount_test::Kind::bind, home.outside() / "backup", point);
  if (mount.not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.why();
  ASSERT_TRUE(mount.mounted()) << mount.why();

  // Unlike a plain removal without a report, this call succeeds when a mount stays behind, and
  // names it in the message.
  auto emptied = tools::cleanup_disk::cleanup_disk_empty_folder(folder.string());
  ASSERT_TRUE(emptied.ok()) << emptied.error().message;
  // 300 bytes of old.iso plus 20 of notes.txt; photo.jpg behind the mount is not counted.
  EXPECT_EQ(emptied->bytes_reclaimed, 320);
  EXPECT_EQ(emptied->message, "Folder emptied. Left in place (on another file system): " + point.string() + ".");
  EXPECT_EQ(read_file(home.outside() / "backup" / "photo.jpg"), "holiday");
  EXPECT_EQ(read_file(point / "photo.jpg"), "holiday");
  EXPECT_FALSE(fs::exists(folder / "old.iso"));
  EXPECT_FALSE(fs::exists(folder / "nested" / "notes.txt"));
}

TEST(TreeRemovalCallers, EmptyingAFolderNamesTheFolderItCouldNotRead) {
  PrivateHome home;
  const fs::path folder = home.root() / "data" / "box";
  const fs::path locked = folder / "nested" / "locked";
  write_file(locked / "secret", "root's");
  write_file(folder / "nested" / "notes.txt", "n");
  if (::geteuid() == 0) {
    // The root of the home keeps its owner and is only opened for others to read and pass through;
    // the folders below it change owner, except `locked`.
    fs::permissions(home.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& p : {home.root() / "data", folder, folder / "nested", folder / "nested" / "notes.txt"}) {
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
  }
  fs::permissions(locked, ::geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);
  const auto run = child_test::run_unprivileged([&] {
    auto emptied = tools::cleanup_disk::cleanup_disk_empty_folder(folder.string());
    return emptied.ok() ? std::string("emptied") : emptied.error().message;
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  // The error is prefixed with the absolute path of the unreadable folder, deeper than the folder
  // that was to be emptied.
  EXPECT_EQ(run.output, locked.string() + ": " + util::system_error_text(EACCES));
  EXPECT_EQ(read_file(folder / "nested" / "notes.txt"), "n") << "the measuring pass fails before anything goes";
}

}  // namespace

namespace {

/// The hooks of walks as on a kernel without the mount-root attribute.
tools::walk_rules::WalkHooks without_mount_root_attribute() {
  tools::walk_rules::WalkHooks hooks;
  hooks.mount_root_mark = false;
  return hooks;
}

TEST(TreeRemoval, WithoutTheMountRootAttributeTheDeviceStillStopsTheWalk) {
  ScopedTempDir dir;
  const fs::path tree = dir.path() / "tree";
  write_file(tree / "a.txt", std::string(10, 'a'));
  const fs::path point = tree / "sub" / "mnt";
  fs::create_directories(point);
  // A tmpfs is needed here: with the mark switched off, a bind mount on the same device would
  // leave nothing to tell it by.
  mount_test::ScopedMount mount(mount_test::Kind::tmpfs, {}, point);
  if (mount.not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.why();
  ASSERT_TRUE(mount.mounted()) << mount.why();
  write_file(point / "on-mount.txt", std::string(500, 'o'));

  const tools::walk_rules::WalkHooks old_kernel = without_mount_root_attribute();
  auto parent = open_folder(dir.path());
  ASSERT_TRUE(parent.ok());
  // The mount root really reads as an ordinary folder now: only its device differs.
  auto facts = entry_facts(open_folder(tree / "sub")->fd(), "mnt");
  ASSERT_TRUE(facts.ok());
  // Passing the entry's own device as the walk's device takes the device comparison out of play,
  // so false means that no other sign gives the mount away.
  EXPECT_FALSE(leaves_file_system(*facts, facts->device, old_kernel));

  WalkReport measured;
  EXPECT_EQ(measure_entry(parent->fd(), "tree", measured, old_kernel).value(), 10);
  EXPECT_EQ(kept_paths(measured), (std::vector<std::string>{"tree/sub/mnt"}));

  WalkReport report;
  auto removed = remove_entry(parent->fd(), "tree", RemovalRules{}, report, old_kernel);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(*removed, 10);
  EXPECT_EQ(kept_paths(report), (std::vector<std::string>{"tree/sub/mnt"}));
  EXPECT_EQ(read_file(point / "on-mount.txt"), std::string(500, 'o'));
  EXPECT_FALSE(fs::exists(tree / "a.txt"));
}

/// Lowers the soft descriptor limit while in scope.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Starts from the saved pair so that the hard limit stays as it was; the destructor can then
    // raise the soft limit again without privileges.
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The listing itself holds a descriptor open on /proc/self/fd, so the count includes that one too.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(TreeRemoval, ATreeDeeperThanTheLimitGoesDownToItAndKeepsTheRest) {
  ScopedTempDir dir;
  // Must exceed the 4096 levels the walk accepts, so that the file at the bottom lies out of its
  // reach.
  constexpr int kLevels = 4200;
  // Made one level at a time through descriptors: no path grows with the depth.
  int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Holds at most two descriptors at a time. A failed open leaves `at` at -1, which ends the loop
  // and is caught by the assertion after it.
  for (int level = 0; level < kLevels && at >= 0; ++level) {
    ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
    const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  const int file = ::openat(at, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  ::close(at);

  auto parent = open_folder(dir.path());
  ASSERT_TRUE(parent.ok());
  // Far fewer descriptors than levels: the walks must not hold one per level.
  ScopedDescriptorLimit limit(open_descriptors() + 24);
  WalkReport measured;
  auto size = measure_entry(parent->fd(), "d", measured);
  // Prints the length of the path and not the path, which can run to thousands of characters.
  ASSERT_TRUE(size.ok()) << size.error().message << " at " << measured.failed_at.size() << " bytes of path";
  EXPECT_EQ(*size, 0) << "the file lies past the limit";
  ASSERT_EQ(measured.kept.size(), 1u);
  EXPECT_EQ(measured.kept[0].reason, KeptReason::too_deep);
  // The path is "d/d/d...": 4096 slashes join 4097 names, the entry given to the walk and 4096
  // levels below it. At 8193 characters it is too long for Linux to open as a single path.
  EXPECT_EQ(std::count(measured.kept[0].relative_path.begin(), measured.kept[0].relative_path.end(), '/'), 4096);

  WalkReport report;
  auto removed = remove_entry(parent->fd(), "d", RemovalRules{}, report);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  ASSERT_EQ(report.kept.size(), 1u);
  EXPECT_EQ(kept_entry_text(report.kept[0]), "more than 4096 folder levels deep");
  EXPECT_TRUE(fs::exists(dir.path() / "d")) << "the folders holding what stayed stay";
  EXPECT_EQ(report.kept[0].relative_path, measured.kept[0].relative_path);

  // Clean up from the deepest level kept, through "..".
  at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int depth = 0;
  // `depth` counts the levels really entered, so the climb below takes exactly as many steps; when
  // no further "d" opens, `at` stays on the deepest folder reached.
  for (; depth < kLevels; ++depth) {
    const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) break;
    ::close(at);
    at = next;
  }
  ::unlinkat(at, "f", 0);
  // Steps up before removing, since a folder is unlinked by name from its parent. Going from the
  // bottom, each "d" is already empty when its turn comes, and the last step removes the topmost
  // one from the temporary folder. The lowered descriptor limit still holds here, which two open
  // descriptors at a time respect.
  for (; depth > 0; --depth) {
    const int up = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = up;
    ::unlinkat(at, "d", AT_REMOVEDIR);
  }
  ::close(at);
}

}  // namespace
