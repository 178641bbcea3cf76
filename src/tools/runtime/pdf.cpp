/*
 * Describes a combining request without running it, and words a path so that qpdf and pdfcpu take
 * it for a file; the two functions share no state.
 */
#include "tools/runtime/pdf.h"

#include <system_error>

#include "core/process.h"
#include "util/text.h"

namespace tools::pdf {

util::Result<PdfPlan> build_pdf_plan(const run::PdfRequest& request) {
  if (request.operation != run::PdfOperation::merge)
    return util::Error{0, "Planning is not available for this PDF task."};
  if (request.inputs.empty()) return util::Error{0, "Choose at least one PDF or folder."};
  // Entries are counted, not the files inside them, so a single folder holding ten PDFs is refused
  // here too.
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

namespace fs = std::filesystem;

std::string helper_path_argument(const fs::path& path) {
  const std::string& native = path.native();
  // In the folder /work, "-a.pdf" becomes "/work/-a.pdf"; when the absolute path cannot be found,
  // the path goes on to `path_argument` below.
  if (path.is_relative() && !native.empty() && (native.front() == '@' || native.front() == '-')) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (!ec) return absolute.native();
  }
  return process::path_argument(path);
}

}  // namespace tools::pdf
