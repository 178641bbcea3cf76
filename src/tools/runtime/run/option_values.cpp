/*
 * Checks option texts before they become part of an ffmpeg argument. Each check returns success
 * for empty text, which stands for "not set", and otherwise refuses the whole value with one
 * sentence naming the field. They do not trim the value themselves, apart from the pieces of a
 * number list, so callers pass trimmed text where blanks are allowed.
 */
#include "tools/runtime/run/option_values.h"

#include "util/text.h"

namespace tools::option_values {

namespace {

constexpr int32_t kLargestSide = 16384;

bool side_is_valid(std::string_view side) {
  if (side == "-1" || side == "-2") return true;
  // 16384 has five digits, so longer text cannot be in range without leading zeros: "00720" passes
  // as 720, "000720" is refused.
  if (side.empty() || side.size() > 5) return false;
  for (char c : side) {
    if (c < '0' || c > '9') return false;
  }
  const auto value = util::parse_i32(side);
  return value && *value >= 1 && *value <= kLargestSide;
}

}  // namespace

util::Error invalid_value(std::string_view value, std::string_view field) {
  return util::Error{0, util::format_text("'{}' is not a valid value for {}.", value, field)};
}

util::Status check_scale(std::string_view value, std::string_view field) {
  if (value.empty()) return util::Unit{};
  const auto colon = value.find(':');
  // Only the first colon splits, so in "1280:720:1" the second side is "720:1" and fails the digit
  // test.
  if (colon == std::string_view::npos || !side_is_valid(value.substr(0, colon)) ||
      !side_is_valid(value.substr(colon + 1))) {
    return invalid_value(value, field);
  }
  return util::Unit{};
}

util::Status check_rate(std::string_view value, std::string_view field) {
  if (value.empty()) return util::Unit{};
  const auto number = read_number(value);
  if (!number || !(*number > 0)) return invalid_value(value, field);
  return util::Unit{};
}

util::Status check_number_list(std::string_view value, std::string_view field) {
  if (value.empty()) return util::Unit{};
  for (std::string_view piece : util::split(value, ',')) {
    if (!read_number(util::trim(piece))) return invalid_value(value, field);
  }
  return util::Unit{};
}

util::Status check_local_file(const std::filesystem::path& path, std::string_view field) {
  const std::string& text = path.native();
  // ffmpeg reads a ":" before the first "/" as the end of a protocol name
  // ("http:", "concat:", and "subfile,,start,...:" with its options).
  const auto colon = text.find(':');
  // With no slash, find returns npos, the largest value, so any colon is refused: "a:b.mp4" fails,
  // while "/tmp/a:b.mp4" passes with its colon at 6 and slash at 0.
  if (colon == std::string::npos || colon > text.find('/')) return util::Unit{};
  return util::Error{0, util::format_text("{} must be a file on this computer, not '{}'.", field, text)};
}

}  // namespace tools::option_values
