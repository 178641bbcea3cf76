/*
 * Pins how paths are split, compared and turned into text. The split yields optionals, so a path
 * without a name differs from one whose extension is merely empty. Ordering, equality and the
 * prefix test work on whole components instead of raw bytes, which keeps the contents of a folder
 * together when a list is sorted.
 */
#include "util/path_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using util::fs::path;

TEST(PathParts, NameStemExtension) {
  struct Row {
    const char* in;
    std::optional<std::string> name, stem, ext;
    const char* why;
  } rows[] = {
      {"dir/report.pdf", "report.pdf", "report", "pdf", "ordinary file"},
      {"dir/", "dir", "dir", std::nullopt, "a trailing slash still names the folder"},
      {"a/.", "a", "a", std::nullopt, "a trailing dot component is dropped"},
      {"a/..", std::nullopt, std::nullopt, std::nullopt, "parent reference has no name"},
      {"/", std::nullopt, std::nullopt, std::nullopt, "root has no name"},
      {"", std::nullopt, std::nullopt, std::nullopt, "empty path"},
      {".bashrc", ".bashrc", ".bashrc", std::nullopt, "leading dot only: all stem"},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar", "gz", "last dot splits"},
      {"trailing.", "trailing.", "trailing", "", "empty extension"},
      {"x/\xFF.mp4", "\xFF.mp4", "\xFF", "mp4", "bytes that are not UTF-8 pass through"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(util::path_file_name(row.in), row.name);
    EXPECT_EQ(util::path_file_stem(row.in), row.stem);
    EXPECT_EQ(util::path_extension(row.in), row.ext);
  }
}

TEST(PathOrder, ComparesComponentWise) {
  // By bytes '-' (0x2D) comes before '/' (0x2F), which would put "a-b" first; by component, "a" is
  // a prefix of "a-b" and so sorts ahead of it.
  EXPECT_TRUE(util::path_less("a/b", "a-b")) << "byte order would say the opposite";
  EXPECT_TRUE(util::path_less("/z", "a")) << "root sorts before names";
  EXPECT_TRUE(util::path_equal("a//b/", "a/b"));
  EXPECT_TRUE(util::path_equal("a/./b", "a/b"));
  EXPECT_FALSE(util::path_equal("./a", "a")) << "a leading dot is a component";
  std::vector<path> v = {"b.pdf", "a/z.pdf", "a.pdf", "a/b.pdf"};
  std::sort(v.begin(), v.end(), util::path_less);
  EXPECT_EQ(v, (std::vector<path>{"a/b.pdf", "a/z.pdf", "a.pdf", "b.pdf"}));
}

TEST(PathOrder, StartsWithAndParent) {
  EXPECT_TRUE(util::path_starts_with("/a/b/c", "/a/b/"));
  // As text "/a/bc" does begin with "/a/b", but the component "bc" is not "b".
  EXPECT_FALSE(util::path_starts_with("/a/bc", "/a/b"));
  EXPECT_EQ(util::path_parent("/a/b/"), path("/a"));
  EXPECT_EQ(util::path_parent("/a"), path("/"));
  EXPECT_EQ(util::path_parent("/"), std::nullopt);
  // A bare name has an empty parent while the root has none, so a loop that climbs upwards meets
  // both cases.
  EXPECT_EQ(util::path_parent("file"), path(""));
}

TEST(PathText, ReplacesInvalidBytes) {
  EXPECT_EQ(util::path_to_text("/x/\xFF.txt"), "/x/\xEF\xBF\xBD.txt");
  EXPECT_EQ(util::path_name_text("/x/clip.mp4"), "clip.mp4");
}

}  // namespace
