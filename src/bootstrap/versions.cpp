#include "bootstrap/versions.h"

#include "util/plain_name.h"

namespace bootstrap::versions {

std::optional<std::filesystem::path> tool_dest_path(const std::filesystem::path& cache_root,
                                                    std::string_view section) {
  constexpr std::string_view prefix = "tool.";
  if (!section.starts_with(prefix)) return std::nullopt;
  std::string_view name = section.substr(prefix.size());
  // Section names can come from a downloaded manifest; only a plain name may
  // become a place inside the cache.
  if (!util::is_plain_file_name(name)) return std::nullopt;
  return cache_root / std::string(name);
}

}  // namespace bootstrap::versions
