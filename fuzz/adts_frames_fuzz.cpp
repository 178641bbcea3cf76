// The program's own count of the frames of a raw ADTS file, over bytes that
// stand for a whole written file.
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "tools/runtime/media/adts_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto read_at = [data, size](uint64_t offset, std::span<uint8_t> into) {
    if (offset > size || into.size() > size - offset) return false;
    if (!into.empty()) std::memcpy(into.data(), data + offset, into.size());
    return true;
  };
  const auto frames = tools::adts_frames::read(size, read_at, nullptr);
  if (!frames) return 0;
  // Every frame has at least its header and one block of samples, each
  // block at a rate of the table, and the length lies between those rates'.
  uint64_t by_rate = 0;
  for (const uint64_t samples : frames->samples_at_rate) by_rate += samples;
  const double samples = static_cast<double>(frames->samples);
  const double seconds = frames->seconds();
  if (frames->frames == 0 || frames->frames > size / 7 || frames->samples != frames->frames * 1024 ||
      by_rate != frames->samples || frames->sample_rate < 7350 || frames->sample_rate > 96000 ||
      !std::isfinite(seconds) || seconds <= 0 || seconds < samples / 96000 - 1e-6 || seconds > samples / 7350 + 1e-6) {
    fuzz::contract_broken();
  }
  return 0;
}
