#pragma once
/// Where a helper program's executable is: override folder, bundle, system
/// copy, bundle tools folder, download cache, else the bare name. Nothing is
/// cached; every call reads the environment and the file system again. Safe to
/// call from any thread.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/catalog.h"

namespace tool_paths {

/// The folder holding the running executable; "." when it cannot be learned.
std::filesystem::path default_bundle_root();

/// The executable to start for helper `name` (a plain file name such as
/// "ffmpeg"): an existing regular file, or the bare name for the search path.
/// A name that is not one plain file-name component is never looked up and
/// gives the empty path (which no check counts as ready). Never fails.
std::filesystem::path resolve_tool_binary(std::string_view name, const std::filesystem::path& bundle_root);

/// Whether the system's copy of the helper of `section` ("tool.ffmpeg") is to
/// be used: not forced off by QUARRENDEL_FORCE_BUNDLED_TOOLS, eligible in
/// `catalog`, and recorded with system=true in the installed-versions file.
bool should_use_system_tool(const catalog::Catalog& catalog, std::string_view section);

/// True when QUARRENDEL_FORCE_BUNDLED_TOOLS is exactly "true", "yes" or "1".
bool force_bundled_tools();

/// `cache_root` joined with `section` less its "tool." prefix; none when the
/// section does not begin with "tool." (case-sensitive) or the rest is not one
/// plain file-name component.
std::optional<std::filesystem::path> tool_dest_path(const std::filesystem::path& cache_root,
                                                    std::string_view section);

}  // namespace tool_paths
