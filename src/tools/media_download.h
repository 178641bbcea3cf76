#pragma once
/// The media downloader's yt-dlp settings: which browser's sign-in cookies
/// yt-dlp may read, and the runtime and cookie arguments every yt-dlp call
/// carries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tools::media_download {

/// One installed browser whose cookies yt-dlp can read.
struct DetectedBrowser {
  std::string ytdlp_key;
  std::string label;
};

/// Keys `ytdlp_key`, `label`.
util::Json to_json(const DetectedBrowser& browser);

/// The variable that, when not blank, chooses the cookie browser for every call.
inline constexpr const char* kCookiesBrowserVariable = "QUARRENDEL_YTDLP_COOKIES_BROWSER";

/// The browsers found under the home folder (Google Chrome, Chromium, Firefox,
/// in that order); empty without a known home folder. Any thread.
std::vector<DetectedBrowser> detect_cookie_browsers();

/// `detect_cookie_browsers` against the given home folder (none: empty list).
std::vector<DetectedBrowser> detect_cookie_browsers_in(const std::optional<std::filesystem::path>& home);

/// Appends the browser when `folder` is a directory (links followed) and no
/// entry with `key` is listed yet.
void push_unique_browser(std::vector<DetectedBrowser>& browsers, const std::filesystem::path& folder,
                         std::string_view key, std::string_view label);

/// The browser key handed to yt-dlp for the choice `cookies_browser`, or none:
/// a non-blank override variable decides alone ("off", "none", "false" turn
/// cookies off); else "none" is none, empty or "auto" the first detected
/// browser, anything else the trimmed text itself.
std::optional<std::string> resolve_cookies_browser_for_ytdlp(std::string_view cookies_browser);

/// Appends the script-runtime arguments (when bun is ready) and the cookie
/// arguments (when a browser is chosen) to `args`.
void append_ytdlp_extractor_args(std::vector<std::string>& args, std::string_view cookies_browser);

/// Whether `text` (a yt-dlp error or a system error) says the browser's
/// cookie store could not be read.
bool is_browser_cookie_access_error(std::string_view text);

}  // namespace tools::media_download
