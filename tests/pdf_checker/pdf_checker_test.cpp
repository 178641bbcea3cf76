// The PDF checker program itself, run as the core runs it: a request file,
// one answer line per file. Real qpdf and Ghostscript make the PDFs.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/tool_paths.h"
#include "pdf_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;

fs::path checker() { return tool_paths::default_bundle_root() / "tools" / "quarrendel-pdf-check"; }

struct Answer {
  std::optional<int32_t> code;
  std::vector<std::string> lines;
};

Answer ask(const fs::path& request_file, const std::string& bytes) {
  test_support::write_file(request_file, bytes);
  auto out = process::run_process_capture(process::ProcessRequest(checker()).arg(request_file.string()));
  EXPECT_TRUE(out.ok());
  Answer answer;
  if (!out.ok()) return answer;
  answer.code = out->code;
  std::size_t start = 0;
  for (std::size_t end; (end = out->stdout.find('\n', start)) != std::string::npos; start = end + 1) {
    answer.lines.push_back(out->stdout.substr(start, end - start));
  }
  return answer;
}

TEST(PdfChecker, ItReadsOnlyWellFormedRequestsAndAnswersOneLinePerFile) {
  ScopedTempDir dir;
  const fs::path pdf = pdf_fixtures::make_text_pdf(dir.path() / "a.pdf");
  // A name with a tab and a line break still gets one line, without the name.
  const fs::path odd = dir.path() / "tab\there\nand.pdf";
  fs::copy_file(pdf, odd);
  const std::string a = pdf.string();
  using namespace std::string_literals;
  struct Row {
    std::string request;
    std::optional<int32_t> code;
    std::vector<std::string> lines;
    const char* why;
  };
  const Row rows[] = {
      {"-\0"s + a + "\0"s, 0, {"0\tplain\t0\t1\t0\t"}, "no password, one file"},
      {"=pw\0"s + a + "\0"s + odd.string() + "\0"s, 0, {"0\tplain\t0\t1\t0\t", "1\tplain\t0\t1\t0\t"},
       "a password no file needs, and an odd name"},
      {"~pw\0"s, 0, {}, "a request for no file at all"},
      {"-\0"s + a, 2, {}, "the last record has no end"},
      {"", 2, {}, "nothing"},
      {"x\0"s + a + "\0"s, 2, {}, "a first record that is no password record"},
      {"-x\0"s + a + "\0"s, 2, {}, "a no-password record with more in it"},
      {"-\0\0"s, 2, {}, "an empty name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const Answer answer = ask(dir.path() / "request", row.request);
    EXPECT_EQ(answer.code, row.code);
    EXPECT_EQ(answer.lines, row.lines);
  }
}

}  // namespace
