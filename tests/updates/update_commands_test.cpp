// The update commands as the page reaches them through the command table.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/async_runtime.h"
#include "app/invoke_handler.h"
#include "file_state.h"
#include "test_support.h"
#include "updates/app_update.h"

namespace {

namespace fs = std::filesystem;
using invoke_handler::Answer;
using invoke_handler::CallContext;

// Calls one command of the production table and waits for its answer.
Answer call(const std::string& command, const std::string& args_json, CallContext context = {}) {
  // Shared with the callback, so an answer that comes after the time limit still finds a living
  // promise, although this function has returned by then.
  auto answered = std::make_shared<std::promise<Answer>>();
  invoke_handler::default_dispatcher().dispatch(command, util::Json::parse(args_json), context,
                                                [answered](Answer a) { answered->set_value(std::move(a)); });
  auto future = answered->get_future();
  // Without a limit, a command that never answers would hang the whole test run. Here it fails
  // with its name, and the caller gets an ordinary failure to compare.
  if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << command << " was never answered";
    return invoke_handler::failure("no answer");
  }
  return future.get();
}

// Turns the whole answer into one line of JSON, so an expectation covers the order and presence of
// each field as well as the values.
std::string text(const Answer& answer) { return util::to_compact_json(invoke_handler::to_json(answer)); }

// The manifest's line breaks are JSON escapes inside a raw string; parsing the arguments turns
// them into real ones. Version 1.2.0 equals the running version, so no update is offered. The
// second manifest fails for its missing name although 2.0.0 would be newer, and the last call
// fails while its arguments are read, before there is a manifest to look at.
TEST(UpdateCommands, CheckUpdateComparesTheGivenManifestAndRejectsAMissingArgument) {
  EXPECT_EQ(text(call("check_update", R"({"manifestText":"[app]\nname=Quarrendel\nversion=1.2.0\n"})")),
            R"({"ok":true,"value":{"current_version":"1.2.0","latest_version":"1.2.0","update_available":false,"installer_path":null,)"
            R"("reached_site":true,"message":""}})");
  EXPECT_EQ(text(call("check_update", R"({"manifestText":"[app]\nversion=2.0.0\n"})")),
            R"({"ok":false,"error":"Manifest is missing [app] name."})");
  EXPECT_EQ(call("check_update", "{}").error,
            "invalid args `manifestText` for command `check_update`: command check_update missing required key manifestText");
}

TEST(UpdateCommands, GetUpdateLogPathNamesTheLogOnlyOnceOneWasWrittenInTheCacheFolder) {
  struct Row {
    std::optional<std::string> cache_home;  // XDG_CACHE_HOME below the test's folder; none: unset
    bool relative;                          // the value as given, not below the test's folder
    std::string log;                        // where the log lands, below the test's folder
    const char* why;
  };
  const Row rows[] = {
      {std::nullopt, false, "home/.cache/quarrendel/quarrendel-update.log", "no XDG_CACHE_HOME: .cache in the home folder"},
      {"cache", false, "cache/quarrendel/quarrendel-update.log", "XDG_CACHE_HOME names the cache folder"},
      {"  ", true, "home/.cache/quarrendel/quarrendel-update.log", "a blank XDG_CACHE_HOME counts as unset"},
      {"relative/cache", true, "home/.cache/quarrendel/quarrendel-update.log",
       "a relative XDG_CACHE_HOME names no folder and counts as unset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test_support::ScopedTempDir dir;
    fs::create_directories(dir.path() / "home");
    // The rows that fall back to the home folder write a real log, so HOME must point into the
    // temporary folder, or the log would land in the home of whoever runs the tests.
    test_support::ScopedEnv home("HOME", (dir.path() / "home").string());
    std::optional<std::string> cache_home = row.cache_home;
    // The temporary folder is known only now, so "cache" becomes an absolute path below it here.
    // The blank and the relative value go in exactly as the row gives them, and an empty optional
    // stays empty, for an unset variable.
    if (cache_home && !row.relative) cache_home = (dir.path() / *cache_home).string();
    test_support::ScopedEnv cache("XDG_CACHE_HOME", cache_home);

    // Offline, before any update step ran: nothing was logged, so no log is named.
    EXPECT_EQ(text(call("get_update_log_path", "{}")), R"({"ok":true,"value":null})");
    // Asking for the path must not create the cache folder or an empty log as a side effect.
    EXPECT_EQ(file_state_test::tree(dir.path()), std::vector<std::string>{}) << "asking made something";

    // Called directly, so a log comes into being without a download. The folders on the way to it
    // do not exist yet, so the call has to make them, and it ends the entry with a line break.
    app_update::append_update_log("[app_update] Downloading https://example.test/q.deb");
    const fs::path log = dir.path() / row.log;
    EXPECT_EQ(test_support::read_file(log), "[app_update] Downloading https://example.test/q.deb\n");
    // Built as JSON rather than typed out, because the path holds the temporary folder's name and
    // may need escaping.
    EXPECT_EQ(text(call("get_update_log_path", "{}")),
              util::to_compact_json(util::Json{{"ok", true}, {"value", log.string()}}));
  }
}

TEST(UpdateCommands, AnInstallLinkOffTheSiteIsRefusedAndTheProgramKeepsRunning) {
  test_support::ScopedTempDir home;
  test_support::ScopedEnv env("HOME", home.path().string());
  async_runtime::AsyncRuntime runtime(2);
  bool exit_asked = false;
  // The context holds a plain pointer to the runtime and a callback that refers to a local, so
  // both must live until the answer has come, which call waits for.
  CallContext context;
  context.runtime = &runtime;
  context.request_exit = [&](int) { exit_asked = true; };
  Answer answer = call("begin_install_update_command", R"({"installerUrl":"https://elsewhere.test/q.deb"})", context);
  EXPECT_EQ(text(answer), R"({"ok":false,"error":"This update link is not from the official Quarrendel download site."})");
  // The refusal has to come before anything asks the program to close; otherwise a rejected link
  // would still end the session.
  EXPECT_FALSE(exit_asked);
}

}  // namespace
