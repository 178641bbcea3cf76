// The core's reading of the PDF checker's answer lines, fed line by line as
// the runner hands them over.
#include "fuzz_input.h"
#include "tools/runtime/pdf/pdf_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  while (true) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (auto answer = tools::run::read_pdf_checker_answer(line)) {
      const std::string& words = answer->second.words;
      if (words.size() > line.size()) fuzz::contract_broken();
      if (!words.empty() && (words.front() == ' ' || words.back() == ' ')) fuzz::contract_broken();
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
