#pragma once
/// The generic dry-run planner of the PDF tools that have no plan builder of
/// their own (combining), and how a path is handed to qpdf and pdfcpu.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/request_builders.h"
#include "tools/runtime/run_helper.h"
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

/// A path as one qpdf or pdfcpu argument: its native bytes, and absolute when
/// it is relative and begins with "-" or "@", so neither an option nor an
/// argument file is read from it.
std::string helper_path_argument(const std::filesystem::path& path);

/// The refusal of a PDF tool given nothing to work on.
inline constexpr const char* kNoPdfInputs = "Choose at least one PDF or folder.";

/// The reasons a PDF tool gives for leaving a file out.
inline constexpr const char* kNeedsPassword = "It is protected with a password.";
inline constexpr const char* kDamaged = "It is damaged or is not a PDF.";
inline constexpr const char* kNotFound = "It could not be found, or it is not a regular file.";

/// `text` with every spelling of `paths` taken out, so a helper's words
/// neither show a private workspace nor match a word in a folder's name.
std::string without_paths(std::string text, const std::vector<std::filesystem::path>& paths);

/// The reason given for a file when helper `name` itself is missing or broken
/// (`outcome.helper_fault`): it says so, with what brings the helper back,
/// and never blames the file.
std::string helper_fault_reason(std::string_view name, const run::HelperRunOutcome& outcome);

/// Why a helper could not read `input`, in qpdf's own terms: gone (or not a
/// regular file), protected with a password, or damaged (qpdf's check finds
/// errors); `fallback` when qpdf finds nothing wrong with it or is not set up.
/// Runs qpdf (bounded by `cancel` and a time limit), so a job's thread calls
/// it, and only after a failure.
std::string unreadable_reason(const std::filesystem::path& input, const std::string& fallback,
                              const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace tools::pdf
