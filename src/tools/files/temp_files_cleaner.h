#pragma once
/// The temporary files cleaner (tool id `temp_files_cleaner`): five fixed
/// categories of space that programs leave behind. A scan measures the chosen
/// categories and lists their largest folders; a clean-up, driven by the plan
/// the page builds from a scan (run option `apply_plan_json`), removes what
/// lies inside the chosen roots and keeps the roots and their direct folders.
/// Neither ever crosses into another file system, and the clean-up leaves
/// sockets, FIFOs and device nodes (and the folders holding them) in place.
/// In the two shared temporary folders (`user_temp`, `system_temp`) the
/// clean-up also leaves what was modified, changed or (a file) read in the
/// last 24 hours, as in use recently; in the categories of the user's own
/// account (`user_temp`, `browser_cache`, `app_caches`) it leaves what another
/// user owns, and in every category another user's entry of a sticky folder
/// (as /tmp) that the system will not let it remove. Each file belongs to
/// one category: a folder that is one category's root is passed over by the
/// walks of every other (the browser caches inside ~/.cache are not
/// application caches too), a root met twice in one scan counts once, and a
/// file of several names counts once, when all its names go. Walks are
/// iterative and go at most 4,096 folders deep; what lies deeper is left and
/// named. Every size is the space files take on disk (allocated blocks), not
/// their length.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/files/protected_paths.h"
#include "tools/runtime/disk/walk_rules.h"
#include "tools/runtime/run/run.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/result.h"

namespace tools::temp_files_cleaner {

namespace fs = std::filesystem;

/// The byte text shared with the disk clean-up scanner.
using protected_paths::format_bytes;

/// One row of the fixed category table.
struct CategoryDefinition {
  std::string_view id;
  std::string_view label;
  std::string_view description;
};

/// Every category, in the table's order (user_temp, system_temp,
/// browser_cache, app_caches, app_update_cache).
const std::vector<CategoryDefinition>& category_definitions();

/// The row of exactly `id`, or none.
std::optional<CategoryDefinition> category_definition(std::string_view id);

/// The roots of a category as the program allows them now, from the
/// environment (the home folder, TMPDIR and XDG_CACHE_HOME, each only as a
/// full path) and, for browser caches, from what exists. An id not in the
/// table has none.
std::vector<fs::path> resolve_category_paths(std::string_view id);

/// Appends `path` when its metadata can be read (links followed).
void push_if_exists(const fs::path& path, std::vector<fs::path>& out);

/// How far and how long each sub-folder walk of a scan goes.
enum class TempScanPreset : uint8_t { shallow, normal, deep };
/// "shallow", "normal" or "deep".
std::string_view temp_scan_preset_word(TempScanPreset preset);
/// Depth limit of each sub-folder walk: 1, or 4,294,967,294 (no practical limit).
uint32_t temp_scan_depth_limit(TempScanPreset preset);
/// Visits of each sub-folder walk: 1,000,000, or 2,000,000 for deep.
uint64_t temp_scan_visit_budget(TempScanPreset preset);

enum class TempCleanerAction : uint8_t { scan, cleanup };

/// One entry of a clean-up plan.
struct TempCleanupPlanEntry {
  std::string category_id;
  std::string root_path;
  /// When not empty, these roots are cleaned and `root_path` is not.
  std::vector<std::string> root_paths;
};

/// What one job of the cleaner asks for.
struct TempFilesCleanerRequest {
  /// In the given order, repeats kept.
  std::vector<std::string> category_ids;
  std::vector<TempCleanupPlanEntry> plan;
  /// The program's own roots of each requested category that has any.
  std::map<std::string, std::vector<fs::path>> allowed_roots;
  TempCleanerAction action = TempCleanerAction::scan;
  TempScanPreset preset = TempScanPreset::normal;
};

/// The option `category_ids` split at commas, pieces trimmed, empties dropped.
std::vector<std::string> parse_category_ids(const std::string* option);

/// Reads a plan: a JSON list of objects with text `category_id` and
/// `root_path` and an optional list of texts `root_paths` (other keys
/// ignored). The error is "Could not read cleanup plan: {}" with the reason.
util::Result<std::vector<TempCleanupPlanEntry>> parse_cleanup_plan(std::string_view json_text);

/// Reads the run options `scan_preset`, `category_ids`, `action` and
/// `apply_plan_json` and resolves the allowed roots; the first problem is
/// answered as the user's sentence.
util::Result<TempFilesCleanerRequest> parse_temp_files_cleaner_request(
    const std::map<std::string, std::string>& options);

/// Bytes a scan measured.
struct ScanFigures {
  /// What a clean-up with the scan's rules removes.
  int64_t total_bytes = 0;
  /// What those rules keep: in use recently, and another user's.
  int64_t in_use_bytes = 0;
  int64_t other_user_bytes = 0;

  ScanFigures& operator+=(const ScanFigures& other) {
    total_bytes += other.total_bytes;
    in_use_bytes += other.in_use_bytes;
    other_user_bytes += other.other_user_bytes;
    return *this;
  }
};

/// Totals of one size walk.
struct DirectoryScan : ScanFigures {
  /// Entries looked at (files counted from a listing at the depth limit are not).
  uint64_t visits = 0;
  bool budget_hit = false;
  /// Folders the walk could not read and entries on another file system, as
  /// "{path}: {why}" texts in walk order; also each folder whose entries lie
  /// more than 4,096 folders below the walk's start.
  std::vector<std::string> skipped;
  /// Entries more than 4,096 folders below the walk's start: not measured.
  uint64_t too_deep = 0;
  /// The folders among `skipped` that could not be read, as native paths.
  std::vector<std::string> unreadable_folders;
};

/// One size walk from `path` at `depth`, never following links: files and
/// links add the space they take on disk (a file of several names once, when
/// the walk met all of them), protected entries are skipped, and below the
/// depth limit only regular files are counted. Entries more than 4,096 folders
/// below `path` are counted in `scan.too_deep`, not measured. It stays on the file system of
/// `path`: mounts below it count nothing and, like folders it cannot read,
/// are named in `scan.skipped`. Stops when the context's cancel flag is
/// raised or the visits pass `visit_budget`. Worker thread.
void accumulate_path_size(const fs::path& path, uint32_t depth, uint32_t depth_limit, uint64_t visit_budget,
                          const run::RunContext& context, DirectoryScan& scan);

/// The size of a root before it is cleaned: a walk with no depth limit and up
/// to 1,000,000 visits that no cancel stops.
int64_t measure_directory_size(const fs::path& path);

/// Removes a path and everything in it without following a link; answers
/// the space that freed on disk (a name whose file keeps another name frees
/// nothing), or the first error's text. Nothing on another file
/// system and no socket, FIFO or device node is removed: a path holding one
/// answers an error naming it. With the context's cancel flag raised each
/// step removes nothing and answers 0.
util::Result<int64_t> remove_path_recursive(const fs::path& path, const run::RunContext& context);

/// Checks every root of a plan before anything is removed: each root of an
/// entry whose category has allowed roots must be absolute, lie inside one of
/// those roots (both canonical), not be protected (as written or canonical),
/// have at least two names and be neither the home folder nor one that holds
/// it; allowed roots that fail these rules allow nothing. Answers the refusal
/// "Cleanup path for '{}' is not allowed." or "... is blocked." with the
/// category's name as the screen shows it, for the first root that fails.
util::Status validate_cleanup_plan(const TempFilesCleanerRequest& request);

/// The dry-run sentence, or the request's refusal. Writes nothing.
util::Result<std::string> build_temp_files_cleaner_plan(const run::RunRequest& request);

/// Runs a scan or, for the action "cleanup" with a plan, a clean-up on the
/// caller's thread (the job's worker), with progress and cancel checks. A
/// scan never removes anything, whatever plan it carries; its figures are
/// what a clean-up of the same folders would remove, what the category's
/// rules keep (in use recently, another user's) counted beside them, and what
/// it could not measure (past the depth bound, unreadable folders) counted
/// and named. A category none of whose folders exists is absent, not
/// skipped. What was skipped
/// (unreadable folders, other file systems, entries left in place) is named
/// in `skipped_file_names`; entries of a shared temporary folder that stayed
/// because they changed in the last 24 hours are named there as "{path}: Left
/// in place (in use recently)." and counted at the end of the summary ("{n}
/// item(s) in use recently kept."). Never throws.
run::RunResult run_temp_files_cleaner(const run::RunRequest& request, const run::RunContext& context);

/// How a scan or a clean-up tells what is in use recently, and what its
/// walks call at their steps.
struct CleanupTuning {
  /// Entries whose newest time is at or after this (Unix seconds) count as
  /// in use; unset, 24 hours before the run starts (tests give their own).
  std::optional<int64_t> in_use_since;
  /// Called at the steps of the run's walks (the program's own: none).
  walk_rules::WalkHooks hooks = {};
};
run::RunResult run_temp_files_cleaner(const run::RunRequest& request, const run::RunContext& context,
                                      const CleanupTuning& tuning);

}  // namespace tools::temp_files_cleaner

namespace tools::run {

/// The dispatch row of `temp_files_cleaner`.
ToolRow temp_files_cleaner_row();

}  // namespace tools::run
