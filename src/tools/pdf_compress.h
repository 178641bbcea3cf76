#pragma once
/// The PDF compression request and its preset word.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/output_paths.h"

namespace tools::pdf_compress {

/// How hard Ghostscript squeezes the files; low is the default of a request
/// that names no preset.
enum class CompressionPreset : uint8_t {
  low = 0,
  medium = 1,
  high = 2,
};

/// "low" and "high" (ASCII case ignored, nothing trimmed); every other text,
/// the empty text and "medium" included, is medium.
CompressionPreset parse_compression_preset(std::string_view text);

/// One compression job as the tool reads it. Option texts are kept as given.
struct PdfCompressRequest {
  /// Files and folders in the user's order.
  std::vector<std::filesystem::path> inputs;
  std::string destination_suffix = "-compressed";
  std::string new_folder_name = "compressed";
  /// Raw conflict marker; sanitised where a name is built.
  std::string unique_substring = "qrdl";
  /// The run request's output folder.
  std::optional<std::filesystem::path> output_directory;
  /// False only for `conflict_mode` "overwrite".
  bool add_conflict_timestamp = true;
  CompressionPreset preset = CompressionPreset::low;
  output_paths::DestinationMode output_mode = output_paths::DestinationMode::in_place_suffix;
};

}  // namespace tools::pdf_compress
