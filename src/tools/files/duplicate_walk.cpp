#include "tools/files/duplicate_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/folder_access.h"
#include "tools/files/duplicate_names.h"
#include "tools/files/duplicate_progress.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::duplicate_finder {

namespace {

bool is_permission_error(int code) { return code == EACCES || code == EPERM; }

std::error_code errno_code(int code) { return std::error_code(code, std::generic_category()); }

constexpr std::array<std::string_view, 12> kImageExtensions = {
    "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "raw", "svg", "tif", "tiff", "webp"};
constexpr std::array<std::string_view, 11> kVideoExtensions = {
    "mp4", "mov", "avi", "mkv", "webm", "wmv", "flv", "m4v", "mpg", "mpeg", "vob"};

bool extension_in_scope(std::string_view name, const DuplicateFinderRequest& request) {
  if (request.file_scope == DuplicateFileScope::all) return true;
  std::optional<std::string> extension = util::path_extension(fs::path(std::string(name)));
  if (!extension || !util::is_valid_utf8(*extension)) return false;
  const std::string lower = util::ascii_lower(*extension);
  auto in = [&](const auto& set) { return std::find(set.begin(), set.end(), lower) != set.end(); };
  switch (request.file_scope) {
    case DuplicateFileScope::images: return in(kImageExtensions);
    case DuplicateFileScope::videos: return in(kVideoExtensions);
    case DuplicateFileScope::custom: return in(request.custom_extensions);
    case DuplicateFileScope::all: return true;
  }
  return false;
}

/// The state of one analysis's walks: the two limit flags are shared by every
/// root; the counter belongs to the current root, whose files are the tail of
/// `files` from `root_start` on.
struct WalkState {
  explicit WalkState(const DuplicateFinderRequest& r) : request(r) {}
  const DuplicateFinderRequest& request;
  bool walk_budget_hit = false;
  bool matched_cap_hit = false;
  std::size_t visited = 0;
  std::size_t root_start = 0;
  std::size_t root_folders_start = 0;
  CollectedFiles collected;
  /// Folders held open at once while their subfolders are walked; below
  /// that depth a folder is read whole and closed before its subfolders.
  std::size_t held_bound = 64;
  std::size_t depth = 0;
  /// The deepest held folder, and the names from it down to the folder being
  /// walked, which is reopened through them.
  int anchor = -1;
  std::vector<std::string> below_anchor;

  bool stopped() const { return walk_budget_hit || matched_cap_hit; }
};

/// Enough held folders to walk most trees without reopening any, few enough
/// to leave most of the process's descriptors free.
std::size_t held_folder_bound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 64;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 16, 1, 64);
}

/// A folder's entry as listed.
struct ListedEntry {
  std::string name;
  unsigned char type;
};

/// How the walk reaches the folder being listed: held open, or reopened when
/// needed. `fd` is -1, errno set, when the folder cannot be had again.
class FolderAt {
 public:
  virtual ~FolderAt() = default;
  virtual int fd() = 0;
  /// Called before a subfolder is walked.
  virtual void release() {}
};

class HeldFolder : public FolderAt {
 public:
  explicit HeldFolder(int fd) : fd_(fd) {}
  int fd() override { return fd_; }

 private:
  int fd_;
};

/// A deep folder, closed while its subfolders are walked and reopened from
/// the anchor one name at a time (no link followed, no length limit); it must
/// still be the folder that was listed.
class ReopenedFolder : public FolderAt {
 public:
  ReopenedFolder(const WalkState& state, FileIdentity identity) : state_(state), identity_(identity) {}
  ~ReopenedFolder() override { release(); }

  int fd() override {
    if (fd_ >= 0) return fd_;
    int at = state_.anchor;
    for (const std::string& name : state_.below_anchor) {
      const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int code = errno;
      if (at != state_.anchor) ::close(at);
      if (next < 0) {
        errno = code;
        return -1;
      }
      at = next;
    }
    struct stat st {};
    if (::fstat(at, &st) != 0 || identity_of(st) != identity_) {
      ::close(at);
      errno = ENOENT;
      return -1;
    }
    fd_ = at;
    return fd_;
  }
  void release() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  const WalkState& state_;
  FileIdentity identity_;
  int fd_ = -1;
};

enum class EntryOutcome { next, stop, fail };

std::optional<std::string> walk_directory(int fd, const std::string& path, WalkState& state);

/// Examines one listed entry of the folder at `path`: walks a subfolder,
/// collects a file. `failure` gets the message of a failed walk.
EntryOutcome take_entry(FolderAt& folder, const std::string& path, const char* name, unsigned char type,
                        std::optional<uint32_t>& folder_index, WalkState& state,
                        std::optional<std::string>& failure) {
  if (++state.visited > kEntryBudget) {
    state.walk_budget_hit = true;
    return EntryOutcome::stop;
  }
  const int dfd = folder.fd();
  if (dfd < 0) {
    failure = folder_access::read_dir_failure(path, errno_code(errno)).message;
    return EntryOutcome::fail;
  }

  struct stat st {};
  bool have_stat = false;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int code = errno;
      if (is_permission_error(code)) return EntryOutcome::next;
      failure = folder_access::read_dir_failure(path, errno_code(code)).message;
      return EntryOutcome::fail;
    }
    have_stat = true;
    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
  }

  if (type == DT_DIR) {
    const std::string child_path = join_path(path, name);
    // Not following links: a folder swapped for a link since the listing
    // fails to open instead of leading elsewhere.
    const int child = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      const int code = errno;
      if (is_permission_error(code)) return EntryOutcome::next;
      failure = folder_access::read_dir_failure(child_path, errno_code(code)).message;
      return EntryOutcome::fail;
    }
    // The first folder past the held ones is reached from the last held one.
    const bool enters_deep = state.depth + 1 == state.held_bound;
    if (enters_deep) state.anchor = dfd;
    if (state.depth + 1 >= state.held_bound) state.below_anchor.emplace_back(name);
    folder.release();
    ++state.depth;
    failure = walk_directory(child, child_path, state);
    --state.depth;
    if (state.depth + 1 >= state.held_bound) state.below_anchor.pop_back();
    if (enters_deep) state.anchor = -1;
    return failure ? EntryOutcome::fail : EntryOutcome::next;
  }
  if (type != DT_REG) return EntryOutcome::next;

  if (!extension_in_scope(name, state.request)) return EntryOutcome::next;
  if (!have_stat && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryOutcome::next;
  if (!S_ISREG(st.st_mode)) return EntryOutcome::next;
  // An empty file holds nothing to reclaim, and its name is often what
  // matters (__init__.py, .gitkeep): it is never anybody's copy.
  if (st.st_size == 0) return EntryOutcome::next;
  CollectedFiles& collected = state.collected;
  if (collected.files.size() - state.root_start >= kMatchedFileCap) {
    state.matched_cap_hit = true;
    return EntryOutcome::stop;
  }
  if (!folder_index) {
    folder_index = static_cast<uint32_t>(collected.folders.size());
    collected.folders.push_back(path);
  }
  const std::size_t name_size = std::strlen(name);
  CollectedFile& file = collected.files.emplace_back();
  file.name_offset = collected.names.size();
  file.name_size = static_cast<uint32_t>(name_size);
  file.folder = *folder_index;
  collected.names.append(name, name_size + 1);
  file.modified = modified_time(st);
  file.size = static_cast<uint64_t>(st.st_size);
  file.identity = identity_of(st);
  return EntryOutcome::next;
}

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// Walks the folder open at `fd` (taken over); `path` is the folder's path as
/// found. Answers the failure message, if any. The folder joins the folder
/// table with its first collected file, so folders without files cost nothing.
std::optional<std::string> walk_directory(int fd, const std::string& path, WalkState& state) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return folder_access::read_dir_failure(path, errno_code(code)).message;
  }
  std::optional<std::string> failure;
  std::optional<uint32_t> folder_index;
  // Past an unreadable entry the listing cannot go on; a denied one is
  // skipped like the rest of what it hides.
  auto listing_failure = [&](int code) -> std::optional<std::string> {
    if (code == 0 || is_permission_error(code)) return std::nullopt;
    return folder_access::read_dir_failure(path, errno_code(code)).message;
  };

  if (state.depth < state.held_bound) {
    HeldFolder folder(::dirfd(dir));
    for (;;) {
      if (state.stopped()) break;
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        failure = listing_failure(errno);
        break;
      }
      if (is_dot_entry(entry->d_name)) continue;
      if (take_entry(folder, path, entry->d_name, entry->d_type, folder_index, state, failure) != EntryOutcome::next)
        break;
    }
    ::closedir(dir);
    return failure;
  }

  // Deep down the folder is read whole and closed, so a deep tree holds no
  // more descriptors than the held bound; entries are then taken in order.
  struct stat st {};
  if (::fstat(::dirfd(dir), &st) != 0) {
    const int code = errno;
    ::closedir(dir);
    return folder_access::read_dir_failure(path, errno_code(code)).message;
  }
  std::vector<ListedEntry> entries;
  int listing_code = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      listing_code = errno;
      break;
    }
    if (!is_dot_entry(entry->d_name)) entries.push_back(ListedEntry{entry->d_name, entry->d_type});
  }
  ::closedir(dir);
  ReopenedFolder folder(state, identity_of(st));
  for (const ListedEntry& entry : entries) {
    if (state.stopped()) return std::nullopt;
    if (take_entry(folder, path, entry.name.c_str(), entry.type, folder_index, state, failure) != EntryOutcome::next)
      return failure;
  }
  if (state.stopped()) return std::nullopt;
  return listing_failure(listing_code);
}

/// Walks one root with a fresh counter; on failure its files are dropped.
std::optional<std::string> walk_root(const fs::path& root, WalkState& state) {
  state.visited = 0;
  state.root_start = state.collected.files.size();
  state.root_folders_start = state.collected.folders.size();
  const std::string& path = root.native();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::optional<std::string> failure =
      fd < 0 ? folder_access::read_dir_failure(root, errno_code(errno)).message : walk_directory(fd, path, state);
  if (failure) {
    CollectedFiles& collected = state.collected;
    if (state.root_start < collected.files.size()) collected.names.resize(collected.files[state.root_start].name_offset);
    collected.files.resize(state.root_start);
    collected.folders.resize(state.root_folders_start);
  }
  return failure;
}

/// Keeps the first sighting of each file, in order. One file under two paths
/// (a hard link, a folder and its subfolder, a bind mount, a root that is a
/// link) has one device and inode, and removing its "copy" would remove the
/// only data there is.
void drop_repeated_files(std::vector<CollectedFile>& files) {
  struct IdentityHash {
    std::size_t operator()(const FileIdentity& id) const {
      return std::hash<uint64_t>{}(id.inode) ^ (std::hash<uint64_t>{}(id.device) << 1);
    }
  };
  std::unordered_set<FileIdentity, IdentityHash> seen;
  seen.reserve(files.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].identity.inode != 0 && !seen.insert(files[i].identity).second) continue;
    if (kept != i) files[kept] = files[i];
    ++kept;
  }
  files.resize(kept);
  files.shrink_to_fit();
}

}  // namespace

FileTime modified_time(const struct stat& st) {
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string CollectedFiles::path(std::size_t i) const { return join_path(folders[files[i].folder], name(i)); }

ScannedFile CollectedFiles::scanned(std::size_t i) const {
  const CollectedFile& file = files[i];
  return ScannedFile{path(i), file.modified, file.size, file.identity};
}

util::Result<CollectedFiles> collect_files(const DuplicateFinderRequest& request,
                                           const std::shared_ptr<std::atomic<bool>>& cancel,
                                           DuplicateFinderAnalysis& analysis) {
  WalkState state(request);
  state.held_bound = held_folder_bound();
  for (const fs::path& root : request.roots) {
    if (is_cancelled(cancel)) return fail(kCancelledText);
    if (std::optional<folder_access::FolderFailure> refused = folder_access::user_directory_visit_precheck(root)) {
      analysis.failed_folders.push_back(refused->message);
      continue;
    }
    // One unreadable folder anywhere below makes the whole root fail.
    if (std::optional<std::string> failure = walk_root(root, state)) analysis.failed_folders.push_back(*failure);
  }
  analysis.walk_budget_hit = state.walk_budget_hit;
  analysis.matched_cap_hit = state.matched_cap_hit;
  CollectedFiles collected = std::move(state.collected);
  drop_repeated_files(collected.files);
  return collected;
}

}  // namespace tools::duplicate_finder
