// The page's `start_job` request: its JSON text (object or array form) and
// the run request made from it.
#include "fuzz_input.h"
#include "job_records.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto request = job_manager::parse_start_job_request(text);
  if (!request) {
    if (request.error().message.empty()) fuzz::contract_broken();
    (void)util::to_compact_json(util::Json(request.error().message));
    return 0;
  }
  const tools::run::RunRequest run = job_manager::build_run_request(*request);
  if (run.tool_id != request->tool_id || run.inputs.size() != request->inputs.size()) fuzz::contract_broken();
  for (const auto& [key, value] : run.options) {
    if (run.option(key) == nullptr || *run.option(key) != value) fuzz::contract_broken();
  }
  return 0;
}
