#pragma once
/// The page's files compiled into the program: a table of paths and
/// zlib-compressed bytes generated from the page build, served from memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace embedded_assets {

/// One embedded file; `path` begins with "/".
struct AssetEntry {
  const char* path;
  const unsigned char* data;  ///< one zlib stream
  std::size_t compressed_size;
  std::size_t size;           ///< bytes after decompression
};

/// Entries sorted by path (byte order).
struct AssetTable {
  const AssetEntry* entries = nullptr;
  std::size_t count = 0;
};

/// The table of the page build. Defined by the generated asset library
/// (`quarrendel_assets`), which only the window and its tests link.
const AssetTable& built_assets();

/// The entry whose key equals `path` exactly; none when there is none.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

/// The file's original bytes; an error for a damaged entry.
util::Result<std::string> decompress(const AssetEntry& entry);

/// The key a request path is looked up by: query and fragment dropped, "/"
/// and "" mean "/index.html"; none for a path that is not absolute or climbs
/// with "..".
std::optional<std::string> asset_key_for_request(std::string_view request_path);

/// The MIME type to serve a file with, by its extension.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace embedded_assets
