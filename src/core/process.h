#pragma once
/// The only place where the core starts another program: a waited run for
/// short calls, a streamed cancellable run for helper runs inside a job, a
/// detached start for programs that outlive us, and the search-path look-up
/// that finds what a run would start. Helpers of the first two, and
/// everything they start, never outlive the program: each runs under a guard
/// process of ours that ends the helper's whole tree when the run ends or the
/// program dies. The guard's word that it started the helper is waited for
/// as the run is, under its cancel flag and time limit, and for 5 s at most
/// (a guard stopped from outside is woken after 3): a guard still silent
/// then is killed, and the start fails with ETIMEDOUT.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace process {

namespace fs = std::filesystem;

/// A job's shared cancel flag; null means the run cannot be cancelled.
/// Raised with a release store by another thread, read here with acquire loads.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

/// How long a version probe of a system helper may take before it is killed.
inline constexpr std::chrono::milliseconds kVersionProbeTimeLimit{10'000};

/// One call of one program. Arguments are native byte strings handed over
/// one each, exactly as given: no shell, no quoting, no splitting.
struct ProcessRequest {
  /// A path, or a bare name (no "/") looked up on the search path at start.
  fs::path program;
  std::vector<std::string> args;
  /// The child's working folder; absent means it inherits the core's.
  std::optional<fs::path> cwd;
  /// One descriptor of ours (above the standard streams, opened close-on-exec)
  /// that the child keeps open under the same number, so it can read a secret
  /// as "/dev/fd/N"; every other descriptor stays out of the child. Waited and
  /// streamed runs only; a detached start refuses it.
  std::optional<int> inherited_fd;

  /// A request with no arguments and no working folder.
  explicit ProcessRequest(fs::path program_path) : program(std::move(program_path)) {}

  /// Appends a copy of one argument and hands the request back, so a command
  /// line is one chained expression.
  ProcessRequest& arg(std::string_view value) & {
    args.emplace_back(value);
    return *this;
  }
  ProcessRequest&& arg(std::string_view value) && {
    args.emplace_back(value);
    return std::move(*this);
  }
  /// Appends a path argument as `path_argument` words it.
  ProcessRequest& arg_path(const fs::path& path) &;
  ProcessRequest&& arg_path(const fs::path& path) &&;
};

/// A path as one argument: its native bytes (never re-encoded text). A
/// relative path that begins with "-" is made absolute first, so a helper
/// cannot read it as an option.
std::string path_argument(const fs::path& path);

/// What a run keeps of each output stream: its first `kKeptHeadBytes` and
/// its last `kKeptTailBytes` (from a line's start), with the line
/// "[... N bytes left out ...]" between them when the stream was longer.
inline constexpr std::size_t kKeptHeadBytes = 2u << 20;
inline constexpr std::size_t kKeptTailBytes = 6u << 20;
/// The longest line a streamed run hands on whole: of a longer one, the
/// first `kKeptLineBytes` are handed on and kept, followed by
/// " [... N bytes of this line left out ...]", and the rest is not held.
inline constexpr std::size_t kKeptLineBytes = 4u << 20;

/// The answer of a waited run. Both texts are the stream decoded as UTF-8,
/// each invalid sequence replaced by U+FFFD, and kept as `kKeptHeadBytes`
/// says.
struct ProcessOutput {
  std::string stdout;
  std::string stderr;
  /// Standard output was longer than what is kept: `stdout` is not all of
  /// it, and never to be read as a whole answer.
  bool stdout_cut = false;
  /// The exit status when the program ended by itself; absent when a signal
  /// ended it.
  std::optional<int32_t> code;
  /// The time limit passed: the program was killed, both texts are empty and
  /// `code` is absent.
  bool timed_out = false;
};

/// The answer of a streamed run. Each text is the lines read from that
/// stream, each followed by one line feed (the last one too), without
/// trailing carriage returns; invalid UTF-8 in a line is replaced by U+FFFD.
/// Both are kept as `kKeptHeadBytes` and `kKeptLineBytes` say.
struct ProcessStreamResult {
  std::string stdout;
  std::string stderr;
  /// Standard output was longer than what is kept, or held a line longer
  /// than `kKeptLineBytes`: `stdout` is not all of it, and never to be read
  /// as a whole answer.
  bool stdout_cut = false;
  /// The exit status when the program ended by itself; absent when a signal
  /// ended it, and always absent when `cancelled` or `timed_out` is set.
  std::optional<int32_t> code;
  /// The signal that ended the program by itself (not our cancel or time
  /// limit); absent otherwise.
  std::optional<int32_t> signal;
  /// The run was stopped through the cancel flag.
  bool cancelled = false;
  /// The run was stopped because its time limit passed (as on a cancel).
  bool timed_out = false;
};

/// Called on the calling thread with each standard-error line, in order,
/// without its line end (a line cut at `kKeptLineBytes` says so at its end),
/// before the line joins the collected text.
using LineHook = std::function<void(const std::string& line)>;

/// Starts the program with standard input from /dev/null, in its own session
/// and process group and set to die with us, reads both pipes to their end
/// and waits for it. The run is over when the program has exited: the pipes
/// are read for at most 2 s more, then whatever it left holding them is
/// ended with its tree, and the program's own status and output are the
/// answer; ending the tree is waited for a few seconds at most. A start
/// failure is the system's error (`util::system_error`; see
/// `start_refused_by_system`); any exit status is an answer. With a time limit,
/// a program still running when it passes is killed with its process group
/// and answered with `timed_out` and empty texts. Blocks the calling thread;
/// safe to call from several threads at once.
util::Result<ProcessOutput> run_process_capture(
    const ProcessRequest& request,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

/// Starts the program (standard input from /dev/null, in its own session and
/// process group, set to die with us) and reads its output line by line until both
/// streams end and the program has exited, or for at most 2 s after its exit
/// (as for a waited run). The cancel flag is checked at least every 100 ms; when
/// it is raised the whole process group is killed and the child reaped, and
/// the lines read so far are answered with `cancelled`. A time limit stops
/// the run the same way and answers `timed_out`. A start failure is the
/// system's error. Blocks the calling thread; safe to call from several
/// threads at once.
util::Result<ProcessStreamResult> run_process_stream(
    const ProcessRequest& request,
    const LineHook& on_stderr_line,
    const CancelFlag& cancel,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

/// `run_process_stream` with a hook for standard-output lines too, for
/// helpers that print their progress there. Both hooks run on the calling
/// thread, each stream's lines in their order.
util::Result<ProcessStreamResult> run_process_stream_both(
    const ProcessRequest& request,
    const LineHook& on_stdout_line,
    const LineHook& on_stderr_line,
    const CancelFlag& cancel,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

/// `run_process_stream_both` for an answer read as it comes: each
/// standard-output line goes to `on_stdout_line` and none is kept, so an
/// answer of any length holds at most one line at a time. `stdout` stays
/// empty; `stdout_cut` then says only that a line longer than
/// `kKeptLineBytes` was handed on cut.
util::Result<ProcessStreamResult> run_process_stream_handing_on(
    const ProcessRequest& request,
    const LineHook& on_stdout_line,
    const LineHook& on_stderr_line,
    const CancelFlag& cancel,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

/// How a detached start went within its wait.
struct DetachedStart {
  /// The program ended within the wait.
  bool exited = false;
  /// Its exit status when it ended by itself; absent when a signal ended it
  /// or it is still running.
  std::optional<int32_t> code;
};

/// Starts the program detached from us: its own session, standard input,
/// output and error on /dev/null, none of our descriptors. Waits at most
/// `wait_limit` for it to end; one still running then is left running and
/// is reaped in the background when it ends, so it never becomes a zombie
/// and nothing here waits for what it starts. A start failure is the
/// system's error. Blocks the calling thread for at most `wait_limit`.
util::Result<DetachedStart> start_detached(const ProcessRequest& request, std::chrono::milliseconds wait_limit);

/// Orders the guard of every helper that a waited or streamed run of this
/// process has started and not yet reaped to kill the helper's whole tree
/// (what it started too, in any group or session); it does not wait for
/// them. Each guard also ends its tree by itself when this process dies,
/// however it dies. Runs by itself at `exit`; a program that leaves through
/// `_exit` calls it first. The runs that own the helpers answer as if the
/// helpers had been killed from outside. Any thread.
void end_running_helpers();

/// The most bytes that one output stream of one run has held at once (kept
/// text and an unfinished line), over every waited and streamed run of this
/// process so far: the bounds above hold it, whatever a helper prints. For
/// tests and diagnostics; any thread.
std::size_t most_output_bytes_held();

/// The line without any carriage returns at its end (others stay).
std::string_view strip_carriage_return(std::string_view line);

/// True when `error`, from a start, says the system refused to make another
/// process (too many run, EAGAIN, or memory is short, ENOMEM) rather than
/// anything about the program; the error's message is then a sentence
/// saying so.
bool start_refused_by_system(const util::Error& error);

/// The file a run of `program` would start, found as the runner finds it (a
/// bare name in each folder of PATH in turn): the first executable regular
/// file, or none.
std::optional<std::filesystem::path> program_on_search_path(const std::filesystem::path& program);

}  // namespace process
