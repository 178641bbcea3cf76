/*
 * Checks the command dispatcher from the outside: a command name and JSON arguments go in, and one
 * Answer comes back through a callback. The table tests pin names, modes and argument keys. The
 * dispatcher tests then follow a call through name lookup, size check, argument reading, the body
 * and, for async commands, the pool with its lost-worker fallback. Tests that need a special body
 * build a Dispatcher from their own or a copied table, while the rest use the default one. The
 * last groups cover the folders reported by get_app_info and the page files embedded in the
 * program. Temporary folders and scoped environment variables keep file access away from the
 * user's own settings.
 */
#include "app/invoke_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_info.h"
#include "app/embedded_assets.h"
#include "bootstrap/progress.h"
#include "bootstrap/readiness.h"
#include "core/async_runtime.h"
#include "jobs/job_manager.h"
#include "recording_event_sink.h"
#include "test_support.h"
#include "tools/runtime/run/run.h"
#include "util/file_io.h"

namespace {

namespace fs = std::filesystem;
using invoke_handler::Answer;
using invoke_handler::CallContext;
using invoke_handler::CommandEntry;
using invoke_handler::CommandMode;
using invoke_handler::Dispatcher;
using test_support::ScopedEnv;
using test_support::TempSupportRoot;

// Runs one call and waits for its one answer (async answers come from the pool).
struct Outcome {
  // What the handler returned: false means the name is unknown, and then the other two fields keep
  // their defaults.
  bool handled = false;
  // How many times the callback ran, read after a short grace period. It stays 0 when the wait
  // timed out, so a test expecting 1 fails in that case too.
  int answers = 0;
  Answer answer;
};

// Goes through invoke_handler, not dispatch, so an unknown name shows up as handled == false
// instead of as an error answer. Leaving runtime null is fine for sync commands; an async command
// then answers its fallback. The context carries no jobs or event sink, so commands that need
// those build their own context.
Outcome call(const Dispatcher& dispatcher, const std::string& command, const std::string& args_json,
             async_runtime::AsyncRuntime* runtime = nullptr) {
  CallContext context;
  context.runtime = runtime;
  // The promise and the counter are shared with the callback, which holds its own references. An
  // answer that arrives after this function gave up waiting still writes to live objects and not
  // to a dead stack frame.
  auto answered = std::make_shared<std::promise<Answer>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  Outcome outcome;
  // An empty string stands for no arguments. It has to be caught here because parsing empty text
  // as JSON is an error.
  util::Json args = args_json.empty() ? util::Json::object() : util::Json::parse(args_json);
  outcome.handled = dispatcher.invoke_handler(command, args, context, [answered, count](Answer a) {
    // fetch_add returns the old count, so only the first answer sees 0 and fills the promise.
    // Setting a promise twice throws, so later answers are counted and otherwise dropped.
    if (count->fetch_add(1) == 0) answered->set_value(std::move(a));
  });
  // Returns before the wait, since a call that was not handled gets no answer and would otherwise
  // block for the full 30 seconds.
  if (!outcome.handled) return outcome;
  auto future = answered->get_future();
  // The limit turns a lost answer into a named test failure; a plain get() would hang the whole
  // test run.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << command << " was never answered";
    return outcome;
  }
  outcome.answer = future.get();
  // A second answer would have to come from the same pool task; give it a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  outcome.answers = count->load();
  return outcome;
}

// Tests compare this text as a whole, so key order counts as well as content: "ok" has to come
// before "value" or "error".
std::string answer_text(const Answer& answer) { return util::to_compact_json(invoke_handler::to_json(answer)); }

// The whole command list with each command's mode and argument keys.
struct TableRow {
  const char* name;
  CommandMode mode;
  std::vector<std::string> keys;
};
// The reference the real table is checked against. Row order matters, because the first table test
// walks both lists in step, and so does the order of keys inside a row, because the key lists are
// compared as vectors. A new command needs a row here, and the counts of 37 and 9 in the tests
// below have to follow.
const std::vector<TableRow>& expected_table() {
  static const std::vector<TableRow> rows = {
      {"get_app_info", CommandMode::sync, {}},
      {"get_catalog_snapshot", CommandMode::sync, {}},
      {"get_bundled_catalog_text", CommandMode::sync, {}},
      {"get_helper_resolution", CommandMode::sync, {"name", "bundleRoot"}},
      {"prepare_bootstrap_plan", CommandMode::sync, {"request"}},
      {"begin_bootstrap_download", CommandMode::sync, {"downloadId"}},
      {"append_bootstrap_download", CommandMode::sync, {"request"}},
      {"install_bootstrap_artifact", CommandMode::sync, {"request"}},
      {"finalize_bootstrap", CommandMode::sync, {}},
      {"verify_helpers_ready", CommandMode::async, {}},
      {"ensure_helpers_ready", CommandMode::async, {}},
      {"list_helper_tools", CommandMode::async, {}},
      {"get_preferences", CommandMode::sync, {}},
      {"save_preferences", CommandMode::sync, {"values"}},
      {"get_activity_summary", CommandMode::sync, {}},
      {"get_audio_templates", CommandMode::sync, {}},
      {"get_video_templates", CommandMode::sync, {}},
      {"start_job", CommandMode::sync, {"request"}},
      {"cancel_job", CommandMode::sync, {}},
      {"get_job_state", CommandMode::sync, {}},
      {"clear_job", CommandMode::sync, {}},
      {"run_cli", CommandMode::sync, {"args"}},
      {"dry_run_recipe", CommandMode::sync, {"contents"}},
      {"check_update", CommandMode::sync, {"manifestText"}},
      {"check_update_remote", CommandMode::async, {}},
      {"get_update_log_path", CommandMode::sync, {}},
      {"begin_install_update_command", CommandMode::async, {"installerUrl"}},
      {"scan_tool_input", CommandMode::async, {"toolId", "path", "fileOrdering", "inputRole", "bundleRoot"}},
      {"stat_paths", CommandMode::sync, {"paths"}},
      {"check_media_js_runtime", CommandMode::async, {}},
      {"check_media_browser_cookies", CommandMode::async, {"cookiesBrowser"}},
      {"detect_media_cookie_browsers", CommandMode::sync, {}},
      {"probe_video_dimensions_command", CommandMode::async, {"path"}},
      {"reveal_path_in_folder", CommandMode::sync, {"path"}},
      {"cleanup_disk_delete_file", CommandMode::sync, {"path"}},
      {"cleanup_disk_empty_folder", CommandMode::sync, {"path"}},
      {"open_full_disk_access_settings", CommandMode::sync, {}},
  };
  return rows;
}

// Walks the expected list with one cursor that only moves forward. Each real entry pushes the
// cursor to its own name, so an entry that is unknown or out of order runs the cursor off the end.
// Skipped expected rows pass here, and so does a repeated neighbour, because the cursor stays on a
// match; the next test catches both.
TEST(CommandTable, EveryRowIsACommandOfTheListWithItsModeAndKeysInListOrder) {
  const auto& expected = expected_table();
  ASSERT_EQ(expected.size(), 37u);
  std::size_t position = 0;
  for (const CommandEntry& entry : invoke_handler::command_table()) {
    SCOPED_TRACE(entry.name);
    while (position < expected.size() && expected[position].name != entry.name) ++position;
    // Must be an ASSERT: the checks after it index with position, which equals the size of the
    // list when the name was not found.
    ASSERT_LT(position, expected.size()) << "not in the command list, or out of its order";
    EXPECT_EQ(entry.mode, expected[position].mode);
    EXPECT_EQ(entry.argument_keys, expected[position].keys);
    // An empty std::function converts to false, so this demands a fallback on async rows and
    // forbids one on sync rows.
    EXPECT_EQ(static_cast<bool>(entry.fallback), entry.mode == CommandMode::async)
        << "async rows, and only they, carry a lost-worker answer";
  }
}

// The checks work together: a set as large as the table rules out duplicates, and 37 distinct
// names that include each of the 37 expected ones leave no room for an extra command.
TEST(CommandTable, HoldsEveryCommandOfTheListOnce) {
  std::set<std::string> names;
  const auto table = invoke_handler::command_table();
  for (const auto& entry : table) names.insert(entry.name);
  EXPECT_EQ(names.size(), table.size()) << "a command is in the table twice";
  EXPECT_EQ(names.size(), 37u);
  for (const auto& row : expected_table()) EXPECT_EQ(names.count(row.name), 1u) << row.name;
}

// Asks lost_worker_answer by name instead of looking at the table entries, so it also shows that a
// sync command yields an empty optional there.
TEST(CommandTable, AsyncCommandsOfTheListAreTheNineWithFallbacks) {
  int async_rows = 0;
  for (const auto& row : expected_table()) {
    SCOPED_TRACE(row.name);
    bool has_fallback = invoke_handler::lost_worker_answer(row.name, "lost").has_value();
    EXPECT_EQ(has_fallback, row.mode == CommandMode::async);
    // The comparison adds 1 for an async row and 0 for a sync one.
    async_rows += row.mode == CommandMode::async;
  }
  EXPECT_EQ(async_rows, 9);
}

// ---------------------------------------------------------------------------
// Rejections: no body runs.

TEST(Dispatcher, RejectsUnknownNamesAndBadArgumentsWithTheShellsTexts) {
  TempSupportRoot root;
  struct Row {
    const char* command;
    const char* args;
    const char* error;
    const char* why;
  };
  // The doubled blanks in the second and third expected texts are deliberate. The name is inserted
  // as it came, so "get_app_info " leaves its own blank before the one that precedes "not found",
  // and an empty name leaves two blanks side by side.
  const Row rows[] = {
      {"Get_App_Info", "{}", "Command Get_App_Info not found", "names are compared with letter case"},
      {"get_app_info ", "{}", "Command get_app_info  not found", "a trailing blank is part of the name"},
      {"", "{}", "Command  not found", "an empty name"},
      {"save_preferences", "{}",
       "invalid args `values` for command `save_preferences`: command save_preferences missing required key values",
       "absent required key"},
      {"save_preferences", R"({"values":{"theme":5}})",
       "invalid args `values` for command `save_preferences`: invalid type: integer `5`, expected a string",
       "a map holding a number"},
      {"save_preferences", R"({"values":["theme"]})",
       "invalid args `values` for command `save_preferences`: invalid type: sequence, expected a map",
       "a list where a map belongs"},
      {"get_helper_resolution", R"({"name":"ffmpeg"})",
       "invalid args `bundleRoot` for command `get_helper_resolution`: command get_helper_resolution missing "
       "required key bundleRoot",
       "keys are camel case at the top level"},
      {"get_helper_resolution", R"({"name":null,"bundleRoot":"/x"})",
       "invalid args `name` for command `get_helper_resolution`: invalid type: null, expected a string",
       "null is not a string for a required key"},
      {"get_helper_resolution", R"({"name":"ffmpeg","bundle_root":"/x"})",
       "invalid args `bundleRoot` for command `get_helper_resolution`: command get_helper_resolution missing "
       "required key bundleRoot",
       "a snake-case top-level key is not the camel-case one"},
      {"stat_paths", R"({"paths":"/tmp"})",
       "invalid args `paths` for command `stat_paths`: invalid type: string \"/tmp\", expected a sequence",
       "a string where a list belongs"},
      {"stat_paths", R"({"paths":["/tmp",1.5]})",
       "invalid args `paths` for command `stat_paths`: invalid type: floating point `1.5`, expected a string",
       "a number inside the list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::string error;
    CallContext context;
    // The callback writes to a local by reference, which works because these answers arrive before
    // dispatch returns. If no answer came, error would stay empty and the comparison below would
    // fail.
    invoke_handler::default_dispatcher().dispatch(row.command, util::Json::parse(row.args), context,
                                                  [&](Answer a) {
                                                    EXPECT_FALSE(a.ok);
                                                    error = a.error;
                                                  });
    EXPECT_EQ(error, row.error);
  }
  EXPECT_FALSE(fs::exists(root.path() / "preferences-v1.txt")) << "no save_preferences body ran";
}

TEST(Dispatcher, UnknownNameIsNotHandledByTheHandlerItself) {
  bool replied = false;
  // The counterpart of the "not found" rows above: invoke_handler reports an unknown name by
  // returning false and leaves the callback alone, so a caller must check the result before
  // waiting for an answer.
  EXPECT_FALSE(invoke_handler::default_dispatcher().invoke_handler("no_such_command", util::Json::object(),
                                                                  CallContext{}, [&](Answer) { replied = true; }));
  EXPECT_FALSE(replied) << "the shell, not the handler, answers an unknown name";
}

// Stores a small preference first and compares the file after each call. A refusal that came too
// late, after the body had already written, would show up as changed file content.
TEST(Dispatcher, WhatCallersSendOverSixteenMebibytesIsRefusedBeforeAnyBodyRuns) {
  TempSupportRoot root;
  const auto& dispatcher = invoke_handler::default_dispatcher();
  const std::size_t limit = std::size_t{16} * 1024 * 1024;
  // Reads the file afresh on each call, so the later comparisons see what is on disk at that
  // moment.
  const auto stored = [&] { return test_support::read_file(root.path() / "preferences-v1.txt"); };
  ASSERT_TRUE(call(dispatcher, "save_preferences", R"({"values":{"theme":"dark"}})").answer.ok);
  const std::string before = stored();
  // Makes sure the baseline holds real content. Otherwise the later comparisons could pass by
  // comparing two empty strings.
  ASSERT_NE(before.find("theme=dark"), std::string::npos);

  struct Row {
    const char* command;
    util::Json args;
    const char* refusal;  ///< nullptr: the body runs
    const char* why;
  };
  // One slash and 4095 letters make a path of exactly 4096 bytes, which divides the limit evenly.
  const std::string long_path = "/" + std::string(4095, 'p');
  util::Json many_paths = util::Json::array();
  // The condition is <=, so one path more than fits is added: 16 MiB / 4096 = 4096 paths reach the
  // limit exactly, and the 4097th takes the list over it.
  for (std::size_t total = 0; total <= limit; total += long_path.size()) many_paths.push_back(long_path);
  // The second row shows that keys count too. Its two values of 8 MiB add up to exactly the limit,
  // which would pass alone, and the one-letter keys push it over. The last row sits exactly on the
  // limit and must get through, so the check is "larger than" and not "at least".
  const Row rows[] = {
      {"save_preferences", {{"values", {{"theme", std::string(limit + 1, 'a')}}}},
       "The argument `values` is larger than 16 MiB.", "one value over the limit"},
      {"save_preferences", {{"values", {{"a", std::string(limit / 2, 'a')}, {"b", std::string(limit / 2, 'b')}}}},
       "The argument `values` is larger than 16 MiB.", "two values that are over it together, with their keys"},
      {"stat_paths", {{"paths", many_paths}}, "The argument `paths` is larger than 16 MiB.",
       "a list of paths over it"},
      {"dry_run_recipe", {{"contents", std::string(limit, '\n')}}, nullptr, "exactly the limit reaches the body"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Answer answer;
    // A size refusal still counts as handled: the handler returns true and delivers the refusal
    // through the callback.
    ASSERT_TRUE(dispatcher.invoke_handler(row.command, row.args, CallContext{}, [&](Answer a) { answer = std::move(a); }));
    if (row.refusal) {
      EXPECT_EQ(answer.error, row.refusal);
    } else {
      // Only the absence of the size refusal matters here. Whether the recipe body accepts sixteen
      // million line breaks is left open.
      EXPECT_EQ(answer.error.find("larger than"), std::string::npos) << answer.error;
    }
    EXPECT_EQ(stored(), before) << "nothing was stored";
  }
}

// Unread keys must neither cause an error nor change the result, so a page that sends additional
// keys still gets its answer.
TEST(Dispatcher, KeysACommandDoesNotReadAreIgnored) {
  TempSupportRoot root;
  const auto& dispatcher = invoke_handler::default_dispatcher();
  EXPECT_EQ(answer_text(call(dispatcher, "open_full_disk_access_settings", R"({"anything":[1,2],"x":null})").answer),
            R"({"ok":true,"value":null})");
  // The additional keys are named like fields of the answer. Equal texts show that input is not
  // echoed into the result.
  auto plain = call(dispatcher, "get_app_info", "{}");
  auto extra = call(dispatcher, "get_app_info", R"({"name":"other","version":7})");
  ASSERT_TRUE(plain.answer.ok);
  EXPECT_EQ(answer_text(plain.answer), answer_text(extra.answer));
}

TEST(Dispatcher, BodyErrorsPassUnchangedAndValuesAreWrapped) {
  TempSupportRoot root;
  const auto& dispatcher = invoke_handler::default_dispatcher();
  // A preferences path that is a folder cannot be read: the body's own text.
  fs::create_directories(root.path() / "preferences-v1.txt");
  auto outcome = call(dispatcher, "get_preferences", "{}");
  EXPECT_FALSE(outcome.answer.ok);
  // Builds the expected text from the same errno helper instead of spelling it out, and full
  // equality shows that the dispatcher adds no prefix to a body's error.
  EXPECT_EQ(outcome.answer.error, util::system_error(EISDIR).message);

  auto text = call(dispatcher, "get_bundled_catalog_text", "{}");
  ASSERT_TRUE(text.answer.ok);
  EXPECT_TRUE(text.answer.value.is_string());
  auto json = invoke_handler::to_json(text.answer);
  // Two keys with "ok" first means the wrapped form is just "ok" and "value", with no "error" key
  // on success.
  EXPECT_EQ(json.begin().key(), "ok");
  EXPECT_EQ(json.size(), 2u);
}

// The wrong key "file" makes each call fail while its arguments are read, so none of these
// commands touches a real path in the loop. That matters because two of them delete things.
TEST(Dispatcher, DiskCleanUpCommandsTakeTheirPathByKey) {
  TempSupportRoot root;
  const auto& dispatcher = invoke_handler::default_dispatcher();
  for (const char* command : {"cleanup_disk_delete_file", "cleanup_disk_empty_folder", "reveal_path_in_folder"}) {
    SCOPED_TRACE(command);
    auto outcome = call(dispatcher, command, R"({"file":"/tmp/x"})");
    EXPECT_EQ(outcome.answer.error,
              invoke_handler::invalid_args_text("path", command, invoke_handler::missing_key_complaint(command, "path")));
  }
  // A correct key with a path that does not exist gets past argument reading, and the error then
  // comes from the body.
  auto missing = call(dispatcher, "cleanup_disk_delete_file", R"({"path":"/nonexistent/quarrendel-test.bin"})");
  EXPECT_FALSE(missing.answer.ok);
  EXPECT_FALSE(missing.answer.error.empty());
  EXPECT_EQ(missing.answer.error.find("invalid args"), std::string::npos) << "the body's own sentence";
}

// ---------------------------------------------------------------------------
// Record arguments, in both forms.

struct Pair {
  std::string first;
  // Empty when the field was left out; written to the answer as JSON null.
  std::optional<std::string> second;
};

// Reads the record from its object form. The returned error holds only the complaint, and the
// caller puts the "invalid args ..." prefix in front of it. A "second" of the wrong type is
// treated like an absent one, while "first" must be a string.
util::Result<Pair> read_pair(const util::Json& json) {
  if (!json.contains("first") || !json["first"].is_string()) return util::Error{0, "missing field `first`"};
  Pair pair{json["first"].get<std::string>(), std::nullopt};
  if (json.contains("second") && json["second"].is_string()) pair.second = json["second"].get<std::string>();
  return pair;
}

// Builds a dispatcher with a single command that echoes its record, so the tests can see exactly
// what the argument reader produced.
Dispatcher record_dispatcher() {
  CommandEntry entry;
  entry.name = "take_pair";
  entry.argument_keys = {"request"};
  entry.prepare = [](const invoke_handler::Arguments& a, const CallContext&) -> invoke_handler::PreparedBody {
    // The field list gives array values their names by position: ["a","b"] becomes first = "a",
    // second = "b". Its order therefore is part of the command's interface, and its length sets
    // the largest array accepted.
    Pair pair = a.required_record<Pair>("request", {"first", "second"}, read_pair);
    // Reading is finished before the body exists, and the body captures the pair by copy. It needs
    // nothing from the arguments object when it runs later.
    return [pair] {
      util::Json json = util::Json::object();
      json["first"] = pair.first;
      json["second"] = util::json_optional(pair.second);
      return invoke_handler::success(json);
    };
  };
  return Dispatcher({entry});
}

// Both forms must lead to the same answer. A missing tail of an array counts as absent fields, so
// ["a"] gives second = null, but an array longer than the field list is refused and not cut short.
TEST(Dispatcher, RecordArgumentsReadFromAnObjectOrAnArrayInFieldOrder) {
  struct Row {
    const char* args;
    const char* answer;
    const char* why;
  };
  const Row rows[] = {
      {R"({"request":{"first":"a","second":"b"}})", R"({"ok":true,"value":{"first":"a","second":"b"}})", "object"},
      {R"({"request":["a","b"]})", R"({"ok":true,"value":{"first":"a","second":"b"}})", "array in field order"},
      {R"({"request":["a"]})", R"({"ok":true,"value":{"first":"a","second":null}})", "a short array leaves the rest absent"},
      {R"({"request":["a","b","c"]})",
       R"({"ok":false,"error":"invalid args `request` for command `take_pair`: invalid length 3, expected at most 2 elements"})",
       "too many values"},
      {R"({"request":{"second":"b"}})",
       R"({"ok":false,"error":"invalid args `request` for command `take_pair`: missing field `first`"})",
       "the record reader's complaint is named"},
      {R"({"request":"a"})",
       R"({"ok":false,"error":"invalid args `request` for command `take_pair`: invalid type: string \"a\", expected a map or a sequence of field values"})",
       "neither form"},
  };
  Dispatcher dispatcher = record_dispatcher();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(answer_text(call(dispatcher, "take_pair", row.args).answer), row.answer);
  }
}

// Runs the job commands in sequence against one job manager with a stub runner: refused starts
// first, then a real start, completion, clearing and a cancel with nothing to cancel. Each step
// relies on the state left by the one before.
TEST(Dispatcher, StartJobReadsItsRequestInBothFormsAndRefusesAMissingOne) {
  TempSupportRoot root;
  std::atomic<int> runs{0};
  // The stub counts its runs and returns a failure naming the tool, so the completion event can be
  // traced back to this runner. The counter is atomic so that the test can read it even if the
  // runner works on another thread.
  job_manager::JobManagerState jobs([&](const tools::run::RunRequest& request, const tools::run::RunContext&) {
    ++runs;
    return tools::run::failure_result("ran " + request.tool_id);
  });
  test_support::RecordingEventSink events;
  CallContext context;
  context.jobs = &jobs;
  context.events = &events;
  const auto& dispatcher = invoke_handler::default_dispatcher();
  // Each call shares the same context, which is how a job started in one call is visible to the
  // next. The local answer is filled by reference, so this helper suits only commands that answer
  // before dispatch returns.
  auto run = [&](const char* command, const char* args) {
    Answer answer;
    dispatcher.dispatch(command, util::Json::parse(args), context, [&](Answer a) { answer = a; });
    return answer;
  };

  EXPECT_EQ(run("start_job", "{}").error,
            "invalid args `request` for command `start_job`: command start_job missing required key request");
  EXPECT_EQ(answer_text(run("get_job_state", "{}")), R"({"ok":true,"value":null})") << "no snapshot was made";
  Answer missing_field = run("start_job", R"({"request":{"tool_id":"pdf_merge","inputs":[],"urls":[]}})");
  // rfind with position 0 tests for a prefix. Which missing field gets named is left open; the
  // complaint just has to be reported against the request argument.
  EXPECT_EQ(missing_field.error.rfind("invalid args `request` for command `start_job`: ", 0), 0u) << missing_field.error;
  EXPECT_EQ(runs, 0);

  // The array form of the request, with ten values in field order. The first one lands in tool_id,
  // as the next checks show.
  Answer started = run("start_job", R"({"request":["pdf_merge",[],[],[],null,null,null,null,true,{}]})");
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.value["tool_id"], "pdf_merge");
  EXPECT_EQ(started.value["state"], "running");
  // The start answer only says "running". Waiting here is needed before payloads are indexed,
  // because without an event element 0 does not exist, and before runs is expected to be 1.
  ASSERT_TRUE(events.wait_for("job-complete", 1));
  EXPECT_EQ(events.payloads("job-complete")[0]["result"]["message"], "ran pdf_merge");
  EXPECT_EQ(runs, 1);
  // Clearing comes after completion, and the snapshot then returns to null, the same state as
  // before the first start.
  EXPECT_TRUE(run("clear_job", "{}").ok);
  EXPECT_EQ(answer_text(run("get_job_state", "{}")), R"({"ok":true,"value":null})");
  EXPECT_EQ(run("cancel_job", "{}").error, "No active job to cancel.");
}

// ---------------------------------------------------------------------------
// Lost workers.

TEST(Dispatcher, LostWorkerAnswersAreTheFixedFallbacks) {
  struct Row {
    const char* command;
    const char* answer;
  };
  const Row rows[] = {
      {"verify_helpers_ready", R"({"ok":true,"value":{"ok":false,"tools":[]}})"},
      {"ensure_helpers_ready",
       R"({"ok":true,"value":{"ok":false,"message":"Quarrendel could not download the helper tools it needs. Check your internet connection and try again."}})"},
      {"check_update_remote", R"({"ok":false,"error":"The update check was interrupted. Try again."})"},
      {"begin_install_update_command", R"({"ok":false,"error":"The update install was interrupted. Try again."})"},
      {"scan_tool_input", R"({"ok":false,"error":"LOST"})"},
      {"check_media_js_runtime",
       R"({"ok":true,"value":{"ok":false,"summary":"The sign-in helper check was interrupted.","detail":"","cookie_access_blocked":false,"blocked_browser":""}})"},
      {"check_media_browser_cookies",
       R"({"ok":true,"value":{"ok":false,"summary":"The browser sign-in check was interrupted.","detail":"","cookie_access_blocked":false,"blocked_browser":""}})"},
      {"probe_video_dimensions_command", R"({"ok":false,"error":"Could not read video dimensions for that file."})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    auto answer = invoke_handler::lost_worker_answer(row.command, "LOST");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer_text(*answer), row.answer);
  }
}

// Compares the fallbacks with the set-up code's own records after conversion. If a field is added
// to those records, the fallback has to carry it as well.
TEST(Dispatcher, SetUpFallbacksAreTheSetUpsOwnRecords) {
  auto verify = invoke_handler::lost_worker_answer("verify_helpers_ready", "lost");
  EXPECT_EQ(util::to_compact_json(verify->value),
            util::to_compact_json(bootstrap::to_json(bootstrap::BootstrapVerifyResult{false, {}})));
  auto ensure = invoke_handler::lost_worker_answer("ensure_helpers_ready", "lost");
  EXPECT_EQ(util::to_compact_json(ensure->value),
            util::to_compact_json(bootstrap::to_json(bootstrap::BootstrapResult{
                false,
                "Quarrendel could not download the helper tools it needs. Check your internet connection and try "
                "again."})));
}

TEST(Dispatcher, SkippedSetUpAnswersAtOnceThroughTheRuntime) {
  // Must be set before the call, since the command runs on a pool thread and the variable has to
  // hold until its answer is back. The guard outlives the runtime because it is declared first.
  ScopedEnv skip("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", std::string("1"));
  async_runtime::AsyncRuntime runtime(2);
  auto outcome = call(invoke_handler::default_dispatcher(), "ensure_helpers_ready", "{}", &runtime);
  EXPECT_EQ(answer_text(outcome.answer), R"({"ok":true,"value":{"ok":true,"message":""}})");
}

// Each registered async command, with its body swapped for one that throws,
// answers its own fallback exactly once, through the real runtime.
TEST(Dispatcher, AsyncBodyThatThrowsAnswersItsFallbackOnce) {
  async_runtime::AsyncRuntime runtime(4);
  // A copy, so that swapping bodies below leaves the registered table as it is for the other
  // tests.
  std::vector<CommandEntry> table = invoke_handler::command_table();
  int swapped = 0;
  for (auto& entry : table) {
    if (entry.mode != CommandMode::async) continue;
    ++swapped;
    // Replaces the whole prepare step, argument reading included. That is why "{}" is enough below
    // even for commands with required keys. The throw sits in the returned body, so it happens
    // when the body runs and not while arguments are read.
    entry.prepare = [](const invoke_handler::Arguments&, const CallContext&) -> invoke_handler::PreparedBody {
      return []() -> Answer { throw std::runtime_error("disk on fire"); };
    };
  }
  // Without at least one swapped command the loop below would check nothing and still pass.
  ASSERT_GT(swapped, 0) << "no async command is registered yet";
  Dispatcher dispatcher(table);
  for (const auto& entry : table) {
    if (entry.mode != CommandMode::async) continue;
    SCOPED_TRACE(entry.name);
    auto outcome = call(dispatcher, entry.name, "{}", &runtime);
    // The expected fallback is built from the same description the runtime makes out of the
    // exception text, so commands that repeat the description and commands with a fixed text can
    // share one comparison.
    std::string lost = async_runtime::lost_worker_description("disk on fire");
    EXPECT_EQ(answer_text(outcome.answer), answer_text(*invoke_handler::lost_worker_answer(entry.name, lost)));
    EXPECT_EQ(outcome.answers, 1);
  }
}

// Separates two failures of the same async command: a body that dies gives the lost-worker
// description, and a missing key gives the ordinary argument error.
TEST(Dispatcher, ScanToolInputLostWorkerAnswersTheRuntimesDescription) {
  async_runtime::AsyncRuntime runtime(2);
  std::vector<CommandEntry> table = invoke_handler::command_table();
  auto it = std::find_if(table.begin(), table.end(), [](const CommandEntry& e) { return e.name == "scan_tool_input"; });
  ASSERT_NE(it, table.end());
  // Copied out before the row is overwritten. Calling it->prepare from inside the new lambda would
  // call the lambda itself without end.
  auto real_prepare = it->prepare;
  // Arguments are still read by the real row; only the body is lost.
  it->prepare = [real_prepare](const invoke_handler::Arguments& a, const CallContext& c) -> invoke_handler::PreparedBody {
    // The body it returns is dropped. The call is made only for its argument checks, which leave
    // through here when a key is missing.
    real_prepare(a, c);
    return []() -> Answer { throw std::runtime_error("worker gone"); };
  };
  Dispatcher dispatcher(table);
  auto outcome = call(dispatcher, "scan_tool_input", R"({"toolId":"pdf_merge","path":"/tmp"})", &runtime);
  EXPECT_EQ(answer_text(outcome.answer),
            answer_text(invoke_handler::failure(async_runtime::lost_worker_description("worker gone"))));
  auto bad = call(dispatcher, "scan_tool_input", R"({"toolId":"pdf_merge"})", &runtime);
  EXPECT_EQ(bad.answer.error,
            "invalid args `path` for command `scan_tool_input`: command scan_tool_input missing required key path")
      << "a bad argument is a rejection, not a lost worker";
}

// The path is present, so argument reading succeeds. The fallback comes from having no pool to run
// the body on, and the caller still gets an answer.
TEST(Dispatcher, AsyncCommandWithoutARuntimeAnswersItsFallback) {
  auto outcome = call(invoke_handler::default_dispatcher(), "probe_video_dimensions_command", R"({"path":"/x.mp4"})");
  EXPECT_EQ(answer_text(outcome.answer), R"({"ok":false,"error":"Could not read video dimensions for that file."})");
}

// A sync command has no fallback, so the dispatcher turns the exception into an error that names
// the command and carries the exception's text.
TEST(Dispatcher, SyncBodyThatThrowsIsAnsweredOnceWithAnError) {
  CommandEntry entry;
  entry.name = "explodes";
  entry.prepare = [](const invoke_handler::Arguments&, const CallContext&) -> invoke_handler::PreparedBody {
    return []() -> Answer { throw std::runtime_error("boom"); };
  };
  auto outcome = call(Dispatcher({entry}), "explodes", "{}");
  EXPECT_FALSE(outcome.answer.ok);
  EXPECT_EQ(outcome.answer.error, "The command explodes stopped unexpectedly: boom");
  EXPECT_EQ(outcome.answers, 1);
}

// The optional keys are tried once left out and once as null, and both must give the same answer.
// This differs from required keys, where null is refused as the wrong type.
TEST(Dispatcher, ScanToolInputDefaultsApplyForAbsentAndNullKeys) {
  test_support::ScopedTempDir dir;
  // b.pdf is written before a.pdf, so a listing in order of creation would start with the wrong
  // file and the final check can tell sorted order apart from it.
  test_support::write_file(dir.path() / "b.pdf", "%PDF-1.4");
  test_support::write_file(dir.path() / "a.pdf", "%PDF-1.4");
  async_runtime::AsyncRuntime runtime(2);
  const auto& dispatcher = invoke_handler::default_dispatcher();
  // Turns the path into a quoted JSON string, so any character that needs escaping does not break
  // the argument text put together below.
  std::string path = util::to_compact_json(util::Json(dir.path().string()));
  auto absent = call(dispatcher, "scan_tool_input", R"({"toolId":"pdf_compress","path":)" + path + "}", &runtime);
  auto nulls = call(dispatcher, "scan_tool_input",
                    R"({"toolId":"pdf_compress","fileOrdering":null,"inputRole":null,"bundleRoot":null,"path":)" +
                        path + "}",
                    &runtime);
  ASSERT_TRUE(absent.answer.ok) << absent.answer.error;
  EXPECT_EQ(answer_text(absent.answer), answer_text(nulls.answer));
  ASSERT_EQ(absent.answer.value["accepted_paths"].size(), 2u);
  EXPECT_EQ(absent.answer.value["accepted_paths"][0], (dir.path() / "a.pdf").string()) << "filename_asc";
}

// ---------------------------------------------------------------------------
// get_app_info and the default save folder.

class AppInfoFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the folder is made here. The settings file is left out so that a test can cover the
    // case without one.
    fs::create_directories(home_.path() / "config");
  }
  void write_user_dirs(const std::string& text) {
    test_support::write_file(home_.path() / "config" / "user-dirs.dirs", text);
  }
  test_support::ScopedTempDir home_;
  TempSupportRoot support_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
};

// Each row writes a different settings file and expects the first usable choice. $HOME is
// expanded, an absolute path is taken as it is, and an entry equal to the home folder counts as
// switched off: "$HOME/" for the desktop leads on to "$HOME/Down". The named folders are not
// created, so the settings are followed without the folder having to exist.
TEST_F(AppInfoFolders, DefaultSaveFolderTakesDesktopThenDownloadsThenOutputs) {
  struct Row {
    const char* user_dirs;  // null: no settings file
    std::string expected;
    const char* why;
  };
  std::string home = home_.path().string();
  std::string outputs = (support_.path() / "outputs").string();
  const Row rows[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down\"\n", home + "/Desk", "desktop first"},
      {"XDG_DOWNLOAD_DIR=\"/data/Down\"\n", "/data/Down", "no desktop: downloads, absolute form"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down\"\n", home + "/Down",
       "a desktop set to the home folder is turned off"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", outputs, "neither: outputs under the support folder"},
      {nullptr, outputs, "no settings file at all"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Clears what the previous row wrote. Removing a file that is not there is no error, so the
    // first row passes through as well.
    fs::remove(home_.path() / "config" / "user-dirs.dirs");
    if (row.user_dirs) write_user_dirs(row.user_dirs);
    // The function and the field of the app record are both checked, so they cannot drift apart.
    EXPECT_EQ(app_info::default_save_folder().string(), row.expected);
    auto info = app_info::get_app_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->default_save_folder, row.expected);
  }
  // Asking for the folder must stay a pure lookup, even in the rows where the outputs folder is
  // the answer.
  EXPECT_FALSE(fs::exists(support_.path() / "outputs")) << "nothing is created";
}

// The key list is compared in iteration order, so moving or adding a field in to_json fails here.
TEST_F(AppInfoFolders, AnswerHasEveryKeyInOrderAndReplacesBadBytes) {
  // Takes the override out of the way, so the support folder is derived from XDG_DATA_HOME: its
  // value plus "/Quarrendel".
  ScopedEnv no_override("QUARRENDEL_ACTIVITY_DIR", std::nullopt);
  // A lone byte E9 is not valid UTF-8. In the answer it becomes U+FFFD, which is the three bytes
  // EF BF BD in the expected paths, and the characters around it stay unchanged.
  ScopedEnv bad_data_home("XDG_DATA_HOME", std::string("/tmp/caf\xe9-data"));
  auto info = app_info::get_app_info();
  ASSERT_TRUE(info);
  util::Json json = app_info::to_json(*info);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "platform", "support_directory",
                                            "default_save_folder", "default_download_folder", "e2e_mode"}));
  EXPECT_EQ(json["name"], "Quarrendel");
  EXPECT_EQ(json["version"], "1.2.0");
  EXPECT_EQ(json["platform"], "linux");
  EXPECT_EQ(json["support_directory"], "/tmp/caf\xef\xbf\xbd-data/Quarrendel");
  // No settings file and no Downloads folder exist in this test, so both folders end at outputs
  // under the support folder.
  EXPECT_EQ(json["default_save_folder"], "/tmp/caf\xef\xbf\xbd-data/Quarrendel/outputs");
  EXPECT_EQ(json["default_download_folder"], "/tmp/caf\xef\xbf\xbd-data/Quarrendel/outputs");
  EXPECT_EQ(json["e2e_mode"], false);
}

// The order is: the settings entry, then an existing Downloads folder in the home folder, then the
// default save folder. The fourth row reaches the last step and gets the desktop from there. The
// fifth has its downloads entry pointing at the home folder and no desktop, so it falls through to
// outputs.
TEST_F(AppInfoFolders, DownloadFolderTakesDownloadsThenTheDefaultSaveFolder) {
  struct Row {
    const char* user_dirs;  // null: no settings file
    bool make_downloads;    // a "Downloads" folder in the home folder
    std::string expected;
    const char* why;
  };
  const std::string home = home_.path().string();
  const std::string outputs = (support_.path() / "outputs").string();
  const Row rows[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down\"\n", false, home + "/Down",
       "the downloads folder of the settings, not the desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", true, home + "/Downloads", "not in the settings: the home folder's Downloads"},
      {nullptr, true, home + "/Downloads", "no settings file: the home folder's Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", false, home + "/Desk", "no downloads folder at all: the desktop, as before"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", false, outputs, "downloads turned off and no desktop: the outputs folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove(home_.path() / "config" / "user-dirs.dirs");
    // Needed because rows with make_downloads leave a real folder behind, and that folder would
    // change the result of a later row that expects none.
    fs::remove_all(home_.path() / "Downloads");
    if (row.user_dirs) write_user_dirs(row.user_dirs);
    if (row.make_downloads) fs::create_directories(home_.path() / "Downloads");
    auto info = app_info::get_app_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->default_download_folder, row.expected);
  }
}

// ---------------------------------------------------------------------------
// The embedded page files.

TEST(EmbeddedAssets, EveryBuiltFileIsInTheTableByteForByte) {
  fs::path dir = QUARRENDEL_TEST_PAGE_DIR;
  const auto& table = embedded_assets::built_assets();
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // Builds the key from the path relative to the page folder, with forward slashes and one
    // leading slash: assets/index.js becomes /assets/index.js.
    std::string key = "/" + fs::relative(entry.path(), dir).generic_string();
    on_disk.insert(key);
    SCOPED_TRACE(key);
    const auto* asset = embedded_assets::find_asset(table, key);
    ASSERT_NE(asset, nullptr);
    auto bytes = embedded_assets::decompress(*asset);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_TRUE(*bytes == test_support::read_file(entry.path())) << "differs after decompression";
  }
  EXPECT_EQ(table.count, on_disk.size()) << "the table holds exactly the built files";
  // Guards against an empty page folder, where the walk would check nothing and two counts of zero
  // would agree.
  EXPECT_EQ(on_disk.count("/index.html"), 1u);
}

// Lookup is by the exact key: a missing leading slash, other letter case, a trailing slash or a
// shortened name all give a null pointer.
TEST(EmbeddedAssets, UnknownPathsAreNotFound) {
  const auto& table = embedded_assets::built_assets();
  for (const char* path : {"/missing.js", "/index.htm", "index.html", "/INDEX.HTML", "/index.html/", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(embedded_assets::find_asset(table, path), nullptr);
  }
}

// Decompression must report failure through its result, with a message that names the asset, and
// not hand back partial bytes.
TEST(EmbeddedAssets, DamagedEntryIsAnErrorNotGarbage) {
  static const unsigned char junk[] = {0x78, 0x9c, 0x01, 0x02, 0x03};
  embedded_assets::AssetEntry entry{"/x.js", junk, sizeof junk, 10};
  auto bytes = embedded_assets::decompress(entry);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "The embedded file /x.js is damaged.");
}

// An empty optional means the request is refused before any lookup. The query and fragment are cut
// off first: "/assets/index.js?v=2#x" gives "/assets/index.js". A path with ".." is refused even
// where it would resolve to an existing file.
TEST(EmbeddedAssets, RequestPathsMapToKeys) {
  struct Row {
    const char* request;
    std::optional<std::string> key;
    const char* why;
  };
  const Row rows[] = {
      {"/", "/index.html", "the root is the page"},
      {"", "/index.html", "no path at all"},
      {"/index.html", "/index.html", "exact"},
      {"/assets/index.js?v=2#x", "/assets/index.js", "query and fragment dropped"},
      {"/assets/../index.html", std::nullopt, "no climbing"},
      {"assets/index.js", std::nullopt, "relative"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Compares whole optionals, so an expected refusal matches only an empty result and not an
    // empty string.
    EXPECT_EQ(embedded_assets::asset_key_for_request(row.request), row.key);
  }
}

// Only the last extension counts, so index.js.map is JSON and not JavaScript. Letter case is
// ignored, as logo.SVG shows, and a name without an extension gets the general binary type.
TEST(EmbeddedAssets, MimeTypesFollowTheExtension) {
  struct Row {
    const char* path;
    const char* mime;
  };
  const Row rows[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index.js", "text/javascript; charset=utf-8"},
      {"/assets/index.js.map", "application/json; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/assets/inter-latin-400-normal.woff2", "font/woff2"},
      {"/assets/inter-latin-400-normal.woff", "font/woff"},
      {"/assets/logo.SVG", "image/svg+xml"},
      {"/assets/blob", "application/octet-stream"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(embedded_assets::mime_type_for_path(row.path), row.mime);
  }
}

}  // namespace
