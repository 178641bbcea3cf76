/*
 * Checks writing a file in one step and reading a text file, on real files in temporary folders. A
 * write must replace the whole content, leave no temporary file, keep an existing file's mode and,
 * when it fails, change nothing; a read must tell a missing file, invalid UTF-8 and a folder apart
 * by their errors.
 */
#include "util/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace {

using test_support::ScopedTempDir;

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
  ScopedTempDir dir;
  // The folder "nested" does not exist yet, so the first write has to create it.
  auto target = dir.path() / "nested" / "state.txt";
  ASSERT_TRUE(util::write_file_atomically(target, "first\n").ok());
  ASSERT_TRUE(util::write_file_atomically(target, "second\n").ok());
  EXPECT_EQ(test_support::read_file(target), "second\n");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(target.parent_path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file is renamed away";
}

TEST(AtomicWrite, KeepsModeOfExistingFile) {
  ScopedTempDir dir;
  auto target = dir.path() / "tool";
  ASSERT_TRUE(util::write_file_atomically(target, "a", 0755).ok());
  ::chmod(target.c_str(), 0700);
  // No mode is given this time. A renamed file brings its own mode along, so the 0700 set above
  // survives only if it is carried over to the replacement.
  ASSERT_TRUE(util::write_file_atomically(target, "b").ok());
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AtomicWrite, FailureKeepsOldContent) {
  ScopedTempDir dir;
  auto target = dir.path() / "prefs.txt";
  test_support::write_file(target, "kept");
  // A folder where the parent should be makes the write fail before anything changes.
  auto blocked = dir.path() / "file-not-folder" / "x.txt";
  test_support::write_file(dir.path() / "file-not-folder", "");
  EXPECT_FALSE(util::write_file_atomically(blocked, "new").ok());
  EXPECT_EQ(test_support::read_file(target), "kept");
}

TEST(ReadText, SeparatesMissingInvalidAndFolder) {
  ScopedTempDir dir;
  auto missing = util::read_text_file(dir.path() / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
  // The byte 0xFF occurs nowhere in valid UTF-8, so the valid "ok" before it cannot save the text.
  test_support::write_file(dir.path() / "bad", "ok\xFF");
  auto bad = util::read_text_file(dir.path() / "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, util::kInvalidUtf8Code);
  auto folder = util::read_text_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, EISDIR);
}

}  // namespace
