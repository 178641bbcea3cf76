#pragma once
/// What the page learns about the program at start: name, version, platform,
/// where the program keeps its files and the default output folder.

#include <filesystem>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace app_info {

/// The answer of `get_app_info`.
struct AppInfo {
  std::string name;               ///< "Quarrendel"
  std::string version;            ///< "1.2.0"
  std::string platform;           ///< "linux"
  std::string support_directory;  ///< the support folder as text (U+FFFD for bad bytes)
  std::string default_save_folder;
  std::string default_download_folder;  ///< where downloads from links go unless the user chose a folder
  bool e2e_mode = false;          ///< always false
};

/// All keys, in declaration order.
util::Json to_json(const AppInfo& info);

/// The desktop folder, else the downloads folder, else "outputs" in the
/// support folder. Nothing is checked or created. Any thread.
std::filesystem::path default_save_folder();

/// The downloads folder as xdg-user-dirs names it (else "Downloads" in the
/// home folder when that exists), else `default_save_folder`. Any thread.
std::filesystem::path default_download_folder();

/// Body of `get_app_info`; reads no file of the program's own and cannot fail.
util::Result<AppInfo> get_app_info();

}  // namespace app_info
