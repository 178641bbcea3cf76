// One message the page posts to the shell, as the bridge checks it. The pass
// that decides whose message it is (it builds nothing) must agree with the
// library's full reading of the same text.
#include <cerrno>

#include "fuzz_input.h"
#include "app/page_bridge.h"
#include "util/json.h"

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

bool carries_the_token(std::string_view text) {
  const util::Json whole = util::Json::parse(text.begin(), text.end(), nullptr, false);
  if (!whole.is_object()) return false;
  const auto token = whole.find("token");
  return token != whole.end() && token->is_string() && token->get_ref<const std::string&>() == kToken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto message = page_bridge::parse_bridge_message(text, kToken);
  const bool refused_as_a_stranger = !message && message.error().code == EACCES;
  if (refused_as_a_stranger == carries_the_token(text)) fuzz::contract_broken();
  if (!message) {
    (void)page_bridge::answer_text(invoke_handler::failure(message.error().message));
    return 0;
  }
  (void)util::to_compact_json(message->args);
  return 0;
}
