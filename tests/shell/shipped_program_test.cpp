// The shipped program holds none of the hooks the tests use: a test reaches
// a walk's steps and the drive folders of a scan through parameters, and
// reads what the runner held of a helper's output through a definition that
// only the test programs link (tests/output_held.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

/// The symbols `program` defines, demangled, one a line.
std::string defined_symbols(const std::string& program) {
  std::string out;
  FILE* pipe = ::popen(("nm -C --defined-only '" + program + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

TEST(ShippedProgram, DefinesNoHookThatOnlyTestsCall) {
  const std::string symbols = defined_symbols(QUARRENDEL_SHIPPED_PROGRAM);
  ASSERT_NE(symbols.find(" main\n"), std::string::npos) << "nm did not read the program: " << symbols.substr(0, 400);
  struct Row {
    const char* name;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"_for_tests", "a setter a test calls to change how the program works"},
      {"most_output_bytes_held", "the most of a helper's output held, which only tests read"},
      {"note_output_held", "the runner's report of what it held, defined by the test programs only"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::size_t at = symbols.find(row.name);
    std::string line;
    if (at != std::string::npos) {
      const std::size_t start = symbols.rfind('\n', at);
      line = symbols.substr(start == std::string::npos ? 0 : start + 1,
                            symbols.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
    }
    EXPECT_EQ(at, std::string::npos) << line;
  }
}

}  // namespace
