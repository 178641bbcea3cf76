#pragma once
/// Which running program owns what it left on disk: each program holds an
/// advisory lock (flock) on a file of its own, "<id>.lock" in the support
/// folder's "instances" folder, for as long as it lives. The kernel drops the
/// lock however the program ends, so a lock that can be taken means its owner
/// is gone, in whatever PID namespace it ran; anything else (held, missing,
/// not a file) proves nothing of the kind.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tools::instance_lock {

namespace fs = std::filesystem;

struct Probe;

/// "instances" in the support folder. Read each call.
fs::path locks_folder();

/// Holds this process's lock in `folder` (made when missing) and answers its
/// instance id (16 lower-case hex digits); none when the lock cannot be had.
/// The lock is kept until the process ends, on a descriptor closed on exec so
/// that no helper inherits it. Called again, answers the same id, and makes
/// the lock file again when it was removed meanwhile; a lock whose folder is
/// gone is let go. A forked child is another instance and takes a lock of its
/// own. Any thread.
std::optional<std::string> hold_in(const fs::path& folder);

/// Whether `id` is a name this module makes (so a lock file name can be
/// trusted to stay one component).
bool is_instance_id(std::string_view id);

/// The lock of an instance that no longer runs, taken by this process until
/// the object goes; `remove` deletes the stale lock file as well.
class StaleLock {
 public:
  StaleLock() = default;
  ~StaleLock();
  StaleLock(const StaleLock&) = delete;
  StaleLock& operator=(const StaleLock&) = delete;
  StaleLock(StaleLock&& other) noexcept;
  StaleLock& operator=(StaleLock&& other) noexcept;

  /// Unlinks the lock file (still holding its lock, so no one can take it).
  void remove();

 private:
  friend Probe probe(const fs::path& folder, std::string_view id);
  int fd_ = -1;
  fs::path path_;
};

/// What the lock of one instance says.
struct Probe {
  enum class State {
    held,     ///< a running program holds it (this one included)
    free,     ///< no one holds it: the instance is gone; `stale` now holds it
    missing,  ///< no lock file: says nothing (it may be removed under a running program)
    unknown,  ///< it could not be asked (not a regular file, a link, an error)
  } state = State::unknown;
  StaleLock stale;
};

/// Asks the lock of `id` in `folder`. Any thread.
Probe probe(const fs::path& folder, std::string_view id);

}  // namespace tools::instance_lock
