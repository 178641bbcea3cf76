/*
 * Turns a scan request into the checked list of folders to measure, and registers the tool's plan
 * and run with the dispatcher. The request is parsed first; its preset and extra roots then go to
 * `resolve_scan_roots`, which gathers candidate folders in a fixed order and drops those that lead
 * to a folder already listed. The plan sentence is built from the length of that list, so planning
 * reads the file system too. Nothing here keeps state between calls.
 */
#include "tools/files/cleanup_disk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "tools/files/cleanup_disk_places.h"
#include "tools/files/file_identity.h"
#include "tools/files/protected_paths.h"
#include "tools/runtime/batch/batch.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/user_folders.h"
#include "util/utf8.h"

namespace tools::cleanup_disk {

namespace {

using protected_paths::canonical_path;
using protected_paths::is_blocked_path;
using run::RunRequest;
using run::RunResult;
using Clock = std::chrono::system_clock;

}  // namespace

std::string_view scan_preset_word(ScanPreset preset) {
  switch (preset) {
    case ScanPreset::fast: return "fast";
    case ScanPreset::balanced: return "balanced";
    case ScanPreset::deep: return "deep";
  }
  // Reached only by a value outside the enumerators, which is then worded as balanced, in step
  // with the fallback budget of `scan_visit_budget`.
  return "balanced";
}

uint64_t scan_visit_budget(ScanPreset preset) {
  switch (preset) {
    case ScanPreset::fast: return 50'000;
    case ScanPreset::balanced: return 500'000;
    case ScanPreset::deep: return 2'000'000;
  }
  return 500'000;
}

// A missing `action` is accepted; any other word than "scan" is refused before the rest is read.
util::Result<CleanupDiskRequest> parse_cleanup_disk_request(const RunRequest& request) {
  if (const std::string* action = request.option("action"); action && *action != "scan") {
    return util::Error{0, "Cleanup Disk only supports scan jobs."};
  }
  std::string name = "balanced";
  // The option wins over the request's preset even when it is empty, and an empty name is refused
  // below as unknown.
  if (const std::string* option = request.option("scan_preset")) {
    name = *option;
  } else if (request.preset) {
    name = *request.preset;
  }
  CleanupDiskRequest parsed;
  if (name == "fast") {
    parsed.preset = ScanPreset::fast;
  } else if (name == "balanced" || name == "normal") {
    parsed.preset = ScanPreset::balanced;
  } else if (name == "deep") {
    parsed.preset = ScanPreset::deep;
  } else {
    return util::Error{0, util::format_text("Unknown cleanup disk scan preset '{}'.", name)};
  }
  if (const std::string* roots = request.option("extra_roots")) {
    // For example, "/data, ,/srv " gives "/data" and "/srv": the blank middle piece is dropped
    // after trimming.
    for (std::string_view piece : util::split(*roots, ',')) {
      std::string_view trimmed = util::trim(piece);
      if (!trimmed.empty()) parsed.extra_roots.emplace_back(std::string(trimmed));
    }
  }
  return parsed;
}

void push_directory_children(const fs::path& folder, std::vector<ScanLocation>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // These two entries name the folder itself and its parent, which would otherwise be added as
    // locations.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const fs::path child = folder / name;
    // `stat` follows links, so a link to a folder passes; a dangling link fails the call and is
    // skipped.
    struct stat info {};
    if (::stat(child.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (is_blocked_path(child)) continue;
    std::string label = util::is_valid_utf8(name) ? std::string(name) : util::path_to_text(child);
    out.push_back(ScanLocation{child, std::move(label)});
  }
  ::closedir(dir);
}

// The fallback gives a path that cannot be resolved, such as a missing folder, a key as well.
std::string normalize_path_key(const fs::path& path) {
  std::optional<fs::path> canonical = canonical_path(path);
  return protected_paths::protected_path_text(canonical ? *canonical : path);
}

std::vector<fs::path> default_mount_parents() { return {fs::path("/media"), fs::path("/mnt")}; }

// The order of the pushes decides which label survives, since the first of two equal locations is
// kept. An extra root that names the Downloads folder is therefore dropped, and the entry stays
// "Downloads".
std::vector<ScanLocation> resolve_scan_roots(ScanPreset preset, const std::vector<fs::path>& extra_roots,
                                             const std::vector<fs::path>& mount_parents) {
  std::vector<ScanLocation> candidates;
  auto add_folder = [&](util::UserFolder kind, const char* label) {
    if (auto folder = util::user_folder(kind)) candidates.push_back(ScanLocation{*folder, label});
  };
  const std::optional<fs::path> home = util::home_folder();
  add_folder(util::UserFolder::desktop, "Desktop");
  add_folder(util::UserFolder::downloads, "Downloads");
  if (preset != ScanPreset::fast) {
    add_folder(util::UserFolder::documents, "Documents");
    add_folder(util::UserFolder::pictures, "Pictures");
    add_folder(util::UserFolder::videos, "Movies");
    add_folder(util::UserFolder::music, "Music");
    if (home) {
      const fs::path cache = *home / ".cache";
      candidates.push_back(ScanLocation{cache, label_or(cache, "Caches")});
    }
  }
  if (preset == ScanPreset::deep) {
    if (home) candidates.push_back(ScanLocation{*home, "Home"});
    for (const fs::path& parent : mount_parents) push_directory_children(parent, candidates);
  }
  for (const fs::path& root : extra_roots) {
    candidates.push_back(ScanLocation{root, label_or(root, "Network folder")});
  }

  // One folder reached by two paths (a link, a second mount of its drive) is
  // one location.
  std::vector<ScanLocation> kept;
  std::set<std::string> keys;
  std::set<files::FileIdentity> folders;
  for (ScanLocation& candidate : candidates) {
    // The text key comes first because it also works for folders that do not exist.
    if (!keys.insert(normalize_path_key(candidate.path)).second) continue;
    struct stat info {};
    // Device and inode catch what paths cannot, such as one drive mounted at two places. When
    // `stat` fails nothing is inserted and the candidate stays in the list.
    if (::stat(candidate.path.c_str(), &info) == 0 && !folders.insert(files::identity_of(info)).second) continue;
    kept.push_back(std::move(candidate));
  }
  // With a known home the larger presets always have the cache folder as a candidate, so this
  // matters for a fast scan that found neither standard folder and got no extra roots.
  if (kept.empty() && home) kept.push_back(ScanLocation{*home, "Home"});
  return kept;
}

bool is_old_installer(const fs::path& path, std::optional<Clock::time_point> modified, Clock::time_point now) {
  std::optional<std::string> extension = util::path_extension(path);
  if (!extension || !util::is_valid_utf8(*extension)) return false;
  static const char* const kInstallers[] = {"dmg", "pkg", "msi", "exe", "deb", "rpm"};
  const std::string lowered = util::ascii_lower(*extension);
  if (std::none_of(std::begin(kInstallers), std::end(kInstallers),
                   [&](const char* kind) { return lowered == kind; })) {
    return false;
  }
  // Ruling out future times first keeps the age below from being negative.
  if (!modified || *modified > now) return false;
  // The cast drops fractions of a second: an age of 604,799.9 s becomes 604,799 and is not old,
  // while exactly 604,800 s is.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *modified);
  return age.count() > 604'799;
}

util::Result<std::string> build_cleanup_disk_plan(const RunRequest& request,
                                                  const std::vector<fs::path>& mount_parents) {
  auto parsed = parse_cleanup_disk_request(request);
  if (!parsed) return parsed.error();
  // Counted after duplicates are dropped, so the sentence matches the resolved list, for example
  // "across 2 locations".
  const std::size_t count = resolve_scan_roots(parsed->preset, parsed->extra_roots, mount_parents).size();
  return util::format_text("Scan disk using a {} preset across {} location{}.", scan_preset_word(parsed->preset),
                           count, plural_s(count));
}

RunResult cancelled_result() { return run::cancelled_result(run::kStopped); }

}  // namespace tools::cleanup_disk

namespace tools::run {

ToolRow cleanup_disk_row() { return cleanup_disk_row(cleanup_disk::default_mount_parents()); }

// Each lambda holds its own copy of `mount_parents`, so the row stays valid after this call
// returns, and plan and scan look in the same parents.
ToolRow cleanup_disk_row(std::vector<std::filesystem::path> mount_parents) {
  return ToolRow{"cleanup_disk",
                 [mount_parents](const RunRequest& request) {
                   return cleanup_disk::build_cleanup_disk_plan(request, mount_parents);
                 },
                 [mount_parents](const RunRequest& request, const RunContext& context) {
                   return cleanup_disk::run_cleanup_disk(request, context, mount_parents);
                 }};
}

}  // namespace tools::run
