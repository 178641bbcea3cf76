/*
 * Answers whether the helpers behind media downloads are usable, and turns the answers into JSON.
 * Each check first asks whether the program it needs is ready. The cookie check then makes one
 * yt-dlp run, with the same runtime and cookie arguments a download gets, and sorts its end into
 * success, blocked cookies or unfinished. Failures come back as ordinary results with `ok` false,
 * and nothing is kept between calls.
 */
#include "tools/download/media_checks.h"

#include <filesystem>

#include "core/helper.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "util/env.h"
#include "util/text.h"

namespace tools::media_checks {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCheckUnfinished = "The browser sign-in check did not finish successfully.";

// Drops `browser` unless `blocked` is set, so a failure names a browser only when its cookies
// could not be read.
MediaAccessCheckResult failed_check(std::string summary, std::string detail, bool blocked = false,
                                    std::string browser = {}) {
  return MediaAccessCheckResult{false, std::move(summary), std::move(detail), blocked,
                                blocked ? std::move(browser) : std::string()};
}

}  // namespace

util::Json to_json(const MediaAccessCheckResult& result) {
  util::Json json = util::Json::object();
  json["ok"] = result.ok;
  json["summary"] = result.summary;
  json["detail"] = result.detail;
  json["cookie_access_blocked"] = result.cookie_access_blocked;
  json["blocked_browser"] = result.blocked_browser;
  return json;
}

util::Json to_json(const MediaCookieBrowserScan& scan) {
  util::Json json = util::Json::object();
  util::Json browsers = util::Json::array();
  // Keeps the detection order: the first entry is the one "auto" resolves to.
  for (const auto& browser : scan.browsers) browsers.push_back(media_download::to_json(browser));
  json["browsers"] = std::move(browsers);
  json["env_override_active"] = scan.env_override_active;
  return json;
}

MediaAccessCheckResult check_media_js_runtime() {
  if (helper::helper_program_is_ready("bun", tool_paths::default_bundle_root())) {
    return MediaAccessCheckResult{true, "The sign-in helper is ready.", "", false, ""};
  }
  return failed_check("The sign-in helper is not ready yet.", "Run setup from Settings to download required tools.");
}

MediaAccessCheckResult check_media_browser_cookies(std::string_view cookies_browser,
                                                   std::chrono::milliseconds time_limit) {
  const fs::path bundle_root = tool_paths::default_bundle_root();
  if (!helper::helper_program_is_ready("yt-dlp", bundle_root)) {
    return failed_check("yt-dlp is not ready yet.", "Run setup from Settings first.");
  }
  // Needed only to name the browser in a failure; the argument builder below resolves the choice
  // again itself. Without an override, "auto" with Chromium and Firefox folders present gives
  // "chromium", and "none" gives an empty string.
  const std::string browser =
      media_download::resolve_cookies_browser_for_ytdlp(cookies_browser).value_or(std::string());

  process::ProcessRequest request(tool_paths::resolve_tool_binary("yt-dlp", bundle_root));
  media_download::append_ytdlp_extractor_args(request.args, cookies_browser);
  request.arg("--simulate").arg("--skip-download").arg("--no-warnings").arg(kCookieCheckVideoPage);
  request.cwd = fs::path(".");

  // A stopped check ends like any other unfinished run below.
  auto run = process::run_process_stream(request, nullptr, nullptr, time_limit);
  // There is no stderr to read in this case, so the error's own message is classified instead.
  if (!run) {
    const std::string& reason = run.error().message;
    bool blocked = media_download::is_browser_cookie_access_error(reason);
    return failed_check(kCheckUnfinished, reason, blocked, browser);
  }
  // The exit code is optional; a run that ended without one is judged by its stderr below.
  if (run->code && *run->code == 0) {
    return MediaAccessCheckResult{true, "Quarrendel can read sign-in information from your browser.", "", false, ""};
  }
  std::string error(util::trim(run->stderr));
  // A run stopped while silent still gets a detail to show.
  if (error.empty()) error = "The check did not finish.";
  if (media_download::is_browser_cookie_access_error(error)) {
    return failed_check("Quarrendel could not read sign-in information from your browser.",
                        "Close your browser completely and run this check again.", true, browser);
  }
  return failed_check(kCheckUnfinished, error);
}

MediaCookieBrowserScan detect_media_cookie_browsers() {
  MediaCookieBrowserScan scan;
  scan.browsers = media_download::detect_cookie_browsers();
  auto value = util::env_text(media_download::kCookiesBrowserVariable);
  // A blank variable does not count, matching how the browser is resolved; "off" does count,
  // though it selects no browser.
  scan.env_override_active = value && !util::trim(*value).empty();
  return scan;
}

}  // namespace tools::media_checks
