#include "tools/pdf/pdf_compress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <variant>

#include "core/process.h"
#include "tools/runtime/input_discovery.h"
#include "tools/runtime/run_helper.h"
#include "tools/runtime/request_builders.h"
#include "tools/runtime/run_dispatch.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tools::pdf_compress {

namespace {

constexpr const char* kNoPdfsFound = "No PDF files were found in the selected items.";
constexpr const char* kChooseOutputFolder = "Choose a folder for the compressed files.";
constexpr const char* kWouldOverwrite =
    "Output path '{}' would overwrite the input. Use a suffix or another output mode.";
constexpr const char* kStopped = "You stopped this task before it finished.";
constexpr const char* kNoneCompressed =
    "None of the selected PDFs could be compressed. Check your files and try again.";
constexpr const char* kFinished = "PDF compression finished.";
constexpr const char* kGettingReady = "Getting your document task ready.";

// The stage files of one workspace, in pipeline order.
constexpr const char* kPrePdfcpu = "pre-pdfcpu.pdf";
constexpr const char* kPreQpdf = "pre-qpdf.pdf";
constexpr const char* kGhostscript = "ghostscript.pdf";
constexpr const char* kQpdf = "qpdf.pdf";
constexpr const char* kPdfcpu = "pdfcpu.pdf";
// A copy of the input, made when the compressed file came out larger.
constexpr const char* kInputCopy = "input-copy.pdf";

/// The parent folder, none when the path has no folder part.
std::optional<fs::path> parent_folder(const fs::path& path) {
  auto parent = util::path_parent(path);
  if (!parent || parent->empty()) return std::nullopt;
  return parent;
}

/// The input's place below its root, or its file name when it is not below it.
fs::path relative_output_part(const PlannedItem& item) {
  if (item.from_folder && util::path_starts_with(item.input, item.root)) {
    const auto parts = util::path_components(item.input);
    const auto base = util::path_components(item.root);
    if (parts.size() > base.size()) {
      fs::path rest;
      for (std::size_t i = base.size(); i < parts.size(); ++i) rest /= parts[i];
      return rest;
    }
  }
  return fs::path(output_paths::path_filename(item.input));
}

fs::path in_place_output(const fs::path& input, const std::string& suffix) {
  const auto stem = util::path_file_stem(input);
  const auto extension = util::path_extension(input);
  std::string name = stem ? util::decode_utf8_lossy(*stem) : std::string("output");
  name += suffix;
  name += '.';
  name += extension ? util::decode_utf8_lossy(*extension) : std::string("pdf");
  const auto parent = util::path_parent(input);
  return parent ? *parent / name : fs::path(name);
}

/// Base folder of the new-folder mode.
fs::path new_folder_base(const PlannedItem& item) {
  if (item.from_folder) return item.root;
  const auto parent = parent_folder(item.input);
  return parent ? *parent : item.root;
}

int64_t size_or_zero(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t bytes_saved(const CompressTally& tally) {
  const int64_t saved = tally.bytes_before - tally.bytes_after;
  return saved > 0 ? saved : 0;
}

/// Removes the workspace with everything in it when the file is left, on every
/// path; errors are of no interest then.
class Workspace {
 public:
  explicit Workspace(fs::path folder) : folder_(std::move(folder)) {}
  ~Workspace() { remove(); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const fs::path& folder() const { return folder_; }
  fs::path file(const char* name) const { return folder_ / name; }
  void remove() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    folder_.clear();
  }

 private:
  fs::path folder_;
};

/// A fresh workspace in `parent`, named after the file's start time. The random
/// tail keeps it from ever being a folder that already exists.
util::Result<fs::path> make_workspace(const fs::path& parent) {
  std::error_code ec;
  // Absolute, so no stage file can be read by a helper as an option or an
  // argument file ("-x", "@x").
  const fs::path absolute_parent = fs::absolute(parent, ec);
  if (ec) return util::Error{ec.value(), util::system_error_text(ec.value())};
  const std::string prefix =
      ".quarrendel-compress-" + output_paths::pdf_compress_build_conflict_timestamp() + "-";
  return util::make_unique_folder(absolute_parent, prefix);
}

/// Moves `from` to the free name `to`, or copies it there with at most `mode`
/// when it cannot be moved (another file system). Never replaces anything at `to`.
util::Status place_file(const fs::path& from, const fs::path& to, mode_t mode) {
  util::Status moved = util::move_no_replace(from, to);
  if (moved.ok() || moved.error().code == EEXIST) return moved;
  return util::copy_file_exclusive(from, to, mode);
}

/// The permission bits of `path` (links followed); none when it cannot be read.
std::optional<mode_t> permission_bits(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 0777;
}

/// The folders that making `dir` with its parents would create, deepest first.
std::vector<fs::path> missing_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path folder = dir; !folder.empty(); folder = folder.parent_path()) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  return missing;
}

/// Removes the folders a file made for its output when it leaves nothing in
/// them (it failed or was cancelled); a folder that holds anything stays.
class MadeFolders {
 public:
  explicit MadeFolders(std::vector<fs::path> folders) : folders_(std::move(folders)) {}
  ~MadeFolders() {
    for (const fs::path& folder : folders_) ::rmdir(folder.c_str());
  }
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  void keep() { folders_.clear(); }

 private:
  std::vector<fs::path> folders_;
};

struct Compressed {
  std::string file_name;
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
};
struct Failed {};
struct Cancelled {};
using FileOutcome = std::variant<Compressed, Failed, Cancelled>;

struct Stage {
  const char* helper;
  std::vector<std::string> args;
  float fraction;
};

FileOutcome compress_one(const PdfCompressRequest& request, const PdfCompressPlan& plan, std::size_t index,
                         const StageRecord& record, const run::RunContext& context) {
  const fs::path& input = plan.inputs[index];
  fs::path output = plan.outputs[index];

  const auto parent = parent_folder(output);
  MadeFolders made_folders(parent ? missing_folders(*parent) : std::vector<fs::path>{});
  if (parent && !util::create_folders(*parent).ok()) return Failed{};
  auto made = make_workspace(parent ? *parent : fs::path("."));
  if (!made.ok()) return Failed{};
  Workspace workspace(std::move(made.value()));

  const std::array<Stage, 5> stages = {
      Stage{"pdfcpu", pdfcpu_args(input, workspace.file(kPrePdfcpu)), 0.2f},
      Stage{"qpdf", qpdf_args(workspace.file(kPrePdfcpu), workspace.file(kPreQpdf)), 0.4f},
      Stage{"gs", ghostscript_args(request.preset, workspace.file(kPreQpdf), workspace.file(kGhostscript)), 0.6f},
      Stage{"qpdf", qpdf_args(workspace.file(kGhostscript), workspace.file(kQpdf)), 0.8f},
      Stage{"pdfcpu", pdfcpu_args(workspace.file(kQpdf), workspace.file(kPdfcpu)), 0.95f},
  };
  for (const Stage& stage : stages) {
    const run::HelperRunOutcome outcome = run::run_helper(stage.helper, stage.args, context.cancel);
    if (outcome.is_failed()) return Failed{};
    emit_compress_progress(context, record, stage.fraction);
    if (outcome.is_cancelled() || context.cancelled()) return Cancelled{};
  }

  // The keep-smaller choice is made while the result is still in the
  // workspace, so the output is written once and never overwritten later.
  const int64_t before = size_or_zero(input);
  fs::path chosen = workspace.file(kPdfcpu);
  if (size_or_zero(chosen) > before && !util::is_same_file(input, output)) {
    if (util::copy_file_exclusive(input, workspace.file(kInputCopy)).ok()) chosen = workspace.file(kInputCopy);
  }
  // The output is no more readable than its input: a private PDF stays private.
  const std::optional<mode_t> input_bits = permission_bits(input);
  const std::optional<mode_t> chosen_bits = permission_bits(chosen);
  if (!input_bits || !chosen_bits) return Failed{};
  const mode_t output_bits = *chosen_bits & *input_bits;
  if (::chmod(chosen.c_str(), output_bits) != 0) return Failed{};

  // With conflict renaming off the user asked for the old output to go.
  if (!request.add_conflict_timestamp) ::unlink(output.c_str());
  util::Status placed = place_file(chosen, output, output_bits);
  if (!placed.ok() && placed.error().code == EEXIST && request.add_conflict_timestamp) {
    // Something took the free name since the plan was made: it is not ours to
    // replace, so the output gets a conflict name of its own.
    output = output_paths::resolve_conflicting_output_path(
        output, plan.outputs, output_paths::pdf_compress_build_conflict_timestamp(), request.unique_substring);
    placed = place_file(chosen, output, output_bits);
  }
  if (!placed.ok()) return Failed{};
  made_folders.keep();
  workspace.remove();

  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) return Failed{};
  return Compressed{output_paths::path_filename(output), before, static_cast<int64_t>(st.st_size)};
}

}  // namespace

CompressionPreset parse_compression_preset(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  if (word == "low") return CompressionPreset::low;
  if (word == "high") return CompressionPreset::high;
  return CompressionPreset::medium;
}

std::string_view preset_name(CompressionPreset preset) {
  switch (preset) {
    case CompressionPreset::low:
      return "low";
    case CompressionPreset::high:
      return "high";
    case CompressionPreset::medium:
      break;
  }
  return "medium";
}

GhostscriptSettings ghostscript_settings(CompressionPreset preset) {
  switch (preset) {
    case CompressionPreset::low:
      return {"/screen", 72, 72, 144};
    case CompressionPreset::high:
      return {"/printer", 150, 150, 300};
    case CompressionPreset::medium:
      break;
  }
  return {"/ebook", 110, 110, 220};
}

util::Result<std::vector<PlannedItem>> discover_pdf_inputs(const std::vector<fs::path>& inputs) {
  std::vector<PlannedItem> items;
  for (const fs::path& input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      auto answer = input_discovery::discover_under_directory(input, input_discovery::DiscoveryProfile::pdf,
                                                              input_discovery::DiscoveryLimits{});
      if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer)) {
        return util::Error{0, failure->message};
      }
      for (fs::path& found : std::get<input_discovery::DiscoveryResult>(answer).paths) {
        items.push_back(PlannedItem{input, true, std::move(found)});
      }
      continue;
    }
    const auto parent = parent_folder(input);
    items.push_back(PlannedItem{parent ? *parent : fs::path("."), false, input});
  }
  return items;
}

util::Result<PdfCompressPlan> build_pdf_compress_plan(const PdfCompressRequest& request) {
  // A name piece the chosen mode uses must keep every output in its folder.
  if (request.output_mode == output_paths::DestinationMode::in_place_suffix) {
    auto checked = output_paths::check_output_name_part(output_paths::NamePart::suffix, request.destination_suffix);
    if (!checked.ok()) return checked.error();
  }
  if (request.output_mode == output_paths::DestinationMode::new_folder) {
    auto checked = output_paths::check_output_name_part(output_paths::NamePart::folder_name, request.new_folder_name);
    if (!checked.ok()) return checked.error();
  }
  if (request.add_conflict_timestamp) {
    auto checked = output_paths::check_output_name_part(output_paths::NamePart::marker, request.unique_substring);
    if (!checked.ok()) return checked.error();
  }
  auto discovered = discover_pdf_inputs(request.inputs);
  if (!discovered.ok()) return discovered.error();
  std::vector<PlannedItem>& items = discovered.value();
  if (items.size() >= 2) {
    std::stable_sort(items.begin(), items.end(),
                     [](const PlannedItem& a, const PlannedItem& b) { return util::path_less(a.input, b.input); });
  }
  if (items.empty()) return util::Error{0, kNoPdfsFound};

  std::optional<std::string> stamp;
  if (request.add_conflict_timestamp) stamp = output_paths::pdf_compress_build_conflict_timestamp();

  PdfCompressPlan plan;
  for (const PlannedItem& item : items) {
    const fs::path relative = relative_output_part(item);
    fs::path output;
    switch (request.output_mode) {
      case output_paths::DestinationMode::in_place_suffix:
        output = in_place_output(item.input, request.destination_suffix);
        break;
      case output_paths::DestinationMode::output_directory:
        if (!request.output_directory) return util::Error{0, kChooseOutputFolder};
        output = *request.output_directory / relative;
        break;
      case output_paths::DestinationMode::new_folder:
        output = new_folder_base(item) / request.new_folder_name / relative;
        break;
    }
    if (util::path_equal(output, item.input)) {
      return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
    }
    if (stamp) {
      output = output_paths::resolve_conflicting_output_path(output, plan.outputs, *stamp, request.unique_substring);
    }
    // The same file under another spelling (a linked folder, a hard link): the
    // run would delete the input before writing the output.
    if (util::is_same_file(output, item.input)) {
      return util::Error{0, util::format_text(kWouldOverwrite, util::path_to_text(output))};
    }
    plan.inputs.push_back(item.input);
    plan.outputs.push_back(std::move(output));
    plan.roots.push_back(item.root);
    plan.from_folder.push_back(item.from_folder);
  }
  plan.summary = util::format_text("Make {} PDF input(s) smaller with the {} preset.", plan.inputs.size(),
                                   preset_name(request.preset));
  return plan;
}

std::string get_pdf_compress_output_root(const PdfCompressRequest& request, const PdfCompressPlan& plan) {
  switch (request.output_mode) {
    case output_paths::DestinationMode::in_place_suffix: {
      if (plan.outputs.empty()) return "";
      const auto parent = parent_folder(plan.outputs.front());
      return parent ? trim_trailing_separators(*parent) : "";
    }
    case output_paths::DestinationMode::output_directory:
      return request.output_directory ? trim_trailing_separators(*request.output_directory) : "";
    case output_paths::DestinationMode::new_folder:
      break;
  }
  if (plan.inputs.empty()) return "";
  for (std::size_t i = 1; i < plan.inputs.size(); ++i) {
    if (plan.from_folder[i] != plan.from_folder[0] || !util::path_equal(plan.roots[i], plan.roots[0])) return "";
  }
  const PlannedItem first{plan.roots[0], static_cast<bool>(plan.from_folder[0]), plan.inputs[0]};
  return trim_trailing_separators(new_folder_base(first) / request.new_folder_name);
}

std::string trim_trailing_separators(const fs::path& path) {
  std::string text = util::path_to_text(path);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::vector<std::string> pdfcpu_args(const fs::path& input, const fs::path& output) {
  return {"optimize", process::path_argument(input), process::path_argument(output)};
}

std::vector<std::string> qpdf_args(const fs::path& input, const fs::path& output) {
  return {"--warning-exit-0",   "--object-streams=generate", "--compress-streams=y",         "--recompress-flate",
          "--compression-level=9", process::path_argument(input), process::path_argument(output)};
}

std::vector<std::string> ghostscript_args(CompressionPreset preset, const fs::path& input, const fs::path& output) {
  const GhostscriptSettings settings = ghostscript_settings(preset);
  std::string output_file = "-sOutputFile=";
  for (char c : process::path_argument(output)) {
    output_file += c;
    if (c == '%') output_file += '%';
  }
  return {
      "-sDEVICE=pdfwrite",
      "-dCompatibilityLevel=1.4",
      "-dPDFSETTINGS=" + std::string(settings.pdf_settings),
      "-dNOPAUSE",
      "-dQUIET",
      "-dBATCH",
      "-dDownsampleColorImages=true",
      "-dDownsampleGrayImages=true",
      "-dDownsampleMonoImages=true",
      "-dColorImageDownsampleType=/Bicubic",
      "-dGrayImageDownsampleType=/Bicubic",
      "-dMonoImageDownsampleType=/Subsample",
      "-dColorImageResolution=" + util::to_text(settings.color_resolution),
      "-dGrayImageResolution=" + util::to_text(settings.gray_resolution),
      "-dMonoImageResolution=" + util::to_text(settings.mono_resolution),
      std::move(output_file),
      process::path_argument(input),
  };
}

void emit_compress_progress(const run::RunContext& context, const StageRecord& stage, float fraction) {
  const float f = fraction > 1.0f ? 1.0f : fraction;
  const float step = 0.7f / static_cast<float>(std::max<uint32_t>(stage.file_count, 1));
  job::JobProgress report;
  report.message = "";
  report.progress = 0.2f + step * (static_cast<float>(stage.file_index) + f);
  report.completed_files = stage.files_done;
  report.total_files = stage.file_count;
  report.current_file = stage.file_name;
  report.current_file_progress = std::clamp(f, 0.05f, 0.98f);
  report.bytes_saved = stage.bytes_saved;
  context.report(std::move(report));
}

run::RunResult build_cancelled_result(const PdfCompressPlan& plan, std::size_t first_pending,
                                      const CompressTally& tally, const std::string& output_path,
                                      const std::string& output_root) {
  run::RunResult result = run::cancelled_result(kStopped);
  result.output_path = output_path;
  result.output_root = output_root;
  result.output_count = static_cast<int32_t>(tally.compressed);
  result.files_discovered = static_cast<int32_t>(plan.inputs.size());
  result.bytes_before = tally.bytes_before;
  result.bytes_after = tally.bytes_after;
  result.file_names = tally.file_names;
  result.file_bytes_before = tally.file_bytes_before;
  result.file_bytes_after = tally.file_bytes_after;
  output_paths::fill_pending_inputs(result, plan.inputs, first_pending);
  return result;
}

run::RunResult run_pdf_compress(const PdfCompressRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(kStopped);
  auto planned = build_pdf_compress_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const PdfCompressPlan& plan = planned.value();

  const std::string output_root = get_pdf_compress_output_root(request, plan);
  const std::string output_path = plan.outputs.empty() ? std::string() : util::path_to_text(plan.outputs.front());
  const auto count = static_cast<uint32_t>(plan.inputs.size());

  job::JobProgress ready = job::make_progress(kGettingReady, 0.05f);
  ready.completed_files = 0;
  ready.total_files = count;
  ready.bytes_saved = 0;
  context.report(std::move(ready));

  CompressTally tally;
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    if (context.cancelled()) return build_cancelled_result(plan, i, tally, output_path, output_root);
    const StageRecord record{output_paths::path_filename(plan.inputs[i]), static_cast<uint32_t>(i), count,
                             bytes_saved(tally), static_cast<uint32_t>(i)};
    emit_compress_progress(context, record, 0.05f);

    FileOutcome outcome = compress_one(request, plan, i, record, context);
    if (std::holds_alternative<Cancelled>(outcome)) {
      return build_cancelled_result(plan, i, tally, output_path, output_root);
    }
    if (std::holds_alternative<Failed>(outcome)) {
      tally.failed_names.push_back(record.file_name);
      continue;
    }
    Compressed& done = std::get<Compressed>(outcome);
    tally.compressed += 1;
    tally.bytes_before += done.bytes_before;
    tally.bytes_after += done.bytes_after;
    tally.file_names.push_back(std::move(done.file_name));
    tally.file_bytes_before.push_back(done.bytes_before);
    tally.file_bytes_after.push_back(done.bytes_after);
  }
  // A cancel that came while the last file was being put in place is still a
  // cancel, never a finished job.
  if (context.cancelled()) return build_cancelled_result(plan, plan.inputs.size(), tally, output_path, output_root);

  if (tally.compressed == 0) return run::failure_result(kNoneCompressed);

  run::RunResult result;
  result.ok = true;
  result.cancelled = false;
  result.message = kFinished;
  result.summary = plan.summary;
  result.output_path = output_path;
  result.output_count = static_cast<int32_t>(tally.compressed);
  result.files_discovered = static_cast<int32_t>(count);
  result.bytes_before = tally.bytes_before;
  result.bytes_after = tally.bytes_after;
  result.file_names = std::move(tally.file_names);
  result.file_bytes_before = std::move(tally.file_bytes_before);
  result.file_bytes_after = std::move(tally.file_bytes_after);
  result.skipped_file_names = std::move(tally.failed_names);
  result.output_root = output_root;
  result.resume_url_index = 0;
  return result;
}

}  // namespace tools::pdf_compress

namespace tools::run {

ToolRow pdf_compress_row() {
  return tool_row("pdf_compress", to_pdf_compress_request, pdf_compress::build_pdf_compress_plan,
                  pdf_compress::run_pdf_compress);
}

}  // namespace tools::run
