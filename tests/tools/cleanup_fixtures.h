#pragma once
/// A private home for the clean-up tool tests: HOME, the XDG folders, TMPDIR
/// and the support folder all point into one fresh temporary folder, so no
/// test can reach the real home or the rest of the temporary folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "test_support.h"

namespace cleanup_test {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

class PrivateHome {
 public:
  PrivateHome()
      : home_env_("HOME", (dir_.path() / "home").string()),
        config_env_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
        cache_env_("XDG_CACHE_HOME", std::nullopt),
        data_env_("XDG_DATA_HOME", (dir_.path() / "data").string()),
        support_env_("QUARRENDEL_ACTIVITY_DIR", (dir_.path() / "support").string()),
        tmp_env_("TMPDIR", (dir_.path() / "tmp").string()) {
    fs::create_directories(home());
    fs::create_directories(dir_.path() / "config");
    fs::create_directories(dir_.path() / "tmp");
    fs::create_directories(support());
  }

  /// The whole private tree; everything a test makes lives below it.
  const fs::path& root() const { return dir_.path(); }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path support() const { return dir_.path() / "support"; }
  /// A folder outside the home, for link targets that must survive.
  fs::path outside() const { return dir_.path() / "outside"; }

  /// Writes user-dirs.dirs naming these folders ("DESKTOP", "Desktop" gives
  /// XDG_DESKTOP_DIR="$HOME/Desktop") and creates them.
  void user_dirs(std::initializer_list<std::pair<const char*, const char*>> folders, bool create = true) const {
    std::string text;
    for (const auto& [key, name] : folders) {
      text += std::string("XDG_") + key + "_DIR=\"$HOME/" + name + "\"\n";
      if (create) fs::create_directories(home() / name);
    }
    test_support::write_file(dir_.path() / "config" / "user-dirs.dirs", text);
  }

 private:
  ScopedTempDir dir_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  ScopedEnv cache_env_;
  ScopedEnv data_env_;
  ScopedEnv support_env_;
  ScopedEnv tmp_env_;
};

/// A file of `size` bytes that takes no disk space.
inline void sparse_file(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  test_support::write_file(path, "");
  fs::resize_file(path, size);
}

/// Sets a file's modification time `age` before now (links not followed).
inline void age_file(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = ns % 1'000'000'000;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// A chain of `levels` folders named "d" below `top`, each holding a file
/// "f" of one byte, made and removed through descriptors one level at a time
/// (its paths are far too long to open whole). Removed when the scope ends,
/// even after a failed assertion.
class DeepChain {
 public:
  DeepChain(fs::path top, int levels) : top_(std::move(top)) {
    fs::create_directories(top_);
    int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
      if (::mkdirat(fd, "d", 0755) != 0) break;
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      fd = next;
      if (fd < 0) break;
      const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (file < 0 || ::write(file, "x", 1) != 1) levels_made_ = -1;
      if (file >= 0) ::close(file);
      if (levels_made_ >= 0) ++levels_made_;
    }
    if (fd >= 0) ::close(fd);
  }
  ~DeepChain() { remove(); }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

  /// How many levels were made (-1 when a file could not be written).
  int levels() const { return levels_made_; }

  /// Removes the chain from its deepest folder up; true when "d" is gone.
  bool remove() {
    int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int depth = 0;
    for (;;) {
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) break;
      ::close(fd);
      fd = next;
      ++depth;
    }
    for (; depth > 0; --depth) {
      ::unlinkat(fd, "f", 0);
      const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      if (parent < 0) return false;
      fd = parent;
      ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    struct stat info {};
    const bool gone = ::fstatat(fd, "d", &info, AT_SYMLINK_NOFOLLOW) != 0;
    ::close(fd);
    return gone;
  }

 private:
  fs::path top_;
  int levels_made_ = 0;
};

}  // namespace cleanup_test
