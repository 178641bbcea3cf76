#pragma once
/// The checks every PDF a tool writes passes before it is placed, and the
/// looks at the PDFs a tool reads, all through the program's own PDF checker
/// (a separate program against libqpdf, found like a helper), which answers
/// for many files in one process. One verdict judges every written PDF
/// on what it must be (`check_pdf_outputs`): it is refused only for damage
/// (a cross-reference table that must be rebuilt, an object, a stream that
/// is decoded or the page tree that cannot be read, another page count, a
/// file cut short, another encryption than asked) and for losing what it was
/// to keep; warnings alone are no damage. Bounded: the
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

#include "tools/runtime/helpers/run_helper.h"

namespace tools::run {

/// How long a look at one PDF (its page count, its check) may take.
inline constexpr std::chrono::milliseconds kPdfProbeTimeLimit{std::chrono::minutes(2)};
/// How long one helper call that writes a PDF may take.
inline constexpr std::chrono::milliseconds kPdfWorkTimeLimit{std::chrono::minutes(30)};

/// How long a helper that reads PDFs of `bytes` in all, every object of
/// them, may take: `kPdfProbeTimeLimit`, and two more seconds for each MiB
/// (counted up to a million).
std::chrono::milliseconds pdf_time_limit(int64_t bytes);

/// What a reader of a PDF has, as the checker counts it.
struct PdfHoldings {
  uint32_t form_fields = 0;
  uint32_t bookmarks = 0;
  uint32_t attachments = 0;
  uint32_t annotations = 0;
  /// Page label ranges.
  uint32_t page_labels = 0;
  /// Signature fields that hold a signature (/ByteRange and /Contents).
  uint32_t signatures = 0;

  /// The words for what `had` holds that this has fewer of, such as "form
  /// fields and bookmarks"; empty when it keeps all of it.
  std::string lost_from(const PdfHoldings& had) const;
};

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
  /// object in it and its page tree. A warning alone is no damage.
  uint32_t warnings = 0;
  /// The first error or warning, without the file's path.
  std::string words;
  /// Its cross-reference table had to be rebuilt from its bytes.
  bool rebuilt_xref = false;
  /// It does not end with its end marker ("%%EOF").
  bool cut_short = false;
  /// An object does not read as written (the library put null in its place,
  /// or a stream's length is wrong).
  bool unreadable_object = false;
  /// A stream's data could not be decoded (read only at
  /// `PdfLookDepth::every_stream`).
  bool undecodable_stream = false;
  /// What a reader of it has; known whenever its page tree was read.
  std::optional<PdfHoldings> holds;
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
inline constexpr const char* kPdfOutputLostHoldings = "The new PDF lost some of the {} of the original, so it was not kept.";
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
  /// It could not be read, or its page tree, an object or (where every
  /// stream is read) a stream's data could not.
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
  /// It does not end with its end marker: a file a helper wrote anew is
  /// whole on its own account, whatever its input was.
  cut_short,
  /// Its page count is not known.
  pages_unknown,
  /// It holds another number of pages than promised.
  pages_lost,
  /// Its cross-reference table must be rebuilt (on its own account, as a
  /// file cut short).
  rebuilt_xref,
  /// It has fewer of the things a reader has (form fields, bookmarks, ...)
  /// than it was to keep.
  lost_holdings,
};

/// A refusal: why, and the library's words about it (without a path; for
/// `lost_holdings`, what was lost, as `PdfHoldings::lost_from` words it).
struct PdfRefusal {
  PdfFault fault = PdfFault::unreadable;
  std::string words;
};

/// One answer line of the PDF checker (see pdf_checker/protocol.h): the
/// index of the file and what was found; none when the line is not one.
std::optional<std::pair<std::size_t, PdfLook>> read_pdf_checker_answer(std::string_view line);

/// The answer of `check_pdf_outputs`.
struct PdfOutputsCheck {
  /// Ok when every output passed; else the first failure's sentence (one of
  /// the kPdfOutput sentences, the library's words after it where they tell
  /// more); cancelled; or the checker's own fault.
  HelperRunOutcome outcome;
  /// The output that failed, when one did.
  std::optional<std::size_t> failed_at;
  /// Why it failed, when the checker judged it.
  std::optional<PdfRefusal> refusal;
  /// What the checker found in it.
  std::optional<PdfLook> look;
};

/// What written PDFs must be and how they are read.
struct PdfJudging {
  /// What of the document every output keeps at least (none: anything).
  std::optional<PdfHoldings> keeps;
  /// How the outputs must open; with `PdfProtection::password`, the one
  /// they must open with exactly.
  PdfProtection protection = PdfProtection::none;
  std::optional<std::string> output_password;
  PdfLookDepth depth = PdfLookDepth::structure;
};

/// The one verdict on PDFs that a tool wrote, all of them
/// in one checker process (`look_at_pdfs`); `on_checked` as there. With no
/// `judging`: structure only, opening plainly, keeping anything.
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
  /// Why each candidate tried before it (or every one, when none passed)
  /// was refused, in the order tried.
  std::vector<PdfRefusal> refused;
};

/// The first of `candidates` (written PDFs that may each take one name,
/// best first) that passes the verdict as `check_pdf_outputs` gives it,
/// holding `pages` pages; one checker process for each one tried. Blocks
/// the calling thread (a job's worker).
PdfFirstPassing first_passing_pdf_output(const std::vector<std::filesystem::path>& candidates,
                                         std::optional<uint32_t> pages, const PdfJudging& judging,
                                         const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace tools::run
