// Walks every command of the page's command list through the production
// dispatcher with arguments its body accepts, so a command that is missing
// from the table, or reads its arguments under other keys, shows up here.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/invoke_handler.h"
#include "core/async_runtime.h"
#include "jobs/job_manager.h"
#include "recording_event_sink.h"
#include "test_support.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using invoke_handler::Answer;
using test_support::ScopedEnv;

constexpr const char* kAnyAnswer = "*";

TEST(CommandTableWalk, EveryCommandOfTheListAnswersThroughTheDispatcher) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir work;
  test_support::ScopedTempDir empty_tools;
  // Nothing reaches the network, the real home or the desktop: helpers come
  // only from an empty folder, the set-up is skipped.
  ScopedEnv home("HOME", work.path().string());
  ScopedEnv cache("XDG_CACHE_HOME", (work.path() / "cache").string());
  ScopedEnv force("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::string("1"));
  ScopedEnv tools_dir("QUARRENDEL_TOOLS_DIR", empty_tools.path().string());
  ScopedEnv skip("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", std::string("1"));
  // Helpers that resolve to a bare name are looked up on the search path.
  ScopedEnv path("PATH", empty_tools.path().string());

  job_manager::JobManagerState jobs(tools::run::execute_run);
  test_support::RecordingEventSink events;
  async_runtime::AsyncRuntime runtime(2);
  const std::string missing = (work.path() / "gone").string();

  struct Row {
    const char* name;
    util::Json args;
    // null: a value; kAnyAnswer: a value or the body's error; else that error.
    const char* error = nullptr;
    // The two update commands that would reach the maker's site answer their
    // lost-worker text instead: without a runtime their body never runs.
    bool runtime = true;
  };
  const std::vector<Row> rows = {
      {"get_app_info", util::Json::object()},
      {"get_catalog_snapshot", util::Json::object()},
      {"get_bundled_catalog_text", util::Json::object()},
      {"get_helper_resolution", {{"name", "qpdf"}, {"bundleRoot", work.path().string()}}},
      {"prepare_bootstrap_plan", {{"request", {{"remote_catalog_text", nullptr}}}}},
      {"begin_bootstrap_download", {{"downloadId", "ffmpeg"}}, kAnyAnswer},
      {"append_bootstrap_download", {{"request", {{"download_id", "ffmpeg"}, {"chunk", {1, 2}}}}}, kAnyAnswer},
      {"install_bootstrap_artifact", {{"request", {{"download_id", "ffmpeg"}, {"kind", "binary"}}}}, kAnyAnswer},
      {"finalize_bootstrap", util::Json::object()},
      {"verify_helpers_ready", util::Json::object()},
      {"ensure_helpers_ready", util::Json::object()},
      {"list_helper_tools", util::Json::object()},
      {"get_preferences", util::Json::object()},
      {"save_preferences", {{"values", {{"theme", "dark"}}}}},
      {"get_activity_summary", util::Json::object()},
      {"get_audio_templates", util::Json::object()},
      {"get_video_templates", util::Json::object()},
      {"start_job", {{"request", {{"tool_id", "pdf_merge"}, {"inputs", util::Json::array()},
                                  {"urls", util::Json::array()}, {"dry_run", true}}}}},
      {"cancel_job", util::Json::object()},
      {"get_job_state", util::Json::object()},
      {"clear_job", util::Json::object()},
      {"run_cli", {{"args", {"mode=cli", "tool=pdf", "action=merge", "dry_run=true"}}}},
      {"dry_run_recipe", {{"contents", "version=1\n[run]\ntool=pdf_merge\n"}}},
      {"check_update", {{"manifestText", ""}}, kAnyAnswer},
      {"check_update_remote", util::Json::object(), "The update check was interrupted. Try again.", false},
      {"get_update_log_path", util::Json::object(), kAnyAnswer},
      {"begin_install_update_command", {{"installerUrl", ""}}, "The update install was interrupted. Try again.", false},
      {"scan_tool_input", {{"toolId", "pdf_merge"}, {"path", work.path().string()}}},
      {"stat_paths", {{"paths", {missing}}}},
      {"check_media_js_runtime", util::Json::object()},
      {"check_media_browser_cookies", {{"cookiesBrowser", "firefox"}}},  // yt-dlp is not ready
      {"detect_media_cookie_browsers", util::Json::object()},
      {"probe_video_dimensions_command", {{"path", missing}}, "Could not read video dimensions for that file."},
      {"reveal_path_in_folder", {{"path", missing}}, "Path no longer exists."},
      {"cleanup_disk_delete_file", {{"path", missing}}, "Path is not a file."},
      {"cleanup_disk_empty_folder", {{"path", missing}}, "Path is not a folder."},
      {"open_full_disk_access_settings", util::Json::object()},
  };
  ASSERT_EQ(rows.size(), 37u);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    invoke_handler::CallContext context;
    context.jobs = &jobs;
    context.events = &events;
    context.runtime = row.runtime ? &runtime : nullptr;
    auto answered = std::make_shared<std::promise<Answer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    const bool handled = invoke_handler::default_dispatcher().invoke_handler(
        row.name, row.args, context, [answered, count](Answer answer) {
          if (count->fetch_add(1) == 0) answered->set_value(std::move(answer));
        });
    ASSERT_TRUE(handled) << "not in the command table";
    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::minutes(5)), std::future_status::ready) << "never answered";
    const Answer answer = future.get();
    EXPECT_NE(answer.error.rfind("invalid args", 0), 0u) << "its arguments were not read: " << answer.error;
    if (!row.error) {
      EXPECT_TRUE(answer.ok) << answer.error;
    } else if (std::string(row.error) != kAnyAnswer) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.error, row.error);
    } else {
      EXPECT_TRUE(answer.ok || !answer.error.empty()) << "an error always carries its text";
    }
    // The job started above ends before the job commands that follow look at it.
    if (std::string(row.name) == "start_job") {
      ASSERT_TRUE(events.wait_for("job-complete", 1));
    }
  }
}

}  // namespace
