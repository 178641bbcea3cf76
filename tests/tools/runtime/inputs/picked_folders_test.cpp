// Every tool that takes a folder, run as a user's job meets it: through the
// real command table (the `invoke` driver) on picked folders that hold what
// the shared discovery must pass over (a pipe named like an input) or leave
// out and name (files deeper than any walk goes, a folder it cannot read).

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/walk_fixtures.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace picked_folders_test {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using util::Json;
using walk_fixtures::texts;

/// The inputs the folders hold, made once with the real helpers.
struct Inputs {
  ScopedTempDir dir;
  fs::path pdf = pdf_tool_fixtures::make_pages_pdf(dir.path() / "doc.pdf", 2);
};

const Inputs& inputs() {
  static const Inputs made;
  return made;
}

/// What a picked folder of a tool holds, by the kind of file the tool takes.
enum class SampleKind { pdf, audio, video };

const fs::path& sample(SampleKind kind) {
  switch (kind) {
    case SampleKind::pdf: return inputs().pdf;
    case SampleKind::audio: return audio_fixtures::tones().mp3;
    case SampleKind::video: break;
  }
  return video_fixtures::clips().with_sound;
}

std::string extension(SampleKind kind) { return kind == SampleKind::pdf ? ".pdf" : kind == SampleKind::audio ? ".mp3" : ".mp4"; }

/// One tool as a job takes a picked folder `folder`; `out` is a folder for
/// tools that write there.
struct FolderTool {
  const char* tool;
  SampleKind kind;
  std::function<Json(const fs::path& folder, const fs::path& out)> request;
  /// The name of the pipe in its folder: one the tool's walk would take.
  const char* trap = nullptr;
};

Json job(const char* tool, const std::vector<fs::path>& picked, Json fields = Json::object()) {
  std::vector<std::string> inputs;
  for (const fs::path& path : picked) inputs.push_back(path.string());
  Json request = {{"tool_id", tool}, {"inputs", std::move(inputs)}, {"urls", Json::array()}, {"dry_run", false}};
  for (auto& [key, value] : fields.items()) request[key] = value;
  return request;
}

/// Every tool whose job takes a picked folder; the two that join files into
/// one take the folder too and pass it over (the page lists its files).
const std::vector<FolderTool>& folder_tools() {
  static const std::vector<FolderTool> rows = {
      {"pdf_compress", SampleKind::pdf,
       [](const fs::path& folder, const fs::path&) { return job("pdf_compress", {folder}, {{"preset", "low"}}); }},
      {"pdf_split", SampleKind::pdf,
       [](const fs::path& folder, const fs::path& out) {
         return job("pdf_split", {folder}, {{"output_dir", out.string()}, {"options", {{"destination_mode", "output_directory"}}}});
       }},
      {"pdf_password", SampleKind::pdf,
       [](const fs::path& folder, const fs::path& out) {
         return job("pdf_password", {folder},
                    {{"password", "pw-1"}, {"output_dir", out.string()},
                     {"options", {{"mode", "protect"}, {"destination_mode", "output_directory"}}}});
       }},
      {"audio_convert", SampleKind::audio,
       [](const fs::path& folder, const fs::path&) { return job("audio_convert", {folder}, {{"preset", "voice_notes_mp3"}}); },
       "trap.mp4"},
      {"audio_edit", SampleKind::audio,
       [](const fs::path& folder, const fs::path&) {
         return job("audio_edit", {folder}, {{"options", {{"operations", R"([{"kind":"volume","volume_percent":150}])"}}}});
       }},
      {"video_convert", SampleKind::video,
       [](const fs::path& folder, const fs::path&) {
         return job("video_convert", {folder}, {{"preset", "mp4_balanced"}, {"options", {{"output_format", "mp4"}}}});
       }},
      {"video_edit", SampleKind::video,
       [](const fs::path& folder, const fs::path&) {
         return job("video_edit", {folder}, {{"options", {{"operations", R"([{"kind":"mute"}])"}}}});
       }},
      {"video_from_audio", SampleKind::audio,
       [](const fs::path& folder, const fs::path& out) {
         return job("video_from_audio", {folder},
                    {{"output_dir", out.string()},
                     {"visual_inputs", {video_fixtures::clips().picture.string()}},
                     {"options", {{"destination_mode", "output_directory"}, {"image_duration_seconds", "1"}}}});
       }},
  };
  return rows;
}

bool holds_pipe(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool mentions(const std::vector<std::string>& names, const std::string& part) {
  for (const std::string& name : names) {
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}

class PickedFolders : public ::testing::Test {
 protected:
  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;
};

TEST_F(PickedFolders, APipeInsideAPickedFolderIsPassedOverAndEveryJobEndsByItself) {
  // A pipe is never a file to take: a helper opening it would wait for a
  // writer that never comes.
  struct Row {
    std::string tool;
    std::string trap;
    Json request;
    bool ok;
    const char* why;
  };
  std::vector<Row> rows;
  for (const FolderTool& tool : folder_tools()) {
    const fs::path folder = work_.path() / tool.tool / "in";
    video_fixtures::copy_to(sample(tool.kind), folder / ("song" + extension(tool.kind)));
    const std::string trap = tool.trap ? tool.trap : "trap" + extension(tool.kind);
    rows.push_back({tool.tool, trap, tool.request(folder, work_.path() / tool.tool / "out"), true, "walks the folder"});
  }
  // The two tools that join files into one take the folder's files from the
  // page; the folder itself is passed over and the files beside it joined.
  const fs::path join = work_.path() / "join";
  video_fixtures::copy_to(inputs().pdf, join / "one.pdf");
  video_fixtures::copy_to(inputs().pdf, join / "two.pdf");
  video_fixtures::copy_to(video_fixtures::clips().with_sound, join / "one.mp4");
  video_fixtures::copy_to(video_fixtures::clips().with_sound, join / "two.mp4");
  fs::create_directories(join / "pdfs");
  fs::create_directories(join / "clips");
  rows.push_back({"pdf_merge", "trap.pdf",
                  job("pdf_merge", {join / "pdfs", join / "one.pdf", join / "two.pdf"},
                      {{"output", (join / "out" / "merged.pdf").string()}}),
                  true, "combine passes the folder over"});
  rows.push_back({"video_merge", "trap.mp4",
                  job("video_merge", {join / "clips", join / "one.mp4"},
                      {{"output", (join / "out" / "merged.mp4").string()}}),
                  false, "a folder is no clip to merge"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool + ": " + row.why);
    const fs::path folder = row.request["inputs"][0].get<std::string>();
    const fs::path trap = folder / row.trap;
    ASSERT_EQ(::mkfifo(trap.c_str(), 0600), 0);

    const walk_fixtures::InvokeRun run = walk_fixtures::run_invoke("start_job", Json{{"request", row.request}});
    ASSERT_TRUE(run.ran) << "the driver did not end normally";
    ASSERT_EQ(run.answer().value("ok", false), true) << run.answer().dump();
    const auto result = run.job_result();
    ASSERT_TRUE(result.has_value()) << "no job-complete";
    EXPECT_EQ((*result)["ok"], row.ok) << (*result)["message"];
    EXPECT_FALSE((*result)["message"].get<std::string>().empty());
    if (row.ok) {
      EXPECT_GE((*result)["output_count"].get<int>(), 1) << (*result).dump();
    }
    for (const char* list : {"file_names", "skipped_file_names", "pending_input_names"}) {
      EXPECT_FALSE(mentions(texts((*result)[list]), "trap")) << list << ": " << (*result)[list].dump();
    }
    EXPECT_TRUE(holds_pipe(trap)) << "the pipe was replaced";

    // What the page is told before the job: the pipe is neither taken nor
    // refused, it is passed over.
    const walk_fixtures::InvokeRun scanned =
        walk_fixtures::run_invoke("scan_tool_input", Json{{"toolId", row.tool}, {"path", folder.string()}});
    ASSERT_TRUE(scanned.ran);
    const Json answer = scanned.answer().value("value", Json());
    EXPECT_TRUE(answer["error"].is_null()) << answer.dump();
    EXPECT_FALSE(mentions(texts(answer["accepted_paths"]), "trap")) << answer.dump();
    EXPECT_FALSE(mentions(texts(answer["rejected_paths"]), "trap")) << answer.dump();
  }
}

TEST_F(PickedFolders, FilesPastTheDepthBoundAndAFolderThatCannotBeReadAreNamedInThePartialResult) {
  // Root reads every folder; the driver runs without that power, as a user
  // meets a folder of another account.
  for (const FolderTool& tool : folder_tools()) {
    SCOPED_TRACE(tool.tool);
    const fs::path folder = work_.path() / tool.tool / "in";
    const std::string ext = extension(tool.kind);
    const std::string bytes = test_support::read_file(sample(tool.kind));
    video_fixtures::copy_to(sample(tool.kind), folder / ("top" + ext));
    // 4,501 levels down: past the bound of 4,096.
    ASSERT_TRUE(walk_fixtures::write_at_depth(folder / "deep", 4'500, "lost" + ext, bytes));
    video_fixtures::copy_to(sample(tool.kind), folder / "locked" / ("hidden" + ext));
    fs::permissions(folder / "locked", fs::perms::none);

    const Json request = Json{{"request", tool.request(folder, work_.path() / tool.tool / "out")}};
    const walk_fixtures::InvokeRun run = walk_fixtures::run_invoke("start_job", request, /*without_override=*/true);
    // With the deep file alone there is nothing to do, and the sentence says why.
    fs::permissions(folder / "locked", fs::perms::owner_all);
    fs::remove_all(folder / "locked");
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() != "deep") fs::remove_all(entry.path());
    }
    const walk_fixtures::InvokeRun alone = walk_fixtures::run_invoke("start_job", request, /*without_override=*/true);
    walk_fixtures::remove_deep_tree(folder / "deep");
    if (!run.dropped) GTEST_SKIP() << "cannot give up root's power to read every folder here";
    ASSERT_TRUE(alone.ran);
    const auto refused = alone.job_result();
    ASSERT_TRUE(refused.has_value()) << alone.answer().dump();
    EXPECT_EQ((*refused)["ok"], false);
    EXPECT_TRUE((*refused)["message"].get<std::string>().ends_with(
        " 'in': Files more than 4,096 folders down were left out: a folder at that depth was not opened."))
        << (*refused)["message"];
    ASSERT_TRUE(run.ran);
    const auto result = run.job_result();
    ASSERT_TRUE(result.has_value()) << run.answer().dump();
    EXPECT_EQ((*result)["ok"], true) << (*result)["message"];
    EXPECT_EQ((*result)["partial"], true) << "a run that left files out is no complete one";
    EXPECT_EQ((*result)["files_discovered"], 1) << "only top" << ext;
    EXPECT_EQ((*result)["output_count"], std::string(tool.tool) == "pdf_split" ? 2 : 1) << "top" << ext << " was done";
    EXPECT_EQ(texts((*result)["skipped_file_names"]), (std::vector<std::string>{"in", "in/locked"}));
    EXPECT_EQ(texts((*result)["skipped_reasons"]),
              (std::vector<std::string>{
                  "Files more than 4,096 folders down were left out: a folder at that depth was not opened.",
                  "This folder could not be read, so the files in it were left out."}));
    const std::string message = (*result)["message"].get<std::string>();
    EXPECT_TRUE(message.ends_with(" Some files in the chosen folders were left out.")) << message;
  }
}

}  // namespace picked_folders_test
