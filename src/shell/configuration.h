#pragma once
/// The application configuration, built once at start-up on a thread of its
/// own: identity, the window list, the embedded page files, the policy the
/// page runs under and where the web view keeps its storage.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/embedded_assets.h"
#include "util/result.h"

namespace shell {

namespace fs = std::filesystem;

struct ShellConfiguration {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::vector<app_config::WindowConfig> windows;
  const embedded_assets::AssetTable* assets = nullptr;
  std::string content_security_policy;
  /// Local storage and other web data persist here between runs.
  fs::path web_data_directory;
  fs::path web_cache_directory;
};

/// The program's configuration. Throws when the embedded page lacks its entry
/// file. Touches no file.
ShellConfiguration build_configuration();

/// Stack size of the configuration thread: 8 MiB.
inline constexpr std::size_t kConfigurationStackBytes = 8u * 1024u * 1024u;

/// Runs `build` on a new named thread with an 8 MiB stack and waits for it.
/// Errors: the thread could not be made ("unable to create thread with 8MiB
/// stack: " and the system's reason), or `build` threw (the application
/// context failed during its creation, with the reason).
util::Result<ShellConfiguration> build_configuration_on_thread(
    const std::function<ShellConfiguration()>& build);

}  // namespace shell
