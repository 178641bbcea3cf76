/*
 * Checks how release versions are ordered, which version and zip rule a catalog section yields,
 * and when a helper needs work. Catalogs are parsed from small INI texts, with the running
 * machine's architecture joined into the platform keys so that the same cases apply on each
 * architecture. Larger cases are tables of rows whose reason is attached as a trace, so a failure
 * names its row. The needs-work cases combine three inputs: files in a temporary cache, the wanted
 * catalog and the installed record.
 */
#include "bootstrap/versions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/catalog.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using bootstrap::versions::compare_dot_separated_release_versions;
using catalog::Catalog;

// Makes an owned string so that it can be joined to the INI literals with +.
std::string arch() { return std::string(catalog::platform_arch()); }

TEST(ReleaseVersions, ComparePartByPartAsNumbersOrBytes) {
  using O = std::strong_ordering;
  struct Row {
    const char* a;
    const char* b;
    O expected;
    const char* why;
  };
  // Parts are compared left to right: 1.10 beats 1.9 because 10 is above 9, though text order says
  // the reverse. Byte order takes over when a part is no usable number, so twenty nines beat the
  // larger 21-digit number because '9' sorts after '1'. A missing part counts as 0, but an empty
  // one does not: in 1..2 the empty part sorts before "0". Since an empty text equals anything,
  // equality cannot be chained from one pair to the next.
  const Row rows[] = {
      {"1.10", "1.9", O::greater, "numbers, not text"},
      {"8.1", "8.1.0", O::equal, "a missing part counts as 0"},
      {"2026.06.09", "2026.6.9", O::equal, "leading zeros are allowed"},
      {"01.2", "1.2", O::equal, "leading zero in the major"},
      {"+1.0", "1.0", O::equal, "one leading plus"},
      {"1.2a", "1.2b", O::less, "bytes when a part is not a number"},
      {"1.2", "1.2a", O::less, "a prefix sorts first"},
      {"-1", "0", O::less, "a minus sign is not a number"},
      {"99999999999999999999", "100000000000000000000", O::greater, "too big for 64 bits: bytes"},
      {"development", "9.9", O::equal, "development matches anything"},
      {"", "1.0", O::equal, "an empty text matches anything"},
      {"1..2", "1.0.2", O::less, "an empty part is kept and compared as bytes"},
      {"8.0.1", "8.1.0", O::less, "the first differing part decides"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(compare_dot_separated_release_versions(row.a, row.b), row.expected);
  }
}

TEST(ReleaseVersions, ComparableVersionZipRuleAndEffectiveText) {
  // Section tool.a holds an empty release_version, a version and a release, which shows that
  // version wins over release. Section tool.b falls back to release, and tool.c has none of these
  // keys.
  Catalog c = Catalog::parse("[tool.a]\nrelease_version=\nversion=8.1.0\nrelease=1\n[tool.b]\nrelease=7\n[tool.c]\n"
                             "zip_linux_" + arch() + "=False\n");
  EXPECT_EQ(bootstrap::versions::tool_comparable_version(c, "tool.a"), "8.1.0") << "an empty key is skipped";
  EXPECT_EQ(bootstrap::versions::tool_comparable_version(c, "tool.b"), "7");
  EXPECT_EQ(bootstrap::versions::tool_comparable_version(c, "tool.c"), std::nullopt);
  // Tied to the built-in catalog's present value, so it changes with that entry. The leading zeros
  // show that the text is returned unnormalised.
  EXPECT_EQ(bootstrap::versions::tool_comparable_version(catalog::builtin_catalog(), "tool.yt-dlp"), "2026.06.09");
  EXPECT_EQ(bootstrap::versions::zip_rule_for_tool(c, "tool.c"), "False") << "as it stands";
  EXPECT_EQ(bootstrap::versions::zip_rule_for_tool(c, "tool.a"), std::nullopt);

  using bootstrap::versions::effective_versions_ini;
  // The built-in text is the fallback for an absent or blank remote text. Otherwise the remote
  // text replaces it whole, with no merging or trimming.
  EXPECT_EQ(effective_versions_ini("BUILTIN", std::nullopt), "BUILTIN");
  EXPECT_EQ(effective_versions_ini("BUILTIN", std::string(" \n\t\n")), "BUILTIN");
  EXPECT_EQ(effective_versions_ini("BUILTIN", std::string("\n\n[tool.x]\n")), "\n\n[tool.x]\n")
      << "a remote text is used unchanged";
}

TEST(NeedsWork, FollowsTheCacheFileAndTheRecordedVersion) {
  test_support::ScopedTempDir cache;
  const std::string path_key = "path_linux_" + arch();
  // One section for each case. The paths say tools/..., while the test files sit directly in the
  // cache folder, so the tools/ part plays no role in finding them.
  Catalog c = Catalog::parse(
      "[tool.missing]\n" + path_key + "=tools/missing\n"
      "[tool.noversion]\n" + path_key + "=tools/noversion\n"
      "[tool.empty]\n" + path_key + "=tools/empty\nversion=1.0\n"
      "[tool.older]\n" + path_key + "=tools/older\nversion=8.1.0\n"
      "[tool.newer]\n" + path_key + "=tools/newer\nversion=8.1.0\n"
      "[tool.unrecorded]\n" + path_key + "=tools/unrecorded\nversion=1.0\n"
      "[tool.blankrecord]\n" + path_key + "=tools/blankrecord\nversion=1.0\n"
      "[tool.off]\n" + path_key + "=FALSE\nversion=1.0\n"
      "[tool.elsewhere]\npath_linux_other=tools/x\nversion=1.0\n"
      "[tool.system]\n" + path_key + "=tools/system\nversion=1.0\n"
      "[tool.folder]\n" + path_key + "=tools/folder\nversion=1.0\n");
  // The empty and folder sections record exactly the wanted version, so the state of the file
  // alone can make them need work. The unrecorded section is left out on purpose.
  Catalog installed = Catalog::parse(
      "[tool.older]\nversion=8.0.1\n[tool.newer]\nversion=9.0\n[tool.blankrecord]\nversion=\n"
      "[tool.empty]\nversion=1.0\n[tool.folder]\nversion=1.0\n");
  for (const char* name : {"noversion", "older", "newer", "unrecorded", "blankrecord", "system"})
    test_support::write_file(cache.path() / name, "#!/bin/sh\n");
  test_support::write_file(cache.path() / "empty", "");
  fs::create_directories(cache.path() / "folder");

  struct Row {
    const char* section;
    bool use_system;
    bool expected;
    const char* why;
  };
  // For tool.older, 8.0.1 is below 8.1.0 at the second part, so work is needed; for tool.newer,
  // 9.0 is above it, so the copy stays. A blank record must be caught apart from the comparison,
  // which would call an empty text equal to 1.0. Section tool.system also has no installed record
  // and would need work like tool.unrecorded if its system copy were not accepted.
  const Row rows[] = {
      {"tool.missing", false, true, "no file, even without any version key"},
      {"tool.noversion", false, false, "present, not empty, no version to compare"},
      {"tool.empty", false, true, "a zero-byte file is an interrupted download"},
      {"tool.older", false, true, "installed 8.0.1 against 8.1.0"},
      {"tool.newer", false, false, "a newer installed copy stays"},
      {"tool.unrecorded", false, true, "no installed record"},
      {"tool.blankrecord", false, true, "an empty installed version"},
      {"tool.off", false, false, "path false in any letter case"},
      {"tool.elsewhere", false, false, "no path for this platform"},
      {"tool.system", true, false, "the system copy was accepted"},
      {"tool.folder", false, true, "a folder is not the helper's file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(bootstrap::versions::tool_needs_work(cache.path(), c, installed, row.section, row.use_system),
              row.expected);
  }
  // The callback supplies, section by section, the system-copy choice that the rows passed as a
  // flag. The result holds the six sections whose rows expect true, sorted by name, although the
  // catalog text starts with tool.missing.
  auto list = bootstrap::versions::needs_work_list(cache.path(), c, installed,
                                                   [](std::string_view s) { return s == "tool.system"; });
  EXPECT_EQ(list, (std::vector<std::string>{"tool.blankrecord", "tool.empty", "tool.folder", "tool.missing",
                                            "tool.older", "tool.unrecorded"}))
      << "sorted section order";
}

TEST(NeedsWork, BuiltInHelpersThatAreNeverDownloadedNeverNeedWork) {
  test_support::ScopedTempDir cache;
  Catalog builtin = catalog::builtin_catalog();
  for (const char* section : {"tool.gs", "tool.qpdf"}) {
    SCOPED_TRACE(section);
    // An empty cache, an empty installed record and no system copy are the conditions most likely
    // to demand work, yet these two sections still need none.
    EXPECT_FALSE(bootstrap::versions::tool_needs_work(cache.path(), builtin, Catalog(), section, false));
  }
}

}  // namespace
