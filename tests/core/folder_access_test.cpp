/*
 * Checks how a folder that cannot be listed is classified and put into words for the user.
 * probe_directory_listing gives the kind of outcome, user_directory_visit_precheck turns a failed
 * outcome into a message with a permission flag, and read_dir_failure does the same for an error
 * code met while reading. Real files, links and modes in a temporary folder provoke the first two,
 * while the last is fed codes directly. The messages are compared in full, so any change of
 * wording has to be made here too.
 */
#include "core/folder_access.h"

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "test_support.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using folder_access::FolderProbeOutcome;
using test_support::ScopedTempDir;
using test_support::write_file;

TEST(FolderProbe, TellsTheKindsOfFailureApart) {
  ScopedTempDir temp;
  const fs::path full = temp.path() / "full";
  // Nothing else creates "full", so the test relies on write_file to make the parent folder.
  write_file(full / "a.txt", "x");
  fs::create_directory(temp.path() / "empty");
  write_file(temp.path() / "file.txt", "x");
  // The relative target is looked up in the link's own folder, so the link leads to itself and
  // resolving it never ends in a file.
  fs::create_symlink("loop", temp.path() / "loop");
  fs::create_symlink(full, temp.path() / "link-to-full");

  // The path through file.txt and the missing name both fail to open, but they must stay apart:
  // the first is a thing of the wrong kind, the second is absent.
  struct Row {
    fs::path path;
    FolderProbeOutcome expected;
    const char* why;
  } rows[] = {
      {full, FolderProbeOutcome::readable, "a folder with entries"},
      {temp.path() / "empty", FolderProbeOutcome::readable, "an empty folder still lists"},
      {temp.path() / "link-to-full", FolderProbeOutcome::readable, "a link to a folder is followed"},
      {temp.path() / "file.txt", FolderProbeOutcome::not_a_folder, "a regular file"},
      {temp.path() / "file.txt" / "below", FolderProbeOutcome::not_a_folder, "a file in the middle of the path"},
      {temp.path() / "missing", FolderProbeOutcome::not_found, "nothing there"},
      {temp.path() / "loop", FolderProbeOutcome::other, "a link to itself cannot be resolved"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(folder_access::probe_directory_listing(row.path), row.expected);
  }
}

TEST(FolderProbe, ReportsDeniedPermissionForAnotherUser) {
  ScopedTempDir temp;
  // Opens the outer folder to everyone, so that the other user gets as far as "locked" and the
  // denial comes from that folder, not from its parent.
  fs::permissions(temp.path(), fs::perms::all, fs::perm_options::add);
  const fs::path locked = temp.path() / "locked";
  write_file(locked / "a.pdf", "x");
  // Comes after the file is written and leaves access to the owner alone, so another user can
  // neither list nor enter the folder.
  fs::permissions(locked, fs::perms::owner_all);

  // Permission bits do not stop root, so the probe runs with privileges given up. The result is
  // packed into one string with '|' between outcome, message and flag.
  auto run = child_test::run_unprivileged([&] {
    auto outcome = folder_access::probe_directory_listing(locked);
    auto failure = folder_access::user_directory_visit_precheck(locked);
    // The outcome travels as its number, so the 1 expected below ties this test to the order of
    // the enumerators.
    return std::to_string(static_cast<int>(outcome)) + "|" + (failure ? failure->message : "none") + "|" +
           (failure && failure->permission_denied ? "denied" : "-");
  });
  // Without another user to run as, the folder would be readable and the check would mean nothing.
  if (!run.dropped) GTEST_SKIP() << "cannot give up privileges here";
  // Reads as outcome 1, then the full sentence, then the flag.
  EXPECT_EQ(run.output, "1|Could not read '" + locked.string() +
                            "' because this user account does not have permission to open that folder.|denied");
}

TEST(FolderPrecheck, WordsEachOutcomeWithThePath) {
  ScopedTempDir temp;
  fs::create_directory(temp.path() / "ok");
  write_file(temp.path() / "notes.txt", "x");
  fs::create_symlink("loop", temp.path() / "loop");
  const std::string base = temp.path().string();

  // An empty message stands for "no failure at all", so the readable folder shares the table with
  // the failing paths.
  struct Row {
    fs::path path;
    std::optional<std::string> message;
    const char* why;
  } rows[] = {
      {temp.path() / "ok", std::nullopt, "readable folder is fine"},
      {temp.path() / "notes.txt", "'" + base + "/notes.txt' is not a folder.", "a file"},
      {temp.path() / "gone",
       "The folder '" + base + "/gone' could not be found. It may have been moved or deleted.", "missing"},
      {temp.path() / "loop",
       "Could not read the folder '" + base + "/loop'. Try again, or pick a different folder.", "other errors"},
      {temp.path() / "caf\xff",
       "The folder '" + base + "/caf\xEF\xBF\xBD' could not be found. It may have been moved or deleted.",
       "ill-formed bytes in the name are replaced in the message"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto failure = folder_access::user_directory_visit_precheck(row.path);
    // Fatal, because the block below dereferences row.message as soon as there is a failure.
    ASSERT_EQ(failure.has_value(), row.message.has_value());
    if (failure) {
      EXPECT_EQ(failure->message, *row.message);
      // None of these paths fails for lack of permission, so the flag must stay false even for the
      // link loop, whose cause is unclear to the user.
      EXPECT_FALSE(failure->permission_denied);
    }
  }
}

TEST(ReadDirFailure, PermissionGetsItsOwnSentenceAndFlag) {
  // Used only as text for the message; the test neither creates nor opens it, since the error
  // codes are supplied by hand.
  const fs::path folder = "/data/Clips";
  struct Row {
    int code;
    std::string message;
    bool permission;
    const char* why;
  } rows[] = {
      {EACCES,
       "Could not read '/data/Clips' because this user account does not have permission to open that folder.", true,
       "access denied"},
      {EPERM,
       "Could not read '/data/Clips' because this user account does not have permission to open that folder.", true,
       "operation not permitted is a denied permission too"},
      {ENOTDIR,
       "We could not read that folder. Check that you can open it in your file browser, then try again. (Not a "
       "directory)",
       false, "the system's text goes in the brackets"},
      {EIO,
       "We could not read that folder. Check that you can open it in your file browser, then try again. "
       "(Input/output error)",
       false, "any other error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The generic category reads the number as an errno value, and its message is the text
    // expected in the brackets, such as "Not a directory" for ENOTDIR.
    const std::error_code error(row.code, std::generic_category());
    auto failure = folder_access::read_dir_failure(folder, error);
    EXPECT_EQ(failure.message, row.message);
    EXPECT_EQ(failure.permission_denied, row.permission);
    // The flag and the skip decision must agree: a subfolder is passed over exactly when the
    // failure counts as denied permission, and any other error is not skipped.
    EXPECT_EQ(folder_access::should_skip_subdirectory_read_error(error), row.permission);
  }
  EXPECT_TRUE(folder_access::should_skip_subdirectory_read_error(std::make_error_code(std::errc::permission_denied)));
  // A folder that vanished is not skipped either.
  EXPECT_FALSE(folder_access::should_skip_subdirectory_read_error(std::make_error_code(std::errc::no_such_file_or_directory)));
}

}  // namespace
