#pragma once
/// Tells the page which files of a picked file or folder a tool will take.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/media/media_probe.h"
#include "util/json.h"
#include "util/result.h"

namespace tools::scan_tool_input {

namespace fs = std::filesystem;

/// The answer of `scan_tool_input`. With `error` set the lists are empty,
/// both limit flags false and nothing is left out.
struct ScanToolInputResult {
  std::string root_path;  ///< the path as given, trimmed
  bool is_directory = false;
  std::vector<std::string> accepted_paths;  ///< sorted, as text
  std::vector<std::string> rejected_paths;  ///< sorted, as text
  bool matched_cap_hit = false;
  bool walk_budget_hit = false;
  std::optional<std::string> error;  ///< the user message of a failed scan
  bool permission_denied = false;
  /// What the folder's walk left out: folders `input_discovery::kMaxDepth`
  /// levels down that were not opened, folders that could not be read, and
  /// the notes naming them, as a job's result names them.
  int32_t too_deep_count = 0;
  int32_t unreadable_count = 0;
  std::vector<input_discovery::LeftOutNote> left_out;
};

/// All keys, in declaration order; `error` null when absent; each note of
/// `left_out` an object with `name` and `reason`.
util::Json to_json(const ScanToolInputResult& result);

/// A failed scan: empty lists, limit flags false, `error` set.
ScanToolInputResult error_result(std::string root_path, bool is_directory, std::string message,
                                 bool permission_denied);

/// Modification time in whole seconds since 1970 (links followed); 0 when it
/// cannot be read or lies before 1970.
int64_t modified_time(const fs::path& path);

/// Stable sort: "modified_desc" (exactly) is newest first with ties in path
/// order; every other ordering is ascending path order.
void sort_paths(std::vector<fs::path>& paths, std::string_view file_ordering);

/// Pictures (png, jpg, jpeg, webp) are kept unprobed; other candidates need a
/// video stream when `probe` is set, else a `video` extension.
media_probe::FilteredPaths filter_video_from_audio_visual_paths(
    const std::vector<fs::path>& candidates, const media_probe::MediaProbeRunner& runner,
    bool probe);

/// The scan itself: checks the path, discovers candidates with the tool's
/// profile (the `visuals` profile for `video_from_audio` with role "visuals"),
/// probes media candidates with ffprobe from `bundle_root` when there are at
/// most 120, and sorts both lists. Every failure is part of the answer.
/// Blocking; runs on a worker thread.
ScanToolInputResult scan_tool_input_impl(std::string_view tool_id, std::string_view path,
                                         std::string_view file_ordering,
                                         const fs::path& bundle_root,
                                         std::optional<std::string_view> input_role);

/// Body of the command `scan_tool_input`: `file_ordering` defaults to
/// "filename_asc", `bundle_root` to `tool_paths::default_bundle_root()`.
/// Always answers a value; failures live in the record.
util::Result<ScanToolInputResult> scan_tool_input(std::string_view tool_id, std::string_view path,
                                                  std::optional<std::string> file_ordering,
                                                  std::optional<std::string> input_role,
                                                  std::optional<fs::path> bundle_root);

}  // namespace tools::scan_tool_input
