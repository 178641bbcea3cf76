/*
 * Runs the preferences, activity and template commands against a temporary support folder,
 * checking both what a command answers and the exact bytes it leaves on disk. The commands take no
 * path, so the fixture's folder has to be in place before the first call. Notices about damaged
 * files wait in one process-wide queue that the next preferences or activity read empties, so
 * tests that count them take the waiting ones first. Cases that need a file size limit or an
 * unprivileged user run in a forked child and send their outcome back as text.
 */
#include "state/commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "damaged_copies.h"
#include "state/activity.h"
#include "state/damaged_files.h"
#include "test_support.h"
#include "util/file_io.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;
using damaged_copies_test::damaged_copies_of;
using test_support::read_file;
using test_support::write_file;

// Tests append lines such as "theme=dark\n" to this text to get the expected file, which works
// because it ends in a line feed and "theme" sorts after "default_file_ordering".
constexpr const char* kDefaultFile = "# Quarrendel preferences (v1)\ndefault_file_ordering=filename_asc\n";

// GoogleTest builds a new fixture for each test, so files never carry over from one test to the
// next. The rows inside one test do share a folder and have to clean up between themselves. The
// path helpers only build names and create nothing.
class StateCommands : public ::testing::Test {
 protected:
  fs::path prefs() const { return root_.path() / "preferences-v1.txt"; }
  fs::path log() const { return root_.path() / "activity" / "activity-log-v1.tsv"; }
  test_support::TempSupportRoot root_;
};

// Reading is not free of side effects here: with no file present, the get writes the default file
// as well as answering its values.
TEST_F(StateCommands, GetPreferencesCreatesTheMissingFile) {
  auto snapshot = state::get_preferences();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->default_file_ordering, "filename_asc");
  EXPECT_EQ(snapshot->values, (Map{{"default_file_ordering", "filename_asc"}}));
  EXPECT_EQ(read_file(prefs()), kDefaultFile);
}

TEST_F(StateCommands, SaveMergesIntoTheStoredMapInKeyOrder) {
  ASSERT_TRUE(state::save_preferences({{"theme", "dark"}}));
  EXPECT_EQ(read_file(prefs()), std::string(kDefaultFile) + "theme=dark\n") << "created with the default first";

  // The new key lands between the two stored ones because entries are written in key order, not in
  // the order they were first saved. "theme" is replaced in its place, not added a second time.
  ASSERT_TRUE(state::save_preferences({{"favourites", "pdf_merge,audio_edit"}, {"theme", "light"}}));
  EXPECT_EQ(read_file(prefs()),
            "# Quarrendel preferences (v1)\n"
            "default_file_ordering=filename_asc\n"
            "favourites=pdf_merge,audio_edit\n"
            "theme=light\n");

  // An empty map means "change nothing", not "clear". The three keys left are
  // default_file_ordering, favourites and theme.
  ASSERT_TRUE(state::save_preferences({}));
  auto snapshot = state::get_preferences();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->values.size(), 3u) << "keys not given keep their values";
}

// Only keys are trimmed. White space in a value is data and has to survive the trip through the
// file, or a folder whose name ends in a space could no longer be found.
TEST_F(StateCommands, SavedValuesReadBackByteForByteUnderTrimmedKeys) {
  struct Row {
    std::string key;
    std::string value;
    std::string stored_key;
    const char* why;
  };
  // Row order matters: the plain "theme" row has to come before the padded one, so that "dark" is
  // seen to replace a stored "light". The last row also shows that a line is split at its first
  // "=" only.
  const Row rows[] = {
      {"folder", "  /data/my folder  ", "folder", "spaces around a folder are part of its name"},
      {"tab", "\tx\t", "tab", "tabs at both ends"},
      {"nbsp", "\u00a0wide\u3000", "nbsp", "Unicode white space at both ends"},
      {"blank", "   ", "blank", "a value of spaces only"},
      {"theme", "light", "theme", "a plain key first"},
      {"  theme  ", "dark", "theme", "the key is trimmed, so this replaces the earlier value"},
      {"eq", " = x = ", "eq", "a value holding = with spaces"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_TRUE(state::save_preferences({{row.key, row.value}}));
    auto snapshot = state::get_preferences();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->values.contains(row.stored_key));
    EXPECT_EQ(snapshot->values.at(row.stored_key), row.value);
    // The check applies only where trimming changes the key. For a key such as "tab" both names
    // are the same, and finding it in the map is right.
    EXPECT_FALSE(row.key != row.stored_key && snapshot->values.contains(row.key)) << "stored under the untrimmed key";
  }
}

TEST_F(StateCommands, EmptySaveStillWritesTheFile) {
  ASSERT_TRUE(state::save_preferences({}));
  EXPECT_EQ(read_file(prefs()), kDefaultFile);
}

// A key present with an empty value differs from a missing key: the default "filename_asc" must
// not be put in its place.
TEST_F(StateCommands, StoredEmptyFileOrderingStaysEmpty) {
  write_file(prefs(), "# Quarrendel preferences (v1)\ndefault_file_ordering=\n");
  auto snapshot = state::get_preferences();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->default_file_ordering, "");
}

TEST_F(StateCommands, CrlfFileReadsTheSameAndIsSavedWithLf) {
  write_file(prefs(), "# Quarrendel preferences (v1)\r\ndefault_file_ordering=size_desc\r\ntheme=dark\r\n");
  auto snapshot = state::get_preferences();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->values, (Map{{"default_file_ordering", "size_desc"}, {"theme", "dark"}}));
  // Even a save without entries rewrites the whole file, and that is what turns the CRLF line ends
  // into LF.
  ASSERT_TRUE(state::save_preferences({}));
  EXPECT_EQ(read_file(prefs()), "# Quarrendel preferences (v1)\ndefault_file_ordering=size_desc\ntheme=dark\n");
}

TEST_F(StateCommands, DamagedPreferencesAreKeptAsideAndTheAppGoesOnWithDefaults) {
  struct Row {
    std::string bytes;
    bool save_first;
    const char* why;
  };
  const Row rows[] = {
      {"# Quarrendel preferences (v1)\ntheme=caf\xe9\n", false, "one Latin-1 byte, read first"},
      {"# Quarrendel preferences (v1)\ntheme=caf\xe9\n", true, "one Latin-1 byte, saved first"},
      {"# Quarrendel preferences (v1)\ntheme=dark\nfavourites pdf_merge\n", false, "a line without \"=\""},
      {"\xef\xbb\xbf\xc0\xafk=v\n", false, "an overlong sequence"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // All rows use the same path, so the copies and notices of the row before have to go first.
    // Otherwise the counts of one below would also include them.
    for (const auto& copy : damaged_copies_of(prefs())) fs::remove(copy);
    (void)state::damaged_files::take_notices();
    write_file(prefs(), row.bytes);

    // When the save meets the damage first, it is the save that moves the old file aside and
    // starts again from the defaults. Its notice is not lost but comes with the get that follows.
    if (row.save_first) {
      ASSERT_TRUE(state::save_preferences({{"theme", "light"}}));
      EXPECT_EQ(read_file(prefs()), std::string(kDefaultFile) + "theme=light\n");
    }
    auto got = state::get_preferences();

    ASSERT_TRUE(got) << got.error().message;
    const auto copies = damaged_copies_of(prefs());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), row.bytes) << "the old file is kept byte for byte";
    ASSERT_EQ(got->notices.size(), 1u) << "the page is told";
    EXPECT_EQ(got->notices[0],
              "Your settings could not be read, so Quarrendel went back to its default settings and kept the old "
              "file as '" + copies[0].string() + "'.");
    if (row.save_first) {
      // Nothing is salvaged from the damaged file: "theme" is here only because the save supplied
      // it, and in the other branch it is gone although the old file had a theme line.
      EXPECT_EQ(got->values, (Map{{"default_file_ordering", "filename_asc"}, {"theme", "light"}}));
    } else {
      EXPECT_EQ(got->values, (Map{{"default_file_ordering", "filename_asc"}}));
      EXPECT_EQ(read_file(prefs()), kDefaultFile);
    }

    ASSERT_TRUE(state::save_preferences({{"theme", "dark"}})) << "the fresh file works";
    auto again = state::get_preferences();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->values.at("theme"), "dark");
    EXPECT_TRUE(again->notices.empty()) << "told only once";
    EXPECT_EQ(damaged_copies_of(prefs()), copies) << "no second copy";
    // With no notices the JSON leaves the member out altogether instead of carrying an empty list.
    EXPECT_EQ(util::to_compact_json(state::preferences::to_json(*again)).find("notices"), std::string::npos);
  }
}

TEST_F(StateCommands, TheNoticeGoesWithTheJson) {
  (void)state::damaged_files::take_notices();
  // The byte 0xFF cannot occur anywhere in UTF-8, so this file counts as damaged whatever the line
  // rules say.
  write_file(prefs(), "\xff");
  auto got = state::get_preferences();
  ASSERT_TRUE(got);
  const auto copies = damaged_copies_of(prefs());
  ASSERT_EQ(copies.size(), 1u);
  // The adjacent literals are joined before the path is added. The path goes in unescaped, so the
  // comparison holds only while the temporary folder's name has no character that JSON must
  // escape, such as a quote or a backslash.
  EXPECT_EQ(util::to_compact_json(state::preferences::to_json(*got)),
            R"({"default_file_ordering":"filename_asc","values":{"default_file_ordering":"filename_asc"},)"
            R"("notices":["Your settings could not be read, so Quarrendel went back to its default settings and )"
            R"(kept the old file as ')" + copies[0].string() + R"('."]})");
}

// The file has one "key=value" per line, so some entries would read back as something else. The
// first row's value would add a second default_file_ordering line, and key "x=y" with value "1"
// would be stored as "x=y=1" and come back as key "x" with value "y=1".
TEST_F(StateCommands, EntryThatWouldForgeALineIsRefusedAndNothingIsWritten) {
  struct Row {
    Map values;
    const char* error;
    const char* why;
  };
  const Row rows[] = {
      {{{"theme", "dark\ndefault_file_ordering=evil"}}, "Preference values cannot contain line breaks.", "LF value"},
      {{{"theme", "dark\rx"}}, "Preference values cannot contain line breaks.", "CR value"},
      {{{"a", "ok"}, {"theme\n", "x"}}, "Preference names cannot contain line breaks.", "one bad key spoils the lot"},
      {{{"x=y", "1"}}, "Preference names cannot contain \"=\".", "= in a key"},
      {{{"#theme", "1"}}, "Preference names cannot begin with \"#\" or \";\".", "commented key"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Each row is tried twice: with no file, where the refusal must come before the default file
    // is created, and then over a stored file, which must keep its bytes. Removing a file that is
    // not there is no error, so the first row needs no special case.
    fs::remove(prefs());
    auto saved = state::save_preferences(row.values);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, row.error);
    EXPECT_FALSE(fs::exists(prefs())) << "not even the default file is created";

    const std::string stored = std::string(kDefaultFile) + "theme=dark\n";
    write_file(prefs(), stored);
    EXPECT_FALSE(state::save_preferences(row.values));
    EXPECT_EQ(read_file(prefs()), stored);
  }
}

// A save must replace the file as a whole or not at all. If the new text were written straight
// over the old, the failure forced here would leave a truncated file.
TEST_F(StateCommands, SaveCutOffHalfWayKeepsWhatWasSaved) {
  const std::string stored = std::string(kDefaultFile) + "theme=dark\n";
  write_file(prefs(), stored);
  auto outcome = child_test::run_in_child([&] {
    // The stored text is 76 bytes, so the limit is 80. The new text holds a value of 8192 bytes
    // and is therefore cut off part of the way through. The limit is set in the child because it
    // would otherwise hold for every later test.
    child_test::limit_file_size(stored.size() + 4);
    auto saved = state::save_preferences({{"big", std::string(8192, 'x')}});
    return saved ? std::string("saved") : saved.error().message;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, util::system_error(EFBIG).message);
  EXPECT_EQ(read_file(prefs()), stored);
  for (const auto& entry : fs::directory_iterator(root_.path())) {
    // The lock file that keeps other windows' saves apart stays by design.
    if (entry.path().filename() == ".preferences-v1.txt.lock") continue;
    EXPECT_EQ(entry.path().filename(), "preferences-v1.txt") << "temporary file left: " << entry.path();
  }
}

// Permission bits do not stop root, so the child has to become another user before the 0600 file
// is really closed to it. When the tests do not run as root, changing the group normally fails and
// the test is skipped.
TEST_F(StateCommands, UnreadablePreferencesAnswerTheSystemsText) {
  const std::string stored = std::string(kDefaultFile) + "theme=dark\n";
  write_file(prefs(), stored);
  ::chmod(root_.path().c_str(), 0755);
  ::chmod(prefs().c_str(), 0600);
  auto outcome = child_test::run_in_child([] {
    if (!child_test::drop_to_nobody()) return std::string(child_test::kCannotDropPrivileges);
    auto got = state::get_preferences();
    auto saved = state::save_preferences({{"theme", "light"}});
    // Both outcomes travel in one string, parted by "|", because text is all the child can hand
    // back. A failed expectation inside the child would not be counted by the parent, so the
    // comparing is done out here.
    return (got ? std::string("read") : got.error().message) + "|" +
           (saved ? std::string("saved") : saved.error().message);
  });
  ASSERT_TRUE(outcome);
  if (*outcome == child_test::kCannotDropPrivileges) GTEST_SKIP() << "cannot run as an unprivileged user here";
  const std::string denied = util::system_error(EACCES).message;
  EXPECT_EQ(*outcome, denied + "|" + denied);
  EXPECT_EQ(read_file(prefs()), stored);
}

TEST_F(StateCommands, TwentyProcessesSavingAndAppendingSideBySideLoseNothing) {
  // Like twenty windows on one support folder: each saves its own keys and
  // appends its own records, all at once.
  constexpr int kProcesses = 20;
  constexpr int kEach = 5;
  const std::string driver = test_support::test_program("state_writer").string();
  int start[2];
  // Close-on-exec matters: a writer that kept the write end open across exec would hold its own
  // pipe open and never see the end of input. The copy made by dup2 does not inherit the flag, so
  // standard input stays open in the writer.
  ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> writers;
  for (int i = 0; i < kProcesses; ++i) {
    const std::string index = std::to_string(i);
    const std::string count = std::to_string(kEach);
    const pid_t pid = ::fork();
    // execl returns only when it fails. The child then leaves at once with status 127, without
    // running the rest of the test, and the status check below reports it.
    if (pid == 0) {
      ::dup2(start[0], STDIN_FILENO);
      ::execl(driver.c_str(), driver.c_str(), index.c_str(), count.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  // Closing the pipe is the start signal for all of them at once.
  ::close(start[0]);
  ::close(start[1]);
  // Every writer has to be finished before the files are read, or an entry still on its way would
  // be reported as lost.
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid << " status " << status;
  }

  auto snapshot = state::get_preferences();
  ASSERT_TRUE(snapshot);
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records) << records.error().message;
  std::set<std::string> ids;
  for (const auto& record : *records) ids.insert(record.id);
  // Missing entries are gathered instead of failing at the first one, so the message shows the
  // whole pattern of a loss, for example every key of one writer.
  std::vector<std::string> lost;
  for (int i = 0; i < kProcesses; ++i) {
    for (int j = 0; j < kEach; ++j) {
      const std::string suffix = std::to_string(i) + "-" + std::to_string(j);
      if (!snapshot->values.contains("key-" + suffix)) lost.push_back("key-" + suffix);
      if (!ids.contains("record-" + suffix)) lost.push_back("record-" + suffix);
    }
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " lost: " << testing::PrintToString(lost);
  // The set of ids hides duplicates, so the number of records is checked as well: 20 writers with
  // 5 records each make exactly 100.
  EXPECT_EQ(records->size(), static_cast<std::size_t>(kProcesses * kEach)) << "no record written twice";
}

TEST_F(StateCommands, SavesFromSeveralThreadsKeepEveryKey) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(state::save_preferences({{"k" + std::to_string(t) + "_" + std::to_string(i), "v"}}));
    });
  // This reader races the savers while the preferences file does not exist yet. Its creation of
  // the default file must not wipe out a key that a saver has just stored.
  threads.emplace_back([] { EXPECT_TRUE(state::get_preferences()); });
  for (auto& th : threads) th.join();
  auto snapshot = state::get_preferences();
  ASSERT_TRUE(snapshot);
  // Eight threads with five keys each make 40, and default_file_ordering is the one more.
  EXPECT_EQ(snapshot->values.size(), 41u);
}

TEST_F(StateCommands, ActivitySummaryShowsTheTenMostRecent) {
  std::string text;
  for (int i = 1; i <= 12; ++i) {
    // Only the id is set. The count of 12 successful runs at the end relies on a default record
    // being counted as a success.
    state::activity::ActivityRecord r;
    r.id = "job-" + std::to_string(i);
    text += state::activity::encode_activity_record(r);
  }
  write_file(log(), text);
  auto summary = state::get_activity_summary();
  ASSERT_TRUE(summary);
  // The list is cut to the last ten of twelve and stays in log order, so it runs from job-3 to
  // job-12. The statistics still cover all twelve.
  ASSERT_EQ(summary->recent_records.size(), 10u);
  EXPECT_EQ(summary->recent_records.front().id, "job-3");
  EXPECT_EQ(summary->recent_records.back().id, "job-12");
  EXPECT_EQ(summary->stats.successful_runs, 12);
}

TEST_F(StateCommands, ADamagedActivityLogIsKeptAsideAndTheSummaryTellsOnce) {
  // A valid line stands before the bad one in each row. The empty list expected later shows that
  // one bad line sets the whole log aside, with no attempt to keep its good part.
  const std::string good = state::activity::encode_activity_record(state::activity::ActivityRecord{});
  struct Row {
    std::string bytes;
    const char* why;
  };
  const Row rows[] = {
      {good + "1\tjob-1\tpdf_merge\tsuccess\tCombine PDFs\t\xff\t1\t2\t1\t1\t1\t0\t0\t\t\t\n", "a bad byte"},
      {good + "1\tjob-2\tpdf_merge\tsuccess\tCombine PDFs\n", "a line cut short"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const auto& copy : damaged_copies_of(log())) fs::remove(copy);
    (void)state::damaged_files::take_notices();
    write_file(log(), row.bytes);

    auto summary = state::get_activity_summary();

    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_TRUE(summary->recent_records.empty()) << "a fresh log";
    const auto copies = damaged_copies_of(log());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), row.bytes);
    EXPECT_EQ(summary->notices, std::vector<std::string>{
                                    "Your activity history could not be read, so Quarrendel started a new one and "
                                    "kept the old file as '" + copies[0].string() + "'."});
    auto again = state::get_activity_summary();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->notices.empty());
    EXPECT_EQ(damaged_copies_of(log()), copies);
    // Preferences and activity draw from the same queue, so a notice the summary has taken must
    // not turn up again on the settings side.
    auto preferences = state::get_preferences();
    ASSERT_TRUE(preferences);
    EXPECT_TRUE(preferences->notices.empty()) << "the notice was handed over already";
  }
}

// An append has no place in its answer for a notice, so it sets the damaged log aside, writes the
// record to the fresh one and leaves the notice queued.
TEST_F(StateCommands, ANoticeFromAnAppendWaitsForTheNextRead) {
  (void)state::damaged_files::take_notices();
  write_file(log(), "\xff\n");
  state::activity::ActivityRecord record;
  record.id = "job-after";
  ASSERT_TRUE(state::activity::append_activity_record(record));
  const auto copies = damaged_copies_of(log());
  ASSERT_EQ(copies.size(), 1u);

  auto preferences = state::get_preferences();
  ASSERT_TRUE(preferences);
  ASSERT_EQ(preferences->notices.size(), 1u) << "whichever read comes first hands it over";
  EXPECT_NE(preferences->notices[0].find(copies[0].string()), std::string::npos);
  auto summary = state::get_activity_summary();
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->notices.empty());
  ASSERT_EQ(summary->recent_records.size(), 1u);
  EXPECT_EQ(summary->recent_records[0].id, "job-after");
}

// Unlike the preferences, missing template files are not created by a read. The built-in templates
// are answered and the folder stays absent.
TEST_F(StateCommands, TemplatesWithoutFilesAreTheBuiltIns) {
  auto audio = state::get_audio_templates();
  auto video = state::get_video_templates();
  ASSERT_TRUE(audio);
  ASSERT_TRUE(video);
  EXPECT_EQ(*audio, state::templates::builtin_audio_templates());
  EXPECT_EQ(*video, state::templates::builtin_video_templates());
  EXPECT_FALSE(fs::exists(root_.path() / "templates")) << "template files are only read";
}

TEST_F(StateCommands, DamagedTemplateFilesAreKeptAsideAndFoldersInTheirPlaceAnswerTheSystemsText) {
  (void)state::damaged_files::take_notices();
  const fs::path audio_file = root_.path() / "templates" / "audio-edit-templates-v1.txt";
  const std::string bytes = "[[template]]\nname=\"Caf\xe9\"\n";
  write_file(audio_file, bytes);
  // A folder under the file's name makes the read itself fail. That is a system error and not
  // damaged content, so nothing may be moved aside and the error goes to the caller.
  fs::create_directories(root_.path() / "templates" / "video-edit-templates-v1.txt");

  auto audio = state::get_audio_templates();
  ASSERT_TRUE(audio) << audio.error().message;
  EXPECT_EQ(*audio, state::templates::builtin_audio_templates());
  const auto copies = damaged_copies_of(audio_file);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), bytes);
  // The fresh template file is empty, and an empty file reads as the built-in templates. The
  // second read therefore gives the same answer without making another copy.
  EXPECT_EQ(read_file(audio_file), "");
  auto again = state::get_audio_templates();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, state::templates::builtin_audio_templates());
  EXPECT_EQ(damaged_copies_of(audio_file), copies);
  // The template answer is only the templates, so the notice reaches the user through the next
  // summary or preferences read.
  auto summary = state::get_activity_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->notices, std::vector<std::string>{
                                  "Your audio edit templates could not be read, so Quarrendel shows its built-in "
                                  "templates and kept the old file as '" + copies[0].string() + "'."});

  auto video = state::get_video_templates();
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error().message, util::system_error(EISDIR).message);
  EXPECT_TRUE(fs::is_directory(root_.path() / "templates" / "video-edit-templates-v1.txt"));
}

}  // namespace
