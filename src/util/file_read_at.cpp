/*
 * Opens a file, checks its kind and size on the descriptor itself, then serves reads at offsets
 * that share no file position.
 */
#include "util/file_read_at.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace util {

std::optional<FileReadAt> FileReadAt::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; `fstat` then turns the FIFO away.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size < 0) return std::nullopt;
  return FileReadAt(std::move(fd), static_cast<uint64_t>(facts.st_size));
}

bool FileReadAt::read(uint64_t offset, std::span<uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd_.get(), into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the file's end; `into` may be partly filled by then.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace util
