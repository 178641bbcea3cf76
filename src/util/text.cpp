/*
 * Trims, compares, splits, fills and parses text, and writes numbers as plain decimals. Trimming
 * decodes UTF-8 one code point at a time from either end and stops at the first that is malformed
 * or not white space. The trimming and splitting functions return views into the caller's text, so
 * that text must outlive their results. The integer readers share one template that reports
 * failure as an empty optional, and the floating-point writers share another.
 */
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace util {
namespace {

/// Decodes one well-formed code point at `i`; returns its length, or 0 when
/// the bytes there are not a well-formed sequence.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = b(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  // The lead byte alone gives the length, so 0xE3 gives 3. A continuation byte (0x80 to 0xBF)
  // cannot start a sequence and gives 0.
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The shifted mask keeps the payload bits of the lead byte. For E3 80 80 the mask is 0x0F and c
  // starts as 3; the two continuation bytes add six bits each, giving 0xC0 and then 0x3000.
  char32_t c = b0 & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  out = c;
  return n;
}

/// Length of the code point that ends just before `end`, or 0.
size_t decode_before(std::string_view s, size_t end, char32_t& out) {
  size_t start = end;
  // Steps back over continuation bytes to a possible lead byte, at most four bytes in all, the
  // longest sequence decode_at reads.
  for (size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t n = decode_at(s, start, out);
  // The sequence must end exactly at `end`. In C2 A0 80 the decoder finds two bytes at C2 but
  // three were stepped over, so the stray last byte gives 0.
  return start + n == end ? n : 0;
}

template <class T>
std::optional<T> parse_integer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // With one sign already removed, this loop refuses a second one, as in "+-5", which from_chars
  // could otherwise accept for a signed type.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  if constexpr (std::is_unsigned_v<T>) {
    T value{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    // "-0" is still a valid unsigned zero, while "-1" is refused.
    if (negative && value != 0) return std::nullopt;
    return value;
  } else {
    // Read the magnitude unsigned so the most negative value still fits.
    uint64_t magnitude{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
      if (magnitude > max + 1) return std::nullopt;
      // Subtracting 1 before negating keeps the most negative value in range: for 2^63 the cast
      // holds 2^63 - 1, and negating it and taking 1 more gives the int64_t minimum without
      // overflow. For "-0" the subtraction wraps, the cast gives -1, and the result is 0.
      return static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<T>(magnitude);
  }
}

}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends at 0x200A because the zero width space, 0x200B, does not have the
      // White_Space property.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    size_t n = decode_at(s, i, c);
    // The length is tested first because a failed decode leaves `c` unset.
    if (n == 0 || !is_unicode_space(c)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    char32_t c;
    size_t n = decode_before(s, end, c);
    if (n == 0 || !is_unicode_space(c)) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equals_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         equals_ignore_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    // The rest after the last separator is a part even when empty, so "a,,b," split at a comma
    // gives "a", "", "b" and "".
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // An empty text gives no lines at all, unlike split, which gives one empty part.
  while (start < s.size()) {
    size_t pos = s.find('\n', start);
    size_t end = pos == std::string_view::npos ? s.size() : pos;
    std::string_view line = s.substr(start, end - start);
    // A CR is dropped only when an LF follows it: "a\r\nb\r" gives "a" and "b\r".
    if (pos != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string fill(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(pattern.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < args.size()) {
      out.append(args[next++]);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

namespace {

/// The shortest round-trip text; when that would carry an exponent ("1e+21"),
/// the same value with every digit written out, which helpers and the page
/// read as a plain decimal number.
template <class T>
std::string plain_shortest_text(T value) {
  // Zero is handled here so that negative zero also gives "0" and not "-0".
  if (!std::isfinite(value) || value == 0) return "0";
  char shortest[64];
  auto [end, ec] = std::to_chars(shortest, shortest + sizeof shortest, value);
  if (ec == std::errc() && std::find(shortest, end, 'e') == end) return std::string(shortest, end);
  // Room for the longest fixed form: the smallest double needs "-0." and 340
  // more digits, the largest 309 digits.
  char fixed[512];
  auto [fixed_end, fixed_ec] = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  if (fixed_ec != std::errc()) return "0";
  return std::string(fixed, fixed_end);
}

}  // namespace

std::string number_text(double value) { return plain_shortest_text(value); }

// Keeping the float type matters: 0.1f gives "0.1", but widened to double it would give
// "0.10000000149011612".
std::string number_text(float value) { return plain_shortest_text(value); }

std::string to_text(long long v) { return std::to_string(v); }
std::string to_text(unsigned long long v) { return std::to_string(v); }

std::string grouped_digits(unsigned long long v) {
  std::string digits = std::to_string(v);
  // Working from the right keeps the positions still to come valid: "1234567" becomes "1234,567"
  // and then "1,234,567".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::optional<int32_t> parse_i32(std::string_view s) { return parse_integer<int32_t>(s); }
std::optional<int64_t> parse_i64(std::string_view s) { return parse_integer<int64_t>(s); }
std::optional<uint32_t> parse_u32(std::string_view s) { return parse_integer<uint32_t>(s); }
std::optional<uint64_t> parse_u64(std::string_view s) { return parse_integer<uint64_t>(s); }

std::optional<double> parse_decimal(std::string_view s) {
  // from_chars reads no "+", and reads the rest in the C locale's form.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // Without this test "+-5" would lose its plus and read as -5.
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end must be reached, so "12abc" fails. The finite test is needed because from_chars also
  // reads "inf" and "nan".
  if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace util
