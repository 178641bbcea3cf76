/*
 * Sets environment variables, asks the support module for its root folder and helper cache, and
 * compares the answers. A table walks the order of precedence: the support variable, the XDG data
 * folder, HOME, USERPROFILE and at last the account's own home. The later tests check that the
 * cache path hangs off that root and that asking for either path creates nothing.
 */
#include "core/support.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "test_support.h"

namespace {

using test_support::ScopedEnv;
namespace fs = std::filesystem;

// Rows are filled by position, so the field order is part of the table. An empty optional leaves
// the variable unset, while "" sets it to nothing; the table needs both.
struct EnvRow {
  std::optional<std::string> activity_dir;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> userprofile;
  std::string expected;
  const char* why;
};

TEST(SupportRoot, FollowsTheEnvironmentInOrder) {
  const std::optional<std::string> unset;
  // getpwuid may return static storage that a later call overwrites, so the path is copied into a
  // string before the code under test runs.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_TRUE(account && account->pw_dir && *account->pw_dir) << "the account has a home folder";
  const std::string account_data = (fs::path(account->pw_dir) / ".local" / "share" / "Quarrendel").string();
  // The support variable may be relative but must be UTF-8; XDG_DATA_HOME and HOME are the
  // reverse. With XDG "data" and HOME "/home/u", the relative value is passed over and HOME gives
  // /home/u/.local/share/Quarrendel.
  const EnvRow rows[] = {
      {"/s", "/x", "/home/u", "/p", "/s", "the support variable wins"},
      {" /s ", "/x", "/home/u", unset, " /s ", "used with its spaces, untrimmed"},
      {"/s/", unset, unset, unset, "/s/", "nothing appended to it"},
      {" \t ", "/x", "/home/u", unset, "/x/Quarrendel", "white space only falls through"},
      {"", "/x", "/home/u", unset, "/x/Quarrendel", "empty falls through"},
      {"\u3000", "/x", "/home/u", unset, "/x/Quarrendel", "Unicode white space only falls through"},
      {"/s\xff", "/x", "/home/u", unset, "/x/Quarrendel", "not UTF-8 is ignored"},
      {"rel/dir", unset, unset, unset, "rel/dir", "relative value stays relative"},
      {unset, "/x", "/home/u", unset, "/x/Quarrendel", "XDG data folder"},
      {unset, "/x\xff", "/home/u", unset, "/x\xff/Quarrendel", "XDG data folder taken as raw bytes"},
      {unset, " ", "/home/u", unset, "/home/u/.local/share/Quarrendel", "white space only XDG falls to HOME"},
      {unset, "", "/home/u", unset, "/home/u/.local/share/Quarrendel", "empty XDG falls to HOME"},
      {unset, unset, "/home/u", "/p", "/home/u/.local/share/Quarrendel", "HOME before USERPROFILE"},
      {unset, unset, "/home/\xfe", unset, "/home/\xfe/.local/share/Quarrendel", "HOME as raw bytes"},
      {unset, unset, unset, "/p", "/p/.local/share/Quarrendel", "USERPROFILE when HOME is unset"},
      {unset, unset, "", "/p", "/p/.local/share/Quarrendel", "an empty HOME counts as unset"},
      {unset, unset, unset, unset, account_data, "neither set: the account's home, never the working folder"},
      {unset, "data", "/home/u", unset, "/home/u/.local/share/Quarrendel",
       "a relative XDG data folder counts as unset"},
      {unset, unset, "home", "/p", "/p/.local/share/Quarrendel", "a relative HOME counts as unset"},
      {unset, unset, " /home/u", "/p", "/p/.local/share/Quarrendel",
       "a HOME with a space before the slash is relative"},
      {unset, unset, "home", "profile", account_data, "both relative: the account's home"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedEnv a("QUARRENDEL_ACTIVITY_DIR", row.activity_dir);
    ScopedEnv x("XDG_DATA_HOME", row.xdg_data_home);
    ScopedEnv h("HOME", row.home);
    ScopedEnv p("USERPROFILE", row.userprofile);
    // Compares the raw text: path equality goes by element and would accept a doubled slash.
    EXPECT_EQ(support::support_root_directory().native(), row.expected);
  }
}

TEST(SupportRoot, HelperCacheLiesInsideIt) {
  ScopedEnv a("QUARRENDEL_ACTIVITY_DIR", "/s");
  EXPECT_EQ(support::tool_cache_root(), fs::path("/s/downloaded-tools/linux"));
  ScopedEnv none("QUARRENDEL_ACTIVITY_DIR", std::nullopt);
  ScopedEnv x("XDG_DATA_HOME", "/x");
  EXPECT_EQ(support::tool_cache_root(), fs::path("/x/Quarrendel/downloaded-tools/linux"));
}

TEST(SupportRoot, TouchesNothingOnDisk) {
  test_support::ScopedTempDir dir;
  fs::path root = dir.path() / "not-yet";
  ScopedEnv a("QUARRENDEL_ACTIVITY_DIR", root.string());
  EXPECT_EQ(support::support_root_directory(), root);
  EXPECT_EQ(support::tool_cache_root(), root / "downloaded-tools" / "linux");
  // Checked last, so a folder made by either call above would show.
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
