#pragma once
/// The one way the core starts threads of its own. A pool goes on with the
/// threads the system gives it (a process limit may refuse any of them), the
/// caller's own thread included, and never ends the process over a refusal; a
/// detached thread that cannot be had is an error value. Pool sizes come from
/// the processors this process may really use, not from the machine's count.

#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

namespace util {

/// The processors this process may run on: the CPUs of its affinity mask,
/// capped by the CPU quota ("cpu.max") of its cgroup v2 group and of every
/// group above it where one is set (a quota of 1.5 CPUs counts as 2); at
/// least 1. Reads the system each call; any thread.
unsigned usable_processors();

/// The same from given facts: `affinity` CPUs, the cgroup v2 tree mounted at
/// `cgroup_root`, and the text of /proc/self/cgroup. A missing or unreadable
/// quota file, or a text without a "0::" line, sets no cap.
unsigned usable_processors(unsigned affinity, const std::filesystem::path& cgroup_root,
                           std::string_view self_cgroup);

/// A pool's thread count: `requested` when not 0, else `usable_processors()`
/// but at most `cap` (at least 1).
unsigned pool_size(unsigned requested, unsigned cap);

/// Helper threads, joined when this ends. Owned by the thread that starts
/// them; `start` and `join` are not for several threads at once.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  /// Starts one more thread running `body`; false when the system refuses a
  /// thread (then `body` never runs).
  bool start(std::function<void()> body);
  /// Threads started so far.
  std::size_t started() const { return threads_.size(); }
  /// Waits for every started thread to end.
  void join();

 private:
  std::vector<std::thread> threads_;
};

/// Runs `body(t)` once for every t in [0, count): each t from 1 on its own
/// helper thread as far as the system gives them, t = 0 and every t whose
/// thread was refused on the calling thread; returns when all have ended.
/// Answers how many threads ran `body` (at least 1). A throwing `body` on a
/// helper thread ends the process, as any thread's would.
unsigned run_on_threads(unsigned count, const std::function<void(unsigned)>& body);

/// Starts `body` on a detached thread; the system's error when it refuses one
/// (then `body` never runs).
Status start_detached_thread(std::function<void()> body);

}  // namespace util
