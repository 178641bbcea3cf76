#include "util/json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "util/text.h"

namespace util {

Json json_float(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // The float's shortest text read back as a double prints the same digits.
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::optional<double> shortest =
      ec == std::errc() ? parse_decimal(std::string_view(buffer, static_cast<std::size_t>(ptr - buffer))) : std::nullopt;
  return Json(shortest.value_or(static_cast<double>(value)));
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace util
