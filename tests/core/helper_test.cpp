/*
 * Checks how the program finds its helper programs and what it reports about them. A name is first
 * resolved to a bundled file or left as a bare name for the search path; a readiness check then
 * decides whether it can be started, and get_helper_resolution adds the facts from the catalog.
 * Each test that resolves a name starts from CleanResolution and an empty bundle folder, so that
 * leftovers of the machine do not decide the result. Where an installed copy could interfere, PATH
 * is also pointed at a temporary folder.
 */
#include "core/helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/support.h"
#include "test_support.h"
#include "core/tool_paths.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;

// A script that does nothing and succeeds. The chmod matters, because a file without an execute
// bit does not count as a ready helper.
void make_stand_in(const fs::path& path) {
  test_support::write_file(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), 0755);
}

// Resolution variables cleared and a fresh, empty helper cache.
struct CleanResolution {
  TempSupportRoot support;
  // nullopt means the variable is unset, which is not the same as being set to an empty text.
  ScopedEnv tools_dir{"QUARRENDEL_TOOLS_DIR", std::nullopt};
  ScopedEnv force{"QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt};
};

// Moves the whole process to another working folder for one scope. Declare it after the temporary
// folder it enters, so that it is destroyed first and the process has left before that folder is
// removed.
class ScopedCwd {
 public:
  // The old folder is stored by the initializer, before the body changes it.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the test program.
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

// Programs that log each start of theirs, first on the search path: finding
// a helper must start neither.
struct LoggingWhichAndSh {
  ScopedTempDir dir;
  // Each script adds its name and arguments to the log and then hands over to the real program in
  // /bin, so a lookup that did start one would still get a working answer and be noticed only
  // through the log. Their first line names /bin/sh by its full path, so running them does not
  // pass through the logging sh.
  LoggingWhichAndSh() {
    for (const char* name : {"which", "sh"}) {
      const fs::path path = dir.path() / name;
      test_support::write_file(path, std::string("#!/bin/sh\necho \"") + name + " $*\" >> \"" +
                                         (dir.path() / "log").string() + "\"\nexec /bin/" + name + " \"$@\"\n");
      ::chmod(path.c_str(), 0755);
    }
  }
  // The log file exists only once a script has run; the test counts on an empty text when it is
  // missing.
  std::string log() const { return test_support::read_file(dir.path() / "log"); }
};

TEST(HelperProgramIsReady, ABareNameIsFoundOnTheSearchPathWithoutStartingAnything_WithLoggingWhichAndShStandIns) {
  CleanResolution clean;
  ScopedTempDir bundle;
  LoggingWhichAndSh logging;
  struct Row {
    std::optional<mode_t> file_mode;  // none: no such file
    bool folder;
    bool expected;
    const char* why;
  };
  const Row rows[] = {
      {0755, false, true, "an executable file on the search path"},
      {std::nullopt, false, false, "the name is not on the search path"},
      {0644, false, false, "a file that cannot be run does not count"},
      {std::nullopt, true, false, "a folder of that name does not count"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // New for every row, so a file or folder from the row before cannot be found.
    ScopedTempDir path_dir;
    const fs::path tool = path_dir.path() / "quarrendel-stand-in";
    if (row.file_mode) {
      // Makes the file executable first; the row's own mode is then set over it, as 0644 for the
      // file that cannot be run.
      make_stand_in(tool);
      ::chmod(tool.c_str(), *row.file_mode);
    }
    if (row.folder) fs::create_directory(tool);
    // The logging folder comes first, so a lookup through which or sh would meet the logging
    // copies before the real ones.
    ScopedEnv path("PATH", logging.dir.path().string() + ":" + path_dir.path().string());
    // The answer is the bare name in every row, even when no such program exists, so a resolved
    // name alone does not prove that the helper can be started.
    EXPECT_EQ(tool_paths::resolve_tool_binary("quarrendel-stand-in", bundle.path()),
              fs::path("quarrendel-stand-in"));
    EXPECT_EQ(helper::helper_program_is_ready("quarrendel-stand-in", bundle.path()), row.expected);
    // Here the bare name becomes the full path of the file found, or nothing when it is not ready.
    EXPECT_EQ(helper::ready_helper_program("quarrendel-stand-in", bundle.path()),
              row.expected ? std::optional<fs::path>(tool) : std::nullopt);
  }
  // Checked once after all rows, so a start in any of them would show.
  EXPECT_EQ(logging.log(), "");
}

TEST(HelperProgramIsReady, ResolvedFileIsReadyWithoutWhich) {
  CleanResolution clean;
  ScopedTempDir bundle;
  ScopedTempDir empty_path;
  // Hides installed copies: ffmpeg can come only from the bundle, and ffprobe, which is not there,
  // must be reported as not ready.
  ScopedEnv path("PATH", empty_path.path().string());
  // Bundled helpers are looked for under "tools" inside the bundle folder.
  make_stand_in(bundle.path() / "tools" / "ffmpeg");
  EXPECT_TRUE(helper::helper_program_is_ready("ffmpeg", bundle.path()));
  EXPECT_FALSE(helper::helper_program_is_ready("ffprobe", bundle.path()));
}

TEST(HelperProgramIsReady, AFileInTheWorkingFolderIsNotTheSearchPathCopy) {
  CleanResolution clean;
  ScopedTempDir bundle;
  ScopedTempDir cwd;
  ScopedTempDir path_dir;
  ScopedEnv path("PATH", path_dir.path().string());
  make_stand_in(cwd.path() / "quarrendel-stand-in");
  ScopedCwd in(cwd.path());
  // The bare name is started through the search path, where it is missing.
  EXPECT_FALSE(helper::helper_program_is_ready("quarrendel-stand-in", bundle.path()));
}

TEST(HelperProgramIsReady, RefusedNamesAreNeverReady) {
  CleanResolution clean;
  ScopedTempDir bundle;
  ScopedTempDir path_dir;
  // The file exists and is reachable as "sub/tool" from both the search path folder and the
  // working folder, so the refusal can come only from the slash in the name.
  make_stand_in(path_dir.path() / "sub" / "tool");
  ScopedEnv path("PATH", path_dir.path().string());
  ScopedCwd in(path_dir.path());
  EXPECT_FALSE(helper::helper_program_is_ready("sub/tool", bundle.path()));
  EXPECT_FALSE(helper::helper_program_is_ready("", bundle.path()));
}

TEST(HelperProgramIsReady, DebianHelpersResolveThroughTheSearchPath) {
  CleanResolution clean;
  ScopedTempDir bundle;
  // PATH is left as it is, so this test needs all four programs installed on the machine that runs
  // it.
  for (const char* name : {"ffmpeg", "ffprobe", "qpdf", "gs"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tool_paths::resolve_tool_binary(name, bundle.path()), fs::path(name));
    EXPECT_TRUE(helper::helper_program_is_ready(name, bundle.path()));
    auto r = helper::get_helper_resolution(name, bundle.path());
    ASSERT_TRUE(r.ok());
    // The report keeps the bare name, unlike ready_helper_program, which gives the full path.
    EXPECT_EQ(r->resolved_path, std::optional<std::string>(name));
  }
}

TEST(GetHelperResolution, QpdfIsSystemOnly) {
  CleanResolution clean;
  ScopedTempDir bundle;
  auto r = helper::get_helper_resolution("qpdf", bundle.path());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, "qpdf");
  EXPECT_EQ(r->catalog_section, "tool.qpdf");
#if defined(__aarch64__)
  // The raw catalog word is reported, not an empty value. On other builds the catalog has no entry
  // for the platform; both cases lead to no download address.
  EXPECT_EQ(r->bundled_relative_path, std::optional<std::string>("false"));
#else
  EXPECT_EQ(r->bundled_relative_path, std::nullopt);
#endif
  EXPECT_EQ(r->download_url, std::nullopt);
  EXPECT_TRUE(r->system_eligible);
  // The place a cached copy would have, reported although the cache is empty.
  EXPECT_EQ(r->cache_path, (support::tool_cache_root() / "qpdf").string());
}

TEST(GetHelperResolution, UnknownNameHasNoCatalogFacts) {
  CleanResolution clean;
  ScopedTempDir bundle;
  ScopedTempDir empty_path;
  ScopedEnv path("PATH", empty_path.path().string());
  auto r = helper::get_helper_resolution("nosuchhelper", bundle.path());
  ASSERT_TRUE(r.ok());
  // An unknown but well-formed name is no error: the section and cache path are built from the
  // name, and what is not known appears as null instead of being left out.
  EXPECT_EQ(helper::to_json(*r).dump(),
            util::Json({{"name", "nosuchhelper"},
                        {"catalog_section", "tool.nosuchhelper"},
                        {"bundled_relative_path", nullptr},
                        {"cache_path", (support::tool_cache_root() / "nosuchhelper").string()},
                        {"download_url", nullptr},
                        {"system_eligible", false},
                        {"resolved_path", nullptr}})
                .dump());
}

TEST(GetHelperResolution, RefusesNamesThatAreNotPlain) {
  CleanResolution clean;
  ScopedTempDir bundle;
  struct Row {
    const char* name;
    const char* why;
  };
  const Row rows[] = {{"../../bin/sh", "parent steps"}, {"a/b", "a slash"}, {"", "empty"}, {"..", "parent"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto r = helper::get_helper_resolution(row.name, bundle.path());
    // Fatal, because only a failed result has an error to read. An unknown name succeeds in the
    // test above, while these are refused before any lookup result is given.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, std::string("'") + row.name + "' is not a valid helper name.");
  }
}

TEST(ResolveHelper, DownloadUrlAndEligibilityComeFromTheGivenCatalog) {
  CleanResolution clean;
  ScopedTempDir bundle;
  ScopedTempDir empty_path;
  ScopedEnv path("PATH", empty_path.path().string());
  // Built from the running architecture, so the rows hold on every platform the tests are compiled
  // for.
  const std::string key = "path_linux_" + std::string(catalog::platform_arch());
  // The three sections vary the spelling of the two switches: TRUE in capitals counts as true, yes
  // does not, and a missing system_eligible, as in tool.b, means false.
  catalog::Catalog c = catalog::Catalog::parse("[tool.a]\n" + key + "=tools/x/a\nsystem_eligible=TRUE\n" +
                                               "[tool.b]\n" + key + "=False\n" +  //
                                               "[tool.c]\n" + key + "=false\nsystem_eligible=yes\n");
  struct Row {
    const char* name;
    std::optional<std::string> bundled;
    std::optional<std::string> url;
    bool eligible;
    const char* why;
  };
  const std::string base = QUARRENDEL_DOWNLOAD_BASE;
  // For "a", the base, a slash and "tools/x/a" make the address. For "b" the capital F makes the
  // word an ordinary path, so it gets an address ending in "/False".
  const Row rows[] = {
      {"a", "tools/x/a", base + "/tools/x/a", true, "a path gives the address below the download base"},
      {"b", "False", base + "/False", false, "only the exact word false means no download"},
      {"c", "false", std::nullopt, false, "false: no address; yes is not true"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    helper::HelperResolution r = helper::resolve_helper(c, row.name, bundle.path());
    EXPECT_EQ(r.bundled_relative_path, row.bundled);
    EXPECT_EQ(r.download_url, row.url);
    EXPECT_EQ(r.system_eligible, row.eligible);
    // Bundle, cache and search path are all empty, so the catalog facts are filled in although
    // nothing can be started.
    EXPECT_EQ(r.resolved_path, std::nullopt);
  }
}

TEST(ResolveHelper, ResolvedPathIsTheReadyExecutable) {
  CleanResolution clean;
  ScopedTempDir bundle;
  make_stand_in(bundle.path() / "tools" / "yt-dlp");
  helper::HelperResolution r = helper::resolve_helper(catalog::builtin_catalog(), "yt-dlp", bundle.path());
  // A bundled file is reported by its full path, where a search path helper keeps its bare name.
  EXPECT_EQ(r.resolved_path, std::optional<std::string>((bundle.path() / "tools" / "yt-dlp").string()));
  // Eligibility comes from the catalog alone and only concerns system copies, so a bundled helper
  // can be ready while this is false.
  EXPECT_FALSE(r.system_eligible);
}

TEST(GetCatalogSnapshot, ListsTheBuiltInToolSections) {
  auto r = helper::get_catalog_snapshot();
  ASSERT_TRUE(r.ok());
  // The snapshot becomes a bare array of section names in sorted order, with no values from the
  // sections.
  EXPECT_EQ(util::to_compact_json(helper::to_json(*r)),
            R"(["tool.bun","tool.ffmpeg","tool.ffprobe","tool.gs","tool.pdfcpu","tool.qpdf","tool.yt-dlp"])");
}

}  // namespace
