// The words of the `run_cli` command, one per NUL-separated piece. Only the
// invocations that stop before any tool or recipe file is touched are
// dispatched, so nothing on this machine is read or written.
#include <string>
#include <vector>

#include "app/cli.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  for (std::string_view piece : fuzz::cut(fuzz::as_text(data, size), '\0', 64)) words.emplace_back(piece);
  const cli::CliInvocation invocation = cli::parse_cli_invocation(words);

  size_t with_equals = 0;
  for (const std::string& word : words) with_equals += word.find('=') != std::string::npos;
  if (invocation.positional.size() != words.size() - with_equals) fuzz::contract_broken();
  for (const std::string& word : invocation.positional)
    if (word.find('=') != std::string::npos) fuzz::contract_broken();
  if (invocation.options.size() > with_equals) fuzz::contract_broken();
  auto mode = invocation.options.find("mode");
  if (invocation.cli_mode != (mode != invocation.options.end() && mode->second == "cli")) fuzz::contract_broken();

  // A tool word outside these answers "Unsupported CLI tool/action" at once.
  auto tool = invocation.options.find("tool");
  const bool known_tool = tool != invocation.options.end() &&
                          (tool->second == "pdf" || tool->second == "audio" || tool->second == "video" ||
                           tool->second == "download" || tool->second == "media_download");
  const bool reaches_work = invocation.cli_mode && (invocation.options.count("plan") || known_tool);
  if (!reaches_work) {
    auto result = cli::dispatch_cli(invocation);
    if (result ? result->message.empty() : result.error().message.empty()) fuzz::contract_broken();
  }
  return 0;
}
