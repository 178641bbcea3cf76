/*
 * Keeps the largest size passed to `process::note_output_held` as one high-water mark for the
 * whole process.
 */
#include "output_held.h"

#include <atomic>

#include "core/process.h"

namespace {

std::atomic<std::size_t> most_held{0};

}  // namespace

namespace process {

void note_output_held(std::size_t held) {
  std::size_t most = most_held.load(std::memory_order_relaxed);
  // A failed exchange reloads `most`, so a larger value from another thread ends the loop.
  while (held > most && !most_held.compare_exchange_weak(most, held, std::memory_order_relaxed)) {
  }
}

}  // namespace process

namespace output_held {

std::size_t most_output_bytes_held() { return most_held.load(std::memory_order_relaxed); }

}  // namespace output_held
