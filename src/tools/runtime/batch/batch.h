#pragma once
/// The run of a per-file tool: items in plan order (one at a time, or their
/// helpers side by side with each item ended in plan order), the cancel flag
/// read before each item and once after the last (a cancel raised during the
/// last item is a cancel), each item's outcome counted in one tally, and the
/// one result of the batch built from the tally and the tool's sentences.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/run/run.h"

namespace tools::batch {

namespace fs = std::filesystem;

/// The item's output is on disk at `output` (the name it really got). An
/// output that is not there when the item ends counts as failed.
struct Written {
  fs::path output{};
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
  /// A sentence about this output for the result, empty when none.
  std::string note{};
};
/// The item failed; its input's name is listed among the skipped files (not
/// in a cancelled result) with `reason`, and the batch goes on. A blank
/// reason is answered with `kNoReason`.
struct Failed {
  std::string reason{};
};
/// The item was left as it was, with nothing written for it (it needed none
/// of the work the tool does: a file already locked, one with nothing to
/// unlock); its input's name is listed among the skipped files with `reason`,
/// also in a cancelled result, and a run that goes through is partial. An
/// item that needed no work but has its output on disk is Written, with a
/// note.
struct Skipped {
  std::string reason{};
};
/// The cancel flag stopped the item; it counts as pending.
struct Cancelled {};
/// The item ends the whole job with `message`. Its input is listed among the
/// skipped files with `message` as its reason and the inputs after it as
/// pending; when files were already written the result goes through as a
/// partial one that names them, else it is the failure `message`.
struct Stopped {
  std::string message{};
  /// The input's reason in the lists when `message` says more than the
  /// file's own sentence (a path, the tool's verb); blank: `message`.
  std::string reason{};
};
using Outcome = std::variant<Written, Failed, Skipped, Cancelled, Stopped>;

/// The end of an item that waits for its turn (giving its file a name):
/// run on the batch's own thread, in plan order, once every item before it
/// has ended. `context` is the job's (its cancel flag, and reports that go
/// out at once); it never holds on to the item's context.
using Finish = std::function<Outcome(const run::RunContext& context)>;

/// What the side-by-side part of an item ends with: its outcome, or the
/// step that ends it in its turn.
using Step = std::variant<Outcome, Finish>;

/// The side-by-side part of item `i` (its helpers), on a thread of its own.
/// `item` lasts as long as the call: its cancel flag is raised soon after
/// the job's (the batch looks every 50 ms while it waits) and when an item
/// before it ended the batch; its reports go out in plan order (see
/// `Batch::run_side_by_side`).
using Work = std::function<Step(std::size_t i, const run::RunContext& item)>;

/// At most this many items of a batch run at once: their ends are taken
/// one at a time on one thread, so more would only wait for their turn.
inline constexpr unsigned kMostLanes = 4;

/// How many items a batch runs at once: the processors this process may use
/// (`util::usable_processors`), at most `kMostLanes`. Reads the system.
unsigned side_by_side_lanes();

/// An input the plan found but could not take, and why (a sentence for the
/// user): it fails as an item that ran would.
struct NotTaken {
  fs::path input;
  std::string reason;
};

/// What a tool reports of the sizes of what it wrote.
enum class Sizes : uint8_t {
  per_file,  ///< totals and the per-file lists
  totals,    ///< totals only
  none,      ///< neither (byte fields stay 0)
};

/// What the items came to so far.
struct Tally {
  int32_t written = 0;
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
  /// Output file names, and with `Sizes::per_file` their two sizes, in
  /// plan order.
  std::vector<std::string> file_names;
  std::vector<int64_t> file_bytes_before;
  std::vector<int64_t> file_bytes_after;
  /// The notes of the written items, in `file_names` order.
  std::vector<std::string> file_notes;
  /// Where each written output is, in `file_names` order.
  std::vector<fs::path> outputs;
  /// Input file names of the failed items, in order, with their reasons.
  std::vector<std::string> failed_names;
  std::vector<std::string> failed_reasons;
  /// Input file names of the skipped items, in order, with their reasons.
  std::vector<std::string> skipped_names;
  std::vector<std::string> skipped_reasons;

  /// Input bytes less output bytes of what was written, never below 0.
  int64_t bytes_saved() const;
};

/// The texts of a batch's result, which the tool gives once the items ran.
struct Answer {
  /// `message` and `summary` of a batch that went through.
  std::string message{};
  std::string summary{};
  /// The failure sentence when nothing was written; empty: a batch that wrote
  /// nothing still goes through (a batch of skips).
  std::string none_succeeded{};
  /// `message` and `summary` instead of the two above when some items failed
  /// (or one stopped the job) while others were written; empty: the two
  /// above. A run left partial by skips alone keeps the two above.
  std::string partial_message{};
  std::string partial_summary{};
  /// `output_path` of the result, also of a cancelled one, and the planned
  /// `output_root` (the result's is `written_folders(output_root).root`).
  std::string output_path{};
  std::string output_root{};
};

/// Where the written outputs of a batch lie.
struct WrittenFolders {
  /// The folder that holds every written output: the planned root when each
  /// lies in it or below it (or nothing was written), else the deepest
  /// folder that holds them all.
  std::string root;
  /// The folders the written outputs lie in, each once.
  std::size_t count = 0;
  /// False when the planned root does not hold every written output, so a
  /// sentence naming it alone would be untrue.
  bool planned = true;
};

class Batch {
 public:
  /// `inputs`: the planned inputs in plan order (their names go into the
  /// lists; the pending ones into a cancelled result). `cancel_lists_progress`
  /// false: a cancel answers the plain cancelled result, without partial
  /// lists or pending inputs.
  explicit Batch(std::vector<fs::path> inputs, Sizes sizes = Sizes::per_file, bool cancel_lists_progress = true);

  /// The first report of a batch: `message` at 0.05, no file done of all the
  /// planned ones, and with `bytes_saved` a saving of 0.
  void report_start(const run::RunContext& context, std::string message, bool bytes_saved) const;

  /// What the plan's folder walks left out: named in the result (see
  /// `add_left_out`).
  void leave_out(std::vector<input_discovery::LeftOutNote> notes) { left_out_ = std::move(notes); }

  /// Inputs the plan could not take: each counts as failed with its reason
  /// (before the planned inputs' outcomes) and as discovered.
  void not_taken(const std::vector<NotTaken>& inputs);

  /// Runs `item(i)` for each planned input in order on the calling thread
  /// until one is cancelled or stops the job.
  void run(const run::RunContext& context, const std::function<Outcome(std::size_t)>& item);

  /// Runs `work` for up to `lanes` planned inputs at once, each on a thread
  /// of its own (on the calling thread alone when `lanes` is 1 or the system
  /// gives no thread), and ends each item on the calling thread in plan
  /// order: with the outcome its work answered or, for a `Finish`, what that
  /// answers. The result is the one `run` gives for the same outcomes: a
  /// cancel seen before an item ends, or an item cancelled or stopping the
  /// job, ends the batch there, and the work of the items after it is
  /// stopped (their flag raised) and dropped, their unfinished files with
  /// it. Work starts at most `2 * lanes` items past the one whose end is
  /// awaited. The items' reports reach `context` on the calling thread in
  /// the order one item at a time makes them: an item's go out once every
  /// item before it has ended, and of those it made meanwhile a report that
  /// only moves the bar of the one before it replaces that one (the first of
  /// each kind is kept). A report's `bytes_saved`, when it has one, is the
  /// saving of the items before it. An exception of `work` is thrown here
  /// when its item's turn comes.
  void run_side_by_side(const run::RunContext& context, unsigned lanes, const Work& work);

  const Tally& tally() const { return tally_; }

  /// Where what was written so far lies, against the tool's `planned_root`
  /// (a folder's text, "" when it has none).
  WrittenFolders written_folders(const std::string& planned_root) const;

  /// The result, which accounts for every input (written, skipped or failed
  /// with a reason, or pending): after a stop, the stopping sentence as a
  /// failure when nothing was written, else the partial result; the cancelled
  /// result ("You stopped this task before it finished.") with what was
  /// written and the inputs not finished as pending; `none_succeeded` when
  /// nothing was written, with the failed and skipped names; else the
  /// finished result with the tally, marked partial when an item failed or
  /// was skipped. `output_path` is answered only when it is on disk, and
  /// `output_root` is the folder that holds what was written
  /// (`written_folders`). What the walks left out is added by `add_left_out`.
  run::RunResult result(const Answer& answer) const;

 private:
  static std::string reason_or_default(std::string reason);
  /// Counts how item `i` ended; false when the batch ends with it.
  bool take(std::size_t i, Outcome outcome);
  /// `report` with the saving of the items that ended so far.
  job::JobProgress with_saving(job::JobProgress report) const;

  std::vector<fs::path> inputs_;
  Sizes sizes_;
  bool cancel_lists_progress_;
  Tally tally_;
  std::optional<std::size_t> cancelled_at_;
  std::optional<std::string> stopped_;
  std::string stopped_reason_;
  std::size_t stopped_at_ = 0;
  std::vector<input_discovery::LeftOutNote> left_out_;
  std::size_t not_taken_ = 0;
};

/// Names what the plan's folder walks left out among the result's skipped
/// entries, each with its sentence, in any result. A run that went through
/// is then partial; when nothing else made it so, `kLeftOut` follows its
/// message.
void add_left_out(run::RunResult& result, const std::vector<input_discovery::LeftOutNote>& notes);

/// One item's finished file and where it goes.
struct Finished {
  const fs::path& input;
  const fs::path& output;
  int64_t bytes_before = 0;
  /// The tool's sentence for a name it could not give ("{}": why).
  std::string_view not_placed;
};

/// Gives `staged` the item's output name (or a conflict name), no more
/// readable than its input: Written with both sizes, or Failed with the
/// tool's sentence, `staged` then left for its owner to remove.
Outcome place_staged(OutputPlacer& placer, workspace::StagedFile& staged, const Finished& item);

/// The finish of a side-by-side item whose work wrote `staged`:
/// `place_staged` in its turn. The paths of `item` must outlive the batch
/// (the plan's own).
Finish place_in_turn(OutputPlacer& placer, std::shared_ptr<workspace::StagedFile> staged, const Finished& item);

/// The reason given for a failed or skipped item whose tool gave none.
inline constexpr const char* kNoReason = "This file could not be processed.";
/// The reason of an item whose output was not on disk when it ended.
inline constexpr const char* kOutputMissing = "The new file was not found after it was written.";

/// What a run that left out only what its walks could not take adds to its message.
inline constexpr const char* kLeftOut = "Some files in the chosen folders were left out.";

}  // namespace tools::batch
