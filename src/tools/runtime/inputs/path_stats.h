#pragma once
/// The total size of a list of files, for the page.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tools::path_stats {

namespace fs = std::filesystem;

/// Body of the command `stat_paths`: the sum of the sizes of the listed paths
/// that are regular files (links followed). Folders, missing paths and other
/// entries add nothing. Never fails. Any thread.
uint64_t stat_paths(const std::vector<fs::path>& paths);

}  // namespace tools::path_stats
