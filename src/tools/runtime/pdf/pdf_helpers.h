#pragma once
/// What the PDF tools share about their helper programs (qpdf, pdfcpu): how a
/// path is handed to them, how their words are cleaned of paths, and the
/// sentences a tool gives for a file a helper could not read.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/helpers/run_helper.h"

namespace tools::pdf {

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
/// and never blames the file; this program's own sentence about it
/// (`outcome.says_all`) as it is.
std::string helper_fault_reason(std::string_view name, const run::HelperRunOutcome& outcome);

/// Why a helper could not read a file, in qpdf's own terms.
enum class Unreadable : uint8_t {
  /// Gone, or not a regular file (`kNotFound`).
  not_found,
  /// Protected with a password (`kNeedsPassword`).
  needs_password,
  /// qpdf's check finds errors (`kDamaged`).
  damaged,
  /// qpdf finds nothing wrong with it, or is not set up.
  unknown,
};

/// What makes `input` unreadable. Runs qpdf (bounded by `cancel` and a time
/// limit), so a job's thread calls it, and only after a failure.
Unreadable unreadable_kind(const std::filesystem::path& input, const std::shared_ptr<std::atomic<bool>>& cancel);

/// The sentence of `kind`; `fallback` for `unknown`. Pure.
std::string unreadable_sentence(Unreadable kind, const std::string& fallback);

/// `unreadable_sentence` of `unreadable_kind`.
std::string unreadable_reason(const std::filesystem::path& input, const std::string& fallback,
                              const std::shared_ptr<std::atomic<bool>>& cancel);

/// `outcome` of a helper that wrote the PDF `written`, with an "ok" kept only
/// when that file is whole (`cut_short_failure` otherwise): qpdf and pdfcpu
/// end with status 0 when the disk fills up under them, leaving an empty or
/// cut-short file.
run::HelperRunOutcome check_pdf_written(run::HelperRunOutcome outcome, const std::filesystem::path& written);

/// The failure of a helper whose PDF `written` came out missing or cut
/// short: the full disk (`no_room`, noted for the run) only when a write
/// into its folder finds no room now, else "The new PDF is cut short, so it
/// was not kept." (`cut_short`).
run::HelperRunOutcome cut_short_failure(const std::filesystem::path& written);

}  // namespace tools::pdf
