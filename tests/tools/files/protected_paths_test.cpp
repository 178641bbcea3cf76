/*
 * Pins down, table by table, which paths count as protected and how byte counts are worded. Two
 * tests feed literal texts to is_blocked_spelling, which needs nothing on disk. A third builds
 * real links in a temporary folder and puts the same paths through both is_blocked_spelling and
 * is_blocked_path, to show where the two answers part. The last covers format_bytes. The tests
 * share no state, and a row that fails does not stop the rows after it.
 */
#include "tools/files/protected_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tools::protected_paths;
using test_support::ScopedTempDir;

// Two kinds of match are told apart here. "/" must match only as a whole text, since as a prefix
// it would also block "/home" and "/tmp". "/usr" matches as leading characters with no check for a
// following slash, so "/usrdata" is blocked while "/us" is not.
TEST(BlockedSpelling, MatchesWholeTextsAndPlainPrefixes) {
  struct Row {
    std::string path;
    bool blocked;
    const char* why;
  };
  // The last row splits its literal after \xff because a hex escape takes in every hex digit that
  // follows, and the "e" of "etc" would become part of it. Both byte rows hold five bytes.
  const Row rows[] = {
      {"/", true, "the root itself"},
      {"", false, "the empty path is not protected"},
      {"/home", false, "home is not a system folder"},
      {"/tmp", false, "the temporary folder is not protected"},
      {"/us", false, "shorter than any prefix"},
      {"/usr", true, "a prefix exactly"},
      {"/usr/share", true, "inside a protected prefix"},
      {"/usrdata", true, "a plain text prefix, not a component prefix"},
      {"/sbinx", true, "same rule for /sbin"},
      {"/etcetera", true, "same rule for /etc"},
      {"/var/lib/apt", true, "a two-level prefix"},
      {"/var/tmp", false, "the shared temporary folder under /var stays open"},
      {"/System/Library", true, "the other platform's prefix counts too"},
      {"C:", true, "a whole drive text"},
      {"C:/", true, "a whole drive text with slash"},
      {"C:\\", true, "backslashes count as slashes"},
      {"C:\\Windows\\System32\\drivers", true, "backslashes inside a prefix"},
      {"c:/windows/system32", false, "no case folding"},
      {"C:/Program Files (x86)/App", true, "the covered row"},
      {"usr", false, "a relative spelling has no leading slash"},
      {"//usr", false, "texts are compared as written, doubled slashes included"},
      {std::string("/usr\xff", 5), true, "an ill-formed byte after the prefix"},
      {std::string("/\xff" "etc", 5), false, "an ill-formed byte breaks the prefix"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(is_blocked_spelling(fs::path(row.path)), row.blocked) << row.path;
  }
}

// The /var rows guard the list's depth: "/var/log" and "/var/cache" are blocked, yet a bare "/var"
// prefix would also catch "/var/tmp", which has to stay open. "/home/u/run" shows that a match
// must begin at the first character.
TEST(BlockedSpelling, LinuxSystemRootsAreProtected) {
  struct Row {
    std::string path;
    bool blocked;
    const char* why;
  };
  const Row rows[] = {
      {"/boot", true, "the kernels and boot loader"},
      {"/boot/grub", true, "inside /boot"},
      {"/dev", true, "device nodes"},
      {"/dev/shm", true, "shared memory of running programs"},
      {"/proc", true, "the kernel's process view"},
      {"/proc/self", true, "inside /proc"},
      {"/sys", true, "the kernel's device view"},
      {"/run", true, "runtime state"},
      {"/run/user/1000", true, "a user's runtime folder"},
      {"/lib", true, "libraries"},
      {"/lib32", true, "32-bit libraries"},
      {"/lib64", true, "64-bit libraries"},
      {"/libx32", true, "x32 libraries"},
      {"/opt", true, "add-on packages"},
      {"/opt/app/cache", true, "inside /opt"},
      {"/srv", true, "served data"},
      {"/snap", true, "snap packages"},
      {"/var/log", true, "system logs"},
      {"/var/log/journal", true, "inside the logs"},
      {"/var/cache", true, "the system's caches"},
      {"/var/cache/apt", true, "inside the system's caches"},
      {"/var/spool", true, "queued mail and print jobs"},
      {"/var/mail", true, "mailboxes"},
      {"/var/backups", true, "the system's own backups"},
      {"/var", false, "/var itself is not on the list"},
      {"/var/tmp", false, "the temporary folder under /var is cleanable"},
      {"/tmp", false, "the temporary folder is cleanable"},
      {"/home/u/.cache", false, "a user's cache is cleanable"},
      {"/media/usb", false, "mounted drives can be scanned"},
      {"/mnt/disk", false, "likewise"},
      {"/home/u/run", false, "only at the root"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(is_blocked_spelling(fs::path(row.path)), row.blocked) << row.path;
  }
}

TEST(BlockedPath, JudgesWhereALinkLeads) {
  // The false rows hold only while this folder lies outside the protected prefixes; a temporary
  // root below one of them would turn their spelling blocked.
  ScopedTempDir dir;
  const fs::path to_etc = dir.path() / "sys";
  const fs::path to_share = dir.path() / "share";
  const fs::path plain = dir.path() / "plain";
  const fs::path to_plain = dir.path() / "to-plain";
  // The link's own text stays under the temporary folder, so only following it reveals /etc.
  // Nothing is written to the target.
  fs::create_symlink("/etc", to_etc);
  fs::create_symlink("/usr/share", to_share);
  fs::create_directories(plain);
  fs::create_symlink(plain, to_plain);

  struct Row {
    fs::path path;
    // Expected from the text alone, links not followed.
    bool spelling;
    // Expected once links are followed. In these rows it is true wherever spelling is true, so the
    // stronger test only adds protection.
    bool path_test;
    const char* why;
  };
  const Row rows[] = {
      {to_etc, false, true, "a link into /etc is protected only by the stronger test"},
      {to_share, false, true, "a link into /usr/share likewise"},
      {to_etc / "hostname", false, true, "a path through a protected link"},
      {to_plain, false, false, "a link to an ordinary folder stays ordinary"},
      {plain, false, false, "an ordinary folder"},
      {dir.path() / "missing", false, false, "a missing path is judged by its text"},
      {"/usr/no-such-thing-here", true, true, "a missing protected spelling is still protected"},
  };
  for (const Row& row : rows) {
    // The checks below don't print the path, so this note is what identifies the failing row.
    SCOPED_TRACE(row.why);
    EXPECT_EQ(is_blocked_spelling(row.path), row.spelling);
    EXPECT_EQ(is_blocked_path(row.path), row.path_test);
  }
}

// The unit is picked from the exact count and rounding comes afterwards: 1,048,575 is below 1024 *
// 1024, so it is divided by 1024 to give 1023.999, which prints as "1024.0 KB". Past TB the number
// just grows: 2^53 / 2^40 = 8192.
TEST(FormatBytes, StepsOf1024WithOneDecimal) {
  struct Row {
    int64_t bytes;
    const char* text;
    const char* why;
  };
  // The large shifts start from int64_t{1} because a plain 1 is usually a 32-bit int, too narrow
  // to shift by 50.
  const Row rows[] = {
      {-5, "0 B", "negative counts are nothing"},
      {0, "0 B", "zero"},
      {1, "1 B", "one byte"},
      {512, "512 B", "plain bytes"},
      {1023, "1023 B", "last plain count"},
      {1024, "1.0 KB", "first kilobyte"},
      {1536, "1.5 KB", "a half"},
      {1'048'575, "1024.0 KB", "tested before rounding: stays in KB"},
      {1'048'576, "1.0 MB", "first megabyte"},
      {1'073'741'824, "1.0 GB", "first gigabyte"},
      {5'497'558'138'880, "5.0 TB", "terabytes"},
      {int64_t{1} << 50, "1024.0 TB", "no unit past TB"},
      {int64_t{1} << 53, "8192.0 TB", "still TB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(format_bytes(row.bytes), row.text);
  }
}

}  // namespace
