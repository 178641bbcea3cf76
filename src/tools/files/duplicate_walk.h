#pragma once
/// The duplicate finder's walk: collects the files below the chosen folders
/// that the request's scope takes, each file once.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/files/duplicate_finder.h"
#include "util/result.h"

namespace tools::duplicate_finder {

/// A modification time at full precision.
FileTime modified_time(const struct stat& st);

using files::identity_of;

/// One collected file: its folder (an index into `CollectedFiles::folders`)
/// and its name (a slice of `CollectedFiles::names`, each name followed by a
/// NUL byte), so a file costs its name's bytes, not a whole path.
struct CollectedFile {
  uint64_t name_offset = 0;
  uint32_t name_size = 0;
  uint32_t folder = 0;
  FileTime modified;
  uint64_t size = 0;  ///< bytes
  FileIdentity identity;
  uint64_t link_count = 1;  ///< names the file has, in any folder
};

/// The files of a walk in collection order, with the folders they were found
/// in (each folder's path as found: a root as given, below it joined by "/").
struct CollectedFiles {
  std::vector<std::string> folders;
  /// Each folder's device and inode, beside `folders`.
  std::vector<FileIdentity> folder_identities;
  std::string names;
  std::vector<CollectedFile> files;

  std::size_t size() const { return files.size(); }
  bool empty() const { return files.empty(); }
  /// The file's name bytes.
  std::string_view name(std::size_t i) const {
    return std::string_view(names).substr(files[i].name_offset, files[i].name_size);
  }
  /// The file's name as a C string.
  const char* name_c_str(std::size_t i) const { return names.c_str() + files[i].name_offset; }
  /// The folder's path with the file's name joined on, as the walk found it.
  std::string path(std::size_t i) const;
  /// The file with its whole path, as the groups carry it.
  ScannedFile scanned(std::size_t i) const;
};

/// `folder` and `name` joined by one "/" (none added after a trailing one).
std::string join_path(std::string_view folder, std::string_view name);

/// Walks every root in order with its own limits (the entry budget and the
/// file cap) and answers the files collected. Empty files are left out, and a
/// name reached twice (overlapping roots, a bind mount) is kept once, under
/// the first path; the other names of a file (hard links) are all kept.
/// Entries deeper than `kMaxDepth` levels below a root are skipped and
/// counted. A folder below a root that this user may not open or search is
/// named in `analysis.unreadable_folders` and the rest of the root is
/// walked; a root that cannot be walked on (it cannot be opened, a listing
/// breaks off, a folder was moved away under the walk) adds a message to
/// `analysis.failed_folders` and none of its files. The limit flags of
/// `analysis` are set. The only error is `kCancelledText`, for a flag raised
/// before a root. `hooks` are called at the walk's steps. Calling thread only.
util::Result<CollectedFiles> collect_files(const DuplicateFinderRequest& request,
                                           const std::shared_ptr<std::atomic<bool>>& cancel,
                                           DuplicateFinderAnalysis& analysis,
                                           const walk_rules::WalkHooks& hooks = walk_rules::kNoHooks);

}  // namespace tools::duplicate_finder
