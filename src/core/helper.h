#pragma once
/// Helper readiness and the two helper commands the page may call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog.h"
#include "util/json.h"
#include "util/result.h"

namespace helper {

/// How one helper resolves, as the page sees it.
struct HelperResolution {
  std::string name;
  std::string catalog_section;
  std::optional<std::string> bundled_relative_path;
  std::string cache_path;
  std::optional<std::string> download_url;
  bool system_eligible = false;
  std::optional<std::string> resolved_path;
};

/// All keys in declaration order, absent values as null.
util::Json to_json(const HelperResolution& resolution);

/// The tool section names of the built-in catalog.
struct CatalogSnapshot {
  std::vector<std::string> tool_sections;
};

/// The bare JSON list of section names.
util::Json to_json(const CatalogSnapshot& snapshot);

/// The file to start for helper `name`, found without starting anything: its
/// resolved executable when that is an existing regular file, or, when it
/// resolved to the bare name, the first executable regular file of that name
/// in the folders of PATH (as a run would find it). None when neither is
/// there. Reads the environment and the disk; any thread.
std::optional<std::filesystem::path> ready_helper_program(std::string_view name,
                                                          const std::filesystem::path& bundle_root);

/// Whether helper `name` can be run: `ready_helper_program` finds a file.
bool helper_program_is_ready(std::string_view name, const std::filesystem::path& bundle_root);

/// The resolution record of `name` against `catalog` (resolution itself always
/// uses the built-in catalog).
HelperResolution resolve_helper(const catalog::Catalog& catalog, std::string_view name,
                                const std::filesystem::path& bundle_root);

/// Command body of `get_helper_resolution` (UI thread): `resolve_helper` of the
/// built-in catalog. A name that is not one plain file-name component is
/// refused with a message.
util::Result<HelperResolution> get_helper_resolution(std::string_view name,
                                                     const std::filesystem::path& bundle_root);

/// Command body of `get_catalog_snapshot` (UI thread); never fails.
util::Result<CatalogSnapshot> get_catalog_snapshot();

}  // namespace helper
