/*
 * Checks, on real temporary folders, that write_support_file_to_root either replaces a support
 * file whole or leaves what was there. The tests set up a starting state, write through the
 * function, then compare the bytes on disk and, in most cases, the folder listing from names_in.
 * That listing is what exposes a temporary file left beside the target, which reading the target
 * alone would miss.
 */
#include "state/io.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "child_process.h"
#include "test_support.h"
#include "util/file_io.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Sorted because directory_iterator promises no order. Hidden names are listed too, so a leftover
// whose name starts with a dot also breaks an equality check.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SupportFileWrite, CreatesTheRootAndItsFoldersFirst) {
  test_support::ScopedTempDir dir;
  fs::path root = dir.path() / "new-root";
  ASSERT_TRUE(state::io::write_support_file_to_root(root, "activity/activity-log-v1.tsv", "line\n"));
  EXPECT_EQ(read_file(root / "activity" / "activity-log-v1.tsv"), "line\n");
  EXPECT_EQ(names_in(root / "activity"), std::vector<std::string>{"activity-log-v1.tsv"});
}

TEST(SupportFileWrite, ReplacesTheWholeFile) {
  test_support::ScopedTempDir dir;
  // The old text is longer than the new one, so a write over it without truncation would leave a
  // tail behind and fail the comparison.
  write_file(dir.path() / "f.txt", "a much longer old content\n");
  ASSERT_TRUE(state::io::write_support_file_to_root(dir.path(), "f.txt", "new\n"));
  EXPECT_EQ(read_file(dir.path() / "f.txt"), "new\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"}) << "no temporary file is left behind";
}

TEST(SupportFileWrite, ParentThatIsAFileFailsWithTheSystemsText) {
  test_support::ScopedTempDir dir;
  write_file(dir.path() / "activity", "not a folder");
  auto written = state::io::write_support_file_to_root(dir.path(), "activity/log.tsv", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, util::system_error(ENOTDIR).message);
  EXPECT_EQ(read_file(dir.path() / "activity"), "not a folder");
}

TEST(SupportFileWrite, FolderInThePlaceOfTheTargetIsKept) {
  test_support::ScopedTempDir dir;
  // write_file makes parent folders, so f.txt becomes a folder here, with one file in it.
  write_file(dir.path() / "f.txt" / "inside", "kept");
  auto written = state::io::write_support_file_to_root(dir.path(), "f.txt", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(read_file(dir.path() / "f.txt" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"});
}

TEST(SupportFileWrite, FailingHalfWayKeepsTheOldContent) {
  // A write cut off after a few bytes (the file-size limit makes write() fail
  // with EFBIG) must leave the old file exactly as it was.
  test_support::ScopedTempDir dir;
  const std::string old_content = "old content that the user saved\n";
  write_file(dir.path() / "f.txt", old_content);
  auto outcome = child_test::run_in_child([&] {
    // Set inside the child, so the limit does not reach the files this process and later tests
    // write.
    child_test::limit_file_size(8);
    auto written = state::io::write_support_file_to_root(dir.path(), "f.txt", std::string(4096, 'n'));
    return written ? std::string("written") : written.error().message;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, util::system_error(EFBIG).message);
  EXPECT_EQ(read_file(dir.path() / "f.txt"), old_content);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"}) << "the temporary file is removed";
}

}  // namespace
