/*
 * Turns a helper's name into the path to start, trying a fixed series of places and taking the
 * first that passes its check. The name is vetted before any path is built from it, then doubles
 * as the key of its "tool." section in the built-in catalog and the installed-versions file. That
 * file sits in the same cache folder as the downloaded helpers, so both follow the support folder
 * when it moves.
 */
#include "core/tool_paths.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "core/support.h"
#include "util/env.h"
#include "util/file_io.h"
#include "util/plain_name.h"
#include "util/text.h"

namespace tool_paths {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstalledVersionsFile = "quarrendel-installed-versions.ini";

// The error_code overload turns a failed lookup into false instead of an exception; a symlink
// counts by its target.
bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A zero-byte file in the cache is what an interrupted download leaves.
bool is_non_empty_regular_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  auto size = fs::file_size(p, ec);
  // On failure file_size returns the largest value, so size > 0 alone would accept the file; ec
  // must be tested too.
  return !ec && size > 0;
}

}  // namespace

fs::path default_bundle_root() {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fs::path(".");
    // readlink cuts a long path silently and adds no terminator. A count equal to the buffer size,
    // such as 4096 of 4096, may therefore be a cut path, and the read is repeated with 8192 bytes.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  fs::path exe(buf);
  fs::path parent = exe.parent_path();
  if (parent.empty()) return fs::path(".");
  return parent;
}

bool force_bundled_tools() {
  auto v = util::env_raw("QUARRENDEL_FORCE_BUNDLED_TOOLS");
  return v && (*v == "true" || *v == "yes" || *v == "1");
}

bool should_use_system_tool(const catalog::Catalog& catalog, std::string_view section) {
  if (force_bundled_tools()) return false;
  auto eligible = catalog.value(section, "system_eligible");
  if (!eligible || !util::equals_ignore_ascii_case(*eligible, "true")) return false;
  auto text = util::read_text_file(support::tool_cache_root() / kInstalledVersionsFile);
  if (!text) return false;
  auto system = catalog::Catalog::parse(*text).value(section, "system");
  return system && util::equals_ignore_ascii_case(*system, "true");
}

fs::path resolve_tool_binary(std::string_view name, const fs::path& bundle_root) {
  // The name is joined onto folders below; anything but one plain component
  // could point outside them.
  if (!util::is_plain_file_name(name)) return fs::path();
  const std::string file(name);
  const std::string section = "tool." + file;

  if (auto dir = util::env_text_not_blank("QUARRENDEL_TOOLS_DIR")) {
    fs::path candidate = fs::path(*dir) / file;
    if (is_existing_file(candidate)) return candidate;
  }

  const catalog::Catalog builtin = catalog::builtin_catalog();
  // A catalog path of "false" in any letter case means no bundled path, so it is not joined onto
  // the bundle root.
  if (auto rel = builtin.platform_path(section); rel && !util::equals_ignore_ascii_case(*rel, "false")) {
    fs::path candidate = bundle_root / *rel;
    if (is_existing_file(candidate)) return candidate;
  }

  // Returned without an existence check. Forcing bundled tools skips only this step; the final
  // fallback still gives the bare name.
  if (should_use_system_tool(builtin, section)) return fs::path(file);

  if (fs::path candidate = bundle_root / "tools" / file; is_existing_file(candidate)) return candidate;

  // The section maps back to the plain name, so "tool.ffmpeg" is looked up as "ffmpeg" directly in
  // the cache root.
  if (auto cached = tool_dest_path(support::tool_cache_root(), section);
      cached && is_non_empty_regular_file(*cached))
    return *cached;

  return fs::path(file);
}

std::optional<fs::path> tool_dest_path(const fs::path& cache_root, std::string_view section) {
  constexpr std::string_view kToolPrefix = "tool.";
  if (!section.starts_with(kToolPrefix)) return std::nullopt;
  std::string_view name = section.substr(kToolPrefix.size());
  // Section names can come from a downloaded manifest; only a plain name may
  // become a place inside the cache.
  if (!util::is_plain_file_name(name)) return std::nullopt;
  return cache_root / std::string(name);
}

}  // namespace tool_paths
