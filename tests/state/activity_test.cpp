/*
 * Checks the history of finished jobs from single words up to the file on disk. The first tests
 * work on values alone: enum words, one record as a tab-separated line, its JSON form and the
 * choice of the latest records. The tests on the ActivityLog fixture then use a real log below a
 * temporary root, where an append reads what is there, adds a record and writes the result, and a
 * read turns lines back into records and totals. They share one sample record and its encoded
 * line, so those two must stay in step. Cases that need a file size limit or another user run in a
 * child process, which leaves the test process itself unchanged.
 */
#include "state/activity.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "damaged_copies.h"
#include "state/damaged_files.h"
#include "test_support.h"
#include "util/file_io.h"
#include "util/file_lock.h"
#include "util/text.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace state::activity;
using damaged_copies_test::damaged_copies_of;
using test_support::read_file;
using test_support::write_file;

// kSampleLine is this record in encoded form, and the decoding tests compare against both. A
// change to a value here needs the same change there. The byte counts differ by 5000 - 3000 =
// 2000, the saving used in the JSON test.
ActivityRecord sample_record() {
  ActivityRecord r;
  r.id = "job-1700000000";
  r.tool = ActivityTool::PdfCompress;
  r.status = ActivityStatus::Success;
  r.title = "Make PDFs Smaller";
  r.detail = "Compressed 2 PDF files.";
  r.started_at = "1700000000";
  r.completed_at = "1700000005";
  r.duration_seconds = 1;
  r.input_count = 2;
  r.output_count = 2;
  r.bytes_before = 5000;
  r.bytes_after = 3000;
  r.action_path = "/home/u/out";
  r.action_label = "Open folder";
  return r;
}

// Sets only the fields that totals and ordering depend on. The rest keep their defaults, so such a
// record is written with the tool word "unknown".
ActivityRecord record_with(std::string id, ActivityStatus status, int32_t inputs, int32_t outputs, int64_t before,
                           int64_t after) {
  ActivityRecord r;
  r.id = std::move(id);
  r.status = status;
  r.input_count = inputs;
  r.output_count = outputs;
  r.bytes_before = before;
  r.bytes_after = after;
  return r;
}

// Holds 15 tabs and so 16 fields: the tab at the very end opens the sixteenth, the empty error
// summary. There is no line feed here, so tests that need a whole line add one.
constexpr const char* kSampleLine =
    "1\tjob-1700000000\tpdf_compress\tsuccess\tMake PDFs Smaller\tCompressed 2 PDF files.\t1700000000\t1700000005"
    "\t1\t2\t2\t5000\t3000\t/home/u/out\tOpen folder\t";

// Copies each line into a string of its own, so the result outlives the text read from the file.
std::vector<std::string> file_lines(const fs::path& file) {
  const std::string text = read_file(file);
  std::vector<std::string> lines;
  for (auto line : util::split_lines(text)) lines.emplace_back(line);
  return lines;
}

// The file word is checked in both directions because records are read back from it. The JSON word
// is checked only on the way out.
TEST(ActivityTool, WordsInTheFileAndInJson) {
  struct Row {
    ActivityTool tool;
    const char* file;
    const char* json;
  };
  const Row rows[] = {
      {ActivityTool::Unknown, "unknown", "Unknown"},
      {ActivityTool::PdfCompress, "pdf_compress", "PdfCompress"},
      {ActivityTool::PdfMerge, "pdf_merge", "PdfMerge"},
      {ActivityTool::PdfSplit, "pdf_split", "PdfSplit"},
      {ActivityTool::PdfPassword, "pdf_password", "PdfPassword"},
      {ActivityTool::AudioConvert, "audio_convert", "AudioConvert"},
      {ActivityTool::AudioEditFiles, "audio_edit_files", "AudioEditFiles"},
      {ActivityTool::VideoConvert, "video_convert", "VideoConvert"},
      {ActivityTool::VideoMerge, "video_merge", "VideoMerge"},
      {ActivityTool::VideoFromAudio, "video_from_audio", "VideoFromAudio"},
      {ActivityTool::VideoEditFiles, "video_edit_files", "VideoEditFiles"},
      {ActivityTool::MediaDownload, "media_download", "MediaDownload"},
      {ActivityTool::DuplicateFileFinder, "duplicate_file_finder", "DuplicateFileFinder"},
      {ActivityTool::CleanupDisk, "cleanup_disk", "CleanupDisk"},
      {ActivityTool::TempFilesCleaner, "temp_files_cleaner", "TempFilesCleaner"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(activity_tool_file_word(row.tool), row.file);
    EXPECT_EQ(activity_tool_json_word(row.tool), row.json);
    EXPECT_EQ(to_json(row.tool), util::Json(row.json));
    EXPECT_EQ(activity_tool_from_file_word(row.file), row.tool);
  }
  // The lookup knows file words alone, so the JSON spelling gives no value. That differs from the
  // word "unknown", which does map to a tool, and it leaves the caller to decide what a strange
  // word means.
  EXPECT_EQ(activity_tool_from_file_word("PdfCompress"), std::nullopt);
  EXPECT_EQ(activity_tool_from_file_word("temp_cleaner"), std::nullopt);
}

// Tool ids and file words are two separate vocabularies that mostly agree. They part at editing:
// the id "audio_edit" becomes AudioEditFiles, whose file word is "audio_edit_files", and that file
// word is refused as an id. An id that matches nothing gives Unknown instead of an empty optional.
TEST(ActivityTool, FromTheJobsToolId) {
  struct Row {
    const char* tool_id;
    ActivityTool tool;
    const char* why;
  };
  const Row rows[] = {
      {"pdf_compress", ActivityTool::PdfCompress, "same word"},
      {"pdf_merge", ActivityTool::PdfMerge, "same word"},
      {"pdf_split", ActivityTool::PdfSplit, "same word"},
      {"pdf_password", ActivityTool::PdfPassword, "same word"},
      {"audio_convert", ActivityTool::AudioConvert, "same word"},
      {"audio_edit", ActivityTool::AudioEditFiles, "audio editing has its own file word"},
      {"video_convert", ActivityTool::VideoConvert, "same word"},
      {"video_merge", ActivityTool::VideoMerge, "same word"},
      {"video_from_audio", ActivityTool::VideoFromAudio, "same word"},
      {"video_edit", ActivityTool::VideoEditFiles, "video editing has its own file word"},
      {"media_download", ActivityTool::MediaDownload, "same word"},
      {"duplicate_file_finder", ActivityTool::DuplicateFileFinder, "same word"},
      {"cleanup_disk", ActivityTool::CleanupDisk, "same word"},
      {"temp_files_cleaner", ActivityTool::TempFilesCleaner, "the temporary files cleaner is named, not unknown"},
      {"no_such_tool", ActivityTool::Unknown, "an id of no tool"},
      {"audio_edit_files", ActivityTool::Unknown, "a file word is not a tool id"},
      {"PDF_COMPRESS", ActivityTool::Unknown, "compared exactly"},
      {"pdf_compress ", ActivityTool::Unknown, "compared exactly"},
      {"unknown", ActivityTool::Unknown, "not a tool id"},
      {"", ActivityTool::Unknown, "empty id"},
  };
  for (const auto& row : rows) {
    // Many rows share the same reason, so the id is traced as well to tell them apart in a failure
    // message.
    SCOPED_TRACE(row.why);
    SCOPED_TRACE(row.tool_id);
    EXPECT_EQ(activity_tool_from_tool_id(row.tool_id), row.tool);
  }
}

TEST(ActivityStatus, WordsInTheFileAndInJson) {
  EXPECT_EQ(activity_status_file_word(ActivityStatus::Success), "success");
  EXPECT_EQ(activity_status_file_word(ActivityStatus::Failed), "failed");
  EXPECT_EQ(activity_status_file_word(ActivityStatus::Cancelled), "cancelled");
  EXPECT_EQ(activity_status_file_word(ActivityStatus::Partial), "partial");
  EXPECT_EQ(to_json(ActivityStatus::Partial), util::Json("Partial"));
  EXPECT_EQ(to_json(ActivityStatus::Success), util::Json("Success"));
  EXPECT_EQ(to_json(ActivityStatus::Failed), util::Json("Failed"));
  EXPECT_EQ(to_json(ActivityStatus::Cancelled), util::Json("Cancelled"));
}

TEST(ActivityLine, EncodesSixteenTabSeparatedFields) {
  EXPECT_EQ(encode_activity_record(sample_record()), std::string(kSampleLine) + "\n");

  // The second record drives the encoder to its edges: separators inside texts, a negative
  // duration and the smallest 64-bit number.
  ActivityRecord r = sample_record();
  r.tool = ActivityTool::VideoEditFiles;
  r.status = ActivityStatus::Failed;
  // A tab or line feed inside a text would be taken for the end of a field or record, so each
  // becomes one space. The carriage return in the detail is no separator and stays.
  r.title = "a\tb\nc";
  r.detail = "keeps\rCR";
  r.duration_seconds = -3;
  // Written as a subtraction because 9223372036854775808 without its sign does not fit in a long
  // long.
  r.bytes_before = -9223372036854775807LL - 1;
  r.error_summary = "broke\n";
  EXPECT_EQ(encode_activity_record(r),
            "1\tjob-1700000000\tvideo_edit_files\tfailed\ta b c\tkeeps\rCR\t1700000000\t1700000005"
            "\t-3\t2\t2\t-9223372036854775808\t3000\t/home/u/out\tOpen folder\tbroke \n");
}

// The replacement goes one way: a tab becomes a space and cannot be recovered. Since nothing is
// marked with a backslash, a backslash in the text needs no treatment and passes unchanged.
TEST(ActivityLine, EscapesOnlyTabsAndLineFeeds) {
  EXPECT_EQ(escape_activity_field("a\tb\nc\rd\\e"), "a b c\rd\\e");
  EXPECT_EQ(escape_activity_field(""), "");
}

TEST(ActivityLine, TextThatIsNotUtf8IsStoredWithReplacements) {
  // Otherwise the whole log could never be read again.
  ActivityRecord r = sample_record();
  // The byte e9 opens a multi-byte sequence in UTF-8, but the full stop after it cannot continue
  // one. That single byte is therefore replaced by U+FFFD, the bytes ef bf bd, and the text around
  // it survives.
  r.detail = "Compressed caf\xe9.pdf";
  std::string line = encode_activity_record(r);
  EXPECT_TRUE(util::is_valid_utf8(line));
  auto back = decode_activity_record_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->detail, "Compressed caf\xef\xbf\xbd.pdf");
}

// A line either gives a complete record or nothing: one number that does not parse or does not fit
// its type rejects the whole line, with no default put in its place.
TEST(ActivityLine, DecodesOrSkips) {
  // `base` is kSampleLine split into its 16 fields; each row changes one.
  const auto base_fields = util::split(kSampleLine, '\t');
  // Starts from a fresh copy of the sample fields on each call, so a row differs from the sample
  // in exactly one place.
  auto line_with = [&](size_t index, std::string value) {
    std::vector<std::string> fields(base_fields.begin(), base_fields.end());
    fields[index] = std::move(value);
    return util::join(fields, "\t");
  };
  const std::string full = kSampleLine;
  struct Row {
    std::string line;
    bool decodes;
    const char* why;
  };
  // The numeric rows sit one step past a limit: 2147483648 is one more than a 32-bit count can
  // hold, and -2147483649 one less. The row with 15 fields cuts the sample at its last tab, which
  // shows that an empty last field still has to be present.
  const Row rows[] = {
      {full, true, "the sample line"},
      {full + "\n", true, "LF at the end removed"},
      {full + "\r\r", true, "CRs at the end removed"},
      {full + "\textra\tmore", true, "fields after the 16th are ignored"},
      {line_with(0, "+1"), true, "version with a plus sign"},
      {"", false, "empty line"},
      {"\r\n", false, "line of line ends only"},
      {"#" + full, false, "comment with #"},
      {";" + full, false, "comment with ;"},
      {full.substr(0, full.rfind('\t')), false, "15 fields"},
      {line_with(0, "2"), false, "version 2"},
      {line_with(0, "1 "), false, "version with a space"},
      {line_with(0, ""), false, "empty version"},
      {line_with(8, "1.5"), false, "duration not an integer"},
      {line_with(9, "four"), false, "input count not a number"},
      {line_with(9, "2147483648"), false, "input count past 32 bits"},
      {line_with(10, "-2147483649"), false, "output count past 32 bits"},
      {line_with(11, "9223372036854775808"), false, "bytes before past 64 bits"},
      {line_with(12, " 3"), false, "bytes after with a space"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto decoded = decode_activity_record_line(row.line);
    ASSERT_EQ(decoded.has_value(), row.decodes);
    if (row.decodes) {
      // Comparing the whole record also proves that stripped line ends did not land in the error
      // summary, the last field of the line.
      EXPECT_EQ(*decoded, sample_record());
    }
  }
}

TEST(ActivityLine, ReadsWordsAndTextsAsTheyStand) {
  const auto base_fields = util::split(kSampleLine, '\t');
  // EXPECT_TRUE does not stop the test, so value_or hands back a default record when decoding
  // fails instead of reading an empty optional.
  auto decode_with = [&](size_t index, std::string value) {
    std::vector<std::string> fields(base_fields.begin(), base_fields.end());
    fields[index] = std::move(value);
    auto r = decode_activity_record_line(util::join(fields, "\t"));
    EXPECT_TRUE(r);
    return r.value_or(ActivityRecord{});
  };
  EXPECT_EQ(decode_with(2, "temp_files_cleaner").tool, ActivityTool::TempFilesCleaner);
  EXPECT_EQ(decode_with(2, "unknown").tool, ActivityTool::Unknown) << "an older cleaner record still reads";
  // The word lookup gives no value for this, yet the record still decodes with the tool Unknown.
  // Strange words are tolerated where strange numbers are not, so a record stays readable when its
  // tool word is not known.
  EXPECT_EQ(decode_with(2, "temp_cleaner").tool, ActivityTool::Unknown);
  EXPECT_EQ(decode_with(2, "AudioEditFiles").tool, ActivityTool::Unknown);
  EXPECT_EQ(decode_with(2, "audio_edit_files").tool, ActivityTool::AudioEditFiles);
  // An empty or unrecognised status reads as Success. The comparison is exact, so "FAILED" in
  // capitals falls into this case too and would count as a successful run.
  EXPECT_EQ(decode_with(3, "").status, ActivityStatus::Success);
  EXPECT_EQ(decode_with(3, "FAILED").status, ActivityStatus::Success);
  EXPECT_EQ(decode_with(3, "failed").status, ActivityStatus::Failed);
  EXPECT_EQ(decode_with(3, "cancelled").status, ActivityStatus::Cancelled);
  EXPECT_EQ(decode_with(3, "partial").status, ActivityStatus::Partial);
  EXPECT_EQ(decode_with(4, "  spaced  ").title, "  spaced  ");
  EXPECT_EQ(decode_with(15, "last field").error_summary, "last field");
}

// An unescaped tab in the title would push every later field one place along. The detail and the
// byte count behind it are checked for that reason.
TEST(ActivityLine, TitleWithTabAndLineBreakReadsBackAsOneField) {
  ActivityRecord r = sample_record();
  r.title = "Split\tinto\npages";
  auto back = decode_activity_record_line(encode_activity_record(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "Split into pages");
  EXPECT_EQ(back->detail, r.detail);
  EXPECT_EQ(back->bytes_after, r.bytes_after);
}

// Compares the finished text, so the order of the keys, the number types and the empty strings are
// all fixed. Whatever reads this JSON sees any change made here.
TEST(ActivityJson, SummaryGolden) {
  ActivityRecord edit = sample_record();
  edit.tool = ActivityTool::AudioEditFiles;
  edit.title = "Edit Audio Files";
  edit.detail = "Edited \"a\".";
  ActivityRecord failed;
  failed.id = "job-2";
  failed.tool = ActivityTool::Unknown;
  failed.status = ActivityStatus::Failed;
  failed.error_summary = "No input files.";
  // The totals are given by hand and not computed from the records. The third member stays empty,
  // and the expected JSON has no key for it.
  ActivitySummary summary{{1, 1, 2, 2000}, {edit, failed}, {}};
  EXPECT_EQ(util::to_compact_json(to_json(summary)),
            R"({"stats":{"successful_runs":1,"failed_runs":1,"files_processed":2,"bytes_saved":2000},)"
            R"("recent_records":[)"
            R"({"version":1,"id":"job-1700000000","tool":"AudioEditFiles","status":"Success",)"
            R"("title":"Edit Audio Files","detail":"Edited \"a\".","started_at":"1700000000",)"
            R"("completed_at":"1700000005","duration_seconds":1,"input_count":2,"output_count":2,)"
            R"("bytes_before":5000,"bytes_after":3000,"action_path":"/home/u/out","action_label":"Open folder",)"
            R"("error_summary":""},)"
            R"({"version":1,"id":"job-2","tool":"Unknown","status":"Failed","title":"","detail":"",)"
            R"("started_at":"","completed_at":"","duration_seconds":0,"input_count":0,"output_count":0,)"
            R"("bytes_before":0,"bytes_after":0,"action_path":"","action_label":"","error_summary":"No input files."}]})");
  EXPECT_EQ(util::to_compact_json(to_json(ActivitySummary{})),
            R"({"stats":{"successful_runs":0,"failed_runs":0,"files_processed":0,"bytes_saved":0},"recent_records":[]})");
}

// The selection goes by position alone and keeps file order, so the newest record comes last. With
// 12 records and 10 asked for, the first two are passed over and r3 to r12 remain.
TEST(ActivityLatest, TakesTheLastInFileOrder) {
  std::vector<ActivityRecord> records;
  for (int i = 1; i <= 12; ++i) records.push_back(record_with("r" + std::to_string(i), ActivityStatus::Success, 0, 0, 0, 0));
  struct Row {
    size_t n;
    std::vector<std::string> ids;
    const char* why;
  };
  const Row rows[] = {
      {0, {}, "none asked"},
      {2, {"r11", "r12"}, "newest last"},
      {10, {"r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12"}, "records 3 to 12"},
      {50, {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12"}, "all when fewer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> ids;
    for (const auto& r : latest_activity_records(records, row.n)) ids.push_back(r.id);
    EXPECT_EQ(ids, row.ids);
  }
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own root and
// no log.
class ActivityLog : public ::testing::Test {
 protected:
  // The functions under test take no path, so this has to match the place they choose for
  // themselves below the root.
  fs::path log() const { return root_.path() / "activity" / "activity-log-v1.tsv"; }
  // Writes the file directly, past the append code, so a test can set up contents such as extreme
  // numbers or a full log. Each encoded record ends with its own line feed, so joining them gives
  // a valid log.
  void write_records(const std::vector<ActivityRecord>& records) {
    std::string text;
    for (const auto& r : records) text += encode_activity_record(r);
    write_file(log(), text);
  }
  test_support::TempSupportRoot root_;
};

// A missing log is the normal state before the first job, so it is answered with zeros and not
// with an error.
TEST_F(ActivityLog, NoFileIsAnEmptySummary) {
  auto summary = read_activity_summary(10);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->stats, ActivityStats{});
  EXPECT_TRUE(summary->recent_records.empty());
  EXPECT_FALSE(fs::exists(root_.path() / "activity")) << "reading creates nothing";
}

TEST_F(ActivityLog, FirstAppendCreatesTheFolderAndOneLine) {
  // Takes away the root itself, so the append has to create every folder on the way to the log.
  // fs::remove deletes only an empty directory, so this line also relies on the root starting out
  // empty.
  fs::remove(root_.path());
  ASSERT_TRUE(append_activity_record(sample_record()));
  EXPECT_EQ(read_file(log()), std::string(kSampleLine) + "\n");
  auto records = read_activity_records();
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, std::vector<ActivityRecord>{sample_record()});
}

// A successful or partial run adds its outputs to the files, or its inputs when no output is
// counted, and adds the bytes it saved, with a floor of 0. From 100 to 40 bytes saves 60, while
// from 100 to 250 saves 0 and not -150. Failed and cancelled runs add to the failed count alone.
TEST_F(ActivityLog, TotalsCountOnlyWhatTheRulesSay) {
  struct Row {
    ActivityRecord record;
    ActivityStats expected;
    const char* why;
  };
  const Row rows[] = {
      {record_with("a", ActivityStatus::Success, 4, 3, 100, 40), {1, 0, 3, 60}, "outputs counted, bytes saved"},
      {record_with("b", ActivityStatus::Success, 4, 0, 0, 0), {1, 0, 4, 0}, "no outputs: inputs counted"},
      {record_with("c", ActivityStatus::Success, -2, -1, 0, 0), {1, 0, 0, 0}, "neither counts below 1"},
      {record_with("d", ActivityStatus::Success, 1, 1, 100, 250), {1, 0, 1, 0}, "an output that grew saves 0"},
      {record_with("e", ActivityStatus::Failed, 5, 5, 900, 1), {0, 1, 0, 0}, "failed adds only to failed_runs"},
      {record_with("f", ActivityStatus::Cancelled, 5, 5, 900, 1), {0, 1, 0, 0}, "cancelled counts as failed"},
      {record_with("p", ActivityStatus::Partial, 2, 1, 0, 500), {1, 0, 1, 0}, "a partial run went through: it counts as a success"},
      {record_with("g", ActivityStatus::Success, 1, 1, -9223372036854775807LL - 1, 9223372036854775807LL),
       {1, 0, 1, 0}, "a difference that would overflow downwards"},
      {record_with("h", ActivityStatus::Success, 1, 1, 9223372036854775807LL, -5), {1, 0, 1, 9223372036854775807LL},
       "a difference that would overflow upwards saturates"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Replaces the whole log, so each row is summed by itself.
    write_records({row.record});
    auto summary = read_activity_summary(10);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->stats, row.expected);
  }
  // Adds up the ordinary rows in one log. The two overflow rows are left out because the saturated
  // one would hide the byte sum. Five runs went through and two failed, the files are 3 + 4 + 0 +
  // 1 + 1 = 9, and only the first row saves bytes, 60.
  std::vector<ActivityRecord> all;
  for (const auto& row : rows)
    if (row.record.id != "g" && row.record.id != "h") all.push_back(row.record);
  write_records(all);
  auto summary = read_activity_summary(10);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->stats, (ActivityStats{5, 2, 9, 60}));
}

// The first record alone brings both totals to the largest value of their type. Adding the second
// and third must leave them there, where plain addition would overflow.
TEST_F(ActivityLog, TotalsOfAnEditedFileSaturate) {
  std::vector<ActivityRecord> records;
  for (int i = 0; i < 3; ++i)
    records.push_back(record_with("big", ActivityStatus::Success, 0, 2147483647, 9223372036854775807LL, 0));
  write_records(records);
  auto summary = read_activity_summary(10);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->stats.files_processed, 2147483647);
  EXPECT_EQ(summary->stats.bytes_saved, 9223372036854775807LL);
}

// The log holds at most 500 records, and an append makes room by dropping the oldest. With job-1
// to job-500 in place, adding job-501 removes job-1.
TEST_F(ActivityLog, The501stAppendLeavesExactly500) {
  std::vector<ActivityRecord> records;
  for (int i = 1; i <= 500; ++i) records.push_back(record_with("job-" + std::to_string(i), ActivityStatus::Success, 1, 1, 0, 0));
  write_records(records);
  ASSERT_TRUE(append_activity_record(record_with("job-501", ActivityStatus::Success, 1, 1, 0, 0)));
  auto lines = file_lines(log());
  // This has to stop the test on a mismatch, because front and back below need a list that is not
  // empty.
  ASSERT_EQ(lines.size(), 500u);
  auto first = decode_activity_record_line(lines.front());
  auto last = decode_activity_record_line(lines.back());
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->id, "job-2");
  EXPECT_EQ(last->id, "job-501");
}

// 16 threads with 20 records each make 320, which stays under the 500 the log keeps. A missing
// record therefore means a lost append and not a trimmed one.
TEST_F(ActivityLog, AppendsFromManyThreadsLoseNothing) {
  constexpr int kThreads = 16;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock. They are read only after
  // all threads have been joined.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        auto r = record_with("t" + std::to_string(t) + "-" + std::to_string(i), ActivityStatus::Success, 1, 1, 0, 0);
        if (!append_activity_record(r)) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  auto records = read_activity_records();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (const auto& r : *records) ids.insert(r.id);
  // The size check above would also pass if one record were stored twice and another lost;
  // distinct ids rule that out.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  // Each thread's own records stay in the order it appended them.
  for (int t = 0; t < kThreads; ++t) {
    int next = 0;
    // The dash at the end matters: without it the prefix "t1" would also match records of threads
    // 10 to 15.
    const std::string prefix = "t" + std::to_string(t) + "-";
    for (const auto& r : *records)
      if (r.id.starts_with(prefix)) {
        EXPECT_EQ(r.id, prefix + std::to_string(next++));
      }
  }
}

TEST_F(ActivityLog, RecordsGivenToTheWriterCountAtOnceAndReachTheDiskInOrderBehindTheLockFile) {
  // The lock file lies beside the log, so the folder must exist before the lock can be taken.
  fs::create_directories(log().parent_path());
  // The optional lets the test give up the lock in the middle by resetting it, without an extra
  // scope.
  std::optional<util::FileLock> held(std::in_place, util::lock_file_for(log()));
  ASSERT_TRUE(held->held());
  std::vector<std::string> given;
  for (int i = 1; i <= 3; ++i) {
    ActivityRecord record = record_with("job-" + std::to_string(i), ActivityStatus::Success, 1, 1, 0, 0);
    // Only hands the record to the writer. The test holds the lock at this point, so nothing can
    // reach the disk yet.
    record_activity(record);
    given.push_back(record.id);
  }
  // The writer waits for the lock; the reader does not.
  auto summary = read_activity_summary(10);
  ASSERT_TRUE(summary);
  std::vector<std::string> counted;
  for (const auto& r : summary->recent_records) counted.push_back(r.id);
  // The summary joins the log on disk with records still waiting to be written, so a finished job
  // shows up without delay.
  EXPECT_EQ(counted, given);
  EXPECT_FALSE(fs::exists(log()));

  // The lock has to go before the flush, since the writer the flush waits for needs that same
  // lock.
  held.reset();
  flush_activity_records();
  std::vector<std::string> on_disk;
  const std::string text = read_file(log());
  for (auto line : util::split_lines(text)) {
    auto record = decode_activity_record_line(line);
    // A line that does not decode is put in angle brackets, so a failed comparison shows its text
    // instead of leaving a gap.
    on_disk.push_back(record ? record->id : "<" + std::string(line) + ">");
  }
  EXPECT_EQ(on_disk, given) << "in the order given";
  auto records = read_activity_records();
  ASSERT_TRUE(records);
  // Once written, a record must no longer count as waiting, or it would be returned twice.
  EXPECT_EQ(records->size(), given.size());
}

TEST_F(ActivityLog, BlankAndCommentLinesAreNoDamageAndExtraFieldsAreDropped) {
  const std::string good = std::string(kSampleLine) + "\n";
  // Two of the five lines are records. The last is the sample without its line feed plus two more
  // fields, 18 in all, and the line of spaces counts as blank.
  const std::string text = good + "# a comment\n" + "\n" + "   \n" + good.substr(0, good.size() - 1) + "\tx\ty\n";
  write_file(log(), text);
  auto summary = read_activity_summary(10);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->recent_records.size(), 2u) << "the good line and the one with 18 fields";
  EXPECT_TRUE(damaged_copies_of(log()).empty());
  // An append writes the file anew from the decoded records, so the comment and the blank lines
  // disappear: two old records and the new one make three lines.
  ASSERT_TRUE(append_activity_record(record_with("job-new", ActivityStatus::Failed, 0, 0, 0, 0)));
  auto lines = file_lines(log());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0] + "\n", good);
  EXPECT_EQ(lines[1] + "\n", good) << "extra fields are dropped when rewritten";
  EXPECT_TRUE(lines[2].starts_with("1\tjob-new\tunknown\tfailed\t"));
  EXPECT_TRUE(damaged_copies_of(log()).empty());
}

// One bad line makes the whole log count as damaged, even with a good record before it. The file
// is set aside as a copy and the log starts empty, whether a read or an append comes across the
// damage first.
TEST_F(ActivityLog, ADamagedLogIsKeptWholeAndTheNextRecordStartsAFreshOne) {
  const std::string good = std::string(kSampleLine) + "\n";
  struct Row {
    std::string bytes;
    bool append_first;
    const char* why;
  };
  // The lines with a bad byte have all 16 fields, so the byte is their only fault. The row of zero
  // bytes gives its length of 4 explicitly, because a string built from the bare literal would end
  // at the first zero.
  const Row rows[] = {
      {good + "1\tjob-2\tpdf_merge\tsuccess\tCaf\xe9\t\t1\t2\t1\t1\t1\t0\t0\t\t\t\n", true,
       "a bad byte, found by an append"},
      {good + "1\tjob-2\tpdf_merge\tsuccess\tCaf\xe9\t\t1\t2\t1\t1\t1\t0\t0\t\t\t\n", false,
       "a bad byte, found by a read"},
      {good + "1\tshort\tpdf_merge\n", true, "fifteen fields or fewer"},
      {good + "2" + std::string(kSampleLine).substr(1) + "\n", true, "a record of another version"},
      {good + "1\tjob-2\tpdf_merge\tsuccess\tx\t\t1\t2\tlong\t1\t1\t0\t0\t\t\t\n", false,
       "a duration that is not a number"},
      {std::string("\0\0\0\n", 4), true, "zero bytes from a crash"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // All rows share one root, so copies and notices left by the row before are cleared. Otherwise
    // the counts of one below would be wrong.
    for (const auto& copy : damaged_copies_of(log())) fs::remove(copy);
    (void)state::damaged_files::take_notices();
    write_file(log(), row.bytes);

    if (row.append_first) {
      ASSERT_TRUE(append_activity_record(sample_record()));
      EXPECT_EQ(read_file(log()), good) << "the fresh log holds the new record alone";
    } else {
      auto records = read_activity_records();
      ASSERT_TRUE(records) << records.error().message;
      EXPECT_TRUE(records->empty());
      // The read itself replaces the damaged log with an empty one, so the next call finds nothing
      // to set aside again.
      EXPECT_EQ(read_file(log()), "");
    }

    const auto copies = damaged_copies_of(log());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), row.bytes) << "kept byte for byte";
    EXPECT_EQ(state::damaged_files::take_notices().size(), 1u);
    ASSERT_TRUE(append_activity_record(record_with("job-later", ActivityStatus::Success, 1, 1, 0, 0)));
    auto summary = read_activity_summary(10);
    ASSERT_TRUE(summary);
    ASSERT_FALSE(summary->recent_records.empty());
    EXPECT_EQ(summary->recent_records.back().id, "job-later") << "later records are kept";
    EXPECT_EQ(damaged_copies_of(log()), copies) << "no second copy";
    EXPECT_TRUE(state::damaged_files::take_notices().empty()) << "no second notice";
  }
}

// The carriage return before each line feed must not end up in the error summary, the last field,
// or the records would differ from the sample.
TEST_F(ActivityLog, CrlfLogReadsLikeLf) {
  write_file(log(), std::string(kSampleLine) + "\r\n" + kSampleLine + "\r\n");
  auto records = read_activity_records();
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, (std::vector<ActivityRecord>{sample_record(), sample_record()}));
}

TEST_F(ActivityLog, ADamagedLogThatCannotBeCopiedFailsTheAppendAndStaysByteIdentical) {
  const std::string bytes = std::string(kSampleLine) + "\n1\tjob-2\tpdf_merge\tsuccess\tCaf\xe9\t\t1\t2\t1\t1\t1\t0\t0\t\t\t\n";
  write_file(log(), bytes);
  // A limit on file size holds for the whole process, so it is set in a child. Half the size of
  // the log is too little for a full copy, and writing it fails with EFBIG.
  auto outcome = child_test::run_in_child([&] {
    child_test::limit_file_size(bytes.size() / 2);
    auto appended = append_activity_record(sample_record());
    return appended ? std::string("appended") : appended.error().message;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "Your activity history '" + log().string() + "' could not be read, and no copy of it could be kept: " +
                          util::system_error(EFBIG).message + ".");
  // The damaged log may only be replaced once a copy exists. When the copy fails, the original
  // stays as the sole record of the history.
  EXPECT_EQ(read_file(log()), bytes);
  EXPECT_TRUE(damaged_copies_of(log()).empty());
}

TEST_F(ActivityLog, ARecordThatCouldNotBeWrittenComesWithTheNextAppend) {
  // A folder that is not empty stands where the log belongs, so the append cannot succeed. The
  // record is then held in memory.
  fs::create_directories(log() / "inside");
  ASSERT_FALSE(append_activity_record(record_with("job-held", ActivityStatus::Success, 1, 1, 0, 0)));
  // With the place free again, the next append writes the held record first and its own after it,
  // which keeps the order in which they were given.
  fs::remove_all(log());
  ASSERT_TRUE(append_activity_record(record_with("job-next", ActivityStatus::Success, 1, 1, 0, 0)));
  auto records = read_activity_records();
  ASSERT_TRUE(records);
  std::vector<std::string> ids;
  for (const auto& r : *records) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"job-held", "job-next"}));
  ASSERT_TRUE(append_activity_record(record_with("job-third", ActivityStatus::Success, 1, 1, 0, 0)));
  EXPECT_EQ(file_lines(log()).size(), 3u) << "a held record is written once";
}

// The append reports the error of the system and does not clear the folder away to make room.
TEST_F(ActivityLog, FolderInThePlaceOfTheLogFailsTheAppend) {
  fs::create_directories(log() / "inside");
  auto appended = append_activity_record(sample_record());
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message, util::system_error(EISDIR).message);
  EXPECT_TRUE(fs::is_directory(log() / "inside"));
}

TEST_F(ActivityLog, AppendCutOffHalfWayKeepsTheOldLog) {
  std::vector<ActivityRecord> records;
  for (int i = 1; i <= 40; ++i) records.push_back(record_with("job-" + std::to_string(i), ActivityStatus::Success, 1, 1, 0, 0));
  write_records(records);
  const std::string before = read_file(log());
  auto outcome = child_test::run_in_child([&] {
    // The new log is longer than the old one, so a limit of half the old size breaks off the write
    // part way. The old contents must still be there afterwards, with no partly written file
    // beside them.
    child_test::limit_file_size(before.size() / 2);
    auto appended = append_activity_record(sample_record());
    return appended ? std::string("appended") : appended.error().message;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, util::system_error(EFBIG).message);
  EXPECT_EQ(read_file(log()), before);
  for (const auto& entry : fs::directory_iterator(log().parent_path())) {
    // The lock file that keeps other processes out stays by design.
    if (entry.path().filename() == ".activity-log-v1.tsv.lock") continue;
    EXPECT_EQ(entry.path().filename(), "activity-log-v1.tsv") << "temporary file left: " << entry.path();
  }
}

TEST_F(ActivityLog, UnreadableLogAnswersPermissionDenied) {
  write_records({sample_record()});
  const std::string before = read_file(log());
  // Opens the root to other users so that the child can get in. The log's own mode, set next,
  // admits its owner alone and is what causes the refusal.
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(log(), fs::perms::owner_read | fs::perms::owner_write);
  auto outcome = child_test::run_in_child([] {
    // Changing to another user takes privileges the test may not have. The child then returns a
    // fixed text, which the parent turns into a skipped test instead of a failure.
    if (!child_test::drop_to_nobody()) return std::string(child_test::kCannotDropPrivileges);
    auto summary = read_activity_summary(10);
    auto appended = append_activity_record(ActivityRecord{});
    // The child hands back a single string, so both answers are joined with a bar. Reading and
    // appending are each expected to report EACCES.
    return (summary ? std::string("read") : summary.error().message) + "|" +
           (appended ? std::string("appended") : appended.error().message);
  });
  ASSERT_TRUE(outcome);
  if (*outcome == child_test::kCannotDropPrivileges) GTEST_SKIP() << "cannot run as an unprivileged user here";
  const std::string denied = util::system_error(EACCES).message;
  EXPECT_EQ(*outcome, denied + "|" + denied);
  EXPECT_EQ(read_file(log()), before);
}

// Follows one tool through all its spellings: the id "audio_edit" becomes the enum value, goes to
// disk as "audio_edit_files", and comes out in JSON as "AudioEditFiles".
TEST_F(ActivityLog, AudioEditRecordInJson) {
  ActivityRecord r = sample_record();
  r.tool = activity_tool_from_tool_id("audio_edit");
  ASSERT_TRUE(append_activity_record(r));
  auto summary = read_activity_summary(10);
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->recent_records.size(), 1u);
  auto j = to_json(summary->recent_records[0]);
  EXPECT_EQ(j["tool"], "AudioEditFiles");
  EXPECT_EQ(j["status"], "Success");
  // The JSON object has one key for each of the 16 fields of a line, so a field added to one form
  // and not the other shows up here.
  EXPECT_EQ(j.size(), 16u);
}

}  // namespace
