// The INI reader behind the built-in catalog, the versions manifest from the
// download site and the installed-versions file, with the version rules that
// read its values.
#include "bootstrap/versions.h"
#include "core/catalog.h"
#include "core/tool_paths.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const catalog::Catalog parsed = catalog::Catalog::parse(text);
  // The built-in catalog is parsed once: its cost is not the input's.
  static const catalog::Catalog builtin = catalog::builtin_catalog();
  const std::string effective = bootstrap::versions::effective_versions_ini(catalog::builtin_catalog_text(), std::string(text));
  const catalog::Catalog manifest = effective == catalog::builtin_catalog_text() ? builtin : catalog::Catalog::parse(effective);

  for (const std::string& section : parsed.tool_sections()) {
    (void)tool_paths::tool_dest_path("/nonexistent-cache", section);
    (void)bootstrap::versions::zip_rule_for_tool(parsed, section);
    if (auto path = parsed.platform_path(section)) (void)bootstrap::versions::is_disabled_path(*path);
    const auto mine = bootstrap::versions::tool_comparable_version(parsed, section);
    const auto theirs = bootstrap::versions::tool_comparable_version(builtin, section);
    const auto other = bootstrap::versions::tool_comparable_version(manifest, section);
    if (mine && theirs) (void)bootstrap::versions::compare_dot_separated_release_versions(*mine, *theirs);
    if (mine && other) {
      // The order must be a real order: a version equals itself, and swapping
      // the sides reverses the answer.
      if (bootstrap::versions::compare_dot_separated_release_versions(*mine, *mine) != 0) fuzz::contract_broken();
      const auto ab = bootstrap::versions::compare_dot_separated_release_versions(*mine, *other);
      const auto ba = bootstrap::versions::compare_dot_separated_release_versions(*other, *mine);
      if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) fuzz::contract_broken();
    }
  }
  for (const auto& [name, keys] : parsed.sections()) {
    for (const auto& [key, value] : keys) {
      if (parsed.value(name, key) != value) fuzz::contract_broken();
    }
  }
  return 0;
}
