#pragma once
/// The PDF lock and unlock request and the readers of its option words.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::pdf_password {

/// Protect files with the password, or remove it.
enum class PasswordMode : uint8_t {
  lock = 0,
  unlock = 1,
};

/// Over the input itself, or as a copy in an output folder.
enum class PasswordDestinationMode : uint8_t {
  in_place = 0,
  output_directory = 1,
};

/// Unlock for "decrypt" and "unlock" (ASCII case ignored, nothing trimmed);
/// lock for anything else.
PasswordMode parse_password_action(std::string_view text);

/// Output folder for "directory" and "output_directory" (ASCII case ignored,
/// nothing trimmed); in place for anything else.
PasswordDestinationMode parse_password_output_mode(std::string_view text);

/// One lock or unlock job as the tool reads it. The password is a secret: it
/// never goes into arguments, progress texts, results or logs.
struct PdfPasswordRequest {
  /// Files and folders in the user's order.
  std::vector<std::filesystem::path> inputs;
  /// Exactly as typed; never blank.
  std::string password;
  PasswordMode mode = PasswordMode::lock;
  PasswordDestinationMode output_mode = PasswordDestinationMode::in_place;
  /// Only in the output-folder mode.
  std::optional<std::filesystem::path> output_directory;
  /// Raw conflict marker; "locked" or "unlocked" by default.
  std::string unique_substring = "locked";
  /// False only for `conflict_mode` "overwrite".
  bool add_conflict_timestamp = true;
};

}  // namespace tools::pdf_password
