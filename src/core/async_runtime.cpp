/*
 * Runs blocking tasks on detached threads that share one queue, with the queue, both thread counts
 * and the stop flag guarded by one mutex. A new task goes to an idle thread if there is one, else
 * to a new thread while the limit allows, else it waits for a busy one. Tasks and their loss
 * handlers run with the mutex released.
 */
#include "core/async_runtime.h"

#include <chrono>
#include <exception>

#include "util/worker_threads.h"

namespace async_runtime {

std::string lost_worker_description(const std::string& reason) {
  if (reason.empty()) return "The background task stopped before it finished.";
  return "The background task stopped before it finished: " + reason;
}

namespace {

// Nothing may be thrown out of here, since an exception leaving a detached thread would end the
// program.
void run_task(BlockingTask& task) {
  std::string reason;
  try {
    task.work();
    return;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  if (task.on_lost) {
    try {
      task.on_lost(lost_worker_description(reason));
    } catch (...) {
      // The fallback answer failing too leaves nothing more to say.
    }
  }
}

}  // namespace

// A limit of 0 becomes 1; otherwise tasks would be queued with no thread ever made to take them.
AsyncRuntime::AsyncRuntime(std::size_t max_threads, int idle_seconds)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_seconds_(idle_seconds) {}

AsyncRuntime::~AsyncRuntime() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [this] { return threads_ == 0; });
}

void AsyncRuntime::spawn_blocking(BlockingTask task) {
  std::string refusal;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      refusal = "the runtime is shutting down";
    } else {
      queue_.push_back(std::move(task));
      if (idle_ > 0) {
        wake_.notify_one();
        return;
      }
      if (threads_ >= max_threads_) return;  // a busy thread takes it next
      // Counted before the start so the destructor waits for the new thread too.
      ++threads_;
      util::Status started = util::start_detached_thread([this] { worker_loop(); });
      if (started) return;
      --threads_;
      if (threads_ > 0) return;  // a running thread takes it later
      // The mutex has been held since the push, so the last entry is still this task.
      task = std::move(queue_.back());
      queue_.pop_back();
      refusal = started.error().message;
    }
  }
  if (task.on_lost) task.on_lost(lost_worker_description(refusal));
}

void AsyncRuntime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      // The predicate is checked again on timeout, so a task queued at the last moment is still
      // taken.
      bool woke = wake_.wait_for(lock, std::chrono::seconds(idle_seconds_),
                                 [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    BlockingTask task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_task(task);
    lock.lock();
  }
  --threads_;
  // Notifying under the mutex keeps the destructor from finishing while the condition variable is
  // still in use.
  if (threads_ == 0) all_done_.notify_all();
}

}  // namespace async_runtime
