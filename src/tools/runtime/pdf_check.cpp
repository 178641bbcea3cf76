/*
 * Asks a separate checker process, or qpdf itself, whether PDFs can be read and how many pages
 * they hold, and turns the answers into outcomes with a sentence for the user. look_at_pdfs does
 * the central work: it packs password and paths into a memory file, starts a checker on it, and
 * parses one answer line per file. A checker that a file brings down is replaced by one that
 * starts after that file. pdf_page_counts and check_pdf_outputs judge the looks it returns, while
 * check_pdf_output runs qpdf on a single file.
 */
#include "tools/runtime/pdf_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "core/process.h"
#include "pdf_checker/protocol.h"
#include "tools/runtime/file_facts.h"
#include "tools/runtime/pdf_helpers.h"
#include "tools/runtime/secret_input.h"
#include "util/text.h"

namespace tools::run {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDamaged = "The new PDF did not pass its check, so it was not kept.";
constexpr const char* kPagesLost = "The new PDF has {} page(s) instead of {}, so it was not kept.";
constexpr const char* kPagesUnknown = "The pages of the new PDF could not be counted, so it was not kept.";
constexpr const char* kCheckerMissing =
    "Helper 'quarrendel-pdf-check' is missing or broken. It comes with this program: reinstall the program.";
constexpr const char* kStoppedTheChecker = "It stopped the PDF checker.";
constexpr const char* kCheckerTookTooLong = "The PDF checker took too long with it and was stopped.";

// stat follows symbolic links, so a link to a PDF counts as regular; a path that cannot be
// examined does not.
bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The helper_fault mark lets callers tell a broken checker from a bad PDF, so they must pass it on
// unchanged.
HelperRunOutcome checker_fault(const std::string& detail) {
  HelperRunOutcome outcome = HelperRunOutcome::failed(detail.empty() ? std::string(kCheckerMissing)
                                                                      : std::string(kCheckerMissing) + " " + detail);
  outcome.helper_fault = true;
  return outcome;
}

/// The time limit of a checker that reads the files from `from` on (it
/// reads every object of each).
std::chrono::milliseconds time_limit_for(const std::vector<fs::path>& files, std::size_t from) {
  int64_t bytes = 0;
  // Files before `from` are already settled, so a replacement checker gets time only for those it
  // will read.
  for (std::size_t i = from; i < files.size(); ++i) bytes += file_facts::size_or_zero(files[i]);
  return pdf_time_limit(bytes);
}

// A word outside these five gives no value, which makes the whole answer line unreadable instead
// of passing for some state.
std::optional<PdfLook::Opens> opens_of(std::string_view word) {
  using Opens = PdfLook::Opens;
  if (word == pdf_checker::kOpensPlainly) return Opens::plainly;
  if (word == pdf_checker::kOpensWithPassword) return Opens::with_password;
  if (word == pdf_checker::kOpensLocked) return Opens::locked;
  if (word == pdf_checker::kOpensDamaged) return Opens::damaged;
  if (word == pdf_checker::kOpensAbsent) return Opens::absent;
  return std::nullopt;
}

}  // namespace

std::chrono::milliseconds pdf_time_limit(int64_t bytes) {
  constexpr int64_t kMiB = 1024 * 1024;
  // The division drops a started MiB: 5.5 MiB counts as 5, which adds 10 seconds to the two
  // minutes. The cap keeps the addition at 2,000,000,000 ms at most.
  return kPdfProbeTimeLimit + std::chrono::milliseconds(std::min<int64_t>(bytes / kMiB, 1'000'000) * 2'000);
}

std::optional<std::pair<std::size_t, PdfLook>> read_pdf_checker_answer(std::string_view line) {
  std::vector<std::string_view> fields;
  std::string_view rest = line;
  // Five tabs part six fields: index, state, encrypted flag, pages, warnings and words. The last
  // takes all that remains, so a tab inside the words does no harm, while a line with fewer tabs
  // is refused.
  for (int i = 0; i < 5; ++i) {
    const std::size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    fields.push_back(rest.substr(0, tab));
    rest.remove_prefix(tab + 1);
  }
  fields.push_back(rest);
  const auto index = util::parse_u64(fields[0]);
  const auto opens = opens_of(fields[1]);
  const auto warnings = util::parse_u32(fields[4]);
  if (!index || !opens || !warnings || (fields[2] != "0" && fields[2] != "1")) return std::nullopt;
  PdfLook look;
  look.opens = *opens;
  look.encrypted = fields[2] == "1";
  // A "-" means the pages are not known and leaves the count empty; anything else that is not a
  // number spoils the line.
  if (fields[3] != "-") {
    const auto pages = util::parse_u32(fields[3]);
    if (!pages) return std::nullopt;
    look.pages = *pages;
  }
  look.warnings = *warnings;
  look.words = std::string(util::trim(fields[5]));
  return std::make_pair(static_cast<std::size_t>(*index), std::move(look));
}

namespace {

// The layout is a password marker with the password's text, a NUL, then each path with a NUL after
// it. A path cannot contain NUL, so spaces and line breaks in names survive. The order matters, as
// the checker's answers refer to files by their place in this list, counted from `from`.
std::string request_bytes(const std::vector<fs::path>& files, std::size_t from,
                          const std::optional<PdfPassword>& password) {
  std::string bytes;
  if (password) {
    bytes += password->exact ? pdf_checker::kExactPassword : pdf_checker::kLenientPassword;
    bytes += password->text;
  } else {
    bytes += pdf_checker::kNoPassword;
  }
  bytes += '\0';
  for (std::size_t i = from; i < files.size(); ++i) {
    bytes += pdf::helper_path_argument(files[i]);
    bytes += '\0';
  }
  return bytes;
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
  // Reached when qpdf succeeded but printed nothing, or something that is no plain number.
  return HelperRunOutcome::failed(kPagesUnknown);
}

// The written PDF `path` failed its check; `said` is what the check said of
// it, path and all.
HelperRunOutcome damaged_output(const std::string& said, const fs::path& path) {
  // Trimmed after the path is gone: if `said` held nothing but the path, no words remain and the
  // bare sentence is used.
  const std::string words(util::trim(pdf::without_paths(said, {path})));
  return HelperRunOutcome::failed(words.empty() ? std::string(kDamaged) : std::string(kDamaged) + " " + words);
}

}  // namespace

bool PdfLook::sound() const {
  // A file that opened but has no page count is not sound; check_pdf_outputs relies on this when
  // it reads the count.
  return (opens == Opens::plainly || opens == Opens::with_password) && pages && warnings == 0;
}

PdfLooks look_at_pdfs(const std::vector<fs::path>& files, const std::optional<PdfPassword>& password,
                      const std::shared_ptr<std::atomic<bool>>& cancel,
                      const std::function<void(std::size_t done)>& on_looked) {
  PdfLooks answer;
  if (files.empty()) return answer;
  if (cancel && cancel->load(std::memory_order_acquire)) return {HelperRunOutcome::cancelled(), {}};
  // Found once, for every checker the files below may need.
  const std::optional<fs::path> checker = find_helper(pdf_checker::kProgramName, cancel);
  if (!checker) return {checker_fault(""), {}};
  std::vector<std::optional<PdfLook>> looks(files.size());
  // Each file before `from` has its look, whether answered by a checker or set to damaged below.
  std::size_t from = 0;
  while (from < files.size()) {
    if (cancel && cancel->load(std::memory_order_acquire)) return {HelperRunOutcome::cancelled(), {}};
    // Made anew for each checker, because the list now begins at `from`. It has to stay alive
    // until the child has inherited its descriptor, and so is held for the whole turn of the loop.
    auto secret = secret_input::SecretInput::make(request_bytes(files, from, password));
    if (!secret.ok()) return {HelperRunOutcome::failed(secret.error().message), {}};
    process::ProcessRequest request(*checker);
    secret->hand_to(request);
    request.arg(secret->path());

    std::size_t answered = 0;  // lines of this run, in order
    bool garbled = false;
    const auto on_line = [&](const std::string& line) {
      auto read = read_pdf_checker_answer(line);
      // Each checker counts from 0 in its own list. With `from` at 3 and one answer in, the next
      // line must carry index 1 and fills looks[4]. A repeated, skipped or surplus index means the
      // answers can no longer be matched to files, so the whole look is given up.
      if (!read || read->first != answered || from + answered >= files.size()) {
        garbled = true;
        return;
      }
      looks[from + answered] = std::move(read->second);
      ++answered;
      if (on_looked) on_looked(from + answered);
    };
    auto result = process::run_process_stream_both(request, on_line, {}, cancel, time_limit_for(files, from));
    if (!result.ok()) {
      // Taken for its helper_fault mark; the sentence is replaced by one that tells why the start
      // failed.
      HelperRunOutcome fault = checker_fault("");
      fault.message = start_failure_sentence(pdf_checker::kProgramName, *checker, result.error());
      return {fault, {}};
    }
    // Tested before the way the process ended, so that a checker stopped by a cancel is not held
    // against the file it was reading.
    if (result->cancelled) return {HelperRunOutcome::cancelled(), {}};
    if (garbled) return {checker_fault("It answered in a way this program does not read."), {}};
    // Both are needed: an exit code of 0 with answers missing is no success, and neither is a full
    // set of answers with another code.
    if (result->code == 0 && from + answered == files.size()) break;
    if (!result->timed_out && !result->signal) {
      // It ended by itself without answering for every file: it is broken,
      // and says nothing about the files.
      return {checker_fault(std::string(util::trim(result->stderr))), {}};
    }
    // The file it was reading ended it: that file is damaged, and the next
    // checker starts after it.
    const std::size_t stopped = from + answered;
    // The checker was stopped after its last answer, so there is no file to blame and the looks
    // stand.
    if (stopped >= files.size()) break;
    PdfLook ended;
    ended.opens = PdfLook::Opens::damaged;
    ended.words = result->timed_out ? kCheckerTookTooLong : kStoppedTheChecker;
    looks[stopped] = std::move(ended);
    if (on_looked) on_looked(stopped + 1);
    // With `from` at 3 and two answers, files 3 and 4 keep their looks, file 5 is damaged and the
    // next checker begins at 6. `from` grows by at least one each time, so the loop ends even if
    // every file stops a checker.
    from = stopped + 1;
  }
  answer.looks.reserve(files.size());
  // A slot without an answer would become a default PdfLook, whose state is damaged, so a gap
  // cannot pass as sound.
  for (std::optional<PdfLook>& look : looks) answer.looks.push_back(look ? std::move(*look) : PdfLook{});
  return answer;
}

PdfPageCounts pdf_page_counts(const std::vector<fs::path>& files, const std::shared_ptr<std::atomic<bool>>& cancel,
                              const std::function<void(std::size_t done)>& on_looked) {
  const PdfLooks looked = look_at_pdfs(files, std::nullopt, cancel, on_looked);
  // Sized by `files` and not by the looks, which are empty after a failed run. pdf_page_count
  // depends on this when it takes the front entry.
  PdfPageCounts counts{looked.run, std::vector<std::optional<uint32_t>>(files.size())};
  for (std::size_t i = 0; i < looked.looks.size(); ++i) {
    if (looked.looks[i].opens == PdfLook::Opens::plainly) counts.pages[i] = looked.looks[i].pages;
  }
  return counts;
}

std::optional<uint32_t> pdf_page_count(const fs::path& path, const std::shared_ptr<std::atomic<bool>>& cancel) {
  if (!is_regular(path)) return std::nullopt;
  return pdf_page_counts({path}, cancel).pages.front();
}

HelperRunOutcome check_pdf_output(const fs::path& output, std::optional<uint32_t> expected_pages,
                                  const std::shared_ptr<std::atomic<bool>>& cancel) {
  if (!is_regular(output)) return HelperRunOutcome::failed(kDamaged);
  // Warnings alone pass here, whereas check_pdf_outputs turns down a file with even one.
  HelperRunOutcome checked = run_helper_within(
      "qpdf", {"--warning-exit-0", "--check", pdf::helper_path_argument(output)}, cancel, kPdfProbeTimeLimit);
  // These go back as they are, before the damage sentence, since neither says anything about the
  // PDF.
  if (checked.is_cancelled() || (checked.is_failed() && checked.helper_fault)) return checked;
  if (checked.is_failed()) return damaged_output(checked.message, output);
  if (!expected_pages) return checked;
  auto counted = count_pages(output, cancel);
  if (auto* run = std::get_if<HelperRunOutcome>(&counted)) {
    // Any other failure of the count is reworded, so the user reads about the pages and not qpdf's
    // own message.
    if (run->is_cancelled() || run->helper_fault) return *run;
    return HelperRunOutcome::failed(kPagesUnknown);
  }
  const uint32_t pages = std::get<uint32_t>(counted);
  // With 12 pages expected and 10 found, the sentence says 10 page(s) instead of 12.
  if (pages != *expected_pages) return HelperRunOutcome::failed(util::format_text(kPagesLost, pages, *expected_pages));
  return checked;
}

PdfOutputsCheck check_pdf_outputs(const std::vector<PdfOutput>& outputs,
                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                  const std::function<void(std::size_t done)>& on_checked) {
  std::vector<fs::path> files;
  files.reserve(outputs.size());
  for (const PdfOutput& output : outputs) files.push_back(output.path);
  const PdfLooks looked = look_at_pdfs(files, std::nullopt, cancel, on_checked);
  // Has to come before the loop, because a run that is not ok brings no looks to index.
  if (!looked.run.is_ok()) return {looked.run, std::nullopt};
  // Stops at the first output that fails, in the order given; later ones are not reported even if
  // they fail too.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const PdfLook& look = looked.looks[i];
    // An output is written without a password, so one that asks for one is
    // no output of ours either.
    if (look.opens != PdfLook::Opens::plainly || !look.sound()) return {damaged_output(look.words, files[i]), i};
    // The count is known to be present here, because sound() has just required it.
    if (outputs[i].pages && *look.pages != *outputs[i].pages) {
      return {HelperRunOutcome::failed(util::format_text(kPagesLost, *look.pages, *outputs[i].pages)), i};
    }
  }
  return {HelperRunOutcome::ok(), std::nullopt};
}

}  // namespace tools::run
