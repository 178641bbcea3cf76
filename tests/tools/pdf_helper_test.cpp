// How the PDF tools decide that a helper on the search path is ready: the
// same answer `which` gives, without starting it.

#include "tools/pdf_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Checks the search-path lookup against files laid out in a temporary folder, then checks the
// message a run gives when its helper is nowhere to be found. The working folder and PATH are
// process-wide state, so scoped objects set them for a test or a single row, and this one puts the
// old working folder back on leaving.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

void make_file(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  test_support::write_file(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), mode);
}

TEST(PdfHelperSearchPath, AnswersAsWhichDoes) {
  ScopedTempDir dir;
  make_file(dir.path() / "plain" / "tool", 0644);
  make_file(dir.path() / "runnable" / "tool", 0755);
  // Folders normally carry execute bits, so a lookup that tested permission alone would accept
  // this one.
  fs::create_directories(dir.path() / "folder" / "tool");
  make_file(dir.path() / "cwd" / "tool", 0755);

  struct Row {
    std::string path;
    bool found;
    const char* why;
  };
  const std::string at = dir.path().string();
  const Row rows[] = {
      {at + "/runnable", true, "an executable file"},
      {at + "/plain", false, "a file that may not be run"},
      {at + "/folder", false, "a folder of that name"},
      {at + "/missing:" + at + "/plain:" + at + "/runnable", true, "found in a later entry"},
      {at + "/missing", false, "nowhere on the path"},
      {at + "/plain:", true, "an empty entry is the working folder"},
  };
  // Declared after dir, so it is destroyed first and the process has left the folder before dir
  // goes. The last row needs it: "/plain:" ends in an empty entry, which resolves to cwd/tool.
  ScopedCwd in_cwd(dir.path() / "cwd");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedEnv path("PATH", row.path);
    EXPECT_EQ(tools::pdf::found_on_search_path("tool"), row.found);
  }
  ScopedEnv path("PATH", at + "/runnable");
  EXPECT_FALSE(tools::pdf::found_on_search_path("runnable/tool")) << "only a bare name is looked up";
  EXPECT_FALSE(tools::pdf::found_on_search_path(""));
}

TEST(PdfHelperSearchPath, AHelperMissingFromThePathIsNotReady) {
  ScopedTempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  // The override folder is emptied too, so a qpdf there cannot stand in for the one PATH lacks.
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", empty.path().string());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto outcome = tools::pdf::run_pdf_helper("qpdf", {"--version"}, cancel);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.message, "Helper 'qpdf' is not ready. Run setup from Settings first.");
}

}  // namespace
