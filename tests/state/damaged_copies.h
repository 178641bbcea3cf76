#pragma once
/// Finding the damaged copies a state file left beside itself.

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace damaged_copies_test {

namespace fs = std::filesystem;

/// Every "<name>.damaged-YYYYMMDDThhmmssZ[-n]" beside `file`, sorted.
inline std::vector<fs::path> damaged_copies_of(const fs::path& file) {
  std::vector<fs::path> out;
  std::error_code ec;
  const std::regex name(std::regex_replace(file.filename().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        R"(\.damaged-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?)");
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    if (std::regex_match(entry.path().filename().string(), name)) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace damaged_copies_test
