/*
 * Checks that structs and hand-built values turn into JSON text with members in declaration order,
 * floats in their shortest form, and empty optionals and non-finite floats as null. Two small
 * records, one nested in the other, go through to_json and then to_compact_json, and the exact
 * text is compared. Bytes that are not UTF-8 have to come out as U+FFFD instead of raising an
 * error.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace json_test_records {

// Records as the writers meet them: members of every kind, declared out of
// alphabetical order, one record inside another.
struct Inner {
  std::string path;
  float share = 0;
};
util::Json to_json(const Inner& inner);

struct Outer {
  int64_t zeta = 0;
  std::optional<std::string> maybe;
  std::vector<Inner> inners;
  std::optional<Inner> missing;
  bool alpha = false;
  std::vector<int64_t> numbers;
};
util::Json to_json(const Outer& outer);

QUARRENDEL_JSON_RECORD(Inner, path, share)
QUARRENDEL_JSON_RECORD(Outer, zeta, maybe, inners, missing, alpha, numbers)

}  // namespace json_test_records

namespace {

TEST(JsonRecord, WritesTheMembersInTheirOrderAsThePageReadsThem) {
  json_test_records::Outer outer;
  outer.zeta = -5;
  outer.maybe = "m";
  outer.inners = {{"/a/\xFF.txt", 0.1f}, {"/b", 1.0f}};
  outer.alpha = true;
  outer.numbers = {1, 2};
  // The unqualified call finds to_json through the namespace of its argument, so the function has
  // to live beside the record.
  const util::Json json = to_json(outer);
  // The expected text leaves the raw string for the three replacement bytes, because a raw string
  // would keep \xEF as four plain characters.
  EXPECT_EQ(util::to_compact_json(json),
            R"({"zeta":-5,"maybe":"m","inners":[{"path":"/a/)" "\xEF\xBF\xBD" R"(.txt","share":0.1},)"
            R"({"path":"/b","share":1.0}],"missing":null,"alpha":true,"numbers":[1,2]})");
  // The value itself holds the replaced text, not only its printed form.
  EXPECT_EQ(json["inners"][0]["path"].get<std::string>(), "/a/\xEF\xBF\xBD.txt");
  outer.maybe.reset();
  EXPECT_TRUE(to_json(outer)["maybe"].is_null());
}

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
