// Any text through the program's own JSON reader, against the library's
// reader it stands in for: the same value (keys in the same order) or the
// same error, and the same value when repeated keys are noted.
#include <string>

#include "fuzz_input.h"
#include "util/json_reader.h"

namespace {

std::string read_by(const auto& reader, std::string_view text) {
  try {
    return reader(text).dump();
  } catch (const util::Json::exception& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // The library has no nesting limit; that refusal is tested on its own.
  if (util::json_too_deep_at(text)) return 0;
  const std::string library = read_by([](std::string_view t) { return util::Json::parse(t.begin(), t.end()); }, text);
  const std::string ours = read_by([](std::string_view t) { return util::parse_json(t); }, text);
  const std::string noting = read_by([](std::string_view t) { return util::parse_json_noting_repeats(t).value; }, text);
  if (ours != library || noting != library) fuzz::contract_broken();
  if (util::parse_json_or_discarded(text).is_discarded() != library.starts_with("error: ")) fuzz::contract_broken();
  return 0;
}
