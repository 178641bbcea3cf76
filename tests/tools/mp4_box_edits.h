#pragma once
/// Edits of the bytes of real MP4 files for the tests of the program's own
/// MP4 reader: find a box by its path, change a field, drop a box, and
/// rewrite a file the way ffmpeg writes long or large ones (64-bit box sizes
/// and version 1 headers), so a test can hold the reader to ffprobe on
/// files ffmpeg would only write for hours of media.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mp4_box_edits {

inline uint32_t get_u32(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

inline uint64_t get_u64(const std::string& bytes, std::size_t at) {
  return uint64_t{get_u32(bytes, at)} << 32 | get_u32(bytes, at + 4);
}

inline void put_u32(std::string& bytes, std::size_t at, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (24 - 8 * i));
}

inline void put_u64(std::string& bytes, std::size_t at, uint64_t value) {
  put_u32(bytes, at, static_cast<uint32_t>(value >> 32));
  put_u32(bytes, at + 4, static_cast<uint32_t>(value));
}

inline std::string u32_bytes(uint32_t value) {
  std::string out(4, '\0');
  put_u32(out, 0, value);
  return out;
}

inline std::string u64_bytes(uint64_t value) {
  std::string out(8, '\0');
  put_u64(out, 0, value);
  return out;
}

/// Where one box lies in the file: its first byte, its header's length and
/// its whole size.
struct BoxAt {
  std::size_t offset = 0;
  std::size_t header = 8;
  std::size_t size = 0;
  std::size_t body() const { return offset + header; }
};

/// The boxes directly inside [begin, end) of `bytes`.
inline std::vector<std::pair<std::string, BoxAt>> boxes_in(const std::string& bytes, std::size_t begin,
                                                           std::size_t end) {
  std::vector<std::pair<std::string, BoxAt>> out;
  for (std::size_t at = begin; at + 8 <= end;) {
    BoxAt box{at, 8, get_u32(bytes, at)};
    if (box.size == 1) {
      box.size = static_cast<std::size_t>(get_u64(bytes, at + 8));
      box.header = 16;
    }
    if (box.size == 0) box.size = end - at;
    if (box.size < box.header || box.size > end - at) break;
    out.emplace_back(bytes.substr(at + 4, 4), box);
    at += box.size;
  }
  return out;
}

/// The boxes on the way to the box at `path` ({"moov", 0}, {"trak", 1}, ...:
/// a type and which of its kind, counted from 0), the box itself last;
/// empty when there is none.
inline std::vector<BoxAt> find_box(const std::string& bytes,
                                   const std::vector<std::pair<std::string, int>>& path) {
  std::vector<BoxAt> chain;
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  for (const auto& [type, index] : path) {
    int seen = 0;
    std::optional<BoxAt> found;
    for (const auto& [name, box] : boxes_in(bytes, begin, end)) {
      if (name == type && seen++ == index) {
        found = box;
        break;
      }
    }
    if (!found) return {};
    chain.push_back(*found);
    begin = found->body();
    end = found->offset + found->size;
  }
  return chain;
}

/// `bytes` with the last box of `chain` taken out and the boxes around it
/// made that much smaller. Nothing after it may be pointed at by offsets
/// (take it from a movie box that ends the file).
inline std::string without_box(std::string bytes, const std::vector<BoxAt>& chain) {
  const BoxAt gone = chain.back();
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    put_u32(bytes, chain[i].offset, static_cast<uint32_t>(chain[i].size - gone.size));
  }
  return bytes.erase(gone.offset, gone.size);
}

/// The box of `type` around `body`.
inline std::string box(std::string_view type, const std::string& body) {
  return u32_bytes(static_cast<uint32_t>(body.size() + 8)) + std::string(type) + body;
}

/// `bytes` with `added` put at the end of the last box of `chain` (boxes
/// with 32-bit sizes) and every box of the chain made that much larger.
/// Nothing after it may be pointed at by offsets (add to a movie box that
/// ends the file).
inline std::string with_box_added(std::string bytes, const std::vector<BoxAt>& chain, const std::string& added) {
  const BoxAt& last = chain.back();
  bytes.insert(last.offset + last.size, added);
  for (const BoxAt& around : chain) {
    put_u32(bytes, around.offset, static_cast<uint32_t>(around.size + added.size()));
  }
  return bytes;
}

/// `depth` boxes of `type`, each the only box inside the one around it.
inline std::string nested_boxes(std::string_view type, int depth) {
  std::string nest;
  for (int i = 0; i < depth; ++i) nest = box(type, nest);
  return nest;
}

/// A box's body with its version 0 header fields in version 1's widths: the
/// movie and media headers (two times, a clock, a length), the track header
/// (two times, the track, a reserved word, a length) and the edit list.
inline std::string long_header(std::string_view type, const std::string& body) {
  if (static_cast<uint8_t>(body.at(0)) != 0) return body;
  std::string out = u32_bytes(0x01000000u | (get_u32(body, 0) & 0xffffffu));
  if (type == "mvhd" || type == "mdhd") {
    out += u64_bytes(get_u32(body, 4)) + u64_bytes(get_u32(body, 8)) + u32_bytes(get_u32(body, 12)) +
           u64_bytes(get_u32(body, 16)) + body.substr(20);
  } else if (type == "tkhd") {
    out += u64_bytes(get_u32(body, 4)) + u64_bytes(get_u32(body, 8)) + body.substr(12, 8) +
           u64_bytes(get_u32(body, 20)) + body.substr(24);
  } else if (type == "elst") {
    const uint32_t count = get_u32(body, 4);
    out += u32_bytes(count);
    for (uint32_t i = 0; i < count; ++i) {
      const std::size_t at = 8 + 12 * std::size_t{i};
      const int32_t media_time = static_cast<int32_t>(get_u32(body, at + 4));
      out += u64_bytes(get_u32(body, at)) + u64_bytes(static_cast<uint64_t>(int64_t{media_time})) +
             body.substr(at + 8, 4);
    }
  } else {
    return body;
  }
  return out;
}

/// The boxes of [begin, end) rebuilt with `long_header` all the way down
/// the containers that hold those headers.
inline std::string with_long_headers(const std::string& bytes, std::size_t begin, std::size_t end) {
  std::string out;
  for (const auto& [type, at] : boxes_in(bytes, begin, end)) {
    const std::string body = bytes.substr(at.body(), at.size - at.header);
    if (type == "moov" || type == "trak" || type == "mdia" || type == "edts") {
      out += box(type, with_long_headers(bytes, at.body(), at.offset + at.size));
    } else {
      out += box(type, long_header(type, body));
    }
  }
  return out;
}

/// A file whose movie box ends it, rewritten with every version 0 header
/// of the movie box in version 1 and the movie box's own size in 64 bits,
/// as ffmpeg writes them for a movie too long for 32-bit lengths. The media
/// data stays where it was, so its offsets still hold.
inline std::string with_long_movie_box(const std::string& bytes) {
  const std::vector<BoxAt> movie = find_box(bytes, {{"moov", 0}});
  if (movie.empty() || movie.back().offset + movie.back().size != bytes.size()) return {};
  const BoxAt at = movie.back();
  const std::string body = with_long_headers(bytes, at.body(), at.offset + at.size);
  return bytes.substr(0, at.offset) + u32_bytes(1) + "moov" + u64_bytes(body.size() + 16) + body;
}

/// A file with ffmpeg's eight-byte "free" box before its media data turned
/// into that box's 64-bit size, as ffmpeg does once the data passes 4 GiB.
/// The data stays where it was.
inline std::string with_wide_media_size(std::string bytes) {
  const std::vector<BoxAt> free_box = find_box(bytes, {{"free", 0}});
  if (free_box.empty() || free_box.back().size != 8) return {};
  const std::size_t at = free_box.back().offset;
  if (bytes.substr(at + 12, 4) != "mdat") return {};
  const uint64_t size = get_u32(bytes, at + 8) + 8;
  bytes.replace(at, 16, u32_bytes(1) + "mdat" + u64_bytes(size));
  return bytes;
}

}  // namespace mp4_box_edits
