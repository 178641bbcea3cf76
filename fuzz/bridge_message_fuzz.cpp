// One message the page posts to the shell, as the bridge checks it.
#include "fuzz_input.h"
#include "app/page_bridge.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = page_bridge::parse_bridge_message(fuzz::as_text(data, size), "0123456789abcdef0123456789abcdef");
  if (!message) {
    (void)page_bridge::answer_text(invoke_handler::failure(message.error().message));
    return 0;
  }
  (void)util::to_compact_json(message->args);
  return 0;
}
