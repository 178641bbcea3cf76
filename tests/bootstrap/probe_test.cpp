/*
 * Checks how a helper found on the system is judged fit for use: a version is parsed from its
 * output, compared with the one the catalog asks for, and the verdict kept under the section name.
 * The first tests take these steps singly; the fixture tests then run apply_tool_probe_for_catalog
 * against shell scripts and read the verdicts back. Verdicts live outside the test objects and
 * outlast a probe run, so a test resets them before it relies on them.
 */
#include "bootstrap/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "core/catalog.h"
#include "test_support.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bootstrap::probe::system_version_for_section;
using bootstrap::probe::use_system_for_section;
using test_support::ScopedEnv;

TEST(ProbeVersionText, TakesTheFirstVersionLikeToken) {
  struct Row {
    const char* output;
    const char* expected;
    const char* why;
  };
  const Row rows[] = {
      {"ffmpeg version n8.1.1-static Copyright (c) 2000-2026\n", "8.1.1", "the word version is skipped, n dropped"},
      {"pdfcpu: v0.11.3 dev\n", "0.11.3", "leading v dropped"},
      {"10.05.1\n", "10.05.1", "a bare version"},
      {"no digits here\n", "", "nothing version-like"},
      {"tool 1.2.3rc1\n", "1.2.3", "the run of digits and dots stops at r"},
      {"qpdf\u00a0version\u2003(12.3.2)\n", "12.3.2", "Unicode white space separates, brackets are trimmed"},
      {"", "", "no output"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(bootstrap::probe::parse_tool_version_from_stdout(row.output), row.expected);
  }
}

// From major 1 up, the majors must match and the system version must not be lower: 8.1.2 passes
// for 8.1.0, while 9.0 fails although it is newer. Under major 0 the minor has to match too, so
// 0.12.0 fails for 0.11.1. Two equal texts are not enough, as x.1 against x.1 shows.
TEST(ProbeAcceptance, SameMajorAndNotOlder) {
  struct Row {
    const char* system;
    const char* required;
    bool accepted;
    const char* why;
  };
  const Row rows[] = {
      {"8.1.2", "8.1.0", true, "newer patch"},
      {"8.1.0", "8.1.0", true, "the same"},
      {"8.0.9", "8.1.0", false, "older"},
      {"9.0", "8.1.0", false, "another major"},
      {"8", "8.1.0", false, "8 compares less than 8.1.0"},
      {"0.11.3", "0.11.1", true, "major 0, same minor, newer"},
      {"0.12.0", "0.11.1", false, "major 0 needs the same minor"},
      {"0.11", "0.11.1", false, "major 0, older"},
      {"0", "0.11.1", false, "major 0 without a minor"},
      {"", "8.1.0", false, "nothing parsed"},
      {"development", "8.1.0", false, "development is never accepted"},
      {"x.1", "x.1", false, "a major that is not a number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(bootstrap::probe::system_tool_major_satisfies(row.system, row.required), row.accepted);
  }
}

// A section without a verdict reads as false with an empty version, the same as after a reset. A
// second record for a section replaces the first.
TEST(ProbeDecisions, RecordReplaceAndReset) {
  bootstrap::probe::reset_probe_decisions();
  EXPECT_FALSE(use_system_for_section("tool.ffmpeg"));
  EXPECT_EQ(system_version_for_section("tool.ffmpeg"), "");
  bootstrap::probe::record_probe_decision("tool.ffmpeg", true, "8.1.2");
  EXPECT_TRUE(use_system_for_section("tool.ffmpeg"));
  EXPECT_EQ(system_version_for_section("tool.ffmpeg"), "8.1.2");
  bootstrap::probe::record_probe_decision("tool.ffmpeg", false, "");
  EXPECT_FALSE(use_system_for_section("tool.ffmpeg"));
  bootstrap::probe::record_probe_decision("tool.ffmpeg", true, "8.1.2");
  bootstrap::probe::reset_probe_decisions();
  EXPECT_FALSE(use_system_for_section("tool.ffmpeg"));
}

// A folder of stand-in helpers put first (and alone) on the search path. Each
// notes its name and argument in a log when it runs.
class StandInHelpers : public ::testing::Test {
 protected:
  void add(const std::string& name, const std::string& body) {
    fs::path file = dir_.path() / "bin" / name;
    // The log line comes before the body, so a run is noted even if the body hangs or exits with
    // an error. With the search path holding just this folder, a body can use shell built-ins such
    // as echo and [, but must name other programs by full path, as /bin/sleep does.
    test_support::write_file(file, "#!/bin/sh\necho \"" + name + " $1\" >> '" + log().string() + "'\n" + body);
    ::chmod(file.c_str(), 0755);
  }
  fs::path log() const { return dir_.path() / "ran.log"; }
  std::string ran() const { return test_support::read_file(log()); }

  // dir_ has to stay declared before path_, whose initialiser reads dir_.path(); members are
  // initialised in order of declaration.
  test_support::ScopedTempDir dir_;
  ScopedEnv path_{"PATH", (dir_.path() / "bin").string()};
  // An inherited true, yes or 1 would skip the probes that these tests wait for.
  ScopedEnv force_{"QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt};
};

const char* kProbeCatalog =
    "[tool.ffmpeg]\nsystem_eligible=true\nversion=8.1.0\n"
    "[tool.ffprobe]\nsystem_eligible=TRUE\nversion=8.1.0\n"
    "[tool.pdfcpu]\nsystem_eligible=true\nversion=0.11.1\n"
    "[tool.qpdf]\nsystem_eligible=true\nversion=12.3.2\n"
    "[tool.gs]\nsystem_eligible=true\nversion=10.08.0\n"
    "[tool.bun]\nsystem_eligible=false\nversion=1.3.13\n"
    "[tool.noversion]\nsystem_eligible=true\n";

TEST_F(StandInHelpers, ProbeRunsEligibleHelpersWithTheirArgumentAndRecordsEach_WithStandInHelpers) {
  // The version is printed only when the expected argument arrives. A wrong argument gives no
  // output, hence no version and a refused helper.
  add("ffmpeg", "[ \"$1\" = -version ] && echo 'ffmpeg version n8.1.2-static'\n");
  add("ffprobe", "[ \"$1\" = -version ] && echo 'ffprobe version 8.0.9'\n");
  add("pdfcpu", "[ \"$1\" = version ] && echo 'pdfcpu: v0.11.3 dev'\n");
  add("qpdf", "[ \"$1\" = --version ] && echo 'qpdf version 12.3.2'\nexit 3\n");
  add("bun", "echo 1.3.13\n");
  add("noversion", "echo 1.0\n");
  bootstrap::probe::record_probe_decision("tool.gs", true, "1.0");

  bootstrap::probe::reset_probe_decisions();
  bootstrap::probe::apply_tool_probe_for_catalog(catalog::Catalog::parse(kProbeCatalog));

  struct Row {
    const char* section;
    bool use_system;
    const char* version;
    const char* why;
  };
  const Row rows[] = {
      {"tool.ffmpeg", true, "8.1.2", "newer patch accepted"},
      {"tool.ffprobe", false, "", "older refused, version not kept"},
      {"tool.pdfcpu", true, "0.11.3", "pdfcpu takes 'version'"},
      {"tool.qpdf", true, "12.3.2", "the exit status is not looked at"},
      {"tool.gs", false, "", "not on the search path"},
      {"tool.bun", false, "", "not eligible"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(use_system_for_section(row.section), row.use_system);
    EXPECT_EQ(system_version_for_section(row.section), row.version);
  }
  EXPECT_EQ(ran(), "ffmpeg -version\nffprobe -version\npdfcpu version\nqpdf --version\n")
      << "sorted order; ineligible and versionless helpers never run";
}

TEST_F(StandInHelpers, ForceBundledSkipsTheProbeOnlyForItsExactWords_WithStandInHelpers) {
  add("ffmpeg", "echo 'ffmpeg version 8.1.0'\n");
  struct Row {
    const char* value;
    bool probed;
  };
  const Row rows[] = {{"true", false}, {"yes", false}, {"1", false}, {"TRUE", true}, {"0", true}, {"", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // Scripts append to the log, so the previous pass has to be cleared. Removing a log that does
    // not exist is no error, which covers the first pass and those after a skipped probe.
    fs::remove(log());
    ScopedEnv force("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::string(row.value));
    bootstrap::probe::reset_probe_decisions();
    bootstrap::probe::apply_tool_probe_for_catalog(catalog::Catalog::parse(kProbeCatalog));
    EXPECT_EQ(use_system_for_section("tool.ffmpeg"), row.probed);
    EXPECT_EQ(ran().empty(), !row.probed);
  }
}

TEST_F(StandInHelpers, ProbeThatNeverEndsIsGivenUpAtItsLimit_WithHangingStandIn) {
  add("ffmpeg", "exec /bin/sleep 30\n");
  add("ffprobe", "echo 'ffprobe version 8.1.0'\n");
  bootstrap::probe::reset_probe_decisions();
  auto started = std::chrono::steady_clock::now();
  // The limit applies to one probe, not to the whole run: ffmpeg uses up its 300 ms and ffprobe is
  // still started and accepted.
  bootstrap::probe::apply_tool_probe_for_catalog(catalog::Catalog::parse(kProbeCatalog), 300ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 20s);  // not the 30 s of the stand-in
  EXPECT_FALSE(use_system_for_section("tool.ffmpeg")) << "a probe past its limit printed nothing";
  EXPECT_TRUE(use_system_for_section("tool.ffprobe")) << "the next probe still ran";
}

TEST_F(StandInHelpers, ProbeIsGivenUpAfterTheRealTenSeconds_WithHangingStandIn) {
  // Without exec, sleep is a child of the shell and inherits its output. A probe that stopped the
  // shell but waited for that output to close would take 30 s and miss the 20 s bound. The version
  // printed after the sleep would be accepted, so a false verdict shows that the probe did not
  // wait for it.
  add("ffmpeg", "/bin/sleep 30\necho 'ffmpeg version 8.1.0'\n");
  bootstrap::probe::reset_probe_decisions();
  auto started = std::chrono::steady_clock::now();
  bootstrap::probe::apply_tool_probe_for_catalog(catalog::Catalog::parse("[tool.ffmpeg]\nsystem_eligible=true\nversion=8.1.0\n"));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 20s);
  EXPECT_FALSE(use_system_for_section("tool.ffmpeg"));
}

TEST(ProbeOnThisMachine, RealDebianHelpersAreProbedAgainstTheBuiltInCatalog) {
  // This test has no fixture, so the machine's own search path applies. A helper that is not
  // installed gives the same false verdict as one that is refused.
  ScopedEnv force("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt);
  bootstrap::probe::reset_probe_decisions();
  // Debian's ffmpeg 5.1 and qpdf 11 are other majors than the catalog asks
  // for, and its Ghostscript 10.00 is older than 10.08.
  bootstrap::probe::apply_tool_probe_for_catalog(catalog::builtin_catalog());
  for (const char* section : {"tool.ffmpeg", "tool.ffprobe", "tool.gs", "tool.qpdf"}) {
    SCOPED_TRACE(section);
    EXPECT_FALSE(use_system_for_section(section));
  }
}

}  // namespace
