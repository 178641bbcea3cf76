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
#include "pdf_checker/protocol.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/pdf/pdf_check.h"
#include "tools/runtime/pdf/pdf_helpers.h"
#include "tools/runtime/places/temp_names.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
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
constexpr const char* kNoneCompressed = "None of the selected PDFs could be compressed.";
constexpr const char* kFinished = "PDF compression finished.";
constexpr const char* kGettingReady = "Getting your document task ready.";
constexpr const char* kNotSmaller = "Already as small as it gets.";
constexpr const char* kOneNotSmaller = "This PDF is already as small as it gets.";
constexpr const char* kAllNotSmaller = "These PDFs are already as small as they get.";
constexpr const char* kOneKept = "This PDF was kept as it is.";
constexpr const char* kAllKept = "These PDFs were kept as they are.";
constexpr const char* kSignedKept =
    "It is digitally signed, and making it smaller would break its signature, so it was kept as it is.";
constexpr const char* kHoldingsKept = "Every smaller copy lost some of its {}, so it was kept as it is.";
constexpr const char* kSomeLeftOut = "Some PDFs could not be compressed.";
constexpr const char* kSomeLeftOutSummary = "Compressed {} of {} PDF(s); {} could not be compressed.";
constexpr const char* kCouldNotCompress = "It could not be compressed.";
constexpr const char* kFolderNotMade = "Its output folder could not be made.";
constexpr const char* kFolderNotWritable = "Its output folder could not be written to.";
constexpr const char* kNotSaved = "Its compressed copy could not be saved.";
constexpr const char* kEngineLeftOut = "The optimising step of pdfcpu could not read it and was left out.";
constexpr const char* kEngineMissing = "pdfcpu is missing or broken, so its optimising step was left out.";
constexpr const char* kEngineOverran = "The optimising step of pdfcpu took too long and was left out.";
constexpr const char* kQpdfOverran = "The restructuring step of qpdf took too long and was left out.";
constexpr const char* kGhostscriptOverran = "The recompressing step of Ghostscript took too long and was left out.";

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
  if (auto rest = output_paths::place_below_root(item.input, item.root, item.from_folder)) return *rest;
  return fs::path(output_paths::path_filename(item.input));
}

fs::path in_place_output(const fs::path& input, const std::string& suffix) {
  const auto stem = util::path_file_stem(input);
  const auto extension = util::path_extension(input);
  const auto parent = util::path_parent(input);
  // A long stem is cut so the name still fits the file system.
  const std::string name = temp_names::fitted_name_in(
      parent && !parent->empty() ? *parent : fs::path("."), stem ? util::decode_utf8_lossy(*stem) : std::string("output"),
      suffix + "." + (extension ? util::decode_utf8_lossy(*extension) : std::string("pdf")));
  return parent ? *parent / name : fs::path(name);
}

/// Base folder of the new-folder mode.
fs::path new_folder_base(const PlannedItem& item) {
  if (item.from_folder) return item.root;
  const auto parent = parent_folder(item.input);
  return parent ? *parent : item.root;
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

/// Failures that say nothing about the user's file: a helper that is missing
/// or broken, a destination that takes no writes.
struct NotTheFile {
  write_failure::NotTheFile counted;
  batch::Outcome fail(std::string reason) { return batch::Failed{counted.fail(std::move(reason))}; }
};

/// Whether qpdf reads `path` without errors (warnings are fine).
bool qpdf_reads(const fs::path& path, const run::RunContext& context) {
  return run::run_helper_within("qpdf", {"--warning-exit-0", "--check", pdf::helper_path_argument(path)}, context.cancel,
                                run::kPdfProbeTimeLimit)
      .is_ok();
}

/// One stage of the pipeline: it reads what the stage before it wrote.
struct Stage {
  const char* helper;
  const char* writes;
  float fraction;
  const char* overran;
};

constexpr std::array<Stage, 5> kStages = {
    Stage{"pdfcpu", kPrePdfcpu, 0.2f, kEngineOverran}, Stage{"qpdf", kPreQpdf, 0.4f, kQpdfOverran},
    Stage{"gs", kGhostscript, 0.6f, kGhostscriptOverran}, Stage{"qpdf", kQpdf, 0.8f, kQpdfOverran},
    Stage{"pdfcpu", kPdfcpu, 0.95f, kEngineOverran},
};

/// What the stages made of one file: every stage's file, in stage order (any
/// of them may be the smallest), and a note for each stage left out.
struct Staged {
  std::vector<fs::path> results;
  std::vector<std::string> notes;
};

/// Runs the stages on `input` in `workspace`, or answers how the file ended.
/// pdfcpu's two stages only optimise: when it refuses a file that qpdf reads,
/// or is itself missing, the file goes on without that stage. A stage that
/// runs past its time limit is left out the same way.
std::variant<Staged, batch::Outcome> run_stages(const PdfCompressRequest& request, const fs::path& input,
                                                std::optional<uint32_t> pages, const workspace::Workspace& workspace,
                                                const StageRecord& record, const run::RunContext& context,
                                                NotTheFile& not_the_file) {
  Staged staged;
  const auto add_note = [&staged](std::string note) {
    if (std::find(staged.notes.begin(), staged.notes.end(), note) == staged.notes.end()) {
      staged.notes.push_back(std::move(note));
    }
  };
  // Absolute, so a skipped first stage never hands qpdf a name like "@x".
  std::error_code absolute_error;
  fs::path current = input.is_relative() ? fs::absolute(input, absolute_error) : input;
  if (absolute_error) current = input;
  for (const Stage& stage : kStages) {
    const fs::path from = current;
    const fs::path to = workspace.file(stage.writes);
    const std::string_view helper = stage.helper;
    const std::vector<std::string> args = helper == "pdfcpu" ? pdfcpu_args(from, to)
                                          : helper == "gs"   ? ghostscript_args(request.preset, from, to)
                                                             : qpdf_args(from, to);
    const run::HelperRunOutcome outcome = run::run_helper_within(
        stage.helper, args, context.cancel, stage_time_limit(file_facts::size_or_zero(from), pages));
    if (outcome.is_failed()) {
      if (outcome.no_room) return batch::Failed{outcome.message};
      if (outcome.timed_out) {
        // What it wrote before it was ended is cut short.
        std::error_code ignored;
        fs::remove(to, ignored);
        add_note(stage.overran);
        emit_compress_progress(context, record, stage.fraction);
        if (context.cancelled()) return batch::Cancelled{};
        continue;
      }
      if (helper == "pdfcpu" && (outcome.helper_fault || qpdf_reads(from, context))) {
        if (context.cancelled()) return batch::Cancelled{};
        add_note(outcome.helper_fault ? std::string(kEngineMissing) + " " + pdf::helper_fault_reason("pdfcpu", outcome)
                                      : kEngineLeftOut);
        emit_compress_progress(context, record, stage.fraction);
        if (context.cancelled()) return batch::Cancelled{};
        continue;
      }
      if (outcome.helper_fault) return not_the_file.fail(pdf::helper_fault_reason(helper, outcome));
      return batch::Failed{pdf::unreadable_reason(input, kCouldNotCompress, context.cancel)};
    }
    current = to;
    staged.results.push_back(to);
    emit_compress_progress(context, record, stage.fraction);
    if (outcome.is_cancelled() || context.cancelled()) return batch::Cancelled{};
  }
  return staged;
}

/// The stage results smaller than the input, smallest first: a later stage
/// often grows what an earlier one shrank (Ghostscript adds its own fonts
/// and metadata to a small file). Tried smallest first, so one check usually
/// decides, and chosen while the files are still in the workspace, so the
/// output is written once.
std::vector<fs::path> smaller_results(const std::vector<fs::path>& results, int64_t before) {
  std::vector<std::pair<int64_t, fs::path>> smaller;
  for (auto it = results.rbegin(); it != results.rend(); ++it) {
    const int64_t size = file_facts::size_or_zero(*it);
    if (size < before) smaller.emplace_back(size, *it);
  }
  // Ties go to the later stage.
  std::stable_sort(smaller.begin(), smaller.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> tries;
  for (auto& [size, path] : smaller) tries.push_back(std::move(path));
  return tries;
}

/// What the checker found in the input before the stages, or how the file
/// ended: its page count sizes the stages' time limits, and every result
/// must keep its pages and what a reader of it has. A file the checker
/// cannot read gets the sentence every PDF tool gives it; a checker that
/// cannot run ends the file, since no result could be checked.
std::variant<run::PdfLook, batch::Outcome> look_at_input(const fs::path& input, const run::RunContext& context,
                                                         NotTheFile& not_the_file) {
  run::PdfPageCounts counted = run::pdf_page_counts({input}, context.cancel);
  if (counted.run.is_cancelled() || context.cancelled()) return batch::Cancelled{};
  if (!counted.run.is_ok()) {
    return not_the_file.fail(pdf::helper_fault_reason(pdf_checker::kProgramName, counted.run));
  }
  run::PdfLook look = std::move(counted.looks.front());
  using Opens = run::PdfLook::Opens;
  switch (look.opens) {
    case Opens::over_memory:
      return batch::Failed{run::kPdfInputOverMemory};
    case Opens::absent:
      return batch::Failed{pdf::kNotFound};
    case Opens::locked:
    case Opens::with_password:
      return batch::Failed{pdf::kNeedsPassword};
    case Opens::damaged:
    case Opens::plainly:
      break;
  }
  look.pages = counted.pages.front();
  // No page count, no result to hold to it: damaged, never "as small as it
  // gets".
  if (!look.pages) return batch::Failed{pdf::kDamaged};
  return look;
}

/// The file chosen to place, and, when it is the input as it was, why.
struct Chosen {
  fs::path path;
  /// Empty for a smaller result; else the file's note.
  std::string kept_because;
  /// Kept only because no smaller result passed.
  bool not_smaller = false;
};

/// A copy of the input in the workspace, to place as it is: the input is
/// never placed, since placing moves the file.
std::variant<fs::path, batch::Outcome> copy_of_input(const fs::path& input, const workspace::Workspace& workspace,
                                                     NotTheFile& not_the_file) {
  const fs::path copy = workspace.file(kInputCopy);
  auto copied = util::copy_file_exclusive(input, copy);
  if (!copied.ok()) return batch::Failed{not_the_file.counted.destination_failure(copied.error().code, kNotSaved)};
  return copy;
}

/// The file to place: the smallest stage result that passes the verdict,
/// with the input's pages and all that a reader of the input has (form
/// fields, bookmarks, ...), or, when none is smaller or none of those
/// passes, a copy of the input itself, whatever the stages did.
std::variant<Chosen, batch::Outcome> choose_output(const std::vector<fs::path>& results, const fs::path& input,
                                                   const run::PdfLook& input_look,
                                                   const workspace::Workspace& workspace,
                                                   const run::RunContext& context, NotTheFile& not_the_file) {
  const std::vector<fs::path> tries = smaller_results(results, file_facts::size_or_zero(input));
  std::string lost;
  if (!tries.empty()) {
    run::PdfJudging judging;
    judging.keeps = input_look.holds;
    // Ghostscript rewrites every stream: only decoding them finds a bad one.
    judging.depth = run::PdfLookDepth::every_stream;
    const run::PdfFirstPassing first = run::first_passing_pdf_output(tries, input_look.pages, judging, context.cancel);
    if (first.run.is_cancelled() || context.cancelled()) return batch::Cancelled{};
    if (!first.run.is_ok()) {
      return not_the_file.fail(pdf::helper_fault_reason(pdf_checker::kProgramName, first.run));
    }
    if (first.passed) return Chosen{tries[*first.passed], "", false};
    for (const run::PdfRefusal& refusal : first.refused) {
      if (refusal.fault == run::PdfFault::lost_holdings) {
        lost = refusal.words;
        break;
      }
    }
  }
  auto copy = copy_of_input(input, workspace, not_the_file);
  if (auto* ended = std::get_if<batch::Outcome>(&copy)) return std::move(*ended);
  if (!lost.empty()) return Chosen{std::get<fs::path>(copy), util::format_text(kHoldingsKept, lost), false};
  return Chosen{std::get<fs::path>(copy), kNotSmaller, true};
}

/// How many placed files are the input as it was: because no smaller
/// result passed, or for another reason (a signature, what every smaller
/// result lost).
struct KeptAsIs {
  std::size_t not_smaller = 0;
  std::size_t for_another_reason = 0;
};

batch::Outcome compress_one(const PdfCompressRequest& request, const PdfCompressPlan& plan, std::size_t index,
                           const StageRecord& record, batch::OutputPlacer& placer, const run::RunContext& context,
                           NotTheFile& not_the_file, KeptAsIs& kept) {
  const fs::path& input = plan.inputs[index];
  const fs::path& output = plan.outputs[index];

  const auto parent = parent_folder(output);
  MadeFolders made_folders(parent ? missing_folders(*parent) : std::vector<fs::path>{});
  if (parent) {
    if (auto folder = util::create_folders(*parent); !folder.ok()) {
      return batch::Failed{not_the_file.counted.destination_failure(folder.error().code, kFolderNotMade)};
    }
  }
  // Named after the file's start time; absolute, so no stage file can be read
  // by a helper as an option or an argument file ("-x", "@x").
  auto made = workspace::Workspace::make(
      parent ? *parent : fs::path("."), "",
      ".quarrendel-compress-" + output_paths::conflict_timestamp() + "-");
  if (!made.ok()) return not_the_file.fail(write_failure::destination_failure(made.error().code, kFolderNotWritable));
  const workspace::Workspace& workspace = made.value();

  auto looked = look_at_input(input, context, not_the_file);
  if (auto* ended = std::get_if<batch::Outcome>(&looked)) return std::move(*ended);
  const run::PdfLook& input_look = std::get<run::PdfLook>(looked);
  const int64_t before = file_facts::size_or_zero(input);

  Staged stages;
  Chosen chosen;
  if (input_look.holds && input_look.holds->signatures > 0) {
    // Any rewrite voids a signature, which covers the file's bytes.
    auto copy = copy_of_input(input, workspace, not_the_file);
    if (auto* ended = std::get_if<batch::Outcome>(&copy)) return std::move(*ended);
    chosen = Chosen{std::get<fs::path>(copy), kSignedKept, false};
  } else {
    auto staged = run_stages(request, input, input_look.pages, workspace, record, context, not_the_file);
    if (auto* ended = std::get_if<batch::Outcome>(&staged)) return std::move(*ended);
    stages = std::move(std::get<Staged>(staged));
    auto checked = choose_output(stages.results, input, input_look, workspace, context, not_the_file);
    if (auto* ended = std::get_if<batch::Outcome>(&checked)) return std::move(*ended);
    chosen = std::move(std::get<Chosen>(checked));
  }

  // The output is no more readable than its input: a private PDF stays private.
  const std::optional<mode_t> input_bits = file_facts::permission_bits(input);
  const std::optional<mode_t> chosen_bits = file_facts::permission_bits(chosen.path);
  if (!input_bits || !chosen_bits) return batch::Failed{kNotSaved};
  auto placed = placer.place(chosen.path, output, *chosen_bits & *input_bits & 0777);
  if (!placed.ok()) return not_the_file.fail(write_failure::destination_failure(placed.error().code, kNotSaved));
  made_folders.keep();

  struct stat st {};
  if (::stat(placed.value().c_str(), &st) != 0) return batch::Failed{kNotSaved};
  const auto after = static_cast<int64_t>(st.st_size);
  if (!chosen.kept_because.empty()) (chosen.not_smaller ? kept.not_smaller : kept.for_another_reason) += 1;
  std::string said = chosen.kept_because;
  for (const std::string& note : stages.notes) said += (said.empty() ? "" : " ") + note;
  return batch::Written{placed.value(), before, after, std::move(said)};
}

}  // namespace

CompressionPreset parse_compression_preset(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  if (word == "low") return CompressionPreset::low;
  if (word == "high") return CompressionPreset::high;
  return CompressionPreset::medium;
}

std::string_view preset_label(CompressionPreset preset) {
  switch (preset) {
    case CompressionPreset::low:
      return "Smaller file";
    case CompressionPreset::high:
      return "Best quality";
    case CompressionPreset::medium:
      break;
  }
  return "Balanced";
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
  // Every picked file is tried, whatever its name; folders give their PDFs.
  auto discovered = input_discovery::discover_picked_inputs(request.inputs, input_discovery::DiscoveryProfile::pdf,
                                                            input_discovery::PickedFiles::all);
  if (!discovered.ok()) return discovered.error();
  const std::vector<PlannedItem>& items = discovered->files;
  if (items.empty()) return util::Error{0, input_discovery::with_left_out(kNoPdfsFound, discovered->left_out)};

  std::optional<std::string> stamp;
  if (request.add_conflict_timestamp) stamp = output_paths::conflict_timestamp();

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
  plan.summary = util::format_text("Make {} PDF input(s) smaller with the \"{}\" setting.", plan.inputs.size(),
                                   preset_label(request.preset));
  plan.left_out = std::move(discovered->left_out);
  return plan;
}

std::string get_pdf_compress_output_root(const PdfCompressRequest& request, const PdfCompressPlan& plan) {
  switch (request.output_mode) {
    case output_paths::DestinationMode::in_place_suffix: {
      if (plan.outputs.empty()) return "";
      const auto parent = parent_folder(plan.outputs.front());
      return parent ? file_facts::trim_trailing_separators(*parent) : "";
    }
    case output_paths::DestinationMode::output_directory:
      return request.output_directory ? file_facts::trim_trailing_separators(*request.output_directory) : "";
    case output_paths::DestinationMode::new_folder:
      break;
  }
  if (plan.inputs.empty()) return "";
  for (std::size_t i = 1; i < plan.inputs.size(); ++i) {
    if (plan.from_folder[i] != plan.from_folder[0] || !util::path_equal(plan.roots[i], plan.roots[0])) return "";
  }
  const PlannedItem first{plan.inputs[0], plan.roots[0], static_cast<bool>(plan.from_folder[0])};
  return file_facts::trim_trailing_separators(new_folder_base(first) / request.new_folder_name);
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

std::chrono::milliseconds stage_time_limit(int64_t bytes, std::optional<uint32_t> pages) {
  // Ghostscript and pdfcpu get through a page of text in milliseconds and a
  // megabyte of pictures in well under a second; about a hundred times that,
  // above a floor for a busy machine's start-up, lets any real file finish
  // on a slow machine, yet ends a stage that loops (a Type 3 glyph that
  // draws itself) on a small file within half a minute. Capped at a day,
  // which no real file needs, so a deadline never overflows.
  constexpr double kFloorSeconds = 15.0;
  constexpr double kSecondsPerPage = 2.0;
  constexpr double kSecondsPerMebibyte = 10.0;
  constexpr double kCapSeconds = 24.0 * 3600.0;
  const double mebibytes = static_cast<double>(std::max<int64_t>(bytes, 0)) / (1024.0 * 1024.0);
  const double seconds = std::min(
      kCapSeconds, kFloorSeconds + kSecondsPerPage * static_cast<double>(pages.value_or(1)) + kSecondsPerMebibyte * mebibytes);
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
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

run::RunResult run_pdf_compress(const PdfCompressRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto planned = build_pdf_compress_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const PdfCompressPlan& plan = planned.value();
  const auto count = static_cast<uint32_t>(plan.inputs.size());

  batch::OutputPlacer placer(plan.inputs, {.replace_existing = !request.add_conflict_timestamp,
                                           .marker = request.unique_substring,
                                           .reserved = plan.outputs,
                                           .cancel = context.cancel});
  batch::Batch batch(plan.inputs);
  batch.leave_out(plan.left_out);
  NotTheFile not_the_file;
  KeptAsIs kept;
  batch.report_start(context, kGettingReady, true);
  batch.run(context, [&](std::size_t i) -> batch::Outcome {
    const StageRecord record{output_paths::path_filename(plan.inputs[i]), static_cast<uint32_t>(i), count,
                             batch.tally().bytes_saved(), static_cast<uint32_t>(i)};
    emit_compress_progress(context, record, 0.05f);
    return compress_one(request, plan, i, record, placer, context, not_the_file, kept);
  });
  const batch::Tally& tally = batch.tally();
  // Nothing written and no file to blame: the sentence says what to mend.
  const std::string none_succeeded = not_the_file.counted.none_succeeded(kNoneCompressed, tally.failed_reasons.size());
  const bool none_smaller =
      tally.written > 0 && kept.not_smaller + kept.for_another_reason >= static_cast<std::size_t>(tally.written);
  const char* message = kFinished;
  if (none_smaller && kept.for_another_reason == 0) message = tally.written == 1 ? kOneNotSmaller : kAllNotSmaller;
  if (none_smaller && kept.for_another_reason > 0) message = tally.written == 1 ? kOneKept : kAllKept;
  return batch.result({.message = message,
                       .summary = plan.summary,
                       .none_succeeded = none_succeeded,
                       .partial_message = kSomeLeftOut,
                       .partial_summary = util::format_text(kSomeLeftOutSummary, tally.written, count,
                                                            tally.failed_names.size()),
                       .output_path = plan.outputs.empty() ? std::string() : util::path_to_text(plan.outputs.front()),
                       .output_root = get_pdf_compress_output_root(request, plan)});
}

util::Result<PdfCompressRequest> to_pdf_compress_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, pdf::kNoPdfInputs};
  PdfCompressRequest out;
  out.inputs = request.inputs;
  out.destination_suffix = request.option_or("destination_suffix", "-compressed");
  out.new_folder_name = request.option_or("new_folder_name", "compressed");
  out.unique_substring = request.option_or("unique_substring", "qrdl");
  out.output_directory = request.output_dir;
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.preset = parse_compression_preset(request.preset.value_or("low"));
  out.output_mode = output_paths::parse_output_mode(request.option_or("destination_mode", "in_place_suffix"));
  return out;
}

}  // namespace tools::pdf_compress

namespace tools::run {

ToolRow pdf_compress_row() {
  return tool_row("pdf_compress", pdf_compress::to_pdf_compress_request, pdf_compress::build_pdf_compress_plan,
                  pdf_compress::run_pdf_compress);
}

}  // namespace tools::run
