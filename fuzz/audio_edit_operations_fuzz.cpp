// The audio editor's operation list (run option `operations`) and the filter
// chain built from it.
#include "fuzz_input.h"
#include "tools/audio/audio_edit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto operations = tools::audio_edit::parse_operations_json(text);
  if (!operations) {
    if (operations.error().message.empty()) fuzz::contract_broken();
    return 0;
  }
  std::vector<tools::audio_edit::AudioEditOperation> valid;
  for (const auto& operation : *operations) {
    (void)tools::audio_edit::read_seconds(operation.trim_start);
    (void)tools::audio_edit::read_seconds(operation.trim_duration);
    if (!tools::audio_edit::validate_audio_edit_operation(operation)) valid.push_back(operation);
  }
  // The run builds chains of checked operations only, with or without a known length.
  for (std::optional<double> duration : {std::optional<double>(), std::optional<double>(12.5)}) {
    (void)tools::audio_edit::build_audio_edit_filter_chain(valid, duration);
    std::optional<double> length = duration;
    for (const auto& operation : valid) length = tools::audio_edit::duration_after(operation, length);
  }
  if (tools::audio_edit::first_pass_length(valid) > valid.size()) fuzz::contract_broken();
  return 0;
}
