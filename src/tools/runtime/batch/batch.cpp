#include "tools/runtime/batch/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/disk/write_failure.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/worker_threads.h"

namespace tools::batch {

int64_t Tally::bytes_saved() const {
  const int64_t saved = bytes_before - bytes_after;
  return saved > 0 ? saved : 0;
}

Batch::Batch(std::vector<fs::path> inputs, Sizes sizes, bool cancel_lists_progress)
    : inputs_(std::move(inputs)), sizes_(sizes), cancel_lists_progress_(cancel_lists_progress) {}

void Batch::report_start(const run::RunContext& context, std::string message, bool bytes_saved) const {
  job::JobProgress ready = job::make_progress(std::move(message), 0.05f);
  ready.completed_files = 0;
  ready.total_files = static_cast<uint32_t>(inputs_.size());
  if (bytes_saved) ready.bytes_saved = 0;
  context.report(std::move(ready));
}

void Batch::not_taken(const std::vector<NotTaken>& inputs) {
  for (const NotTaken& input : inputs) {
    tally_.failed_names.push_back(output_paths::path_filename(input.input));
    tally_.failed_reasons.push_back(reason_or_default(input.reason));
  }
  not_taken_ += inputs.size();
}

bool Batch::take(std::size_t i, Outcome outcome) {
  if (std::holds_alternative<Cancelled>(outcome)) {
    cancelled_at_ = i;
    return false;
  }
  if (auto* stopped = std::get_if<Stopped>(&outcome)) {
    stopped_ = std::move(stopped->message);
    stopped_reason_ = std::move(stopped->reason);
    stopped_at_ = i;
    return false;
  }
  if (auto* failed = std::get_if<Failed>(&outcome)) {
    tally_.failed_names.push_back(output_paths::path_filename(inputs_[i]));
    tally_.failed_reasons.push_back(reason_or_default(std::move(failed->reason)));
    return true;
  }
  if (auto* skipped = std::get_if<Skipped>(&outcome)) {
    tally_.skipped_names.push_back(output_paths::path_filename(inputs_[i]));
    tally_.skipped_reasons.push_back(reason_or_default(std::move(skipped->reason)));
    return true;
  }
  Written& done = std::get<Written>(outcome);
  // A success is only what is on disk.
  struct stat st {};
  if (::lstat(done.output.c_str(), &st) != 0) {
    tally_.failed_names.push_back(output_paths::path_filename(inputs_[i]));
    tally_.failed_reasons.push_back(kOutputMissing);
    return true;
  }
  tally_.written += 1;
  tally_.file_names.push_back(output_paths::path_filename(done.output));
  tally_.file_notes.push_back(std::move(done.note));
  tally_.outputs.push_back(std::move(done.output));
  if (sizes_ != Sizes::none) {
    tally_.bytes_before += done.bytes_before;
    tally_.bytes_after += done.bytes_after;
  }
  if (sizes_ == Sizes::per_file) {
    tally_.file_bytes_before.push_back(done.bytes_before);
    tally_.file_bytes_after.push_back(done.bytes_after);
  }
  return true;
}

void Batch::run(const run::RunContext& context, const std::function<Outcome(std::size_t)>& item) {
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (context.cancelled()) {
      cancelled_at_ = i;
      return;
    }
    if (!take(i, item(i))) return;
  }
  // A cancel raised while the last file was being put in place is a cancel,
  // never a finished job.
  if (context.cancelled()) cancelled_at_ = inputs_.size();
}

job::JobProgress Batch::with_saving(job::JobProgress report) const {
  if (report.bytes_saved) report.bytes_saved = tally_.bytes_saved();
  return report;
}

unsigned side_by_side_lanes() { return util::pool_size(0, kMostLanes); }

namespace {

/// How often the batch looks at the job's cancel flag while it waits, to
/// raise the items' own.
constexpr std::chrono::milliseconds kCancelLook{50};

/// Whether `next` says what `last` said but for how far it is.
bool same_kind(const job::JobProgress& last, const job::JobProgress& next) {
  return last.message == next.message && last.completed_files == next.completed_files &&
         last.total_files == next.total_files && last.current_file == next.current_file;
}

/// Keeps `report` among those of an item whose turn has not come: a step of
/// the bar replaces the step before it, never the first of its kind.
void hold(std::vector<job::JobProgress>& held, job::JobProgress report) {
  const std::size_t n = held.size();
  if (n >= 2 && same_kind(held[n - 1], report) && same_kind(held[n - 2], report)) {
    held.back() = std::move(report);
  } else {
    held.push_back(std::move(report));
  }
}

/// What the lanes and the batch's thread share, guarded by `mutex`.
struct SideBySide {
  explicit SideBySide(std::size_t count) : steps(count), errors(count), no_room(count, false), held(count) {}

  std::mutex mutex;
  /// To the batch's thread: a step or a report came.
  std::condition_variable changed;
  /// To the lanes: the turn moved on, or the batch ended.
  std::condition_variable may_claim;
  std::size_t next = 0;  ///< the next item a lane takes
  std::size_t turn = 0;  ///< the item whose end the batch waits for
  bool ended = false;    ///< no lane takes another item
  std::vector<std::optional<Step>> steps;
  std::vector<std::exception_ptr> errors;
  /// A write of the item's work found no room (noted on its lane's thread).
  std::vector<bool> no_room;
  std::vector<std::vector<job::JobProgress>> held;
  /// The items' cancel flag.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    cancel->store(true, std::memory_order_release);
    may_claim.notify_all();
  }
};

}  // namespace

void Batch::run_side_by_side(const run::RunContext& context, unsigned lanes, const Work& work) {
  const std::size_t count = inputs_.size();
  const auto end_of = [](Step step, const run::RunContext& job) -> Outcome {
    if (auto* finish = std::get_if<Finish>(&step)) return (*finish)(job);
    return std::get<Outcome>(std::move(step));
  };
  // The job's context for what runs on this thread: reports go out at once,
  // with the saving so far.
  run::RunContext here = context;
  here.progress = [this, &context](job::JobProgress report) { context.report(with_saving(std::move(report))); };
  if (lanes <= 1 || count <= 1) {
    run(context, [&](std::size_t i) { return end_of(work(i, here), here); });
    return;
  }
  if (context.cancelled()) {
    cancelled_at_ = 0;
    return;
  }

  SideBySide shared(count);
  const std::size_t ahead = 2 * static_cast<std::size_t>(lanes);
  const auto lane = [&] {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(shared.mutex);
        shared.may_claim.wait(lock, [&] { return shared.ended || shared.next >= count || shared.next < shared.turn + ahead; });
        if (shared.ended || shared.next >= count) return;
        i = shared.next++;
      }
      run::RunContext item;
      item.cancel = shared.cancel;
      item.dry_run = context.dry_run;
      item.progress = [&shared, i](job::JobProgress report) {
        {
          std::lock_guard lock(shared.mutex);
          hold(shared.held[i], std::move(report));
        }
        shared.changed.notify_one();
      };
      std::optional<Step> step;
      std::exception_ptr error;
      write_failure::reset();
      try {
        step = work(i, item);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(shared.mutex);
        shared.steps[i] = std::move(step);
        shared.errors[i] = error;
        shared.no_room[i] = write_failure::no_room_noted();
      }
      shared.changed.notify_one();
    }
  };
  util::WorkerThreads threads;
  for (unsigned l = 0; l < std::min<std::size_t>(lanes, count); ++l) {
    if (!threads.start(lane)) break;
  }
  if (threads.started() == 0) {
    run(context, [&](std::size_t i) { return end_of(work(i, here), here); });
    return;
  }
  // However this ends, the lanes stop (their helpers with them) before what
  // they share goes.
  struct Join {
    SideBySide& shared;
    util::WorkerThreads& threads;
    ~Join() {
      shared.end();
      threads.join();
    }
  } join{shared, threads};

  for (std::size_t i = 0; i < count; ++i) {
    std::optional<Step> step;
    std::exception_ptr error;
    bool no_room = false;
    for (;;) {
      std::vector<job::JobProgress> reports;
      {
        std::unique_lock lock(shared.mutex);
        shared.changed.wait_for(lock, kCancelLook, [&] { return shared.steps[i] || shared.errors[i] || !shared.held[i].empty(); });
        reports.swap(shared.held[i]);
        // Its reports all came before its step.
        if (shared.steps[i] || shared.errors[i]) {
          step = std::move(shared.steps[i]);
          error = shared.errors[i];
          no_room = shared.no_room[i];
        }
      }
      for (job::JobProgress& report : reports) context.report(with_saving(std::move(report)));
      if (context.cancelled()) shared.cancel->store(true, std::memory_order_release);
      if (step || error) break;
    }
    // The full disk is noted per thread; the run asks the job's.
    if (no_room) write_failure::note_no_room();
    if (error) std::rethrow_exception(error);
    if (context.cancelled()) {
      cancelled_at_ = i;
      return;
    }
    Outcome outcome = end_of(std::move(*step), here);
    {
      std::lock_guard lock(shared.mutex);
      shared.turn = i + 1;
    }
    shared.may_claim.notify_all();
    if (!take(i, std::move(outcome))) return;
  }
  if (context.cancelled()) cancelled_at_ = count;
}

namespace {

bool any_text(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (!text.empty()) return true;
  }
  return false;
}

bool on_disk(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The deepest folder both lie in, by components.
fs::path common_folder(const fs::path& a, const fs::path& b) {
  const std::vector<std::string> left = util::path_components(a);
  const std::vector<std::string> right = util::path_components(b);
  fs::path shared;
  for (std::size_t i = 0; i < left.size() && i < right.size() && left[i] == right[i]; ++i) shared /= left[i];
  return shared;
}

}  // namespace

WrittenFolders Batch::written_folders(const std::string& planned_root) const {
  WrittenFolders where{planned_root, 0, true};
  std::vector<fs::path> folders;
  for (const fs::path& output : tally_.outputs) {
    const fs::path folder = file_facts::folder_of(output);
    if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return util::path_equal(f, folder); })) {
      folders.push_back(folder);
    }
  }
  where.count = folders.size();
  const bool held = !planned_root.empty() && std::all_of(folders.begin(), folders.end(), [&](const fs::path& f) {
    return util::path_starts_with(f, fs::path(planned_root));
  });
  if (folders.empty() || held) return where;
  fs::path shared = folders.front();
  for (const fs::path& folder : folders) shared = common_folder(shared, folder);
  const std::string text = file_facts::trim_trailing_separators(shared);
  // The root folder keeps its one separator.
  where.root = text.empty() && !shared.empty() ? util::path_to_text(shared) : text;
  where.planned = false;
  return where;
}

std::string Batch::reason_or_default(std::string reason) {
  if (util::trim(reason).empty()) return kNoReason;
  return reason;
}

run::RunResult Batch::result(const Answer& answer) const {
  run::RunResult result;
  if (stopped_ && tally_.written == 0) {
    result = run::failure_result(*stopped_);
  } else if (stopped_) {
    // Files were changed before the stop: they are named, never hidden
    // behind a failure.
    result.ok = true;
    result.partial = true;
    result.message = answer.partial_message.empty() ? answer.message : answer.partial_message;
    result.summary = answer.partial_summary.empty() ? answer.summary : answer.partial_summary;
  } else if (cancelled_at_) {
    result = run::cancelled_result(run::kStopped);
    if (!cancel_lists_progress_) return result;
  } else if (tally_.written == 0 && !answer.none_succeeded.empty()) {
    result = run::failure_result(answer.none_succeeded);
  } else {
    result.ok = true;
    // An input failed or was skipped: the run did not do all it was given.
    result.partial = !tally_.failed_names.empty() || !tally_.skipped_names.empty();
    // The partial texts say some could not be done; skips alone keep the
    // tool's own words.
    const bool partial_texts = !tally_.failed_names.empty() && !answer.partial_message.empty();
    result.message = partial_texts ? answer.partial_message : answer.message;
    result.summary = partial_texts && !answer.partial_summary.empty() ? answer.partial_summary : answer.summary;
  }
  if (on_disk(answer.output_path)) result.output_path = answer.output_path;
  result.output_root = written_folders(answer.output_root).root;
  result.output_count = tally_.written;
  result.files_discovered = static_cast<int32_t>(inputs_.size() + not_taken_);
  result.bytes_before = tally_.bytes_before;
  result.bytes_after = tally_.bytes_after;
  result.file_names = tally_.file_names;
  result.file_bytes_before = tally_.file_bytes_before;
  result.file_bytes_after = tally_.file_bytes_after;
  if (any_text(tally_.file_notes)) result.file_notes = tally_.file_notes;
  if (cancelled_at_) {
    // Failures are not listed in a cancelled result; skips are.
    result.skipped_file_names = tally_.skipped_names;
    if (any_text(tally_.skipped_reasons)) result.skipped_reasons = tally_.skipped_reasons;
    output_paths::fill_pending_inputs(result, inputs_, *cancelled_at_);
    add_left_out(result, left_out_);
    return result;
  }
  result.skipped_file_names = tally_.failed_names;
  result.skipped_file_names.insert(result.skipped_file_names.end(), tally_.skipped_names.begin(),
                                   tally_.skipped_names.end());
  result.skipped_reasons = tally_.failed_reasons;
  result.skipped_reasons.insert(result.skipped_reasons.end(), tally_.skipped_reasons.begin(),
                                tally_.skipped_reasons.end());
  if (stopped_) {
    result.skipped_file_names.push_back(output_paths::path_filename(inputs_[stopped_at_]));
    result.skipped_reasons.push_back(reason_or_default(util::trim(stopped_reason_).empty() ? *stopped_ : stopped_reason_));
    output_paths::fill_pending_inputs(result, inputs_, stopped_at_ + 1);
  }
  add_left_out(result, left_out_);
  return result;
}

void add_left_out(run::RunResult& result, const std::vector<input_discovery::LeftOutNote>& notes) {
  if (notes.empty()) return;
  // Each name keeps its own reason, whatever the tool gave before.
  result.skipped_reasons.resize(result.skipped_file_names.size(), kNoReason);
  for (const input_discovery::LeftOutNote& note : notes) {
    result.skipped_file_names.push_back(note.name);
    result.skipped_reasons.push_back(note.reason);
  }
  if (!result.ok || result.cancelled || result.partial) return;
  result.partial = true;
  result.message = result.message.empty() ? std::string(kLeftOut) : result.message + " " + kLeftOut;
}

Outcome place_staged(OutputPlacer& placer, workspace::StagedFile& staged, const Finished& item) {
  auto placed = placer.place(staged.path(), item.output, file_facts::output_mode_for_inputs({item.input}));
  if (!placed.ok()) return Failed{util::format_text(item.not_placed, placed.error().message)};
  staged.release();
  return Written{placed.value(), item.bytes_before, file_facts::size_or_zero(placed.value())};
}

Finish place_in_turn(OutputPlacer& placer, std::shared_ptr<workspace::StagedFile> staged, const Finished& item) {
  return [&placer, staged = std::move(staged), item](const run::RunContext&) {
    return place_staged(placer, *staged, item);
  };
}

}  // namespace tools::batch
