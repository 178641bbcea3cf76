#include "core/support.h"

#include "util/env.h"

namespace support {

namespace fs = std::filesystem;

fs::path support_root_directory() {
  // Used untrimmed: a value with spaces at its ends names that very folder.
  if (auto dir = util::env_text_not_blank("QUARRENDEL_ACTIVITY_DIR")) return fs::path(*dir);
  if (auto xdg = util::env_raw("XDG_DATA_HOME")) return fs::path(*xdg) / "Quarrendel";
  fs::path home = ".";
  if (auto h = util::env_raw("HOME"))
    home = *h;
  else if (auto p = util::env_raw("USERPROFILE"))
    home = *p;
  return home / ".local" / "share" / "Quarrendel";
}

fs::path instance_locks_directory() { return support_root_directory() / "instances"; }

fs::path tool_cache_root() { return support_root_directory() / "downloaded-tools" / "linux"; }

}  // namespace support
