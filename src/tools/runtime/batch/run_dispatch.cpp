#include "tools/runtime/batch/run_dispatch.h"

#include <exception>
#include <map>

#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/batch/generic_plans.h"
#include "tools/runtime/batch/request_builders.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tools::run {

#define QUARRENDEL_TOOL_ROW(name) ToolRow name();
#include "tools/runtime/batch/tool_rows.inc"
#undef QUARRENDEL_TOOL_ROW

namespace {

/// The rows of `tool_rows.inc`, keyed by tool id; built on first use.
const std::map<std::string, ToolRow, std::less<>>& table() {
  static const std::map<std::string, ToolRow, std::less<>> rows = [] {
    std::map<std::string, ToolRow, std::less<>> made;
    const auto put = [&made](ToolRow row) {
      std::string id = row.tool_id;
      made.insert_or_assign(std::move(id), std::move(row));
    };
#define QUARRENDEL_TOOL_ROW(name) put(name());
#include "tools/runtime/batch/tool_rows.inc"
#undef QUARRENDEL_TOOL_ROW
    return made;
  }();
  return rows;
}

/// Everything empty: the shape every dispatch answer starts from.
RunResult empty_result(bool ok, std::string message, std::string summary) {
  RunResult result;
  result.ok = ok;
  result.message = std::move(message);
  result.summary = std::move(summary);
  return result;
}

RunResult dry_run_result(const RunRequest& request, std::string summary) {
  RunResult result = empty_result(true, "Dry run complete.", std::move(summary));
  if (request.output) {
    result.output_path = util::path_to_text(*request.output);
  } else if (request.output_dir) {
    result.output_path = util::path_to_text(*request.output_dir);
  }
  result.output_count = static_cast<int32_t>(request.inputs.size());
  return result;
}

// A refused plan shows its sentence once: the summary stays empty.
RunResult refused_dry_run(std::string message) { return empty_result(false, std::move(message), ""); }

RunResult unknown_tool(const std::string& tool_id) {
  return empty_result(false, util::format_text("Unknown tool '{}'.", tool_id), "");
}

// A tool is not meant to throw, but a job thread must not die of one that
// does: it would take the whole program with it.
std::string unexpected_error_text(const char* what) {
  return util::format_text("This task stopped because of an unexpected error ({}).", what);
}

}  // namespace

util::Result<std::string> plan_generically(const RunRequest& request) {
  if (request.tool_id.starts_with("pdf_")) {
    return plan_hook(to_pdf_request, pdf::build_pdf_plan)(request);
  }
  return plan_hook(to_media_request, media::build_media_plan)(request);
}

std::optional<ToolRow> find_tool_row(std::string_view tool_id) {
  const auto& rows = table();
  auto it = rows.find(tool_id);
  if (it == rows.end()) return std::nullopt;
  return it->second;
}

RunResult execute_run(const RunRequest& request, const RunContext& context) {
  return execute_row(find_tool_row(request.tool_id), request, context);
}

RunResult execute_row(const std::optional<ToolRow>& row, const RunRequest& request, const RunContext& context) {
  try {
    context.report(job::make_progress("Preparing job...", 0.05f));
    if (context.cancelled()) return cancelled_result("Job cancelled.");

    if (context.dry_run) {
      util::Result<std::string> summary =
          row && row->plan ? row->plan(request) : plan_generically(request);
      if (!summary.ok()) return refused_dry_run(summary.error().message);
      return dry_run_result(request, std::move(summary.value()));
    }
    if (!row || !row->run) return unknown_tool(request.tool_id);
    write_failure::reset();
    RunResult result = row->run(request, context);
    if (!result.ok && !result.cancelled && write_failure::no_room_noted()) {
      // The tool's own sentence would send the user to check files that are fine.
      if (result.summary == result.message) result.summary = write_failure::kDiskFullMessage;
      result.message = write_failure::kDiskFullMessage;
    }
    return result;
  } catch (const std::exception& error) {
    return failure_result(unexpected_error_text(error.what()));
  } catch (...) {
    return failure_result(unexpected_error_text("unknown"));
  }
}

}  // namespace tools::run
