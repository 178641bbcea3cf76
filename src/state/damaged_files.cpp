/*
 * Preserves an unreadable state file as a separate copy before fresh content takes its place, and
 * queues sentences about it for the page. A caller reads the file with its permission bits, passes
 * both to set_aside, then posts the notice itself, since set_aside posts none. The notices sit in
 * one process-wide queue behind a mutex; the file steps take no lock of their own.
 */
#include "state/damaged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "util/file_io.h"
#include "util/text.h"

namespace state::damaged_files {

namespace {

std::mutex& notices_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& queued_notices() {
  static std::vector<std::string> notices;
  return notices;
}

// Writes `bytes` into a new file made with O_EXCL; EEXIST when the name is taken.
util::Status write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return util::system_error(errno);
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(path.c_str());
    return util::Status(util::system_error(error));
  };
  // The umask may have taken bits away; the copy is exactly as private as the original.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so each pass resumes at `done`: 10 bytes with 4
    // written leaves 6 from offset 4.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The copy must be on disk before set_aside replaces the original, or a crash could lose both.
  if (::fsync(fd) != 0) return fail(errno);
  // This failure does not go through `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return util::system_error(error);
  }
  return util::ok_status();
}

}  // namespace

std::string damaged_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) return "19700101T000000Z";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

fs::path damaged_copy_name(const fs::path& file, std::string_view stamp, uint64_t n) {
  std::string name = file.filename().native() + ".damaged-" + std::string(stamp);
  if (n >= 1) name += "-" + util::to_text(static_cast<unsigned long long>(n + 1));
  return file.parent_path() / name;
}

util::Result<StateFileBytes> read_state_file(const fs::path& file) {
  auto bytes = util::read_file_bytes(file);
  if (!bytes) return bytes.error();
  StateFileBytes out;
  out.bytes = std::move(*bytes);
  struct stat st {};
  // If this second lookup fails, the bytes still count as read and the mode stays at the private
  // default 0600.
  if (::stat(file.c_str(), &st) == 0) out.mode = st.st_mode & 0777;
  return out;
}

util::Result<fs::path> set_aside(const fs::path& file, const StateFileBytes& old, std::string_view fresh,
                                 std::chrono::system_clock::time_point now) {
  // Taken once, so every name tried below differs only in its number.
  const std::string stamp = damaged_stamp(now);
  fs::path copy;
  // Keeps counting until a name is free: an earlier copy is never replaced.
  for (uint64_t n = 0;; ++n) {
    copy = damaged_copy_name(file, stamp, n);
    util::Status written = write_new_file(copy, old.bytes, old.mode & 0777);
    if (written) break;
    // Only a taken name moves on to the next number; any other error would likely repeat forever.
    if (written.error().code != EEXIST) return written.error();
  }
  util::Status replaced = util::write_file_atomically(file, fresh);
  if (!replaced) {
    ::unlink(copy.c_str());
    return replaced.error();
  }
  return copy;
}

void post_notice(std::string sentence) {
  std::lock_guard<std::mutex> lock(notices_mutex());
  queued_notices().push_back(std::move(sentence));
}

std::vector<std::string> take_notices() {
  std::lock_guard<std::mutex> lock(notices_mutex());
  // Swapping in an empty list under the lock means no sentence is handed over twice or lost to a
  // concurrent post.
  return std::exchange(queued_notices(), {});
}

}  // namespace state::damaged_files
