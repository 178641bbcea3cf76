// What reading one page message costs when one of its objects holds many
// keys: the bridge's answer to a message without the page's token and to the
// page's own, and the JSON library's own ordered reader of the same text for
// comparison (its cost grows with the square of the keys, so it is measured
// on a tenth of them unless asked for all). Prints seconds per reading.
//
//   page_message_bench [keys] [library-keys]     (default 160000, 16000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/page_bridge.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string message(long keys, const char* token) {
  std::string text = std::string(R"({"kind":"invoke","command":"save_preferences","args":{)");
  for (long i = 0; i < keys; ++i) text += util::format_text("\"field-{}\":\"some text\",", i);
  text += R"("last":0},"token":")";
  return text + token + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
  const long keys = argc > 1 ? std::atol(argv[1]) : 160'000;
  const long library_keys = argc > 2 ? std::atol(argv[2]) : keys / 10;

  const std::string stranger = message(keys, "guess");
  auto t = Clock::now();
  const bool refused = !page_bridge::parse_bridge_message(stranger, "t");
  const double refusing = seconds_since(t);

  const std::string own = message(keys, "t");
  t = Clock::now();
  const auto read = page_bridge::parse_bridge_message(own, "t");
  const double reading = seconds_since(t);

  const std::string smaller = message(library_keys, "t");
  t = Clock::now();
  const util::Json library = util::Json::parse(smaller);
  const double library_reading = seconds_since(t);

  std::printf("keys %ld, %.1f MB: without the token refused %s in %.3f s; the page's own read %s in %.3f s\n", keys,
              static_cast<double>(own.size()) / 1e6, refused ? "yes" : "NO", refusing, read ? "whole" : "NOT",
              reading);
  std::printf("the library's ordered reader: keys %ld, %.1f MB in %.3f s\n", library_keys,
              static_cast<double>(smaller.size()) / 1e6, library_reading);
  return refused && read && library.size() == 4 ? 0 : 1;
}
