#include "util/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace util {

Json json_float(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // The float's shortest text read back as a double prints the same digits.
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
  if (ec != std::errc()) return Json(static_cast<double>(value));
  *ptr = '\0';
  return Json(std::strtod(buffer, nullptr));
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace util
