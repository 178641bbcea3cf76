#pragma once
/// The generic dry-run planners of the two tools without a plan builder of
/// their own (combining PDFs and the media downloader): each checks its
/// generic request and describes it in one sentence. Pure: they read only the
/// request, never a file, and do not check that the helpers are installed.

#include <cstddef>
#include <string>
#include <vector>

#include "tools/runtime/batch/request_builders.h"
#include "util/result.h"

namespace tools::run {

/// What a generic plan says about a request.
struct GenericPlan {
  /// One sentence for the page.
  std::string summary;
  /// Helper programs the run will need, in order.
  std::vector<std::string> helpers;
  /// The request's inputs as given: input entries (a folder counts as one)
  /// or web addresses.
  std::size_t input_count = 0;
};

}  // namespace tools::run

namespace tools::pdf {

/// A generic PDF plan.
struct PdfPlan : run::GenericPlan {
  run::PdfOperation operation = run::PdfOperation::merge;
};

/// Checks a combining request and describes it. Operations other than merge
/// have their own plan builders and are refused here.
util::Result<PdfPlan> build_pdf_plan(const run::PdfRequest& request);

}  // namespace tools::pdf

namespace tools::media {

/// A generic media plan.
struct MediaPlan : run::GenericPlan {
  run::MediaToolKind kind = run::MediaToolKind::media_download;
};

/// Checks a download request and describes it. Other kinds have their own
/// plan builders and are refused here.
util::Result<MediaPlan> build_media_plan(const run::MediaRequest& request);

}  // namespace tools::media
