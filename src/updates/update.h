#pragma once
/// The update check: the `[app]` section of the maker's versions manifest,
/// compared with the running version, and the installer that fits the way
/// this copy was installed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "updates/install_kind.h"
#include "util/json.h"
#include "util/result.h"

namespace update {

/// The versions manifest, directly below the download base.
inline constexpr const char* kManifestFileName = "quarrendel-versions.ini";

/// The relative path trimmed and without leading "/", after the base and one
/// "/"; the empty text when nothing is left. Nothing else is examined.
std::string join_downloads_url(std::string_view relative,
                               std::string_view base = http_client::default_download_base());

/// What the check reads of the manifest's `[app]` section.
struct UpdateManifest {
  std::string name;
  std::string version;
  /// The relative path of the installer for this copy; none when the
  /// manifest names none for its install kind.
  std::optional<std::string> installer;
};

/// The answer of the update commands.
struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  /// The installer's full download address; none (null) when there is none.
  std::optional<std::string> installer_path;
  /// False when the download site could not be reached or answered an error:
  /// then no version is claimed and `message` says so (a check worth trying
  /// again).
  bool reached_site = true;
  std::string message;
};

/// The answer of a remote check that did not get the manifest.
inline constexpr const char* kCouldNotCheck = "Could not check for updates. Check your connection and try again.";

/// Keys in declaration order, an absent installer as null.
util::Json to_json(const UpdateCheckResult& result);

/// The `[app]` key of the installer for an install kind, first matching row
/// wins: AppImage path or AppImage build, pacman, RPM build, Debian build,
/// (other kinds) no dpkg list and `rpm` owns the executable, else the plain
/// Debian key. The keys carry this build's architecture word.
std::string installer_key(const install_kind::LinuxInstallInfo& info);

/// Reads name, version and this copy's installer from `[app]`. Fails with
/// "Manifest is missing [app] name." / "Manifest is missing [app] version.".
util::Result<UpdateManifest> parse_update_manifest(std::string_view text,
                                                   const install_kind::LinuxInstallInfo& info);
/// As above with the machine's own install kind (may run `rpm`).
util::Result<UpdateManifest> parse_update_manifest(std::string_view text);

/// Major, minor and patch of a dotted version; a piece that is missing or is
/// not a plain unsigned 32-bit decimal (optional "+") reads as 0.
std::array<uint32_t, 3> semver_parts(std::string_view text);

/// Compares the manifest's version with `current` and joins the installer to
/// `base_address`. The manifest's messages are passed on.
util::Result<UpdateCheckResult> check_for_update(std::string_view manifest_text, std::string_view current,
                                                 const install_kind::LinuxInstallInfo& info,
                                                 std::string_view base_address);
/// As above with the machine's install kind and the build's download base.
util::Result<UpdateCheckResult> check_for_update(std::string_view manifest_text, std::string_view current);

/// The manifest text from `downloader`'s site; none when the fetch failed or
/// the text is blank. Blocks for the fetch; never the UI thread.
std::optional<std::string> fetch_remote_update_manifest(http_client::HttpDownloader& downloader);
/// As above from the maker's site.
std::optional<std::string> fetch_remote_update_manifest();

/// Body of `check_update` (UI thread; no network).
util::Result<UpdateCheckResult> check_update(std::string_view manifest_text);

/// Body of `check_update_remote` against `downloader`'s site: the fetched
/// manifest compared, or, when none came, the answer with `reached_site`
/// false, no latest version and `kCouldNotCheck`. Pool thread.
util::Result<UpdateCheckResult> check_update_remote(http_client::HttpDownloader& downloader,
                                                    const install_kind::LinuxInstallInfo& info);
/// As above against the maker's site and this machine's install kind.
util::Result<UpdateCheckResult> check_update_remote();

}  // namespace update
