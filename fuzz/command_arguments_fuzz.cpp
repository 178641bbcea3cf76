// The argument readers of every command in the table: the first line names
// the command (by name, or by its place in the table when it is a number),
// the rest is the JSON argument text. Only the arguments are read; no body
// runs, so nothing on this machine is touched.
#include <charconv>

#include "fuzz_input.h"
#include "app/invoke_handler.h"
#include "util/json.h"
#include "util/json_reader.h"

namespace {

const std::vector<invoke_handler::CommandEntry>& table() {
  static const std::vector<invoke_handler::CommandEntry> entries = invoke_handler::command_table();
  return entries;
}

const invoke_handler::CommandEntry* pick(std::string_view word) {
  for (const auto& entry : table())
    if (entry.name == word) return &entry;
  unsigned index = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), index);
  if (error != std::errc() || end != word.data() + word.size() || table().empty()) return nullptr;
  return &table()[index % table().size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::cut(fuzz::as_text(data, size), '\n', 2);
  const invoke_handler::CommandEntry* entry = pick(parts[0]);
  if (!entry) return 0;
  util::Json args = util::Json::object();
  try {
    args = util::parse_json(parts[1]);
  } catch (const util::Json::exception&) {
    return 0;  // the dispatcher answers its own rejection for text that is not JSON or nests too deep
  }
  invoke_handler::CallContext context;
  try {
    invoke_handler::PreparedBody body = entry->prepare(invoke_handler::Arguments(args, entry->name), context);
    if (!body) fuzz::contract_broken();
  } catch (const invoke_handler::ArgumentError& error) {
    (void)util::to_compact_json(util::Json(std::string(error.what())));
  } catch (const std::exception& error) {
    // The dispatcher answers any other reader exception as a rejection too.
    (void)util::to_compact_json(util::Json(std::string(error.what())));
  }
  return 0;
}
