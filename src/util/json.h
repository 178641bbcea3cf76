#pragma once
/// JSON with keys kept in the order they are written, and the number rules of
/// every record the page reads.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace util {

using Json = nlohmann::ordered_json;

/// A 32-bit float as the JSON number that prints its shortest round-trip form
/// (0.1f is written 0.1, not 0.10000000149011612); non-finite values are null.
Json json_float(float value);
/// An optional value, or null.
template <class T>
Json json_optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
/// Compact text: no spaces or line breaks; ill-formed UTF-8 in strings is
/// replaced rather than thrown about.
std::string to_compact_json(const Json& value);

}  // namespace util
