#pragma once
/// The page's golden start requests (tests/fixtures/job-requests/<tool>-<case>.json),
/// for any test that wants to run exactly what a screen sends.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace test_support {

/// The folder of the golden requests in the source tree.
inline fs::path job_request_fixture_dir() { return source_dir() / "tests" / "fixtures" / "job-requests"; }

/// Every golden request file, sorted by name.
inline std::vector<fs::path> job_request_fixture_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(job_request_fixture_dir())) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// The tool id a file is named for: the text before the first "-".
inline std::string job_request_fixture_tool(const fs::path& file) {
  const std::string stem = file.stem().string();
  return stem.substr(0, stem.find('-'));
}

/// A golden request's text with its placeholder roots "/data/in" and "/data/out"
/// replaced (the roots are put into JSON strings as they are: keep them free of
/// quotes and backslashes).
inline std::string load_job_request_fixture(const fs::path& file, std::string_view in_root, std::string_view out_root) {
  std::string text = read_file(file);
  const auto replace_all = [&text](std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace_all("/data/in", in_root);
  replace_all("/data/out", out_root);
  return text;
}

}  // namespace test_support
