/*
 * Turns the text of a versions manifest into an answer about updates. The remote path fetches the
 * text through a downloader, `check_for_update` parses it and compares versions, and
 * `installer_key` picks the manifest entry that suits the install kind. The shorter overloads fill
 * in this machine's probe result, the build's version or the default download base, then hand over
 * to the full ones. Nothing is kept between calls.
 */
#include "updates/update.h"

#include "core/build_info.h"
#include "core/catalog.h"
#include "util/text.h"

namespace update {

namespace {

std::string arch_key(std::string_view stem) {
  return std::string(stem) + std::string(catalog::platform_arch());
}

// A leading minus is turned away before parsing, and a piece that does not parse becomes 0, so an
// odd version still compares instead of failing the check.
uint32_t semver_piece(std::string_view piece) {
  if (piece.empty() || piece.front() == '-') return 0;
  return util::parse_u32(piece).value_or(0);
}

}  // namespace

// The names stand in the struct's declaration order, which is the key order `to_json` promises.
QUARRENDEL_JSON_RECORD(UpdateCheckResult, current_version, latest_version, update_available, installer_path,
                       reached_site, message)

std::string join_downloads_url(std::string_view relative, std::string_view base) {
  std::string_view rest = util::trim(relative);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // A path such as " //linux/a.deb " ends up as the base plus "/linux/a.deb", while "/" or blank
  // text gives the empty text rather than the bare base.
  if (rest.empty()) return {};
  return std::string(base) + "/" + std::string(rest);
}

std::string installer_key(const install_kind::LinuxInstallInfo& info) {
  using install_kind::PackageKind;
  if (info.appimage_path) return arch_key("path_linux_appimage_");
  if (info.package_kind == PackageKind::appimage) return arch_key("path_linux_appimage_");
  // Tested before the build marks, so a deb or rpm build that pacman lists gets the pacman
  // installer.
  if (info.pacman) return arch_key("path_linux_pacman_");
  if (info.package_kind == PackageKind::rpm) return arch_key("path_linux_rpm_");
  if (info.package_kind == PackageKind::debian) return arch_key("path_linux_");
  // Only unknown, msi and nsis builds get this far. A dpkg list outranks `rpm`, and with neither
  // the plain key is the fallback.
  if (!info.dpkg && info.rpm) return arch_key("path_linux_rpm_");
  return arch_key("path_linux_");
}

util::Result<UpdateManifest> parse_update_manifest(std::string_view text,
                                                   const install_kind::LinuxInstallInfo& info) {
  catalog::Catalog manifest = catalog::Catalog::parse(text);
  UpdateManifest out;
  // The name is looked up first, so a text lacking both entries reports the missing name.
  auto name = manifest.value("app", "name");
  if (!name) return util::Error{0, "Manifest is missing [app] name."};
  auto version = manifest.value("app", "version");
  if (!version) return util::Error{0, "Manifest is missing [app] version."};
  out.name = *name;
  out.version = *version;
  // A missing installer entry is no error: the new version can still be announced, just without a
  // download.
  out.installer = manifest.value("app", installer_key(info));
  return out;
}

util::Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  return parse_update_manifest(text, install_kind::probe_linux());
}

std::array<uint32_t, 3> semver_parts(std::string_view text) {
  std::array<uint32_t, 3> parts{0, 0, 0};
  auto pieces = util::split(text, '.');
  for (std::size_t i = 0; i < pieces.size() && i < 3; ++i) parts[i] = semver_piece(pieces[i]);
  return parts;
}

util::Result<UpdateCheckResult> check_for_update(std::string_view manifest_text, std::string_view current,
                                                 const install_kind::LinuxInstallInfo& info,
                                                 std::string_view base_address) {
  auto manifest = parse_update_manifest(manifest_text, info);
  if (!manifest) return manifest.error();
  UpdateCheckResult result;
  result.current_version = std::string(current);
  result.latest_version = manifest->version;
  // Arrays compare element by element as numbers, so 1.10.0 is newer than 1.9.3 although it sorts
  // lower as text. An equal or older manifest version gives false.
  result.update_available = semver_parts(manifest->version) > semver_parts(current);
  if (manifest->installer) {
    std::string joined = join_downloads_url(*manifest->installer, base_address);
    // A blank installer entry leaves the field unset, so callers see "none" and not an empty
    // address.
    if (!joined.empty()) result.installer_path = std::move(joined);
  }
  return result;
}

util::Result<UpdateCheckResult> check_for_update(std::string_view manifest_text, std::string_view current) {
  return check_for_update(manifest_text, current, install_kind::probe_linux(), http_client::default_download_base());
}

std::optional<std::string> fetch_remote_update_manifest(http_client::HttpDownloader& downloader) {
  auto text = downloader.fetch_text(join_downloads_url(kManifestFileName, downloader.base_address()));
  // A blank reply is treated like a failed fetch; parsed, it would surface as a missing name
  // instead.
  if (!text || util::is_blank(*text)) return std::nullopt;
  return std::move(text).value();
}

std::optional<std::string> fetch_remote_update_manifest() {
  http_client::DefaultHttpDownloader downloader;
  return fetch_remote_update_manifest(downloader);
}

util::Result<UpdateCheckResult> check_update(std::string_view manifest_text) {
  return check_for_update(manifest_text, build_info::kVersion);
}

util::Result<UpdateCheckResult> check_update_remote(http_client::HttpDownloader& downloader,
                                                    const install_kind::LinuxInstallInfo& info) {
  std::optional<std::string> text = fetch_remote_update_manifest(downloader);
  if (!text) {
    // The built-in catalog names this very version: reading it would claim
    // the latest release without having asked anyone.
    UpdateCheckResult unreachable;
    unreachable.current_version = build_info::kVersion;
    // This goes back as a successful result, so callers have to look at `reached_site`. A manifest
    // that did arrive but lacks its name or version comes back as an Error instead.
    unreachable.reached_site = false;
    unreachable.message = kCouldNotCheck;
    return unreachable;
  }
  // The installer is joined to the downloader's own base, so it points at the same site the
  // manifest came from.
  return check_for_update(*text, build_info::kVersion, info, downloader.base_address());
}

util::Result<UpdateCheckResult> check_update_remote() {
  http_client::DefaultHttpDownloader downloader;
  return check_update_remote(downloader, install_kind::probe_linux());
}

}  // namespace update
