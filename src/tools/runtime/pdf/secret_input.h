#pragma once
/// A secret handed to one helper without touching the disk: an anonymous
/// memory file that the helper inherits and reads as "/dev/fd/N". It has no
/// name in any folder, so nothing of it outlives the program, however the
/// program ends.

#include <string>
#include <string_view>

#include "core/process.h"
#include "util/result.h"

namespace tools::secret_input {

/// Move-only; the memory file is closed (and gone) with the object.
class SecretInput {
 public:
  SecretInput() = default;
  ~SecretInput();
  SecretInput(const SecretInput&) = delete;
  SecretInput& operator=(const SecretInput&) = delete;
  SecretInput(SecretInput&& other) noexcept;
  SecretInput& operator=(SecretInput&& other) noexcept;

  /// A memory file holding exactly `bytes`, close-on-exec in this process
  /// (a helper started at the same time on another thread never sees it).
  static util::Result<SecretInput> make(std::string_view bytes);

  /// "/dev/fd/N": the name under which the helper opens it.
  std::string path() const;
  /// Lets the child of `request` inherit the memory file.
  void hand_to(process::ProcessRequest& request) const;

 private:
  int fd_ = -1;
};

}  // namespace tools::secret_input
