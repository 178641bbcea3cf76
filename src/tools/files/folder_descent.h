#pragma once
/// A depth-first walk down a folder tree that keeps few folder descriptors
/// open, however deep the tree: each folder is listed whole when it is
/// entered, and leaving it reopens its parent (through "..", or by name from
/// a folder still open), checking it is still the folder the walk came through. Walks
/// built on it need no recursion and cannot run out of descriptors or stack
/// on a deep tree. Any thread; one walk per object.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/runtime/disk/walk_rules.h"

namespace tools::folder_descent {

/// How many folders deep a walk goes: entries below that many levels are
/// left out (and counted by the walk that meets them).
using walk_rules::kMaxDepth;

/// Folders a walk could not read that a file tool's result names; the rest
/// are counted only.
constexpr std::size_t kUnreadableFoldersListed = 100;

/// One name of a listed folder, with the type the listing gave (a `DT_`
/// value, `DT_UNKNOWN` when the file system gives none).
struct ListedName {
  std::string name;
  unsigned char type = 0;
};

/// The names of an open folder ("." and ".." left out) in listing order.
/// `error` is the errno that ended the listing early, 0 when it ran to its
/// end; the names read before it are kept. The descriptor stays the caller's.
struct Listing {
  std::vector<ListedName> names;
  int error = 0;
};
Listing list_folder(int folder_fd);

/// Fills the device and inode of an open folder; the errno on failure.
int folder_identity(int folder_fd, dev_t& device, ino_t& inode);
/// Opens the parent of an open folder through ".."; -1 with errno set on failure.
int open_parent_of(int folder_fd);
/// Opens the folder `name` of an open folder without following a link; -1
/// with errno set on failure.
int open_child_of(int folder_fd, const std::string& name);
/// Closes a descriptor, ignoring the answer.
void close_fd(int fd);

/// Folders a walk that keeps its own stack holds open at once: enough to walk
/// most trees without reopening any, few enough to leave most of the
/// process's descriptors free: a sixteenth of the descriptor limit, from 1
/// to 64.
std::size_t held_folder_bound();

/// The levels a walk is in, each with the caller's `Extra` (its path length,
/// what it holds). The deepest level's descriptor is open, and so are the
/// first level's and every 64th level's, so that leaving a folder whose ".."
/// cannot be opened (one that may be listed but not searched) reopens its
/// parent by name from one of those: at most 64 names, and 66 descriptors at
/// 4,096 levels.
template <class Extra>
class Descent {
 public:
  struct Level {
    Listing listing;
    std::size_t next = 0;
    dev_t device = 0;
    ino_t inode = 0;
    /// Its name in the folder above (empty for the first).
    std::string name;
    /// Open for the deepest level and the kept ones, else -1.
    int fd = -1;
    Extra extra;
  };

  /// `hooks` are called at the walk's steps.
  explicit Descent(const walk_rules::WalkHooks& hooks = walk_rules::kNoHooks) : hooks_(&hooks) {}
  ~Descent() { clear(); }
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;

  /// Enters a folder opened by the caller (the first, or the entry `name` of
  /// the current folder) and lists it; takes the descriptor over. Answers
  /// the errno when it cannot be read (the descriptor is closed then and the
  /// walk stays where it was).
  int enter(int folder_fd, std::string name, Extra extra);

  /// Leaves the deepest folder. Answers false when the walk must end there:
  /// the folder above is no longer the one the walk came through (it was
  /// moved or swapped), or cannot be opened again.
  bool leave();

  bool empty() const { return levels_.empty(); }
  /// Levels below the first folder: 0 while in the first one.
  std::size_t depth() const { return levels_.size() - 1; }
  /// The deepest folder's descriptor.
  int fd() const { return levels_.back().fd; }
  Level& top() { return levels_.back(); }
  /// The deepest folder's next name, or null when it has no more.
  const ListedName* next() {
    Level& level = levels_.back();
    if (level.next >= level.listing.names.size()) return nullptr;
    return &level.listing.names[level.next++];
  }
  /// Closes everything; the walk is over.
  void clear() {
    for (Level& level : levels_) {
      if (level.fd >= 0) close_fd(level.fd);
    }
    levels_.clear();
  }

 private:
  static constexpr std::size_t kKeepEvery = 64;
  int reopen(std::size_t index);

  const walk_rules::WalkHooks* hooks_;
  std::vector<Level> levels_;
};

template <class Extra>
int Descent<Extra>::enter(int folder_fd, std::string name, Extra extra) {
  Level level;
  if (const int error = folder_identity(folder_fd, level.device, level.inode); error != 0) {
    close_fd(folder_fd);
    return error;
  }
  level.listing = list_folder(folder_fd);
  if (level.listing.names.empty() && level.listing.error != 0) {
    const int error = level.listing.error;
    close_fd(folder_fd);
    return error;
  }
  level.name = std::move(name);
  level.fd = folder_fd;
  level.extra = std::move(extra);
  if (!levels_.empty()) {
    const std::size_t above = levels_.size() - 1;
    if (above != 0 && above % kKeepEvery != 0) {
      close_fd(levels_[above].fd);
      levels_[above].fd = -1;
    }
  }
  levels_.push_back(std::move(level));
  return 0;
}

template <class Extra>
bool Descent<Extra>::leave() {
  const std::size_t deepest = levels_.size() - 1;
  if (deepest == 0) {
    clear();
    return true;
  }
  Level& above = levels_[deepest - 1];
  walk_rules::before_leaving(*hooks_, levels_.back().fd);
  if (above.fd < 0) {
    // Most folders lead back through ".." in one step.
    const int parent = open_parent_of(levels_.back().fd);
    dev_t device = 0;
    ino_t inode = 0;
    if (parent >= 0 && folder_identity(parent, device, inode) == 0 && device == above.device &&
        inode == above.inode) {
      above.fd = parent;
    } else if (parent >= 0) {
      close_fd(parent);
    }
  }
  close_fd(levels_.back().fd);
  levels_.back().fd = -1;
  if (above.fd < 0) {
    above.fd = reopen(deepest - 1);
    if (above.fd < 0) {
      clear();
      return false;
    }
  }
  levels_.pop_back();
  return true;
}

// Opens level `index` again by name from the nearest level above it that is
// still open, checking each folder on the way is the one the walk came
// through. ".." from the folder being left would be one step, but a folder
// that may be listed and not searched has no usable "..".
template <class Extra>
int Descent<Extra>::reopen(std::size_t index) {
  std::size_t from = index;
  while (levels_[from].fd < 0) --from;  // the first level is always open
  int fd = -1;
  for (std::size_t k = from + 1; k <= index; ++k) {
    const int next = open_child_of(k == from + 1 ? levels_[from].fd : fd, levels_[k].name);
    if (fd >= 0) close_fd(fd);
    fd = next;
    dev_t device = 0;
    ino_t inode = 0;
    if (fd < 0 || folder_identity(fd, device, inode) != 0 || device != levels_[k].device ||
        inode != levels_[k].inode) {
      if (fd >= 0) close_fd(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace tools::folder_descent
