#pragma once
/// Small facts about files that every tool asks for: sizes, the folder a path
/// lies in, a folder's text without trailing separators, permission bits and
/// the bits an output may have.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tools::file_facts {

namespace fs = std::filesystem;

/// The size in bytes (links followed), 0 when it cannot be read.
int64_t size_or_zero(const fs::path& path);

/// The parent folder by components, "." when the path has no folder part.
fs::path folder_of(const fs::path& path);

/// The path as text (invalid UTF-8 replaced) without its trailing "/" and
/// "\"; empty when it was only separators.
std::string trim_trailing_separators(const fs::path& path);

/// The permission bits (07777, links followed); none when unreadable.
std::optional<mode_t> permission_bits(const fs::path& path);

/// The process's file-creation mask, read without changing it (022 when it
/// cannot be read). Any thread.
mode_t process_umask();

/// The bits an output made from inputs with `input_modes` gets: what the
/// umask allows of 0666, and no bit that any input lacks. An empty list gives
/// 0600 less the umask.
mode_t output_mode_for(const std::vector<mode_t>& input_modes);

/// `output_mode_for` of the inputs' current bits; an input whose bits cannot
/// be read counts as 0600.
mode_t output_mode_for_inputs(const std::vector<fs::path>& inputs);

}  // namespace tools::file_facts
