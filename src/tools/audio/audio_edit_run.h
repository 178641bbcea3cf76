#pragma once
/// The audio editor's run: one ffmpeg stage per file, or, with a merge, each
/// file edited, the files joined and the joined audio edited, in a private
/// workspace.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/audio/audio_edit.h"
#include "tools/runtime/run/run.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::audio_edit {

namespace fs = std::filesystem;

/// The ffmpeg arguments of one stage from `input` to `output` with the chain
/// already built; `sample_rate` is added as "-ar" when given. `retimed`: the
/// chain moves the sound's times (a trim, a speed change, silence removal),
/// so the input's chapters, which ffmpeg copies at their own times and whose
/// last end would be the file's length, are dropped.
std::vector<std::string> build_filter_stage_arguments(const fs::path& input, const fs::path& output,
                                                      const std::string& chain, std::optional<uint32_t> sample_rate,
                                                      bool retimed = false);

/// Plans and edits on the calling thread. Each input is probed once; every
/// file an edit writes is probed once and kept only when it holds sound as
/// long as the edits make it (trims and speed changes followed from the
/// input's length; after silence removal, no longer than that; a join as long
/// as its parts together), else that file fails with the check's sentence.
/// Outputs are written under fresh hidden names and only then given their
/// names; a merge works in a fresh private folder inside the output folder
/// that is removed on every path. Inputs are only read. Never fails past its
/// result.
run::RunResult run_audio_edit(const AudioEditRequest& request, const run::RunContext& context);

}  // namespace tools::audio_edit

namespace tools::run {

/// The `audio_edit` row of the dispatch table.
ToolRow audio_edit_row();

}  // namespace tools::run
