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
    child_test::limit_file_size(8);
    auto written = state::io::write_support_file_to_root(dir.path(), "f.txt", std::string(4096, 'n'));
    return written ? std::string("written") : written.error().message;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, util::system_error(EFBIG).message);
  EXPECT_EQ(read_file(dir.path() / "f.txt"), old_content);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"}) << "the temporary file is removed";
}

TEST(SupportFileRead, ReadsBelowTheSupportFolder) {
  test_support::TempSupportRoot root;
  write_file(root.path() / "templates" / "t.txt", "text\n");
  auto text = state::io::read_support_file("templates/t.txt");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "text\n");
}

TEST(SupportFileRead, FailuresAreTheSystemsOwn) {
  test_support::TempSupportRoot root;
  write_file(root.path() / "bad.txt", "ok\xff\n");
  fs::create_directories(root.path() / "folder");
  struct Row {
    const char* relative;
    int code;
    std::string message;
    const char* why;
  };
  const Row rows[] = {
      {"missing.txt", ENOENT, util::system_error(ENOENT).message, "missing file is told apart by its code"},
      {"folder", EISDIR, util::system_error(EISDIR).message, "a folder in the file's place"},
      {"bad.txt", util::kInvalidUtf8Code, util::kInvalidUtf8Message, "bytes that are not UTF-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto text = state::io::read_support_file(row.relative);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, row.code);
    EXPECT_EQ(text.error().message, row.message);
  }
  EXPECT_TRUE(state::io::read_support_file("missing.txt").error().not_found());
}

}  // namespace
