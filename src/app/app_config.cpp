/*
 * Supplies the window list, the page's address and policy, and the checks on what may be opened
 * outside the page. Local paths and web addresses take separate routes: a path is resolved and
 * compared with a list of roots that the caller passes in, while an address is judged by its
 * prefix alone. Nothing is cached, so each call to build the roots asks for the folders again.
 */
#include "app/app_config.h"

#include <system_error>

#include "util/path_text.h"
#include "util/text.h"
#include "util/user_folders.h"

namespace app_config {

std::vector<WindowConfig> windows() { return {WindowConfig{}}; }

std::string app_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kScheme) + "://" + kHost + "/" + std::string(path);
}

bool is_app_origin(std::string_view uri) {
  std::string prefix = std::string(kScheme) + "://" + kHost;
  if (!util::starts_with_ignore_ascii_case(uri, prefix)) return false;
  std::string_view rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

const char* content_security_policy() {
  // Inline style attributes stay allowed: screens are markup strings whose
  // bars and swatches set sizes and colours in place; inline script does not.
  return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "font-src 'self'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
         "form-action 'none'; frame-src 'none'; frame-ancestors 'none'; object-src 'none'";
}

std::vector<fs::path> open_path_roots() {
  std::vector<fs::path> roots;
  if (auto home = util::home_folder()) roots.push_back(*home);
  for (auto kind : {util::UserFolder::desktop, util::UserFolder::documents,
                    util::UserFolder::downloads}) {
    // A folder that cannot be determined is left out; the temporary folder is added regardless, so
    // the list is never empty.
    if (auto folder = util::user_folder(kind)) roots.push_back(*folder);
  }
  roots.push_back(util::temporary_folder());
  return roots;
}

namespace {

// Links resolved for the part that exists, ".." folded lexically for the rest,
// so "$HOME/../etc" and a link out of the home folder both land outside.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) return path.lexically_normal();
  return out.lexically_normal();
}

}  // namespace

util::Status check_open_path(const fs::path& path, const std::vector<fs::path>& roots) {
  auto refuse = [&] {
    return util::Status(util::Error{
        EACCES, util::format_text("Opening '{}' is not allowed: it is outside the folders this "
                                  "window may open.",
                                  util::path_to_text(path))});
  };
  if (!path.is_absolute()) return refuse();
  fs::path target = resolved(path);
  for (const auto& root : roots) {
    // A relative root would depend on the current directory, so it is skipped.
    if (!root.is_absolute()) continue;
    fs::path base = resolved(root);
    // Both sides were resolved the same way, so a root that is itself a link still matches.
    // Equality is excluded: a root cannot be opened, only what lies below it.
    if (util::path_starts_with(target, base) && !util::path_equal(target, base)) {
      return util::ok_status();
    }
  }
  return refuse();
}

bool url_allowed_for_opener(std::string_view url) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    // The size test refuses a bare prefix such as "mailto:".
    if (util::starts_with_ignore_ascii_case(url, prefix) && url.size() > prefix.size()) return true;
  }
  return false;
}

}  // namespace app_config
