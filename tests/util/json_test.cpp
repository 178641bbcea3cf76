#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(JsonFloat, ShortestFormAndNullForNonFinite) {
  struct Row {
    float in;
    std::string out;
  } rows[] = {
      {0.1f, "0.1"}, {0.05f, "0.05"}, {1.0f, "1.0"}, {0.333333343f, "0.33333334"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& row : rows) EXPECT_EQ(util::to_compact_json(util::json_float(row.in)), row.out) << row.in;
}

TEST(JsonWrite, CompactKeepsDeclarationOrder) {
  util::Json j;
  j["zeta"] = 1;
  j["alpha"] = "a\tb";
  j["mid"] = util::json_optional(std::optional<int>());
  EXPECT_EQ(util::to_compact_json(j), R"({"zeta":1,"alpha":"a\tb","mid":null})");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  util::Json j = std::string("a\xFF");
  EXPECT_EQ(util::to_compact_json(j), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
