#pragma once
/// The check every PDF a tool writes passes before it is placed: qpdf reads
/// it without errors and it holds the pages it should. Bounded: the job's
/// cancel flag and a time limit end every qpdf call it makes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "tools/runtime/run_helper.h"

namespace tools::run {

/// How long a look at one PDF (its page count, its check) may take.
inline constexpr std::chrono::milliseconds kPdfProbeTimeLimit{std::chrono::minutes(2)};
/// How long one helper call that writes a PDF may take.
inline constexpr std::chrono::milliseconds kPdfWorkTimeLimit{std::chrono::minutes(30)};

/// qpdf's page count of the regular file `path`; none when it is not a
/// regular file (a FIFO is never opened), qpdf cannot tell, the call was
/// cancelled or ran out of time.
std::optional<uint32_t> pdf_page_count(const std::filesystem::path& path,
                                       const std::shared_ptr<std::atomic<bool>>& cancel);

/// Ok when `qpdf --check` passes on `output` and, with `expected_pages`, it
/// holds exactly that many pages; cancelled on a cancel; otherwise failed
/// with the sentence for the user (qpdf's words after it, without the path),
/// `helper_fault` kept when qpdf itself could not run.
HelperRunOutcome check_pdf_output(const std::filesystem::path& output, std::optional<uint32_t> expected_pages,
                                  const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace tools::run
