#include "tools/runtime/pdf_check.h"

#include <sys/stat.h>

#include <string>
#include <variant>

#include "tools/runtime/pdf.h"
#include "util/text.h"

namespace tools::run {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDamaged = "The new PDF did not pass its check, so it was not kept.";
constexpr const char* kPagesLost = "The new PDF has {} page(s) instead of {}, so it was not kept.";
constexpr const char* kPagesUnknown = "The pages of the new PDF could not be counted, so it was not kept.";

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The count, or the outcome that kept us from it.
std::variant<uint32_t, HelperRunOutcome> count_pages(const fs::path& path,
                                                      const std::shared_ptr<std::atomic<bool>>& cancel) {
  std::string out;
  HelperRunOutcome run =
      run_helper_within("qpdf", {"--show-npages", pdf::helper_path_argument(path)}, cancel, kPdfProbeTimeLimit,
                        [&out](const std::string& line) { out += line; });
  if (!run.is_ok()) return run;
  // qpdf prints the bare count; a sign would be no count of pages.
  const std::string_view text = util::trim(out);
  if (!text.empty() && text.front() != '+' && text.front() != '-') {
    if (auto count = util::parse_u32(text)) return *count;
  }
  return HelperRunOutcome::failed(kPagesUnknown);
}

}  // namespace

std::optional<uint32_t> pdf_page_count(const fs::path& path, const std::shared_ptr<std::atomic<bool>>& cancel) {
  if (!is_regular(path)) return std::nullopt;
  auto counted = count_pages(path, cancel);
  if (const auto* count = std::get_if<uint32_t>(&counted)) return *count;
  return std::nullopt;
}

HelperRunOutcome check_pdf_output(const fs::path& output, std::optional<uint32_t> expected_pages,
                                  const std::shared_ptr<std::atomic<bool>>& cancel) {
  if (!is_regular(output)) return HelperRunOutcome::failed(kDamaged);
  HelperRunOutcome checked = run_helper_within(
      "qpdf", {"--warning-exit-0", "--check", pdf::helper_path_argument(output)}, cancel, kPdfProbeTimeLimit);
  if (checked.is_cancelled() || (checked.is_failed() && checked.helper_fault)) return checked;
  if (checked.is_failed()) {
    const std::string words(util::trim(pdf::without_paths(checked.message, {output})));
    return HelperRunOutcome::failed(words.empty() ? std::string(kDamaged) : std::string(kDamaged) + " " + words);
  }
  if (!expected_pages) return checked;
  auto counted = count_pages(output, cancel);
  if (auto* run = std::get_if<HelperRunOutcome>(&counted)) {
    if (run->is_cancelled() || run->helper_fault) return *run;
    return HelperRunOutcome::failed(kPagesUnknown);
  }
  const uint32_t pages = std::get<uint32_t>(counted);
  if (pages != *expected_pages) return HelperRunOutcome::failed(util::format_text(kPagesLost, pages, *expected_pages));
  return checked;
}

}  // namespace tools::run
