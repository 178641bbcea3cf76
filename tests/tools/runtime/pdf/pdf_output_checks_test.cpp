// What the PDF tools answer for every input and every output: each input
// ends written, skipped or failed with a reason; each output passes qpdf's
// check before it is placed; a broken helper or a destination that takes no
// writes is named as such. Real qpdf, Ghostscript and the pdfcpu launcher on
// PDFs made here; stand-ins only make a real helper misbehave.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_state.h"
#include "jobs/job_manager.h"
#include "recording_event_sink.h"
#include "test_support.h"
#include "tools/pdf/pdf_compress.h"
#include "tools/pdf/pdf_damage_fixtures.h"
#include "tools/pdf/pdf_merge.h"
#include "tools/pdf/pdf_password.h"
#include "tools/pdf/pdf_split.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/runtime/pdf/pdf_check.h"
#include "tools/runtime/pdf/pdf_helpers.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/scoped_mount.h"
#include "util/json.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using pdf_tool_fixtures::page_count;
using pdf_tool_fixtures::Recorder;
using pdf_tool_fixtures::StandIns;
using test_support::ScopedTempDir;
using tools::run::RunResult;

/// A one-page PDF written byte by byte, with `page_extra` in its page and
/// `catalog_extra` in its catalog, objects from 6 on given in `more`.
fs::path hand_written_pdf(const fs::path& path, const std::string& page_extra, const std::string& catalog_extra,
                          const std::vector<std::string>& more = {}) {
  // The objects are numbered by their place in the list, the first being object 1, so the
  // references between them hold only in this order. The stream's /Length is taken from the text
  // itself, here 34 bytes.
  const std::string content = "BT /F1 24 Tf 72 700 Td (Odd) Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R" + catalog_extra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>" +
          page_extra + " >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  // The five objects above take the numbers 1 to 5, so the first of `more` becomes object 6 and
  // `catalog_extra` can refer to it as `6 0 R`.
  objects.insert(objects.end(), more.begin(), more.end());
  pdf_fixtures::write_pdf(path, objects);
  return path;
}

// The source PDFs that the tests copy from. `dir` is declared first because the paths below are
// made inside it.
struct Fixtures {
  ScopedTempDir dir;
  fs::path three;   // three text pages
  fs::path locked;  // `three` behind a password
  fs::path empty;   // a sound PDF with no page at all

  Fixtures() {
    three = pdf_tool_fixtures::make_pages_pdf(dir.path() / "three.pdf", 3, "Three");
    locked = dir.path() / "locked.pdf";
    // qpdf takes the user password, the owner password and the key length in this order, so "pw"
    // serves as both passwords with a 256-bit key.
    pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("pw").arg("pw").arg("256").arg("--")
                             .arg(three.string()).arg(locked.string()));
    empty = dir.path() / "empty.pdf";
    pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--empty").arg(empty.string()));
  }
};

// The files are made on the first call and kept until the process ends, so all tests share them.
// They come back const: a test takes its own copy with put() before it changes or moves anything.
const Fixtures& fixtures() {
  static Fixtures made;
  return made;
}

// GoogleTest makes a new object of this class for each test, so `work_` starts empty every time
// while the PDFs behind fixtures() are shared.
class PdfOutputChecksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures(); }

  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  // Copies a shared PDF into this test's folder, so damage done to the copy or outputs written
  // beside it do not reach other tests.
  fs::path put(const fs::path& fixture, const std::string& relative) {
    return test_support::copy_to(fixture, at(relative));
  }

  // Only the inputs and the folder are filled in. The mode stays at the request's default, which
  // splits into all pages, as the summaries expected further down show; a test that wants chosen
  // pages or pictures sets them on the result.
  tools::pdf_split::PdfSplitRequest split_request(std::vector<fs::path> inputs, const fs::path& out) const {
    tools::pdf_split::PdfSplitRequest request;
    request.inputs = std::move(inputs);
    request.output_directory = out;
    return request;
  }
};

// ---------------------------------------------------------------------------
// The shared check

TEST_F(PdfOutputChecksTest, TheOutputCheckPassesOnlyWholePdfsWithTheirPages) {
  // Each row is checked in a call of its own, so the outcome belongs to that file alone. A row
  // with an empty reason must pass; the others must fail with a sentence that begins as given.
  const fs::path three = put(fixtures().three, "three.pdf");
  test_support::write_file(at("junk.pdf"), "%PDF-1.4\nnothing here\n%%EOF\n");
  // Opening a FIFO to read blocks until somebody writes to it. Nobody does here, so a check that
  // opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(at("fifo.pdf").c_str(), 0600), 0);
  // Ghostscript's file without its last ten bytes: qpdf rebuilds its table,
  // and its check with warnings allowed passes it.
  const std::string whole = test_support::read_file(fixtures().three);
  test_support::write_file(at("cut.pdf"), whole.substr(0, whole.size() - 10));
  struct Row {
    fs::path file;
    // With no number the page count is not compared, so a sound PDF passes whatever it holds. The
    // cut file fails both with and without a number, because being whole is judged apart from the
    // pages.
    std::optional<uint32_t> pages;
    std::string reason;  // empty: passes
    const char* why;
  };
  const Row rows[] = {
      {three, 3, "", "a sound PDF with its pages"},
      {three, std::nullopt, "", "a sound PDF, pages not asked"},
      {three, 4, "The new PDF has 3 page(s) instead of 4, so it was not kept.", "a page lost"},
      {three, 2, "The new PDF has 3 page(s) instead of 2, so it was not kept.", "one page too many"},
      {at("cut.pdf"), std::nullopt, "The new PDF is cut short, so it was not kept.", "cut short, pages not asked"},
      {at("cut.pdf"), 3, "The new PDF is cut short, so it was not kept.", "cut short, with all its pages"},
      {at("junk.pdf"), 1, "The new PDF did not pass its check, so it was not kept.", "bytes that only look like a PDF"},
      {at("fifo.pdf"), 1, "The new PDF did not pass its check, so it was not kept.", "a FIFO is never opened"},
      {at("gone.pdf"), 1, "The new PDF did not pass its check, so it was not kept.", "nothing was written"},
  };
  // Every stream decoded, as compression reads what it wrote, judged against nothing.
  tools::run::PdfJudging every_stream;
  every_stream.depth = tools::run::PdfLookDepth::every_stream;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const tools::run::HelperRunOutcome outcome =
        tools::run::check_pdf_outputs({{row.file, row.pages}}, every_stream, nullptr).outcome;
    if (row.reason.empty()) {
      EXPECT_TRUE(outcome.is_ok()) << outcome.message;
      continue;
    }
    ASSERT_TRUE(outcome.is_failed());
    // Only the start is compared, since the checker's own words about the file may follow the
    // fixed sentence.
    EXPECT_TRUE(outcome.message.starts_with(row.reason)) << outcome.message;
    EXPECT_EQ(outcome.message.find(work_.path().string()), std::string::npos) << "no path in the reason";
    EXPECT_FALSE(outcome.helper_fault);
  }
  // A file that cannot be counted does not fail the run. It leaves an empty count in its own
  // place, so the answers still line up with the files that were asked about.
  const tools::run::PdfPageCounts counted = tools::run::pdf_page_counts({three, at("fifo.pdf")}, nullptr);
  ASSERT_TRUE(counted.run.is_ok()) << counted.run.message;
  EXPECT_EQ(counted.pages, (std::vector<std::optional<uint32_t>>{3, std::nullopt}));
}

// The checker's look at each kind of file, all of them in one call.
TEST_F(PdfOutputChecksTest, TheCheckerTellsHowEachFileOpensItsPagesAndItsWarningsInOneLook) {
  using Opens = tools::run::PdfLook::Opens;
  // The files are looked at twice: one by one, with a password where the row has one, and then
  // those without a password together in a single call. Both ways must agree.
  const fs::path three = put(fixtures().three, "three.pdf");
  const fs::path locked = put(fixtures().locked, "locked.pdf");
  const fs::path empty = put(fixtures().empty, "empty.pdf");
  const fs::path off = pdf_tool_fixtures::with_offsets_off(fixtures().three, at("offsets-off.pdf"));
  test_support::write_file(at("junk.pdf"), "%PDF-1.4\nnothing here\n%%EOF\n");
  ASSERT_EQ(::mkfifo(at("fifo.pdf").c_str(), 0600), 0);
  struct Row {
    fs::path file;
    // The second value of a password says whether its bytes must match exactly. "pw " with a blank
    // at its end has to stay locked, which it would not if the password were trimmed on its way.
    std::optional<tools::run::PdfPassword> password;
    Opens opens;
    bool encrypted;
    // Zero pages and no count are different answers: the empty PDF opens and has 0, while a
    // locked, damaged or absent file has no value at all.
    std::optional<uint32_t> pages;
    bool warned;
    std::string words;  // a part of what it says; empty: anything
    const char* why;
  };
  const Row rows[] = {
      {three, std::nullopt, Opens::plainly, false, 3, false, "", "a sound PDF"},
      {empty, std::nullopt, Opens::plainly, false, 0, false, "", "a sound PDF without pages"},
      {locked, std::nullopt, Opens::locked, true, std::nullopt, false, "invalid password", "locked, no password"},
      {locked, tools::run::PdfPassword{"pw", true}, Opens::with_password, true, 3, false, "", "its password"},
      {locked, tools::run::PdfPassword{"pw ", true}, Opens::locked, true, std::nullopt, false, "", "another one"},
      {three, tools::run::PdfPassword{"pw", true}, Opens::plainly, false, 3, false, "", "no password needed"},
      {off, std::nullopt, Opens::plainly, false, 3, true, "damaged", "read, with warnings"},
      {at("junk.pdf"), std::nullopt, Opens::damaged, false, std::nullopt, false, "trailer", "only looks like a PDF"},
      {at("fifo.pdf"), std::nullopt, Opens::absent, false, std::nullopt, false, "", "a FIFO is never opened"},
      {at("gone.pdf"), std::nullopt, Opens::absent, false, std::nullopt, false, "", "not there"},
  };
  // page_count gives -1 here because qpdf leaves with exit code 3 when it warns. This proves that
  // the fixture really draws warnings, without which the row for it would test nothing.
  ASSERT_EQ(pdf_tool_fixtures::page_count(off), -1) << "qpdf only warns about the fixture: its count ends with 3";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const tools::run::PdfLooks looked = tools::run::look_at_pdfs({row.file}, row.password, nullptr);
    ASSERT_TRUE(looked.run.is_ok()) << looked.run.message;
    ASSERT_EQ(looked.looks.size(), 1u);
    const tools::run::PdfLook& look = looked.looks[0];
    EXPECT_EQ(look.opens, row.opens) << look.words;
    EXPECT_EQ(look.encrypted, row.encrypted);
    EXPECT_EQ(look.pages, row.pages);
    // Only whether there were warnings is compared; how many qpdf gives for one kind of damage is
    // not part of the rule.
    EXPECT_EQ(look.warnings > 0, row.warned) << look.warnings;
    // Searching for an empty string finds it at position 0, so rows without words pass whatever
    // the checker says.
    EXPECT_NE(look.words.find(row.words), std::string::npos) << look.words;
    EXPECT_EQ(look.words.find(work_.path().string()), std::string::npos) << "no path in the words";
  }
  // All of them in one look: the same answers, in order, as each file has.
  std::vector<fs::path> files;
  // One call takes one password for all its files, so the three rows that carry one are left out
  // and seven of the ten files remain.
  for (const Row& row : rows) {
    if (!row.password) files.push_back(row.file);
  }
  std::vector<std::size_t> heard;
  const tools::run::PdfLooks together =
      tools::run::look_at_pdfs(files, std::nullopt, nullptr, [&](std::size_t done) { heard.push_back(done); });
  ASSERT_TRUE(together.run.is_ok()) << together.run.message;
  ASSERT_EQ(together.looks.size(), files.size());
  // `k` counts only the rows that were sent, so it moves on after the `continue` for password
  // rows; otherwise later answers would be compared with the wrong files.
  std::size_t k = 0;
  for (const Row& row : rows) {
    if (row.password) continue;
    SCOPED_TRACE(row.why);
    EXPECT_EQ(together.looks[k].opens, row.opens);
    EXPECT_EQ(together.looks[k].pages, row.pages);
    ++k;
  }
  // For seven files the callback must have heard 1, 2, 3 and so on up to 7, with no step missed or
  // told twice.
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i <= files.size(); ++i) every.push_back(i);
  EXPECT_EQ(heard, every) << "the count moves with each file";
}

// The check of outputs that one qpdf call wrote: whole, no warning, their
// pages; a file that qpdf's own check passes with warnings fails it.
TEST_F(PdfOutputChecksTest, TheStructuralCheckPassesOnlyWholePdfsWithTheirPagesAndNoWarnings) {
  // This is the form of check_pdf_outputs without a judging argument. It also says which file
  // failed, by its position in the list it was given.
  const fs::path three = put(fixtures().three, "three.pdf");
  const fs::path off = pdf_tool_fixtures::with_offsets_off(fixtures().three, at("offsets-off.pdf"));
  const fs::path locked = put(fixtures().locked, "locked.pdf");
  test_support::write_file(at("junk.pdf"), "%PDF-1.4\nnothing here\n%%EOF\n");
  ASSERT_EQ(::mkfifo(at("fifo.pdf").c_str(), 0600), 0);
  struct Row {
    fs::path file;
    std::optional<uint32_t> pages;
    std::string reason;  // empty: passes
    const char* why;
  };
  const Row rows[] = {
      {three, 3, "", "a sound PDF with its pages"},
      {three, std::nullopt, "", "a sound PDF, pages not asked"},
      {three, 4, "The new PDF has 3 page(s) instead of 4, so it was not kept.", "a page lost"},
      {three, 2, "The new PDF has 3 page(s) instead of 2, so it was not kept.", "one page too many"},
      {off, 3, "The new PDF did not pass its check, so it was not kept. file is damaged", "read only with warnings"},
      {locked, 3, "The new PDF did not pass its check, so it was not kept.", "it asks for a password"},
      {at("junk.pdf"), 1, "The new PDF did not pass its check, so it was not kept.", "bytes that only look like a PDF"},
      {at("fifo.pdf"), 1, "The new PDF did not pass its check, so it was not kept.", "a FIFO is never opened"},
      {at("gone.pdf"), 1, "The new PDF did not pass its check, so it was not kept.", "nothing was written"},
  };
  // The premise of the row for this file: qpdf alone is content with it once warnings do not
  // count. The refusal below therefore comes from the stricter rule of the check and not from
  // qpdf's exit code.
  const auto qpdf_check =
      process::run_process_capture(process::ProcessRequest("qpdf").arg("--warning-exit-0").arg("--check").arg(off.string()));
  ASSERT_TRUE(qpdf_check.ok() && qpdf_check->code == 0) << "qpdf's check passes it with warnings";
  std::vector<tools::run::PdfOutput> all;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Gathered in the order of the rows, so that an index in the joint check at the end is also an
    // index into `rows`.
    all.push_back({row.file, row.pages});
    const tools::run::PdfOutputsCheck checked = tools::run::check_pdf_outputs({{row.file, row.pages}}, nullptr);
    if (row.reason.empty()) {
      EXPECT_TRUE(checked.outcome.is_ok()) << checked.outcome.message;
      EXPECT_EQ(checked.failed_at, std::nullopt);
      continue;
    }
    ASSERT_TRUE(checked.outcome.is_failed());
    EXPECT_TRUE(checked.outcome.message.starts_with(row.reason)) << checked.outcome.message;
    EXPECT_EQ(checked.outcome.message.find(work_.path().string()), std::string::npos) << "no path in the reason";
    EXPECT_FALSE(checked.outcome.helper_fault);
    // The position is counted within the call, and each call here holds one file, hence 0 for
    // every failing row.
    EXPECT_EQ(checked.failed_at, std::optional<std::size_t>(0));
  }
  // Many at once: the first that fails is named.
  const tools::run::PdfOutputsCheck together = tools::run::check_pdf_outputs(all, nullptr);
  // Rows 0 and 1 pass and row 2, three pages where four are asked, is the first to fail. The six
  // files after it would fail as well, but the answer has to stay with the earliest one and carry
  // its sentence.
  EXPECT_EQ(together.failed_at, std::optional<std::size_t>(2));
  EXPECT_TRUE(together.outcome.message.starts_with(rows[2].reason)) << together.outcome.message;
}

// A file qpdf reads with warnings has pages all the same: each is counted as
// qpdf counts it, all in one look.
TEST_F(PdfOutputChecksTest, AFileQpdfOnlyWarnsAboutIsCountedAsQpdfCountsIt) {
  // Four kinds of damage that qpdf gets over with a warning: offsets that are off, a stray entry
  // in the page, a table rebuilt midway and an end cut away.
  const fs::path off = pdf_tool_fixtures::with_offsets_off(fixtures().three, at("offsets-off.pdf"));
  const fs::path stray = pdf_damage_fixtures::make_text_pages_pdf(at("stray.pdf"), 2, " /Stray /A#");
  const fs::path rebuilt = pdf_damage_fixtures::make_table_rebuilt_midway_pdf(at("rebuilt.pdf"));
  const fs::path cut = at("cut.pdf");
  {
    const std::string whole = test_support::read_file(fixtures().three);
    test_support::write_file(cut, whole.substr(0, whole.size() - 10));
  }
  const std::vector<fs::path> files = {off, stray, rebuilt, cut};
  const tools::run::PdfPageCounts counted = tools::run::pdf_page_counts(files, nullptr);
  ASSERT_TRUE(counted.run.is_ok()) << counted.run.message;
  ASSERT_EQ(counted.pages.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    // Exit code 3 is qpdf's way of saying that it found warnings but no errors. A fixture that
    // turned out sound (0) or unreadable (2) would stop the test here.
    const auto checked = process::run_process_capture(process::ProcessRequest("qpdf").arg("--check").arg(files[i].string()));
    ASSERT_TRUE(checked.ok());
    ASSERT_EQ(checked->code, 3) << "qpdf only warns";
    // Only the start of the process is checked, not its exit code, because qpdf warns on this call
    // too and still prints the number. std::stoul stops at the line end after the digits.
    const auto qpdf = process::run_process_capture(process::ProcessRequest("qpdf").arg("--show-npages").arg(files[i].string()));
    ASSERT_TRUE(qpdf.ok());
    EXPECT_EQ(counted.pages[i], std::optional<uint32_t>(static_cast<uint32_t>(std::stoul(qpdf->stdout))));
    EXPECT_GT(counted.looks[i].warnings, 0u);
  }
}

// An exact look opens a file only with the very bytes given; a lenient one,
// as qpdf opens a file for a user, also with the other encodings of them.
TEST_F(PdfOutputChecksTest, AnExactPasswordOpensOnlyWithItsOwnBytesALenientOneAlsoWithItsOtherEncodings) {
  using Opens = tools::run::PdfLook::Opens;
  // The same word takes three bytes in Latin-1 and five in UTF-8, so a comparison of bytes cannot
  // match one with the other. Each \x escape ends at the "t" because that is no hexadecimal digit.
  const std::string latin1 = "\xe9t\xe9";
  const std::string utf8 = "\xc3\xa9t\xc3\xa9";
  const fs::path locked = at("latin1.pdf");
  // The bytes mode keeps qpdf from converting the password to UTF-8 before it locks the file.
  // Without it the file would be locked with the five-byte form and the first two rows would
  // change places.
  ASSERT_TRUE(pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--password-mode=bytes").arg("--encrypt")
                                       .arg(latin1).arg(latin1).arg("256").arg("--")
                                       .arg(fixtures().three.string()).arg(locked.string())));
  struct Row {
    tools::run::PdfPassword password;
    Opens opens;
    const char* why;
  };
  // The flag is true for an exact password and false for a lenient one. The last two rows differ
  // in nothing else, so the flag alone decides whether the file opens.
  const Row rows[] = {
      {{latin1, true}, Opens::with_password, "the bytes it was locked with"},
      {{utf8, true}, Opens::locked, "the same word in UTF-8, exactly"},
      {{utf8, false}, Opens::with_password, "the same word in UTF-8, leniently: its Latin-1 form opens it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const tools::run::PdfLooks looked = tools::run::look_at_pdfs({locked}, row.password, nullptr);
    ASSERT_TRUE(looked.run.is_ok()) << looked.run.message;
    EXPECT_EQ(looked.looks.at(0).opens, row.opens) << looked.looks.at(0).words;
  }
}

// A file whose objects would take the checker to gigabytes meets its memory
// limit: it is answered as such, the file after it is read in the same look,
// and a written file of that kind is refused with its own sentence.
TEST_F(PdfOutputChecksTest, AFileThatTakesTheCheckerPastItsMemoryIsAnsweredSoAndTheNextIsRead) {
  using Opens = tools::run::PdfLook::Opens;
  // The hungry file goes first on purpose: the second answer shows that meeting the limit on one
  // file does not cost the files after it their look.
  const fs::path hungry = pdf_damage_fixtures::make_memory_hungry_pdf(at("hungry.pdf"));
  const fs::path three = put(fixtures().three, "three.pdf");
  const tools::run::PdfLooks looked = tools::run::look_at_pdfs({hungry, three}, std::nullopt, nullptr);
  ASSERT_TRUE(looked.run.is_ok()) << looked.run.message;
  ASSERT_EQ(looked.looks.size(), 2u);
  EXPECT_EQ(looked.looks[0].opens, Opens::over_memory) << looked.looks[0].words;
  EXPECT_EQ(looked.looks[1].opens, Opens::plainly);
  EXPECT_EQ(looked.looks[1].pages, std::optional<uint32_t>(3));
  // Both expected counts are given, yet the answer must be the sentence about memory and not one
  // about pages, since the first file was never read far enough to be counted.
  const tools::run::PdfOutputsCheck checked = tools::run::check_pdf_outputs({{hungry, 1}, {three, 3}}, nullptr);
  ASSERT_TRUE(checked.outcome.is_failed());
  EXPECT_FALSE(checked.outcome.helper_fault) << "the file's fault, not the checker's";
  EXPECT_EQ(checked.outcome.message, tools::run::kPdfOutputOverMemory);
  EXPECT_EQ(checked.failed_at, std::optional<std::size_t>(0));
}

// The checker itself failing: a file that ends it is that file's fault and
// the others are still looked at; a checker that cannot run or answers
// nonsense is named as the checker's fault, never the files'.
TEST_F(PdfOutputChecksTest, ACheckerThatCrashesOnAFileBlamesThatFileAndGoesOnWithTheRest_WithCheckerStandIns) {
  using Opens = tools::run::PdfLook::Opens;
  // The first and the last file have different page counts, 3 and 0, so an answer that slipped to
  // the wrong file would show.
  const fs::path a = put(fixtures().three, "a.pdf");
  const fs::path b = put(fixtures().three, "b.pdf");
  const fs::path c = put(fixtures().empty, "c.pdf");
  {
    // Asked about a, b and c, it answers for a and dies of a bad access.
    StandIns stand_ins;
    const fs::path runs = stand_ins.file("runs");
    stand_ins.add("quarrendel-pdf-check",
                  "echo run >> '" + runs.string() + "'; if [ \"$(tr '\\000' '\\n' < \"$1\" | sed -n 2p)\" = '" +
                      a.string() + "' ]; then '" + StandIns::real("quarrendel-pdf-check").string() +
                      "' \"$1\" | head -n 1; kill -SEGV $$; fi");
    const tools::run::PdfLooks looked = tools::run::look_at_pdfs({a, b, c}, std::nullopt, nullptr);
    ASSERT_TRUE(looked.run.is_ok()) << looked.run.message;
    ASSERT_EQ(looked.looks.size(), 3u);
    EXPECT_EQ(looked.looks[0].opens, Opens::plainly);
    EXPECT_EQ(looked.looks[0].pages, std::optional<uint32_t>(3));
    // One answer had arrived when the process died, so the file after it, b, takes the blame. The
    // next run starts behind b, which is why c still gets a proper answer.
    EXPECT_EQ(looked.looks[1].opens, Opens::damaged);
    EXPECT_EQ(looked.looks[1].words, "It stopped the PDF checker.");
    EXPECT_EQ(looked.looks[2].opens, Opens::plainly);
    EXPECT_EQ(looked.looks[2].pages, std::optional<uint32_t>(0));
    EXPECT_EQ(test_support::read_file(runs), "run\nrun\n") << "a new checker went on after b";
  }
  struct Row {
    std::string body;  // the stand-in's script; it never reaches the real checker
    const char* why;
  };
  // None of these scripts dies of a signal, and that is the difference from the case above: an odd
  // answer or an ordinary exit without answers says nothing about a file, so the checker is at
  // fault.
  const Row rows[] = {
      {"echo 'what is this'; exit 0", "it answers what no checker says"},
      {"echo '1\tplain\t0\t3\t0\t'; exit 0", "it answers for a file it was not asked about first"},
      {"echo 'cannot read the request' >&2; exit 2", "it ends by itself having answered nothing"},
      {"exit 0", "it ends well having answered nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    StandIns stand_ins;
    stand_ins.add("quarrendel-pdf-check", row.body);
    const tools::run::PdfLooks looked = tools::run::look_at_pdfs({a, b}, std::nullopt, nullptr);
    ASSERT_TRUE(looked.run.is_failed());
    EXPECT_TRUE(looked.run.helper_fault);
    EXPECT_TRUE(looked.run.message.starts_with("Helper 'quarrendel-pdf-check' is missing or broken."))
        << looked.run.message;
    // The file is sound, so blaming it would be wrong. The outcome carries the helper's fault and
    // no position, and a caller can tell that no output was judged.
    const tools::run::PdfOutputsCheck checked = tools::run::check_pdf_outputs({{a, 3}}, nullptr);
    EXPECT_TRUE(checked.outcome.helper_fault);
    EXPECT_EQ(checked.failed_at, std::nullopt);
  }
}

// ---------------------------------------------------------------------------
// Split: every input accounted for

TEST_F(PdfOutputChecksTest, ASplitOfMixedInputsNamesEveryInputWithAReasonAndCountsWhatWasSplit) {
  // One input that can be split, one that needs a password and one without pages. The last two
  // must not stop the first.
  const fs::path good = put(fixtures().three, "in/a-good.pdf");
  const fs::path locked = put(fixtures().locked, "in/b-locked.pdf");
  const fs::path empty = put(fixtures().empty, "in/c-empty.pdf");
  const RunResult result =
      tools::pdf_split::run_pdf_split(split_request({good, locked, empty}, at("out")), Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.partial);
  EXPECT_EQ(result.summary, "Split 1 of 3 input(s) using all pages; 2 left out.");
  // Two different counts: output_count is the page files written, three for the one good document,
  // while file_names holds the inputs that were split.
  EXPECT_EQ(result.output_count, 3);
  EXPECT_EQ(result.file_names, std::vector<std::string>{"a-good.pdf"});
  EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{"b-locked.pdf", "c-empty.pdf"}));
  // The reasons stand in the same order as the skipped names, so the first belongs to the locked
  // file and the second to the empty one.
  EXPECT_EQ(result.skipped_reasons,
            (std::vector<std::string>{tools::pdf::kNeedsPassword, "It has no pages to split."}));

  // Only one good input: the plain summary, nothing left out.
  const RunResult whole = tools::pdf_split::run_pdf_split(split_request({good}, at("out2")), Recorder().context());
  ASSERT_TRUE(whole.ok) << whole.message;
  EXPECT_FALSE(whole.partial);
  EXPECT_EQ(whole.summary, "Split 1 PDF input(s) using all pages.");
}

// A job whose input is a FIFO named like a PDF: the page count is never asked
// of it, so neither a dry run nor a real run waits on it, and the next job runs.
TEST_F(PdfOutputChecksTest, AFifoInputNeverHoldsASplitJobAndTheNextJobStarts) {
  const fs::path fifo = at("in/pipe.pdf");
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path good = put(fixtures().three, "in/good.pdf");

  // Chosen pages are the mode that needs the page count of its input before the split, so this
  // request leads straight to the place where a FIFO could hold the job.
  const auto request_text = [&](const fs::path& input, bool dry_run) {
    util::Json request = {{"tool_id", "pdf_split"},
                          {"inputs", {input.string()}},
                          {"urls", util::Json::array()},
                          {"dry_run", dry_run},
                          {"output_dir", at("out").string()},
                          {"options", {{"split_mode", "specific_pages"}, {"specific_pages", "1-2"}}}};
    return request.dump();
  };
  // The manager is given the real dispatcher, so the request takes the same way as in a started
  // job, and its end is heard through the sink.
  job_manager::JobManagerState state(tools::run::execute_run);
  test_support::RecordingEventSink sink;
  // A reader stuck on the FIFO is let go, so a job held by it can end.
  const auto release = [&] {
    // With O_NONBLOCK, opening a FIFO to write fails at once if nobody is reading, so this cannot
    // hang either. If a reader is waiting, the open lets it go on and the close gives it the end
    // of the file.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  };
  // The sink keeps the events of all jobs, so each wait asks for the total so far. A job refused
  // at its start sends no such event and is not counted.
  int completed = 0;
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    auto parsed = job_manager::parse_start_job_request(request_text(fifo, dry_run));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    if (!job_manager::start_job(state, sink, *parsed).ok()) continue;  // refused at once is fine too
    ++completed;
    // The result is kept before the FIFO is released. The second wait only lets a stuck job end
    // before the test leaves; the assertion still fails on the first answer.
    const bool ended = sink.wait_for("job-complete", completed, std::chrono::seconds(30));
    if (!ended) {
      release();
      sink.wait_for("job-complete", completed, std::chrono::seconds(30));
    }
    ASSERT_TRUE(ended) << "the job waits on the FIFO";
    const util::Json done = sink.payloads("job-complete").back();
    // Only the real run is held to a state: with nothing readable to split it must not claim to
    // have finished.
    if (!dry_run) {
      EXPECT_NE(done["state"], "finished") << done.dump();
    }
  }
  auto next = job_manager::parse_start_job_request(request_text(good, false));
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(job_manager::start_job(state, sink, *next).ok()) << "a later job starts";
  // One event more than the jobs counted so far. The longer limit leaves time for real helpers,
  // while the FIFO jobs had nothing to work on.
  ASSERT_TRUE(sink.wait_for("job-complete", completed + 1, std::chrono::seconds(120)));
  EXPECT_EQ(sink.payloads("job-complete").back()["state"], "finished") << sink.payloads("job-complete").back().dump();
  EXPECT_EQ(page_count(at("out/good_page-1.pdf")), 1);
}

// ---------------------------------------------------------------------------
// Compression and pdfcpu

TEST_F(PdfOutputChecksTest, CompressionGoesOnWithoutPdfcpuWhenItRefusesAFileQpdfReads) {
  // Each row puts one oddity into a hand-written page or catalog that qpdf accepts and pdfcpu
  // refuses. The document must still come out compressed, with a note on the step that was left
  // out.
  struct Row {
    std::string page_extra;
    std::string catalog_extra;
    std::vector<std::string> more;
    const char* why;
  };
  const Row rows[] = {
      {" /Rotate 45", "", {}, "a page turned by an angle that is not a quarter turn"},
      {"", " /PageLayout /Sideways", {}, "a page layout pdfcpu does not know"},
      {"", " /Names << /Dests 6 0 R >>", {"<< /Kids [6 0 R] >>"}, "a name tree whose item holds itself"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Every row uses the same file name. A result left by the row before would already hold the
    // name odd-compressed.pdf, or could be mistaken for this row's output.
    fs::remove_all(at("in"));
    const fs::path input = hand_written_pdf(at("in/odd.pdf"), row.page_extra, row.catalog_extra, row.more);
    // If qpdf refused the fixture as well, the test would no longer be about pdfcpu alone.
    ASSERT_TRUE(pdf_tool_fixtures::is_sound_pdf(input)) << "qpdf reads the fixture";
    tools::pdf_compress::PdfCompressRequest request;
    request.inputs = {input};
    const RunResult result = tools::pdf_compress::run_pdf_compress(request, Recorder().context());
    ASSERT_TRUE(result.ok) << pdf_tool_fixtures::json_of(result);
    // A left-out step is told in the file's note and does not make the result partial, since the
    // one input was written.
    EXPECT_FALSE(result.partial);
    EXPECT_EQ(result.file_names, std::vector<std::string>{"odd-compressed.pdf"});
    ASSERT_EQ(result.file_notes.size(), 1u);
    EXPECT_NE(result.file_notes[0].find("The optimising step of pdfcpu could not read it and was left out."),
              std::string::npos)
        << result.file_notes[0];
    EXPECT_EQ(page_count(at("in/odd-compressed.pdf")), 1);
    EXPECT_TRUE(pdf_tool_fixtures::is_sound_pdf(at("in/odd-compressed.pdf")));
  }
}

// A tools folder whose pdfcpu launcher has no module beside it.
class LauncherWithoutModule {
 public:
  // Copies the launcher alone into a new folder and points the tools directory there for as long
  // as the object lives. The launcher is found and starts, but what it should load is not beside
  // it.
  LauncherWithoutModule() : env_("QUARRENDEL_TOOLS_DIR", dir_.path().string()) {
    fs::copy_file(StandIns::real("pdfcpu"), dir_.path() / "pdfcpu");
    ::chmod((dir_.path() / "pdfcpu").c_str(), 0755);
  }

 private:
  // The order of the two members matters: `env_` is built from the path of `dir_`, and on the way
  // out the variable is put back before the folder goes.
  ScopedTempDir dir_;
  test_support::ScopedEnv env_;
};

// The same broken helper is met by three tools. Each must still do the part that needs no pdfcpu,
// and tell of the helper where it would otherwise blame a file.
TEST_F(PdfOutputChecksTest, AMissingPdfcpuModuleIsNamedAsTheHelpersFaultNeverTheFiles_StandIn) {
  LauncherWithoutModule setup;
  const fs::path three = put(fixtures().three, "in/three.pdf");
  const fs::path picture = pdf_tool_fixtures::make_picture(at("in/red.png"));

  // Compression still makes the file smaller and says what was left out.
  tools::pdf_compress::PdfCompressRequest compress;
  compress.inputs = {three};
  const RunResult compressed = tools::pdf_compress::run_pdf_compress(compress, Recorder().context());
  ASSERT_TRUE(compressed.ok) << pdf_tool_fixtures::json_of(compressed);
  ASSERT_EQ(compressed.file_notes.size(), 1u);
  EXPECT_NE(compressed.file_notes[0].find("pdfcpu is not installed"), std::string::npos) << compressed.file_notes[0];
  EXPECT_NE(compressed.file_notes[0].find("Run scripts/install-deps.sh."), std::string::npos);
  EXPECT_EQ(page_count(at("in/three-compressed.pdf")), 3);

  // Combining a picture: the picture is left out because of pdfcpu, not "unreadable".
  tools::pdf_merge::PdfMergeRequest merge;
  // The PDF needs no pdfcpu and the picture does, so the combination succeeds with the PDF alone
  // and lists only the picture as left out.
  merge.inputs = {three, picture};
  merge.output = at("out/all.pdf");
  const RunResult merged = tools::pdf_merge::run_pdf_merge(merge, Recorder().context());
  ASSERT_TRUE(merged.ok) << pdf_tool_fixtures::json_of(merged);
  EXPECT_EQ(merged.skipped_file_names, std::vector<std::string>{"red.png"});
  ASSERT_EQ(merged.skipped_reasons.size(), 1u);
  EXPECT_TRUE(merged.skipped_reasons[0].starts_with("The helper program pdfcpu is missing or broken"))
      << merged.skipped_reasons[0];
  EXPECT_NE(merged.skipped_reasons[0].find("Run scripts/install-deps.sh."), std::string::npos);

  // Split with pictures: the pages are written, the pictures' helper is named.
  tools::pdf_split::PdfSplitRequest split = split_request({three}, at("split"));
  // Taking out pictures is the one part of this split that needs pdfcpu. The three pages count as
  // outputs, and the missing pictures add one reason beside them.
  split.extract_images = true;
  const RunResult split_result = tools::pdf_split::run_pdf_split(split, Recorder().context());
  ASSERT_TRUE(split_result.ok) << pdf_tool_fixtures::json_of(split_result);
  EXPECT_EQ(split_result.output_count, 3);
  ASSERT_EQ(split_result.skipped_reasons.size(), 1u);
  EXPECT_TRUE(split_result.skipped_reasons[0].starts_with("The helper program pdfcpu is missing or broken"))
      << split_result.skipped_reasons[0];
}

TEST_F(PdfOutputChecksTest, AQpdfThatIsNotSetUpIsNamedInsteadOfTheFiles) {
  // A search path with Ghostscript, Node and `which` but no qpdf.
  ScopedTempDir bin;
  for (const char* name : {"gs", "node", "which"}) {
    // The programs are looked up while PATH is still whole, so this has to come before it is
    // narrowed below. `which` ends its answer with a line break, which would become part of the
    // link's target if it were not trimmed.
    auto found = process::run_process_capture(process::ProcessRequest("which").arg(name));
    ASSERT_TRUE(found.ok() && found->code == 0) << name;
    fs::create_symlink(std::string(util::trim(found->stdout)), bin.path() / name);
  }
  const fs::path a = put(fixtures().three, "in/a.pdf");
  const fs::path b = put(fixtures().three, "in/b.pdf");
  tools::pdf_merge::PdfMergeRequest merge;
  merge.inputs = {a, b};
  merge.output = at("out/all.pdf");
  // From here to the end of the test only the three linked programs can be found by name. The
  // fixtures were made earlier, so copying them needs no qpdf.
  test_support::ScopedEnv path_env("PATH", bin.path().string());
  struct Row {
    RunResult result;
    std::string message;
  };
  // The tools run while this array is being filled, one after the other and both under the
  // narrowed PATH. The loop only compares the stored results.
  const Row rows[] = {
      {tools::pdf_merge::run_pdf_merge(merge, Recorder().context()),
       "None of the selected files could be combined. Helper 'qpdf' is not ready. Run setup from Settings first."},
      {tools::pdf_split::run_pdf_split(split_request({a, b}, at("split")), Recorder().context()),
       "None of the selected PDFs could be split. Helper 'qpdf' is not ready. Run setup from Settings first."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_FALSE(row.result.ok);
    EXPECT_EQ(row.result.message, row.message);
  }
  EXPECT_FALSE(fs::exists(at("out/all.pdf")));
}

// ---------------------------------------------------------------------------
// Outputs checked before they are placed

TEST_F(PdfOutputChecksTest, AnOutputThatFailsItsCheckIsNeverPlaced_WithStandInsThatBreakThePdfcpuAndQpdfStages) {
  // Compression keeps the smallest stage result that passes its check, so
  // every stage that makes this file smaller is broken ("$IN" and "$OUT" are
  // the stage's files); Ghostscript's result grows the file, or fails too
  // when it was made from a broken one. With no checked result smaller, the
  // input is kept as it is.
  struct Row {
    std::string body;
    const char* why;
  };
  const Row rows[] = {
      {"printf '%%PDF-1.4\\nbroken\\n%%%%EOF\\n' > \"$OUT\"; exit 0", "they write bytes that are no PDF"},
      {"exec /usr/bin/qpdf --empty --pages \"$IN\" 1 -- \"$OUT\"", "they drop pages"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    StandIns stand_ins;
    // The paths are picked by position: input and output are the second and third argument of
    // `pdfcpu optimize`. Any other command matches no case and goes on to the real program.
    stand_ins.add("pdfcpu", "case \"$1\" in optimize) IN=\"$2\"; OUT=\"$3\"; " + row.body + ";; esac");
    // Only the two stages: the checks and page counts run the real qpdf.
    stand_ins.add("qpdf", "case \"$2\" in --object-streams=generate) IN=\"$6\"; OUT=\"$7\"; " + row.body + ";; esac");
    const fs::path input = put(fixtures().three, "in/three.pdf");
    tools::pdf_compress::PdfCompressRequest request;
    request.inputs = {input};
    const RunResult result = tools::pdf_compress::run_pdf_compress(request, Recorder().context());
    // Failing stages do not fail the job. They only leave no smaller result to choose, so the
    // answer is the message that the PDF cannot get smaller, and the file is not listed as
    // skipped.
    ASSERT_TRUE(result.ok) << pdf_tool_fixtures::json_of(result);
    EXPECT_EQ(result.message, "This PDF is already as small as it gets.");
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{});
    ASSERT_EQ(result.file_notes.size(), 1u);
    EXPECT_TRUE(result.file_notes[0].starts_with("Already as small as it gets.")) << result.file_notes[0];
    // Comparing the bytes shows more than a page count would: the output has to be the input
    // itself, not some stage's result that happens to open.
    EXPECT_EQ(test_support::read_file(at("in/three-compressed.pdf")), test_support::read_file(input))
        << "a file that failed its check was placed";
  }

  // Combining: a final call that loses pages is not placed either.
  StandIns stand_ins;
  // Only a call that has --pages and ends in merge-final.pdf is caught. The empty loop leaves the
  // last argument, the output, in `last`, and then page 1 of the fourth argument alone is written
  // there: 1 page where 3 + 3 = 6 are due.
  stand_ins.add("qpdf", "case \"$*\" in *--pages*merge-final.pdf) for last; do :; done; exec /usr/bin/qpdf --empty --pages "
                        "\"$4\" 1 -- \"$last\";; esac");
  const fs::path a = put(fixtures().three, "m/a.pdf");
  const fs::path b = put(fixtures().three, "m/b.pdf");
  tools::pdf_merge::PdfMergeRequest merge;
  merge.inputs = {a, b};
  merge.output = at("m/all.pdf");
  const RunResult merged = tools::pdf_merge::run_pdf_merge(merge, Recorder().context());
  EXPECT_FALSE(merged.ok);
  EXPECT_EQ(merged.message, "The combined PDF was not saved. The new PDF has 1 page(s) instead of 6, so it was not kept.");
  EXPECT_FALSE(fs::exists(at("m/all.pdf")));
}

// Split: qpdf's page files are checked together, and a document's pages are
// placed only when every one of them passed.
TEST_F(PdfOutputChecksTest, APageFileThatFailsItsCheckKeepsItsDocumentsPagesOut_WithTamperingQpdfStandIn) {
  struct Row {
    std::string tamper;  // shell run on page 2's file ("$f") after the real split
    std::string reason;
    const char* why;
  };
  // The third body keeps the first nine bytes, the header line, and puts the nine bytes of
  // "%shifted" and its line break behind it. Each object then lies nine bytes further on than the
  // file's table says. Nothing is lost, so the page count is right and only the warnings give it
  // away.
  const Row rows[] = {
      {"/usr/bin/qpdf --empty --pages \"$doc\" 1-2 -- \"$f.new\" && mv \"$f.new\" \"$f\"",
       "The new PDF has 2 page(s) instead of 1, so it was not kept.", "one page too many"},
      {"printf '%%PDF-1.4\\nbroken\\n%%%%EOF\\n' > \"$f\"",
       "The new PDF did not pass its check, so it was not kept.", "bytes that are no PDF"},
      {"{ head -c 9 \"$f\"; printf '%%shifted\\n'; tail -c +10 \"$f\"; } > \"$f.new\" && mv \"$f.new\" \"$f\"",
       "The new PDF did not pass its check, so it was not kept. file is damaged",
       "every object moved: qpdf reads it only with warnings"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("out"));
    fs::remove_all(at("in"));
    StandIns stand_ins;
    stand_ins.add("qpdf", "if [ \"$2\" = --split-pages ]; then doc=\"$3\"; '/usr/bin/qpdf' \"$@\" || exit $?; "
                          "f=\"$(dirname \"$4\")/page-2.pdf\"; " + row.tamper + "; exit 0; fi");
    const fs::path three = put(fixtures().three, "in/three.pdf");
    const fs::path other = put(fixtures().three, "in/other.pdf");
    const RunResult result = tools::pdf_split::run_pdf_split(split_request({other, three}, at("out")), Recorder().context());
    // Both documents were split by the stand-in; each is left out whole.
    EXPECT_FALSE(result.ok) << pdf_tool_fixtures::json_of(result);
    EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{"other.pdf", "three.pdf"}));
    ASSERT_EQ(result.skipped_reasons.size(), 2u);
    EXPECT_TRUE(result.skipped_reasons[0].starts_with(row.reason)) << result.skipped_reasons[0];
    // Pages 1 and 3 of both documents were sound, yet nothing may lie in the output folder: a
    // document is placed whole or not at all.
    EXPECT_EQ(file_state_test::tree(at("out")), std::vector<std::string>{}) << "a page of a refused document was placed";
  }
}

// The checks cost few processes whatever the number of files: one look at a
// document's page files, one count of a combination's inputs and one check
// of the result, a look before and after a lock; qpdf runs once for the work.
TEST_F(PdfOutputChecksTest, EachToolChecksItsFilesInOneOrTwoLooks_WithLoggingQpdfAndCheckerStandIns) {
  const fs::path a = put(fixtures().three, "in/a.pdf");
  const fs::path twenty = pdf_tool_fixtures::make_pages_pdf(at("in/twenty.pdf"), 20, "Twenty");
  const fs::path b = put(fixtures().three, "in/b.pdf");
  const fs::path c = put(fixtures().three, "in/c.pdf");
  struct Row {
    std::function<RunResult()> run;
    std::size_t qpdf_calls;
    // One entry for each start of the checker, in order, holding the number of files it was asked
    // about. {4, 1} means a look at four files and then a look at one.
    std::vector<std::size_t> files_per_look;
    const char* why;
  };
  const auto split = [&](tools::pdf_split::PdfSplitMode mode) {
    tools::pdf_split::PdfSplitRequest request = split_request({twenty}, at("out/split"));
    request.split_mode = mode;
    // Names the pages 2, 3, 4 and 9, four in all. It is set for the other mode too, where all
    // twenty pages are still written.
    request.specific_pages = "2-4, 9";
    return tools::pdf_split::run_pdf_split(request, Recorder().context());
  };
  const auto combine = [&] {
    tools::pdf_merge::PdfMergeRequest request;
    request.inputs = {a, twenty, b, c};
    request.output = at("out/all.pdf");
    return tools::pdf_merge::run_pdf_merge(request, Recorder().context());
  };
  const auto password = [&](tools::pdf_password::PasswordMode mode) {
    tools::pdf_password::PdfPasswordRequest request;
    request.inputs = {b};
    request.password = "open sesame";
    request.mode = mode;
    return tools::pdf_password::run_pdf_password(request, Recorder().context());
  };
  // Splitting into all pages needs no count beforehand, so its only look is the one at the twenty
  // results. Chosen pages cost one look more, for the count, and one qpdf call for each of the
  // four pages.
  const Row rows[] = {
      {[&] { return split(tools::pdf_split::PdfSplitMode::AllPages); }, 1, {20}, "20 pages into 20 files"},
      {[&] { return split(tools::pdf_split::PdfSplitMode::SpecificPages); }, 4, {1, 4},
       "four chosen pages: the count, then the four files"},
      {combine, 1, {4, 1}, "four PDFs in one batch: written straight into the combined file"},
      {[&] { return password(tools::pdf_password::PasswordMode::lock); }, 1, {1, 1}, "lock: before and after"},
      {[&] { return password(tools::pdf_password::PasswordMode::unlock); }, 1, {1, 1},
       "unlock: before and after"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The logs are added to, not replaced, so they are removed together with the outputs before
    // each row; otherwise the calls of earlier rows would be counted again.
    fs::remove_all(at("out"));
    StandIns stand_ins;
    const fs::path qpdf_log = at("qpdf.log");
    const fs::path looks_log = at("looks.log");
    fs::remove(qpdf_log);
    fs::remove(looks_log);
    stand_ins.add_logging("qpdf", qpdf_log);
    // What the checker is asked, one record a line, and then its arguments.
    stand_ins.add("quarrendel-pdf-check", "( tr '\\000' '\\n' < \"$1\"; echo --args--; printf '%s\\n' \"$@\"; echo --end-- ) >> '" +
                                              looks_log.string() + "'");
    const RunResult result = row.run();
    ASSERT_TRUE(result.ok) << pdf_tool_fixtures::json_of(result);
    EXPECT_EQ(pdf_tool_fixtures::logged_calls(qpdf_log).size(), row.qpdf_calls);
    std::vector<std::size_t> files_per_look;
    for (const auto& look : pdf_tool_fixtures::logged_calls(looks_log)) {
      const auto args = std::find(look.begin(), look.end(), "--args--");
      ASSERT_NE(args, look.end());
      // The records before the marker are the password and the files. For the four inputs of the
      // combination that makes five, less one, so 4.
      files_per_look.push_back(static_cast<std::size_t>(args - look.begin()) - 1);  // less the password record
      // The checker's command line is its request file only: never a password.
      EXPECT_EQ(look.end() - args, 2);
      EXPECT_TRUE(args[1].starts_with("/dev/fd/")) << args[1];
    }
    EXPECT_EQ(files_per_look, row.files_per_look);
  }
}

// ---------------------------------------------------------------------------
// A destination that takes no writes

TEST_F(PdfOutputChecksTest, ADestinationThatTakesNoWritesSaysSoInEachTool) {
  fs::create_directories(at("shown"));
  fs::create_directories(at("readonly"));
  // The same folder is now reachable under two names. Without the right to mount, the test is
  // skipped, as nothing below could be shown.
  mount_test::ScopedMount bind(mount_test::Kind::bind, at("shown"), at("readonly"));
  if (bind.not_permitted()) GTEST_SKIP() << bind.why();
  ASSERT_TRUE(bind.mounted()) << bind.why();
  // The read-only flag takes effect on a bind mount only in a second call that remounts it. With
  // MS_BIND it changes this one mount and not the file system behind it, so the folder stays
  // writable under its first name.
  ASSERT_EQ(::mount(nullptr, at("readonly").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  test_support::write_file(at("blocker"), "a file where a folder should be");
  const fs::path three = put(fixtures().three, "in/three.pdf");
  const fs::path other = put(fixtures().three, "in/other.pdf");

  struct Row {
    fs::path folder;
    std::string words;
    const char* why;
  };
  const Row rows[] = {
      {at("readonly"), "The destination is read-only", "a read-only mount"},
      {at("blocker/out"), "The destination is not a folder", "a file where a folder is expected"},
  };
  // Each tool is given the same folder in its own form: compression as an output directory,
  // combining as part of the file's path and splitting through split_request.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    tools::pdf_compress::PdfCompressRequest compress;
    compress.inputs = {three};
    compress.output_mode = tools::output_paths::DestinationMode::output_directory;
    compress.output_directory = row.folder;
    tools::pdf_merge::PdfMergeRequest merge;
    merge.inputs = {three, other};
    merge.output = row.folder / "all.pdf";
    const RunResult results[] = {
        tools::pdf_compress::run_pdf_compress(compress, Recorder().context()),
        tools::pdf_merge::run_pdf_merge(merge, Recorder().context()),
        tools::pdf_split::run_pdf_split(split_request({three}, row.folder), Recorder().context()),
    };
    for (const RunResult& result : results) {
      EXPECT_FALSE(result.ok);
      EXPECT_NE(result.message.find(row.words), std::string::npos) << result.message;
      // The inputs are sound, so advice to look at them would send the user the wrong way; the
      // folder is what has to be named.
      EXPECT_EQ(result.message.find("Check your files"), std::string::npos) << result.message;
    }
  }
  // "shown" is the folder behind the read-only mount, so a file that got through would be seen
  // here.
  EXPECT_TRUE(fs::is_empty(at("shown")));
}

// In place, the second document sits on a read-only mount: the first one's
// pages are answered as written, the second is named with the reason.
TEST_F(PdfOutputChecksTest, ASplitThatStopsAfterWritingFilesAnswersThemAsAPartialResult) {
  const fs::path first = put(fixtures().three, "a/first.pdf");
  // The second document is written before the mount below, while its folder still takes files.
  // Through the bind mount it then appears as b/second.pdf.
  put(fixtures().three, "shown/second.pdf");
  fs::create_directories(at("b"));
  mount_test::ScopedMount bind(mount_test::Kind::bind, at("shown"), at("b"));
  if (bind.not_permitted()) GTEST_SKIP() << bind.why();
  ASSERT_TRUE(bind.mounted()) << bind.why();
  // As in the test before, the mount turns read-only only with this second call. Reading
  // b/second.pdf still works, so the split gets as far as placing its pages.
  ASSERT_EQ(::mount(nullptr, at("b").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

  tools::pdf_split::PdfSplitRequest request = split_request({first, at("b/second.pdf")}, at("unused"));
  // Pages now go beside their own input, so each document has its own destination: a/ takes files
  // and b/ does not. The output directory given above plays no part in that.
  request.output_mode = tools::output_paths::DestinationMode::in_place_suffix;
  const RunResult result = tools::pdf_split::run_pdf_split(request, Recorder().context());
  // The job counts as done because the first document's three pages stand. Reporting a failure
  // would hide files that are already in the user's folder.
  ASSERT_TRUE(result.ok) << pdf_tool_fixtures::json_of(result);
  EXPECT_TRUE(result.partial);
  EXPECT_EQ(result.output_count, 3);
  EXPECT_EQ(result.file_names, std::vector<std::string>{"first.pdf"});
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"second.pdf"});
  ASSERT_EQ(result.skipped_reasons.size(), 1u);
  EXPECT_TRUE(result.skipped_reasons[0].starts_with("The destination is read-only")) << result.skipped_reasons[0];
  // The last page of the first document is looked at by name, which also fixes the pattern of the
  // names: input, "-split", then the page number.
  EXPECT_EQ(page_count(at("a/first-split_page-3.pdf")), 1);
}

}  // namespace
