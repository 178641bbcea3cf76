#include "tools/runtime/places/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "core/support.h"
#include "util/file_io.h"
#include "util/text.h"

namespace tools::instance_lock {

namespace {

constexpr std::size_t kIdLength = 16;
constexpr const char* kSuffix = ".lock";
constexpr int kAttempts = 8;

std::string fresh_id() {
  unsigned char bytes[kIdLength / 2] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0xF];
  }
  return id;
}

fs::path lock_path(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + kSuffix); }

/// The locks this process holds, one per support folder it wrote records in.
struct Holder {
  std::mutex mutex;
  pid_t owner = 0;  ///< the process the id and descriptors belong to
  std::string id;
  std::vector<std::pair<fs::path, int>> held;
};

Holder& holder() {
  static Holder* made = new Holder;  // never destroyed: the locks last until the process ends
  return *made;
}

/// Opens, locks and checks a new lock file; -1 when that name cannot be had.
int take_new(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // A sweep may find the file between its making and its locking, take it for
  // a dead instance's and unlink it: a lock on a file without a name is none.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    ::close(fd);
    return -1;
  }
  const std::string who = "pid=" + util::to_text(static_cast<long long>(::getpid())) + "\n";
  (void)!::write(fd, who.data(), who.size());  // for people only
  return fd;
}

}  // namespace

fs::path locks_folder() { return support::instance_locks_directory(); }

bool is_instance_id(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> hold_in(const fs::path& folder) {
  Holder& state = holder();
  std::lock_guard lock(state.mutex);
  const pid_t self = ::getpid();
  if (state.owner != self) {
    // A forked child: what it inherited is its parent's lock, not its own.
    for (const auto& [path, fd] : state.held) ::close(fd);
    state.held.clear();
    state.owner = self;
    state.id = fresh_id();
  }
  // A lock whose file is gone (its support folder removed, or the file
  // itself) protects nothing: it is let go, and taken again when asked for.
  for (auto it = state.held.begin(); it != state.held.end();) {
    struct stat st {};
    if (::fstat(it->second, &st) == 0 && st.st_nlink == 0) {
      ::close(it->second);
      it = state.held.erase(it);
    } else {
      ++it;
    }
  }
  std::error_code ec;
  const fs::path key = fs::absolute(folder, ec).lexically_normal();
  if (ec) return std::nullopt;
  for (const auto& [path, fd] : state.held) {
    if (path == key) return state.id;
  }
  if (!util::create_folders(key).ok()) return std::nullopt;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = take_new(lock_path(key, state.id));
    if (fd >= 0) {
      state.held.emplace_back(key, fd);
      return state.id;
    }
    // The id names a lock elsewhere already: it cannot change any more.
    if (!state.held.empty()) return std::nullopt;
    if (errno == EEXIST) state.id = fresh_id();
  }
  return std::nullopt;
}

StaleLock::~StaleLock() {
  if (fd_ >= 0) ::close(fd_);
}

StaleLock::StaleLock(StaleLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

StaleLock& StaleLock::operator=(StaleLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void StaleLock::remove() {
  if (fd_ < 0) return;
  struct stat held {};
  struct stat named {};
  // Only the file whose lock this is: never a file put in its place.
  if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    ::unlink(path_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

Probe probe(const fs::path& folder, std::string_view id) {
  Probe answer;
  if (!is_instance_id(id)) return answer;
  const fs::path path = lock_path(folder, id);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) answer.state = Probe::State::missing;
    return answer;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return answer;
  }
  // A lock held through another open file, this process's own included, refuses.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    answer.state = errno == EWOULDBLOCK ? Probe::State::held : Probe::State::unknown;
    ::close(fd);
    return answer;
  }
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    // Another sweep removed it after we opened it.
    ::close(fd);
    answer.state = Probe::State::missing;
    return answer;
  }
  answer.state = Probe::State::free;
  answer.stale.fd_ = fd;
  answer.stale.path_ = path;
  return answer;
}

}  // namespace tools::instance_lock
