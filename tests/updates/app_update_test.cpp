/*
 * Exercises the app updater from the check of a download address to the replaced program on disk.
 * The first tests feed fixed texts and paths to the address, file name, script and log helpers and
 * compare exact results. The later ones publish files and a manifest through `Site` on a local
 * HTTPS server, let the updater download into a temporary home, and read back the saved file and
 * the log. The last two also run the real hand-over script: `HandOverWorld` sets HOME and PATH
 * before the update begins, and `SleepingProgram` is the process whose end the script waits for.
 * Ending that process is what lets the script go on, so checks of the waiting state come before
 * `end()`.
 */
#include "updates/app_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bootstrap/https_server.h"
#include "core/catalog.h"
#include "test_support.h"
#include "updates/update.h"
#include "util/sha256.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Only the tests that work on texts alone use this base, and nothing is fetched from it. Tests
// that download take theirs from `Site::base()`.
const std::string kBase = "https://downloads.example.test/quarrendel/downloads";

// The manifest keys in these tests end with this name, so the entries they publish are the ones
// for the machine the tests run on.
std::string arch() { return std::string(catalog::platform_arch()); }

// Each line is copied into a string of its own, so the result does not depend on `text`, which
// goes away on return.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  const std::string text = test_support::read_file(file);
  for (auto line : util::split_lines(text)) out.emplace_back(line);
  return out;
}

// Waits for `done` with a generous limit; never a fixed sleep.
bool eventually(const std::function<bool()>& done) {
  // The limit is only reached when something fails: the loop returns at the first success and
  // otherwise asks again every 20 ms. A steady clock keeps a change of the system time from
  // shortening or stretching the wait.
  auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the limit, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// Looks only at whether an address is accepted; the next test also compares the address that comes
// back.
TEST(InstallerUrlIsAllowed, AcceptsOnlyHttpsAddressesAtOrBelowTheBase) {
  struct Row {
    std::string address;
    bool allowed;
    const char* why;
  };
  // The base must end at a segment border. `kBase` + "-evil/q.deb" begins with every letter of the
  // base, so a bare prefix comparison would accept it; the character after the base has to be a
  // slash, or the address has to end there.
  const Row rows[] = {
      {kBase + "/Quarrendel-1.3.0.deb", true, "a file below the base"},
      {"  " + kBase + "/q.deb\n", true, "white space around is trimmed"},
      {kBase, true, "the base alone"},
      {"http://downloads.example.test/quarrendel/downloads/q.deb", false, "plain HTTP on the right host"},
      {kBase + "-evil/q.deb", false, "the base followed by other letters"},
      {"https://downloads.example.test.evil.test/quarrendel/downloads/q.deb", false, "another host"},
      {"HTTPS://downloads.example.test/quarrendel/downloads/q.deb", false, "the scheme in capitals"},
      {"https://", false, "too short to be the base"},
      {"", false, "empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(app_update::allowed_installer_url(row.address, kBase).has_value(), row.allowed);
  }
}

// Compares the returned address as well as the verdict, because the caller gets the resolved form
// and not the text it passed in.
TEST(InstallerUrlIsAllowed, DotSegmentsAreResolvedBeforeTheCheck) {
  struct Row {
    std::string address;
    std::optional<std::string> allowed;
    const char* why;
  };
  // Resolving has to come before the comparison with the base. In "/a/../../q.deb" the first step
  // up removes "a" and the second removes "downloads", which leaves "/quarrendel/q.deb", outside
  // the base although the raw text starts with it. The look-alike row resolves to
  // "/quarrendel/downloads-evil/q.deb", which then fails at the segment border. Encoded dots and
  // slashes are refused, not decoded, while "%20" passes through unchanged.
  const Row rows[] = {
      {kBase + "/../other/q.deb", std::nullopt, "a step up out of the base"},
      {kBase + "/../../quarrendel/downloads-evil/q.deb", std::nullopt, "two steps up and into a look-alike"},
      {kBase + "/a/../../q.deb", std::nullopt, "up past the base from a folder below it"},
      {kBase + "/..", std::nullopt, "the parent of the base"},
      {kBase + "/%2e%2e/other/q.deb", std::nullopt, "an encoded step up is refused"},
      {kBase + "/.%2E/other/q.deb", std::nullopt, "half encoded, in capitals"},
      {kBase + "/%2e/q.deb", std::nullopt, "an encoded dot is refused too"},
      {kBase + "/..%2fother/q.deb", std::nullopt, "an encoded slash would make a step up on the server"},
      {kBase + "/..\\other/q.deb", std::nullopt, "a backslash some servers read as a slash"},
      {kBase + "/a/../q.deb", kBase + "/q.deb", "a step up that stays below the base"},
      {kBase + "/./q.deb", kBase + "/q.deb", "a dot segment goes"},
      {kBase + "/q.deb?next=/../x", kBase + "/q.deb?next=/../x", "the query is not part of the path"},
      {kBase + "/q%20v1.deb", kBase + "/q%20v1.deb", "other encoded bytes stay as written"},
      {"  " + kBase + "/q.deb ", kBase + "/q.deb", "trimmed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // An empty optional equals only another empty one, so this single comparison covers refused
    // rows and the exact text of accepted ones.
    EXPECT_EQ(app_update::allowed_installer_url(row.address, kBase), row.allowed);
  }
}

// The name becomes part of a path on disk, so whatever is not a plain name is replaced by one
// fixed name and the download is not refused for it.
TEST(InstallerFileName, IsThePlainLastSegmentOrTheFallback) {
  struct Row {
    std::string address;
    std::string name;
    const char* why;
  };
  // The query has to be cut off before the last slash is looked for: in "/q.deb?token=1/2" the
  // other order would give "2" instead of "q.deb".
  const Row rows[] = {
      {kBase + "/Quarrendel-1.3.0.AppImage", "Quarrendel-1.3.0.AppImage", "the last segment"},
      {kBase, "downloads", "the base alone names its last segment"},
      {kBase + "/", "quarrendel-installer", "an address ending in /"},
      {kBase + "/q.deb?token=1/2", "q.deb", "a query is dropped, slashes in it too"},
      {kBase + "/q.deb#part", "q.deb", "a fragment is dropped"},
      {kBase + "/..", "quarrendel-installer", "not a plain name"},
      {kBase + "/.hidden", "quarrendel-installer", "a name must begin with a letter or digit"},
      {kBase + "/it's.deb", "quarrendel-installer", "a quote is not part of a plain name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(app_update::installer_file_name(row.address), row.name);
  }
}

// Compares the whole script text, so a change in spacing, quoting or order of the steps shows
// here. The script has three parts: wait for the pid to vanish, write one log line, then launch in
// the way that suits the installer.
TEST(HandOverScript, WaitsLogsAndChoosesTheLaunchByTheInstaller) {
  struct Row {
    std::string installer;
    std::optional<std::string> running_appimage;
    std::string launch;
    const char* why;
  };
  // An AppImage is copied next to the old one as ".new" and then moved over it, so a copy that
  // fails half way leaves the old image whole, and any failed step ends in opening the folder. The
  // extension is matched in either case: ".APPIMAGE" opens the folder "/h/u", not the file. The
  // .deb row sets a running image too, and it plays no part there. In the last row `'\''` closes
  // the quoted word, adds one quote and opens it again.
  const Row rows[] = {
      {"/h/u/Q-1.3.AppImage", "/apps/Q.AppImage",
       "if cp -f '/h/u/Q-1.3.AppImage' '/apps/Q.AppImage.new' && chmod 755 '/apps/Q.AppImage.new' && "
       "mv -f '/apps/Q.AppImage.new' '/apps/Q.AppImage'; then '/apps/Q.AppImage' >/dev/null 2>&1 & "
       "else xdg-open '/h/u'; fi",
       "an AppImage replaces the running one"},
      {"/h/u/Q-1.3.APPIMAGE", std::nullopt, "xdg-open '/h/u'", "no image to replace: the folder is opened"},
      {"/h/u/q-1.3.pkg.tar.zst", std::nullopt,
       "pkexec pacman -U --noconfirm '/h/u/q-1.3.pkg.tar.zst' && /usr/bin/quarrendel >/dev/null 2>&1 &",
       "a pacman package"},
      {"/h/u/q-1.3.deb", "/apps/Q.AppImage", "xdg-open '/h/u/q-1.3.deb'", "anything else goes to the desktop"},
      {"/h/it's/q.rpm", std::nullopt, "xdg-open '/h/it'\\''s/q.rpm'", "a quote stays inside one word"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    app_update::HandOverScript in;
    in.pid = 4242;
    in.log_path = "/h/.cache/quarrendel/quarrendel-update.log";
    in.installer = row.installer;
    if (row.running_appimage) in.running_appimage = fs::path(*row.running_appimage);
    // The log text and the installer path are quoted together as one word, so a quote in the path
    // cannot end the `printf` argument early.
    std::string quoted_line = app_update::shell_quote("[app_update] Launching installer " + row.installer);
    EXPECT_EQ(app_update::build_handover_script(in),
              "while kill -0 4242 2>/dev/null; do sleep 0.2; done; printf '%s\\n' " + quoted_line +
                  " >> '/h/.cache/quarrendel/quarrendel-update.log'; " + row.launch);
  }
  // Without a log path the `printf` step disappears entirely, and the launch follows the wait
  // directly.
  app_update::HandOverScript no_log;
  no_log.pid = 7;
  no_log.installer = "/u/q.deb";
  EXPECT_EQ(app_update::build_handover_script(no_log), "while kill -0 7 2>/dev/null; do sleep 0.2; done; xdg-open '/u/q.deb'");
}

// An image is replaced only if three things hold together: the image file exists, APPDIR is known,
// and the program's own path lies below APPDIR. Each refusal below breaks one of them.
TEST(AppImageToReplace, OnlyTheImageThisProgramRunsFrom) {
  ScopedTempDir dir;
  fs::path image = dir.path() / "Quarrendel.AppImage";
  test_support::write_file(image, "old image");
  fs::path appdir = dir.path() / "mount";
  fs::create_directories(appdir / "usr" / "bin");
  // This file is never created; the accepted case works on its path alone, whereas the image
  // itself has to exist, as the "gone" case shows.
  fs::path inside = appdir / "usr" / "bin" / "quarrendel";
  fs::path elsewhere = dir.path() / "other" / "quarrendel";
  EXPECT_EQ(app_update::appimage_to_replace(image.string(), appdir.string(), inside), image);
  EXPECT_FALSE(app_update::appimage_to_replace(image.string(), std::nullopt, inside))
      << "an inherited APPIMAGE without APPDIR is someone else's image";
  EXPECT_FALSE(app_update::appimage_to_replace(image.string(), appdir.string(), elsewhere));
  // The mount folder itself does not count as a program inside it; the path must lie strictly
  // below.
  EXPECT_FALSE(app_update::appimage_to_replace(image.string(), appdir.string(), appdir));
  EXPECT_FALSE(app_update::appimage_to_replace((dir.path() / "gone").string(), appdir.string(), inside));
}

// Follows one log file through several appends, so each step relies on what the step before left
// in it.
TEST(AppendUpdateLog, AddsMissingLineFeedsAndCreatesTheFolder) {
  ScopedTempDir home;
  auto path = app_update::update_log_file_path(std::nullopt, home.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.path() / ".cache" / "quarrendel" / "quarrendel-update.log");
  EXPECT_FALSE(fs::exists(home.path() / ".cache")) << "naming the log makes nothing";
  EXPECT_EQ(app_update::update_log_file_path(fs::path("cache"), home.path()), path)
      << "a relative cache folder counts as unset";
  app_update::append_update_log("[app_update] first", path);
  EXPECT_EQ(test_support::read_file(*path), "[app_update] first\n") << "the first line makes the folder";
  // Starts again from a file whose last line has no line feed. The next append first closes that
  // line, then writes its own with one line feed; "two\n" already has one and gets no second; the
  // empty text becomes a blank line, hence the two line feeds at the end.
  test_support::write_file(*path, "earlier line without end");
  app_update::append_update_log("[app_update] one", path);
  app_update::append_update_log("[app_update] two\n", path);
  app_update::append_update_log("", path);
  EXPECT_EQ(test_support::read_file(*path), "earlier line without end\n[app_update] one\n[app_update] two\n\n");
  // With neither a cache folder nor a home there is no log path, and appending to no path does
  // nothing.
  EXPECT_FALSE(app_update::update_log_file_path(std::nullopt, std::nullopt));
  app_update::append_update_log("[app_update] nowhere", std::nullopt);  // never fails
}

// One corner of the local site with a manifest that publishes `files`' digests
// under the Debian key, file by file.
struct Site {
  // The server is shared by the tests, so each site publishes under a fresh name of its own and
  // does not meet another test's files.
  explicit Site(const std::string& manifest_extra = "") : name(bootstrap_test::fresh_site()) {
    publish_manifest(manifest_extra);
  }
  // `extra` comes right after the version line, so its lines belong to the [app] section. It has
  // to end in a line feed if more is to follow, as the text from `published` does.
  void publish_manifest(const std::string& extra) const {
    server().publish(name, update::kManifestFileName, "[app]\nname=Quarrendel\nversion=1.3.0\n" + extra);
  }
  static bootstrap_test::HttpsServer& server() { return bootstrap_test::shared_server(); }
  std::string base() const { return server().base(name); }
  // Leaves `cache_home` unset, which puts the log below `home`; a test that wants it elsewhere
  // sets the field afterwards.
  app_update::UpdateSite update_site(const fs::path& home) const {
    return app_update::UpdateSite{base(), server().ca_file(), home};
  }
  std::string name;
};

// Builds the two manifest lines for one file. The digest key is the path key with its first five
// characters, "path_", replaced by "sha256_": "path_linux_rpm_X" gives "sha256_linux_rpm_X". So
// `key` must begin with "path_"; one shorter than five characters makes `substr` throw.
std::string published(const std::string& key, const std::string& path, const std::string& digest) {
  return key + "=" + path + "\n" + "sha256_" + key.substr(5) + "=" + digest + "\n";
}

// The cache folder moves only the log. The installer still lands below the home folder, and no
// second log appears there.
TEST(DownloadInstaller, LogsInTheCacheFolderOfXdgCacheHomeAndSavesBelowHome) {
  Site site;
  ScopedTempDir home;
  ScopedTempDir cache;
  site.server().publish(site.name, "Quarrendel-1.3.0.deb", "installer bytes");
  app_update::UpdateSite where = site.update_site(home.path());
  where.cache_home = cache.path();
  auto saved = app_update::download_installer(site.base() + "/Quarrendel-1.3.0.deb", where,
                                              util::sha256_hex("installer bytes"));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, home.path() / ".cache" / "quarrendel" / "updates" / "Quarrendel-1.3.0.deb");
  EXPECT_EQ(lines_of(cache.path() / "quarrendel" / "quarrendel-update.log"),
            (std::vector<std::string>{"[app_update] Downloading " + site.base() + "/Quarrendel-1.3.0.deb",
                                      "[app_update] Saved installer to " + saved->string()}));
  EXPECT_FALSE(fs::exists(home.path() / ".cache" / "quarrendel" / "quarrendel-update.log"));
}

// First the good download, then one row for each way it can fail. The query "?x=1" is sent and
// logged as part of the address but does not reach the name of the saved file.
TEST(DownloadInstaller, SavesTheBodyAndAnswersEachFailureWithItsSentence) {
  Site site;
  ScopedTempDir home;
  site.server().publish(site.name, "Quarrendel-1.3.0.deb", "installer bytes");
  site.server().publish(site.name, "empty.deb", "");
  auto saved = app_update::download_installer(site.base() + "/Quarrendel-1.3.0.deb?x=1", site.update_site(home.path()),
                                              util::sha256_hex("installer bytes"));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, home.path() / ".cache" / "quarrendel" / "updates" / "Quarrendel-1.3.0.deb");
  EXPECT_EQ(test_support::read_file(*saved), "installer bytes");
  EXPECT_EQ(lines_of(home.path() / ".cache" / "quarrendel" / "quarrendel-update.log"),
            (std::vector<std::string>{"[app_update] Downloading " + site.base() + "/Quarrendel-1.3.0.deb?x=1",
                                      "[app_update] Saved installer to " + saved->string()}));

  struct Row {
    std::string address;
    std::optional<std::string> digest;
    std::string message;
    const char* why;
  };
  // These messages are shown to the user, so they are compared word for word. The rows without a
  // digest check nothing of the content, which lets the status, the empty body and the site check
  // speak for themselves; only the mismatch row passes a digest, well formed but of other bytes.
  const Row rows[] = {
      {site.base() + "/missing.deb", std::nullopt,
       "The download site could not provide the update installer (404 Not Found). Try again later.", "404"},
      {site.base() + "/status-503/q.deb", std::nullopt,
       "The download site could not provide the update installer (503 Service Unavailable). Try again later.", "503"},
      {site.base() + "/empty.deb", std::nullopt, "The downloaded update installer was empty. Try again later.",
       "an empty body"},
      {site.base() + "/redirect-away/q.deb", std::nullopt, "The downloaded update installer was empty. Try again later.",
       "a redirect is not followed: its empty answer is all there is"},
      {site.base() + "/Quarrendel-1.3.0.deb", std::string(64, 'a'), "The update installer could not be verified.",
       "a digest mismatch"},
      {"https://127.0.0.1:1/" + site.name + "/quarrendel/downloads/q.deb", std::nullopt,
       "This update link is not from the official Quarrendel download site.", "off the site"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A new home for each row, so the file saved by the successful download above cannot be
    // mistaken for one left by a failure.
    ScopedTempDir other_home;
    auto failed = app_update::download_installer(row.address, site.update_site(other_home.path()), row.digest);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, row.message);
    std::error_code ec;
    // Passes when the folder is empty and also when it was never made: for a missing folder
    // `is_empty` returns false and sets `ec`, which is then read on the right of the `||`.
    EXPECT_TRUE(fs::is_empty(other_home.path() / ".cache" / "quarrendel" / "updates", ec) || ec)
        << "nothing is saved after a failure";
  }

  // No answer at all.
  ScopedTempDir offline_home;
  // The base and the address name the same host and port, so the site check passes and the failed
  // connection is what gets reported. The "off the site" row above uses the same host and port
  // against another base and stops at the check.
  const std::string offline_base = "https://127.0.0.1:1/quarrendel/downloads";
  auto offline = app_update::download_installer(offline_base + "/q.deb",
                                                app_update::UpdateSite{offline_base, site.server().ca_file(),
                                                                       offline_home.path()},
                                                std::nullopt);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message,
            "Could not download the update installer. Check your internet connection, then try again.");
}

// Goes through the whole command, which looks up the digest in the manifest itself, where the
// download tests hand it in.
TEST(BeginInstallUpdate, NeverStartsAnInstallerWithoutAMatchingPublishedDigest) {
  const std::string key = "path_linux_" + arch();
  Site site;
  site.server().publish(site.name, "unpublished.deb", "bytes");
  site.server().publish(site.name, "tampered.deb", "tampered bytes");
  site.server().publish(site.name, "bad-digest.deb", "bytes");
  // The two entries use different keys because each key names one file. "tampered.deb" gets a
  // well-formed digest of other bytes, "bad-digest.deb" a text that is no digest, and
  // "unpublished.deb" is on the server but not in the manifest.
  site.publish_manifest(published(key, "tampered.deb", util::sha256_hex("original bytes")) +
                        published("path_linux_rpm_" + arch(), "bad-digest.deb", "not-hex"));
  struct Row {
    std::string file;
    const char* why;
  };
  const Row rows[] = {
      {"unpublished.deb", "no digest is published for it"},
      {"tampered.deb", "the digest does not match"},
      {"bad-digest.deb", "the published digest is not a digest"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir home;
    // Set by the callback that would ask the program to quit. It must stay false, or the user
    // would lose the running program with no installer to follow.
    bool exit_asked = false;
    auto begun = app_update::begin_install_update_command(site.base() + "/" + row.file, site.update_site(home.path()),
                                                          app_update::HandOverTarget{::getpid(), std::nullopt},
                                                          [&](int) { exit_asked = true; });
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().message, "The update installer could not be verified.");
    EXPECT_FALSE(exit_asked);
    EXPECT_FALSE(fs::exists(home.path() / ".cache" / "quarrendel" / "updates" / row.file));
    // Steps logged before the refusal are allowed. Only the "Scheduled" line must be absent, since
    // the successful path writes it when the script has been handed over.
    for (const auto& line : lines_of(home.path() / ".cache" / "quarrendel" / "quarrendel-update.log")) {
      EXPECT_EQ(line.find("Scheduled"), std::string::npos) << line;
    }
  }
  // The address check also guards the entry point that takes no exit callback, and it answers
  // before any digest matters.
  ScopedTempDir home;
  auto off_site = app_update::begin_install_update("http://127.0.0.1/x.deb", site.update_site(home.path()),
                                                   app_update::HandOverTarget{::getpid(), std::nullopt});
  ASSERT_FALSE(off_site);
  EXPECT_EQ(off_site.error().message, "This update link is not from the official Quarrendel download site.");
}

// The program that hands over: a `sleep` child whose end the script waits for.
struct SleepingProgram {
  // The child becomes `sleep`, or ends with 127 if that cannot start. Its ten minutes are longer
  // than the waits in these tests, so it ends when a test says so and not by itself.
  SleepingProgram() {
    pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  void end() {
    // Covers a failed fork and a second call. Passing -1 to `kill` would signal every process the
    // user may signal, so it must not get that far.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Collecting the child is needed, not just tidy: a killed child that nobody has waited for
    // still has its pid, `kill -0` still succeeds on it, and the script would go on waiting.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Makes the destructor's call do nothing after an explicit `end()`, and keeps a pid the system
    // may have given to another process from being signalled.
    pid = -1;
  }
  // A failed ASSERT leaves the test early; ending the child here keeps it and the waiting script
  // from lingering.
  ~SleepingProgram() { end(); }
  pid_t pid = -1;
};

// A home whose name holds a quote, a stand-in xdg-open that logs its
// arguments, and PATH pointing at it.
struct HandOverWorld {
  // The environment is changed while the members are set up, so a world must exist before the
  // update begins: the script and what it starts inherit HOME and PATH from this process. The
  // test's "bin" comes first in PATH so its xdg-open is found before a real one, and the old PATH
  // stays behind it for `cp`, `mv` and `sleep`.
  HandOverWorld()
      : home(dir.path() / "home it's"),
        opened_log(dir.path() / "xdg-open.log"),
        home_env("HOME", home.string()),
        path_env("PATH", (dir.path() / "bin").string() + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : "")) {
    fs::create_directories(home);
    fs::path stand_in = dir.path() / "bin" / "xdg-open";
    // Writes one argument per line, so a path wrongly split into several words would show up as
    // several lines.
    test_support::write_file(stand_in, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + app_update::shell_quote(opened_log.string()) + "\n");
    ::chmod(stand_in.c_str(), 0755);
  }
  fs::path log() const { return home / ".cache" / "quarrendel" / "quarrendel-update.log"; }
  // Must stay the first member: members are set up in the order declared here, and the others take
  // their paths from it. It is also destroyed last, after both environment settings.
  ScopedTempDir dir;
  fs::path home;
  fs::path opened_log;
  ScopedEnv home_env;
  ScopedEnv path_env;
};

TEST(BeginInstallUpdate, TheScriptWaitsForTheProgramThenReplacesItsAppImage_WithSleepAndXdgOpenStandIns) {
  HandOverWorld world;
  // The AppImage has a manifest key of its own; the digest published under it is that of the
  // script below, so the update passes verification.
  const std::string key = "path_linux_appimage_" + arch();
  // The new image, when started, leaves a mark in the home folder.
  const std::string new_image = "#!/bin/sh\ntouch \"$HOME/started by new image\"\n";
  Site site(published(key, "Quarrendel-1.3.0.AppImage", util::sha256_hex(new_image)));
  site.server().publish(site.name, "Quarrendel-1.3.0.AppImage", new_image);

  fs::path appdir = world.dir.path() / "appdir";
  fs::path image = appdir / "Quarrendel.AppImage";
  test_support::write_file(image, "old image");
  ScopedEnv appimage_env("APPIMAGE", image.string());
  ScopedEnv appdir_env("APPDIR", appdir.string());
  SleepingProgram program;
  // The pid is that of the sleeping child, not of the test, so the test can end the "program" and
  // stay alive to watch what follows.
  app_update::HandOverTarget target{program.pid,
                                    app_update::appimage_to_replace(image.string(), appdir.string(),
                                                                    appdir / "usr" / "bin" / "quarrendel")};
  ASSERT_TRUE(target.running_appimage);

  // Left empty until the callback runs, so the check below tells a missing call from a call with a
  // status other than 0.
  std::optional<int> exit_status;
  auto begun = app_update::begin_install_update_command(site.base() + "/Quarrendel-1.3.0.AppImage",
                                                        site.update_site(world.home), target,
                                                        [&](int status) { exit_status = status; });
  ASSERT_TRUE(begun) << begun.error().message;
  EXPECT_EQ(exit_status, 0);
  const fs::path saved = world.home / ".cache" / "quarrendel" / "updates" / "Quarrendel-1.3.0.AppImage";
  // Has to be checked before `end()`: at this point the script is still in its waiting loop.
  EXPECT_EQ(test_support::read_file(image), "old image") << "nothing is replaced while the program runs";

  program.end();
  // The mark is made by the new image after it was moved into place and started, so once it exists
  // the replacement is complete and the checks below do not race with the script. The log is shown
  // if it never comes.
  ASSERT_TRUE(eventually([&] { return fs::exists(world.home / "started by new image"); }))
      << test_support::read_file(world.log());
  EXPECT_EQ(test_support::read_file(image), new_image);
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // The mask drops the file type bits. The old image was written as a plain file, so mode 0755
  // shows that the script's `chmod` took effect.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(image.string() + ".new"));
  EXPECT_FALSE(fs::exists(world.opened_log)) << "nothing was opened";
  // The first four lines are written before the program is asked to quit; the last comes from the
  // script's `printf` once the pid is gone. Both sides append to the same file, so the order here
  // is the order of the hand-over.
  EXPECT_EQ(lines_of(world.log()),
            (std::vector<std::string>{
                "[app_update] Downloading " + site.base() + "/Quarrendel-1.3.0.AppImage",
                "[app_update] Saved installer to " + saved.string(),
                util::format_text("[app_update] Scheduled installer launch after exit (pid={})",
                                  static_cast<long long>(target.pid)),
                "[app_update] Quitting app to run installer",
                "[app_update] Launching installer " + saved.string(),
            }));
}

TEST(BeginInstallUpdate, AnInheritedAppImageIsLeftAloneAndTheFolderOpened_WithSleepAndXdgOpenStandIns) {
  HandOverWorld world;
  const std::string key = "path_linux_appimage_" + arch();
  // Plain text is enough here, since this image is saved and verified but must never be started.
  const std::string new_image = "new image";
  Site site(published(key, "Quarrendel-1.3.0.AppImage", util::sha256_hex(new_image)));
  site.server().publish(site.name, "Quarrendel-1.3.0.AppImage", new_image);
  // Some other AppImage started us: APPIMAGE is set, but we do not run from it.
  fs::path unrelated = world.dir.path() / "Other.AppImage";
  test_support::write_file(unrelated, "someone else's image");
  ScopedEnv appimage_env("APPIMAGE", unrelated.string());
  ScopedEnv appdir_env("APPDIR", std::nullopt);
  SleepingProgram program;
  // Called after both variables are set, because it is this process's real surroundings that are
  // tested. Only the pid is then exchanged for the sleeping child's; with the test's own pid the
  // script would wait for the test itself to end.
  app_update::HandOverTarget target = app_update::this_process();
  EXPECT_FALSE(target.running_appimage);
  target.pid = program.pid;

  auto begun = app_update::begin_install_update_command(site.base() + "/Quarrendel-1.3.0.AppImage",
                                                        site.update_site(world.home), target, [](int) {});
  ASSERT_TRUE(begun) << begun.error().message;
  program.end();
  // The script runs on its own after `end()`, so the test waits until xdg-open has written
  // something.
  ASSERT_TRUE(eventually([&] { return !test_support::read_file(world.opened_log).empty(); }));
  // Exactly one line with the folder, not the file: the path with its space and quote reached
  // xdg-open as one argument, and xdg-open ran once.
  EXPECT_EQ(test_support::read_file(world.opened_log), (world.home / ".cache" / "quarrendel" / "updates").string() + "\n");
  EXPECT_EQ(test_support::read_file(unrelated), "someone else's image");
}

}  // namespace
