/*
 * Checks that a file name is shortened to a byte limit without splitting a UTF-8 letter, and that
 * the limit comes from the folder the name is meant for. The first two tests feed literal rows to
 * the cutting functions; the last two use a real temporary folder, so the limit they expect
 * depends on the file system under it.
 */
#include "tools/runtime/places/temp_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using tools::temp_names::fitted_name;
using tools::temp_names::utf8_prefix;

TEST(TempNames, AStemIsCutBeforeTheLetterTheLimitFallsIn) {
  struct Row {
    std::string text;
    std::size_t bytes;
    std::string expected;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"abcdef", 3, "abc", "ASCII is cut at the limit"},
      {"abc", 10, "abc", "a short text stays whole"},
      {"a\xC3\xA9", 2, "a", "the limit falls inside a two-byte letter"},
      {"a\xC3\xA9", 3, "a\xC3\xA9", "the limit falls after it"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4, "\xE6\x97\xA5", "a three-byte letter is not split"},
      {"x\xF0\x9F\x98\x80y", 4, "x", "nor a four-byte one"},
      {"\xC3\xA9", 0, "", "no room at all"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(std::string(utf8_prefix(row.text, row.bytes)), row.expected);
  }
}

TEST(TempNames, TheRestOfANameIsNeverCut) {
  struct Row {
    std::string stem;
    std::string rest;
    std::size_t limit;
    std::string expected;
    const char* why;
  };
  // Limits count bytes, not letters. In the third row ".pdf" takes 4 of the 9 bytes and leaves 5,
  // of which whole two-byte letters can fill only 4, so the name ends up 8 bytes long.
  const std::vector<Row> rows = {
      {"report", "-converted.mp3", 255, "report-converted.mp3", "fits: unchanged"},
      {"abcdefgh", "-x.pdf", 10, "abcd-x.pdf", "the stem gives way"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", ".pdf", 9, "\xC3\xA9\xC3\xA9.pdf", "on a letter's boundary"},
      {"abc", "-too-long.pdf", 5, "-too-long.pdf", "a rest longer than the limit keeps no stem"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(fitted_name(row.stem, row.rest, row.limit), row.expected);
  }
}

TEST(TempNames, ATemporaryNameFitsItsFolderAndCarriesTheProcessId) {
  test_support::ScopedTempDir dir;
  const std::size_t limit = tools::temp_names::name_limit(dir.path());
  // Grows to at least twice the limit, so the name cannot fit without a cut, and a cut at an odd
  // offset would split a letter.
  std::string stem;
  while (stem.size() < 2 * limit) stem += "\xC3\xA9";
  const fs::path pattern = tools::temp_names::temp_pattern(dir.path(), stem, "-quarrendel-temp-", "pdf");
  const std::string name = pattern.filename().string();
  EXPECT_EQ(pattern.parent_path(), dir.path());
  EXPECT_LE(name.size(), limit);
  EXPECT_TRUE(util::is_valid_utf8(name));
  EXPECT_TRUE(name.ends_with("-quarrendel-temp-" + std::to_string(::getpid()) + "-XXXXXX.pdf")) << name;
  EXPECT_TRUE(tools::temp_names::names_process(name, std::to_string(::getpid())));
  // The neighbouring id must not match, which shows that the number itself is compared.
  EXPECT_FALSE(tools::temp_names::names_process(name, std::to_string(::getpid() + 1)));
}

TEST(TempNames, AFolderNotMadeYetHasItsNearestAncestorsLimit) {
  test_support::ScopedTempDir dir;
  test_support::write_file(dir.path() / "file", "x");
  // What the file system itself says for the folder that exists.
  const long own = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  // pathconf answers -1 on failure or when there is no limit, and the cast in the loop would turn
  // that into a huge number.
  ASSERT_GT(own, 0);
  // The working folder belongs to the whole process, so it is remembered here and put back after
  // the loop.
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  struct Row {
    fs::path folder;
    const char* why;
  };
  const Row rows[] = {
      {dir.path(), "a folder that exists has its file system's limit"},
      {dir.path() / "not" / "made" / "yet", "a folder not made yet has its nearest ancestor's"},
      {fs::path("not") / "made", "a relative one is looked up from the working folder"},
      {dir.path() / "file" / "below", "a file on the way stands for the folder it is in"},
      {fs::path(), "no folder is the working folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tools::temp_names::name_limit(row.folder), static_cast<std::size_t>(own));
  }
  fs::current_path(here);
}

}  // namespace
