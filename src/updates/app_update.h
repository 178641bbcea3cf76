#pragma once
/// The hand-over to an update installer: the installer is downloaded from the
/// maker's site into the updates folder, verified against the digest the site
/// publishes for it, and a detached shell script started that waits for the
/// program to end and then launches it. Every step appends to the update log.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "util/result.h"

namespace app_update {

namespace fs = std::filesystem;

/// The trimmed address with the dot segments of its path resolved ("a/./b",
/// "a/../b"), when it is at least 8 characters long, begins with "https://"
/// and is then the base itself or begins with the base and "/"; none
/// otherwise. A path segment that only reads as a dot segment, or as more
/// than one segment, once decoded ("%2e%2e", "..%2f", a backslash) is refused
/// too: a server may resolve what the check did not see. The download uses
/// exactly the address answered.
std::optional<std::string> allowed_installer_url(std::string_view address,
                                                 std::string_view base = http_client::default_download_base());

/// Where the update log lives: "quarrendel/quarrendel-update.log" in the
/// user's cache folder, which is `cache_home` (XDG_CACHE_HOME) when that is
/// an absolute path, else `.cache` under `home`; none when neither is known.
/// Nothing is made.
std::optional<fs::path> update_log_file_path(const std::optional<fs::path>& cache_home,
                                             const std::optional<fs::path>& home);
/// As above with XDG_CACHE_HOME and the user's home folder now.
std::optional<fs::path> update_log_file_path();

/// The update log when one has been written (a regular file at
/// `update_log_file_path()`); none otherwise. Nothing is made. UI thread.
std::optional<fs::path> written_update_log();

/// Appends one line to the log at `log`, its folder made with its ancestors
/// (0777 before the umask) when missing, with a line feed before it when the
/// log's last line lacks one and after it when the line lacks one. Never
/// fails: every error is ignored, and none does nothing.
void append_update_log(std::string_view line, const std::optional<fs::path>& log);
/// As above with the log of XDG_CACHE_HOME and the user's home folder now.
void append_update_log(std::string_view line);

/// The name an installer is saved under: the last "/" segment of the address
/// without any "?query" or "#fragment"; "quarrendel-installer" when that is
/// empty or not one plain file-name component.
std::string installer_file_name(std::string_view address);

/// The text as one POSIX shell word: in single quotes, each "'" inside
/// written as the four characters "'\''".
std::string shell_quote(std::string_view text);

/// The running AppImage that an AppImage installer may replace: `appimage`
/// names an existing regular file, `appdir` is set and `executable` lies
/// inside it (the program really runs from that image). Otherwise none, and
/// the installer's folder is opened instead.
std::optional<fs::path> appimage_to_replace(const std::optional<std::string>& appimage,
                                            const std::optional<std::string>& appdir,
                                            const std::optional<fs::path>& executable);

/// What the hand-over script needs.
struct HandOverScript {
  /// The program's process id; the script waits until it is gone.
  pid_t pid = 0;
  /// The update log; none leaves the script's own log line out.
  std::optional<fs::path> log_path;
  /// The saved, verified installer.
  fs::path installer;
  /// The running AppImage to replace (see `appimage_to_replace`).
  std::optional<fs::path> running_appimage;
};

/// The script: wait for the process, log the launch, then replace the running
/// AppImage, install a pacman package, or open the file (or, for an AppImage
/// that may not replace anything, its folder) with the desktop's handler.
/// Every inserted value is quoted with `shell_quote`.
std::string build_handover_script(const HandOverScript& script);

/// Where the installer comes from and where update files go.
struct UpdateSite {
  /// The download base (no trailing "/").
  std::string base_address;
  /// Replaces the system trust store (a local test server); none in production.
  std::optional<fs::path> ca_file;
  /// The home folder below which the downloaded installers lie (and the
  /// update log, without `cache_home`); none when unknown.
  std::optional<fs::path> home;
  /// XDG_CACHE_HOME: the cache folder that holds the update log instead.
  std::optional<fs::path> cache_home{};
};

/// The update log of a site's folders (`update_log_file_path`).
std::optional<fs::path> update_log_of(const UpdateSite& site);

/// The maker's site, the system trust store, the user's home folder and
/// XDG_CACHE_HOME now.
UpdateSite default_update_site();

/// The process that hands over, and the AppImage it may replace.
struct HandOverTarget {
  pid_t pid = 0;
  std::optional<fs::path> running_appimage;
};

/// This process: its id, and `appimage_to_replace` of APPIMAGE, APPDIR and
/// the running executable.
HandOverTarget this_process();

/// The SHA-256 digest the site's versions manifest publishes for the
/// installer at `address`: the `[app]` key "sha256_…" beside the "path_…" key
/// whose joined address is `address`. Fails with "The update installer could
/// not be verified." when the manifest cannot be fetched or names no valid
/// digest for it. Blocks for the fetch.
util::Result<std::string> published_installer_digest(std::string_view address, const UpdateSite& site);

/// Downloads the installer into `.cache/quarrendel/updates` below the home
/// folder and answers the saved file. With `expected_sha256`, a body that does
/// not match is not written, and the saved file is read back and checked
/// again (a mismatch removes it); both fail with "The update installer could
/// not be verified.". Other failures answer the user's sentence of each step.
/// Blocks (at most 3600 s for the whole request); pool thread.
util::Result<fs::path> download_installer(std::string_view address, const UpdateSite& site,
                                          const std::optional<std::string>& expected_sha256);

/// Starts `/bin/sh -c "nohup /bin/sh -c <script> >/dev/null 2>&1 &"` detached
/// (standard streams on /dev/null) and does not wait for the script. Fails
/// with "Could not schedule the installer launch: {}".
util::Status schedule_script(const std::string& script);

/// Refuses an address off the site, fetches the published digest, downloads
/// and verifies the installer, logs the scheduling and starts the script for
/// `target`. Nothing is scheduled after any failure. Pool thread.
util::Status begin_install_update(std::string_view address, const UpdateSite& site,
                                  const HandOverTarget& target);

/// The command's work: `begin_install_update`, then on success logs
/// "[app_update] Quitting app to run installer" and calls `request_exit(0)`.
util::Status begin_install_update_command(std::string_view address, const UpdateSite& site,
                                          const HandOverTarget& target,
                                          const std::function<void(int status)>& request_exit);

}  // namespace app_update
