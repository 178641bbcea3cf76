#pragma once
/// How the PDF tools run qpdf, pdfcpu and Ghostscript during a job.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/run_helper.h"

namespace tools::pdf {

/// `run::run_helper` with the same resolution, readiness rule, messages and
/// cancel, except that a helper found through the search path is looked up
/// here instead of by starting `which` before every call: the PDF tools make
/// many short helper calls, and the extra process cost as much as a small
/// qpdf call.
run::HelperRunOutcome run_pdf_helper(std::string_view name, std::vector<std::string> args,
                                     const std::shared_ptr<std::atomic<bool>>& cancel);

/// Whether an executable regular file `name` is on the search path, read
/// from PATH now (an empty entry is the working folder), as `which` answers.
bool found_on_search_path(std::string_view name);

}  // namespace tools::pdf
