// pdfcpu is the WASI build run by the Node launcher that the build places in
// tools/ beside this test binary; these tests run the real module.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/helper.h"
#include "core/process.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "core/tool_paths.h"
#include "tools/runtime/run_helper.h"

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

TEST_F(PdfcpuLauncher, IsTheExecutableThatResolutionFindsBesideTheBinary) {
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(tool_paths::default_bundle_root(), test_support::binary_dir(), ec));
  EXPECT_EQ(tool_paths::resolve_tool_binary("pdfcpu", tool_paths::default_bundle_root()), launcher());
  EXPECT_TRUE(helper::helper_program_is_ready("pdfcpu", tool_paths::default_bundle_root()));
  struct stat st {};
  ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(test_support::read_file(launcher()).starts_with("#!/usr/bin/env -S node "));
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
  auto out = run_direct({"version"});
  ASSERT_TRUE(out.ok()) << out.error().message;
  const fs::path config = helpers_.config.path() / "pdfcpu" / "config.yml";
  EXPECT_NE(out->stdout.find("config: " + config.string()), std::string::npos) << out->stdout;
  EXPECT_TRUE(fs::is_regular_file(config));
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

}  // namespace
