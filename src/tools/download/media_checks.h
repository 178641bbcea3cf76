#pragma once
/// The media downloader's preparation commands: is the script runtime ready,
/// can yt-dlp read a browser's sign-in cookies, which browsers are installed.
/// None of them touches a job.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tools/download/media_download.h"
#include "util/json.h"

namespace tools::media_checks {

/// The answer of both checks; every outcome is one of these, never an error.
struct MediaAccessCheckResult {
  bool ok = false;
  std::string summary;
  std::string detail;
  bool cookie_access_blocked = false;
  std::string blocked_browser;
};

/// All five keys in declaration order.
util::Json to_json(const MediaAccessCheckResult& result);

/// The browser scan the page reads at every start.
struct MediaCookieBrowserScan {
  std::vector<media_download::DetectedBrowser> browsers;
  bool env_override_active = false;
};

/// Keys `browsers`, `env_override_active`.
util::Json to_json(const MediaCookieBrowserScan& scan);

/// The public video page the browser check asks yt-dlp to simulate.
inline constexpr const char* kCookieCheckVideoPage = "https://www.youtube.com/watch?v=jNQXAC9IVRw";

/// Command body of `check_media_js_runtime`: whether bun is ready. Blocks
/// while `which` runs; meant for the blocking pool.
MediaAccessCheckResult check_media_js_runtime();

/// How long the browser check lets yt-dlp run before it is stopped.
inline constexpr std::chrono::milliseconds kCookieCheckTimeLimit{std::chrono::seconds(120)};

/// Command body of `check_media_browser_cookies`: runs yt-dlp in simulate
/// mode with the cookie choice `cookies_browser` and classifies its end. A
/// yt-dlp still running after `time_limit` is stopped and the check did not
/// finish; meant for the blocking pool.
MediaAccessCheckResult check_media_browser_cookies(std::string_view cookies_browser,
                                                   std::chrono::milliseconds time_limit = kCookieCheckTimeLimit);

/// Command body of `detect_media_cookie_browsers` (UI thread); never fails.
MediaCookieBrowserScan detect_media_cookie_browsers();

}  // namespace tools::media_checks
