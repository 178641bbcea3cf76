#include "bootstrap/readiness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "core/async_runtime.h"
#include "core/catalog.h"
#include "app/invoke_handler.h"
#include "recording_event_sink.h"
#include "test_support.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempSupportRoot;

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
  EXPECT_EQ(events.events().size(), 0u);
}

}  // namespace
