#include "tools/files/duplicate_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/folder_access.h"
#include "tools/files/duplicate_names.h"
#include "tools/files/duplicate_progress.h"
#include "tools/files/folder_descent.h"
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

/// A folder's entry as listed.
struct ListedEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

/// A folder on the walk's way down. A held folder streams its listing; a
/// deep one (past the held bound) was read whole and is closed while its
/// subfolders are walked, then reached again through their "..".
struct Frame {
  DIR* dir = nullptr;
  int fd = -1;
  std::vector<ListedEntry> entries;
  std::size_t next = 0;
  int listing_code = 0;
  std::size_t path_size = 0;
  FileIdentity identity;
  std::optional<uint32_t> folder_index;
  /// Already named as a folder whose entries could not all be read.
  bool noted_unreadable = false;
};

/// The state of one analysis's walks: the two limit flags are shared by every
/// root; the counter belongs to the current root, whose files are the tail of
/// `collected.files` from `root_start` on.
struct WalkState {
  WalkState(const DuplicateFinderRequest& r, const walk_rules::WalkHooks& h) : request(r), hooks(h) {}
  const DuplicateFinderRequest& request;
  const walk_rules::WalkHooks& hooks;
  bool walk_budget_hit = false;
  bool matched_cap_hit = false;
  std::size_t deep_entries_skipped = 0;
  /// Folders that could not be read, in walk order; the root's notes are
  /// dropped with its files when the root fails.
  std::vector<std::string> unreadable;
  std::size_t visited = 0;
  std::size_t root_start = 0;
  std::size_t root_folders_start = 0;
  CollectedFiles collected;
  /// Folders held open at once while their subfolders are walked.
  std::size_t held_bound = 64;
  /// The path of the folder being listed; each frame knows its own length.
  std::string path;
  std::vector<Frame> frames;

  bool stopped() const { return walk_budget_hit || matched_cap_hit; }
};

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::string read_failure_text(std::string_view path, int code) {
  return folder_access::read_dir_failure(fs::path(std::string(path)), errno_code(code)).message;
}

/// Past an unreadable entry the listing cannot go on; a denied one is
/// skipped like the rest of what it hides.
std::optional<std::string> listing_failure(std::string_view path, int code) {
  if (code == 0 || is_permission_error(code)) return std::nullopt;
  return read_failure_text(path, code);
}

/// Names the folder being listed once: some of what it holds could not be read.
void note_unreadable_here(WalkState& state) {
  Frame& frame = state.frames.back();
  if (frame.noted_unreadable) return;
  frame.noted_unreadable = true;
  state.unreadable.push_back(state.path);
}

void close_frame(Frame& frame) {
  if (frame.dir) {
    ::closedir(frame.dir);
  } else if (frame.fd >= 0) {
    ::close(frame.fd);
  }
  frame.dir = nullptr;
  frame.fd = -1;
}

/// Makes `fd` (taken over) the folder being walked, at the path now in
/// `state.path`. Answers the failure message, if any.
std::optional<std::string> push_folder(int fd, WalkState& state) {
  Frame frame;
  frame.path_size = state.path.size();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return read_failure_text(state.path, code);
  }
  frame.identity = identity_of(st);
  const bool held = state.frames.size() < state.held_bound;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return read_failure_text(state.path, code);
  }
  if (held) {
    frame.dir = dir;
    frame.fd = ::dirfd(dir);
  } else {
    // Deep down the folder is read whole, so that it can be closed while its
    // subfolders are walked: a deep tree holds no more descriptors than the
    // held bound.
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        frame.listing_code = errno;
        break;
      }
      if (!is_dot_entry(entry->d_name)) frame.entries.push_back(ListedEntry{entry->d_name, entry->d_type});
    }
    frame.fd = ::dup(::dirfd(dir));
    const int code = errno;
    ::closedir(dir);
    if (frame.fd < 0) return read_failure_text(state.path, code);
  }
  state.frames.push_back(std::move(frame));
  return std::nullopt;
}

/// Leaves the innermost folder; a deep parent is opened again through the
/// child's "..", and must still be the folder that was listed.
std::optional<std::string> pop_folder(WalkState& state) {
  Frame& child = state.frames.back();
  walk_rules::before_leaving(state.hooks, child.fd);
  std::optional<std::string> failure;
  if (state.frames.size() >= 2) {
    Frame& parent = state.frames[state.frames.size() - 2];
    if (parent.fd < 0) {
      const int fd = ::openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0 || identity_of(st) != parent.identity) {
        const int code = fd < 0 ? errno : ENOENT;
        if (fd >= 0) ::close(fd);
        failure = read_failure_text(std::string_view(state.path).substr(0, parent.path_size), code);
      } else {
        parent.fd = fd;
      }
    }
  }
  close_frame(child);
  state.frames.pop_back();
  if (!state.frames.empty()) state.path.resize(state.frames.back().path_size);
  return failure;
}

/// The next listed entry of the innermost folder, or false at its end.
bool next_entry(Frame& frame, ListedEntry& out) {
  if (frame.dir) {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(frame.dir);
      if (!entry) {
        frame.listing_code = errno;
        return false;
      }
      if (is_dot_entry(entry->d_name)) continue;
      out.name = entry->d_name;
      out.type = entry->d_type;
      return true;
    }
  }
  if (frame.next >= frame.entries.size()) return false;
  out = std::move(frame.entries[frame.next++]);
  return true;
}

enum class EntryOutcome { next, descend, stop, fail };

/// Examines one listed entry of the innermost folder: collects a file, or
/// opens a subfolder into `child`. `failure` gets the message of a failure.
EntryOutcome take_entry(const ListedEntry& entry, WalkState& state, int& child, std::optional<std::string>& failure) {
  if (++state.visited > kEntryBudget) {
    state.walk_budget_hit = true;
    return EntryOutcome::stop;
  }
  // The innermost folder is at depth frames - 1, so its entries lie one deeper.
  if (state.frames.size() > kMaxDepth) {
    ++state.deep_entries_skipped;
    return EntryOutcome::next;
  }
  Frame& frame = state.frames.back();
  const int dfd = frame.fd;
  const char* name = entry.name.c_str();
  unsigned char type = entry.type;

  struct stat st {};
  bool have_stat = false;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int code = errno;
      // A folder that may be listed but not searched hides all it holds.
      if (is_permission_error(code)) {
        note_unreadable_here(state);
        return EntryOutcome::next;
      }
      failure = read_failure_text(state.path, code);
      return EntryOutcome::fail;
    }
    have_stat = true;
    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
  }

  if (type == DT_DIR) {
    // Not following links: a folder swapped for a link since the listing
    // fails to open instead of leading elsewhere.
    child = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      const int code = errno;
      if (is_permission_error(code)) {
        // In a folder that may be listed but not searched no entry opens:
        // that folder is the one to name, once.
        if (::faccessat(dfd, ".", X_OK, AT_EACCESS) != 0) {
          note_unreadable_here(state);
        } else {
          state.unreadable.push_back(join_path(state.path, entry.name));
        }
        return EntryOutcome::next;
      }
      failure = read_failure_text(join_path(state.path, entry.name), code);
      return EntryOutcome::fail;
    }
    return EntryOutcome::descend;
  }
  if (type != DT_REG) return EntryOutcome::next;

  if (!extension_in_scope(entry.name, state.request)) return EntryOutcome::next;
  if (!have_stat && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (is_permission_error(errno)) note_unreadable_here(state);
    return EntryOutcome::next;
  }
  if (!S_ISREG(st.st_mode)) return EntryOutcome::next;
  // An empty file holds nothing to reclaim, and its name is often what
  // matters (__init__.py, .gitkeep): it is never anybody's copy.
  if (st.st_size == 0) return EntryOutcome::next;
  CollectedFiles& collected = state.collected;
  if (collected.files.size() - state.root_start >= kMatchedFileCap) {
    state.matched_cap_hit = true;
    return EntryOutcome::stop;
  }
  if (!frame.folder_index) {
    frame.folder_index = static_cast<uint32_t>(collected.folders.size());
    collected.folders.push_back(state.path);
    collected.folder_identities.push_back(frame.identity);
  }
  CollectedFile& file = collected.files.emplace_back();
  file.name_offset = collected.names.size();
  file.name_size = static_cast<uint32_t>(entry.name.size());
  file.folder = *frame.folder_index;
  collected.names.append(entry.name.c_str(), entry.name.size() + 1);
  file.modified = modified_time(st);
  file.size = static_cast<uint64_t>(st.st_size);
  file.identity = identity_of(st);
  file.link_count = static_cast<uint64_t>(st.st_nlink);
  return EntryOutcome::next;
}

/// Walks the tree of the folder open at `fd` (taken over) whose path is
/// `path`, depth first in listing order, one frame per level on a stack of
/// its own. Answers the failure message, if any.
std::optional<std::string> walk_tree(int fd, const std::string& path, WalkState& state) {
  state.path = path;
  std::optional<std::string> failure = push_folder(fd, state);
  ListedEntry entry;
  while (!failure && !state.frames.empty()) {
    Frame& frame = state.frames.back();
    if (state.stopped()) break;
    if (!next_entry(frame, entry)) {
      if (is_permission_error(frame.listing_code)) note_unreadable_here(state);
      failure = listing_failure(state.path, frame.listing_code);
      if (!failure) failure = pop_folder(state);
      continue;
    }
    int child = -1;
    const EntryOutcome outcome = take_entry(entry, state, child, failure);
    if (outcome == EntryOutcome::stop || outcome == EntryOutcome::fail) break;
    if (outcome != EntryOutcome::descend) continue;
    // A deep folder lets go of its descriptor while below it, except above
    // one that may be listed but not searched: that one has no usable "..",
    // and nothing in it is entered, so the walk comes straight back.
    if (!frame.dir && ::faccessat(child, ".", X_OK, AT_EACCESS) == 0) {
      ::close(frame.fd);
      frame.fd = -1;
    }
    state.path = join_path(state.path, entry.name);
    failure = push_folder(child, state);
  }
  while (!state.frames.empty()) {
    close_frame(state.frames.back());
    state.frames.pop_back();
  }
  return failure;
}

/// Walks one root with a fresh counter; on failure its files are dropped.
std::optional<std::string> walk_root(const fs::path& root, WalkState& state) {
  state.visited = 0;
  state.root_start = state.collected.files.size();
  state.root_folders_start = state.collected.folders.size();
  const std::size_t unreadable_start = state.unreadable.size();
  const std::size_t deep_start = state.deep_entries_skipped;
  const std::string& path = root.native();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::optional<std::string> failure =
      fd < 0 ? folder_access::read_dir_failure(root, errno_code(errno)).message : walk_tree(fd, path, state);
  if (failure) {
    CollectedFiles& collected = state.collected;
    if (state.root_start < collected.files.size()) collected.names.resize(collected.files[state.root_start].name_offset);
    collected.files.resize(state.root_start);
    collected.folders.resize(state.root_folders_start);
    collected.folder_identities.resize(state.root_folders_start);
    // The whole root is named as failed: nothing of it counts as walked.
    state.unreadable.resize(unreadable_start);
    state.deep_entries_skipped = deep_start;
  }
  return failure;
}

/// Keeps the first sighting of each name, in order: one folder reached
/// twice (a folder and its subfolder, a folder chosen twice, a root that is
/// a link, a bind mount) has one device and inode, so its entries are the
/// same names again. Other names of one file (hard links) all stay; the
/// grouping takes them as one file.
void drop_repeated_names(CollectedFiles& collected) {
  std::unordered_map<FileIdentity, uint32_t, FileIdentityHash> first_folder;
  std::vector<uint32_t> canonical(collected.folders.size());
  bool repeats = false;
  for (uint32_t f = 0; f < collected.folders.size(); ++f) {
    const FileIdentity& id = collected.folder_identities[f];
    canonical[f] = id.inode == 0 ? f : first_folder.emplace(id, f).first->second;
    repeats = repeats || canonical[f] != f;
  }
  if (!repeats) return;
  struct NameHash {
    std::size_t operator()(const std::pair<uint32_t, std::string_view>& key) const {
      return std::hash<std::string_view>{}(key.second) ^ (std::hash<uint32_t>{}(key.first) << 1);
    }
  };
  std::unordered_set<std::pair<uint32_t, std::string_view>, NameHash> seen;
  seen.reserve(collected.files.size());
  std::vector<CollectedFile>& files = collected.files;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!seen.insert({canonical[files[i].folder], collected.name(i)}).second) continue;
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
  ScannedFile out;
  out.path = path(i);
  out.modified = file.modified;
  out.size = file.size;
  out.identity = file.identity;
  out.link_count = file.link_count;
  return out;
}

util::Result<CollectedFiles> collect_files(const DuplicateFinderRequest& request,
                                           const std::shared_ptr<std::atomic<bool>>& cancel,
                                           DuplicateFinderAnalysis& analysis, const walk_rules::WalkHooks& hooks) {
  WalkState state(request, hooks);
  state.held_bound = folder_descent::held_folder_bound();
  for (const fs::path& root : request.roots) {
    if (is_cancelled(cancel)) return fail(kCancelledText);
    if (std::optional<folder_access::FolderFailure> refused = folder_access::user_directory_visit_precheck(root)) {
      analysis.failed_folders.push_back(refused->message);
      continue;
    }
    // A folder below that cannot be read is named and passed over; only a
    // walk that cannot go on (the root itself, a listing broken off, a
    // folder moved away under it) fails the root.
    if (std::optional<std::string> failure = walk_root(root, state)) analysis.failed_folders.push_back(*failure);
  }
  analysis.walk_budget_hit = state.walk_budget_hit;
  analysis.matched_cap_hit = state.matched_cap_hit;
  analysis.deep_entries_skipped = state.deep_entries_skipped;
  // A folder reached twice (overlapping roots) is named once.
  std::unordered_set<std::string> named;
  for (std::string& folder : state.unreadable)
    if (named.insert(folder).second) analysis.unreadable_folders.push_back(std::move(folder));
  CollectedFiles collected = std::move(state.collected);
  drop_repeated_names(collected);
  return collected;
}

}  // namespace tools::duplicate_finder
