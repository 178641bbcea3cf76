// The one verdict on a written PDF, met as a user meets it: every PDF tool
// run through the real `invoke` driver with the real qpdf, Ghostscript and
// PDF checker. Stand-ins only damage what the real helper wrote (or, where a
// test's name says so, fail in one way), so each tool must refuse the same
// damage for the same reason and take what its input already had.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "ordinary_user.h"
#include "pdf_fixtures.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "tools/pdf/pdf_compress.h"
#include "tools/pdf/pdf_compress_fixtures.h"
#include "tools/pdf/pdf_damage_fixtures.h"
#include "tools/pdf/pdf_document_fixtures.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/runtime/pdf/pdf_check.h"
#include "tools/runtime/pdf/pdf_helpers.h"
#include "util/json.h"
#include "util/text.h"

namespace pdf_verdict_test {

namespace fs = std::filesystem;
using pdf_tool_fixtures::StandIns;
using test_support::ScopedTempDir;

constexpr const char* kPassword = "verdict-pw";

/// The tools a user runs on a PDF, each as one request.
enum class Tool { compress, combine, split, split_pages, lock, unlock };

const char* name_of(Tool tool) {
  switch (tool) {
    case Tool::compress: return "compress";
    case Tool::combine: return "combine";
    case Tool::split: return "split into pages";
    case Tool::split_pages: return "split pages 1-2";
    case Tool::lock: return "lock in place";
    case Tool::unlock: return "unlock in place";
  }
  return "";
}

/// qpdf's page count of `path`, warnings or not; -1 when qpdf cannot open it.
int pages_of(const fs::path& path, const std::string& password = "") {
  process::ProcessRequest request("qpdf");
  if (!password.empty()) request.arg("--password=" + password);
  request.arg("--show-npages").arg(path.string());
  const auto out = process::run_process_capture(request);
  if (!out.ok() || (out->code != 0 && out->code != 3)) return -1;
  return std::stoi(out->stdout);
}

/// What a job ended with.
struct Ended {
  std::string state;
  std::string message;
  util::Json result;
};

Ended run_job(const util::Json& request, invoke_driver::As who = invoke_driver::As::caller) {
  const std::optional<util::Json> done = invoke_driver::run_job(request, std::chrono::seconds(900), who);
  if (!done) return {};
  return {done->value("state", ""), done->value("message", ""), done->value("result", util::Json::object())};
}

/// Where the job placed its first file, in `out`; empty when it placed none.
fs::path placed_in(const fs::path& out, const Ended& ended) {
  const util::Json& names = ended.result.value("file_names", util::Json::array());
  return names.empty() ? fs::path() : out / names[0].get<std::string>();
}

/// The request of `tool` on `input` (a second copy of it for combine), its
/// outputs in `out`.
util::Json request_for(Tool tool, const fs::path& input, const fs::path& second, const fs::path& out) {
  const util::Json no_urls = util::Json::array();
  switch (tool) {
    case Tool::compress:
      return {{"tool_id", "pdf_compress"}, {"inputs", {input.string()}}, {"urls", no_urls}, {"dry_run", false},
              {"output_dir", out.string()}, {"options", {{"destination_mode", "output_directory"}}}};
    case Tool::combine:
      return {{"tool_id", "pdf_merge"}, {"inputs", {input.string(), second.string()}}, {"urls", no_urls},
              {"dry_run", false}, {"output", (out / "combined.pdf").string()}, {"options", util::Json::object()}};
    case Tool::split:
    case Tool::split_pages:
      return {{"tool_id", "pdf_split"}, {"inputs", {input.string()}}, {"urls", no_urls}, {"dry_run", false},
              {"output_dir", out.string()},
              {"options", {{"destination_mode", "output_directory"}, {"destination_folder", out.string()},
                           {"split_mode", tool == Tool::split ? "all_pages" : "specific_pages"},
                           {"specific_pages", "1-2"}}}};
    case Tool::lock:
    case Tool::unlock:
      return {{"tool_id", "pdf_password"}, {"inputs", {input.string()}}, {"urls", no_urls}, {"dry_run", false},
              {"password", kPassword},
              {"options", {{"mode", tool == Tool::lock ? "protect" : "unlock"}, {"destination_mode", "in_place"}}}};
  }
  return {};
}

/// A qpdf stand-in that runs the real qpdf and then applies `recipe` (shell
/// commands on "$f", with the password in "$PW") to what it wrote: the copy
/// a lock or unlock writes, the first page a split writes, the file a split
/// of some pages or a combine writes, and each result of compression's qpdf
/// stages (written without object streams, so the recipe finds the objects'
/// text). A recipe that changes nothing ends the call with status 97, so a
/// row that damages nothing cannot pass.
std::string damaging_qpdf(const std::string& recipe, const fs::path& scratch) {
  return "PW='" + std::string(kPassword) + "'\n"
         "damage() {\n"
         "  f=\"$1\"; cp \"$f\" '" + scratch.string() + "'\n"
         "  " + recipe + "\n"
         "  cmp -s \"$f\" '" + scratch.string() + "' && exit 97\n"
         "  return 0\n"
         "}\n"
         "for last; do :; done\n"
         "if [ \"$2\" = --object-streams=generate ]; then\n"
         "  /usr/bin/qpdf \"$1\" --object-streams=disable \"$3\" \"$4\" \"$5\" \"$6\" \"$7\"; s=$?; damage \"$7\"; exit $s\n"
         "fi\n"
         "if [ \"$2\" = --split-pages ]; then\n"
         "  /usr/bin/qpdf \"$@\"; s=$?; damage \"$(dirname \"$4\")/page-1.pdf\"; exit $s\n"
         "fi\n"
         // A call that writes a new file in a job's own folder.
         "case \"$last\" in *quarrendel-*) if [ ! -e \"$last\" ]; then\n"
         "  /usr/bin/qpdf \"$@\"; s=$?; damage \"$last\"; exit $s\n"
         "fi;; esac\n";
}

/// How each tool answers a written PDF with one kind of damage.
struct Damage {
  const char* kind;
  /// Shell commands that damage "$f" in place.
  std::string recipe;
  /// The start of the sentence combine and split give.
  std::string shared;
  /// The sentence the lock and the unlock give.
  std::string lock;
  std::string unlock;
};

std::vector<Damage> damages() {
  const std::string rewrite = "mv \"$f.t\" \"$f\"";
  const std::string damaged = tools::run::kPdfOutputDamaged;
  const std::string lock_errors = "qpdf's check finds errors in the locked copy.";
  const std::string unlock_errors = "qpdf's check finds errors in the unlocked copy.";
  return {
      {"a cross-reference table that must be rebuilt (a line put in after the header)",
       "{ head -c 9 \"$f\"; printf '%%moved\\n'; tail -c +10 \"$f\"; } > \"$f.t\"; " + rewrite, damaged, lock_errors,
       unlock_errors},
      {"an object that does not read as written (a stream length that is no number)",
       "perl -0777 -pi -e 's{/Length (\\d+)(?=[^>]*>>\\s*stream)}{\"/Length x\" . (\" \" x (length($1) - 1))}e' \"$f\"", damaged, lock_errors,
       unlock_errors},
      {"a page tree that cannot be read (the pages object holds itself)",
       "perl -0777 -pi -e 's{(\\n(\\d+) 0 obj\\n<< /Count \\d+ /Kids \\[ )(\\d+ 0 R)}{my $s=\"$2 0 R\"; "
       "$1.$s.(\" \" x (length($3)-length($s)))}e' \"$f\"",
       damaged, lock_errors, unlock_errors},
      {"another page count (the first page once more at the end)",
       "/usr/bin/qpdf --password=\"$PW\" \"$f\" --pages . 1-z . 1 -- \"$f.t\"; " + rewrite, "The new PDF has ",
       "The locked copy does not keep every page.", "The unlocked copy does not keep every page."},
      {"a file cut short (its last ten bytes gone)", "head -c -10 \"$f\" > \"$f.t\"; " + rewrite,
       tools::run::kPdfOutputCutShort, "The locked copy is cut short.", "The unlocked copy is cut short."},
      {"an encryption with an owner password only",
       "/usr/bin/qpdf --password=\"$PW\" --encrypt '' owner 256 -- \"$f\" \"$f.t\"; " + rewrite, damaged,
       "The locked copy opens without a password.", "The unlocked copy still asks for a password."},
      {"the password under 128-bit AES",
       "/usr/bin/qpdf --password=\"$PW\" --encrypt \"$PW\" \"$PW\" 128 --use-aes=y -- \"$f\" \"$f.t\"; " + rewrite,
       damaged, "The locked copy is not protected with 256-bit AES.", "The unlocked copy still asks for a password."},
  };
}

class PdfVerdictTest : public ::testing::Test {
 protected:
  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  /// A fresh copy of `fixture` at `relative`, for one run.
  fs::path put(const fs::path& fixture, const std::string& relative) const {
    return test_support::copy_to(fixture, at(relative));
  }
};

/// The sentence a tool gave for refusing what it wrote: the lock's and the
/// unlock's after the file's name, combine's after its own start, split's
/// for the one file.
std::string refusal_of(Tool tool, const Ended& ended) {
  switch (tool) {
    case Tool::lock:
    case Tool::unlock: {
      const std::size_t line = ended.message.find('\n');
      return line == std::string::npos ? ended.message : ended.message.substr(line + 1);
    }
    case Tool::combine: {
      const std::string start = "The combined PDF was not saved. ";
      return ended.message.starts_with(start) ? ended.message.substr(start.size()) : ended.message;
    }
    case Tool::split:
    case Tool::split_pages: {
      const util::Json& reasons = ended.result.value("skipped_reasons", util::Json::array());
      return reasons.size() == 1 ? reasons[0].get<std::string>() : ended.message;
    }
    case Tool::compress:
      break;
  }
  return ended.message;
}

constexpr Tool kTools[] = {Tool::compress, Tool::combine, Tool::split, Tool::split_pages, Tool::lock, Tool::unlock};

// Each kind of damage in what the helper wrote is refused by every tool, for
// the same reason; compression, which always has the input to fall back on,
// keeps it as it is. Nothing refused is placed, and the user's file stays.
TEST_F(PdfVerdictTest, EveryToolGivesTheSameVerdictOnEachKindOfDamage_WithQpdfStandInThatDamagesWhatItWrote) {
  const fs::path plain = pdf_damage_fixtures::make_text_pages_pdf(at("fixtures/plain.pdf"), 2);
  const fs::path locked = at("fixtures/locked.pdf");
  ASSERT_TRUE(pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg(kPassword).arg(kPassword)
                                       .arg("256").arg("--").arg(plain.string()).arg(locked.string())));
  for (const Damage& damage : damages()) {
    StandIns stand_ins;
    stand_ins.add("qpdf", damaging_qpdf(damage.recipe, stand_ins.file("before-damage.pdf")));
    // Compression's other stages hand on what they read (pdfcpu) or grow the
    // file (Ghostscript), so only qpdf's damaged results are smaller.
    stand_ins.add("pdfcpu", "if [ \"$1\" = optimize ]; then cp \"$2\" \"$3\"; exit 0; fi");
    stand_ins.add("gs", "for a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; done\n"
                        "{ cat '" + plain.string() + "'; head -c 100000 /dev/zero | tr '\\0' ' '; } > \"$out\"; exit 0");
    for (const Tool tool : kTools) {
      SCOPED_TRACE(std::string(damage.kind) + ", " + name_of(tool));
      fs::remove_all(at("job"));
      const fs::path input = put(tool == Tool::unlock ? locked : plain, "job/in/doc.pdf");
      const fs::path second = put(plain, "job/in/second.pdf");
      const std::string before = test_support::read_file(input);
      fs::create_directories(at("job/out"));
      const Ended ended = run_job(request_for(tool, input, second, at("job/out")));
      EXPECT_EQ(test_support::read_file(input), before) << "the user's file was changed";
      if (tool == Tool::compress) {
        // Every smaller result is refused: the input, as it is.
        EXPECT_EQ(ended.state, "finished") << ended.message;
        EXPECT_EQ(ended.message, "This PDF is already as small as it gets.");
        EXPECT_EQ(test_support::read_file(placed_in(at("job/out"), ended)), before);
        continue;
      }
      EXPECT_EQ(ended.state, "failed") << ended.message;
      const std::string refusal = refusal_of(tool, ended);
      if (tool == Tool::lock || tool == Tool::unlock) {
        EXPECT_EQ(refusal, tool == Tool::lock ? damage.lock : damage.unlock);
      } else {
        EXPECT_TRUE(refusal.starts_with(damage.shared)) << refusal;
        EXPECT_TRUE(fs::is_empty(at("job/out"))) << "a refused file was placed";
      }
      EXPECT_EQ(refusal.find(at("job").string()), std::string::npos) << "no path of the job's own: " << refusal;
    }
  }
}

// What the input already has is no fault of what is written from it: a name
// qpdf warns about on the first page goes into every split page, locked and
// combined copy, and compression shrinks the file all the same.
TEST_F(PdfVerdictTest, EveryToolTakesAPdfWhoseOwnWarningGoesIntoWhatItWrites) {
  const fs::path warned =
      pdf_damage_fixtures::make_text_pages_pdf(at("fixtures/warned.pdf"), 2, " /Stray /A#");
  {
    const auto checked = process::run_process_capture(process::ProcessRequest("qpdf").arg("--check").arg(warned.string()));
    ASSERT_TRUE(checked.ok());
    ASSERT_EQ(checked->code, 3) << "qpdf only warns about it";
    ASSERT_NE(checked->stderr.find(pdf_damage_fixtures::kStrayHashWarning), std::string::npos) << checked->stderr;
  }
  const fs::path locked = at("fixtures/locked.pdf");
  ASSERT_TRUE(pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--warning-exit-0").arg("--encrypt")
                                       .arg(kPassword).arg(kPassword).arg("256").arg("--").arg(warned.string())
                                       .arg(locked.string())));
  for (const Tool tool : kTools) {
    SCOPED_TRACE(name_of(tool));
    fs::remove_all(at("job"));
    const fs::path input = put(tool == Tool::unlock ? locked : warned, "job/in/doc.pdf");
    const fs::path second = put(warned, "job/in/second.pdf");
    fs::create_directories(at("job/out"));
    const Ended ended = run_job(request_for(tool, input, second, at("job/out")));
    EXPECT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
    switch (tool) {
      case Tool::compress:
        EXPECT_LT(test_support::read_file(placed_in(at("job/out"), ended)).size(), fs::file_size(warned));
        break;
      case Tool::combine:
        EXPECT_EQ(pages_of(at("job/out/combined.pdf")), 4);
        break;
      case Tool::split:
      case Tool::split_pages: {
        EXPECT_EQ(ended.result.value("output_count", 0), 2) << ended.result.dump();
        std::size_t carrying = 0;
        for (const auto& entry : fs::directory_iterator(at("job/out"))) {
          carrying += test_support::read_file(entry.path()).find("/A#") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(carrying, 1u) << "the first page's file carries the name qpdf warns about";
        break;
      }
      case Tool::lock:
        EXPECT_EQ(pages_of(input), -1) << "it needs the password";
        EXPECT_EQ(pages_of(input, kPassword), 2);
        EXPECT_NE(test_support::read_file(input).find("/A#"), std::string::npos);
        break;
      case Tool::unlock:
        EXPECT_EQ(test_support::read_file(input).find("/Encrypt"), std::string::npos);
        EXPECT_EQ(pages_of(input), 2);
        break;
    }
  }
}

/// What qpdf's check says of `path`: its exit status (3: warnings only) and
/// its words.
struct QpdfCheck {
  int code = -1;
  std::string words;
};

QpdfCheck qpdf_check(const fs::path& path) {
  const auto out = process::run_process_capture(process::ProcessRequest("qpdf").arg("--check").arg(path.string()));
  if (!out.ok()) return {};
  return {out->code.value_or(-1), out->stdout + out->stderr};
}

// A PDF on which qpdf only warns is a PDF with a page count: compression
// keeps the smallest result that passes the verdict against it, which may
// carry the input's own warning, or, when none is smaller, the input as it is.
TEST_F(PdfVerdictTest, CompressionShrinksOrKeepsAPdfOnWhichQpdfOnlyWarns) {
  const fs::path bare =
      pdf_tool_fixtures::with_offsets_off(pdf_compress_fixtures::make_bare_pdf(at("made/bare.pdf")),
                                          at("fixtures/bare-offsets-off.pdf"));
  const fs::path pages =
      pdf_tool_fixtures::with_offsets_off(pdf_damage_fixtures::make_text_pages_pdf(at("made/pages.pdf"), 3),
                                          at("fixtures/pages-offsets-off.pdf"));
  const fs::path stray = pdf_damage_fixtures::make_text_pages_pdf(at("fixtures/stray.pdf"), 4, "", " /Stray /A#");
  // Ghostscript's own result of the stray name's file: larger than qpdf's,
  // and without the name.
  const fs::path by_ghostscript = at("made/by-ghostscript.pdf");
  {
    process::ProcessRequest gs("gs");
    for (const std::string& arg :
         tools::pdf_compress::ghostscript_args(tools::pdf_compress::CompressionPreset::medium, stray, by_ghostscript)) {
      gs.arg(arg);
    }
    ASSERT_TRUE(pdf_fixtures::run_ok(gs));
  }
  struct Row {
    fs::path input;
    bool kept_as_is;
    /// The placed file's check finds the input's own warning in it.
    bool carries_warning;
    const char* why;
  };
  const Row rows[] = {
      {bare, true, false, "a blank page whose table qpdf rebuilds: no stage gets below its 300 bytes"},
      {pages, false, false, "text pages whose table qpdf rebuilds: qpdf's result is sound and smaller"},
      {stray, false, true,
       "a name qpdf warns about in the catalog: qpdf's result keeps it, and is smaller than Ghostscript's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_EQ(qpdf_check(row.input).code, 3) << "qpdf only warns about the input";
    ASSERT_EQ(pages_of(row.input), row.input == stray ? 4 : row.input == pages ? 3 : 1);
    fs::remove_all(at("job"));
    const fs::path input = put(row.input, "job/in/doc.pdf");
    fs::create_directories(at("job/out"));
    const Ended ended = run_job(request_for(Tool::compress, input, {}, at("job/out")));
    ASSERT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
    const fs::path placed = placed_in(at("job/out"), ended);
    const std::string bytes = test_support::read_file(placed);
    if (row.kept_as_is) {
      EXPECT_EQ(ended.message, "This PDF is already as small as it gets.");
      EXPECT_EQ(bytes, test_support::read_file(row.input));
      continue;
    }
    EXPECT_LT(bytes.size(), fs::file_size(row.input));
    EXPECT_EQ(pages_of(placed), pages_of(row.input));
    const QpdfCheck checked = qpdf_check(placed);
    if (row.carries_warning) {
      EXPECT_NE(checked.words.find(pdf_damage_fixtures::kStrayHashWarning), std::string::npos) << checked.words;
      EXPECT_LT(bytes.size(), fs::file_size(by_ghostscript)) << "the smallest result that passes is the one placed";
    } else {
      EXPECT_EQ(checked.code, 0) << checked.words;
    }
  }
}

// A file Ghostscript wrote without its end is no result, though qpdf
// rebuilds its table and reads it, even from an input whose table qpdf
// rebuilds too: the file placed is whole.
TEST_F(PdfVerdictTest,
       CompressionNeverPlacesAFileCutShort_WithGhostscriptStandInThatCutsItsFileShortAndQpdfStandInThatPadsItsRewrite) {
  const fs::path noise = pdf_tool_fixtures::with_offsets_off(
      pdf_fixtures::make_noise_pdf(at("made/noise.pdf"), 400, 300), at("fixtures/noise-offsets-off.pdf"));
  ASSERT_EQ(qpdf_check(noise).code, 3) << "qpdf only warns about the input";
  StandIns stand_ins;
  stand_ins.add("gs", "for a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; done\n"
                      "/usr/bin/gs \"$@\"; s=$?; head -c -10 \"$out\" > \"$out.t\"; mv \"$out.t\" \"$out\"; exit $s");
  // qpdf's rewrite of Ghostscript's file, which mends the cut, is made a
  // little larger (blanks after its end), and pdfcpu leaves its stages out:
  // the cut file is the smallest result.
  stand_ins.add("qpdf", "case \"$6\" in */ghostscript.pdf) /usr/bin/qpdf \"$@\"; s=$?; "
                        "head -c 600 /dev/zero | tr '\\0' ' ' >> \"$7\"; exit $s;; esac");
  stand_ins.add("pdfcpu", "[ \"$1\" = optimize ] && exit 1");
  const fs::path input = put(noise, "job/in/noise.pdf");
  fs::create_directories(at("job/out"));
  const Ended ended = run_job(request_for(Tool::compress, input, {}, at("job/out")));
  ASSERT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
  const fs::path placed = placed_in(at("job/out"), ended);
  EXPECT_LT(fs::file_size(placed), fs::file_size(noise));
  EXPECT_TRUE(std::string(util::trim(test_support::read_file(placed))).ends_with("%%EOF"));
  EXPECT_EQ(qpdf_check(placed).code, 0) << qpdf_check(placed).words;
}

// A checker that cannot run passes nothing: a Ghostscript result that lost
// pages is not placed, and the answer names the checker.
TEST_F(PdfVerdictTest,
       CompressionPlacesNothingUnchecked_WithCheckerStandInThatCannotStartAndGhostscriptStandInThatKeepsOnlyPageOne) {
  const fs::path forty = pdf_damage_fixtures::make_text_pages_pdf(at("fixtures/forty.pdf"), 40);
  StandIns stand_ins;
  stand_ins.add("quarrendel-pdf-check", "exit 127");
  stand_ins.add("gs", "exec /usr/bin/gs -dFirstPage=1 -dLastPage=1 \"$@\"");
  const fs::path input = put(forty, "job/in/forty.pdf");
  fs::create_directories(at("job/out"));
  const Ended ended = run_job(request_for(Tool::compress, input, {}, at("job/out")));
  EXPECT_EQ(ended.state, "failed") << ended.result.dump();
  EXPECT_TRUE(ended.message.starts_with("None of the selected PDFs could be compressed.")) << ended.message;
  EXPECT_NE(ended.message.find("quarrendel-pdf-check"), std::string::npos) << ended.message;
  EXPECT_TRUE(fs::is_empty(at("job/out"))) << "an unchecked file was placed";
  EXPECT_EQ(test_support::read_file(input), test_support::read_file(forty));
}

// A document whose pages are not known leaves the combined file's pages
// nothing to be held to: it is not saved, and the answer says which.
TEST_F(PdfVerdictTest,
       CombineSavesNothingItCannotCount_WithCheckerStandInThatCountsNoPagesInTheSecondAndQpdfStandInThatDropsPages) {
  const fs::path a = pdf_damage_fixtures::make_text_pages_pdf(at("fixtures/a.pdf"), 2);
  StandIns stand_ins;
  // The first look holds both documents (the second is index 1); the look at
  // the combined file holds it alone.
  stand_ins.add("quarrendel-pdf-check",
                "'" + StandIns::real("quarrendel-pdf-check").string() +
                    "' \"$@\" | awk -F '\\t' 'BEGIN { OFS = \"\\t\" } $1 == 1 { $4 = \"-\" } { print }'; exit 0");
  stand_ins.add("qpdf", "for last; do :; done\n"
                        "case \"$last\" in *merge-final.pdf) /usr/bin/qpdf \"$@\"; s=$?; "
                        "/usr/bin/qpdf \"$last\" --pages . 1 -- \"$last.t\" && mv \"$last.t\" \"$last\"; exit $s;; esac");
  const fs::path first = put(a, "job/in/first.pdf");
  const fs::path second = put(a, "job/in/second.pdf");
  fs::create_directories(at("job/out"));
  const Ended ended = run_job(request_for(Tool::combine, first, second, at("job/out")));
  EXPECT_EQ(ended.state, "failed") << ended.result.dump();
  EXPECT_EQ(ended.message,
            "The combined PDF was not saved. The pages of second.pdf could not be counted, so the combined file could "
            "not be checked.");
  EXPECT_TRUE(fs::is_empty(at("job/out")));
}

// A file whose objects would take the checker to gigabytes is left out with
// a sentence, and the next file is done; the lock, which stops at a file it
// cannot lock, stops there with that sentence and names the next as still to
// do. (A split of all pages never has the checker read the file itself, only
// the pages qpdf wrote of it.)
TEST_F(PdfVerdictTest, EveryToolThatLooksAtAFileTooBigForTheCheckersMemoryLeavesItOutAndDoesTheNext) {
  const fs::path hungry = pdf_damage_fixtures::make_memory_hungry_pdf(at("fixtures/hungry.pdf"));
  const fs::path sound = pdf_damage_fixtures::make_text_pages_pdf(at("fixtures/sound.pdf"), 2);
  ASSERT_EQ(pages_of(hungry), 1) << "qpdf counts its pages";
  for (const Tool tool : {Tool::compress, Tool::combine, Tool::split_pages, Tool::lock}) {
    SCOPED_TRACE(name_of(tool));
    fs::remove_all(at("job"));
    const fs::path first = put(hungry, "job/in/a-hungry.pdf");
    const fs::path next = put(sound, "job/in/b-sound.pdf");
    fs::create_directories(at("job/out"));
    util::Json request = request_for(tool, first, next, at("job/out"));
    if (tool == Tool::combine) {
      request["inputs"] = {first.string(), next.string(), put(sound, "job/in/c-sound.pdf").string()};
    } else {
      request["inputs"] = {at("job/in").string()};
    }
    const Ended ended = run_job(request);
    EXPECT_EQ(test_support::read_file(first), test_support::read_file(hungry));
    if (tool == Tool::lock) {
      EXPECT_EQ(ended.state, "failed");
      EXPECT_EQ(ended.message, "Failed to protect '" + first.string() + "'.\n" + tools::run::kPdfInputOverMemory);
      EXPECT_EQ(ended.result.value("pending_input_names", util::Json::array()), util::Json::array({"b-sound.pdf"}));
      continue;
    }
    EXPECT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
    EXPECT_EQ(ended.result.value("partial", false), true) << ended.result.dump();
    EXPECT_EQ(ended.result.value("skipped_file_names", util::Json::array()), util::Json::array({"a-hungry.pdf"}));
    const util::Json reasons = ended.result.value("skipped_reasons", util::Json::array());
    ASSERT_EQ(reasons.size(), 1u) << ended.result.dump();
    EXPECT_TRUE(reasons[0].get<std::string>().ends_with(tools::run::kPdfInputOverMemory)) << reasons[0];
    switch (tool) {
      case Tool::compress:
        EXPECT_LT(test_support::read_file(placed_in(at("job/out"), ended)).size(), fs::file_size(sound));
        break;
      case Tool::combine:
        EXPECT_EQ(pages_of(at("job/out/combined.pdf")), 4);
        break;
      case Tool::split_pages:
        EXPECT_EQ(ended.result.value("output_count", 0), 2);
        break;
      default:
        break;
    }
  }
}

// A file whose table the library rebuilds half-way through its objects is
// counted as qpdf splits it, page tree first: split gives both pages, and
// the lock, which reads it as split does, refuses qpdf's copy for what it is.
TEST_F(PdfVerdictTest, AFileWhoseTableIsRebuiltMidwayIsCountedAsQpdfSplitsIt) {
  const fs::path rebuilt = pdf_damage_fixtures::make_table_rebuilt_midway_pdf(at("fixtures/rebuilt.pdf"));
  ASSERT_EQ(pages_of(rebuilt), 2);
  for (const Tool tool : {Tool::split, Tool::split_pages, Tool::lock}) {
    SCOPED_TRACE(name_of(tool));
    fs::remove_all(at("job"));
    const fs::path input = put(rebuilt, "job/in/doc.pdf");
    fs::create_directories(at("job/out"));
    const Ended ended = run_job(request_for(tool, input, {}, at("job/out")));
    if (tool == Tool::lock) {
      // qpdf's own locked copy of it has no pages.
      EXPECT_EQ(ended.state, "failed");
      EXPECT_EQ(ended.message, "Failed to protect '" + input.string() + "'.\nThe locked copy does not keep every page.");
      EXPECT_EQ(test_support::read_file(input), test_support::read_file(rebuilt));
      continue;
    }
    EXPECT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
    EXPECT_EQ(ended.result.value("output_count", 0), 2) << ended.result.dump();
  }
}

/// What a reader of `path` has, as qpdf's own JSON lists it: form fields
/// and outline items (every level).
struct Held {
  std::size_t fields = 0;
  std::size_t bookmarks = 0;
  bool operator==(const Held&) const = default;
};

Held held_by(const fs::path& path) {
  const auto out = process::run_process_capture(process::ProcessRequest("qpdf").arg("--json").arg("--json-key=acroform")
                                                    .arg("--json-key=outlines").arg(path.string()));
  Held held;
  if (!out.ok()) return held;
  const util::Json json = util::parse_json_or_discarded(out->stdout);
  if (!json.is_object()) return held;
  held.fields = json.value("acroform", util::Json::object()).value("fields", util::Json::array()).size();
  std::vector<util::Json> items = {json.value("outlines", util::Json::array())};
  while (!items.empty()) {
    const util::Json level = items.back();
    items.pop_back();
    for (const util::Json& item : level) {
      ++held.bookmarks;
      items.push_back(item.value("kids", util::Json::array()));
    }
  }
  return held;
}

// Compression keeps what a reader of the document has: the smallest result
// that keeps every form field and bookmark is placed (Ghostscript's, which
// drops them, never is); when no smaller result keeps them the input is
// placed as it is, and its note says why; a signed PDF is left as it is,
// since any rewrite voids its signature. Run as a user without privileges
// on a read-only input.
TEST_F(PdfVerdictTest, CompressionKeepsWhatADocumentHoldsAndLeavesASignedPdfAsItIs) {
  using pdf_document_fixtures::Holding;
  struct Row {
    Holding holding;
    /// Written as qpdf's stage writes it.
    bool compacted;
    /// The input placed as it is, with this note and message; empty: a
    /// smaller file is placed.
    std::string note;
    std::string message;
    const char* why;
  };
  const Row rows[] = {
      {Holding{.form_fields = 24, .bookmarks = 11, .text_lines = 400, .picture_side = 500}, false, "",
       "PDF compression finished.", "text qpdf squeezes beside a picture Ghostscript shrinks: qpdf's result is placed"},
      {Holding{.form_fields = 24, .bookmarks = 11, .picture_side = 500}, true,
       "Every smaller copy lost some of its form fields, bookmarks and annotations, so it was kept as it is.",
       "This PDF was kept as it is.", "written as qpdf writes it: only Ghostscript's result is smaller, and it lost the form and the bookmarks"},
      {Holding{.form_fields = 2, .signed_field = true, .text_lines = 400, .picture_side = 500}, false,
       "It is digitally signed, and making it smaller would break its signature, so it was kept as it is.",
       "This PDF was kept as it is.", "a signed PDF"},
  };
  ordinary_user::give(helpers_.support.path());
  ordinary_user::give(helpers_.config.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("job"));
    fs::path input = pdf_document_fixtures::make_document_pdf(at("job/in/doc.pdf"), row.holding);
    if (row.compacted) {
      // As qpdf's stage writes it: that stage makes it no smaller.
      process::ProcessRequest qpdf("qpdf");
      for (const std::string& arg : tools::pdf_compress::qpdf_args(input, at("job/in/compact.pdf"))) qpdf.arg(arg);
      ASSERT_TRUE(pdf_fixtures::run_ok(qpdf));
      fs::rename(at("job/in/compact.pdf"), input);
    }
    const Held had = held_by(input);
    ASSERT_EQ(had.fields, static_cast<std::size_t>(row.holding.form_fields + (row.holding.signed_field ? 1 : 0)));
    ASSERT_EQ(had.bookmarks, static_cast<std::size_t>(row.holding.bookmarks));
    const std::string before = test_support::read_file(input);
    fs::create_directories(at("job/out"));
    ordinary_user::give(work_.path());
    ::chmod(input.c_str(), 0444);
    const Ended ended = run_job(request_for(Tool::compress, input, {}, at("job/out")), invoke_driver::As::ordinary_user);
    ASSERT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
    EXPECT_EQ(ended.message, row.message);
    EXPECT_EQ(test_support::read_file(input), before);
    const fs::path placed = placed_in(at("job/out"), ended);
    const util::Json notes = ended.result.value("file_notes", util::Json::array());
    if (row.note.empty()) {
      EXPECT_LT(fs::file_size(placed), before.size());
      EXPECT_EQ(held_by(placed), had) << "every form field and bookmark is kept";
      continue;
    }
    EXPECT_TRUE(test_support::read_file(placed) == before) << "the input, as it is";
    ASSERT_EQ(notes.size(), 1u) << ended.result.dump();
    EXPECT_EQ(notes[0].get<std::string>().substr(0, row.note.size()), row.note);
  }
}

// A PDF cut short of its end is damaged to every tool, compression too,
// with one sentence: nothing made of it is placed.
TEST_F(PdfVerdictTest, EveryToolCallsAPdfCutShortDamaged) {
  const fs::path whole = pdf_damage_fixtures::make_text_pages_pdf(at("fixtures/eleven.pdf"), 11);
  const std::string bytes = test_support::read_file(whole);
  const fs::path cut = at("fixtures/cut.pdf");
  test_support::write_file(cut, bytes.substr(0, bytes.size() * 99 / 100));
  for (const Tool tool : {Tool::compress, Tool::split, Tool::split_pages, Tool::lock}) {
    SCOPED_TRACE(name_of(tool));
    fs::remove_all(at("job"));
    const fs::path input = put(cut, "job/in/doc.pdf");
    fs::create_directories(at("job/out"));
    const Ended ended = run_job(request_for(tool, input, {}, at("job/out")));
    EXPECT_EQ(test_support::read_file(input), test_support::read_file(cut));
    EXPECT_EQ(ended.state, "failed") << ended.result.dump();
    const std::string said = tool == Tool::lock ? refusal_of(tool, ended)
                                                : ended.result.value("skipped_reasons", util::Json::array()).dump();
    EXPECT_NE(said.find(tools::pdf::kDamaged), std::string::npos) << said << "\n" << ended.result.dump();
    EXPECT_TRUE(fs::is_empty(at("job/out")));
  }
}

// A warning alone is no damage, however many the input gives: a page tree
// with forty numbered warnings, whose first page holds a name qpdf warns
// about when it writes it, is split and locked.
TEST_F(PdfVerdictTest, SplitAndLockTakeAPdfWhoseOnlyFaultsAreWarnings) {
  const fs::path forty = pdf_damage_fixtures::make_forty_warnings_pdf(at("fixtures/forty.pdf"));
  ASSERT_EQ(qpdf_check(forty).code, 3) << "qpdf only warns about it";
  for (const Tool tool : {Tool::split, Tool::split_pages, Tool::lock}) {
    SCOPED_TRACE(name_of(tool));
    fs::remove_all(at("job"));
    const fs::path input = put(forty, "job/in/doc.pdf");
    fs::create_directories(at("job/out"));
    const Ended ended = run_job(request_for(tool, input, {}, at("job/out")));
    EXPECT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
    if (tool == Tool::lock) {
      EXPECT_EQ(pages_of(input, kPassword), 2);
    } else {
      EXPECT_EQ(ended.result.value("output_count", 0), 2) << ended.result.dump();
    }
  }
}

// A file a helper writes anew has its own table and end: a qpdf result
// without its end marker is refused, though the input has bytes after its
// own end marker, and what is placed is whole.
TEST_F(PdfVerdictTest, CompressionRefusesAResultWithoutItsEndMarker_WithQpdfStandInThatDropsItsEndMarker) {
  const fs::path pages = pdf_damage_fixtures::make_text_pages_pdf(at("made/pages.pdf"), 3);
  const fs::path padded = at("fixtures/padded.pdf");
  test_support::write_file(padded, test_support::read_file(pages) + std::string(97, 'p'));
  ASSERT_EQ(pages_of(padded), 3);
  StandIns stand_ins;
  stand_ins.add("qpdf", "for last; do :; done\n"
                        "if [ \"$2\" = --object-streams=generate ]; then /usr/bin/qpdf \"$@\"; s=$?; "
                        "perl -0777 -pi -e 's/%%EOF\\s*\\z//' \"$last\"; exit $s; fi");
  stand_ins.add("pdfcpu", "[ \"$1\" = optimize ] && exit 1");
  const fs::path input = put(padded, "job/in/doc.pdf");
  fs::create_directories(at("job/out"));
  const Ended ended = run_job(request_for(Tool::compress, input, {}, at("job/out")));
  ASSERT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
  const fs::path placed = placed_in(at("job/out"), ended);
  const std::string bytes = test_support::read_file(placed);
  EXPECT_TRUE(bytes == test_support::read_file(padded) || std::string(util::trim(bytes)).ends_with("%%EOF"))
      << "a file without its end was placed";
}

// Compression reads every stream of its results: a result whose stream only
// decoding finds bad is no result, and what is placed decodes whole.
TEST_F(PdfVerdictTest, CompressionDecodesEveryStreamOfItsResults_WithQpdfStandInThatBreaksAStreamItWrote) {
  // A raw noise picture, which only Ghostscript's recompression shrinks: the
  // smallest results are its file rewritten by qpdf and pdfcpu's copy of it.
  const fs::path picture = pdf_document_fixtures::make_document_pdf(at("fixtures/picture.pdf"),
                                                                    pdf_document_fixtures::Holding{.picture_side = 500});
  StandIns stand_ins;
  // qpdf's rewrite of Ghostscript's file keeps its streams apart (no object
  // streams), and its first compressed stream's data is overwritten, its
  // length kept: only decoding finds it bad. A copy of it is kept to see
  // that it was the smallest result.
  // Kept in a folder of the user's own, who may run the helper.
  fs::create_directories(at("kept"));
  ordinary_user::give_folders(at("kept"));
  const fs::path broken = at("kept/broken.pdf");
  stand_ins.add("qpdf", "for last; do :; done\n"
                        "case \"$6\" in */ghostscript.pdf) /usr/bin/qpdf \"$1\" --object-streams=disable "
                        "\"$3\" \"$4\" \"$5\" \"$6\" \"$7\"; s=$?; "
                        "perl -0777 -pi -e 's/(\\/FlateDecode.*?stream\\n)(.{16})/$1 . (\"z\" x 16)/se' \"$last\"; "
                        "cp \"$last\" '" + broken.string() + "'; exit $s;; esac");
  // pdfcpu hands on what it reads.
  stand_ins.add("pdfcpu", "if [ \"$1\" = optimize ]; then cp \"$2\" \"$3\"; exit 0; fi");
  const fs::path input = put(picture, "job/in/doc.pdf");
  fs::create_directories(at("job/out"));
  const Ended ended = run_job(request_for(Tool::compress, input, {}, at("job/out")));
  ASSERT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
  ASSERT_NE(qpdf_check(broken).code, 0) << "the stand-in broke a stream";
  const fs::path placed = placed_in(at("job/out"), ended);
  EXPECT_LT(fs::file_size(placed), fs::file_size(input));
  EXPECT_GT(fs::file_size(placed), fs::file_size(broken)) << "the broken result, the smallest, was placed";
  const QpdfCheck checked = qpdf_check(placed);
  EXPECT_EQ(checked.code, 0) << checked.words;
}

// A checker that runs out of memory on a file ends with its own status:
// that file is answered with the memory sentence, and the next is read.
TEST_F(PdfVerdictTest, ACheckerOutOfMemoryIsThatFilesMemorySentence_WithCheckerStandInThatRunsOutOfMemoryOnTheFirst) {
  const fs::path sound = pdf_damage_fixtures::make_text_pages_pdf(at("fixtures/sound.pdf"), 2);
  StandIns stand_ins;
  stand_ins.add("quarrendel-pdf-check", "grep -qa 'a-first.pdf' \"$1\" && exit 3\nexec '" +
                                            StandIns::real("quarrendel-pdf-check").string() + "' \"$@\"");
  const fs::path first = put(sound, "job/in/a-first.pdf");
  put(sound, "job/in/b-next.pdf");
  fs::create_directories(at("job/out"));
  util::Json request = request_for(Tool::compress, first, {}, at("job/out"));
  request["inputs"] = {at("job/in").string()};
  const Ended ended = run_job(request);
  EXPECT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
  EXPECT_EQ(ended.result.value("skipped_file_names", util::Json::array()), util::Json::array({"a-first.pdf"}));
  EXPECT_EQ(ended.result.value("skipped_reasons", util::Json::array()),
            util::Json::array({tools::run::kPdfInputOverMemory}));
  EXPECT_EQ(ended.result.value("output_count", 0), 1) << ended.result.dump();
}

// A valid PDF of a few hundred thousand small objects, which qpdf reads
// whole, gives its first page (a page range: the document's pages are
// counted first) and is locked: the memory the library keeps for its
// objects refuses nothing, in the document or in its locked copy.
TEST_F(PdfVerdictTest, SplitAndLockTakeAnObjectHeavyPdf) {
  const fs::path heavy = pdf_document_fixtures::make_object_heavy_pdf(at("fixtures/heavy.pdf"));
  for (const Tool tool : {Tool::split_pages, Tool::lock}) {
    SCOPED_TRACE(name_of(tool));
    fs::remove_all(at("job"));
    const fs::path input = put(heavy, "job/in/doc.pdf");
    fs::create_directories(at("job/out"));
    util::Json request = request_for(tool, input, {}, at("job/out"));
    // The page without the objects: the document is read once, a small
    // file written.
    if (tool == Tool::split_pages) request["options"]["specific_pages"] = "1";
    const Ended ended = run_job(request);
    EXPECT_EQ(ended.state, "finished") << ended.message << "\n" << ended.result.dump();
    EXPECT_EQ(ended.result.value("output_count", 0), 1) << ended.result.dump();
  }
}

}  // namespace pdf_verdict_test
