#pragma once
/// A job run as a user's click runs it: `start_job` through the real command
/// table in a core process of its own (the `invoke` driver), its events read
/// back. The driver inherits this process's environment (support folder,
/// helper override folder).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/process.h"
#include "test_support.h"
#include "util/json.h"
#include "util/text.h"

namespace invoke_driver {

/// The "job-complete" event's payload of `start_job` with `request` (the
/// run request object), or none when the driver failed or printed no such
/// event (the test fails then, with the driver's words). `bound` only keeps a
/// broken build from holding the test run: no job here comes near it.
inline std::optional<util::Json> run_job(const util::Json& request,
                                         std::chrono::seconds bound = std::chrono::seconds(900)) {
  const auto out = process::run_process_capture(
      process::ProcessRequest((test_support::binary_dir() / "tools" / "invoke").string())
          .arg("start_job")
          .arg(util::to_compact_json(util::Json{{"request", request}})),
      bound);
  EXPECT_TRUE(out.ok() && out->code == 0) << (out.ok() ? out->stderr : out.error().message);
  if (!out.ok()) return std::nullopt;
  for (std::string_view line : util::split_lines(out->stdout)) {
    const util::Json event = util::Json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "job-complete") return event["payload"];
  }
  ADD_FAILURE() << "no job-complete event: " << out->stdout.substr(0, 2000);
  return std::nullopt;
}

}  // namespace invoke_driver
