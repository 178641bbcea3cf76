// The table of contents of a downloaded helper archive, read before anything
// of it is unpacked.
#include "bootstrap/archive.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto check = bootstrap::archive::check_zip_entries(fuzz::as_text(data, size));
  using Verdict = bootstrap::archive::ArchiveCheck::Verdict;
  if (check.verdict != Verdict::ok && check.verdict != Verdict::unreadable && check.verdict != Verdict::unsafe_entry)
    fuzz::contract_broken();
  return 0;
}
