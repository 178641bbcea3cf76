#include "tools/runtime/media/adts_frames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "util/file_read_at.h"

namespace tools::adts_frames {

namespace {

/// The bytes of a header without and with its check word.
constexpr std::size_t kShortHeader = 7;
constexpr std::size_t kLongHeader = 9;
/// Samples of one raw data block, the only kind of frame counted.
constexpr uint64_t kBlockSamples = 1024;
/// How much is read at a time, and how many frames between looks at the cancel flag.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr uint64_t kFramesBetweenLooks = 4096;

/// The file's bytes a block at a time, read ahead from where they are asked for.
class Window {
 public:
  Window(uint64_t size, const ReadAt& read_at) : size_(size), read_at_(read_at) {}

  /// The `count` bytes at `offset`, which must lie inside the file; empty when they cannot be read.
  std::span<const uint8_t> at(uint64_t offset, std::size_t count) {
    if (offset < begin_ || offset + count > begin_ + filled_) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(kBlockBytes, size_ - offset));
      bytes_.resize(wanted);
      filled_ = 0;
      begin_ = offset;
      if (!read_at_(offset, bytes_)) return {};
      filled_ = wanted;
    }
    return std::span<const uint8_t>(bytes_).subspan(static_cast<std::size_t>(offset - begin_), count);
  }

 private:
  uint64_t size_;
  const ReadAt& read_at_;
  std::vector<uint8_t> bytes_;
  uint64_t begin_ = 0;
  std::size_t filled_ = 0;
};

/// What one header says.
struct Header {
  /// Object type and channel layout: the same in every frame of one stream.
  uint32_t coding = 0;
  uint32_t rate_index = 0;
  std::size_t header_bytes = 0;
  uint64_t frame_bytes = 0;
  /// Raw data blocks in the frame, as the header counts them.
  uint32_t blocks = 0;
};

std::optional<Header> read_header(std::span<const uint8_t> b) {
  // Twelve bits of sync, then a layer of 0.
  if (b.size() < kShortHeader || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return std::nullopt;
  Header header;
  header.header_bytes = (b[1] & 0x01) ? kShortHeader : kLongHeader;
  header.rate_index = (b[2] >> 2) & 0x0F;
  if (header.rate_index >= kRates.size()) return std::nullopt;
  header.coding = static_cast<uint32_t>(b[2] & 0xC0) << 8 | static_cast<uint32_t>(b[2] & 0x01) << 2 |
                  static_cast<uint32_t>(b[3] >> 6);
  header.frame_bytes = (uint64_t{b[3] & 0x03u} << 11) | (uint64_t{b[4]} << 3) | (b[5] >> 5);
  header.blocks = (b[6] & 0x03u) + 1;
  if (header.frame_bytes < header.header_bytes) return std::nullopt;
  return header;
}


}  // namespace

double Frames::seconds() const {
  double seconds = 0;
  for (std::size_t i = 0; i < kRates.size(); ++i) seconds += static_cast<double>(samples_at_rate[i]) / kRates[i];
  return std::round(seconds * 1e6) / 1e6;
}

std::optional<Frames> read(uint64_t file_size, const ReadAt& read_at, const process::CancelFlag& cancel) {
  Window window(file_size, read_at);
  std::optional<Header> first;
  Frames frames;
  uint64_t at = 0;
  while (at < file_size) {
    if (frames.frames % kFramesBetweenLooks == 0 && cancel && cancel->load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    if (file_size - at < kShortHeader) return std::nullopt;
    const auto header = read_header(window.at(at, kShortHeader));
    if (!header || header->frame_bytes > file_size - at) return std::nullopt;
    if (!first) first = header;
    // Decoders differ on a frame of several blocks (ffmpeg reads only the
    // first): its length is a decode's to tell.
    if (header->coding != first->coding || header->blocks != 1) return std::nullopt;
    ++frames.frames;
    frames.samples += kBlockSamples;
    frames.samples_at_rate[header->rate_index] += kBlockSamples;
    at += header->frame_bytes;
  }
  if (!first) return std::nullopt;
  frames.sample_rate = kRates[first->rate_index];
  return frames;
}

std::optional<Frames> read_file(const fs::path& path, const process::CancelFlag& cancel) {
  const auto file = util::FileReadAt::open(path);
  if (!file) return std::nullopt;
  return read(file->size(), file->read_at(), cancel);
}

}  // namespace tools::adts_frames
