/*
 * Flattens a mixed list of picked files and folders into one sorted list of videos, each paired
 * with a root folder.
 */
#include "tools/video/video_inputs.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <variant>

#include "tools/runtime/file_facts.h"
#include "tools/runtime/input_discovery.h"
#include "util/path_text.h"

namespace tools::video_inputs {

util::Result<std::vector<DiscoveredVideo>> discover_video_inputs(const std::vector<fs::path>& inputs) {
  using input_discovery::DiscoveryProfile;
  std::vector<DiscoveredVideo> found;
  for (const fs::path& input : inputs) {
    std::error_code ec;
    // With `ec` given, a path that cannot be examined doesn't throw; it counts as no folder and
    // goes on to the extension test.
    if (fs::is_directory(input, ec)) {
      auto answer = input_discovery::discover_under_directory(input, DiscoveryProfile::video,
                                                              input_discovery::DiscoveryLimits{});
      // One failing folder ends the whole call, dropping what earlier inputs gave.
      if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer)) return util::Error{0, failure->message};
      // A walk stopped at a limit still gives what it found.
      for (fs::path& path : std::get<input_discovery::DiscoveryResult>(answer).paths) {
        found.push_back(DiscoveredVideo{std::move(path), input, true});
      }
      continue;
    }
    if (input_discovery::path_matches_profile(input, DiscoveryProfile::video)) {
      found.push_back(DiscoveredVideo{input, file_facts::folder_of(input), false});
    }
  }
  // Stable, so when a file is picked both directly and through its folder, the entry of the
  // earlier pick stays first.
  std::stable_sort(found.begin(), found.end(),
                   [](const DiscoveredVideo& a, const DiscoveredVideo& b) { return util::path_less(a.input, b.input); });
  return found;
}

}  // namespace tools::video_inputs
