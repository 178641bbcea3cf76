#pragma once
/// Version rules of helper provisioning and the needs-work rule. Pure
/// functions of their arguments, apart from the file checks of
/// `tool_needs_work`. Any thread.

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog.h"

namespace bootstrap::versions {

/// Compares two dot-separated versions part by part: parts that both read as
/// unsigned 64-bit numbers (optional "+", leading zeros allowed) by value,
/// others as bytes; a missing part counts as "0". An empty text or
/// "development" on either side compares equal.
std::strong_ordering compare_dot_separated_release_versions(std::string_view a, std::string_view b);

/// The first of `release_version`, `version`, `release` of the section that is
/// present and not empty; none when all three are missing or empty.
std::optional<std::string> tool_comparable_version(const catalog::Catalog& catalog, std::string_view section);

/// The section's value of this platform's zip key, as it stands; none when the
/// key is missing.
std::optional<std::string> zip_rule_for_tool(const catalog::Catalog& catalog, std::string_view section);

/// The remote text unchanged when it is present and not blank; otherwise the
/// built-in text.
std::string effective_versions_ini(std::string_view builtin_text, const std::optional<std::string>& remote_text);

/// Whether the helper of `section` must be downloaded (again): it has a
/// download path here, its system copy was not accepted, and its cached file
/// is missing, empty, or recorded older than the catalog's version in
/// `installed`. Reads the file system.
bool tool_needs_work(const std::filesystem::path& cache_root, const catalog::Catalog& catalog,
                     const catalog::Catalog& installed, std::string_view section, bool use_system);

/// The catalog's tool sections, sorted, that need work; `use_system` gives
/// each section's use-system flag (the probe's decision).
std::vector<std::string> needs_work_list(const std::filesystem::path& cache_root, const catalog::Catalog& catalog,
                                         const catalog::Catalog& installed,
                                         const std::function<bool(std::string_view section)>& use_system);

/// True when a catalog path value means "never downloaded here" ("false" in
/// any letter case).
bool is_disabled_path(std::string_view path);

}  // namespace bootstrap::versions
