#pragma once
/// Which file a name is, as the file tools tell files apart: its device and
/// inode. Every set or map that counts a file once, whatever its names, is
/// keyed by it.

#include <sys/stat.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "util/text.h"

namespace tools::files {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;  ///< 0 when unknown

  auto operator<=>(const FileIdentity&) const = default;
};

/// Hashes an identity for the unordered sets and maps.
struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const {
    return std::hash<uint64_t>{}(id.inode) ^ (std::hash<uint64_t>{}(id.device) << 1);
  }
};

/// The device and inode of a file.
inline FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

/// "{device}:{inode}": how the page is told which names are one file.
inline std::string file_id_text(const FileIdentity& id) { return util::format_text("{}:{}", id.device, id.inode); }

}  // namespace tools::files
