/*
 * Checks the window settings, address rules and content policy that app_config gives the
 * application. The values are compared literally, so a changed size, title or scheme has to be
 * changed here too. Three of the tests run a table of accepted and refused examples, and only the
 * folder test sets up files, inside its own temporary folder.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(AppConfig, OneMainWindowWithItsSizes) {
  auto windows = app_config::windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[0].title, "Quarrendel");
  EXPECT_EQ(windows[0].start_path, "index.html");
  EXPECT_EQ(windows[0].width, 1440);
  EXPECT_EQ(windows[0].height, 900);
  EXPECT_EQ(windows[0].min_width, 820);
  EXPECT_EQ(windows[0].min_height, 620);
  EXPECT_FALSE(windows[0].private_browsing) << "local storage must persist";
  EXPECT_EQ(app_config::app_url("/index.html"), "quarrendel://app/index.html");
}

TEST(AppConfig, OpenPathIsLimitedToTheUsersFolders) {
  test_support::ScopedTempDir dir;
  fs::path home = dir.path() / "home";
  fs::path temp = dir.path() / "tmp";
  fs::create_directories(home / "Videos");
  fs::create_directories(temp);
  // Its name lies below home while its target does not, so the etc-link row is refused only if
  // links are resolved before the folders are compared.
  fs::create_symlink("/etc", home / "etc-link");
  std::vector<fs::path> roots{home, temp};
  struct Row {
    fs::path path;
    bool allowed;
    const char* why;
  };
  // The home2 path begins with the same characters as home, so whole path components have to be
  // compared; a text prefix test would let it through.
  const Row rows[] = {
      {home / "Videos", true, "a folder below the home folder"},
      {home / "Videos" / "not-yet.mp4", true, "below, even if it does not exist"},
      {temp / "x.log", true, "below the temporary folder"},
      {home, false, "the home folder itself is not below it"},
      {"/mnt/usb/file.txt", false, "outside every folder"},
      {home / ".." / "other", false, "climbing out with .."},
      {home / "etc-link" / "passwd", false, "a link that leads out"},
      {"Videos/a.mp4", false, "relative"},
      {dir.path() / "home2" / "a", false, "a sibling sharing the name's prefix"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto status = app_config::check_open_path(row.path, roots);
    EXPECT_EQ(static_cast<bool>(status), row.allowed);
    // A refusal is recognised by part of its message, leaving the rest of the wording free.
    if (!status) {
      EXPECT_NE(status.error().message.find("is not allowed"), std::string::npos);
    }
  }
}

TEST(AppConfig, OpenerTakesOnlyWebMailAndPhoneAddresses) {
  struct Row {
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://example.invalid/page", true}, {"HTTP://example.invalid", true}, {"mailto:a@b.invalid", true},
      {"tel:+100", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"quarrendel://app/index.html", false}, {"https://", false}, {"ftp://x.invalid", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(app_config::url_allowed_for_opener(row.url), row.allowed);
  }
}

TEST(AppConfig, AppOriginIsTheSchemeAndHostOnly) {
  struct Row {
    const char* uri;
    bool ours;
  };
  const Row rows[] = {
      {"quarrendel://app/index.html", true}, {"QUARRENDEL://APP/", true}, {"quarrendel://app", true},
      {"quarrendel://apple/index.html", false}, {"quarrendel://other/", false},
      {"https://app/index.html", false}, {"about:blank", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(app_config::is_app_origin(row.uri), row.ours);
  }
}

TEST(AppConfig, PolicyAllowsNoInlineScriptAndNoFrames) {
  std::string csp = app_config::content_security_policy();
  // The semicolon closes the directive right after 'self', so no further script source, such as
  // 'unsafe-inline', can follow it.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

}  // namespace
