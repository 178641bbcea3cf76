/*
 * Exercises helper readiness and helper listing, both by calling the bootstrap functions directly
 * and by sending command names through the default dispatcher. Command tests build a runtime, put
 * its address in a call context and compare the compact JSON that comes back through a callback.
 * Tests that search for helpers first set up a temporary support root and, where the outcome
 * depends on it, an environment variable, because both must be in place before the call.
 */
#include "bootstrap/readiness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/async_runtime.h"
#include "bootstrap/probe.h"
#include "core/catalog.h"
#include "core/process.h"
#include "app/invoke_handler.h"
#include "recording_event_sink.h"
#include "test_support.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempSupportRoot;

// Turns the callback style of dispatch into a plain return value: the callback fills a promise and
// this thread waits on its future. The callback may run before get_future is called, since the
// promise keeps the value. A command that stays silent for 30 seconds yields "<no answer>", so a
// comparison fails instead of the test hanging.
std::string answer_of(const char* command, invoke_handler::CallContext context) {
  std::promise<invoke_handler::Answer> answered;
  invoke_handler::default_dispatcher().dispatch(command, util::Json::object(), context,
                                                [&](invoke_handler::Answer a) { answered.set_value(std::move(a)); });
  auto future = answered.get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no answer>";
  return util::to_compact_json(invoke_handler::to_json(future.get()));
}

TEST(Readiness, EntriesCarryNameResolvedAndPathInThatOrder) {
  bootstrap::BootstrapVerifyResult result{false, {{"ffmpeg", true, "/usr/bin/ffmpeg"}, {"yt-dlp", false, "yt-dlp"}}};
  // Compares whole text, so key order counts. Sorted keys would put path before resolved and fail
  // here.
  EXPECT_EQ(util::to_compact_json(bootstrap::to_json(result)),
            R"({"ok":false,"tools":[{"name":"ffmpeg","resolved":true,"path":"/usr/bin/ffmpeg"},)"
            R"({"name":"yt-dlp","resolved":false,"path":"yt-dlp"}]})");
}

// On x86_64 the built-in catalog names no download for this platform, so the
// set-up can provide nothing and readiness lists nothing.
TEST(Readiness, OnThisMachineTheListIsEmptyAndOk) {
  if (catalog::platform_arch() != "x86_64") GTEST_SKIP() << "the built-in catalog lists downloads on arm64";
  TempSupportRoot support;
  bootstrap::BootstrapVerifyResult result = bootstrap::verify_helpers_ready_blocking();
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.tools.empty());

  async_runtime::AsyncRuntime runtime(2);
  invoke_handler::CallContext context;
  context.runtime = &runtime;
  // The outer ok belongs to the answer envelope and the inner one to the readiness result, so a
  // command can succeed while reporting helpers that are not ready.
  EXPECT_EQ(answer_of("verify_helpers_ready", context), R"({"ok":true,"value":{"ok":true,"tools":[]}})");
}

TEST(Readiness, SetUpCommandThroughTheTableAnswersAtOnceWhenSkipped) {
  TempSupportRoot support;
  ScopedEnv skip("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", "1");
  async_runtime::AsyncRuntime runtime(2);
  test_support::RecordingEventSink events;
  invoke_handler::CallContext context;
  context.runtime = &runtime;
  context.events = &events;
  EXPECT_EQ(answer_of("ensure_helpers_ready", context), R"({"ok":true,"value":{"ok":true,"message":""}})");
  // A skipped set-up must stay silent: no event may have reached the sink by the time the answer
  // arrives.
  EXPECT_EQ(events.events().size(), 0u);
}

// Returns a pointer into the caller's list, valid while that list lives unchanged, or nullptr when
// no entry has the name. Callers assert on it before reading fields.
const bootstrap::HelperToolEntry* entry_named(const std::vector<bootstrap::HelperToolEntry>& list, const char* name) {
  for (const auto& entry : list)
    if (entry.name == name) return &entry;
  return nullptr;
}

TEST(HelperList, EveryCatalogHelperWithWhereItWasFoundAndItsVersion) {
  TempSupportRoot support;
  ScopedEnv no_override("QUARRENDEL_TOOLS_DIR", std::nullopt);
  const auto list = bootstrap::list_helper_tools_blocking();
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry.name);
  // Pins both the names and their order. A helper added to the list also changes the count of 7
  // expected in the last test.
  EXPECT_EQ(names, (std::vector<std::string>{"bun", "ffmpeg", "ffprobe", "gs", "pdfcpu", "qpdf", "yt-dlp"}));

  // Debian's ffmpeg, found on the search path, says its own version.
  const auto* ffmpeg = entry_named(list, "ffmpeg");
  ASSERT_NE(ffmpeg, nullptr);
  EXPECT_TRUE(ffmpeg->found);
  EXPECT_TRUE(std::filesystem::path(ffmpeg->path).is_absolute()) << ffmpeg->path;
  EXPECT_TRUE(std::filesystem::exists(ffmpeg->path)) << ffmpeg->path;
  // Runs the very file that was listed and parses its output with the probe's own parser, so the
  // test holds for whichever ffmpeg release is installed.
  auto asked = process::run_process_capture(process::ProcessRequest(ffmpeg->path).arg("-version"));
  ASSERT_TRUE(asked);
  EXPECT_EQ(ffmpeg->version, bootstrap::probe::parse_tool_version_from_stdout(asked->stdout));
  // Needed beside the comparison above, which would also pass if both versions were empty.
  EXPECT_FALSE(ffmpeg->version.empty());

  // bun is not installed here: not found, and no version is made up.
  const auto* bun = entry_named(list, "bun");
  ASSERT_NE(bun, nullptr);
  EXPECT_FALSE(bun->found);
  EXPECT_EQ(bun->path, "bun");
  EXPECT_EQ(bun->version, "");
}

TEST(HelperList, AVersionNobodyPrintedStaysUnknown_WithQpdfStandInThatPrintsNoVersion) {
  TempSupportRoot support;
  test_support::ScopedTempDir tools;
  test_support::write_file(tools.path() / "qpdf", "#!/bin/sh\necho 'no numbers here'\n");
  std::filesystem::permissions(tools.path() / "qpdf", std::filesystem::perms::owner_all);
  ScopedEnv override("QUARRENDEL_TOOLS_DIR", tools.path().string());
  const auto list = bootstrap::list_helper_tools_blocking();
  const auto* qpdf = entry_named(list, "qpdf");
  ASSERT_NE(qpdf, nullptr);
  // Being found and having a version are separate results: unusable version output leaves the
  // helper found, with an empty version.
  EXPECT_TRUE(qpdf->found);
  EXPECT_EQ(qpdf->path, (tools.path() / "qpdf").string());
  EXPECT_EQ(qpdf->version, "");
}

TEST(HelperList, AnswersAListThroughTheTable) {
  TempSupportRoot support;
  async_runtime::AsyncRuntime runtime(2);
  invoke_handler::CallContext context;
  context.runtime = &runtime;
  const util::Json answer = util::Json::parse(answer_of("list_helper_tools", context));
  ASSERT_EQ(answer["ok"], true);
  ASSERT_TRUE(answer["value"].is_array());
  ASSERT_EQ(answer["value"].size(), 7u);
  std::vector<std::string> keys;
  // Collects keys in iteration order. Sorted keys would begin with found, so this passes while
  // util::Json keeps insertion order.
  for (auto it = answer["value"][0].begin(); it != answer["value"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "found", "path", "version"}));
}

}  // namespace
