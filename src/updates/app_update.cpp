/*
 * Carries an update from an address to a launched installer. begin_install_update resolves and
 * checks the address, looks up the published digest, downloads and compares the file, then builds
 * a shell script and starts it in the background. The script outlives this process and polls its
 * id, so the install begins only once the program has ended; begin_install_update_command
 * therefore asks for the exit last. Steps report failure through their result, while the update
 * log is written on the side and its errors never stop a step.
 */
#include "updates/app_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/catalog.h"
#include "updates/install_kind.h"
#include "core/process.h"
#include "updates/update.h"
#include "util/env.h"
#include "util/file_io.h"
#include "util/plain_name.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/user_folders.h"

namespace app_update {

namespace {

constexpr const char* kNotFromSite = "This update link is not from the official Quarrendel download site.";
// Shared by the digest lookup and the download, so a missing digest and a mismatching file read
// the same to the user.
constexpr const char* kNotVerified = "The update installer could not be verified.";
// Has neither of the suffixes launch_command tests for, so an installer saved under this name is
// opened with xdg-open.
constexpr const char* kFallbackName = "quarrendel-installer";
constexpr std::chrono::seconds kInstallerTimeLimit{3600};

// Built from the home folder alone; XDG_CACHE_HOME moves the update log but not the downloaded
// installers.
fs::path cache_folder(const fs::path& home) { return home / ".cache" / "quarrendel"; }

// Only the path is folded, so the suffix must be passed in lower case.
bool ends_with_ascii_lower(const fs::path& path, std::string_view suffix) {
  return util::ascii_lower(path.native()).ends_with(suffix);
}

// Whether `inner` lies strictly inside `outer`, both made canonical as far as
// they exist.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  // Links are resolved in both paths first, because the comparison below works on path text alone.
  fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  // With outer "/m", an inner "/m/bin/p" gives "bin/p" and counts as inside, while "/n/p" gives
  // "../n/p" and does not. Equal paths give ".", which is refused because the inner path must lie
  // strictly below.
  auto rel = a.lexically_relative(b);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

// RFC 3986's percent-decoding of one path segment; a "%" without two hex
// digits stays as it is.
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist within the text: "%2e" becomes 2 * 16 + 14 = 46, a dot, while a
    // trailing "%2" or a "%2g" is copied unchanged. Decoding is done once, so "%252e" yields
    // "%2e".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// RFC 3986's remove_dot_segments, as the HTTP client resolves the path
// before it sends it.
std::string without_dot_segments(std::string_view path) {
  std::string in(path);
  std::string out;
  // Removes the last segment of the output together with its slash. An empty output stays empty,
  // so surplus ".." segments cannot climb above the root.
  const auto drop_last = [&] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  // Each round takes a prefix off the input, or shortens it to "/", so the loop ends. For
  // "/a/b/../c" the output grows to "/a/b", the "/../" drops it back to "/a" and leaves "/c", and
  // the result is "/a/c".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      // Erases two of the three characters, so the remaining slash starts the next segment.
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.erase(0, 3);
      drop_last();
    } else if (in == "/..") {
      in = "/";
      drop_last();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search skips a leading slash, so a segment moves to the output together with the slash
      // before it.
      const std::size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      const std::size_t cut = next == std::string::npos ? in.size() : next;
      out += in.substr(0, cut);
      in.erase(0, cut);
    }
  }
  return out;
}

// Picks the launch by file suffix and returns shell text, so every path put into it is quoted
// first.
std::string launch_command(const fs::path& installer, const std::optional<fs::path>& running_appimage) {
  const std::string quoted = shell_quote(installer.native());
  if (ends_with_ascii_lower(installer, ".appimage")) {
    const std::string folder = shell_quote(installer.parent_path().native());
    if (running_appimage) {
      const std::string image = shell_quote(running_appimage->native());
      const std::string fresh = shell_quote(running_appimage->native() + ".new");
      // The new image is copied beside the old one and then renamed over it, so a failed copy or
      // chmod leaves the old image as it was. The rename stays within one folder. If any of the
      // three steps fails, the installer's folder is opened instead.
      return util::format_text(
          "if cp -f {} {} && chmod 755 {} && mv -f {} {}; then {} >/dev/null 2>&1 & else xdg-open {}; fi", quoted,
          fresh, fresh, fresh, image, image, folder);
    }
    return "xdg-open " + folder;
  }
  if (ends_with_ascii_lower(installer, ".pkg.tar.zst")) {
    // The program is started again only when pacman succeeds.
    return util::format_text("pkexec pacman -U --noconfirm {} && /usr/bin/quarrendel >/dev/null 2>&1 &", quoted);
  }
  return "xdg-open " + quoted;
}

}  // namespace

std::optional<std::string> allowed_installer_url(std::string_view address, std::string_view base) {
  constexpr std::string_view kScheme = "https://";
  const std::string_view trimmed = util::trim(address);
  if (trimmed.size() < 8 || !trimmed.starts_with(kScheme)) return std::nullopt;
  // The query and fragment are cut off first, so slashes or dots in them are not treated as path
  // segments; they are put back unchanged at the end.
  const std::size_t tail_at = std::min(trimmed.find_first_of("?#"), trimmed.size());
  const std::string_view tail = trimmed.substr(tail_at);
  const std::string_view rest = trimmed.substr(kScheme.size(), tail_at - kScheme.size());
  const std::size_t path_at = std::min(rest.find('/'), rest.size());
  const std::string_view authority = rest.substr(0, path_at);
  const std::string_view path = rest.substr(path_at);
  for (std::string_view segment : util::split(path, '/')) {
    // Segments are split before decoding, so a decoded slash or backslash shows that one written
    // segment would read as several.
    const std::string decoded = percent_decoded(segment);
    if (decoded.find_first_of("/\\") != std::string::npos) return std::nullopt;
    // A plainly written ".." equals its decoded form and passes here, to be resolved below; one
    // spelled with percent codes differs and is refused.
    if ((decoded == "." || decoded == "..") && decoded != segment) return std::nullopt;
  }
  const std::string url = std::string(kScheme) + std::string(authority) + without_dot_segments(path) + std::string(tail);
  if (url == base) return url;
  // The slash after the base is required, since a bare prefix test would also accept a longer host
  // or folder name that merely begins with the base. The test runs on the resolved address, so
  // ".." segments cannot lead out of the base after it.
  if (url.size() > base.size() && std::string_view(url).starts_with(base) && url[base.size()] == '/') return url;
  return std::nullopt;
}

std::optional<fs::path> update_log_file_path(const std::optional<fs::path>& cache_home,
                                             const std::optional<fs::path>& home) {
  const std::optional<fs::path> cache = util::xdg_base_folder(cache_home, home, ".cache");
  if (!cache) return std::nullopt;
  return *cache / "quarrendel" / "quarrendel-update.log";
}

std::optional<fs::path> update_log_file_path() {
  return update_log_file_path(util::env_folder("XDG_CACHE_HOME"), util::home_folder());
}

std::optional<fs::path> written_update_log() {
  std::optional<fs::path> path = update_log_file_path();
  std::error_code ec;
  // An error while looking at the file also counts as no log.
  if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

std::optional<fs::path> update_log_of(const UpdateSite& site) {
  return update_log_file_path(site.cache_home, site.home);
}

void append_update_log(std::string_view line, const std::optional<fs::path>& log) {
  if (!log || !util::create_folders(log->parent_path())) return;
  const fs::path& path = *log;
  // Only the log's last byte says whether its last line was ended.
  char last = '\n';
  // The log is opened separately for reading, as the descriptor used for appending is write-only.
  // When the file is missing, empty or unreadable, last keeps its line feed and no extra one is
  // written.
  if (int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); reader >= 0) {
    struct stat st {};
    if (::fstat(reader, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
    }
    ::close(reader);
  }
  // O_APPEND puts each write at the current end of the file, which matters because the hand-over
  // script appends to the same log.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string text;
  if (last != '\n') text.push_back('\n');
  text += line;
  if (line.empty() || line.back() != '\n') text.push_back('\n');
  // Write errors are ignored: the log never fails a step.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried and a short one continues from done; any other error drops
    // the rest of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void append_update_log(std::string_view line) { append_update_log(line, update_log_file_path()); }

std::string installer_file_name(std::string_view address) {
  std::string_view rest = util::trim(address);
  // The query goes before the last slash is sought, so a slash inside it cannot be mistaken for
  // the start of the name: "d/app.AppImage?from=a/b" gives "app.AppImage".
  std::size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::size_t slash = rest.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // An address ending in a slash has an empty last segment and gets the fallback name.
  if (name.empty() || !util::is_plain_file_name(name)) return kFallbackName;
  return std::string(name);
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::optional<fs::path> appimage_to_replace(const std::optional<std::string>& appimage,
                                            const std::optional<std::string>& appdir,
                                            const std::optional<fs::path>& executable) {
  if (!appimage || appimage->empty() || !appdir || appdir->empty() || !executable) return std::nullopt;
  std::error_code ec;
  fs::path image(*appimage);
  if (!fs::is_regular_file(image, ec)) return std::nullopt;
  // APPIMAGE and APPDIR are inherited by child processes, so they may describe another program's
  // image; the location of the executable shows whether they belong to this one.
  if (!lies_inside(*executable, fs::path(*appdir))) return std::nullopt;
  return image;
}

std::string build_handover_script(const HandOverScript& script) {
  // Signal 0 delivers nothing and only tests whether the process exists, so the loop ends up to
  // about 0.2 seconds after the program is gone.
  std::string out = util::format_text("while kill -0 {} 2>/dev/null; do sleep 0.2; done; ",
                                      static_cast<long long>(script.pid));
  if (script.log_path) {
    std::string line = "[app_update] Launching installer " + script.installer.native();
    // The log line is an argument of printf and not its format, so a percent sign in the
    // installer's path is printed as it is.
    out += util::format_text("printf '%s\\n' {} >> {}; ", shell_quote(line), shell_quote(script.log_path->native()));
  }
  out += launch_command(script.installer, script.running_appimage);
  return out;
}

UpdateSite default_update_site() {
  return UpdateSite{std::string(http_client::default_download_base()), std::nullopt, util::home_folder(),
                    util::env_folder("XDG_CACHE_HOME")};
}

HandOverTarget this_process() {
  HandOverTarget target;
  target.pid = ::getpid();
  target.running_appimage =
      appimage_to_replace(util::env_raw("APPIMAGE"), util::env_raw("APPDIR"), install_kind::running_executable());
  return target;
}

// The address is compared as text with each joined manifest path, so it must already be in its
// resolved form, as begin_install_update passes it.
util::Result<std::string> published_installer_digest(std::string_view address, const UpdateSite& site) {
  const std::string wanted(util::trim(address));
  http_client::DefaultHttpDownloader downloader(site.base_address, site.ca_file);
  auto text = downloader.fetch_text(update::join_downloads_url(update::kManifestFileName, downloader.base_address()));
  if (!text) return util::Error{0, kNotVerified};
  catalog::Catalog manifest = catalog::Catalog::parse(*text);
  auto app = manifest.sections().find("app");
  if (app == manifest.sections().end()) return util::Error{0, kNotVerified};
  for (const auto& [key, value] : app->second) {
    if (!key.starts_with("path_")) continue;
    if (update::join_downloads_url(value, downloader.base_address()) != wanted) continue;
    // The part after the five characters of "path_" links the two keys: "path_x" is paired with
    // "sha256_x". If the digest is missing or malformed, the search goes on to the next matching
    // path.
    auto it = app->second.find("sha256_" + key.substr(5));
    if (it != app->second.end() && util::is_sha256_hex(it->second)) return util::ascii_lower(it->second);
  }
  return util::Error{0, kNotVerified};
}

util::Result<fs::path> download_installer(std::string_view address, const UpdateSite& site,
                                          const std::optional<std::string>& expected_sha256) {
  // The allow check and the download use the same address, its dot
  // segments resolved.
  const std::optional<std::string> allowed = allowed_installer_url(address, site.base_address);
  if (!allowed) return util::Error{0, kNotFromSite};
  const std::string& url = *allowed;
  if (!site.home || site.home->empty()) return util::Error{0, "Could not prepare the update download folder."};
  const fs::path folder = cache_folder(*site.home) / "updates";
  if (!util::create_folders(folder)) return util::Error{0, "Could not prepare the update download folder."};
  // The name comes from the resolved address and is a single plain component, so the file lands
  // directly in the updates folder.
  const fs::path file = folder / installer_file_name(url);

  append_update_log("[app_update] Downloading " + url, update_log_of(site));
  http_client::WholeFetch fetched = http_client::fetch_whole(url, site.ca_file, kInstallerTimeLimit);
  using Outcome = http_client::WholeFetch::Outcome;
  switch (fetched.outcome) {
    case Outcome::client_failed:
      return util::Error{0, "Could not prepare the update download: " + fetched.description};
    case Outcome::no_answer:
      return util::Error{0, "Could not download the update installer. Check your internet connection, then try again."};
    case Outcome::body_failed:
      return util::Error{0, "Could not read the update installer: " + fetched.description};
    case Outcome::answered: break;
  }
  // An error status still counts as an answered fetch and may carry a page as its body, so it is
  // tested before the body is looked at.
  if (fetched.status >= 400 && fetched.status <= 599) {
    return util::Error{0, util::format_text("The download site could not provide the update installer ({}). Try again later.",
                                            http_client::http_status_text(fetched.status))};
  }
  if (fetched.body.empty()) return util::Error{0, "The downloaded update installer was empty. Try again later."};
  // The digest is taken from the bytes in memory before anything is saved, so a mismatch leaves an
  // earlier file of the same name untouched. Both sides are compared in lower case.
  if (expected_sha256 && util::sha256_hex(fetched.body) != util::ascii_lower(*expected_sha256)) {
    return util::Error{0, kNotVerified};
  }
  if (auto saved = util::write_file_atomically(file, fetched.body); !saved) {
    return util::Error{0, "Could not save the update installer: " + saved.error().message};
  }
  if (expected_sha256) {
    // What is handed over is exactly the file that was checked.
    auto reread = util::read_file_bytes(file);
    // A file that cannot be read back is treated like a mismatch and removed, so the failure
    // leaves no unchecked installer to be launched.
    if (!reread || util::sha256_hex(*reread) != util::ascii_lower(*expected_sha256)) {
      std::error_code ec;
      fs::remove(file, ec);
      return util::Error{0, kNotVerified};
    }
  }
  append_update_log("[app_update] Saved installer to " + file.native(), update_log_of(site));
  return file;
}

util::Status schedule_script(const std::string& script) {
  process::ProcessRequest request("/bin/sh");
  // The script already holds quoted words and is quoted once more as a whole; the outer shell
  // removes that layer and the inner one reads the script itself. nohup keeps the script running
  // when the terminal hangs up.
  request.arg("-c").arg("nohup /bin/sh -c " + shell_quote(script) + " >/dev/null 2>&1 &");
  // The outer shell only puts the script in the background and ends at once.
  auto started = process::start_detached(request, std::chrono::seconds(5));
  if (!started) return util::Error{0, "Could not schedule the installer launch: " + started.error().message};
  return util::ok_status();
}

util::Status begin_install_update(std::string_view address, const UpdateSite& site, const HandOverTarget& target) {
  // The resolved address is used for both the digest lookup and the download, so the two cannot
  // refer to different files.
  const std::optional<std::string> url = allowed_installer_url(address, site.base_address);
  if (!url) return util::Error{0, kNotFromSite};
  auto digest = published_installer_digest(*url, site);
  if (!digest) return digest.error();
  auto installer = download_installer(*url, site, *digest);
  if (!installer) return installer.error();
  // Logged before the start, so this line can appear even when scheduling then fails.
  append_update_log(util::format_text("[app_update] Scheduled installer launch after exit (pid={})",
                                      static_cast<long long>(target.pid)),
                    update_log_of(site));
  HandOverScript script;
  script.pid = target.pid;
  script.log_path = update_log_of(site);
  script.installer = *installer;
  script.running_appimage = target.running_appimage;
  return schedule_script(build_handover_script(script));
}

// On failure the error is returned without asking for an exit, so the program stays open and can
// show it.
util::Status begin_install_update_command(std::string_view address, const UpdateSite& site,
                                          const HandOverTarget& target,
                                          const std::function<void(int status)>& request_exit) {
  auto begun = begin_install_update(address, site, target);
  if (!begun) return begun;
  append_update_log("[app_update] Quitting app to run installer", update_log_of(site));
  // Comes last because the waiting script launches nothing until this process ends. Without a
  // callback the script keeps waiting until the program is closed some other way.
  if (request_exit) request_exit(0);
  return util::ok_status();
}

}  // namespace app_update
