#include "bootstrap/readiness.h"

#include <unistd.h>

#include <string_view>

#include "bootstrap/probe.h"
#include "bootstrap/versions.h"
#include "core/catalog.h"
#include "core/helper.h"
#include "core/tool_paths.h"
#include "util/env.h"
#include "util/path_text.h"

namespace bootstrap {

QUARRENDEL_JSON_RECORD(BootstrapVerifyEntry, name, resolved, path)
QUARRENDEL_JSON_RECORD(BootstrapVerifyResult, ok, tools)
QUARRENDEL_JSON_RECORD(HelperToolEntry, name, found, path, version)

namespace {

// The copy the system would start for a bare name: the first executable
// regular file of that name on the search path.
std::optional<std::filesystem::path> on_search_path(const std::string& name) {
  const std::optional<std::string> search = util::env_raw("PATH");
  if (!search) return std::nullopt;
  std::string_view rest = *search;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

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

std::vector<HelperToolEntry> list_helper_tools_blocking(std::chrono::milliseconds time_limit) {
  std::vector<HelperToolEntry> list;
  for (const std::string& section : catalog::builtin_catalog().tool_sections()) {
    HelperToolEntry entry;
    entry.name = section.substr(5);
    const auto bundle_root = tool_paths::default_bundle_root();
    std::filesystem::path program = tool_paths::resolve_tool_binary(entry.name, bundle_root);
    entry.found = helper::helper_program_is_ready(entry.name, bundle_root);
    if (entry.found && program == std::filesystem::path(entry.name)) {
      if (auto copy = on_search_path(entry.name)) program = *copy;
    }
    entry.path = util::path_to_text(program);
    if (entry.found) {
      auto run = process::run_process_capture(
          process::ProcessRequest(program).arg(probe::version_argument_for(entry.name)), time_limit);
      if (run && !run->timed_out) entry.version = probe::parse_tool_version_from_stdout(run->stdout);
    }
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace bootstrap
