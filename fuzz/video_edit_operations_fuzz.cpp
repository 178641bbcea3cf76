// The video editor's operation list (run option `operations`) and the one
// ffmpeg argument list built from it.
#include "fuzz_input.h"
#include "tools/video/video_edit_command.h"
#include "tools/video/video_edit_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto operations = tools::video_edit::parse_operations_json(fuzz::as_text(data, size));
  if (!operations) {
    if (operations.error().message.empty()) fuzz::contract_broken();
    return 0;
  }
  std::vector<tools::video_edit::VideoEditOperation> valid;
  for (const auto& operation : *operations) {
    (void)tools::video_edit::trim_kept_length(operation);
    if (!tools::video_edit::validate_video_edit_operation(operation)) valid.push_back(operation);
  }
  // With no operation kept the run ends here, so the argument builder is never called with an
  // empty list.
  if (valid.empty()) return 0;
  // The same operations are built twice, with 42.0 as the source's second value and then with that
  // value absent, to cover both cases.
  for (const tools::video_edit::VideoEditSource source :
       {tools::video_edit::VideoEditSource{true, 42.0}, tools::video_edit::VideoEditSource{false, std::nullopt}}) {
    auto args = tools::video_edit::build_video_edit_ffmpeg_arguments("in.mp4", "out.mp4", valid, source);
    // A refusal is acceptable as long as it has a message; the contents of a successful list are
    // not examined.
    if (!args && args.error().message.empty()) fuzz::contract_broken();
  }
  return 0;
}
