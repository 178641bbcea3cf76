#pragma once
/// The video files a video tool works on, found among the picked files and
/// folders.

#include <filesystem>
#include <vector>

#include "util/result.h"

namespace tools::video_inputs {

namespace fs = std::filesystem;

/// One video file, with the folder its place is measured from.
struct DiscoveredVideo {
  fs::path input;
  fs::path root;
  bool from_folder = false;
};

/// The video files of the inputs, sorted by path components: folders (links
/// followed) walked with the video extensions, picked files kept when their
/// extension is a video one. Duplicates are kept. Fails with discovery's
/// sentence for a folder it cannot read. Spawns nothing.
util::Result<std::vector<DiscoveredVideo>> discover_video_inputs(const std::vector<fs::path>& inputs);

}  // namespace tools::video_inputs
