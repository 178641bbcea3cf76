#pragma once
/// An advisory lock on a lock file, so that two processes sharing one support
/// folder take turns at a read-change-write of the same file.

#include <filesystem>

namespace util {

/// An exclusive `flock` on a lock file, held from construction until the
/// object goes. Two holders in different processes, or on different threads
/// of one process, never hold it at the same time. Move-only.
class FileLock {
 public:
  /// Takes the lock on `lock_file` (created 0600 when missing, never through
  /// a link), waiting for any holder to let go. When the file cannot be made
  /// or locked (a read-only folder, say), nothing is held and the caller goes
  /// on unlocked: a folder that cannot take a lock file cannot take a
  /// rewrite either. Blocks the calling thread.
  explicit FileLock(const std::filesystem::path& lock_file);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  /// Whether the lock is held.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// The lock file that guards `file`: ".<name>.lock" in the same folder.
std::filesystem::path lock_file_for(const std::filesystem::path& file);

}  // namespace util
