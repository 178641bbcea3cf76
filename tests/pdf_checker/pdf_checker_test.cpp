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
#include "tools/pdf/pdf_damage_fixtures.h"
#include "util/text.h"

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

namespace checker_looks {

/// The tab-separated fields of an answer line.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

/// qpdf's own page count of `path` (its status 3, warnings, still counts).
std::string qpdf_pages(const fs::path& path) {
  auto out = process::run_process_capture(process::ProcessRequest("qpdf").arg("--show-npages").arg(path.string()));
  return out.ok() ? std::string(util::trim(out->stdout)) : "";
}

}  // namespace checker_looks

// Each answer says what a tool's verdict needs: how the file opens, its
// pages as qpdf counts them, whether its table was rebuilt or it is cut
// short, and the warnings it gave, one file after another in one process.
TEST(PdfChecker, ItCountsThePagesAsQpdfDoesAndSaysWhatIsDamagedInEachFile) {
  using checker_looks::fields_of;
  using namespace std::string_literals;
  ScopedTempDir dir;
  const fs::path rebuilt = pdf_damage_fixtures::make_table_rebuilt_midway_pdf(dir.path() / "rebuilt.pdf");
  const fs::path undecodable = pdf_damage_fixtures::make_undecodable_stream_pdf(dir.path() / "undecodable.pdf");
  const fs::path stray =
      pdf_damage_fixtures::make_text_pages_pdf(dir.path() / "stray.pdf", 2, " /Stray /A#");
  const fs::path loop = dir.path() / "loop.pdf";
  pdf_fixtures::write_pdf(loop, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
  const fs::path cut = dir.path() / "cut.pdf";
  {
    const std::string whole = test_support::read_file(pdf_fixtures::make_text_pdf(dir.path() / "whole.pdf"));
    test_support::write_file(cut, whole.substr(0, whole.size() - 10));
  }
  ASSERT_EQ(checker_looks::qpdf_pages(rebuilt), "2");
  struct Row {
    char look;  // the look record: '-' the objects, '+' every stream too
    fs::path file;
    std::string opens;
    std::string pages;
    std::string damage;  // the damage letters; "" none
    std::string words;   // a part of the words (or of a warning seen); "" anything
    const char* why;
  };
  const Row rows[] = {
      {'-', rebuilt, "plain", "2", "x", "Attempting to reconstruct cross-reference table",
       "the page tree comes before the object that sends the library to rebuild the table"},
      {'-', undecodable, "plain", "1", "", "", "a stream is not decoded when only the objects are read"},
      {'+', undecodable, "damaged", "1", "", "TIFFPredictor", "decoding that stream throws: damaged, pages still known"},
      {'-', loop, "damaged", "-", "", "Loop detected in /Pages", "a page tree that holds itself"},
      {'-', cut, "plain", "1", "xc", "", "ten bytes short of its end marker"},
      {'-', stray, "plain", "2", "", pdf_damage_fixtures::kStrayHashWarning, "a name qpdf warns about"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const Answer answer = ask(dir.path() / "request", std::string(1, row.look) + "\0"s + row.file.string() + "\0"s);
    EXPECT_EQ(answer.code, 0);
    ASSERT_EQ(answer.lines.size(), 1u);
    const std::vector<std::string> fields = fields_of(answer.lines[0]);
    ASSERT_GE(fields.size(), 6u) << answer.lines[0];
    EXPECT_EQ(fields[1], row.opens) << answer.lines[0];
    EXPECT_EQ(fields[3], row.pages) << answer.lines[0];
    EXPECT_EQ(fields.size() == 8 ? fields[6] : "", row.damage) << answer.lines[0];
    EXPECT_NE(answer.lines[0].find(row.words), std::string::npos) << answer.lines[0];
    EXPECT_EQ(answer.lines[0].find(dir.path().string()), std::string::npos) << "no path in the answer";
  }
}

// One crafted file must not take the checker to gigabytes: it is answered
// as too much for its memory, and the file after it is still read.
TEST(PdfChecker, AFileThatTakesItPastItsMemoryLimitIsAnsweredSoAndTheNextFileIsRead) {
  using checker_looks::fields_of;
  using namespace std::string_literals;
  ScopedTempDir dir;
  const fs::path hungry = pdf_damage_fixtures::make_memory_hungry_pdf(dir.path() / "hungry.pdf");
  const fs::path sound = pdf_fixtures::make_text_pdf(dir.path() / "sound.pdf");
  ASSERT_EQ(checker_looks::qpdf_pages(hungry), "1") << "qpdf counts its pages without reading that stream";
  const Answer answer =
      ask(dir.path() / "request", "-\0"s + hungry.string() + "\0"s + sound.string() + "\0"s + hungry.string() + "\0"s);
  EXPECT_EQ(answer.code, 0);
  ASSERT_EQ(answer.lines.size(), 3u);
  EXPECT_EQ(fields_of(answer.lines[0])[1], "memory") << answer.lines[0];
  EXPECT_EQ(fields_of(answer.lines[0])[3], "-") << answer.lines[0];
  EXPECT_EQ(answer.lines[1], "1\tplain\t0\t1\t0\t");
  EXPECT_EQ(fields_of(answer.lines[2])[1], "memory") << "the limit holds for every file: " << answer.lines[2];
}

}  // namespace
