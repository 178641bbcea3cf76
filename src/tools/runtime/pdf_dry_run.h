#pragma once
/// The generic dry-run planner of the PDF tools that have no plan builder of
/// their own (combining).

#include <cstddef>
#include <string>
#include <vector>

#include "tools/runtime/request_builders.h"
#include "util/result.h"

namespace tools::pdf {

/// What a generic PDF plan says about a request.
struct PdfPlan {
  /// One sentence for the page.
  std::string summary;
  /// Helper programs the run will need, in order.
  std::vector<std::string> helpers;
  /// Input entries of the request; a folder counts as one.
  std::size_t input_count = 0;
  run::PdfOperation operation = run::PdfOperation::merge;
};

/// Checks a combining request and describes it. Pure: reads no file and does
/// not check that the helpers are installed. Operations other than merge have
/// their own plan builders and are refused here.
util::Result<PdfPlan> build_pdf_plan(const run::PdfRequest& request);

}  // namespace tools::pdf
