#pragma once
/// What every folder walk keeps to (input discovery, the duplicate walk, tree
/// removal, the clean-up tools' descent): how deep it goes, and the step at
/// which a test may change the tree under it.

#include <cstddef>
#include <functional>

namespace tools::folder_walk {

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

}  // namespace tools::folder_walk
