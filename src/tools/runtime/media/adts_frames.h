#pragma once
/// The program's own count of the frames of a raw ADTS file (ffmpeg's
/// "adts" muxer, a `.aac`): such a file has no index, so ffprobe only
/// estimates its length from the bitrate, and that guess can be seconds off.
/// Each frame's header gives its length in bytes and its rate, so the
/// frames are counted from the first byte to the last, reading only their
/// headers, each timed at its own rate.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "core/process.h"
#include "util/file_read_at.h"

namespace tools::adts_frames {

namespace fs = std::filesystem;

/// The rates an ADTS header can name, by its rate index.
inline constexpr std::array<int32_t, 13> kRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                   22050, 16000, 12000, 11025, 8000,  7350};

/// What the headers of a whole ADTS stream tell.
struct Frames {
  uint64_t frames = 0;
  /// Samples of each channel, 1024 a frame, as a decoder gives them.
  uint64_t samples = 0;
  /// Of `samples`, those of each rate of `kRates`: a stream may join parts
  /// of two rates, and a decoder plays each frame at its own.
  std::array<uint64_t, kRates.size()> samples_at_rate{};
  /// The first header's rate (the coding's core rate).
  int32_t sample_rate = 0;

  /// Each rate's samples at that rate, together, in whole microseconds as
  /// ffprobe writes a length.
  double seconds() const;
};

using util::ReadAt;

/// The frames of `file_size` bytes read through `read_at`, when they are
/// ADTS frames from the first byte to the last: each header whole and in
/// sync, naming one raw data block and the same coding and channels as the
/// first, and the frames chaining exactly to the end. None for anything else
/// (a tag before or after the frames, a frame cut short, no frames, a header
/// that counts more blocks than one, which decoders do not all read alike),
/// and when `cancel` is raised: the caller measures such a file another way.
/// Reads about the whole file once, a block at a time; pure apart from
/// `read_at`; any thread.
std::optional<Frames> read(uint64_t file_size, const ReadAt& read_at, const process::CancelFlag& cancel);

/// As above for the regular file at `path` (opened without following a
/// link; anything else is none). Blocks the calling thread while it reads.
std::optional<Frames> read_file(const fs::path& path, const process::CancelFlag& cancel);

}  // namespace tools::adts_frames
