#pragma once
/// The pool that runs the asynchronous commands' blocking work, off the UI
/// thread. Threads are made on demand up to a limit and retire when idle, so a
/// long download does not hold up a quick probe behind it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace async_runtime {

/// A task that ends by throwing counts as a lost worker; `on_lost` receives
/// the runtime's description of the loss.
struct BlockingTask {
  std::function<void()> work;
  std::function<void(const std::string& lost_description)> on_lost;
};

/// The description of a lost worker, built from what its task threw.
std::string lost_worker_description(const std::string& reason);

class AsyncRuntime {
 public:
  /// `max_threads` at least 1; idle threads end after `idle_seconds`.
  explicit AsyncRuntime(std::size_t max_threads = 32, int idle_seconds = 10);
  /// Waits for every queued and running task to end.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  /// Queues a task; any thread. Each task runs exactly once: `work`, and
  /// `on_lost` only when `work` throws. After shutdown began, `on_lost` runs
  /// at once on the calling thread.
  void spawn_blocking(BlockingTask task);

 private:
  void worker_loop();

  const std::size_t max_threads_;
  const int idle_seconds_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<BlockingTask> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace async_runtime
