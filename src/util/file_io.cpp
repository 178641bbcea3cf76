/*
 * Reads whole files and replaces files by way of a temporary one. `stage_replacement` writes and
 * flushes the new content beside the target and hands the temporary file to a `StagedReplacement`,
 * whose `commit` renames it into place and whose destructor removes it otherwise;
 * `write_file_atomically` runs both halves at once. System failures come back as errno values in
 * the result. `read_named_text_file` is the stricter reader, which checks kind and size before it
 * reads.
 */
#include "util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace util {
namespace {

mode_t current_umask() {
  // umask can only be read by setting it; this runs rarely and restores it at once.
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

Result<std::string> read_file_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  struct stat st {};
  // Opening a folder read-only succeeds, so it has to be recognised by its type.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return system_error(EISDIR);
  }
  std::string out;
  char buffer[65536];
  // Reads until the end and not up to `st_size`, so files that report size 0, as many in /proc do,
  // still come back whole.
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // `errno` is saved first because `close` may overwrite it.
      int e = errno;
      ::close(fd);
      return system_error(e);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string_view> special_file_kind(unsigned mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return std::nullopt;
}

std::optional<std::string> refused_special_input(const std::vector<fs::path>& inputs) {
  for (const fs::path& input : inputs) {
    struct stat st {};
    // What is missing or unreadable is the tool's to answer.
    if (::stat(input.c_str(), &st) != 0) continue;
    if (auto kind = special_file_kind(st.st_mode)) {
      return format_text("'{}' is {}, not a file or folder.", path_to_text(input), *kind);
    }
  }
  return std::nullopt;
}

Result<std::string> read_named_text_file(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat named {};
    // A socket cannot be opened at all; say what it is rather than ENXIO.
    if (e == ENXIO && ::stat(path.c_str(), &named) == 0 && S_ISSOCK(named.st_mode)) {
      return Error{EINVAL, "It is a socket, not a file."};
    }
    return system_error(e);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return system_error(e);
  }
  // Closes the descriptor, so each use has to leave the function at once.
  const auto refuse = [&](int code, std::string message) {
    ::close(fd);
    return Result<std::string>(Error{code, std::move(message)});
  };
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR, system_error_text(EISDIR));
  // A limit of 16777216 reads "16 MiB."; one of 1000, not a whole number of MiB, reads "1000
  // bytes."
  const std::string too_large = "It is larger than " +
                                (limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB."
                                                            : std::to_string(limit) + " bytes.");
  if (!S_ISREG(st.st_mode)) {
    const auto kind = special_file_kind(st.st_mode);
    return refuse(EINVAL, kind ? "It is " + std::string(*kind) + ", not a file." : "It is not a regular file.");
  }
  if (static_cast<uint64_t>(st.st_size) > limit) return refuse(EFBIG, too_large);
  // Read one byte past the limit: a file that grew since fstat is caught too.
  std::string out;
  char buffer[65536];
  while (out.size() <= limit) {
    // With a limit of 10 at most 11 bytes are taken in; holding the eleventh ends the loop and
    // proves the file too large.
    const std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      return refuse(e, system_error_text(e));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (out.size() > limit) return Error{EFBIG, too_large};
  // Checked on the whole text, since a multi-byte character may be split between two reads.
  if (!is_valid_utf8(out)) return Error{kInvalidUtf8Code, kInvalidUtf8Message};
  return out;
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return Error{kInvalidUtf8Code, kInvalidUtf8Message};
  return bytes;
}

Status create_folders(const fs::path& dir) {
  if (dir.empty()) return ok_status();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error{ec.value(), system_error_text(ec.value())};
  return ok_status();
}

StagedReplacement::~StagedReplacement() {
  // The name is empty after a commit or a move, so only the current owner of an uncommitted file
  // removes it.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Status StagedReplacement::commit() {
  if (temporary_.empty()) return system_error(EINVAL);
  // Emptied before the rename, so the destructor will not touch that name again and a second
  // `commit` fails with EINVAL.
  const fs::path temporary = std::exchange(temporary_, {});
  if (::rename(temporary.c_str(), target_.c_str()) != 0) {
    int e = errno;
    ::unlink(temporary.c_str());
    return system_error(e);
  }
  return ok_status();
}

Result<StagedReplacement> stage_replacement(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    auto made = create_folders(parent);
    if (!made) return made.error();
  }
  // "/data/plan.txt" gives "/data/.plan.txt.tmp-XXXXXX", and `mkostemp` writes the real name over
  // the X's in place. Staying in the target's folder keeps both on one file system, which `rename`
  // needs.
  std::string tmpl = (parent.empty() ? fs::path(".") : parent) / ("." + path.filename().native() + ".tmp-XXXXXX");
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return Result<StagedReplacement>(system_error(e));
  };
  struct stat st {};
  // An existing target with 0640 keeps 0640; a new file with 0666 under umask 022 gets 0644. The
  // umask is applied by hand because `mkostemp` creates the file as 0600 and `fchmod` ignores the
  // mask.
  mode_t wanted = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (mode & ~current_umask());
  if (::fchmod(fd, wanted) != 0) return fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // `write` may accept fewer bytes than offered, so the next round continues from here.
    done += static_cast<size_t>(n);
  }
  // Flushed before any rename; otherwise a crash could leave the target's name on incomplete
  // content.
  if (::fsync(fd) != 0) return fail(errno);
  // A late write error can surface here. `fail` is not used because it would close the descriptor
  // a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return system_error(e);
  }
  return StagedReplacement(fs::path(tmpl), path);
}

Status write_file_atomically(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto staged = stage_replacement(path, bytes, mode);
  if (!staged) return staged.error();
  return staged->commit();
}

}  // namespace util
