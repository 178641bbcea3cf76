#pragma once
/// The per-user support folder under which every local file of the program
/// lives, and the helper cache inside it. Every call reads the environment
/// again; nothing here touches the file system.

#include <filesystem>

namespace support {

/// The support folder: QUARRENDEL_ACTIVITY_DIR as it stands when it is valid
/// UTF-8 and not blank; else "Quarrendel" under XDG_DATA_HOME when that names
/// a full path; else ".local/share/Quarrendel" under the home folder
/// (`util::home_folder`: HOME, USERPROFILE, the password database), else
/// under the working folder ("."). Never fails. Any thread.
std::filesystem::path support_root_directory();

/// Where each running program keeps its instance lock: the support folder
/// with "instances" appended. Not created here. Any thread.
std::filesystem::path instance_locks_directory();

/// The helper cache: the support folder with "downloaded-tools/linux"
/// appended. Not created here. Any thread.
std::filesystem::path tool_cache_root();

}  // namespace support
