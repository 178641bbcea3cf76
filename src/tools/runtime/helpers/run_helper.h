#pragma once
/// The one call through which a tool runs a helper program by its catalog
/// name during a job.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tools::run {

/// The answer of `run_helper`: exactly one of three.
struct HelperRunOutcome {
  enum class Kind {
    /// The helper ran and ended by itself with status 0.
    Ok,
    /// The cancel flag was raised before the start or while the helper ran.
    Cancelled,
    /// Not ready, not started, another status or a signal; see `message`.
    Failed,
  };

  Kind kind = Kind::Ok;
  /// For `Failed` only: the sentence meant for the user.
  std::string message;
  /// For `Failed` only: the helper itself is missing or broken (not ready,
  /// not startable, or its launcher could not find what it runs: status 126
  /// or 127), so the failure says nothing about the files it was given.
  bool helper_fault = false;
  /// For `Failed` only: the helper ran past its time limit and was ended.
  bool timed_out = false;
  /// For `Failed` only: the helper could not be started, and `message` is
  /// `start_failure_sentence`'s (a `helper_fault`).
  bool not_started = false;
  /// For `Failed` only: `message` is this program's whole sentence about the
  /// helper (not ready, not startable, a PDF checker that is missing or
  /// broken), which says all there is and blames no file: it is shown as it
  /// is (a `helper_fault`).
  bool says_all = false;
  /// For `Failed` only: a write found no room, and `message` is
  /// `write_failure::kDiskFullMessage`.
  bool no_room = false;
  /// For `Failed` only: the PDF the helper wrote came out missing or cut
  /// short while its folder had room, and `message` is `kPdfOutputCutShort`.
  bool cut_short = false;

  static HelperRunOutcome ok() { return {Kind::Ok, {}}; }
  static HelperRunOutcome cancelled() { return {Kind::Cancelled, {}}; }
  static HelperRunOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  bool is_ok() const { return kind == Kind::Ok; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  bool is_failed() const { return kind == Kind::Failed; }
};

/// The file to start for helper `name` ("ffmpeg", "qpdf", ...), found as
/// `helper::ready_helper_program` finds it against the running program's
/// bundle and without starting anything, once per job (the job being the
/// owner of `job`, its cancel flag; without a flag, at each call); none when
/// it is not ready. Any thread.
std::optional<std::filesystem::path> find_helper(std::string_view name,
                                                 const std::shared_ptr<std::atomic<bool>>& job);

/// The sentence for helper `name`, the file `program`, that could not be
/// started (`error`, a start's error from `core/process`): "Helper '<name>'
/// could not be started. " and the runner's sentence when the system had no
/// process or memory to spare, else "Helper '<name>' could not be started: "
/// and the system's reason (where `program` is there but something it needs
/// to start is not, that is said too). It blames the helper, never the files
/// it was given. Any thread.
std::string start_failure_sentence(std::string_view name, const std::filesystem::path& program,
                                   const util::Error& error);

/// Finds helper `name` with `find_helper` (`cancel` being the job's flag),
/// refuses it when it is not ready, and runs that file with `args`
/// (native byte strings, one argument each; wrap paths in
/// `process::path_argument`) streamed and cancellable, discarding its
/// standard output. A cancel kills the helper's process group and reaps it
/// before this answers. A helper that cannot be started fails as the
/// helper's fault with `start_failure_sentence`. `on_stderr_line`, when given, gets
/// each line of the helper's standard error while it runs (on the calling
/// thread). Blocks the calling thread (a job's worker).
HelperRunOutcome run_helper(std::string_view name, std::vector<std::string> args,
                            const std::shared_ptr<std::atomic<bool>>& cancel,
                            const std::function<void(const std::string& line)>& on_stderr_line = {});

/// `run_helper` with a time limit: a helper still running when it passes is
/// killed with its process group, like on a cancel, and answered as failed
/// ("{} did not finish in time and was stopped.", `timed_out` set). `on_stdout_line`, when
/// given, gets each line of the helper's standard output; `working_folder`,
/// when given, is the folder the helper starts in (else the caller's).
HelperRunOutcome run_helper_within(std::string_view name, std::vector<std::string> args,
                                   const std::shared_ptr<std::atomic<bool>>& cancel,
                                   std::chrono::milliseconds time_limit,
                                   const std::function<void(const std::string& line)>& on_stdout_line = {},
                                   const std::optional<std::filesystem::path>& working_folder = std::nullopt);

/// The failure of a helper whose write found no room: "No space left..."
/// (`write_failure::kDiskFullMessage`), `no_room` set.
HelperRunOutcome no_room_failure();

}  // namespace tools::run
