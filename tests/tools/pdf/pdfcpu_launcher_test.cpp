// pdfcpu is the WASI build run by the Node launcher that the build places in
// tools/ beside this test binary; these tests run the real module.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/helper.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tools/files/temp_files_cleaner.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;

class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

// Resolution finds the launcher beside the test binary: no override folder, an
// empty helper cache, and pdfcpu's own settings kept out of the real home.
class PdfcpuLauncher : public ::testing::Test {
 protected:
  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);

  fs::path launcher() const { return tool_paths::default_bundle_root() / "tools" / "pdfcpu"; }

  // A one-page PDF written by Ghostscript.
  fs::path make_pdf(const fs::path& path) { return pdf_fixtures::make_text_pdf(path); }

  util::Result<process::ProcessOutput> run_direct(std::vector<std::string> args) {
    process::ProcessRequest request(launcher());
    for (auto& a : args) request.arg(a);
    return process::run_process_capture(request);
  }
};

bool starts_with_pdf_header(const fs::path& path) { return test_support::read_file(path).starts_with("%PDF-"); }

// The module a launcher runs: the one beside it.
fs::path module_of(const fs::path& launcher) { return launcher.parent_path() / "pdfcpu.wasm"; }

// A copy of the launcher in `dir` that runs `module` instead.
fs::path launcher_running(const fs::path& launcher, const fs::path& module, const fs::path& dir) {
  const fs::path copy = dir / "pdfcpu";
  test_support::write_file(copy, test_support::read_file(launcher));
  fs::permissions(copy, fs::perms::owner_all);
  if (fs::absolute(module) != fs::absolute(module_of(copy))) fs::copy_file(module, module_of(copy));
  return copy;
}

// Eight pages, each a column of text and a picture of noise stored
// losslessly: a real document of about 270 KB.
fs::path make_pages_pdf(const fs::path& path) {
  fs::path program = path;
  program.replace_extension(".ps");
  test_support::write_file(program,
                           "/Helvetica findfont 11 scalefont setfont\n"
                           "1 1 8 { /pg exch def 72 740 moveto (Page ) show pg 3 string cvs show\n"
                           "  0 1 40 { /ln exch def 72 720 ln 14 mul sub moveto\n"
                           "    (The quick brown fox jumps over the lazy dog, line ) show ln 3 string cvs show } for\n"
                           "  gsave 300 100 translate 200 150 scale\n"
                           "  /w 120 def /h 90 def /str w 3 mul string def pg srand\n"
                           "  w h 8 [w 0 0 h neg 0 h] { 0 1 str length 1 sub { str exch rand -3 bitshift 255 and put } "
                           "for str } false 3 colorimage\n"
                           "  grestore showpage } for\n");
  pdf_fixtures::run_ok(process::ProcessRequest("gs")
                           .arg("-q").arg("-dNOPAUSE").arg("-dBATCH").arg("-dSAFER").arg("-sDEVICE=pdfwrite")
                           .arg("-dAutoFilterColorImages=false").arg("-dColorImageFilter=/FlateEncode")
                           .arg("-sOutputFile=" + path.string())
                           .arg(program.string()));
  return path;
}

TEST_F(PdfcpuLauncher, IsTheExecutableThatResolutionFindsBesideTheBinary) {
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(tool_paths::default_bundle_root(), test_support::binary_dir(), ec));
  EXPECT_EQ(tool_paths::resolve_tool_binary("pdfcpu", tool_paths::default_bundle_root()), launcher());
  EXPECT_TRUE(helper::helper_program_is_ready("pdfcpu", tool_paths::default_bundle_root()));
  struct stat st {};
  ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(test_support::read_file(launcher())
                  .starts_with("#!/usr/bin/env -S GLIBC_TUNABLES=glibc.malloc.hugetlb=1 node "));
}

TEST_F(PdfcpuLauncher, VersionNamesTheModuleAndKeepsStandardErrorClean) {
  EXPECT_TRUE(tools::run::run_helper("pdfcpu", {"version"}, cancel_).is_ok());
  auto out = run_direct({"version"});
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->code, 0);
  EXPECT_NE(out->stdout.find("pdfcpu: v0.11.0"), std::string::npos) << out->stdout;
  // Node's experimental-feature warning must not reach the tools' error texts.
  EXPECT_EQ(out->stderr, "");
}

TEST_F(PdfcpuLauncher, PassesTheEnvironmentThrough) {
  const fs::path config = helpers_.config.path() / "pdfcpu" / "config.yml";
  ASSERT_TRUE(run_direct({"version"}).ok());
  EXPECT_TRUE(fs::is_regular_file(config)) << "the first run's configuration is in place";
  auto out = run_direct({"version"});
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_NE(out->stdout.find("config: " + config.string()), std::string::npos) << out->stdout;
}

// pdfcpu writes its configuration on its first run and reads it on every
// later one; calls started together in a fresh configuration folder (a first
// PDF job running two at once) must not read one another's half-written file.
TEST_F(PdfcpuLauncher, CallsStartedTogetherInAFreshConfigFolderAllSucceedAndLeaveOneWholeConfig) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ScopedTempDir home;
    test_support::ScopedEnv config_env{"XDG_CONFIG_HOME", home.path().string()};
    std::vector<std::future<util::Result<process::ProcessOutput>>> calls;
    for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return run_direct({"version"}); }));
    for (auto& call : calls) {
      auto out = call.get();
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(out->code, 0) << out->stderr;
      EXPECT_EQ(out->stderr, "");
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(home.path())) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"pdfcpu"}) << "a first run's private folder was left behind";
    EXPECT_NE(test_support::read_file(home.path() / "pdfcpu" / "config.yml").find("validationMode: ValidationRelaxed"),
              std::string::npos);
    auto later = run_direct({"version"});
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later->code, 0) << later->stderr;
  }
}

TEST_F(PdfcpuLauncher, OptimizesAPdfGivenByAbsolutePaths) {
  const fs::path dir = work_.path() / "with space é";
  fs::create_directories(dir);
  const fs::path in = make_pdf(dir / "in put.pdf");
  const fs::path out = dir / "out put.pdf";
  auto outcome = tools::run::run_helper("pdfcpu", {"optimize", in.string(), out.string()}, cancel_);
  ASSERT_TRUE(outcome.is_ok()) << outcome.message;
  ASSERT_TRUE(starts_with_pdf_header(out));
  // Another helper reads the result as a sound PDF.
  auto check = process::run_process_capture(process::ProcessRequest("qpdf").arg("--check").arg(out.string()));
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->code, 0) << check->stdout << check->stderr;
}

TEST_F(PdfcpuLauncher, ResolvesRelativePathsAgainstTheWorkingFolder) {
  fs::create_directories(work_.path() / "sub");
  make_pdf(work_.path() / "sub" / "in.pdf");
  ScopedCwd in_work(work_.path());
  auto outcome = tools::run::run_helper("pdfcpu", {"optimize", "sub/in.pdf", "out.pdf"}, cancel_);
  ASSERT_TRUE(outcome.is_ok()) << outcome.message;
  EXPECT_TRUE(starts_with_pdf_header(work_.path() / "out.pdf"));
}

TEST_F(PdfcpuLauncher, PassesAFailingStatusAndItsErrorText) {
  const std::string missing = (work_.path() / "missing.pdf").string();
  auto outcome = tools::run::run_helper("pdfcpu", {"validate", missing}, cancel_);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.message, "open " + missing + ": No such file or directory");

  struct Row {
    std::vector<std::string> args;
    int code;
    const char* stderr_start;
    const char* why;
  };
  const Row rows[] = {
      {{"validate", missing}, 1, "open ", "an input that does not exist"},
      {{"nosuchcommand"}, 1, "pdfcpu: unknown command \"nosuchcommand\"", "an unknown command"},
      {{"version"}, 0, "", "success"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto out = run_direct(row.args);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->code, row.code);
    EXPECT_TRUE(out->stderr.starts_with(row.stderr_start)) << out->stderr;
    EXPECT_EQ(out->stderr.find("Warning"), std::string::npos) << out->stderr;
  }
}

TEST_F(PdfcpuLauncher, RunsThePackagesModuleFromBesideItInTheBuildTree) {
  const fs::path original = test_support::read_file(test_support::binary_dir() / "tools" / "pdfcpu-original-module");
  const fs::path runs = module_of(launcher());
  ASSERT_TRUE(fs::is_regular_file(original)) << original;
  ASSERT_TRUE(fs::is_regular_file(runs)) << runs;
  EXPECT_TRUE(test_support::read_file(runs) == test_support::read_file(original)) << "a stale copy beside the launcher";
  // Inside the build tree, so no cache or temporary folder holds what the program runs.
  const std::string build = fs::canonical(test_support::binary_dir().parent_path()).string() + "/";
  EXPECT_TRUE(fs::canonical(runs).string().starts_with(build)) << runs;
}

// The program's own temporary files cleaner once removed the module the
// launcher ran (kept then in a cache folder), and every PDF tool broke.
TEST_F(PdfcpuLauncher, NoFolderTheTempCleanerEmptiesHoldsTheModuleAndADeepCleanupLeavesItWorking) {
  const fs::path runs = fs::canonical(module_of(launcher()));
  // A build tree made inside a cleaner's folder (a clone in /tmp) is where its
  // builder put it; what counts is that the program copies the module nowhere.
  const std::string build = fs::canonical(test_support::binary_dir().parent_path()).string() + "/";
  namespace cleaner = tools::temp_files_cleaner;
  for (const auto& category : cleaner::category_definitions()) {
    for (const fs::path& root : cleaner::resolve_category_paths(category.id)) {
      std::error_code ec;
      const fs::path real = fs::canonical(root, ec);
      if (ec) continue;
      const std::string inside = real.string() + "/";
      if (build.starts_with(inside)) continue;
      SCOPED_TRACE(std::string(category.id) + " " + real.string());
      EXPECT_FALSE(runs.string().starts_with(inside)) << runs;
    }
  }

  // A real clean-up of every category in a home of the test's own (the shared
  // /tmp of system_temp is this machine's, not the test's, so it is left out).
  const fs::path home = work_.path() / "home";
  const fs::path temp = home / "tmp";
  fs::create_directories(home / ".cache" / "some-app");
  fs::create_directories(home / ".cache" / "quarrendel" / "updates");
  fs::create_directories(temp);
  test_support::write_file(home / ".cache" / "some-app" / "old.bin", std::string(4096, 'x'));
  test_support::ScopedEnv home_env("HOME", home.string());
  test_support::ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);
  test_support::ScopedEnv temp_env("TMPDIR", temp.string());
  util::Json plan = util::Json::array();
  std::string ids;
  for (const auto& category : cleaner::category_definitions()) {
    if (std::string_view(category.id) == "system_temp") continue;
    for (const fs::path& root : cleaner::resolve_category_paths(category.id)) {
      util::Json entry = util::Json::object();
      entry["category_id"] = category.id;
      entry["root_path"] = root.string();
      plan.push_back(entry);
    }
    ids += (ids.empty() ? "" : ",") + std::string(category.id);
  }
  tools::run::RunRequest clean;
  clean.tool_id = "temp_files_cleaner";
  clean.options = {{"category_ids", ids}, {"action", "cleanup"}, {"scan_preset", "deep"},
                   {"apply_plan_json", util::to_compact_json(plan)}};
  const tools::run::RunResult cleaned = tools::run::execute_run(clean, tools::run::detached_context());
  ASSERT_TRUE(cleaned.ok) << cleaned.message;
  ASSERT_TRUE(fs::is_regular_file(runs));

  const fs::path pages = make_pages_pdf(work_.path() / "pages.pdf");
  const fs::path out = work_.path() / "out.pdf";
  auto outcome = tools::run::run_helper("pdfcpu", {"optimize", pages.string(), out.string()}, cancel_);
  ASSERT_TRUE(outcome.is_ok()) << outcome.message;
  EXPECT_TRUE(starts_with_pdf_header(out));
}

// Ending by returning from the module, which throws through its frames, made
// node crash without a word in some of these calls (a segmentation fault).
TEST_F(PdfcpuLauncher, OptimizesARealDocumentEveryTime) {
  const fs::path pages = make_pages_pdf(work_.path() / "pages.pdf");
  for (int call = 0; call < 6; ++call) {
    SCOPED_TRACE(call);
    const fs::path out = work_.path() / ("out-" + std::to_string(call) + ".pdf");
    auto outcome = tools::run::run_helper("pdfcpu", {"optimize", pages.string(), out.string()}, cancel_);
    ASSERT_TRUE(outcome.is_ok()) << outcome.message;
    ASSERT_TRUE(starts_with_pdf_header(out));
  }
  auto check = process::run_process_capture(
      process::ProcessRequest("qpdf").arg("--check").arg((work_.path() / "out-5.pdf").string()));
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->code, 0) << check->stdout << check->stderr;
}

// Stand-in modules that end in ways real pdfcpu rarely does, assembled from
// text by wabt's wat2wasm; the launcher must say how each one ended.
TEST_F(PdfcpuLauncher, SaysHowAModuleEndedThatDidNotSay_WithStandInModules) {
  ASSERT_TRUE(process::program_on_search_path("wat2wasm")) << "run scripts/install-deps.sh";
  auto module_with = [&](const std::string& name, const std::string& start_body) {
    const fs::path text = work_.path() / (name + ".wat");
    test_support::write_file(text,
                             "(module\n"
                             "  (import \"wasi_snapshot_preview1\" \"proc_exit\" (func $exit (param i32)))\n"
                             "  (import \"wasi_snapshot_preview1\" \"fd_write\" (func $write (param i32 i32 i32 i32) (result i32)))\n"
                             "  (memory (export \"memory\") 1)\n"
                             "  (data (i32.const 16) \"broken input\\n\")\n"
                             "  (func $say (drop (call $write (i32.const 2) (i32.const 0) (i32.const 1) (i32.const 32))))\n"
                             "  (func (export \"_start\")\n"
                             "    (i32.store (i32.const 0) (i32.const 16)) (i32.store (i32.const 4) (i32.const 13))\n"
                             "    " + start_body + "))\n");
    const fs::path binary = work_.path() / (name + ".wasm");
    pdf_fixtures::run_ok(process::ProcessRequest("wat2wasm").arg(text.string()).arg("-o").arg(binary.string()));
    return binary;
  };

  struct Row {
    const char* name;
    const char* start_body;
    int code;
    const char* stderr_start;
    bool whole;  // the standard error is exactly `stderr_start`
    const char* why;
  };
  const Row rows[] = {
      {"silent", "(call $exit (i32.const 5))", 5, "pdfcpu ended with exit status 5 and no message.\n", true,
       "a failing status without a word gets the launcher's line"},
      {"speaks", "(call $say) (call $exit (i32.const 5))", 5, "broken input\n", true,
       "the module's own words stand alone"},
      {"traps", "(unreachable)", 1, "pdfcpu: RuntimeError: unreachable", false, "a trap is named"},
      {"fine", "(call $exit (i32.const 0))", 0, "", true, "success stays quiet"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path dir = work_.path() / row.name;
    fs::create_directories(dir);
    const fs::path stand_in = launcher_running(launcher(), module_with(row.name, row.start_body), dir);
    auto out = process::run_process_capture(process::ProcessRequest(stand_in).arg("version"));
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->code, row.code);
    if (row.whole) {
      EXPECT_EQ(out->stderr, row.stderr_start);
    } else {
      EXPECT_TRUE(out->stderr.starts_with(row.stderr_start)) << out->stderr;
    }
  }

  // What the tools record for the silent one.
  test_support::ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", (work_.path() / "silent").string());
  auto outcome = tools::run::run_helper("pdfcpu", {"version"}, cancel_);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.message, "pdfcpu ended with exit status 5 and no message.");
}

}  // namespace
