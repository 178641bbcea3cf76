#include "tools/video/video_edit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <variant>

#include "tools/runtime/input_discovery.h"
#include "tools/runtime/run_dispatch.h"
#include "tools/runtime/run_helper.h"
#include "tools/runtime/staged_output.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"

namespace tools::video_edit {

namespace {

using output_paths::DestinationMode;

constexpr const char* kNoInputs = "Choose at least one file or folder.";
constexpr const char* kAddOne = "Add at least one edit operation.";
constexpr const char* kChooseFolder = "Choose where to save the new files.";
constexpr const char* kNothingUnder = "No supported video files were found under '{}'.";
constexpr const char* kNothingFound = "No supported video files were found in the selected items.";
constexpr const char* kDuplicateOutputs = "The chosen output folder would create duplicate output paths.";
constexpr const char* kWouldOverwrite = "Output path '{}' would overwrite the input file.";
constexpr const char* kStopped = "You stopped this task before it finished.";
constexpr const char* kGettingReady = "Getting your video edits ready.";
constexpr const char* kNoneEdited = "None of the selected videos could be edited. Check your files and try again.";
constexpr const char* kFinished = "Finished. Edited {} video file(s) and saved them in '{}'.";
constexpr const char* kNewFolderName = "edited";
constexpr const char* kTempPrefix = ".quarrendel-edit-";

/// The parent folder, "." when the path has no folder part.
fs::path folder_of(const fs::path& path) {
  const auto parent = util::path_parent(path);
  return parent && !parent->empty() ? *parent : fs::path(".");
}

/// The input's place below its root, or its file name when it is not below it.
fs::path relative_output_part(const DiscoveredVideo& item) {
  if (item.from_folder && util::path_starts_with(item.input, item.root)) {
    const auto parts = util::path_components(item.input);
    const auto base = util::path_components(item.root);
    if (parts.size() > base.size()) {
      fs::path rest;
      for (std::size_t i = base.size(); i < parts.size(); ++i) rest /= parts[i];
      return rest;
    }
  }
  const auto name = util::path_file_name(item.input);
  return name ? fs::path(*name) : fs::path("output");
}

/// The input's own extension when it is UTF-8 text, else "mp4".
std::string output_extension_of(const fs::path& input) {
  const auto extension = util::path_extension(input);
  if (!extension || extension->empty() || util::path_to_text(fs::path(*extension)) != *extension) return "mp4";
  return *extension;
}

std::string request_output_suffix(const VideoEditRequest& request) {
  if (request.destination_mode != DestinationMode::in_place_suffix) return "";
  const std::string_view trimmed = util::trim(request.destination_suffix);
  return trimmed.empty() ? std::string("-edited") : std::string(trimmed);
}

int64_t size_or_zero(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

/// Gives the finished file its name. With conflict naming a name taken since
/// the plan was made is not replaced: the file takes the next free name.
util::Result<fs::path> place_output(const VideoEditRequest& request, const VideoEditPlan& plan, const fs::path& temp,
                                    fs::path output) {
  if (!request.conflict_stamping) {
    if (::rename(temp.c_str(), output.c_str()) != 0) return util::system_error(errno);
    return output;
  }
  for (;;) {
    util::Status moved = util::move_no_replace(temp, output);
    if (moved.ok()) return output;
    if (moved.error().code != EEXIST) return moved.error();
    output = output_paths::resolve_conflicting_output_path(
        output, plan.outputs, output_paths::pdf_compress_build_conflict_timestamp(), request.unique_marker);
  }
}

struct Edited {
  fs::path output;
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
};
struct Failed {};
struct Cancelled {};
using FileOutcome = std::variant<Edited, Failed, Cancelled>;

FileOutcome edit_one(const VideoEditRequest& request, const VideoEditPlan& plan, std::size_t index,
                     const run::RunContext& context) {
  const fs::path& input = plan.inputs[index];
  const fs::path& output = plan.outputs[index];

  struct stat input_stat {};
  const bool input_known = ::stat(input.c_str(), &input_stat) == 0;
  const int64_t bytes_before = input_known ? static_cast<int64_t>(input_stat.st_size) : 0;

  if (!util::create_folders(folder_of(output)).ok()) return Failed{};

  const VideoEditSource source = probe_video_edit_source(input, context.cancel).value_or(VideoEditSource{});
  if (context.cancelled()) return Cancelled{};

  staged_output::StagedFile temp;
  if (!temp.create(folder_of(output), kTempPrefix, output_extension_of(output)).ok()) return Failed{};
  auto args = build_video_edit_ffmpeg_arguments(input, temp.path(), request.operations, source);
  if (!args.ok()) return Failed{};

  const run::HelperRunOutcome outcome = run::run_helper("ffmpeg", std::move(args.value()), context.cancel);
  if (outcome.is_cancelled()) return Cancelled{};
  if (outcome.is_failed()) return Failed{};

  // An output is no more readable than the video it was made from.
  const mode_t allowed = 0666 & ~staged_output::process_umask();
  const mode_t mode = input_known ? (allowed & input_stat.st_mode) : (allowed & 0600);
  if (::chmod(temp.path().c_str(), mode) != 0) return Failed{};

  auto placed = place_output(request, plan, temp.path(), output);
  if (!placed.ok()) return Failed{};
  temp.release();
  return Edited{placed.value(), bytes_before, size_or_zero(placed.value())};
}

std::optional<std::string> option_text(const run::RunRequest& request, std::string_view key) {
  if (const std::string* value = request.option(key)) return *value;
  return std::nullopt;
}

}  // namespace

util::Result<VideoEditRequest> to_video_edit_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoInputs};
  VideoEditRequest out;
  out.destination_mode = output_paths::parse_output_mode(option_text(request, "destination_mode").value_or(""));
  out.destination_suffix = option_text(request, "destination_suffix").value_or("-edited");
  out.conflict_stamping = output_paths::conflict_mode_adds_timestamp(request.options);
  out.unique_marker = option_text(request, "unique_substring").value_or("qrdl");
  std::optional<std::string> json = option_text(request, "operations");
  if (!json) json = option_text(request, "video_edit_operations");
  auto operations = resolve_video_edit_operations(request.preset, json);
  if (!operations.ok()) return operations.error();
  out.operations = std::move(operations.value());
  out.template_id = request.preset;
  out.inputs = request.inputs;
  out.output_directory = request.output_dir;
  return out;
}

util::Result<std::vector<DiscoveredVideo>> discover_video_inputs(const std::vector<fs::path>& inputs) {
  using input_discovery::DiscoveryProfile;
  std::vector<DiscoveredVideo> found;
  for (const fs::path& input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      auto answer = input_discovery::discover_under_directory(input, DiscoveryProfile::video,
                                                              input_discovery::DiscoveryLimits{});
      if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer)) return util::Error{0, failure->message};
      for (fs::path& path : std::get<input_discovery::DiscoveryResult>(answer).paths) {
        found.push_back(DiscoveredVideo{std::move(path), input, true});
      }
      continue;
    }
    if (input_discovery::path_matches_profile(input, DiscoveryProfile::video)) {
      found.push_back(DiscoveredVideo{input, folder_of(input), false});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const DiscoveredVideo& a, const DiscoveredVideo& b) { return util::path_less(a.input, b.input); });
  return found;
}

util::Result<VideoEditPlan> build_video_edit_plan(const VideoEditRequest& request) {
  if (request.operations.empty()) return util::Error{0, kAddOne};
  for (const VideoEditOperation& operation : request.operations) {
    if (auto refusal = validate_video_edit_operation(operation)) return util::Error{0, *refusal};
  }
  if (request.destination_mode == DestinationMode::output_directory &&
      (!request.output_directory || request.output_directory->empty())) {
    return util::Error{0, kChooseFolder};
  }
  const std::string suffix = request_output_suffix(request);
  // Name pieces must not lead an output out of its folder.
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::suffix, suffix); !checked.ok()) {
    return checked.error();
  }
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::marker, request.unique_marker);
      !checked.ok()) {
    return checked.error();
  }

  auto discovered = discover_video_inputs(request.inputs);
  if (!discovered.ok()) return discovered.error();
  const std::vector<DiscoveredVideo>& items = discovered.value();
  if (items.empty()) {
    std::error_code ec;
    if (request.inputs.size() == 1 && fs::is_directory(request.inputs.front(), ec)) {
      return util::Error{0, util::format_text(kNothingUnder, util::path_to_text(request.inputs.front()))};
    }
    return util::Error{0, kNothingFound};
  }

  std::optional<std::string> stamp;
  if (request.conflict_stamping) stamp = output_paths::pdf_compress_build_conflict_timestamp();

  VideoEditPlan plan;
  // Planned outputs by their native text with separators normalised, so a
  // free name costs no walk over every earlier output.
  std::set<std::string> planned;
  const auto key_of = [](const fs::path& path) { return util::join(util::path_components(path), "/"); };
  for (const DiscoveredVideo& item : items) {
    const fs::path relative = relative_output_part(item);
    // The stem keeps its native bytes: a name that is not UTF-8 stays itself.
    const auto stem = util::path_file_stem(relative);
    std::string name = stem ? *stem : std::string("output");
    name += suffix;
    name += '.';
    name += output_extension_of(item.input);

    fs::path output;
    switch (request.destination_mode) {
      case DestinationMode::output_directory: {
        const auto parent = util::path_parent(relative);
        output = parent && !parent->empty() ? *request.output_directory / *parent / name
                                            : *request.output_directory / name;
        break;
      }
      case DestinationMode::new_folder:
        output = folder_of(item.input) / kNewFolderName / name;
        break;
      case DestinationMode::in_place_suffix:
        output = folder_of(item.input) / name;
        break;
    }
    if (stamp && (planned.count(key_of(output)) || output_paths::output_path_conflicts(output, {}))) {
      output = output_paths::resolve_conflicting_output_path(output, plan.outputs, *stamp, request.unique_marker);
    }
    // ffmpeg would empty the input before reading it: the same file under any
    // spelling (a linked folder, a link, a hard link) is refused.
    if (util::path_equal(output, item.input) || util::is_same_file(output, item.input)) {
      return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
    }
    planned.insert(key_of(output));
    plan.inputs.push_back(item.input);
    plan.outputs.push_back(std::move(output));
    plan.roots.push_back(item.root);
    plan.from_folder.push_back(item.from_folder);
  }
  if (!stamp) {
    std::set<std::string> folded;
    for (const fs::path& output : plan.outputs) {
      if (!folded.insert(util::ascii_lower(util::path_to_text(output))).second) {
        return util::Error{0, kDuplicateOutputs};
      }
    }
  }

  const auto root_of = [](const fs::path& path) {
    const auto parent = util::path_parent(path);
    return parent && !parent->empty() ? trim_trailing_separators(*parent) : std::string();
  };
  switch (request.destination_mode) {
    case DestinationMode::output_directory:
      plan.output_root = trim_trailing_separators(*request.output_directory);
      break;
    case DestinationMode::new_folder:
      plan.output_root = root_of(plan.outputs.front());
      break;
    case DestinationMode::in_place_suffix:
      plan.output_root = root_of(plan.inputs.front());
      break;
  }
  plan.summary = util::format_text("Apply {} edit operation(s) to {} video file(s).", request.operations.size(),
                                   plan.inputs.size());
  return plan;
}

std::string trim_trailing_separators(const fs::path& path) {
  std::string text = util::path_to_text(path);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

run::RunResult build_cancelled_result(const VideoEditPlan& plan, std::size_t first_pending, const EditTally& tally,
                                      const std::string& output_path) {
  run::RunResult result = run::cancelled_result(kStopped);
  result.output_path = output_path;
  result.output_root = plan.output_root;
  result.output_count = tally.edited;
  result.files_discovered = static_cast<int32_t>(plan.inputs.size());
  result.bytes_before = tally.bytes_before;
  result.bytes_after = tally.bytes_after;
  result.file_names = tally.file_names;
  result.file_bytes_before = tally.file_bytes_before;
  result.file_bytes_after = tally.file_bytes_after;
  output_paths::fill_pending_inputs(result, plan.inputs, first_pending);
  return result;
}

run::RunResult run_video_edit(const VideoEditRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(kStopped);
  auto planned = build_video_edit_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const VideoEditPlan& plan = planned.value();

  const std::string output_path = util::path_to_text(plan.outputs.front());
  const auto count = static_cast<uint32_t>(plan.inputs.size());
  job::JobProgress ready = job::make_progress(kGettingReady, 0.05f);
  ready.completed_files = 0;
  ready.total_files = count;
  ready.bytes_saved = 0;
  context.report(std::move(ready));

  EditTally tally;
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    if (context.cancelled()) return build_cancelled_result(plan, i, tally, output_path);
    const std::string input_name = output_paths::path_filename(plan.inputs[i]);
    job::JobProgress report =
        job::make_progress(util::format_text("[{}/{}] Editing: {}", i + 1, count, input_name),
                           static_cast<float>(0.05 + 0.9 * static_cast<double>(i) / static_cast<double>(count)));
    report.completed_files = static_cast<uint32_t>(i);
    report.total_files = count;
    report.current_file = input_name;
    report.current_file_progress = 0.0f;
    report.bytes_saved = std::max<int64_t>(tally.bytes_before - tally.bytes_after, 0);
    context.report(std::move(report));

    FileOutcome outcome = edit_one(request, plan, i, context);
    if (std::holds_alternative<Cancelled>(outcome)) return build_cancelled_result(plan, i, tally, output_path);
    if (std::holds_alternative<Failed>(outcome)) {
      tally.failed_names.push_back(input_name);
      continue;
    }
    Edited& done = std::get<Edited>(outcome);
    tally.edited += 1;
    tally.bytes_before += done.bytes_before;
    tally.bytes_after += done.bytes_after;
    tally.file_names.push_back(output_paths::path_filename(done.output));
    tally.file_bytes_before.push_back(done.bytes_before);
    tally.file_bytes_after.push_back(done.bytes_after);
  }
  // A cancel raised while the last file was put in place is still a cancel.
  if (context.cancelled()) return build_cancelled_result(plan, plan.inputs.size(), tally, output_path);
  if (tally.edited == 0) return run::failure_result(kNoneEdited);

  run::RunResult result;
  result.ok = true;
  result.cancelled = false;
  result.message = "All done!";
  result.summary = util::format_text(kFinished, tally.edited, plan.output_root);
  result.output_path = output_path;
  result.output_count = tally.edited;
  result.bytes_before = tally.bytes_before;
  result.bytes_after = tally.bytes_after;
  result.files_discovered = static_cast<int32_t>(count);
  result.file_names = std::move(tally.file_names);
  result.file_bytes_before = std::move(tally.file_bytes_before);
  result.file_bytes_after = std::move(tally.file_bytes_after);
  result.skipped_file_names = std::move(tally.failed_names);
  result.output_root = plan.output_root;
  result.resume_url_index = 0;
  return result;
}

}  // namespace tools::video_edit

namespace tools::run {

ToolRow video_edit_row() {
  return tool_row("video_edit", video_edit::to_video_edit_request, video_edit::build_video_edit_plan,
                  video_edit::run_video_edit);
}

}  // namespace tools::run
