/*
 * Turns run options into an edit request, and that request into a plan naming each file to read
 * and to write. The first step only parses: it picks the operation list and carries the other
 * options over. The second refuses what cannot work, testing the settings before it searches the
 * disk, so a bad setting is reported without a folder walk. Files found by that search, not the
 * picked paths, then decide the output names. The runner relies on the plan for its indexes:
 * without a merge, input k belongs to output k.
 */
#include "tools/audio/audio_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/disk/file_facts.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"

namespace tools::audio_edit {

namespace {

using file_facts::folder_of;
using output_paths::DestinationMode;
using K = AudioEditKind;

constexpr const char* kNoInputs = "Add an audio file or folder to get started.";
constexpr const char* kNoEdits = "Choose at least one type of edit before continuing.";
constexpr const char* kMergeOnce = "You can only add merge once.";
constexpr const char* kMergeNeedsFolder = "Choose an output folder when using merge.";
constexpr const char* kChooseFolder = "Choose the folder where the edited audio files should be saved.";
constexpr const char* kMergeNeedsTwo = "Choose at least two audio files if you want to merge them together.";
constexpr const char* kNoNewFolder = "Choose in-place suffix or a save folder for edited audio.";
constexpr const char* kWouldOverwrite = "Output path '{}' would overwrite the input file.";

}  // namespace

// Numeric limits and trim texts are not judged here: an operation with a volume of 900 passes and
// is refused by `build_audio_edit_plan`.
util::Result<AudioEditRequest> to_audio_edit_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoInputs};
  const std::string* operations = request.option("operations");
  // The preset serves as the template id, used only when the operations option gives no list.
  auto resolved = resolve_audio_edit_operations(request.preset,
                                                operations ? std::optional<std::string>(*operations) : std::nullopt);
  if (!resolved.ok()) return resolved.error();
  AudioEditRequest out;
  out.operations = std::move(resolved.value());
  out.output_mode = output_paths::parse_output_mode(request.option_or("destination_mode", "in_place_suffix"));
  out.destination_suffix = request.option_or("destination_suffix", "-edited");
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.unique_substring = request.option_or("unique_substring", "qrdl");
  out.inputs = request.inputs;
  out.output_directory = request.output_dir;
  return out;
}

// The name follows the first input alone: "a.FLAC" gives "merged_audio.flac" and "a.mp4" gives
// "merged_audio.wav", whatever the later inputs are.
util::Result<fs::path> build_merge_output_path(const AudioEditRequest& request, const fs::path& first_input) {
  if (!request.output_directory) return util::Error{0, kMergeNeedsFolder};
  return *request.output_directory / ("merged_audio." + extension_for_path(first_input));
}

util::Result<AudioEditPlan> build_audio_edit_plan(const AudioEditRequest& request) {
  if (request.inputs.empty()) return util::Error{0, kNoInputs};
  if (request.operations.empty()) return util::Error{0, kNoEdits};
  // The runner splits the list at its first merge into edits per file and edits on the joined
  // sound, so a plan may hold one merge at most.
  const auto merges = std::count_if(request.operations.begin(), request.operations.end(),
                                    [](const AudioEditOperation& op) { return op.kind == K::merge; });
  if (merges > 1) return util::Error{0, kMergeOnce};
  for (const AudioEditOperation& op : request.operations) {
    if (auto refusal = validate_audio_edit_operation(op)) return util::Error{0, *refusal};
  }
  const bool merge = merges == 1;
  if (merge && request.output_mode != DestinationMode::output_directory) return util::Error{0, kMergeNeedsFolder};
  // Also catches a merge in this mode without a folder. Past this point the folder can be
  // dereferenced in the output directory case below.
  if (request.output_mode == DestinationMode::output_directory && !request.output_directory) {
    return util::Error{0, kChooseFolder};
  }
  if (auto checked = output_paths::check_output_name_part(output_paths::NamePart::suffix, request.destination_suffix);
      !checked.ok()) {
    return checked.error();
  }
  auto started = input_discovery::start_plan(request.inputs, input_discovery::DiscoveryProfile::audio,
                                             input_discovery::kNoAudioFound, request.add_conflict_timestamp);
  if (!started.ok()) return started.error();
  // `entries` and `stamp` refer into `started`, which must stay alive and unmoved while they are
  // used; only `left_out` is moved out of it, at the end.
  const std::vector<input_discovery::PickedInput>& entries = started->files;
  // Counted after discovery, because a single picked folder can supply several files.
  if (merge && entries.size() == 1) return util::Error{0, kMergeNeedsTwo};
  const std::optional<std::string>& stamp = started->stamp;
  AudioEditPlan plan;
  plan.merge = merge;
  for (const input_discovery::PickedInput& entry : entries) {
    plan.inputs.push_back(entry.input);
    plan.roots.push_back(entry.root);
    plan.from_folder.push_back(entry.from_folder);
  }

  if (merge) {
    auto output = build_merge_output_path(request, plan.inputs.front());
    if (!output.ok()) return output.error();
    fs::path merged = output.value();
    if (stamp) merged = output_paths::resolve_conflicting_output_path(merged, {}, *stamp, request.unique_substring);
    // Without conflict renaming an input called merged_audio.* in the output
    // folder would be replaced by the file made from it.
    for (const fs::path& input : plan.inputs) {
      if (util::path_equal(merged, input) || util::is_same_file(merged, input)) {
        return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(merged))};
      }
    }
    plan.outputs.push_back(std::move(merged));
  } else {
    // An empty suffix would leave an in-place output with its input's own name, so the default
    // steps in: "song.mp3" gets the ending "-edited.mp3".
    const std::string suffix = request.destination_suffix.empty() ? std::string("-edited") : request.destination_suffix;
    // One object takes the names of the whole job, so it is made outside the loop and emptied only
    // after the last entry was added.
    output_paths::PlannedOutputNames names(stamp, request.unique_substring);
    for (const input_discovery::PickedInput& entry : entries) {
      const fs::path place = output_paths::output_place_of(entry.input, entry.root, entry.from_folder);
      fs::path folder;
      switch (request.output_mode) {
        case DestinationMode::in_place_suffix: folder = folder_of(entry.input); break;
        case DestinationMode::output_directory:
          folder = output_paths::folder_in_output_directory(*request.output_directory, place);
          break;
        // Reached only without a merge, since a merge in this mode was refused above.
        case DestinationMode::new_folder: return util::Error{0, kNoNewFolder};
      }
      auto named = names.add(entry.input, folder, place, suffix + "." + extension_for_path(entry.input));
      if (!named.ok()) return named.error();
    }
    plan.outputs = names.take_outputs();
  }
  plan.left_out = std::move(started->left_out);
  // The merge counts as an edit too: trim, merge and normalize on four files reads "Apply 3
  // edit(s) and combine 4 audio file(s) into one output."
  plan.summary = merge ? util::format_text("Apply {} edit(s) and combine {} audio file(s) into one output.",
                                           request.operations.size(), plan.inputs.size())
                       : util::format_text("Apply {} edit(s) to {} audio file(s).", request.operations.size(),
                                           plan.inputs.size());
  return plan;
}

}  // namespace tools::audio_edit
