#pragma once
/// The single entry from a run request to the tools: a table of rows keyed by
/// tool id, each holding the tool's dry-run planning and its real run.
///
/// A tool joins the table by defining `ToolRow <name>()` in namespace
/// `tools::run` in its own file and adding one line `QUARRENDEL_TOOL_ROW(<name>)`
/// to `tools/runtime/batch/tool_rows.inc`. The table is built once and never changes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tools/runtime/run/run.h"
#include "util/result.h"

namespace tools::run {

/// Dry-run side of a row: builds the tool's request and plan and answers the
/// plan's one-sentence summary, or the refusal text. Writes nothing.
using PlanHook = std::function<util::Result<std::string>(const RunRequest&)>;

/// Real-run side of a row: builds the tool's request and runs the tool on the
/// caller's thread. Every failure comes back inside the result.
using RunHook = std::function<RunResult(const RunRequest&, const RunContext&)>;

/// One row of the dispatch table. An empty `plan` plans the id generically
/// (the media downloader's dry run); `run` is always there.
struct ToolRow {
  /// Compared whole and exactly (case-sensitive).
  std::string tool_id;
  PlanHook plan;
  RunHook run;
};

/// The dry-run planning of ids without a plan hook: ids beginning with "pdf_"
/// through `to_pdf_request` and `build_pdf_plan`, all others through
/// `to_media_request` and `build_media_plan`.
util::Result<std::string> plan_generically(const RunRequest& request);

/// A plan hook from a request builder (`Result<Request>(const RunRequest&)`)
/// and a plan builder (`Result<Plan>(const Request&)`, where `Plan` has a
/// `summary` or is the summary text itself).
template <class Builder, class Planner>
PlanHook plan_hook(Builder builder, Planner planner) {
  return [builder, planner](const RunRequest& request) -> util::Result<std::string> {
    auto built = builder(request);
    if (!built.ok()) return built.error();
    auto plan = planner(built.value());
    if (!plan.ok()) return plan.error();
    if constexpr (std::is_convertible_v<decltype(plan.value()), std::string>) {
      return std::string(std::move(plan.value()));
    } else {
      return std::string(std::move(plan.value().summary));
    }
  };
}

/// A run hook from a request builder and a run function
/// (`RunResult(const Request&, const RunContext&)`); a builder's refusal is
/// answered as `failure_result` of its text.
template <class Builder, class Runner>
RunHook run_hook(Builder builder, Runner runner) {
  return [builder, runner](const RunRequest& request, const RunContext& context) -> RunResult {
    auto built = builder(request);
    if (!built.ok()) return failure_result(built.error().message);
    return runner(built.value(), context);
  };
}

/// The row of a tool with a request builder, a plan builder and a run function.
template <class Builder, class Planner, class Runner>
ToolRow tool_row(std::string tool_id, Builder builder, Planner planner, Runner runner) {
  return ToolRow{std::move(tool_id), plan_hook(builder, planner), run_hook(builder, runner)};
}

/// A copy of the row of `tool_id`, if the table has one. Any thread.
std::optional<ToolRow> find_tool_row(std::string_view tool_id);

/// Runs one request on the caller's thread: reports "Preparing job..." at
/// 0.05, answers "Job cancelled." when the flag is already raised, then plans
/// (dry run) or runs the tool of `request.tool_id`. Never throws; every
/// failure is a `RunResult`.
RunResult execute_run(const RunRequest& request, const RunContext& context);

/// `execute_run` with the row already looked up (none: an id without a row).
RunResult execute_row(const std::optional<ToolRow>& row, const RunRequest& request, const RunContext& context);

}  // namespace tools::run
