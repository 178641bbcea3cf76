/*
 * Checks a merge request step by step, the first failure deciding the error, and fills a plan only
 * once all checks pass.
 */
#include "tools/runtime/pdf_dry_run.h"

#include "tools/runtime/pdf_helpers.h"
#include "util/text.h"

namespace tools::pdf {

util::Result<PdfPlan> build_pdf_plan(const run::PdfRequest& request) {
  if (request.operation != run::PdfOperation::merge)
    return util::Error{0, "Planning is not available for this PDF task."};
  if (request.inputs.empty()) return util::Error{0, kNoPdfInputs};
  // Entries are counted, not PDFs: one folder holding ten files is size 1 and refused. Zero was
  // already answered above.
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
