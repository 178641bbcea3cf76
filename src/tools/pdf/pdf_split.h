#pragma once
/// The PDF split request and the readers of its option words.

#include <atomic>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/run/run.h"
#include "util/result.h"

namespace tools::run {
struct ToolRow;
}

namespace tools::pdf_split {

/// Every page to its own file, chosen pages, or groups of N pages.
enum class PdfSplitMode : uint8_t {
  AllPages = 0,
  SpecificPages = 1,
  EveryNPages = 2,
};

/// "specific"/"specific_pages" and "chunk"/"every_n"/"every_n_pages" (ASCII
/// case ignored, nothing trimmed); anything else is `AllPages`.
PdfSplitMode parse_split_mode(std::string_view text);

/// True (simple numbered picture names) for "simple" and "simple_number"
/// (ASCII case ignored, nothing trimmed); false for anything else.
bool parse_image_name_mode(std::string_view text);

/// One split job as the tool reads it. It has no conflict stamping and no
/// new-folder name: split outputs are always renamed when taken.
struct PdfSplitRequest {
  /// Files and folders in the user's order.
  std::vector<std::filesystem::path> inputs;
  output_paths::DestinationMode output_mode = output_paths::DestinationMode::output_directory;
  /// The run request's output folder.
  std::optional<std::filesystem::path> output_directory;
  std::string destination_suffix = "-split";
  /// Raw conflict marker.
  std::string unique_substring = "qrdl";
  PdfSplitMode split_mode = PdfSplitMode::AllPages;
  /// The page list as the user typed it; parsed by the tool.
  std::string specific_pages;
  /// May be 0; the tool refuses groups smaller than 2.
  uint32_t pages_per_chunk = 2;
  bool extract_images = false;
  bool simple_image_names = false;
};

/// A run of listed pages, both ends included.
struct PageRange {
  uint32_t first = 0;
  uint32_t last = 0;
  bool operator==(const PageRange&) const = default;
};

/// The page list of the specific-pages mode as ascending, disjoint ranges
/// (never expanded page by page, so "1-4000000000" costs nothing), or the
/// sentence that refuses it.
util::Result<std::vector<PageRange>> parse_pages_spec(std::string_view text);

/// How many pages the ranges list.
uint64_t listed_page_count(const std::vector<PageRange>& ranges);

/// Why the plan already knows a document gives nothing.
enum class PlannedSkip : uint8_t {
  none,
  /// Its page tree holds no page.
  no_pages,
  /// Reading it took the PDF checker past its memory limit.
  over_memory,
};

/// Everything a split run does, fixed before a file is written; the
/// per-document lists are parallel.
struct PdfSplitPlan {
  std::vector<std::filesystem::path> documents;
  std::vector<std::filesystem::path> output_folders;
  std::vector<std::string> prefixes;
  std::vector<std::filesystem::path> page_patterns;
  std::vector<std::filesystem::path> image_folders;
  std::vector<uint32_t> page_counts;
  /// Per document, why it is left out when the plan already knows it gives
  /// nothing; `PlannedSkip::none` otherwise.
  std::vector<PlannedSkip> skips;
  /// The specific-pages list, empty in the other modes.
  std::vector<PageRange> pages;
  std::vector<std::filesystem::path> not_pdf_inputs;
  /// What the walks of the picked folders left out.
  std::vector<input_discovery::LeftOutNote> left_out;
  std::string output_root;
  std::string summary;
  uint32_t input_total = 0;
  uint32_t pages_per_chunk = 2;
  bool extract_images = false;
  bool simple_image_names = false;
  PdfSplitMode split_mode = PdfSplitMode::AllPages;
};

/// The plan, or the sentence for the user. Reads page counts and folder
/// listings only; writes nothing. The page-count probes stop on `cancel`
/// and within their time limit (none: only the limit, as in a dry run).
util::Result<PdfSplitPlan> build_pdf_split_plan(const PdfSplitRequest& request);
util::Result<PdfSplitPlan> build_pdf_split_plan(const PdfSplitRequest& request,
                                                const std::shared_ptr<std::atomic<bool>>& cancel);

/// The run's work units (at least 1; never wraps).
uint32_t split_work_units(const PdfSplitPlan& plan);

/// Splits on the calling thread (a job's worker). Helpers write into fresh
/// workspaces; their files are then moved to their planned names without
/// replacing anything. Files written before a failure or cancel stay.
run::RunResult run_pdf_split(const PdfSplitRequest& request, const run::RunContext& context);

/// The split request, or "Choose at least one PDF or folder.". Reads neither
/// `conflict_mode` nor `new_folder_name`.
util::Result<PdfSplitRequest> to_pdf_split_request(const run::RunRequest& request);

}  // namespace tools::pdf_split

namespace tools::run {

/// The `pdf_split` row of the dispatch table.
ToolRow pdf_split_row();

}  // namespace tools::run
