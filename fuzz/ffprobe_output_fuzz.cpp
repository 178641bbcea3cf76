// Every reader of ffprobe's output: the facts every media tool asks of a file
// (the JSON answer to media_check's one question) and its lengths measured
// from a listing of packets, the picture size of the video size probe, the
// stream kinds of input scanning, and the warning of an estimated length.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/media/media_probe.h"
#include "tools/runtime/media/video_dimensions.h"
#include "util/text.h"

namespace {

/// A length is a finite number of seconds, never below 0, or none.
void check_length(const std::optional<double>& seconds) {
  if (seconds && !(std::isfinite(*seconds) && *seconds >= 0)) fuzz::contract_broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto facts = tools::media_check::read_media_facts(text)) {
    check_length(facts->seconds);
    check_length(facts->video_seconds);
    check_length(facts->audio_seconds);
    if (facts->width < 0 || facts->height < 0 || facts->channels < 0 || facts->sample_rate < 0) {
      fuzz::contract_broken();
    }
  }
  if (auto size_read = tools::video_dimensions::parse_video_dimensions(text)) {
    if (size_read->width < 1 || size_read->height < 1) fuzz::contract_broken();
  }
  (void)tools::media_probe::probe_output_has_stream(std::string(text), "audio");
  (void)tools::media_check::length_estimated(text);
  tools::media_check::MediaFacts measured;
  tools::media_check::PacketLengths lengths;
  for (std::string_view line : util::split_lines(text)) lengths.read_line(line);
  lengths.apply(measured);
  check_length(measured.seconds);
  check_length(measured.video_seconds);
  check_length(measured.audio_seconds);
  return 0;
}
