#pragma once
/// The guard each helper runs under, as far as it runs in the guard process
/// itself (see posix_process.cpp for the core's side). Everything here is
/// async-signal-safe and allocates nothing. The same code is built into the
/// core, for a guard that is a fork of the core, and on its own as a small
/// static program, the guard the core starts when it can: a fork of a large
/// process costs milliseconds and holds a copy of all of its memory for as
/// long as the helper runs.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace process::guard {

/// What a guard tells the core on its report pipe, one message at a time.
struct GuardMessage {
  enum Kind : int32_t {
    Started = 1,
    CannotStart = 2,
    Ended = 3,
    /// Only from the core's own child before it becomes the guard program:
    /// that program could not be started.
    CannotRunGuard = 4,
  };
  int32_t kind = 0;
  /// Started: the helper's pid; CannotStart, CannotRunGuard: the errno;
  /// Ended: the helper's wait status.
  int32_t value = 0;
};

/// Everything a helper's start needs, made before the guard exists. The
/// strings belong to whoever made the plan.
struct ExecPlan {
  /// Files to try in order: the program itself, or each search-path entry.
  const char* const* candidates = nullptr;
  size_t candidate_count = 0;
  /// The helper's arguments, its name first, ending with a null.
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  /// The helper's working folder, or null for the guard's own.
  const char* cwd = nullptr;
  /// The core, whose death ends the guard's helper.
  pid_t parent = 0;
  int out_fd = -1;
  int err_fd = -1;
  int inherited_fd = -1;
  /// Descriptors at or above this are not looked at when closing by hand.
  int max_fd = 0;
  // The guard's own ends: the lifeline's read end and the report to the core.
  int lifeline_fd = -1;
  int guard_report_fd = -1;
  /// Set by the guard: the pipe on which the helper's start reports a failure.
  int report_fd = -1;
  /// Set by the guard: "/proc/self/task/<pid>/children".
  char children_path[64] = {};
};

/// The guard: starts the helper of `plan`, tells the core, and ends the
/// helper's whole tree, reaped, when the lifeline ends or carries a byte (the
/// core died or stopped the run) or the guard is told to end by SIGTERM;
/// tells the core the helper's wait status when it has ended. Runs with every
/// signal blocked; never returns.
[[noreturn]] void run_guard(ExecPlan& plan);

/// How many arguments of the guard program come before the candidates.
inline constexpr int kProgramFixedArguments = 9;

}  // namespace process::guard
