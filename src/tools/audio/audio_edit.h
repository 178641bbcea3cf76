#pragma once
/// The audio editor's job side: the request read from the run options and the
/// plan that fixes every input and output (one per file, or one joined output
/// with a merge) before ffmpeg runs. The operations are in `audio_edit_ops`,
/// the run in `audio_edit_run`.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/audio/audio_edit_ops.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/run/run.h"
#include "util/result.h"

namespace tools::audio_edit {

namespace fs = std::filesystem;

/// One edit job as the tool reads it. Option texts are kept as given.
struct AudioEditRequest {
  std::vector<fs::path> inputs;
  std::vector<AudioEditOperation> operations;
  std::optional<fs::path> output_directory;
  output_paths::DestinationMode output_mode = output_paths::DestinationMode::in_place_suffix;
  std::string destination_suffix = "-edited";
  std::string unique_substring = "qrdl";
  bool add_conflict_timestamp = true;
};

/// The request, or "Add an audio file or folder to get started." / the
/// operation source's failure.
util::Result<AudioEditRequest> to_audio_edit_request(const run::RunRequest& request);

/// Every input and output of one job, fixed before ffmpeg runs; the lists of
/// inputs, roots and marks are parallel.
struct AudioEditPlan {
  std::vector<fs::path> inputs;
  /// One per input, or exactly one with a merge.
  std::vector<fs::path> outputs;
  std::vector<fs::path> roots;
  std::vector<bool> from_folder;
  std::string summary;
  /// What the walks of the picked folders left out.
  std::vector<input_discovery::LeftOutNote> left_out;
  bool merge = false;
};

/// The output directory joined with "merged_audio.{extension of the first
/// input}", or "Choose an output folder when using merge.".
util::Result<fs::path> build_merge_output_path(const AudioEditRequest& request, const fs::path& first_input);

/// The plan of `request`, or the sentence for the user. Reads folders,
/// writes nothing.
util::Result<AudioEditPlan> build_audio_edit_plan(const AudioEditRequest& request);

}  // namespace tools::audio_edit
