// What a finished job leaves in the activity log, as the dashboard reads it:
// each job runs through the real command table in the `invoke` driver as an
// ordinary user, on real helpers, and the log is read back through
// `get_activity_summary`. The record is the result as it ended: a skipped
// file, or what the page's own walks left out of the files it sent, makes it
// partial, and the folder it opens holds every output.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "ordinary_user.h"
#include "pdf_fixtures.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/runtime/batch/batch.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using invoke_driver::As;
using util::Json;

class ActivityRecordOfAJob : public ::testing::Test {
 protected:
  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  /// The folders the job reads and writes, and the log's, made the ordinary
  /// user's own once the test has put its files there.
  void hand_over() const {
    ordinary_user::give(work_.path());
    ordinary_user::give(helpers_.support.path());
  }

  /// The finished job's snapshot.
  Json run_job(const Json& request) const {
    const auto complete = invoke_driver::run_job(request, std::chrono::seconds(900), As::ordinary_user);
    return complete ? *complete : Json();
  }

  /// The newest record of the log, as the dashboard gets it.
  Json newest_record() const {
    const invoke_driver::Printed printed =
        invoke_driver::run("get_activity_summary", Json::object(), work_.path(), std::chrono::seconds(120),
                           As::ordinary_user);
    const Json records = printed.answer.value("value", Json::object()).value("recent_records", Json::array());
    if (records.empty()) {
      ADD_FAILURE() << "no record: " << printed.text;
      return Json::object();
    }
    return records.back();
  }

  pdf_fixtures::RealHelperEnvironment helpers_;
  test_support::ScopedTempDir work_;
};

// The lock leaves a file that already asks for a password as it was: the run
// did not lock all it was given, so it is partial on the page's answer and in
// the record the dashboard shows.
TEST_F(ActivityRecordOfAJob, ALockThatSkippedAFileAlreadyProtectedIsPartialInItsAnswerAndItsRecord) {
  fs::create_directories(at("docs"));
  const fs::path plain = pdf_tool_fixtures::make_pages_pdf(at("docs/plain.pdf"), 1);
  const fs::path locked = at("docs/locked.pdf");
  pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("other").arg("other").arg("256")
                           .arg("--").arg(plain.string()).arg(locked.string()));
  hand_over();

  const Json complete = run_job({{"tool_id", "pdf_password"},
                                 {"inputs", {plain.string(), locked.string()}},
                                 {"urls", Json::array()},
                                 {"dry_run", false},
                                 {"password", "batch-secret"},
                                 {"options", {{"mode", "protect"}}}});
  ASSERT_EQ(complete.value("state", ""), "finished") << complete.dump();
  const Json& result = complete["result"];
  EXPECT_EQ(result["file_names"], Json::array({"plain.pdf"})) << result.dump();
  EXPECT_EQ(result["skipped_file_names"], Json::array({"locked.pdf"}));
  EXPECT_EQ(result["partial"], true) << "a skipped file leaves the run partial";
  EXPECT_EQ(pdf_tool_fixtures::page_count(plain, "batch-secret"), 1);

  const Json record = newest_record();
  EXPECT_EQ(record.value("tool", ""), "PdfPassword") << record.dump();
  EXPECT_EQ(record.value("status", ""), "Partial") << record.dump();
}

// Converted beside their inputs in two folders: the record opens the folder
// that holds both, and its line on the dashboard says they went to two.
TEST_F(ActivityRecordOfAJob, AConversionIntoTwoFoldersIsRecordedWithTheFolderThatHoldsBoth) {
  const fs::path one = video_fixtures::copy_to(video_fixtures::clips().with_sound, at("videos/trip/one.mp4"));
  const fs::path two = video_fixtures::copy_to(video_fixtures::clips().with_sound, at("videos/party/two.mp4"));
  hand_over();

  const Json complete = run_job({{"tool_id", "video_convert"},
                                 {"inputs", {one.string(), two.string()}},
                                 {"urls", Json::array()},
                                 {"dry_run", false},
                                 {"preset", "mp4_small_file"},
                                 {"options", {{"destination_mode", "in_place_suffix"}}}});
  ASSERT_EQ(complete.value("state", ""), "finished") << complete.dump();
  const Json& result = complete["result"];
  ASSERT_EQ(result["output_count"], 2) << result.dump();
  EXPECT_TRUE(fs::exists(at("videos/trip/one-converted.mp4")));
  EXPECT_TRUE(fs::exists(at("videos/party/two-converted.mp4")));
  const std::string folders = "Finished. Converted 2 video file(s) to MP4 and saved them in 2 folders inside '" +
                              at("videos").string() + "'.";
  EXPECT_EQ(result["output_root"], at("videos").string());
  EXPECT_EQ(result["summary"], folders);

  const Json record = newest_record();
  EXPECT_EQ(record.value("status", ""), "Success") << record.dump();
  EXPECT_EQ(record.value("action_path", ""), at("videos").string()) << record.dump();
  EXPECT_EQ(record.value("detail", ""), folders);
}

// The page sends the files its walks found, with what they left out; the
// job names those notes as its own walks' (once, when it met the same one)
// and is partial in its answer and its record.
TEST_F(ActivityRecordOfAJob, WhatThePagesWalksLeftOutIsNamedOnceAndRecordedAsPartial) {
  video_fixtures::copy_to(audio_fixtures::tones().wav, at("music/a.wav"));
  test_support::write_file(at("music/private/b.wav"), "unreadable to the user");
  hand_over();
  ::chmod(at("music/private").c_str(), 0);
  // What the page's input step got for the folder: the same walk the job makes.
  const invoke_driver::Printed scanned =
      invoke_driver::run("scan_tool_input", {{"toolId", "audio_convert"}, {"path", at("music").string()}},
                         work_.path(), std::chrono::seconds(120), As::ordinary_user);
  const Json walk_notes = scanned.answer.value("value", Json::object()).value("left_out", Json::array());
  ASSERT_EQ(walk_notes.size(), 1u) << scanned.text;
  ASSERT_EQ(walk_notes[0]["name"], "music/private");
  const Json deep = {{"name", "deeper"}, {"reason", "Files more than 4,096 folders down were left out."}};

  struct Row {
    Json inputs;
    Json left_out;
    Json skipped;
    const char* why;
  };
  const Row rows[] = {
      {Json::array({at("music/a.wav").string()}), Json::array({walk_notes[0], deep}),
       Json::array({"music/private", "deeper"}), "the files alone: every note the page sent is named"},
      {Json::array({at("music").string()}), Json::array({walk_notes[0], deep}), Json::array({"music/private", "deeper"}),
       "the folder itself: the note its own walk gave is not named twice"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::error_code ec;
    fs::remove(at("music/a-converted.mp3"), ec);
    const Json complete = run_job({{"tool_id", "audio_convert"},
                                   {"inputs", row.inputs},
                                   {"urls", Json::array()},
                                   {"dry_run", false},
                                   {"preset", "voice_notes_mp3"},
                                   {"left_out", row.left_out}});
    ASSERT_EQ(complete.value("state", ""), "finished") << complete.dump();
    const Json& result = complete["result"];
    EXPECT_EQ(result["file_names"], Json::array({"a-converted.mp3"})) << result.dump();
    EXPECT_EQ(result["skipped_file_names"], row.skipped);
    EXPECT_EQ(result["skipped_reasons"], Json::array({walk_notes[0]["reason"], deep["reason"]}));
    EXPECT_EQ(result["partial"], true);
    EXPECT_NE(result.value("message", "").find(tools::batch::kLeftOut), std::string::npos) << result.dump();

    const Json record = newest_record();
    EXPECT_EQ(record.value("status", ""), "Partial") << record.dump();
  }
  ::chmod(at("music/private").c_str(), 0700);
}

}  // namespace
