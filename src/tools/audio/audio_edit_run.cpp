#include "tools/audio/audio_edit_run.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "core/process.h"
#include "tools/audio/audio_convert.h"
#include "tools/runtime/helpers/helper_failure.h"
#include "tools/runtime/media/ffmpeg_progress.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/batch.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/file_io.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tools::audio_edit {

namespace {

using file_facts::folder_of;
using file_facts::size_or_zero;
using file_facts::trim_trailing_separators;
using output_paths::DestinationMode;
using K = AudioEditKind;
using media_check::MediaFacts;

constexpr const char* kGettingReady = "Getting your audio edit ready.";
constexpr const char* kNoneEdited = "None of the selected audio files could be edited.";
constexpr const char* kFinished = "Finished editing {} audio file(s).";
constexpr const char* kWorkspaceFailed = "Could not create temporary audio workspace '{}': {}";
constexpr const char* kNotEnough = "Not enough audio files could be combined. Check your files and try again.";
constexpr const char* kCombined = "Finished combining and editing the selected audio.";
constexpr const char* kNoLength = "Could not read the length of '{}' to place the fade-out.";
constexpr const char* kNoAudioLeft = "The edit left no audio, so no file was saved.";
constexpr const char* kNoAudioLeftIn = "The edit left no audio in '{}', so no file was saved.";
constexpr const char* kEditFailed = "This file could not be edited.";
constexpr const char* kJoinFailed = "The audio files could not be combined.";
constexpr const char* kJoinedEditFailed = "The combined audio could not be edited.";
constexpr const char* kNotSaved = "The edited file could not be saved: {}";
constexpr const char* kTempPrefix = ".quarrendel-audio-edit-";
constexpr const char* kWorkspacePrefix = ".quarrendel-audio-edit-temp-";

std::string plan_output_root(const AudioEditRequest& request, const AudioEditPlan& plan) {
  if (request.output_mode == DestinationMode::output_directory) {
    return request.output_directory ? trim_trailing_separators(*request.output_directory) : "";
  }
  if (request.output_mode == DestinationMode::in_place_suffix && !plan.outputs.empty()) {
    const auto parent = util::path_parent(plan.outputs.front());
    return parent && !parent->empty() ? trim_trailing_separators(*parent) : "";
  }
  return "";
}

bool has_trim(std::span<const AudioEditOperation> operations) {
  return std::any_of(operations.begin(), operations.end(), [](const AudioEditOperation& op) { return op.kind == K::trim; });
}

/// What one probe read of an input; none where ffprobe could not read it.
struct ProbedInput {
  std::optional<MediaFacts> facts;
  /// Set when ffprobe could not run: the file's reason, for nothing made
  /// from it can be checked against it.
  std::optional<std::string> not_checked{};

  /// The sound's length.
  std::optional<double> seconds() const {
    return facts ? media_check::measured_length(*facts, {.audio = true}) : std::nullopt;
  }
};

/// What one probe reads of `path`. Answers the cancel through `cancelled`.
ProbedInput probe_input(const fs::path& path, const run::RunContext& context, bool& cancelled) {
  const media_check::ProbeAnswer probed = media_check::probe_media(path, context.cancel);
  cancelled = probed.kind == media_check::ProbeAnswer::Kind::cancelled;
  ProbedInput out;
  if (probed.kind == media_check::ProbeAnswer::Kind::ok) out.facts = probed.facts;
  if (probed.kind == media_check::ProbeAnswer::Kind::not_run) out.not_checked = media_check::input_not_checked(probed);
  return out;
}

/// What the audio after `operations` must hold, from the length of the
/// audio before them: sound, and the length the edits make. Silence removal
/// shortens by an amount nobody knows before, so with it the length is only
/// the most it may last. An unknown length: any length above 0. Edits that
/// keep the length keep the input's timeline, which shows `input_shows`.
media_check::Promise promise_after(std::span<const AudioEditOperation> operations, std::optional<double> seconds,
                                   std::optional<double> input_shows = std::nullopt) {
  media_check::Promise promise{.audio = true};
  promise.seconds = length_at_most(operations, seconds);
  promise.may_be_shorter = std::any_of(operations.begin(), operations.end(),
                                       [](const AudioEditOperation& op) { return op.kind == K::remove_silence; });
  if (!promise.may_be_shorter && promise.seconds == seconds) promise.input_shows = input_shows;
  return promise;
}

/// How one stage ended.
struct StageResult {
  /// `left_no_audio`: the check found no sound or no length in what the edit
  /// wrote (`kNoAudioLeft`).
  enum class Kind { ok, cancelled, helper_failed, refused, left_no_audio };
  Kind kind = Kind::ok;
  /// `refused`: the sentence for the user.
  std::string text{};
  /// `ok`: what the check read of the written file.
  MediaFacts facts{};
  /// `helper_failed`: how ffmpeg's run ended.
  run::HelperRunOutcome helper{};

  static StageResult cancelled() { return {Kind::cancelled}; }
  static StageResult of(const run::HelperRunOutcome& outcome) {
    if (outcome.is_cancelled()) return {Kind::cancelled};
    return {Kind::helper_failed, {}, {}, outcome};
  }
  /// The sentence of a stage that was refused or left no audio.
  std::string refusal() const { return kind == Kind::left_no_audio ? std::string(kNoAudioLeft) : text; }
};

/// Checks a file an edit wrote against `promise`. An output that ffprobe
/// reads without sound or length, or cannot read as media at all, is what
/// an edit that kept nothing leaves (ffmpeg ends with status 0 after it):
/// that is said so; any other refusal (a file cut short) in its own words.
StageResult check_edit(const fs::path& written, const media_check::Promise& promise, const run::RunContext& context) {
  const media_check::Verdict verdict = media_check::check_written(written, promise, context.cancel);
  switch (verdict.kind) {
    case media_check::Verdict::Kind::cancelled: return StageResult::cancelled();
    case media_check::Verdict::Kind::ok: return {StageResult::Kind::ok, {}, verdict.facts};
    case media_check::Verdict::Kind::failed: break;
  }
  if (!verdict.read) return {StageResult::Kind::refused, verdict.reason};
  const auto length = media_check::measured_length(verdict.facts, promise);
  if (!verdict.facts.has_audio || !length || !(*length > 0)) return {StageResult::Kind::left_no_audio};
  return {StageResult::Kind::refused, verdict.reason};
}

/// The reason of a failed stage for the result: a check's own sentence, or
/// ours followed by the line of ffmpeg's that says what went wrong, with the
/// paths as names.
std::string failed_edit_reason(const StageResult& stage, const fs::path& input, const fs::path& written) {
  if (stage.kind != StageResult::Kind::helper_failed) return stage.refusal();
  return run::helper_failure_reason(kEditFailed, stage.helper,
                                            {{input, output_paths::path_filename(input)}, {written, "the new file"}});
}

/// One pass over `operations`, which `first_pass_length` leaves in one
/// piece, from a file whose facts are known (none: ffprobe could not read it).
run::HelperRunOutcome run_single_pass(const fs::path& input, const std::optional<MediaFacts>& facts,
                                      const fs::path& output, std::span<const AudioEditOperation> operations,
                                      const run::RunContext& context, const std::function<void(double)>& on_fraction) {
  const bool needs_length = std::any_of(operations.begin(), operations.end(), is_fade_out);
  const bool normalizes = std::any_of(operations.begin(), operations.end(),
                                      [](const AudioEditOperation& op) { return op.kind == K::normalize; });
  const std::optional<double> seconds = ProbedInput{facts}.seconds();
  if (needs_length && !seconds) {
    return run::HelperRunOutcome::failed(util::format_text(kNoLength, util::path_to_text(input)));
  }
  const std::string chain = build_audio_edit_filter_chain(operations, seconds);
  std::optional<uint32_t> rate;
  if (normalizes) {
    rate = facts && facts->sample_rate > 0 ? static_cast<uint32_t>(facts->sample_rate) : uint32_t{48000};
  }
  const bool retimed = std::any_of(operations.begin(), operations.end(), [](const AudioEditOperation& op) {
    return op.kind == K::trim || op.kind == K::speed || op.kind == K::remove_silence;
  });
  if (context.cancelled()) return run::HelperRunOutcome::cancelled();
  // The length also measures how far ffmpeg is and bounds how long it may take.
  return ffmpeg_progress::run_ffmpeg(build_filter_stage_arguments(input, output, chain, rate, retimed),
                                     context.cancel, length_at_most(operations, seconds), on_fraction);
}

/// Runs one stage: ffmpeg from `input` (whose facts are `facts`, probed
/// here when none were read before) to `output` with the chain of
/// `operations` and the output's encoder, then checks what it wrote against
/// the length the edits make of the input's. A fade-out after silence
/// removal: the length it ends at is only known once the audio before it
/// exists, so that part is made first, checked and measured, and the rest is
/// applied to it; each pass takes an equal share of the bar.
StageResult run_stage(const fs::path& input, std::optional<ProbedInput> facts, const fs::path& output,
                      std::span<const AudioEditOperation> operations, const run::RunContext& context,
                      const std::function<void(double)>& on_fraction) {
  if (context.cancelled()) return StageResult::cancelled();
  if (!facts) {
    bool cancelled = false;
    facts = probe_input(input, context, cancelled);
    if (cancelled) return StageResult::cancelled();
  }
  if (facts->not_checked) return {StageResult::Kind::refused, *facts->not_checked};
  std::vector<std::span<const AudioEditOperation>> passes;
  for (auto rest = operations;;) {
    const std::size_t first = first_pass_length(rest);
    passes.push_back(rest.first(first));
    if (first == rest.size()) break;
    rest = rest.subspan(first);
  }
  const auto share = [&](std::size_t k) -> std::function<void(double)> {
    if (!on_fraction) return {};
    return [&, k](double fraction) {
      on_fraction((static_cast<double>(k) + fraction) / static_cast<double>(passes.size()));
    };
  };
  std::optional<workspace::Workspace> between_passes;
  fs::path from = input;
  std::optional<MediaFacts> from_facts = facts->facts;
  for (std::size_t k = 0; k + 1 < passes.size(); ++k) {
    if (!between_passes) {
      auto made = workspace::Workspace::make(folder_of(output), "", kTempPrefix);
      if (!made.ok()) return {StageResult::Kind::refused, workspace::not_made_reason(made.error())};
      between_passes.emplace(std::move(made.value()));
    }
    const fs::path to = between_passes->file(util::format_text("pass-{}.wav", k + 1));
    const run::HelperRunOutcome pass = run_single_pass(from, from_facts, to, passes[k], context, share(k));
    if (!pass.is_ok()) return StageResult::of(pass);
    // Nothing left to measure: the rest cannot bring audio back.
    StageResult checked = check_edit(to, promise_after(passes[k], ProbedInput{from_facts}.seconds()), context);
    if (checked.kind != StageResult::Kind::ok) return checked;
    from = to;
    from_facts = checked.facts;
  }
  const run::HelperRunOutcome last =
      run_single_pass(from, from_facts, output, passes.back(), context, share(passes.size() - 1));
  if (!last.is_ok()) return StageResult::of(last);
  return check_edit(output,
                    promise_after(operations, facts->seconds(), facts->facts ? facts->facts->seconds : std::nullopt),
                    context);
}

/// The refusal of each planned input whose edit range starts past its end,
/// none for the others; the inputs are probed before anything runs, and
/// what was read is kept in `probed` for the edit itself. Only a trim has a
/// range: without one nothing is probed here and `probed` stays empty.
std::vector<std::optional<std::string>> range_refusals(const AudioEditPlan& plan,
                                                       std::span<const AudioEditOperation> operations, bool trims,
                                                       const run::RunContext& context,
                                                       std::vector<std::optional<ProbedInput>>& probed) {
  std::vector<std::optional<std::string>> refusals(plan.inputs.size());
  probed.assign(plan.inputs.size(), std::nullopt);
  if (!trims) return refusals;
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    bool cancelled = false;
    probed[i] = probe_input(plan.inputs[i], context, cancelled);
    if (cancelled) {
      probed[i].reset();
      break;
    }
    refusals[i] = probed[i]->not_checked ? probed[i]->not_checked
                                         : range_refusal(operations, probed[i]->seconds(),
                                                         output_paths::path_filename(plan.inputs[i]));
  }
  return refusals;
}

/// The side-by-side part of editing item `index`, with `item`'s flag; the
/// edited file is named in its turn.
batch::Step edit_one(const AudioEditRequest& request, const AudioEditPlan& plan, std::size_t index,
                     const std::optional<ProbedInput>& probed, batch::OutputPlacer& placer,
                     const run::RunContext& item, write_failure::NotTheFile& not_the_file,
                     const std::function<void(double)>& on_fraction) {
  const fs::path& input = plan.inputs[index];
  const int64_t bytes_before = size_or_zero(input);
  auto temp = std::make_shared<workspace::StagedFile>();
  if (auto made = temp->create(folder_of(plan.outputs[index]), kTempPrefix, extension_for_path(plan.outputs[index]));
      !made.ok()) {
    return batch::Failed{workspace::not_made_reason(made.error(), not_the_file)};
  }
  const StageResult stage = run_stage(input, probed, temp->path(), request.operations, item, on_fraction);
  if (stage.kind == StageResult::Kind::cancelled) return batch::Cancelled{};
  if (stage.kind != StageResult::Kind::ok) return batch::Failed{failed_edit_reason(stage, input, temp->path())};
  return batch::place_in_turn(placer, temp, {plan.inputs[index], plan.outputs[index], bytes_before, kNotSaved});
}

run::RunResult run_each(const AudioEditRequest& request, const AudioEditPlan& plan, const run::RunContext& context,
                        const std::string& output_root) {
  batch::OutputPlacer placer(plan.inputs, {.replace_existing = !request.add_conflict_timestamp,
                                           .marker = request.unique_substring,
                                           .reserved = plan.outputs,
                                           .cancel = context.cancel});
  batch::Batch batch(plan.inputs);
  // A range that starts past a file's end is refused before any edit runs;
  // when it is so for every file the job is refused with the first sentence.
  std::vector<std::optional<ProbedInput>> probed;
  const auto refusals = range_refusals(plan, request.operations, has_trim(request.operations), context, probed);
  if (!refusals.empty() && std::all_of(refusals.begin(), refusals.end(), [](const auto& r) { return r.has_value(); })) {
    return run::failure_result(*refusals.front());
  }
  write_failure::NotTheFile not_the_file;
  audio_convert::run_audio_items(batch, plan.inputs, plan.outputs, "Editing", context,
                                 [&](std::size_t j, const run::RunContext& item,
                                     const std::function<void(double)>& on_fraction) -> batch::Step {
                                   if (refusals[j]) return batch::Failed{*refusals[j]};
                                   return edit_one(request, plan, j, probed[j], placer, item, not_the_file,
                                                   on_fraction);
                                 });
  return batch.result({.message = util::format_text(kFinished, batch.tally().written),
                       .summary = plan.summary,
                       .none_succeeded = not_the_file.none_succeeded(kNoneEdited, batch.tally().failed_reasons.size()),
                       .output_path = util::path_to_text(plan.outputs.front()),
                       .output_root = output_root});
}

std::vector<std::string> merge_stage_arguments(const std::vector<fs::path>& sources, const fs::path& output) {
  std::vector<std::string> args = {"-y"};
  std::string graph;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    args.insert(args.end(), {"-i", process::path_argument(sources[i])});
    graph += util::format_text("[{}:a]", i);
  }
  graph += util::format_text("concat=n={}:v=0:a=1[aout]", sources.size());
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[aout]", "-vn", "-c:a", "pcm_s16le",
                           process::path_argument(output)});
  return args;
}

/// Each file's range refusal (none where its ranges fit) and what was read
/// of it, or the result that ends the job: cancelled, or refused when fewer
/// than two files are left or the trims after the join do not fit the
/// joined length.
struct MergeRanges {
  std::vector<std::optional<std::string>> refusals;
  std::vector<std::optional<ProbedInput>> probed;
  std::optional<run::RunResult> stop;
};

// Ranges are checked before anything is written: each file's own trims on
// its length, the trims after the join on the joined length (at most the
// sum of what each file's edit can leave).
MergeRanges check_merge_ranges(const AudioEditRequest& request, const AudioEditPlan& plan,
                               std::span<const AudioEditOperation> pre, std::span<const AudioEditOperation> post,
                               const run::RunContext& context, const std::string& output_name) {
  MergeRanges ranges;
  ranges.refusals = range_refusals(plan, pre, has_trim(request.operations), context, ranges.probed);
  if (context.cancelled()) {
    ranges.stop = run::cancelled_result(run::kStopped);
    return ranges;
  }
  std::optional<std::string> first_refusal;
  std::optional<double> joined_length = 0.0;
  std::size_t usable = 0;
  for (std::size_t k = 0; k < plan.inputs.size(); ++k) {
    if (ranges.refusals[k]) {
      if (!first_refusal) first_refusal = ranges.refusals[k];
      continue;
    }
    ++usable;
    const auto left = length_at_most(pre, ranges.probed[k] ? ranges.probed[k]->seconds() : std::nullopt);
    joined_length = joined_length && left ? std::optional<double>(*joined_length + *left) : std::nullopt;
  }
  if (usable < 2 && first_refusal) {
    ranges.stop = run::failure_result(*first_refusal);
  } else if (auto refusal = range_refusal(post, joined_length, output_name)) {
    ranges.stop = run::failure_result(*refusal);
  }
  return ranges;
}

/// The private folder in the output folder where the merge is made.
util::Result<workspace::Workspace> make_merge_workspace(const fs::path& folder) {
  const util::Status folder_made = util::create_folders(folder);
  auto made = folder_made.ok() ? workspace::Workspace::make(folder, "", kWorkspacePrefix)
                               : util::Result<workspace::Workspace>(folder_made.error());
  if (!made.ok()) {
    return util::Error{0, write_failure::destination_failure(
                              made.error().code, util::format_text(kWorkspaceFailed,
                                                                   util::path_to_text(folder / kWorkspacePrefix),
                                                                   made.error().message))};
  }
  return made;
}

/// The bar of a merge: it runs over each file's own edit, the join and the
/// final edit; the counts are of the files handled so far.
class MergeSteps {
 public:
  MergeSteps(const run::RunContext& context, std::size_t count, bool edits_each)
      : context_(context), count_(count), steps_((edits_each ? count : 0) + 2) {}

  std::size_t join_step() const { return steps_ - 2; }
  std::size_t final_step() const { return steps_ - 1; }

  /// Reports the start of `step` and answers the reporter of its fraction.
  std::function<void(double)> start(std::size_t step, const std::string& message, const std::string& name) const {
    report(step, message, name, 0);
    return [this, step, message, name](double fraction) { report(step, message, name, fraction); };
  }

 private:
  void report(std::size_t step, const std::string& message, const std::string& name, double fraction) const {
    job::JobProgress progress = ffmpeg_progress::item_progress(message, step, steps_, name, fraction, 0);
    progress.completed_files = static_cast<uint32_t>(std::min(step + (fraction >= 1 ? 1 : 0), count_));
    progress.total_files = static_cast<uint32_t>(count_);
    progress.bytes_saved.reset();
    context_.report(std::move(progress));
  }

  const run::RunContext& context_;
  std::size_t count_;
  std::size_t steps_;
};

/// The files that go into the join (each input, or its own edit staged in
/// the workspace) with their lengths as read, and those left out with their
/// reasons.
struct MergeSources {
  std::vector<fs::path> sources;
  std::vector<std::optional<double>> lengths;
  std::vector<std::string> failed_names;
  std::vector<std::string> failed_reasons;
  bool cancelled = false;
};

MergeSources prepare_merge_sources(const AudioEditPlan& plan, std::span<const AudioEditOperation> pre,
                                   const MergeRanges& ranges, workspace::Workspace& workspace,
                                   const MergeSteps& steps, const run::RunContext& context) {
  MergeSources out;
  const auto fail_input = [&](std::size_t k, std::string reason) {
    out.failed_names.push_back(output_paths::path_filename(plan.inputs[k]));
    out.failed_reasons.push_back(std::move(reason));
  };
  const auto cancelled = [&out]() -> MergeSources {
    out.cancelled = true;
    return std::move(out);
  };
  for (std::size_t k = 0; k < plan.inputs.size(); ++k) {
    if (context.cancelled()) return cancelled();
    if (ranges.refusals[k]) {
      fail_input(k, *ranges.refusals[k]);
      continue;
    }
    if (pre.empty()) {
      // A file that goes into the join as it is must have a sound stream:
      // "[k:a]" of one without would fail the whole join.
      std::optional<ProbedInput> probed = ranges.probed[k];
      if (!probed) {
        bool was_cancelled = false;
        probed = probe_input(plan.inputs[k], context, was_cancelled);
        if (was_cancelled) return cancelled();
      }
      if (probed->not_checked) {
        fail_input(k, *probed->not_checked);
      } else if (!probed->facts || !probed->facts->has_audio) {
        fail_input(k, "This file holds no audio.");
      } else {
        out.sources.push_back(plan.inputs[k]);
        out.lengths.push_back(probed->seconds());
      }
      continue;
    }
    const fs::path staged = workspace.file(util::format_text("premerge-{}.wav", k + 1));
    const std::string name = output_paths::path_filename(plan.inputs[k]);
    const StageResult stage =
        run_stage(plan.inputs[k], ranges.probed[k], staged, pre, context, steps.start(k, "Editing " + name, name));
    if (stage.kind == StageResult::Kind::cancelled) return cancelled();
    if (stage.kind != StageResult::Kind::ok) {
      fail_input(k, failed_edit_reason(stage, plan.inputs[k], staged));
    } else {
      out.sources.push_back(staged);
      out.lengths.push_back(media_check::measured_length(stage.facts, {.audio = true}));
    }
  }
  return out;
}

/// Joins `sources` and applies the edits after the join, into `finished`;
/// the result that ends the job when that fails or is cancelled.
std::optional<run::RunResult> join_and_edit(const MergeSources& sources, std::span<const AudioEditOperation> post,
                                            workspace::Workspace& workspace, const fs::path& finished,
                                            const MergeSteps& steps, const std::string& output_name,
                                            const run::RunContext& context) {
  // An edit that kept no audio is said of the output by its name.
  const auto refused = [&output_name](const StageResult& stage) {
    return run::failure_result(stage.kind == StageResult::Kind::left_no_audio
                                   ? util::format_text(kNoAudioLeftIn, output_name)
                                   : stage.text);
  };
  const fs::path merged = workspace.file("merged-input.wav");
  // Sound as long as theirs together, each joint allowed a block of padding
  // (an mp3 or AAC file's length counts its encoder's own delay, which
  // decoding drops).
  const media_check::Promise joined = media_check::joined_promise({.audio = true}, sources.lengths);
  const run::HelperRunOutcome ran = ffmpeg_progress::run_ffmpeg(
      merge_stage_arguments(sources.sources, merged), context.cancel, joined.seconds,
      steps.start(steps.join_step(), util::format_text("Combining {} audio files", sources.sources.size()),
                  output_name));
  if (ran.is_cancelled()) return run::cancelled_result(run::kStopped);
  if (ran.is_failed()) {
    std::vector<std::pair<fs::path, std::string>> paths = {{merged, "the combined audio"}};
    for (const fs::path& source : sources.sources) paths.emplace_back(source, output_paths::path_filename(source));
    return run::failure_result(run::helper_failure_reason(kJoinFailed, ran, paths));
  }
  const StageResult join = check_edit(merged, joined, context);
  if (join.kind == StageResult::Kind::cancelled) return run::cancelled_result(run::kStopped);
  if (join.kind != StageResult::Kind::ok) return refused(join);

  const StageResult edited = run_stage(merged, ProbedInput{join.facts}, finished, post, context,
                                       steps.start(steps.final_step(), "Writing " + output_name, output_name));
  switch (edited.kind) {
    case StageResult::Kind::ok: return std::nullopt;
    case StageResult::Kind::cancelled: return run::cancelled_result(run::kStopped);
    case StageResult::Kind::helper_failed:
      return run::failure_result(run::helper_failure_reason(
          kJoinedEditFailed, edited.helper, {{merged, "the combined audio"}, {finished, "the new file"}}));
    case StageResult::Kind::refused:
    case StageResult::Kind::left_no_audio: break;
  }
  return refused(edited);
}

/// The result of a finished merge, with the files left out of it.
run::RunResult merged_result(const AudioEditPlan& plan, const fs::path& placed, const std::string& output_root,
                             MergeSources&& sources) {
  run::RunResult result;
  result.ok = true;
  result.message = kCombined;
  result.summary = plan.summary;
  result.output_path = util::path_to_text(placed);
  result.output_root = output_root;
  result.output_count = 1;
  result.files_discovered = static_cast<int32_t>(plan.inputs.size());
  for (const fs::path& input : plan.inputs) {
    const int64_t size = size_or_zero(input);
    result.bytes_before += size;
    result.file_bytes_before.push_back(size);
  }
  result.bytes_after = size_or_zero(placed);
  result.file_names = {output_paths::path_filename(placed)};
  result.file_bytes_after = {result.bytes_after};
  result.skipped_file_names = std::move(sources.failed_names);
  if (!sources.failed_reasons.empty()) result.skipped_reasons = std::move(sources.failed_reasons);
  // A file left out of the join: the run did not do all it was given.
  result.partial = !result.skipped_file_names.empty();
  return result;
}

run::RunResult run_merge_pipeline(const AudioEditRequest& request, const AudioEditPlan& plan,
                                  const run::RunContext& context, const std::string& output_root) {
  const fs::path& output = plan.outputs.front();
  const std::string output_name = output_paths::path_filename(output);
  const auto merge_at = std::find_if(request.operations.begin(), request.operations.end(),
                                     [](const AudioEditOperation& op) { return op.kind == K::merge; });
  const std::span<const AudioEditOperation> pre(request.operations.begin(), merge_at);
  const std::span<const AudioEditOperation> post(merge_at + 1, request.operations.end());

  MergeRanges ranges = check_merge_ranges(request, plan, pre, post, context, output_name);
  if (ranges.stop) return std::move(*ranges.stop);

  // The plan has made sure a merge has an output folder.
  auto made = make_merge_workspace(*request.output_directory);
  if (!made.ok()) return run::failure_result(made.error().message);
  workspace::Workspace workspace = std::move(made.value());

  const MergeSteps steps(context, plan.inputs.size(), !pre.empty());
  MergeSources sources = prepare_merge_sources(plan, pre, ranges, workspace, steps, context);
  if (sources.cancelled) return run::cancelled_result(run::kStopped);
  if (sources.sources.size() < 2) return run::failure_result(kNotEnough);
  if (context.cancelled()) return run::cancelled_result(run::kStopped);

  // The edited result stays in the workspace until it is whole, then takes
  // its name in one step.
  const fs::path finished = workspace.file("merged-output." + extension_for_path(output));
  if (auto stop = join_and_edit(sources, post, workspace, finished, steps, output_name, context)) return *stop;
  batch::OutputPlacer placer(plan.inputs,
                             {.replace_existing = !request.add_conflict_timestamp,
                              .marker = request.unique_substring,
                              .cancel = context.cancel});
  auto placed = placer.place(finished, output, file_facts::output_mode_for_inputs(plan.inputs));
  if (!placed.ok() && context.cancelled()) return run::cancelled_result(run::kStopped);
  if (!placed.ok()) return run::failure_result(placed.error().message);
  workspace.remove();
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  return merged_result(plan, placed.value(), output_root, std::move(sources));
}

}  // namespace

std::vector<std::string> build_filter_stage_arguments(const fs::path& input, const fs::path& output,
                                                      const std::string& chain, std::optional<uint32_t> sample_rate,
                                                      bool retimed) {
  std::vector<std::string> args = {"-y", "-i", process::path_argument(input), "-vn"};
  if (!chain.empty()) args.insert(args.end(), {"-af", chain});
  if (sample_rate) args.insert(args.end(), {"-ar", util::to_text(*sample_rate)});
  if (retimed) args.insert(args.end(), {"-map_chapters", "-1"});
  for (std::string& word : encoder_arguments(extension_for_path(output))) args.push_back(std::move(word));
  args.push_back(process::path_argument(output));
  return args;
}

run::RunResult run_audio_edit(const AudioEditRequest& request, const run::RunContext& context) {
  if (context.cancelled()) return run::cancelled_result(run::kStopped);
  auto planned = build_audio_edit_plan(request);
  if (!planned.ok()) return run::failure_result(planned.error().message);
  const AudioEditPlan& plan = planned.value();
  const std::string output_root = plan_output_root(request, plan);
  job::JobProgress ready = job::make_progress(kGettingReady, 0.05f);
  ready.completed_files = 0;
  // A merge counts the files it joins.
  ready.total_files = static_cast<uint32_t>(plan.merge ? plan.inputs.size() : plan.outputs.size());
  context.report(std::move(ready));
  run::RunResult result =
      plan.merge ? run_merge_pipeline(request, plan, context, output_root) : run_each(request, plan, context, output_root);
  batch::add_left_out(result, plan.left_out);
  return result;
}

}  // namespace tools::audio_edit

namespace tools::run {

ToolRow audio_edit_row() {
  return tool_row("audio_edit", audio_edit::to_audio_edit_request, audio_edit::build_audio_edit_plan,
                  audio_edit::run_audio_edit);
}

}  // namespace tools::run
