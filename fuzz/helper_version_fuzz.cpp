// The version probe's reading of a helper program's output ("ffmpeg version n8.1 ...").
#include "bootstrap/probe.h"
#include "bootstrap/versions.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string version = bootstrap::probe::parse_tool_version_from_stdout(fuzz::as_text(data, size));
  if (version.size() > size) fuzz::contract_broken();
  (void)bootstrap::versions::compare_dot_separated_release_versions(version, "8.1.0");
  (void)bootstrap::probe::system_tool_major_satisfies(version, "8.1.0");
  return 0;
}
