#pragma once
/// What every folder walk keeps to (input discovery, the duplicate walk, tree
/// removal, the clean-up tools' descent): how deep it goes, and the steps at
/// which a test may change the tree under it.

#include <cstddef>
#include <functional>
#include <string>

namespace tools::walk_rules {

/// Folder levels below its start a walk goes at most: what lies deeper is
/// left out, and counted by the walk that meets it.
inline constexpr std::size_t kMaxDepth = 4096;

/// Called by every walk with the descriptor of the folder it is about to
/// leave, before it opens the folder above again (through ".." or by name).
/// Does nothing unless a test set a hook. Any thread.
void before_leaving(int folder_fd);

/// Test seam: `hook` is called by `before_leaving` from now on (empty: no
/// hook). Set it while no walk runs; the hook itself may be called from a
/// walk's worker threads.
void set_leave_hook_for_tests(std::function<void(int folder_fd)> hook);

/// Called by the temporary files cleaner's walks (its scan and its removal)
/// with the folder they are in and the name of a folder in it that they have
/// looked at and are about to open. Does nothing unless a test set a hook.
/// Any thread.
void before_entering(int folder_fd, const std::string& name);

/// Test seam: `hook` is called by `before_entering` from now on (empty: no
/// hook), so that a test can change the folder between the look and the
/// open. Set it while no walk runs.
void set_enter_hook_for_tests(std::function<void(int folder_fd, const std::string& name)> hook);

}  // namespace tools::walk_rules
