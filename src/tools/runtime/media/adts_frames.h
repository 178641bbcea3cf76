#pragma once
/// The program's own count of the frames of a raw ADTS file (ffmpeg's
/// "adts" muxer, a `.aac`): such a file has no index, so ffprobe only
/// estimates its length from the bitrate, and that guess can be seconds off.
/// Each frame's header gives its length in bytes and its samples, so the
/// frames are counted from the first byte to the last, reading only their
/// headers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "core/process.h"
#include "util/file_read_at.h"

namespace tools::adts_frames {

namespace fs = std::filesystem;

/// What the headers of a whole ADTS stream tell.
struct Frames {
  uint64_t frames = 0;
  /// Samples of each channel, at `sample_rate`, as the frames hold them
  /// (a decoder gives as many).
  uint64_t samples = 0;
  /// The rate every header names (the coding's core rate).
  int32_t sample_rate = 0;

  /// `samples` at `sample_rate`, in whole microseconds as ffprobe writes a length.
  double seconds() const;
};

using util::ReadAt;

/// The frames of `file_size` bytes read through `read_at`, when they are
/// ADTS frames from the first byte to the last: each header whole and in
/// sync, naming the same coding, rate and channels as the first, and
/// the frames chaining exactly to the end. None for anything else (a tag
/// before or after the frames, a frame cut short, no frames), and when
/// `cancel` is raised. Reads about the whole file once, a block at a time;
/// pure apart from `read_at`; any thread.
std::optional<Frames> read(uint64_t file_size, const ReadAt& read_at, const process::CancelFlag& cancel);

/// As above for the regular file at `path` (opened without following a
/// link; anything else is none). Blocks the calling thread while it reads.
std::optional<Frames> read_file(const fs::path& path, const process::CancelFlag& cancel);

}  // namespace tools::adts_frames
