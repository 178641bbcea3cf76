#pragma once
/// Measuring and removing file trees through folder descriptors. Every step
/// below the starting folder opens one name relative to its parent with
/// O_NOFOLLOW, so a folder that is swapped for a link while we work is never
/// followed: the link itself is removed, its target is left alone. Any thread;
/// errors are the system's error text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tools::tree_removal {

namespace fs = std::filesystem;

/// An open folder descriptor; closed when the handle goes away. Move-only.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  /// The descriptor, or -1.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

/// Opens the folder at `path`. Links on the way to it are followed (it is the
/// caller's chosen place); a link as the last name only with `follow_last`
/// (otherwise ELOOP's text).
util::Result<FolderHandle> open_folder(const fs::path& path, bool follow_last = true);

/// Opens the entry `name` of an open folder as a folder, never following a
/// link at that step (a link answers ELOOP's text, a file ENOTDIR's).
util::Result<FolderHandle> open_child_folder(int parent_fd, const std::string& name);

/// Opens the folder that holds `path` and answers it with the path's last
/// component; EINVAL's text for a path that has no last name.
util::Result<std::pair<FolderHandle, std::string>> open_parent(const fs::path& path);

/// The names in an open folder, "." and ".." left out, in listing order. The
/// whole listing is read before anything is changed, so removals cannot make
/// the listing skip entries.
util::Result<std::vector<std::string>> list_names(int folder_fd);

/// The size of the entry `name`: a folder adds up its entries, a link counts
/// 0, anything else its length. The first error anywhere below ends it.
util::Result<int64_t> measure_entry(int parent_fd, const std::string& name);

/// Answers true to stop a removal (a raised cancel flag). May be empty.
using StopCheck = std::function<bool()>;

/// Removes the entry `name` and, for a folder, everything below it first,
/// stopping at the first error. Answers the bytes removed: files their
/// length, links 0. When `stop` answers true, a step removes nothing and
/// answers 0 (so a folder that still holds entries then fails to go).
util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const StopCheck& stop = {});

/// Removes the link `name` as a file, or else as an empty folder; the second
/// error's text when both fail. Its target is never touched.
util::Status remove_link_entry(int parent_fd, const std::string& name);

}  // namespace tools::tree_removal
