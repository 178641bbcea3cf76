#pragma once
/// The generic dry-run planner of the media tools that have no plan builder
/// of their own (the media downloader).

#include <cstddef>
#include <string>
#include <vector>

#include "tools/runtime/request_builders.h"
#include "util/result.h"

namespace tools::media {

/// What a generic media plan says about a request.
struct MediaPlan {
  /// One sentence for the page.
  std::string summary;
  /// Helper programs the run will need, in order.
  std::vector<std::string> helpers;
  /// The number of web addresses.
  std::size_t input_count = 0;
  run::MediaToolKind kind = run::MediaToolKind::media_download;
};

/// Checks a download request and describes it. Pure: input paths are not
/// looked at and the helpers are not checked. Other kinds have their own
/// plan builders and are refused here.
util::Result<MediaPlan> build_media_plan(const run::MediaRequest& request);

}  // namespace tools::media
