/*
 * Finds out whether a folder can be listed and turns failures into messages for the user. The
 * precheck opens the folder before a visit and words each outcome, while a second function words
 * an error met later, during the reading itself. Both use the same permission test on error
 * numbers and the same permission message, so a refusal reads alike at either moment.
 */
#include "core/folder_access.h"

#include <dirent.h>

#include <cerrno>

#include "util/path_text.h"
#include "util/result.h"
#include "util/text.h"

namespace folder_access {

namespace {

bool is_permission_error(int code) { return code == EACCES || code == EPERM; }

}  // namespace

FolderProbeOutcome probe_directory_listing(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    // Saved at once, because any later library call may overwrite errno.
    int code = errno;
    if (is_permission_error(code)) return FolderProbeOutcome::permission_denied;
    if (code == ENOTDIR) return FolderProbeOutcome::not_a_folder;
    if (code == ENOENT) return FolderProbeOutcome::not_found;
    return FolderProbeOutcome::other;
  }
  // Reading one entry proves the listing works; what that entry is does not matter.
  (void)::readdir(dir);
  ::closedir(dir);
  return FolderProbeOutcome::readable;
}

// None means the visit can go ahead. The flag in the failure is true only for a refused
// permission. The answer holds for the moment of the probe, so a later read can still fail.
std::optional<FolderFailure> user_directory_visit_precheck(const fs::path& folder) {
  const std::string text = util::path_to_text(folder);
  switch (probe_directory_listing(folder)) {
    case FolderProbeOutcome::readable:
      return std::nullopt;
    case FolderProbeOutcome::permission_denied:
      return FolderFailure{permission_denied_user_message(folder), true};
    case FolderProbeOutcome::not_a_folder:
      return FolderFailure{util::format_text("'{}' is not a folder.", text), false};
    case FolderProbeOutcome::not_found:
      return FolderFailure{
          util::format_text("The folder '{}' could not be found. It may have been moved or deleted.", text),
          false};
    case FolderProbeOutcome::other:
      // Leaves the switch for the general message below it.
      break;
  }
  return FolderFailure{
      util::format_text("Could not read the folder '{}'. Try again, or pick a different folder.", text),
      false};
}

FolderFailure read_dir_failure(const fs::path& folder, const std::error_code& error) {
  // Tested first so that a refusal gets the permission message and a true flag; other errors carry
  // the system's own text in parentheses.
  if (should_skip_subdirectory_read_error(error)) return {permission_denied_user_message(folder), true};
  return {util::format_text("We could not read that folder. Check that you can open it in your file "
                            "browser, then try again. ({})",
                            util::system_error_text(error.value())),
          false};
}

std::string permission_denied_user_message(const fs::path& folder) {
  return util::format_text(
      "Could not read '{}' because this user account does not have permission to open that folder.",
      util::path_to_text(folder));
}

// In the generic and system categories the value is an errno number, so it can be tested directly.
// That also catches EPERM, which a comparison with errc::permission_denied alone would miss, as
// that stands for EACCES. Numbers of other categories have their own meanings, so those errors are
// compared by condition.
bool should_skip_subdirectory_read_error(const std::error_code& error) {
  return error.category() == std::generic_category() || error.category() == std::system_category()
             ? is_permission_error(error.value())
             : error == std::errc::permission_denied;
}

}  // namespace folder_access
