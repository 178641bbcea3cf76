// Replacing a file in place only while its name holds the file that was
// read, on real files, both with the swap of two names and without it.

#include "tools/runtime/outputs/replace_if_unchanged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "file_state.h"
#include "test_support.h"

namespace replace_if_unchanged_test {

namespace fs = std::filesystem;
using End = tools::in_place::ReplaceOutcome::End;

// Both the access and the modification time become the same whole second, so two files given one
// value compare equal down to the nanosecond. The kernel moves the change time to the present on
// this very call, and no caller can set that one back.
void set_mtime(const fs::path& path, long seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Every row runs twice, with and without the swap of two names. A row ends `replaced` only where
// nothing touched the name; in the others the name must keep what the other writer left there,
// even if that is nothing.
TEST(ReplaceIfUnchanged, ReplacesOnlyTheFileThatWasReadAndNeverLosesAnotherOne) {
  struct Row {
    /// What happens to the name after it was read and before the call.
    std::function<void(const fs::path& target, const fs::path& folder)> before_call;
    /// What happens right before the swap, after the name was checked.
    std::function<void(const fs::path& target, const fs::path& folder)> before_swap;
    End end;
    std::string bytes_after;  // what the name holds after the call; empty: nothing
    const char* why;
  };
  // The new version is written beside the target and renamed over it, so the name moves to another
  // inode in one step and the file that was read is no longer under it.
  const auto save_new_version = [](const fs::path& target, const fs::path& folder) {
    test_support::write_file(folder / "editor.tmp", "the user's new version");
    fs::rename(folder / "editor.tmp", target);
  };
  // The same size and modification time as the file read, so that only its
  // inode or its change time tells it from that file.
  const auto rename_look_alike_over = [](const fs::path& target, const fs::path& folder) {
    // "same size!" and "read bytes" are both ten bytes long, so a comparison of sizes finds no
    // difference.
    test_support::write_file(folder / "editor.tmp", "same size!");
    // The time is set before the rename, so the target's name never shows a file with a different
    // modification time.
    set_mtime(folder / "editor.tmp", 1'000'000'000);
    fs::rename(folder / "editor.tmp", target);
  };
  // A nullptr here becomes an empty std::function, which the loop tests before it calls or
  // installs it.
  const Row rows[] = {
      {nullptr, nullptr, End::replaced, "the job's copy", "nothing changed: the copy takes the name"},
      {[](const fs::path& target, const fs::path&) {
         test_support::write_file(target, "same size!");
         set_mtime(target, 1'000'000'000);
       },
       nullptr, End::changed, "same size!",
       "the file itself was rewritten, same size, its modification time set back (touch -r, cp -p)"},
      {rename_look_alike_over, nullptr, End::changed, "same size!",
       "a file of the same size and modification time was renamed over the name before the check"},
      {nullptr, rename_look_alike_over, End::changed, "same size!",
       "a file of the same size and modification time was renamed over the name between the check and the swap"},
      {save_new_version, nullptr, End::changed, "the user's new version",
       "a new version was renamed over the name before the check"},
      {[](const fs::path& target, const fs::path&) { test_support::write_file(target, "same size!"); }, nullptr,
       End::changed, "same size!", "the file itself was rewritten, same size, a new time"},
      {[](const fs::path& target, const fs::path&) {
         // Eighteen bytes now stand where ten were read, and the modification time differs too.
         test_support::write_file(target, "read bytes, longer");
         set_mtime(target, 1'500'000'000);
       },
       nullptr, End::changed, "read bytes, longer", "the file itself was rewritten, another size"},
      {[](const fs::path& target, const fs::path&) { fs::remove(target); }, nullptr, End::changed, "",
       "the file was deleted"},
      {nullptr, save_new_version, End::changed, "the user's new version",
       "a new version was renamed over the name between the check and the swap"},
  };
  for (const Row& row : rows) {
    for (const bool without_exchange : {false, true}) {
      SCOPED_TRACE(std::string(row.why) + (without_exchange ? ", without the swap of two names" : ""));
      test_support::ScopedTempDir dir;
      const fs::path target = dir.path() / "report.pdf";
      test_support::write_file(target, "read bytes");
      set_mtime(target, 1'000'000'000);
      // The file is read only after its time was set: set_mtime moves the change time, and doing
      // it later would make the untouched row look changed.
      const auto read = tools::in_place::read_file_at(target);
      ASSERT_TRUE(read.has_value());
      // The job's copy in its own folder beside the target, as the tools keep it.
      fs::create_directories(dir.path() / "job");
      const fs::path copy = dir.path() / "job" / "copy.pdf";
      test_support::write_file(copy, "the job's copy");
      if (row.before_call) row.before_call(target, dir.path());
      tools::in_place::ReplaceSeams seams;
      seams.without_exchange = without_exchange;
      // The lambda holds references to the row, the target and the folder, all of which outlive
      // the call below.
      if (row.before_swap) seams.before_swap = [&] { row.before_swap(target, dir.path()); };

      const tools::in_place::ReplaceOutcome outcome = tools::in_place::replace_if_unchanged(copy, target, *read, seams);
      EXPECT_EQ(outcome.end, row.end) << outcome.error;
      if (row.bytes_after.empty()) {
        EXPECT_FALSE(fs::exists(target));
      } else {
        EXPECT_EQ(test_support::read_file(target), row.bytes_after);
      }
      EXPECT_FALSE(fs::exists(copy)) << "the job's copy was left";
      // The rows' own editor.tmp cannot show up here, since their hooks rename it away.
      EXPECT_EQ(file_state_test::tree(dir.path()),
                row.bytes_after.empty() ? std::vector<std::string>{} : std::vector<std::string>{"report.pdf"})
          << "a backup or a copy was left beside it";
    }
  }
}

// Opening a FIFO to read waits for a writer, and /dev/zero has no end, so the kind of file has to
// be settled before any reading. Links are judged by what they lead to: zero.pdf is refused and
// link.pdf is read, though both are symlinks.
TEST(ReplaceIfUnchanged, AFifoOrADeviceIsNoFileThatCanBeRead) {
  test_support::ScopedTempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.pdf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.pdf");
  fs::create_directories(dir.path() / "folder.pdf");
  test_support::write_file(dir.path() / "real.pdf", "x");
  fs::create_symlink(dir.path() / "real.pdf", dir.path() / "link.pdf");
  struct Row {
    const char* name;
    bool regular;
  };
  for (const Row& row : {Row{"pipe.pdf", false}, Row{"zero.pdf", false}, Row{"folder.pdf", false},
                         Row{"missing.pdf", false}, Row{"link.pdf", true}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tools::in_place::read_file_at(dir.path() / row.name).has_value(), row.regular);
  }
}

}  // namespace replace_if_unchanged_test
