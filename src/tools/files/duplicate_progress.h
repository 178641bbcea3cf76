#pragma once
/// What a duplicate run tells the page as it goes, and how it hears that it
/// was stopped.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "tools/files/duplicate_finder.h"

namespace tools::duplicate_finder {

/// True once the flag is raised; a null flag never is (the dry run).
inline bool is_cancelled(const std::shared_ptr<std::atomic<bool>>& cancel) {
  return cancel && cancel->load(std::memory_order_acquire);
}

/// Hands one report to `progress`, when there is one.
inline void report(const ProgressCallback& progress, job::JobProgress update) {
  if (progress) progress(std::move(update));
}

/// "Comparing files ({i+1}/{total})..." for the `i`-th collected file, whose
/// native path is `path`, shown as the current file.
job::JobProgress comparing_report(std::size_t i, std::size_t total, std::string_view path);

}  // namespace tools::duplicate_finder
