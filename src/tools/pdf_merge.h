#pragma once
/// The PDF combining request.

#include <filesystem>
#include <string>
#include <vector>

namespace tools::pdf_merge {

/// One combining job: the inputs in the user's order (folders are not
/// expanded) into one new PDF file.
struct PdfMergeRequest {
  std::vector<std::filesystem::path> inputs;
  /// The combined file; renamed with the marker when the name is taken.
  std::filesystem::path output;
  /// Raw conflict marker.
  std::string unique_substring = "qrdl";
};

}  // namespace tools::pdf_merge
