/*
 * Walks a zip's central directory in memory and gives a verdict on its entries without unpacking
 * anything. The end record is searched for from the back, its offset and size fields set the
 * bounds, and the entry headers are then walked inside them. The walk stops at the first entry
 * that fails, and offsets are checked against the bounds before they are read.
 */
#include "bootstrap/archive.h"

#include <cstdint>

#include "util/text.h"

namespace bootstrap::archive {

namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kEntryHeaderSize = 46;
constexpr unsigned kUnixHost = 3;
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kSymbolicLink = 0120000;

// Little-endian, as zip stores its numbers: the bytes 50 4b give 0x4b50. The casts keep bytes from
// 0x80 up from sign-extending where char is signed. Callers check the range first.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

uint32_t u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(u16(b, at)) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

bool name_is_safe(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  // Only a whole ".." component is refused: "a/../b" fails, "a..b" passes.
  for (std::string_view part : util::split(name, '/'))
    if (part == "..") return false;
  return true;
}

ArchiveCheck unreadable() { return ArchiveCheck{ArchiveCheck::Verdict::unreadable, {}}; }

}  // namespace

ArchiveCheck check_zip_entries(std::string_view bytes) {
  if (bytes.size() < kEndRecordSize) return unreadable();
  // The end record sits at the very end, after a comment of up to 64 KiB.
  size_t end = std::string_view::npos;
  size_t lowest = bytes.size() > kEndRecordSize + 0xffff ? bytes.size() - kEndRecordSize - 0xffff : 0;
  // Starts one past the last possible position because the test decrements first; with exactly 22
  // bytes the body still runs once, at 0.
  for (size_t at = bytes.size() - kEndRecordSize + 1; at-- > lowest;) {
    if (u32(bytes, at) == kEndOfDirectory && at + kEndRecordSize + u16(bytes, at + 20) == bytes.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return unreadable();
  uint16_t disk = u16(bytes, end + 4);
  uint16_t directory_disk = u16(bytes, end + 6);
  uint16_t entries_here = u16(bytes, end + 8);
  uint16_t entries = u16(bytes, end + 10);
  uint32_t directory_size = u32(bytes, end + 12);
  uint32_t directory_offset = u32(bytes, end + 16);
  // Split archives and ZIP64 are not what the download site publishes.
  if (disk != 0 || directory_disk != 0 || entries_here != entries) return unreadable();
  if (entries == 0xffff || directory_size == 0xffffffffu || directory_offset == 0xffffffffu) return unreadable();
  // Summed in 64 bits, so two large 32-bit fields cannot wrap round and pass.
  if (static_cast<uint64_t>(directory_offset) + directory_size > end) return unreadable();

  size_t at = directory_offset;
  size_t limit = static_cast<size_t>(directory_offset) + directory_size;
  for (uint16_t i = 0; i < entries; ++i) {
    if (at + kEntryHeaderSize > limit || u32(bytes, at) != kDirectoryEntry) return unreadable();
    unsigned host = u16(bytes, at + 4) >> 8;
    size_t name_length = u16(bytes, at + 28);
    size_t extra_length = u16(bytes, at + 30);
    size_t comment_length = u16(bytes, at + 32);
    uint32_t external = u32(bytes, at + 38);
    size_t next = at + kEntryHeaderSize + name_length + extra_length + comment_length;
    if (next > limit) return unreadable();
    std::string_view name = bytes.substr(at + kEntryHeaderSize, name_length);
    if (!name_is_safe(name)) return ArchiveCheck{ArchiveCheck::Verdict::unsafe_entry, std::string(name)};
    // With a Unix host the high 16 bits hold the file mode: 0xA1FF0000 gives 0120777, whose type
    // bits are 0120000, a link.
    if (host == kUnixHost && ((external >> 16) & kFileTypeMask) == kSymbolicLink)
      return ArchiveCheck{ArchiveCheck::Verdict::unsafe_entry, std::string(name)};
    at = next;
  }
  return ArchiveCheck{};
}

}  // namespace bootstrap::archive
