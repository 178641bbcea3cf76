#pragma once
/// Runs one command of the command table through the test program `invoke` (the
/// production dispatcher in a process of its own, as the window calls it) and
/// reads what it printed: the answer, then the events, one JSON line each.
/// The child inherits this process's environment; its working folder is the
/// caller's choice, so a relative path shows what it would be taken from.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "ordinary_user.h"
#include "test_support.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace invoke_driver {

namespace fs = std::filesystem;

/// What one `invoke` printed.
struct Printed {
  /// False when it was still running when the limit passed (and was ended).
  bool ended = false;
  /// The answer line: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
  util::Json answer;
  /// The payload of "job-complete", when one came.
  std::optional<util::Json> completed;
  /// Everything it printed, for the failure messages.
  std::string text;
};

/// Who runs the program.
enum class As {
  caller,         ///< the test process's own user
  ordinary_user,  ///< `ordinary_user::kId` without privileges (see ordinary_user.h)
};

/// `invoke COMMAND ARGS` in `cwd`. The limit only ends a run that would hang
/// for good (a fault the caller's test then names); no answer depends on it.
/// As the ordinary user, the folders the program needs (the support folder,
/// `cwd`, where outputs go) must be open to that user (`ordinary_user::give`).
inline Printed run(const std::string& command, const util::Json& args, const fs::path& cwd,
                   std::chrono::seconds limit = std::chrono::seconds(300), As who = As::caller) {
  const std::string invoke = test_support::test_program("invoke").string();
  const std::vector<std::string> prefix = who == As::ordinary_user ? ordinary_user::prefix() : std::vector<std::string>{};
  process::ProcessRequest call(prefix.empty() ? invoke : prefix.front());
  for (std::size_t i = 1; i < prefix.size(); ++i) call.arg(prefix[i]);
  if (!prefix.empty()) call.arg(invoke);
  call.arg(command).arg(util::to_compact_json(args));
  call.cwd = cwd;
  Printed printed;
  auto out = process::run_process_capture(call, limit);
  if (!out.ok()) {
    ADD_FAILURE() << "invoke did not start: " << out.error().message;
    return printed;
  }
  printed.ended = !out->timed_out;
  printed.text = out->stdout + out->stderr;
  bool first = true;
  for (std::string_view line : util::split_lines(out->stdout)) {
    if (util::trim(line).empty()) continue;
    util::Json json = util::parse_json_or_discarded(line);
    if (first) {
      printed.answer = json;
      first = false;
    } else if (json.is_object() && json.value("event", "") == "job-complete") {
      printed.completed = json["payload"];
    }
  }
  return printed;
}

/// The error text of an answer, empty for a success.
inline std::string error_of(const Printed& printed) {
  if (!printed.answer.is_object() || printed.answer.value("ok", false)) return "";
  return printed.answer.value("error", "");
}

/// The "job-complete" event's payload of `start_job` with `request` (the run
/// request object), or none when the driver printed no such event (the test
/// fails then, with the driver's words). `bound` only keeps a broken build
/// from holding the test run: no job here comes near it.
inline std::optional<util::Json> run_job(const util::Json& request,
                                         std::chrono::seconds bound = std::chrono::seconds(900),
                                         As who = As::caller) {
  const Printed printed = run("start_job", {{"request", request}}, fs::current_path(), bound, who);
  if (!printed.completed) ADD_FAILURE() << "no job-complete event: " << printed.text.substr(0, 2000);
  return printed.completed;
}

}  // namespace invoke_driver
