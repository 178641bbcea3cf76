/*
 * Checks where the user's folders are found: through HOME, USERPROFILE, TMPDIR and the XDG
 * variables, the user-dirs.dirs settings file, and the usual folder names as a last resort. Most
 * tests point the environment into a temporary folder, lay out files there and compare the
 * resolved path. The shared rule is that a variable counts only when it holds a full path; blank
 * or relative values act as if unset. Guards set the variables for one scope, so their order and
 * lifetime matter.
 */
#include "util/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app_info.h"
#include "test_support.h"
#include "util/env.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

// A private home: HOME and the configuration folder point into a fresh
// temporary folder, so the real account's folders never answer.
class PrivateHome {
 public:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path settings() const { return dir_.path() / "config" / "user-dirs.dirs"; }

 private:
  // Must stay the first member: the two guards below build their values from dir_.path(), and
  // members are initialised in the order of declaration. Destruction runs the other way, so the
  // guards end before the folder does.
  test_support::ScopedTempDir dir_;
  test_support::ScopedEnv home_env_{"HOME", (dir_.path() / "home").string()};
  test_support::ScopedEnv config_env_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
};

TEST(UserFolders, MissingSettingsOrKeysFallBackToTheStandardFoldersThatExist) {
  using util::UserFolder;
  // A row describes the disk and the settings, then the one folder asked for. An empty expected
  // means no folder is found at all, which differs from a folder that is named but absent.
  struct Row {
    const char* settings;  // null: no settings file at all
    std::vector<std::string> folders;  // made below the home folder
    UserFolder kind;
    std::optional<std::string> expected;  // below the home folder, or absolute when it starts with "/"
    const char* why;
  };
  const Row rows[] = {
      {nullptr, {"Downloads"}, UserFolder::downloads, "Downloads", "no settings file: the usual Downloads folder"},
      {nullptr, {"Downloads"}, UserFolder::desktop, std::nullopt, "no settings file and no Desktop folder"},
      {nullptr, {"Desktop", "Documents", "Pictures", "Videos", "Music"}, UserFolder::videos, "Videos",
       "videos keep the xdg-user-dirs name"},
      {nullptr, {"Music"}, UserFolder::music, "Music", "music"},
      {nullptr, {"Pictures"}, UserFolder::pictures, "Pictures", "pictures"},
      {nullptr, {"Documents"}, UserFolder::documents, "Documents", "documents"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", {"Downloads"}, UserFolder::downloads, "Downloads",
       "a key missing from the file: its usual folder"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", {}, UserFolder::downloads, std::nullopt,
       "a key missing and its usual folder missing too"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", {"Desktop"}, UserFolder::desktop, "Desk",
       "a named folder wins over the usual one, and is not checked on disk"},
      {"XDG_DOWNLOAD_DIR=\"/srv/shared/down\"\n", {"Downloads"}, UserFolder::downloads, "/srv/shared/down",
       "an absolute folder is taken as named"},
      {"XDG_MUSIC_DIR=\"$HOME\"\n", {"Music"}, UserFolder::music, std::nullopt,
       "a folder turned off stays off although the usual one exists"},
      {"XDG_DOWNLOAD_DIR=$HOME/Elsewhere\n", {"Downloads"}, UserFolder::downloads, "Downloads",
       "a line that cannot be read counts as missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Built anew for each row, so folders and settings made for one row cannot answer for another.
    PrivateHome home;
    fs::create_directories(home.home());
    for (const std::string& name : row.folders) fs::create_directories(home.home() / name);
    // With a null pointer no file is written, which tests a missing file and not an empty one.
    if (row.settings) test_support::write_file(home.settings(), row.settings);
    std::optional<fs::path> want;
    // A relative expectation is joined to this row's home, which is known only now: "Desk" becomes
    // home/Desk, while "/srv/shared/down" is kept as it is.
    if (row.expected) want = row.expected->front() == '/' ? fs::path(*row.expected) : home.home() / *row.expected;
    EXPECT_EQ(util::user_folder(row.kind), want);
  }
}

TEST(UserFolders, UsualFolderMustBeAFolder) {
  PrivateHome home;
  test_support::write_file(home.home() / "Downloads", "a file, not a folder");
  // The name exists but is a plain file, so mere existence is not enough for the fallback.
  EXPECT_EQ(util::user_folder(util::UserFolder::downloads), std::nullopt);
  fs::create_directories(home.home() / "real-downloads");
  fs::create_symlink(home.home() / "real-downloads", home.home() / "Desktop");
  // The answer is the path of the link itself, not of the real-downloads folder it leads to.
  EXPECT_EQ(util::user_folder(util::UserFolder::desktop), home.home() / "Desktop") << "a link to a folder is a folder";
}

TEST(UserFolders, DefaultSaveFolderFindsTheUsualFoldersWithoutSettings) {
  PrivateHome home;
  test_support::TempSupportRoot support;
  fs::create_directories(home.home() / "Downloads");
  // Only Downloads exists at this point, so it is the second choice that answers.
  EXPECT_EQ(app_info::default_save_folder(), home.home() / "Downloads") << "no desktop folder: downloads";
  // Downloads stays in place, so the next answer shows that the desktop comes first, and also that
  // the earlier answer was not remembered.
  fs::create_directories(home.home() / "Desktop");
  EXPECT_EQ(app_info::default_save_folder(), home.home() / "Desktop");
}

TEST(UserFolders, ReadsOneEntryOfTheSettingsText) {
  // One text holds every kind of line: a comment, quoted and unquoted values, a relative path, and
  // one key given twice. Each row then reads a single key out of it, so the other lines must not
  // disturb the result.
  const char* text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOWNLOAD_DIR=\"/srv/down loads\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_VIDEOS_DIR=$HOME/Videos\n"
      "XDG_PICTURES_DIR=\"relative/pics\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Docs \\\"q\\\"\"\n";
  struct Row {
    const char* key;
    std::optional<std::string> expected;
    const char* why;
  };
  const Row rows[] = {
      {"XDG_DESKTOP_DIR", "/home/u/Desktop", "$HOME expanded"},
      {"XDG_DOWNLOAD_DIR", "/srv/down loads", "absolute, with a space"},
      {"XDG_MUSIC_DIR", std::nullopt, "the home folder itself turns the folder off"},
      {"XDG_VIDEOS_DIR", std::nullopt, "unquoted values are not read"},
      {"XDG_PICTURES_DIR", std::nullopt, "relative values are not read"},
      {"XDG_DOCUMENTS_DIR", "/home/u/Docs \"q\"", "the later line wins; escapes undone"},
      {"XDG_TEMPLATES_DIR", std::nullopt, "missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The home folder is passed in, so $HOME in the text becomes "/home/u" whatever the
    // environment says.
    auto value = util::parse_user_dirs_entry(text, row.key, "/home/u");
    // The path is turned into text so that both sides are optional strings; a missing value stays
    // missing and does not become "".
    EXPECT_EQ(value ? std::optional<std::string>(value->string()) : std::nullopt, row.expected);
  }
}

TEST(UserFolders, AnXdgBaseFolderIsAFullPathOrTheOneBelowHome) {
  struct Row {
    std::optional<fs::path> value;
    std::optional<fs::path> home;
    std::optional<fs::path> expected;
    const char* why;
  };
  const Row rows[] = {
      {"/srv/cache", "/home/u", "/srv/cache", "a full path"},
      {"/srv/cache", std::nullopt, "/srv/cache", "a full path needs no home"},
      {std::nullopt, "/home/u", "/home/u/.cache", "unset"},
      {"", "/home/u", "/home/u/.cache", "empty"},
      {"cache", "/home/u", "/home/u/.cache", "relative counts as unset"},
      {"cache", std::nullopt, std::nullopt, "relative and no home"},
      {std::nullopt, "", std::nullopt, "an empty home names nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // This form takes the variable's value and the home folder directly, so no environment is
    // touched. A full value wins; otherwise ".cache" is joined to the home, and without a usable
    // home there is no answer.
    EXPECT_EQ(util::xdg_base_folder(row.value, row.home, ".cache"), row.expected);
  }
}

TEST(UserFolders, AFolderVariableCountsOnlyAsAFullPath) {
  const test_support::ScopedTempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".config");
  // The two settings files name different folders, so the answer tells which of them was read:
  // FromHomeConfig for the fallback below the home, FromFullConfig for the folder named by the
  // variable.
  test_support::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromHomeConfig\"\n");
  test_support::write_file(dir.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromFullConfig\"\n");
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_TRUE(account && account->pw_dir && *account->pw_dir);
  // Copied at once, because getpwuid returns storage that a later call may overwrite.
  const fs::path account_home = account->pw_dir;
  const test_support::ScopedEnv home_env("HOME", home.string());
  // Unset for the whole test, so that a bad HOME leads on to the account's home and not to a
  // profile folder from the machine running the test.
  const test_support::ScopedEnv profile_env("USERPROFILE", std::nullopt);

  // What each reader of a folder variable answers now.
  const std::map<std::string, std::function<std::optional<fs::path>()>> readers = {
      {"HOME", [] { return util::home_folder(); }},
      {"USERPROFILE", [] { return util::home_folder(); }},
      {"TMPDIR", [] { return std::optional<fs::path>(util::temporary_folder()); }},
      {"XDG_CACHE_HOME", [] { return util::xdg_base_folder("XDG_CACHE_HOME", ".cache"); }},
      {"XDG_DATA_HOME", [] { return util::xdg_base_folder("XDG_DATA_HOME", ".local/share"); }},
      {"XDG_CONFIG_HOME", [] { return util::user_folder(util::UserFolder::downloads); }},
  };
  struct Row {
    const char* variable;
    std::optional<std::string> value;
    std::optional<fs::path> expected;
    const char* why;
  };
  // Expected values fall into three groups: the full path itself, the account's home for a bad
  // HOME, and a default for other bad values, such as /tmp or home/.cache. The USERPROFILE row
  // expects the outer home, since a full HOME is asked first.
  const Row rows[] = {
      {"HOME", "/srv/u", "/srv/u", "a full home"},
      {"HOME", "home", account_home, "a relative home: the account's"},
      {"HOME", "~", account_home, "\"~\" is no full path"},
      {"HOME", " /srv/u", account_home, "white space before the slash"},
      {"HOME", "\t", account_home, "blank"},
      {"USERPROFILE", "/srv/p", home, "HOME first"},
      {"TMPDIR", "/var/tmp/x", "/var/tmp/x", "a full temporary folder"},
      {"TMPDIR", "tmp", "/tmp", "a relative temporary folder"},
      {"TMPDIR", "./tmp", "/tmp", "dot-relative"},
      {"TMPDIR", " ", "/tmp", "blank"},
      {"XDG_CACHE_HOME", "/srv/cache", "/srv/cache", "a full cache folder"},
      {"XDG_CACHE_HOME", "cache", home / ".cache", "a relative cache folder"},
      {"XDG_CACHE_HOME", "", home / ".cache", "empty"},
      {"XDG_DATA_HOME", "/srv/data", "/srv/data", "a full data folder"},
      {"XDG_DATA_HOME", "data", home / ".local/share", "a relative data folder"},
      {"XDG_CONFIG_HOME", (dir.path() / "config").string(), home / "FromFullConfig", "a full configuration folder"},
      {"XDG_CONFIG_HOME", "config", home / "FromHomeConfig", "a relative configuration folder"},
      {"XDG_CONFIG_HOME", "  ", home / "FromHomeConfig", "blank"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + ": " + row.why);
    // Holds for one row only. The rows after the HOME ones expect the outer home again, so the
    // guard has to put the earlier value back when the iteration ends.
    const test_support::ScopedEnv set(row.variable, row.value);
    EXPECT_EQ(util::env_folder(row.variable).has_value(), row.value && row.value->front() == '/');
    // A row whose variable has no reader makes at() throw, so a new variable needs an entry in
    // both tables.
    EXPECT_EQ(readers.at(row.variable)(), row.expected);
  }
  {
    const test_support::ScopedEnv no_home("HOME", std::string("home"));
    const test_support::ScopedEnv profile("USERPROFILE", std::string("/srv/p"));
    // Together with the table this fixes the order of the search: a full HOME, then a full
    // USERPROFILE, then the account's home.
    EXPECT_EQ(util::home_folder(), fs::path("/srv/p")) << "a relative HOME gives way to a full USERPROFILE";
  }
}

TEST(UserFolders, TemporaryFolderFollowsTmpdir) {
  {
    // The inner block ends this guard before the next one unsets the same variable, so the two do
    // not overlap.
    test_support::ScopedEnv tmp("TMPDIR", std::string("/var/tmp/x"));
    EXPECT_EQ(util::temporary_folder(), "/var/tmp/x");
  }
  test_support::ScopedEnv tmp("TMPDIR", std::nullopt);
  EXPECT_EQ(util::temporary_folder(), "/tmp");
}

TEST(UserFolders, ABlankVariableCountsAsUnset) {
  const test_support::ScopedTempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".config");
  // Both folders exist, so finding Elsewhere proves that the settings file was read; the fallback
  // would have given Downloads.
  fs::create_directories(home / "Downloads" );
  fs::create_directories(home / "Elsewhere");
  test_support::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Elsewhere\"\n");
  const test_support::ScopedEnv home_env("HOME", home.string());
  // Tries both the empty string and plain white space, since a check for emptiness alone would let
  // the second through.
  for (const char* blank : {"", " \t"}) {
    SCOPED_TRACE(std::string("blank value '") + blank + "'");
    {
      const test_support::ScopedEnv tmp("TMPDIR", std::string(blank));
      EXPECT_EQ(util::temporary_folder(), "/tmp");
    }
    {
      // The settings in the home folder's own configuration folder are read.
      const test_support::ScopedEnv config("XDG_CONFIG_HOME", std::string(blank));
      EXPECT_EQ(util::user_folder(util::UserFolder::downloads), home / "Elsewhere");
    }
    {
      // Overrides the outer HOME for this block only; the next round of the loop needs the private
      // home back.
      const test_support::ScopedEnv no_home("HOME", std::string(blank));
      const std::optional<fs::path> found = util::home_folder();
      // Has to stop the test on failure, because the checks below dereference the optional.
      ASSERT_TRUE(found.has_value()) << "the account's home from the password database";
      // The home found here depends on the machine, so only its form is checked: not blank, and a
      // full path.
      EXPECT_FALSE(util::is_blank(found->native()));
      EXPECT_TRUE(found->is_absolute());
    }
  }
}

}  // namespace
