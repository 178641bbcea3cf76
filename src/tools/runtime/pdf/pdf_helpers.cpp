/*
 * Passes paths to qpdf and pdfcpu, words a helper's failure for the user, and turns a PDF that
 * came out cut short into a failure. unreadable_reason joins two steps: unreadable_kind probes the
 * file, cheapest test first, and unreadable_sentence picks the wording. check_pdf_written hands a
 * cut-short file to cut_short_failure, which decides whether the disk is to blame. No state is
 * kept between calls.
 */
#include "tools/runtime/pdf/pdf_helpers.h"

#include <sys/stat.h>

#include <system_error>

#include "core/helper.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/pdf/pdf_check.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tools::pdf {

namespace fs = std::filesystem;

std::string helper_path_argument(const fs::path& path) {
  const std::string& native = path.native();
  // From the folder /work, "@list.pdf" becomes "/work/@list.pdf", while "docs/-a.pdf" begins with
  // a plain letter and needs no change.
  if (path.is_relative() && !native.empty() && (native.front() == '@' || native.front() == '-')) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (!ec) return absolute.native();
  }
  return process::path_argument(path);
}

Unreadable unreadable_kind(const fs::path& input, const std::shared_ptr<std::atomic<bool>>& cancel) {
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Unreadable::not_found;
  // Neither probe below can run without qpdf, so the caller's fallback is used and the file is not
  // blamed.
  if (!helper::helper_program_is_ready("qpdf", tool_paths::default_bundle_root())) return Unreadable::unknown;
  // Status 0 of this call means a password is needed to open the file.
  if (run::run_helper_within("qpdf", {"--requires-password", helper_path_argument(input)}, cancel,
                             run::kPdfProbeTimeLimit)
          .is_ok()) {
    return Unreadable::needs_password;
  }
  const run::HelperRunOutcome check = run::run_helper_within(
      "qpdf", {"--warning-exit-0", "--check", helper_path_argument(input)}, cancel, run::kPdfProbeTimeLimit);
  // With --warning-exit-0 a file that only draws warnings passes, so it stays unknown. A fault of
  // qpdf itself says nothing about the file.
  if (check.is_failed() && !check.helper_fault) return Unreadable::damaged;
  return Unreadable::unknown;
}

std::string unreadable_sentence(Unreadable kind, const std::string& fallback) {
  switch (kind) {
    case Unreadable::not_found: return kNotFound;
    case Unreadable::needs_password: return kNeedsPassword;
    case Unreadable::damaged: return kDamaged;
    case Unreadable::unknown: break;
  }
  return fallback;
}

std::string unreadable_reason(const fs::path& input, const std::string& fallback,
                              const std::shared_ptr<std::atomic<bool>>& cancel) {
  return unreadable_sentence(unreadable_kind(input, cancel), fallback);
}

std::string without_paths(std::string text, const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    // The argument form goes first: were "-a.pdf" taken out of "/work/-a.pdf" before it, the
    // folder would stay in the text.
    for (const std::string& spelled : {helper_path_argument(path), util::path_to_text(path)}) {
      // An empty string is found at every position and erases nothing, so the loop below would
      // never end.
      if (spelled.empty()) continue;
      for (std::size_t at = text.find(spelled); at != std::string::npos; at = text.find(spelled, at)) {
        text.erase(at, spelled.size());
      }
    }
  }
  return text;
}

std::string helper_fault_reason(std::string_view name, const run::HelperRunOutcome& outcome) {
  if (outcome.says_all) return outcome.message;
  std::string reason = util::format_text("The helper program {} is missing or broken, so the file was left as it is.",
                                         name);
  const std::string_view words = util::trim(outcome.message);
  if (!words.empty()) reason += " " + std::string(words);
  if (words.find("Run ") == std::string_view::npos) reason += " Run setup from Settings, then try again.";
  return reason;
}

run::HelperRunOutcome check_pdf_written(run::HelperRunOutcome outcome, const std::filesystem::path& written) {
  // An outcome that already failed or was cancelled keeps its own message, and the file is not
  // looked at.
  if (!outcome.is_ok() || !write_failure::pdf_cut_short(written)) return outcome;
  return cut_short_failure(written);
}

run::HelperRunOutcome cut_short_failure(const std::filesystem::path& written) {
  // A helper stops short for other reasons than a full disk; only a write
  // that finds no room says it was the disk.
  if (write_failure::folder_takes_no_more(written.parent_path())) return run::no_room_failure();
  run::HelperRunOutcome cut = run::HelperRunOutcome::failed(run::kPdfOutputCutShort);
  cut.cut_short = true;
  return cut;
}

}  // namespace tools::pdf
