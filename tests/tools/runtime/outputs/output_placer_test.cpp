/*
 * Runs the placer on real files in temporary folders. It moves a finished file to the name wanted
 * for it, or to the next free conflict name, and answers the path it used. Overwriting lets it
 * replace a stranger's regular file, but not a link, a FIFO, a socket, an input of the job or a
 * file it placed itself. It remembers what it placed, and threads may share one placer. The search
 * ends with a free name, at ten thousand tries or when the cancel flag is raised; in the failures
 * tried here the finished file stays where it was.
 */
#include "tools/runtime/outputs/output_placer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/scoped_mount.h"

namespace {

namespace fs = std::filesystem;
using tools::batch::OutputPlacer;
namespace op = tools::output_paths;

/// Files below `root` with their bytes, by name relative to it.
std::map<std::string, std::string> contents_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Asked before is_regular_file(), which follows links and would record a link to a file as
    // that file's bytes. A link replaced by a copy of its target would then go unnoticed. FIFOs
    // and sockets match neither branch and are not read.
    if (entry.is_symlink()) {
      out[fs::relative(entry.path(), root).string()] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), root).string()] = test_support::read_file(entry.path());
    }
  }
  return out;
}

/// What is at `path` without following a link: its kind and, for a link,
/// where it points.
std::string entry_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISDIR(st.st_mode)) return "folder";
  // Reached only after the other kinds are ruled out, since reading a FIFO would wait for a
  // writer. The bytes are part of the answer, so an empty file reads as "file " with nothing
  // behind it.
  return "file " + test_support::read_file(path);
}

// Four holders times three ways give twelve runs, and all expect the same first conflict name.
// Overwriting makes no difference here: none of these holders is a regular file that the user
// could have meant to replace.
TEST(OutputPlacer, WhateverHoldsTheNameKeepsItAndTheFileTakesTheNextFreeName) {
  struct Holder {
    const char* what;
    std::function<void(const fs::path& at)> make;
  };
  const std::vector<Holder> holders = {
      {"a dangling link", [](const fs::path& at) { fs::create_symlink("gone.txt", at); }},
      {"a link to a stranger's file",
       [](const fs::path& at) {
         // The link is relative and the stranger's file lies in the same folder, so the link
         // resolves. A placer that followed it would write into stranger.txt.
         test_support::write_file(at.parent_path() / "stranger.txt", "stranger");
         fs::create_symlink("stranger.txt", at);
       }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a socket", [](const fs::path& at) { test_support::make_socket_file(at); }},
  };
  struct Way {
    const char* what;
    bool overwrite;
    bool reserve;
  };
  const Way ways[] = {
      {"placed with conflict names", false, false},
      {"placed when overwriting", true, false},
      {"reserved for a helper", false, true},
  };
  for (const Holder& holder : holders) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(holder.what) + ", " + way.what);
      test_support::ScopedTempDir dir;
      const fs::path wanted = dir.path() / "out.txt";
      holder.make(wanted);
      const std::string held = entry_at(wanted);
      OutputPlacer placer({}, {.replace_existing = way.overwrite, .marker = "mark", .stamp = "20240102030405"});
      test_support::write_file(dir.path() / "staged.tmp", "made");
      // reserve() takes no finished file: it claims a name by creating an empty file there, for a
      // helper to fill later. That is why the same search can be expected of it, with "file " and
      // not "file made" at the end.
      auto placed = way.reserve ? placer.reserve(wanted) : placer.place(dir.path() / "staged.tmp", wanted);
      ASSERT_TRUE(placed.ok()) << placed.error().message;
      EXPECT_EQ(placed.value(), dir.path() / "out-mark-20240102030405.txt");
      EXPECT_EQ(entry_at(placed.value()), way.reserve ? "file " : "file made");
      EXPECT_EQ(entry_at(wanted), held);
      // Only the run with the link to a stranger's file makes this file. The link itself was
      // compared above; this makes sure that nothing was written through it.
      if (fs::exists(dir.path() / "stranger.txt")) {
        EXPECT_EQ(test_support::read_file(dir.path() / "stranger.txt"), "stranger");
      }
    }
  }
}

TEST(OutputPlacer, TriesTenThousandNamesThenFailsThatFileWithASentence) {
  test_support::ScopedTempDir dir;
  const std::string stamp = "20240102030405";
  const fs::path wanted = dir.path() / "merged.pdf";
  // The wanted name and the conflict names but the last of the ten thousand
  // are held, by dangling links and files in turn.
  fs::create_symlink("gone.pdf", wanted);
  // n runs from 0 to 9997, so together with the wanted name 9,999 names are held. The one left is
  // n = 9998, whose name ends in "-9999".
  for (uint64_t n = 0; n + 2 < op::kMaxNameCandidates; ++n) {
    const fs::path name = op::build_conflict_output_path(wanted, stamp, "qrdl", n);
    // Even tries are held by dangling links and odd ones by empty files, so the search has to pass
    // over both kinds all the way to the end.
    if (n % 2 == 0) {
      fs::create_symlink("gone.pdf", name);
    } else {
      test_support::write_file(name, "");
    }
  }
  OutputPlacer placer({}, {.marker = "qrdl", .stamp = stamp});
  test_support::write_file(dir.path() / "first.tmp", "first");
  auto last_free = placer.place(dir.path() / "first.tmp", wanted);
  ASSERT_TRUE(last_free.ok()) << last_free.error().message;
  EXPECT_EQ(last_free.value(), dir.path() / ("merged-qrdl-" + stamp + "-9999.pdf"));

  // Now all ten thousand are taken: the next file fails with a sentence and
  // stays where it was; nothing else is made.
  test_support::write_file(dir.path() / "second.tmp", "second");
  auto none_free = placer.place(dir.path() / "second.tmp", wanted);
  ASSERT_FALSE(none_free.ok());
  // The code tells why the search ended: EEXIST when every name it may try is taken, ECANCELED
  // when the task was stopped.
  EXPECT_EQ(none_free.error().code, EEXIST);
  EXPECT_EQ(none_free.error().message,
            "No free name was found for 'merged.pdf': the first 10,000 names tried are all taken.");
  EXPECT_EQ(test_support::read_file(dir.path() / "second.tmp"), "second");
  // This would be n = 9999, one name beyond the limit. Its absence shows that the search stopped
  // at the limit and did not go on to a name that was in fact free.
  EXPECT_EQ(entry_at(dir.path() / ("merged-qrdl-" + stamp + "-10000.pdf")), "nothing");
  EXPECT_EQ(entry_at(wanted), "link to gone.pdf");
}

TEST(OutputPlacer, ACancelBetweenTriesEndsTheSearch) {
  struct Row {
    bool raised_before;  ///< raised before placing; else by the search's second name
    int names_asked;     ///< conflict names the search asked for
    const char* why;
  } rows[] = {
      {true, 0, "raised before: only the wanted name is tried"},
      {false, 1, "raised while the search runs: it stops at the next try"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test_support::ScopedTempDir dir;
    const fs::path wanted = dir.path() / "clip.mp4";
    fs::create_symlink("gone.mp4", wanted);
    // Shared with the placer, which reads it between tries. The test keeps its own pointer so that
    // the name function below can raise it in the middle of the search.
    auto cancel = std::make_shared<std::atomic<bool>>(row.raised_before);
    int asked = 0;
    OutputPlacer placer({}, {.conflict_name =
                                 [&](const fs::path& at, uint64_t n) {
                                   ++asked;
                                   // Raising the flag from inside the name function needs no
                                   // second thread and no timing. In the second row the wanted
                                   // name is held, one conflict name is asked for and found held
                                   // too, and the flag is seen before another is asked for, so the
                                   // count is 1.
                                   cancel->store(true);
                                   // Held as well, so only the cancel can end the search.
                                   const fs::path name = at.parent_path() / ("clip-" + std::to_string(n) + ".mp4");
                                   fs::create_symlink("gone.mp4", name);
                                   return name;
                                 },
                             .cancel = cancel});
    test_support::write_file(dir.path() / "new.part", "new");
    auto placed = placer.place(dir.path() / "new.part", wanted);
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().code, ECANCELED);
    EXPECT_EQ(placed.error().message, "You stopped this task before it finished.");
    EXPECT_EQ(asked, row.names_asked);
    // A cancelled search must not lose the finished file: it is still under its temporary name
    // with its bytes.
    EXPECT_EQ(test_support::read_file(dir.path() / "new.part"), "new");
    EXPECT_EQ(entry_at(wanted), "link to gone.mp4");
  }
}

TEST(OutputPlacer, NeverReplacesTheJobsOwnFilesInAnyMode) {
  struct Row {
    bool overwrite;
    /// Makes what is at out.txt before the job places its file there.
    std::function<void(const fs::path& dir)> arrange;
    // True when the file should get out.txt itself, false when it should get the first conflict
    // name. It also decides below whether the old out.txt may be gone.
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
         fs::create_hard_link(d / "in.txt", d / "out.txt");
       },
       false, "overwrite: a hard link of an input is the input"},
      {true,
       [](const fs::path& d) {
         test_support::write_file(d / "in.txt", "input");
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
    // Noted before staged.tmp is written. The staged file is moved away by placing, so it belongs
    // in neither of the two listings.
    const std::map<std::string, std::string> before = contents_below(dir.path());
    OutputPlacer placer(inputs, {.replace_existing = row.overwrite, .marker = "mark", .stamp = "20240102030405"});
    test_support::write_file(dir.path() / "staged.tmp", "made");

    auto placed = placer.place(dir.path() / "staged.tmp", dir.path() / "out.txt", 0640);
    ASSERT_TRUE(placed.ok()) << placed.error().message;
    const fs::path name = placed.value();
    EXPECT_EQ(name == dir.path() / "out.txt", row.lands_on_wanted) << name;
    if (!row.lands_on_wanted) {
      EXPECT_EQ(name, dir.path() / "out-mark-20240102030405.txt");
    }
    EXPECT_EQ(test_support::read_file(name), "made");
    EXPECT_FALSE(fs::exists(dir.path() / "staged.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Everything that was there is there as it was, unless the user's
    // overwrite replaced a stranger's file.
    std::map<std::string, std::string> after = contents_below(dir.path());
    // The new file is taken out of the later listing, and the old out.txt out of the earlier one
    // if its name was used. What remains must match exactly, so any other file made, changed or
    // removed shows up. Erasing a name that is not there does nothing, which suits the rows that
    // start with a free name.
    after.erase(name.filename().string());
    std::map<std::string, std::string> kept = before;
    if (row.lands_on_wanted) kept.erase("out.txt");
    EXPECT_EQ(after, kept);
  }
}

// Permission to overwrite covers files that were there before the job, not its own results.
// Without that rule the second file would replace the first and one output would be lost without
// an error.
TEST(OutputPlacer, TwoFilesWantingOneNameBothStayEvenWhenOverwriting) {
  for (bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "conflict names");
    test_support::ScopedTempDir dir;
    // No stamp is given, so the second name cannot be known in advance. The test only asks that it
    // differs from the first.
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
    EXPECT_EQ(placer.placed(), (std::vector<fs::path>{first.value(), second.value()}));
  }
}

// Items side by side place their files from their own threads: two files
// wanting one name must never take one name, whichever thread comes first.
TEST(OutputPlacer, TwoThreadsPlacingUnderOneNameKeepEveryFile) {
  constexpr int kEach = 50;
  for (bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "conflict names");
    test_support::ScopedTempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // The fixed stamp makes the threads compete for the same conflict names too: same.txt, then
    // same-qrdl-t.txt, same-qrdl-t-2.txt and so on. Checking that a name is free and taking it
    // must be one step, or two files could end up under one name.
    OutputPlacer placer({}, {.replace_existing = overwrite, .marker = "qrdl", .stamp = "t"});
    std::set<std::string> made;
    for (const char* side : {"a", "b"}) {
      for (int k = 0; k < kEach; ++k) {
        // The name is also the file's content, so after all the moves the bytes still tell which
        // of the hundred files is which.
        const std::string name = side + std::to_string(k);
        test_support::write_file(dir.path() / (name + ".tmp"), name);
        made.insert(name);
      }
    }
    // Each thread counts itself in and waits until both have arrived. This makes them start
    // placing at about the same time, so that they really collide.
    std::atomic<int> ready{0};
    const auto place_all = [&](const std::string& side, std::vector<std::string>& failures) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      for (int k = 0; k < kEach; ++k) {
        auto placed = placer.place(dir.path() / (side + std::to_string(k) + ".tmp"), out / "same.txt");
        if (!placed.ok()) failures.push_back(placed.error().message);
      }
    };
    std::vector<std::string> failures_a, failures_b;
    std::thread other([&] { place_all("b", failures_b); });
    place_all("a", failures_a);
    // The join must come before the checks: until then the other thread may still be adding to its
    // list of failures and to the placer's names.
    other.join();
    EXPECT_EQ(failures_a, std::vector<std::string>{});
    EXPECT_EQ(failures_b, std::vector<std::string>{});
    std::set<std::string> kept;
    // Collected by content and not by name. A file that was replaced by another would be missing
    // from this set.
    for (const auto& [name, bytes] : contents_below(out)) kept.insert(bytes);
    EXPECT_EQ(kept, made) << "every file keeps a name of its own";
    const std::set<fs::path> names(placer.placed().begin(), placer.placed().end());
    // A set drops repeats, so the count reaches one hundred only if no name was reported twice.
    EXPECT_EQ(names.size(), made.size());
  }
}

// Overwriting a file on another file system than the finished one copies it
// there: the user's old file must stay as it was until the copy is whole, and
// a copy that does not fit leaves nothing of itself.
TEST(OutputPlacer, OverwritingAcrossFileSystemsReplacesTheOldFileOnlyWithAWholeCopy) {
  struct Row {
    const char* disk_size;  ///< of the tmpfs the old file lives on
    // The old file takes 16 KiB and must stay until the copy is whole, so the disk needs room for
    // both. On 1m there is space for 16 + 64 KiB; on 64k at most 48 KiB are left, and 256 KiB
    // cannot fit.
    std::size_t new_bytes;
    bool fits;
    const char* why;
  } rows[] = {
      {"1m", 64 * 1024, true, "the copy fits: it takes the old file's name, with the mode asked for"},
      {"64k", 256 * 1024, false, "the disk fills up during the copy: the old file stays byte for byte"},
  };
  // The temporary copy is recorded for the start-up sweep while it exists.
  test_support::TempSupportRoot support;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test_support::ScopedTempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directories(disk);
    mount_test::ScopedMount mounted(mount_test::Kind::tmpfs, {}, disk, row.disk_size);
    // Mounting needs rights that the test may not have. The skip leaves the whole test at once,
    // while any other mount failure counts as a failed test.
    if (mounted.not_permitted()) GTEST_SKIP() << mounted.why();
    ASSERT_TRUE(mounted.mounted()) << mounted.why();
    const fs::path wanted = disk / "report.pdf";
    const fs::path staged = dir.path() / "staged.tmp";
    const std::string old_bytes(16 * 1024, 'o');
    const std::string new_bytes(row.new_bytes, 'n');
    test_support::write_file(wanted, old_bytes);
    test_support::write_file(staged, new_bytes);
    struct stat staged_st {};
    struct stat wanted_st {};
    ASSERT_EQ(::stat(staged.c_str(), &staged_st), 0);
    ASSERT_EQ(::stat(wanted.c_str(), &wanted_st), 0);
    // A rename cannot cross file systems, so different devices are what forces the placer to copy.
    // On a single one the test would pass without trying that path.
    ASSERT_NE(staged_st.st_dev, wanted_st.st_dev) << "the two files must lie on two file systems";

    OutputPlacer placer({}, {.replace_existing = true, .marker = "mark", .stamp = "20240102030405"});
    auto placed = placer.place(staged, wanted, 0640);
    if (row.fits) {
      ASSERT_TRUE(placed.ok()) << placed.error().message;
      EXPECT_EQ(placed.value(), wanted);
      // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print many kilobytes of text
      // on a failure.
      EXPECT_TRUE(test_support::read_file(wanted) == new_bytes) << "the new file is not whole";
      EXPECT_FALSE(fs::exists(staged));
      struct stat st {};
      ASSERT_EQ(::stat(wanted.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    } else {
      ASSERT_FALSE(placed.ok());
      // A full disk is reported as such. It must not be taken for a held name, which would send
      // the search on to other names on the same full disk.
      EXPECT_EQ(placed.error().code, ENOSPC) << placed.error().message;
      ASSERT_TRUE(fs::exists(wanted)) << "the old file is gone";
      EXPECT_TRUE(test_support::read_file(wanted) == old_bytes) << "the old file changed";
      EXPECT_TRUE(test_support::read_file(staged) == new_bytes) << "the finished file stays where it was";
    }
    // Nothing but the file at the wanted name is left on that disk.
    std::vector<std::string> names;
    // Covers both outcomes: no temporary copy, whole or partial, and no conflict name may be left
    // beside report.pdf.
    for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"report.pdf"});
  }
}

TEST(OutputPlacer, AToolsOwnNamesAreTriedInTurn) {
  test_support::ScopedTempDir dir;
  test_support::write_file(dir.path() / "clip.mp4", "old");
  test_support::write_file(dir.path() / "clip-1.mp4", "old");
  // A tool can bring its own way of naming in place of marker and stamp. The numbers passed to it
  // start at 1: a start at 0 would have found clip-0.mp4 free.
  OutputPlacer placer({}, {.conflict_name = [](const fs::path& wanted, uint64_t n) {
                          return wanted.parent_path() / ("clip-" + std::to_string(n) + ".mp4");
                        }});
  test_support::write_file(dir.path() / "new.part", "new");
  auto placed = placer.place(dir.path() / "new.part", dir.path() / "clip.mp4");
  ASSERT_TRUE(placed.ok());
  // clip.mp4 and clip-1.mp4 are both held, so the second name asked for is the first free one.
  // Both old files must keep their bytes.
  EXPECT_EQ(placed.value(), dir.path() / "clip-2.mp4");
  EXPECT_EQ(test_support::read_file(dir.path() / "clip.mp4"), "old");
  EXPECT_EQ(test_support::read_file(dir.path() / "clip-1.mp4"), "old");
}

}  // namespace
