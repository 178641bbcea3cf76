#pragma once
/// Putting downloaded helpers in place in the helper cache, and the
/// installed-versions file that records what the cache holds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog.h"
#include "util/result.h"

namespace bootstrap {

/// The installed-versions file in the helper cache.
inline constexpr const char* kInstalledVersionsFile = "quarrendel-installed-versions.ini";

/// The helper's name in messages: the section less one leading "tool.".
std::string helper_display_name(std::string_view section);

/// The digest the maker publishes for the section's file on this platform
/// (key "sha256_linux_<arch>"), lower-cased; none when it is missing or not 64
/// hexadecimal characters.
std::optional<std::string> published_digest(const catalog::Catalog& catalog, std::string_view section);

/// Checks every name of `catalog` that will become part of a path or an
/// address: helper names, archive rules and download paths must be plain
/// file-name components (paths: "/"-separated ones). The error is a sentence
/// naming the offending value.
util::Status check_catalog_names(const catalog::Catalog& catalog);

/// Installs the downloaded `bytes` of the helper of `section` into
/// `cache_root`: as the file itself when `zip_rule` is absent, empty or
/// "false", else by unpacking the zip archive into the cache root ("true" in
/// any letter case) or into the folder the rule names. Nothing is written
/// unless the bytes match `expected_sha256`; files are replaced atomically and
/// an archive is unpacked into a fresh folder first, so a failure leaves the
/// previous helper whole. The error is a sentence naming the helper. Blocks
/// (may run `unzip`); any thread.
util::Status install_tool_bytes(const std::filesystem::path& cache_root, std::string_view section,
                                std::string_view bytes, const std::optional<std::string>& zip_rule,
                                const std::optional<std::string>& expected_sha256);

/// The installed-versions text for `catalog` and the current probe decisions:
/// per recorded tool section, sorted, "[section]", "version=", optionally
/// "system=true" and "system_version=", and one empty line.
std::string installed_state_text(const catalog::Catalog& catalog);

/// Rewrites the installed-versions file in `cache_root` atomically; false when
/// it could not be written.
bool write_installed_state(const std::filesystem::path& cache_root, const catalog::Catalog& catalog);

}  // namespace bootstrap
