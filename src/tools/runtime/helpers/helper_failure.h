#pragma once
/// What a failed helper said, as a reason for the user: the one line of its
/// words that tells what went wrong, with paths as names, after the tool's
/// own sentence. Every tool that runs ffmpeg or ffprobe uses it.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/runtime/helpers/run_helper.h"

namespace tools::run {

/// The last line of `helper_text` that says what went wrong (not ffmpeg's
/// closing "Conversion failed!"), with each path of `paths` replaced by the
/// name beside it, ffmpeg's "[name @ 0x...]" prefixes dropped and a filter
/// graph it quotes said as "the filter graph"; empty when no such line is
/// left. Pure.
std::string helper_failure_line(std::string_view helper_text,
                                const std::vector<std::pair<std::filesystem::path, std::string>>& paths);

/// A failed helper's reason for one file: `sentence`, then
/// `helper_failure_line` of the outcome's message. Only `sentence` when that
/// line is empty; only the message when the helper could not be started
/// (`not_started`: the runner's sentence, which blames no file). Pure.
std::string helper_failure_reason(std::string_view sentence, const HelperRunOutcome& outcome,
                                  const std::vector<std::pair<std::filesystem::path, std::string>>& paths);

/// The same for a helper's text alone (ffprobe's words about a file it read,
/// which it could start). Pure.
std::string helper_failure_reason(std::string_view sentence, std::string_view helper_text,
                                  const std::vector<std::pair<std::filesystem::path, std::string>>& paths);

}  // namespace tools::run
