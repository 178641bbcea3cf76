/*
 * Decides from the environment and one file system lookup whether GSettings must keep to memory.
 */
#include "shell/settings_backend.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "util/env.h"
#include "util/text.h"

namespace shell {

bool session_bus_reachable(const char* bus_address, const char* runtime_dir) {
  if (bus_address && !util::is_blank(bus_address)) return true;
  if (!runtime_dir || !*runtime_dir) return false;
  std::string socket = std::string(runtime_dir) + "/bus";
  struct stat info {};
  // `stat` follows links, so a link to a socket counts, while a missing entry or a plain file does
  // not.
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void choose_settings_backend() {
  const char* chosen = std::getenv("GSETTINGS_BACKEND");
  // An empty value counts as unset and may be overwritten below.
  if (chosen && *chosen) return;
  const std::optional<std::filesystem::path> runtime_dir = util::env_folder("XDG_RUNTIME_DIR");
  if (session_bus_reachable(std::getenv("DBUS_SESSION_BUS_ADDRESS"), runtime_dir ? runtime_dir->c_str() : nullptr)) {
    return;
  }
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

}  // namespace shell
