// One folder of awkward PDFs of the kinds users bring (damaged, locked with and
// without a password to open, no pages, object streams, not a PDF at all) run
// through every PDF tool with the real helpers. Whatever each tool makes of
// each file, every file is accounted for: written, skipped with a sentence, or
// pending; and whatever a tool says it wrote is on disk and opens.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdf_fixtures.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using pdf_tool_fixtures::is_sound_pdf;

constexpr const char* kUserPassword = "open-me";
constexpr const char* kLockPassword = "lock-pw";

void qpdf_ok(process::ProcessRequest request) {
  auto out = process::run_process_capture(request);
  // qpdf's 3 is "done, with warnings": still a file to test with.
  ASSERT_TRUE(out.ok() && (out->code == 0 || out->code == 3)) << (out.ok() ? out->stderr : out.error().message);
}

/// The mix, made once per test in `folder`; its names in name order.
std::vector<fs::path> make_mix(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path good = pdf_tool_fixtures::make_pages_pdf(folder / "a-good.pdf", 3);
  qpdf_ok(process::ProcessRequest("qpdf").arg("--object-streams=generate").arg(good.string())
              .arg((folder / "b-object-streams.pdf").string()));
  test_support::write_file(folder / "c-damaged.pdf",
                           "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                           "2 0 obj\n<< /Type /Pages /Kids [2 0 R] /Count 1 >>\nendobj\n"
                           "trailer\n<< /Root 1 0 R /Size 3 >>\n%%EOF\n");
  qpdf_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg(kUserPassword).arg("owner-1").arg("256").arg("--")
              .arg(good.string()).arg((folder / "d-needs-password.pdf").string()));
  qpdf_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("").arg("owner-2").arg("256").arg("--")
              .arg(good.string()).arg((folder / "e-owner-only.pdf").string()));
  qpdf_ok(process::ProcessRequest("qpdf").arg("--empty").arg((folder / "f-no-pages.pdf").string()));
  test_support::write_file(folder / "g-not-a-pdf.pdf", "a shopping list, not a PDF\n");
  test_support::write_file(folder / "h-cut-short.pdf", test_support::read_file(good).substr(0, 400));
  std::vector<fs::path> mix;
  for (const auto& entry : fs::directory_iterator(folder)) mix.push_back(entry.path());
  std::sort(mix.begin(), mix.end());
  return mix;
}

std::string stem_of(const std::string& name) { return fs::path(name).stem().string(); }

struct Row {
  std::string tool_id;
  std::map<std::string, std::string> options;
  std::optional<std::string> password;
  bool to_folder;              // outputs into a folder of their own
  const char* opens_with;      // the password the outputs open with ("" none)
  const char* why;
};

TEST(PdfBatchAccounting, EveryToolAccountsForEveryFileOfAnAwkwardFolder) {
  pdf_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir work;
  const std::vector<Row> rows = {
      {"pdf_password", {{"mode", "protect"}, {"destination_mode", "output_directory"}}, kLockPassword, true,
       kLockPassword, "lock into a folder"},
      {"pdf_password", {{"mode", "unlock"}, {"destination_mode", "output_directory"}}, kUserPassword, true, "",
       "unlock into a folder with the one file's password"},
      {"pdf_password", {{"mode", "protect"}, {"destination_mode", "in_place"}}, kLockPassword, false, kLockPassword,
       "lock in place"},
      {"pdf_split", {{"split_mode", "all_pages"}, {"destination_mode", "output_directory"}}, std::nullopt, true, "",
       "split every page into a folder"},
      {"pdf_merge", {}, std::nullopt, true, "", "combine into one file"},
      {"pdf_compress", {{"destination_mode", "output_directory"}}, std::nullopt, true, "", "compress into a folder"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path in = work.path() / ("in-" + std::to_string(n));
    const fs::path out = work.path() / ("out-" + std::to_string(n));
    ++n;
    fs::create_directories(out);
    const std::vector<fs::path> mix = make_mix(in);
    tools::run::RunRequest request;
    request.tool_id = row.tool_id;
    request.inputs = mix;
    request.options = row.options;
    request.password = row.password;
    if (row.tool_id == "pdf_merge") {
      request.output = out / "combined.pdf";
    } else if (row.to_folder) {
      request.output_dir = out;
    }
    const tools::run::RunResult result = tools::run::execute_run(request, tools::run::detached_context());
    const std::string shown = pdf_tool_fixtures::json_of(result);
    SCOPED_TRACE(shown);
    EXPECT_FALSE(result.cancelled);

    // One sentence per skipped name, never blank, never a bare path.
    ASSERT_EQ(result.skipped_reasons.size(), result.skipped_file_names.size());
    for (const std::string& reason : result.skipped_reasons) {
      EXPECT_FALSE(util::trim(reason).empty());
      EXPECT_EQ(reason.find(in.string()), std::string::npos) << "a full path in: " << reason;
    }

    // Every input ends somewhere, and only once among the skipped and pending.
    std::multiset<std::string> left_out(result.skipped_file_names.begin(), result.skipped_file_names.end());
    left_out.insert(result.pending_input_names.begin(), result.pending_input_names.end());
    for (const fs::path& input : mix) {
      const std::string name = input.filename().string();
      const bool skipped = left_out.count(name) > 0;
      EXPECT_LE(left_out.count(name), 1U) << name;
      const bool written = std::any_of(result.file_names.begin(), result.file_names.end(), [&](const std::string& f) {
        return f == name || stem_of(f).starts_with(stem_of(name));
      });
      EXPECT_TRUE(skipped || written || (row.tool_id == "pdf_merge" && result.ok)) << name << " is not accounted for";
      EXPECT_FALSE(skipped && written && row.tool_id != "pdf_merge") << name << " is both written and left out";
    }
    if (!result.ok) {
      EXPECT_FALSE(left_out.empty()) << "a failure that names no file";
    }

    // What it says it wrote is there and sound.
    if (!result.output_path.empty()) {
      EXPECT_TRUE(fs::exists(result.output_path)) << result.output_path;
    }
    const fs::path written_in = row.to_folder ? out : in;
    for (const auto& entry : fs::recursive_directory_iterator(written_in)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
      if (!row.to_folder && std::find(mix.begin(), mix.end(), entry.path()) == mix.end()) {
        ADD_FAILURE() << "a file left beside the inputs: " << entry.path();
        continue;
      }
      const std::string name = entry.path().filename().string();
      const bool reported = row.to_folder || std::find(result.file_names.begin(), result.file_names.end(), name) !=
                                                 result.file_names.end();
      if (!reported) continue;
      EXPECT_TRUE(is_sound_pdf(entry.path(), row.opens_with)) << entry.path();
    }
  }
}

}  // namespace
