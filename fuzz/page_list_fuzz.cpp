// The page list that the PDF split tool reads from the user ("1-3, 5").
#include "fuzz_input.h"
#include "tools/pdf/pdf_split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ranges = tools::pdf_split::parse_pages_spec(fuzz::as_text(data, size));
  if (!ranges) {
    if (ranges.error().message.empty()) fuzz::contract_broken();
    return 0;
  }
  if (ranges->empty()) fuzz::contract_broken();
  // Ascending, disjoint, not touching, each at least page 1.
  for (size_t i = 0; i < ranges->size(); ++i) {
    const auto& r = (*ranges)[i];
    if (r.first == 0 || r.last < r.first) fuzz::contract_broken();
    if (i > 0 && static_cast<uint64_t>((*ranges)[i - 1].last) + 1 >= r.first) fuzz::contract_broken();
  }
  // Every range lists at least its first page, and no page is listed twice.
  const uint64_t count = tools::pdf_split::listed_page_count(*ranges);
  if (count < ranges->size() || count > UINT32_MAX) fuzz::contract_broken();
  return 0;
}
