/*
 * Exercises moving and copying files without replacing what sits at the target, and the check
 * whether two paths mean one file. The table rows for moves and copies each work in a fresh
 * temporary folder, and look at the returned error code as well as at the files left on disk. A
 * refused move has to leave both source and target as they were.
 */
#include "util/safe_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;

TEST(MoveNoReplace, MovesOnlyOntoAFreeName) {
  struct Row {
    const char* taken;  // what already sits at the target, or null
    int error;
    const char* why;
  };
  const Row rows[] = {
      {nullptr, 0, "a free name"},
      {"someone's file", EEXIST, "a taken name is never replaced"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A new folder for each row keeps the "to.pdf" of one row from blocking the next.
    ScopedTempDir dir;
    const fs::path from = dir.path() / "from.pdf";
    const fs::path to = dir.path() / "to.pdf";
    test_support::write_file(from, "new bytes");
    if (row.taken) test_support::write_file(to, row.taken);

    const util::Status moved = util::move_no_replace(from, to);

    // Success is folded into 0 so that one column covers both outcomes; error() is read only after
    // ok() has said no.
    EXPECT_EQ(moved.ok() ? 0 : moved.error().code, row.error);
    EXPECT_EQ(test_support::read_file(to), row.taken ? row.taken : "new bytes");
    EXPECT_EQ(fs::exists(from), row.taken != nullptr) << "a refused move leaves the source";
  }
}

TEST(MoveNoReplace, RefusesADanglingLinkInTheWay) {
  ScopedTempDir dir;
  test_support::write_file(dir.path() / "from", "x");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link");
  // An existence check that follows links would call this name free, since the link's target is
  // missing. The name itself is taken, so the move must still fail with EEXIST.
  const util::Status moved = util::move_no_replace(dir.path() / "from", dir.path() / "link");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().code, EEXIST);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
}

TEST(CopyFileExclusive, CopiesIntoANewFileOnly) {
  struct Row {
    bool target_taken;
    bool source_is_folder;
    int error;
    const char* why;
  };
  const Row rows[] = {
      {false, false, 0, "a new file gets every byte"},
      {true, false, EEXIST, "an existing file is never overwritten"},
      {false, true, EISDIR, "a folder is not copied, and no empty file is left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir dir;
    const fs::path from = dir.path() / "from";
    const fs::path to = dir.path() / "to";
    // At 200,000 bytes the file is larger than a 64 KiB block, so a copy that stopped after one
    // such block would show up in the comparison.
    const std::string bytes(200'000, 'q');
    if (row.source_is_folder)
      fs::create_directory(from);
    else
      test_support::write_file(from, bytes);
    if (row.target_taken) test_support::write_file(to, "kept");

    const util::Status copied = util::copy_file_exclusive(from, to);

    EXPECT_EQ(copied.ok() ? 0 : copied.error().code, row.error);
    if (row.error == 0) {
      EXPECT_EQ(test_support::read_file(to), bytes);
    }
    if (row.target_taken) {
      EXPECT_EQ(test_support::read_file(to), "kept");
    }
    if (row.source_is_folder) {
      // The refusal must come before the target is created, or the target must be removed again;
      // either way nothing may remain at the name.
      EXPECT_FALSE(fs::exists(to));
    }
  }
}

TEST(IsSameFile, SeesThroughOtherSpellings) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "docs" / "a.pdf";
  test_support::write_file(file, "x");
  // Same content on purpose: identity must come from the file itself, not from comparing bytes.
  test_support::write_file(dir.path() / "docs" / "b.pdf", "x");
  fs::create_directory_symlink(dir.path() / "docs", dir.path() / "alias");
  // A hard link is a second name for the same inode, so resolving symbolic links alone would not
  // reveal it.
  fs::create_hard_link(file, dir.path() / "hard.pdf");
  fs::create_symlink(file, dir.path() / "soft.pdf");
  struct Row {
    fs::path other;
    bool same;
    const char* why;
  };
  const Row rows[] = {
      {dir.path() / "docs//a.pdf/", true, "the same components"},
      {dir.path() / "alias" / "a.pdf", true, "through a linked folder"},
      {dir.path() / "hard.pdf", true, "a hard link"},
      {dir.path() / "soft.pdf", true, "a link to the file"},
      {dir.path() / "docs" / "b.pdf", false, "another file with the same bytes"},
      {dir.path() / "docs" / "new.pdf", false, "a path that does not exist"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(util::is_same_file(row.other, file), row.same);
  }
  // Neither exists yet, but one would be written through the other.
  EXPECT_TRUE(util::is_same_file(dir.path() / "alias" / "gone.pdf", dir.path() / "docs" / "gone.pdf"));
}

}  // namespace
