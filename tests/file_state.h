#pragma once
/// Showing that a test left files alone: a file's bytes and modification time
/// before and after, and the sorted list of files below a folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace file_state_test {

/// The bytes and modification time of a file (mtime -1: it does not exist).
struct FileState {
  std::string bytes;
  int64_t mtime_ns = -1;
};

/// Reads the state of `path` now.
inline FileState file_state(const std::filesystem::path& path) {
  FileState state;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return state;
  state.bytes = test_support::read_file(path);
  state.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return state;
}

/// Fails the test when `path` changed since `before` was read.
inline void expect_untouched(const std::filesystem::path& path, const FileState& before) {
  const FileState now = file_state(path);
  EXPECT_EQ(now.mtime_ns, before.mtime_ns) << path;
  EXPECT_TRUE(now.bytes == before.bytes) << path << " changed";
}

/// Every file below `dir`, relative, sorted; stray workspaces show up by name.
inline std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    if (!it->is_directory()) out.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace file_state_test
