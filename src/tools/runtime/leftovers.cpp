#include "tools/runtime/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/support.h"
#include "tools/runtime/instance_lock.h"
#include "tools/runtime/temp_names.h"
#include "util/file_io.h"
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

/// Whether the process of a record without an instance may still run;
/// another host's cannot be told.
bool may_still_run(const Owner& recorded, const Owner& self) {
  if (recorded.host != self.host) return true;
  if (!recorded.boot.empty() && !self.boot.empty() && recorded.boot != self.boot) return false;
  const std::optional<std::string> start = start_time_of(recorded.pid);
  if (start) return recorded.start == "0" || *start == recorded.start;
  // No /proc entry: gone, unless /proc cannot be read here at all.
  if (self.start != "0") return false;
  const long pid = std::strtol(recorded.pid.c_str(), nullptr, 10);
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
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

/// Removes the recorded entry when it still is what the record says.
void remove_entry(const Parsed& record) {
  struct stat st {};
  if (::lstat(record.path.c_str(), &st) != 0) return;
  if (st.st_uid != ::geteuid()) return;
  const fs::path path(record.path);
  if (!temp_names::names_process(path.filename().native(), record.owner.pid)) return;
  if (record.kind == EntryKind::folder && S_ISDIR(st.st_mode)) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  } else if (record.kind == EntryKind::file && S_ISREG(st.st_mode)) {
    ::unlink(path.c_str());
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
  const fs::path absolute = fs::absolute(path, ec);
  if (ec || !util::create_folders(folder).ok()) return record;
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

SweepCounts sweep_in(const fs::path& folder, const fs::path& locks) {
  SweepCounts counts;
  const Owner self = this_process();
  // Each instance's lock is asked once; a free one stays taken by this sweep
  // until its entries are gone, then its file goes too.
  std::map<std::string, instance_lock::Probe> instances;
  const auto instance_gone = [&](const std::string& id) {
    auto it = instances.find(id);
    if (it == instances.end()) it = instances.emplace(id, instance_lock::probe(locks, id)).first;
    const auto state = it->second.state;
    return state == instance_lock::Probe::State::free || state == instance_lock::Probe::State::missing;
  };
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const fs::path file = folder / std::string(name);
      const std::optional<std::string> text = read_record(file);
      const std::optional<Parsed> record = text ? parse_record(*text) : std::nullopt;
      if (!record) continue;  // not a record of ours: left alone
      // A process id alone never says an instance is gone: one in another
      // PID namespace has no entry in our /proc.
      const bool gone = record->owner.host != self.host ? false
                        : record->instance.empty()      ? !may_still_run(record->owner, self)
                                                        : instance_gone(record->instance);
      if (!gone) {
        ++counts.kept;
        continue;
      }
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
