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

/// `invoke COMMAND ARGS` in `cwd`. The limit only ends a run that would hang
/// for good (a fault the caller's test then names); no answer depends on it.
inline Printed run(const std::string& command, const util::Json& args, const fs::path& cwd,
                   std::chrono::seconds limit = std::chrono::seconds(300)) {
  process::ProcessRequest call(test_support::test_program("invoke").string());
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
                                         std::chrono::seconds bound = std::chrono::seconds(900)) {
  const Printed printed = run("start_job", {{"request", request}}, fs::current_path(), bound);
  if (!printed.completed) ADD_FAILURE() << "no job-complete event: " << printed.text.substr(0, 2000);
  return printed.completed;
}

}  // namespace invoke_driver
