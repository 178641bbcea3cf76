// The duplicate finder's request options as the page sends them: the plan
// (`apply_plan_json`) and the custom extension list. The action stays a scan,
// so no folder is looked at.
#include "fuzz_input.h"
#include "tools/files/duplicate_finder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::cut(fuzz::as_text(data, size), '\x1f', 2);
  tools::run::RunRequest request;
  request.tool_id = "duplicate_file_finder";
  request.inputs = {"/nonexistent-root"};
  request.options["apply_plan_json"] = std::string(parts[0]);
  request.options["custom_extensions"] = std::string(parts[1]);
  auto read = tools::duplicate_finder::parse_duplicate_finder_request(request);
  if (!read && read.error().message.empty()) fuzz::contract_broken();
  (void)tools::duplicate_finder::parse_custom_extensions(parts[1]);
  return 0;
}
