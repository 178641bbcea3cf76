#pragma once
/// Words every failure to read a folder for the user, and offers a quick
/// readability probe for a folder the user picked.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace folder_access {

namespace fs = std::filesystem;

/// What listing a folder and reading its first entry ran into.
enum class FolderProbeOutcome : uint8_t {
  readable = 0,
  permission_denied = 1,
  not_a_folder = 2,
  not_found = 3,
  other = 4,
};

/// A folder that could not be read: the sentence for the user, and whether the
/// cause was a denied permission.
struct FolderFailure {
  std::string message;
  bool permission_denied = false;
};

/// Lists `folder` and reads its first entry (that entry itself is not judged).
/// Any thread; touches only the file system.
FolderProbeOutcome probe_directory_listing(const fs::path& folder);

/// Success (none) or the failure for a folder the user picked; the message
/// quotes the folder's path as text.
std::optional<FolderFailure> user_directory_visit_precheck(const fs::path& folder);

/// The failure for a folder whose listing failed with `error`: a denied
/// permission gets the permission sentence, anything else the generic one with
/// the system's text in brackets.
FolderFailure read_dir_failure(const fs::path& folder, const std::error_code& error);

/// "Could not read '{}' because this user account does not have permission to
/// open that folder." for `folder`.
std::string permission_denied_user_message(const fs::path& folder);

/// True when `error` is a denied permission (EACCES or EPERM); the file tools
/// skip such sub-folders.
bool should_skip_subdirectory_read_error(const std::error_code& error);

}  // namespace folder_access
