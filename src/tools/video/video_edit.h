#pragma once
/// The video editor's job side: the request read from the run options, the
/// plan that fixes every input and output before ffmpeg runs, and the run
/// that edits the planned files one by one with one ffmpeg call each.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/run/run.h"
#include "tools/video/video_edit_command.h"
#include "tools/video/video_edit_ops.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::video_edit {

namespace fs = std::filesystem;

/// One edit job as the tool reads it. Option texts are kept as given.
struct VideoEditRequest {
  /// Files and folders in the user's order.
  std::vector<fs::path> inputs;
  std::optional<fs::path> output_directory;
  output_paths::DestinationMode destination_mode = output_paths::DestinationMode::in_place_suffix;
  std::string destination_suffix = "-edited";
  /// Raw conflict marker; sanitised where a name is built.
  std::string unique_marker = "qrdl";
  /// False only for `conflict_mode` "overwrite".
  bool conflict_stamping = true;
  /// Never empty once built by `to_video_edit_request`.
  std::vector<VideoEditOperation> operations;
  /// The request's preset as given.
  std::optional<std::string> template_id;
};

/// Every input and output of one job; the lists are parallel.
struct VideoEditPlan {
  std::vector<fs::path> inputs;
  std::vector<fs::path> outputs;
  /// The folder each input was found under (its own folder when chosen directly).
  std::vector<fs::path> roots;
  /// Whether each input was found by walking a chosen folder.
  std::vector<bool> from_folder;
  /// The folder that receives the outputs, as text.
  std::string output_root;
  /// "Apply {} edit operation(s) to {} video file(s)."
  std::string summary;
  /// What the walks of the picked folders left out.
  std::vector<input_discovery::LeftOutNote> left_out;
};

/// The request, or "Choose at least one file or folder." or the operation
/// list's refusal. Reads `operations`, or `video_edit_operations` when that
/// key is absent, else the built-in template named by the preset.
util::Result<VideoEditRequest> to_video_edit_request(const run::RunRequest& request);

/// The plan, or the sentence for the user. Validates every operation first.
/// Writes nothing and starts no helper. An output that is its own input, by
/// any spelling or through a link, is refused.
util::Result<VideoEditPlan> build_video_edit_plan(const VideoEditRequest& request);

/// Plans and edits every planned file on the calling thread (a job's worker):
/// ffprobe reads whether the file has sound and how long it is (a trim or
/// title that starts at or past the end fails the file before ffmpeg), then one
/// ffmpeg run writes the output under a temporary name beside it, which is
/// given the output's name only when ffmpeg succeeded (never replacing a
/// name taken meanwhile unless the user chose to overwrite, and never one of
/// the job's inputs or an output it already wrote). A failing file
/// is named in `skipped_file_names` and the batch goes on; a cancel kills the
/// helper, removes the unfinished file and answers the pending inputs.
run::RunResult run_video_edit(const VideoEditRequest& request, const run::RunContext& context);

}  // namespace tools::video_edit

namespace tools::run {

/// The `video_edit` row of the dispatch table.
ToolRow video_edit_row();

}  // namespace tools::run
