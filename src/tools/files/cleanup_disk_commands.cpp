#include "tools/files/cleanup_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/process.h"
#include "state/activity.h"
#include "tools/files/cleanup_disk_places.h"
#include "tools/files/protected_paths.h"
#include "tools/files/tree_removal.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/user_folders.h"

namespace tools::cleanup_disk {

namespace {

using protected_paths::canonical_path;
using protected_paths::is_blocked_path;
using Clock = std::chrono::system_clock;

util::Error text_error(std::string message) { return util::Error{0, std::move(message)}; }

constexpr const char* kNotAFile = "Path is not a file.";
constexpr const char* kNotAFolder = "Path is not a folder.";
constexpr const char* kProtectedFile = "This file is protected and cannot be deleted.";
constexpr const char* kProtectedFolder = "This folder is protected and cannot be emptied.";
constexpr const char* kUnreadableFileName =
    "This file's path holds characters that cannot be shown as text, so it cannot be deleted here. "
    "Use the file manager instead.";
constexpr const char* kUnreadableFolderName =
    "This folder's path holds characters that cannot be shown as text, so it cannot be emptied here. "
    "Use the file manager instead.";
constexpr const char* kReplacedOnTheWay =
    "A folder on the way to this item has been replaced since the scan, so nothing was changed. "
    "Scan again to see what is there now.";

// How long an opener gets to say it failed; one still running then has
// started the file manager in its own foreground.
constexpr std::chrono::seconds kOpenerWait{5};

using tree_removal::FolderHandle;

/// Where a command's descriptor walk starts, and the names left below it.
struct WalkStart {
  FolderHandle folder;
  std::vector<std::string> names;
};

// The scanned location that holds the path (most names wins: a deep scan's
// Home holds Desktop), opened as the user chose it, links included, but only
// while it is still the folder the scan walked. Without one, the walk starts
// at the root (or the working folder), so every name is opened without
// following links.
util::Result<WalkStart> start_walk(const fs::path& path) {
  const std::vector<std::string> components = util::path_components(path);
  const std::optional<ScannedPlace> place = scanned_place_holding(path);
  WalkStart start;
  if (place) {
    const std::size_t place_size = util::path_components(place->path).size();
    const int fd = ::open(place->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return util::system_error(errno);
    start.folder = FolderHandle(fd);
    struct stat now {};
    if (::fstat(fd, &now) != 0) return util::system_error(errno);
    if (now.st_dev != place->device || now.st_ino != place->inode) return text_error(kReplacedOnTheWay);
    start.names.assign(components.begin() + static_cast<std::ptrdiff_t>(place_size), components.end());
    return start;
  }
  const bool absolute = !components.empty() && components.front() == "/";
  const int fd = ::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return util::system_error(errno);
  start.folder = FolderHandle(fd);
  auto first = components.begin();
  if (first != components.end() && (*first == "/" || *first == ".")) ++first;
  start.names.assign(first, components.end());
  return start;
}

// Opens the first `count` names below `start` one at a time, never following
// a link: a folder on the way that is now a link is refused.
util::Result<FolderHandle> walk_down(WalkStart& start, std::size_t count) {
  FolderHandle folder = std::move(start.folder);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = start.names[i];
    const int fd = ::openat(folder.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      struct stat info {};
      if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return text_error(kReplacedOnTheWay);
      }
      return util::system_error(error);
    }
    folder = FolderHandle(fd);
  }
  return folder;
}

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::size_t plain_name_count(const fs::path& path) {
  std::size_t count = 0;
  for (const std::string& part : util::path_components(path)) {
    if (part != "/" && part != "." && part != "..") ++count;
  }
  return count;
}

// The folder must never be one the user cannot do without: the home folder,
// its "Library", or a folder that holds the home folder (emptying /home/users
// would empty every home below it).
bool is_home_or_holds_home(const fs::path& canonical_folder) {
  std::optional<fs::path> home = util::home_folder();
  if (!home) return false;
  std::optional<fs::path> canonical_home = canonical_path(*home);
  const fs::path h = canonical_home ? *canonical_home : *home;
  return util::path_starts_with(h, canonical_folder) || util::path_equal(canonical_folder, h / "Library");
}

std::string seconds_text(Clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  return seconds < 0 ? "0" : std::to_string(seconds);
}

}  // namespace

QUARRENDEL_JSON_RECORD(CleanupDiskActionResult, ok, bytes_reclaimed, path, message)

util::Status record_cleanup_activity(const std::string& path, int64_t bytes_before, int64_t bytes_after,
                                     std::string_view detail) {
  const std::string now = seconds_text(Clock::now());
  state::activity::ActivityRecord record;
  record.version = 1;
  record.id = util::format_text("cleanup-disk-{}-{}", now, path.size());
  record.tool = state::activity::ActivityTool::CleanupDisk;
  record.status = state::activity::ActivityStatus::Success;
  record.title = "Cleanup Disk";
  record.detail = std::string(detail);
  record.started_at = now;
  record.completed_at = now;
  record.duration_seconds = 0;
  record.input_count = 1;
  record.output_count = 1;
  record.bytes_before = bytes_before;
  record.bytes_after = bytes_after;
  record.action_path = path;
  record.action_label = "Open folder";
  record.error_summary = "";
  return state::activity::append_activity_record(record);
}

util::Result<int64_t> measure_path_size_recursive(const fs::path& path) {
  auto parent = tree_removal::open_parent(path);
  if (!parent) return parent.error();
  return tree_removal::measure_entry(parent->first.fd(), parent->second);
}

util::Result<int64_t> remove_path_recursive(const fs::path& path) {
  auto parent = tree_removal::open_parent(path);
  if (!parent) return parent.error();
  return tree_removal::remove_entry(parent->first.fd(), parent->second);
}

util::Result<CleanupDiskActionResult> cleanup_disk_delete_file(const std::string& path_text) {
  if (holds_replacement(path_text)) return text_error(kUnreadableFileName);
  const fs::path path(path_text);
  struct stat target {};
  if (path_text.empty() || ::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
    return text_error(kNotAFile);
  }
  if (is_blocked_path(path)) return text_error(kProtectedFile);

  // The entry is removed through its folder's descriptor, reached name by
  // name from where the scan started, so a folder on the way that became a
  // link cannot send the removal to another folder's file of the same name.
  auto start = start_walk(path);
  if (!start) return start.error();
  if (start->names.empty()) return text_error(kNotAFile);
  const std::string name = start->names.back();
  auto parent = walk_down(*start, start->names.size() - 1);
  if (!parent) return parent.error();
  // What goes is the entry itself: a link frees only its own length, never
  // its target's, and a name whose data other names keep frees nothing.
  auto own = tree_removal::entry_facts(parent->fd(), name);
  const int64_t length = own && own->links <= 1 ? own->size : 0;
  // Flags 0: never removes a folder, and a link goes, not what it points at.
  if (::unlinkat(parent->fd(), name.c_str(), 0) != 0) return util::system_error(errno);

  // The file is gone whatever the log says; a record that cannot be written
  // is dropped, as a finished job's is.
  (void)record_cleanup_activity(path_text, length, 0, "Deleted file");
  return CleanupDiskActionResult{true, length, path_text, "File deleted."};
}

util::Result<CleanupDiskActionResult> cleanup_disk_empty_folder(const std::string& path_text) {
  if (holds_replacement(path_text)) return text_error(kUnreadableFolderName);
  const fs::path path(path_text);
  struct stat checked {};
  if (path_text.empty() || ::stat(path.c_str(), &checked) != 0 || !S_ISDIR(checked.st_mode)) {
    return text_error(kNotAFolder);
  }
  if (is_blocked_path(path)) return text_error(kProtectedFolder);
  std::optional<fs::path> canonical = canonical_path(path);
  const fs::path folder = canonical ? *canonical : path;
  if (plain_name_count(folder) <= 1) return text_error(kProtectedFolder);
  if (is_home_or_holds_home(folder)) return text_error(kProtectedFolder);
  // The scan only ever offers real folders; a link here is a folder that was
  // swapped since, and emptying would reach wherever it now points. (A
  // trailing slash would make the system follow it, so it is left off.)
  std::string own_text = path_text;
  while (own_text.size() > 1 && own_text.back() == '/') own_text.pop_back();
  const fs::path own_path(own_text);
  struct stat own {};
  if (::lstat(own_path.c_str(), &own) != 0 || S_ISLNK(own.st_mode)) return text_error(kNotAFolder);

  // Reached name by name from where the scan started; the folder itself is
  // opened without following a link as well.
  auto start = start_walk(own_path);
  if (!start) return start.error();
  util::Result<FolderHandle> handle = text_error(kNotAFolder);
  if (start->names.empty()) {
    handle = std::move(start->folder);
  } else {
    const std::string name = start->names.back();
    auto parent = walk_down(*start, start->names.size() - 1);
    if (!parent) return parent.error();
    const int fd = ::openat(parent->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      if (code == ELOOP || code == ENOTDIR) return text_error(kNotAFolder);
      return util::system_error(code);
    }
    handle = FolderHandle(fd);
  }
  // What we opened must be what we judged; a swap in between is refused.
  struct stat opened {};
  struct stat judged {};
  if (::fstat(handle->fd(), &opened) != 0) return util::system_error(errno);
  if (::stat(folder.c_str(), &judged) != 0 || !same_object(opened, judged) || !same_object(opened, checked)) {
    return text_error(kProtectedFolder);
  }

  // A failure deep inside names the entry it happened at, not just the reason.
  const auto named = [&path](const std::string& name, const tree_removal::WalkReport& report, const util::Error& error) {
    const fs::path where = path / (report.failed_at.empty() ? name : report.failed_at);
    return util::Error{error.code, util::format_text("{}: {}", util::path_to_text(where), error.message)};
  };
  auto names = tree_removal::list_names(handle->fd());
  if (!names) return names.error();
  int64_t size_before = 0;
  // One report for every entry, so a file named in two of them counts once.
  tree_removal::WalkReport measured;
  for (const std::string& name : *names) {
    // Mounts inside (a drive, a share, a bind mount) are neither measured nor emptied.
    auto size = tree_removal::measure_entry(handle->fd(), name, measured);
    if (!size) return named(name, measured, size.error());
    size_before += *size;
  }

  names = tree_removal::list_names(handle->fd());
  if (!names) return names.error();
  int64_t reclaimed = 0;
  tree_removal::WalkReport left;
  for (const std::string& name : *names) {
    if (is_blocked_path(path / name)) continue;
    auto removed = tree_removal::remove_entry(handle->fd(), name, tree_removal::RemovalRules{}, left);
    if (!removed) return named(name, left, removed.error());
    reclaimed += *removed;
  }
  std::string emptied = "Folder emptied.";
  for (std::size_t i = 0; i < left.kept.size(); ++i) {
    emptied += i == 0 ? " Left in place (on another file system): " : ", ";
    emptied += util::path_to_text(path / left.kept[i].relative_path);
    if (i + 1 == left.kept.size()) emptied += ".";
  }

  // As for a deleted file: the folder is empty whatever the log says.
  (void)record_cleanup_activity(path_text, size_before, size_before - reclaimed, "Emptied folder");
  return CleanupDiskActionResult{true, reclaimed, path_text, emptied};
}

util::Status reveal_path_in_folder(const std::string& path_text) {
  const fs::path path(path_text);
  struct stat info {};
  if (path_text.empty() || ::stat(path.c_str(), &info) != 0) return text_error("Path no longer exists.");
  std::optional<fs::path> parent = util::path_parent(path);
  if (!parent) return text_error("Could not determine parent folder.");
  // A bare relative name lies in the working folder.
  const fs::path folder = parent->empty() ? fs::path(".") : *parent;
  // Detached and waited for a short while only: outside the big desktops
  // xdg-open runs the file manager in its own foreground, and this runs on
  // the window's thread.
  auto started = process::start_detached(process::ProcessRequest("xdg-open").arg_path(folder), kOpenerWait);
  if (!started) return started.error();
  if (started->exited && started->code != 0) {
    if (!started->code) return text_error("The file manager could not be opened: xdg-open was stopped.");
    return text_error(util::format_text("The file manager could not be opened: xdg-open ended with status {}.",
                                        *started->code));
  }
  return util::ok_status();
}

}  // namespace tools::cleanup_disk
