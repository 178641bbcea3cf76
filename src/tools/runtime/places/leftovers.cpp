#include "tools/runtime/places/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/support.h"
#include "tools/runtime/places/instance_lock.h"
#include "tools/runtime/places/temp_names.h"
#include "util/file_io.h"
#include "util/owned_fd.h"
#include "util/text.h"

namespace tools::leftovers {

namespace {

constexpr const char* kFolderName = "running-temporaries";
// A record is a few lines; anything longer is not one of ours.
constexpr std::size_t kMaxRecordBytes = 16 * 1024;

/// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks
/// since boot. Tells a process from a later one that got its id.
std::optional<std::string> start_time_of(std::string_view pid) {
  std::string stat;
  const std::string path = "/proc/" + std::string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) stat.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  // The command name (field 2) may hold spaces and ")": fields are counted
  // from its last ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t field = 2;
  std::size_t at = close + 1;
  while (at < stat.size()) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const std::size_t end = stat.find(' ', at);
    ++field;
    if (field == 22) return stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos) break;
    at = end;
  }
  return std::nullopt;
}

std::string first_line_of(const char* path) {
  auto text = util::read_text_file(path);
  if (!text.ok()) return "";
  std::string line = text.value();
  const std::size_t end = line.find('\n');
  if (end != std::string::npos) line.erase(end);
  return line;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

/// Who this process is, as a record says it.
struct Owner {
  std::string pid;
  std::string start;
  std::string host;
  std::string boot;
};

Owner this_process() {
  Owner owner;
  owner.pid = temp_names::pid_text();
  owner.start = start_time_of("self").value_or("0");
  owner.host = host_name();
  owner.boot = first_line_of("/proc/sys/kernel/random/boot_id");
  return owner;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// A record's lines: kind, pid, start, host, boot, the instance (absent in
/// records of programs from before instance locks), then the path to the end.
struct Parsed {
  EntryKind kind = EntryKind::folder;
  Owner owner;
  std::string instance;
  std::string path;
};

std::optional<Parsed> parse_record(const std::string& text) {
  Parsed parsed;
  std::size_t at = 0;
  const auto next_line = [&](std::string_view key) -> std::optional<std::string> {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) return std::nullopt;
    return std::string(line.substr(key.size()));
  };
  const auto kind = next_line("kind=");
  const auto pid = next_line("pid=");
  const auto start = next_line("start=");
  const auto host = next_line("host=");
  const auto boot = next_line("boot=");
  if (!kind || !pid || !start || !host || !boot) return std::nullopt;
  if (*kind == "folder") {
    parsed.kind = EntryKind::folder;
  } else if (*kind == "file") {
    parsed.kind = EntryKind::file;
  } else {
    return std::nullopt;
  }
  if (pid->empty() || pid->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  parsed.owner = Owner{*pid, *start, *host, *boot};
  if (std::string_view(text).substr(at).starts_with("instance=")) {
    const auto instance = next_line("instance=");
    if (!instance || !instance_lock::is_instance_id(*instance)) return std::nullopt;
    parsed.instance = *instance;
  }
  if (!std::string_view(text).substr(at).starts_with("path=")) return std::nullopt;
  parsed.path = text.substr(at + 5);
  if (parsed.path.empty() || parsed.path.front() != '/') return std::nullopt;
  return parsed;
}

std::optional<std::string> read_record(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxRecordBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxRecordBytes) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

using Fd = util::OwnedFd;

/// The folder that holds the absolute `path`, opened one name at a time from
/// "/" without following a link at any step; -1 when a step is a link, is
/// missing or is no folder, or the path holds "." or "..".
Fd open_holding_folder(const fs::path& path) {
  Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const fs::path holder = path.parent_path();
  for (const fs::path& part : holder.relative_path()) {
    const std::string& name = part.native();
    if (folder.get() < 0) break;
    if (name.empty() || name == "." || name == "..") return Fd();
    folder = Fd(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

/// How deep a workspace's removal goes: a workspace holds a few levels at
/// most, and every level holds a descriptor. What lies deeper stays, with the
/// folders that hold it.
constexpr std::size_t kMaxRemovalDepth = 64;

/// One name of a folder being emptied; `entered` once its own entries were
/// tried, so that it is then only removed (or left, when something stayed).
struct Pending {
  std::string name;
  bool entered = false;
};

/// The names in an open folder, "." and ".." left out; read whole before
/// anything is removed.
std::vector<Pending> names_in(int folder) {
  std::vector<Pending> names;
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.push_back({std::string(name)});
  }
  ::closedir(dir);
  return names;
}

/// Removes everything in the open folder `root` and then the folder itself
/// (the entry `name` of `parent`), through descriptors only, so that a folder
/// swapped for a link meanwhile is never followed; nothing on another file
/// system than `root` is entered. Iterative: one level of the stack per
/// folder level, at most `kMaxRemovalDepth`.
void remove_folder(int parent, const std::string& name, Fd root) {
  struct stat top {};
  if (::fstat(root.get(), &top) != 0) return;
  struct Level {
    Fd folder;
    std::vector<Pending> names;
  };
  std::vector<Level> levels;
  std::vector<Pending> first = names_in(root.get());
  levels.push_back({std::move(root), std::move(first)});
  while (!levels.empty()) {
    if (levels.back().names.empty()) {
      levels.pop_back();
      continue;
    }
    const Pending entry = std::move(levels.back().names.back());
    levels.back().names.pop_back();
    const int at = levels.back().folder.get();
    struct stat st {};
    if (::fstatat(at, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(at, entry.name.c_str(), 0);
      continue;
    }
    if (::unlinkat(at, entry.name.c_str(), AT_REMOVEDIR) == 0 || entry.entered || st.st_dev != top.st_dev ||
        levels.size() >= kMaxRemovalDepth) {
      continue;
    }
    Fd child(::openat(at, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (child.get() < 0 || ::fstat(child.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
      continue;
    }
    // Its entries first; then it is tried once more.
    levels.back().names.push_back({entry.name, true});
    std::vector<Pending> inside = names_in(child.get());
    levels.push_back({std::move(child), std::move(inside)});
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

/// Removes the recorded entry when it still is what the record says, reached
/// without following a link anywhere on its path.
void remove_entry(const Parsed& record) {
  const fs::path path(record.path);
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !temp_names::names_process(name, record.owner.pid)) return;
  const Fd parent = open_holding_folder(path);
  if (parent.get() < 0) return;
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) return;
  if (record.kind == EntryKind::file && S_ISREG(st.st_mode)) {
    ::unlinkat(parent.get(), name.c_str(), 0);
  } else if (record.kind == EntryKind::folder && S_ISDIR(st.st_mode)) {
    Fd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
      return;
    }
    remove_folder(parent.get(), name, std::move(folder));
  }
}

}  // namespace

fs::path records_folder() { return support::support_root_directory() / kFolderName; }

Record& Record::operator=(Record&& other) noexcept {
  if (this != &other) {
    forget();
    file_ = std::move(other.file_);
    other.file_.clear();
  }
  return *this;
}

Record Record::note(EntryKind kind, const fs::path& path) {
  return note_in(records_folder(), instance_lock::locks_folder(), kind, path);
}

Record Record::note_in(const fs::path& folder, const fs::path& locks, EntryKind kind, const fs::path& path) {
  Record record;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec || !util::create_folders(folder).ok()) return record;
  // The sweep follows no link on the way to the entry: the folder that holds
  // it is recorded with its links resolved.
  if (fs::path holder = fs::canonical(absolute.parent_path(), ec); !ec) absolute = holder / absolute.filename();
  // Without the lock the record names only the process, as before locks.
  const std::optional<std::string> instance = instance_lock::hold_in(locks);
  const Owner self = this_process();
  std::string pattern = (folder / (self.pid + "-" + self.start + "-XXXXXX")).native();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return record;
  const std::string text = std::string("kind=") + (kind == EntryKind::folder ? "folder" : "file") + "\npid=" +
                           self.pid + "\nstart=" + self.start + "\nhost=" + self.host + "\nboot=" + self.boot +
                           (instance ? "\ninstance=" + *instance : std::string()) + "\npath=" + absolute.native();
  const bool written = write_all(fd, text);
  ::close(fd);
  if (!written) {
    ::unlink(pattern.c_str());
    return record;
  }
  record.file_ = pattern;
  return record;
}

void Record::forget() {
  if (file_.empty()) return;
  ::unlink(file_.c_str());
  file_.clear();
}

bool hold_instance_lock() { return instance_lock::hold_in(instance_lock::locks_folder()).has_value(); }

SweepCounts sweep() { return sweep_in(records_folder(), instance_lock::locks_folder()); }

SweepCounts sweep_in(const fs::path& folder, const fs::path& locks, const SweepSeams& seams) {
  SweepCounts counts;
  const Owner self = this_process();
  // Each instance's lock is asked once; a free one stays taken by this sweep
  // until its entries are gone, then its file goes too. Only a lock this
  // sweep took proves its instance gone: a missing one may have been removed
  // under a running program, and one that is no file or cannot be opened
  // says nothing.
  std::map<std::string, instance_lock::Probe> instances;
  const auto instance_gone = [&](const std::string& id) {
    auto it = instances.find(id);
    if (it == instances.end()) it = instances.emplace(id, instance_lock::probe(locks, id)).first;
    return it->second.state == instance_lock::Probe::State::free;
  };
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const fs::path file = folder / std::string(name);
      const std::optional<std::string> text = read_record(file);
      const std::optional<Parsed> record = text ? parse_record(*text) : std::nullopt;
      if (!record) continue;  // not a record of ours: left alone
      // A process id never says an instance is gone (one in another PID
      // namespace has no entry in our /proc): a record without an instance,
      // from a program that could not take its lock, stays.
      const bool gone = record->owner.host == self.host && !record->instance.empty() && instance_gone(record->instance);
      if (!gone) {
        ++counts.kept;
        continue;
      }
      if (seams.removing) seams.removing(fs::path(record->path));
      remove_entry(*record);
      ::unlink(file.c_str());
      ++counts.removed;
    }
    ::closedir(dir);
  }
  // Lock files of instances that ended, with or without records.
  if (DIR* dir = ::opendir(locks.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (!name.ends_with(".lock")) continue;
      const std::string id(name.substr(0, name.size() - 5));
      if (instance_lock::is_instance_id(id)) instance_gone(id);
    }
    ::closedir(dir);
  }
  for (auto& [id, probe] : instances) {
    if (probe.state == instance_lock::Probe::State::free) probe.stale.remove();
  }
  return counts;
}

}  // namespace tools::leftovers
