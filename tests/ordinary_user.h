#pragma once
/// What a desktop user without privileges meets: the program run as an
/// ordinary user on files that are read-only, another user's, or in a folder
/// that user cannot change. When the tests run as root, the program (the
/// `invoke` driver) is started as the unprivileged user through `setpriv`,
/// and the files the test made as root are another user's; when the tests
/// already run without privileges, it runs as it is.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ordinary_user {

namespace fs = std::filesystem;

/// The user and group id of the ordinary user ("nobody").
inline constexpr uid_t kId = 65534;

/// True when this process runs as root, so the ordinary user is someone else.
inline bool tests_run_as_root() { return ::geteuid() == 0; }

/// The words that start `argv` as the ordinary user: `setpriv` with no
/// capabilities and no supplementary groups when root, nothing otherwise.
inline std::vector<std::string> prefix() {
  if (!tests_run_as_root()) return {};
  const std::string id = std::to_string(kId);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--inh-caps=-all", "--bounding-set=-all",
          "--"};
}

/// Gives `path` and everything below it to the ordinary user (when root), so
/// it is that user's own; a no-op without privileges, where it already is.
inline void give(const fs::path& path) {
  if (!tests_run_as_root()) return;
  std::error_code ec;
  ::lchown(path.c_str(), kId, kId);
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ::lchown(it->path().c_str(), kId, kId);
}

/// Lets anyone enter `folder` and read what it lists (mode 0755), without
/// changing its owner: a folder of another user's files the ordinary user can
/// read but not change.
inline void open_to_reading(const fs::path& folder) { ::chmod(folder.c_str(), 0755); }

}  // namespace ordinary_user
