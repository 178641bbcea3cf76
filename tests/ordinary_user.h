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

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace ordinary_user {

namespace fs = std::filesystem;

/// The user and group id of the ordinary user ("nobody").
inline constexpr uid_t kId = 65534;

/// True when this process runs as root, so the ordinary user is someone else.
inline bool tests_run_as_root() { return ::geteuid() == 0; }

/// The variable that ctest's "ordinary" entries set (to 1): in that pass every
/// driver run of the tests starts the program as the ordinary user.
inline constexpr const char* kPassVariable = "QUARRENDEL_TEST_ORDINARY_PASS";

/// True in the ordinary pass (see `kPassVariable`).
inline bool in_ordinary_pass() {
  const char* value = std::getenv(kPassVariable);
  return value != nullptr && *value != '\0';
}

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

/// Gives the folder `path` and the folders below it to the ordinary user
/// (when root) and leaves every other entry as it is: the user may add,
/// rename and remove there, and the files in them stay another user's.
inline void give_folders(const fs::path& path) {
  if (!tests_run_as_root()) return;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  ::lchown(path.c_str(), kId, kId);
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind)) ::lchown(it->path().c_str(), kId, kId);
  }
}

/// Gives the ordinary user what root owns at and below `path` (when root),
/// so what the test made there is that user's own; what the test gave to
/// some other user stays that user's.
inline void adopt(const fs::path& path) {
  if (!tests_run_as_root()) return;
  const auto adopt_one = [](const fs::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0 && info.st_uid == 0) ::lchown(entry.c_str(), kId, kId);
  };
  adopt_one(path);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    adopt_one(it->path());
}

/// Lets anyone enter `folder` and read what it lists (mode 0755), without
/// changing its owner: a folder of another user's files the ordinary user can
/// read but not change.
inline void open_to_reading(const fs::path& folder) { ::chmod(folder.c_str(), 0755); }

/// True when the ordinary user may reach `path` for `mode` (as access(2)
/// takes it: R_OK, W_OK, X_OK), asked in a child that became that user; the
/// caller's own answer when the tests run without privileges.
inline bool may(const fs::path& path, int mode) {
  if (!tests_run_as_root()) return ::access(path.c_str(), mode) == 0;
  const auto answer = child_test::run_in_child([&]() -> std::string {
    if (!child_test::drop_to_nobody()) return "no";
    return ::access(path.c_str(), mode) == 0 ? "yes" : "no";
  });
  return answer && *answer == "yes";
}

/// A home folder of the ordinary user's own for this process (HOME of a
/// program started as that user when the caller's home lies outside the
/// test's folders, as root's does), removed when the process ends.
inline const fs::path& home() {
  static const struct Home {
    test_support::ScopedTempDir dir;
    fs::path path = dir.path() / "home";
    Home() {
      fs::create_directories(path);
      open_to_reading(dir.path());
      give(path);
    }
  } made;
  return made.path;
}

}  // namespace ordinary_user
