/*
 * Turns downloaded bytes into files in the helper cache and writes the text that records the
 * helpers' versions. install_tool_bytes picks the plain-file or the archive way from the zip rule,
 * and both pass through verify_digest before the download itself is stored. An archive then goes
 * through the entry check, a staging folder, the unzip program and a scan for links before its
 * top-level entries are moved into place. Failures come back as sentences, and once the staging
 * folder exists each return is preceded by its removal.
 */
#include "bootstrap/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "bootstrap/archive.h"
#include "bootstrap/probe.h"
#include "bootstrap/versions.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/plain_name.h"
#include "util/sha256.h"
#include "util/utf8.h"
#include "util/text.h"

namespace bootstrap {

namespace fs = std::filesystem;

namespace {

// A missing or malformed digest is refused just like a mismatch. The expected text is lower-cased
// for the comparison, so the letter case in the catalog does not matter.
util::Status verify_digest(const std::string& name, std::string_view bytes,
                           const std::optional<std::string>& expected) {
  if (!expected || !util::is_sha256_hex(*expected))
    return util::plain_error(util::format_text("The download for {} has no published digest.", name));
  if (util::sha256_hex(bytes) != util::ascii_lower(*expected))
    return util::plain_error(util::format_text("The downloaded file for {} did not match its published digest.", name));
  return util::ok_status();
}

// lstat keeps the chmod off the target of a symbolic link; a missing path or a folder is left
// alone. chmod sets 0755 whatever the umask is.
void mark_executable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(path.c_str(), 0755);
}

// Also true when the walk ends with an error: a tree that could not be listed to its end is
// treated as one that holds a link. The iterator does not follow links to folders by default, so
// the walk stays inside `folder`.
bool holds_symbolic_link(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec)) return true;
  }
  return static_cast<bool>(ec);
}

// Puts `from` at `to`, replacing what is there. A file over a file is one
// rename; where a folder is involved on either side the two are exchanged in
// one step and the old one removed afterwards.
int replace_entry(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0) {
    // Only "nothing there" leads to the plain rename; after another lstat error the type of the
    // target is unknown, so the error is returned.
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  struct stat src {};
  if (::lstat(from.c_str(), &src) != 0) return errno;
  if (!S_ISDIR(st.st_mode) && !S_ISDIR(src.st_mode))
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  // rename cannot put a file over a folder or a folder over one that is not empty, hence the
  // exchange.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) return errno;
  std::error_code ec;
  // After the exchange `from` names the old entry, so this deletes what was replaced. The error is
  // dropped because the new entry is already in place.
  fs::remove_all(from, ec);
  return 0;
}

int move_entries(const fs::path& staging, const fs::path& target) {
  std::error_code ec;
  std::vector<fs::path> entries;
  // The paths are gathered before the first move, since the renames change the folder being
  // listed. Only the top level is listed: a staged folder "lib" takes the place of the whole "lib"
  // in the target and is not merged with it.
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return ec.value();
  for (const fs::path& entry : entries) {
    if (int e = replace_entry(entry, target / entry.filename()); e != 0) return e;
  }
  return 0;
}

// Expects bytes whose digest has been verified. The order matters: entry names are judged before
// anything is written, and the unpacked tree is judged before any of it reaches the target.
util::Status install_archive(const fs::path& cache_root, std::string_view section, const std::string& name,
                             std::string_view bytes, const fs::path& target) {
  using Verdict = archive::ArchiveCheck::Verdict;
  archive::ArchiveCheck check = archive::check_zip_entries(bytes);
  if (check.verdict == Verdict::unreadable)
    return util::plain_error(util::format_text("The downloaded file for {} was not a valid archive.", name));
  if (check.verdict == Verdict::unsafe_entry) {
    return util::plain_error(util::format_text(
        "The downloaded archive for {} holds an entry that would be unpacked outside its folder ({}).", name,
        util::decode_utf8_lossy(check.entry)));
  }

  // "tool.abc" is saved as "tool_abc.download.zip".
  std::string archive_name(section);
  for (char& c : archive_name)
    if (c == '.') c = '_';
  fs::path archive_path = cache_root / (archive_name + ".download.zip");
  if (auto saved = util::write_file_atomically(archive_path, bytes, 0600); !saved)
    return util::plain_error(
        util::format_text("Could not save the download for {} ({}).", name, saved.error().message));

  util::create_folders(target);
  // Unpacked beside the cache first, so a failed unpack leaves the helpers
  // that are in place now as they are.
  std::string staging_template = (cache_root / ".unpack-XXXXXX").string();
  // mkdtemp fills in the X's in the string itself, so the staging path can only be built
  // afterwards. The folder lies inside the cache root because rename and exchange fail across file
  // systems.
  if (::mkdtemp(staging_template.data()) == nullptr) {
    // Kept first, because unlink may overwrite errno.
    int e = errno;
    ::unlink(archive_path.c_str());
    return util::plain_error(
        util::format_text("Could not save the download for {} ({}).", name, util::system_error_text(e)));
  }
  fs::path staging(staging_template);
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };

  // With -o unzip overwrites without asking, so a name that occurs twice does not leave it waiting
  // for an answer.
  auto run = process::run_process_capture(process::ProcessRequest("unzip")
                                              .arg("-q")
                                              .arg("-o")
                                              .arg(util::path_to_text(archive_path))
                                              .arg("-d")
                                              .arg(util::path_to_text(staging)));
  ::unlink(archive_path.c_str());
  if (!run) {
    cleanup();
    return util::plain_error(util::format_text("Could not start the archive extractor ({}).", run.error().message));
  }
  // A run that ended without an exit code counts as failed, like one with a nonzero code.
  if (!run->code || *run->code != 0) {
    cleanup();
    std::string_view detail = util::trim(run->stderr);
    if (detail.empty()) return util::plain_error("The downloaded archive could not be unpacked.");
    return util::plain_error(util::format_text("The downloaded archive could not be unpacked ({}).", detail));
  }
  // Looks at what unzip really wrote, whereas the earlier check went by the host and mode fields
  // in the archive's directory.
  if (holds_symbolic_link(staging)) {
    cleanup();
    return util::plain_error(util::format_text(
        "The downloaded archive for {} holds an entry that would be unpacked outside its folder ({}).", name,
        "a link"));
  }
  if (int e = move_entries(staging, target); e != 0) {
    cleanup();
    return util::plain_error(
        util::format_text("Could not save the download for {} ({}).", name, util::system_error_text(e)));
  }
  cleanup();
  return util::ok_status();
}

}  // namespace

std::string helper_display_name(std::string_view section) {
  if (section.starts_with("tool.")) section.remove_prefix(5);
  return std::string(section);
}

// A malformed digest is answered like a missing one; handed on to install_tool_bytes, either makes
// verify_digest refuse the download.
std::optional<std::string> published_digest(const catalog::Catalog& catalog, std::string_view section) {
  auto value = catalog.value(section, "sha256_linux_" + std::string(catalog::platform_arch()));
  if (!value || !util::is_sha256_hex(*value)) return std::nullopt;
  return util::ascii_lower(*value);
}

util::Status check_catalog_names(const catalog::Catalog& catalog) {
  for (const std::string& section : catalog.tool_sections()) {
    std::string name = helper_display_name(section);
    if (!util::is_plain_file_name(name))
      return util::plain_error(util::format_text("The helper list names a helper that is not allowed ({}).", section));
    // Empty, "false" and "true" are switches and not folder names, so only other values must pass
    // as a plain name.
    if (auto rule = versions::zip_rule_for_tool(catalog, section);
        rule && !rule->empty() && *rule != "false" && !util::equals_ignore_ascii_case(*rule, "true") &&
        !util::is_plain_file_name(*rule)) {
      return util::plain_error(
          util::format_text("The helper list gives {} an archive folder that is not allowed ({}).", name, *rule));
    }
    if (auto path = catalog.platform_path(section); path && !path->empty() && !versions::is_disabled_path(*path)) {
      // Split first, because each component is judged alone and the "/" between them is allowed.
      for (std::string_view part : util::split(*path, '/')) {
        if (!util::is_plain_file_name(part)) {
          return util::plain_error(
              util::format_text("The helper list gives {} a download path that is not allowed ({}).", name, *path));
        }
      }
    }
  }
  return util::ok_status();
}

util::Status install_tool_bytes(const fs::path& cache_root, std::string_view section, std::string_view bytes,
                                const std::optional<std::string>& zip_rule,
                                const std::optional<std::string>& expected_sha256) {
  const std::string name = helper_display_name(section);
  auto dest = tool_paths::tool_dest_path(cache_root, section);
  if (!dest) return util::plain_error(util::format_text("Unknown install destination for {}.", name));

  // An absent rule counts as "false". So "" and "false" store the bytes as the file itself, "TRUE"
  // unpacks into the cache root, and "abc" unpacks into the folder "abc" below it.
  const std::string rule = zip_rule.value_or("false");
  const bool plain_file = rule.empty() || rule == "false";
  const bool into_root = !plain_file && util::equals_ignore_ascii_case(rule, "true");
  // The rule names a folder inside the cache; it may come from the page.
  if (!plain_file && !into_root && !util::is_plain_file_name(rule))
    return util::plain_error(util::format_text("The archive folder for {} is not allowed ({}).", name, rule));

  util::create_folders(dest->parent_path());
  if (bytes.empty()) return util::plain_error(util::format_text("The downloaded file for {} was empty.", name));

  if (plain_file) {
    if (auto verified = verify_digest(name, bytes, expected_sha256); !verified) return verified;
    if (auto saved = util::write_file_atomically(*dest, bytes, 0755); !saved)
      return util::plain_error(
          util::format_text("Could not save the download for {} ({}).", name, saved.error().message));
    mark_executable(*dest);
    return util::ok_status();
  }

  // Tested before the digest, so that a text page sent in place of a zip is reported as not being
  // an archive.
  if (bytes.size() < 2 || bytes.substr(0, 2) != "PK")
    return util::plain_error(util::format_text("The downloaded file for {} was not a valid archive.", name));
  if (auto verified = verify_digest(name, bytes, expected_sha256); !verified) return verified;
  fs::path target = into_root ? cache_root : cache_root / rule;
  if (auto installed = install_archive(cache_root, section, name, bytes, target); !installed) return installed;
  // The archive need not carry an execute bit for the helper. The path comes from the section, not
  // from the archive rule.
  mark_executable(*dest);
  return util::ok_status();
}

// A section "tool.abc" at version 1.2 with no system copy in use gives "[tool.abc]", "version=1.2"
// and an empty line. Sections with a missing or disabled path, or without a comparable version,
// are left out.
std::string installed_state_text(const catalog::Catalog& catalog) {
  std::string text;
  for (const std::string& section : catalog.tool_sections()) {
    auto path = catalog.platform_path(section);
    if (!path || versions::is_disabled_path(*path)) continue;
    auto version = versions::tool_comparable_version(catalog, section);
    if (!version) continue;
    text += "[" + section + "]\n";
    text += "version=" + *version + "\n";
    if (probe::use_system_for_section(section)) {
      text += "system=true\n";
      std::string system_version = probe::system_version_for_section(section);
      // An empty system version drops only this line; "system=true" stays.
      if (!system_version.empty()) text += "system_version=" + system_version + "\n";
    }
    text += "\n";
  }
  return text;
}

bool write_installed_state(const fs::path& cache_root, const catalog::Catalog& catalog) {
  return static_cast<bool>(util::write_file_atomically(cache_root / kInstalledVersionsFile,
                                                       installed_state_text(catalog), 0666));
}

}  // namespace bootstrap
