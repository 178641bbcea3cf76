/*
 * Measures or removes one entry, and everything below it, relative to an open parent folder
 * instead of by full path, so a path swapped for a link midway cannot redirect the work. The
 * public functions read the parent's device first and hand it to a Walk, which goes depth first
 * over an explicit stack of open folders. An entry's facts are read before it is touched. What a
 * rule keeps goes into the shared WalkReport and the walk carries on, while an error ends it with
 * its place in `failed_at`. A folder goes after its contents, and stays when something below it
 * stays.
 */
#include "tools/files/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "tools/files/folder_descent.h"
#include "tools/runtime/disk/walk_rules.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::tree_removal {

namespace {

// Reads errno as it stands, so call it straight after the failed call, before any close or other
// call that may overwrite it.
util::Error errno_error() { return util::system_error(errno); }

// For names taken from a listing: a link fails to open instead of being followed, a non-folder
// fails too, and programs started meanwhile do not inherit the descriptor.
constexpr int kChildFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Values go in by position, so they must keep the order of EntryFacts. The `false` is the mount
// root mark, which stat cannot tell. st_blocks counts units of 512 bytes whatever the file
// system's block size: 8 blocks give 4,096 bytes on disk, even for a file one byte long.
EntryFacts facts_from_stat(const struct stat& info) {
  return EntryFacts{info.st_mode,
                    static_cast<int64_t>(info.st_size),
                    info.st_dev,
                    info.st_ino,
                    false,
                    static_cast<int64_t>(info.st_blocks) * 512,
                    static_cast<int64_t>(info.st_mtim.tv_sec),
                    static_cast<uint64_t>(info.st_nlink),
                    info.st_uid,
                    static_cast<int64_t>(info.st_ctim.tv_sec),
                    static_cast<int64_t>(info.st_atim.tv_sec)};
}

// Serves two kinds of call: a name inside `dir_fd` with flags 0, or an empty name with
// AT_EMPTY_PATH, which asks about the open descriptor itself. A link is described as a link, never
// as its target.
util::Result<EntryFacts> read_facts(int dir_fd, const char* name, int flags) {
  struct statx sx {};
  // No automount: looking must never mount anything.
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_NLINK |
                  STATX_UID | STATX_CTIME | STATX_ATIME,
              &sx) == 0) {
    EntryFacts facts;
    facts.mode = sx.stx_mode;
    facts.size = static_cast<int64_t>(sx.stx_size);
    facts.allocated = static_cast<int64_t>(sx.stx_blocks) * 512;
    facts.modified_seconds = static_cast<int64_t>(sx.stx_mtime.tv_sec);
    facts.links = sx.stx_nlink;
    facts.owner = sx.stx_uid;
    facts.changed_seconds = static_cast<int64_t>(sx.stx_ctime.tv_sec);
    facts.accessed_seconds = static_cast<int64_t>(sx.stx_atime.tv_sec);
    // Joined into one dev_t, the form st_dev has in the fallback below, so both sources give
    // comparable devices.
    facts.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    facts.inode = sx.stx_ino;
    // The attribute counts only when the mask says the kernel reports it; otherwise the mark stays
    // false and the device comparison decides alone.
    facts.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                       (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return facts;
  }
  // Only a missing system call leads to the fallback; a failure such as ENOENT or EACCES is the
  // real answer about the entry.
  if (errno != ENOSYS) return errno_error();
  // A sandbox without statx: the device alone still tells most mounts apart.
  struct stat info {};
  if (::fstatat(dir_fd, name, &info, flags | AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
  return facts_from_stat(info);
}

/// Folder levels below its first entry that a walk goes into; a folder deeper
/// still stays, with everything in it.
using walk_rules::kMaxDepth;

/// One folder of a walk's way down: open, its listing, and how far through it.
struct Frame {
  /// Closed while a folder below it is walked, past the held bound.
  FolderHandle folder;
  // Device and inode as listed; reopen_above compares them to prove that it came back to this same
  // folder.
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  ///< its name in the folder above
  std::vector<std::string> names;
  // Index of the next name to visit. It moves on before the child is handled, so returning from a
  // subfolder resumes at the following sibling.
  std::size_t next = 0;
  // Set when something inside stays by rule. The folder cannot then be empty, so its removal is
  // not tried and the mark passes to the folder above.
  bool holds_kept = false;
};

/// One measuring or removal walk below one starting folder. Both keep their
/// way down on a stack of their own, one frame per level.
class Walk {
 public:
  Walk(dev_t home_device, const RemovalRules& rules, WalkReport& report, const walk_rules::WalkHooks& hooks)
      : home_(home_device),
        rules_(rules),
        report_(report),
        hooks_(hooks),
        held_(folder_descent::held_folder_bound()) {}

  // Adds up file lengths, not disk blocks; folders and links add nothing. What is passed over for
  // its file system or depth is in the report, so a successful total may be partial.
  util::Result<int64_t> measure(int parent_fd, const std::string& name) {
    int64_t total = 0;
    std::vector<Frame> stack;
    std::optional<util::Error> error = measure_step(parent_fd, name, stack, total);
    while (!error && !stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.names.size()) {
        // Taken off the stack but kept alive: its open descriptor is the way back up when the
        // folder above was let go.
        Frame done = std::move(stack.back());
        stack.pop_back();
        error = reopen_above(stack, done);
        continue;
      }
      const std::string& child = top.names[top.next++];
      error = measure_step(top.folder.fd(), child, stack, total);
    }
    if (error) return *error;
    return total;
  }

  /// Sets `stays` when the entry is still there by rule.
  util::Result<int64_t> remove(int parent_fd, const std::string& name, bool& stays) {
    int64_t total = 0;
    std::vector<Frame> stack;
    std::optional<util::Error> error = remove_step(parent_fd, name, stack, total, stays);
    while (!error && !stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.names.size()) {
        const std::string& child = top.names[top.next++];
        bool child_stays = false;
        // The step may push a frame and move the stack's storage, which leaves `top` dangling;
        // hence `stack.back()` afterwards. `child` survives because moving a frame hands over its
        // list of names without moving the strings.
        error = remove_step(top.folder.fd(), child, stack, total, child_stays);
        // Only an entry that stays without being entered sets `child_stays`,
        // so the folder holding it is still the innermost.
        if (child_stays) stack.back().holds_kept = true;
        continue;
      }
      Frame done = std::move(stack.back());
      stack.pop_back();
      error = reopen_above(stack, done);
      if (error) break;
      // Closed only now, since reopen_above needed it for the way up.
      done.folder = FolderHandle();
      const int above = stack.empty() ? parent_fd : stack.back().folder.fd();
      // For a/b/s where s stays, b is marked by its child, passes the mark to a, and a, having no
      // frame above it, sets `stays` for the caller.
      if (done.holds_kept) {
        if (stack.empty()) {
          stays = true;
        } else {
          stack.back().holds_kept = true;
        }
        continue;
      }
      // By now the listed entries are gone. An entry added since the listing makes this fail, and
      // a link put in the folder's place is refused, not followed.
      if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0) {
        const util::Error failure = errno_error();
        error = failed(where(stack, done.name), failure);
      }
    }
    if (error) return *error;
    return total;
  }

 private:
  /// The entry's name from the walk's first entry: "name/sub/child".
  static std::string where(const std::vector<Frame>& stack, const std::string& name) {
    std::string out;
    for (const Frame& frame : stack) {
      out += frame.name;
      out += '/';
    }
    return out + name;
  }

  /// Opens the folder `name` and reads its listing into a new frame, unless
  /// it lies on another file system (kept) or too deep (kept).
  std::optional<util::Error> enter(int parent_fd, const std::string& name, std::vector<Frame>& stack, bool& stays,
                                   std::optional<FolderHandle> held = std::nullopt) {
    // Named only when needed: a name per level would cost the depth squared.
    const auto at = [&] { return where(stack, name); };
    // Checked before opening, so a folder at the bound costs no descriptor or listing. It is
    // reported as kept and the walk goes on with its siblings.
    if (stack.size() >= kMaxDepth) {
      stays = true;
      kept(at(), KeptReason::too_deep, S_IFDIR);
      return std::nullopt;
    }
    // Removal passes the folder it has already opened, so the one checked is the one listed;
    // measuring opens it here.
    util::Result<FolderHandle> folder = held ? util::Result<FolderHandle>(std::move(*held)) : open_child_folder(parent_fd, name);
    if (!folder) return failed(at(), folder.error());
    // Something may have been mounted here since we looked.
    auto opened = folder_facts(folder->fd());
    if (!opened) return failed(at(), opened.error());
    if (leaves_file_system(*opened, home_, hooks_)) {
      stays = true;
      kept(at(), KeptReason::other_file_system, opened->mode);
      return std::nullopt;
    }
    // The whole listing is read before any child is handled, so removals cannot disturb a
    // directory read in progress.
    auto names = list_names(folder->fd());
    if (!names) return failed(at(), names.error());
    Frame frame;
    frame.folder = std::move(folder.value());
    frame.device = opened->device;
    frame.inode = opened->inode;
    frame.name = name;
    frame.names = std::move(names.value());
    stack.push_back(std::move(frame));
    // Deep down a folder lets go of its descriptor while below it, so a deep
    // tree holds no more descriptors than the held bound.
    if (stack.size() > held_ + 1) stack[stack.size() - 2].folder = FolderHandle();
    return std::nullopt;
  }

  /// After leaving `done`, opens the folder above it again through its ".."
  /// when it was let go; it must still be the folder that was listed.
  std::optional<util::Error> reopen_above(std::vector<Frame>& stack, const Frame& done) {
    walk_rules::before_leaving(hooks_, done.folder.fd());
    if (stack.empty() || stack.back().folder.fd() >= 0) return std::nullopt;
    Frame& above = stack.back();
    // With a bound of 2, the fourth frame makes the third let go, leaving frames 1, 2 and 4 open.
    // Leaving frame 4 reopens frame 3 from here.
    const int fd = ::openat(done.folder.fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(folder_where(stack), errno_error());
    FolderHandle handle(fd);
    auto facts = folder_facts(fd);
    if (!facts) return failed(folder_where(stack), facts.error());
    // If the folder just left was moved elsewhere meanwhile, its ".." is a different folder, and
    // going on would apply the remaining names there. The walk ends with ENOENT instead.
    if (facts->device != above.device || facts->inode != above.inode)
      return failed(folder_where(stack), util::system_error(ENOENT));
    above.folder = std::move(handle);
    return std::nullopt;
  }

  /// The innermost folder's name from the walk's first entry.
  static std::string folder_where(const std::vector<Frame>& stack) {
    std::string out;
    for (const Frame& frame : stack) out += (out.empty() ? "" : "/") + frame.name;
    return out;
  }

  std::optional<util::Error> measure_step(int parent_fd, const std::string& name, std::vector<Frame>& stack,
                                          int64_t& total) {
    auto facts = entry_facts(parent_fd, name);
    if (!facts) return failed(where(stack, name), facts.error());
    if (leaves_file_system(*facts, home_, hooks_)) {
      kept(where(stack, name), KeptReason::other_file_system, facts->mode);
      return std::nullopt;
    }
    if (S_ISLNK(facts->mode)) return std::nullopt;
    if (!S_ISDIR(facts->mode)) {
      // A file of several names counts at its first meeting: with two names and 100 bytes, the
      // first inserts the identity and adds 100, the second finds it and adds 0. The set lives in
      // the report, so calls sharing one report also share this.
      if (facts->links <= 1 || report_.measured_files.insert(files::FileIdentity{facts->device, facts->inode}).second) total += facts->size;
      return std::nullopt;
    }
    bool stays = false;
    return enter(parent_fd, name, stack, stays);
  }

  std::optional<util::Error> remove_step(int parent_fd, const std::string& name, std::vector<Frame>& stack,
                                         int64_t& total, bool& stays) {
    if (rules_.stop && rules_.stop()) return std::nullopt;
    auto facts = entry_facts(parent_fd, name);
    if (!facts) return failed(where(stack, name), facts.error());
    if (leaves_file_system(*facts, home_, hooks_)) {
      stays = true;
      kept(where(stack, name), KeptReason::other_file_system, facts->mode);
      return std::nullopt;
    }
    if (!S_ISDIR(facts->mode)) return remove_non_folder(parent_fd, name, stack, *facts, total, stays);
    // Tested before entering, because removing children would itself renew the folder's
    // modification time. A recent folder stays whole, with its older contents unvisited.
    if (changed_recently(*facts)) {
      stays = true;
      kept(where(stack, name), KeptReason::in_use_recently, facts->mode);
      return std::nullopt;
    }
    auto probe = open_child_folder(parent_fd, name);
    if (!probe) {
      const int code = probe.error().code;
      if (code != ELOOP && code != ENOTDIR) return failed(where(stack, name), probe.error());
      // Swapped for a link or a file since we looked: remove that entry
      // itself, never what it points at.
      auto now = entry_facts(parent_fd, name);
      if (!now) return failed(where(stack, name), now.error());
      // A folder again at the second look: the first failure is returned, with no further try.
      if (S_ISDIR(now->mode)) return failed(where(stack, name), probe.error());
      return remove_non_folder(parent_fd, name, stack, *now, total, stays);
    }
    return enter(parent_fd, name, stack, stays, std::move(probe.value()));
  }

  // Takes files, links and special files. The rules are checked against the facts passed in, which
  // for a swapped entry are newer than those remove_step first tested, so the file system check is
  // repeated.
  std::optional<util::Error> remove_non_folder(int parent_fd, const std::string& name, const std::vector<Frame>& stack,
                                               const EntryFacts& facts, int64_t& total, bool& stays) {
    const auto keep = [&](KeptReason reason) {
      stays = true;
      kept(where(stack, name), reason, facts.mode);
      return std::nullopt;
    };
    if (leaves_file_system(facts, home_, hooks_)) return keep(KeptReason::other_file_system);
    if (rules_.keep_special_files && is_special_file(facts.mode)) return keep(KeptReason::special_file);
    if (changed_recently(facts)) return keep(KeptReason::in_use_recently);
    if (S_ISLNK(facts.mode)) {
      util::Status removed = remove_link_entry(parent_fd, name);
      if (!removed) return failed(where(stack, name), removed.error());
      total += rules_.count_allocated ? facts.allocated : int64_t{0};
      return std::nullopt;
    }
    // The link count was read before this call. For a file with two names in the tree, the first
    // removal sees 2 and adds nothing; the second name is looked at afresh, sees 1 and adds the
    // space.
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return failed(where(stack, name), errno_error());
    // The data goes with the last name; an earlier one frees nothing.
    if (facts.links <= 1) total += rules_.count_allocated ? facts.allocated : facts.size;
    return std::nullopt;
  }

  bool changed_recently(const EntryFacts& facts) const {
    // The bound itself counts as recent: with a limit of 1000, an entry modified at 1000 stays and
    // one at 999 goes. Without a limit nothing is recent.
    return rules_.keep_changed_since && facts.modified_seconds >= *rules_.keep_changed_since;
  }

  void kept(const std::string& where, KeptReason reason, mode_t mode) {
    report_.kept.push_back(KeptEntry{where, reason, static_cast<mode_t>(mode & S_IFMT)});
  }

  // Notes the place in the report and hands the error back unchanged, so a step can return it in
  // one expression.
  util::Error failed(const std::string& where, util::Error error) {
    report_.failed_at = where;
    return error;
  }

  dev_t home_;
  // Held by reference, like the report and hooks: the caller's objects must outlive the walk.
  const RemovalRules& rules_;
  WalkReport& report_;
  const walk_rules::WalkHooks& hooks_;
  std::size_t held_;
};

// The parent's device is the reference, so an entry that is itself a mount of another file system
// is kept from the first step.
util::Result<dev_t> home_device(int parent_fd) {
  auto facts = folder_facts(parent_fd);
  if (!facts) return facts.error();
  return facts->device;
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes what it held before taking over the other's descriptor, so assigning an empty handle is
// how a walk lets a folder go. The self check keeps a handle from closing its own descriptor.
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Without `follow_last` a link as the last part fails; links in earlier parts of the path are
// still followed.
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
  // A bare name has an empty parent, which stands for the current folder.
  auto folder = open_folder(parent->empty() ? fs::path(".") : *parent);
  if (!folder) return folder.error();
  return std::make_pair(std::move(folder.value()), std::move(*name));
}

// The copied descriptor shares its read position with `folder_fd`, hence the rewind: a second
// listing would otherwise start where the first ended. Names come back as raw bytes in the
// system's order, without "." and "..".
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
    // readdir answers null both at the end and on failure; clearing errno first is what tells them
    // apart.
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

// The device alone misses a bind mount of the same file system, which shares its parent's device;
// the mount root mark catches that when the hooks ask for it.
bool leaves_file_system(const EntryFacts& entry, dev_t home_device, const walk_rules::WalkHooks& hooks) {
  return entry.device != home_device || (hooks.mount_root_mark && entry.mount_root);
}

bool is_special_file(mode_t mode) { return S_ISSOCK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

// The order decides the wording: a socket kept as recent still reads "a socket", while a FIFO kept
// as recent reads "in use recently" and as a special file "a FIFO".
std::string kept_entry_text(const KeptEntry& entry) {
  if (entry.reason == KeptReason::other_file_system) return "on another file system";
  if (entry.reason == KeptReason::too_deep) return util::format_text("more than {} folder levels deep", kMaxDepth);
  if (S_ISSOCK(entry.type)) return "a socket";
  if (entry.reason == KeptReason::in_use_recently) return "in use recently";
  if (S_ISFIFO(entry.type)) return "a FIFO";
  return "a device";
}

util::Result<int64_t> measure_entry(int parent_fd, const std::string& name, WalkReport& report,
                                    const walk_rules::WalkHooks& hooks) {
  auto home = home_device(parent_fd);
  if (!home) return home.error();
  const RemovalRules none;
  return Walk(*home, none, report, hooks).measure(parent_fd, name);
}

util::Result<int64_t> measure_entry(int parent_fd, const std::string& name) {
  WalkReport report;
  return measure_entry(parent_fd, name, report);
}

util::Status remove_link_entry(int parent_fd, const std::string& name) {
  if (::unlinkat(parent_fd, name.c_str(), 0) == 0) return util::ok_status();
  // This second try can take only an empty folder; the system refuses one with contents.
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) return util::ok_status();
  return errno_error();
}

// Success does not mean the entry is gone: the answer is the bytes freed, and `report.kept` tells
// what stayed.
util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const RemovalRules& rules,
                                   WalkReport& report, const walk_rules::WalkHooks& hooks) {
  auto home = home_device(parent_fd);
  if (!home) return home.error();
  bool stays = false;
  return Walk(*home, rules, report, hooks).remove(parent_fd, name, stays);
}

util::Error left_in_place_error(const KeptEntry& entry) {
  return util::Error{EBUSY, util::format_text("{} is {} and was left in place.", util::decode_utf8_lossy(entry.relative_path),
                                              kept_entry_text(entry))};
}

// The strict form: special files go too, lengths are counted and no time rule applies. Anything
// kept, by file system or depth, turns the result into an error naming the first such entry,
// though other contents may already be removed.
util::Result<int64_t> remove_entry(int parent_fd, const std::string& name, const StopCheck& stop) {
  WalkReport report;
  auto removed = remove_entry(parent_fd, name, RemovalRules{stop, false, false, std::nullopt}, report);
  if (!removed || report.kept.empty()) return removed;
  return left_in_place_error(report.kept.front());
}

}  // namespace tools::tree_removal
