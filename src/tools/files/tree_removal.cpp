#include "tools/files/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::tree_removal {

namespace {

util::Error errno_error() { return util::system_error(errno); }

constexpr int kChildFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

EntryFacts facts_from_stat(const struct stat& info) {
  return EntryFacts{info.st_mode,
                    static_cast<int64_t>(info.st_size),
                    info.st_dev,
                    info.st_ino,
                    false,
                    static_cast<int64_t>(info.st_blocks) * 512,
                    static_cast<int64_t>(info.st_mtim.tv_sec)};
}

util::Result<EntryFacts> read_facts(int dir_fd, const char* name, int flags) {
  struct statx sx {};
  // No automount: looking must never mount anything.
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME, &sx) == 0) {
    EntryFacts facts;
    facts.mode = sx.stx_mode;
    facts.size = static_cast<int64_t>(sx.stx_size);
    facts.allocated = static_cast<int64_t>(sx.stx_blocks) * 512;
    facts.modified_seconds = static_cast<int64_t>(sx.stx_mtime.tv_sec);
    facts.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    facts.inode = sx.stx_ino;
    facts.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                       (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return facts;
  }
  if (errno != ENOSYS) return errno_error();
  // A sandbox without statx: the device alone still tells most mounts apart.
  struct stat info {};
  if (::fstatat(dir_fd, name, &info, flags | AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
  return facts_from_stat(info);
}

std::string child_path(const std::string& where, const std::string& name) { return where + "/" + name; }

/// One measuring or removal walk below one starting folder.
class Walk {
 public:
  Walk(dev_t home_device, const RemovalRules& rules, WalkReport& report)
      : home_(home_device), rules_(rules), report_(report) {}

  util::Result<int64_t> measure(int parent_fd, const std::string& name, const std::string& where) {
    auto facts = entry_facts(parent_fd, name);
    if (!facts) return failed(where, facts.error());
    if (leaves_file_system(*facts, home_)) return kept(where, KeptReason::other_file_system, facts->mode);
    if (S_ISLNK(facts->mode)) return int64_t{0};
    if (!S_ISDIR(facts->mode)) return facts->size;
    auto folder = open_child_folder(parent_fd, name);
    if (!folder) return failed(where, folder.error());
    // Something may have been mounted here since we looked.
    auto opened = folder_facts(folder->fd());
    if (!opened) return failed(where, opened.error());
    if (leaves_file_system(*opened, home_)) return kept(where, KeptReason::other_file_system, opened->mode);
    auto names = list_names(folder->fd());
    if (!names) return failed(where, names.error());
    int64_t total = 0;
    for (const std::string& child : *names) {
      auto size = measure(folder->fd(), child, child_path(where, child));
      if (!size) return size.error();
      total += *size;
    }
    return total;
  }

  /// Sets `stays` when the entry is still there by rule.
  util::Result<int64_t> remove(int parent_fd, const std::string& name, const std::string& where, bool& stays) {
    if (rules_.stop && rules_.stop()) return int64_t{0};
    auto facts = entry_facts(parent_fd, name);
    if (!facts) return failed(where, facts.error());
    if (leaves_file_system(*facts, home_)) {
      stays = true;
      return kept(where, KeptReason::other_file_system, facts->mode);
    }
    if (!S_ISDIR(facts->mode)) return remove_non_folder(parent_fd, name, where, *facts, stays);
    if (changed_recently(*facts)) {
      stays = true;
      return kept(where, KeptReason::in_use_recently, facts->mode);
    }

    auto folder = open_child_folder(parent_fd, name);
    if (!folder) {
      const int code = folder.error().code;
      if (code != ELOOP && code != ENOTDIR) return failed(where, folder.error());
      // Swapped for a link or a file since we looked: remove that entry
      // itself, never what it points at.
      auto now = entry_facts(parent_fd, name);
      if (!now) return failed(where, now.error());
      if (S_ISDIR(now->mode)) return failed(where, folder.error());
      return remove_non_folder(parent_fd, name, where, *now, stays);
    }
    auto opened = folder_facts(folder->fd());
    if (!opened) return failed(where, opened.error());
    if (leaves_file_system(*opened, home_)) {
      stays = true;
      return kept(where, KeptReason::other_file_system, opened->mode);
    }
    auto names = list_names(folder->fd());
    if (!names) return failed(where, names.error());
    int64_t total = 0;
    bool holds_kept = false;
    for (const std::string& child : *names) {
      bool child_stays = false;
      auto removed = remove(folder->fd(), child, child_path(where, child), child_stays);
      if (!removed) return removed.error();
      total += *removed;
      holds_kept = holds_kept || child_stays;
    }
    folder = FolderHandle();
    if (holds_kept) {
      stays = true;
      return total;
    }
    if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) return failed(where, errno_error());
    return total;
  }

 private:
  util::Result<int64_t> remove_non_folder(int parent_fd, const std::string& name, const std::string& where,
                                          const EntryFacts& facts, bool& stays) {
    if (leaves_file_system(facts, home_)) {
      stays = true;
      return kept(where, KeptReason::other_file_system, facts.mode);
    }
    if (rules_.keep_special_files && is_special_file(facts.mode)) {
      stays = true;
      return kept(where, KeptReason::special_file, facts.mode);
    }
    if (changed_recently(facts)) {
      stays = true;
      return kept(where, KeptReason::in_use_recently, facts.mode);
    }
    if (S_ISLNK(facts.mode)) {
      util::Status removed = remove_link_entry(parent_fd, name);
      if (!removed) return failed(where, removed.error());
      return rules_.count_allocated ? facts.allocated : int64_t{0};
    }
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return failed(where, errno_error());
    return rules_.count_allocated ? facts.allocated : facts.size;
  }

  bool changed_recently(const EntryFacts& facts) const {
    return rules_.keep_changed_since && facts.modified_seconds >= *rules_.keep_changed_since;
  }

  int64_t kept(const std::string& where, KeptReason reason, mode_t mode) {
    report_.kept.push_back(KeptEntry{where, reason, static_cast<mode_t>(mode & S_IFMT)});
    return 0;
  }

  util::Error failed(const std::string& where, util::Error error) {
    report_.failed_at = where;
    return error;
  }

  dev_t home_;
  const RemovalRules& rules_;
  WalkReport& report_;
};

util::Result<dev_t> home_device(int parent_fd) {
  auto facts = folder_facts(parent_fd);
  if (!facts) return facts.error();
  return facts->device;
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

util::Result<FolderHandle> open_folder(const fs::path& path, bool follow_last) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno_error();
  return FolderHandle(fd);
}

util::Result<FolderHandle> open_child_folder(int parent_fd, const std::string& name) {
  const int fd = ::openat(parent_fd, name.c_str(), kChildFolderFlags);
  if (fd < 0) return errno_error();
  return FolderHandle(fd);
}

util::Result<std::pair<FolderHandle, std::string>> open_parent(const fs::path& path) {
  std::optional<std::string> name = util::path_file_name(path);
  std::optional<fs::path> parent = util::path_parent(path);
  if (!name || !parent) return util::system_error(EINVAL);
  auto folder = open_folder(parent->empty() ? fs::path(".") : *parent);
  if (!folder) return folder.error();
  return std::make_pair(std::move(folder.value()), std::move(*name));
}

util::Result<std::vector<std::string>> list_names(int folder_fd) {
  // fdopendir takes the descriptor over; hand it a copy so the caller keeps theirs.
  const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno_error();
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    util::Error error = errno_error();
    ::close(copy);
    return error;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        util::Error error = errno_error();
        ::closedir(dir);
        return error;
      }
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

util::Result<EntryFacts> entry_facts(int parent_fd, const std::string& name) {
  return read_facts(parent_fd, name.c_str(), 0);
}

util::Result<EntryFacts> folder_facts(int folder_fd) { return read_facts(folder_fd, "", AT_EMPTY_PATH); }

bool leaves_file_system(const EntryFacts& entry, dev_t home_device) {
  return entry.device != home_device || entry.mount_root;
}

bool is_special_file(mode_t mode) { return S_ISSOCK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

std::string_view kept_entry_text(const KeptEntry& entry) {
  if (entry.reason == KeptReason::other_file_system) return "on another file system";
  if (S_ISSOCK(entry.type)) return "a socket";
  if (entry.reason == KeptReason::in_use_recently) return "in use recently";
  if (S_ISFIFO(entry.type)) return "a FIFO";
  return "a device";
}

util::Result<int64_t> measure_entry(int parent_fd, const std::string& name, WalkReport& report) {
  auto home = home_device(parent_fd);
  if (!home) return home.error();
  const RemovalRules none;
  return Walk(*home, none, report).measure(parent_fd, name, name);
}

util::Result<int64_t> measure_entry(int parent_fd, const std::string& name) {
  WalkReport report;
  return measure_entry(parent_fd, name, report);
}

util::Status remove_link_entry(int parent_fd, const std::string& name) {
  if (::unlinkat(parent_fd, name.c_str(), 0) == 0) return util::ok_status();
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) return util::ok_status();
  return errno_error();
}

util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const RemovalRules& rules,
                                   WalkReport& report) {
  auto home = home_device(parent_fd);
  if (!home) return home.error();
  bool stays = false;
  return Walk(*home, rules, report).remove(parent_fd, name, name, stays);
}

util::Error left_in_place_error(const KeptEntry& entry) {
  return util::Error{EBUSY, util::format_text("{} is {} and was left in place.", util::decode_utf8_lossy(entry.relative_path),
                                              kept_entry_text(entry))};
}

util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const StopCheck& stop) {
  WalkReport report;
  auto removed = remove_entry(parent_fd, name, RemovalRules{stop, false, false, std::nullopt}, report);
  if (!removed || report.kept.empty()) return removed;
  return left_in_place_error(report.kept.front());
}

}  // namespace tools::tree_removal
