/*
 * Exercises how the media tools look for installed browsers, settle which browser's cookies yt-dlp
 * reads, recognise a cookie-store failure and report their readiness checks as JSON. Cases that
 * touch the file system start from a MediaFixture, which points HOME and the tools folder at empty
 * temporary folders, and add browser folders or shell scripts under the helpers' names. The yt-dlp
 * script writes its arguments to a file in HOME, and the case compares them with the expected
 * command line. Tables that use the fixture build a new one for each row, so nothing carries over.
 */
#include "tools/download/media_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/download/media_download.h"
#include "util/json.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
namespace mc = tools::media_checks;
namespace md = tools::media_download;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;

// fs::permissions replaces the whole mode unless told otherwise, so the file ends up as 0750
// whatever mode it was created with.
void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A private HOME, a private helper folder and no override variable, so the
// machine's own browsers and helpers never leak into a case.
struct MediaFixture {
  // Member order matters: the variables below are initialised from home.path() and tools.path(),
  // so both folders must be declared before them. Members are destroyed in reverse, so the
  // variables go before the folders they point to.
  TempSupportRoot support;
  ScopedTempDir home;
  ScopedTempDir tools;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv tools_env{"QUARRENDEL_TOOLS_DIR", tools.path().string()};
  ScopedEnv override_env{md::kCookiesBrowserVariable, std::nullopt};
  ScopedEnv forced_env{"QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt};

  void add_home_folder(const char* relative) const { fs::create_directories(home.path() / relative); }

  // A yt-dlp that records its arguments one a line, writes `stderr_text` to
  // standard error and ends with `ending` (a shell command such as "exit 1").
  fs::path write_ytdlp(const std::string& stderr_text, const std::string& ending) const {
    // Both texts are pasted into the script. stderr_text lands between single quotes, so it may
    // hold newlines and percent signs but no single quote of its own. `ending` is the last command
    // and so decides how the script ends. The arguments file is opened with ">", so it holds the
    // latest call alone.
    fs::path script = tools.path() / "yt-dlp";
    test_support::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + args_file().string() +
                                         "\"\nprintf '%s' '" + stderr_text + "' >&2\n" + ending + "\n");
    make_executable(script);
    return script;
  }

  // The returned path matters as much as the file: when bun is ready, yt-dlp must be given exactly
  // this path after "bun:".
  fs::path write_bun() const {
    fs::path bun = tools.path() / "bun";
    test_support::write_file(bun, "#!/bin/sh\nexit 0\n");
    make_executable(bun);
    return bun;
  }

  fs::path args_file() const { return home.path() / "ytdlp-args.txt"; }

  // Gives back one entry for each recorded line, in call order, so a comparison also checks the
  // order of the arguments. An argument containing a newline would come back as two entries.
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> args;
    const std::string text = test_support::read_file(args_file());
    for (auto line : util::split_lines(text)) args.emplace_back(line);
    return args;
  }
};

// Comparing the compact text instead of parsed values makes the order of the keys part of what is
// checked.
std::string json_text(const mc::MediaAccessCheckResult& r) { return util::to_compact_json(mc::to_json(r)); }
std::string json_text(const mc::MediaCookieBrowserScan& s) { return util::to_compact_json(mc::to_json(s)); }

// The end that every cookie check's command line shares, with the video page as its last word.
// Runtime and cookie arguments come before these four, so the cases append this tail to whatever
// they expect in front.
std::vector<std::string> simulate_tail() {
  return {"--simulate", "--skip-download", "--no-warnings", mc::kCookieCheckVideoPage};
}

// The expected order is ok, summary, detail, cookie_access_blocked, blocked_browser. It is not
// alphabetical, so an object that sorted its keys would fail here.
TEST(MediaChecksJson, KeysInRecordOrder) {
  EXPECT_EQ(json_text(mc::MediaAccessCheckResult{false, "S", "D", true, "firefox"}),
            R"({"ok":false,"summary":"S","detail":"D","cookie_access_blocked":true,"blocked_browser":"firefox"})");
  mc::MediaCookieBrowserScan scan{{{"chrome", "Google Chrome"}, {"firefox", "Firefox"}}, true};
  EXPECT_EQ(json_text(scan),
            R"({"browsers":[{"ytdlp_key":"chrome","label":"Google Chrome"},{"ytdlp_key":"firefox","label":"Firefox"}],"env_override_active":true})");
  // An empty scan still writes both keys, with [] for the browsers, so a reader can count on
  // finding them.
  EXPECT_EQ(json_text(mc::MediaCookieBrowserScan{}), R"({"browsers":[],"env_override_active":false})");
}

TEST(MediaCookieBrowserScan, FindsBrowserFoldersInTableOrderAndReportsTheOverride) {
  struct Row {
    // Paths relative to HOME, created in the order given here.
    std::vector<const char*> folders;
    // nullopt leaves the variable unset, while an empty string sets it to nothing; the table has
    // rows for both.
    std::optional<std::string> override_value;
    const char* expected;
    const char* why;
  };
  // The override flag says whether the variable holds a usable value, not whether cookies are on:
  // "OFF" and " firefox " both give true, while blanks, an empty value and the lone byte \xff give
  // false. The override does not add to the list either, so " firefox " with no folder still gives
  // an empty one. The row that creates firefox, chromium and chrome in that order must list
  // chrome, chromium, firefox.
  const Row rows[] = {
      {{}, std::nullopt, R"({"browsers":[],"env_override_active":false})", "no browser folders"},
      {{".mozilla/firefox"}, std::nullopt,
       R"({"browsers":[{"ytdlp_key":"firefox","label":"Firefox"}],"env_override_active":false})", "only firefox"},
      {{".mozilla/firefox", ".config/chromium", ".config/google-chrome"}, std::nullopt,
       R"({"browsers":[{"ytdlp_key":"chrome","label":"Google Chrome"},{"ytdlp_key":"chromium","label":"Chromium"},{"ytdlp_key":"firefox","label":"Firefox"}],"env_override_active":false})",
       "table order, not creation order"},
      {{".config/google"}, std::nullopt, R"({"browsers":[],"env_override_active":false})",
       "a neighbouring folder does not count"},
      {{}, std::string("OFF"), R"({"browsers":[],"env_override_active":true})",
       "OFF is an active override although it turns cookies off"},
      {{}, std::string(" \t "), R"({"browsers":[],"env_override_active":false})", "blanks are no override"},
      {{}, std::string(""), R"({"browsers":[],"env_override_active":false})", "empty is no override"},
      {{}, std::string("\xff"), R"({"browsers":[],"env_override_active":false})", "invalid text is no override"},
      {{}, std::string(" firefox "), R"({"browsers":[],"env_override_active":true})", "a browser name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    MediaFixture fx;
    for (const char* folder : row.folders) fx.add_home_folder(folder);
    // Set after the fixture has cleared the same variable, so the row's value is the one in force;
    // it is also destroyed before the fixture.
    ScopedEnv override_env(md::kCookiesBrowserVariable, row.override_value);
    EXPECT_EQ(json_text(mc::detect_media_cookie_browsers()), row.expected);
  }
}

// Sets up one browser path of each awkward kind: chromium is a link to a real folder,
// google-chrome is a plain file and firefox is a link to nothing. Chromium alone may be listed, so
// the scan has to look at what a path leads to, not merely at whether a name exists.
TEST(MediaCookieBrowserScan, FollowsLinksButNotFiles) {
  MediaFixture fx;
  ScopedTempDir elsewhere;
  fs::create_directories(fx.home.path() / ".config");
  fs::create_directory_symlink(elsewhere.path(), fx.home.path() / ".config/chromium");
  test_support::write_file(fx.home.path() / ".config/google-chrome", "not a folder");
  fs::create_directories(fx.home.path() / ".mozilla");
  // The target "missing" is never created. Making a symbolic link does not check its target, so
  // this succeeds and leaves a dangling link.
  fs::create_directory_symlink(fx.home.path() / "missing", fx.home.path() / ".mozilla/firefox");
  EXPECT_EQ(json_text(mc::detect_media_cookie_browsers()),
            R"({"browsers":[{"ytdlp_key":"chromium","label":"Chromium"}],"env_override_active":false})");
}

// nullopt means that no home folder is known. HOME does hold a firefox folder here, so the empty
// answer also shows that the function does not fall back to the variable. The second call, given
// the same home openly, finds one browser and proves the folder was there to be found.
TEST(MediaCookieBrowserScan, NoHomeFolderGivesNoBrowsers) {
  MediaFixture fx;
  fx.add_home_folder(".mozilla/firefox");
  EXPECT_TRUE(md::detect_cookie_browsers_in(std::nullopt).empty());
  EXPECT_EQ(md::detect_cookie_browsers_in(fx.home.path()).size(), 1u);
}

// Each row is settled in two steps. A non-blank override decides alone, even against "none";
// otherwise the option does. "none", "off" and "false" then give no browser, "auto" and the empty
// text take the detected one, and any other text is passed on trimmed. So " Firefox " becomes
// "Firefox" with its capital kept, although no firefox folder exists in that row.
TEST(MediaCookieBrowser, ResolvesTheChoiceWithTheOverrideFirst) {
  struct Row {
    const char* choice;
    std::optional<std::string> override_value;
    bool firefox_installed;
    // nullopt means that yt-dlp gets no cookie argument at all.
    std::optional<std::string> expected;
    const char* why;
  };
  const Row rows[] = {
      {"none", std::nullopt, true, std::nullopt, "none turns cookies off"},
      {" NoNe ", std::nullopt, true, std::nullopt, "none in any case, trimmed"},
      {"auto", std::nullopt, true, "firefox", "auto takes the detected browser"},
      {"", std::nullopt, true, "firefox", "empty means auto"},
      {"AUTO", std::nullopt, false, std::nullopt, "auto with no browser installed"},
      {" Firefox ", std::nullopt, false, "Firefox", "a named browser is passed trimmed, without detection"},
      {"off", std::nullopt, true, std::nullopt, "off turns cookies off in the option as in the variable"},
      {" FALSE ", std::nullopt, true, std::nullopt, "false in any case, trimmed"},
      {"firefox", std::string(" chrome "), true, "chrome", "the override decides alone"},
      {"firefox", std::string("OFF"), true, std::nullopt, "override OFF"},
      {"firefox", std::string("False"), true, std::nullopt, "override false"},
      {"none", std::string("brave"), false, "brave", "the override need not be a known browser"},
      {"none", std::string("   "), true, std::nullopt, "a blank override leaves the option to decide"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    MediaFixture fx;
    if (row.firefox_installed) fx.add_home_folder(".mozilla/firefox");
    ScopedEnv override_env(md::kCookiesBrowserVariable, row.override_value);
    EXPECT_EQ(md::resolve_cookies_browser_for_ytdlp(row.choice), row.expected);
  }
}

// The copy failure needs the word "cookie" beside it, as the second row shows. The other phrases
// count by themselves: "open: Permission denied" says nothing about cookies and still matches.
// Changing this rule also changes the result of the start-failure case further down, which depends
// on that breadth.
TEST(MediaCookieBrowser, CookieStoreErrorsAreRecognisedByTheirWords) {
  struct Row {
    const char* text;
    bool expected;
    const char* why;
  };
  const Row rows[] = {
      {"ERROR: Could not copy Chrome cookie database.", true, "copy failure"},
      {"could not copy the profile", false, "copy failure without cookie"},
      {"sqlite3.OperationalError: DATABASE IS LOCKED", true, "locked, any case"},
      {"open: Permission denied", true, "permission denied"},
      {"Operation not permitted", true, "operation not permitted"},
      {"failed to read the Cookie Database", true, "cookie database"},
      {"ERROR: Unsupported URL", false, "an ordinary failure"},
      {"", false, "empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(md::is_browser_cookie_access_error(row.text), row.expected);
  }
}

TEST(MediaJsRuntimeCheck, ReadyOnlyWithBun_WithStandIn) {
  MediaFixture fx;
  ScopedTempDir empty_path;
  // The empty folder replaces the user's own PATH entries, while the system folders stay so that
  // ordinary commands can still be found.
  ScopedEnv path_env("PATH", empty_path.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(json_text(mc::check_media_js_runtime()),
            R"({"ok":false,"summary":"The sign-in helper is not ready yet.","detail":"Run setup from Settings to download required tools.","cookie_access_blocked":false,"blocked_browser":""})");
  // Nothing else changes between the two checks, so the script in the tools folder is what turns
  // the answer to ready.
  fx.write_bun();
  EXPECT_EQ(json_text(mc::check_media_js_runtime()),
            R"({"ok":true,"summary":"The sign-in helper is ready.","detail":"","cookie_access_blocked":false,"blocked_browser":""})");
}

// Follows a check from the chosen browser to the yt-dlp command line and back to the reported
// result. Exit status 0 is success. On a failure, standard error is tested for cookie-store words
// first; if there are none, its trimmed text becomes the detail, or a fixed sentence when nothing
// is left after trimming.
TEST(MediaBrowserCookieCheck, ArgumentsAndOutcomes_WithStandIn) {
  struct Row {
    const char* choice;
    std::optional<std::string> override_value;
    bool firefox_installed;
    const char* stderr_text;
    const char* ending;
    // What must stand in front of simulate_tail(): either the option and the browser's name, or
    // nothing.
    std::vector<std::string> cookie_args;
    const char* expected;
    const char* why;
  };
  const std::vector<std::string> none;
  // blocked_browser is filled when the failure looks like a locked cookie store and a browser was
  // in use. The "none" row with a locked database is therefore blocked but names nobody, and the
  // chrome row ending with status 2 used a browser but is not blocked. In "kill -9 $$" the shell
  // replaces $$ with the script's own process number, so the script dies by a signal and has no
  // exit status.
  const Row rows[] = {
      {"none", std::nullopt, true, "", "exit 0", none,
       R"({"ok":true,"summary":"Quarrendel can read sign-in information from your browser.","detail":"","cookie_access_blocked":false,"blocked_browser":""})",
       "success without cookies"},
      {"none", std::nullopt, true, "ERROR: database is locked", "exit 1", none,
       R"({"ok":false,"summary":"Quarrendel could not read sign-in information from your browser.","detail":"Close your browser completely and run this check again.","cookie_access_blocked":true,"blocked_browser":""})",
       "none still classifies a cookie-store failure, with no browser named"},
      {"auto", std::nullopt, false, "ERROR: Unsupported URL", "exit 1", none,
       R"({"ok":false,"summary":"The browser sign-in check did not finish successfully.","detail":"ERROR: Unsupported URL","cookie_access_blocked":false,"blocked_browser":""})",
       "auto with no browser behaves like none"},
      {"auto", std::nullopt, true, "sqlite3: database is locked", "exit 1", {"--cookies-from-browser", "firefox"},
       R"({"ok":false,"summary":"Quarrendel could not read sign-in information from your browser.","detail":"Close your browser completely and run this check again.","cookie_access_blocked":true,"blocked_browser":"firefox"})",
       "auto picks firefox and names it when blocked"},
      {"chrome", std::nullopt, false, "", "exit 2", {"--cookies-from-browser", "chrome"},
       R"({"ok":false,"summary":"The browser sign-in check did not finish successfully.","detail":"The check did not finish.","cookie_access_blocked":false,"blocked_browser":""})",
       "a failure with empty standard error"},
      {"chrome", std::nullopt, false, "  \n", "kill -9 $$", {"--cookies-from-browser", "chrome"},
       R"({"ok":false,"summary":"The browser sign-in check did not finish successfully.","detail":"The check did not finish.","cookie_access_blocked":false,"blocked_browser":""})",
       "killed by a signal with only blanks on standard error"},
      {"none", std::nullopt, false, "\n  ERROR: [youtube] offline  \n", "exit 1", none,
       R"({"ok":false,"summary":"The browser sign-in check did not finish successfully.","detail":"ERROR: [youtube] offline","cookie_access_blocked":false,"blocked_browser":""})",
       "the detail is the trimmed standard error"},
      {"firefox", std::string("OFF"), true, "", "exit 0", none,
       R"({"ok":true,"summary":"Quarrendel can read sign-in information from your browser.","detail":"","cookie_access_blocked":false,"blocked_browser":""})",
       "override OFF drops the cookie argument"},
      {"none", std::string(" chrome "), true, "ERROR: Could not copy Chrome cookie database", "exit 1",
       {"--cookies-from-browser", "chrome"},
       R"({"ok":false,"summary":"Quarrendel could not read sign-in information from your browser.","detail":"Close your browser completely and run this check again.","cookie_access_blocked":true,"blocked_browser":"chrome"})",
       "the override chooses the browser"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    MediaFixture fx;
    if (row.firefox_installed) fx.add_home_folder(".mozilla/firefox");
    ScopedEnv override_env(md::kCookiesBrowserVariable, row.override_value);
    fx.write_ytdlp(row.stderr_text, row.ending);
    EXPECT_EQ(json_text(mc::check_media_browser_cookies(row.choice)), row.expected);
    std::vector<std::string> expected_args = row.cookie_args;
    for (auto& word : simulate_tail()) expected_args.push_back(word);
    // Read after the check has returned, when the script has finished writing its file.
    EXPECT_EQ(fx.recorded_args(), expected_args);
  }
}

// Fixes the order of the whole command line: the runtime pair, the cookie pair, then the shared
// tail. "Firefox" must arrive with its capital, since a named browser is not rewritten.
TEST(MediaBrowserCookieCheck, HandsBunToYtDlpWhenReady_WithStandIn) {
  MediaFixture fx;
  fs::path bun = fx.write_bun();
  fx.write_ytdlp("", "exit 0");
  EXPECT_TRUE(mc::check_media_browser_cookies("Firefox").ok);
  std::vector<std::string> expected = {"--js-runtimes", "bun:" + bun.string(), "--cookies-from-browser",
                                       "Firefox"};
  for (auto& word : simulate_tail()) expected.push_back(word);
  EXPECT_EQ(fx.recorded_args(), expected);
}

TEST(MediaBrowserCookieCheck, StartFailureIsReportedWithTheSystemText_WithUnstartableStandIn) {
  MediaFixture fx;
  // Gives "auto" a browser to pick; without this folder there would be no name to report as
  // blocked below.
  fx.add_home_folder(".mozilla/firefox");
  // A regular file counts as ready, but without execute bits it cannot start.
  test_support::write_file(fx.tools.path() / "yt-dlp", "#!/bin/sh\nexit 0\n");
  // Mode 0600 has no execute bit for anyone, so starting the file is refused even when the tests
  // run as root.
  fs::permissions(fx.tools.path() / "yt-dlp", fs::perms::owner_read | fs::perms::owner_write);
  auto result = mc::check_media_browser_cookies("auto");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.summary, "The browser sign-in check did not finish successfully.");
  EXPECT_EQ(result.detail, "Permission denied");
  // The system's words match the cookie-store rule, so the browser is named.
  EXPECT_TRUE(result.cookie_access_blocked);
  EXPECT_EQ(result.blocked_browser, "firefox");
}

TEST(MediaBrowserCookieCheck, YtDlpNotReadyWhenNoCopyCanBeFound) {
  MediaFixture fx;
  ScopedTempDir empty_path;
  // With the tools folder empty and PATH naming only an empty folder, there is nothing to start.
  // The result must ask for setup, and not look like a failed or blocked check.
  ScopedEnv path_env("PATH", empty_path.path().string());
  EXPECT_EQ(json_text(mc::check_media_browser_cookies("auto")),
            R"({"ok":false,"summary":"yt-dlp is not ready yet.","detail":"Run setup from Settings first.","cookie_access_blocked":false,"blocked_browser":""})");
}

}  // namespace
