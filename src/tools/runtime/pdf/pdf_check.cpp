/*
 * Sends a list of PDFs to a separate checker process, turns each answer line into a `PdfLook`, and
 * judges written PDFs on those looks. `look_at_pdfs` is the one way to the checker: it writes the
 * request, reads the lines as they come and starts another checker after a file that ended the
 * last one. Page counting and both output checks are built on it, and the output checks share one
 * verdict, `judge_pdf_output`. When a run is not ok its looks are empty, so `run` has to be tested
 * before a look is taken by index.
 */
#include "tools/runtime/pdf/pdf_check.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/process.h"
#include "pdf_checker/protocol.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/pdf/pdf_helpers.h"
#include "tools/runtime/pdf/secret_input.h"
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

// Marks the failure as the helper's own, so it is not laid on a PDF. An empty `detail` gives the
// bare sentence, without a trailing space.
HelperRunOutcome checker_fault(const std::string& detail) {
  HelperRunOutcome outcome = HelperRunOutcome::failed(detail.empty() ? std::string(kCheckerMissing)
                                                                      : std::string(kCheckerMissing) + " " + detail);
  outcome.helper_fault = true;
  outcome.says_all = true;
  return outcome;
}

/// The time limit of a checker that reads the files from `from` on (it
/// reads every object of each).
std::chrono::milliseconds time_limit_for(const std::vector<fs::path>& files, std::size_t from) {
  // Files before `from` are already dealt with and add no time, so each new checker gets a limit
  // for its remaining files only.
  int64_t bytes = 0;
  for (std::size_t i = from; i < files.size(); ++i) bytes += file_facts::size_or_zero(files[i]);
  return pdf_time_limit(bytes);
}

// An unknown word gives none instead of a default, which makes the whole answer line invalid;
// otherwise a misread answer would pass for a statement about the file.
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

/// The holdings of an answer's HOLDS field, or none when it is not one.
std::optional<PdfHoldings> holdings_of(std::string_view field) {
  std::array<uint32_t, pdf_checker::kHoldsCount> counts{};
  std::size_t at = 0;
  // `at` is the place of the number being read. It is tested before the write, so a field with too
  // many numbers is refused and never written past the array.
  for (std::string_view rest = field;; ++at) {
    const std::size_t comma = rest.find(',');
    const auto count = util::parse_u32(rest.substr(0, comma));
    if (!count || at >= counts.size()) return std::nullopt;
    counts[at] = *count;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Refuses a field with too few numbers: "3,0" ends with `at` at 1, which counts as two numbers.
  // Without this the absent ones would read as zero holdings.
  if (at + 1 != counts.size()) return std::nullopt;
  PdfHoldings holds;
  holds.form_fields = counts[pdf_checker::kFormFields];
  holds.bookmarks = counts[pdf_checker::kBookmarks];
  holds.attachments = counts[pdf_checker::kAttachments];
  holds.annotations = counts[pdf_checker::kAnnotations];
  holds.page_labels = counts[pdf_checker::kPageLabels];
  holds.signatures = counts[pdf_checker::kSignatures];
  return holds;
}

}  // namespace

std::chrono::milliseconds pdf_time_limit(int64_t bytes) {
  constexpr int64_t kMiB = 1024 * 1024;
  // Whole MiB only: 10.5 MiB counts as 10 and gives 2 minutes and 20 seconds, and a file below 1
  // MiB adds nothing. The cap is taken before the multiplication, so the product stays far inside
  // 64 bits.
  return kPdfProbeTimeLimit + std::chrono::milliseconds(std::min<int64_t>(bytes / kMiB, 1'000'000) * 2'000);
}

// Splits the line at its tabs and accepts it only as a whole: one bad field gives none, never a
// half-filled look. The index is only parsed here; `look_at_pdfs` checks that it is the expected
// one.
std::optional<std::pair<std::size_t, PdfLook>> read_pdf_checker_answer(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::string_view rest = line;;) {
    const std::size_t tab = rest.find('\t');
    fields.push_back(rest.substr(0, tab));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // The fields are, in order: index, how it opens, encryption revision, pages, warnings, words,
  // damage letters, holdings. A tab inside the words would make nine fields and so refuse the
  // line.
  if (fields.size() != 8) return std::nullopt;
  const auto index = util::parse_u64(fields[0]);
  const auto opens = opens_of(fields[1]);
  const auto revision = util::parse_u32(fields[2]);
  const auto warnings = util::parse_u32(fields[4]);
  if (!index || !opens || !revision || *revision > 255 || !warnings) return std::nullopt;
  PdfLook look;
  look.opens = *opens;
  // Revision 0 stands for a file that is not encrypted, so no separate field is needed for it.
  look.encrypted = *revision > 0;
  look.encryption_revision = static_cast<int>(*revision);
  // A "-" leaves `pages` empty, which means unknown and is not the same as 0 pages; anything else
  // must be a number.
  if (fields[3] != "-") {
    const auto pages = util::parse_u32(fields[3]);
    if (!pages) return std::nullopt;
    look.pages = *pages;
  }
  look.warnings = *warnings;
  look.words = std::string(util::trim(fields[5]));
  // Each letter sets one flag, in any order, and an empty field sets none. An unknown letter
  // refuses the line, so a kind of damage this code does not know cannot go unnoticed.
  for (const char letter : fields[6]) {
    switch (letter) {
      case pdf_checker::kDamageRebuilt:
        look.rebuilt_xref = true;
        break;
      case pdf_checker::kDamageCutShort:
        look.cut_short = true;
        break;
      case pdf_checker::kDamageObject:
        look.unreadable_object = true;
        break;
      case pdf_checker::kDamageStream:
        look.undecodable_stream = true;
        break;
      default:
        return std::nullopt;
    }
  }
  if (fields[7] != "-") {
    look.holds = holdings_of(fields[7]);
    if (!look.holds) return std::nullopt;
  }
  return std::make_pair(static_cast<std::size_t>(*index), std::move(look));
}

namespace {

// Layout: one marker for the mode, the password right after it if there is one, a zero byte, then
// each path followed by a zero byte. With a password `depth` is not sent, so asking for every
// stream has an effect only without one.
std::string request_bytes(const std::vector<fs::path>& files, std::size_t from,
                          const std::optional<PdfPassword>& password, PdfLookDepth depth) {
  std::string bytes;
  if (password) {
    bytes += password->exact ? pdf_checker::kExactPassword : pdf_checker::kLenientPassword;
    bytes += password->text;
  } else {
    bytes += depth == PdfLookDepth::every_stream ? pdf_checker::kNoPasswordEveryStream : pdf_checker::kNoPassword;
  }
  // Also written when there is no password: it ends the first part, so the first path is not read
  // as belonging to the marker.
  bytes += '\0';
  for (std::size_t i = from; i < files.size(); ++i) {
    bytes += pdf::helper_path_argument(files[i]);
    bytes += '\0';
  }
  return bytes;
}

}  // namespace

// Compares counts only, so having more of something is no loss. With 3 bookmarks and 2 attachments
// before, and 1 and 2 now, the answer is "bookmarks".
std::string PdfHoldings::lost_from(const PdfHoldings& had) const {
  std::vector<std::string_view> lost;
  if (form_fields < had.form_fields) lost.push_back("form fields");
  if (bookmarks < had.bookmarks) lost.push_back("bookmarks");
  if (attachments < had.attachments) lost.push_back("attachments");
  if (annotations < had.annotations) lost.push_back("annotations");
  if (page_labels < had.page_labels) lost.push_back("page labels");
  if (signatures < had.signatures) lost.push_back("signatures");
  std::string words;
  for (std::size_t i = 0; i < lost.size(); ++i) {
    // The last gap gets " and ", the earlier ones ", ": three losses read "form fields, bookmarks
    // and signatures".
    if (i > 0) words += i + 1 == lost.size() ? " and " : ", ";
    words += lost[i];
  }
  return words;
}

PdfLooks look_at_pdfs(const std::vector<fs::path>& files, const std::optional<PdfPassword>& password,
                      const std::shared_ptr<std::atomic<bool>>& cancel,
                      const std::function<void(std::size_t done)>& on_looked, PdfLookDepth depth) {
  PdfLooks answer;
  // With nothing to look at, the checker is not even searched for, so its absence cannot fail an
  // empty request.
  if (files.empty()) return answer;
  if (cancel && cancel->load(std::memory_order_acquire)) return {HelperRunOutcome::cancelled(), {}};
  // Found once, for every checker the files below may need.
  const std::optional<fs::path> checker = find_helper(pdf_checker::kProgramName, cancel);
  if (!checker) return {checker_fault(""), {}};
  std::vector<std::optional<PdfLook>> looks(files.size());
  // The first file no checker has dealt with yet. Every round that does not leave the loop moves
  // it on by at least one, so the loop ends even if each file stops its checker.
  std::size_t from = 0;
  while (from < files.size()) {
    if (cancel && cancel->load(std::memory_order_acquire)) return {HelperRunOutcome::cancelled(), {}};
    // Built anew for each checker, because it lists only the files from `from` on.
    auto secret = secret_input::SecretInput::make(request_bytes(files, from, password, depth));
    if (!secret.ok()) return {HelperRunOutcome::failed(secret.error().message), {}};
    process::ProcessRequest request(*checker);
    secret->hand_to(request);
    request.arg(secret->path());

    std::size_t answered = 0;  // lines of this run, in order
    bool garbled = false;
    const auto on_line = [&](const std::string& line) {
      auto read = read_pdf_checker_answer(line);
      // The index counts within this checker's own list, so with `from` at 3 the line with index 1
      // belongs to `files[4]`. Lines must come in order without gaps: after index 0, another 0 or
      // a 2 is garbled, as is a line beyond the last file.
      if (!read || read->first != answered || from + answered >= files.size()) {
        garbled = true;
        return;
      }
      looks[from + answered] = std::move(read->second);
      ++answered;
      // Counts over the whole request, files of earlier checkers included, so progress does not
      // fall back after a restart.
      if (on_looked) on_looked(from + answered);
    };
    auto result = process::run_process_stream_both(request, on_line, {}, cancel, time_limit_for(files, from));
    // The checker never ran, so the general sentence is replaced by one about the failed start;
    // the fault flags set by `checker_fault` stay.
    if (!result.ok()) {
      HelperRunOutcome fault = checker_fault("");
      fault.message = start_failure_sentence(pdf_checker::kProgramName, *checker, result.error());
      fault.not_started = true;
      return {fault, {}};
    }
    // Tested before the exit status, so that a checker ended by the user's cancel is not taken for
    // one that a file stopped.
    if (result->cancelled) return {HelperRunOutcome::cancelled(), {}};
    // Once a line does not fit, it is unclear which answer belongs to which file, so the looks
    // gathered so far are dropped with the call, those of earlier checkers too.
    if (garbled) return {checker_fault("It answered in a way this program does not read."), {}};
    // Both halves are needed: a checker that ends with code 0 after answering for 2 of 3 files is
    // not done, and falls to the fault below.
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
    // The checker was stopped after its last answer, so every file already has its look and no
    // file is to blame.
    if (stopped >= files.size()) break;
    PdfLook ended;
    // Running out of memory says nothing about whether the file is sound, so it is kept apart from
    // damage. It carries no words, since the verdict has a sentence of its own for it.
    ended.opens = out_of_memory ? PdfLook::Opens::over_memory : PdfLook::Opens::damaged;
    ended.words = out_of_memory ? "" : result->timed_out ? kCheckerTookTooLong : kStoppedTheChecker;
    looks[stopped] = std::move(ended);
    if (on_looked) on_looked(stopped + 1);
    // With five files and two answers from the first checker, `files[2]` is the one that stopped
    // it, and the next checker begins at `files[3]`, which it calls index 0.
    from = stopped + 1;
  }
  answer.looks.reserve(files.size());
  // Each way out of the loop leaves every slot filled. Should one be empty all the same, the
  // default look says damaged, so a file without an answer cannot pass.
  for (std::optional<PdfLook>& look : looks) answer.looks.push_back(look ? std::move(*look) : PdfLook{});
  return answer;
}

PdfPageCounts pdf_page_counts(const std::vector<fs::path>& files, const std::shared_ptr<std::atomic<bool>>& cancel,
                              const std::function<void(std::size_t done)>& on_looked) {
  PdfLooks looked = look_at_pdfs(files, std::nullopt, cancel, on_looked);
  // `pages` gets one empty entry per file up front, so callers can index it even when the run
  // failed and `looks` is empty.
  PdfPageCounts counts{looked.run, std::vector<std::optional<uint32_t>>(files.size()), {}};
  for (std::size_t i = 0; i < looked.looks.size(); ++i) {
    // A file read with warnings, or whose objects were not all read, still
    // has the pages its page tree gave.
    const PdfLook& look = looked.looks[i];
    // A damaged file that is encrypted gives no count, even if the checker reported one. Locked,
    // absent and over-memory files give none either.
    if (look.opens == PdfLook::Opens::plainly || (look.opens == PdfLook::Opens::damaged && !look.encrypted)) {
      counts.pages[i] = look.pages;
    }
  }
  counts.looks = std::move(looked.looks);
  return counts;
}

namespace {

/// The one verdict on a written PDF: what the checker found in it (`look`),
/// the pages promised (none: any count), how it must open and what of a
/// document it must keep (`judging`). None when it passes.
std::optional<PdfRefusal> judge_pdf_output(const PdfLook& look, std::optional<uint32_t> pages,
                                           const PdfJudging& judging) {
  const PdfProtection protection = judging.protection;
  using Opens = PdfLook::Opens;
  // The library's words go with what they explain: a read that failed.
  const auto refused = [](PdfFault fault, std::string words = {}) { return PdfRefusal{fault, std::move(words)}; };
  // How the file opens is settled first. The cases that break out are the ones that opened as
  // asked; only those reach the tests of the content below. The first fault found is the one
  // reported.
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
      // A PDF can be encrypted with an empty user password: it then opens without asking, yet is
      // not the plain file that was promised.
      if (look.encrypted) return refused(PdfFault::encrypted, kEncrypted);
      break;
    case Opens::with_password:
      if (protection == PdfProtection::none) return refused(PdfFault::encrypted, kEncrypted);
      // What the lock asks of qpdf: 256-bit AES, which is revision 6.
      if (look.encryption_revision != 6) return refused(PdfFault::other_encryption);
      break;
  }
  // Every PDF a tool keeps was written anew by a helper, with its own table
  // and end: neither is inherited from what it was written from.
  if (look.cut_short) return refused(PdfFault::cut_short);
  if (!look.pages) return refused(PdfFault::pages_unknown, look.words);
  // More pages are refused just as fewer are: with 10 promised, both 9 and 11 fail. Without a
  // promise any known count passes.
  if (pages && *look.pages != *pages) return refused(PdfFault::pages_lost);
  if (look.rebuilt_xref) return refused(PdfFault::rebuilt_xref, look.words);
  // `warnings` is not consulted anywhere in this verdict: a look with four warnings and no damage
  // flag passes.
  if (look.unreadable_object || look.undecodable_stream) return refused(PdfFault::unreadable, look.words);
  if (const std::optional<PdfHoldings>& keeps = judging.keeps) {
    // Unknown holdings are compared as if the file had nothing, so anything `keeps` counts is
    // reported lost; a `keeps` of all zeros still passes.
    const std::string lost = look.holds ? look.holds->lost_from(*keeps) : PdfHoldings{}.lost_from(*keeps);
    if (!lost.empty()) return refused(PdfFault::lost_holdings, lost);
  }
  return std::nullopt;
}

/// The sentence for `refusal` of a written PDF: one of the kPdfOutput
/// sentences, the library's words after it where they tell more.
std::string pdf_refusal_sentence(const PdfRefusal& refusal, std::optional<uint32_t> promised_pages,
                                 std::optional<uint32_t> found_pages) {
  const auto with_words = [&refusal](const char* sentence) {
    const std::string_view words = util::trim(refusal.words);
    return words.empty() ? std::string(sentence) : std::string(sentence) + " " + std::string(words);
  };
  // Three faults share the general sentence and are told apart by the words after it, such as "It
  // is encrypted." For lost holdings the words go inside the sentence instead.
  switch (refusal.fault) {
    case PdfFault::unreadable:
    case PdfFault::rebuilt_xref:
    case PdfFault::encrypted:
      return with_words(kPdfOutputDamaged);
    case PdfFault::lost_holdings:
      return util::format_text(kPdfOutputLostHoldings, refusal.words);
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
      // The count found comes first: 9 pages where 10 were promised reads "has 9 page(s) instead
      // of 10".
      if (promised_pages && found_pages) return util::format_text(kPdfOutputPagesLost, *found_pages, *promised_pages);
      return kPdfOutputPagesUnknown;
  }
  return kPdfOutputDamaged;
}

/// How outputs are opened for `judging`.
std::optional<PdfPassword> output_password(const PdfJudging& judging) {
  // A password is used only when protection is asked for; if it is asked for without one, a locked
  // output is refused as `wrong_password`.
  if (judging.protection != PdfProtection::password || !judging.output_password) return std::nullopt;
  // Exact, so that an output which opens only with another encoding of the password does not pass.
  return PdfPassword{*judging.output_password, true};
}

HelperRunOutcome refusal_outcome(const PdfRefusal& refusal, const PdfOutput& output, const PdfLook& look) {
  const std::string sentence = pdf_refusal_sentence(refusal, output.pages, look.pages);
  // Trimmed once more, because taking the path out can leave a space at either end.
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
  // Keeps the order of `outputs`, so look `i` below belongs to output `i`.
  for (const PdfOutput& output : outputs) files.push_back(output.path);
  PdfLooks looked = look_at_pdfs(files, output_password(judging), cancel, on_checked, judging.depth);
  if (!looked.run.is_ok()) return {looked.run, std::nullopt, std::nullopt, std::nullopt};
  // All files have been read by now, but judging stops at the first refusal, so a later bad output
  // is not mentioned.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    PdfLook& look = looked.looks[i];
    if (std::optional<PdfRefusal> refusal = judge_pdf_output(look, outputs[i].pages, judging)) {
      // Values in braces are evaluated from left to right, so the sentence is made from `refusal`
      // and `look` before both are moved away. Reordering the fields of `PdfOutputsCheck` would
      // break this.
      return {refusal_outcome(*refusal, outputs[i], look), i, std::move(*refusal), std::move(look)};
    }
  }
  return {HelperRunOutcome::ok(), std::nullopt, std::nullopt, std::nullopt};
}

PdfFirstPassing first_passing_pdf_output(const std::vector<fs::path>& candidates, std::optional<uint32_t> pages,
                                         const PdfJudging& judging, const std::shared_ptr<std::atomic<bool>>& cancel) {
  PdfFirstPassing answer{HelperRunOutcome::ok(), std::nullopt, {}};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // One candidate per call, so those after the first that passes are never read. A checker fault
    // ends the search and drops the refusals gathered so far.
    const PdfLooks looked = look_at_pdfs({candidates[i]}, output_password(judging), cancel, {}, judging.depth);
    if (!looked.run.is_ok()) return {looked.run, std::nullopt, {}};
    std::optional<PdfRefusal> refusal = judge_pdf_output(looked.looks.front(), pages, judging);
    if (!refusal) {
      // `refused` holds exactly `i` entries here: when the third candidate passes, `passed` is 2
      // and there are two refusals.
      answer.passed = i;
      return answer;
    }
    answer.refused.push_back(std::move(*refusal));
  }
  // No candidate passed, or there were none: the run is still ok, so callers must look at `passed`
  // and not at `run` alone.
  return answer;
}

}  // namespace tools::run
