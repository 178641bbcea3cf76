#include "state/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support.h"
#include "util/file_io.h"

namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;
using test_support::read_file;
using test_support::write_file;

constexpr const char* kDefaultFile = "# Quarrendel preferences (v1)\ndefault_file_ordering=filename_asc\n";

class StateCommands : public ::testing::Test {
 protected:
  fs::path prefs() const { return root_.path() / "preferences-v1.txt"; }
  fs::path log() const { return root_.path() / "activity" / "activity-log-v1.tsv"; }
  test_support::TempSupportRoot root_;
};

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

  ASSERT_TRUE(state::save_preferences({{"favourites", "pdf_merge,audio_edit"}, {"theme", "light"}}));
  EXPECT_EQ(read_file(prefs()),
            "# Quarrendel preferences (v1)\n"
            "default_file_ordering=filename_asc\n"
            "favourites=pdf_merge,audio_edit\n"
            "theme=light\n");

  ASSERT_TRUE(state::save_preferences({}));
  auto snapshot = state::get_preferences();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->values.size(), 3u) << "keys not given keep their values";
}

TEST_F(StateCommands, EmptySaveStillWritesTheFile) {
  ASSERT_TRUE(state::save_preferences({}));
  EXPECT_EQ(read_file(prefs()), kDefaultFile);
}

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
  ASSERT_TRUE(state::save_preferences({}));
  EXPECT_EQ(read_file(prefs()), "# Quarrendel preferences (v1)\ndefault_file_ordering=size_desc\ntheme=dark\n");
}

TEST_F(StateCommands, InvalidUtf8PreferencesFailBothCommandsAndStayByteIdentical) {
  const std::string bytes = "# Quarrendel preferences (v1)\ntheme=caf\xe9\n";
  write_file(prefs(), bytes);
  auto got = state::get_preferences();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, util::kInvalidUtf8Message);
  EXPECT_EQ(read_file(prefs()), bytes);

  auto saved = state::save_preferences({{"theme", "dark"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, util::kInvalidUtf8Message);
  EXPECT_EQ(read_file(prefs()), bytes);
}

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

TEST_F(StateCommands, SaveCutOffHalfWayKeepsWhatWasSaved) {
  const std::string stored = std::string(kDefaultFile) + "theme=dark\n";
  write_file(prefs(), stored);
  auto outcome = child_test::run_in_child([&] {
    child_test::limit_file_size(stored.size() + 4);
    auto saved = state::save_preferences({{"big", std::string(8192, 'x')}});
    return saved ? std::string("saved") : saved.error().message;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, util::system_error(EFBIG).message);
  EXPECT_EQ(read_file(prefs()), stored);
  for (const auto& entry : fs::directory_iterator(root_.path()))
    EXPECT_EQ(entry.path().filename(), "preferences-v1.txt") << "temporary file left: " << entry.path();
}

TEST_F(StateCommands, UnreadablePreferencesAnswerTheSystemsText) {
  const std::string stored = std::string(kDefaultFile) + "theme=dark\n";
  write_file(prefs(), stored);
  ::chmod(root_.path().c_str(), 0755);
  ::chmod(prefs().c_str(), 0600);
  auto outcome = child_test::run_in_child([] {
    if (!child_test::drop_to_nobody()) return std::string(child_test::kCannotDropPrivileges);
    auto got = state::get_preferences();
    auto saved = state::save_preferences({{"theme", "light"}});
    return (got ? std::string("read") : got.error().message) + "|" +
           (saved ? std::string("saved") : saved.error().message);
  });
  ASSERT_TRUE(outcome);
  if (*outcome == child_test::kCannotDropPrivileges) GTEST_SKIP() << "cannot run as an unprivileged user here";
  const std::string denied = util::system_error(EACCES).message;
  EXPECT_EQ(*outcome, denied + "|" + denied);
  EXPECT_EQ(read_file(prefs()), stored);
}

TEST_F(StateCommands, SavesFromSeveralThreadsKeepEveryKey) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(state::save_preferences({{"k" + std::to_string(t) + "_" + std::to_string(i), "v"}}));
    });
  threads.emplace_back([] { EXPECT_TRUE(state::get_preferences()); });
  for (auto& th : threads) th.join();
  auto snapshot = state::get_preferences();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->values.size(), 41u);
}

TEST_F(StateCommands, ActivitySummaryShowsTheTenMostRecent) {
  std::string text;
  for (int i = 1; i <= 12; ++i) {
    state::activity::ActivityRecord r;
    r.id = "job-" + std::to_string(i);
    text += state::activity::encode_activity_record(r);
  }
  write_file(log(), text);
  auto summary = state::get_activity_summary();
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->recent_records.size(), 10u);
  EXPECT_EQ(summary->recent_records.front().id, "job-3");
  EXPECT_EQ(summary->recent_records.back().id, "job-12");
  EXPECT_EQ(summary->stats.successful_runs, 12);
}

TEST_F(StateCommands, InvalidUtf8ActivityLogFailsTheSummary) {
  const std::string bytes = "1\tjob-1\tpdf_merge\tsuccess\tCombine PDFs\t\xff\t1\t2\t1\t1\t1\t0\t0\t\t\t\n";
  write_file(log(), bytes);
  auto summary = state::get_activity_summary();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, util::kInvalidUtf8Message);
  EXPECT_EQ(read_file(log()), bytes);
}

TEST_F(StateCommands, TemplatesWithoutFilesAreTheBuiltIns) {
  auto audio = state::get_audio_templates();
  auto video = state::get_video_templates();
  ASSERT_TRUE(audio);
  ASSERT_TRUE(video);
  EXPECT_EQ(*audio, state::templates::builtin_audio_templates());
  EXPECT_EQ(*video, state::templates::builtin_video_templates());
  EXPECT_FALSE(fs::exists(root_.path() / "templates")) << "template files are only read";
}

TEST_F(StateCommands, UnreadableTemplateFilesAnswerTheSystemsText) {
  const std::string bytes = "[[template]]\nname=\"Caf\xe9\"\n";
  write_file(root_.path() / "templates" / "audio-edit-templates-v1.txt", bytes);
  fs::create_directories(root_.path() / "templates" / "video-edit-templates-v1.txt");
  auto audio = state::get_audio_templates();
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().message, util::kInvalidUtf8Message);
  EXPECT_EQ(read_file(root_.path() / "templates" / "audio-edit-templates-v1.txt"), bytes);
  auto video = state::get_video_templates();
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error().message, util::system_error(EISDIR).message);
}

}  // namespace
