// The rules every per-file tool keeps through the shared batch runtime, run
// through the real dispatch with the real helpers on tiny generated files:
// an overwrite never replaces one of the job's inputs, two inputs with one
// name keep two outputs, a name as long as the file system takes works and
// the batch goes on, a cancel answers the pending inputs and leaves nothing
// half-written, a failing item is named while the rest is done, and outputs
// beside inputs in two folders are answered as lying in both. In every
// row the result's counts and names are what is on disk, and no workspace,
// staged file or record of one is left.

#include <gtest/gtest.h>

#include "util/text.h"
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/run_recorder.h"
#include "tools/runtime/places/leftovers.h"
#include "tools/runtime/places/temp_names.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/path_text.h"
#include "util/utf8.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tools::run::RunRequest;
using tools::run::RunResult;

enum class Media { video, audio, pdf };

enum class Case {
  overwrite_next_to_input,
  same_name_into_one_folder,
  longest_name,
  cancelled_mid_batch,
  failing_item_in_the_middle,
  outputs_beside_inputs_in_two_folders,
};

/// One tool of the table and what its rows need.
struct Tool {
  const char* id;
  Media media;
  const char* in_ext;
  const char* out_ext;
  /// The suffix of an in-place output's stem.
  const char* suffix;
  /// The helper that holds the second item in the cancel row.
  const char* held_helper;
  /// The plan refuses two inputs that would share an output when overwriting
  /// (the video tools say so before anything is written).
  bool refuses_shared_names = false;
  /// The first failure that is not a skip ends the job (the lock tool).
  bool stops_at_failure = false;
  /// `file_names` names the inputs handled, not the files written.
  bool names_inputs = false;
  std::vector<Case> cases;
  std::function<void(RunRequest&)> configure;
};

constexpr const char* kPassword = "batch-secret";
const std::vector<Case> kAllCases = {Case::overwrite_next_to_input, Case::same_name_into_one_folder,
                                     Case::longest_name, Case::cancelled_mid_batch,
                                     Case::failing_item_in_the_middle, Case::outputs_beside_inputs_in_two_folders};

const std::vector<Tool>& tools_table() {
  static const std::vector<Tool> table = {
      {"video_convert", Media::video, "mp4", "mp4", "-converted", "ffmpeg", true, false, false, kAllCases,
       [](RunRequest& r) { r.preset = "mp4_small_file"; }},
      {"video_edit", Media::video, "mp4", "mp4", "-edited", "ffmpeg", true, false, false, kAllCases,
       [](RunRequest& r) { r.options["operations"] = R"([{"kind":"mute"}])"; }},
      {"audio_convert", Media::audio, "wav", "mp3", "-converted", "ffmpeg", false, false, false, kAllCases,
       [](RunRequest& r) { r.preset = "voice_notes_mp3"; }},
      {"audio_edit", Media::audio, "wav", "wav", "-edited", "ffmpeg", false, false, false, kAllCases,
       [](RunRequest& r) { r.options["operations"] = R"([{"kind":"volume","volume_percent":80}])"; }},
      {"pdf_compress", Media::pdf, "pdf", "pdf", "-compressed", "pdfcpu", false, false, false, kAllCases,
       [](RunRequest& r) { r.preset = "low"; }},
      {"pdf_password", Media::pdf, "pdf", "pdf", "", "qpdf", false, true, false, kAllCases,
       [](RunRequest& r) { r.password = kPassword; }},
      // Where the case fits the tools that are not one output per input.
      {"pdf_split", Media::pdf, "pdf", "pdf", "-split", "", false, false, true, {Case::longest_name},
       [](RunRequest& r) { r.options["destination_mode"] = "in_place_suffix"; }},
      {"video_from_audio", Media::audio, "wav", "mp4", "-from-audio", "", false, false, false, {Case::longest_name},
       {}},
      {"pdf_merge", Media::pdf, "pdf", "pdf", "", "", false, false, true, {Case::longest_name}, {}},
  };
  return table;
}

struct Row {
  const Tool* tool;
  Case which;
};

std::string case_name(Case which) {
  switch (which) {
    case Case::overwrite_next_to_input: return "OverwriteNextToASelectedInput";
    case Case::same_name_into_one_folder: return "TwoInputsWithOneNameIntoOneFolder";
    case Case::longest_name: return "ANameAsLongAsTheFileSystemTakes";
    case Case::cancelled_mid_batch: return "CancelledMidBatch_WithHelperStandInThatHangs";
    case Case::failing_item_in_the_middle: return "AFailingItemInTheMiddle";
    case Case::outputs_beside_inputs_in_two_folders: return "OutputsBesideInputsInTwoFolders";
  }
  return "";
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.tool->id << " " << case_name(row.which); }

std::vector<Row> all_rows() {
  std::vector<Row> rows;
  for (const Tool& tool : tools_table()) {
    for (Case which : tool.cases) rows.push_back(Row{&tool, which});
  }
  return rows;
}

/// A copy of a good input of the tool's kind at `path`.
fs::path good_input(const Tool& tool, const fs::path& path) {
  switch (tool.media) {
    case Media::video: return video_fixtures::copy_to(video_fixtures::clips().with_sound, path);
    case Media::audio: return video_fixtures::copy_to(audio_fixtures::tones().wav, path);
    case Media::pdf: {
      static const test_support::ScopedTempDir made;
      static const fs::path text = pdf_fixtures::make_text_pdf(made.path() / "text.pdf");
      return video_fixtures::copy_to(text, path);
    }
  }
  return path;
}

/// A file of the tool's kind that its helper cannot read.
fs::path broken_input(const Tool& tool, const fs::path& path) {
  switch (tool.media) {
    case Media::video: return video_fixtures::copy_to(video_fixtures::clips().damaged, path);
    case Media::audio: return video_fixtures::copy_to(audio_fixtures::tones().corrupt, path);
    case Media::pdf: test_support::write_file(path, "this is no PDF, only its name says so\n"); return path;
  }
  return path;
}

/// A name of exactly the folder's name limit: a stem of two-byte letters (so
/// a cut can fall inside one) and the extension.
std::string longest_name(const fs::path& folder, const std::string& extension) {
  const std::size_t limit = tools::temp_names::name_limit(folder);
  const std::size_t stem_bytes = limit - 1 - extension.size();
  std::string stem;
  while (stem.size() + 2 <= stem_bytes) stem += "\xC3\xA9";  // é
  if (stem.size() < stem_bytes) stem += "a";
  return stem + "." + extension;
}

/// Every regular file below `root`, by path.
std::set<fs::path> files_below(const fs::path& root) {
  std::set<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) found.insert(it->path());
  }
  return found;
}

/// Entries a tool made for itself that are still there: workspaces, staged
/// files and backups all carry the program's name or start with ".".
std::vector<std::string> leftovers_below(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || name.find("quarrendel") != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class BatchRulesTest : public ::testing::TestWithParam<Row> {
 protected:
  const Tool& tool() const { return *GetParam().tool; }
  fs::path at(const std::string& relative) const { return work_.path() / relative; }
  fs::path input_named(const std::string& relative, bool good = true) {
    fs::path path = at(relative);
    good ? good_input(tool(), path) : broken_input(tool(), path);
    return path;
  }
  std::string in_name(const std::string& stem) const { return stem + "." + tool().in_ext; }

  RunRequest request_for(std::vector<fs::path> inputs) const {
    RunRequest request;
    request.tool_id = tool().id;
    request.inputs = std::move(inputs);
    if (tool().configure) tool().configure(request);
    return request;
  }

  /// The lock tool writes copies into a folder in these rows, so that the
  /// copies can be counted like every other tool's outputs.
  void into_folder(RunRequest& request, const fs::path& folder) const {
    if (std::string(tool().id) == "pdf_password") {
      request.options["destination_mode"] = "directory";
    } else {
      request.options["destination_mode"] = "output_directory";
    }
    request.output_dir = folder;
  }

  RunResult run(const RunRequest& request) {
    std::vector<fs::path> given = request.inputs;
    given.insert(given.end(), request.visual_inputs.begin(), request.visual_inputs.end());
    for (const fs::path& input : given) {
      if (fs::is_directory(input)) {
        for (const fs::path& file : files_below(input)) before_[file] = test_support::read_file(file);
      } else {
        before_[input] = test_support::read_file(input);
      }
    }
    return tools::run::execute_run(request, recorder_.context());
  }

  /// The files the run made: everything below the work folder that was not
  /// an input.
  std::vector<fs::path> made() const {
    std::vector<fs::path> out;
    for (const fs::path& file : files_below(work_.path())) {
      if (!before_.count(file)) out.push_back(file);
    }
    return out;
  }

  void expect_inputs_unchanged() const {
    for (const auto& [path, bytes] : before_) {
      SCOPED_TRACE(path.string());
      EXPECT_EQ(test_support::read_file(path), bytes) << "an input was changed";
    }
  }

  /// The result's counts and names are what is on disk; nothing of the
  /// tool's own is left, and no record of it.
  void expect_result_matches_disk(const RunResult& result, bool names_new_files = true) const {
    const std::vector<fs::path> files = made();
    if (names_new_files && !tool().names_inputs) {
      std::vector<std::string> names;
      for (const fs::path& file : files) names.push_back(file.filename().string());
      EXPECT_EQ(sorted(result.file_names), sorted(names)) << "the listed names are the files on disk";
      EXPECT_EQ(result.output_count, static_cast<int32_t>(files.size()));
    }
    for (const fs::path& file : files) {
      const std::string name = file.filename().string();
      EXPECT_LE(name.size(), tools::temp_names::name_limit(file.parent_path())) << name;
      EXPECT_TRUE(util::is_valid_utf8(name)) << "a cut stem ends on a whole letter";
      if (std::string(tool().id) == "pdf_password") {
        EXPECT_EQ(pdf_tool_fixtures::page_count(file), -1) << name << " opens without the password";
        EXPECT_EQ(pdf_tool_fixtures::page_count(file, kPassword), 1) << name;
      }
    }
    EXPECT_EQ(leftovers_below(work_.path()), std::vector<std::string>{});
    EXPECT_TRUE(files_below(tools::leftovers::records_folder()).empty()) << "a record outlived its entry";
  }

  pdf_fixtures::RealHelperEnvironment helpers_;
  test_support::ScopedTempDir work_;
  run_recorder::Recorder recorder_;
  std::map<fs::path, std::string> before_;
};

TEST_P(BatchRulesTest, Holds) {
  const Tool& t = tool();
  const std::string id = t.id;
  switch (GetParam().which) {
    case Case::overwrite_next_to_input: {
      RunRequest request;
      fs::path taken;
      if (id == "pdf_password") {
        // The copy of pick/sub/doc.pdf lands on out/sub/doc.pdf, which is
        // the other input (its own copy goes to out/doc.pdf).
        input_named("pick/sub/doc.pdf");
        taken = input_named("out/sub/doc.pdf");
        request = request_for({at("pick"), taken});
        into_folder(request, at("out"));
      } else {
        // clip.ext's output, clip<suffix>.<out>, is the other input; it is
        // planned first, so by then it is a finished item of the job.
        taken = at(std::string("clip") + t.suffix + "." + t.out_ext);
        if (t.media == Media::audio && std::string(t.out_ext) == "mp3") {
          video_fixtures::copy_to(audio_fixtures::tones().mp3, taken);
        } else {
          good_input(t, taken);
        }
        request = request_for({input_named(in_name("clip")), taken});
      }
      request.options["conflict_mode"] = "overwrite";
      const RunResult result = run(request);
      EXPECT_TRUE(result.ok) << result.message;
      EXPECT_EQ(result.output_count, 2);
      expect_inputs_unchanged();
      expect_result_matches_disk(result);
      break;
    }
    case Case::same_name_into_one_folder: {
      RunRequest request = request_for({input_named("x/" + in_name("same")), input_named("y/" + in_name("same"))});
      into_folder(request, at("out"));
      request.options["conflict_mode"] = "overwrite";
      const RunResult result = run(request);
      if (t.refuses_shared_names) {
        EXPECT_EQ(result.message, "The chosen output folder would create duplicate output paths.");
        EXPECT_EQ(result.output_count, 0);
      } else {
        EXPECT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.output_count, 2);
        ASSERT_EQ(result.file_names.size(), 2u);
        EXPECT_NE(result.file_names[0], result.file_names[1]);
      }
      expect_inputs_unchanged();
      expect_result_matches_disk(result);
      break;
    }
    case Case::longest_name: {
      const fs::path folder = at("in");
      fs::create_directories(folder);
      const fs::path longest = folder / longest_name(folder, t.in_ext);
      good_input(t, longest);
      RunRequest request = request_for({longest, input_named("in/" + in_name("zz-short"))});
      if (id == "video_from_audio") {
        request.visual_inputs = {video_fixtures::copy_to(video_fixtures::clips().picture, at("pictures/red.png"))};
        request.output_dir = at("out");
      }
      if (id == "pdf_merge") {
        fs::create_directories(at("out"));
        request.output = at("out") / longest_name(at("out"), "pdf");
      }
      const RunResult result = run(request);
      ASSERT_TRUE(result.ok) << result.message;
      EXPECT_EQ(result.output_count, 2) << "the long name did not stop the batch";
      if (id == "pdf_password") {
        // Locked in place: no new file, both inputs now need the password.
        EXPECT_TRUE(made().empty());
        for (const fs::path& input : request.inputs) {
          EXPECT_EQ(pdf_tool_fixtures::page_count(input), -1) << input;
          EXPECT_EQ(pdf_tool_fixtures::page_count(input, kPassword), 1) << input;
        }
        EXPECT_EQ(sorted(result.file_names), sorted({longest.filename().string(), in_name("zz-short")}));
      } else {
        expect_inputs_unchanged();
      }
      if (id == "pdf_merge") {
        EXPECT_EQ(made(), std::vector<fs::path>{*request.output});
      }
      expect_result_matches_disk(result, id != "pdf_password");
      break;
    }
    case Case::cancelled_mid_batch: {
      pdf_tool_fixtures::StandIns stand_ins;
      const fs::path mark = stand_ins.file("held");
      stand_ins.add(t.held_helper,
                    "case \"$*\" in *b-second*) : > '" + mark.string() + "'; exec sleep 600;; esac");
      RunRequest request = request_for(
          {input_named("in/" + in_name("a-first")), input_named("in/" + in_name("b-second")),
           input_named("in/" + in_name("c-third"))});
      if (id == "pdf_password") into_folder(request, at("out"));
      // Items side by side: the cancel waits for the second file's turn.
      run_recorder::CancelAtFile cancel(recorder_, mark, in_name("b-second"));
      const RunResult result = run(request);
      EXPECT_TRUE(cancel.reached()) << "the second file was never reached";
      EXPECT_TRUE(result.cancelled);
      EXPECT_EQ(result.message, "You stopped this task before it finished.");
      EXPECT_EQ(result.output_count, 1);
      EXPECT_EQ(result.pending_input_names, (std::vector<std::string>{in_name("b-second"), in_name("c-third")}));
      EXPECT_EQ(result.pending_input_paths.size(), 2u);
      expect_inputs_unchanged();
      expect_result_matches_disk(result);
      break;
    }
    case Case::failing_item_in_the_middle: {
      RunRequest request =
          request_for({input_named("in/" + in_name("a-first")), input_named("in/" + in_name("b-second"), false),
                       input_named("in/" + in_name("c-third"))});
      if (id == "pdf_password") into_folder(request, at("out"));
      const RunResult result = run(request);
      if (t.stops_at_failure) {
        // The lock tool ends the job at the first failure that is no skip,
        // naming the file; what was locked before stays and is named.
        EXPECT_TRUE(result.ok) << result.message;
        EXPECT_TRUE(result.partial);
        EXPECT_EQ(result.file_names, std::vector<std::string>{in_name("a-first")});
        ASSERT_EQ(result.skipped_file_names, std::vector<std::string>{in_name("b-second")});
        EXPECT_FALSE(util::trim(result.skipped_reasons.at(0)).empty());
        EXPECT_EQ(result.pending_input_names, std::vector<std::string>{in_name("c-third")});
        EXPECT_EQ(made().size(), 1u);
        EXPECT_EQ(leftovers_below(work_.path()), std::vector<std::string>{});
      } else {
        EXPECT_TRUE(result.ok) << result.message;
        EXPECT_TRUE(result.partial);
        EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{in_name("b-second")});
        EXPECT_EQ(result.output_count, 2);
        expect_result_matches_disk(result);
      }
      expect_inputs_unchanged();
      break;
    }
    case Case::outputs_beside_inputs_in_two_folders: {
      // Beside each input: one output in each folder. The result's folder
      // (what the activity record opens) holds both, and no sentence names
      // the first folder as where they all went.
      const RunRequest request = request_for({input_named("two/a/" + in_name("first")), input_named("two/b/" + in_name("second"))});
      const RunResult result = run(request);
      ASSERT_TRUE(result.ok) << result.message;
      EXPECT_FALSE(result.partial);
      EXPECT_EQ(result.output_count, 2);
      // The lock tool locks the inputs themselves.
      const std::vector<fs::path> outputs = id == "pdf_password" ? request.inputs : made();
      ASSERT_EQ(outputs.size(), 2u);
      EXPECT_EQ(result.output_root, at("two").string());
      for (const fs::path& output : outputs) {
        EXPECT_TRUE(util::path_starts_with(output, result.output_root)) << output << " lies outside " << result.output_root;
      }
      for (const char* folder : {"two/a", "two/b"}) {
        const std::string named = "'" + at(folder).string() + "'";
        EXPECT_EQ(result.summary.find(named), std::string::npos) << result.summary;
        EXPECT_EQ(result.message.find(named), std::string::npos) << result.message;
      }
      if (id != "pdf_password") expect_inputs_unchanged();
      expect_result_matches_disk(result, id != "pdf_password");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPerFileTool, BatchRulesTest, ::testing::ValuesIn(all_rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.tool->id) + "_" + case_name(info.param.which);
                         });

}  // namespace
