/*
 * Turns one picked path into sorted lists of accepted and rejected files for a tool.
 * scan_tool_input fills in defaults and hands over to scan_tool_input_impl, which checks the path,
 * picks a discovery profile, gathers candidates from a folder walk or the single file, filters
 * media candidates, then sorts both lists and converts them to text. Failures leave early through
 * error_result, so an answer carries either an error or lists, not a mix.
 */
#include "tools/runtime/inputs/scan_tool_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <system_error>
#include <variant>

#include "core/helper.h"
#include "core/tool_paths.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tools::scan_tool_input {

namespace {

using input_discovery::DiscoveryProfile;

/// Lists of at most this many candidates are probed with ffprobe; larger ones
/// are judged by extension alone.
constexpr std::size_t kProbeThreshold = 120;

std::vector<std::string> as_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(util::path_to_text(p));
  return out;
}

// The extension is lowercased first, so "A.JPG" counts as a picture; a path without an extension
// does not.
bool is_picture_extension(const fs::path& path) {
  auto ext = util::path_extension(path);
  if (!ext) return false;
  const std::string lower = util::ascii_lower(*ext);
  return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "webp";
}

}  // namespace

util::Json to_json(const ScanToolInputResult& result) {
  util::Json json = util::Json::object();
  json["root_path"] = result.root_path;
  json["is_directory"] = result.is_directory;
  json["accepted_paths"] = result.accepted_paths;
  json["rejected_paths"] = result.rejected_paths;
  json["matched_cap_hit"] = result.matched_cap_hit;
  json["walk_budget_hit"] = result.walk_budget_hit;
  json["error"] = util::json_optional(result.error);
  json["permission_denied"] = result.permission_denied;
  json["too_deep_count"] = result.too_deep_count;
  json["unreadable_count"] = result.unreadable_count;
  util::Json notes = util::Json::array();
  for (const input_discovery::LeftOutNote& note : result.left_out) {
    notes.push_back(util::Json{{"name", note.name}, {"reason", note.reason}});
  }
  json["left_out"] = std::move(notes);
  return json;
}

// Fields not set here keep their defaults, which is what leaves the lists empty and the counts at
// zero.
ScanToolInputResult error_result(std::string root_path, bool is_directory, std::string message,
                                 bool permission_denied) {
  ScanToolInputResult result;
  result.root_path = std::move(root_path);
  result.is_directory = is_directory;
  result.error = std::move(message);
  result.permission_denied = permission_denied;
  return result;
}

int64_t modified_time(const fs::path& path) {
  struct stat st {};
  // Under newest first, the 0 puts files whose time cannot be read last, where they tie and fall
  // into path order.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtime < 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

void sort_paths(std::vector<fs::path>& paths, std::string_view file_ordering) {
  // An unknown ordering is no error: it takes this branch too.
  if (file_ordering != "modified_desc") {
    std::stable_sort(paths.begin(), paths.end(), util::path_less);
    return;
  }
  // Each time is read once: a file touched during the sort must not give the
  // comparison two different answers.
  std::vector<int64_t> times(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) times[i] = modified_time(paths[i]);
  // Indexes are sorted instead of paths, so that times[i] keeps belonging to paths[i]. Times 5, 9,
  // 5 give the order 1, 0, 2 when paths[0] comes before paths[2].
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (times[a] != times[b]) return times[a] > times[b];
    return util::path_less(paths[a], paths[b]);
  });
  std::vector<fs::path> sorted;
  sorted.reserve(paths.size());
  // Each index occurs once in order, so no path is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(paths[i]));
  paths = std::move(sorted);
}

media_probe::FilteredPaths filter_video_from_audio_visual_paths(const std::vector<fs::path>& candidates,
                                                                const media_probe::MediaProbeRunner& runner,
                                                                bool probe) {
  media_probe::FilteredPaths out;
  for (const auto& path : candidates) {
    bool keep;
    // Tested before the probe, so a picture is kept without running ffprobe on it.
    if (input_discovery::path_matches_profile(path, DiscoveryProfile::visuals) && is_picture_extension(path))
      keep = true;
    else if (probe)
      keep = runner.path_has_video_stream(path);
    else
      keep = input_discovery::path_matches_profile(path, DiscoveryProfile::video);
    (keep ? out.kept : out.refused).push_back(path);
  }
  return out;
}

ScanToolInputResult scan_tool_input_impl(std::string_view tool_id, std::string_view path,
                                         std::string_view file_ordering, const fs::path& bundle_root,
                                         std::optional<std::string_view> input_role) {
  const std::string root_text(util::trim(path));
  if (root_text.empty()) return error_result("", false, "Choose a file or folder to scan.", false);
  const fs::path root(root_text);

  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return error_result(root_text, false, "That path does not exist.", false);
  const bool is_directory = S_ISDIR(st.st_mode);
  // ffprobe would wait for ever on a FIFO's writer or read a device without end.
  if (auto refusal = util::refused_special_input({root})) return error_result(root_text, false, *refusal, false);

  // The role matters for video_from_audio alone; without the role "visuals" that tool goes through
  // the general lookup like the others.
  std::optional<DiscoveryProfile> profile;
  if (tool_id == "video_from_audio" && input_role && *input_role == "visuals")
    profile = DiscoveryProfile::visuals;
  else if (tool_id == "duplicate_file_finder")
    // Lists a chosen folder's files so the page can count them; the tool
    // itself still walks the folders it is given.
    profile = DiscoveryProfile::any_file;
  else
    profile = input_discovery::discovery_profile_for_tool(tool_id);
  // Every later *profile relies on this check.
  if (!profile) return error_result(root_text, is_directory, "This tool does not support file discovery.", false);

  ScanToolInputResult result;
  result.root_path = root_text;
  result.is_directory = is_directory;
  std::vector<fs::path> accepted;
  std::vector<fs::path> rejected;

  if (is_directory) {
    if (auto failure = folder_access::user_directory_visit_precheck(root))
      return error_result(root_text, true, failure->message, failure->permission_denied);
    auto answer = input_discovery::discover_under_directory(root, *profile, input_discovery::DiscoveryLimits{});
    // The failure must be returned first: std::get below throws when the variant holds a
    // FolderFailure.
    if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer))
      return error_result(root_text, true, failure->message, failure->permission_denied);
    auto& found = std::get<input_discovery::DiscoveryResult>(answer);
    accepted = std::move(found.paths);
    result.matched_cap_hit = found.matched_cap_hit;
    result.walk_budget_hit = found.walk_budget_hit;
    // Clamped before narrowing, since a count above 2147483647 does not fit the int32_t field.
    result.too_deep_count = static_cast<int32_t>(std::min<std::size_t>(found.too_deep_folders, INT32_MAX));
    result.unreadable_count = static_cast<int32_t>(std::min<std::size_t>(found.unreadable_count, INT32_MAX));
    // By now found.paths has been moved out; the notes are made from what is left in found.
    result.left_out = input_discovery::left_out_notes(root, found);
  } else if (*profile == DiscoveryProfile::any_file) {
    rejected.push_back(root);  // the duplicate finder takes folders only
  } else if (input_discovery::path_matches_profile(root, *profile) || !input_discovery::is_media_profile(*profile)) {
    // Under a profile that is not a media one, a single picked file is accepted even when it does
    // not match; a media profile requires the match.
    accepted.push_back(root);
  } else {
    rejected.push_back(root);
  }

  // Only accepted candidates are filtered. For a folder, rejected is still empty here, so it ends
  // up holding just what the filter refused, not every file the walk passed over.
  if (input_discovery::is_media_profile(*profile)) {
    const media_probe::LiveFfprobeRunner runner(helper::ready_helper_program("ffprobe", bundle_root));
    // The limit is inclusive and counts candidates before filtering: 120 are probed, 121 are
    // judged without ffprobe.
    const bool probe = accepted.size() <= kProbeThreshold;
    media_probe::FilteredPaths filtered;
    switch (*profile) {
      case DiscoveryProfile::audio:
      case DiscoveryProfile::audio_or_video:
        filtered = media_probe::filter_paths_keep_recognized_audio(accepted, runner, probe);
        break;
      case DiscoveryProfile::video:
        filtered = media_probe::filter_paths_keep_recognized_video(accepted, runner, probe);
        break;
      default:
        // Visuals has no case of its own and is handled here, so pictures pass although they have
        // no video stream.
        filtered = filter_video_from_audio_visual_paths(accepted, runner, probe);
        break;
    }
    // A single picked file that the filter refuses changes lists here: accepted goes from one
    // entry to none, rejected from none to one.
    accepted = std::move(filtered.kept);
    rejected.insert(rejected.end(), filtered.refused.begin(), filtered.refused.end());
  }

  // Sorting waits until both lists are final, because refused files were just appended to
  // rejected.
  sort_paths(accepted, file_ordering);
  sort_paths(rejected, file_ordering);
  result.accepted_paths = as_texts(accepted);
  result.rejected_paths = as_texts(rejected);
  return result;
}

util::Result<ScanToolInputResult> scan_tool_input(std::string_view tool_id, std::string_view path,
                                                  std::optional<std::string> file_ordering,
                                                  std::optional<std::string> input_role,
                                                  std::optional<fs::path> bundle_root) {
  const fs::path root = bundle_root ? *bundle_root : tool_paths::default_bundle_root();
  // The view points into input_role, a by-value parameter that outlives the call below.
  std::optional<std::string_view> role;
  if (input_role) role = *input_role;
  // The temporary string with the ordering lives until the whole return expression is done, so the
  // view passed on stays valid throughout the scan.
  return scan_tool_input_impl(tool_id, path, file_ordering ? *file_ordering : std::string("filename_asc"), root,
                              role);
}

}  // namespace tools::scan_tool_input
