// The pdfcpu steps of compress, combine and split as a desktop user without
// privileges meets them: the program (the `invoke` driver) runs as the
// ordinary user, on a read-only file of that user's own and on a file of
// another user that it may read but not change. Real qpdf, Ghostscript and
// the pdfcpu WASI build throughout.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ordinary_user.h"
#include "pdf_fixtures.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using invoke_driver::As;
using test_support::ScopedTempDir;

/// Whose input the program is given.
enum class Owner {
  mine_read_only,  ///< the user's own, mode 0444
  theirs,          ///< another user's, mode 0644, in a folder the user may only read
};

class PdfcpuAsOrdinaryUser : public ::testing::Test {
 protected:
  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;
  ScopedTempDir made_;

  void SetUp() override {
    // The driver's support and configuration folders are the user's, and it
    // can reach everything below the work folder.
    ordinary_user::give(helpers_.support.path());
    ordinary_user::give(helpers_.config.path());
    ordinary_user::open_to_reading(work_.path());
    fs::create_directories(work_.path() / "mine");
    ordinary_user::give(work_.path() / "mine");
    fs::create_directories(work_.path() / "theirs");
    ordinary_user::open_to_reading(work_.path() / "theirs");
  }

  /// `fixture` copied as `name` into the folder `owner` names, with its mode.
  fs::path input(const fs::path& fixture, Owner owner, const std::string& name) const {
    const fs::path folder = work_.path() / (owner == Owner::theirs ? "theirs" : "mine");
    const fs::path path = folder / name;
    fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
    if (owner == Owner::mine_read_only) ordinary_user::give(path);
    ::chmod(path.c_str(), owner == Owner::theirs ? 0644 : 0444);
    return path;
  }

  /// A folder of the user's own for one run's outputs.
  fs::path out_folder(const std::string& name) const {
    const fs::path folder = work_.path() / name;
    fs::create_directories(folder);
    ordinary_user::give(folder);
    return folder;
  }
};

const char* owner_words(Owner owner) { return owner == Owner::theirs ? "another user's" : "a read-only one of mine"; }

// ffmpeg and qpdf read these files; so must every pdfcpu step, whose module
// runs under Node's WASI.
TEST_F(PdfcpuAsOrdinaryUser, EveryPdfcpuStepReadsAnInputTheUserMayOnlyRead) {
  const fs::path text = pdf_tool_fixtures::make_pages_pdf(made_.path() / "text.pdf", 3);
  const fs::path picture = pdf_fixtures::make_noise_pdf(made_.path() / "picture.pdf", 64, 48);
  const fs::path jpeg = pdf_tool_fixtures::make_picture(made_.path() / "photo.jpg");

  for (const Owner owner : {Owner::mine_read_only, Owner::theirs}) {
    SCOPED_TRACE(owner_words(owner));
    const std::string tag = owner == Owner::theirs ? "theirs" : "mine";
    {
      SCOPED_TRACE("compress: pdfcpu's optimising stages");
      const fs::path pdf = input(text, owner, "compress-me.pdf");
      const fs::path out = out_folder("compressed-" + tag);
      const auto complete = invoke_driver::run_job(
          {{"tool_id", "pdf_compress"}, {"inputs", {pdf.string()}}, {"urls", util::Json::array()},
           {"dry_run", false}, {"preset", "medium"}, {"output_dir", out.string()},
           {"options", {{"destination_mode", "output_directory"}, {"unique_substring", "qrdl"}}}},
          std::chrono::seconds(900), As::ordinary_user);
      ASSERT_TRUE(complete);
      const util::Json& result = (*complete)["result"];
      EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
      EXPECT_EQ(result["skipped_file_names"], util::Json::array()) << result.dump();
      for (const util::Json& note : result.value("file_notes", util::Json::array())) {
        EXPECT_EQ(note.get<std::string>().find("pdfcpu"), std::string::npos) << note;
      }
      EXPECT_TRUE(fs::exists(out / "compress-me.pdf")) << result.dump();
    }
    {
      SCOPED_TRACE("combine: pdfcpu imports the picture");
      const fs::path pdf = input(text, owner, "first.pdf");
      const fs::path photo = input(jpeg, owner, "photo.jpg");
      const fs::path out = out_folder("combined-" + tag);
      const auto complete = invoke_driver::run_job(
          {{"tool_id", "pdf_merge"}, {"inputs", {pdf.string(), photo.string()}}, {"urls", util::Json::array()},
           {"dry_run", false}, {"output", (out / "merged.pdf").string()},
           {"options", {{"unique_substring", "qrdl"}}}},
          std::chrono::seconds(900), As::ordinary_user);
      ASSERT_TRUE(complete);
      const util::Json& result = (*complete)["result"];
      EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
      EXPECT_EQ(result["skipped_file_names"], util::Json::array()) << result.dump();
      EXPECT_EQ(pdf_tool_fixtures::page_count(out / "merged.pdf"), 4) << "three pages and the picture's";
    }
    {
      SCOPED_TRACE("split: pdfcpu saves the pictures");
      const fs::path pdf = input(picture, owner, "report.pdf");
      const fs::path out = out_folder("split-" + tag);
      const auto complete = invoke_driver::run_job(
          {{"tool_id", "pdf_split"}, {"inputs", {pdf.string()}}, {"urls", util::Json::array()},
           {"dry_run", false}, {"output_dir", out.string()},
           {"options", {{"destination_mode", "output_directory"}, {"split_mode", "all_pages"},
                        {"extract_images", "true"}, {"image_name_mode", "simple_number"}}}},
          std::chrono::seconds(900), As::ordinary_user);
      ASSERT_TRUE(complete);
      const util::Json& result = (*complete)["result"];
      EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
      EXPECT_EQ(result["skipped_file_names"], util::Json::array()) << result.dump();
      EXPECT_TRUE(fs::exists(out / "report_page-1.pdf"));
      EXPECT_TRUE(fs::exists(out / "images" / "1.png")) << result.dump();
    }
  }
}

}  // namespace
