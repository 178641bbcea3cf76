/*
 * Decides which browser's cookies yt-dlp reads and builds the extra arguments for its command
 * line. Building the arguments asks for a browser key, which comes from the override variable,
 * then from the caller's choice, and last from a search of the home folder. That search only tests
 * whether profile folders exist, so a listed browser may still have cookies that cannot be read.
 * The code keeps no state between calls.
 */
#include "tools/media_download.h"

#include <algorithm>
#include <system_error>

#include "helper.h"
#include "tool_paths.h"
#include "util/env.h"
#include "util/text.h"
#include "util/user_folders.h"

namespace tools::media_download {

namespace fs = std::filesystem;

namespace {

// `folder` is relative to the home folder. `key` can end up as the value of
// --cookies-from-browser, so it must be a name yt-dlp knows.
struct KnownBrowser {
  const char* folder;
  const char* key;
  const char* label;
};

// Order matters: "auto" takes the first one found.
constexpr KnownBrowser kKnownBrowsers[] = {
    {".config/google-chrome", "chrome", "Google Chrome"},
    {".config/chromium", "chromium", "Chromium"},
    {".mozilla/firefox", "firefox", "Firefox"},
};

}  // namespace

util::Json to_json(const DetectedBrowser& browser) {
  util::Json json = util::Json::object();
  json["ytdlp_key"] = browser.ytdlp_key;
  json["label"] = browser.label;
  return json;
}

void push_unique_browser(std::vector<DetectedBrowser>& browsers, const fs::path& folder, std::string_view key,
                         std::string_view label) {
  // With an error code passed in, a folder that is missing or cannot be examined counts as not
  // found instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  bool listed = std::any_of(browsers.begin(), browsers.end(),
                            [&](const DetectedBrowser& b) { return b.ytdlp_key == key; });
  if (listed) return;
  browsers.push_back(DetectedBrowser{std::string(key), std::string(label)});
}

std::vector<DetectedBrowser> detect_cookie_browsers_in(const std::optional<fs::path>& home) {
  std::vector<DetectedBrowser> browsers;
  if (!home) return browsers;
  for (const KnownBrowser& known : kKnownBrowsers) {
    push_unique_browser(browsers, *home / known.folder, known.key, known.label);
  }
  return browsers;
}

std::vector<DetectedBrowser> detect_cookie_browsers() { return detect_cookie_browsers_in(util::home_folder()); }

std::optional<std::string> resolve_cookies_browser_for_ytdlp(std::string_view cookies_browser) {
  // The override is read once per decision, so a variable that changes
  // meanwhile cannot give a half-old answer.
  if (auto override_value = util::env_text(kCookiesBrowserVariable)) {
    std::string chosen(util::trim(*override_value));
    if (!chosen.empty()) {
      // Only this folded copy is compared: " Off " turns cookies off, while "firefox:Work" is
      // handed on with its capitals, which a profile name may need.
      std::string folded = util::ascii_lower(chosen);
      if (folded == "off" || folded == "none" || folded == "false") return std::nullopt;
      return chosen;
    }
  }
  std::string chosen(util::trim(cookies_browser));
  std::string folded = util::ascii_lower(chosen);
  if (folded == "none") return std::nullopt;
  // With only the Chromium and Firefox folders present, " AUTO " gives "chromium", the earlier
  // table row.
  if (folded.empty() || folded == "auto") {
    auto found = detect_cookie_browsers();
    if (found.empty()) return std::nullopt;
    return found.front().ytdlp_key;
  }
  return chosen;
}

void append_ytdlp_extractor_args(std::vector<std::string>& args, std::string_view cookies_browser) {
  const fs::path bundle_root = tool_paths::default_bundle_root();
  if (helper::helper_program_is_ready("bun", bundle_root)) {
    // yt-dlp starts bun itself; we only tell it where bun is.
    fs::path bun = tool_paths::resolve_tool_binary("bun", bundle_root);
    // Each option and its value are separate elements, so the pairs must stay adjacent and in this
    // order.
    args.emplace_back("--js-runtimes");
    args.push_back("bun:" + bun.string());
    args.emplace_back("--remote-components");
    args.emplace_back("ejs:npm");
  }
  if (auto browser = resolve_cookies_browser_for_ytdlp(cookies_browser)) {
    args.emplace_back("--cookies-from-browser");
    args.push_back(*browser);
  }
}

bool is_browser_cookie_access_error(std::string_view text) {
  const std::string folded = util::ascii_lower(text);
  // The text is lower-cased first, so every needle must be written in lower case.
  auto has = [&](const char* needle) { return folded.find(needle) != std::string::npos; };
  if (has("could not copy") && has("cookie")) return true;
  return has("cookie database") || has("permission denied") || has("operation not permitted") ||
         has("database is locked");
}

}  // namespace tools::media_download
