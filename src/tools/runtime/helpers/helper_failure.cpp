#include "tools/runtime/helpers/helper_failure.h"

#include <algorithm>

#include "util/text.h"

namespace tools::run {

namespace fs = std::filesystem;

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

/// ffmpeg's "[mp3 @ 0x55d0c0a1b2c0] " in front of a message names a memory address.
std::string without_context_prefix(std::string line) {
  while (line.starts_with('[')) {
    const auto close = line.find("] ");
    if (close == std::string::npos || line.find(" @ 0x") > close) break;
    line.erase(0, close + 2);
  }
  return line;
}

/// ffmpeg quotes its whole filter graph (or the rest of it from where it
/// stopped reading) in a few messages: hundreds of characters that say
/// nothing to the user, and hold the paths of pictures and captions.
std::string without_filter_graph(std::string line) {
  static constexpr std::string_view kQuotes[] = {"filtergraph description ", "graph description substring: "};
  for (const std::string_view quote : kQuotes) {
    const std::size_t at = line.find(quote);
    if (at == std::string::npos) continue;
    std::size_t end = line.find(" matches ", at + quote.size());
    if (end == std::string::npos) end = line.size() - (line.ends_with('.') ? 1 : 0);
    line.replace(at, end - at, "the filter graph");
  }
  return line;
}

/// Lines that end every failed ffmpeg run and say nothing of why.
bool says_nothing(std::string_view line) {
  return line.empty() || line == "Conversion failed!" || line.starts_with("Exiting normally");
}

}  // namespace

std::string helper_failure_line(std::string_view helper_text,
                                const std::vector<std::pair<fs::path, std::string>>& paths) {
  std::string line;
  const auto lines = util::split_lines(helper_text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string candidate = without_filter_graph(without_context_prefix(std::string(util::trim(*it))));
    if (!says_nothing(candidate)) {
      line = std::move(candidate);
      break;
    }
  }
  // The longest path first, so a folder never eats part of a file's path.
  std::vector<std::pair<fs::path, std::string>> sorted = paths;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first.native().size() > b.first.native().size(); });
  for (const auto& [path, name] : sorted) replace_all(line, path.native(), name);
  return std::string(util::trim(line));
}

namespace {

std::string sentence_and_line(std::string_view sentence, std::string_view helper_text,
                              const std::vector<std::pair<fs::path, std::string>>& paths) {
  const std::string line = helper_failure_line(helper_text, paths);
  if (line.empty()) return std::string(sentence);
  return std::string(sentence) + " " + line;
}

}  // namespace

std::string helper_failure_reason(std::string_view sentence, const run::HelperRunOutcome& outcome,
                                  const std::vector<std::pair<fs::path, std::string>>& paths) {
  // A helper that could not be started says nothing about the file.
  if (outcome.not_started) return outcome.message;
  return sentence_and_line(sentence, outcome.message, paths);
}

std::string helper_failure_reason(std::string_view sentence, std::string_view helper_text,
                                  const std::vector<std::pair<fs::path, std::string>>& paths) {
  return sentence_and_line(sentence, helper_text, paths);
}

}  // namespace tools::run
