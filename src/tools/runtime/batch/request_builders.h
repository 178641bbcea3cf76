#pragma once
/// The generic PDF and media requests, read by the shared planners (each
/// tool builds its own request in its own file). They read only the run
/// request; nothing here touches the disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/runtime/run/run.h"
#include "util/json.h"
#include "util/result.h"

namespace tools::run {

/// What a PDF tool does, as the generic PDF planner sees it.
enum class PdfOperation : uint8_t {
  compress = 0,
  merge = 1,
  split = 2,
  protect = 3,
  unlock = 4,
};

/// The generic PDF request read by `tools::pdf::build_pdf_plan`.
struct PdfRequest {
  /// Files and folders as chosen; nothing is discovered.
  std::vector<std::filesystem::path> inputs;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> output_dir;
  std::optional<std::string> preset;
  std::optional<std::string> password;
  PdfOperation operation = PdfOperation::compress;
};

/// Which media tool a generic media request is for.
enum class MediaToolKind : uint8_t {
  audio_convert = 0,
  audio_edit = 1,
  video_convert = 2,
  video_edit = 3,
  video_merge = 4,
  video_from_audio = 5,
  media_download = 6,
};

/// The generic media request read by `tools::media::build_media_plan`.
struct MediaRequest {
  MediaToolKind kind = MediaToolKind::media_download;
  std::vector<std::filesystem::path> inputs;
  std::vector<std::string> urls;
  std::optional<std::filesystem::path> output_dir;
  std::optional<std::string> preset;
  std::vector<std::filesystem::path> visual_inputs;
  /// Edit operation records; always empty from `to_media_request`.
  std::vector<util::Json> edit_operations;
};

/// The generic PDF request of the four PDF tool ids (compared exactly), or
/// "Unsupported PDF tool '{}'.".
util::Result<PdfRequest> to_pdf_request(const RunRequest& request);

/// The generic media request of the seven media tool ids (compared exactly),
/// or "Unsupported media tool '{}'.".
util::Result<MediaRequest> to_media_request(const RunRequest& request);

}  // namespace tools::run
