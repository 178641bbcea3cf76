#pragma once
/// Text rules shared by every module: trimming, ASCII case folding, `{}` filling
/// and the shortest decimal form of numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

/// True for a code point with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

/// Removes Unicode white space at both ends (or one end) of UTF-8 text.
/// Ill-formed bytes are never treated as white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
/// True when the text is empty or white space only.
bool is_blank(std::string_view s);

/// Folds only the letters A-Z / a-z; every other byte is kept.
std::string ascii_lower(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);
bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix);

/// Splits at every `sep`; an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep);
/// Splits into lines at LF, dropping one CR before each LF; a final LF does not
/// start another line.
std::vector<std::string_view> split_lines(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

/// Fills each `{}` of `pattern`, left to right, with the next argument. Extra
/// placeholders stay as they are; argument text is never read as a pattern.
std::string fill(std::string_view pattern, const std::vector<std::string>& args);

template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args);

/// The shortest decimal text that reads back to the same value: "30", "0.5",
/// "-1.25". Non-finite values give "0".
std::string number_text(double value);
std::string number_text(float value);

/// Decimal text of integers.
inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(const char* s) { return std::string(s); }
std::string to_text(long long v);
std::string to_text(unsigned long long v);
/// Decimal text with its thousands grouped by commas: "4,096", "12,000".
std::string grouped_digits(unsigned long long v);
inline std::string to_text(int v) { return to_text(static_cast<long long>(v)); }
inline std::string to_text(long v) { return to_text(static_cast<long long>(v)); }
inline std::string to_text(unsigned v) { return to_text(static_cast<unsigned long long>(v)); }
inline std::string to_text(unsigned long v) { return to_text(static_cast<unsigned long long>(v)); }
inline std::string to_text(double v) { return number_text(v); }
inline std::string to_text(float v) { return number_text(v); }

template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  return fill(pattern, std::vector<std::string>{to_text(args)...});
}

/// Strict decimal readers: an optional leading "+" or "-", then ASCII digits
/// only, and the value must fit. Nothing is trimmed.
std::optional<int32_t> parse_i32(std::string_view s);
std::optional<int64_t> parse_i64(std::string_view s);
std::optional<uint32_t> parse_u32(std::string_view s);
std::optional<uint64_t> parse_u64(std::string_view s);

/// The whole text as a finite decimal number: an optional "+" or "-", digits
/// with at most one point among them ("7.5", ".5", "5."), and an optional
/// exponent ("1e3", "2E-4"). None for anything else: "", a second sign,
/// "inf", "nan", hexadecimal, a comma, white space (nothing is trimmed), and
/// a value a double cannot hold (beyond about 1.8e308, or so small that it
/// would read as 0). Never depends on the locale.
std::optional<double> parse_decimal(std::string_view s);

}  // namespace util
