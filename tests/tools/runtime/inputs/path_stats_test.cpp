#include "tools/runtime/inputs/path_stats.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using test_support::write_file;

TEST(StatPaths, AddsOnlyRegularFiles) {
  ScopedTempDir temp;
  write_file(temp.path() / "ten.bin", std::string(10, 'x'));
  write_file(temp.path() / "seven.bin", std::string(7, 'x'));
  write_file(temp.path() / "folder" / "inside.bin", std::string(100, 'x'));
  fs::create_symlink(temp.path() / "seven.bin", temp.path() / "link.bin");
  fs::create_symlink(temp.path() / "folder", temp.path() / "link-folder");
  fs::create_symlink(temp.path() / "gone", temp.path() / "dangling");

  struct Row {
    std::vector<fs::path> paths;
    uint64_t bytes;
    const char* why;
  } rows[] = {
      {{}, 0, "an empty list"},
      {{temp.path() / "ten.bin", temp.path() / "folder", temp.path() / "missing"}, 10,
       "a folder and a missing path add nothing"},
      {{temp.path() / "link.bin"}, 7, "links are followed"},
      {{temp.path() / "link-folder", temp.path() / "dangling", "/dev/null"}, 0,
       "link to a folder, dangling link and a device add nothing"},
      {{temp.path() / "ten.bin", temp.path() / "ten.bin"}, 20, "a path listed twice counts twice"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tools::path_stats::stat_paths(row.paths), row.bytes);
  }
}

}  // namespace
