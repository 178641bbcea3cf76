#pragma once
/// What every folder walk keeps to (input discovery, the duplicate walk, tree
/// removal, the clean-up tools' descent): how deep it goes, and the steps at
/// which the tree may change under it, where a caller may act (tests do).

#include <cstddef>
#include <functional>
#include <string>

namespace tools::walk_rules {

/// Folder levels below its start a walk goes at most: what lies deeper is
/// left out, and counted by the walk that meets it.
inline constexpr std::size_t kMaxDepth = 4096;

/// What a walk calls at the steps where the tree may change under it, and how
/// it tells file systems apart. The program's own walks are given
/// `kNoHooks`: nothing is called, and the kernel's mark of a mount's root
/// counts.
struct WalkHooks {
  /// Called with the descriptor of the folder a walk is about to leave,
  /// before it opens the folder above again (through ".." or by name); may be
  /// called from a walk's worker threads.
  std::function<void(int folder_fd)> before_leaving;
  /// Called by the temporary files cleaner's walks (its scan and its
  /// removal) with the folder they are in and the name of a folder in it
  /// that they have looked at and are about to open.
  std::function<void(int folder_fd, const std::string& name)> before_entering;
  /// False: file systems are told apart by their device alone, as on a
  /// kernel that does not mark the root of a mount.
  bool mount_root_mark = true;
};

/// The hooks of the program's own walks: none.
inline const WalkHooks kNoHooks{};

/// Calls `hooks.before_leaving` when it is set. Any thread.
void before_leaving(const WalkHooks& hooks, int folder_fd);

/// Calls `hooks.before_entering` when it is set. Any thread.
void before_entering(const WalkHooks& hooks, int folder_fd, const std::string& name);

}  // namespace tools::walk_rules
