/*
 * Works out, for one helper name, where its program would come from and whether it can be started
 * now. ready_helper_program decides this from the resolved path, and resolve_helper uses the
 * answer to choose whether the record it fills from the catalog carries a path. The name is
 * checked in get_helper_resolution alone; the other functions use it as given.
 */
#include "core/helper.h"

#include <system_error>

#include "core/process.h"
#include "core/support.h"
#include "core/tool_paths.h"
#include "util/path_text.h"
#include "util/plain_name.h"
#include "util/text.h"

namespace helper {

namespace fs = std::filesystem;

QUARRENDEL_JSON_RECORD(HelperResolution, name, catalog_section, bundled_relative_path, cache_path, download_url,
                       system_eligible, resolved_path)

// By hand: the snapshot is written as its list alone.
util::Json to_json(const CatalogSnapshot& snapshot) { return util::json_field(snapshot.tool_sections); }

std::optional<fs::path> ready_helper_program(std::string_view name, const fs::path& bundle_root) {
  fs::path resolved = tool_paths::resolve_tool_binary(name, bundle_root);
  if (resolved.empty()) return std::nullopt;
  // A bare name is started through the search path, so a file of that name in
  // the working folder says nothing about it.
  if (resolved.native() == name) return process::program_on_search_path(resolved);
  std::error_code ec;
  // With the error_code form a missing file or an unreadable folder simply answers false instead
  // of throwing.
  if (!fs::is_regular_file(resolved, ec)) return std::nullopt;
  return resolved;
}

bool helper_program_is_ready(std::string_view name, const fs::path& bundle_root) {
  return ready_helper_program(name, bundle_root).has_value();
}

HelperResolution resolve_helper(const catalog::Catalog& catalog, std::string_view name,
                                const fs::path& bundle_root) {
  HelperResolution r;
  r.name = std::string(name);
  r.catalog_section = "tool." + r.name;
  r.bundled_relative_path = catalog.platform_path(r.catalog_section);
  r.cache_path = util::path_to_text(support::tool_cache_root() / r.name);
  // A catalog value of "false" yields no download address, though bundled_relative_path still
  // carries that text.
  if (r.bundled_relative_path && *r.bundled_relative_path != "false")
    r.download_url = std::string(QUARRENDEL_DOWNLOAD_BASE) + "/" + *r.bundled_relative_path;
  auto eligible = catalog.value(r.catalog_section, "system_eligible");
  r.system_eligible = eligible && util::equals_ignore_ascii_case(*eligible, "true");
  fs::path resolved = tool_paths::resolve_tool_binary(name, bundle_root);
  // When the name resolved to itself, this holds the bare name, not the file found on the search
  // path.
  if (helper_program_is_ready(name, bundle_root)) r.resolved_path = util::path_to_text(resolved);
  return r;
}

util::Result<HelperResolution> get_helper_resolution(std::string_view name, const fs::path& bundle_root) {
  // The name becomes a part of the cache path, so a separator in it could lead out of the cache
  // folder.
  if (!util::is_plain_file_name(name))
    return util::Error{0, util::format_text("'{}' is not a valid helper name.", name)};
  return resolve_helper(catalog::builtin_catalog(), name, bundle_root);
}

util::Result<CatalogSnapshot> get_catalog_snapshot() {
  return CatalogSnapshot{catalog::builtin_catalog().tool_sections()};
}

}  // namespace helper
