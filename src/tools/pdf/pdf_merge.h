#pragma once
/// The PDF combining tool: PDF documents and pictures, in the user's order,
/// into one new PDF through bounded qpdf batches that isolate failing inputs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/runtime/run/run.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
}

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

/// A PDF handed to qpdf as it is, or a picture that pdfcpu imports first.
enum class MergeInputKind : uint8_t {
  Pdf = 0,
  Image = 1,
};

struct PdfMergePlan {
  /// The kept inputs in request order, and their kinds (parallel).
  std::vector<std::filesystem::path> inputs;
  std::vector<MergeInputKind> kinds;
  /// The inputs of a kind the tool does not take, in request order; the run
  /// names each as skipped, with `kNotTakenReason`.
  std::vector<std::filesystem::path> not_taken;
  std::filesystem::path output;
  /// "Combine {} input(s) into one PDF."
  std::string summary;
};

/// Why an input of another kind is skipped.
inline constexpr const char* kNotTakenReason = "Only PDF files and pictures (PNG, JPEG, TIFF or WebP) can be combined.";

/// The most documents one batch or reduce call of qpdf takes.
inline constexpr std::size_t kMaxBatchDocuments = 64;
/// The longest estimated qpdf command line.
inline constexpr std::size_t kMaxCommandLength = 120000;

/// The plan, or the sentence for the user. Reads nothing from the disk.
util::Result<PdfMergePlan> build_pdf_merge_plan(const PdfMergeRequest& request);

/// Whether one qpdf call over `documents[start, start + count)` writing
/// `output` passes the command-length estimate.
bool batch_fits_qpdf_invocation(const std::vector<std::filesystem::path>& documents, std::size_t start,
                                std::size_t count, const std::filesystem::path& output);

/// "--warning-exit-0", "--empty", "--pages", each document and "1-z", "--",
/// the output.
std::vector<std::string> build_qpdf_arguments(const std::vector<std::filesystem::path>& documents,
                                              std::size_t start, std::size_t count,
                                              const std::filesystem::path& output);

/// Combines on the calling thread (a job's worker) in a fresh private
/// workspace beside the output that is removed at every ending. Only the
/// output is left behind, and it never replaces a file.
run::RunResult run_pdf_merge(const PdfMergeRequest& request, const run::RunContext& context);

}  // namespace tools::pdf_merge

namespace tools::run {

/// The combining tool's run function, given the request its row fills.
using PdfMergeRunner = std::function<RunResult(const pdf_merge::PdfMergeRequest&, const RunContext&)>;

/// The `pdf_merge` row: dry runs through the generic PDF planner; a real run
/// checks the request with the same planner, reports its summary at 0.2 and
/// hands a `PdfMergeRequest` to `runner`.
ToolRow pdf_merge_row(PdfMergeRunner runner);

/// The `pdf_merge` row with its real run filled.
ToolRow pdf_merge_row();

}  // namespace tools::run
