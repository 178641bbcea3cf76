#pragma once
/// Real mounts for the clean-up tests: a bind mount of a folder the test made,
/// or a small tmpfs (another device). The mount is undone (detached) when the
/// object goes away, so declare it after the temporary folder it lives in:
/// removing that folder with the mount still there would reach into it.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace mount_test {

namespace fs = std::filesystem;

enum class Kind {
  bind,   ///< a bind mount of a folder: same device, only the mount root tells it
  tmpfs,  ///< a fresh tmpfs: another device
};

class ScopedMount {
 public:
  /// Mounts at `target` (an existing folder); `source` is the folder a bind
  /// mount shows and is not used for tmpfs, whose size `tmpfs_size` gives.
  ScopedMount(Kind kind, const fs::path& source, const fs::path& target, const char* tmpfs_size = "1m")
      : target_(target) {
    const std::string options = std::string("size=") + tmpfs_size;
    const int rc = kind == Kind::bind ? ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr)
                                      : ::mount("quarrendel-test", target.c_str(), "tmpfs", 0, options.c_str());
    error_ = rc == 0 ? 0 : errno;
  }
  ~ScopedMount() {
    if (error_ == 0) ::umount2(target_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  bool mounted() const { return error_ == 0; }
  /// mount(2) was refused for lack of privilege: the test should skip.
  bool not_permitted() const { return error_ == EPERM; }
  std::string why() const { return "mount at " + target_.string() + " failed: " + std::strerror(error_); }

 private:
  fs::path target_;
  int error_ = 0;
};

}  // namespace mount_test
