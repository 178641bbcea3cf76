/*
 * Turns a generic merge or download request into a plan, or into the first refusal that applies.
 * Both builders test the kind of task first, then the inputs, then the destination, so a request
 * with several faults reports just one. The dry run takes the summary out of the finished plan and
 * drops the rest.
 */
#include "tools/runtime/batch/generic_plans.h"

#include "tools/runtime/pdf/pdf_helpers.h"
#include "util/text.h"

namespace tools::pdf {

util::Result<PdfPlan> build_pdf_plan(const run::PdfRequest& request) {
  if (request.operation != run::PdfOperation::merge)
    return util::Error{0, "Planning is not available for this PDF task."};
  if (request.inputs.empty()) return util::Error{0, kNoPdfInputs};
  // Entries are counted as given, so a single folder holding ten PDFs is refused here as one
  // input.
  if (request.inputs.size() == 1)
    return util::Error{0, "Choose at least two files or folders to combine."};
  if (!request.output) return util::Error{0, "Choose an output PDF file."};

  PdfPlan plan;
  plan.summary = util::format_text("Combine {} input(s) into one PDF.", request.inputs.size());
  plan.helpers = {"pdfcpu", "qpdf"};
  plan.input_count = request.inputs.size();
  plan.operation = request.operation;
  return plan;
}

}  // namespace tools::pdf

namespace tools::media {

util::Result<MediaPlan> build_media_plan(const run::MediaRequest& request) {
  if (request.kind != run::MediaToolKind::media_download)
    return util::Error{0, "Planning is not available for this media task."};
  if (request.urls.empty()) return util::Error{0, "Add at least one URL to download."};
  if (!request.output_dir) return util::Error{0, "Choose where to save the new files."};

  MediaPlan plan;
  plan.summary = util::format_text("Download {} link(s).", request.urls.size());
  plan.helpers = {"yt-dlp", "ffmpeg", "ffprobe", "bun"};
  plan.input_count = request.urls.size();
  plan.kind = request.kind;
  return plan;
}

}  // namespace tools::media
