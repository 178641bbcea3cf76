#include "bootstrap/readiness.h"

#include "bootstrap/versions.h"
#include "core/catalog.h"
#include "core/helper.h"
#include "core/tool_paths.h"
#include "util/path_text.h"

namespace bootstrap {

QUARRENDEL_JSON_RECORD(BootstrapVerifyEntry, name, resolved, path)
QUARRENDEL_JSON_RECORD(BootstrapVerifyResult, ok, tools)

BootstrapVerifyResult verify_helpers_ready_blocking() {
  const catalog::Catalog builtin = catalog::builtin_catalog();
  BootstrapVerifyResult result;
  result.ok = true;
  for (const std::string& section : builtin.tool_sections()) {
    // Only what the set-up could have put in place is reported; on a platform
    // with no download paths the list is empty.
    auto path = builtin.platform_path(section);
    if (!path || versions::is_disabled_path(*path)) continue;
    BootstrapVerifyEntry entry;
    entry.name = section.substr(5);
    auto bundle_root = tool_paths::default_bundle_root();
    entry.path = util::path_to_text(tool_paths::resolve_tool_binary(entry.name, bundle_root));
    entry.resolved = helper::helper_program_is_ready(entry.name, bundle_root);
    result.ok = result.ok && entry.resolved;
    result.tools.push_back(std::move(entry));
  }
  return result;
}

}  // namespace bootstrap
