#include "tools/pdf/pdf_merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "pdf_checker/protocol.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/pdf/pdf_check.h"
#include "tools/runtime/pdf/pdf_helpers.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/generic_plans.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/worker_threads.h"

namespace tools::pdf_merge {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNothingLeft = "Merge did not have any PDF or image files left to combine.";
constexpr const char* kSomeLeftOut = "Some files could not be combined.";
constexpr const char* kSomeLeftOutSummary = "Combined {} of {} file(s) into one PDF; {} left out.";
constexpr const char* kCouldNotCombine = "It could not be combined.";
constexpr const char* kCombinedNotSaved = "The combined PDF was not saved. ";
constexpr const char* kPictureUnreadable = "The picture could not be read.";

std::string file_name(const fs::path& path) {
  const auto name = util::path_file_name(path);
  if (name && util::is_valid_utf8(*name)) return *name;
  return util::path_to_text(path);
}

std::string three_digits(uint64_t n) {
  std::string text = util::to_text(static_cast<unsigned long long>(n));
  while (text.size() < 3) text.insert(text.begin(), '0');
  return text;
}

/// The run's steps: each input gathered, then the pages counted, the
/// combining, and the check of the combined file.
uint32_t merge_steps(uint32_t inputs) { return inputs + 3; }

/// `done` may hold a part of the step under way.
void emit_merge_progress(const run::RunContext& context, float done, uint32_t total,
                         const std::optional<std::string>& current, std::string message) {
  const float ratio = total == 0 ? 0.0f : done / static_cast<float>(total);
  job::JobProgress report = job::make_progress(std::move(message), std::clamp(ratio, 0.05f, 0.95f));
  report.completed_files = static_cast<uint32_t>(done);
  report.total_files = total;
  report.current_file = current;
  context.report(std::move(report));
}

/// The skipped inputs of one run: their paths, so an accepted input that only
/// shares a file name with a skipped one still counts, and their names and
/// reasons for the result.
struct Skips {
  std::vector<fs::path> paths;
  std::vector<std::string> names;
  std::vector<std::string> reasons;

  void add(const fs::path& path, std::string reason) {
    paths.push_back(path);
    names.push_back(file_name(path));
    reasons.push_back(std::move(reason));
  }
  void add_once(const fs::path& path, const std::function<std::string()>& reason) {
    if (!holds(path)) add(path, reason());
  }
  bool holds(const fs::path& path) const {
    return std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) { return util::path_equal(p, path); });
  }
};

struct Failure {
  std::string message;
  /// The cancel flag ended the merge; `message` is then empty.
  bool stopped = false;

  static Failure stop() { return {{}, true}; }
};

/// The state of one batched merge.
class Merger {
 public:
  Merger(const std::vector<fs::path>& documents, const std::vector<fs::path>& included, const fs::path& workspace,
         Skips& skips, const run::RunContext& context)
      : documents_(documents), included_(included), workspace_(workspace), skips_(skips), context_(context) {}

  /// Writes every document's pages into `output`; a failure's sentence
  /// otherwise.
  std::optional<Failure> run(const fs::path& output) {
    const std::size_t n = documents_.size();
    // The batches are laid out first, numbered in input order; their calls
    // then run side by side, since each reads only its own inputs.
    std::vector<Batch> layout;
    for (std::size_t start = 0; start < n;) {
      if (context_.cancelled()) return Failure::stop();
      const fs::path probe = workspace_ / ("merge-batch-probe-" + three_digits(counter_) + ".pdf");
      const std::size_t width = group_size(documents_, start, probe);
      layout.push_back(Batch{start, width, workspace_ / ("merge-batch-" + three_digits(counter_++) + ".pdf")});
      start += width;
    }
    // One batch holds every document: its call writes the combined file,
    // which is then not copied once more.
    if (layout.size() == 1) layout.front().path = output;
    const std::vector<run::HelperRunOutcome> outcomes = run_side_by_side(layout);
    if (layout.size() == 1 && outcomes.front().is_ok()) return std::nullopt;

    // A failing batch is halved in input order after the first calls, so the
    // batch files still follow the inputs.
    std::vector<fs::path> batches;
    std::size_t merged = 0;
    for (const run::HelperRunOutcome& outcome : outcomes) {
      if (outcome.is_cancelled()) return Failure::stop();
    }
    for (const run::HelperRunOutcome& outcome : outcomes) {
      if (outcome.is_failed() && outcome.helper_fault) return helper_failure(outcome);
      if (cut_short(outcome)) return Failure{kCombinedNotSaved + outcome.message};
    }
    for (std::size_t k = 0; k < layout.size(); ++k) {
      const Batch& batch = layout[k];
      if (outcomes[k].is_ok()) {
        batches.push_back(batch.path);
        merged += batch.count;
        continue;
      }
      auto done = isolate_failed(batch.start, batch.count, batches);
      if (std::holds_alternative<Failure>(done)) return std::get<Failure>(done);
      merged += std::get<std::size_t>(done);
    }
    if (merged == 0) {
      const std::size_t k = skips_.names.size();
      if (k == 1) return Failure{"The selected file could not be combined. Check your files and try again."};
      if (k == 0) return Failure{kNothingLeft};
      return Failure{util::format_text(
          "None of the selected files could be combined ({} file(s) were skipped). Check your files and try again.", k)};
    }
    if (batches.empty()) return Failure{kNothingLeft};
    if (batches.size() == 1) {
      // Every document that could be combined is in one batch file already.
      std::error_code ec;
      fs::rename(batches.front(), output, ec);
      if (!ec) return std::nullopt;
    }

    std::vector<fs::path> list = batches;
    if (context_.cancelled()) return Failure::stop();
    for (;;) {
      if (list.empty()) return Failure{kNothingLeft};
      if (batch_fits_qpdf_invocation(list, 0, list.size(), output)) {
        const run::HelperRunOutcome outcome = pdf::check_pdf_written(
            qpdf(build_qpdf_arguments(list, 0, list.size(), output)), output);
        if (outcome.is_ok()) return std::nullopt;
        if (outcome.is_cancelled()) return Failure::stop();
        if (outcome.helper_fault) return helper_failure(outcome);
        if (cut_short(outcome)) return Failure{kCombinedNotSaved + outcome.message};
        return Failure{util::format_text("Failed merging PDF inputs into '{}': {}", util::path_to_text(output),
                                         outcome.message)};
      }
      std::vector<fs::path> next;
      std::size_t s = 0;
      while (s < list.size()) {
        if (context_.cancelled()) return Failure::stop();
        const fs::path path = workspace_ / ("merge-reduce-" + three_digits(counter_++) + ".pdf");
        const std::size_t m = group_size(list, s, path);
        const run::HelperRunOutcome outcome = pdf::check_pdf_written(
            qpdf(build_qpdf_arguments(list, s, m, path)), path);
        if (outcome.is_cancelled()) return Failure::stop();
        if (outcome.is_failed() && outcome.helper_fault) return helper_failure(outcome);
        if (cut_short(outcome)) return Failure{kCombinedNotSaved + outcome.message};
        if (outcome.is_failed()) return Failure{"Failed merging intermediate PDF batch: " + outcome.message};
        next.push_back(path);
        s += m;
      }
      list = std::move(next);
      if (context_.cancelled()) return Failure::stop();
    }
  }

 private:
  run::HelperRunOutcome qpdf(std::vector<std::string> args) const {
    return run::run_helper_within("qpdf", std::move(args), context_.cancel, run::kPdfWorkTimeLimit);
  }

  /// qpdf ended well and wrote a file without its end, with room on the
  /// disk: that says nothing about the documents either, so none is left out
  /// for it.
  static bool cut_short(const run::HelperRunOutcome& outcome) { return outcome.is_failed() && outcome.cut_short; }

  /// A qpdf that cannot run says nothing about the documents.
  static Failure helper_failure(const run::HelperRunOutcome& outcome) {
    return Failure{"None of the selected files could be combined. " + pdf::helper_fault_reason("qpdf", outcome)};
  }

  /// The widest group from `start` that one call may take: at most 64
  /// documents and within the length estimate; a single document always.
  static std::size_t group_size(const std::vector<fs::path>& list, std::size_t start, const fs::path& output) {
    const std::size_t remaining = list.size() - start;
    if (remaining == 1) return 1;
    for (std::size_t c = 2;; ++c) {
      if (c == kMaxBatchDocuments + 1) return kMaxBatchDocuments;
      if (c > remaining) return remaining;
      if (!batch_fits_qpdf_invocation(list, start, c, output)) return c - 1;
    }
  }

  struct Batch {
    std::size_t start;
    std::size_t count;
    fs::path path;
  };

  /// The first call of every batch, at most one per processor at a time.
  /// Each call watches the cancel flag itself, so a cancel stops every
  /// running qpdf; no call starts after it.
  std::vector<run::HelperRunOutcome> run_side_by_side(const std::vector<Batch>& layout) {
    std::vector<run::HelperRunOutcome> outcomes(layout.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> no_room{false};
    const auto work = [&] {
      for (std::size_t k = next.fetch_add(1); k < layout.size(); k = next.fetch_add(1)) {
        if (context_.cancelled()) {
          outcomes[k] = run::HelperRunOutcome::cancelled();
          continue;
        }
        const Batch& batch = layout[k];
        outcomes[k] = pdf::check_pdf_written(
            qpdf(build_qpdf_arguments(documents_, batch.start, batch.count, batch.path)),
            batch.path);
        // A full disk is noted per thread; the job's thread must hear of it.
        if (write_failure::no_room_noted()) no_room.store(true, std::memory_order_relaxed);
      }
    };
    // Fewer calls side by side when the system gives fewer threads.
    const std::size_t helpers = std::min<std::size_t>(util::usable_processors(), layout.size());
    util::run_on_threads(static_cast<unsigned>(helpers), [&](unsigned) { work(); });
    if (no_room.load()) write_failure::note_no_room();
    return outcomes;
  }

  /// A batch whose call failed: its halves are tried, each halved again
  /// while it fails, until the failing documents are found and skipped.
  /// Answers how many documents ended up in batch files.
  std::variant<std::size_t, Failure> isolate_failed(std::size_t start, std::size_t count,
                                                    std::vector<fs::path>& batches) {
    // A full disk says nothing about the documents: none of them is skipped.
    if (write_failure::no_room_noted()) return Failure{write_failure::kDiskFullMessage};
    if (count == 1) {
      // A picture reached qpdf as its imported copy: qpdf's view of that copy
      // says nothing about the picture.
      const bool picture = !util::path_equal(documents_[start], included_[start]);
      skips_.add_once(included_[start], [&] {
        return picture ? std::string(kCouldNotCombine)
                       : pdf::unreadable_reason(included_[start], kCouldNotCombine, context_.cancel);
      });
      return std::size_t{0};
    }
    const std::size_t half = count / 2;
    auto a = isolate(start, half, batches);
    if (std::holds_alternative<Failure>(a)) return a;
    auto b = isolate(start + half, count - half, batches);
    if (std::holds_alternative<Failure>(b)) return b;
    return std::get<std::size_t>(a) + std::get<std::size_t>(b);
  }

  /// One batch, halved until its failing documents are found and skipped.
  /// Answers how many documents ended up in batch files.
  std::variant<std::size_t, Failure> isolate(std::size_t start, std::size_t count, std::vector<fs::path>& batches) {
    if (count == 0) return std::size_t{0};
    const fs::path path = workspace_ / ("merge-batch-" + three_digits(counter_++) + ".pdf");
    const run::HelperRunOutcome outcome = pdf::check_pdf_written(
        qpdf(build_qpdf_arguments(documents_, start, count, path)), path);
    if (outcome.is_ok()) {
      batches.push_back(path);
      return count;
    }
    if (outcome.is_cancelled()) return Failure::stop();
    if (outcome.helper_fault) return helper_failure(outcome);
    if (cut_short(outcome)) return Failure{kCombinedNotSaved + outcome.message};
    return isolate_failed(start, count, batches);
  }

  const std::vector<fs::path>& documents_;
  const std::vector<fs::path>& included_;
  const fs::path& workspace_;
  Skips& skips_;
  const run::RunContext& context_;
  uint64_t counter_ = 0;
};

std::optional<MergeInputKind> kind_of(const fs::path& path) {
  const auto extension = util::path_extension(path);
  if (!extension || extension->empty() || !util::is_valid_utf8(*extension)) return std::nullopt;
  const std::string word = util::ascii_lower(*extension);
  if (word == "pdf") return MergeInputKind::Pdf;
  for (const char* picture : {"png", "jpg", "jpeg", "tif", "tiff", "webp"}) {
    if (word == picture) return MergeInputKind::Image;
  }
  return std::nullopt;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string import_name(std::size_t position, const fs::path& picture) {
  const auto stem = util::path_file_stem(picture);
  const std::string shown = stem && !stem->empty() && util::is_valid_utf8(*stem) ? *stem : std::string("image");
  return three_digits(position) + "-" + shown + "-import.pdf";
}

}  // namespace

util::Result<PdfMergePlan> build_pdf_merge_plan(const PdfMergeRequest& request) {
  if (request.inputs.size() < 2) return util::Error{0, "Choose at least two files or folders to combine."};
  const auto extension = util::path_extension(request.output);
  if (!extension || *extension != "pdf") return util::Error{0, "Choose an output PDF file."};
  PdfMergePlan plan;
  for (const fs::path& input : request.inputs) {
    const auto kind = kind_of(input);
    if (!kind) {
      plan.not_taken.push_back(input);
      continue;
    }
    plan.inputs.push_back(input);
    plan.kinds.push_back(*kind);
  }
  if (plan.inputs.size() < 2) return util::Error{0, "Choose at least two supported PDF or image files to combine."};
  plan.output = request.output;
  plan.summary = util::format_text("Combine {} input(s) into one PDF.", plan.inputs.size());
  return plan;
}

bool batch_fits_qpdf_invocation(const std::vector<fs::path>& documents, std::size_t start, std::size_t count,
                                const fs::path& output) {
  std::size_t total = util::path_to_text(output).size() + 80;
  for (std::size_t i = start; i < start + count && i < documents.size(); ++i) {
    total += util::path_to_text(documents[i]).size() + 8;
    if (total > kMaxCommandLength) return false;
  }
  return total <= kMaxCommandLength;
}

std::vector<std::string> build_qpdf_arguments(const std::vector<fs::path>& documents, std::size_t start,
                                              std::size_t count, const fs::path& output) {
  std::vector<std::string> args = {"--warning-exit-0", "--empty", "--pages"};
  for (std::size_t i = start; i < start + count && i < documents.size(); ++i) {
    args.push_back(pdf::helper_path_argument(documents[i]));
    args.emplace_back("1-z");
  }
  args.emplace_back("--");
  args.push_back(pdf::helper_path_argument(output));
  return args;
}

namespace {

/// The folder of the output, made when missing, and the run's private
/// workspace in it; answers the failure sentence otherwise.
util::Result<workspace::Workspace> make_merge_workspace(const fs::path& output) {
  const auto parent = util::path_parent(output);
  const fs::path folder = parent && !parent->empty() ? *parent : fs::path(".");
  if (parent && !parent->empty()) {
    if (auto made_parent = util::create_folders(*parent); !made_parent.ok()) {
      return util::plain_error(write_failure::destination_failure(
          made_parent.error().code,
          util::format_text("Could not create output directory '{}' for merge output.", util::path_to_text(*parent))));
    }
  }
  const auto stem = util::path_file_stem(output);
  const std::string shown_stem = stem && !stem->empty() && util::is_valid_utf8(*stem) ? *stem : std::string("merged");
  const std::string prefix = "." + shown_stem + "-merge-temp-";
  auto made = workspace::Workspace::make(folder, "." + shown_stem, "-merge-temp-");
  if (!made.ok()) {
    return util::plain_error(write_failure::destination_failure(
        made.error().code, util::format_text("Could not create temporary merge workspace '{}'.",
                                             util::path_to_text(folder / (prefix + "XXXXXX")))));
  }
  return std::move(made.value());
}

/// The documents to combine, each beside the input it came from (a picture's
/// document is its imported copy), and the inputs left out.
struct Gathered {
  std::vector<fs::path> documents;
  std::vector<fs::path> included;
  Skips skips;
};

/// Takes each PDF as it is and imports each picture into the workspace;
/// answers the run's early end (a cancel, a full disk).
std::optional<run::RunResult> gather_documents(const PdfMergePlan& plan, const workspace::Workspace& workspace,
                                               const run::RunContext& context, Gathered& gathered) {
  const auto n = static_cast<uint32_t>(plan.inputs.size());
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    if (context.cancelled()) return run::cancelled_result(run::kStopped);
    const fs::path& input = plan.inputs[i];
    const std::string name = file_name(input);
    emit_merge_progress(context, static_cast<float>(i), merge_steps(n), name, "Processing: " + name);
    if (plan.kinds[i] == MergeInputKind::Pdf) {
      if (!is_plain_file(input)) {
        gathered.skips.add(input, pdf::kNotFound);
        continue;
      }
      gathered.documents.push_back(input);
      gathered.included.push_back(input);
      continue;
    }
    const fs::path imported = workspace.file(import_name(i + 1, input));
    const run::HelperRunOutcome outcome = pdf::check_pdf_written(
        run::run_helper_within("pdfcpu",
                               {"import", pdf::helper_path_argument(imported), pdf::helper_path_argument(input)},
                               context.cancel, run::kPdfWorkTimeLimit),
        imported);
    if (outcome.is_cancelled()) return run::cancelled_result(run::kStopped);
    if (write_failure::no_room_noted()) return run::failure_result(write_failure::kDiskFullMessage);
    if (outcome.is_failed()) {
      gathered.skips.add(input, outcome.helper_fault ? pdf::helper_fault_reason("pdfcpu", outcome)
                                : is_plain_file(input) ? kPictureUnreadable
                                                       : pdf::kNotFound);
      continue;
    }
    gathered.documents.push_back(imported);
    gathered.included.push_back(input);
  }
  return std::nullopt;
}

/// What the checker found in every document, in one look before they are
/// combined (a page count of none where it could not be read); a cancel, or
/// a checker that cannot run (nothing combined could be checked), answers
/// the run's end.
std::variant<run::PdfPageCounts, run::RunResult> count_pages(const Gathered& gathered, uint32_t n,
                                                             const run::RunContext& context) {
  const std::size_t m = gathered.documents.size();
  const auto report = [&](std::size_t done) {
    emit_merge_progress(context, static_cast<float>(n) + (m == 0 ? 1.0f : static_cast<float>(done) / m),
                        merge_steps(n), std::nullopt, util::format_text("Counting the pages of the selected files\xE2\x80\xA6 {} of {}", done, m));
  };
  report(0);
  run::PdfPageCounts counted = run::pdf_page_counts(gathered.documents, context.cancel, report);
  if (counted.run.is_cancelled() || context.cancelled()) return run::cancelled_result(run::kStopped);
  if (!counted.run.is_ok()) {
    return run::failure_result("The combined PDF could not be checked. " +
                               pdf::helper_fault_reason(pdf_checker::kProgramName, counted.run));
  }
  return counted;
}

/// Leaves out every document the checker could not read within its memory
/// limit: nothing made of it could be checked.
void leave_out_over_memory(Gathered& gathered, run::PdfPageCounts& counted) {
  for (std::size_t i = gathered.documents.size(); i-- > 0;) {
    if (counted.looks[i].opens != run::PdfLook::Opens::over_memory) continue;
    gathered.skips.add(gathered.included[i], run::kPdfInputOverMemory);
    gathered.documents.erase(gathered.documents.begin() + static_cast<std::ptrdiff_t>(i));
    gathered.included.erase(gathered.included.begin() + static_cast<std::ptrdiff_t>(i));
    counted.pages.erase(counted.pages.begin() + static_cast<std::ptrdiff_t>(i));
    counted.looks.erase(counted.looks.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

/// Checked before it is placed: written by qpdf from documents it read, it
/// passes the verdict, and every page of every combined
/// document is there. Answers the run's end when the combined file fails or
/// cannot be checked.
std::optional<run::RunResult> check_combined(const fs::path& final_file, const Gathered& gathered,
                                             const run::PdfPageCounts& counted, uint32_t n,
                                             const run::RunContext& context) {
  if (file_facts::size_or_zero(final_file) < 1) {
    return run::failure_result("Combined PDF was not created. Check your files and save location.");
  }
  uint32_t expected = 0;
  for (std::size_t i = 0; i < gathered.documents.size(); ++i) {
    if (gathered.skips.holds(gathered.included[i])) continue;
    // A document whose pages are not known leaves nothing to hold the
    // combined file's pages to.
    if (!counted.pages[i]) {
      return run::failure_result(util::format_text(
          std::string(kCombinedNotSaved) +
              "The pages of {} could not be counted, so the combined file could not be checked.",
          file_name(gathered.included[i])));
    }
    expected += *counted.pages[i];
  }
  emit_merge_progress(context, static_cast<float>(n + 2), merge_steps(n), std::nullopt,
                      "Checking the combined PDF\xE2\x80\xA6");
  const run::PdfOutputsCheck check = run::check_pdf_outputs({{final_file, expected}}, context.cancel);
  if (check.outcome.is_cancelled() || context.cancelled()) return run::cancelled_result(run::kStopped);
  if (check.outcome.is_failed()) {
    return run::failure_result(check.outcome.helper_fault
                                   ? "The combined PDF could not be checked. " +
                                         pdf::helper_fault_reason(pdf_checker::kProgramName, check.outcome)
                                   : kCombinedNotSaved + check.outcome.message);
  }
  return std::nullopt;
}

run::RunResult combined_result(Gathered&& gathered, const fs::path& output, uint32_t n, int64_t bytes_before) {
  run::RunResult result;
  result.ok = true;
  result.cancelled = false;
  for (const fs::path& input : gathered.included) {
    if (!gathered.skips.holds(input)) result.file_names.push_back(file_name(input));
  }
  const auto m = std::max<std::size_t>(result.file_names.size(), 1);
  // A combined file that lacks some of the chosen files is not a finished job.
  result.partial = !gathered.skips.names.empty();
  result.message = result.partial ? kSomeLeftOut : "PDFs combined.";
  result.summary = result.partial ? util::format_text(kSomeLeftOutSummary, m, n, gathered.skips.names.size())
                                  : util::format_text("Combined {} item(s) into one PDF.", m);
  result.output_count = static_cast<int32_t>(m);
  result.output_path = util::path_to_text(output);
  result.bytes_before = bytes_before;
  result.bytes_after = file_facts::size_or_zero(output);
  result.files_discovered = static_cast<int32_t>(n);
  result.skipped_file_names = std::move(gathered.skips.names);
  result.skipped_reasons = std::move(gathered.skips.reasons);
  result.resume_url_index = 0;
  return result;
}

}  // namespace

run::RunResult run_pdf_merge(const PdfMergeRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  // The marker goes into the file name when the output's name is taken.
  auto marker = output_paths::check_output_name_part(output_paths::NamePart::marker, request.unique_substring);
  if (!marker.ok()) return run::failure_result(marker.error().message);
  const std::string stamp = output_paths::conflict_timestamp();
  PdfMergeRequest resolved = request;
  resolved.output = output_paths::resolve_conflicting_output_path(request.output, {}, stamp, request.unique_substring);
  auto planned = build_pdf_merge_plan(resolved);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const PdfMergePlan& plan = planned.value();

  int64_t bytes_before = 0;
  for (const fs::path& input : plan.inputs) bytes_before += file_facts::size_or_zero(input);
  const auto n = static_cast<uint32_t>(plan.inputs.size());
  emit_merge_progress(context, 0.0f, merge_steps(n), std::nullopt, "Getting your document task ready.");

  auto made = make_merge_workspace(plan.output);
  if (!made.ok()) return run::failure_result(made.error().message);
  workspace::Workspace workspace = std::move(made.value());

  Gathered gathered;
  for (const fs::path& input : plan.not_taken) gathered.skips.add(input, kNotTakenReason);
  if (auto ended = gather_documents(plan, workspace, context, gathered)) return std::move(*ended);
  if (gathered.documents.empty()) {
    return run::failure_result("None of the selected files could be combined. Check your files and try again.");
  }
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto looked = count_pages(gathered, n, context);
  if (auto* ended = std::get_if<run::RunResult>(&looked)) return std::move(*ended);
  run::PdfPageCounts& counted = std::get<run::PdfPageCounts>(looked);
  leave_out_over_memory(gathered, counted);
  if (gathered.documents.empty()) {
    return run::failure_result("None of the selected files could be combined. Check your files and try again.");
  }
  emit_merge_progress(context, static_cast<float>(n + 1), merge_steps(n), std::nullopt, "Combining the selected pages.");

  // The last call writes into the workspace and the file is then moved to its
  // name without replacing anything, so a half-written or raced output never
  // lands on a user's file.
  const fs::path final_file = workspace.file("merge-final.pdf");
  Merger merger(gathered.documents, gathered.included, workspace.folder(), gathered.skips, context);
  if (auto failed = merger.run(final_file)) {
    if (failed->stopped) return run::cancelled_result(run::kStopped);
    return run::failure_result(failed->message);
  }
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  if (auto failed = check_combined(final_file, gathered, counted, n, context)) return std::move(*failed);
  // No more readable than the most private input it holds.
  batch::OutputPlacer placer(plan.inputs, {.marker = request.unique_substring, .stamp = stamp, .cancel = context.cancel});
  auto placed = placer.place(final_file, plan.output, file_facts::output_mode_for_inputs(gathered.included));
  if (!placed.ok() && context.cancelled()) return run::cancelled_result(run::kStopped);
  if (!placed.ok()) {
    return run::failure_result(write_failure::destination_failure(
        placed.error().code, "Combined PDF was not created. Check your files and save location."));
  }
  const fs::path output = placed.value();
  workspace.remove();
  // Counted with the inputs it did not take, which it names as skipped.
  const auto named = static_cast<uint32_t>(plan.inputs.size() + plan.not_taken.size());
  return combined_result(std::move(gathered), output, named, bytes_before);
}

}  // namespace tools::pdf_merge

namespace tools::run {

namespace {

RunResult run_merge(const RunRequest& request, const RunContext& context, const PdfMergeRunner& runner) {
  auto pdf_request = to_pdf_request(request);
  if (!pdf_request.ok()) return failure_result(pdf_request.error().message);
  auto plan = pdf::build_pdf_plan(pdf_request.value());
  if (!plan.ok()) return failure_result(plan.error().message);
  context.report(job::make_progress(plan.value().summary, 0.2f));

  pdf_merge::PdfMergeRequest merge;
  merge.inputs = pdf_request.value().inputs;
  // The planner refuses a merge without an output, so one is present here.
  merge.output = *pdf_request.value().output;
  merge.unique_substring = request.option_or("unique_substring", "qrdl");
  return runner(merge, context);
}

}  // namespace

ToolRow pdf_merge_row(PdfMergeRunner runner) {
  return ToolRow{"pdf_merge", plan_hook(to_pdf_request, pdf::build_pdf_plan),
                 [runner = std::move(runner)](const RunRequest& request, const RunContext& context) {
                   return run_merge(request, context, runner);
                 }};
}

ToolRow pdf_merge_row() { return pdf_merge_row(pdf_merge::run_pdf_merge); }

}  // namespace tools::run
