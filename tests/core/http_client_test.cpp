/*
 * Runs DefaultHttpDownloader against a local HTTPS server that the tests share, and checks what
 * its text and byte fetches hand back: the body on success, an exact error sentence or a failed
 * result otherwise. Tests that publish files first take a fresh site name, publish under it, then
 * build the address from server.base(site), so files and request counts stay apart on the shared
 * server. The server's CA file has to be passed for its certificate to be accepted. Cases that
 * expect an answer use roomy limits, while the hanging cases shorten one limit at a time to show
 * which one fired.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bootstrap/https_server.h"
#include "test_support.h"

namespace {

using bootstrap_test::fresh_site;
using bootstrap_test::shared_server;
using http_client::DefaultHttpDownloader;
using http_client::HttpTimeouts;
using namespace std::chrono_literals;

// Short limits so that the never-answering cases stay quick.
constexpr HttpTimeouts kQuick{1500ms, 1500ms, 1500ms};
// A server that answers gets room: on a loaded machine a TLS handshake alone can
// take longer than the short limits, and that is no fault of the client.
constexpr HttpTimeouts kAnswered{30000ms, 30000ms, 30000ms};

// The number is kept in front even when no phrase is known, so 299 gives "299 <unknown status
// code>" rather than an empty text. The error sentences of the fetch tests below embed this same
// text.
TEST(HttpStatusText, StandardCodesCarryTheirPhraseAndOthersAreUnknown) {
  struct Row {
    long code;
    const char* text;
    const char* why;
  };
  const Row rows[] = {
      {404, "404 Not Found", "the common miss"},
      {500, "500 Internal Server Error", "server failure"},
      {302, "302 Found", "a redirect is a status like any other"},
      {299, "299 <unknown status code>", "inside the success range but without a phrase"},
      {599, "599 <unknown status code>", "no standard phrase"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(http_client::http_status_text(row.code), row.text);
  }
}

TEST(HttpClient, AnswersOutsideTheSuccessRangeFailWithTheStatusAndTheAddressAsPassed) {
  auto& server = shared_server();
  std::string site = fresh_site();
  server.publish(site, "present.txt", "hello");
  server.publish(site, "empty.bin", "");
  DefaultHttpDownloader downloader(server.base(site), server.ca_file(), kAnswered, kAnswered);
  const std::string base = server.base(site);
  // One field serves both outcomes: `ok` decides whether `answer` is compared with the body or
  // with the error message.
  struct Row {
    std::string url;
    bool ok;
    std::string answer;  // body, or error text
    const char* why;
  };
  const Row rows[] = {
      {base + "/missing.txt", false, "The download server returned HTTP 404 Not Found for " + base + "/missing.txt.",
       "a missing file"},
      {base + "/status-500/x", false,
       "The download server returned HTTP 500 Internal Server Error for " + base + "/status-500/x.", "server error"},
      {base + "/status-599/x", false,
       "The download server returned HTTP 599 <unknown status code> for " + base + "/status-599/x.",
       "a code without a phrase"},
      {base + "/redirect-away/x", false, "The download server returned HTTP 302 Found for " + base + "/redirect-away/x.",
       "redirects are not followed"},
      {base + "/nope.txt?x=1", false, "The download server returned HTTP 404 Not Found for " + base + "/nope.txt?x=1.",
       "the address is quoted exactly as passed"},
      {base + "/status-299/x", true, "status body", "299 is still a success"},
      {base + "/empty.bin", true, "", "an empty body is an empty success"},
      {base + "/present.txt", true, "hello", "a plain file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Both fetches must give the same result here; the bodies are plain ASCII, so text decoding
    // changes nothing.
    for (bool as_text : {true, false}) {
      auto got = as_text ? downloader.fetch_text(row.url) : downloader.fetch_bytes(row.url);
      // Has to stop the test on a mismatch: the next line picks body or message by got.ok() and
      // would otherwise compare the wrong kind of text with row.answer.
      ASSERT_EQ(got.ok(), row.ok) << (got.ok() ? *got : got.error().message);
      EXPECT_EQ(got.ok() ? *got : got.error().message, row.answer);
    }
  }
}

TEST(HttpClient, TextIsDecodedLossilyAndBytesComeBackExactly) {
  auto& server = shared_server();
  std::string site = fresh_site();
  // The explicit length keeps the zero byte, which would end a plain C string: a, FF, 00, b, C3,
  // A9 makes 6 bytes.
  const std::string bytes("a\xff\0b\xc3\xa9", 6);
  server.publish(site, "mixed.bin", bytes);
  DefaultHttpDownloader downloader(server.base(site), server.ca_file(), kAnswered, kAnswered);
  auto raw = downloader.fetch_bytes(server.base(site) + "/mixed.bin");
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(*raw, bytes);
  auto text = downloader.fetch_text(server.base(site) + "/mixed.bin");
  ASSERT_TRUE(text) << text.error().message;
  // One invalid byte grows to three (EF BF BD), so 6 bytes become 6 - 1 + 3 = 8. The zero byte and
  // the valid pair C3 A9 pass through unchanged.
  EXPECT_EQ(*text, std::string("a\xef\xbf\xbd\0b\xc3\xa9", 8)) << "the invalid byte became U+FFFD";
}

TEST(HttpClient, SendsTheProductUserAgent) {
  auto& server = shared_server();
  // Nothing is published under "x"; the fetch below passes a full address outside this base.
  DefaultHttpDownloader downloader(server.base("x"), server.ca_file(), kAnswered, kAnswered);
  auto agent = downloader.fetch_text(server.origin() + "/user-agent-echo");
  ASSERT_TRUE(agent) << agent.error().message;
  EXPECT_EQ(*agent, "Quarrendel/1.2.0");
}

TEST(HttpClient, RefusesAServerItCannotVerifyAndPlainHttp) {
  auto& server = shared_server();
  std::string site = fresh_site();
  server.publish(site, "present.txt", "hello");
  // No CA file: the system trust store does not know the test certificate.
  DefaultHttpDownloader untrusting(server.base(site), std::nullopt, kAnswered, kAnswered);
  auto refused = untrusting.fetch_bytes(server.base(site) + "/present.txt");
  ASSERT_FALSE(refused.ok());
  // Looking for the word ties the failure to verification, so a refused connection or a timeout
  // would not pass for it.
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos) << refused.error().message;

  DefaultHttpDownloader trusting(server.base(site), server.ca_file(), kAnswered, kAnswered);
  // Plain HTTP aimed at the TLS server's own port, with the site in the path so that a request
  // getting through would count under this site.
  std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/" + site + "/quarrendel/downloads/present.txt";
  auto http = trusting.fetch_bytes(plain);
  ASSERT_FALSE(http.ok()) << "plain HTTP is never spoken";
  EXPECT_FALSE(http.error().message.empty());
  // Covers both attempts above, since the unverified HTTPS fetch used the same site.
  EXPECT_EQ(server.requests(site).size(), 0u) << "no request reached the server";
}

TEST(HttpClient, BaseAddressLosesTrailingSlashesAndDefaultsToTheBuildSetting) {
  // Two slashes at the end, so removing just one would fail. No fetch is made; only the stored
  // address is read.
  DefaultHttpDownloader given("https://127.0.0.1:1/quarrendel/downloads//");
  EXPECT_EQ(given.base_address(), "https://127.0.0.1:1/quarrendel/downloads");
  DefaultHttpDownloader built_in;
  EXPECT_EQ(built_in.base_address(), QUARRENDEL_DOWNLOAD_BASE);
  EXPECT_TRUE(std::string_view(built_in.base_address()).ends_with("/quarrendel/downloads"));
}

// Servers that hold on: each fetch gives up at its limit with a sentence.
TEST(HttpClient, AnswersThatNeverComeOrNeverEndGiveUpAtTheirLimits) {
  auto& server = shared_server();
  std::string silent = "https://127.0.0.1:" + std::to_string(server.silent_port()) + "/x";
  struct Row {
    std::string url;
    // Positional: connecting including the TLS handshake, then waiting for the answer, then
    // finishing the whole download. Each row shortens the one its server behaviour runs into.
    HttpTimeouts limits;
    const char* why;
  };
  const Row rows[] = {
      {server.origin() + "/hang-forever", {60000ms, 500ms, 60000ms}, "request read, never answered"},
      {server.origin() + "/stall-forever", {60000ms, 60000ms, 500ms}, "headers and a little body, then nothing"},
      {silent, {500ms, 60000ms, 60000ms}, "connection accepted, not a word back"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The same limits go in twice because the constructor takes one set for text fetches and one
    // for byte fetches, and the loop tries both.
    DefaultHttpDownloader downloader(server.origin(), server.ca_file(), row.limits, row.limits);
    for (bool as_text : {true, false}) {
      auto started = std::chrono::steady_clock::now();
      auto got = as_text ? downloader.fetch_text(row.url) : downloader.fetch_bytes(row.url);
      auto took = std::chrono::steady_clock::now() - started;
      ASSERT_FALSE(got.ok());
      EXPECT_FALSE(got.error().message.empty());
      // Far below the other limits, so only the short one can have fired.
      EXPECT_LT(took, 30000ms) << got.error().message;
    }
  }
  // The sets differ here, so the sentence also proves which one fetch_text obeys: 1200ms reads as
  // "1.2 seconds", whereas kQuick would have given 1.5.
  DefaultHttpDownloader stalled(server.origin(), server.ca_file(), {60000ms, 60000ms, 1200ms}, kQuick);
  EXPECT_EQ(stalled.fetch_text(server.origin() + "/stall-forever").error().message,
            "The download did not finish within 1.2 seconds.");
  DefaultHttpDownloader hung(server.origin(), server.ca_file(), {60000ms, 500ms, 60000ms}, kQuick);
  EXPECT_EQ(hung.fetch_text(server.origin() + "/hang-forever").error().message,
            "The download server did not answer within 0.5 seconds.");
}

// The one case that waits for the real text limit.
TEST(HttpClient, TextFetchFromAServerThatNeverAnswersGivesUpAfterTheRealFifteenSeconds) {
  auto& server = shared_server();
  // No limits are passed, so the built-in ones apply; shortening them here would defeat the test.
  DefaultHttpDownloader downloader(server.origin(), server.ca_file());
  auto started = std::chrono::steady_clock::now();
  auto got = downloader.fetch_text(server.origin() + "/hang-forever");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "The download server did not answer within 15 seconds.");
  // The lower bound shows that the wait really happened, with a second of slack; the upper one
  // leaves a loaded machine ten seconds beyond the limit.
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 25s);
}

}  // namespace
