#include "tools/runtime/pdf/pdf_check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "core/process.h"
#include "pdf_checker/protocol.h"
#include "tools/runtime/outputs/file_facts.h"
#include "tools/runtime/pdf/pdf_helpers.h"
#include "tools/runtime/run/secret_input.h"
#include "util/text.h"

namespace tools::run {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAsksForAPassword = "It asks for a password.";
constexpr const char* kEncrypted = "It is encrypted.";
constexpr const char* kCheckerMissing =
    "Helper 'quarrendel-pdf-check' is missing or broken. It comes with this program: reinstall the program.";
constexpr const char* kStoppedTheChecker = "It stopped the PDF checker.";
constexpr const char* kCheckerTookTooLong = "The PDF checker took too long with it and was stopped.";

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
  for (std::size_t i = from; i < files.size(); ++i) bytes += file_facts::size_or_zero(files[i]);
  return pdf_time_limit(bytes);
}

std::optional<PdfLook::Opens> opens_of(std::string_view word) {
  using Opens = PdfLook::Opens;
  if (word == pdf_checker::kOpensPlainly) return Opens::plainly;
  if (word == pdf_checker::kOpensWithPassword) return Opens::with_password;
  if (word == pdf_checker::kOpensLocked) return Opens::locked;
  if (word == pdf_checker::kOpensDamaged) return Opens::damaged;
  if (word == pdf_checker::kOpensAbsent) return Opens::absent;
  if (word == pdf_checker::kOpensOverMemory) return Opens::over_memory;
  return std::nullopt;
}

/// A warning as it is compared with another: what was found, the numbers
/// in it (objects, offsets, which differ from file to file) left out.
std::string same_warning(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !out.empty() && out.back() == '#') continue;
    out += digit ? '#' : c;
  }
  return out;
}

}  // namespace

std::chrono::milliseconds pdf_time_limit(int64_t bytes) {
  constexpr int64_t kMiB = 1024 * 1024;
  return kPdfProbeTimeLimit + std::chrono::milliseconds(std::min<int64_t>(bytes / kMiB, 1'000'000) * 2'000);
}

std::optional<std::pair<std::size_t, PdfLook>> read_pdf_checker_answer(std::string_view line) {
  std::vector<std::string_view> fields;
  std::string_view rest = line;
  for (int i = 0; i < 5; ++i) {
    const std::size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    fields.push_back(rest.substr(0, tab));
    rest.remove_prefix(tab + 1);
  }
  // The words, then the damage and the warnings seen when there are any.
  for (int i = 0; i < 2; ++i) {
    const std::size_t tab = rest.find('\t');
    fields.push_back(rest.substr(0, tab));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
    if (i == 1) fields.push_back(rest);
  }
  if (fields.size() != 6 && fields.size() != 8) return std::nullopt;
  const auto index = util::parse_u64(fields[0]);
  const auto opens = opens_of(fields[1]);
  const auto revision = util::parse_u32(fields[2]);
  const auto warnings = util::parse_u32(fields[4]);
  if (!index || !opens || !revision || *revision > 255 || !warnings) return std::nullopt;
  PdfLook look;
  look.opens = *opens;
  look.encrypted = *revision > 0;
  look.encryption_revision = static_cast<int>(*revision);
  if (fields[3] != "-") {
    const auto pages = util::parse_u32(fields[3]);
    if (!pages) return std::nullopt;
    look.pages = *pages;
  }
  look.warnings = *warnings;
  look.words = std::string(util::trim(fields[5]));
  if (fields.size() == 8) {
    for (const char letter : fields[6]) {
      if (letter == pdf_checker::kDamageRebuilt) {
        look.rebuilt_xref = true;
      } else if (letter == pdf_checker::kDamageCutShort) {
        look.cut_short = true;
      } else {
        return std::nullopt;
      }
    }
    for (std::string_view seen = fields[7]; !seen.empty();) {
      const std::size_t end = seen.find(pdf_checker::kSeenSeparator);
      look.seen.emplace_back(seen.substr(0, end));
      if (end == std::string_view::npos) break;
      seen.remove_prefix(end + 1);
    }
  }
  return std::make_pair(static_cast<std::size_t>(*index), std::move(look));
}

namespace {

std::string request_bytes(const std::vector<fs::path>& files, std::size_t from,
                          const std::optional<PdfPassword>& password, PdfLookDepth depth) {
  std::string bytes;
  if (password) {
    bytes += password->exact ? pdf_checker::kExactPassword : pdf_checker::kLenientPassword;
    bytes += password->text;
  } else {
    bytes += depth == PdfLookDepth::every_stream ? pdf_checker::kNoPasswordEveryStream : pdf_checker::kNoPassword;
  }
  bytes += '\0';
  for (std::size_t i = from; i < files.size(); ++i) {
    bytes += pdf::helper_path_argument(files[i]);
    bytes += '\0';
  }
  return bytes;
}

}  // namespace

bool PdfLook::sound() const {
  return (opens == Opens::plainly || opens == Opens::with_password) && pages && warnings == 0;
}

PdfLooks look_at_pdfs(const std::vector<fs::path>& files, const std::optional<PdfPassword>& password,
                      const std::shared_ptr<std::atomic<bool>>& cancel,
                      const std::function<void(std::size_t done)>& on_looked, PdfLookDepth depth) {
  PdfLooks answer;
  if (files.empty()) return answer;
  if (cancel && cancel->load(std::memory_order_acquire)) return {HelperRunOutcome::cancelled(), {}};
  // Found once, for every checker the files below may need.
  const std::optional<fs::path> checker = find_helper(pdf_checker::kProgramName, cancel);
  if (!checker) return {checker_fault(""), {}};
  std::vector<std::optional<PdfLook>> looks(files.size());
  std::size_t from = 0;
  while (from < files.size()) {
    if (cancel && cancel->load(std::memory_order_acquire)) return {HelperRunOutcome::cancelled(), {}};
    auto secret = secret_input::SecretInput::make(request_bytes(files, from, password, depth));
    if (!secret.ok()) return {HelperRunOutcome::failed(secret.error().message), {}};
    process::ProcessRequest request(*checker);
    secret->hand_to(request);
    request.arg(secret->path());

    std::size_t answered = 0;  // lines of this run, in order
    bool garbled = false;
    const auto on_line = [&](const std::string& line) {
      auto read = read_pdf_checker_answer(line);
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
      HelperRunOutcome fault = checker_fault("");
      fault.message = start_failure_sentence(pdf_checker::kProgramName, *checker, result.error());
      return {fault, {}};
    }
    if (result->cancelled) return {HelperRunOutcome::cancelled(), {}};
    if (garbled) return {checker_fault("It answered in a way this program does not read."), {}};
    if (result->code == 0 && from + answered == files.size()) break;
    const bool out_of_memory = result->code == pdf_checker::kOutOfMemoryStatus;
    if (!result->timed_out && !result->signal && !out_of_memory) {
      // It ended by itself without answering for every file: it is broken,
      // and says nothing about the files.
      return {checker_fault(std::string(util::trim(result->stderr))), {}};
    }
    // The file it was reading ended it: that file is damaged, and the next
    // checker starts after it.
    const std::size_t stopped = from + answered;
    if (stopped >= files.size()) break;
    PdfLook ended;
    ended.opens = out_of_memory ? PdfLook::Opens::over_memory : PdfLook::Opens::damaged;
    ended.words = out_of_memory ? "" : result->timed_out ? kCheckerTookTooLong : kStoppedTheChecker;
    looks[stopped] = std::move(ended);
    if (on_looked) on_looked(stopped + 1);
    from = stopped + 1;
  }
  answer.looks.reserve(files.size());
  for (std::optional<PdfLook>& look : looks) answer.looks.push_back(look ? std::move(*look) : PdfLook{});
  return answer;
}

PdfPageCounts pdf_page_counts(const std::vector<fs::path>& files, const std::shared_ptr<std::atomic<bool>>& cancel,
                              const std::function<void(std::size_t done)>& on_looked) {
  PdfLooks looked = look_at_pdfs(files, std::nullopt, cancel, on_looked);
  PdfPageCounts counts{looked.run, std::vector<std::optional<uint32_t>>(files.size()), {}};
  for (std::size_t i = 0; i < looked.looks.size(); ++i) {
    // A file read with warnings, or whose objects were not all read, still
    // has the pages its page tree gave.
    const PdfLook& look = looked.looks[i];
    if (look.opens == PdfLook::Opens::plainly || (look.opens == PdfLook::Opens::damaged && !look.encrypted)) {
      counts.pages[i] = look.pages;
    }
  }
  counts.looks = std::move(looked.looks);
  return counts;
}

PdfBaseline baseline_of(const std::vector<PdfLook>& looks) {
  PdfBaseline baseline;
  for (const PdfLook& look : looks) {
    baseline.rebuilt_xref = baseline.rebuilt_xref || look.rebuilt_xref;
    baseline.cut_short = baseline.cut_short || look.cut_short;
    for (const std::string& seen : look.seen) {
      std::string same = same_warning(seen);
      if (std::find(baseline.seen.begin(), baseline.seen.end(), same) == baseline.seen.end()) {
        baseline.seen.push_back(std::move(same));
      }
    }
  }
  return baseline;
}

std::optional<PdfRefusal> judge_pdf_output(const PdfLook& look, const PdfBaseline* from, std::optional<uint32_t> pages,
                                           PdfProtection protection) {
  using Opens = PdfLook::Opens;
  // The library's words go with what they explain: a read that failed, a
  // warning.
  const auto refused = [](PdfFault fault, std::string words = {}) { return PdfRefusal{fault, std::move(words)}; };
  switch (look.opens) {
    case Opens::absent:
    case Opens::damaged:
      return refused(PdfFault::unreadable, look.words);
    case Opens::over_memory:
      return refused(PdfFault::over_memory);
    case Opens::locked:
      if (protection == PdfProtection::none) return refused(PdfFault::encrypted, kAsksForAPassword);
      return refused(PdfFault::wrong_password);
    case Opens::plainly:
      if (protection == PdfProtection::password) return refused(PdfFault::opens_plainly);
      if (look.encrypted) return refused(PdfFault::encrypted, kEncrypted);
      break;
    case Opens::with_password:
      if (protection == PdfProtection::none) return refused(PdfFault::encrypted, kEncrypted);
      // What the lock asks of qpdf: 256-bit AES, which is revision 6.
      if (look.encryption_revision != 6) return refused(PdfFault::other_encryption);
      break;
  }
  if (look.cut_short && !(from && from->cut_short)) return refused(PdfFault::cut_short);
  if (!look.pages) return refused(PdfFault::pages_unknown, look.words);
  if (pages && *look.pages != *pages) return refused(PdfFault::pages_lost);
  if (look.rebuilt_xref && !(from && from->rebuilt_xref)) return refused(PdfFault::rebuilt_xref, look.words);
  if (look.warnings == 0) return std::nullopt;
  if (!from || look.seen.empty()) return refused(PdfFault::warned, look.words);
  for (const std::string& seen : look.seen) {
    if (std::find(from->seen.begin(), from->seen.end(), same_warning(seen)) == from->seen.end()) {
      return refused(PdfFault::warned, seen);
    }
  }
  // Every warning it gives, they gave too (a rebuilt table's own included).
  return std::nullopt;
}

std::string pdf_refusal_sentence(const PdfRefusal& refusal, std::optional<uint32_t> promised_pages,
                                 std::optional<uint32_t> found_pages) {
  const auto with_words = [&refusal](const char* sentence) {
    const std::string_view words = util::trim(refusal.words);
    return words.empty() ? std::string(sentence) : std::string(sentence) + " " + std::string(words);
  };
  switch (refusal.fault) {
    case PdfFault::unreadable:
    case PdfFault::rebuilt_xref:
    case PdfFault::warned:
    case PdfFault::encrypted:
      return with_words(kPdfOutputDamaged);
    case PdfFault::over_memory:
      return kPdfOutputOverMemory;
    case PdfFault::opens_plainly:
      return kPdfOutputOpensPlainly;
    case PdfFault::wrong_password:
      return kPdfOutputWrongPassword;
    case PdfFault::other_encryption:
      return kPdfOutputOtherEncryption;
    case PdfFault::cut_short:
      return kPdfOutputCutShort;
    case PdfFault::pages_unknown:
      return with_words(kPdfOutputPagesUnknown);
    case PdfFault::pages_lost:
      if (promised_pages && found_pages) return util::format_text(kPdfOutputPagesLost, *found_pages, *promised_pages);
      return kPdfOutputPagesUnknown;
  }
  return kPdfOutputDamaged;
}

namespace {

/// The verdicts of one tool's outputs against one set of sources, whose
/// looks are taken at most once, when an output first has damage that may
/// be theirs.
class Verdicts {
 public:
  Verdicts(const PdfJudging& judging, const std::shared_ptr<std::atomic<bool>>& cancel)
      : judging_(judging), cancel_(cancel) {
    if (!judging.source_looks.empty()) baseline_ = baseline_of(judging.source_looks);
  }

  /// How the outputs are opened.
  std::optional<PdfPassword> output_password() const {
    if (judging_.protection != PdfProtection::password || !judging_.output_password) return std::nullopt;
    return PdfPassword{*judging_.output_password, true};
  }

  /// None when `look` passes; its refusal; or why the sources could not be
  /// looked at.
  std::variant<std::monostate, PdfRefusal, HelperRunOutcome> judge(const PdfLook& look, std::optional<uint32_t> pages) {
    std::optional<PdfRefusal> refusal = judge_pdf_output(look, baseline_ ? &*baseline_ : nullptr, pages,
                                                         judging_.protection);
    const bool may_be_theirs = refusal && (refusal->fault == PdfFault::cut_short ||
                                           refusal->fault == PdfFault::rebuilt_xref ||
                                           refusal->fault == PdfFault::warned);
    if (may_be_theirs && !baseline_ && !judging_.sources.empty()) {
      const PdfLooks sources = look_at_pdfs(judging_.sources, judging_.source_password, cancel_, {}, judging_.depth);
      if (!sources.run.is_ok()) return sources.run;
      baseline_ = baseline_of(sources.looks);
      refusal = judge_pdf_output(look, &*baseline_, pages, judging_.protection);
    }
    if (!refusal) return std::monostate{};
    return std::move(*refusal);
  }

 private:
  const PdfJudging& judging_;
  const std::shared_ptr<std::atomic<bool>>& cancel_;
  std::optional<PdfBaseline> baseline_;
};

HelperRunOutcome refusal_outcome(const PdfRefusal& refusal, const PdfOutput& output, const PdfLook& look) {
  const std::string sentence = pdf_refusal_sentence(refusal, output.pages, look.pages);
  return HelperRunOutcome::failed(std::string(util::trim(pdf::without_paths(sentence, {output.path}))));
}

}  // namespace

PdfOutputsCheck check_pdf_outputs(const std::vector<PdfOutput>& outputs,
                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                  const std::function<void(std::size_t done)>& on_checked) {
  return check_pdf_outputs(outputs, PdfJudging{}, cancel, on_checked);
}

PdfOutputsCheck check_pdf_outputs(const std::vector<PdfOutput>& outputs, const PdfJudging& judging,
                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                  const std::function<void(std::size_t done)>& on_checked) {
  std::vector<fs::path> files;
  files.reserve(outputs.size());
  for (const PdfOutput& output : outputs) files.push_back(output.path);
  Verdicts verdicts(judging, cancel);
  PdfLooks looked = look_at_pdfs(files, verdicts.output_password(), cancel, on_checked, judging.depth);
  if (!looked.run.is_ok()) return {looked.run, std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    PdfLook& look = looked.looks[i];
    auto verdict = verdicts.judge(look, outputs[i].pages);
    if (auto* run = std::get_if<HelperRunOutcome>(&verdict)) return {std::move(*run), i, std::nullopt, std::move(look)};
    if (auto* refusal = std::get_if<PdfRefusal>(&verdict)) {
      return {refusal_outcome(*refusal, outputs[i], look), i, std::move(*refusal), std::move(look)};
    }
  }
  return {HelperRunOutcome::ok(), std::nullopt, std::nullopt, std::nullopt};
}

PdfFirstPassing first_passing_pdf_output(const std::vector<fs::path>& candidates, std::optional<uint32_t> pages,
                                         const PdfJudging& judging, const std::shared_ptr<std::atomic<bool>>& cancel) {
  Verdicts verdicts(judging, cancel);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const PdfLooks looked = look_at_pdfs({candidates[i]}, verdicts.output_password(), cancel, {}, judging.depth);
    if (!looked.run.is_ok()) return {looked.run, std::nullopt};
    auto verdict = verdicts.judge(looked.looks.front(), pages);
    if (auto* run = std::get_if<HelperRunOutcome>(&verdict)) return {std::move(*run), std::nullopt};
    if (std::holds_alternative<std::monostate>(verdict)) return {HelperRunOutcome::ok(), i};
  }
  return {HelperRunOutcome::ok(), std::nullopt};
}

}  // namespace tools::run
