/*
 * Finds out how the running copy was installed by reading a handful of inputs and testing them in
 * a fixed order. `system_probes` collects those inputs from the machine, and `probe_linux` works
 * from the struct alone, so other folders or another `rpm` test can be put in their place. File
 * lookups come first and the spawned `rpm` last, and an early return leaves the later fields at
 * false. False there can therefore mean "not asked" as well as "not found".
 */
#include "updates/install_kind.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "util/env.h"
#include "util/text.h"
#include "util/utf8.h"

extern char** environ;

namespace install_kind {

namespace {

constexpr std::string_view kProgramName = "quarrendel";

bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// An entry "quarrendel-<digit>…": the program's own package, not one whose
// name merely begins the same way.
bool pacman_lists_program(const fs::path& folder) {
  // With the dash included, "quarrendel-1.2.0-1" leaves '1' as the next character and matches,
  // while "quarrendel-extras-1.0-1" leaves 'e' and does not.
  const std::string prefix = std::string(kProgramName) + "-";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::string name = util::decode_utf8_lossy(it->path().filename().native());
    // The strict size test guarantees that a character follows the prefix before it is indexed.
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      char next = name[prefix.size()];
      if (next >= '0' && next <= '9') return true;
    }
  }
  return false;
}

}  // namespace

PackageKind parse_package_kind(std::string_view word) {
  std::string lower = util::ascii_lower(util::trim(word));
  if (lower == "deb") return PackageKind::debian;
  if (lower == "rpm") return PackageKind::rpm;
  if (lower == "appimage") return PackageKind::appimage;
  if (lower == "msi") return PackageKind::msi;
  if (lower == "nsis") return PackageKind::nsis;
  return PackageKind::unknown;
}

PackageKind build_package_kind() { return parse_package_kind(QUARRENDEL_PACKAGE_KIND); }

bool rpm_owns_file(const fs::path& file, const fs::path& program) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // `argv` holds pointers into these strings, so `words` has to stay unchanged and alive until the
  // spawn call has returned.
  std::vector<std::string> words = {program.string(), "-qf", "--quiet", file.string()};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Waiting also reaps the child; a signal that interrupts the wait only restarts it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child killed by a signal counts as "not owned", as does exit status 127, which a spawn may
  // use to report that the program could not be run.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

InstallProbes system_probes() {
  InstallProbes probes;
  probes.package_kind = build_package_kind();
  probes.appimage_env = util::env_raw("APPIMAGE");
  probes.executable = running_executable();
  // The lambda supplies the default program name, because a default argument is lost when a
  // function is stored in a `std::function`.
  probes.rpm_owns = [](const fs::path& file) { return rpm_owns_file(file); };
  return probes;
}

LinuxInstallInfo probe_linux(const InstallProbes& probes) {
  LinuxInstallInfo info;
  info.package_kind = probes.package_kind;
  if (probes.appimage_env && !probes.appimage_env->empty()) {
    fs::path image(*probes.appimage_env);
    if (is_regular_file_following_links(image)) {
      info.appimage_path = image;
      return info;
    }
  }
  // An AppImage build without a usable image path stops here: its kind alone is enough for
  // `installer_key`, so no package database is consulted.
  if (probes.package_kind == PackageKind::appimage) return info;
  info.pacman = pacman_lists_program(probes.pacman_local_folder);
  // pacman is asked even for a build marked deb or rpm, since its answer outranks that mark in
  // `installer_key`. Any known mark then ends the search.
  if (info.pacman || probes.package_kind != PackageKind::unknown) return info;
  info.dpkg = is_regular_file_following_links(probes.dpkg_info_folder / (std::string(kProgramName) + ".list"));
  if (info.dpkg) return info;
  // Reached only by unmarked builds without a dpkg list. An empty `rpm_owns` would throw when
  // called, hence the test.
  if (probes.executable && probes.rpm_owns) info.rpm = probes.rpm_owns(*probes.executable);
  return info;
}

LinuxInstallInfo probe_linux() { return probe_linux(system_probes()); }

}  // namespace install_kind
