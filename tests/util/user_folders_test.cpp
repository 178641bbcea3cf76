#include "util/user_folders.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(UserFolders, ReadsOneEntryOfTheSettingsText) {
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
    auto value = util::parse_user_dirs_entry(text, row.key, "/home/u");
    EXPECT_EQ(value ? std::optional<std::string>(value->string()) : std::nullopt, row.expected);
  }
}

TEST(UserFolders, TemporaryFolderFollowsTmpdir) {
  {
    test_support::ScopedEnv tmp("TMPDIR", std::string("/var/tmp/x"));
    EXPECT_EQ(util::temporary_folder(), "/var/tmp/x");
  }
  test_support::ScopedEnv tmp("TMPDIR", std::nullopt);
  EXPECT_EQ(util::temporary_folder(), "/tmp");
}

}  // namespace
