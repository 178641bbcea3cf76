#pragma once
/// SHA-256 digests of downloaded files.

#include <string>
#include <string_view>

namespace util {

/// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal characters.
/// Any thread.
std::string sha256_hex(std::string_view bytes);

/// True for exactly 64 hexadecimal characters (either letter case).
bool is_sha256_hex(std::string_view text);

}  // namespace util
