// The page's tests answer for the core from tests/fixtures/core-answers.json.
// This test makes those answers with the real command table (the `invoke`
// driver) on real folders, so a changed sentence or field of the core fails
// here until the file says the same, and the page's tests then meet it.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/walk_fixtures.h"
#include "util/json.h"

namespace core_answers_fixture_test {

namespace fs = std::filesystem;
using test_support::write_file;
using util::Json;

const fs::path kFixture = test_support::source_dir() / "tests" / "fixtures" / "core-answers.json";
// Where the page's tests pick their folders.
constexpr std::string_view kShownRoot = "/data/in";

std::string shown(std::string text, const std::string& root) {
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + kShownRoot.size())) {
    text.replace(at, root.size(), kShownRoot);
  }
  return text;
}

/// `value` with the temporary folder written as the page's tests write it.
Json shown(const Json& value, const std::string& root) {
  if (value.is_string()) return shown(value.get<std::string>(), root);
  Json out = value;
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = shown(value[i], root);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = shown(it.value(), root);
  }
  return out;
}

class CoreAnswersFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* deep : {"docs/deep", "deep/deep", "photos/deep"}) walk_fixtures::remove_deep_tree(in_ / deep);
    for (const char* locked : {"docs/locked", "locked", "photos/private", "vault/inner", "copies/c.jpg"}) {
      std::error_code ec;
      fs::permissions(in_ / locked, fs::perms::owner_all, ec);
    }
  }

  /// The folders the page's tests pick, each holding what its test shows.
  void make_folders() {
    write_file(in_ / "docs" / "top.pdf", "x");
    // 4,501 levels down: past the walks' bound of 4,096.
    ASSERT_TRUE(walk_fixtures::write_at_depth(in_ / "docs" / "deep", 4'500, "lost.pdf", "x"));
    lock(in_ / "docs" / "locked", "hidden.pdf");
    ASSERT_TRUE(walk_fixtures::write_at_depth(in_ / "deep" / "deep", 4'500, "lost.pdf", "x"));
    lock(in_ / "locked", "a.pdf");
    write_file(in_ / "photos" / "a.jpg", "x");
    write_file(in_ / "photos" / "b.jpg", "y");
    ASSERT_TRUE(walk_fixtures::write_at_depth(in_ / "photos" / "deep", 4'500, "lost.jpg", "x"));
    lock(in_ / "photos" / "private", "d.jpg");
    lock(in_ / "vault" / "inner", "e.jpg");
    write_file(in_ / "notes.txt", "x");
    // Two copies to compare and a third of their size that cannot be read.
    write_file(in_ / "copies" / "a.jpg", "same bytes");
    write_file(in_ / "copies" / "b.jpg", "same bytes");
    write_file(in_ / "copies" / "c.jpg", "same bytes");
    fs::permissions(in_ / "copies" / "c.jpg", fs::perms::none);
    fs::create_directory_symlink("loop", in_ / "loop");
  }

  void lock(const fs::path& folder, const char* file) {
    write_file(folder / file, "x");
    fs::permissions(folder, fs::perms::none);
  }

  /// The answer of `scan_tool_input` for `tool` and the picked folder `name`,
  /// as a user without root's power to read every folder gets it.
  Json scan(const char* tool, const char* name) {
    const walk_fixtures::InvokeRun run = walk_fixtures::run_invoke(
        "scan_tool_input", Json{{"toolId", tool}, {"path", (in_ / name).string()}}, /*without_override=*/true);
    dropped_ = dropped_ && run.dropped;
    EXPECT_TRUE(!run.dropped || run.ran) << tool << " " << name;
    return shown(run.answer().value("value", Json()), in_.string());
  }

  test_support::TempSupportRoot support_;
  test_support::ScopedTempDir work_;
  fs::path in_ = work_.path() / "in";
  bool dropped_ = true;
};

TEST_F(CoreAnswersFixture, TheFileHoldsWhatTheCoreAnswers) {
  make_folders();
  if (HasFatalFailure()) return;
  Json made = Json::object();
  made["scan_tool_input"] = {
      {"pdf_compress /data/in/docs", scan("pdf_compress", "docs")},
      {"pdf_compress /data/in/deep", scan("pdf_compress", "deep")},
      {"duplicate_file_finder /data/in/locked", scan("duplicate_file_finder", "locked")},
      {"duplicate_file_finder /data/in/photos", scan("duplicate_file_finder", "photos")},
      {"duplicate_file_finder /data/in/vault", scan("duplicate_file_finder", "vault")},
  };
  // A duplicate scan of folders that are not there, no folders, closed or
  // a loop, and of a file it cannot read: what it skipped, in root order.
  std::vector<std::string> roots;
  for (const char* name : {"gone", "notes.txt", "locked", "loop", "copies"}) roots.push_back((in_ / name).string());
  const Json request = {{"tool_id", "duplicate_file_finder"},
                        {"inputs", roots},
                        {"urls", Json::array()},
                        {"dry_run", false},
                        {"options", {{"compare_method", "content_hash"}, {"file_scope", "all"}, {"action", "scan"}}}};
  const walk_fixtures::InvokeRun job =
      walk_fixtures::run_invoke("start_job", Json{{"request", request}}, /*without_override=*/true);
  if (!dropped_ || !job.dropped) GTEST_SKIP() << "cannot give up root's power to read every folder here";
  ASSERT_TRUE(job.ran);
  const auto result = job.job_result();
  ASSERT_TRUE(result.has_value()) << job.answer().dump();
  made["duplicate_finder_skipped"] = shown((*result)["skipped_file_names"], in_.string());

  Json fixture = Json::parse(test_support::read_file(kFixture), nullptr, false);
  ASSERT_TRUE(fixture.is_object()) << kFixture << " is no JSON object";
  fixture.erase("about");
  EXPECT_TRUE(fixture == made) << kFixture << " must hold what the core answers now (beside its \"about\"):\n"
                               << made.dump(2);
}

}  // namespace core_answers_fixture_test
