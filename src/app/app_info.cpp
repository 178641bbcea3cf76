/*
 * Gathers the program's identity and default folders into one record. The folders are looked up
 * anew on each call, and a missing desktop folder leads to a fallback, not an error.
 */
#include "app/app_info.h"

#include "app/app_config.h"
#include "core/support.h"
#include "util/path_text.h"
#include "util/user_folders.h"

namespace app_info {

QUARRENDEL_JSON_RECORD(AppInfo, name, version, platform, support_directory, default_save_folder,
                       default_download_folder, e2e_mode)

std::filesystem::path default_save_folder() {
  // Order matters: desktop first, then downloads, then "outputs" under the support folder, which
  // is only named here, not created.
  if (auto desktop = util::user_folder(util::UserFolder::desktop)) return *desktop;
  if (auto downloads = util::user_folder(util::UserFolder::downloads)) return *downloads;
  return support::support_root_directory() / "outputs";
}

std::filesystem::path default_download_folder() {
  if (auto downloads = util::user_folder(util::UserFolder::downloads)) return *downloads;
  // Reached without a downloads folder, so the result is normally the desktop, or "outputs" if
  // that is missing too.
  return default_save_folder();
}

util::Result<AppInfo> get_app_info() {
  AppInfo info;
  info.name = app_config::kProductName;
  info.version = app_config::kVersion;
  info.platform = "linux";
  info.support_directory = util::path_to_text(support::support_root_directory());
  info.default_save_folder = util::path_to_text(default_save_folder());
  info.default_download_folder = util::path_to_text(default_download_folder());
  info.e2e_mode = false;
  return info;
}

}  // namespace app_info
