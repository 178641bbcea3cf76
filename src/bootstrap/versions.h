#pragma once
/// Version rules of helper provisioning and the place of a helper in the cache.

#include <filesystem>
#include <optional>
#include <string_view>

namespace bootstrap::versions {

/// `cache_root` joined with `section` less its "tool." prefix; none when the
/// section does not begin with "tool." (case-sensitive) or the rest is not one
/// plain file-name component.
std::optional<std::filesystem::path> tool_dest_path(const std::filesystem::path& cache_root,
                                                    std::string_view section);

}  // namespace bootstrap::versions
