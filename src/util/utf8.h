#pragma once
/// UTF-8 checks and lossy decoding of bytes from files, helpers and paths.

#include <string>
#include <string_view>

namespace util {

/// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Copies `bytes`, replacing each ill-formed sequence by U+FFFD (one per maximal
/// invalid subpart, as the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace util
