/*
 * Pins the exact JSON that a run's result turns into, and the small behaviours of the request and
 * context a run is given. The result tests fill records by hand, convert them with to_json and
 * mostly compare the compact text, so a key that is renamed, moved, added or dropped makes them
 * fail. The remaining tests look up options in a request and pass progress and cancellation
 * through a context.
 */
#include "tools/runtime/run/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "util/json.h"

namespace {

using namespace tools::run;
using util::to_compact_json;

// The whole text for a failure with the message "x", shared by two tests: one compares with it
// directly, the other parses it and changes three values. All 25 keys are there even when they
// hold nothing, and the three per-tool records at the end are null until a tool sets them.
constexpr const char* kFailureX =
    R"({"ok":false,"cancelled":false,"message":"x","summary":"x","output_path":"","output_count":0,)"
    R"("bytes_before":0,"bytes_after":0,"files_discovered":0,"file_names":[],"file_bytes_before":[],)"
    R"("file_bytes_after":[],"pending_input_paths":[],"pending_input_names":[],"pending_input_bytes":[],)"
    R"("skipped_file_names":[],"skipped_reasons":[],"partial":false,"file_notes":[],)"
    R"("output_root":"","pending_urls":[],"resume_url_index":0,)"
    R"("duplicate_finder":null,"temp_files_cleaner":null,"cleanup_disk":null})";

TEST(RunResultJson, FailureResultWritesEveryKeyInOrder) {
  // Compared as text because two parsed objects could count as equal with their keys in another
  // order, depending on the JSON type.
  EXPECT_EQ(to_compact_json(to_json(failure_result("x"))), kFailureX);
}

TEST(RunResultJson, CancelledResultDiffersFromFailureOnlyInTheFlag) {
  RunResult cancelled = cancelled_result("Job cancelled.");
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.message, "Job cancelled.");
  EXPECT_EQ(cancelled.summary, "Job cancelled.");

  // Starting from the failure text means that any difference beyond the three keys set below fails
  // the test. Assigning to a key that exists keeps its place, so the order is still compared.
  util::Json expected = util::Json::parse(kFailureX);
  expected["cancelled"] = true;
  expected["message"] = "Job cancelled.";
  expected["summary"] = "Job cancelled.";
  EXPECT_EQ(to_compact_json(to_json(cancelled)), to_compact_json(expected));
}

TEST(RunResultJson, FailureResultKeepsAnyTextInMessageAndSummary) {
  struct Row {
    std::string text;
    const char* why;
  };
  const Row rows[] = {
      {"", "an empty text is still written in both keys"},
      {"Line \"one\"\nline two", "quotes and line breaks are escaped, not lost"},
      {"Caf\xc3\xa9 \xe2\x9c\x93", "well-formed UTF-8 passes unchanged"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The text is written out and parsed back, so the comparison is with what a reader of the JSON
    // would get. A line break, for example, travels as a backslash and an n and must come back as
    // a line break.
    util::Json json = util::Json::parse(to_compact_json(to_json(failure_result(row.text))));
    EXPECT_EQ(json["message"], row.text);
    EXPECT_EQ(json["summary"], row.text);
    EXPECT_TRUE(json["duplicate_finder"].is_null());
    EXPECT_TRUE(json["temp_files_cleaner"].is_null());
    EXPECT_TRUE(json["cleanup_disk"].is_null());
  }
}

TEST(RunResultJson, PopulatedResultKeepsNegativeSizesAndReplacesBadPathBytes) {
  RunResult result;
  result.ok = true;
  result.message = "Done.";
  result.summary = "Compress 2 PDFs.";
  // The byte 0xFF never occurs in UTF-8. The expected text has EF BF BD in its place, the encoding
  // of the replacement character U+FFFD, so the output stays valid JSON text.
  result.output_path = "/out/a\xff.pdf";
  result.output_count = 2;
  // Larger than 32 bits can hold (4294967295 at most), so a narrower number anywhere on the way
  // would change it.
  result.bytes_before = 5000000000;
  // A negative size is written as it stands, neither raised to 0 nor left out.
  result.bytes_after = -3;
  result.files_discovered = 3;
  result.file_names = {"a.pdf", "b.pdf"};
  result.file_bytes_before = {-1, 10};
  result.file_bytes_after = {4, 5};
  result.pending_input_paths = {"/in/c.pdf"};
  result.pending_input_names = {"c.pdf"};
  result.pending_input_bytes = {7};
  result.skipped_file_names = {"d.pdf"};
  result.skipped_reasons = {"It is damaged or is not a PDF."};
  result.partial = true;
  // The empty note is written too, which keeps the second note at the same index as the second
  // file name.
  result.file_notes = {"", "Already as small as it gets."};
  result.output_root = "/out";
  result.pending_urls = {"https://127.0.0.1/v"};
  result.resume_url_index = 1;
  // The output_path piece is an ordinary string between raw ones because \x escapes are not turned
  // into bytes inside a raw string.
  EXPECT_EQ(to_compact_json(to_json(result)),
            R"({"ok":true,"cancelled":false,"message":"Done.","summary":"Compress 2 PDFs.",)"
            "\"output_path\":\"/out/a\xef\xbf\xbd.pdf\","
            R"("output_count":2,"bytes_before":5000000000,"bytes_after":-3,"files_discovered":3,)"
            R"("file_names":["a.pdf","b.pdf"],"file_bytes_before":[-1,10],"file_bytes_after":[4,5],)"
            R"("pending_input_paths":["/in/c.pdf"],"pending_input_names":["c.pdf"],"pending_input_bytes":[7],)"
            R"("skipped_file_names":["d.pdf"],"skipped_reasons":["It is damaged or is not a PDF."],"partial":true,)"
            R"("file_notes":["","Already as small as it gets."],)"
            R"("output_root":"/out","pending_urls":["https://127.0.0.1/v"],)"
            R"("resume_url_index":1,"duplicate_finder":null,"temp_files_cleaner":null,"cleanup_disk":null})");
}

TEST(RunResultJson, EachPerToolRecordHasItsGoldenForm) {
  // The values are matched to fields by position: path, size_bytes, modified_ms, extension,
  // removable, file_id, link_count. Swapping two of the same type, such as the size and the time,
  // would still compile, and only the expected text would show it.
  DuplicateScanFileEntry entry{"/d/a\xfe.txt", 12, -5, "txt", false, "2049:77", 2};
  DuplicateFinderRunResult duplicates;
  duplicates.duplicate_group_count = 1;
  duplicates.duplicate_files_affected = 2;
  duplicates.duplicate_names_affected = 3;
  // 24 matches two duplicates of 12 bytes each in the group below, but to_json does not work it
  // out: the totals are written as stored and must be filled in by whoever builds the record.
  duplicates.bytes_reclaimable = 24;
  duplicates.duplicate_groups = {
      DuplicateGroupResult{"/d/a.txt", {"/d/b.txt", "/d/c.txt"}, 12, {{"/d/d.txt", "It changed since the scan."}}}};
  // The entry with the bad path byte is used again here, so the replacement is also checked two
  // levels down in a larger record.
  duplicates.scan_groups = {DuplicateScanGroupResult{{entry}}};
  duplicates.report_path = "/r/report.csv";
  duplicates.walk_budget_hit = true;
  duplicates.matched_cap_hit = false;
  duplicates.too_deep_count = 3;
  duplicates.unreadable_count = 1;
  duplicates.unreadable_folders = {"/d/locked"};

  TempScanCategoryResult category;
  category.id = "thumbnails";
  category.label = "Thumbnails";
  category.description = "Picture previews";
  category.path = "/h/.cache/thumbnails";
  category.root_paths = {"/h/.cache/thumbnails"};
  category.size_bytes = 300;
  category.accessible = true;
  // After path and label, the numbers 200, 50 and 1 come out as size_bytes, kept_bytes and
  // not_measured_count.
  category.folders = {TempScanFolderResult{"/h/.cache/thumbnails/large", "large", 200, 50, 1}};
  category.in_use_bytes = 40;
  category.other_user_bytes = 10;
  TempFilesCleanerRunResult temp;
  temp.total_bytes = 300;
  // This copies the category, so changes made to it after this line would not reach the record.
  temp.categories = {category};
  temp.walk_budget_hit = false;
  temp.skipped_categories = {"trash"};
  temp.absent_categories = {"browser_cache"};
  temp.too_deep_count = 1;
  // The count is 2 although the list below names one folder. Both are written as stored, so a
  // reader must not expect the count to equal the length of the list.
  temp.unreadable_count = 2;
  temp.unreadable_folders = {"/tmp/locked"};

  CleanupDiskRunResult disk;
  disk.total_bytes = 9000000000;
  // Around the removable flag stand two separate sizes: 0 is size_bytes and 2000000000 is
  // kept_bytes. A removable file can therefore be listed with a size of 0.
  disk.big_files = {CleanupBigFileResult{"/h/big.iso", "big.iso", 0, true, 2000000000, "2049:12", 2}};
  disk.big_folders = {CleanupBigFolderResult{"/h/Videos", "Videos", 7000000000, true, 300}};
  // The six numbers all differ, so any two fields swapped in the struct or in to_json would show
  // up in the text.
  disk.insights = CleanupInsightsResult{10, 20, 30, 2, 77, 3};
  // Also filled by position: 4 locations scanned and 1 failed make up the total of 5, then come
  // the failed location, the walk_budget_hit flag, 2 unreadable folders with their paths, a
  // too_deep_count of 0 and the absent location.
  disk.scan_stats = CleanupScanStatsResult{
      5, 4, 1, {CleanupFailedLocationResult{"/h/locked", "Permission denied"}}, true, 2, {"/h/Desktop/x", "/h/y"}, 0,
      {"/h/.cache"}};

  struct Row {
    util::Json json;
    const char* expected;
    const char* why;
  };
  // Fields left out at the end of a braced list keep their defaults: the temporary folder row
  // gives only path, label and size, yet kept_bytes and not_measured_count appear as 0. The rows
  // made from {} show the same for whole records, where lists are written as [] and not as null.
  const Row rows[] = {
      {to_json(DuplicateGroupResult{"/d/a.txt", {"/d/b.txt"}, -1, {}}),
       R"({"keeper":"/d/a.txt","duplicates":["/d/b.txt"],"size_bytes":-1,"stayed":[]})", "duplicate group"},
      {to_json(entry),
       "{\"path\":\"/d/a\xef\xbf\xbd.txt\",\"size_bytes\":12,\"modified_ms\":-5,\"extension\":\"txt\","
       "\"removable\":false,\"file_id\":\"2049:77\",\"link_count\":2}",
       "scan file entry, a bad path byte replaced"},
      {to_json(DuplicateScanGroupResult{}), R"({"files":[]})", "empty scan group still writes its list"},
      {to_json(duplicates),
       R"({"duplicate_group_count":1,"duplicate_files_affected":2,"duplicate_names_affected":3,"bytes_reclaimable":24,)"
       R"("duplicate_groups":[{"keeper":"/d/a.txt","duplicates":["/d/b.txt","/d/c.txt"],"size_bytes":12,)"
       R"("stayed":[{"path":"/d/d.txt","reason":"It changed since the scan."}]}],)"
       "\"scan_groups\":[{\"files\":[{\"path\":\"/d/a\xef\xbf\xbd.txt\",\"size_bytes\":12,\"modified_ms\":-5,"
       "\"extension\":\"txt\",\"removable\":false,\"file_id\":\"2049:77\",\"link_count\":2}]}],"
       R"("report_path":"/r/report.csv","walk_budget_hit":true,"matched_cap_hit":false,"too_deep_count":3,)"
       R"("unreadable_count":1,"unreadable_folders":["/d/locked"]})",
       "duplicate finder record"},
      {to_json(TempScanFolderResult{"/t/x", "x", 0}),
       R"({"path":"/t/x","label":"x","size_bytes":0,"kept_bytes":0,"not_measured_count":0})",
       "temporary folder"},
      {to_json(temp),
       R"({"total_bytes":300,"categories":[{"id":"thumbnails","label":"Thumbnails",)"
       R"("description":"Picture previews","path":"/h/.cache/thumbnails","root_paths":["/h/.cache/thumbnails"],)"
       R"("size_bytes":300,"accessible":true,"folders":[{"path":"/h/.cache/thumbnails/large","label":"large",)"
       R"("size_bytes":200,"kept_bytes":50,"not_measured_count":1}],"in_use_bytes":40,"other_user_bytes":10}],)"
       R"("walk_budget_hit":false,"skipped_categories":["trash"],"absent_categories":["browser_cache"],)"
       R"("too_deep_count":1,"unreadable_count":2,"unreadable_folders":["/tmp/locked"]})",
       "temporary files cleaner record with a category"},
      {to_json(CleanupBigFileResult{"/h/a", "a", 1, true, 0, "2049:7", 1}),
       R"({"path":"/h/a","label":"a","size_bytes":1,"removable":true,"kept_bytes":0,"file_id":"2049:7","link_count":1})",
       "big file"},
      {to_json(CleanupBigFolderResult{"/h/b", "b", 2, false, 0}),
       R"({"path":"/h/b","label":"b","size_bytes":2,"removable":false,"kept_bytes":0})",
       "big folder that cannot be removed"},
      {to_json(CleanupInsightsResult{}),
       R"({"desktop_bytes":0,"downloads_bytes":0,"old_installer_bytes":0,"old_installer_count":0,)"
       R"("concentration_percent":0,"concentration_folder_count":0})",
       "empty insights still write every key"},
      {to_json(CleanupFailedLocationResult{"/p", "Gone"}), R"({"path":"/p","reason":"Gone"})", "failed location"},
      {to_json(CleanupScanStatsResult{}),
       R"({"locations_total":0,"locations_scanned":0,"failed_count":0,"failed_locations":[],"walk_budget_hit":false,)"
       R"("unreadable_count":0,"unreadable_folders":[],"too_deep_count":0,"absent_locations":[]})",
       "empty scan statistics"},
      {to_json(disk),
       R"({"total_bytes":9000000000,"big_files":[{"path":"/h/big.iso","label":"big.iso","size_bytes":0,)"
       R"("removable":true,"kept_bytes":2000000000,"file_id":"2049:12","link_count":2}],)"
       R"("big_folders":[{"path":"/h/Videos","label":"Videos","size_bytes":7000000000,)"
       R"("removable":true,"kept_bytes":300}],)"
       R"("insights":{"desktop_bytes":10,"downloads_bytes":20,"old_installer_bytes":30,"old_installer_count":2,)"
       R"("concentration_percent":77,"concentration_folder_count":3},)"
       R"("scan_stats":{"locations_total":5,"locations_scanned":4,"failed_count":1,)"
       R"("failed_locations":[{"path":"/h/locked","reason":"Permission denied"}],"walk_budget_hit":true,)"
       R"("unreadable_count":2,"unreadable_folders":["/h/Desktop/x","/h/y"],"too_deep_count":0,)"
       R"("absent_locations":["/h/.cache"]}})",
       "disk clean-up record"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(to_compact_json(row.json), row.expected);
  }
}

TEST(RunResultJson, PerToolRecordsSitInTheirOwnKeysAtTheEnd) {
  RunResult result = failure_result("x");
  // Setting a record is enough to turn its null into an object, even when the record is empty and
  // the result itself is a failure.
  result.duplicate_finder = DuplicateFinderRunResult{};
  result.temp_files_cleaner = TempFilesCleanerRunResult{};
  result.cleanup_disk = CleanupDiskRunResult{};
  util::Json json = to_json(result);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Ends the test on a wrong count, since the indexes below would otherwise run past the end of
  // the vector. The 22 shared keys fill places 0 to 21, which leaves 22, 23 and 24 for the
  // records.
  ASSERT_EQ(keys.size(), 25u);
  EXPECT_EQ(keys[22], "duplicate_finder");
  EXPECT_EQ(keys[23], "temp_files_cleaner");
  EXPECT_EQ(keys[24], "cleanup_disk");
  EXPECT_EQ(to_compact_json(json["duplicate_finder"]), to_compact_json(to_json(DuplicateFinderRunResult{})));
  EXPECT_EQ(to_compact_json(json["temp_files_cleaner"]),
            R"({"total_bytes":0,"categories":[],"walk_budget_hit":false,"skipped_categories":[],)"
            R"("absent_categories":[],"too_deep_count":0,"unreadable_count":0,"unreadable_folders":[]})");
  EXPECT_EQ(to_compact_json(json["cleanup_disk"]), to_compact_json(to_json(CleanupDiskRunResult{})));
}

TEST(RunRequestOption, LooksUpTheWholeKeyExactly) {
  RunRequest request;
  // The stored keys are near misses of the ones asked for: one differs in letter case, one is
  // longer, and one has an empty value.
  request.options = {{"Conflict_Mode", "overwrite"}, {"conflict_mode_x", "a"}, {"mode", ""}};
  struct Row {
    const char* key;
    const char* expected;  // null: not found
    const char* why;
  };
  const Row rows[] = {
      {"conflict_mode", nullptr, "a key differing only in letter case is not found"},
      {"Conflict_Mode", "overwrite", "the exact key is found"},
      {"conflict", nullptr, "a prefix of a stored key is not found"},
      {"mode", "", "an empty value is still a value"},
      {"mode ", nullptr, "no trimming of the key"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The answer is a pointer so that two cases stay apart: null means the key is not there, while
    // "mode" gives a pointer to an empty string. Callers must test for null before they read the
    // text.
    const std::string* value = request.option(row.key);
    if (row.expected == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      // Must stop the test here, because the next line reads through the pointer.
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, row.expected);
    }
  }
}

TEST(RunContextTest, ReadsTheSharedFlagAndForwardsReports) {
  RunContext context;
  EXPECT_FALSE(context.cancelled()) << "no flag means never cancelled";
  context.report(job::make_progress("dropped", 0.5f));  // no callback: nothing happens

  std::vector<job::JobProgress> seen;
  // The callback keeps a reference to seen, so nothing may be reported through this context once
  // seen is gone.
  context.progress = [&](job::JobProgress report) { seen.push_back(std::move(report)); };
  // The flag sits behind a shared pointer, so whoever holds a copy can cancel the run without
  // touching the context.
  context.cancel = std::make_shared<std::atomic<bool>>(false);
  context.report(job::make_progress("one", 0.25f));
  EXPECT_FALSE(context.cancelled());
  // The same context answered false just above and must answer true now, so cancelled() has to
  // read the flag on each call and not remember an earlier answer.
  context.cancel->store(true, std::memory_order_release);
  EXPECT_TRUE(context.cancelled());
  // One entry, not two: the report sent before the callback was set is lost, not kept for later
  // delivery.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "one");
  EXPECT_FLOAT_EQ(seen[0].progress, 0.25f);
}

TEST(RunContextTest, DetachedContextHasAFreshFlagOfItsOwn) {
  RunContext first = detached_context(true);
  RunContext second = detached_context();
  EXPECT_TRUE(first.dry_run);
  EXPECT_FALSE(second.dry_run);
  // Both flags must exist before the store below, which writes through the first pointer.
  ASSERT_TRUE(first.cancel);
  ASSERT_TRUE(second.cancel);
  // If the two contexts shared one flag, this store would cancel the second one as well.
  first.cancel->store(true);
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.cancelled());
  // The test sets no callback on this context, and the call only has to return.
  second.report(job::make_progress("ignored", 1.0f));
}

}  // namespace
