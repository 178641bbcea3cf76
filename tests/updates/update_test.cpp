/*
 * Checks the way from a manifest text to an update answer: versions are split into three numbers
 * and compared, the kind of install picks the manifest key, and that key's value is joined below
 * the downloads base. These steps are tested first on fixed texts, then together through
 * check_update_remote against a local HTTPS server, where each case has a fresh site so that
 * published files and recorded requests do not mix. A site that yields no manifest gives a normal
 * answer with reached_site false, while a manifest without a name or version is an error. The JSON
 * expectations rest on the running version being 1.2.0.
 */
#include "updates/update.h"

#include <gtest/gtest.h>

#include <string>

#include "bootstrap/https_server.h"
#include "core/catalog.h"

namespace {

using install_kind::LinuxInstallInfo;
using install_kind::PackageKind;

// Has no slash at the end; joining adds the one between base and path.
const std::string kBase = "https://downloads.example.test/quarrendel/downloads";

// Installer keys end with the platform's architecture. Taking it from the catalog lets the same
// rows hold on each machine the tests are built for.
std::string arch() { return std::string(catalog::platform_arch()); }

// The extra lines follow the version and so belong to the [app] section. Each must bring its own
// line break.
std::string manifest(const std::string& version, const std::string& extra = "") {
  return "[app]\nname=Quarrendel\nversion=" + version + "\n" + extra;
}

// Blanks go first, then the slashes: "  ///a/b.deb " becomes "///a/b.deb" and then "a/b.deb".
TEST(JoinDownloadsUrl, TrimsAndDropsLeadingSlashes) {
  EXPECT_EQ(update::join_downloads_url("  ///a/b.deb ", kBase), kBase + "/a/b.deb");
  // When nothing is left, the result is empty and not the bare base, so that no caller takes the
  // downloads folder for an installer.
  EXPECT_EQ(update::join_downloads_url("/", kBase), "");
  EXPECT_EQ(update::join_downloads_url("   ", kBase), "");
  // A full address is not examined: it lands below the base.
  EXPECT_EQ(update::join_downloads_url("https://x.test/a", kBase), kBase + "/https://x.test/a");
}

// Each piece falls back to 0 on its own and leaves its neighbours alone. "4294967296.1.1" gives
// {0, 1, 1}, because 4294967296 is one more than a uint32_t holds, and "2.0.0-beta" loses only its
// last piece, "0-beta".
TEST(SemverParts, ReadsThreeNumbersAndZeroForAnythingElse) {
  struct Row {
    const char* text;
    std::array<uint32_t, 3> parts;
    const char* why;
  };
  const Row rows[] = {
      {"1.10.0", {1, 10, 0}, "two-digit minor"},
      {"1.2", {1, 2, 0}, "a missing patch is 0"},
      {"v1.2.3", {0, 2, 3}, "a leading letter makes the major 0"},
      {"2.0.0-beta", {2, 0, 0}, "a pre-release word makes its piece 0"},
      {"1.2.3.4", {1, 2, 3}, "a fourth number is ignored"},
      {"+1.+2.3", {1, 2, 3}, "a leading plus is allowed"},
      {"-1.2.3", {0, 2, 3}, "no minus sign"},
      {" 1.2.3", {0, 2, 3}, "no spaces"},
      {"4294967296.1.1", {0, 1, 1}, "out of 32-bit range"},
      {"", {0, 0, 0}, "empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(update::semver_parts(row.text), row.parts) << row.text;
  }
}

TEST(InstallerKey, FollowsTheInstallKindTable) {
  // Sets the build's kind and leaves each probe result at its default, so a row adds only the
  // finding it is about.
  auto info = [](PackageKind kind) {
    LinuxInstallInfo i;
    i.package_kind = kind;
    return i;
  };
  LinuxInstallInfo appimage_path = info(PackageKind::debian);
  // Nothing is created at this path: the key is chosen from the info alone, without a look at the
  // disk.
  appimage_path.appimage_path = "/x/Quarrendel.AppImage";
  LinuxInstallInfo pacman = info(PackageKind::rpm);
  pacman.pacman = true;
  LinuxInstallInfo rpm_owned = info(PackageKind::unknown);
  rpm_owned.rpm = true;
  // A copy of the rpm case with the dpkg list added, so the two rows differ in that one finding
  // and it alone explains the other key.
  LinuxInstallInfo rpm_and_dpkg = rpm_owned;
  rpm_and_dpkg.dpkg = true;
  // A kind that has no Linux row of its own does not settle the key, and the rpm finding still
  // counts.
  LinuxInstallInfo msi_rpm = info(PackageKind::msi);
  msi_rpm.rpm = true;
  struct Row {
    LinuxInstallInfo info;
    std::string key;
    const char* why;
  };
  // The pairs show which finding goes first: an AppImage path before a Debian build, pacman before
  // an RPM build, a dpkg list before rpm. The plain "path_linux_" key serves a Debian build and is
  // also the fallback when nothing is known.
  const Row rows[] = {
      {appimage_path, "path_linux_appimage_", "an AppImage path wins over the build's kind"},
      {info(PackageKind::appimage), "path_linux_appimage_", "an AppImage build"},
      {pacman, "path_linux_pacman_", "pacman lists the program, before the RPM build row"},
      {info(PackageKind::rpm), "path_linux_rpm_", "an RPM build"},
      {info(PackageKind::debian), "path_linux_", "a Debian build"},
      {rpm_owned, "path_linux_rpm_", "rpm owns the executable, no dpkg list"},
      {rpm_and_dpkg, "path_linux_", "a dpkg list beats rpm"},
      {msi_rpm, "path_linux_rpm_", "another kind with rpm owning the file"},
      {info(PackageKind::unknown), "path_linux_", "nothing known"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(update::installer_key(row.info), row.key + arch());
  }
}

TEST(CheckForUpdate, ComparesVersionsAndJoinsTheInstallerBelowTheBase) {
  const std::string deb_key = "path_linux_" + arch();
  LinuxInstallInfo debian;
  debian.package_kind = PackageKind::debian;
  // The kind keeps its default, so only the pacman finding can keep this install from being
  // offered the .deb.
  LinuxInstallInfo pacman;
  pacman.pacman = true;
  struct Row {
    std::string text;
    LinuxInstallInfo info;
    bool available;
    std::optional<std::string> installer;
    const char* why;
  };
  // The first row would fail if versions were compared as text: "1.10.0" sorts before "1.2.0", but
  // as numbers 10 is more than 2. The second shows that the installer is filled in even when no
  // update is available, so a caller has to look at update_available and not at the path.
  const Row rows[] = {
      {manifest("1.10.0", deb_key + "=q-1.10.0.deb\n"), debian, true, kBase + "/q-1.10.0.deb", "1.10.0 is newer"},
      {manifest("1.2.0", deb_key + "=q.deb\n"), debian, false, kBase + "/q.deb", "not newer than itself"},
      {manifest("2.0.0-beta"), debian, true, std::nullopt, "pre-release word ignored; no installer key"},
      {manifest("1.2"), debian, false, std::nullopt, "1.2 reads as 1.2.0"},
      {manifest("1.3.0", deb_key + "=   //nested/q.deb\n"), debian, true, kBase + "/nested/q.deb",
       "leading spaces and slashes are dropped"},
      {manifest("1.3.0", deb_key + "=/\n"), debian, true, std::nullopt, "a value of only / gives null"},
      {manifest("1.3.0", deb_key + "=q.deb\n"), pacman, true, std::nullopt,
       "no pacman key for a pacman install: null while an update is available"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The running version and the base are passed in, so these rows depend on neither the build
    // nor the network.
    auto result = update::check_for_update(row.text, "1.2.0", row.info, kBase);
    // Ends the test on failure, because the lines below dereference the result. The message after
    // it is evaluated only then, so error() is not read on a success.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->current_version, "1.2.0");
    EXPECT_EQ(result->update_available, row.available);
    EXPECT_EQ(result->installer_path, row.installer);
  }
}

TEST(CheckForUpdate, RefusesAManifestWithoutNameOrVersion) {
  LinuxInstallInfo info;
  // Version 9.0.0 would be an update, yet the missing name must still refuse the manifest.
  auto no_name = update::check_for_update("[app]\nversion=9.0.0\n", "1.2.0", info, kBase);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message, "Manifest is missing [app] name.");
  auto no_version = update::check_for_update("[app]\nname=Quarrendel\n", "1.2.0", info, kBase);
  ASSERT_FALSE(no_version);
  EXPECT_EQ(no_version.error().message, "Manifest is missing [app] version.");
  // The command form uses the running version.
  auto command = update::check_update(manifest("1.2.1"));
  // The manifest has no installer key, so installer_path is null on whatever kind of install the
  // test runs.
  ASSERT_TRUE(command);
  EXPECT_EQ(util::to_compact_json(update::to_json(*command)),
            R"({"current_version":"1.2.0","latest_version":"1.2.1","update_available":true,"installer_path":null,)"
            R"("reached_site":true,"message":""})");
}

TEST(CheckUpdateRemote, ReadsTheManifestFromTheSiteAndSaysSoWhenItCannot) {
  auto& server = bootstrap_test::shared_server();
  const std::string site = bootstrap_test::fresh_site();
  LinuxInstallInfo debian;
  debian.package_kind = PackageKind::debian;
  // Published under the key a Debian build looks up, so the install info handed to the check below
  // finds its installer.
  server.publish(site, update::kManifestFileName, manifest("1.4.0", "path_linux_" + arch() + "=Quarrendel-1.4.0.deb\n"));

  http_client::DefaultHttpDownloader reachable(server.base(site), server.ca_file());
  auto found = update::check_update_remote(reachable, debian);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(util::to_compact_json(update::to_json(*found)),
            R"({"current_version":"1.2.0","latest_version":"1.4.0","update_available":true,"installer_path":")" +
                server.base(site) + R"(/Quarrendel-1.4.0.deb","reached_site":true,"message":""})");
  // The whole record of requests is compared: one fetch of the manifest, and no request for the
  // installer it names.
  EXPECT_EQ(server.requests(site), std::vector<std::string>{"/" + site + "/quarrendel/downloads/quarrendel-versions.ini"});

  // A site without the manifest (404), a blank one, and no server at all
  // (port 1 refuses): no version is claimed, and the answer says why.
  const std::string blank_site = bootstrap_test::fresh_site();
  server.publish(blank_site, update::kManifestFileName, "  \n\t\n");
  const std::string bases[] = {server.base(bootstrap_test::fresh_site()), server.base(blank_site),
                               "https://127.0.0.1:1/quarrendel/downloads"};
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    http_client::DefaultHttpDownloader downloader(base, server.ca_file());
    auto unreachable = update::check_update_remote(downloader, debian);
    // Failing to reach the site is still a successful result. The caller learns of it from
    // reached_site and the message, and latest_version stays empty instead of repeating the
    // running version.
    ASSERT_TRUE(unreachable) << unreachable.error().message;
    EXPECT_EQ(util::to_compact_json(update::to_json(*unreachable)),
              R"({"current_version":"1.2.0","latest_version":"","update_available":false,"installer_path":null,)"
              R"("reached_site":false,"message":"Could not check for updates. Check your connection and try again."})");
  }

  // A fetched manifest without a name is not replaced by the built-in text.
  const std::string broken = bootstrap_test::fresh_site();
  server.publish(broken, update::kManifestFileName, "[app]\nversion=3.0.0\n");
  http_client::DefaultHttpDownloader broken_site(server.base(broken), server.ca_file());
  // The site was reached and did send text, so the fault in the manifest is reported as an error
  // and not as a connection problem.
  auto refused = update::check_update_remote(broken_site, debian);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Manifest is missing [app] name.");
}

}  // namespace
