#pragma once
/// The fixed configuration the window runs under: identity, the one window,
/// the page's origin and security policy, and the scope of the opener (which
/// local paths and which addresses the page may hand to the desktop). No GTK
/// here, so the rules are tested headless.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_info.h"
#include "util/result.h"

namespace app_config {

namespace fs = std::filesystem;

inline constexpr const char* kProductName = "Quarrendel";
inline constexpr const char* kExecutableName = "quarrendel";
inline constexpr const char* kVersion = build_info::kVersion;
inline constexpr const char* kIdentifier = "com.pellamire.quarrendel";
inline constexpr const char* kAuthor = "Pellamire";

/// The page is served under quarrendel://app/ so that it has an origin of its
/// own (local storage persists, and nothing else shares it).
inline constexpr const char* kScheme = "quarrendel";
inline constexpr const char* kHost = "app";

/// The one window.
struct WindowConfig {
  std::string label = "main";
  std::string title = kProductName;
  std::string start_path = "index.html";
  int width = 1440;
  int height = 900;
  int min_width = 820;
  int min_height = 620;
  bool resizable = true;
  bool drops_enabled = true;       ///< files dropped on the window reach the page
  bool private_browsing = false;   ///< off, so local storage persists
  bool zoom_shortcuts = false;
};

/// The window list: exactly the window "main".
std::vector<WindowConfig> windows();

/// "quarrendel://app/" followed by `path` without its leading "/".
std::string app_url(std::string_view path);
/// Whether `uri` has the app's scheme and host (letter case of both ignored).
bool is_app_origin(std::string_view uri);

/// The Content-Security-Policy sent with every served file: only the app's
/// own scripts, styles, fonts and images; no frames, no plug-ins, no forms.
const char* content_security_policy();

/// The folders below which `open_path` may open anything (home, desktop,
/// documents, downloads, temporary folder), as the desktop defines them now.
std::vector<fs::path> open_path_roots();

/// Success when `path` (absolute; "." and ".." and links resolved as far as it
/// exists) lies strictly below one of `roots`; otherwise the refusal text.
util::Status check_open_path(const fs::path& path, const std::vector<fs::path>& roots);

/// Whether the opener may hand `url` to the desktop: "http://", "https://",
/// "mailto:" and "tel:" addresses only (scheme letter case ignored).
bool url_allowed_for_opener(std::string_view url);

}  // namespace app_config
