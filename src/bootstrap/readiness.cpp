/*
 * Reports for the built-in catalog's helpers whether they can be run and from where. Both walks
 * cut a tool section's name down to the helper name, then give that name and the default bundle
 * root to the path resolver and to the readiness check. The verifying walk leaves out sections
 * with nothing to download here and folds the answers into one flag. The listing walk keeps every
 * section and also starts each ready helper to read its version.
 */
#include "bootstrap/readiness.h"

#include "bootstrap/probe.h"
#include "bootstrap/versions.h"
#include "core/catalog.h"
#include "core/helper.h"
#include "core/tool_paths.h"
#include "util/path_text.h"

namespace bootstrap {

QUARRENDEL_JSON_RECORD(BootstrapVerifyEntry, name, resolved, path)
QUARRENDEL_JSON_RECORD(BootstrapVerifyResult, ok, tools)
QUARRENDEL_JSON_RECORD(HelperToolEntry, name, found, path, version)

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
    // Cutting five characters is valid because tool_sections() returns only names that begin with
    // "tool.", so "tool.gs" becomes "gs".
    entry.name = section.substr(5);
    auto bundle_root = tool_paths::default_bundle_root();
    entry.path = util::path_to_text(tool_paths::resolve_tool_binary(entry.name, bundle_root));
    entry.resolved = helper::helper_program_is_ready(entry.name, bundle_root);
    result.ok = result.ok && entry.resolved;
    result.tools.push_back(std::move(entry));
  }
  return result;
}

std::vector<HelperToolEntry> list_helper_tools_blocking(std::chrono::milliseconds time_limit) {
  std::vector<HelperToolEntry> list;
  for (const std::string& section : catalog::builtin_catalog().tool_sections()) {
    HelperToolEntry entry;
    entry.name = section.substr(5);
    const auto bundle_root = tool_paths::default_bundle_root();
    std::filesystem::path program = tool_paths::resolve_tool_binary(entry.name, bundle_root);
    entry.found = helper::helper_program_is_ready(entry.name, bundle_root);
    // A ready helper can still resolve to just its bare name; without this lookup the list would
    // show "gs" instead of a file.
    if (entry.found && program == std::filesystem::path(entry.name)) {
      // The copy the runner would start for the bare name.
      if (auto copy = process::program_on_search_path(program)) program = *copy;
    }
    entry.path = util::path_to_text(program);
    if (entry.found) {
      auto run = process::run_process_capture(
          process::ProcessRequest(program).arg(probe::version_argument_for(entry.name)), time_limit);
      // A failed start or a timeout leaves the version empty, while the helper stays listed as
      // found.
      if (run && !run->timed_out) entry.version = probe::parse_tool_version_from_stdout(run->stdout);
    }
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace bootstrap
