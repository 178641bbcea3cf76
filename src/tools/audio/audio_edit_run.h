#pragma once
/// The audio editor's run: one ffmpeg stage per file, or, with a merge, each
/// file edited, the files joined and the joined audio edited, in a private
/// workspace.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/process.h"
#include "tools/audio/audio_edit.h"
#include "tools/runtime/run.h"
#include "tools/runtime/run_helper.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::audio_edit {

namespace fs = std::filesystem;

/// What ffprobe says of the first audio stream's sample rate and of the
/// file's length; none where it cannot tell.
struct AudioFacts {
  std::optional<uint32_t> sample_rate;
  std::optional<double> duration;
};
/// `cancel` stops ffprobe (the answer then knows nothing).
AudioFacts probe_audio_facts(const fs::path& path, const process::CancelFlag& cancel = {});

/// The ffmpeg arguments of one stage from `input` to `output` with the chain
/// already built; `sample_rate` is added as "-ar" when given.
std::vector<std::string> build_filter_stage_arguments(const fs::path& input, const fs::path& output,
                                                      const std::string& chain, std::optional<uint32_t> sample_rate);

/// Runs one stage: ffmpeg from `input` to `output` with the chain of
/// `operations` and the output's encoder. The input is probed when the chain
/// needs its length (a fade-out) or holds loudness normalisation (which
/// otherwise leaves 192 kHz audio; the input's rate is kept, 48000 when it
/// cannot be read). Answers cancelled without starting when the flag is up.
/// With `on_fraction`, the input is probed for its length and each forward
/// step of ffmpeg's progress through the stage (0 to 1) is handed to it.
run::HelperRunOutcome run_filter_stage(const fs::path& input, const fs::path& output,
                                       std::span<const AudioEditOperation> operations,
                                       const run::RunContext& context,
                                       const std::function<void(double)>& on_fraction = {});

/// Plans and edits on the calling thread. Outputs are written under fresh
/// hidden names and only then given their names; a merge works in a fresh
/// private folder inside the output folder that is removed on every path.
/// Inputs are only read. Never fails past its result.
run::RunResult run_audio_edit(const AudioEditRequest& request, const run::RunContext& context);

}  // namespace tools::audio_edit

namespace tools::run {

/// The `audio_edit` row of the dispatch table.
ToolRow audio_edit_row();

}  // namespace tools::run
