// The temporary files cleaner's plan (run option `apply_plan_json`) as the
// page sends it.
#include "fuzz_input.h"
#include "tools/files/temp_files_cleaner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto plan = tools::temp_files_cleaner::parse_cleanup_plan(fuzz::as_text(data, size));
  if (!plan && plan.error().message.empty()) fuzz::contract_broken();
  return 0;
}
