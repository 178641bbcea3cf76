#pragma once
/// The PDF split request and the readers of its option words.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/output_paths.h"

namespace tools::pdf_split {

/// Every page to its own file, chosen pages, or groups of N pages.
enum class PdfSplitMode : uint8_t {
  AllPages = 0,
  SpecificPages = 1,
  EveryNPages = 2,
};

/// "specific"/"specific_pages" and "chunk"/"every_n"/"every_n_pages" (ASCII
/// case ignored, nothing trimmed); anything else is `AllPages`.
PdfSplitMode parse_split_mode(std::string_view text);

/// True (simple numbered picture names) for "simple" and "simple_number"
/// (ASCII case ignored, nothing trimmed); false for anything else.
bool parse_image_name_mode(std::string_view text);

/// One split job as the tool reads it. It has no conflict stamping and no
/// new-folder name: split outputs are always renamed when taken.
struct PdfSplitRequest {
  /// Files and folders in the user's order.
  std::vector<std::filesystem::path> inputs;
  output_paths::DestinationMode output_mode = output_paths::DestinationMode::output_directory;
  /// The run request's output folder.
  std::optional<std::filesystem::path> output_directory;
  std::string destination_suffix = "-split";
  /// Raw conflict marker.
  std::string unique_substring = "qrdl";
  PdfSplitMode split_mode = PdfSplitMode::AllPages;
  /// The page list as the user typed it; parsed by the tool.
  std::string specific_pages;
  /// May be 0; the tool refuses groups smaller than 2.
  uint32_t pages_per_chunk = 2;
  bool extract_images = false;
  bool simple_image_names = false;
};

}  // namespace tools::pdf_split
