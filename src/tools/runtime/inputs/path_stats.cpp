/*
 * Adds up st_size over the paths that stat reports as regular files; a path listed twice counts
 * twice.
 */
#include "tools/runtime/inputs/path_stats.h"

#include <sys/stat.h>

namespace tools::path_stats {

uint64_t stat_paths(const std::vector<fs::path>& paths) {
  uint64_t total = 0;
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace tools::path_stats
