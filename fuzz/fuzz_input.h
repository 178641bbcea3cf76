#pragma once
/// Shared bits of the fuzz targets: the input as text, and splitting one input
/// into a few independent texts so that one target can feed several readers.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {

/// The fuzzer's bytes as text (any bytes, NUL included).
inline std::string_view as_text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

/// Up to `parts` pieces of `text` cut at the byte `separator`; the last piece
/// keeps the rest. Missing pieces are empty.
inline std::vector<std::string_view> cut(std::string_view text, char separator, size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  out.push_back(text);
  while (out.size() < parts) out.emplace_back();
  return out;
}

/// Stops the run with a report the fuzzer records as a finding; used for a
/// contract the reader's header states (such as "never fails").
[[noreturn]] inline void contract_broken() { __builtin_trap(); }

}  // namespace fuzz
