// The program's own reader of MP4 and QuickTime files, over bytes that stand
// for a whole written file.
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "tools/runtime/media/mp4_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto read_at = [data, size](uint64_t offset, std::span<uint8_t> into) {
    if (offset > size || into.size() > size - offset) return false;
    if (!into.empty()) std::memcpy(into.data(), data + offset, into.size());
    return true;
  };
  const tools::mp4_structure::Reading reading = tools::mp4_structure::read(size, read_at);
  // A file is either understood whole or found cut short, never both.
  if (reading.movie && reading.cut_short) fuzz::contract_broken();
  const auto& movie = reading.movie;
  if (!movie) return 0;
  // A movie it answers for has tracks it names, with lengths a check can measure.
  if (!std::isfinite(movie->seconds) || movie->seconds < 0 || movie->tracks.empty() ||
      movie->tracks.size() > tools::mp4_structure::kMostTracks) {
    fuzz::contract_broken();
  }
  for (const tools::mp4_structure::Track& track : movie->tracks) {
    if (!std::isfinite(track.seconds) || track.seconds < 0 || track.codec.empty()) fuzz::contract_broken();
    if (track.kind == tools::mp4_structure::Track::Kind::audio && (track.channels < 1 || track.sample_rate < 1)) {
      fuzz::contract_broken();
    }
  }
  return 0;
}
