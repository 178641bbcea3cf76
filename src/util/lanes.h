#pragma once
/// The walks of one folder's sub-folders that run beside each other, one
/// lane each, under limits that a walk of them one after the other would
/// share. A lane's findings are only usable when the lanes before it left
/// room for all of them, so a lane stops once those before it have together
/// spent more than a limit allows.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace util {

/// `N` counted quantities (entries visited, files kept, ...), each with its
/// own limit. Any thread; lock-free.
template <std::size_t N>
class Lanes {
 public:
  using Counts = std::array<uint64_t, N>;

  /// `count` lanes, none spent yet.
  Lanes(std::size_t count, Counts limits) : spent_(count), stop_(count), limits_(limits) {}

  /// What lane `lane` has spent so far; stops it when the lanes before it
  /// are already past a limit.
  void publish(std::size_t lane, Counts spent) {
    for (std::size_t k = 0; k < N; ++k) spent_[lane][k].store(spent[k], std::memory_order_relaxed);
    if (before_spent(lane)) stop_[lane].store(true, std::memory_order_relaxed);
  }

  /// True once `publish` found the lane can no longer be used.
  bool stopped(std::size_t lane) const { return stop_[lane].load(std::memory_order_relaxed); }

  /// True once the lanes before `lane` have together spent more than a limit.
  bool before_spent(std::size_t lane) const {
    Counts sum{};
    for (std::size_t j = 0; j < lane; ++j) {
      for (std::size_t k = 0; k < N; ++k) {
        sum[k] += spent_[j][k].load(std::memory_order_relaxed);
        if (sum[k] > limits_[k]) return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::array<std::atomic<uint64_t>, N>> spent_;
  std::vector<std::atomic<bool>> stop_;
  Counts limits_;
};

}  // namespace util
