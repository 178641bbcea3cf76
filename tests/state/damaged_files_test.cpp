/*
 * Checks how a damaged state file is set aside: its bytes are copied under a free time-stamped
 * name, and only then is a fresh file put in its place. Callers read the file first and pass the
 * bytes and mode they got to the step that sets it aside. A failure at either write must leave the
 * old file as it was and no copy behind. The notices for the user are tested apart from this, as a
 * queue that is emptied by taking.
 */
#include "state/damaged_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "damaged_copies.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace state::damaged_files;
using damaged_copies_test::damaged_copies_of;
using test_support::read_file;
using test_support::write_file;

std::chrono::system_clock::time_point at_seconds(long long seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// When stat fails the answer is 07777, which no masked mode can equal, so a missing file fails the
// comparison instead of passing for some real mode.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777;
}

TEST(DamagedStamp, IsUtcWithLettersBetween) {
  struct Row {
    long long seconds;
    const char* stamp;
    const char* why;
  };
  // 951868799 is one second before March begins in a leap year, so a wrong leap rule would show.
  // 4102444800 is above 2147483647 and would overflow a signed 32-bit time.
  const Row rows[] = {
      {0, "19700101T000000Z", "the epoch"},
      {1797349066, "20261215T153746Z", "an afternoon"},
      {951868799, "20000229T235959Z", "the last second of a leap day"},
      {4102444800, "21000101T000000Z", "past 2038"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(damaged_stamp(at_seconds(row.seconds)), row.stamp);
  }
}

// The number is the count of names already tried. 0 gives no suffix, 1 gives "-2" and 9 gives
// "-10", so "-1" is never used.
TEST(DamagedCopyName, CountsFromTwo) {
  EXPECT_EQ(damaged_copy_name("/s/activity/log.tsv", "20261215T153746Z", 0),
            fs::path("/s/activity/log.tsv.damaged-20261215T153746Z"));
  EXPECT_EQ(damaged_copy_name("/s/activity/log.tsv", "20261215T153746Z", 1),
            fs::path("/s/activity/log.tsv.damaged-20261215T153746Z-2"));
  EXPECT_EQ(damaged_copy_name("/s/prefs.txt", "20261215T153746Z", 9), fs::path("/s/prefs.txt.damaged-20261215T153746Z-10"));
}

TEST(DamagedSetAside, KeepsTheOldBytesUnderAFreeNameAndWritesTheFreshFile) {
  test_support::ScopedTempDir dir;
  const fs::path file = dir.path() / "prefs.txt";
  // The length 17 is needed because of the NUL inside: built from the literal alone, the string
  // would stop after 12 bytes and the tail would go untested.
  const std::string old_bytes = std::string("theme=caf\xe9\r\n\0tail", 17);
  write_file(file, old_bytes);
  ::chmod(file.c_str(), 0600);
  // Earlier copies from the same second are never replaced.
  const auto now = at_seconds(1797349066);
  // These take the first two names for this second, so the copy has to move on to "-3".
  write_file(dir.path() / "prefs.txt.damaged-20261215T153746Z", "first");
  write_file(dir.path() / "prefs.txt.damaged-20261215T153746Z-2", "second");

  auto read = read_state_file(file);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->bytes, old_bytes);
  EXPECT_EQ(read->mode, 0600u);
  auto kept = set_aside(file, *read, "fresh\n", now);

  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, dir.path() / "prefs.txt.damaged-20261215T153746Z-3");
  EXPECT_EQ(read_file(*kept), old_bytes);
  EXPECT_EQ(mode_of(*kept), 0600u) << "the copy is as private as the file";
  EXPECT_EQ(read_file(file), "fresh\n");
  EXPECT_EQ(mode_of(file), 0600u) << "the fresh file keeps the file's bits";
  EXPECT_EQ(read_file(dir.path() / "prefs.txt.damaged-20261215T153746Z"), "first");
  EXPECT_EQ(read_file(dir.path() / "prefs.txt.damaged-20261215T153746Z-2"), "second");
}

// Writing through a link would overwrite a file elsewhere, so a link has to count as a name
// already taken.
TEST(DamagedSetAside, ALinkInTheCopysPlaceIsNotFollowed) {
  test_support::ScopedTempDir dir;
  const fs::path file = dir.path() / "prefs.txt";
  write_file(file, "\xff");
  write_file(dir.path() / "elsewhere.txt", "keep me");
  const auto now = at_seconds(0);
  fs::create_symlink(dir.path() / "elsewhere.txt", damaged_copy_name(file, damaged_stamp(now), 0));
  // A plain existence test follows links and would call this name free, because the target is
  // missing. The copy must skip it all the same and land on the third name.
  fs::create_symlink(dir.path() / "missing.txt", damaged_copy_name(file, damaged_stamp(now), 1));

  auto kept = set_aside(file, {"\xff", 0644}, "", now);

  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, damaged_copy_name(file, damaged_stamp(now), 2));
  EXPECT_EQ(read_file(*kept), "\xff");
  EXPECT_EQ(read_file(dir.path() / "elsewhere.txt"), "keep me");
  EXPECT_FALSE(fs::exists(dir.path() / "missing.txt")) << "a dangling link is not written through";
}

TEST(DamagedSetAside, NothingChangesWhenTheCopyCannotBeWritten) {
  test_support::ScopedTempDir dir;
  const fs::path file = dir.path() / "log.tsv";
  const std::string old_bytes(4096, '\xff');
  write_file(file, old_bytes);
  auto outcome = child_test::run_in_child([&] {
    // The copy needs 4096 bytes and may have only 100, so the first of the two writes fails and
    // the original must not have been touched yet.
    child_test::limit_file_size(100);
    auto kept = set_aside(file, {old_bytes, 0644}, "");
    return kept ? std::string("kept") : kept.error().message;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, util::system_error(EFBIG).message);
  EXPECT_EQ(read_file(file), old_bytes);
  EXPECT_TRUE(damaged_copies_of(file).empty()) << "a half-written copy is removed";
}

TEST(DamagedSetAside, ACopyWhoseFreshFileCannotBeWrittenIsRemovedAgain) {
  test_support::ScopedTempDir dir;
  const fs::path file = dir.path() / "log.tsv";
  write_file(file, "\xff");
  auto outcome = child_test::run_in_child([&] {
    // The copy (one byte) fits; the fresh file does not.
    child_test::limit_file_size(8);
    // Here the second write fails: 64 bytes against a limit of 8. The damaged file is still in its
    // place, so a copy left behind would be joined by another at each new try.
    auto kept = set_aside(file, {"\xff", 0644}, std::string(64, 'x'));
    return kept ? std::string("kept") : kept.error().message;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, util::system_error(EFBIG).message);
  EXPECT_EQ(read_file(file), "\xff");
  EXPECT_TRUE(damaged_copies_of(file).empty()) << "the next read makes the copy again";
}

// The queue outlives a single test, so whatever is waiting is taken first. Taking hands over the
// notices in the order they were posted and leaves the queue empty.
TEST(DamagedNotices, AreHandedOverOnceInOrder) {
  (void)take_notices();
  post_notice("First.");
  post_notice("Second.");
  EXPECT_EQ(take_notices(), (std::vector<std::string>{"First.", "Second."}));
  EXPECT_TRUE(take_notices().empty());
}

}  // namespace
