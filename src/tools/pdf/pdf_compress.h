#pragma once
/// The PDF compression tool: its request and preset word, the plan that fixes
/// every input and output before a helper runs, and the five-stage run
/// (pdfcpu, qpdf, Ghostscript, qpdf, pdfcpu) of each planned file.

#include <chrono>
#include <cstdint>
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

namespace tools::pdf_compress {

namespace fs = std::filesystem;

/// How hard Ghostscript squeezes the files; low is the default of a request
/// that names no preset.
enum class CompressionPreset : uint8_t {
  low = 0,
  medium = 1,
  high = 2,
};

/// "low" and "high" (ASCII case ignored, nothing trimmed); every other text,
/// the empty text and "medium" included, is medium.
CompressionPreset parse_compression_preset(std::string_view text);

/// The name the page shows for `preset` ("Smaller file", "Balanced", "Best quality").
std::string_view preset_label(CompressionPreset preset);

/// Ghostscript's settings of one preset; resolutions in dots per inch.
struct GhostscriptSettings {
  std::string_view pdf_settings;  ///< the value of -dPDFSETTINGS=, such as "/screen"
  int color_resolution = 0;
  int gray_resolution = 0;
  int mono_resolution = 0;
};

/// low: /screen 72/72/144; medium: /ebook 110/110/220; high: /printer 150/150/300.
GhostscriptSettings ghostscript_settings(CompressionPreset preset);

/// One compression job as the tool reads it. Option texts are kept as given.
struct PdfCompressRequest {
  /// Files and folders in the user's order.
  std::vector<std::filesystem::path> inputs;
  std::string destination_suffix = "-compressed";
  std::string new_folder_name = "compressed";
  /// Raw conflict marker; sanitised where a name is built.
  std::string unique_substring = "qrdl";
  /// The run request's output folder.
  std::optional<std::filesystem::path> output_directory;
  /// False only for `conflict_mode` "overwrite".
  bool add_conflict_timestamp = true;
  CompressionPreset preset = CompressionPreset::low;
  output_paths::DestinationMode output_mode = output_paths::DestinationMode::in_place_suffix;
};

/// One file to compress while the plan is built: a file found in a picked
/// folder has that folder as root; a picked file has its parent ("." when none).
using PlannedItem = input_discovery::PickedInput;

/// Every input and output path of one job, fixed before any helper runs. The
/// four lists are parallel: entry i of each belongs to the same file.
struct PdfCompressPlan {
  std::vector<fs::path> inputs;
  std::vector<fs::path> outputs;
  std::vector<fs::path> roots;
  std::vector<bool> from_folder;
  /// "Make {} PDF input(s) smaller with the \"{}\" setting." (the preset's label)
  std::string summary;
  /// What the walks of the picked folders left out.
  std::vector<input_discovery::LeftOutNote> left_out;
};

/// The plan of `request`, or the sentence for the user: the refusal of
/// `check_output_name_part` for the suffix (in place), the folder name (new
/// folder) or the marker (conflict renaming on), discovery's text, "No PDF
/// files were found in the selected items.", "Choose a folder for the
/// compressed files." or "Output path '{}' would overwrite the input. Use a
/// suffix or another output mode." (also when the output would be the input
/// file under another name). Creates and changes nothing.
util::Result<PdfCompressPlan> build_pdf_compress_plan(const PdfCompressRequest& request);

/// The folder the run reports as `output_root`; empty when the outputs have no
/// single folder.
std::string get_pdf_compress_output_root(const PdfCompressRequest& request, const PdfCompressPlan& plan);

/// "optimize", input, output (paths as their native bytes).
std::vector<std::string> pdfcpu_args(const fs::path& input, const fs::path& output);

/// "--warning-exit-0", "--object-streams=generate", "--compress-streams=y",
/// "--recompress-flate", "--compression-level=9", input, output.
std::vector<std::string> qpdf_args(const fs::path& input, const fs::path& output);

/// The 17 pdfwrite arguments of the recompress stage; "%" in the output path is
/// doubled so Ghostscript does not read it as a page-number template.
std::vector<std::string> ghostscript_args(CompressionPreset preset, const fs::path& input, const fs::path& output);

/// How long one helper stage may run on a stage input of `bytes` from a PDF
/// of `pages` pages (none: not known, counted as one): a stage past it is
/// ended and left out for that file.
std::chrono::milliseconds stage_time_limit(int64_t bytes, std::optional<uint32_t> pages);

/// Where one file stands, for its progress reports.
struct StageRecord {
  std::string file_name;
  uint32_t file_index = 0;
  uint32_t file_count = 0;
  /// Bytes saved by the files finished before this one (never negative).
  int64_t bytes_saved = 0;
  uint32_t files_done = 0;
};

/// Sends one report: empty message, progress 0.2 + 0.7 × (index + f) / count
/// (f capped at 1), the file name, file progress f within 0.05 to 0.98.
void emit_compress_progress(const run::RunContext& context, const StageRecord& stage, float fraction);

/// Plans and compresses every planned file on the calling thread (a job's
/// worker); a failing file is named in `skipped_file_names` and the job goes
/// on. Each file keeps the smallest of its stage results that passes the
/// output check, or a copy of the input when none is smaller; a stage that
/// overruns its time limit is left out with a note. Inputs are only read (no
/// output replaces one of them, nor an output the job already wrote); each
/// output gets at most its input's permission bits, and a file that fails or
/// is cancelled leaves neither its workspace nor the output folders made for
/// it behind. Never fails past its result.
run::RunResult run_pdf_compress(const PdfCompressRequest& request, const run::RunContext& context);

/// The compression request, or "Choose at least one PDF or folder.".
util::Result<PdfCompressRequest> to_pdf_compress_request(const run::RunRequest& request);

}  // namespace tools::pdf_compress

namespace tools::run {

/// The `pdf_compress` row of the dispatch table.
ToolRow pdf_compress_row();

}  // namespace tools::run
