/*
 * Serves files held in memory: a request path becomes a table key, the key is found by binary
 * search, the entry is inflated, and the MIME type follows from the extension. No state is shared,
 * and nothing is cached, so each `decompress` call inflates its entry again.
 */
#include "app/embedded_assets.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace embedded_assets {

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* begin = table.entries;
  const AssetEntry* end = table.entries + table.count;
  // `lower_bound` stops at the first path not below the wanted one, which may be another file,
  // hence the equality test after it. Entries out of byte order would make the search miss files.
  const AssetEntry* it = std::lower_bound(
      begin, end, path, [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

util::Result<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // zlib reads this as the room available and overwrites it with the bytes written. A stream
  // shorter than declared still returns Z_OK, so the size is compared too.
  uLongf out_size = static_cast<uLongf>(entry.size);
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size, entry.data,
                      static_cast<uLong>(entry.compressed_size));
  if (rc != Z_OK || out_size != entry.size) {
    return util::Error{EIO, util::format_text("The embedded file {} is damaged.", entry.path)};
  }
  return out;
}

std::optional<std::string> asset_key_for_request(std::string_view request_path) {
  // Cut before the root test, so "/?v=1" becomes "/" and then "/index.html".
  auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  if (request_path.empty() || request_path == "/") return std::string("/index.html");
  if (request_path.front() != '/') return std::nullopt;
  // Whole segments are compared: "/a/../b" is refused, "/a..b.js" is not.
  for (std::string_view part : util::split(request_path, '/')) {
    if (part == "..") return std::nullopt;
  }
  return std::string(request_path);
}

std::string_view mime_type_for_path(std::string_view path) {
  struct Row {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  for (const Row& row : kTypes) {
    // Each extension includes its dot, so "x.mjs" does not match ".js" and the order of rows does
    // not matter.
    if (util::ends_with_ignore_ascii_case(path, row.extension)) return row.mime;
  }
  return "application/octet-stream";
}

}  // namespace embedded_assets
