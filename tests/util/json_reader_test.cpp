// Reading outside JSON: the nesting limit at every reader, and the one
// wording of a value of the wrong type.

#include "util/json_reader.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/invoke_handler.h"
#include "app/page_bridge.h"
#include "jobs/job_records.h"
#include "tools/audio/audio_edit.h"
#include "tools/files/duplicate_finder.h"
#include "tools/files/temp_files_cleaner.h"
#include "tools/runtime/media/media_check.h"
#include "tools/video/video_edit_ops.h"
#include "util/text.h"

namespace {

using util::Json;

// Opens that many lists and closes none, so a text made of it alone is also incomplete JSON; the
// depth check has to answer without needing the end.
std::string brackets(std::size_t levels) { return std::string(levels, '['); }

// The position counts from 1 and names the bracket that goes too deep. In the third row the text
// before the brackets is 5 bytes long and opens one level, so the 256th bracket after it opens
// level 257, at byte 5 + 256 = 261.
TEST(JsonNesting, TooDeepAtTheBracketThatOpensLevel257) {
  struct Row {
    std::string text;
    // Empty means only that the text is not too deep; it may still be malformed, which is left for
    // the parser to report.
    std::optional<std::size_t> byte;
    const char* why;
  };
  const std::vector<Row> rows = {
      {brackets(256) + std::string(256, ']'), std::nullopt, "256 levels are taken"},
      {brackets(257), 257, "the 257th bracket is too deep"},
      {"{\"a\":" + brackets(256), 261, "objects count as levels too"},
      {"[" + std::string(300, ']') + brackets(256), std::nullopt, "closing more than was opened is the parser's fault"},
      {"[\"" + brackets(300) + "\"]", std::nullopt, "brackets in a string are text"},
      {"[\"\\\"" + brackets(300) + "\"]", std::nullopt, "an escaped quote does not end the string"},
      {"[\"\\\\\"," + brackets(300), 262, "an escaped backslash does"},
      {"[\"" + brackets(300), std::nullopt, "an unterminated string is the parser's fault"},
      {"", std::nullopt, "nothing at all"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(util::json_too_deep_at(row.text), row.byte);
  }
}

TEST(JsonNesting, ParseRefusesWithTheLibrarysExceptionKind) {
  // Written out instead of using a throw assertion because the message is checked too. The type
  // caught is the library's own, so code that already handles its parse errors handles this
  // refusal as well.
  try {
    (void)util::parse_json("{\"x\":" + brackets(100'000));
    FAIL() << "not refused";
  } catch (const Json::exception& error) {
    EXPECT_STREQ(error.what(), "nested more than 256 levels deep at byte 261");
  }
  EXPECT_EQ(util::parse_json("[[1]]"), Json::parse("[[1]]"));
  // The variant that does not throw gives a discarded value both for text that is too deep and for
  // text that is malformed, so its callers cannot tell the two apart.
  EXPECT_TRUE(util::parse_json_or_discarded(brackets(100'000)).is_discarded());
  EXPECT_TRUE(util::parse_json_or_discarded("[1,").is_discarded());
}

// Every reader of outside JSON, given a well-formed value 100,000 levels
// deep: each answers its own sentence at once instead of building the value
// and copying it by recursion (which ended the process).
TEST(JsonNesting, EveryOutsideReaderAnswersTooDeepTextWithASentence) {
  constexpr std::size_t kDeep = 100'000;
  // The same token goes into the message and to the reader that checks it, so a mismatch cannot be
  // the cause of the refusal.
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Row {
    const char* reader;
    std::string prefix;  ///< the text before the deep brackets
    // Levels the prefix has opened already; they count towards the limit and so move the byte at
    // which it is passed.
    std::size_t prefix_levels;
    std::string suffix;  ///< closes the prefix: the whole text is valid JSON
    std::function<std::string(const std::string& text)> answer;
    const char* sentence;  ///< with {} for the byte
  };
  // Puts the deep text into a single option of an otherwise plain request, for the reader that
  // takes its JSON from there.
  const auto run_request = [](const char* tool, const std::string& key, const std::string& text) {
    tools::run::RunRequest request;
    request.tool_id = tool;
    request.inputs = {"/nowhere"};
    request.options = {{key, text}};
    return request;
  };
  const std::vector<Row> rows = {
      {"bridge message", "{\"token\":\"" + token + "\",\"kind\":\"invoke\",\"command\":\"start_job\",\"args\":{\"request\":",
       2, "}}",
       [&](const std::string& text) {
         auto message = page_bridge::parse_bridge_message(text, token);
         return message ? std::string("<accepted>") : message.error().message;
       },
       "The shell could not read this request: it is nested more than 256 levels deep at byte {}."},
      {"start request text", "{\"tool_id\":\"x\",\"options\":", 1, "}",
       [](const std::string& text) {
         auto request = job_manager::parse_start_job_request(text);
         return request ? std::string("<accepted>") : request.error().message;
       },
       "The job request is nested more than 256 levels deep at byte {}."},
      {"duplicate plan", "[{\"keeper\":\"/a\",\"targets\":", 2, "}]",
       [&](const std::string& text) {
         auto request = tools::duplicate_finder::parse_duplicate_finder_request(
             run_request("duplicate_file_finder", "apply_plan_json", text));
         return request ? std::string("<accepted>") : request.error().message;
       },
       "Invalid cleanup plan: nested more than 256 levels deep at byte {}"},
      {"temporary files plan", "[{\"category_id\":\"x\",\"root_paths\":", 2, "}]",
       [](const std::string& text) {
         auto plan = tools::temp_files_cleaner::parse_cleanup_plan(text);
         return plan ? std::string("<accepted>") : plan.error().message;
       },
       "Could not read cleanup plan: nested more than 256 levels deep at byte {}"},
      {"audio edit operations", "[{\"kind\":", 2, "}]",
       [](const std::string& text) {
         auto operations = tools::audio_edit::parse_operations_json(text);
         return operations ? std::string("<accepted>") : operations.error().message;
       },
       "Could not read edit operations: nested more than 256 levels deep at byte {}"},
      {"video edit operations", "[{\"kind\":\"trim\",\"start\":", 2, "}]",
       [](const std::string& text) {
         auto operations = tools::video_edit::parse_operations_json(text);
         return operations ? std::string("<accepted>") : operations.error().message;
       },
       "Could not read edit settings: nested more than 256 levels deep at byte {}"},
      {"ffprobe's stream list", "{\"streams\":", 1, "}",
       [](const std::string& text) {
         return tools::media_check::read_media_facts(text) ? std::string("<accepted>") : std::string("<none>");
       },
       "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reader);
    // As many brackets are closed as opened and the suffix closes the prefix, so the depth is the
    // only thing wrong with the text.
    const std::string text = row.prefix + brackets(kDeep) + std::string(kDeep, ']') + row.suffix;
    // The byte of the bracket that opens the first level past the limit. The stream list's prefix
    // has 11 bytes and one level, so with a limit of 256 it is 11 + (256 + 1 - 1) = 267.
    const std::size_t byte = row.prefix.size() + (util::kMaxJsonNesting + 1 - row.prefix_levels);
    EXPECT_EQ(row.answer(text), util::format_text(row.sentence, byte));
  }
}

// The reader builds values itself (the library's ordered object searches
// every key before it on each insert); what it builds, and how it fails, is
// what the library's own reader gives, order of keys included.
TEST(JsonReading, ReadsEveryTextAsTheLibrarysReaderDoes) {
  std::string many;
  // Gives 5,000 members but only 4,000 different keys: k0 to k999 come twice. k0 is first 0 and
  // later 4000, and must stay in first place with the value 4000.
  for (int i = 0; i < 5'000; ++i) many += util::format_text("\"k{}\":{},", i % 4'000, i);
  // The loop leaves a comma at the end, so one more member is needed to make the object valid.
  // That member holds a small object with a repeated key of its own, read while the large one is
  // still open.
  many = "{" + many + "\"last\":[{\"k1\":0,\"k1\":1}]}";
  struct Row {
    std::string text;
    const char* why;
  };
  const std::vector<Row> rows = {
      {R"({"b":1,"a":2})", "keys keep the text's order"},
      {R"({"a":1,"b":2,"a":3})", "a key given again keeps its first place and its last value"},
      {R"({"a":{"x":1},"a":[2]})", "a later value of another kind replaces the first"},
      {R"([{"k":1,"k":{"k":2,"k":3}},[],{},[[null,true,false]]])", "repeats inside lists and objects"},
      {R"({"n":[-1,18446744073709551615,1.5e300,0.1,-0.0,9223372036854775807]})", "numbers of every kind"},
      {R"({"\u00e9t\u00e9":"a\"b\n","":"\ud83d\ude00"})", "escapes in keys and texts, an empty key"},
      {many, "an object past the keys searched one by one, with many repeats"},
      {R"("text")", "a text alone"},
      {"  7 ", "a number alone, blanks around"},
      {R"({"a":1,})", "a comma before the end"},
      {R"({"a":1} [])", "a value after the end"},
      {R"({"a":1e999})", "a number too large"},
      {"[\"\xff\"]", "bytes that are not UTF-8"},
      {"", "nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Both readers are reduced to text: the dumped value, or the error's wording behind "error: ".
    // No dumped JSON starts with that prefix, so a failure on one side cannot match a value on the
    // other, and two failures must agree in their wording.
    std::string library;
    std::string ours;
    try {
      library = Json::parse(row.text).dump();
    } catch (const Json::exception& error) {
      library = std::string("error: ") + error.what();
    }
    try {
      ours = util::parse_json(row.text).dump();
    } catch (const Json::exception& error) {
      ours = std::string("error: ") + error.what();
    }
    EXPECT_EQ(ours, library);
    // The variant that does not throw must give up on exactly the texts the library refuses, which
    // the prefix tells.
    EXPECT_EQ(util::parse_json_or_discarded(row.text).is_discarded(), library.starts_with("error: "));
  }
}

TEST(JsonReading, EveryKeyGivenTwiceIsNamedOnceByItsObject) {
  using util::RepeatedKey;
  struct Row {
    const char* text;
    // Each entry holds the JSON pointer of the object, then the key. The outermost object has the
    // empty pointer.
    std::vector<RepeatedKey> repeated;
    const char* why;
  };
  // The pointer leads to the object and does not include the key. In
  // [[],[1,[2]],{"q":{"k":0,"k":0}}] the outer list's third element has index 2, and its member q
  // holds the repeated k, which gives "/2/q" and "k".
  const std::vector<Row> rows = {
      {R"({"a":1,"b":2})", {}, "no key twice"},
      {R"({"a":1,"a":2})", {{"", "a"}}, "in the outermost object"},
      {R"({"a":1,"a":2,"a":3})", {{"", "a"}}, "three times is named once"},
      {R"({"x":{"a":1},"y":{"a":2}})", {}, "one key in two objects is no repeat"},
      {R"({"args":{"request":{"inputs":[],"inputs":[]}}})", {{"/args/request", "inputs"}}, "two levels down"},
      {R"([{"k":1},{"k":1,"k":2}])", {{"/1", "k"}}, "in the second element of a list"},
      {R"([[],[1,[2]],{"q":{"k":0,"k":0}}])", {{"/2/q", "k"}}, "list positions count lists and values alike"},
      {R"({"a/b":{"~":1,"~":2}})", {{"/a~1b", "~"}}, "a pointer escapes / and ~ in keys"},
      {R"({"b":1,"a":{"c":1,"c":1},"b":2})", {{"/a", "c"}, {"", "b"}}, "named in the order the second one appears"},
      {R"({"a":{"b":1,"b":{"c":1,"c":2}}})", {{"/a", "b"}, {"/a/b", "c"}}, "inside the value of a repeated key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const util::JsonReading reading = util::parse_json_noting_repeats(row.text);
    // Noting repeats must not change the reading: the last value still wins, as in the plain
    // reader.
    EXPECT_EQ(reading.value, util::parse_json(row.text)) << "the value is what the plain reader makes of it";
    EXPECT_EQ(reading.repeated, row.repeated);
  }
  // Made by hand to hold the near misses: an entry above "/args", one at it, one below it, and
  // "/argsx", which merely starts with the same letters.
  const std::vector<RepeatedKey> repeated = {{"", "a"}, {"/args", "b"}, {"/args/request", "inputs"}, {"/argsx", "c"}};
  // Takes only entries whose pointer is exactly the one given, and returns their keys alone.
  EXPECT_EQ(util::repeated_keys_at(repeated, "/args/request"), std::vector<std::string>{"inputs"});
  // Takes the object itself and those inside it, with the pointer cut to start there: "/args"
  // becomes "" and "/args/request" becomes "/request". The entry of the outermost object lies
  // above and is left out.
  EXPECT_EQ(util::repeated_keys_below(repeated, "/args"),
            (std::vector<RepeatedKey>{{"", "b"}, {"/request", "inputs"}}))
      << "a sibling whose name begins alike is not below";
}

TEST(JsonValueText, NamesEachKindOfValueOneWay) {
  struct Row {
    Json value;
    const char* text;
  };
  // A whole fraction keeps its ".0", so 1.0 cannot be mistaken for the integer 1, and 1e21 is
  // written out instead of using an exponent. The largest uint64_t shows that unsigned values do
  // not turn negative. Text is quoted and escaped, while lists and objects are named by kind only,
  // without their content.
  const std::vector<Row> rows = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {-2, "integer `-2`"},
      {std::numeric_limits<uint64_t>::max(), "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {1.0, "floating point `1.0`"},
      {-0.25, "floating point `-0.25`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {"say \"hi\"", "string \"say \\\"hi\\\"\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(util::json_value_text(row.value), row.text);
  }
}

// The command arguments, the start request and the helper set-up requests
// name a whole fraction the same way.
TEST(JsonValueText, EveryRecordReaderWordsAWrongTypeAlike) {
  // The callback writes to this local by reference and the text is compared right after dispatch,
  // so the command has to answer before dispatch returns. The same holds for the set-up request
  // below.
  std::string command_error;
  invoke_handler::default_dispatcher().dispatch("stat_paths", util::parse_json(R"({"paths":[2.0]})"), {},
                                                [&](invoke_handler::Answer a) { command_error = a.error; });
  EXPECT_EQ(command_error, "invalid args `paths` for command `stat_paths`: invalid type: floating point `2.0`, expected a string");
  // The parser is called directly here, so the message lacks the "invalid args" opening that the
  // command table puts before the same wording.
  auto request = job_manager::parse_start_job_request(R"({"tool_id":2.0,"inputs":[],"urls":[],"dry_run":false})");
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().message, "invalid type: floating point `2.0`, expected a string");
  std::string setup_error;
  invoke_handler::default_dispatcher().dispatch("append_bootstrap_download",
                                                util::parse_json(R"({"request":{"download_id":"tool_0","chunk":[2.0]}})"),
                                                {}, [&](invoke_handler::Answer a) { setup_error = a.error; });
  // An element of the chunk has to be a u8. The value 2.0 is whole and in range, yet it is refused
  // because it was written as a fraction.
  EXPECT_EQ(setup_error, "invalid args `request` for command `append_bootstrap_download`: invalid type: floating point `2.0`, expected u8");
}

}  // namespace
