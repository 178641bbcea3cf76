// The preferences file's text: what `load_or_create_preferences_from_root`
// reads, and the promise that a saved file reads back as it was saved.
#include "fuzz_input.h"
#include "state/preferences.h"
#include "util/json.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto preferences = state::preferences::Preferences::parse(text);
  if (!util::is_valid_utf8(text)) return 0;  // set aside as damaged before anything reads it
  (void)util::to_compact_json(state::preferences::to_json(state::preferences::snapshot_of(preferences)));
  bool savable = true;
  for (const auto& [key, value] : preferences.values) {
    if (!state::preferences::validate_preference_entry(key, value)) savable = false;
  }
  if (savable && state::preferences::Preferences::parse(preferences.to_file_text()) != preferences) {
    fuzz::contract_broken();
  }
  return 0;
}
