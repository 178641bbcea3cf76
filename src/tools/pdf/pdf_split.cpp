#include "tools/pdf/pdf_split.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <variant>

#include "core/process.h"
#include "core/tool_paths.h"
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
#include "util/text.h"
#include "util/utf8.h"

namespace tools::pdf_split {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoPages = "Enter at least one page number, for example 1, 3-5, 8.";
// The most candidate prefixes tried before the base prefix is used anyway.
constexpr int kPrefixAttempts = 500;
constexpr std::size_t kLongestNameEnd = 21;
constexpr const char* kNotPdf = "It is not a PDF.";
constexpr const char* kNoPagesInside = "It has no pages to split.";

/// The sentence a document the plan leaves out is named with: for no pages,
/// the one a split of all its pages gives.
std::string planned_skip_sentence(PlannedSkip skip) {
  return skip == PlannedSkip::over_memory ? run::kPdfInputOverMemory : kNoPagesInside;
}
constexpr const char* kCouldNotSplit = "It could not be split.";
constexpr const char* kPicturesNotSaved = "Its pages were split, but its pictures could not be saved.";
constexpr const char* kSomeLeftOutSummary = "Split {} of {} input(s) using {}; {} left out.";
// The names qpdf gives the files it writes into the workspace, before each
// takes its planned name.
constexpr const char* kPageStem = "page";
constexpr const char* kGroupStem = "chunk";

std::string path_filename(const fs::path& path) { return output_paths::path_filename(path); }

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string stem_text(const fs::path& path, const char* fallback) {
  const auto stem = util::path_file_stem(path);
  if (stem && util::is_valid_utf8(*stem)) return *stem;
  return fallback;
}

/// The names of the entries of `folder`; none when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool folder_takes_prefix(const fs::path& folder, const std::string& prefix) {
  const auto names = list_names(folder);
  if (!names) return false;
  for (const std::string& name : *names) {
    if (!util::is_valid_utf8(name) || !name.ends_with(".pdf")) continue;
    if (!name.starts_with(prefix + "_page-") && !name.starts_with(prefix + "_chunk-")) continue;
    if (is_plain_file(folder / name)) return true;
  }
  return false;
}

/// The pages a group file of qpdf's holds, read from its name
/// ("chunk-07-08.pdf": qpdf pads both numbers to the width of the last
/// page's); none for any other name.
std::optional<PageRange> qpdf_group_pages(std::string_view file) {
  const std::string start = std::string(kGroupStem) + "-";
  if (!file.starts_with(start) || !file.ends_with(".pdf")) return std::nullopt;
  const std::string_view numbers = file.substr(start.size(), file.size() - start.size() - 4);
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view left = numbers.substr(0, dash);
  const std::string_view right = numbers.substr(dash + 1);
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(left) || !digits(right)) return std::nullopt;
  const std::optional<uint32_t> first = util::parse_u32(left);
  const std::optional<uint32_t> last = util::parse_u32(right);
  if (!first || !last || *first == 0 || *last < *first) return std::nullopt;
  return PageRange{*first, *last};
}

struct Taken {
  fs::path folder;
  std::string prefix;
};

std::string unique_prefix(const fs::path& folder, const std::string& base, const std::string& raw_marker,
                          std::vector<Taken>& taken) {
  const std::string marker = output_paths::sanitize_unique_substring(raw_marker);
  const auto is_taken = [&](const std::string& candidate) {
    for (const Taken& t : taken) {
      if (t.prefix == candidate && util::path_equal(t.folder, folder)) return true;
    }
    return folder_takes_prefix(folder, candidate);
  };
  // Every name made from the prefix must fit the file system: a long stem is
  // cut, and "_chunk-4294967295.pdf" is the longest end a name gets.
  const std::size_t limit = temp_names::name_limit(folder);
  const std::size_t room = limit > kLongestNameEnd ? limit - kLongestNameEnd : 0;
  std::string chosen = temp_names::fitted_name(base, "", room);
  if (is_taken(chosen)) {
    for (int attempt = 0; attempt < kPrefixAttempts - 1; ++attempt) {
      std::string tail = "_";
      if (!marker.empty()) tail += marker + "_";
      tail += output_paths::conflict_timestamp();
      if (attempt >= 1) tail += "_" + util::to_text(attempt);
      std::string candidate = temp_names::fitted_name(base, tail, room);
      if (!is_taken(candidate)) {
        chosen = std::move(candidate);
        break;
      }
    }
  }
  taken.push_back(Taken{folder, chosen});
  return chosen;
}

const char* mode_words(PdfSplitMode mode) {
  switch (mode) {
    case PdfSplitMode::SpecificPages:
      return "specific pages";
    case PdfSplitMode::EveryNPages:
      return "every-N pages";
    case PdfSplitMode::AllPages:
      break;
  }
  return "all pages";
}

// ---------------------------------------------------------------------------
// The run

struct RunState {
  std::vector<std::string> needs_password;
  std::vector<std::string> unreadable;
  std::vector<std::string> skipped;
  /// One sentence per skipped name.
  std::vector<std::string> reasons;
  /// Reasons given because a helper itself is missing or broken.
  std::vector<std::string> helper_faults;
  std::vector<std::string> processed;
  int32_t total = 0;
  uint32_t done = 0;
  uint32_t units = 1;
  /// The sizes of the files placed, pages and pictures.
  int64_t bytes_written = 0;
  std::optional<std::string> output_folder_text;
  std::string stamp;
};

struct Cancelled {};
struct Ended {
  std::string message;
};
struct Recorded {};
using Step = std::variant<uint32_t, Cancelled, Ended, Recorded>;

/// `part` (0 to 1) is how much of the unit after the done ones is done.
void emit_split_progress(const run::RunContext& context, const RunState& state, const std::string& name,
                         std::string message, float part = 0.0f) {
  const uint32_t done = std::min(state.done, state.units);
  const float units_done = std::min(static_cast<float>(done) + std::clamp(part, 0.0f, 1.0f),
                                    static_cast<float>(state.units));
  const float progress = units_done / static_cast<float>(state.units) * 0.9f + 0.05f;
  job::JobProgress report = job::make_progress(std::move(message), std::min(progress, 0.95f));
  report.completed_files = done;
  report.total_files = state.units;
  report.current_file = name;
  context.report(std::move(report));
}

void skip_name(const std::string& name, std::string reason, RunState& state) {
  if (std::find(state.skipped.begin(), state.skipped.end(), name) != state.skipped.end()) return;
  state.skipped.push_back(name);
  state.reasons.push_back(std::move(reason));
}

/// `reason` is the sentence the result gives for the document; `message`
/// (the helper's words without paths) and `needs_password` (what qpdf found
/// of it) only sort it among the lists.
void record_failed_input(const fs::path& document, const std::string& message, std::string reason,
                         RunState& state, bool needs_password = false) {
  const std::string words = util::ascii_lower(message);
  const std::string text = util::path_to_text(document);
  if (needs_password || words.find("password") != std::string::npos ||
      words.find("encrypted") != std::string::npos) {
    state.needs_password.push_back(text);
    reason = pdf::kNeedsPassword;
  } else {
    state.unreadable.push_back(text);
  }
  skip_name(path_filename(document), std::move(reason), state);
}

/// A helper call on `document` that failed: sorted, and worded by what
/// qpdf makes of the document (or of the helper, when that is broken).
void record_helper_failure(const fs::path& document, std::string_view helper, const run::HelperRunOutcome& outcome,
                           const std::vector<fs::path>& paths, const char* fallback, const run::RunContext& context,
                           RunState& state) {
  const std::string words(util::trim(pdf::without_paths(outcome.message, paths)));
  if (outcome.helper_fault) {
    std::string reason = pdf::helper_fault_reason(helper, outcome);
    state.helper_faults.push_back(reason);
    state.unreadable.push_back(util::path_to_text(document));
    skip_name(path_filename(document), std::move(reason), state);
    return;
  }
  // A write that stopped short says nothing about the document.
  if (outcome.no_room || outcome.cut_short) {
    record_failed_input(document, "", outcome.message, state);
    return;
  }
  const pdf::Unreadable found = pdf::unreadable_kind(document, context.cancel);
  const std::string said = words.empty() ? std::string(fallback) : std::string(fallback) + " " + words;
  record_failed_input(document, words, pdf::unreadable_sentence(found, said), state,
                      found == pdf::Unreadable::needs_password);
}

// Matched by full path, so two documents that only share a file name are both split.
bool path_in_skips(const fs::path& document, const RunState& state) {
  const std::string text = util::path_to_text(document);
  return std::find(state.needs_password.begin(), state.needs_password.end(), text) != state.needs_password.end() ||
         std::find(state.unreadable.begin(), state.unreadable.end(), text) != state.unreadable.end();
}

class DocumentSplit {
 public:
  DocumentSplit(const PdfSplitRequest& request, const PdfSplitPlan& plan, std::size_t index, RunState& state,
                batch::OutputPlacer& placer, const run::RunContext& context)
      : request_(request), plan_(plan), index_(index), state_(state), placer_(placer), context_(context),
        document_(plan.documents[index]), folder_(plan.output_folders[index]), prefix_(plan.prefixes[index]),
        name_(path_filename(document_)),
        // An output is never more readable than its document.
        bits_(file_facts::output_mode_for({file_facts::permission_bits(document_).value_or(0600)})) {}

  /// The files this document produced, or how the document ended.
  Step pages(uint32_t page_count) {
    auto made = workspace::Workspace::make(folder_, "", ".quarrendel-split-");
    if (!made.ok()) {
      return Ended{write_failure::destination_failure(
          made.error().code, util::format_text("Could not create output directory '{}'.", util::path_to_text(folder_)))};
    }
    workspace_ = std::move(made.value());
    switch (plan_.split_mode) {
      case PdfSplitMode::SpecificPages:
        return specific_pages();
      case PdfSplitMode::EveryNPages:
        if (page_count > 0) return groups(page_count);
        return all_pages(false);
      case PdfSplitMode::AllPages:
        break;
    }
    return all_pages(true);
  }

  /// Saves the document's pictures into its image folder.
  std::optional<Step> pictures() {
    if (context_.cancelled()) return Step{Cancelled{}};
    const fs::path& images = plan_.image_folders[index_];
    if (!util::create_folders(images).ok()) {
      return Step{Ended{util::format_text("Could not create image output directory '{}'.", util::path_to_text(images))}};
    }
    emit_split_progress(context_, state_, name_, util::format_text("Saving pictures from {}.", name_));
    auto made = workspace::Workspace::make(images, "", ".quarrendel-images-");
    if (!made.ok()) {
      return Step{Ended{util::format_text("Could not create image output directory '{}'.", util::path_to_text(images))}};
    }
    workspace::Workspace extracted = std::move(made.value());
    const run::HelperRunOutcome outcome = run::run_helper_within(
        "pdfcpu",
        {"extract", "-mode", "image", "--", pdf::helper_path_argument(document_),
         pdf::helper_path_argument(extracted.folder())},
        context_.cancel, run::kPdfWorkTimeLimit);
    if (outcome.is_cancelled()) return Step{Cancelled{}};
    if (outcome.is_failed()) {
      if (outcome.helper_fault) {
        std::string reason = pdf::helper_fault_reason("pdfcpu", outcome);
        state_.helper_faults.push_back(reason);
        skip_name(name_, std::move(reason), state_);
      } else {
        const std::string words(util::trim(pdf::without_paths(outcome.message, {document_, extracted.folder()})));
        skip_name(name_, words.empty() ? std::string(kPicturesNotSaved) : std::string(kPicturesNotSaved) + " " + words,
                  state_);
      }
      return std::nullopt;
    }
    if (auto ended = rename_extracted_images(extracted.folder(), images)) return Step{*ended};
    state_.done += 1;
    return std::nullopt;
  }

 private:
  /// Only the pictures this extraction wrote are named; files already in the
  /// image folder are left as they are.
  std::optional<Ended> rename_extracted_images(const fs::path& from, const fs::path& images) {
    const auto names = list_names(from);
    if (!names) {
      return Ended{util::format_text("Could not inspect extracted images in '{}': {}", util::path_to_text(images),
                                     util::system_error_text(errno))};
    }
    batch::OutputPlacer placer(plan_.documents, {.marker = request_.unique_substring,
                                                 .stamp = output_paths::conflict_timestamp(),
                                                 .cancel = context_.cancel});
    const std::string stem = stem_text(document_, "output");
    uint32_t j = 0;
    for (const std::string& file : *names) {
      const fs::path path = from / file;
      if (!is_plain_file(path)) continue;
      j += 1;
      uint32_t number = j;
      const std::string shown = util::decode_utf8_lossy(file);
      if (shown.starts_with(stem + "_")) {
        std::size_t end = stem.size() + 1;
        while (end < shown.size() && shown[end] >= '0' && shown[end] <= '9') ++end;
        if (end > stem.size() + 1) {
          if (auto read = util::parse_u32(std::string_view(shown).substr(stem.size() + 1, end - stem.size() - 1))) {
            number = *read;
          }
        }
      }
      std::string new_name = plan_.simple_image_names ? util::to_text(number) : stem + "-" + util::to_text(number);
      if (const auto extension = util::path_extension(path)) new_name += "." + util::decode_utf8_lossy(*extension);
      const fs::path wanted = images / new_name;
      auto moved = placer.place(path, wanted, bits_);
      if (!moved.ok()) {
        return Ended{util::format_text("Could not rename extracted image '{}' to '{}': {}", shown,
                                       path_filename(wanted), moved.error().message)};
      }
      state_.bytes_written += file_facts::size_or_zero(moved.value());
    }
    return std::nullopt;
  }

  /// One qpdf call that writes `pages` of the document into the workspace,
  /// as the file that is to take the name `wanted` once every file of the
  /// document passed its check.
  std::variant<bool, Step> one_file(const std::string& pages, uint32_t page_count, const fs::path& wanted) {
    const fs::path made = workspace_.file("part-" + util::to_text(static_cast<unsigned long long>(written_.size() + 1)) + ".pdf");
    const run::HelperRunOutcome outcome = pdf::check_pdf_written(
        run::run_helper_within("qpdf",
                               {"--warning-exit-0", "--empty", "--pages", pdf::helper_path_argument(document_), pages,
                                "--", pdf::helper_path_argument(made)},
                               context_.cancel, run::kPdfWorkTimeLimit),
        made);
    if (outcome.is_cancelled()) return Step{Cancelled{}};
    if (outcome.is_failed()) {
      record_helper_failure(document_, "qpdf", outcome, {document_, made}, kCouldNotSplit, context_, state_);
      return false;
    }
    written_.push_back(Made{made, page_count, wanted});
    return true;
  }

  /// Checks every file written for the document in one look (one unit of
  /// work, its bar moving file by file), then gives each its name. Answers
  /// how many were placed, or how the document ended.
  Step deliver() {
    const std::size_t n = written_.size();
    if (n == 0) {
      state_.done += 1;
      return uint32_t{0};
    }
    const auto report = [&](std::size_t done) {
      emit_split_progress(context_, state_, name_, util::format_text("Checking page files\xE2\x80\xA6 {} of {}", done, n),
                          n == 0 ? 1.0f : static_cast<float>(done) / static_cast<float>(n));
    };
    report(0);
    std::vector<run::PdfOutput> outputs;
    outputs.reserve(n);
    for (const Made& file : written_) outputs.push_back(run::PdfOutput{file.made, file.pages});
    const run::PdfOutputsCheck check = run::check_pdf_outputs(outputs, context_.cancel, report);
    if (check.outcome.is_cancelled()) return Cancelled{};
    if (check.outcome.is_failed()) {
      if (check.outcome.helper_fault) {
        record_helper_failure(document_, pdf_checker::kProgramName, check.outcome, {document_, workspace_.folder()},
                              kCouldNotSplit, context_, state_);
      } else {
        record_failed_input(document_, "", check.outcome.message, state_);
      }
      return Recorded{};
    }
    state_.done += 1;
    uint32_t produced = 0;
    for (const Made& file : written_) {
      auto delivered = placer_.place(file.made, file.wanted, bits_);
      if (!delivered.ok()) {
        record_failed_input(document_, "", place_failure(delivered.error()), state_);
        return Recorded{};
      }
      state_.bytes_written += file_facts::size_or_zero(delivered.value());
      produced += 1;
    }
    return produced;
  }

  static std::string place_failure(const util::Error& error) {
    return write_failure::destination_failure(error.code, "Its pages could not be saved. " + error.message);
  }

  Step specific_pages() {
    for (const PageRange& range : plan_.pages) {
      for (uint64_t page = range.first; page <= range.last; ++page) {
        if (context_.cancelled()) return Cancelled{};
        const std::string number = util::to_text(static_cast<unsigned long long>(page));
        emit_split_progress(context_, state_, name_, util::format_text("Extracting page {} from {}.", number, name_));
        auto written = one_file(number, 1, folder_ / (prefix_ + "_page-" + number + ".pdf"));
        if (auto* step = std::get_if<Step>(&written)) return *step;
        if (!std::get<bool>(written)) return Recorded{};
        state_.done += 1;
      }
    }
    return deliver();
  }

  /// Every group in one qpdf pass, as each page is in the all-pages mode;
  /// group k (from 1) holds pages (k-1)N+1 to kN, the last one what is left,
  /// and takes the name "<prefix>_chunk-k.pdf".
  Step groups(uint32_t count) {
    // The plan refuses fewer than 2; qpdf takes no group larger than a
    // 32-bit signed number, and a group past the end is the whole document.
    const uint32_t size = std::min(plan_.pages_per_chunk, count);
    const uint64_t chunks = (static_cast<uint64_t>(count) + size - 1) / size;
    const auto first_of = [&](uint64_t k) { return (k - 1) * size + 1; };
    const auto last_of = [&](uint64_t k) { return std::min<uint64_t>(count, k * size); };
    const auto say_writing = [&](uint64_t k) {
      const std::string first = util::to_text(static_cast<unsigned long long>(first_of(k)));
      const std::string range = first_of(k) == last_of(k)
                                    ? first
                                    : first + "-" + util::to_text(static_cast<unsigned long long>(last_of(k)));
      emit_split_progress(context_, state_, name_, util::format_text("Writing pages {} from {}.", range, name_));
    };
    const uint32_t done_before = state_.done;
    uint64_t written = 0;
    say_writing(1);
    // qpdf says each file it finished, in page order: the bar moves a group
    // at a time, as it would with a call per group.
    const auto on_written = [&] {
      if (written >= chunks) return;
      written += 1;
      state_.done += 1;
      if (written < chunks) say_writing(written + 1);
    };
    if (auto ended = split_pass(kGroupStem, size, on_written)) return *ended;
    state_.done = done_before + static_cast<uint32_t>(chunks);

    // Each group qpdf wrote names its pages ("chunk-01-02.pdf"); every one
    // the plan counted must be there, whole, and nothing else.
    const auto names = list_names(workspace_.folder());
    std::vector<bool> seen(chunks, false);
    for (const std::string& file : names.value_or(std::vector<std::string>{})) {
      const std::optional<PageRange> pages = qpdf_group_pages(file);
      if (!pages) continue;
      const uint64_t k = (pages->first - 1) / size + 1;
      if (k > chunks || seen[k - 1] || pages->first != first_of(k) || pages->last != last_of(k)) {
        record_failed_input(document_, "", kCouldNotSplit, state_);
        return Recorded{};
      }
      seen[k - 1] = true;
      if (write_failure::pdf_cut_short(workspace_.file(file), bits_)) {
        record_failed_input(document_, "", pdf::cut_short_failure(workspace_.file(file)).message, state_);
        return Recorded{};
      }
      const std::string number = util::to_text(static_cast<unsigned long long>(k));
      written_.push_back(
          Made{workspace_.file(file), pages->last - pages->first + 1, folder_ / (prefix_ + "_chunk-" + number + ".pdf")});
    }
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
      record_failed_input(document_, "", kCouldNotSplit, state_);
      return Recorded{};
    }
    return deliver();
  }

  /// Every page to a file of its own in one qpdf pass; each page file then
  /// takes the plan's name with qpdf's number where the plan's "%d" stands.
  Step all_pages(bool report) {
    if (report) {
      emit_split_progress(context_, state_, name_, util::format_text("Splitting {} into separate pages.", name_));
    }
    if (auto ended = split_pass(kPageStem, 1, {})) return *ended;
    state_.done += 1;
    const auto names = list_names(workspace_.folder());
    if (!names) return uint32_t{0};
    // qpdf ends with status 0 when the disk fills up: no page is delivered
    // unless every one is whole. The same look gives each its bits.
    const std::string start = std::string(kPageStem) + "-";
    for (const std::string& file : *names) {
      if (!file.starts_with(start) || !file.ends_with(".pdf")) continue;
      if (write_failure::pdf_cut_short(workspace_.file(file), bits_)) {
        record_failed_input(document_, "", pdf::cut_short_failure(workspace_.file(file)).message, state_);
        return Recorded{};
      }
      // qpdf's numbers already tell the pages apart.
      const std::string number = file.substr(start.size(), file.size() - start.size() - 4);
      written_.push_back(Made{workspace_.file(file), 1, folder_ / (prefix_ + "_page-" + number + ".pdf")});
    }
    return deliver();
  }

  /// One qpdf pass that writes the document into the workspace, `size`
  /// pages a file, each named `stem` and the pages it holds. qpdf numbers
  /// the first "%d" of the whole name it is given, which may stand in the
  /// name of a folder on the way ("50%done"), so it runs in the workspace
  /// and is given the name alone. `on_written` hears of each file qpdf
  /// finished. Nothing when it went through; else how the document ended.
  std::optional<Step> split_pass(const char* stem, uint32_t size, const std::function<void()>& on_written) {
    std::error_code absolute_error;
    const fs::path document = document_.is_relative() ? fs::absolute(document_, absolute_error) : document_;
    const auto on_line = [&](const std::string& line) {
      if (on_written && line.starts_with("qpdf: wrote file ")) on_written();
    };
    std::vector<std::string> args = {"--warning-exit-0"};
    // qpdf says each file it wrote only when asked to say more.
    if (on_written) args.emplace_back("--verbose");
    args.push_back(size == 1 ? std::string("--split-pages") : "--split-pages=" + util::to_text(size));
    args.push_back(pdf::helper_path_argument(absolute_error ? document_ : document));
    args.push_back(std::string(stem) + "-%d.pdf");
    const run::HelperRunOutcome outcome =
        run::run_helper_within("qpdf", std::move(args), context_.cancel, run::kPdfWorkTimeLimit, on_line,
                               workspace_.folder());
    if (outcome.is_cancelled()) return Step{Cancelled{}};
    if (outcome.is_failed()) {
      record_helper_failure(document_, "qpdf", outcome, {document_, workspace_.folder()}, kCouldNotSplit, context_,
                            state_);
      return Step{Recorded{}};
    }
    return std::nullopt;
  }

  /// A file written into the workspace, the pages it must hold and the
  /// name it is to take.
  struct Made {
    fs::path made;
    uint32_t pages;
    fs::path wanted;
  };

  const PdfSplitRequest& request_;
  const PdfSplitPlan& plan_;
  std::size_t index_;
  RunState& state_;
  batch::OutputPlacer& placer_;
  const run::RunContext& context_;
  const fs::path& document_;
  const fs::path& folder_;
  const std::string& prefix_;
  std::string name_;
  mode_t bits_;
  workspace::Workspace workspace_;
  std::vector<Made> written_;
};

}  // namespace

PdfSplitMode parse_split_mode(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  if (word == "specific" || word == "specific_pages") return PdfSplitMode::SpecificPages;
  if (word == "chunk" || word == "every_n" || word == "every_n_pages") return PdfSplitMode::EveryNPages;
  return PdfSplitMode::AllPages;
}

bool parse_image_name_mode(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  return word == "simple" || word == "simple_number";
}

util::Result<std::vector<PageRange>> parse_pages_spec(std::string_view text) {
  const std::string_view whole = util::trim(text);
  if (whole.empty()) return util::Error{0, kNoPages};
  std::vector<PageRange> ranges;
  for (std::string_view raw : util::split(whole, ',')) {
    const std::string_view piece = util::trim(raw);
    if (piece.empty()) continue;
    const std::size_t dash = piece.find('-');
    if (dash != std::string_view::npos) {
      const auto left = util::parse_u32(util::trim(piece.substr(0, dash)));
      const auto right = util::parse_u32(util::trim(piece.substr(dash + 1)));
      if (!left || !right || *left == 0 || *right == 0) {
        return util::Error{0, util::format_text("Could not read page range from '{}'. Try something like 3-5.", piece)};
      }
      if (*right < *left) {
        return util::Error{0, util::format_text("Page range '{}' is backwards. Put the smaller page first.", piece)};
      }
      ranges.push_back(PageRange{*left, *right});
      continue;
    }
    const auto page = util::parse_u32(piece);
    if (!page || *page == 0) {
      return util::Error{
          0, util::format_text("Could not read page number from '{}'. Use whole numbers like 1 or 3-5.", piece)};
    }
    ranges.push_back(PageRange{*page, *page});
  }
  if (ranges.empty()) return util::Error{0, kNoPages};
  std::sort(ranges.begin(), ranges.end(), [](const PageRange& a, const PageRange& b) { return a.first < b.first; });
  std::vector<PageRange> merged;
  for (const PageRange& range : ranges) {
    if (!merged.empty() && static_cast<uint64_t>(range.first) <= static_cast<uint64_t>(merged.back().last) + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

uint64_t listed_page_count(const std::vector<PageRange>& ranges) {
  uint64_t count = 0;
  for (const PageRange& range : ranges) count += static_cast<uint64_t>(range.last) - range.first + 1;
  return count;
}

namespace {

/// The picked files and the PDFs of the picked folders: every file a folder
/// gave and every picked file named ".pdf" is a document, any other picked
/// file is set apart; a picked file that is not there is refused.
util::Status find_documents(const PdfSplitRequest& request, PdfSplitPlan& plan) {
  auto discovered = input_discovery::discover_picked_inputs(request.inputs, input_discovery::DiscoveryProfile::pdf,
                                                            input_discovery::PickedFiles::all);
  if (!discovered.ok()) return discovered.error();
  for (input_discovery::PickedInput& found : discovered->files) {
    const auto extension = util::path_extension(found.input);
    if (found.from_folder || (extension && util::equals_ignore_ascii_case(*extension, "pdf"))) {
      plan.documents.push_back(std::move(found.input));
      continue;
    }
    struct stat st {};
    if (::stat(found.input.c_str(), &st) != 0) {
      return util::Error{0, util::format_text("Split input '{}' does not exist.", util::path_to_text(found.input))};
    }
    plan.not_pdf_inputs.push_back(std::move(found.input));
  }
  plan.left_out = std::move(discovered->left_out);
  plan.documents.erase(std::unique(plan.documents.begin(), plan.documents.end(), util::path_equal),
                       plan.documents.end());
  if (plan.documents.empty()) {
    if (plan.not_pdf_inputs.empty()) {
      return util::Error{0, input_discovery::with_left_out("No PDF files were found in the selected files and folders.",
                                                           plan.left_out)};
    }
    return util::Error{0, input_discovery::with_left_out("Split did not have any PDF files left to process.",
                                                         plan.left_out)};
  }
  return util::ok_status();
}

/// Every document's pages in one look, in the modes that need them (0 for a
/// document not counted: one that does not open without a password), and
/// the sentence of each document the look shows gives nothing to split.
void count_pages(const PdfSplitRequest& request, PdfSplitPlan& plan,
                 const std::shared_ptr<std::atomic<bool>>& cancel) {
  plan.page_counts.assign(plan.documents.size(), 0);
  plan.skips.assign(plan.documents.size(), PlannedSkip::none);
  if (request.split_mode == PdfSplitMode::AllPages) return;
  const run::PdfPageCounts counted = run::pdf_page_counts(plan.documents, cancel);
  for (std::size_t i = 0; i < plan.documents.size(); ++i) {
    plan.page_counts[i] = counted.pages[i].value_or(0);
    if (counted.pages[i] == std::optional<uint32_t>(0)) plan.skips[i] = PlannedSkip::no_pages;
    if (i < counted.looks.size() && counted.looks[i].opens == run::PdfLook::Opens::over_memory) {
      plan.skips[i] = PlannedSkip::over_memory;
    }
  }
}

/// Each document's output folder and the prefix of its file names (free in
/// that folder and among the plan's), with the names made from it.
void name_outputs(const PdfSplitRequest& request, const std::string& suffix, PdfSplitPlan& plan) {
  const bool in_place = request.output_mode == output_paths::DestinationMode::in_place_suffix;
  std::vector<Taken> taken;
  for (const fs::path& document : plan.documents) {
    fs::path folder;
    if (in_place) {
      const auto parent = util::path_parent(document);
      folder = parent && !parent->empty() ? *parent : fs::path(".");
    } else {
      folder = fs::path(plan.output_root);
    }
    const std::string stem = stem_text(document, "output");
    const std::string base = in_place ? stem + (suffix.empty() ? std::string("-split") : suffix) : stem;
    const std::string prefix = unique_prefix(folder, base, request.unique_substring, taken);
    plan.page_patterns.push_back(folder / (prefix + "_page-%d.pdf"));
    plan.image_folders.push_back(request.simple_image_names ? folder / "images" : folder / (prefix + "_images"));
    plan.output_folders.push_back(std::move(folder));
    plan.prefixes.push_back(prefix);
  }
}

/// The refusal of a listed page that a counted document does not have.
std::optional<std::string> page_past_the_end(const PdfSplitPlan& plan) {
  for (std::size_t i = 0; i < plan.documents.size(); ++i) {
    const uint32_t count = plan.page_counts[i];
    if (count == 0 || plan.skips[i] != PlannedSkip::none) continue;
    // The ranges are ascending, so the first one that reaches past the count
    // holds the smallest page that is not in the document.
    for (const PageRange& range : plan.pages) {
      if (range.last <= count) continue;
      const uint32_t page = std::max(range.first, count + 1);
      return util::format_text("Page {} is not in '{}' (that PDF has {} page(s)).", page,
                               path_filename(plan.documents[i]), count);
    }
  }
  return std::nullopt;
}

}  // namespace

util::Result<PdfSplitPlan> build_pdf_split_plan(const PdfSplitRequest& request) {
  return build_pdf_split_plan(request, nullptr);
}

util::Result<PdfSplitPlan> build_pdf_split_plan(const PdfSplitRequest& request,
                                                const std::shared_ptr<std::atomic<bool>>& cancel) {
  if (request.inputs.empty()) return util::Error{0, "Split requires at least one PDF file or folder."};
  const bool in_place = request.output_mode == output_paths::DestinationMode::in_place_suffix;
  PdfSplitPlan plan;
  if (!in_place) {
    if (!request.output_directory) return util::Error{0, "Split requires an output folder."};
    std::string root = util::path_to_text(*request.output_directory);
    while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    if (root.empty()) return util::Error{0, "Split requires an output folder."};
    plan.output_root = std::move(root);
  }
  const std::string suffix(util::trim(request.destination_suffix));
  if (in_place) {
    // A suffix that holds a "/" would put the pages outside their folder.
    auto checked = output_paths::check_output_name_part(output_paths::NamePart::suffix, suffix);
    if (!checked.ok()) return checked.error();
  }
  if (auto found = find_documents(request, plan); !found.ok()) return found.error();
  if (request.split_mode == PdfSplitMode::EveryNPages && request.pages_per_chunk < 2) {
    return util::Error{0, "Choose at least 2 pages per group."};
  }
  if (request.split_mode == PdfSplitMode::SpecificPages) {
    auto parsed = parse_pages_spec(request.specific_pages);
    if (!parsed.ok()) return parsed.error();
    plan.pages = std::move(parsed.value());
  }
  count_pages(request, plan, cancel);
  name_outputs(request, suffix, plan);
  if (request.split_mode == PdfSplitMode::SpecificPages) {
    if (auto refusal = page_past_the_end(plan)) return util::Error{0, *refusal};
  }
  plan.summary = util::format_text("Split {} PDF input(s) using {}.", plan.documents.size(),
                                   mode_words(request.split_mode));
  plan.input_total = static_cast<uint32_t>(plan.documents.size() + plan.not_pdf_inputs.size());
  plan.pages_per_chunk = request.pages_per_chunk;
  plan.extract_images = request.extract_images;
  plan.simple_image_names = request.simple_image_names;
  plan.split_mode = request.split_mode;
  return plan;
}

uint32_t split_work_units(const PdfSplitPlan& plan) {
  const uint64_t extra = plan.extract_images ? 1 : 0;
  const uint64_t n = plan.documents.size();
  uint64_t units = 0;
  // Each document's written files are checked together: one more unit.
  switch (plan.split_mode) {
    case PdfSplitMode::AllPages:
      units = n * (2 + extra);
      break;
    case PdfSplitMode::SpecificPages:
      units = n * (listed_page_count(plan.pages) + 1 + extra);
      break;
    case PdfSplitMode::EveryNPages: {
      const uint64_t size = std::max<uint32_t>(plan.pages_per_chunk, 1);
      // A document whose pages could not be counted is split page by page.
      for (uint32_t count : plan.page_counts) units += extra + 1 + (count == 0 ? 1 : (count + size - 1) / size);
      break;
    }
  }
  return static_cast<uint32_t>(std::clamp<uint64_t>(units, 1, UINT32_MAX));
}

namespace {

/// A document that ended the job, with its sentence: the files written
/// before it are still answered, and the documents after it are pending.
struct Stop {
  std::size_t at = 0;
  std::string message;
};

/// How the documents' loop ended: past the last one, cancelled, or stopped.
using DocumentsEnd = std::variant<std::monostate, Cancelled, Stop>;

/// Splits each document in plan order (its pages, then its pictures when
/// asked), recording in `state` what became of it.
DocumentsEnd split_documents(const PdfSplitRequest& request, const PdfSplitPlan& plan, RunState& state,
                             batch::OutputPlacer& placer, const run::RunContext& context) {
  const auto stop = [&](std::size_t at, std::string message) {
    skip_name(path_filename(plan.documents[at]), message, state);
    return Stop{at, std::move(message)};
  };
  for (std::size_t i = 0; i < plan.documents.size(); ++i) {
    if (context.cancelled()) return Cancelled{};
    const fs::path& document = plan.documents[i];
    if (path_in_skips(document, state)) continue;
    if (!is_plain_file(document)) {
      state.unreadable.push_back(util::path_to_text(document));
      skip_name(path_filename(document), pdf::kNotFound, state);
      continue;
    }
    if (plan.skips[i] != PlannedSkip::none) {
      if (plan.skips[i] != PlannedSkip::no_pages) state.unreadable.push_back(util::path_to_text(document));
      skip_name(path_filename(document), planned_skip_sentence(plan.skips[i]), state);
      continue;
    }
    if (auto made = util::create_folders(plan.output_folders[i]); !made.ok()) {
      return stop(i, write_failure::destination_failure(
                         made.error().code, util::format_text("Could not create output directory '{}'.",
                                                              util::path_to_text(plan.output_folders[i]))));
    }
    DocumentSplit split(request, plan, i, state, placer, context);
    const Step step = split.pages(plan.page_counts[i]);
    if (std::holds_alternative<Cancelled>(step)) return Cancelled{};
    if (const auto* ended = std::get_if<Ended>(&step)) return stop(i, ended->message);
    if (std::holds_alternative<Recorded>(step)) continue;
    const uint32_t produced = std::get<uint32_t>(step);
    if (produced == 0) {
      // Nothing to write is still an answer the user sees.
      skip_name(path_filename(document), kNoPagesInside, state);
      continue;
    }
    if (!state.output_folder_text) state.output_folder_text = util::path_to_text(plan.output_folders[i]);
    state.processed.push_back(path_filename(document));
    state.total += static_cast<int32_t>(produced);
    if (plan.extract_images) {
      if (auto picture_step = split.pictures()) {
        if (std::holds_alternative<Cancelled>(*picture_step)) return Cancelled{};
        if (const auto* ended = std::get_if<Ended>(&*picture_step)) return stop(i, ended->message);
      }
    }
  }
  return std::monostate{};
}

/// The answer when no document gave a file: the stopping document's
/// sentence, else one that names what most likely explains it.
run::RunResult nothing_split_result(const PdfSplitPlan& plan, RunState& state, const Stop* stopped) {
  std::string message = "None of the selected PDFs could be split.";
  if (stopped) {
    message = stopped->message;
  } else if (!state.helper_faults.empty()) {
    // The files may be fine: the sentence names the helper instead.
    message += " " + state.helper_faults.front();
  } else if (!state.needs_password.empty()) {
    message += " Some files need a password.";
  } else if (!state.unreadable.empty()) {
    message += " Some files could not be read.";
  } else if (!plan.not_pdf_inputs.empty()) {
    message += " Some files were not PDFs.";
  }
  run::RunResult failed = run::failure_result(message);
  failed.files_discovered = static_cast<int32_t>(plan.input_total);
  failed.skipped_file_names = std::move(state.skipped);
  failed.skipped_reasons = std::move(state.reasons);
  batch::add_left_out(failed, plan.left_out);
  return failed;
}

/// The answer when files were written: what was split, what was left out
/// and why, and what is pending after a document that stopped the job.
run::RunResult split_result(const PdfSplitPlan& plan, RunState& state, int64_t bytes_before, const Stop* stopped) {
  run::RunResult result;
  result.ok = true;
  result.cancelled = false;
  result.message = "PDF pages split into separate files.";
  // Some inputs left out: the summary counts what was split, not what was chosen.
  result.partial = !state.skipped.empty();
  result.summary = result.partial ? util::format_text(kSomeLeftOutSummary, state.processed.size(), plan.input_total,
                                                      mode_words(plan.split_mode), state.skipped.size())
                                  : plan.summary;
  result.output_path = state.output_folder_text.value_or("");
  result.output_root = plan.output_root.empty() ? result.output_path : plan.output_root;
  result.output_count = state.total;
  result.bytes_before = bytes_before;
  result.bytes_after = state.bytes_written;
  result.files_discovered = static_cast<int32_t>(plan.input_total);
  result.file_names = std::move(state.processed);
  result.skipped_file_names = std::move(state.skipped);
  result.skipped_reasons = std::move(state.reasons);
  if (stopped) output_paths::fill_pending_inputs(result, plan.documents, stopped->at + 1);
  result.resume_url_index = 0;
  batch::add_left_out(result, plan.left_out);
  return result;
}

}  // namespace

run::RunResult run_pdf_split(const PdfSplitRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto planned = build_pdf_split_plan(request, context.cancel);
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const PdfSplitPlan& plan = planned.value();
  if (!plan.output_root.empty()) {
    if (auto made = util::create_folders(fs::path(plan.output_root)); !made.ok()) {
      return run::failure_result(write_failure::destination_failure(
          made.error().code, util::format_text("Could not create output directory '{}'.", plan.output_root)));
    }
  }
  RunState state;
  state.units = split_work_units(plan);
  state.stamp = output_paths::conflict_timestamp();
  batch::OutputPlacer placer(plan.documents,
                             {.marker = request.unique_substring, .stamp = state.stamp, .cancel = context.cancel});
  int64_t bytes_before = 0;
  for (const fs::path& document : plan.documents) bytes_before += file_facts::size_or_zero(document);

  job::JobProgress ready = job::make_progress("Getting your document task ready.", 0.05f);
  ready.completed_files = 0;
  ready.total_files = state.units;
  context.report(std::move(ready));
  for (const fs::path& other : plan.not_pdf_inputs) {
    state.skipped.push_back(path_filename(other));
    state.reasons.push_back(kNotPdf);
  }

  const DocumentsEnd end = split_documents(request, plan, state, placer, context);
  if (std::holds_alternative<Cancelled>(end) || context.cancelled()) return run::cancelled_result(run::kStopped);
  const Stop* stopped = std::get_if<Stop>(&end);
  if (state.total == 0) return nothing_split_result(plan, state, stopped);
  job::JobProgress finished = job::make_progress("Finished splitting the selected PDF files.", 0.95f);
  finished.completed_files = state.units;
  finished.total_files = state.units;
  context.report(std::move(finished));
  return split_result(plan, state, bytes_before, stopped);
}

namespace {

constexpr const char* kPagesPerGroupRange = "Choose a whole number of pages per group, from 2 to 4294967295.";

/// An optional leading "+" and decimal digits that fit 32 bits; anything else
/// (a sign "-", even "-0", spaces, overflow) is 2.
uint32_t pages_per_chunk_of(const run::RunRequest& request) {
  const std::string* value = request.option("pages_per_chunk");
  if (!value || value->empty() || value->front() == '-') return 2;
  return util::parse_u32(*value).value_or(2);
}

/// Groups of pages split by the number asked, never by one it was turned
/// into: a number outside 2 to 4294967295 is refused (absent: 2).
util::Result<uint32_t> pages_per_group_of(const run::RunRequest& request) {
  const std::string* value = request.option("pages_per_chunk");
  if (!value) return uint32_t{2};
  const std::optional<uint32_t> read = value->starts_with('-') ? std::nullopt : util::parse_u32(*value);
  if (!read || *read < 2) return util::Error{0, kPagesPerGroupRange};
  return *read;
}

}  // namespace

util::Result<PdfSplitRequest> to_pdf_split_request(const run::RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, pdf::kNoPdfInputs};
  PdfSplitRequest out;
  out.inputs = request.inputs;
  out.output_mode = output_paths::parse_output_mode(request.option_or("destination_mode", "output_directory"));
  out.output_directory = request.output_dir;
  out.destination_suffix = request.option_or("destination_suffix", "-split");
  out.unique_substring = request.option_or("unique_substring", "qrdl");
  out.split_mode = parse_split_mode(request.option_or("split_mode", "all_pages"));
  out.specific_pages = request.option_or("specific_pages", "");
  if (out.split_mode == PdfSplitMode::EveryNPages) {
    auto per_group = pages_per_group_of(request);
    if (!per_group.ok()) return per_group.error();
    out.pages_per_chunk = per_group.value();
  } else {
    // Not used in this mode: read as it always was, and never refused.
    out.pages_per_chunk = pages_per_chunk_of(request);
  }
  const std::string* extract = request.option("extract_images");
  out.extract_images = extract && (*extract == "1" || *extract == "true");
  out.simple_image_names = parse_image_name_mode(request.option_or("image_name_mode", "original_filename_suffix"));
  return out;
}

}  // namespace tools::pdf_split

namespace tools::run {

ToolRow pdf_split_row() {
  return tool_row(
      "pdf_split", pdf_split::to_pdf_split_request,
      [](const pdf_split::PdfSplitRequest& request) { return pdf_split::build_pdf_split_plan(request); },
      pdf_split::run_pdf_split);
}

}  // namespace tools::run
