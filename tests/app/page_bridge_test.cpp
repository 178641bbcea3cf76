/*
 * Checks the bridge between the page and the shell where text crosses it. JSON text goes into
 * parse_bridge_message with the expected token, and a typed message or an error with a fixed text
 * comes back. Which error answers shows the order of the checks: size first, then the token, then
 * the content. One test carries the parsed message on to the default dispatcher, along with the
 * repeated keys found while parsing. The remaining tests cover dropped URI lists and what goes
 * towards the page: event batches, drop payloads and the script that holds the token.
 */
#include "app/page_bridge.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "util/text.h"

namespace {

using page_bridge::MessageKind;

// Each row has to give the one text kRefusedText, even where the input is not JSON, so the answer
// does not tell the sender which part was wrong.
TEST(PageBridge, MessagesWithoutThePagesTokenAreRefused) {
  struct Row {
    const char* text;
    const char* why;
  };
  const Row rows[] = {
      {R"({"kind":"invoke","command":"get_app_info","args":{}})", "no token"},
      {R"({"kind":"invoke","command":"get_app_info","token":"guess"})", "a wrong token"},
      {R"({"kind":"invoke","command":"get_app_info","token":5})", "a token of the wrong type"},
      {R"(["invoke","get_app_info"])", "not an object"},
      {"not json", "not JSON"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto message = page_bridge::parse_bridge_message(row.text, "t0k3n");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().message, page_bridge::kRefusedText);
  }
  // Both sides are empty here, so a plain comparison of the two strings would succeed. The parser
  // has to rule out an empty token separately.
  EXPECT_FALSE(page_bridge::parse_bridge_message(R"({"kind":"invoke","command":"x","token":""})", ""))
      << "an empty token never matches";
}

// One object of 160,000 keys (about 4 MB), as a page once sent to hold the
// window for minutes while the body was built before its token was looked
// at.
std::string many_keys(int count) {
  std::string keys;
  // 24 bytes a key is an estimate: an entry takes 22 bytes at field-0 and 27 from field-100000 on,
  // so the string may still grow. The cast comes first so that the product is computed as a
  // size_t.
  keys.reserve(static_cast<std::size_t>(count) * 24);
  // Each entry ends in a comma, so the caller must append one more member before it closes the
  // object.
  for (int i = 0; i < count; ++i) keys += util::format_text("\"field-{}\":\"some text\",", i);
  return keys;
}

// A page without the token learns nothing from its answer and costs one pass
// over its text: nothing of the body is built. Here the body ends with a
// value nested too deep to be built, which the page's own message is
// refused for; any other message is refused as not the page's.
TEST(PageBridge, AMessageWithoutThePagesTokenIsRefusedBeforeItsBodyIsBuilt) {
  // The body has no outer braces, so a row can put the token before or after it. The last brace
  // closes args, not the message. 300 brackets are more than the 256 levels that can be built.
  const std::string body = R"("kind":"invoke","command":"save_preferences","args":{)" + many_keys(160'000) +
                           R"("deep":)" + std::string(300, '[') + std::string(300, ']') + "}";
  // The text stops before the byte offset, and the rows are compared by their start, so the test
  // does not depend on where the limit is hit.
  const std::string too_deep = "The shell could not read this request: it is nested more than 256 levels deep at byte ";
  struct Row {
    std::string text;
    std::string answer_start;
    const char* why;
  };
  // Only the row that expects too_deep has "t" as its last outermost token, so it alone gets as
  // far as the nesting. The last row also lacks its closing brace, yet the answer is about the
  // token and not about broken JSON.
  const std::vector<Row> rows = {
      {"{" + body + R"(,"token":"guess"})", page_bridge::kRefusedText, "a wrong token after the body"},
      {R"({"token":"guess",)" + body + "}", page_bridge::kRefusedText, "a wrong token before the body"},
      {"{" + body + "}", page_bridge::kRefusedText, "no token"},
      {R"({"token":"t",)" + body + R"(,"token":"guess"})", page_bridge::kRefusedText, "the last token given counts"},
      {R"({"token":"t",)" + body + R"(,"token":["t"]})", page_bridge::kRefusedText, "a token that is no text"},
      {R"({"inner":{"token":"t"},)" + body + "}", page_bridge::kRefusedText, "only the outermost token counts"},
      {R"({"token":"t",)" + body + "}", too_deep, "the page's own message is read, and refused for its nesting"},
      {R"({"token":"guess",)" + body, page_bridge::kRefusedText, "a wrong token and no end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto message = page_bridge::parse_bridge_message(row.text, "t");
    ASSERT_FALSE(message);
    EXPECT_TRUE(message.error().message.starts_with(row.answer_start)) << message.error().message;
  }
}

TEST(PageBridge, ThePagesMessageOfManyKeysIsReadWhole) {
  const std::string text = R"({"token":"t","kind":"invoke","command":"save_preferences","args":{)" +
                           many_keys(160'000) + R"("field-7":"again"}})";
  auto message = page_bridge::parse_bridge_message(text, "t");
  ASSERT_TRUE(message) << message.error().message;
  // The text has 160,001 members: field-0 to field-159999, then field-7 again. The repeat replaces
  // the value in its old place, so neither the size nor the last key changes.
  ASSERT_EQ(message->args.size(), 160'000u);
  EXPECT_EQ(message->args.begin().key(), "field-0") << "keys keep the text's order";
  EXPECT_EQ(std::prev(message->args.end()).key(), "field-159999");
  EXPECT_EQ(message->args["field-7"], "again") << "a key given twice takes its last value";
  // The built object no longer shows that field-7 came twice, so the parser reports it beside
  // args. The dispatcher depends on this list to refuse repeated fields.
  EXPECT_EQ(message->repeated_in_args, (std::vector<util::RepeatedKey>{{"", "field-7"}}));
}

// The kind decides which part of the message is filled: args for an invoke, open for a file
// dialog, message_options for a question. The text member is shared: it holds the question of
// dialog.ask and the path of opener.openPath.
TEST(PageBridge, ReadsEachKindOfMessage) {
  auto invoke = page_bridge::parse_bridge_message(
      R"({"kind":"invoke","command":"save_preferences","args":{"values":{"theme":"dark"}},"token":"t"})", "t");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->kind, MessageKind::invoke);
  EXPECT_EQ(invoke->command, "save_preferences");
  EXPECT_EQ(invoke->args["values"]["theme"], "dark");

  auto open = page_bridge::parse_bridge_message(
      R"({"kind":"dialog.open","options":{"multiple":true,"title":"Pick","filters":[{"name":"PDF","extensions":["pdf"]}]},"token":"t"})",
      "t");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, MessageKind::dialog_open);
  EXPECT_TRUE(open->open.multiple);
  // The options do not mention directory, so this checks that a missing flag reads as false.
  EXPECT_FALSE(open->open.directory);
  EXPECT_EQ(open->open.title, "Pick");
  ASSERT_EQ(open->open.filters.size(), 1u);
  EXPECT_EQ(open->open.filters[0].extensions, std::vector<std::string>{"pdf"});

  // The word kind stands twice in this text: the outer one picks the MessageKind, the one inside
  // options picks the DialogKind.
  auto ask = page_bridge::parse_bridge_message(
      R"({"kind":"dialog.ask","message":"Delete it?","options":{"kind":"warning","okLabel":"Delete","cancelLabel":"Keep"},"token":"t"})",
      "t");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->kind, MessageKind::dialog_ask);
  EXPECT_EQ(ask->text, "Delete it?");
  EXPECT_EQ(ask->message_options.kind, page_bridge::DialogKind::warning);
  EXPECT_EQ(ask->message_options.ok_label, "Delete");
  EXPECT_EQ(ask->message_options.cancel_label, "Keep");

  auto path = page_bridge::parse_bridge_message(R"({"kind":"opener.openPath","path":"/home/u/out","token":"t"})", "t");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->kind, MessageKind::open_path);
  EXPECT_EQ(path->text, "/home/u/out");

  // The two counts differ so that a parser which swapped them would fail.
  auto input = page_bridge::parse_bridge_message(R"({"kind":"input","keys":12,"presses":3,"token":"t"})", "t");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->kind, MessageKind::input);
  EXPECT_EQ(input->keys_seen, 12u);
  EXPECT_EQ(input->presses_seen, 3u);
}

TEST(PageBridge, MalformedMessagesNameTheirFault) {
  struct Row {
    const char* text;
    const char* error;
  };
  // Every row carries the right token, which is why the answers may be specific here. An option of
  // the wrong type ("multiple":"yes") and an unknown word for a dialog kind ("fatal") share one
  // text, while an unknown message kind is quoted back.
  const Row rows[] = {
      {R"({"token":"t"})", "The shell could not read this request: it names no kind."},
      {R"({"kind":"invoke","token":"t"})", "The shell could not read this request: the command has no name."},
      {R"({"kind":"window.create","token":"t"})",
       "The shell could not read this request: \"window.create\" is not something the shell does."},
      {R"({"kind":"dialog.open","options":{"multiple":"yes"},"token":"t"})",
       "The shell could not read this request: one of its options has the wrong type."},
      {R"({"kind":"dialog.message","options":{},"token":"t"})",
       "The shell could not read this request: the dialog has no message."},
      {R"({"kind":"dialog.ask","message":"?","options":{"kind":"fatal"},"token":"t"})",
       "The shell could not read this request: one of its options has the wrong type."},
      {R"({"kind":"opener.openUrl","token":"t"})", "The shell could not read this request: nothing to open was named."},
      // A count the shell would wait on must be a whole number of events.
      {R"({"kind":"input","keys":1,"token":"t"})",
       "The shell could not read this request: the input counts are not whole numbers."},
      {R"({"kind":"input","keys":-1,"presses":0,"token":"t"})",
       "The shell could not read this request: the input counts are not whole numbers."},
      {R"({"kind":"input","keys":1.5,"presses":0,"token":"t"})",
       "The shell could not read this request: the input counts are not whole numbers."},
      {R"({"kind":"input","keys":"3","presses":0,"token":"t"})",
       "The shell could not read this request: the input counts are not whole numbers."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto message = page_bridge::parse_bridge_message(row.text, "t");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().message, row.error);
  }
}

TEST(PageBridge, AMessageOverSixteenMebibytesIsRefusedBeforeItIsRead) {
  const std::size_t limit = std::size_t{16} * 1024 * 1024;
  // A whole message of exactly the limit is read.
  const std::string head = R"({"kind":"invoke","command":"dry_run_recipe","token":"t","args":{"contents":")";
  const std::string tail = R"("}})";
  // The padding is whatever the limit leaves after head and tail, and it sits inside a JSON
  // string, so the message stays valid at exactly 16,777,216 bytes.
  const std::string whole = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(whole.size(), limit);
  auto read = page_bridge::parse_bridge_message(whole, "t");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->command, "dry_run_recipe");
  // One byte more, and not even JSON: its size answers, so nothing parsed it.
  auto refused = page_bridge::parse_bridge_message(std::string(limit + 1, '{'), "t");
  ASSERT_FALSE(refused);
  // The oversized text has no token either, yet kRefusedText is not the answer, so the size is
  // checked before the token.
  EXPECT_EQ(refused.error().message, "This request is larger than 16 MiB.");
}

// The window's road for a start request: the message read by the bridge,
// then the dispatcher. A field the page's text gave twice is refused there,
// before any job could start; what the request reader skips or merges is not.
TEST(PageBridge, AStartRequestWhoseTextGivesAFieldTwiceIsRefusedOnTheWindowsRoad) {
  struct Row {
    const char* request;
    const char* answer;
    const char* why;
  };
  // No job manager is registered in this test, so a request that passes the field checks ends at
  // this error. Here it means "accepted", and no job can start.
  const char* kNoJobs = "No job manager is registered.";
  const Row rows[] = {
      {R"({"tool_id":"pdf_compress","inputs":["/a.pdf"],"inputs":["/b.pdf"],"urls":[],"dry_run":false})",
       "invalid args `request` for command `start_job`: duplicate field `inputs`", "the inputs twice"},
      {R"({"tool_id":"pdf_compress","inputs":[],"urls":[],"dry_run":false,"output":null,"output":"/o"})",
       "invalid args `request` for command `start_job`: duplicate field `output`", "an optional field, null first"},
      {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"extra":1,"extra":2})", kNoJobs,
       "a key the request does not know is skipped, twice or not"},
      {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"options":{"k":"1","k":"2"}})", kNoJobs,
       "an option given twice keeps its last value"},
      {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false})", kNoJobs, "nothing twice"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The request is pasted in as raw text because a JSON object built in code would hold each key
    // once and lose the repeat under test.
    const std::string text =
        std::string(R"({"token":"t","kind":"invoke","command":"start_job","args":{"request":)") + row.request + "}}";
    auto message = page_bridge::parse_bridge_message(text, "t");
    ASSERT_TRUE(message) << message.error().message;
    invoke_handler::Answer answer;
    // The args hold each key once, so the repeats reach the dispatcher only through the last
    // argument. The callback writes to a local that is checked right after, so the answer has to
    // come before dispatch returns.
    invoke_handler::default_dispatcher().dispatch(message->command, message->args, invoke_handler::CallContext{},
                                                  [&](invoke_handler::Answer a) { answer = std::move(a); },
                                                  message->repeated_in_args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, row.answer);
  }
}

TEST(PageBridge, DroppedUriListsBecomePaths) {
  // Three of the six lines become paths; the comment, the other host and the https link are
  // dropped without an error. A file URI may have an empty host or localhost. Percent codes are
  // decoded to bytes: %C3%A9 gives the two UTF-8 bytes of one letter, and %25 gives a plain
  // percent sign.
  std::string list =
      "# dragged from the file manager\r\n"
      "file:///home/u/My%20Videos/clip%C3%A9.mp4\r\n"
      "file://localhost/tmp/a.pdf\r\n"
      "file://otherhost/share/b.pdf\r\n"
      "https://example.invalid/c.pdf\r\n"
      "file:///tmp/100%25.txt\r\n";
  EXPECT_EQ(page_bridge::paths_from_uri_list(list),
            (std::vector<std::string>{"/home/u/My Videos/clip\xc3\xa9.mp4", "/tmp/a.pdf", "/tmp/100%.txt"}));
}

TEST(PageBridge, EventBatchesAndDropPayloadsKeepTheirShape) {
  std::vector<event_queue::PushedEvent> events{{"job-progress", util::Json{{"progress", 0.5}}},
                                               {"job-complete", nullptr}};
  // A batch is one array of name and payload pairs in the order of the events. An event without
  // data keeps a null, so a pair always has two elements.
  EXPECT_EQ(page_bridge::event_batch_text(events), R"([["job-progress",{"progress":0.5}],["job-complete",null]])");
  // The whole number 10 comes out as 10.0, so both coordinates are written as floating point.
  EXPECT_EQ(util::to_compact_json(page_bridge::drag_drop_payload("drop", {"/tmp/a.pdf"}, 10, 20.5)),
            R"({"type":"drop","paths":["/tmp/a.pdf"],"position":{"x":10.0,"y":20.5}})");
}

TEST(PageBridge, ScriptCarriesTheTokenAndTokensDiffer) {
  std::string token = page_bridge::new_bridge_token();
  EXPECT_EQ(token.size(), 32u);
  std::set<std::string> seen;
  // A set keeps equal values once, so 20 entries mean that no two of these tokens were the same.
  for (int i = 0; i < 20; ++i) seen.insert(page_bridge::new_bridge_token());
  EXPECT_EQ(seen.size(), 20u);
  std::string script = page_bridge::bridge_script(token);
  // The token stands between single quotes in the script, so it must consist of characters that
  // need no escaping there.
  EXPECT_NE(script.find("'" + token + "'"), std::string::npos);
  EXPECT_NE(script.find("location.protocol !== 'quarrendel:'"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers['quarrendel']"), std::string::npos);
  // This searches the whole script, so neither its fixed text nor the token may contain the
  // character.
  EXPECT_EQ(script.find('@'), std::string::npos) << "every placeholder filled";
}

}  // namespace
