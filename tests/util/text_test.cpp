/*
 * Pins the text helpers: lossy UTF-8 decoding, trimming, ASCII case folding, placeholder filling,
 * number formatting and parsing, digit grouping and line splitting. Most tests run a table of
 * inputs through one helper and name the failing row by its reason. Several rules recur: non-ASCII
 * bytes are left alone by case folding, numbers are written without exponents, and parsing takes
 * the whole string or nothing.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "util/utf8.h"

namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Row {
    std::string in, out;
    bool valid;
    const char* why;
  } rows[] = {
      {"plain", "plain", true, "ASCII passes"},
      {"caf\xC3\xA9", "caf\xC3\xA9", true, "two-byte letter"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true, "four-byte emoji"},
      {"a\xFFz", "a\xEF\xBF\xBDz", false, "a byte that never starts a sequence"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false, "overlong slash: two replacements"},
      {"\xE2\x82", "\xEF\xBF\xBD", false, "truncated three-byte sequence is one subpart"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false, "encoded surrogate"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false, "past U+10FFFF"},
      {"x\xE2\x82y", "x\xEF\xBF\xBDy", false, "reading goes on after a bad sequence"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The number of replacements depends on how far a sequence was still well formed. E2 82 is a
    // good start cut short and gives one; in ED A0 80 the A0 is already out of range after ED, so
    // each of the three bytes gets its own.
    EXPECT_EQ(util::decode_utf8_lossy(row.in), row.out);
    EXPECT_EQ(util::is_valid_utf8(row.in), row.valid);
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Row {
    std::string in, out;
    const char* why;
  } rows[] = {
      {"  a b  ", "a b", "ASCII spaces at both ends, inner kept"},
      {"\t\r\n x \x0B\x0C", "x", "control white space"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "no-break space and ideographic space"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "zero-width space is not white space"},
      {"\xFF x", "\xFF x", "an ill-formed byte stops the trim"},
      {"   ", "", "white space only"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The white space may take several bytes, as U+00A0 (C2 A0) and U+3000 (E3 80 80) do, so
    // trimming has to go by code point at both ends.
    EXPECT_EQ(util::trim(row.in), row.out);
  }
  EXPECT_TRUE(util::is_blank(" \t\xC2\xA0"));
  EXPECT_FALSE(util::is_blank(" x "));
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(util::ascii_lower("OverWRITE \xC3\x89"), "overwrite \xC3\x89");
  EXPECT_TRUE(util::equals_ignore_ascii_case("New_Folder", "new_folder"));
  // These are the capital and small e with acute accent, a pair that only Unicode folding would
  // match.
  EXPECT_FALSE(util::equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(util::ends_with_ignore_ascii_case("A.PDF", ".pdf"));
}

TEST(Fill, PlaceholdersTakeArgumentsInOrder) {
  EXPECT_EQ(util::format_text("Unknown tool '{}'.", "x"), "Unknown tool 'x'.");
  EXPECT_EQ(util::format_text("{} of {}", 3, 10), "3 of 10");
  // The one argument fills the first hole with the text "{}", which is not scanned again; the
  // second hole has no argument and stays as written.
  EXPECT_EQ(util::format_text("{} and {}", "{}"), "{} and {}") << "an argument is never read as a pattern";
  // Surplus arguments are dropped without an error.
  EXPECT_EQ(util::fill("no holes", {"x"}), "no holes");
}

TEST(NumberText, ShortestRoundTrip) {
  struct Row {
    double in;
    std::string out;
    const char* why;
  } rows[] = {
      {30.0, "30", "a whole number has no fraction"},
      {0.5, "0.5", "a plain fraction"},
      {-1.25, "-1.25", "the sign is kept"},
      {0.1, "0.1", "the shortest digits, not the binary value's"},
      {1e-7, "0.0000001", "a small value is written out instead of 1e-07"},
      {1e21, "1000000000000000000000", "a large value is written out instead of 1e+21"},
      {1e-70, "0." + std::string(69, '0') + "1", "longer than any short buffer"},
      {0.0, "0", "zero"},
      {-0.0, "0", "negative zero reads as zero"},
      {1.0 / 0.0, "0", "infinity is no number"},
      {std::nan(""), "0", "nor is NaN"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Values that are not finite come out as "0", so the result always reads as a number.
    EXPECT_EQ(util::number_text(row.in), row.out);
  }
}

// The float has to reach an overload of its own: once widened to double, 0.1f needs 17 digits to
// be told apart from its neighbours. The largest float is written as its exact whole value, not as
// its shortest digits padded with zeros.
TEST(NumberText, Float32UsesItsOwnShortestDigits) {
  struct Row {
    float in;
    std::string out;
    const char* why;
  } rows[] = {
      {0.1f, "0.1", "not 0.10000000149011612, the float read as a double"},
      {0.35f, "0.35", "a progress value"},
      {1e-7f, "0.0000001", "no exponent"},
      {16777216.0f, "16777216", "the largest exact integer"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440", "the largest float written out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(util::number_text(row.in), row.out);
  }
}

TEST(NumberText, ExtremeValuesReadBackWithoutAnExponent) {
  for (double value : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                       std::numeric_limits<double>::denorm_min(), 1e100, 123456.789e-300}) {
    SCOPED_TRACE(value);
    const std::string text = util::number_text(value);
    // The allowed set has no 'e', so any exponent is caught here.
    EXPECT_EQ(text.find_first_not_of("-0123456789."), std::string::npos) << text;
    // Exact equality is intended: the digits must be enough to give back the very same double,
    // down to the smallest subnormal.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(ParseInteger, StrictDecimal) {
  EXPECT_EQ(util::parse_i32("+7"), 7);
  EXPECT_EQ(util::parse_i32("-2147483648"), INT32_MIN);
  // One more than INT32_MAX: overflow gives no value instead of wrapping or clamping.
  EXPECT_EQ(util::parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(util::parse_i64("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1.0", "0x10", "1e3"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(util::parse_i64(bad), std::nullopt);
  }
  // A minus sign must not wrap round to 4294967295, which is what strtoul-style parsing gives in
  // 32 bits.
  EXPECT_EQ(util::parse_u32("-1"), std::nullopt);
  EXPECT_EQ(util::parse_u32("4294967295"), UINT32_MAX);
}

TEST(GroupedDigits, CommasEveryThreeDigitsFromTheRight) {
  const std::pair<unsigned long long, const char*> rows[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {4096, "4,096"}, {100000, "100,000"},
      {1234567, "1,234,567"}, {18446744073709551615ull, "18,446,744,073,709,551,615"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(util::grouped_digits(value), text) << value;
}

TEST(SplitLines, DropsCrBeforeLf) {
  auto lines = util::split_lines("a\r\nb\n\nc\r");
  // Stops the test here on a wrong count, because the lines below index up to 3.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c\r") << "a CR not followed by LF is kept";
  EXPECT_TRUE(util::split_lines("").empty());
  // A final line feed ends the last line and does not open an empty one after it.
  EXPECT_EQ(util::split_lines("x\n").size(), 1u);
}

}  // namespace
