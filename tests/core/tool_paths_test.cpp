#include "core/tool_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "bootstrap/versions.h"
#include "core/catalog.h"
#include "core/support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;

// The default body is not empty on purpose: the resolver passes over an empty cache file, so a
// test that wants that case hands in "" itself.
void make_stand_in(const fs::path& path, std::string_view body = "#!/bin/sh\nexit 0\n") {
  test_support::write_file(path, body);
  ::chmod(path.c_str(), 0755);
}

// One isolated world: a support folder (and so a helper cache), a bundle root
// and an override folder, with the resolution variables cleared.
class ToolPathsWorld {
 public:
  // Both variables are cleared before the body runs, so a value from the developer's shell cannot
  // steer a test. A test that needs one sets it again after building the world.
  ToolPathsWorld()
      : tools_dir_env_("QUARRENDEL_TOOLS_DIR", std::nullopt),
        force_env_("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt) {
    fs::create_directories(bundle());
    fs::create_directories(override_dir());
  }
  fs::path bundle() const { return work_.path() / "bundle"; }
  fs::path override_dir() const { return work_.path() / "override"; }
  fs::path cache() const { return support::tool_cache_root(); }
  fs::path installed_versions() const { return cache() / "quarrendel-installed-versions.ini"; }

 private:
  // Members are built in this order and destroyed in reverse. The constructor body needs `work_`
  // ready, as bundle() and override_dir() are derived from it.
  TempSupportRoot support_;
  ScopedTempDir work_;
  ScopedEnv tools_dir_env_;
  ScopedEnv force_env_;
};

// Bare is the tool name with no folder. It stands for two outcomes, an accepted system copy and
// nothing found, so a row must plant other copies to tell them apart.
enum class Where { Override, BundleTools, Cache, Bare };

const char* where_text(Where w) {
  switch (w) {
    case Where::Override: return "override";
    case Where::BundleTools: return "bundle tools";
    case Where::Cache: return "cache";
    case Where::Bare: return "bare name";
  }
  return "?";
}

TEST(ResolveToolBinary, ChecksCandidatesInOrder) {
  // Empty is a file of zero bytes and Folder a directory under the helper's name; both exist on
  // disk, yet neither may be chosen.
  enum class Cache { None, Empty, Filled, Folder };
  struct Row {
    const char* name;
    // Plants the file whether or not the variable points there, so a row can show that a blank
    // variable hides an existing override copy.
    bool in_override;
    // "set" points the variable at the override folder; nullptr leaves it unset.
    const char* tools_dir;
    bool in_bundle_tools;
    Cache cache;
    const char* installed;  // installed-versions text, nullptr for no file
    const char* force;      // QUARRENDEL_FORCE_BUNDLED_TOOLS, nullptr unset
    Where expected;
    const char* why;
  };
  // The version line plays no part in acceptance: other rows are accepted with system=true alone.
  const char* accepted = "[tool.ffmpeg]\nversion=8.1.0\nsystem=true\n";
  // Rows that expect Bare through acceptance also plant a bundle and a cache copy, so the bare
  // name cannot come from a failed search. In the row forced with "1", the accepted record is
  // ignored, the bundle has no copy, and the search goes on to the filled cache.
  const Row rows[] = {
      {"ffmpeg", true, "set", true, Cache::Filled, accepted, nullptr, Where::Override,
       "the override folder wins over everything, also an accepted system copy"},
      {"ffmpeg", true, "   ", true, Cache::Filled, nullptr, nullptr, Where::BundleTools,
       "an override variable of white space only is ignored"},
      {"ffmpeg", false, "set", true, Cache::Filled, nullptr, nullptr, Where::BundleTools,
       "an override folder without the helper is passed over"},
      {"ffmpeg", false, "set", true, Cache::Filled, accepted, nullptr, Where::Bare,
       "an accepted system copy skips the bundle tools folder and the cache"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, "[tool.ffmpeg]\nsystem=TRUE\n", nullptr, Where::Bare,
       "system=TRUE is accepted without regard to letter case"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, "[tool.ffmpeg]\nsystem=yes\n", nullptr, Where::BundleTools,
       "only the word true accepts the system copy"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, "[tool.ffprobe]\nsystem=true\n", nullptr, Where::BundleTools,
       "another helper's record says nothing about this one"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, "[tool.ffmpeg]\nsystem=true\n\xFF\n", nullptr,
       Where::BundleTools, "an installed-versions file that is not UTF-8 counts as missing"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, accepted, "true", Where::BundleTools,
       "forcing bundled tools with true ignores the system copy"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, accepted, "yes", Where::BundleTools, "yes forces too"},
      {"ffmpeg", false, nullptr, false, Cache::Filled, accepted, "1", Where::Cache, "1 forces too"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, accepted, "TRUE", Where::Bare,
       "the force words are case-sensitive"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, accepted, " true", Where::Bare,
       "the force variable is not trimmed"},
      {"ffmpeg", false, nullptr, true, Cache::Filled, accepted, "on", Where::Bare, "other words have no effect"},
      {"ffmpeg", false, nullptr, false, Cache::Filled, nullptr, nullptr, Where::Cache,
       "a non-empty cache copy is used when nothing earlier qualifies"},
      {"ffmpeg", false, nullptr, false, Cache::Empty, nullptr, nullptr, Where::Bare,
       "an empty cache file left by a failed download is passed over"},
      {"ffmpeg", false, nullptr, false, Cache::Folder, nullptr, nullptr, Where::Bare,
       "a folder at the cache place is no helper"},
      {"yt-dlp", false, nullptr, true, Cache::Filled, "[tool.yt-dlp]\nsystem=true\n", nullptr, Where::BundleTools,
       "yt-dlp is never taken from the system, whatever the file says"},
      {"bun", false, nullptr, false, Cache::None, "[tool.bun]\nsystem=true\n", nullptr, Where::Bare,
       "bun falls to the bare name only as the last resort"},
      {"gs", false, nullptr, true, Cache::Filled, nullptr, nullptr, Where::BundleTools,
       "gs without an accepted system copy: the bundle tools folder first"},
      {"gs", false, nullptr, false, Cache::Filled, nullptr, nullptr, Where::Cache, "gs: then the cache"},
      {"qpdf", false, nullptr, false, Cache::None, nullptr, nullptr, Where::Bare, "qpdf: else the bare name"},
      {"mytool", false, nullptr, true, Cache::Filled, "[tool.mytool]\nsystem=true\n", nullptr, Where::BundleTools,
       "a helper the catalog does not know is never system-eligible"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A new world for each row keeps one row's files from satisfying the next.
    ToolPathsWorld world;
    const std::string name = row.name;
    // Stays empty when the row leaves the variable unset, which keeps the cleared state from the
    // world. Being declared after the world, it is also destroyed before it.
    std::optional<ScopedEnv> tools_dir;
    if (row.tools_dir)
      tools_dir.emplace("QUARRENDEL_TOOLS_DIR",
                        std::string(row.tools_dir) == "set" ? world.override_dir().string() : row.tools_dir);
    std::optional<ScopedEnv> force;
    if (row.force) force.emplace("QUARRENDEL_FORCE_BUNDLED_TOOLS", row.force);
    if (row.in_override) make_stand_in(world.override_dir() / name);
    if (row.in_bundle_tools) make_stand_in(world.bundle() / "tools" / name);
    switch (row.cache) {
      case Cache::None: break;
      case Cache::Empty: make_stand_in(world.cache() / name, ""); break;
      case Cache::Filled: make_stand_in(world.cache() / name); break;
      // The inner folder makes the place a directory with content, so mere existence or a
      // non-empty look must not be enough.
      case Cache::Folder: fs::create_directories(world.cache() / name / "inner"); break;
    }
    if (row.installed) test_support::write_file(world.installed_versions(), row.installed);

    fs::path expected;
    switch (row.expected) {
      case Where::Override: expected = world.override_dir() / name; break;
      case Where::BundleTools: expected = world.bundle() / "tools" / name; break;
      case Where::Cache: expected = world.cache() / name; break;
      case Where::Bare: expected = name; break;
    }
    EXPECT_EQ(tool_paths::resolve_tool_binary(name, world.bundle()), expected) << where_text(row.expected);
  }
}

// The three cases share one world but use different names, so none can affect another. No bundle
// or cache copy is planted under those names, so a rejected override falls through to the bare
// name.
TEST(ResolveToolBinary, OverrideFollowsLinksButNotFolders) {
  ToolPathsWorld world;
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", world.override_dir().string());
  make_stand_in(world.bundle() / "real-ffmpeg");
  // The result is the link's own path in the override folder, not the file it points to.
  fs::create_symlink(world.bundle() / "real-ffmpeg", world.override_dir() / "ffmpeg");
  EXPECT_EQ(tool_paths::resolve_tool_binary("ffmpeg", world.bundle()), world.override_dir() / "ffmpeg");

  fs::create_directories(world.override_dir() / "ffprobe");
  EXPECT_EQ(tool_paths::resolve_tool_binary("ffprobe", world.bundle()), fs::path("ffprobe"));

  // A dangling link: following it finds no file, so the override does not count.
  fs::create_symlink(world.bundle() / "missing", world.override_dir() / "qpdf");
  EXPECT_EQ(tool_paths::resolve_tool_binary("qpdf", world.bundle()), fs::path("qpdf"));
}

TEST(ResolveToolBinary, PlatformBundleCopyOnlyWhereTheCatalogNamesOne) {
  ToolPathsWorld world;
  // Both architectures are planted, so a resolver that took whichever copy exists would fail: on
  // arm64 the matching one must win, and elsewhere neither may be used.
  make_stand_in(world.bundle() / "tools/linux-arm64/ffmpeg");
  make_stand_in(world.bundle() / "tools/linux-x86_64/ffmpeg");
  make_stand_in(world.bundle() / "tools/linux-arm64/qpdf");
  fs::path ffmpeg = tool_paths::resolve_tool_binary("ffmpeg", world.bundle());
#if defined(__aarch64__)
  EXPECT_EQ(ffmpeg, world.bundle() / "tools/linux-arm64/ffmpeg");
#else
  // The shipped catalog names no download for this platform.
  EXPECT_EQ(ffmpeg, fs::path("ffmpeg"));
#endif
  // qpdf's platform path is "false", which is never joined onto the bundle.
  EXPECT_EQ(tool_paths::resolve_tool_binary("qpdf", world.bundle()), fs::path("qpdf"));
}

// A refused name gives an empty path, not the bare name, so a caller can tell refusal from "not
// found".
TEST(ResolveToolBinary, RefusesNamesThatAreNotOnePlainComponent) {
  ToolPathsWorld world;
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", world.override_dir().string());
  // Files that a crafted name could reach if it were joined onto a folder.
  make_stand_in(world.override_dir() / "sub" / "x");
  // The override and bundle folders are siblings, so joining "../bundle/escaped" onto the override
  // folder would reach exactly this file.
  make_stand_in(world.bundle() / "escaped");
  make_stand_in(world.override_dir() / ".hidden");
  struct Row {
    const char* name;
    const char* why;
  };
  // "/bin/sh" needs refusing before any join: appending an absolute path with the / operator
  // discards the folder on the left.
  const Row rows[] = {
      {"sub/x", "a slash"},
      {"../bundle/escaped", "a parent step"},
      {"..", "the parent folder"},
      {".", "the folder itself"},
      {"", "the empty name"},
      {".hidden", "a leading dot"},
      {"-rf", "a leading dash"},
      {"/bin/sh", "an absolute path"},
      {"ff mpeg", "a space"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tool_paths::resolve_tool_binary(row.name, world.bundle()), fs::path());
  }
}

// A system copy needs two agreeing sources: the catalog passed in must call the tool eligible, and
// the installed-versions file must record system=true.
TEST(ShouldUseSystemTool, ReadsEligibilityFromTheGivenCatalog) {
  ToolPathsWorld world;
  // Accepts a, b and c but leaves d without a key. As the catalog allows only a and d, tool.a is
  // the one section that passes both checks.
  test_support::write_file(world.installed_versions(),
                           "[tool.a]\nsystem=true\n[tool.b]\nsystem=true\n[tool.c]\nsystem=true\n[tool.d]\n");
  catalog::Catalog c = catalog::Catalog::parse(
      "[tool.a]\nsystem_eligible=True\n[tool.b]\nsystem_eligible=false\n[tool.c]\n[tool.d]\nsystem_eligible=true\n");
  struct Row {
    const char* section;
    bool expected;
    const char* why;
  };
  const Row rows[] = {
      {"tool.a", true, "eligible in any letter case and accepted"},
      {"tool.b", false, "not eligible"},
      {"tool.c", false, "no eligibility key"},
      {"tool.d", false, "eligible but no system key recorded"},
      {"tool.e", false, "unknown section"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tool_paths::should_use_system_tool(c, row.section), row.expected);
  }
  // tool.a was true a moment ago with the same catalog, so the change can only come from the file,
  // which must be looked up again.
  fs::remove(world.installed_versions());
  EXPECT_FALSE(tool_paths::should_use_system_tool(c, "tool.a")) << "no installed-versions file";
}

// The catalog is loaded once and the file changes between calls, so a remembered answer would
// fail. The last step withdraws the acceptance by dropping the system key while the section stays.
TEST(ShouldUseSystemTool, SeesANewInstalledVersionsFileAtOnce) {
  ToolPathsWorld world;
  catalog::Catalog builtin = catalog::builtin_catalog();
  EXPECT_FALSE(tool_paths::should_use_system_tool(builtin, "tool.ffmpeg"));
  test_support::write_file(world.installed_versions(), "[tool.ffmpeg]\nversion=8.1.0\nsystem=true\n");
  EXPECT_TRUE(tool_paths::should_use_system_tool(builtin, "tool.ffmpeg"));
  test_support::write_file(world.installed_versions(), "[tool.ffmpeg]\nversion=8.1.0\n");
  EXPECT_FALSE(tool_paths::should_use_system_tool(builtin, "tool.ffmpeg"));
}

TEST(DefaultBundleRoot, IsTheFolderOfTheRunningExecutable) {
  fs::path root = tool_paths::default_bundle_root();
  EXPECT_TRUE(root.is_absolute());
  std::error_code ec;
  // equivalent() compares the files themselves, so a different spelling or a link to the same
  // folder still passes. With the error code it returns false on failure instead of throwing.
  EXPECT_TRUE(fs::equivalent(root, test_support::binary_dir(), ec)) << root << " vs " << test_support::binary_dir();
  EXPECT_TRUE(fs::exists(root / "core_tests"));
}

TEST(ToolDestPath, JoinsOnlyPlainToolNames) {
  // This folder need not exist; the test compares computed paths only.
  const fs::path cache = "/cache/root";
  struct Row {
    const char* section;
    std::optional<fs::path> expected;
    const char* why;
  };
  // Just the leading "tool." is removed, and the rest must be a plain name. "tool.a.b_c" leaves
  // "a.b_c" and is joined, while "tool..." leaves ".." and "tool.../x" leaves "../x", which would
  // both climb out of the cache.
  const Row rows[] = {
      {"tool.ffmpeg", cache / "ffmpeg", "a tool section"},
      {"tool.yt-dlp", cache / "yt-dlp", "dashes are plain"},
      {"tool.a.b_c", cache / "a.b_c", "dots and underscores inside are plain"},
      {"Tool.ffmpeg", std::nullopt, "the prefix is case-sensitive"},
      {"app", std::nullopt, "not a tool section"},
      {"tool.", std::nullopt, "no name after the prefix"},
      {"tool..", std::nullopt, "a name of one dot"},
      {"tool...", std::nullopt, "the parent folder"},
      {"tool.../x", std::nullopt, "a parent step from a manifest"},
      {"tool.a/b", std::nullopt, "a slash from a manifest"},
      {"tool./etc/passwd", std::nullopt, "an absolute name from a manifest"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tool_paths::tool_dest_path(cache, row.section), row.expected);
  }
}

}  // namespace
