// What compression keeps of its five stages, on real helpers (pdfcpu's WASI
// launcher, Debian's qpdf and Ghostscript) and the real `invoke` driver: each
// stage is bounded by a limit that fits the file and left out when it runs
// past it, and the file keeps the smallest stage result that passes the
// output check.

#include "tools/pdf/pdf_compress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "file_state.h"
#include "pdf_compress_fixtures.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/run_recorder.h"
#include "util/json.h"

// Named, so that its helpers never meet another file's in a batched build.
namespace compress_stages_test {

namespace fs = std::filesystem;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using pdf_tool_fixtures::is_sound_pdf;
using pdf_tool_fixtures::page_count;
using pdf_tool_fixtures::StandIns;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using test_support::ScopedTempDir;
using tools::pdf_compress::stage_time_limit;
using tools::run::RunResult;

constexpr const char* kGhostscriptLeftOut = "The recompressing step of Ghostscript took too long and was left out.";

int64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

bool holds_a_workspace(const fs::path& dir) {
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".quarrendel-compress-")) return true;
  }
  return false;
}

class PdfCompressStagesTest : public ::testing::Test {
 protected:
  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }
};

// ---------------------------------------------------------------------------
// Time limits

TEST(PdfCompressStageLimit, FitsTheFileFromASmallPageToALargeBook) {
  constexpr int64_t kMiB = 1024 * 1024;
  struct Row {
    int64_t bytes;
    std::optional<uint32_t> pages;
    milliseconds at_least;
    milliseconds at_most;
    const char* why;
  };
  // Ghostscript needs about 5 ms a page of text and half a second for 27 MB
  // of pictures here; the limits stay far above that, and short enough for a
  // small file that a looping stage costs seconds, not minutes.
  const Row rows[] = {
      {8 * 1024, 1, seconds(10), seconds(30), "a one-page file of a few kilobytes"},
      {8 * 1024, std::nullopt, seconds(10), seconds(30), "pages not known: counted as one"},
      {0, 0, seconds(10), seconds(30), "an empty stage input still gets the start-up's share"},
      {160 * 1024, 300, minutes(5), minutes(60), "a 300-page text of 160 KB"},
      {27 * kMiB, 1, minutes(2), minutes(60), "one page holding 27 MB of pictures"},
      {500 * kMiB, 1000, minutes(30), std::chrono::hours(24), "a scanned book: at least the half hour it had before"},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<uint32_t>::max(), std::chrono::hours(1),
       std::chrono::hours(24), "absurd sizes: capped, and a deadline never overflows"},
      {-1, 1, seconds(10), seconds(30), "an unreadable size counts as nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const milliseconds limit = stage_time_limit(row.bytes, row.pages);
    EXPECT_GE(limit, row.at_least) << limit.count();
    EXPECT_LE(limit, row.at_most) << limit.count();
  }
  // More work, more time.
  EXPECT_GT(stage_time_limit(10 * kMiB, 1), stage_time_limit(kMiB, 1));
  EXPECT_GT(stage_time_limit(kMiB, 100), stage_time_limit(kMiB, 10));
}

// ---------------------------------------------------------------------------
// A stage that runs past its limit

TEST_F(PdfCompressStagesTest, AGhostscriptStageThatLoopsIsEndedAndLeftOutAndTheFolderGoesOn) {
  // Ghostscript works on this page for about a year; qpdf and pdfcpu read it
  // in a moment.
  const fs::path loops_fixture = pdf_compress_fixtures::make_self_drawing_type3_pdf(at("fixtures/loops.pdf"));
  const fs::path good_fixture = pdf_fixtures::make_noise_pdf(at("fixtures/good.pdf"), 300, 200);
  ASSERT_TRUE(is_sound_pdf(loops_fixture));

  struct Row {
    std::vector<std::string> files;  // below "in/", in plan order; the first loops
    std::string input;               // what the job is given, below the work folder
    const char* why;
  };
  const Row rows[] = {
      {{"a-loops.pdf"}, "in/a-loops.pdf", "the looping file alone"},
      {{"a-loops.pdf", "b-good.pdf"}, "in", "a folder with a good file after the looping one"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    fs::create_directories(at("in"));
    std::vector<std::pair<fs::path, FileState>> before;
    for (const std::string& name : row.files) {
      const fs::path path = at("in/" + name);
      fs::copy_file(name == "a-loops.pdf" ? loops_fixture : good_fixture, path);
      before.emplace_back(path, file_state(path));
    }
    util::Json request = {{"tool_id", "pdf_compress"}, {"inputs", {at(row.input).string()}},
                          {"urls", util::Json::array()}, {"dry_run", false}, {"options", util::Json::object()}};

    // A bound for the driver only, so that a stage that never ends fails the
    // test instead of holding it: far above what the job takes.
    const auto ran = process::run_process_capture(
        process::ProcessRequest(test_support::test_program("invoke").string())
            .arg("start_job")
            .arg(util::to_compact_json(util::Json{{"request", request}})),
        minutes(15));
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    ASSERT_FALSE(ran->timed_out) << "the job did not end by itself";
    std::optional<util::Json> complete;
    for (std::size_t start = 0; start < ran->stdout.size();) {
      const std::size_t end = ran->stdout.find('\n', start);
      const util::Json line = util::Json::parse(ran->stdout.substr(start, end - start));
      if (line.contains("event") && line.at("event") == "job-complete") complete = line.at("payload");
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_TRUE(complete) << ran->stdout << ran->stderr;
    EXPECT_EQ(complete->at("state"), "finished") << complete->dump();
    const util::Json& result = complete->at("result");
    EXPECT_EQ(result.at("ok"), true) << result.dump();
    EXPECT_EQ(result.at("partial"), false);
    EXPECT_EQ(result.at("skipped_file_names"), util::Json::array());
    std::vector<std::string> names;
    for (const std::string& name : row.files) names.push_back(fs::path(name).stem().string() + "-compressed.pdf");
    ASSERT_EQ(result.at("file_names"), util::Json(names)) << result.dump();

    // The looping file: what the other stages made of it, checked, with the note.
    const fs::path loops_out = at("in/a-loops-compressed.pdf");
    EXPECT_TRUE(is_sound_pdf(loops_out));
    EXPECT_EQ(page_count(loops_out), 1);
    // One note for each file: only the looping one's stage was left out.
    std::vector<std::string> notes(row.files.size(), "");
    notes[0] = kGhostscriptLeftOut;
    EXPECT_EQ(result.at("file_notes"), util::Json(notes));
    EXPECT_LT(result.at("file_bytes_after").at(0).get<int64_t>(), result.at("file_bytes_before").at(0).get<int64_t>());
    EXPECT_EQ(result.at("file_bytes_after").at(0).get<int64_t>(), size_of(loops_out));
    if (row.files.size() == 2) {
      // The file after it went through every stage, Ghostscript included.
      const fs::path good_out = at("in/b-good-compressed.pdf");
      EXPECT_TRUE(is_sound_pdf(good_out));
      // Noise that only Ghostscript's downsampling can shrink.
      EXPECT_LT(size_of(good_out) * 2, size_of(at("in/b-good.pdf")));
    }
    EXPECT_EQ(result.at("message"), "PDF compression finished.");
    EXPECT_FALSE(holds_a_workspace(at("in")));
    for (const auto& [path, state] : before) expect_untouched(path, state);
  }
}

// ---------------------------------------------------------------------------
// The smallest checked result

TEST_F(PdfCompressStagesTest, KeepsTheSmallestStageResultWhenALaterStageGrowsTheFile) {
  const fs::path input = pdf_compress_fixtures::make_uncompressed_lines_pdf(at("in/lines.pdf"));
  const FileState before = file_state(input);
  tools::pdf_compress::PdfCompressRequest request;
  request.inputs = {input};

  const RunResult result = tools::pdf_compress::run_pdf_compress(request, run_recorder::Recorder().context());

  ASSERT_TRUE(result.ok) << result.message;
  const fs::path output = at("in/lines-compressed.pdf");
  EXPECT_EQ(result.file_names, std::vector<std::string>{"lines-compressed.pdf"});
  EXPECT_EQ(result.file_bytes_before, std::vector<int64_t>{size_of(input)});
  EXPECT_EQ(result.file_bytes_after, std::vector<int64_t>{size_of(output)});
  EXPECT_LT(size_of(output), size_of(input)) << "qpdf's stage made it smaller";
  EXPECT_TRUE(is_sound_pdf(output));
  EXPECT_EQ(page_count(output), 1);
  EXPECT_EQ(result.message, "PDF compression finished.");
  for (const std::string& note : result.file_notes) EXPECT_EQ(note, "") << "said to be as small as it gets";
  EXPECT_FALSE(holds_a_workspace(work_.path()));
  expect_untouched(input, before);
}

TEST_F(PdfCompressStagesTest, ASmallerResultThatFailsItsCheckDoesNotCount_WithBrokenLastStageStandIn) {
  // The last stage writes a few bytes that are no PDF: the smallest file of
  // all, which must not be kept; qpdf's earlier, checked result is.
  StandIns stand_ins;
  stand_ins.add("pdfcpu", "case \"$2\" in */qpdf.pdf) printf '%%PDF-1.4\\nbroken\\n%%%%EOF\\n' > \"$3\"; exit 0;; esac");
  const fs::path input = pdf_compress_fixtures::make_uncompressed_lines_pdf(at("in/lines.pdf"));
  tools::pdf_compress::PdfCompressRequest request;
  request.inputs = {input};

  const RunResult result = tools::pdf_compress::run_pdf_compress(request, run_recorder::Recorder().context());

  ASSERT_TRUE(result.ok) << result.message;
  const fs::path output = at("in/lines-compressed.pdf");
  EXPECT_TRUE(is_sound_pdf(output));
  EXPECT_EQ(page_count(output), 1);
  EXPECT_GT(size_of(output), 30) << "the broken bytes were placed";
  EXPECT_LT(size_of(output), size_of(input));
  EXPECT_EQ(result.file_bytes_after, std::vector<int64_t>{size_of(output)});
  EXPECT_EQ(result.message, "PDF compression finished.");
}

}  // namespace compress_stages_test
