// Every reader of ffprobe's standard output: picture size, stream kinds,
// stream signature and length of a clip, and the JSON the video editor asks for.
#include "fuzz_input.h"
#include "tools/runtime/media_probe.h"
#include "tools/runtime/video_dimensions.h"
#include "tools/video/video_edit_command.h"
#include "tools/video/video_from_audio.h"
#include "tools/video/video_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto size_read = tools::video_dimensions::parse_video_dimensions(text)) {
    if (size_read->width < 1 || size_read->height < 1) fuzz::contract_broken();
  }
  (void)tools::media_probe::probe_output_has_stream(std::string(text), "audio");
  (void)tools::video_from_audio::stream_types_include(text, "video");
  (void)tools::video_merge::read_stream_signature(text);
  if (auto length = tools::video_merge::read_duration_seconds(text)) {
    if (!std::isfinite(*length)) fuzz::contract_broken();
  }
  (void)tools::video_edit::parse_video_edit_source(text);
  return 0;
}
