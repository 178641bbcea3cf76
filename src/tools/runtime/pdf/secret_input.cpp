#include "tools/runtime/pdf/secret_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace tools::secret_input {

SecretInput::~SecretInput() {
  if (fd_ >= 0) ::close(fd_);
}

SecretInput::SecretInput(SecretInput&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SecretInput& SecretInput::operator=(SecretInput&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

util::Result<SecretInput> SecretInput::make(std::string_view bytes) {
  SecretInput made;
  made.fd_ = ::memfd_create("quarrendel-secret", MFD_CLOEXEC);
  if (made.fd_ < 0) return util::system_error(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(made.fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return util::system_error(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Opened again through /dev/fd, the file is read from its start whatever
  // this offset is; rewound all the same for a helper that reads the
  // inherited descriptor itself.
  if (::lseek(made.fd_, 0, SEEK_SET) != 0) return util::system_error(errno);
  return made;
}

std::string SecretInput::path() const { return "/dev/fd/" + std::to_string(fd_); }

void SecretInput::hand_to(process::ProcessRequest& request) const { request.inherited_fd = fd_; }

}  // namespace tools::secret_input
