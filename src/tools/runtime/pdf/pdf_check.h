#pragma once
/// The checks every PDF a tool writes passes before it is placed, and the
/// looks at the PDFs a tool reads, all through the program's own PDF checker
/// (a separate program against libqpdf, found like a helper), which answers
/// for many files in one process. One verdict judges every written PDF
/// against the files it was written from (`judge_pdf_output`). Bounded: the
/// job's cancel flag and a time limit end every call.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/runtime/run/run_helper.h"

namespace tools::run {

/// How long a look at one PDF (its page count, its check) may take.
inline constexpr std::chrono::milliseconds kPdfProbeTimeLimit{std::chrono::minutes(2)};
/// How long one helper call that writes a PDF may take.
inline constexpr std::chrono::milliseconds kPdfWorkTimeLimit{std::chrono::minutes(30)};

/// How long a helper that reads PDFs of `bytes` in all, every object of
/// them, may take: `kPdfProbeTimeLimit`, and two more seconds for each MiB
/// (counted up to a million).
std::chrono::milliseconds pdf_time_limit(int64_t bytes);

/// What the PDF checker found in one file.
struct PdfLook {
  enum class Opens : uint8_t {
    /// Opened without a password.
    plainly,
    /// Needs a password, and opened with the one given.
    with_password,
    /// Needs a password: none was given, or it was not that one.
    locked,
    /// Could not be read, or an object or its page tree could not.
    damaged,
    /// Not a regular file (a FIFO is never opened), or not there.
    absent,
    /// Reading it took the checker past its memory limit: never judged.
    over_memory,
  };
  Opens opens = Opens::damaged;
  bool encrypted = false;
  /// The revision of its security handler (6 for 256-bit AES) when it
  /// opened encrypted; 0 otherwise.
  int encryption_revision = 0;
  /// Known whenever it opened and its page tree was read.
  std::optional<uint32_t> pages;
  /// How many warnings qpdf's library gave while reading the file, every
  /// object in it and its page tree: a damaged file it still read.
  uint32_t warnings = 0;
  /// The first error or warning, without the file's path.
  std::string words;
  /// Its cross-reference table had to be rebuilt from its bytes.
  bool rebuilt_xref = false;
  /// It does not end with its end marker ("%%EOF").
  bool cut_short = false;
  /// The library's distinct warnings, without where in the file they were
  /// found (at most a few dozen).
  std::vector<std::string> seen;

  /// Opened (with or without a password) and every object and the page tree
  /// read without an error or a warning.
  bool sound() const;
};

/// The password the checker opens files with.
struct PdfPassword {
  std::string text;
  /// Only exactly these bytes open the file; otherwise also the other
  /// encodings of them that qpdf tries when it opens a file for a user.
  bool exact = true;
};

/// How much of each file the checker reads.
enum class PdfLookDepth : uint8_t {
  /// The page tree and every object: enough for a file that one qpdf call
  /// wrote from files that were read.
  structure,
  /// Every stream's data decoded too, as `qpdf --check` does: for a file a
  /// helper rewrote stream by stream (Ghostscript). Only without a password.
  every_stream,
};

/// The answer of `look_at_pdfs`.
struct PdfLooks {
  /// Ok; cancelled; or failed because the checker itself could not run
  /// (`helper_fault`, with its sentence).
  HelperRunOutcome run;
  /// One per file, in the order asked, when `run` is ok.
  std::vector<PdfLook> looks;
};

/// Looks at every one of `files` with the PDF checker in one process; when
/// a file ends the checker (a crash of the library, its time limit), that
/// file is damaged and a new checker goes on with the next. The password
/// reaches the checker through a memory file, never its command line.
/// `on_looked`, when given, hears how many files are done after each one,
/// on the calling thread. Bounded by `cancel` and a time limit that grows
/// with the files' sizes. Blocks the calling thread (a job's worker).
PdfLooks look_at_pdfs(const std::vector<std::filesystem::path>& files, const std::optional<PdfPassword>& password,
                      const std::shared_ptr<std::atomic<bool>>& cancel,
                      const std::function<void(std::size_t done)>& on_looked = {},
                      PdfLookDepth depth = PdfLookDepth::structure);

/// The answer of `pdf_page_counts`.
struct PdfPageCounts {
  /// As `PdfLooks::run`.
  HelperRunOutcome run;
  /// One per file, in the order asked: its page count as qpdf's library
  /// reads it (a file it reads with warnings counts); none for a file that
  /// is not a regular one, cannot be read without a password or at all, or
  /// that ended the checker, and for every file when `run` is not ok.
  std::vector<std::optional<uint32_t>> pages;
  /// What the checker found, one per file, when `run` is ok.
  std::vector<PdfLook> looks;
};

/// The page counts of `files` in one look (`look_at_pdfs`, `on_looked` as
/// there). Blocks the calling thread (a job's worker).
PdfPageCounts pdf_page_counts(const std::vector<std::filesystem::path>& files,
                              const std::shared_ptr<std::atomic<bool>>& cancel,
                              const std::function<void(std::size_t done)>& on_looked = {});


/// One written PDF and the pages it must hold (none: any count).
struct PdfOutput {
  std::filesystem::path path;
  std::optional<uint32_t> pages;
};

/// The sentences of the verdict, for a file a tool wrote.
inline constexpr const char* kPdfOutputDamaged = "The new PDF did not pass its check, so it was not kept.";
inline constexpr const char* kPdfOutputPagesLost = "The new PDF has {} page(s) instead of {}, so it was not kept.";
inline constexpr const char* kPdfOutputPagesUnknown = "The pages of the new PDF could not be counted, so it was not kept.";
inline constexpr const char* kPdfOutputCutShort = "The new PDF is cut short, so it was not kept.";
inline constexpr const char* kPdfOutputOpensPlainly = "The new PDF opens without a password, so it was not kept.";
inline constexpr const char* kPdfOutputWrongPassword =
    "The new PDF does not open with the password, so it was not kept.";
inline constexpr const char* kPdfOutputOtherEncryption =
    "The new PDF is not protected with 256-bit AES, so it was not kept.";
inline constexpr const char* kPdfOutputOverMemory =
    "The new PDF needs more memory than the PDF checker may take, so it was not kept.";
/// The sentence for a file a tool reads that took the checker past its
/// memory limit.
inline constexpr const char* kPdfInputOverMemory =
    "It needs more memory than the PDF checker may take, so it could not be checked.";

/// How a written PDF must open.
enum class PdfProtection : uint8_t {
  /// Without a password, and not encrypted at all.
  none,
  /// Only with a password: exactly the one the checker is given, under
  /// 256-bit AES (what the lock asks of qpdf).
  password,
};

/// Why a written PDF is refused.
enum class PdfFault : uint8_t {
  /// It could not be read, or its page tree or an object could not.
  unreadable,
  /// Reading it took the checker past its memory limit.
  over_memory,
  /// It is encrypted, though it was to open plainly.
  encrypted,
  /// It opens without a password, though it was to need one.
  opens_plainly,
  /// It needs a password and the one given does not open it.
  wrong_password,
  /// It opens with the password, under another encryption than 256-bit AES.
  other_encryption,
  /// It does not end with its end marker, and what it was written from did.
  cut_short,
  /// Its page count is not known.
  pages_unknown,
  /// It holds another number of pages than promised.
  pages_lost,
  /// Its cross-reference table must be rebuilt, and the files it was
  /// written from needed no rebuilding.
  rebuilt_xref,
  /// The library warns about it in a way it warned about none of the files
  /// it was written from.
  warned,
};

/// A refusal: why, and the library's words about it (without a path).
struct PdfRefusal {
  PdfFault fault = PdfFault::unreadable;
  std::string words;
};

/// What the files a PDF was written from already have, which is no fault of
/// the PDF: made from their looks with `baseline_of`.
struct PdfBaseline {
  bool rebuilt_xref = false;
  bool cut_short = false;
  /// Their warnings, as `same_warning` compares them.
  std::vector<std::string> seen;
};

/// The baseline of written files made from the files of `looks`.
PdfBaseline baseline_of(const std::vector<PdfLook>& looks);

/// The one verdict on a written PDF: what the checker found in it (`look`),
/// against the files it was written from (`from`; none: it is to have no
/// damage at all), the pages promised (none: any count) and how it must
/// open. None when it passes. It is refused for damage it has and they had
/// not: a cross-reference table that must be rebuilt, an object or the page
/// tree that cannot be read, another page count, a file cut short, another
/// encryption than asked; a warning they give too is not its fault.
std::optional<PdfRefusal> judge_pdf_output(const PdfLook& look, const PdfBaseline* from, std::optional<uint32_t> pages,
                                           PdfProtection protection);

/// The sentence for `refusal` of a written PDF: one of the kPdfOutput
/// sentences, the library's words after it where they tell more.
std::string pdf_refusal_sentence(const PdfRefusal& refusal, std::optional<uint32_t> promised_pages,
                                 std::optional<uint32_t> found_pages);

/// One answer line of the PDF checker (see pdf_checker/protocol.h): the
/// index of the file and what was found; none when the line is not one.
std::optional<std::pair<std::size_t, PdfLook>> read_pdf_checker_answer(std::string_view line);

/// The answer of `check_pdf_outputs`.
struct PdfOutputsCheck {
  /// Ok when every output passed; else the first failure's sentence
  /// (`pdf_refusal_sentence`); cancelled; or the checker's own fault.
  HelperRunOutcome outcome;
  /// The output that failed, when one did.
  std::optional<std::size_t> failed_at;
  /// Why it failed, when the checker judged it.
  std::optional<PdfRefusal> refusal;
  /// What the checker found in it.
  std::optional<PdfLook> look;
};

/// What written PDFs are judged against and how they are read.
struct PdfJudging {
  /// The files they were written from (none: they are to have no damage at
  /// all). They are looked at only when an output has damage they may share,
  /// unless `source_looks` already holds their looks (same order, same
  /// depth).
  std::vector<std::filesystem::path> sources;
  std::vector<PdfLook> source_looks;
  /// How the sources open.
  std::optional<PdfPassword> source_password;
  /// How the outputs must open; with `PdfProtection::password`, the one
  /// they must open with exactly.
  PdfProtection protection = PdfProtection::none;
  std::optional<std::string> output_password;
  PdfLookDepth depth = PdfLookDepth::structure;
};

/// The verdict on PDFs that a tool wrote (`judge_pdf_output`), all of them
/// in one checker process (`look_at_pdfs`), the sources in at most one more;
/// `on_checked` as there. With no `judging`: structure only, opening
/// plainly, against nothing.
PdfOutputsCheck check_pdf_outputs(const std::vector<PdfOutput>& outputs,
                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                  const std::function<void(std::size_t done)>& on_checked = {});
PdfOutputsCheck check_pdf_outputs(const std::vector<PdfOutput>& outputs, const PdfJudging& judging,
                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                  const std::function<void(std::size_t done)>& on_checked = {});

/// The answer of `first_passing_pdf_output`.
struct PdfFirstPassing {
  /// Ok, cancelled, or the checker's own fault.
  HelperRunOutcome run;
  /// The first candidate that passed, when `run` is ok and one did.
  std::optional<std::size_t> passed;
};

/// The first of `candidates` (written PDFs that may each take one name,
/// best first) that passes the verdict as `check_pdf_outputs` gives it,
/// holding `pages` pages; one checker process for each one tried, the
/// sources in at most one more. Blocks the calling thread (a job's worker).
PdfFirstPassing first_passing_pdf_output(const std::vector<std::filesystem::path>& candidates,
                                         std::optional<uint32_t> pages, const PdfJudging& judging,
                                         const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace tools::run
