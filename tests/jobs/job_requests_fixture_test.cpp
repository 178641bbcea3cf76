// The requests the page's screens send (one golden file per tool and case, the
// same files the page's tests compare its requests with) must be ones the core
// reads: parsed, turned into a run request for the right tool, and accepted by
// the tool's request builder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "job_request_fixtures.h"
#include "jobs/job_records.h"
#include "tools/pdf/pdf_compress.h"
#include "tools/pdf/pdf_password.h"
#include "tools/pdf/pdf_split.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/batch/request_builders.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using test_support::job_request_fixture_files;
using test_support::job_request_fixture_tool;
using test_support::load_job_request_fixture;

// The first test compares this set with the tools the files name, so a tool added here needs a
// golden file and a new file needs its tool here.
const std::set<std::string> kToolIds = {
    "pdf_compress", "pdf_merge", "pdf_split", "pdf_password", "audio_convert", "audio_edit", "video_convert",
    "video_merge", "video_from_audio", "video_edit", "media_download", "duplicate_file_finder",
    "temp_files_cleaner", "cleanup_disk"};

// Tools that go through `to_media_request`. The cleaners and the duplicate finder are neither here
// nor "pdf_" tools, so the last test only parses and builds their requests.
const std::set<std::string> kMediaTools = {"audio_convert", "audio_edit", "video_convert", "video_merge",
                                           "video_from_audio", "video_edit", "media_download"};

// Roots with a blank and non-ASCII text, so any re-encoding on the way shows.
constexpr std::string_view kInRoot = "/tmp/golden in/Fotos \xC3\xA4";
constexpr std::string_view kOutRoot = "/tmp/golden out";

// Anything but an array gives an empty list, so it matches only a run that holds nothing there.
std::vector<std::string> texts(const util::Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// `native()` hands back the path's own bytes, so the non-ASCII root is compared without a
// conversion that could hide a change.
std::vector<std::string> path_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.native());
  return out;
}

TEST(JobRequestFixtures, EveryToolHasAGoldenRequestAndEveryFileNamesATool) {
  std::set<std::string> covered;
  for (const fs::path& file : job_request_fixture_files()) {
    SCOPED_TRACE(file.filename().string());
    const std::string tool = job_request_fixture_tool(file);
    EXPECT_TRUE(kToolIds.count(tool)) << "the file name does not begin with a tool id";
    covered.insert(tool);
  }
  // Equality works both ways: a tool without a file is missing from `covered`, and an unknown tool
  // is extra in it. It also fails when no files are found, where the loops of the other tests
  // would pass without checking anything.
  EXPECT_EQ(covered, kToolIds);
}

TEST(JobRequestFixtures, EachParsesIntoARunRequestOfItsToolWithEveryValueKept) {
  for (const fs::path& file : job_request_fixture_files()) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = load_job_request_fixture(file, kInRoot, kOutRoot);
    // The same text is read a second time as plain JSON, so the expected values come from the file
    // and not from the parser under test.
    const util::Json expected = util::Json::parse(text);

    auto parsed = job_manager::parse_start_job_request(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_FALSE(parsed->dry_run);
    const tools::run::RunRequest run = job_manager::build_run_request(*parsed);

    EXPECT_EQ(run.tool_id, job_request_fixture_tool(file));
    EXPECT_EQ(path_texts(run.inputs), texts(expected["inputs"]));
    // A request may leave out `visual_inputs`; the run must then hold an empty list.
    EXPECT_EQ(path_texts(run.visual_inputs), texts(expected.value("visual_inputs", util::Json::array())));
    EXPECT_EQ(run.urls, texts(expected["urls"]));
    // A key left out becomes `nullopt`, which differs from an empty string: a run whose `password`
    // is "" fails when the file has no password at all.
    const auto optional_text = [&expected](const char* key) -> std::optional<std::string> {
      if (!expected.contains(key)) return std::nullopt;
      return expected[key].get<std::string>();
    };
    EXPECT_EQ(run.output ? std::optional<std::string>(run.output->native()) : std::nullopt, optional_text("output"));
    EXPECT_EQ(run.output_dir ? std::optional<std::string>(run.output_dir->native()) : std::nullopt, optional_text("output_dir"));
    EXPECT_EQ(run.preset, optional_text("preset"));
    EXPECT_EQ(run.password, optional_text("password"));
    ASSERT_TRUE(expected["options"].is_object());
    // The count catches options that were added, the loop below those lost or changed. With two
    // options in the file and three in the run, both lookups would pass and only this line fails.
    EXPECT_EQ(run.options.size(), expected["options"].size());
    for (const auto& [key, value] : expected["options"].items()) {
      const std::string* got = run.option(key);
      ASSERT_NE(got, nullptr) << key;
      EXPECT_EQ(*got, value.get<std::string>()) << key;
    }
  }
}

TEST(JobRequestFixtures, TheToolsRequestBuildersAcceptThem) {
  for (const fs::path& file : job_request_fixture_files()) {
    SCOPED_TRACE(file.filename().string());
    auto parsed = job_manager::parse_start_job_request(load_job_request_fixture(file, kInRoot, kOutRoot));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const tools::run::RunRequest run = job_manager::build_run_request(*parsed);
    const std::string& tool = run.tool_id;

    // `rfind` from position 0 matches only at the start, so this is a prefix test. For `pdf_merge`
    // it is the only builder check; the other PDF tools also go through their own builder below.
    if (tool.rfind("pdf_", 0) == 0) {
      auto generic = tools::run::to_pdf_request(run);
      EXPECT_TRUE(generic.ok()) << generic.error().message;
    }
    if (kMediaTools.count(tool)) {
      auto generic = tools::run::to_media_request(run);
      EXPECT_TRUE(generic.ok()) << generic.error().message;
    }
    if (tool == "pdf_compress") {
      auto request = tools::pdf_compress::to_pdf_compress_request(run);
      EXPECT_TRUE(request.ok()) << request.error().message;
    } else if (tool == "pdf_split") {
      auto request = tools::pdf_split::to_pdf_split_request(run);
      // Must stop here on failure, since the lines below read the request.
      ASSERT_TRUE(request.ok()) << request.error().message;
      // The split tool refuses a folder mode without a folder; the page always sends one.
      if (request->output_mode != tools::output_paths::DestinationMode::in_place_suffix) {
        EXPECT_TRUE(request->output_directory.has_value());
      }
    } else if (tool == "pdf_password") {
      auto request = tools::pdf_password::to_pdf_password_request(run);
      ASSERT_TRUE(request.ok()) << request.error().message;
      // The test above ties `run.password` to the file's text, so the two together cover the whole
      // way from the JSON to the tool.
      EXPECT_EQ(request->password, *run.password) << "the password reaches the tool exactly as typed";
    }
  }
}

}  // namespace
