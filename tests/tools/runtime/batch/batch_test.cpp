/*
 * Runs batches of made-up items and checks how their outcomes (written, failed, skipped,
 * cancelled, stopped) add up to one run result. The table tests put a row of letters through
 * `run_row`, which runs it one at a time or side by side, flattens the result with `summary_of`
 * and compares it with one expected text for both ways. The later tests script the threads by
 * hand: items post marks on a shared `Board` and wait for each other's, which forces one
 * particular overlap without relying on sleeps. In a side-by-side run, an item's work either
 * answers with an outcome or hands back a `Finish`, the part that runs in the item's turn.
 */
#include "tools/runtime/batch/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tools/run_recorder.h"

namespace {

namespace fs = std::filesystem;
using tools::batch::Batch;
using tools::batch::Outcome;
using tools::batch::Step;
using tools::run::RunContext;

/// What the items of a side-by-side test tell each other. A wait gives up
/// after a minute, so a batch that runs them one at a time fails instead of
/// hanging.
class Board {
 public:
  // The mark goes in under the lock, so a waiter can't miss it between its check and its sleep.
  // All waiters are woken because several items may be waiting for different marks. Marks are
  // never taken back, so an item that starts waiting late still sees the earlier ones.
  void mark(const std::string& what) {
    {
      std::lock_guard lock(mutex_);
      marks_.insert(what);
    }
    changed_.notify_all();
  }
  // Answers true once every mark in `what` has been posted, in whatever order, and false when the
  // minute runs out. The predicate is checked before the first sleep too, so marks that are
  // already there cost no wait.
  bool wait_for(const std::vector<std::string>& what) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const std::string& mark : what) {
        if (!marks_.count(mark)) return false;
      }
      return true;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> marks_;
};

/// Waits, at most a minute, for an item's own flag: the batch raises it.
bool wait_for_cancel(const RunContext& item) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!item.cancelled()) {
    // The flag is polled, since there is nothing to be notified by. Giving up with false turns a
    // flag that is never raised into a failed expectation in the caller.
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string number(std::size_t i) { return std::to_string(i); }

/// What each item does, by a letter: w written, f failed, s skipped, c
/// cancelled, x stops the job, L written while the cancel flag goes up
/// (the last moment of an item), b failed without a reason, and m claims an
/// output that is not on disk, y stops the job with a reason of its own for
/// the stopping file.
struct Row {
  // One letter per input: the letter at index i decides what input i does, so "wfw" is a batch of
  // three inputs whose second one fails.
  std::string items;
  tools::batch::Sizes sizes;
  bool lists_on_cancel;
  std::string none_succeeded;
  // The whole text `summary_of` must give, compared as it stands, so trailing commas and spaces
  // count.
  std::string expected;
  const char* why;
};

// Flattens a result to one line, so that one comparison covers all these fields and a mismatch
// shows them together. `ok` is looked at before `cancelled`. `lists` is the number of per-file
// size entries: two written files give "lists=2" with `Sizes::per_file` but "lists=0" with
// `Sizes::totals`. "partial" and "reasons=" appear just when there is something to say, so their
// absence in an expected text is checked as well.
std::string summary_of(const tools::run::RunResult& r) {
  std::string out = r.ok ? "ok" : r.cancelled ? "cancelled" : "failed";
  out += " '" + r.message + "' n=" + std::to_string(r.output_count) + " names=";
  for (const std::string& n : r.file_names) out += n + ",";
  out += " skipped=";
  for (const std::string& n : r.skipped_file_names) out += n + ",";
  out += " pending=";
  for (const std::string& n : r.pending_input_names) out += n + ",";
  out += " bytes=" + std::to_string(r.bytes_before) + "/" + std::to_string(r.bytes_after);
  out += " lists=" + std::to_string(r.file_bytes_before.size());
  if (r.partial) out += " partial";
  if (!r.skipped_reasons.empty()) out += " reasons=";
  for (const std::string& n : r.skipped_reasons) out += n + ",";
  return out;
}

/// How a row's batch runs its items.
enum class Way {
  one_at_a_time,  ///< `Batch::run`
  side_by_side,   ///< `Batch::run_side_by_side`, three at once
};

// The table tests run each row both ways against the same expected text, which is what holds the
// two ways to the same result.
const std::vector<Way> kWays = {Way::one_at_a_time, Way::side_by_side};

const char* way_name(Way way) { return way == Way::one_at_a_time ? "one at a time" : "side by side"; }

/// Runs a batch whose items do what `row.items` says (see `Row`) over
/// inputs "/in/0.in", ..., with `left_out` and `not_taken` given to it, and
/// answers its result as `summary_of` writes it, and how many inputs it
/// says it found. Side by side, an item that writes a file (w, L, m) does
/// so in its turn, the others answer from their work.
std::string run_row(const Row& row, Way way, const std::vector<tools::input_discovery::LeftOutNote>& left_out = {},
                    const std::vector<tools::batch::NotTaken>& not_taken = {}, int32_t* discovered = nullptr) {
  // Each call has its own folder, recorder and batch, so a cancel flag raised by one row can't
  // reach the next. The folder must outlive `batch.result`, because a written output counts only
  // if it is found on disk.
  test_support::ScopedTempDir out;
  std::vector<fs::path> inputs;
  // These paths need not exist: no item opens its input, and the names in the results are just
  // their last parts.
  for (std::size_t i = 0; i < row.items.size(); ++i) inputs.push_back("/in/" + std::to_string(i) + ".in");
  run_recorder::Recorder recorder;
  const tools::run::RunContext context = recorder.context();
  Batch batch(inputs, row.sizes, row.lists_on_cancel);
  // Both lists are given before any item runs. In the result, inputs not taken come first, then
  // the items that failed or were skipped, then what was left out.
  batch.not_taken(not_taken);
  batch.leave_out(left_out);
  // Answers the letters that need no file, and nothing for w, L and m, which go on to `write`.
  // Both ways share it, so a letter means the same in each.
  const auto answer = [&](std::size_t i) -> std::optional<Outcome> {
    switch (row.items[i]) {
      case 'f': return tools::batch::Failed{"why " + std::to_string(i)};
      case 's': return tools::batch::Skipped{"why " + std::to_string(i)};
      case 'c': return tools::batch::Cancelled{};
      case 'x': return tools::batch::Stopped{"Stopped here."};
      case 'b': return tools::batch::Failed{" "};
      // The first text is the message for the whole job, the second the reason listed beside the
      // file. In the "wyw" row only the second shows up, as the reason for 1.in.
      case 'y': return tools::batch::Stopped{"Failed to do '/in/1.in'.\nIt is damaged.", "It is damaged."};
      default: return std::nullopt;
    }
  };
  const auto write = [&](std::size_t i) -> Outcome {
    // Nothing creates this path, so the item reports success for a file that can't be found. The
    // batch has to turn that into a failure.
    if (row.items[i] == 'm') return tools::batch::Written{out.path() / "missing.out", 10, 5};
    // The flag goes up before the file is written, yet the item still answers `Written`. In "wL"
    // the result must therefore be cancelled and still name 1.out, with nothing pending.
    if (row.items[i] == 'L') recorder.cancel->store(true);
    const fs::path written = out.path() / (std::to_string(i) + ".out");
    test_support::write_file(written, "x");
    return tools::batch::Written{written, 10, 5};
  };
  // Index of the first item that cancels or stops, or `npos` when the row has none. L is not among
  // the letters because it finishes its own item.
  const std::size_t stop = row.items.find_first_of("cxy");
  if (way == Way::one_at_a_time) {
    int calls = 0;
    batch.run(context, [&](std::size_t i) -> Outcome {
      ++calls;
      if (auto outcome = answer(i)) return *outcome;
      return write(i);
    });
    // The item that cancels or stops is itself called, hence the plus one: "wfcw" has its c at
    // index 2, so three calls are expected and the last w is never run. Without such a letter
    // every item is called once.
    EXPECT_EQ(calls, static_cast<int>(stop == std::string::npos ? row.items.size() : stop + 1))
        << "no item after a cancel or a stop";
  } else {
    std::mutex mutex;
    std::vector<std::size_t> turns;
    batch.run_side_by_side(context, 3, [&](std::size_t i, const tools::run::RunContext&) -> tools::batch::Step {
      if (auto outcome = answer(i)) return *outcome;
      // `i` is captured by value because the work function has returned by the time this runs. The
      // rest may be captured by reference: those are locals of `run_row`, which outlive the call
      // to `run_side_by_side`.
      return tools::batch::Finish([&, i](const tools::run::RunContext&) {
        {
          std::lock_guard lock(mutex);
          turns.push_back(i);
        }
        return write(i);
      });
    });
    for (std::size_t i = 0; i < turns.size(); ++i) {
      // `npos` is the largest `size_t`, so this holds by itself for a row without a stop. An item
      // after the stop may have begun its work on another lane; what it must not do is have its
      // turn.
      EXPECT_LE(turns[i], stop) << "no item after a cancel or a stop ends";
      // Items that answered from their work leave no entry, so "wfw" gives 0 and 2. That is why
      // the check asks for rising numbers and not for consecutive ones.
      if (i > 0) EXPECT_LT(turns[i - 1], turns[i]) << "items end in plan order";
    }
  }
  const tools::run::RunResult result = batch.result(
      {.message = "Done.", .summary = "All.", .none_succeeded = row.none_succeeded, .partial_message = "Some left out."});
  if (discovered) *discovered = result.files_discovered;
  return summary_of(result);
}

TEST(Batch, TheResultFollowsHowTheItemsEnded) {
  // Each written item counts as 10 bytes before and 5 after, so two of them give "bytes=20/10".
  // `Sizes::none` leaves 0/0 even when a file was written, as in "swc". In "wfcw", item 0 is
  // written, 1 fails, 2 cancels and 3 is never reached: 2.in and 3.in are pending, and the failed
  // 1.in appears in neither list.
  const std::vector<Row> rows = {
      {"wfw", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Some left out.' n=2 names=0.out,2.out, skipped=1.in, pending= bytes=20/10 lists=2 partial reasons=why 1,",
       "a failure is named with its reason, the rest done, and the result is partial"},
      {"wfs", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Some left out.' n=1 names=0.out, skipped=1.in,2.in, pending= bytes=10/5 lists=1 partial "
       "reasons=why 1,why 2,",
       "reasons follow the names: failures first, then skips"},
      {"ff", tools::batch::Sizes::per_file, true, "None worked.",
       "failed 'None worked.' n=0 names= skipped=0.in,1.in, pending= bytes=0/0 lists=0 reasons=why 0,why 1,",
       "nothing written: the tool's sentence, with every failed file and its reason"},
      {"ss", tools::batch::Sizes::none, true, "",
       "ok 'Done.' n=0 names= skipped=0.in,1.in, pending= bytes=0/0 lists=0 partial reasons=why 0,why 1,",
       "a batch of skips still goes through, partial: nothing it was given was done"},
      {"wsw", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Done.' n=2 names=0.out,2.out, skipped=1.in, pending= bytes=20/10 lists=2 partial reasons=why 1,",
       "a skip makes the run partial, in the tool's own words: nothing failed"},
      {"wfcw", tools::batch::Sizes::per_file, true, "None worked.",
       "cancelled 'You stopped this task before it finished.' n=1 names=0.out, skipped= pending=2.in,3.in, "
       "bytes=10/5 lists=1",
       "a cancel lists what was written and the rest as pending, failures left out"},
      {"swc", tools::batch::Sizes::none, true, "",
       "cancelled 'You stopped this task before it finished.' n=1 names=1.out, skipped=0.in, pending=2.in, "
       "bytes=0/0 lists=0 reasons=why 0,",
       "skips stay listed in a cancelled result"},
      {"wL", tools::batch::Sizes::per_file, true, "None worked.",
       "cancelled 'You stopped this task before it finished.' n=2 names=0.out,1.out, skipped= pending= "
       "bytes=20/10 lists=2",
       "a cancel during the last item is a cancel"},
      {"wc", tools::batch::Sizes::totals, false, "None worked.",
       "cancelled 'You stopped this task before it finished.' n=0 names= skipped= pending= bytes=0/0 lists=0",
       "the plain cancelled result of a tool that lists nothing on cancel"},
      {"ww", tools::batch::Sizes::totals, true, "None worked.",
       "ok 'Done.' n=2 names=0.out,1.out, skipped= pending= bytes=20/10 lists=0", "totals without per-file lists"},
      {"wxw", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Some left out.' n=1 names=0.out, skipped=1.in, pending=2.in, bytes=10/5 lists=1 partial "
       "reasons=Stopped here.,",
       "a stop after a file was written names that file, the stopping one with its reason, and the rest"},
      {"xw", tools::batch::Sizes::per_file, true, "None worked.",
       "failed 'Stopped here.' n=0 names= skipped=0.in, pending=1.in, bytes=0/0 lists=0 reasons=Stopped here.,",
       "a stop before anything was written is the failure, and still names its file and the rest"},
      {"wyw", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Some left out.' n=1 names=0.out, skipped=1.in, pending=2.in, bytes=10/5 lists=1 partial "
       "reasons=It is damaged.,",
       "the stopping file is listed with its own sentence, not the job's whole message"},
      {"wbs", tools::batch::Sizes::none, true, "",
       "ok 'Some left out.' n=1 names=0.out, skipped=1.in,2.in, pending= bytes=0/0 lists=0 partial "
       "reasons=This file could not be processed.,why 2,",
       "a failure without a reason still gets a sentence"},
      {"mw", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Some left out.' n=1 names=1.out, skipped=0.in, pending= bytes=10/5 lists=1 partial "
       "reasons=The new file was not found after it was written.,",
       "an output that is not on disk is no success"},
  };
  for (const Row& row : rows) {
    for (Way way : kWays) {
      SCOPED_TRACE(std::string(row.why) + ", " + way_name(way));
      EXPECT_EQ(run_row(row, way), row.expected);
    }
  }
}

TEST(Batch, WhatTheWalksLeftOutIsNamedInEveryResult) {
  // Notes from the folder walks are not inputs: they are listed by the name given here and come
  // after the items' own names. The sentence about chosen folders is added when everything found
  // was written ("ww"), but not to the tool's partial message ("wf") or to a batch of skips
  // ("ss").
  const std::vector<tools::input_discovery::LeftOutNote> left_out = {{"Docs", "Too deep."}, {"Docs/locked", "Unreadable."}};
  const std::vector<Row> rows = {
      {"ww", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Done. Some files in the chosen folders were left out.' n=2 names=0.out,1.out, skipped=Docs,Docs/locked, "
       "pending= bytes=20/10 lists=2 partial reasons=Too deep.,Unreadable.,",
       "everything found was done: still partial, and the sentence says so"},
      {"wf", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Some left out.' n=1 names=0.out, skipped=1.in,Docs,Docs/locked, pending= bytes=10/5 lists=1 partial "
       "reasons=why 1,Too deep.,Unreadable.,",
       "a failure too: the tool's partial sentence, the failed file first"},
      {"ss", tools::batch::Sizes::none, true, "",
       "ok 'Done.' n=0 names= skipped=0.in,1.in,Docs,Docs/locked, "
       "pending= bytes=0/0 lists=0 partial reasons=why 0,why 1,Too deep.,Unreadable.,",
       "a batch of skips that left files out is partial, each named with its reason"},
      {"ff", tools::batch::Sizes::per_file, true, "None worked.",
       "failed 'None worked.' n=0 names= skipped=0.in,1.in,Docs,Docs/locked, pending= bytes=0/0 lists=0 "
       "reasons=why 0,why 1,Too deep.,Unreadable.,",
       "a failure still names what was left out"},
      {"wc", tools::batch::Sizes::per_file, true, "None worked.",
       "cancelled 'You stopped this task before it finished.' n=1 names=0.out, skipped=Docs,Docs/locked, "
       "pending=1.in, bytes=10/5 lists=1 reasons=Too deep.,Unreadable.,",
       "a cancelled result lists them as it lists skips"},
  };
  for (const Row& row : rows) {
    for (Way way : kWays) {
      SCOPED_TRACE(std::string(row.why) + ", " + way_name(way));
      EXPECT_EQ(run_row(row, way, left_out), row.expected);
    }
  }
}

TEST(Batch, InputsThePlanCouldNotTakeFailAsItemsDo) {
  // The second reason is a single space, which must count as no reason and be replaced by the
  // batch's own sentence. The full paths given here come out as bare file names.
  const std::vector<tools::batch::NotTaken> not_taken = {{"/in/bad.mp3", "Unreadable."}, {"/in/odd.mp3", " "}};
  const std::vector<Row> rows = {
      {"ww", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Some left out.' n=2 names=0.out,1.out, skipped=bad.mp3,odd.mp3, pending= bytes=20/10 lists=2 partial "
       "reasons=Unreadable.,This file could not be processed.,",
       "the rest done: partial, each named with its reason (a blank one gets a sentence)"},
      {"wf", tools::batch::Sizes::per_file, true, "None worked.",
       "ok 'Some left out.' n=1 names=0.out, skipped=bad.mp3,odd.mp3,1.in, pending= bytes=10/5 lists=1 partial "
       "reasons=Unreadable.,This file could not be processed.,why 1,",
       "named before the planned inputs' failures"},
      {"", tools::batch::Sizes::totals, false, "None worked.",
       "failed 'None worked.' n=0 names= skipped=bad.mp3,odd.mp3, pending= bytes=0/0 lists=0 "
       "reasons=Unreadable.,This file could not be processed.,",
       "nothing planned: the tool's sentence, with each named"},
  };
  for (const Row& row : rows) {
    for (Way way : kWays) {
      SCOPED_TRACE(std::string(row.why) + ", " + way_name(way));
      // Starts at a value no count can have, so a result that was never copied out can't pass for
      // a right one.
      int32_t discovered = -1;
      EXPECT_EQ(run_row(row, way, {}, not_taken, &discovered), row.expected);
      // Inputs the plan could not take still count as found: "ww" gives 2 + 2 = 4, and the row
      // with no items gives 0 + 2 = 2.
      EXPECT_EQ(discovered, static_cast<int32_t>(row.items.size() + not_taken.size())) << "they were found";
    }
  }
}

// With the flag already up, neither way may call an item even once, and every input must come back
// as pending. The callbacks would answer `Failed`, so an item that did run would also change the
// lists.
TEST(Batch, AFlagRaisedBeforeAnItemStartsItNot) {
  run_recorder::Recorder recorder;
  recorder.cancel->store(true);
  Batch beside({"/in/a.wav", "/in/b.wav"});
  // Atomic because the work may run on a lane's thread while the test's own thread reads it
  // afterwards.
  std::atomic<bool> worked{false};
  beside.run_side_by_side(recorder.context(), 2, [&](std::size_t, const RunContext&) -> Step {
    worked = true;
    return tools::batch::Failed{};
  });
  EXPECT_FALSE(worked) << "side by side";
  EXPECT_EQ(beside.result({}).pending_input_names, (std::vector<std::string>{"a.wav", "b.wav"}));

  Batch batch({"/in/a.wav", "/in/b.wav"});
  bool ran = false;
  batch.run(recorder.context(), [&](std::size_t) -> Outcome {
    ran = true;
    return tools::batch::Failed{};
  });
  EXPECT_FALSE(ran);
  test_support::ScopedTempDir out;
  const std::string folder = out.path().string();
  // The folder given here exists, and a cancelled result keeps both paths. An output path that
  // isn't on disk is answered as empty instead, as the last test shows.
  const tools::run::RunResult result = batch.result({.output_path = folder, .output_root = folder});
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.pending_input_names, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(result.output_path, folder);
  EXPECT_EQ(result.output_root, folder);
  EXPECT_EQ(result.files_discovered, 2);
}

// Three items at once whose work ends last first: each still ends in plan
// order, its reports reach the job on the job's thread in that order, with
// the saving of the items before it, and what an item reported while it
// waited for its turn is its first report and its newest.
TEST(Batch, SideBySideItemsEndInPlanOrderWhicheverWorkEndsFirst) {
  test_support::ScopedTempDir out;
  run_recorder::Recorder recorder;
  const std::thread::id job_thread = std::this_thread::get_id();
  // Atomic because, if the rule were broken, the hook would be setting it from a lane's thread.
  std::atomic<bool> reports_elsewhere{false};
  recorder.hook = [&](const job::JobProgress&, std::atomic<bool>&) {
    if (std::this_thread::get_id() != job_thread) reports_elsewhere = true;
  };
  Batch batch({"/in/0.in", "/in/1.in", "/in/2.in"});
  Board board;
  // Guards `ends` and `work_threads`, which the items' callbacks fill.
  std::mutex mutex;
  std::vector<std::size_t> ends;
  std::set<std::thread::id> work_threads;
  batch.run_side_by_side(recorder.context(), 3, [&](std::size_t i, const RunContext& item) -> Step {
    {
      std::lock_guard lock(mutex);
      work_threads.insert(std::this_thread::get_id());
    }
    board.mark("started " + number(i));
    // All three items are held here until each has started, so no lane can take a second one. That
    // makes the count of three distinct threads below certain and not a matter of luck.
    EXPECT_TRUE(board.wait_for({"started 0", "started 1", "started 2"})) << "the items run at once";
    // Chains the ends backwards: item 1 waits for item 2 and item 0 for item 1, so the work ends
    // in the order 2, 1, 0. Item 2 waits for nobody, otherwise the chain could not begin.
    if (i < 2) EXPECT_TRUE(board.wait_for({"worked " + number(i + 1)}));
    job::JobProgress report = job::make_progress("item " + number(i), 0.1f);
    report.completed_files = static_cast<uint32_t>(i);
    // A value the batch has to overwrite with the bytes saved so far. If it passed the item's own
    // figure on, the lines below would read "saved=-1".
    report.bytes_saved = -1;
    for (float step : {0.1f, 0.2f, 0.3f}) {
      report.progress = step;
      item.report(report);
    }
    // Posted after the reports, so by the time item 0 sends its first one, items 1 and 2 have sent
    // all of theirs and are waiting for their turns.
    board.mark("worked " + number(i));
    return tools::batch::Finish([&, i](const RunContext& job) -> Outcome {
      {
        std::lock_guard lock(mutex);
        ends.push_back(i);
      }
      // Reported from inside the turn through the job's own context, so it must follow the item's
      // held-back reports and carry the same saving as they do.
      job::JobProgress placed = job::make_progress("placed " + number(i), 0.4f);
      placed.bytes_saved = -1;
      job.report(placed);
      const fs::path written = out.path() / (number(i) + ".out");
      test_support::write_file(written, "x");
      // Each saves ten bytes more than the one before it.
      return tools::batch::Written{written, 100, 100 - 10 * static_cast<int64_t>(i + 1)};
    });
  });
  EXPECT_EQ(ends, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(work_threads.size(), 3u);
  EXPECT_FALSE(work_threads.count(job_thread)) << "the work ran on lanes of its own";
  EXPECT_FALSE(reports_elsewhere) << "every report reached the job on its own thread";
  EXPECT_EQ(batch.result({}).file_names, (std::vector<std::string>{"0.out", "1.out", "2.out"}));

  // The first item's reports went out as they came; the others waited.
  std::vector<std::string> lines;
  for (const job::JobProgress& report : recorder.reports()) {
    // -2 stands for a report with no saving at all, which keeps it apart from the -1 the items put
    // in.
    std::string line = report.message + " " + util::number_text(report.progress) + " saved=" +
                       std::to_string(report.bytes_saved.value_or(-2));
    // Drops the 0.2 report of item 0 alone, since its reports aren't held back. The same step from
    // item 1 or 2 stays in and would fail the comparison, because a waiting item keeps just its
    // first and newest report.
    if (report.message == "item 0" && report.progress > 0.1f && report.progress < 0.3f) continue;
    lines.push_back(line);
  }
  // The savings are 100 - 90 = 10, 100 - 80 = 20 and 100 - 70 = 30. Each item's lines show the sum
  // of those before it: 0 for item 0, 10 for item 1, and 10 + 20 = 30 for item 2. Its own saving
  // is not yet in its "placed" line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "item 0 0.1 saved=0", "item 0 0.3 saved=0", "placed 0 0.4 saved=0",
                       "item 1 0.1 saved=10", "item 1 0.3 saved=10", "placed 1 0.4 saved=10",
                       "item 2 0.1 saved=30", "item 2 0.3 saved=30", "placed 2 0.4 saved=30"}));
}

// The user cancels while two items run: the one that had its file ready is
// never given a name, its file goes, and the batch answers every input as
// pending; the items' own flag is raised for them.
TEST(Batch, ACancelWhileTwoItemsRunEndsTheBatchThere) {
  test_support::ScopedTempDir out;
  run_recorder::Recorder recorder;
  Batch batch({"/in/0.in", "/in/1.in", "/in/2.in"});
  Board board;
  std::atomic<bool> named{false};
  fs::path staged_path;
  batch.run_side_by_side(recorder.context(), 2, [&](std::size_t i, const RunContext& item) -> Step {
    board.mark("started " + number(i));
    if (i == 1) {
      EXPECT_TRUE(board.wait_for({"started 0", "started 1"})) << "the items run at once";
      // Shared so that the `Finish` keeps the staged file alive after the work has returned. When
      // the batch drops that `Finish` without running it, the last owner goes and the file is
      // removed with it.
      auto staged = std::make_shared<tools::workspace::StagedFile>();
      EXPECT_TRUE(staged->create(out.path(), ".batch-test-", "out").ok());
      // Kept outside the item, so the test can look for the file once the batch has let go of it.
      staged_path = staged->path();
      board.mark("ready 1");
      return tools::batch::Finish([&, staged](const RunContext&) -> Outcome {
        named = true;
        return tools::batch::Written{staged->path(), 1, 1};
      });
    }
    if (i == 0) {
      // The cancel waits until item 1 has its file staged. Raised any earlier, it could end item 1
      // before there was a file to clean up.
      EXPECT_TRUE(board.wait_for({"started 1", "ready 1"}));
      // This raises the job's flag. The wait that follows looks at the item's own context, so it
      // passes only if the batch hands the cancel on.
      recorder.cancel->store(true);
    }
    // Item 2 gets here as well if a lane becomes free for it before the cancel. Whether it starts
    // or not, it ends up pending.
    EXPECT_TRUE(wait_for_cancel(item)) << "item " << i << " was never told";
    return tools::batch::Cancelled{};
  });
  EXPECT_FALSE(named) << "no file is named after the cancel";
  EXPECT_FALSE(fs::exists(staged_path)) << "the ready file went with the batch";
  const tools::run::RunResult result = batch.result({});
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.output_count, 0);
  EXPECT_EQ(result.pending_input_names, (std::vector<std::string>{"0.in", "1.in", "2.in"}));
}

// An item that ends the job stops the work of the items after it, never of
// those before it: they end as they would have one at a time.
TEST(Batch, AStopEndsTheWorkOfTheItemsAfterItOnly) {
  test_support::ScopedTempDir out;
  run_recorder::Recorder recorder;
  Batch batch({"/in/0.in", "/in/1.in", "/in/2.in", "/in/3.in"});
  Board board;
  batch.run_side_by_side(recorder.context(), 3, [&](std::size_t i, const RunContext& item) -> Step {
    board.mark("started " + number(i));
    if (i == 0) {
      // Its work ends only after the item after it has answered its stop.
      EXPECT_TRUE(board.wait_for({"stopped 1"}));
      // Runs although item 1 has already stopped the job, because item 0 comes earlier in the
      // plan. Its file has to be in the result.
      return tools::batch::Finish([&](const RunContext&) -> Outcome {
        const fs::path written = out.path() / "0.out";
        test_support::write_file(written, "x");
        return tools::batch::Written{written, 10, 5};
      });
    }
    if (i == 1) {
      // Waiting for item 2 makes sure there is work in progress after the stop for the batch to
      // call off.
      EXPECT_TRUE(board.wait_for({"started 0", "started 2"})) << "the items run at once";
      board.mark("stopped 1");
      return tools::batch::Stopped{"Stopped here."};
    }
    // Reached by item 2, and by item 3 if a lane takes it before the stop. Nobody raises the job's
    // flag in this test, so the signal can come only from the batch.
    EXPECT_TRUE(wait_for_cancel(item)) << "item " << i << " was never told";
    return tools::batch::Cancelled{};
  });
  // Items 2 and 3 are pending, but the `Cancelled` they may answer must not make the batch a
  // cancelled one. With 0.out written, the stop leaves a partial success.
  EXPECT_EQ(summary_of(batch.result({.message = "Done.", .partial_message = "Some left out."})),
            "ok 'Some left out.' n=1 names=0.out, skipped=1.in, pending=2.in,3.in, bytes=10/5 lists=1 partial "
            "reasons=Stopped here.,");
}

// What an item's work throws comes out of the batch on the job's thread, in
// that item's turn, after the items before it have ended.
TEST(Batch, WhatAnItemsWorkThrowsReachesTheJobInItsTurn) {
  run_recorder::Recorder recorder;
  Batch batch({"/in/0.in", "/in/1.in"});
  std::atomic<bool> first_ended{false};
  EXPECT_THROW(batch.run_side_by_side(recorder.context(), 2,
                                      [&](std::size_t i, const RunContext&) -> Step {
                                        // Item 1 doesn't wait for item 0, so it may throw first.
                                        // The batch must hold the exception until item 0 has had
                                        // its turn, which `first_ended` shows.
                                        if (i == 1) throw std::runtime_error("broken");
                                        return tools::batch::Finish([&](const RunContext&) -> Outcome {
                                          first_ended = true;
                                          return tools::batch::Skipped{"Nothing to do."};
                                        });
                                      }),
               std::runtime_error);
  EXPECT_TRUE(first_ended);
}

// One lane (or a system that gives no thread) runs everything on the job's
// thread, with the same reports.
TEST(Batch, OneLaneRunsEveryItemOnTheJobsThread) {
  run_recorder::Recorder recorder;
  Batch batch({"/in/0.in", "/in/1.in"}, tools::batch::Sizes::none);
  const std::thread::id job_thread = std::this_thread::get_id();
  // Filled without a lock, which is sound only while every call happens on one thread, the very
  // thing this test checks.
  std::vector<bool> here;
  batch.run_side_by_side(recorder.context(), 1, [&](std::size_t i, const RunContext& item) -> Step {
    here.push_back(std::this_thread::get_id() == job_thread);
    job::JobProgress report = job::make_progress("item " + number(i), 0.5f);
    report.bytes_saved = -1;
    item.report(report);
    return tools::batch::Finish([&](const RunContext&) -> Outcome {
      here.push_back(std::this_thread::get_id() == job_thread);
      return tools::batch::Skipped{"Nothing to do."};
    });
  });
  // Two items with two entries each, one from the work and one from the turn.
  EXPECT_EQ(here, (std::vector<bool>{true, true, true, true}));
  // The -1 put in by the items becomes 0, because skipped items save nothing.
  EXPECT_EQ(run_recorder::lines_of(recorder.reports()),
            (std::vector<std::string>{"'item 0' 0.5 saved=0", "'item 1' 0.5 saved=0"}));
}

// A batch's outputs beside inputs in two folders: the result's folder holds
// them all, and a tool is told when its planned one does not.
TEST(Batch, TheOutputRootHoldsEveryWrittenOutput) {
  test_support::ScopedTempDir work;
  const fs::path a = work.path() / "pick" / "a";
  const fs::path b = work.path() / "pick" / "b";
  struct Row {
    std::vector<fs::path> written;
    std::string planned;
    std::string root;
    // How many different folders the outputs lie in: two files in `a` count as 1, one in `a` and
    // one in `a/deeper` as 2.
    std::size_t count;
    // Whether every output lies in the planned folder or below it. With no planned folder this is
    // false, and the root comes from the outputs alone.
    bool planned_holds;
    const char* why;
  };
  const std::string pick = (work.path() / "pick").string();
  const std::vector<Row> rows = {
      {{a / "1.out", a / "2.out"}, a.string(), a.string(), 1, true, "one folder: the planned one"},
      {{a / "1.out", a / "deeper" / "2.out"}, a.string(), a.string(), 2, true, "a folder below the planned one"},
      {{a / "1.out", b / "2.out"}, a.string(), pick, 2, false, "two folders side by side: the one that holds both"},
      {{a / "1.out", b / "2.out"}, "", pick, 2, false, "no planned folder"},
      {{}, a.string(), a.string(), 0, true, "nothing written: the planned folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (std::size_t i = 0; i < row.written.size(); ++i) inputs.push_back("/in/" + std::to_string(i) + ".in");
    // The files must be there before the run, because a `Written` whose path isn't on disk is
    // counted as a failure and would not affect the root.
    for (const fs::path& file : row.written) test_support::write_file(file, "x");
    run_recorder::Recorder recorder;
    Batch batch(inputs);
    batch.run(recorder.context(), [&](std::size_t i) -> Outcome { return tools::batch::Written{row.written[i], 1, 1}; });
    const tools::batch::WrittenFolders where = batch.written_folders(row.planned);
    EXPECT_EQ(where.root, row.root);
    EXPECT_EQ(where.count, row.count);
    EXPECT_EQ(where.planned, row.planned_holds);
    // The planned folder goes in and the common one comes out: with outputs in `a` and `b` and `a`
    // planned, the result names `pick`.
    EXPECT_EQ(batch.result({.output_root = row.planned}).output_root, row.root) << "the result names that folder";
    // Clears the outputs for the next row, after the checks that may need them on disk. For the
    // row that writes nothing the folder doesn't exist, which `remove_all` accepts.
    fs::remove_all(work.path() / "pick");
  }
}

TEST(Batch, AnOutputPathThatWasNeverWrittenIsNotAnswered) {
  run_recorder::Recorder recorder;
  test_support::ScopedTempDir out;
  Batch batch({"/in/a.pdf"}, tools::batch::Sizes::none);
  batch.run(recorder.context(), [&](std::size_t) -> Outcome { return tools::batch::Skipped{"Already unlocked."}; });
  // The folder is new and the one item skips, so nothing ever creates this path.
  const std::string never = (out.path() / "a.pdf").string();
  const tools::run::RunResult result = batch.result({.message = "Done.", .output_path = never});
  EXPECT_TRUE(result.ok);
  // The path is dropped although the run is ok, so a caller isn't pointed at a file that doesn't
  // exist.
  EXPECT_EQ(result.output_path, "");
  EXPECT_EQ(result.skipped_reasons, (std::vector<std::string>{"Already unlocked."}));
}

}  // namespace
