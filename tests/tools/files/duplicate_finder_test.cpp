// The duplicate finder on real folder trees: options, walking, grouping,
// keepers, the report, moving and deleting, plan application and cancelling.

#include "tools/files/duplicate_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "jobs/job_manager.h"
#include "ordinary_user.h"
#include "programs/invoke_driver.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/scoped_mount.h"
#include "tools/run_recorder.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "util/path_text.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
namespace df = tools::duplicate_finder;
using df::DuplicateFinderAction;
using df::DuplicateFinderAnalysis;
using df::ScannedFile;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;
using tools::run::RunContext;
using tools::run::RunRequest;
using tools::run::RunResult;

using Options = std::map<std::string, std::string>;

// The sentence a cancelled run gives as its message and summary, and a cancelled analysis as its
// error. The tests compare it whole, so a change of wording in the tool has to be made here too.
constexpr const char* kStopped = "You stopped this task before it finished.";

// Sets access and modification time alike, and on a link changes the link itself, not what it
// leads to. The assertion ends only this helper when it fails: the calling test is marked as
// failed but carries on.
void set_mtime(const fs::path& path, int64_t seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                    {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// Writes a file and gives it a modification time (seconds since the epoch).
void put(const fs::path& path, std::string_view content, int64_t seconds = 1'600'000'000) {
  // The content goes first, because writing a file moves its modification time to now and would
  // undo a time set earlier.
  test_support::write_file(path, content);
  set_mtime(path, seconds);
}

// Options left out stay absent from the map instead of being filled in here, so a test that passes
// none sees the parser's own defaults.
RunRequest request_for(std::vector<fs::path> inputs, Options options = {}) {
  RunRequest request;
  request.tool_id = "duplicate_file_finder";
  request.inputs = std::move(inputs);
  request.options = std::move(options);
  return request;
}

using run_recorder::Recorder;

// For tests that look only at the result and the disk. A test that reads progress reports or
// raises the cancel flag keeps its own Recorder, because this one is gone when the call returns.
RunResult run(const RunRequest& request) {
  Recorder recorder;
  return df::run_duplicate_finder(request, recorder.context());
}

// Parses and analyses without acting on anything. When either step fails it records the failure
// and returns an empty analysis, so the caller runs into its own group checks instead of reading a
// value that is not there. The thread count is handed on as given.
DuplicateFinderAnalysis analyze(const RunRequest& run_request, unsigned threads = 0) {
  auto request = df::parse_duplicate_finder_request(run_request);
  EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error().message);
  if (!request.ok()) return {};
  auto analysis = df::analyze_duplicates(request.value(), {}, nullptr, threads);
  EXPECT_TRUE(analysis.ok());
  return analysis.ok() ? analysis.value() : DuplicateFinderAnalysis{};
}

/// Each group as its paths below `base`, files and groups sorted, so listing
/// order does not matter.
std::vector<std::vector<std::string>> sorted_groups(const DuplicateFinderAnalysis& analysis, const fs::path& base) {
  std::vector<std::vector<std::string>> out;
  for (const auto& group : analysis.groups) {
    std::vector<std::string> names;
    // The relative path is worked out from the text alone, without asking the file system. A root
    // that is itself a link therefore keeps its own spelling, which the test that scans through a
    // link depends on.
    for (const auto& file : group.files) names.push_back(fs::path(file.path).lexically_relative(base).string());
    // The names inside a group must be sorted before the groups are, since groups are ordered by
    // comparing their names from the first on.
    std::sort(names.begin(), names.end());
    out.push_back(std::move(names));
  }
  std::sort(out.begin(), out.end());
  return out;
}

/// Every regular file below `root` with its content, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file would pass as a file without the second
    // condition. Folders leave no trace here: two snapshots that differ only in empty folders are
    // equal.
    if (entry.is_regular_file() && !entry.is_symlink())
      out[entry.path().lexically_relative(root).string()] = read_file(entry.path());
  }
  return out;
}

// Builds the text that apply_plan_json takes, for instance
// [{"keeper":"/k","targets":["/a","/b"]}]. Paths go in as text, exactly as a page would send them,
// so a name that is not valid UTF-8 has to reach it in its replaced form.
std::string plan_json(const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
  util::Json list = util::Json::array();
  for (const auto& [keeper, targets] : groups) list.push_back({{"keeper", keeper}, {"targets", targets}});
  return list.dump();
}

/// Each skipped name with its own sentence, "name: sentence" (the name alone
/// when it has none); the two lists must be as long as each other.
std::vector<std::string> skipped_with_reasons(const RunResult& result) {
  // A difference in length is recorded without leaving the function, which still has to return a
  // value. The loop therefore checks the index before it reads a reason.
  EXPECT_EQ(result.skipped_reasons.size(), result.skipped_file_names.size()) << "one sentence per skipped name";
  std::vector<std::string> out;
  for (std::size_t i = 0; i < result.skipped_file_names.size(); ++i) {
    const bool said = i < result.skipped_reasons.size();
    out.push_back(result.skipped_file_names[i] + (said ? ": " + result.skipped_reasons[i] : ""));
  }
  return out;
}

/// A temporary folder that another user can enter (for the unprivileged runs).
struct OpenTempDir {
  ScopedTempDir temp;
  // The child process that gave up its privileges reaches the tree by its path. Without search
  // permission on this top folder it would fail at the first step, whatever the modes further
  // down, and the tests would measure the wrong refusal.
  OpenTempDir() { ::chmod(temp.path().c_str(), 0755); }
  const fs::path& path() const { return temp.path(); }
};

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A record of a file that need not exist, for tests that feed the keeper choice, the page entries
// and the result texts directly. The struct is filled by position, so the order here has to follow
// the order of ScannedFile's members.
ScannedFile scanned(std::string path, int64_t seconds, int64_t nanoseconds = 0, uint64_t size = 0) {
  return ScannedFile{fs::path(std::move(path)), df::FileTime{seconds, nanoseconds}, size, {}, 1, {}};
}

// ------------------------------------------------------------------ options

TEST(DuplicateRequest, RefusalsInCheckOrder) {
  // Each row breaks one rule, apart from the row with both a bad method and a bad action, which
  // shows which of the two is looked at first. The file made here serves the row whose move folder
  // exists but is not a folder.
  ScopedTempDir temp;
  const fs::path file = temp.path() / "plain.txt";
  put(file, "x");
  struct Row {
    bool with_input;
    Options options;
    std::string message;
    bool prefix;
    const char* why;
  } rows[] = {
      {false, {}, "Choose at least one folder to scan.", false, "no input path"},
      {true, {{"compare_method", "Name"}}, "Unknown comparison method 'Name'.", false, "letter case matters"},
      {true, {{"compare_method", ""}}, "Unknown comparison method ''.", false, "empty value is no default"},
      {true, {{"compare_method", "hash"}, {"action", "nuke"}}, "Unknown comparison method 'hash'.", false,
       "method is checked before action"},
      {true, {{"file_scope", ""}}, "Unknown file scope ''.", false, "empty scope"},
      {true, {{"file_scope", "custom"}, {"custom_extensions", " ,;, ; "}}, "Enter at least one file extension.", false,
       "separators only"},
      {true, {{"file_scope", "custom"}}, "Enter at least one file extension.", false, "custom without extensions"},
      {true, {{"action", ""}}, "Unknown duplicate action ''.", false, "empty action"},
      {true, {{"action", "Delete"}}, "Unknown duplicate action 'Delete'.", false, "action letter case"},
      {true, {{"action", "move"}, {"move_folder", " \t "}}, "Choose a folder to move duplicates into.", false,
       "blank move folder"},
      {true, {{"action", "move"}}, "Choose a folder to move duplicates into.", false, "no move folder"},
      {true, {{"action", "move"}, {"move_folder", file.string()}}, "The move destination folder does not exist.",
       false, "move folder is a file"},
      {true, {{"action", "move"}, {"move_folder", (temp.path() / "nope").string()}},
       "The move destination folder does not exist.", false, "move folder is missing"},
      {true, {{"apply_plan_json", "not json"}}, "Invalid cleanup plan: parse error", true, "not JSON"},
      {true, {{"apply_plan_json", R"({"keeper":"a","targets":[]})"}}, "Invalid cleanup plan: ", true,
       "an object, not a list"},
      {true, {{"apply_plan_json", R"([{"targets":["b"]}])"}}, "Invalid cleanup plan: missing field `keeper`", true,
       "keeper is required"},
      {true, {{"apply_plan_json", R"([{"keeper":"a"}])"}}, "Invalid cleanup plan: missing field `targets`", true,
       "targets are required"},
      {true, {{"apply_plan_json", R"([{"keeper":"a","targets":[1]}])"}}, "Invalid cleanup plan: ", true,
       "a target must be text"},
      {true, {{"action", "scan"}, {"apply_plan_json", "[{"}}, "Invalid cleanup plan: ", true,
       "the plan is parsed whatever the action"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The row without an input gets an empty list, which is the first thing refused. The others
    // get a real folder, so that their own option is what stops them.
    auto parsed = df::parse_duplicate_finder_request(
        request_for(row.with_input ? std::vector<fs::path>{temp.path()} : std::vector<fs::path>{}, row.options));
    ASSERT_FALSE(parsed.ok());
    // For a broken plan the sentence goes on with details of what was wrong in the JSON, so those
    // rows pin only its beginning.
    if (row.prefix) {
      EXPECT_TRUE(parsed.error().message.starts_with(row.message)) << parsed.error().message;
      // Some rows expect nothing beyond the fixed opening. The length check makes sure that even
      // there some detail follows it.
      EXPECT_GT(parsed.error().message.size(), std::string("Invalid cleanup plan: ").size());
    } else {
      EXPECT_EQ(parsed.error().message, row.message);
    }
    // The job answers the same sentence as its failure, before touching a folder.
    RunResult result = run(request_for(row.with_input ? std::vector<fs::path>{temp.path()} : std::vector<fs::path>{},
                                       row.options));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, parsed.error().message);
    EXPECT_EQ(result.summary, parsed.error().message);
    // No record at all tells a refused request from a run that looked and found nothing, which
    // would carry a record with zero groups.
    EXPECT_FALSE(result.duplicate_finder.has_value());
  }
}

TEST(DuplicateRequest, AcceptedValuesAndDefaults) {
  ScopedTempDir temp;
  // The second root does not exist and the request is accepted all the same. Roots are checked
  // when they are scanned, where one bad root is reported and the others go on.
  auto defaults = df::parse_duplicate_finder_request(request_for({temp.path(), temp.path() / "b"}));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->roots, (std::vector<fs::path>{temp.path(), temp.path() / "b"}));
  EXPECT_EQ(defaults->compare_method, df::CompareMethod::ContentHash);
  EXPECT_EQ(defaults->file_scope, df::DuplicateFileScope::all);
  EXPECT_EQ(defaults->action, DuplicateFinderAction::report);
  EXPECT_FALSE(defaults->move_folder.has_value());
  EXPECT_TRUE(defaults->apply_plan.empty());

  // Several rules at once: extensions lose their dots and capitals, the move folder is trimmed but
  // not looked up because keep_oldest does not move, and the plan may have blanks around it and a
  // field the parser does not keep, here size_bytes.
  auto chosen = df::parse_duplicate_finder_request(request_for(
      {temp.path()}, {{"compare_method", "size"},
                      {"file_scope", "custom"},
                      {"custom_extensions", ".JPG;png"},
                      {"action", "keep_oldest"},
                      {"move_folder", "  /not/checked/unless/moving  "},
                      {"apply_plan_json", R"(  [{"keeper":"/k","targets":["/t1","/t2"],"size_bytes":9}]  )"}}));
  ASSERT_TRUE(chosen.ok()) << chosen.error().message;
  EXPECT_EQ(chosen->compare_method, df::CompareMethod::Size);
  EXPECT_EQ(chosen->custom_extensions, (std::vector<std::string>{"jpg", "png"}));
  EXPECT_EQ(chosen->action, DuplicateFinderAction::keep_oldest);
  EXPECT_EQ(chosen->move_folder, fs::path("/not/checked/unless/moving"));
  ASSERT_EQ(chosen->apply_plan.size(), 1u);
  EXPECT_EQ(chosen->apply_plan[0].keeper, "/k");
  EXPECT_EQ(chosen->apply_plan[0].targets, (std::vector<std::string>{"/t1", "/t2"}));

  // An empty list is valid and gives an empty plan, the same state as no plan, so such a request
  // scans its folders.
  auto empty_plan = df::parse_duplicate_finder_request(request_for({temp.path()}, {{"apply_plan_json", " [] "}}));
  ASSERT_TRUE(empty_plan.ok());
  EXPECT_TRUE(empty_plan->apply_plan.empty());
}

// The text is split at commas, semicolons and spaces, then pieces are trimmed, lose their leading
// dots and have ASCII letters lowered. "...;x" gives "" and "x", because a piece made of dots
// survives as the empty extension, while " ,; " yields no piece at all.
TEST(DuplicateRequest, CustomExtensions) {
  struct Row {
    const char* text;
    std::vector<std::string> extensions;
    const char* why;
  } rows[] = {
      {".JPG;png", {"jpg", "png"}, "dots stripped, letters folded"},
      {"jpg, png  gif", {"jpg", "png", "gif"}, "comma and space separate"},
      {"..tar.GZ", {"tar.gz"}, "only leading dots go"},
      {"...;x", {"", "x"}, "dots only make the empty extension"},
      {"a\tb", {"a\tb"}, "a tab does not separate"},
      {"\tmp4\n", {"mp4"}, "but pieces are trimmed"},
      {"\xc3\x89XT", {"\xc3\x89xt"}, "non-ASCII letters are kept"},
      {" ,; ", {}, "nothing left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(df::parse_custom_extensions(row.text), row.extensions);
  }
}

// ------------------------------------------------------------------ walk and keys

TEST(DuplicateScan, GroupsByEveryComparison) {
  ScopedTempDir temp;
  const fs::path& root = temp.path();
  // The files are chosen so that the three comparisons disagree: three share the name photo.jpg
  // apart from case, three hold 3 bytes, and only two hold "AAA". An implementation that mixed up
  // two methods would give the wrong row.
  put(root / "a/photo.jpg", "AAA");
  put(root / "b/Photo.JPG", "AAA");
  put(root / "b/other.jpg", "BBB");
  put(root / "c/photo.jpg", "CCCC");
  // Two empty files with equal size and equal content. They would form a group of their own in the
  // size and content rows if empty files were not left out.
  put(root / "c/notes.txt", "");
  put(root / "d/empty.txt", "");
  struct Row {
    const char* method;
    std::vector<std::vector<std::string>> groups;
    const char* why;
  } rows[] = {
      {"name",
       {{"a/photo.jpg", "b/Photo.JPG", "c/photo.jpg"}},
       "ASCII case folded; content and size do not matter"},
      {"size",
       {{"a/photo.jpg", "b/Photo.JPG", "b/other.jpg"}},
       "equal sizes only; empty files are nobody's copy"},
      {"content_hash",
       {{"a/photo.jpg", "b/Photo.JPG"}},
       "equal content only; empty files are nobody's copy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto analysis = analyze(request_for({root}, {{"compare_method", row.method}}));
    std::vector<std::vector<std::string>> expected = row.groups;
    // The expected lists go through the same sorting as sorted_groups applies. Upper case sorts
    // before lower case here, so the order in which the table is written need not match.
    for (auto& group : expected) std::sort(group.begin(), group.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_groups(analysis, root), expected);
    EXPECT_TRUE(analysis.failed_files.empty());
    EXPECT_TRUE(analysis.failed_folders.empty());
  }
}

TEST(DuplicateScan, ScopesPickFilesByExtension) {
  ScopedTempDir temp;
  const fs::path& root = temp.path();
  // All the files hold the same content, so the scope alone decides which of them meet in the one
  // group. Names such as ".jpg" have no extension because the leading dot starts the name, while
  // "d." has an empty one.
  for (const char* name : {"x/a.JPG", "y/a.webp", "x/b.mkv", "y/b.MOV", "x/c.txt", "y/c.TXT", "x/d.", "y/d.",
                           "x/noext", "y/noext", "x/.jpg", "y/.jpg", "x/e.\xff", "y/e.\xff"})
    put(root / name, "same");
  struct Row {
    Options options;
    std::vector<std::string> files;
    const char* why;
  } rows[] = {
      {{{"file_scope", "images"}}, {"x/a.JPG", "y/a.webp"}, "pictures; an all-extension name is no picture"},
      {{{"file_scope", "videos"}}, {"x/b.mkv", "y/b.MOV"}, "videos"},
      {{{"file_scope", "custom"}, {"custom_extensions", "TXT"}}, {"x/c.txt", "y/c.TXT"}, "custom set"},
      {{{"file_scope", "custom"}, {"custom_extensions", "."}}, {"x/d.", "y/d."}, "empty extension matches a final dot"},
      {{{"file_scope", "all"}},
       {"x/.jpg", "x/a.JPG", "x/b.mkv", "x/c.txt", "x/d.", "x/e.\xff", "x/noext", "y/.jpg", "y/a.webp", "y/b.MOV",
        "y/c.TXT", "y/d.", "y/e.\xff", "y/noext"},
       "every regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto analysis = analyze(request_for({root}, row.options));
    std::vector<std::string> expected = row.files;
    std::sort(expected.begin(), expected.end());
    // One group per row is the precondition for the comparison below. A scope that let in nothing
    // or a single file would leave no group at all.
    ASSERT_EQ(analysis.groups.size(), 1u);
    EXPECT_EQ(sorted_groups(analysis, root), (std::vector<std::vector<std::string>>{expected}));
  }
}

TEST(DuplicateScan, OverlappingRootsAndLinksCountEachFileOnce) {
  ScopedTempDir temp;
  // The tree sits one level below the temporary folder, so that a link to the root can be placed
  // beside it without becoming part of the walk.
  const fs::path root = temp.path() / "root";
  put(root / "a.txt", "one");
  put(root / "sub/b.txt", "one");
  // Neither link inside the tree may be followed. Otherwise a.txt and sub/b.txt would each be met
  // a second time under another path and look like extra copies.
  fs::create_symlink(root / "a.txt", root / "link-to-file.txt");
  fs::create_symlink(root / "sub", root / "link-to-folder");
  fs::create_symlink(root, temp.path() / "root-link");

  // The same two files are reachable four ways: through the whole root, its subfolder, the root
  // repeated and a link to the root. Counted by path they would make a group of many; counted by
  // file they make a group of two.
  auto overlapping = analyze(request_for({root, root / "sub", root, temp.path() / "root-link"}));
  ASSERT_EQ(overlapping.groups.size(), 1u);
  // The first sighting, through the first root, is the one kept.
  EXPECT_EQ(sorted_groups(overlapping, root), (std::vector<std::vector<std::string>>{{"a.txt", "sub/b.txt"}}));

  // A root that is a link is followed, unlike a link met during the walk, and the paths found keep
  // the link's spelling instead of the resolved one.
  auto through_link = analyze(request_for({temp.path() / "root-link"}));
  EXPECT_EQ(sorted_groups(through_link, temp.path() / "root-link"),
            (std::vector<std::vector<std::string>>{{"a.txt", "sub/b.txt"}}));
}

TEST(DuplicateScan, NameKeysFoldOnlyAsciiLettersAndKeepRawBytes) {
  ScopedTempDir temp;
  const fs::path& root = temp.path();
  // The sizes differ within this pair and within the \xff pair, which shows that the name
  // comparison looks at neither size nor content.
  put(root / "d1/Report.TXT", "1");
  put(root / "d2/report.txt", "22");
  put(root / "d1/\xc3\xa9t\xc3\xa9.txt", "3");  // été
  // The two accented names differ in upper and lower case, and they hold the same content. They
  // stay apart because folding touches only the letters A to Z.
  put(root / "d2/\xc3\x89t\xc3\x89.txt", "3");  // ÉtÉ
  put(root / "d1/\xff.bin", "4");
  put(root / "d2/\xff.bin", "55");
  // This name differs from \xff.bin in its raw byte, yet both read the same once the bad byte is
  // replaced. Grouping by the shown text would wrongly join them, and the expected list below
  // would gain a third member.
  put(root / "d3/\xfe.bin", "4");

  auto analysis = analyze(request_for({root}, {{"compare_method", "name"}}));
  EXPECT_EQ(sorted_groups(analysis, root), (std::vector<std::vector<std::string>>{
                                               {"d1/Report.TXT", "d2/report.txt"}, {"d1/\xff.bin", "d2/\xff.bin"}}));

  // The page sees such names with the replacement character.
  RunResult scan = run(request_for({root}, {{"compare_method", "name"}, {"action", "scan"}}));
  ASSERT_TRUE(scan.duplicate_finder.has_value());
  std::set<std::string> shown;
  for (const auto& group : scan.duplicate_finder->scan_groups)
    for (const auto& file : group.files) shown.insert(file.path);
  // The bytes \xef\xbf\xbd are U+FFFD in UTF-8, the character that takes the place of the
  // ill-formed byte in the text sent to the page.
  EXPECT_TRUE(shown.count(util::path_to_text(root / "d1") + "/\xef\xbf\xbd.bin")) << util::join(std::vector<std::string>(shown.begin(), shown.end()), " ");

  // And deleting one of them works on its real bytes.
  RunResult deleted = run(request_for({root / "d1", root / "d3"}, {{"action", "delete"}}));
  EXPECT_TRUE(deleted.ok);
  EXPECT_TRUE(deleted.skipped_file_names.empty());
  EXPECT_EQ(deleted.output_count, 1);
  // Both files hold "4" and carry the same modification time, so the tie rule picks the keeper.
  // The check asks only that one name is left and the other is gone.
  EXPECT_NE(fs::exists(root / "d1/\xff.bin"), fs::exists(root / "d3/\xfe.bin"));
}

TEST(DuplicateScan, RootFailuresAreReportedAndOtherRootsGoOn) {
  ScopedTempDir temp;
  const fs::path good = temp.path() / "good";
  put(good / "a", "x");
  put(good / "b", "x");
  const fs::path missing = temp.path() / "missing";
  const fs::path file = temp.path() / "file.txt";
  put(file, "x");

  // The two bad roots come first, so a scan that gave up at the first failure would never reach
  // the folder with the copies.
  RunResult result = run(request_for({missing, file, good}, {{"action", "scan"}}));
  ASSERT_TRUE(result.ok);
  const std::vector<std::string> failed = {
      "The folder '" + missing.string() + "' could not be found. It may have been moved or deleted.",
      "'" + file.string() + "' is not a folder."};
  EXPECT_EQ(result.skipped_file_names, failed);
  // Two files of 1 byte make one extra copy worth 1 B. file.txt holds the same byte but is not
  // counted, since a root that is a file is refused and not scanned.
  EXPECT_EQ(result.summary,
            "Found 1 duplicate group(s) with 1 extra copy that could reclaim 1 B. 2 folder(s) could not be scanned.");
  EXPECT_EQ(result.duplicate_finder->duplicate_group_count, 1);
}

TEST(DuplicateScan, UnreadableSubfolderIsSkippedAndUnreadableFileIsReported) {
  OpenTempDir temp;
  const fs::path root = temp.path() / "root";
  put(root / "a.txt", "dup");
  put(root / "b.txt", "dup");
  put(root / "locked/c.txt", "dup");
  put(root / "x.bin", "zzz");
  put(root / "y.bin", "zzz");
  ::chmod((root / "locked").c_str(), 0);
  ::chmod((root / "y.bin").c_str(), 0);

  // Permission bits do not hold back root, so the walk runs in a child without privileges. Only
  // text comes back from it, which is why groups, failed files and failed folders are packed into
  // one string with bars between them.
  auto child = child_test::run_unprivileged([&] {
    auto request = df::parse_duplicate_finder_request(request_for({root}));
    auto analysis = df::analyze_duplicates(request.value(), {}, nullptr, 2);
    std::string out;
    for (const auto& group : sorted_groups(analysis.value(), root)) out += util::join(group, ",") + ";";
    out += "|" + util::join(analysis->failed_files, ",") + "|" + util::join(analysis->failed_folders, ",");
    return out;
  });
  // Without dropped privileges the modes set above would refuse nothing, and the answer would say
  // nothing about the rule under test.
  if (!child.dropped) GTEST_SKIP() << "could not drop privileges";
  // y.bin has the size of x.bin but cannot be read, so it is reported by name with the system's
  // reason and x.bin is left without a partner. The part after the last bar is empty: a closed
  // subfolder is not counted among the failed folders, which hold roots.
  EXPECT_EQ(child.output, "a.txt,b.txt;|y.bin (Could not read " + (root / "y.bin").string() +
                              ": Permission denied)|");
}

TEST(DuplicateScan, UnreadableSubfolderIsNamedInTheResult) {
  OpenTempDir temp;
  const fs::path root = temp.path() / "root";
  put(root / "a.txt", "dup");
  put(root / "b.txt", "dup");
  put(root / "locked/c.txt", "dup");
  put(root / "open/d.txt", "other");
  // One folder that cannot be opened, one that can be listed but not searched.
  put(root / "list-only/e.txt", "dup");
  put(root / "list-only/sub/f.txt", "dup");
  ::chmod((root / "locked").c_str(), 0);
  ::chmod((root / "list-only").c_str(), 0444);

  auto child = child_test::run_unprivileged([&] {
    RunResult scan = run(request_for({root}, {{"action", "scan"}}));
    const auto& record = *scan.duplicate_finder;
    std::vector<std::string> folders = record.unreadable_folders;
    // The folders come in the order the file system lists them, so they are sorted before they are
    // compared.
    std::sort(folders.begin(), folders.end());
    return util::format_text("{}|{}|{}|{}|{}", scan.ok, scan.partial, record.unreadable_count,
                             util::join(folders, ","), scan.summary);
  });
  ::chmod((root / "list-only").c_str(), 0755);
  if (!child.dropped) GTEST_SKIP() << "could not drop privileges";
  // Read from the left: the run went through, it is partial, and two folders could not be read.
  // The pair a.txt and b.txt still gives one extra copy of 3 B, since the copies behind closed
  // folders are not compared.
  EXPECT_EQ(child.output, "1|1|2|" + (root / "list-only").string() + "," + (root / "locked").string() +
                              "|Found 1 duplicate group(s) with 1 extra copy that could reclaim 3 B. 2 folder(s) "
                              "inside the chosen folders could not be read, so their files were not compared.");
}

TEST(DuplicateScan, AnUnreadableFolderDeeperThanTheFoldersHeldOpenIsNamedAndTheRestCompared) {
  // Past the folders the walk holds open, leaving a folder reopens its parent:
  // a folder that may be listed but not searched has no usable "..".
  struct Row {
    mode_t mode;
    const char* why;
  };
  const Row rows[] = {
      {0444, "a folder that may be listed but not searched"},
      {0, "a folder that cannot be opened"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    OpenTempDir temp;
    const fs::path root = temp.path() / "root";
    put(root / "a.txt", "dup");
    fs::path deep = root;
    // Eighty nested levels, more than the walk keeps open at once. The closed folder sits at the
    // bottom, where going back up means opening a parent again.
    for (int depth = 0; depth < 80; ++depth) deep /= "d" + std::to_string(depth);
    put(deep / "b.txt", "dup");
    put(deep / "shut" / "c.txt", "dup");
    put(deep / "shut" / "sub" / "e.txt", "dup");
    // A copy in the top folder. Together with a.txt it shows that the walk finds its way back up
    // from the closed folder and still reads the rest of the root.
    put(root / "after.txt", "dup");
    ::chmod((deep / "shut").c_str(), row.mode);

    auto child = child_test::run_unprivileged([&] {
      RunResult scan = run(request_for({root}, {{"action", "scan"}}));
      const auto& record = *scan.duplicate_finder;
      std::string groups;
      for (const auto& group : record.scan_groups) {
        std::vector<std::string> names;
        for (const auto& file : group.files) names.push_back(fs::path(file.path).filename().string());
        std::sort(names.begin(), names.end());
        groups += util::join(names, ",") + ";";
      }
      return util::format_text("{}|{}|{}|{}|{}|{}", scan.ok, scan.partial, groups, util::join(record.unreadable_folders, ","),
                               util::join(scan.skipped_file_names, ","), scan.summary);
    });
    ::chmod((deep / "shut").c_str(), 0755);
    if (!child.dropped) GTEST_SKIP() << "could not drop privileges";
    // Three readable copies of 3 bytes make two extra copies and 6 B. Only the closed folder
    // itself is named, not the sub folder inside it, and the list of skipped files between the two
    // bars stays empty.
    EXPECT_EQ(child.output, "1|1|a.txt,after.txt,b.txt;|" + (deep / "shut").string() +
                                "||Found 1 duplicate group(s) with 2 extra copies that could reclaim 6 B. 1 folder(s) "
                                "inside the chosen folders could not be read, so their files were not compared.");
  }
}

TEST(DuplicateScan, MatchedFileCapStopsTheWalkAndLaterRoots) {
  ScopedTempDir temp;
  const fs::path first = temp.path() / "first";
  const fs::path second = temp.path() / "second";
  fs::create_directories(first);
  // The bound is inclusive, so the folder gets one file more than the cap and the limit is really
  // crossed, not just reached.
  for (std::size_t i = 0; i <= df::kMatchedFileCap; ++i) {
    const int fd = ::open((first / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }
  // These two files also hold 1 byte. If the walk went on to the second root after the cap, they
  // would turn up in the same size group, which the path check below would catch.
  put(second / "a", "y");
  put(second / "b", "y");

  auto analysis = analyze(request_for({first, second}, {{"compare_method", "size"}}));
  EXPECT_TRUE(analysis.matched_cap_hit);
  // The two limits have flags of their own. Reaching the file cap must not be reported as running
  // out of the walk's budget, since each has its own sentence in the summary.
  EXPECT_FALSE(analysis.walk_budget_hit);
  ASSERT_EQ(analysis.groups.size(), 1u);
  EXPECT_EQ(analysis.groups[0].files.size(), df::kMatchedFileCap);
  for (const auto& file : analysis.groups[0].files) ASSERT_TRUE(util::path_starts_with(file.path, first));

  // The same analysis is turned into the page's result without another scan, which shows that the
  // flag survives the conversion and also reaches the summary.
  RunResult scan = df::analysis_to_scan_result(analysis);
  EXPECT_TRUE(scan.duplicate_finder->matched_cap_hit);
  EXPECT_NE(scan.summary.find(" Some matching files were skipped because the scan limit was reached."),
            std::string::npos);
}

// ------------------------------------------------------------------ keepers and results

TEST(DuplicateKeeper, NewestOrOldestAtFullPrecisionWithPathTies) {
  struct Row {
    std::vector<ScannedFile> files;
    DuplicateFinderAction action;
    std::size_t keeper;
    const char* why;
  } rows[] = {
      {{scanned("/a", 10), scanned("/b", 30), scanned("/c", 20)}, DuplicateFinderAction::scan, 1, "newest"},
      {{scanned("/a", 10), scanned("/b", 30), scanned("/c", 20)}, DuplicateFinderAction::keep_oldest, 0, "oldest"},
      {{scanned("/a", 10, 5), scanned("/b", 10, 6)}, DuplicateFinderAction::delete_files, 1, "nanoseconds count"},
      {{scanned("/a", 10, 5), scanned("/b", 10, 6)}, DuplicateFinderAction::keep_oldest, 0, "nanoseconds, oldest"},
      {{scanned("/z", 10), scanned("/m", 10), scanned("/q", 10)}, DuplicateFinderAction::move, 1,
       "equal times: smallest path"},
      {{scanned("/z", 10), scanned("/m", 10), scanned("/q", 10)}, DuplicateFinderAction::keep_oldest, 1,
       "equal times: smallest path for keep_oldest too"},
      {{scanned("/a/b", 10), scanned("/a-b", 10)}, DuplicateFinderAction::report, 1,
       "path text compared bytewise: '-' sorts before '/'"},
      {{scanned("/only", 10)}, DuplicateFinderAction::keep_newest, 0, "a group of one"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // With times equal to the second, 10.000000006 counts as newer than 10.000000005. When they
    // are equal in full, the smallest path wins for oldest and newest alike: of /z, /m and /q that
    // is index 1. Paths compare as text, where '-' comes before '/', so /a-b beats /a/b; comparing
    // folder by folder would give the opposite.
    EXPECT_EQ(df::pick_keeper_index(row.files, row.action), row.keeper);
    // The targets are the indices of all files but the keeper, in rising order. For three files
    // with keeper 1 that is 0 and 2, and a group of one gives none.
    auto targets = df::split_group_targets(row.files, row.keeper);
    EXPECT_EQ(targets.size(), row.files.size() - 1);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), row.keeper), 0);
    EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end()));
  }
}

TEST(DuplicateScan, FileEntriesForThePage) {
  struct Row {
    ScannedFile file;
    std::string path;
    int64_t modified_ms;
    std::string extension;
    bool removable;
    const char* why;
  } rows[] = {
      {scanned("/p/Clip.MP4", 1'700'000'000, 123'456'789, 42), "/p/Clip.MP4", 1'700'000'000'123, "mp4", true,
       "milliseconds truncated, extension folded"},
      {scanned("/p/\xff.Bin", 5, 0, 1), "/p/\xef\xbf\xbd.Bin", 5000, "bin", false,
       "ill-formed name replaced, so its text names another file"},
      {scanned("/p/x.\xff", 5, 0, 1), "/p/x.\xef\xbf\xbd", 5000, "", false, "ill-formed extension is none"},
      {scanned("/\xfe/x.txt", 5, 0, 1), "/\xef\xbf\xbd/x.txt", 5000, "txt", false, "an ill-formed folder name"},
      {scanned("/p/\xef\xbf\xbd.txt", 5, 0, 1), "/p/\xef\xbf\xbd.txt", 5000, "txt", false,
       "a name really holding U+FFFD reads like a replaced one"},
      {scanned("/p/.profile", 5, 0, 1), "/p/.profile", 5000, "", true, "a leading dot is no extension"},
      {scanned("/p/old", -5, 0, 1), "/p/old", 0, "", true, "before the epoch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Worked through: 1,700,000,000 s and 123,456,789 ns become 1,700,000,000,123 ms, the rest
    // being cut off, and a time of -5 s becomes 0. A text holding U+FFFD is not removable, whether
    // the character was put in for a bad byte or is really part of the name, because the text
    // cannot tell the two apart.
    auto entry = df::scanned_file_to_entry(row.file);
    EXPECT_EQ(entry.path, row.path);
    EXPECT_EQ(entry.size_bytes, static_cast<int64_t>(row.file.size));
    EXPECT_EQ(entry.modified_ms, row.modified_ms);
    EXPECT_EQ(entry.extension, row.extension);
    EXPECT_EQ(entry.removable, row.removable);
  }
}

// Builds an analysis from sizes alone, for files that do not exist. The time rises by one with
// each file, so the last file of a group is its newest and the default choice keeps it. For
// {5,5,5} and {1,2} the keepers are the third 5 and the 2, which leaves 5 + 5 + 1 = 11 bytes to
// reclaim.
DuplicateFinderAnalysis analysis_of(std::vector<std::vector<uint64_t>> group_sizes) {
  DuplicateFinderAnalysis analysis;
  int n = 0;
  for (const auto& sizes : group_sizes) {
    df::DuplicateGroup group;
    for (uint64_t size : sizes) {
      ++n;
      group.files.push_back(scanned("/nowhere/f" + std::to_string(n), n, 0, size));
    }
    analysis.groups.push_back(std::move(group));
  }
  return analysis;
}

TEST(DuplicateScan, ScanSentences) {
  // One analysis with both limits hit and both kinds of failure set, so that a single row pins the
  // order of the extra sentences.
  DuplicateFinderAnalysis flagged = analysis_of({{7, 7}});
  flagged.walk_budget_hit = true;
  flagged.matched_cap_hit = true;
  flagged.failed_folders = {"folder one", "folder two"};
  flagged.failed_files = {"f (why)"};
  struct Row {
    DuplicateFinderAnalysis analysis;
    std::string summary;
    const char* why;
  } rows[] = {
      {analysis_of({}), "Found 0 duplicate group(s) with 0 extra copies that could reclaim 0 B.", "nothing found"},
      {analysis_of({{5, 5}}), "Found 1 duplicate group(s) with 1 extra copy that could reclaim 5 B.", "one copy"},
      {analysis_of({{5, 5, 5}, {1, 2}}), "Found 2 duplicate group(s) with 3 extra copies that could reclaim 11 B.",
       "targets only: the newest file of each group is kept"},
      {flagged,
       "Found 1 duplicate group(s) with 1 extra copy that could reclaim 7 B. Scan stopped early because the folder "
       "walk limit was reached. Some matching files were skipped because the scan limit was reached. 2 folder(s) "
       "could not be scanned. 1 file(s) could not be compared.",
       "every extra sentence in order"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunResult result = df::analysis_to_scan_result(row.analysis);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Duplicate scan complete.");
    EXPECT_EQ(result.summary, row.summary);
    ASSERT_TRUE(result.duplicate_finder.has_value());
    EXPECT_EQ(result.duplicate_finder->duplicate_files_affected, result.output_count);
    // A scan frees nothing, so the size before and after is the same figure: what could be
    // reclaimed, not what was.
    EXPECT_EQ(result.bytes_before, result.bytes_after);
    EXPECT_EQ(result.duplicate_finder->bytes_reclaimable, result.bytes_before);
    // The two lists belong to different kinds of result. A scan fills scan_groups with full file
    // entries, while actions fill duplicate_groups, and one must not leak into the other.
    EXPECT_TRUE(result.duplicate_finder->duplicate_groups.empty());
    EXPECT_EQ(result.duplicate_finder->scan_groups.size(), row.analysis.groups.size());
  }
  RunResult flagged_result = df::analysis_to_scan_result(flagged);
  // Folders come before files in the shared list of skipped names, whatever order they failed in.
  EXPECT_EQ(flagged_result.skipped_file_names, (std::vector<std::string>{"folder one", "folder two", "f (why)"}));
  EXPECT_TRUE(flagged_result.duplicate_finder->walk_budget_hit);
  EXPECT_TRUE(flagged_result.duplicate_finder->matched_cap_hit);
}

TEST(DuplicateScan, GroupListLimits) {
  // The rows that apply the report action write a real report, which has to land in a temporary
  // support folder and not in the user's own.
  TempSupportRoot support;
  const std::string scan_more = " Showing the first 2000 groups in the app.";
  const std::string action_more = " Showing the first 200 groups in the app.";
  struct Row {
    std::size_t groups;
    bool report;
    std::size_t listed;
    bool sentence;
    const char* why;
  } rows[] = {
      {2000, false, 2000, false, "2000 scan groups all listed"},
      {2001, false, 2000, true, "2001 scan groups: 2000 listed"},
      {200, true, 200, false, "200 action groups all listed"},
      {201, true, 200, true, "201 action groups: 200 listed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Each group is a pair of 3-byte files, so each adds one extra copy of 3 bytes. With 2001
    // groups the total is 6003, which stays right only if the groups beyond the limit are still
    // counted.
    DuplicateFinderAnalysis analysis = analysis_of(std::vector<std::vector<uint64_t>>(row.groups, {3, 3}));
    RunResult result;
    if (row.report) {
      df::DuplicateFinderRequest request;
      request.action = DuplicateFinderAction::report;
      Recorder recorder;
      result = df::apply_duplicate_action(request, analysis, recorder.context());
      EXPECT_EQ(result.duplicate_finder->duplicate_groups.size(), row.listed);
      // The limit shortens only the list in the result. The report file still gives the full
      // number of groups and holds an entry for the last one, for instance "Group 201" when the
      // app lists 200.
      EXPECT_NE(read_file(result.output_path).find("Groups: " + std::to_string(row.groups) + "\n"), std::string::npos);
      EXPECT_NE(read_file(result.output_path).find("Group " + std::to_string(row.groups) + "\n"), std::string::npos);
      EXPECT_EQ(result.summary.find(action_more) != std::string::npos, row.sentence);
    } else {
      result = df::analysis_to_scan_result(analysis);
      EXPECT_EQ(result.duplicate_finder->scan_groups.size(), row.listed);
      EXPECT_EQ(result.summary.find(scan_more) != std::string::npos, row.sentence);
    }
    // Count and bytes cover the whole analysis, not the shortened list. Taken from the list, they
    // would stop growing at the limit.
    EXPECT_EQ(result.duplicate_finder->duplicate_group_count, static_cast<int32_t>(row.groups));
    EXPECT_EQ(result.duplicate_finder->bytes_reclaimable, static_cast<int64_t>(3 * row.groups));
  }
}

// ------------------------------------------------------------------ report

TEST(DuplicateReport, WritesEveryGroupAndTouchesNothingElse) {
  TempSupportRoot support;
  ScopedTempDir temp;
  const fs::path r1 = temp.path() / "r1", r2 = temp.path() / "r2", r3 = temp.path() / "r3";
  // In both pairs the newest copy lies in r2, which is neither the first nor the last root. A
  // keeper picked by position instead of by time would therefore show in the report.
  put(r1 / "p.txt", "ppp", 100);
  put(r2 / "p.txt", "ppp", 200);
  put(r2 / "q.txt", "qqqq", 300);
  put(r3 / "q.txt", "qqqq", 100);
  put(r3 / "lonely.txt", "l", 100);
  const auto before = snapshot(temp.path());

  // The time is taken on both sides of the run, because the report's name carries the second in
  // which it was written and that may not be the second in which the test began.
  const int64_t start = now_seconds();
  RunResult result = run(request_for({r1, r2, r3}, {{"action", "report"}}));
  const int64_t end = now_seconds();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(snapshot(temp.path()), before);
  EXPECT_EQ(result.message, "Duplicate report saved.");
  EXPECT_EQ(result.summary, "2 duplicate group(s), 2 file(s) affected, 7 B reclaimable.");
  EXPECT_EQ(result.output_count, 2);
  EXPECT_EQ(result.bytes_before, 7);
  // A report removes nothing, so the size afterwards is still 3 + 4 = 7.
  EXPECT_EQ(result.bytes_after, 7);
  ASSERT_TRUE(result.duplicate_finder.has_value());
  EXPECT_EQ(result.output_path, result.duplicate_finder->report_path);
  EXPECT_EQ(result.duplicate_finder->duplicate_files_affected, 2);
  EXPECT_TRUE(result.duplicate_finder->scan_groups.empty());

  const fs::path report(result.output_path);
  EXPECT_EQ(report.parent_path(), support.path() / "duplicate-reports");
  const std::string name = report.filename().string();
  ASSERT_TRUE(name.starts_with("duplicate-report-") && name.ends_with(".txt")) << name;
  // "duplicate-report-" is 17 characters long and ".txt" is 4, so taking 21 off the length leaves
  // the digits: a name of 31 characters gives 10 of them.
  const int64_t stamp = std::stoll(name.substr(17, name.size() - 21));
  EXPECT_GE(stamp, start);
  EXPECT_LE(stamp, end);

  // Groups come in the order their first file was found: p (in r1) before q.
  EXPECT_EQ(read_file(report), "Quarrendel Duplicate File Finder Report\n"
                               "Comparison: ContentHash\n"
                               "Groups: 2\n"
                               "\n"
                               "Group 1\n"
                               "  Keep: " + (r2 / "p.txt").string() + "\n"
                               "  Duplicate: " + (r1 / "p.txt").string() + "\n"
                               "\n"
                               "Group 2\n"
                               "  Keep: " + (r2 / "q.txt").string() + "\n"
                               "  Duplicate: " + (r3 / "q.txt").string() + "\n"
                               "\n");
  const auto& groups = result.duplicate_finder->duplicate_groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].keeper, (r2 / "p.txt").string());
  EXPECT_EQ(groups[0].duplicates, (std::vector<std::string>{(r1 / "p.txt").string()}));
  // The size of a single copy. With more duplicates in the group it would stay the same, while the
  // totals of the result grow.
  EXPECT_EQ(groups[0].size_bytes, 3);
}

TEST(DuplicateReport, UnwritableSupportFolderFails) {
  ScopedTempDir temp;
  put(temp.path() / "support-is-a-file", "x");
  put(temp.path() / "tree/a", "x");
  put(temp.path() / "tree/b", "x");
  // The support folder is pointed at a plain file, so making the reports folder inside it fails
  // with the system's "Not a directory". The scan itself works, which shows that a failed report
  // fails the whole run.
  ScopedEnv env("QUARRENDEL_ACTIVITY_DIR", (temp.path() / "support-is-a-file").string());
  RunResult result = run(request_for({temp.path() / "tree"}, {{"action", "report"}}));
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.message, "Could not write report: Not a directory");
  EXPECT_FALSE(result.duplicate_finder.has_value());
}

// ------------------------------------------------------------------ delete and move

TEST(DuplicateDelete, EachDeletingActionKeepsItsCopy) {
  struct Row {
    const char* action;
    const char* kept;
    const char* why;
  } rows[] = {
      {"delete", "new.txt", "delete keeps the newest"},
      {"keep_newest", "new.txt", "keep_newest"},
      {"keep_oldest", "old.txt", "keep_oldest"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir temp;
    // Three different ages, so the middle copy has to go whichever end is kept. With only two
    // files, an action that removed just the copy at the far end would look right.
    put(temp.path() / "old.txt", "dup!", 100);
    put(temp.path() / "mid.txt", "dup!", 200);
    put(temp.path() / "new.txt", "dup!", 300);
    put(temp.path() / "other.txt", "unique", 50);
    RunResult result = run(request_for({temp.path()}, {{"action", row.action}}));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(snapshot(temp.path()), (std::map<std::string, std::string>{{row.kept, "dup!"}, {"other.txt", "unique"}}));
    EXPECT_EQ(result.message, "Duplicates deleted.");
    EXPECT_EQ(result.summary, "1 duplicate group(s), 2 file(s) affected, 8 B reclaimable.");
    EXPECT_EQ(result.output_count, 2);
    EXPECT_EQ(result.bytes_before, 8);
    // Deleting turns the 8 bytes before into 0 after. A move or a scan reports the same figure on
    // both sides instead.
    EXPECT_EQ(result.bytes_after, 0);
    EXPECT_TRUE(result.skipped_file_names.empty());
    ASSERT_EQ(result.duplicate_finder->duplicate_groups.size(), 1u);
    EXPECT_EQ(result.duplicate_finder->duplicate_groups[0].keeper, (temp.path() / row.kept).string());
    EXPECT_EQ(result.duplicate_finder->duplicate_groups[0].duplicates.size(), 2u);
    // 4 is the size of one copy, although two of them went and 8 bytes were freed.
    EXPECT_EQ(result.duplicate_finder->duplicate_groups[0].size_bytes, 4);
    EXPECT_TRUE(result.duplicate_finder->report_path.empty());
  }
}

TEST(DuplicateDelete, UndeletableTargetIsListedAndNotCounted) {
  OpenTempDir temp;
  const fs::path writable = temp.path() / "writable";
  const fs::path fixed = temp.path() / "fixed";
  put(writable / "new.txt", "dup!", 300);
  put(writable / "a.txt", "dup!", 100);
  put(fixed / "b.txt", "dup!", 200);
  // Removing a file takes write permission on its folder, not on the file. This folder goes to the
  // user id 65534, while the other keeps its owner, so the child can delete a.txt but not b.txt.
  ASSERT_EQ(::chown(writable.c_str(), 65534, 65534), 0);

  auto child = child_test::run_unprivileged([&] {
    Recorder recorder;
    RunResult result = df::run_duplicate_finder(request_for({temp.path()}, {{"action", "delete"}}), recorder.context());
    return util::join(skipped_with_reasons(result), ",") + "|" + std::to_string(result.partial) + "|" +
           std::to_string(result.output_count) + "|" + std::to_string(result.bytes_before) + "|" +
           std::to_string(result.duplicate_finder->bytes_reclaimable) + "|" + result.summary;
  });
  if (!child.dropped) GTEST_SKIP() << "could not drop privileges";
  // After the refusal come partial, 1 file removed, then 4 bytes before and 4 reclaimable: these
  // count what was done. The sentence still gives what was found, 2 files and 8 B, and adds the
  // one that could not be processed.
  EXPECT_EQ(child.output,
            "b.txt: It could not be deleted: Permission denied.|1|1|4|4|1 duplicate group(s), 2 file(s) affected, 8 B "
            "reclaimable. 1 file(s) could not be processed.");
  EXPECT_FALSE(fs::exists(writable / "a.txt"));
  EXPECT_TRUE(fs::exists(fixed / "b.txt"));
  EXPECT_TRUE(fs::exists(writable / "new.txt"));
}

TEST(DuplicateMove, MovesIntoFolderAndNeverReplaces) {
  ScopedTempDir temp;
  const fs::path dest = temp.path() / "dest";
  // This file takes the plain name x.txt before the run. Both moved files are also called x.txt,
  // so they collide with it and then with each other.
  put(dest / "x.txt", "already here");
  const fs::path tree = temp.path() / "tree";
  put(tree / "a/x.txt", "copy", 100);
  put(tree / "b/x.txt", "copy", 200);
  put(tree / "c/x.txt", "copy", 300);

  // Blanks around the folder are trimmed before it is used. Taken literally, this path would name
  // a folder that does not exist and the request would be refused.
  RunResult result = run(request_for({tree}, {{"action", "move"}, {"move_folder", " " + dest.string() + " "}}));
  ASSERT_TRUE(result.ok) << result.message;
  // A move is no scan, and the space moves with the files.
  EXPECT_EQ(result.message, "Duplicates moved.");
  EXPECT_EQ(result.summary, "1 duplicate group(s), 2 file(s) affected, 8 B to move.");
  EXPECT_EQ(result.output_count, 2);
  EXPECT_EQ(result.bytes_before, 8);
  EXPECT_EQ(result.bytes_after, 8) << "a move frees no space";
  EXPECT_TRUE(result.skipped_file_names.empty());
  EXPECT_EQ(snapshot(tree), (std::map<std::string, std::string>{{"c/x.txt", "copy"}}));
  auto moved = snapshot(dest);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved["x.txt"], "already here");
  // The file that was there keeps its name and content. The two others must have arrived under
  // different new names, or the map would hold fewer than three entries.
  for (const auto& [name, content] : moved) {
    if (name == "x.txt") continue;
    EXPECT_TRUE(name.starts_with("x-") && name.ends_with(".txt")) << name;
    EXPECT_EQ(content, "copy");
  }
}

// A move whose own name is taken in the move folder tries
// "{stem}-{seconds}{.ext}", then numbers after the seconds; a stem that is
// not text is called "file". Nothing in the folder is replaced.
TEST(DuplicateMove, TakenNamesGiveTheNextFreeNameAndNothingIsReplaced) {
  ScopedTempDir temp;
  const fs::path dest = temp.path() / "dest";
  const fs::path tree = temp.path() / "tree";
  // The plain name and every "{stem}-{seconds}" name around now are taken.
  const int64_t start = now_seconds();
  put(dest / "x.tar.gz", "taken");
  // The name the tool picks depends on the second in which it runs, which the test cannot know
  // beforehand. Taking the names from one second before to three after the start leaves no free
  // one while the run falls within those seconds.
  for (int64_t s = start - 1; s <= start + 3; ++s) put(dest / ("x.tar-" + std::to_string(s) + ".gz"), "taken");
  put(dest / "\xff.dat", "taken");
  put(tree / "old/x.tar.gz", "mine", 100);
  put(tree / "new/x.tar.gz", "mine", 200);
  // The stem of this name is the single byte \xff, which is not text and cannot be put into a new
  // name. Here the plain "file-{seconds}" name is still free, unlike in the x.tar.gz case.
  put(tree / "old/\xff.dat", "bytes", 100);
  put(tree / "new/\xff.dat", "bytes", 200);

  RunResult result = run(request_for({tree}, {{"action", "move"}, {"move_folder", dest.string()}}));
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.skipped_file_names.empty());
  EXPECT_EQ(result.output_count, 2);
  EXPECT_EQ(snapshot(tree), (std::map<std::string, std::string>{{"new/x.tar.gz", "mine"}, {"new/\xff.dat", "bytes"}}))
      << "the older copies went";
  std::vector<std::string> moved;
  // Content tells the arrivals from the files that were there: "taken" marks the earlier ones, so
  // whatever else is in the folder was moved in by the run.
  for (const auto& [file, content] : snapshot(dest)) {
    if (content == "taken") continue;
    moved.push_back(file);
    EXPECT_EQ(content, file.ends_with(".gz") ? "mine" : "bytes") << file;
  }
  ASSERT_EQ(moved.size(), 2u) << "every taken name still holds what it held";
  std::sort(moved.begin(), moved.end());
  // After sorting, "file-" stands before "x.tar-", which fixes the two positions.
  EXPECT_TRUE(moved[0].starts_with("file-") && moved[0].ends_with(".dat")) << moved[0];
  // Only the last extension is split off, so x.tar.gz has the stem x.tar. With the plain name and
  // the name with the seconds both taken, the first number tried is 2.
  EXPECT_TRUE(moved[1].starts_with("x.tar-") && moved[1].ends_with("-2.gz")) << moved[1];
}

// Links whose targets are gone hold every name the move may try: it stops
// after the bound with a sentence, and the file and every link stay.
TEST(DuplicateMove, WhenEveryNameItMayTryIsHeldTheFileStaysAndTheMoveSaysSo) {
  ScopedTempDir temp;
  const fs::path dest = temp.path() / "dest";
  fs::create_directories(dest);
  const int64_t start = now_seconds();
  // A link that leads nowhere looks absent to a check that follows links, yet its name is in use.
  // A move relying on such a check would try to write there.
  fs::create_symlink("gone", dest / "x.txt");
  for (int64_t s = start; s <= start + 3; ++s) {
    const std::string stamp = std::to_string(s);
    fs::create_symlink("gone", dest / ("x-" + stamp + ".txt"));
    // Numbers run from 2 to 9,999 for each second, on top of the name with the bare stamp. That is
    // 9,999 names a second, prepared for the four seconds in which the run may fall.
    for (int n = 2; n < 10'000; ++n) fs::create_symlink("gone", dest / ("x-" + stamp + "-" + std::to_string(n) + ".txt"));
  }
  const fs::path tree = temp.path() / "tree";
  put(tree / "old/x.txt", "mine", 100);
  put(tree / "new/x.txt", "mine", 200);

  const RunResult result = run(request_for({tree}, {{"action", "move"}, {"move_folder", dest.string()}}));
  EXPECT_FALSE(result.ok) << "nothing could be moved";
  EXPECT_EQ(result.output_count, 0);
  // The reason speaks of the name that was wanted, x.txt in the move folder, not of the last
  // number that was tried.
  EXPECT_EQ(skipped_with_reasons(result),
            std::vector<std::string>{"x.txt: " + tools::output_paths::no_free_name_text(dest / "x.txt")});
  EXPECT_EQ(read_file(tree / "old/x.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(dest / "x.txt"));
}

TEST(DuplicateMove, AcrossFileSystemsCopiesThenRemoves) {
  ScopedTempDir temp;
  struct stat here {}, there {};
  // A rename cannot cross from one file system to another, and different device numbers are what
  // proves that these are two. On one file system the test would go through the ordinary rename
  // and check nothing of the copying.
  if (::stat(temp.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // mkdtemp writes the final letters over the X's in place, so the template has to be a string
  // that can be changed.
  std::string folder_template = "/dev/shm/quarrendel-move-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template.data()), nullptr);
  const fs::path other(folder_template);
  put(other / "clip.bin", "taken");
  const fs::path tree = temp.path() / "tree";
  const fs::path source = tree / "old/clip.bin";
  // A mode other than the usual one is set on this file, along with an old time. Both have to be
  // carried over when the move is done by copying, where a new file would otherwise get the
  // current time and a default mode.
  put(source, std::string(300'000, 'q'), 1234);
  ::chmod(source.c_str(), 0640);
  put(tree / "new/clip.bin", std::string(300'000, 'q'), 5678);

  const RunResult result = run(request_for({tree}, {{"action", "move"}, {"move_folder", other.string()}}));
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.skipped_file_names.empty());
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_file(other / "clip.bin"), "taken");
  std::vector<fs::path> moved;
  for (const auto& entry : fs::directory_iterator(other)) {
    // The name clip.bin was taken, so the arrival has another name that contains the time. It is
    // found by leaving out the one name that is known.
    if (entry.path().filename() != "clip.bin") moved.push_back(entry.path());
  }
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(read_file(moved[0]), std::string(300'000, 'q'));
  struct stat st {};
  ASSERT_EQ(::stat(moved[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234);
  std::error_code ec;
  // This folder lies outside the temporary folder, so it has to be removed by hand. The error code
  // keeps a failure here from throwing.
  fs::remove_all(other, ec);
}

// ------------------------------------------------------------------ plans

TEST(DuplicatePlan, ChecksEveryTargetBeforeActing) {
  ScopedTempDir temp;
  const fs::path t = temp.path();
  put(t / "keep.txt", "same", 300);
  put(t / "copy.txt", "same", 100);
  put(t / "edited.txt", "same", 100);
  // The link and the hard link both lead to the kept file's own data, one by name and one by
  // sharing the file itself. Treating either as a copy would compare the file with itself and find
  // it equal.
  fs::create_symlink(t / "keep.txt", t / "link.txt");
  fs::create_hard_link(t / "keep.txt", t / "hard.txt");
  fs::create_directories(t / "folder.txt");
  put(t / "orphan.txt", "same", 100);
  // Edited after the scan: same size, other bytes.
  put(t / "edited.txt", "SAME", 100);

  const std::string plan =
      plan_json({{(t / "keep.txt").string(),
                  {(t / "copy.txt").string(), (t / "edited.txt").string(), (t / "gone.txt").string(),
                   (t / "keep.txt").string(), (t / "link.txt").string(), (t / "hard.txt").string(),
                   (t / "folder.txt").string()}},
                 {(t / "missing-keeper.txt").string(), {(t / "orphan.txt").string()}}});
  Recorder recorder;
  // The root given here does not exist, and no failure comes of it: with a plan the named files
  // are checked directly and the folders are not walked.
  RunResult result = df::run_duplicate_finder(
      request_for({t / "not-walked"}, {{"action", "delete"}, {"apply_plan_json", plan}}), recorder.context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.partial) << "copies were left where they were";
  EXPECT_EQ(result.message, "Some duplicate files could not be removed.");
  // Seven are refused: six targets of the first group, from edited.txt to folder.txt, and
  // orphan.txt, whose keeper is missing. One of the eight goes.
  EXPECT_EQ(result.summary, "1 duplicate file(s) removed. 7 file(s) could not be processed.");
  const std::string kept_itself = "It is the kept file itself, under another name.";
  const std::string not_found = "It was not found: it may have been moved or deleted since the scan.";
  EXPECT_EQ(skipped_with_reasons(result),
            (std::vector<std::string>{"edited.txt: It changed since the scan.", "gone.txt: " + not_found,
                                      "keep.txt: " + kept_itself, "link.txt: " + kept_itself,
                                      "hard.txt: " + kept_itself, "folder.txt: " + not_found,
                                      "orphan.txt: The kept copy is missing, so this copy stays."}));
  EXPECT_EQ(result.output_count, 1);
  // Only copy.txt went, with its 4 bytes. Sizes of refused targets are left out here and in the
  // record.
  EXPECT_EQ(result.bytes_before, 4);
  EXPECT_EQ(result.bytes_after, 0);
  ASSERT_TRUE(result.duplicate_finder.has_value());
  const auto& record = *result.duplicate_finder;
  EXPECT_EQ(record.duplicate_group_count, 2);
  EXPECT_EQ(record.duplicate_files_affected, 1);
  EXPECT_EQ(record.bytes_reclaimable, 4);
  ASSERT_EQ(record.duplicate_groups.size(), 2u);
  EXPECT_EQ(record.duplicate_groups[0].keeper, (t / "keep.txt").string());
  EXPECT_EQ(record.duplicate_groups[0].duplicates, (std::vector<std::string>{(t / "copy.txt").string()}));
  std::vector<std::string> stayed;
  for (const auto& copy : record.duplicate_groups[0].stayed) stayed.push_back(copy.path + ": " + copy.reason);
  EXPECT_EQ(stayed, (std::vector<std::string>{
                        (t / "edited.txt").string() + ": It changed since the scan.", (t / "gone.txt").string() + ": " + not_found,
                        (t / "keep.txt").string() + ": " + kept_itself, (t / "link.txt").string() + ": " + kept_itself,
                        (t / "hard.txt").string() + ": " + kept_itself, (t / "folder.txt").string() + ": " + not_found}))
      << "each copy that stayed is named in its group with why";
  // For groups taken from a plan the size stays 0, unlike the groups of a fresh run, which carry
  // the size of one copy.
  EXPECT_EQ(record.duplicate_groups[0].size_bytes, 0);
  // The group whose keeper is missing still appears in the record, with nothing removed and its
  // target listed as stayed, so the page can explain it.
  EXPECT_TRUE(record.duplicate_groups[1].duplicates.empty());
  ASSERT_EQ(record.duplicate_groups[1].stayed.size(), 1u);
  EXPECT_EQ(record.duplicate_groups[1].stayed[0].path, (t / "orphan.txt").string());
  EXPECT_FALSE(record.walk_budget_hit);

  EXPECT_FALSE(fs::exists(t / "copy.txt"));
  EXPECT_EQ(read_file(t / "keep.txt"), "same");
  EXPECT_EQ(read_file(t / "edited.txt"), "SAME");
  EXPECT_TRUE(fs::is_symlink(t / "link.txt"));
  EXPECT_TRUE(fs::exists(t / "hard.txt"));
  EXPECT_TRUE(fs::exists(t / "orphan.txt"));

  ASSERT_FALSE(recorder.reports().empty());
  const job::JobProgress first = recorder.reports().front();
  EXPECT_EQ(first.message, "Applying cleanup (1/2)...");
  EXPECT_FLOAT_EQ(first.progress, 0.1f);
  EXPECT_EQ(first.current_file, (t / "keep.txt").string());
  EXPECT_EQ(first.bytes_saved, 0);
  EXPECT_EQ(recorder.reports().back().message, "Applying cleanup (2/2)...");
  // With two groups the value starts at 0.1 and the second group begins halfway through the
  // remaining 0.9: 0.1 + 0.9 / 2 = 0.55.
  EXPECT_FLOAT_EQ(recorder.reports().back().progress, 0.55f);
  // The report is sent before its group is worked on, so it shows what earlier groups freed: 0 at
  // the first, and the 4 bytes of copy.txt at the second.
  EXPECT_EQ(recorder.reports().back().bytes_saved, 4);
}

TEST(DuplicatePlan, OtherComparisonsCheckWhatTheyCompared) {
  // A plan is checked with the comparison that made it. The bytes "abcd" differ from the keeper's
  // "1234" and pass by size and by name, while a file with equal content but another name is
  // refused by name.
  struct Row {
    const char* method;
    const char* target;
    const char* content;
    bool refused;
    const char* why;
  } rows[] = {
      {"size", "a/keep.txt", "abcd", false, "same size is enough by size"},
      {"size", "grown.txt", "12345", true, "size changed"},
      {"name", "a/keep.txt", "abcd", false, "same name is enough by name"},
      {"name", "b/renamed.txt", "1234", true, "name differs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir temp;
    const fs::path keeper = temp.path() / "keep.txt";
    const fs::path target = temp.path() / row.target;
    put(keeper, "1234");
    put(target, row.content);
    RunResult result = run(request_for({temp.path()}, {{"compare_method", row.method},
                                                       {"action", "delete"},
                                                       {"apply_plan_json", plan_json({{keeper.string(), {target.string()}}})}}));
    // With one target per plan, a refusal means that nothing was done at all, and that counts as a
    // failed run. With at least one target done, the run would succeed and be partial.
    EXPECT_EQ(result.ok, !row.refused) << "a plan of which nothing was done is no success";
    const std::vector<std::string> skipped =
        row.refused ? std::vector<std::string>{target.filename().string() + ": It changed since the scan."}
                    : std::vector<std::string>{};
    EXPECT_EQ(skipped_with_reasons(result), skipped);
    EXPECT_EQ(fs::exists(target), row.refused);
    EXPECT_TRUE(fs::exists(keeper));
  }
}

TEST(DuplicatePlan, KeeperThatCannotBeReadProtectsItsTargets) {
  OpenTempDir temp;
  const fs::path folder = temp.path() / "mine";
  put(folder / "keep.txt", "same");
  put(folder / "copy.txt", "same");
  // The folder is given to the user id 65534, so that the child could delete the copy. The only
  // thing left to stop it is the keeper, whose mode of 0 keeps its content from being read.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ::chmod((folder / "keep.txt").c_str(), 0);
  const std::string plan = plan_json({{(folder / "keep.txt").string(), {(folder / "copy.txt").string()}}});

  auto child = child_test::run_unprivileged([&] {
    Recorder recorder;
    RunResult result = df::run_duplicate_finder(
        request_for({folder}, {{"action", "delete"}, {"apply_plan_json", plan}}), recorder.context());
    return util::join(skipped_with_reasons(result), ",") + "|" + result.message + "|" +
           std::to_string(result.output_count);
  });
  if (!child.dropped) GTEST_SKIP() << "could not drop privileges";
  // Three wordings of one refusal meet here: the full sentence beside the name, a short phrase in
  // the message, and a count of 0. The copy itself is readable and equal, but that cannot be shown
  // without the keeper.
  EXPECT_EQ(child.output,
            "copy.txt: The kept copy could not be read, so nothing shows this is a copy of it.|No duplicate file could "
            "be removed: copy.txt (kept copy could not be read).|0");
  EXPECT_TRUE(fs::exists(folder / "copy.txt"));
}

TEST(DuplicatePlan, MoveOntoAnExistingName) {
  ScopedTempDir temp;
  const fs::path t = temp.path();
  put(t / "src/keep.txt", "same");
  put(t / "src/copy.txt", "same");
  put(t / "dest/copy.txt", "someone else's");
  // The new name will hold the second of the move, so the clock is read before and after, and the
  // search below tries each second in between.
  const int64_t start = now_seconds();
  RunResult result = run(request_for(
      {t / "src"}, {{"action", "move"},
                    {"move_folder", (t / "dest").string()},
                    {"apply_plan_json", plan_json({{(t / "src/keep.txt").string(), {(t / "src/copy.txt").string()}}})}}));
  const int64_t end = now_seconds();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.summary, "Cleanup complete. 1 duplicate file(s) moved.");
  EXPECT_EQ(result.bytes_before, 4);
  // The bytes are still on the disk in another folder, so the figure after equals the one before.
  EXPECT_EQ(result.bytes_after, 4) << "a move frees no space";
  EXPECT_EQ(read_file(t / "dest/copy.txt"), "someone else's");
  EXPECT_FALSE(fs::exists(t / "src/copy.txt"));
  bool found = false;
  for (int64_t s = start; s <= end; ++s)
    found = found || read_file(t / "dest" / ("copy-" + std::to_string(s) + ".txt")) == "same";
  EXPECT_TRUE(found);
}

TEST(DuplicatePlan, ScanOrReportPlanChangesNothing) {
  for (const char* action : {"scan", "report"}) {
    SCOPED_TRACE(action);
    ScopedTempDir temp;
    const fs::path t = temp.path();
    put(t / "keep.txt", "same");
    // This file differs from the keeper in size and content and still counts as the one file in
    // output_count. For a scan or report the plan's contents are not compared: only the file that
    // is missing gets skipped.
    put(t / "other.txt", "different size");
    const auto before = snapshot(t);
    RunResult result = run(request_for(
        {t}, {{"action", action},
              {"apply_plan_json",
               plan_json({{(t / "keep.txt").string(), {(t / "other.txt").string(), (t / "gone.txt").string()}}})}}));
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.partial) << "a copy it names was not there";
    EXPECT_EQ(snapshot(t), before);
    EXPECT_EQ(result.output_count, 1);
    EXPECT_EQ(skipped_with_reasons(result),
              (std::vector<std::string>{"gone.txt: It was not found: it may have been moved or deleted since the scan."}));
    // A report action with a plan writes no report file. Reports come from a fresh scan.
    EXPECT_TRUE(result.duplicate_finder->report_path.empty());
  }
}

TEST(DuplicatePlan, EmptyListScansInstead) {
  ScopedTempDir temp;
  put(temp.path() / "a", "x");
  put(temp.path() / "b", "x");
  // An empty list counts as no plan. Taking it as a plan with nothing to do would give a clean-up
  // result with no scan groups, and the page would show an empty list.
  RunResult result = run(request_for({temp.path()}, {{"action", "scan"}, {"apply_plan_json", "[]"}}));
  EXPECT_EQ(result.message, "Duplicate scan complete.");
  EXPECT_EQ(result.duplicate_finder->scan_groups.size(), 1u);
}

// ------------------------------------------------------------------ cancel, threads, progress

TEST(DuplicateCancel, BeforeTheRun) {
  ScopedTempDir temp;
  put(temp.path() / "a", "x");
  put(temp.path() / "b", "x");
  Recorder recorder;
  // The flag is up before the run begins, so not even the scan may complete. The missing record
  // shows that the run did not get as far as a result.
  recorder.cancel->store(true);
  RunResult result = df::run_duplicate_finder(request_for({temp.path()}, {{"action", "delete"}}), recorder.context());
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, kStopped);
  EXPECT_EQ(result.summary, kStopped);
  EXPECT_FALSE(result.duplicate_finder.has_value());
  EXPECT_EQ(snapshot(temp.path()).size(), 2u);
}

TEST(DuplicateCancel, DuringComparisonStopsNewWork) {
  ScopedTempDir temp;
  // Forty files of equal size and content, so all of them are read and there is plenty of work
  // left when the flag goes up at the third.
  for (int i = 0; i < 40; ++i) put(temp.path() / ("f" + std::to_string(i)), std::string(70'000, 'x'));
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Recorder recorder;
    // The hook is called with each report as it is made, which ties the cancel to an exact step
    // and needs no timing.
    recorder.hook = [](const job::JobProgress& report, std::atomic<bool>& flag) {
      if (report.message.starts_with("Comparing files (3/")) flag.store(true);
    };
    auto request = df::parse_duplicate_finder_request(request_for({temp.path()}, {{"action", "delete"}}));
    auto analysis = df::analyze_duplicates(request.value(), recorder.context().progress, recorder.cancel, threads);
    ASSERT_FALSE(analysis.ok());
    EXPECT_EQ(analysis.error().message, kStopped);
    // The last report is still the third of forty, with one thread and with four: once the flag is
    // up, no thread takes up another file.
    EXPECT_EQ(recorder.reports().back().message, "Comparing files (3/40)...");
  }
  // The same cancel through the whole run, with the default number of threads. An analysis that
  // was stopped must not be handed on to the delete step, so all forty files remain.
  Recorder recorder;
  recorder.hook = [](const job::JobProgress& report, std::atomic<bool>& flag) {
    if (report.message.starts_with("Comparing files (3/")) flag.store(true);
  };
  RunResult result = df::run_duplicate_finder(request_for({temp.path()}, {{"action", "delete"}}), recorder.context());
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, kStopped);
  EXPECT_EQ(snapshot(temp.path()).size(), 40u);
}

// The groups with their paths below `base`, and how many files failed.
std::string groups_text(const DuplicateFinderAnalysis& analysis, const fs::path& base) {
  std::string text;
  for (const auto& group : sorted_groups(analysis, base)) text += util::join(group, " ") + "\n";
  return text + util::format_text("{} failed", analysis.failed_files.size());
}

TEST(DuplicateThreads, HashingFinishesWithTheThreadsAProcessLimitLeaves) {
  // Six groups of four copies, and files of the same sizes that copy nothing.
  ScopedTempDir temp;
  // The size depends on i modulo 6, so 24 files fall into six sizes with four copies each. The
  // files made of 'y' share those sizes and so cannot be told apart without reading the content.
  for (int i = 0; i < 24; ++i) put(temp.path() / ("copy" + std::to_string(i)), std::string(1000 + i % 6, 'x'));
  for (int i = 0; i < 6; ++i) put(temp.path() / ("other" + std::to_string(i)), std::string(1000 + i, 'y'));
  // Other users get read and search permission on the top folder, so that the tree can still be
  // walked by a process that is not its owner.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const RunRequest request = request_for({temp.path()}, {{"action", "scan"}});
  // One thread, without a limit, gives the reference. Each group ends in a line break, so six line
  // breaks confirm the six groups before anything is compared with them.
  const std::string expected = groups_text(analyze(request, 1), temp.path());
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 6) << expected;
  // Four threads are asked for while the limit leaves room for none, one or two more. The groups
  // must come out the same, which means the remaining threads take over the work of those that
  // could not start.
  for (rlim_t extra : {0u, 1u, 2u}) {
    SCOPED_TRACE(extra);
    const auto answer = child_test::run_with_thread_limit(extra, [&] { return groups_text(analyze(request, 4), temp.path()); });
    ASSERT_TRUE(answer.has_value()) << "the duplicate finder did not finish: a refused thread ended the process";
    // This marker comes back when the limit could not be put in force. It is no answer about the
    // groups, so the test is skipped instead of compared.
    if (*answer == child_test::kNoThreadLimit) GTEST_SKIP() << "a thread limit needs root here";
    EXPECT_EQ(*answer, expected);
  }
}

TEST(DuplicateCancel, DuringTheLastGroupIsStillACancel) {
  struct Row {
    bool plan;
    const char* report;
    const char* why;
  } rows[] = {
      {false, "Applying action (1/1)...", "fresh action"},
      {true, "Applying cleanup (1/1)...", "plan application"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir temp;
    put(temp.path() / "keep", "x", 300);
    put(temp.path() / "copy", "x", 100);
    Options options = {{"action", "delete"}};
    if (row.plan)
      options["apply_plan_json"] = plan_json({{(temp.path() / "keep").string(), {(temp.path() / "copy").string()}}});
    Recorder recorder;
    const std::string wanted = row.report;
    // The report comes before the group is acted on, so the flag goes up while the one deletion is
    // still ahead. The deletion is then carried out, and the run must still answer as cancelled,
    // not as finished.
    recorder.hook = [wanted](const job::JobProgress& report, std::atomic<bool>& flag) {
      if (report.message == wanted) flag.store(true);
    };
    RunResult result = df::run_duplicate_finder(request_for({temp.path()}, options), recorder.context());
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, kStopped);
    // What was done before the flag was seen stays done.
    EXPECT_EQ(snapshot(temp.path()), (std::map<std::string, std::string>{{"keep", "x"}}));
  }
}

TEST(DuplicateHashing, ThreadsGiveTheSameGroupsAsOneThread) {
  ScopedTempDir temp;
  // A fixed seed makes the generator give the same numbers on each run, so a failure can be
  // repeated with the same tree.
  std::mt19937_64 random(7);
  // Empty, tiny and larger files, with three sizes packed around 65,536, where an error by one in
  // reading block by block would show.
  const std::vector<std::size_t> sizes = {0, 1, 100, 65'535, 65'536, 65'537, 200'000};
  std::vector<std::string> blobs;
  for (int i = 0; i < 60; ++i) {
    std::string blob(sizes[random() % sizes.size()], '\0');
    for (char& c : blob) c = static_cast<char>(random());
    blobs.push_back(std::move(blob));
  }
  // Starts at 1 to account for odd/unique, which is written after the loop. That file has a size
  // of 14 bytes that no other file shares, and it is still counted among the compared files.
  uint32_t compared = 1;
  for (int i = 0; i < 300; ++i) {
    const std::string& blob = blobs[random() % blobs.size()];
    // Copies are spread over nine folders, so the files of one group are usually read from
    // different folders and, with several threads, in a changing order.
    put(temp.path() / ("d" + std::to_string(i % 9)) / ("f" + std::to_string(i)), blob);
    // Empty files are never compared.
    if (!blob.empty()) ++compared;
  }
  put(temp.path() / "odd/unique", "only one of me");

  // Keeps only the reports made per file. Those about the scan and the total carry no count, so
  // reading one from them would fail.
  auto progress_of = [](const std::vector<job::JobProgress>& reports) {
    std::vector<uint32_t> counts;
    for (const auto& report : reports)
      if (report.message.starts_with("Comparing files (")) counts.push_back(*report.completed_files);
    return counts;
  };
  auto request = df::parse_duplicate_finder_request(request_for({temp.path()}));
  Recorder one_recorder, many_recorder;
  auto one = df::analyze_duplicates(request.value(), one_recorder.context().progress, nullptr, 1);
  auto many = df::analyze_duplicates(request.value(), many_recorder.context().progress, nullptr, 7);
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(many.ok());
  ASSERT_FALSE(one->groups.empty());
  ASSERT_EQ(one->groups.size(), many->groups.size());
  for (std::size_t g = 0; g < one->groups.size(); ++g) {
    ASSERT_EQ(one->groups[g].files.size(), many->groups[g].files.size());
    // The order inside groups and between them has to be the same too, not only the members. With
    // seven threads the files finish in any order, so the groups must not depend on which one came
    // first.
    for (std::size_t f = 0; f < one->groups[g].files.size(); ++f)
      EXPECT_EQ(one->groups[g].files[f].path, many->groups[g].files[f].path);
  }
  // At most 301 files can be counted: the 300 of the loop and the unique one. A smaller number
  // proves that some were empty, without which the rule about empty files would go untested.
  ASSERT_LT(compared, 301u) << "some files are empty";
  std::vector<uint32_t> expected(compared);
  // The counts must be 1, 2, 3 and so on without a gap, a repeat or a swap, even when seven
  // threads report.
  for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(progress_of(one_recorder.reports()), expected);
  EXPECT_EQ(progress_of(many_recorder.reports()), expected);

  // Every group really is equal content.
  for (const auto& group : many->groups) {
    // Compares the bytes themselves, so two different files that were wrongly put together would
    // be found even if one and seven threads agreed on it.
    const std::string first = read_file(group.files.front().path);
    for (const auto& file : group.files) EXPECT_EQ(read_file(file.path), first);
  }
}

// ------------------------------------------------------------------ walking and hashing by folder

/// The files a walk must collect below `roots`, in walk order: roots as given,
/// depth first, each folder in the order the file system lists it; regular
/// non-empty files only.
void reference_walk(const fs::path& folder, std::vector<std::string>& out) {
  DIR* dir = ::opendir(folder.c_str());
  ASSERT_NE(dir, nullptr) << folder;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / name;
    // lstat looks at a link itself, which is then neither a folder nor a regular file and drops
    // out. Following it could add a file twice.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    if (S_ISDIR(st.st_mode)) {
      reference_walk(path, out);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
      out.push_back(path.native());
    }
  }
  ::closedir(dir);
}

/// The groups by content, each in walk order, ordered by their first file.
std::vector<std::vector<std::string>> reference_groups(const std::vector<fs::path>& roots) {
  std::vector<std::string> files;
  for (const fs::path& root : roots) reference_walk(root, files);
  std::map<std::string, std::vector<std::string>> by_content;
  std::vector<std::string> first_seen;
  for (const std::string& file : files) {
    // The whole content is the key, with no hash involved, so the expected groups do not depend on
    // the method they are meant to check.
    auto& same = by_content[read_file(file)];
    if (same.empty()) first_seen.push_back(read_file(file));
    same.push_back(file);
  }
  std::vector<std::vector<std::string>> out;
  // The map is sorted by content, so going through it would lose the walk order. The separate list
  // of contents in the order first met brings it back, and contents with fewer than two files are
  // dropped.
  for (const std::string& content : first_seen)
    if (by_content[content].size() >= 2) out.push_back(by_content[content]);
  return out;
}

// Keeps the order of groups and files as the analysis gives them. sorted_groups hides that order,
// so it cannot be used where the order itself is under test.
std::vector<std::vector<std::string>> group_paths(const DuplicateFinderAnalysis& analysis) {
  std::vector<std::vector<std::string>> out;
  for (const auto& group : analysis.groups) {
    std::vector<std::string> paths;
    for (const auto& file : group.files) paths.push_back(file.path);
    out.push_back(std::move(paths));
  }
  return out;
}

TEST(DuplicateScan, GroupsAndTheirOrderOnAwkwardTrees) {
  struct Row {
    const char* why;
    std::function<void(const fs::path&)> build;
  };
  const std::vector<Row> rows = {
      {"files listed before and after subfolders of the same folder",
       [](const fs::path& root) {
         // Sixty files over seven contents beside twelve subfolders over five, so the first five
         // contents occur on both levels and their order depends on where the file system lists
         // the subfolders.
         for (int i = 0; i < 60; ++i) put(root / ("f" + std::to_string(i)), "c" + std::to_string(i % 7));
         for (int i = 0; i < 12; ++i) put(root / ("sub" + std::to_string(i)) / "g", "c" + std::to_string(i % 5));
       }},
      {"a chain of 150 nested folders with a copy at every level, deeper than the folders held open",
       [](const fs::path& root) {
         fs::path folder = root;
         // Each level has a file of the one large group and a second file whose content repeats
         // every three levels. The groups therefore span the whole depth, and one lost level
         // changes all the lists after it.
         for (int depth = 0; depth < 150; ++depth) {
           folder /= "level" + std::to_string(depth);
           put(folder / "copy", "deep");
           put(folder / ("own" + std::to_string(depth)), "depth " + std::to_string(depth % 3));
         }
         put(root / "copy", "deep");
       }},
      {"names that are not text, hold spaces, a line break, a leading dash, a backslash or 255 bytes",
       [](const fs::path& root) {
         const std::vector<std::string> names = {"\xff\xfe", "a b", "line\nbreak", "-rf", "back\\slash",
                                                 std::string(255, 'n'), "\xc3\xa9t\xc3\xa9"};
         // Each awkward name is used for a file and for a folder, since opening a folder and
         // opening a file in it are separate steps. The content of the inner files alternates,
         // which gives two more groups.
         for (std::size_t i = 0; i < names.size(); ++i) {
           put(root / "x" / names[i], "same");
           put(root / names[i] / names[i], "inner " + std::to_string(i % 2));
         }
       }},
      {"two roots, the second holding copies of the first",
       [](const fs::path& root) {
         for (int i = 0; i < 20; ++i) {
           // Six contents in the first root and nine in the second. Those numbered 0 to 5 are
           // found in both, while 6 to 8 have copies in the second root only and so start their
           // groups later.
           put(root / "one" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)), std::to_string(i % 6));
           put(root / "two" / ("f" + std::to_string(i)), std::to_string(i % 9));
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir temp;
    row.build(temp.path());
    std::vector<fs::path> roots = {temp.path()};
    // Only the last tree has a folder named two, and that selects the two separate roots. The
    // other trees are scanned from the top.
    if (fs::exists(temp.path() / "two")) roots = {temp.path() / "one", temp.path() / "two"};
    const auto expected = reference_groups(roots);
    // Guards against a tree that has no copies, for which an analysis that found nothing would
    // pass.
    ASSERT_FALSE(expected.empty());
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(util::format_text("{} thread(s)", threads));
      const DuplicateFinderAnalysis analysis = analyze(request_for(roots), threads);
      EXPECT_EQ(group_paths(analysis), expected);
      EXPECT_TRUE(analysis.failed_files.empty()) << util::join(analysis.failed_files, "; ");
    }
  }
}

TEST(DuplicateHashing, FolderChangedAfterTheWalkFailsOnlyItsOwnFiles) {
  struct Row {
    const char* why;
    std::function<void(const fs::path&)> change;  // given the tree, once the walk is over
    std::vector<std::vector<std::string>> groups;   // below the tree
    std::vector<std::string> failed;               // names, in walk order
  };
  const std::vector<Row> rows = {
      {"a folder removed",
       [](const fs::path& tree) { fs::remove_all(tree / "gone"); },
       {{"keep/a", "keep/b"}},
       {"x", "y"}},
      {"a folder swapped for another of the same name: its files are read by name there",
       [](const fs::path& tree) {
         // The old folder is moved aside and a new one takes its name, with files that are longer
         // than those seen in the walk. A folder recognised only by being the one walked would be
         // rejected here; the files are read through the name instead.
         fs::rename(tree / "gone", tree / "moved");
         put(tree / "gone/x", "other");
         put(tree / "gone/y", "other");
       },
       {{"gone/x", "gone/y"}, {"keep/a", "keep/b"}},
       {}},
  };
  for (const Row& row : rows) {
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(util::format_text("{}, {} thread(s)", row.why, threads));
      ScopedTempDir temp;
      const fs::path tree = temp.path() / "tree";
      put(tree / "keep/a", "dup");
      put(tree / "keep/b", "dup");
      put(tree / "gone/x", "xy");
      put(tree / "gone/y", "xy");
      auto request = df::parse_duplicate_finder_request(request_for({tree}));
      ASSERT_TRUE(request.ok());
      bool changed = false;
      // "Comparing N files..." comes after the walk, before any file is read.
      df::ProgressCallback progress = [&](job::JobProgress report) {
        // The four files are the two in keep and the two in gone. Acting on this one report, and
        // only once, puts the change exactly between the walk and the reading.
        if (!changed && report.message == "Comparing 4 files...") {
          row.change(tree);
          changed = true;
        }
      };
      auto analysis = df::analyze_duplicates(request.value(), progress, nullptr, threads);
      ASSERT_TRUE(analysis.ok());
      ASSERT_TRUE(changed);
      std::vector<std::vector<std::string>> groups;
      for (const auto& group : analysis->groups) {
        std::vector<std::string> names;
        for (const auto& file : group.files) names.push_back(fs::path(file.path).lexically_relative(tree).string());
        std::sort(names.begin(), names.end());
        groups.push_back(std::move(names));
      }
      std::sort(groups.begin(), groups.end());
      EXPECT_EQ(groups, row.groups);
      std::vector<std::string> failed;
      // Builds the full entry, for instance "x (Could not read .../gone/x: No such file or
      // directory)". The pair in keep must be grouped as before, so one vanished folder costs only
      // its own files.
      for (const auto& gone : row.failed)
        failed.push_back(gone + " (Could not read " + (tree / "gone" / gone).string() + ": No such file or directory)");
      // The two files come in the order in which the folder lists them, which the file system
      // decides, so the entries are sorted first.
      std::vector<std::string> failed_sorted = analysis->failed_files;
      std::sort(failed_sorted.begin(), failed_sorted.end());
      EXPECT_EQ(failed_sorted, failed);
    }
  }
}

/// Lowers the soft limit of open descriptors for one test, then restores it.
struct ScopedDescriptorLimit {
  rlimit saved{};
  // Only the soft limit is lowered. The hard limit stays as it was, and an ordinary process may
  // raise the soft one back up to it, so the destructor can restore the saved pair.
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

// Reading this folder takes a descriptor too, which appears in the listing, so the result is one
// higher than the number open before and after the call.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(DuplicateHashing, ManyMoreFoldersThanFreeDescriptors) {
  ScopedTempDir temp;
  // Far more folders than the 24 spare descriptors, so an analysis that kept a descriptor for each
  // folder found in the walk would run out.
  constexpr int kFolders = 400;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = temp.path() / ("a" + std::to_string(i % 10)) / ("b" + std::to_string(i));
    put(folder / "one", "content " + std::to_string(i));
    put(folder / "two", "content " + std::to_string(i));
  }
  // Room for the walk's few levels and each hashing thread's folder and file,
  // far fewer than there are folders.
  ScopedDescriptorLimit limit(open_descriptors() + 24);
  // Eight threads with a folder and a file each need 16 descriptors at once, which leaves a few of
  // the 24 for everything else.
  const DuplicateFinderAnalysis analysis = analyze(request_for({temp.path()}), 8);
  EXPECT_TRUE(analysis.failed_folders.empty()) << util::join(analysis.failed_folders, "; ");
  EXPECT_TRUE(analysis.failed_files.empty()) << (analysis.failed_files.empty() ? "" : analysis.failed_files[0]);
  // The content is different in each folder and equal within it, so each folder yields one pair. A
  // folder that was lost on the way would lower the count.
  EXPECT_EQ(analysis.groups.size(), static_cast<std::size_t>(kFolders));
}

TEST(DuplicateScan, TreeDeeperThanTheFreeDescriptorsIsWalkedWhole) {
  ScopedTempDir temp;
  fs::path folder = temp.path();
  std::vector<std::vector<std::string>> expected(2);
  // 120 nested levels against 24 spare descriptors, so the walk cannot hold its whole way down
  // open. It has to let folders go and open them again when it comes back up.
  for (int depth = 0; depth < 120; ++depth) {
    folder /= "d" + std::to_string(depth);
    put(folder / "a", "copy");
    expected[0].push_back((folder / "a").native());
    // Files listed around a subfolder: the folder is left and come back to.
    put(folder / "z", "other");
    expected[1].push_back((folder / "z").native());
  }
  ScopedDescriptorLimit limit(open_descriptors() + 24);
  const DuplicateFinderAnalysis analysis = analyze(request_for({temp.path()}), 2);
  // Ends the test here when the walk itself broke off, with the failed folders in the message,
  // because the long path lists below would hide the cause.
  ASSERT_TRUE(analysis.failed_folders.empty()) << util::join(analysis.failed_folders, "; ");
  EXPECT_TRUE(analysis.failed_files.empty());
  auto groups = group_paths(analysis);
  std::sort(groups.begin(), groups.end());
  for (auto& group : groups) std::sort(group.begin(), group.end());
  for (auto& group : expected) std::sort(group.begin(), group.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(groups, expected);
}

TEST(DuplicateProgress, ReportsOfAScanAndAnAction) {
  ScopedTempDir temp;
  put(temp.path() / "a", "x", 300);
  put(temp.path() / "b", "x", 200);
  put(temp.path() / "c", "x", 100);
  Recorder recorder;
  RunResult result = df::run_duplicate_finder(request_for({temp.path()}, {{"action", "delete"}}), recorder.context());
  ASSERT_TRUE(result.ok);
  const auto r = recorder.reports();
  // Six reports: one for the scan, one with the number of files, three for the files and one for
  // the single group that is acted on.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].message, "Scanning folders...");
  EXPECT_FLOAT_EQ(r[0].progress, 0.10f);
  EXPECT_FALSE(r[0].completed_files.has_value());
  EXPECT_EQ(r[1].message, "Comparing 3 files...");
  EXPECT_FLOAT_EQ(r[1].progress, 0.35f);
  EXPECT_FALSE(r[1].total_files.has_value());
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[2 + i].message, "Comparing files (" + std::to_string(i + 1) + "/3)...");
    // Comparing covers the stretch from 0.35 to 0.80. For three files the values are 0.35, 0.50
    // and 0.65, counted from the files before this one, while the shown number already includes
    // it.
    EXPECT_FLOAT_EQ(r[2 + i].progress, 0.35f + 0.45f * static_cast<float>(i) / 3.0f);
    EXPECT_EQ(r[2 + i].completed_files, i + 1);
    EXPECT_EQ(r[2 + i].total_files, 3u);
    ASSERT_TRUE(r[2 + i].current_file.has_value());
    EXPECT_TRUE(r[2 + i].current_file->starts_with(temp.path().string() + "/"));
  }
  EXPECT_EQ(r[5].message, "Applying action (1/1)...");
  // Acting starts where comparing ends, at 0.8, and the first group begins there.
  EXPECT_FLOAT_EQ(r[5].progress, 0.8f);
  EXPECT_EQ(r[5].completed_files, 1u);
  EXPECT_EQ(r[5].total_files, 1u);
  // Sent before the group is touched, so the two bytes that will go are not yet counted.
  EXPECT_EQ(r[5].bytes_saved, 0);
  EXPECT_EQ(snapshot(temp.path()), (std::map<std::string, std::string>{{"a", "x"}}));
}

TEST(DuplicateDispatch, DryRunAndRealRunThroughTheTable) {
  TempSupportRoot support;
  ScopedTempDir temp;
  // The names are alike apart from case, and the sizes and ages all differ. Keeping the oldest
  // leaves x/dup.txt, so the other two add up to 20 + 30 = 50 bytes.
  put(temp.path() / "x/dup.txt", std::string(10, 'a'), 100);
  put(temp.path() / "y/DUP.txt", std::string(20, 'b'), 200);
  put(temp.path() / "z/dup.TXT", std::string(30, 'c'), 300);
  const auto before = snapshot(temp.path());
  // The plan names only one of the two copies. If the dry run followed it, the summary would say
  // one file and 20 B.
  Options options = {{"compare_method", "name"},
                     {"action", "keep_oldest"},
                     {"apply_plan_json", plan_json({{(temp.path() / "x/dup.txt").string(),
                                                     {(temp.path() / "y/DUP.txt").string()}}})}};

  Recorder dry;
  RunResult planned = tools::run::execute_run(request_for({temp.path()}, options), dry.context(true));
  ASSERT_TRUE(planned.ok) << planned.message;
  EXPECT_EQ(planned.message, "Dry run complete.");
  // Every copy but the oldest counts; the plan is ignored and nothing changes.
  EXPECT_EQ(planned.summary, "1 duplicate group(s), 2 file(s) affected, 50 B reclaimable.");
  EXPECT_EQ(snapshot(temp.path()), before);

  Recorder real;
  RunResult scanned_result =
      tools::run::execute_run(request_for({temp.path()}, {{"action", "scan"}}), real.context());
  ASSERT_TRUE(scanned_result.ok) << scanned_result.message;
  EXPECT_EQ(scanned_result.message, "Duplicate scan complete.");
  // This first report comes from the shared run table and not from the duplicate finder, whose own
  // first report is about scanning folders. It shows that the run really went through the table.
  EXPECT_EQ(real.reports().front().message, "Preparing job...");
  const std::string json = util::to_compact_json(tools::run::to_json(scanned_result));
  // The second run compares by content, the default, and the three files differ there. It finds no
  // group, and the record is still written out with a count of 0.
  EXPECT_NE(json.find("\"duplicate_finder\":{\"duplicate_group_count\":0,"), std::string::npos) << json;
}

// ------------------------------------------------------------------ what must never be lost

/// The plan a page would build from a scan's texts alone: the newest copy of
/// each listed group stays, every other path text is a target.
std::string plan_from_scan_texts(const RunResult& scan) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& group : scan.duplicate_finder->scan_groups) {
    // Starts with the first file and changes only for one that is strictly newer, so on equal
    // times the first one listed stays. Going by the page's milliseconds and texts means that
    // anything lost in that form is lost here too.
    std::size_t keeper = 0;
    for (std::size_t i = 1; i < group.files.size(); ++i)
      if (group.files[i].modified_ms > group.files[keeper].modified_ms) keeper = i;
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < group.files.size(); ++i)
      if (i != keeper) targets.push_back(group.files[i].path);
    groups.emplace_back(group.files[keeper].path, targets);
  }
  return plan_json(groups);
}

/// A small Python project: empty package markers everywhere, one real copy.
void python_project(const fs::path& root) {
  // These files are empty on purpose and matter by being there: removing a package marker or a
  // placeholder changes the project, although their contents are equal.
  for (const char* empty : {"src/quarry/__init__.py", "src/quarry/py.typed", "src/quarry/core/__init__.py",
                            "tests/__init__.py", "tests/unit/__init__.py", "data/.gitkeep", "logs/.gitkeep"})
    put(root / empty, "");
  // The copy in the source tree is the newer one, so the one in backup is the copy that goes.
  put(root / "src/quarry/core/walk.py", "def walk():\n    return []\n", 300);
  put(root / "backup/walk.py", "def walk():\n    return []\n", 100);
  put(root / "README.md", "# quarry\n");
}

TEST(DuplicateSafety, EmptyFilesAreNeverDuplicatesInAnyMode) {
  ScopedTempDir temp;
  const fs::path& root = temp.path();
  python_project(root);
  const std::vector<std::vector<std::string>> only_the_copy = {{"backup/walk.py", "src/quarry/core/walk.py"}};
  struct Row {
    const char* method;
    const char* why;
  } rows[] = {
      {"content_hash", "empty files all hash alike"},
      {"size", "empty files all have size 0"},
      {"name", "three __init__.py and two .gitkeep share their names"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // One expectation serves all three methods. The two walk.py files agree in name, size and
    // content, while the empty files agree in size and content, and some in name, and must still
    // stay out.
    EXPECT_EQ(sorted_groups(analyze(request_for({root}, {{"compare_method", row.method}})), root), only_the_copy);
  }

  // The page's defaults: a content scan, every group planned, then deleted.
  RunResult scan = run(request_for({root}, {{"action", "scan"}}));
  ASSERT_TRUE(scan.ok);
  EXPECT_EQ(scan.summary, "Found 1 duplicate group(s) with 1 extra copy that could reclaim 26 B.");
  const auto before = snapshot(root);
  RunResult cleaned = run(request_for({root}, {{"action", "delete"}, {"apply_plan_json", plan_from_scan_texts(scan)}}));
  ASSERT_TRUE(cleaned.ok) << cleaned.message;
  auto expected = before;
  // Everything else in the snapshot has to be unchanged, including the empty files, which a count
  // of files alone would not prove.
  expected.erase("backup/walk.py");
  EXPECT_EQ(snapshot(root), expected);

  // A plan made elsewhere that names empty files touches none of them.
  for (const char* method : {"content_hash", "size", "name"}) {
    SCOPED_TRACE(method);
    RunResult stale = run(request_for(
        {root}, {{"compare_method", method},
                 {"action", "delete"},
                 {"apply_plan_json", plan_json({{(root / "src/quarry/__init__.py").string(),
                                                 {(root / "src/quarry/core/__init__.py").string()}}})}}));
    // The two empty files do match by each of the three methods, so the comparison alone would let
    // the deletion happen. The target being empty is what refuses it, and with nothing done the
    // run fails.
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(skipped_with_reasons(stale),
              (std::vector<std::string>{"__init__.py: It is empty now, so it is no copy of the kept file."}));
    EXPECT_TRUE(fs::exists(root / "src/quarry/core/__init__.py"));
  }
}

TEST(DuplicateSafety, OneFileUnderTwoPathsIsNeverItsOwnCopy) {
  ScopedTempDir temp;
  const fs::path root = temp.path() / "root";
  // Five names stand for three files: only.txt and only-link.txt are one, twice.txt and
  // twice-link.txt are another, and copy.txt is the third. The symbolic link adds a further way
  // into the sub folder.
  put(root / "only.txt", "the only data there is");
  fs::create_hard_link(root / "only.txt", root / "only-link.txt");
  put(root / "sub/twice.txt", "two real copies", 100);
  fs::create_hard_link(root / "sub/twice.txt", root / "sub/twice-link.txt");
  put(root / "copy.txt", "two real copies", 300);
  fs::create_symlink(root / "sub", temp.path() / "sub-link");

  for (const char* method : {"content_hash", "size", "name"}) {
    SCOPED_TRACE(method);
    // A folder and its subfolder, and the subfolder again through a link.
    auto analysis = analyze(request_for({root, root / "sub", temp.path() / "sub-link"}, {{"compare_method", method}}));
    // Device and inode number together identify a file, whatever path leads to it. A pair met for
    // the second time means that one file was listed as its own copy.
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& group : analysis.groups) {
      for (const auto& file : group.files) {
        struct stat st {};
        ASSERT_EQ(::stat(file.path.c_str(), &st), 0) << file.path;
        EXPECT_TRUE(seen.insert({st.st_dev, st.st_ino}).second) << file.path << " is a file listed before";
      }
    }
    if (std::string(method) == "name") {
      EXPECT_TRUE(analysis.groups.empty()) << "no two names are alike";
    } else {
      ASSERT_EQ(analysis.groups.size(), 1u);
      // One entry for copy.txt and one for the file with the two names in sub. only.txt has no
      // partner, since its second name is no copy.
      EXPECT_EQ(analysis.groups[0].files.size(), 2u);
    }
  }

  RunResult deleted = run(request_for({root, root / "sub"}, {{"action", "delete"}}));
  ASSERT_TRUE(deleted.ok) << deleted.message;
  // Both names of the older copy go: only then is its space free. It is
  // one file, counted once.
  EXPECT_EQ(deleted.output_count, 1);
  // The content is 15 bytes long. It is counted once, when both names are gone, and not once for
  // each name.
  EXPECT_EQ(deleted.bytes_before, 15);
  EXPECT_FALSE(fs::exists(root / "sub/twice.txt"));
  EXPECT_FALSE(fs::exists(root / "sub/twice-link.txt"));
  EXPECT_EQ(read_file(root / "only.txt"), "the only data there is");
  EXPECT_EQ(read_file(root / "only-link.txt"), "the only data there is");
  EXPECT_EQ(read_file(root / "copy.txt"), "two real copies");

  // A plan that names the pair acts on nothing.
  RunResult planned = run(request_for(
      {root}, {{"action", "delete"},
               {"apply_plan_json", plan_json({{(root / "only.txt").string(), {(root / "only-link.txt").string()}}})}}));
  // The pair in this plan shares one file, so the two are equal whenever they are compared. Only
  // their identity shows that removing the target would not remove an extra copy.
  EXPECT_FALSE(planned.ok);
  EXPECT_EQ(skipped_with_reasons(planned),
            (std::vector<std::string>{"only-link.txt: It is the kept file itself, under another name."}));
  EXPECT_EQ(read_file(root / "only-link.txt"), "the only data there is");
}

/// A bind mount of a folder the test made, undone when the scope ends.
class BindMount {
 public:
  BindMount(const fs::path& source, const fs::path& target) : target_(target) {
    // Mounting needs rights that the test may not have, so the outcome is kept and left to the
    // caller to ask about, who can then skip the test with the system's reason.
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    // MNT_DETACH takes the mount out of the tree at once, even while something still uses it.
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  // A copy would undo the same mount a second time when it ends, so copying is ruled out.
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path target_;
  bool mounted_ = false;
};

TEST(DuplicateSafety, FolderBindMountedElsewhereHoldsTheSameFiles) {
  ScopedTempDir temp;
  const fs::path real = temp.path() / "real";
  const fs::path view = temp.path() / "view";
  put(real / "photo.jpg", "one picture");
  fs::create_directories(view);
  // Declared after the temporary folder and therefore undone before it. Were the folder cleared
  // first, the removal would reach the real files through the second view.
  BindMount mount(real, view);
  if (!mount.mounted()) GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);

  // Both roots show the same file with the same device and inode number, though the paths differ
  // and no link is involved. Resolving links would therefore not reveal it.
  EXPECT_TRUE(analyze(request_for({real, view})).groups.empty());
  RunResult deleted = run(request_for({real, view}, {{"action", "delete"}}));
  ASSERT_TRUE(deleted.ok) << deleted.message;
  EXPECT_EQ(read_file(real / "photo.jpg"), "one picture");
}

TEST(DuplicateSafety, NamesThatAreNotTextAreNeverActedOnThroughTheirText) {
  ScopedTempDir temp;
  const fs::path t = temp.path();
  const std::string replacement = "\xef\xbf\xbd";
  // Shown to the page with the same text: one name has a byte that is no
  // UTF-8, the other really holds U+FFFD.
  put(t / "d/\xff.txt", "same", 100);
  put(t / ("d/" + replacement + ".txt"), "same", 200);
  put(t / "e/keep.txt", "same", 300);

  RunResult scan = run(request_for({t}, {{"action", "scan"}}));
  ASSERT_TRUE(scan.ok);
  ASSERT_EQ(scan.duplicate_finder->scan_groups.size(), 1u);
  // The two doubtful names fall on the same key, so their values add up: 1 for a removable file
  // and 100 for one that is not. 200 means two entries, neither of them removable; a mix would
  // give 101.
  std::map<std::string, int> removable_by_text;
  for (const auto& file : scan.duplicate_finder->scan_groups[0].files)
    removable_by_text[file.path.substr(t.string().size())] += file.removable ? 1 : 100;
  EXPECT_EQ(removable_by_text, (std::map<std::string, int>{{"/d/" + replacement + ".txt", 200}, {"/e/keep.txt", 1}}));

  struct Row {
    std::string plan;
    std::vector<std::string> skipped;
    const char* why;
  } rows[] = {
      {plan_from_scan_texts(scan),
       {replacement + ".txt: Its name cannot be read exactly, so it may name another file.",
        replacement + ".txt: Its name cannot be read exactly, so it may name another file."},
       "targets whose text names either file"},
      {plan_json({{(t / ("d/" + replacement + ".txt")).string(), {(t / "e/keep.txt").string()}}}),
       {"keep.txt: The kept copy's name cannot be read exactly, so this copy stays too."},
       "a kept copy whose text names either file"},
  };
  // Each plan is tried with deleting and with moving. In the second the doubtful name is the
  // keeper, and then the target stays although its own name is plain, since it is not certain
  // which file it would be a copy of.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const char* action : {"delete", "move"}) {
      SCOPED_TRACE(action);
      const fs::path dest = t / ("moved-" + std::string(action));
      fs::create_directories(dest);
      RunResult result = run(request_for(
          {t}, {{"action", action}, {"move_folder", dest.string()}, {"apply_plan_json", row.plan}}));
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(skipped_with_reasons(result), row.skipped);
      EXPECT_EQ(read_file(t / "d/\xff.txt"), "same");
      EXPECT_EQ(read_file(t / ("d/" + replacement + ".txt")), "same");
      EXPECT_EQ(read_file(t / "e/keep.txt"), "same");
      EXPECT_TRUE(fs::is_empty(dest));
    }
  }
}

TEST(DuplicateMove, FolderSwappedForALinkSinceItWasChosenGetsNothing) {
  struct Row {
    bool plan;
    bool ok;
    const char* why;
  } rows[] = {
      {false, false, "swapped during the scan: refused before anything moves"},
      {true, true, "swapped once moving began: the rest still go to the folder that was chosen"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir temp;
    const fs::path t = temp.path();
    put(t / "tree/keep.txt", "same", 300);
    put(t / "tree/a.txt", "same", 100);
    put(t / "tree/b.txt", "same", 200);
    // The link put in place later will lead to elsewhere, which also has a dest folder. The chosen
    // path therefore still ends at a real folder, only a different one, and a check that the
    // folder exists would notice nothing.
    fs::create_directories(t / "out/dest");
    fs::create_directories(t / "elsewhere/dest");
    Options options = {{"action", "move"}, {"move_folder", (t / "out/dest").string()}};
    if (row.plan)
      options["apply_plan_json"] = plan_json(
          {{(t / "tree/keep.txt").string(), {(t / "tree/a.txt").string()}},
           {(t / "tree/keep.txt").string(), {(t / "tree/b.txt").string()}}});
    Recorder recorder;
    // Picks the moment of the swap. For the fresh run it is the first file compared, before any
    // move begins, and for the plan it is the report for the first group.
    const std::string when = row.plan ? "Applying cleanup (1/" : "Comparing files (1/";
    recorder.hook = [&](const job::JobProgress& report, std::atomic<bool>&) {
      // The hook sees all the reports, and the second plan group would not match the text, but the
      // check for out-old also keeps a repeated match from swapping twice.
      if (!report.message.starts_with(when) || fs::exists(t / "out-old")) return;
      fs::rename(t / "out", t / "out-old");
      fs::create_directory_symlink(t / "elsewhere", t / "out");
    };
    RunResult result = df::run_duplicate_finder(request_for({t / "tree"}, options), recorder.context());
    ASSERT_TRUE(fs::exists(t / "out-old")) << "the swap happened";
    // Holds for both rows: whatever the outcome, nothing may reach the folder the link leads to.
    EXPECT_TRUE(fs::is_empty(t / "elsewhere/dest"));
    EXPECT_EQ(result.ok, row.ok) << result.message;
    if (row.ok) {
      // Under a plan the files arrive in the folder that was chosen, now reached as out-old/dest.
      // The moves are tied to the folder itself and not to its path.
      EXPECT_EQ(snapshot(t / "out-old/dest"),
                (std::map<std::string, std::string>{{"a.txt", "same"}, {"b.txt", "same"}}));
    } else {
      EXPECT_EQ(result.message, "The move destination folder changed after it was chosen. Choose it again.");
      EXPECT_TRUE(fs::is_empty(t / "out-old/dest"));
      EXPECT_EQ(snapshot(t / "tree").size(), 3u);
    }
  }
}

TEST(DuplicateDelete, FileChangedSinceTheScanIsLeftAlone) {
  // Writes a new file beside the old one and renames it over it, as many editors do. The name and
  // the modification time of 100 stay as they were, but it is another file with another size.
  auto replace = [](const fs::path& file) {
    put(fs::path(file.string() + ".new"), "new work", 100);
    fs::rename(file.string() + ".new", file);
  };
  // Keeps the file and its length of 4 bytes and changes the content and the time, so neither the
  // name nor the size gives the change away.
  auto rewrite = [](const fs::path& file) { put(file, "SAME", 150); };
  struct Row {
    const char* changed;
    std::function<void(const fs::path&)> change;
    std::string keep_content;
    std::string old_content;
    std::string phrase;
    std::string sentence;
    const char* why;
  } rows[] = {
      {"old.txt", replace, "same", "new work", "changed since the scan", "It changed since the scan.",
       "the copy replaced by a new file of the same name"},
      {"old.txt", rewrite, "same", "SAME", "changed since the scan", "It changed since the scan.",
       "the copy rewritten in place"},
      {"keep.txt", rewrite, "SAME", "same", "kept copy changed since the scan",
       "The kept copy changed since the scan, so this copy stays.",
       "the kept copy rewritten: the copy may be the last of its content"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir temp;
    put(temp.path() / "keep.txt", "same", 300);
    put(temp.path() / "old.txt", "same", 100);
    Recorder recorder;
    recorder.hook = [&](const job::JobProgress& report, std::atomic<bool>&) {
      // This report comes after the files were compared and before anything is deleted, so the
      // change falls into the gap in which the findings of the scan no longer hold.
      if (report.message == "Applying action (1/1)...") row.change(temp.path() / row.changed);
    };
    RunResult result = df::run_duplicate_finder(request_for({temp.path()}, {{"action", "delete"}}), recorder.context());
    // The one target was refused, so nothing was done and the run fails. The message names the
    // file with the short phrase, while the skipped list carries the full sentence.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(skipped_with_reasons(result), (std::vector<std::string>{"old.txt: " + row.sentence}));
    EXPECT_EQ(result.message, "No duplicate file could be removed: old.txt (" + row.phrase + ").");
    // In the last row the copy is untouched but its keeper has new content. Deleting the copy
    // would have removed the last file that still held "same".
    EXPECT_EQ(read_file(temp.path() / "old.txt"), row.old_content);
    EXPECT_EQ(read_file(temp.path() / "keep.txt"), row.keep_content);
  }
}

TEST(DuplicateReport, NeverReplacesAnEarlierReportAndStaysPrivate) {
  TempSupportRoot support;
  ScopedTempDir temp;
  put(temp.path() / "a/x.txt", "dup");
  put(temp.path() / "b/x.txt", "dup");
  const fs::path reports = support.path() / "duplicate-reports";
  // Earlier reports under every name this run could pick for a long while.
  const int64_t start = now_seconds();
  std::map<std::string, std::string> earlier;
  // Covers the names for 122 seconds, from one second before the start, so the run cannot find a
  // free name by simply waiting for the clock. It has to form another one without writing over any
  // of these.
  for (int64_t s = start - 1; s <= start + 120; ++s) {
    const std::string name = "duplicate-report-" + std::to_string(s) + ".txt";
    put(reports / name, "earlier report " + std::to_string(s));
    earlier[name] = "earlier report " + std::to_string(s);
  }

  RunResult result = run(request_for({temp.path()}, {{"action", "report"}}));
  ASSERT_TRUE(result.ok) << result.message;
  const fs::path written(result.output_path);
  EXPECT_EQ(written.parent_path(), reports);
  EXPECT_EQ(earlier.count(written.filename().string()), 0u) << written;
  EXPECT_TRUE(read_file(written).starts_with("Quarrendel Duplicate File Finder Report\n"));
  struct stat st {};
  ASSERT_EQ(::stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the report lists names from folders that may be private";
  auto after = snapshot(reports);
  // With the new report taken out, the rest must equal what was written before, content included,
  // so an earlier report that was shortened or replaced would show.
  after.erase(written.filename().string());
  EXPECT_EQ(after, earlier);
}

TEST(DuplicatePlan, EveryTargetRefusedIsNoSuccess) {
  struct Row {
    std::vector<std::string> targets;
    bool ok;
    std::string message;
    std::string summary;
    const char* why;
  } rows[] = {
      {{"gone.txt", "edited.txt"}, false,
       "No duplicate file could be removed: gone.txt (file not found); edited.txt (changed since the scan).",
       "No duplicate file was removed. 2 file(s) could not be processed.", "nothing could be done"},
      {{"gone.txt", "copy.txt"}, true, "Some duplicate files could not be removed.",
       "1 duplicate file(s) removed. 1 file(s) could not be processed.", "one of two was done: a partial run"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir temp;
    const fs::path t = temp.path();
    put(t / "keep.txt", "same");
    put(t / "copy.txt", "same");
    // The same length as the keeper and other bytes, so it is the reading of the content that
    // refuses it, not the size.
    put(t / "edited.txt", "SAME");
    std::vector<std::string> targets;
    for (const std::string& name : row.targets) targets.push_back((t / name).string());
    RunResult result = run(request_for(
        {t}, {{"action", "delete"}, {"apply_plan_json", plan_json({{(t / "keep.txt").string(), targets}})}}));
    EXPECT_EQ(result.ok, row.ok);
    // In both rows partial agrees with ok: nothing done is a failure and not a partial success,
    // while one of two done is a success marked as partial.
    EXPECT_EQ(result.partial, row.ok) << "a run that went through with a copy left is partial";
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.summary, row.summary);
    // gone.txt is refused in both rows, and edited.txt joins it in the row that fails, which gives
    // one name or two.
    EXPECT_EQ(result.skipped_file_names.size(), 1u + (row.ok ? 0u : 1u));
    ASSERT_TRUE(result.duplicate_finder.has_value()) << "the record still tells what was refused";
    EXPECT_EQ(read_file(t / "edited.txt"), "SAME");
    EXPECT_EQ(read_file(t / "keep.txt"), "same");
  }
}

TEST(DuplicateJob, DeleteStandsWhenItsActivityRecordCannotBeWritten) {
  ScopedTempDir temp;
  put(temp.path() / "tree/keep.txt", "same", 300);
  put(temp.path() / "tree/copy.txt", "same", 100);
  // The support folder is a file, so the activity log cannot be written.
  put(temp.path() / "support", "not a folder");
  // Points the support folder at a plain file, so no record can be written below it. The deletion
  // has already happened by then and cannot be taken back, so the job must not claim to have
  // failed.
  ScopedEnv env("QUARRENDEL_ACTIVITY_DIR", (temp.path() / "support").string());

  // The job manager gets the real run table, so this covers the way from starting a job through
  // the run to the event the page receives.
  job_manager::JobManagerState state(tools::run::execute_run);
  test_support::RecordingEventSink sink;
  job_manager::StartJobRequest request;
  request.tool_id = "duplicate_file_finder";
  request.inputs = {(temp.path() / "tree").string()};
  request.options = {{"action", "delete"},
                     {"apply_plan_json", plan_json({{(temp.path() / "tree/keep.txt").string(),
                                                     {(temp.path() / "tree/copy.txt").string()}}})}};
  ASSERT_TRUE(job_manager::start_job(state, sink, request).ok());
  // Starting the job does not mean that it is done, so the test waits for the completion event,
  // with a limit of 60 seconds, before it looks at the disk.
  ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(60)));
  const util::Json complete = sink.payloads("job-complete").front();
  EXPECT_EQ(complete["state"], "finished");
  EXPECT_EQ(complete["result"]["ok"], true);
  EXPECT_EQ(complete["result"]["summary"], "Cleanup complete. 1 duplicate file(s) removed.");
  EXPECT_FALSE(fs::exists(temp.path() / "tree/copy.txt"));
  // The file standing in the support folder's place must not be replaced in an attempt to write
  // the record.
  EXPECT_EQ(read_file(temp.path() / "support"), "not a folder");
}

}  // namespace

// ------------------------------------------------------------------ hard links, deep trees, swapped folders

TEST(DuplicateLinks, NamesOfOneFileStayInSightAndFreeSpaceOnlyTogether) {
  ScopedTempDir temp;
  const fs::path a = temp.path() / "a";
  const fs::path b = temp.path() / "b";
  const std::string bytes(35'000, 'x');
  // Three names for two files of 35,000 bytes: a/f and b/f-link are the older file, b/f-copy is
  // the newer one and will be kept.
  put(a / "f", bytes, 100);
  fs::create_directories(b);
  fs::create_hard_link(a / "f", b / "f-link");
  put(b / "f-copy", bytes, 300);

  RunResult scan = run(request_for({a, b}, {{"action", "scan"}}));
  ASSERT_TRUE(scan.ok) << scan.message;
  ASSERT_EQ(scan.duplicate_finder->scan_groups.size(), 1u);
  std::vector<std::string> shown;
  for (const auto& entry : scan.duplicate_finder->scan_groups[0].files) shown.push_back(entry.path);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{(a / "f").string(), (b / "f-copy").string(), (b / "f-link").string()}));
  // Each entry says which file it is: the two names of one file share an id
  // and tell how many names the file has.
  std::map<std::string, std::pair<std::string, int32_t>> identity;
  for (const auto& entry : scan.duplicate_finder->scan_groups[0].files)
    identity[entry.path] = {entry.file_id, entry.link_count};
  // References into a std::map stay valid while later lookups add entries, so linked_id can be
  // used after the next uses of identity.
  const auto& [linked_id, links] = identity[(a / "f").string()];
  EXPECT_FALSE(linked_id.empty());
  EXPECT_EQ(links, 2);
  EXPECT_EQ(identity[(b / "f-link").string()], identity[(a / "f").string()]);
  EXPECT_NE(identity[(b / "f-copy").string()].first, linked_id);
  EXPECT_EQ(identity[(b / "f-copy").string()].second, 1);
  // The newest copy stays; both names of the older one must go to free it.
  // They are one extra copy, however many names it has.
  EXPECT_EQ(scan.duplicate_finder->bytes_reclaimable, 35'000);
  EXPECT_EQ(scan.duplicate_finder->duplicate_files_affected, 1);

  // A name outside the walked folders keeps the data: nothing to reclaim.
  fs::create_directories(temp.path() / "elsewhere");
  fs::create_hard_link(a / "f", temp.path() / "elsewhere" / "f-third");
  // The file now has three names and the scan sees two of them. Removing both would leave the data
  // in place through the third, so the figure drops from 35,000 to 0.
  EXPECT_EQ(run(request_for({a, b}, {{"action", "scan"}})).duplicate_finder->bytes_reclaimable, 0);
  fs::remove(temp.path() / "elsewhere" / "f-third");

  // From here on a report is written, so the support folder is replaced by a temporary one.
  TempSupportRoot support;
  RunResult reported = run(request_for({a, b}, {{"action", "report"}}));
  ASSERT_TRUE(reported.ok) << reported.message;
  const std::string report = read_file(reported.output_path);
  EXPECT_NE(report.find("  Keep: " + (b / "f-copy").string() + "\n"), std::string::npos) << report;
  // Both names of the linked file are listed as duplicates. Leaving one out would hide that it has
  // to go too before any space is freed.
  EXPECT_NE(report.find("  Duplicate: " + (a / "f").string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  Duplicate: " + (b / "f-link").string() + "\n"), std::string::npos) << report;

  RunResult deleted = run(request_for({a, b}, {{"action", "delete"}}));
  ASSERT_TRUE(deleted.ok) << deleted.message;
  EXPECT_EQ(deleted.output_count, 1) << "one file with two names";
  EXPECT_EQ(deleted.duplicate_finder->duplicate_files_affected, 1);
  // Files and names are counted apart: one file was removed, under two names.
  EXPECT_EQ(deleted.duplicate_finder->duplicate_names_affected, 2) << "both names went";
  EXPECT_EQ(deleted.bytes_before, 35'000);
  ASSERT_EQ(deleted.duplicate_finder->duplicate_groups.size(), 1u);
  EXPECT_EQ(deleted.duplicate_finder->duplicate_groups[0].keeper, (b / "f-copy").string());
  EXPECT_FALSE(fs::exists(a / "f"));
  EXPECT_FALSE(fs::exists(b / "f-link"));
  EXPECT_EQ(read_file(b / "f-copy"), bytes);
}

TEST(DuplicateLinks, APlanRemovingOneNameOfAKeptFileFreesNothing) {
  ScopedTempDir temp;
  const fs::path t = temp.path();
  const std::string bytes(35'000, 'x');
  put(t / "a/f", bytes);
  // a/f and b/f-link are one file, as are c/other and c/other-link, while b/f-copy and c/one are
  // files of their own. All hold the same bytes, so the plans pass the content check.
  fs::create_directories(t / "b");
  fs::create_hard_link(t / "a/f", t / "b/f-link");
  put(t / "b/f-copy", bytes);
  put(t / "c/one", bytes);
  put(t / "c/other", bytes);
  fs::create_hard_link(t / "c/other", t / "c/other-link");

  struct Row {
    std::string keeper;
    std::vector<std::string> targets;
    int64_t freed;
    int32_t files;  // the names of one file count once
    int32_t names;  // and each name as a name
    const char* why;
  };
  const Row rows[] = {
      {"b/f-copy", {"b/f-link"}, 0, 1, 1, "a/f still holds what the link held"},
      {"c/one", {"c/other", "c/other-link"}, 35'000, 1, 2, "the second name's removal frees the data"},
  };
  // The rows work on one tree in turn. They name different files, so what the first removes does
  // not affect the second.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> targets;
    for (const auto& target : row.targets) targets.push_back((t / target).string());
    RunResult result = run(request_for(
        {t}, {{"action", "delete"}, {"apply_plan_json", plan_json({{(t / row.keeper).string(), targets}})}}));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.output_count, row.files);
    EXPECT_EQ(result.duplicate_finder->duplicate_files_affected, row.files);
    EXPECT_EQ(result.duplicate_finder->duplicate_names_affected, row.names);
    // Space counts as freed when the last name of a file goes. In the first row one of two names
    // remains and the figure is 0; in the second the two removals together give 35,000, not twice
    // that.
    EXPECT_EQ(result.bytes_before, row.freed);
    EXPECT_EQ(result.duplicate_finder->bytes_reclaimable, row.freed);
  }
  // The removed link shared its data with this name, which has to read as before.
  EXPECT_EQ(read_file(t / "a/f"), bytes);
}

TEST(DuplicateLinks, AMovedFileCountsOnceWhateverNumberOfItsNamesThePlanHolds) {
  ScopedTempDir temp;
  const fs::path t = temp.path();
  const std::string bytes(35'000, 'x');
  put(t / "in/a/f", bytes, 100);
  fs::create_directories(t / "in/b");
  fs::create_hard_link(t / "in/a/f", t / "in/b/f-link");
  put(t / "in/b/f-copy", bytes, 300);
  fs::create_directories(t / "out");
  RunResult moved = run(request_for(
      {t / "in"}, {{"action", "move"}, {"move_folder", (t / "out").string()},
                   {"apply_plan_json", plan_json({{(t / "in/b/f-copy").string(),
                                                   {(t / "in/a/f").string(), (t / "in/b/f-link").string()}}})}}));
  ASSERT_TRUE(moved.ok) << moved.message;
  // The plan lists both names of one file, and both leave their folders. The file and its 35,000
  // bytes still count once, as they do when deleting; only the figure afterwards differs, since a
  // move frees nothing.
  EXPECT_EQ(moved.output_count, 1);
  EXPECT_EQ(moved.duplicate_finder->duplicate_files_affected, 1);
  EXPECT_EQ(moved.duplicate_finder->duplicate_names_affected, 2);
  EXPECT_EQ(moved.bytes_before, 35'000);
  EXPECT_EQ(moved.bytes_after, 35'000);
  EXPECT_FALSE(fs::exists(t / "in/a/f"));
  EXPECT_FALSE(fs::exists(t / "in/b/f-link"));
}

/// A chain of `levels` folders "d" below `root`, made and removed one level at
/// a time through descriptors (no path grows with the depth), with a file "f"
/// in each folder level that `files` names.
class DeepTree {
 public:
  // Each folder is opened from the descriptor of its parent, and the parent is then closed, so two
  // descriptors are enough at any depth. By path it would fail: 5,000 levels of "/d" come to
  // 10,000 characters, more than Linux accepts in one path.
  DeepTree(const fs::path& root, int levels, const std::map<int, std::string>& files) : root_(root) {
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= levels && at >= 0; ++level) {
      ::mkdirat(at, "d", 0755);
      const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
      // Remembers how far the chain goes, so the destructor knows how many levels to go down and
      // remove again.
      made_ = level;
      if (auto file = files.find(level); file != files.end()) write_at(at, file->second);
    }
    if (at >= 0) ::close(at);
  }
  ~DeepTree() {
    // Down to the deepest folder once, then up through "..", removing each
    // level on the way.
    int at = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= made_ && at >= 0; ++level) {
      const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
    }
    // A folder can be removed only when it is empty, and only from its parent. So the file goes
    // first, then the way leads up through "..", and from there the folder just left is removed.
    for (int level = made_; level >= 1 && at >= 0; --level) {
      ::unlinkat(at, "f", 0);
      const int parent = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = parent;
      if (at >= 0) ::unlinkat(at, "d", AT_REMOVEDIR);
    }
    if (at >= 0) ::close(at);
  }
 private:
  static void write_at(int folder, const std::string& content) {
    // O_TRUNC and the fixed name mean one file per folder level. When it cannot be opened nothing
    // is written, and the test would then miss that level in its list.
    const int fd = ::openat(folder, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = ::write(fd, content.data(), content.size());
    (void)written;
    ::close(fd);
  }
  fs::path root_;
  int made_ = 0;
};

TEST(DuplicateScan, DeepTreeIsWalkedToItsLimitAndTheRestCounted) {
  ScopedTempDir temp;
  const fs::path root = temp.path() / "root";
  put(root / "f", "deep copy");
  // The file in folder level L lies at level L + 1 below the root.
  ScopedDescriptorLimit limit(open_descriptors() + 24);
  // Folders 3999 and 4095 put their files on levels 4000 and 4096, the last one allowed. The file
  // in folder 4096 is one level too deep, and the one in folder 4999 lies far below the point
  // where the walk stops.
  DeepTree tree(root, 5000, {{3999, "deep copy"}, {4095, "deep copy"}, {4096, "deep copy"}, {4999, "deep copy"}});
  for (const char* method : {"size", "content_hash"}) {
    SCOPED_TRACE(method);
    const DuplicateFinderAnalysis analysis = analyze(request_for({root}, {{"compare_method", method}}));
    ASSERT_TRUE(analysis.failed_folders.empty()) << util::join(analysis.failed_folders, "; ");
    EXPECT_TRUE(analysis.failed_files.empty()) << (analysis.failed_files.empty() ? "" : analysis.failed_files[0]);
    ASSERT_EQ(analysis.groups.size(), 1u);
    std::vector<std::size_t> levels;
    // The level is the number of slashes beyond those in the root's own path, so root/f is on
    // level 1 and a file in the first folder d on level 2.
    for (const auto& file : analysis.groups[0].files)
      levels.push_back(static_cast<std::size_t>(std::count(file.path.begin(), file.path.end(), '/')) -
                       static_cast<std::size_t>(std::count(root.native().begin(), root.native().end(), '/')));
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (std::vector<std::size_t>{1, 4000, 4096}));
    // Level 4097 holds the file of folder 4096 and folder 4097 itself.
    EXPECT_EQ(analysis.deep_entries_skipped, 2u);
  }
  RunResult scan = run(request_for({root}, {{"action", "scan"}}));
  EXPECT_NE(scan.summary.find(" 2 item(s) more than 4096 folder levels deep were skipped."), std::string::npos)
      << scan.summary;
  // The page reads the count from the result, and the scan is marked as not whole.
  EXPECT_EQ(scan.duplicate_finder->too_deep_count, 2);
  EXPECT_TRUE(scan.partial);
}

TEST(DuplicatePlan, FolderSwappedForALinkSinceTheScanLeadsNowhere) {
  ScopedTempDir temp;
  const fs::path root = temp.path() / "scanned";
  const fs::path outside = temp.path() / "outside";
  put(root / "keep.txt", "same bytes", 300);
  put(root / "sub/copy.txt", "same bytes", 100);
  // The outside file has the same name, bytes and time as the scanned copy, so once the link is in
  // place no check of the file itself would tell the two apart.
  put(outside / "copy.txt", "same bytes", 100);
  RunResult scan = run(request_for({root}, {{"action", "scan"}}));
  ASSERT_EQ(scan.duplicate_finder->scan_groups.size(), 1u);

  fs::remove_all(root / "sub");
  // The planned path scanned/sub/copy.txt now leads through the link to a file that was not part
  // of the scan. Only looking at each folder on the way reveals it.
  fs::create_directory_symlink(outside, root / "sub");
  for (const char* action : {"delete", "move"}) {
    SCOPED_TRACE(action);
    fs::create_directories(temp.path() / "moved");
    RunResult result = run(request_for(
        {root}, {{"action", action},
                 {"move_folder", (temp.path() / "moved").string()},
                 {"apply_plan_json", plan_json({{(root / "keep.txt").string(), {(root / "sub/copy.txt").string()}}})}}));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(skipped_with_reasons(result),
              (std::vector<std::string>{"copy.txt: A folder on its way is now a link, so it was not followed."}));
    // The message uses the word for the action that was asked for, "moved" or "removed", and the
    // short phrase instead of the full sentence.
    EXPECT_EQ(result.message, "No duplicate file could be " + std::string(std::string_view(action) == "move" ? "moved" : "removed") +
                                  ": copy.txt (a folder on its way is now a link).");
    EXPECT_EQ(result.bytes_before, 0);
    EXPECT_EQ(read_file(outside / "copy.txt"), "same bytes");
    EXPECT_TRUE(fs::is_empty(temp.path() / "moved"));
  }
}

TEST(DuplicatePlan, ATargetWhoseRemovalFailsIsNotCountedAsFreed) {
  ScopedTempDir temp;
  const fs::path t = temp.path();
  put(t / "keep.txt", "same bytes", 300);
  put(t / "copy.txt", "same bytes", 100);
  put(t / "pinned.txt", "same bytes", 100);
  // A file mounted over the target: it reads as a copy, but the kernel
  // refuses to remove a mount point.
  put(t / "cover", "same bytes", 100);
  // The mounted file has the same bytes as the keeper, so the target passes the content check and
  // the refusal comes only from the attempt to remove it.
  BindMount pinned(t / "cover", t / "pinned.txt");
  if (!pinned.mounted()) GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);

  // The target that fails is listed first, so the run has to go on after a refusal to reach
  // copy.txt.
  RunResult result = run(request_for(
      {t}, {{"action", "delete"},
            {"apply_plan_json",
             plan_json({{(t / "keep.txt").string(), {(t / "pinned.txt").string(), (t / "copy.txt").string()}}})}}));
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.partial);
  EXPECT_EQ(skipped_with_reasons(result), (std::vector<std::string>{"pinned.txt: It could not be deleted: " +
                                                                     util::system_error_text(EBUSY) + "."}))
      << "the kernel refuses to remove a mount point";
  EXPECT_EQ(result.output_count, 1);
  // "same bytes" is 10 bytes long, and one of the two targets went. Counting a target before its
  // removal had succeeded would give 20.
  EXPECT_EQ(result.bytes_before, 10);
  EXPECT_EQ(result.duplicate_finder->bytes_reclaimable, 10);
  EXPECT_FALSE(fs::exists(t / "copy.txt"));
}

// ------------------------------------------------------------------ as a user who cannot change every folder

namespace {

/// Three copies of one file, as an ordinary user meets them: the newest (kept)
/// and a second copy in the user's own folder, a third in a folder the user
/// may read but not change (another user's, mode 0555). Moves go to another
/// drive (a tmpfs of the user's). The support folder is the user's.
class StuckCopy {
 public:
  // The order matters. The files are written before the fixed folder loses its write permission,
  // and the drive is mounted before elsewhere is given to the user, so that the mounted drive
  // changes hands and not the folder hidden under it.
  StuckCopy() {
    put(mine() / "keep.bin", kBytes, 3000);
    put(mine() / "b-copy.bin", kBytes, 2000);
    put(fixed() / "c-copy.bin", kBytes, 1000);
    ::chmod(fixed().c_str(), 0555);
    fs::create_directories(elsewhere());
    drive_ = std::make_unique<mount_test::ScopedMount>(mount_test::Kind::tmpfs, fs::path(), elsewhere());
    // The fixed folder is left out of what is given away. Its contents can be read by the user, so
    // the copy is found and compared, but its name cannot be removed from there.
    ordinary_user::give(mine());
    ordinary_user::give(elsewhere());
    ordinary_user::give(support_.path());
  }

  static constexpr const char* kBytes = "the same bytes in every copy";
  const fs::path& root() const { return temp_.path(); }
  fs::path mine() const { return root() / "mine"; }
  fs::path fixed() const { return root() / "fixed"; }
  fs::path elsewhere() const { return root() / "elsewhere"; }
  const mount_test::ScopedMount& drive() const { return *drive_; }

  /// The job as the ordinary user runs it: with `plan`, the page's clean-up of
  /// the copies it names; without, a fresh scan acting on every copy.
  util::Json run(const std::string& action, const std::vector<fs::path>& plan) const {
    util::Json options = {{"compare_method", "content_hash"}, {"action", action},
                          {"move_folder", elsewhere().string()}};
    // Without targets the option is left out altogether, and the tool scans the folders and picks
    // the copies itself. The keeper is then keep.bin as well, since it has the newest time.
    if (!plan.empty()) {
      std::vector<std::string> targets;
      for (const fs::path& target : plan) targets.push_back(target.string());
      options["apply_plan_json"] = plan_json({{(mine() / "keep.bin").string(), targets}});
    }
    const util::Json request = {{"tool_id", "duplicate_file_finder"}, {"inputs", {root().string()}},
                                {"urls", util::Json::array()},        {"dry_run", false},
                                {"options", options}};
    // The job runs through the driver as the ordinary user, because the folder modes would not
    // hold back root. It has 300 seconds to complete.
    const std::optional<util::Json> complete =
        invoke_driver::run_job(request, std::chrono::seconds(300), invoke_driver::As::ordinary_user);
    // With no completed job there is a null value instead of an object. The tests check for an
    // object first, so a job that did not finish is told apart from one with a wrong result.
    return complete ? (*complete)["result"] : util::Json();
  }

 private:
  OpenTempDir temp_;
  TempSupportRoot support_;
  std::unique_ptr<mount_test::ScopedMount> drive_;  // undone before the folder goes
};

// Lists only what lies directly in the folder, under its exact name, so a leftover with a changed
// name or a temporary file would show as well.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(DuplicateAsAUser, ACopyThatCannotBeRemovedStaysNamedWithItsReasonAndTheRunIsPartial) {
  struct Row {
    const char* action;
    bool planned;
    const char* message;
    const char* reason;
    const char* why;
  };
  const Row rows[] = {
      {"delete", true, "Some duplicate files could not be removed.", "It could not be deleted: Permission denied.",
       "the page's clean-up"},
      {"delete", false, "Some duplicate files could not be removed.", "It could not be deleted: Permission denied.",
       "a fresh scan that deletes"},
      {"move", true, "Some duplicate files could not be moved.", "It could not be moved: Permission denied.",
       "the page's move to another drive"},
      {"move", false, "Some duplicate files could not be moved.", "It could not be moved: Permission denied.",
       "a fresh scan that moves to another drive"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Each row needs a tree of its own, since the run before has taken b-copy.bin away.
    StuckCopy copies;
    // A system that does not allow the mount skips the test. A mount that fails for another reason
    // is a failure, caught by the assertion that follows.
    if (copies.drive().not_permitted()) GTEST_SKIP() << copies.drive().why();
    ASSERT_TRUE(copies.drive().mounted()) << copies.drive().why();
    const fs::path stuck = copies.fixed() / "c-copy.bin";
    const fs::path movable = copies.mine() / "b-copy.bin";
    // With a plan both copies are named, the movable one first. Without one the scan finds the
    // same two, so the expectations below hold for all four rows.
    const util::Json result =
        copies.run(row.action, row.planned ? std::vector<fs::path>{movable, stuck} : std::vector<fs::path>{});
    ASSERT_TRUE(result.is_object());

    // The default is the opposite of what is expected, so a result in which the field is missing
    // fails the check instead of passing it.
    EXPECT_EQ(result.value("ok", false), true) << result.dump();
    EXPECT_EQ(result.value("partial", false), true) << "one copy stayed: no complete run";
    EXPECT_EQ(result.value("message", ""), row.message);
    EXPECT_EQ(result["skipped_file_names"], util::Json({"c-copy.bin"})) << "the name stays a name";
    EXPECT_EQ(result["skipped_reasons"], util::Json({row.reason}));
    EXPECT_EQ(result.value("output_count", -1), 1);
    const util::Json& group = result["duplicate_finder"]["duplicate_groups"].at(0);
    EXPECT_EQ(group["duplicates"], util::Json({movable.string()})) << "only the copy that went is listed as gone";
    const util::Json stayed = {{"path", stuck.string()}, {"reason", row.reason}};
    EXPECT_EQ(group["stayed"], util::Json::array({stayed})) << "the copy that stayed is named in its group, with why";

    EXPECT_EQ(read_file(stuck), StuckCopy::kBytes);
    EXPECT_FALSE(fs::exists(movable));
    EXPECT_EQ(read_file(copies.mine() / "keep.bin"), StuckCopy::kBytes);
    // Between two drives a move copies the file and then removes the original. For the stuck file
    // the removal is refused, and the copy must not remain, or the user would have one file more
    // than before.
    if (std::string_view(row.action) == "move") {
      EXPECT_EQ(names_in(copies.elsewhere()), std::vector<std::string>{"b-copy.bin"})
          << "no copy of the file that stayed is left in the move folder";
    }
    // The job has to leave one record in the activity log, with the same verdict as its result.
    // Each row has a fresh support folder, so exactly one is expected.
    auto records = state::activity::read_activity_records();
    ASSERT_TRUE(records.ok()) << records.error().message;
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->at(0).status, state::activity::ActivityStatus::Partial);
  }
}

TEST(DuplicateAsAUser, AMoveOfACopyThatCannotBeRemovedLeavesNoCopyBehindHoweverOftenItIsTried) {
  StuckCopy copies;
  if (copies.drive().not_permitted()) GTEST_SKIP() << copies.drive().why();
  ASSERT_TRUE(copies.drive().mounted()) << copies.drive().why();
  const fs::path stuck = copies.fixed() / "c-copy.bin";
  // Tried twice, because a copy left by the first attempt would take the name and the second would
  // add another under a new one. An empty folder after both shows that failed moves do not pile
  // up.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const util::Json result = copies.run("move", {stuck});
    ASSERT_TRUE(result.is_object());
    // Here the one target could not be moved, so the run fails outright, unlike the runs above in
    // which another copy went. The default of true makes a missing field fail the check.
    EXPECT_EQ(result.value("ok", true), false) << result.dump();
    EXPECT_EQ(result.value("message", ""), "No duplicate file could be moved: c-copy.bin (Permission denied).");
    EXPECT_EQ(result["skipped_reasons"], util::Json({"It could not be moved: Permission denied."}));
    EXPECT_EQ(read_file(stuck), StuckCopy::kBytes);
    EXPECT_EQ(names_in(copies.elsewhere()), std::vector<std::string>{}) << "a move that failed copied nothing";
  }
}
