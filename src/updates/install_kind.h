#pragma once
/// How this copy of the program was installed (AppImage, pacman, RPM or Debian
/// package), so the update check offers the installer that fits. Probed
/// afresh on every call; nothing is cached.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace install_kind {

namespace fs = std::filesystem;

/// The package kind recorded in the build by the packaging step.
enum class PackageKind { debian, rpm, appimage, msi, nsis, unknown };

/// "deb", "rpm", "appimage", "msi", "nsis" (ASCII case ignored); anything
/// else, the empty word included, is unknown.
PackageKind parse_package_kind(std::string_view word);

/// The kind this build was marked with; unknown for an unmarked build.
PackageKind build_package_kind();

/// The answer of `probe_linux`.
struct LinuxInstallInfo {
  /// `APPIMAGE` when it names an existing regular file (links followed).
  std::optional<fs::path> appimage_path;
  bool pacman = false;  ///< pacman's local database lists the program
  bool dpkg = false;    ///< dpkg's file list of the program exists
  bool rpm = false;     ///< `rpm` owns the running executable
  PackageKind package_kind = PackageKind::unknown;
};

/// Whether `rpm -qf --quiet <file>` exits with status 0; `rpm` is started
/// directly with its three standard streams on /dev/null. A program that
/// cannot be started answers false. Blocks until it exits.
using RpmOwns = std::function<bool(const fs::path& file)>;

/// The real `rpm` test, with `program` looked up on the search path when it
/// holds no "/".
bool rpm_owns_file(const fs::path& file, const fs::path& program = "rpm");

/// What the probes look at; `system_probes` fills it from this machine.
struct InstallProbes {
  PackageKind package_kind = PackageKind::unknown;
  /// The raw bytes of `APPIMAGE`, none when unset.
  std::optional<std::string> appimage_env;
  fs::path pacman_local_folder = "/var/lib/pacman/local";
  fs::path dpkg_info_folder = "/var/lib/dpkg/info";
  /// The running executable; none when it cannot be determined.
  std::optional<fs::path> executable;
  RpmOwns rpm_owns;
};

/// The build's kind, the environment now, the system's database folders, the
/// running executable and the real `rpm`.
InstallProbes system_probes();

/// The running executable (/proc/self/exe), none when it cannot be read.
std::optional<fs::path> running_executable();

/// Runs the probes in order; the first that answers ends it. Never fails:
/// every probe that cannot be carried out counts as not found. Any thread;
/// may block on `rpm`.
LinuxInstallInfo probe_linux(const InstallProbes& probes);
/// `probe_linux(system_probes())`.
LinuxInstallInfo probe_linux();

}  // namespace install_kind
