/*
 * Checks how finished files are moved from a staged name to the name the user wants without losing
 * what is already there. An OutputPlacer is told the job's inputs and its options, and place then
 * takes the wanted name or picks another one. It also remembers what it has placed, so two outputs
 * of one job cannot replace each other even when overwriting is on. The tests compare folder
 * contents before and after, which catches damage to files other than the one placed.
 */
#include "tools/runtime/output_placer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tools::batch::OutputPlacer;

/// Files below `root` with their bytes, by name relative to it.
std::map<std::string, std::string> contents_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded as that file's bytes, and its replacement by a plain copy would go
    // unnoticed.
    if (entry.is_symlink()) {
      out[fs::relative(entry.path(), root).string()] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), root).string()] = test_support::read_file(entry.path());
    }
  }
  return out;
}

TEST(OutputPlacer, NeverReplacesTheJobsOwnFilesInAnyMode) {
  struct Row {
    bool overwrite;
    /// Makes what is at out.txt before the job places its file there.
    std::function<void(const fs::path& dir)> arrange;
    // False means the placer must pick a conflict name and leave out.txt as it was.
    bool lands_on_wanted;
    const char* why;
  };
  const std::vector<Row> rows = {
      {true, [](const fs::path&) {}, true, "overwrite: a free name is taken as it is"},
      {true, [](const fs::path& d) { test_support::write_file(d / "out.txt", "stranger"); }, true,
       "overwrite: a file that is not the job's is replaced, as asked"},
      {true, [](const fs::path& d) { test_support::write_file(d / "out.txt", "input"); }, false,
       "overwrite: the job's own input keeps its bytes"},
      {true,
       [](const fs::path& d) {
         test_support::write_file(d / "in.txt", "input");
         // Both names now share one inode, so writing into out.txt in place would change the bytes
         // of in.txt as well.
         fs::create_hard_link(d / "in.txt", d / "out.txt");
       },
       false, "overwrite: a hard link of an input is the input"},
      {true,
       [](const fs::path& d) {
         test_support::write_file(d / "in.txt", "input");
         // The target is relative to the link's own folder, so it resolves to the in.txt beside it
         // whatever the working folder is.
         fs::create_symlink("in.txt", d / "out.txt");
       },
       false, "overwrite: a link to an input is not followed over it"},
      {false, [](const fs::path&) {}, true, "conflict names: a free name is taken"},
      {false, [](const fs::path& d) { test_support::write_file(d / "out.txt", "stranger"); }, false,
       "conflict names: a taken name is never replaced"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test_support::ScopedTempDir dir;
    row.arrange(dir.path());
    // The input is whatever file the row made as the job's own (in.txt, or
    // out.txt itself when it holds "input").
    std::vector<fs::path> inputs;
    if (fs::exists(dir.path() / "in.txt")) inputs.push_back(dir.path() / "in.txt");
    if (fs::is_regular_file(dir.path() / "out.txt") && test_support::read_file(dir.path() / "out.txt") == "input") {
      inputs.push_back(dir.path() / "out.txt");
    }
    // Taken before staged.tmp is written, because a successful place removes that file and it
    // would otherwise look like a loss.
    const std::map<std::string, std::string> before = contents_below(dir.path());
    OutputPlacer placer(inputs, {.replace_existing = row.overwrite, .marker = "mark", .stamp = "20240102030405"});
    test_support::write_file(dir.path() / "staged.tmp", "made");

    auto placed = placer.place(dir.path() / "staged.tmp", dir.path() / "out.txt", 0640);
    ASSERT_TRUE(placed.ok()) << placed.error().message;
    const fs::path name = placed.value();
    EXPECT_EQ(name == dir.path() / "out.txt", row.lands_on_wanted) << name;
    if (!row.lands_on_wanted) {
      // The conflict name is the stem, the marker, the stamp and then the extension, so out.txt
      // with "mark" becomes out-mark-20240102030405.txt. The fixed stamp makes the name
      // predictable.
      EXPECT_EQ(name, dir.path() / "out-mark-20240102030405.txt");
    }
    EXPECT_EQ(test_support::read_file(name), "made");
    EXPECT_FALSE(fs::exists(dir.path() / "staged.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be the mode given
    // to place.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Everything that was there is there as it was, unless the user's
    // overwrite replaced a stranger's file.
    std::map<std::string, std::string> after = contents_below(dir.path());
    // Takes out the new file so the rest can be compared. With a stranger's out.txt and conflict
    // names, after keeps out.txt as "stranger" and matches before. With overwrite that entry is
    // gone from after, so it is erased from kept too.
    after.erase(name.filename().string());
    std::map<std::string, std::string> kept = before;
    if (row.lands_on_wanted) kept.erase("out.txt");
    EXPECT_EQ(after, kept);
  }
}

TEST(OutputPlacer, TwoFilesWantingOneNameBothStayEvenWhenOverwriting) {
  for (bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "conflict names");
    test_support::ScopedTempDir dir;
    // No stamp is given here, so the second name is not known in advance and is only required to
    // differ from the first.
    OutputPlacer placer({}, {.replace_existing = overwrite, .marker = "qrdl"});
    test_support::write_file(dir.path() / "one.tmp", "first");
    test_support::write_file(dir.path() / "two.tmp", "second");
    auto first = placer.place(dir.path() / "one.tmp", dir.path() / "same.pdf");
    auto second = placer.place(dir.path() / "two.tmp", dir.path() / "same.pdf");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value(), dir.path() / "same.pdf");
    EXPECT_NE(second.value(), first.value());
    EXPECT_EQ(test_support::read_file(first.value()), "first");
    EXPECT_EQ(test_support::read_file(second.value()), "second");
    // The placer lists its files in the order they were placed, under the names they really got
    // and not the ones asked for.
    EXPECT_EQ(placer.placed(), (std::vector<fs::path>{first.value(), second.value()}));
  }
}

TEST(OutputPlacer, AToolsOwnNamesAreTriedInTurn) {
  test_support::ScopedTempDir dir;
  test_support::write_file(dir.path() / "clip.mp4", "old");
  test_support::write_file(dir.path() / "clip-1.mp4", "old");
  // The tool supplies its own naming rule, called with the wanted path and a number. Since
  // clip.mp4 and clip-1.mp4 are taken, the first free name is clip-2.mp4.
  OutputPlacer placer({}, {.conflict_name = [](const fs::path& wanted, uint64_t n) {
                          return wanted.parent_path() / ("clip-" + std::to_string(n) + ".mp4");
                        }});
  test_support::write_file(dir.path() / "new.part", "new");
  auto placed = placer.place(dir.path() / "new.part", dir.path() / "clip.mp4");
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed.value(), dir.path() / "clip-2.mp4");
  EXPECT_EQ(test_support::read_file(dir.path() / "clip.mp4"), "old");
  EXPECT_EQ(test_support::read_file(dir.path() / "clip-1.mp4"), "old");
}

}  // namespace
