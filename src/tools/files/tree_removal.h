#pragma once
/// Measuring and removing file trees through folder descriptors. Every step
/// below the starting folder opens one name relative to its parent with
/// O_NOFOLLOW, so a folder that is swapped for a link while we work is never
/// followed: the link itself is removed, its target is left alone. A walk
/// stays on the file system of the folder it starts in: a mount found below
/// it (another device, or a bind mount of the same one) is left with
/// everything on it. Any thread; errors are the system's error text.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/files/file_identity.h"
#include "tools/runtime/disk/walk_rules.h"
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

/// What one entry is, read without following a link or triggering an automount.
struct EntryFacts {
  mode_t mode = 0;
  int64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  /// The root of a mount. A bind mount of a folder of the same file system
  /// has the same `device`, so only this tells it apart.
  bool mount_root = false;
  /// The space it takes on disk (allocated blocks), in bytes: less than
  /// `size` for a sparse file.
  int64_t allocated = 0;
  /// When its content last changed, in Unix seconds.
  int64_t modified_seconds = 0;
  /// The names it has on its file system (hard links): its data goes with
  /// the last of them.
  uint64_t links = 1;
  /// Who owns it.
  uid_t owner = 0;
  /// When its facts (name, owner, permissions) or content last changed, and
  /// when it was last read, in Unix seconds.
  int64_t changed_seconds = 0;
  int64_t accessed_seconds = 0;
};

/// The facts of the entry `name` of an open folder.
util::Result<EntryFacts> entry_facts(int parent_fd, const std::string& name);

/// The facts of an open folder itself.
util::Result<EntryFacts> folder_facts(int folder_fd);

/// True when an entry lies on another file system than the folder a walk
/// started in (whose device is `home_device`): it is on another device, or
/// it is the root of a mount (unless `hooks.mount_root_mark` is false: then
/// the device alone tells).
bool leaves_file_system(const EntryFacts& entry, dev_t home_device,
                        const walk_rules::WalkHooks& hooks = walk_rules::kNoHooks);

/// True for a socket, FIFO or device node.
bool is_special_file(mode_t mode);

/// Why a walk left an entry where it was.
enum class KeptReason : uint8_t {
  other_file_system,  ///< a mount or another device; nothing on it was looked at
  special_file,       ///< a socket, FIFO or device node, kept on request
  in_use_recently,    ///< changed since the rules' `keep_changed_since`, kept on request
  too_deep,           ///< a folder more than 4096 levels below the walk's first entry, with all in it
};

/// An entry a walk left in place, named from the walk's first entry
/// ("name", "name/sub/socket").
struct KeptEntry {
  std::string relative_path;
  KeptReason reason = KeptReason::other_file_system;
  /// The entry's type bits (S_IFSOCK, ...), for wording what was kept.
  mode_t type = 0;
};

/// "on another file system", "more than 4096 folder levels deep", "a socket",
/// "a FIFO", "a device" or "in use recently".
std::string kept_entry_text(const KeptEntry& entry);

/// What a measuring or removal walk met besides its bytes.
struct WalkReport {
  /// What stayed by rule, in walk order. The folders holding them stay too.
  std::vector<KeptEntry> kept;
  /// When the walk answered an error: the entry it happened at, named like
  /// `kept`; empty otherwise.
  std::string failed_at;
  /// Files of more than one name a measuring walk has counted, by device and
  /// inode: a later name of one adds nothing, in this walk or a later one
  /// given the same report.
  std::set<files::FileIdentity> measured_files;
};

/// The size of the entry `name`: a folder adds up its entries, a link counts
/// 0, anything else its length, once however many names it has. What lies
/// on another file system than `parent_fd` counts 0 and is named in
/// `report`. The first error anywhere below ends it, and `report.failed_at`
/// names where. `hooks` as the walk's.
util::Result<int64_t> measure_entry(int parent_fd, const std::string& name, WalkReport& report,
                                    const walk_rules::WalkHooks& hooks = walk_rules::kNoHooks);

/// The same with nothing reported: other file systems count 0.
util::Result<int64_t> measure_entry(int parent_fd, const std::string& name);

/// Answers true to stop a removal (a raised cancel flag). May be empty.
using StopCheck = std::function<bool()>;

/// How a removal treats what it finds.
struct RemovalRules {
  StopCheck stop;
  /// Sockets, FIFOs and device nodes stay, with the folders that hold them.
  bool keep_special_files = false;
  /// Bytes are the space files take on disk (allocated blocks), not their length.
  bool count_allocated = false;
  /// When set, what changed at or after this time (Unix seconds) stays: a
  /// file, or a folder with everything in it, and the folders that hold it.
  std::optional<int64_t> keep_changed_since;
};

/// Removes the entry `name` and, for a folder, everything below it first.
/// Never leaves the file system of `parent_fd`: an entry on another device
/// or the root of a mount stays with everything on it, as do special files
/// when the rules keep them; they are named in `report`, and the folders that
/// hold them stay without an error. Any other failure ends the walk with its
/// error and `report.failed_at` names where. Answers the bytes removed: files
/// their length when their last name goes (a name whose data another name
/// keeps frees nothing), links 0. When `stop` answers true, a step removes nothing
/// and answers 0 (so a folder that still holds entries then fails to go).
/// `hooks` as the walk's.
util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const RemovalRules& rules,
                                   WalkReport& report, const walk_rules::WalkHooks& hooks = walk_rules::kNoHooks);

/// The error of a removal that had to leave `entry` behind: "{path} is {what}
/// and was left in place.", the path as text.
util::Error left_in_place_error(const KeptEntry& entry);

/// Removes the entry `name` as above, special files included. Something
/// left on another file system means the entry could not go: that answers an
/// error naming it.
util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const StopCheck& stop = {});

/// Removes the link `name` as a file, or else as an empty folder; the second
/// error's text when both fail. Its target is never touched.
util::Status remove_link_entry(int parent_fd, const std::string& name);

}  // namespace tools::tree_removal
