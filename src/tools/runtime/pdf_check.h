#pragma once
/// The checks every PDF a tool writes passes before it is placed, and the
/// looks at the PDFs a tool reads. Most go through the program's own PDF
/// checker (a separate program against libqpdf, found like a helper), which
/// answers for many files in one process; `check_pdf_output` runs
/// `qpdf --check` for a file that needs every stream decoded. Bounded: the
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

#include "tools/runtime/run_helper.h"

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
  };
  Opens opens = Opens::damaged;
  bool encrypted = false;
  /// Known whenever it opened and its page tree was read.
  std::optional<uint32_t> pages;
  /// How many warnings qpdf's library gave while reading the file, every
  /// object in it and its page tree: a damaged file it still read.
  uint32_t warnings = 0;
  /// The first error or warning, without the file's path.
  std::string words;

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
                      const std::function<void(std::size_t done)>& on_looked = {});

/// The answer of `pdf_page_counts`.
struct PdfPageCounts {
  /// As `PdfLooks::run`.
  HelperRunOutcome run;
  /// One per file, in the order asked: its page count as qpdf's library
  /// reads it (a file it reads with warnings counts); none for a file that
  /// is not a regular one, cannot be read without a password or at all, or
  /// that ended the checker, and for every file when `run` is not ok.
  std::vector<std::optional<uint32_t>> pages;
};

/// The page counts of `files` in one look (`look_at_pdfs`, `on_looked` as
/// there). Blocks the calling thread (a job's worker).
PdfPageCounts pdf_page_counts(const std::vector<std::filesystem::path>& files,
                              const std::shared_ptr<std::atomic<bool>>& cancel,
                              const std::function<void(std::size_t done)>& on_looked = {});

/// The page count of the regular file `path`, as `pdf_page_counts` reads
/// it; none when it is not a regular file (no checker is started then),
/// when it has none, or the look was cancelled or ran out of time.
std::optional<uint32_t> pdf_page_count(const std::filesystem::path& path,
                                       const std::shared_ptr<std::atomic<bool>>& cancel);

/// Ok when `qpdf --check` passes on `output` and, with `expected_pages`, it
/// holds exactly that many pages; cancelled on a cancel; otherwise failed
/// with the sentence for the user (qpdf's words after it, without the path),
/// `helper_fault` kept when qpdf itself could not run.
HelperRunOutcome check_pdf_output(const std::filesystem::path& output, std::optional<uint32_t> expected_pages,
                                  const std::shared_ptr<std::atomic<bool>>& cancel);

/// One written PDF and the pages it must hold (none: any count).
struct PdfOutput {
  std::filesystem::path path;
  std::optional<uint32_t> pages;
};

/// One answer line of the PDF checker (see pdf_checker/protocol.h): the
/// index of the file and what was found; none when the line is not one.
std::optional<std::pair<std::size_t, PdfLook>> read_pdf_checker_answer(std::string_view line);

/// The answer of `check_pdf_outputs`.
struct PdfOutputsCheck {
  /// Ok when every output passed; else the first failure's sentence, as
  /// `check_pdf_output` words it; cancelled; or the checker's own fault.
  HelperRunOutcome outcome;
  /// The output that failed, when one did.
  std::optional<std::size_t> failed_at;
};

/// The structural check of PDFs that one helper call wrote from inputs that
/// were read: each opens without a password, every object and the page
/// tree read without an error or a warning, and it holds its pages. All of
/// them in one checker process (`look_at_pdfs`); `on_checked` as there.
PdfOutputsCheck check_pdf_outputs(const std::vector<PdfOutput>& outputs,
                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                  const std::function<void(std::size_t done)>& on_checked = {});

}  // namespace tools::run
