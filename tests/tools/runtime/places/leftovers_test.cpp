/*
 * Tests how files left by a crashed program are removed at the next start while those of running
 * programs stay. Child processes create a workspace and a staged file, which put records into the
 * support folder, and then either end without cleanup or wait on a pipe. A sweep reads the records
 * and tries the lock of the instance a record names: a lock it can take proves the program gone,
 * otherwise the entries are kept. The tests compare the sweep's counts with what remains on disk,
 * and a TempSupportRoot gives records and locks a folder of their own.
 */
#include "tools/runtime/places/leftovers.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <csignal>
#include <fstream>
#include <functional>

#include "child_process.h"
#include "core/process.h"
#include "file_state.h"
#include "jobs/job_manager.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/run_recorder.h"
#include "tools/runtime/places/instance_lock.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tools::workspace::StagedFile;
using tools::workspace::Workspace;

/// What one process left in a folder: a workspace with a file in it and a
/// staged output, answered as "<workspace>\n<staged file>".
std::string leave_entries(const fs::path& folder) {
  // An empty answer stands for a failure in either step; entries_of turns it into two empty paths,
  // which callers check before they go on.
  auto made = Workspace::make(folder, "", ".quarrendel-test-work-");
  if (!made.ok()) return "";
  // Never freed: the process ends as a crash would, without removing them.
  auto* workspace = new Workspace(std::move(made.value()));
  test_support::write_file(workspace->file("decrypted.pdf"), "secret");
  auto* staged = new StagedFile;
  if (!staged->create(folder, ".quarrendel-test-staged-", "mp4").ok()) return "";
  return workspace->folder().string() + "\n" + staged->path().string();
}

// Splits at the first newline: "/w\n/s" gives {/w, /s}, and "\n" gives two empty paths, as does
// text without a newline.
std::pair<fs::path, fs::path> entries_of(const std::string& answer) {
  const std::size_t cut = answer.find('\n');
  if (cut == std::string::npos) return {};
  return {fs::path(answer.substr(0, cut)), fs::path(answer.substr(cut + 1))};
}

/// A child that leaves its entries and then waits, alive, until `release`;
/// `first` runs in the child before, and without it nothing is left.
class LiveChild {
 public:
  explicit LiveChild(const fs::path& folder, const std::function<bool()>& first = {}) {
    // Two pipes: `answer` carries the entries to the parent, `hold_` keeps the child waiting. The
    // parent writes nothing to `hold_`; closing its end is the signal.
    int answer[2];
    if (::pipe(answer) != 0 || ::pipe(hold_) != 0) return;
    // A failed fork leaves pid_ at -1; the parent then reads an end of file at once, keeps empty
    // entries, and release does nothing.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(answer[0]);
      ::close(hold_[1]);
      // A refused `first` sends two newlines, which the parent reads as two empty paths. The final
      // newline marks the end of the answer, so the parent need not wait for the child to end.
      const std::string out = (!first || first() ? leave_entries(folder) : std::string("\n")) + "\n";
      (void)!::write(answer[1], out.data(), out.size());
      ::close(answer[1]);
      char byte;
      // read returns 0 once the write end is closed. The child closed its own copy above, since
      // otherwise it would keep itself waiting forever.
      while (::read(hold_[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(answer[1]);
    ::close(hold_[0]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reads until two newlines have arrived, as one read may bring part of the answer. With no
    // newline yet, find gives npos, and npos + 1 wraps to 0, so the search starts at the front. A
    // child that could not leave its entries sends one newline and closes the pipe, which ends the
    // loop through a read of 0.
    while (text.find('\n', text.find('\n') + 1) == std::string::npos &&
           (n = ::read(answer[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(answer[0]);
    // Drops the closing newline, so that the second path does not end in one.
    if (!text.empty()) text.pop_back();
    entries_ = entries_of(text);
  }
  ~LiveChild() { release(); }

  /// Lets the child end and waits for it.
  void release() {
    // Makes a second call harmless: a test may release early, and the destructor calls again.
    if (pid_ <= 0) return;
    ::close(hold_[1]);
    // The wait matters as much as the close: a sweep right after release must find the process
    // gone.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Stays valid after release, so tests can check the paths once the child has ended.
  const std::pair<fs::path, fs::path>& entries() const { return entries_; }

 private:
  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
  std::pair<fs::path, fs::path> entries_;
};

// With the error code, a records folder that does not exist yet gives an empty list instead of an
// exception.
std::vector<fs::path> records_now() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tools::leftovers::records_folder(), ec)) out.push_back(entry.path());
  return out;
}

TEST(Leftovers, TheStartUpSweepRemovesWhatADeadProgramLeftAndKeepsALiveOnes) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;

  // The child has ended by the time its answer is used, so its two entries belong to a dead
  // program; a missing answer becomes "" and fails the next check.
  const auto dead = entries_of(child_test::run_in_child([&] { return leave_entries(outputs.path()); }).value_or(""));
  ASSERT_FALSE(dead.first.empty());
  LiveChild live(outputs.path());
  ASSERT_FALSE(live.entries().first.empty());
  for (const fs::path& path : {dead.first, dead.second, live.entries().first, live.entries().second}) {
    ASSERT_TRUE(fs::exists(path)) << path;
  }
  // Two programs with a workspace and a staged file each: 2 x 2 = 4.
  ASSERT_EQ(records_now().size(), 4u) << "each entry is recorded while it exists";

  const tools::leftovers::SweepCounts swept = tools::leftovers::sweep();
  EXPECT_EQ(swept.removed, 2);
  EXPECT_EQ(swept.kept, 2);
  EXPECT_FALSE(fs::exists(dead.first)) << "a dead program's workspace goes, with what it held";
  EXPECT_FALSE(fs::exists(dead.second)) << "and its staged output";
  EXPECT_TRUE(fs::exists(live.entries().first / "decrypted.pdf")) << "a running program's workspace stays";
  EXPECT_TRUE(fs::exists(live.entries().second));
  EXPECT_EQ(records_now().size(), 2u);

  // The same records that were kept a moment ago now go: the outcome depends on whether the owner
  // runs at the time of the sweep.
  live.release();
  EXPECT_EQ(tools::leftovers::sweep().removed, 2) << "once it has ended, its entries go too";
  EXPECT_FALSE(fs::exists(live.entries().first));
  EXPECT_FALSE(fs::exists(live.entries().second));
  EXPECT_TRUE(records_now().empty());
}

// The lock the sweep took to prove an instance gone stays taken until that
// instance's entries are removed: another program starting meanwhile (its own
// sweep) cannot take it and remove the same entries, nor prove anything of it.
TEST(Leftovers, TheSweepHoldsAGoneInstancesLockWhileItRemovesThatInstancesEntries) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;
  const auto dead = entries_of(child_test::run_in_child([&] { return leave_entries(outputs.path()); }).value_or(""));
  ASSERT_FALSE(dead.first.empty());
  const fs::path locks = tools::instance_lock::locks_folder();
  std::vector<std::string> ids;
  // The stem drops the extension, so "x.lock" gives the id "x", which the probe and the last check
  // of the test use.
  for (const auto& entry : fs::directory_iterator(locks)) ids.push_back(entry.path().stem().string());
  ASSERT_EQ(ids.size(), 1u) << "the dead program's lock file is the only one";
  const std::string id = ids.front();

  struct Seen {
    fs::path entry;
    bool still_there = false;
    std::string other_program;  ///< what a probe of that lock answers in another process
  };
  std::vector<Seen> seen;
  tools::leftovers::SweepSeams seams;
  // The sweep calls this in the middle of a removal. The probe runs in a forked child, so it
  // answers as another program would see the lock; `free` becomes "taken" because that program
  // could then have it.
  seams.removing = [&](const fs::path& entry) {
    const auto answer = child_test::run_in_child([&] {
      using State = tools::instance_lock::Probe::State;
      const State state = tools::instance_lock::probe(locks, id).state;
      return std::string(state == State::held ? "held" : state == State::free ? "taken" : "other");
    });
    // Presence is noted now, since by the time the checks run the entry is gone.
    seen.push_back({entry, fs::exists(entry), answer.value_or("no answer")});
  };
  const tools::leftovers::SweepCounts swept =
      tools::leftovers::sweep_in(tools::leftovers::records_folder(), locks, seams);

  EXPECT_EQ(swept.removed, 2);
  ASSERT_EQ(seen.size(), 2u) << "the seam runs where each entry is removed";
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.entry.string());
    EXPECT_TRUE(s.still_there) << "the seam runs before the entry goes";
    EXPECT_EQ(s.other_program, "held") << "the sweep let the lock go before the removal ended";
    EXPECT_FALSE(fs::exists(s.entry));
  }
  EXPECT_FALSE(fs::exists(locks / (id + ".lock"))) << "the stale lock file goes once its entries are gone";
}

TEST(Leftovers, MakingTheJobEngineSweeps) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;
  const auto dead = entries_of(child_test::run_in_child([&] { return leave_entries(outputs.path()); }).value_or(""));
  ASSERT_TRUE(fs::exists(dead.first));

  // The entries are checked right after construction, so the sweep must have finished before the
  // constructor returns.
  job_manager::JobManagerState jobs(tools::run::execute_run);
  EXPECT_FALSE(fs::exists(dead.first));
  EXPECT_FALSE(fs::exists(dead.second));
  EXPECT_TRUE(records_now().empty());
}

// Each of the three records belongs to a dead process yet names something the sweep must not
// remove, so the count of 3 below stands for records dropped, while what they name stays.
TEST(Leftovers, TheSweepRemovesOnlyWhatARecordStillDescribes) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;
  const fs::path user_folder = outputs.path() / "holiday-photos";
  test_support::write_file(user_folder / "beach.jpg", "photo");
  const fs::path target = outputs.path() / "precious";
  test_support::write_file(target / "letter.txt", "keep me");

  // A dead process whose records name a folder without its id in the name,
  // and a link (with its id) to a folder of the user's.
  const auto answer = child_test::run_in_child([&] {
    const std::string pid = std::to_string(::getpid());
    // With process id 123 the name is .quarrendel-test-work-123-AbCdEf. It has the shape of a real
    // workspace name, so a check of the name alone would let it through; what must stop the sweep
    // is that it is a link.
    const fs::path link = outputs.path() / (".quarrendel-test-work-" + pid + "-AbCdEf");
    fs::create_directory_symlink(target, link);
    // Leaked, so that no destructor runs before the process ends and the records stay for the
    // sweep.
    new tools::leftovers::Record(tools::leftovers::Record::note(tools::leftovers::EntryKind::folder, user_folder));
    new tools::leftovers::Record(tools::leftovers::Record::note(tools::leftovers::EntryKind::folder, link));
    new tools::leftovers::Record(
        tools::leftovers::Record::note(tools::leftovers::EntryKind::file, target / "letter.txt"));
    return link.string();
  });
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(records_now().size(), 3u);

  EXPECT_EQ(tools::leftovers::sweep().removed, 3);
  EXPECT_EQ(test_support::read_file(user_folder / "beach.jpg"), "photo");
  // is_symlink looks at the link itself, so this shows that the link stayed, and the next line
  // that its target did too.
  EXPECT_TRUE(fs::is_symlink(*answer));
  EXPECT_EQ(test_support::read_file(target / "letter.txt"), "keep me");
  EXPECT_TRUE(records_now().empty()) << "the records of a dead process go either way";
}

TEST(Leftovers, AWorkspaceAndAStagedFileLeaveNoRecordWhenTheyGo) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;
  fs::path folder;
  fs::path staged_path;
  {
    // The inner scope ends with both objects destroyed, which is the ordinary way out: files and
    // records must go together without a sweep.
    auto made = Workspace::make(outputs.path(), "", ".quarrendel-test-work-");
    ASSERT_TRUE(made.ok());
    folder = made.value().folder();
    StagedFile staged;
    ASSERT_TRUE(staged.create(outputs.path(), ".quarrendel-test-staged-", "wav").ok());
    staged_path = staged.path();
    // Access for the owner alone, 0700, as a workspace can hold decrypted content.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // The process id stands between dashes in both names; for id 123 the name contains "-123-".
    EXPECT_NE(folder.filename().string().find("-" + std::to_string(::getpid()) + "-"), std::string::npos);
    EXPECT_NE(staged_path.filename().string().find("-" + std::to_string(::getpid()) + "-"), std::string::npos);
    EXPECT_EQ(records_now().size(), 2u);
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(staged_path));
  EXPECT_TRUE(records_now().empty());
}

/// The files in the support folder's "instances" folder.
std::vector<fs::path> lock_files(const fs::path& support) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(support / "instances", ec)) out.push_back(entry.path());
  return out;
}

/// Starts the program as it starts at login (the test program `invoke` makes the
/// job engine, which sweeps) in a PID namespace of its own, where no process
/// of ours has an entry in /proc; the same host name and boot id. Answers
/// whether it ran.
bool start_program_in_own_pid_namespace() {
  const std::string invoke = test_support::test_program("invoke").string();
  // unshare moves its children, not itself, into the new PID namespace, hence --fork; --mount-proc
  // then gives that child a /proc that shows the new namespace. A refusal and a failing program
  // both answer false.
  auto out = process::run_process_capture(process::ProcessRequest("unshare")
                                              .arg("--pid").arg("--fork").arg("--mount-proc")
                                              .arg(invoke).arg("get_app_info"));
  return out.ok() && out->code == 0;
}

TEST(Leftovers, AProgramStartedInAnotherPidNamespaceLeavesTheFilesOfRunningProgramsAlone) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;
  // Held by the test process itself, so the sweep meets a lock whose owner lies outside its
  // namespace and cannot be looked up by process id.
  StagedFile mine;
  ASSERT_TRUE(mine.create(outputs.path(), ".quarrendel-test-staged-", "pdf").ok());
  LiveChild other(outputs.path());
  ASSERT_FALSE(other.entries().first.empty());
  ASSERT_EQ(records_now().size(), 3u);
  // Nothing has been checked about the sweep yet, so a system that forbids namespaces skips the
  // test instead of failing it.
  if (!start_program_in_own_pid_namespace()) GTEST_SKIP() << "unshare --pid --fork --mount-proc was refused here";

  EXPECT_TRUE(fs::exists(mine.path())) << "this program holds its lock: its staged file stays";
  EXPECT_TRUE(fs::exists(other.entries().first / "decrypted.pdf")) << "so does a running program's workspace";
  EXPECT_TRUE(fs::exists(other.entries().second));
  EXPECT_EQ(records_now().size(), 3u);

  other.release();
  // The first start has shown that namespaces work here, so a failure now is a real one.
  ASSERT_TRUE(start_program_in_own_pid_namespace());
  EXPECT_FALSE(fs::exists(other.entries().first)) << "once its program has ended, its entries go";
  EXPECT_FALSE(fs::exists(other.entries().second));
  EXPECT_TRUE(fs::exists(mine.path()));
  // 3 - 2 = 1: the record of `mine` is left.
  EXPECT_EQ(records_now().size(), 1u);
  EXPECT_EQ(lock_files(support.path()).size(), 2u)
      << "left: this program's lock and the one the last start left as it ended; the ended ones are gone";
}

TEST(Leftovers, RecordsThatNameNoInstanceStayForAProcessIdProvesNothing) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;
  const auto dead = entries_of(child_test::run_in_child([&] { return leave_entries(outputs.path()); }).value_or(""));
  LiveChild live(outputs.path());
  ASSERT_FALSE(dead.first.empty());
  ASSERT_FALSE(live.entries().first.empty());
  // As a program that could not take its lock (or one from before there were
  // locks) wrote them: no instance line.
  for (const fs::path& record : records_now()) {
    std::string text = test_support::read_file(record);
    const std::size_t at = text.find("\ninstance=");
    ASSERT_NE(at, std::string::npos) << "a record names its instance";
    // Cuts the line with the newline before it and leaves the one after: in "a=1\ninstance=x\nb=2"
    // the match is at 3 and the next newline at 14, so 11 characters go and "a=1\nb=2" remains. If
    // no newline follows, erase runs to the end of the text.
    text.erase(at, text.find('\n', at + 1) - at);
    std::ofstream(record, std::ios::trunc) << text;
  }
  for (const fs::path& lock : lock_files(support.path())) fs::remove(lock);

  const tools::leftovers::SweepCounts swept = tools::leftovers::sweep();
  EXPECT_EQ(swept.removed, 0);
  // 2 + 2: the dead program's entries are kept as well, since the sweep cannot tell them from the
  // live one's.
  EXPECT_EQ(swept.kept, 4);
  for (const fs::path& path : {dead.first, dead.second, live.entries().first, live.entries().second}) {
    EXPECT_TRUE(fs::exists(path)) << path << ": no lock was taken, so nothing proves its program gone";
  }
}

/// In this process (a child of the test), makes the support folder's
/// "instances" folder read-only for it alone: a mount namespace of its own
/// with a read-only bind mount there. False when the system refuses.
bool make_locks_folder_read_only(const fs::path& support) {
  const fs::path locks = support / "instances";
  // The order matters. The process first gets its own mount namespace, then makes its mounts
  // private so that nothing spreads back to the test. Binding the folder onto itself turns it into
  // a mount point, and the remount makes that read-only, as a plain bind does not take the flag.
  // The chain stops at the first refusal, and the mounts vanish with the process.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(locks.c_str(), locks.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, locks.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST(Leftovers, ARunningProgramKeepsItsFilesWhateverBecameOfItsLock) {
  struct Row {
    /// Runs in the running program before it leaves its files.
    std::function<bool(const fs::path& support)> first;
    /// Done to its lock file (the only one there) while it runs.
    std::function<void(const fs::path& lock, const fs::path& outputs)> then;
    const char* why;
  };
  // Three rows spoil the lock file of a running program; the last stops it from making one. In
  // none does the sweep get the program's own lock, so the entries must stay.
  const Row rows[] = {
      {nullptr, [](const fs::path& lock, const fs::path&) { fs::remove(lock); }, "its lock file was deleted"},
      {nullptr,
       [](const fs::path& lock, const fs::path&) {
         fs::remove(lock);
         fs::create_directory(lock);
       },
       "its lock path is now a folder"},
      {nullptr,
       [](const fs::path& lock, const fs::path& outputs) {
         // The target is free to lock, so a probe that followed the link would take it and wrongly
         // conclude that the program is gone.
         fs::remove(lock);
         test_support::write_file(outputs / "nobody-holds-this.lock", "");
         fs::create_symlink(outputs / "nobody-holds-this.lock", lock);
       },
       "its lock path is now a link to a file no one holds a lock on"},
      {make_locks_folder_read_only, nullptr, "it could not make its lock: the instances folder was read-only"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test_support::TempSupportRoot support;
    test_support::ScopedTempDir outputs;
    // Made before the child starts, since make_locks_folder_read_only uses it as both source and
    // target of its bind mount.
    fs::create_directories(support.path() / "instances");
    // Runs within the child before it leaves its files, so a read-only folder is in place when the
    // lock would be made. A row without `first` counts as success.
    LiveChild running(outputs.path(), [&] { return !row.first || row.first(support.path()); });
    if (running.entries().first.empty()) GTEST_SKIP() << "a mount namespace of its own was refused here";
    ASSERT_EQ(records_now().size(), 2u);
    const std::vector<fs::path> locks = lock_files(support.path());
    // One lock when the child could make it, none in the read-only row; locks.front() below relies
    // on the first case.
    ASSERT_EQ(locks.size(), row.then ? 1u : 0u);
    if (row.then) row.then(locks.front(), outputs.path());

    // The second start runs where no process id of ours means anything.
    if (!start_program_in_own_pid_namespace()) GTEST_SKIP() << "unshare --pid --fork --mount-proc was refused here";
    EXPECT_TRUE(fs::exists(running.entries().first / "decrypted.pdf")) << "its workspace was swept";
    EXPECT_TRUE(fs::exists(running.entries().second)) << "its staged file was swept";
    EXPECT_EQ(records_now().size(), 2u);
  }
}

TEST(Leftovers, TheSweepFollowsNoLinkOnARecordsPathAndLeavesAnotherUsersEntries) {
  struct Row {
    /// Done after the program died; answers the entries that must stay,
    /// with their bytes ("" for a folder).
    std::function<std::vector<std::pair<fs::path, std::string>>(const fs::path& workspace, const fs::path& staged)> then;
    const char* why;
  };
  const Row rows[] = {
      {[](const fs::path& workspace, const fs::path& staged) {
         // The folder the record names is moved away, and a link to another
         // folder holding entries of the same names takes its place.
         const fs::path sub = workspace.parent_path();
         const fs::path elsewhere = sub.parent_path() / "elsewhere";
         fs::rename(sub, sub.parent_path() / "moved");
         // The same names under another folder: a sweep that followed the recorded path through
         // the link would reach these files and delete them.
         test_support::write_file(elsewhere / workspace.filename() / "letter.txt", "keep me");
         test_support::write_file(elsewhere / staged.filename(), "mine too");
         fs::create_directory_symlink(elsewhere, sub);
         return std::vector<std::pair<fs::path, std::string>>{
             {elsewhere / workspace.filename() / "letter.txt", "keep me"}, {elsewhere / staged.filename(), "mine too"}};
       },
       "the folder that holds them was swapped for a link"},
      {[](const fs::path& workspace, const fs::path& staged) {
         // The folder, the file in it and the staged file all change hands, so ownership has to
         // stop the sweep at either entry. lchown acts on the path itself and follows no link.
         for (const fs::path& path : {workspace, workspace / "decrypted.pdf", staged}) {
           EXPECT_EQ(::lchown(path.c_str(), 4242, 4242), 0) << path;
         }
         return std::vector<std::pair<fs::path, std::string>>{{workspace / "decrypted.pdf", "secret"}, {staged, ""}};
       },
       "they belong to another user now"},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test_support::TempSupportRoot support;
    test_support::ScopedTempDir outputs;
    // A subfolder, so that a row can rename it and put a link in its place while the temporary
    // folder stays put.
    fs::create_directories(outputs.path() / "sub");
    const auto dead =
        entries_of(child_test::run_in_child([&] { return leave_entries(outputs.path() / "sub"); }).value_or(""));
    ASSERT_FALSE(dead.first.empty());
    const auto kept = row.then(dead.first, dead.second);

    const tools::leftovers::SweepCounts swept = tools::leftovers::sweep();
    // The count is 2 although the files stay: it tells how many records were dropped, not how many
    // entries were deleted.
    EXPECT_EQ(swept.removed, 2) << "the program is gone: its records go";
    EXPECT_TRUE(records_now().empty());
    for (const auto& [path, bytes] : kept) {
      ASSERT_TRUE(fs::exists(path)) << path;
      EXPECT_EQ(test_support::read_file(path), bytes) << path;
    }
  }
}

TEST(Leftovers, ADeadProgramsWorkspaceGoesWithEverythingInItButNotWhatItsLinksLeadTo) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;
  const auto dead = entries_of(child_test::run_in_child([&] { return leave_entries(outputs.path()); }).value_or(""));
  ASSERT_FALSE(dead.first.empty());
  const fs::path outside = outputs.path() / "album";
  test_support::write_file(outside / "photo.jpg", "photo");
  // Depth, several files and an empty branch make the sweep recurse. The two links below, one to a
  // folder and one to a file, lead out to `album`, whose content must survive.
  test_support::write_file(dead.first / "pages" / "a" / "b" / "page-1.png", "png");
  test_support::write_file(dead.first / "pages" / "page-2.png", "png");
  fs::create_directories(dead.first / "empty" / "too");
  fs::create_directory_symlink(outside, dead.first / "pages" / "a" / "album-link");
  fs::create_symlink(outside / "photo.jpg", dead.first / "photo-link.jpg");

  EXPECT_EQ(tools::leftovers::sweep().removed, 2);
  // symlink_status looks at the path without following it, so even a dangling link left there
  // would fail the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dead.first))) << "the workspace is gone whole";
  EXPECT_FALSE(fs::exists(dead.second));
  // The listing is relative to `outputs` and must hold just the photo; a leftover file beneath it
  // would add a line.
  EXPECT_EQ(file_state_test::tree(outputs.path()), std::vector<std::string>{"album/photo.jpg"});
  EXPECT_EQ(test_support::read_file(outside / "photo.jpg"), "photo");
}

TEST(Leftovers, WhatADeadProgramLeftInAFolderItReachedThroughALinkIsSweptToo) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir outputs;
  fs::create_directories(outputs.path() / "real");
  // Unlike the link swapped in by the test above, this one is in place before the entries are
  // made, so the sweep must still find them.
  fs::create_directory_symlink(outputs.path() / "real", outputs.path() / "via");
  const auto dead =
      entries_of(child_test::run_in_child([&] { return leave_entries(outputs.path() / "via"); }).value_or(""));
  ASSERT_FALSE(dead.first.empty());
  // Two files: decrypted.pdf in the workspace and the staged output. The workspace folder itself
  // is not listed.
  ASSERT_EQ(file_state_test::tree(outputs.path() / "real").size(), 2u);

  EXPECT_EQ(tools::leftovers::sweep().removed, 2);
  EXPECT_TRUE(file_state_test::tree(outputs.path() / "real").empty());
  EXPECT_TRUE(fs::is_symlink(outputs.path() / "via"));
}

TEST(Leftovers, AProgramThisOneStartsDoesNotHoldItsLock) {
  test_support::TempSupportRoot support;
  ASSERT_TRUE(tools::leftovers::hold_instance_lock());
  const std::vector<fs::path> locks = lock_files(support.path());
  ASSERT_EQ(locks.size(), 1u);
  const auto listing = child_test::run_in_child([] {
    // The shell lists its own descriptors ($$ is its process id), and ls -l prints what they lead
    // to. A lock descriptor that survived exec would show up with the lock file's name.
    int fds[2];
    if (::pipe(fds) != 0) return std::string();
    // A second fork, as exec replaces the process that calls it and run_in_child still needs its
    // child to return the text.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl("/bin/sh", "sh", "-c", "ls -l /proc/$$/fd", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The write end was closed just above; with it open here, the reads below would not see the
    // end of file.
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::waitpid(pid, nullptr, 0);
    return out;
  });
  ASSERT_TRUE(listing.has_value());
  // Guards the next check: the shell's output is a pipe, so a listing without "pipe:" did not show
  // the targets, and the missing lock name would prove nothing.
  EXPECT_NE(listing->find("pipe:"), std::string::npos) << "the listing shows where descriptors lead";
  EXPECT_EQ(listing->find(locks.front().filename().string()), std::string::npos) << *listing;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  std::error_code ec;
  // The iterator holds a descriptor of its own and counts it, which does no harm as long as two
  // counts taken here are compared.
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

TEST(Leftovers, ALockFileRemovedWhileTheProgramRunsIsMadeAgainAndALockWhoseFolderWentIsLetGo) {
  test_support::ScopedTempDir outputs;
  std::size_t descriptors = 0;
  {
    // The lock is taken below, and the folder that holds it goes at the end of the scope while
    // this process still has the lock open.
    test_support::TempSupportRoot first;
    ASSERT_TRUE(tools::leftovers::hold_instance_lock());
    descriptors = open_descriptors();
  }
  test_support::TempSupportRoot support;
  ASSERT_TRUE(tools::leftovers::hold_instance_lock());
  // One lock open before, one now. Had the old one been kept, the count would be one higher.
  EXPECT_EQ(open_descriptors(), descriptors) << "the lock of a removed support folder is closed, not kept";

  const std::vector<fs::path> locks = lock_files(support.path());
  ASSERT_EQ(locks.size(), 1u);
  // Deleting the file frees the name, not the lock: this process still has the old file open, but
  // a program that looks at the path would find nothing there.
  fs::remove(locks.front());
  StagedFile mine;
  ASSERT_TRUE(mine.create(outputs.path(), ".quarrendel-test-staged-", "pdf").ok());
  EXPECT_EQ(lock_files(support.path()), locks) << "the next record makes the same lock again";
  // The sweep runs in a child because it stands for another program. No answer would also differ
  // from "0" and fail the check.
  const auto swept = child_test::run_in_child([] { return std::to_string(tools::leftovers::sweep().removed); });
  EXPECT_EQ(swept, "0") << "another program's sweep finds the lock held";
  EXPECT_TRUE(fs::exists(mine.path()));
}

/// Entries below `folder` whose names carry the process id `pid`.
std::vector<fs::path> named_for(const fs::path& folder, pid_t pid) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The dashes keep ids apart: "-12-" is not found in a name with "-123-".
  const std::string mark = "-" + std::to_string(pid) + "-";
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().find(mark) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

TEST(Leftovers, AnUnlockKilledMidwayLeavesNoPasswordNorCopyAfterTheNextStart_WithQpdfStandInThatHangs) {
  pdf_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir temp;
  // Temporary files and the document get separate folders, so the test can tell an argument file
  // from a copy.
  test_support::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  test_support::ScopedTempDir docs;
  const fs::path plain = pdf_fixtures::make_text_pdf(docs.path() / "plain.pdf");
  const fs::path locked = docs.path() / "doc.pdf";
  ASSERT_TRUE(pdf_fixtures::run_ok(process::ProcessRequest("qpdf")
                                       .arg("--encrypt").arg("pw-1").arg("pw-1").arg("256").arg("--")
                                       .arg(plain.string()).arg(locked.string())));
  fs::remove(plain);
  pdf_tool_fixtures::StandIns stand_ins;
  const fs::path mark = stand_ins.file("held");
  // Holds the decrypting call (the one that writes into the job's private
  // folder beside the document) once qpdf has the password; says which
  // process to end later.
  stand_ins.add("qpdf", "case \"$*\" in *--job-json-file=*-quarrendel-temp-*) echo $$ > '" + mark.string() +
                            "'; exec sleep 600;; esac");

  // The unlock runs in a child so that it can be killed in the middle while the test goes on.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    tools::run::RunRequest request;
    request.tool_id = "pdf_password";
    request.inputs = {locked};
    request.password = "pw-1";
    request.options = {{"mode", "unlock"}};
    run_recorder::Recorder recorder;
    tools::run::execute_run(request, recorder.context());
    ::_exit(0);
  }
  ASSERT_TRUE(video_fixtures::wait_for_file(mark));
  // The shell creates the file before it writes to it, so the file may be there and still be
  // empty. The loop waits for the newline that ends the id, as a partial number would name another
  // process.
  std::string held_pid;
  while (held_pid.empty() || held_pid.back() != '\n') held_pid = test_support::read_file(mark);
  // The program dies as a crash would; its helper is not ours to end here.
  ::kill(child, SIGKILL);
  // Reaping the child makes certain that it has ended before the sweep looks at its lock. Its id
  // still serves to find its files by name.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Collected before the sweep: afterwards both folders must be free of such names, so these lists
  // show what the crash really left.
  const std::vector<fs::path> argument_folders = named_for(temp.path(), child);
  const std::vector<fs::path> copies = named_for(docs.path(), child);
  EXPECT_TRUE(argument_folders.empty()) << "the password never reaches the disk, not even until the next start";
  EXPECT_EQ(copies.size(), 1u) << "the private folder of the copy is beside the document";

  // The sleeping helper is still running at this point and must not stand in the way, which holds
  // as long as a started program does not inherit the lock.
  const tools::leftovers::SweepCounts swept = tools::leftovers::sweep();
  EXPECT_EQ(swept.removed, 1);
  EXPECT_TRUE(named_for(temp.path(), child).empty()) << "no password is left on disk";
  EXPECT_TRUE(named_for(docs.path(), child).empty()) << "no decrypted copy is left";
  // The count is -1 because the document cannot be read without its password.
  EXPECT_EQ(pdf_tool_fixtures::page_count(locked), -1) << "the document is still locked";
  ::kill(static_cast<pid_t>(std::stol(held_pid)), SIGKILL);
}

}  // namespace
