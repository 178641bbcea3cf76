// The activity log's text, line by line as `read_activity_records` reads it,
// and the promise that a record written to the log reads back whole.
#include "fuzz_input.h"
#include "state/activity.h"
#include "util/json.h"
#include "util/text.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (!util::is_valid_utf8(text)) return 0;  // set aside as damaged before any line is read
  std::vector<state::activity::ActivityRecord> records;
  for (std::string_view line : util::split_lines(text)) {
    if (auto record = state::activity::decode_activity_record_line(line)) records.push_back(std::move(*record));
  }
  state::activity::ActivitySummary summary;
  summary.recent_records = state::activity::latest_activity_records(records, 10);
  (void)util::to_compact_json(state::activity::to_json(summary));
  for (const auto& record : records) {
    const std::string line = state::activity::encode_activity_record(record);
    auto again = state::activity::decode_activity_record_line(line);
    if (!again) fuzz::contract_broken();
    // A second pass is stable: what was written once is written the same again.
    if (state::activity::encode_activity_record(*again) != line) fuzz::contract_broken();
  }
  return 0;
}
