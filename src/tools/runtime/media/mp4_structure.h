#pragma once
/// The program's own reader of the MP4 and QuickTime files ffmpeg writes
/// (.mp4, .m4v, .mov, .m4a): the box structure and, from the movie box, the
/// streams and lengths ffprobe would find, without starting a process.
///
/// It answers only for a file it understands whole: the top-level boxes
/// chain exactly to the file's end, every box of the movie box is one it read
/// or a leaf of a kind it knows (ffprobe reads inside what it finds, and an
/// unknown kind may be a container nested past ffprobe's bound), every
/// chunk of samples the movie box describes lies inside one media box, and
/// every track is a picture or a sound in a coding it can name as ffprobe
/// does. Anything else (a file cut short, an unknown box anywhere, bytes
/// after the last box, a fragmented movie, a track of text or time codes, a
/// cover picture, a sound whose rate a decoder might double) is none, and
/// the caller asks ffprobe instead. Every read is bounded: the movie box is
/// read whole only up to `kMostMovieBytes`, the number of boxes is capped,
/// and the nesting is the fixed one of the format.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_read_at.h"

namespace tools::mp4_structure {

namespace fs = std::filesystem;

/// The largest movie box read into memory; a larger one is left to ffprobe.
inline constexpr uint64_t kMostMovieBytes = uint64_t{64} << 20;
/// The most boxes at the top level, and in the movie box all told.
inline constexpr std::size_t kMostTopLevelBoxes = 1024;
inline constexpr std::size_t kMostMovieBoxes = 65536;
/// The most tracks of one movie.
inline constexpr std::size_t kMostTracks = 64;

/// One track as ffprobe reports its stream.
struct Track {
  enum class Kind { video, audio };
  Kind kind = Kind::video;
  /// ffprobe's codec name: "h264", "hevc", "mpeg4", "av1", "vp9", "aac".
  std::string codec;
  /// The stream's length, in whole microseconds as ffprobe writes it.
  double seconds = 0;
  /// A sound's channels and samples a second; 0 for a picture.
  int32_t channels = 0;
  int32_t sample_rate = 0;
};

/// What the reader found in a file it understood.
struct Movie {
  /// The movie's length (its header's), in whole microseconds.
  double seconds = 0;
  /// In the file's order, which is ffprobe's order of streams.
  std::vector<Track> tracks;
};

using util::ReadAt;

/// What the reader could tell of a file.
struct Reading {
  /// The movie, when the reader understood the file whole.
  std::optional<Movie> movie;
  /// The file begins as an MP4 does (its file type box whole), but a
  /// top-level box or a sample its movie box describes runs past the file's
  /// end: bytes a box promises are missing. ffprobe reads such a file from
  /// its index and keeps it when that index comes first, so this is told
  /// apart. Fewer bytes than a box header after the last box promise
  /// nothing and are not this.
  bool cut_short = false;
};

/// What the reader finds in a file of `file_size` bytes read through
/// `read_at`. Reads each top-level box's header and the movie box, nothing
/// of the media data. Pure apart from `read_at`; any thread.
Reading read(uint64_t file_size, const ReadAt& read_at);

/// As above for the regular file at `path` (opened without following a
/// link; anything else is neither understood nor cut short). Blocks for the
/// few reads it makes.
Reading read_file(const fs::path& path);

/// True when `path` is named as one of the family ffmpeg writes with its
/// mov muxers: .mp4, .m4v, .mov or .m4a, in any case.
bool named_as_mp4(const fs::path& path);

}  // namespace tools::mp4_structure
