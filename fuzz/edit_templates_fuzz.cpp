// The user's edit templates files (audio and video), as the wizards list them.
#include "fuzz_input.h"
#include "state/templates.h"
#include "util/json.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (!util::is_valid_utf8(text)) return 0;  // set aside as damaged before it is read
  for (std::string_view kind : {"audio", "video"}) {
    const auto templates = state::templates::parse_template_file(text, kind);
    if (templates.empty()) fuzz::contract_broken();
    for (const auto& t : templates) {
      if (t.operation_count < 0) fuzz::contract_broken();
    }
    (void)util::to_compact_json(state::templates::to_json(templates));
  }
  return 0;
}
