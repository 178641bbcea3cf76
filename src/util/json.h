#pragma once
/// JSON with keys kept in the order they are written, the number rules of
/// every record the page reads, and the writer of a record.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/utf8.h"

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

/// One field of a record as the page reads it: a text as UTF-8 with
/// ill-formed bytes replaced (paths may hold any bytes), a 32-bit float in its
/// shortest form, an absent optional as null, a list element by element, and
/// a record or enumeration through its own `to_json` (found beside its type).
inline Json json_field(const std::string& text) { return Json(decode_utf8_lossy(text)); }
inline Json json_field(float value) { return json_float(value); }
inline Json json_field(double value) { return Json(value); }
inline Json json_field(const Json& value) { return value; }
template <class T>
  requires std::is_integral_v<T>
Json json_field(T value) {
  return Json(value);
}
template <class T>
Json json_field(const std::optional<T>& value);
template <class T>
Json json_field(const std::vector<T>& values);
template <class T>
  requires requires(const T& record) {
    { to_json(record) } -> std::convertible_to<Json>;
  }
Json json_field(const T& record) {
  return to_json(record);
}
template <class T>
Json json_field(const std::optional<T>& value) {
  return value ? json_field(*value) : Json(nullptr);
}
template <class T>
Json json_field(const std::vector<T>& values) {
  Json out = Json::array();
  for (const T& value : values) out.push_back(json_field(value));
  return out;
}

}  // namespace util

/// Defines `util::Json to_json(const Type&)` for a record: one key per named
/// member, named as the member and in the order given (the declaration
/// order), each value written by `util::json_field`. Use it in the namespace
/// of `Type`, where its header declares that `to_json`.
#define QUARRENDEL_JSON_MEMBER(member) quarrendel_json[#member] = ::util::json_field(quarrendel_record.member);
#define QUARRENDEL_JSON_RECORD(Type, ...)                                          \
  ::util::Json to_json(const Type& quarrendel_record) {                            \
    ::util::Json quarrendel_json = ::util::Json::object();                         \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUARRENDEL_JSON_MEMBER, __VA_ARGS__)) \
    return quarrendel_json;                                                        \
  }
