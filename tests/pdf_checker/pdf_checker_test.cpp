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
#include "tools/pdf/pdf_document_fixtures.h"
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
      {"-\0"s + a + "\0"s, 0, {"0\tplain\t0\t1\t0\t\t\t0,0,0,0,0,0"}, "no password, one file"},
      {"=pw\0"s + a + "\0"s + odd.string() + "\0"s, 0,
       {"0\tplain\t0\t1\t0\t\t\t0,0,0,0,0,0", "1\tplain\t0\t1\t0\t\t\t0,0,0,0,0,0"},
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
  // Forty numbered warnings on the page tree, and a name warned about on
  // the page.
  const fs::path forty = pdf_damage_fixtures::make_forty_warnings_pdf(dir.path() / "forty.pdf");
  const fs::path length_word = dir.path() / "length-word.pdf";
  pdf_fixtures::write_pdf(length_word, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                        "<< /Length x >>\nstream\n0 0 m 9 9 l S\nendstream"});
  const fs::path bad_flate = dir.path() / "bad-flate.pdf";
  pdf_fixtures::write_pdf(bad_flate, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                      "<< /Filter /FlateDecode /Length 12 >>\nstream\nnot deflated\nendstream"});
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
      {'-', rebuilt, "plain", "2", "x", "file is damaged",
       "the page tree comes before the object that sends the library to rebuild the table"},
      {'-', undecodable, "plain", "1", "", "", "a stream is not decoded when only the objects are read"},
      {'+', undecodable, "damaged", "1", "", "TIFFPredictor", "decoding that stream throws: damaged, pages still known"},
      {'-', loop, "damaged", "-", "", "Loop detected in /Pages", "a page tree that holds itself"},
      {'-', cut, "plain", "1", "xc", "", "ten bytes short of its end marker"},
      {'-', stray, "plain", "2", "", pdf_damage_fixtures::kStrayHashWarning, "a name qpdf warns about"},
      {'-', forty, "plain", "2", "", "dictionary has duplicated key /K1",
       "forty warnings on the page tree and one on a page: warnings alone, no damage"},
      {'-', length_word, "plain", "1", "o", "", "a stream length that is no number: it does not read as written"},
      {'-', bad_flate, "plain", "1", "", "", "a stream that does not inflate is not decoded when only objects are read"},
      {'+', bad_flate, "plain", "1", "s", "", "decoding it fails: the stream is damaged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const Answer answer = ask(dir.path() / "request", std::string(1, row.look) + "\0"s + row.file.string() + "\0"s);
    EXPECT_EQ(answer.code, 0);
    ASSERT_EQ(answer.lines.size(), 1u);
    const std::vector<std::string> fields = fields_of(answer.lines[0]);
    ASSERT_EQ(fields.size(), 8u) << answer.lines[0];
    EXPECT_EQ(fields[1], row.opens) << answer.lines[0];
    EXPECT_EQ(fields[3], row.pages) << answer.lines[0];
    EXPECT_EQ(fields[6], row.damage) << answer.lines[0];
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
  EXPECT_EQ(answer.lines[1], "1\tplain\t0\t1\t0\t\t\t0,0,0,0,0,0");
  EXPECT_EQ(fields_of(answer.lines[2])[1], "memory") << "the limit holds for every file: " << answer.lines[2];
}

}  // namespace

namespace {

// What a reader of a document has is counted as a reader meets it: every
// form field (a signature field too), signatures that hold a signed value,
// bookmarks, attachments, annotations on the pages, page label ranges; a
// file whose page tree is not read has no count.
TEST(PdfChecker, ItCountsWhatAReaderOfTheDocumentHas) {
  using checker_looks::fields_of;
  using namespace std::string_literals;
  using pdf_document_fixtures::Holding;
  ScopedTempDir dir;
  const fs::path cut = dir.path() / "cut.pdf";
  {
    const std::string whole = test_support::read_file(pdf_fixtures::make_text_pdf(dir.path() / "whole.pdf"));
    test_support::write_file(cut, whole.substr(0, whole.size() * 99 / 100));
  }
  struct Row {
    fs::path file;
    std::string holds;
    const char* why;
  };
  const Row rows[] = {
      {pdf_document_fixtures::make_document_pdf(dir.path() / "plain.pdf", {}), "0,0,0,0,0,0", "nothing but a page"},
      {pdf_document_fixtures::make_document_pdf(dir.path() / "form.pdf", Holding{.form_fields = 5}), "5,0,0,5,0,0",
       "five text fields, each its own widget annotation"},
      {pdf_document_fixtures::make_document_pdf(dir.path() / "all.pdf",
                                                Holding{.form_fields = 2, .bookmarks = 11, .signed_field = true,
                                                        .attachment = true, .page_labels = true}),
       "3,11,1,3,1,1", "two fields and a signed one, eleven bookmarks, an attachment, page labels"},
      {cut, "-", "cut at 99%: no page tree, nothing counted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const Answer answer = ask(dir.path() / "request", "-\0"s + row.file.string() + "\0"s);
    ASSERT_EQ(answer.lines.size(), 1u);
    const std::vector<std::string> fields = fields_of(answer.lines[0]);
    ASSERT_EQ(fields.size(), 8u) << answer.lines[0];
    EXPECT_EQ(fields[7], row.holds) << answer.lines[0];
  }
}

// A valid PDF of a few hundred thousand small objects, which qpdf reads
// whole, is read whole: the library keeps a few KB of each object it reads,
// which takes it past a fixed limit, and that is no reason to refuse it.
TEST(PdfChecker, AnObjectHeavyPdfThatQpdfReadsIsReadWhole) {
  using checker_looks::fields_of;
  using namespace std::string_literals;
  ScopedTempDir dir;
  const fs::path heavy = pdf_document_fixtures::make_object_heavy_pdf(dir.path() / "heavy.pdf");
  ASSERT_EQ(checker_looks::qpdf_pages(heavy), "2");
  const Answer answer = ask(dir.path() / "request", "-\0"s + heavy.string() + "\0"s);
  EXPECT_EQ(answer.code, 0);
  ASSERT_EQ(answer.lines.size(), 1u);
  EXPECT_EQ(answer.lines[0], "0\tplain\t0\t2\t0\t\t\t0,0,0,0,0,0");
}

}  // namespace
