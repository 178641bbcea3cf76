/*
 * Checks how a Linux install is identified: the packaging word, the ordered search through
 * APPIMAGE, the pacman and dpkg databases and rpm, and the rpm call itself. Each probe_linux case
 * describes a machine through InstallProbes, with folders below a temporary one, so the package
 * databases of the real machine play no part. rpm is a callback there, which also records whether
 * it was asked; rpm_owns_file is tested apart, against small shell scripts put in rpm's place.
 */
#include "updates/install_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using install_kind::InstallProbes;
using install_kind::LinuxInstallInfo;
using install_kind::PackageKind;
using test_support::ScopedTempDir;

// Letter case does not matter: "RPM" gives rpm and "AppImage" gives appimage. An empty word and a
// word outside the list both end as unknown, not as an error.
TEST(PackageKind, ReadsThePackagingWordAndAnythingElseAsUnknown) {
  EXPECT_EQ(install_kind::parse_package_kind("deb"), PackageKind::debian);
  EXPECT_EQ(install_kind::parse_package_kind("RPM"), PackageKind::rpm);
  EXPECT_EQ(install_kind::parse_package_kind("AppImage"), PackageKind::appimage);
  EXPECT_EQ(install_kind::parse_package_kind("msi"), PackageKind::msi);
  EXPECT_EQ(install_kind::parse_package_kind("nsis"), PackageKind::nsis);
  EXPECT_EQ(install_kind::parse_package_kind(""), PackageKind::unknown);
  EXPECT_EQ(install_kind::parse_package_kind("snap"), PackageKind::unknown);
  // This build was not marked by a packaging step.
  EXPECT_EQ(install_kind::build_package_kind(), PackageKind::unknown);
}

TEST(ProbeLinux, AnswersFromTheFirstProbeThatKnows) {
  struct Row {
    const char* why;
    PackageKind kind;
    bool appimage_exists;        // APPIMAGE names a real file (else a missing one)
    // Names of folders made in the pacman database. "quarrendel-1.2.0-1" counts as the program's
    // entry, while "quarrendel-extras-2" and "quarrendel-" do not, so the prefix alone is not
    // enough.
    std::vector<std::string> pacman_entries;
    bool dpkg_list;
    bool rpm_answer;
    // expected
    bool appimage;
    bool pacman;
    bool dpkg;
    bool rpm;
    // Kept apart from rpm: a callback that ran and said no leaves rpm false as well, so that field
    // alone could not show that the question was skipped.
    bool rpm_asked;
  };
  // Later probes are often set to succeed although an earlier one decides. In the first pacman row
  // the dpkg list exists and rpm would say yes, yet dpkg and rpm must stay false because the
  // search ends at the first hit.
  const Row rows[] = {
      {"an AppImage file in APPIMAGE wins over everything", PackageKind::debian, true, {"quarrendel-1.2.0-1"}, true,
       true, true, false, false, false, false},
      {"a missing APPIMAGE file is ignored; an AppImage build still answers AppImage", PackageKind::appimage, false,
       {"quarrendel-1.2.0-1"}, true, true, false, false, false, false, false},
      {"an unknown build: the program's pacman entry with a version", PackageKind::unknown, false,
       {"bash-5.2-1", "quarrendel-1.2.0-1"}, true, true, false, true, false, false, false},
      {"an entry named like the program, a hyphen and a letter is another package", PackageKind::unknown, false,
       {"quarrendel-extras-2"}, false, false, false, false, false, false, true},
      {"the bare prefix is not an entry of the program", PackageKind::unknown, false, {"quarrendel-"}, false, false,
       false, false, false, false, true},
      {"an unknown build with the dpkg list: rpm is never run", PackageKind::unknown, false, {}, true, true, false,
       false, true, false, false},
      {"an unknown build with no database entry and rpm owning the file", PackageKind::unknown, false, {}, false, true,
       false, false, false, true, true},
      {"an unknown build with nothing found and no rpm answer", PackageKind::unknown, false, {}, false, false, false,
       false, false, false, true},
      {"a Debian build searches pacman but neither dpkg nor rpm", PackageKind::debian, false, {}, true, true, false,
       false, false, false, false},
      {"an RPM build with the pacman entry", PackageKind::rpm, false, {"quarrendel-1.3.0-2"}, true, true, false, true,
       false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir dir;
    InstallProbes probes;
    probes.package_kind = row.kind;
    fs::path image = dir.path() / "Quarrendel.AppImage";
    if (row.appimage_exists) test_support::write_file(image, "image");
    // Set in every row, so a false appimage_exists tests a path that leads to no file, not an
    // unset variable.
    probes.appimage_env = image.string();
    probes.pacman_local_folder = dir.path() / "pacman" / "local";
    // Made even without entries: these rows are about an empty database, and the missing folder
    // has a test of its own below.
    fs::create_directories(probes.pacman_local_folder);
    for (const auto& entry : row.pacman_entries) fs::create_directories(probes.pacman_local_folder / entry);
    probes.dpkg_info_folder = dir.path() / "dpkg" / "info";
    if (row.dpkg_list) test_support::write_file(probes.dpkg_info_folder / "quarrendel.list", "/usr/bin/quarrendel\n");
    // Only a path; no file is created at it, as the callback answers in rpm's place.
    probes.executable = dir.path() / "usr" / "bin" / "quarrendel";
    bool asked = false;
    probes.rpm_owns = [&](const fs::path& file) {
      asked = true;
      EXPECT_EQ(file, *probes.executable);
      return row.rpm_answer;
    };

    LinuxInstallInfo info = install_kind::probe_linux(probes);
    EXPECT_EQ(info.appimage_path.has_value(), row.appimage);
    // Read only where a path is expected, since dereferencing an empty optional is undefined.
    if (row.appimage) {
      EXPECT_EQ(*info.appimage_path, image);
    }
    EXPECT_EQ(info.pacman, row.pacman);
    EXPECT_EQ(info.dpkg, row.dpkg);
    EXPECT_EQ(info.rpm, row.rpm);
    EXPECT_EQ(asked, row.rpm_asked);
    // The build's own kind comes back unchanged whatever the probes found: the RPM build with a
    // pacman entry still reports rpm.
    EXPECT_EQ(info.package_kind, row.kind);
  }
}

TEST(ProbeLinux, MissingDatabaseFoldersAndNoExecutableCountAsNotFound) {
  // The executable stays unset, which is what keeps rpm from being asked after both folders turn
  // out to be missing.
  InstallProbes probes;
  probes.pacman_local_folder = "/nonexistent/pacman/local";
  probes.dpkg_info_folder = "/nonexistent/dpkg/info";
  bool asked = false;
  // The assignment is also the return value, so an unwanted call would both set the flag and claim
  // ownership, and both expectations below would fail.
  probes.rpm_owns = [&](const fs::path&) { return asked = true; };
  LinuxInstallInfo info = install_kind::probe_linux(probes);
  EXPECT_FALSE(info.appimage_path || info.pacman || info.dpkg || info.rpm);
  EXPECT_FALSE(asked) << "without a known executable rpm is not asked";
}

TEST(RpmOwnsFile, IsTrueOnlyForAProgramThatEndsWithStatusZero_WithRpmStandIns) {
  ScopedTempDir dir;
  // Writes a shell script and returns its path. The file must be made executable, or it could not
  // be started and every case would look like a missing rpm.
  auto stand_in = [&](const char* name, const std::string& body) {
    fs::path p = dir.path() / name;
    test_support::write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  };
  fs::path args_log = dir.path() / "args";
  // Logs each argument on a line of its own, so the exact argument list can be compared. The extra
  // output shows that printed text does not disturb an answer taken from the exit status.
  fs::path owns = stand_in("rpm-owns", "printf '%s\\n' \"$@\" > '" + args_log.string() + "'\necho noise\nexit 0\n");
  fs::path refuses = stand_in("rpm-refuses", "exit 1\n");
  // The script kills its own shell, so it ends by a signal and has no exit status of its own; that
  // must not be mistaken for status 0.
  fs::path killed = stand_in("rpm-killed", "kill -9 $$\n");

  EXPECT_TRUE(install_kind::rpm_owns_file("/usr/bin/quarrendel", owns));
  EXPECT_EQ(test_support::read_file(args_log), "-qf\n--quiet\n/usr/bin/quarrendel\n");
  EXPECT_FALSE(install_kind::rpm_owns_file("/usr/bin/quarrendel", refuses));
  EXPECT_FALSE(install_kind::rpm_owns_file("/usr/bin/quarrendel", killed));
  // A program that cannot be started also gives false.
  EXPECT_FALSE(install_kind::rpm_owns_file("/usr/bin/quarrendel", dir.path() / "no-such-rpm"));
}

}  // namespace
