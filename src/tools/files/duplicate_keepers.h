#pragma once
/// Keeper choice and what the groups come to: which copy of a group stays,
/// what the others would reclaim, and the scan's answer to the page.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/files/duplicate_finder.h"

namespace tools::duplicate_finder {

/// Every name of `file`: its path, then its other names.
std::vector<std::string> names_of(const ScannedFile& file);

/// The bytes removing every name of `file` the walk found would free: its
/// size when no other name keeps its data (by its link count), else 0.
int64_t bytes_freed_by_removing(const ScannedFile& file);

/// A successful outcome with these texts and nothing else set.
run::RunResult success_result(std::string message, std::string summary);

/// `value` as a signed 32-bit count, at most its largest value.
int32_t clamp_count(int64_t value);

}  // namespace tools::duplicate_finder
