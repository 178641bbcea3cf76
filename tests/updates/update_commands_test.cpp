// The update commands as the page reaches them through the command table.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/async_runtime.h"
#include "app/invoke_handler.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using invoke_handler::Answer;
using invoke_handler::CallContext;

// Calls one command of the production table and waits for its answer.
Answer call(const std::string& command, const std::string& args_json, CallContext context = {}) {
  auto answered = std::make_shared<std::promise<Answer>>();
  invoke_handler::default_dispatcher().dispatch(command, util::Json::parse(args_json), context,
                                                [answered](Answer a) { answered->set_value(std::move(a)); });
  auto future = answered->get_future();
  if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << command << " was never answered";
    return invoke_handler::failure("no answer");
  }
  return future.get();
}

std::string text(const Answer& answer) { return util::to_compact_json(invoke_handler::to_json(answer)); }

TEST(UpdateCommands, CheckUpdateComparesTheGivenManifestAndRejectsAMissingArgument) {
  EXPECT_EQ(text(call("check_update", R"({"manifestText":"[app]\nname=Quarrendel\nversion=1.2.0\n"})")),
            R"({"ok":true,"value":{"current_version":"1.2.0","latest_version":"1.2.0","update_available":false,"installer_path":null,)"
            R"("reached_site":true,"message":""}})");
  EXPECT_EQ(text(call("check_update", R"({"manifestText":"[app]\nversion=2.0.0\n"})")),
            R"({"ok":false,"error":"Manifest is missing [app] name."})");
  EXPECT_EQ(call("check_update", "{}").error,
            "invalid args `manifestText` for command `check_update`: command check_update missing required key manifestText");
}

TEST(UpdateCommands, GetUpdateLogPathMakesTheCacheFolderBelowHome) {
  test_support::ScopedTempDir home;
  test_support::ScopedEnv env("HOME", home.path().string());
  const fs::path log = home.path() / ".cache" / "quarrendel" / "quarrendel-update.log";
  EXPECT_EQ(text(call("get_update_log_path", "{}")), util::to_compact_json(util::Json{{"ok", true}, {"value", log.string()}}));
  EXPECT_TRUE(fs::is_directory(log.parent_path()));
}

TEST(UpdateCommands, AnInstallLinkOffTheSiteIsRefusedAndTheProgramKeepsRunning) {
  test_support::ScopedTempDir home;
  test_support::ScopedEnv env("HOME", home.path().string());
  async_runtime::AsyncRuntime runtime(2);
  bool exit_asked = false;
  CallContext context;
  context.runtime = &runtime;
  context.request_exit = [&](int) { exit_asked = true; };
  Answer answer = call("begin_install_update_command", R"({"installerUrl":"https://elsewhere.test/q.deb"})", context);
  EXPECT_EQ(text(answer), R"({"ok":false,"error":"This update link is not from the official Quarrendel download site."})");
  EXPECT_FALSE(exit_asked);
}

}  // namespace
