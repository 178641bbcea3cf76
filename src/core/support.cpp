#include "core/support.h"

#include "util/env.h"
#include "util/user_folders.h"

namespace support {

namespace fs = std::filesystem;

fs::path support_root_directory() {
  // Used untrimmed: a value with spaces at its ends names that very folder.
  if (auto dir = util::env_text_not_blank("QUARRENDEL_ACTIVITY_DIR")) return fs::path(*dir);
  if (auto data = util::xdg_base_folder("XDG_DATA_HOME", ".local/share")) return *data / "Quarrendel";
  // Only an account that no home folder names at all lands here.
  return fs::path(".") / ".local" / "share" / "Quarrendel";
}

fs::path instance_locks_directory() { return support_root_directory() / "instances"; }

fs::path tool_cache_root() { return support_root_directory() / "downloaded-tools" / "linux"; }

}  // namespace support
