// A disk that fills up while a tool writes. Each tool that writes files runs
// twice: on a small file system filled to its last kilobytes (writes fail
// with ENOSPC), and in a child whose file size limit stops every write past a
// few kilobytes (SIGXFSZ ignored there, so its own writes fail with EFBIG;
// the helpers it starts get default signals and are ended by SIGXFSZ). The
// answer must be a failure that says the disk is full, no output may be left
// under any name, and the inputs stay as they were. Real helpers, tiny inputs.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "child_process.h"
#include "job_request_fixtures.h"
#include "jobs/job_records.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tools/media_download_fixtures.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/scoped_mount.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;

// Big enough for the small files the tools keep beside their work (lists,
// argument files), far too small for any output of the inputs below.
constexpr rlim_t kFileSizeLimit = 2048;

// Every file below `root` with its bytes.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), root).string()] = test_support::read_file(entry.path());
    }
  }
  return out;
}

std::set<std::string> names_of(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

struct Answer {
  bool ok = false;
  bool cancelled = false;
  std::string message;
  std::string summary;
  std::vector<std::string> skipped;
};

// Runs `request` in a child with the file size limit; none when the child
// did not answer.
std::optional<Answer> run_with_full_disk(const tools::run::RunRequest& request) {
  auto text = child_test::run_in_child([&] {
    child_test::limit_file_size(kFileSizeLimit);
    const tools::run::RunResult result = tools::run::execute_run(request, tools::run::detached_context());
    return util::to_compact_json(tools::run::to_json(result));
  });
  if (!text) return std::nullopt;
  const util::Json json = util::Json::parse(*text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  Answer answer;
  answer.ok = json.value("ok", false);
  answer.cancelled = json.value("cancelled", false);
  answer.message = json.value("message", "");
  answer.summary = json.value("summary", "");
  answer.skipped = json.value("skipped_file_names", std::vector<std::string>{});
  return answer;
}

struct Case {
  const char* fixture;  // golden request in tests/fixtures/job-requests
  // Makes the inputs below `in`; may change the request (for example its links).
  std::function<void(const fs::path& in, job_manager::StartJobRequest& request)> prepare;
};

void copy_input(const fs::path& from, const fs::path& to) { video_fixtures::copy_to(from, to); }

// Fills the file system of `folder` with one file, leaving `room` bytes and
// a few kilobytes (the small files the tools keep beside their work) free.
bool fill_up(const fs::path& folder, off_t room = 0) {
  const fs::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'x');
  off_t size = 0;
  while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 4096;
  const off_t keep = 8192 + room;
  const bool shrunk = ::ftruncate(fd, size > keep ? size - keep : 0) == 0;
  ::close(fd);
  return shrunk;
}

void check_case(const Case& c, const fs::path& in, const fs::path& out,
                const std::function<std::optional<Answer>(const tools::run::RunRequest&)>& run) {
  fs::create_directories(in);
  fs::create_directories(out);
  const fs::path file = test_support::job_request_fixture_dir() / (std::string(c.fixture) + ".json");
  auto parsed = job_manager::parse_start_job_request(
      test_support::load_job_request_fixture(file, in.string(), out.string()));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  c.prepare(in, *parsed);
  const auto inputs_before = files_below(in);
  const auto outputs_before = files_below(out);

  const auto answer = run(job_manager::build_run_request(*parsed));
  ASSERT_TRUE(answer.has_value()) << "the run did not answer";
  std::string said = answer->message + " | " + answer->summary;
  for (const auto& s : answer->skipped) said += " | " + s;
  EXPECT_FALSE(answer->ok) << said;
  EXPECT_FALSE(answer->cancelled) << said;
  EXPECT_EQ(answer->message, tools::write_failure::kDiskFullMessage) << said;
  const auto inputs_after = files_below(in);
  EXPECT_EQ(names_of(inputs_after), names_of(inputs_before)) << "something was left beside the inputs";
  EXPECT_TRUE(inputs_after == inputs_before) << "an input changed";
  EXPECT_EQ(names_of(files_below(out)), names_of(outputs_before)) << "something was left in the output folder";
}

Answer answer_of(const tools::run::RunResult& result) {
  return Answer{result.ok, result.cancelled, result.message, result.summary, result.skipped_file_names};
}

// Every case twice: once on a small file system filled to its last
// kilobytes, where writes fail with ENOSPC, and once in a child whose file
// size limit stops every write past a few kilobytes.
void run_case(const Case& c) {
  SCOPED_TRACE(c.fixture);
  {
    SCOPED_TRACE("full file system");
    ScopedTempDir work;
    mount_test::ScopedMount disk(mount_test::Kind::tmpfs, {}, work.path());
    if (disk.not_permitted()) GTEST_SKIP() << disk.why();
    ASSERT_TRUE(disk.mounted()) << disk.why();
    check_case(c, work.path() / "in", work.path() / "out", [&](const tools::run::RunRequest& request) {
      EXPECT_TRUE(fill_up(work.path()));
      return std::optional<Answer>(answer_of(tools::run::execute_run(request, tools::run::detached_context())));
    });
  }
  {
    SCOPED_TRACE("file size limit");
    ScopedTempDir work;
    check_case(c, work.path() / "in", work.path() / "out", run_with_full_disk);
  }
}

class DiskFull : public ::testing::Test {
 protected:
  video_fixtures::RealHelperEnvironment env_;
};

TEST_F(DiskFull, MediaToolsAnswerThatTheDiskIsFullAndLeaveNoPartialOutput) {
  const auto& clips = video_fixtures::clips();
  const auto& tones = audio_fixtures::tones();
  const std::vector<Case> cases = {
      {"video_convert-default", [&](const fs::path& in, auto&) { copy_input(clips.with_sound, in / "clip.mp4"); }},
      {"video_edit-default", [&](const fs::path& in, auto&) { copy_input(clips.with_sound, in / "clip.mp4"); }},
      {"video_merge-default",
       [&](const fs::path& in, auto&) {
         copy_input(clips.with_sound, in / "a.mov");
         copy_input(clips.with_sound, in / "b.mp4");
       }},
      {"video_from_audio-default",
       [&](const fs::path& in, auto&) {
         copy_input(tones.mp3, in / "song.mp3");
         copy_input(clips.picture, in / "cover.png");
       }},
      {"audio_convert-default", [&](const fs::path& in, auto&) { copy_input(tones.wav, in / "song.mp3"); }},
      {"audio_edit-default",
       [&](const fs::path& in, auto&) {
         copy_input(tones.mp3, in / "song.mp3");
         copy_input(tones.wav, in / "talk.wav");
       }},
  };
  for (const Case& c : cases) run_case(c);
}

TEST_F(DiskFull, PdfToolsAnswerThatTheDiskIsFullAndLeaveNoPartialOutput) {
  pdf_fixtures::RealHelperEnvironment pdf_env;
  ScopedTempDir made;
  const fs::path noise = pdf_fixtures::make_noise_pdf(made.path() / "noise.pdf", 96, 96);
  const fs::path picture = video_fixtures::clips().picture;
  const std::vector<Case> cases = {
      {"pdf_compress-default",
       [&](const fs::path& in, auto&) {
         copy_input(noise, in / "report.pdf");
         copy_input(noise, in / "scan.pdf");
       }},
      {"pdf_merge-default",
       [&](const fs::path& in, auto&) {
         copy_input(noise, in / "a.pdf");
         copy_input(picture, in / "b.png");
       }},
      {"pdf_split-default", [&](const fs::path& in, auto&) { copy_input(noise, in / "report.pdf"); }},
      {"pdf_password-protect", [&](const fs::path& in, auto&) { copy_input(noise, in / "report.pdf"); }},
  };
  for (const Case& c : cases) run_case(c);
}

// Moving duplicates to another file system copies them: a copy cut short
// must leave the original where it was.
TEST_F(DiskFull, DuplicateMoveToAnotherFileSystemAnswersThatTheDiskIsFullAndKeepsTheFiles) {
  const std::string bytes(64 * 1024, 'd');
  const Case c{"duplicate_file_finder-move", [&](const fs::path& in, job_manager::StartJobRequest& request) {
                 fs::create_directories(request.options.at("move_folder"));
                 for (const char* name : {"photos/beach.jpg", "backup/beach.jpg", "backup/old/beach.JPG"}) {
                   test_support::write_file(in / name, bytes);
                 }
                 test_support::write_file(in / "backup/notes.txt", bytes + "n");
                 test_support::write_file(in / "photos/notes.txt", bytes + "n");
               }};
  ScopedTempDir inputs;
  for (bool filled : {true, false}) {
    SCOPED_TRACE(filled ? "full file system" : "file size limit");
    ScopedTempDir work;
    mount_test::ScopedMount disk(mount_test::Kind::tmpfs, {}, work.path());
    if (disk.not_permitted()) GTEST_SKIP() << disk.why();
    ASSERT_TRUE(disk.mounted()) << disk.why();
    const fs::path in = inputs.path() / (filled ? "first" : "second");
    if (filled) {
      check_case(c, in, work.path() / "out", [&](const tools::run::RunRequest& request) {
        EXPECT_TRUE(fill_up(work.path()));
        return std::optional<Answer>(answer_of(tools::run::execute_run(request, tools::run::detached_context())));
      });
    } else {
      check_case(c, in, work.path() / "out", run_with_full_disk);
    }
  }
}

// The download fits, its compatibility copy does not: ffmpeg ends with
// status 0 on the full disk, and the cut-short copy must not take the
// download's place.
TEST_F(DiskFull, ACompatibilityCopyThatDoesNotFitLeavesTheWholeDownload) {
  media_download_fixtures::DownloadEnvironment download_env;
  media_download_fixtures::MediaServer server;
  const fs::path served = media_download_fixtures::media_files().root / "matroska.mkv";
  ScopedTempDir work;
  mount_test::ScopedMount disk(mount_test::Kind::tmpfs, {}, work.path());
  if (disk.not_permitted()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(disk.mounted()) << disk.why();
  const fs::path out = work.path() / "out";
  fs::create_directories(out);
  const fs::path file = test_support::job_request_fixture_dir() / "media_download-default.json";
  auto parsed = job_manager::parse_start_job_request(test_support::load_job_request_fixture(file, "", out.string()));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  parsed->urls = {server.url("files", "matroska.mkv")};
  parsed->options["convert_for_compatibility"] = "true";
  ASSERT_TRUE(fill_up(work.path(), static_cast<off_t>(fs::file_size(served))));

  const auto result = tools::run::execute_run(job_manager::build_run_request(*parsed), tools::run::detached_context());
  EXPECT_TRUE(result.ok) << result.message;
  const auto saved = files_below(out);
  ASSERT_EQ(saved.size(), 1u) << testing::PrintToString(names_of(saved));
  EXPECT_TRUE(saved.begin()->first.ends_with(".mkv")) << saved.begin()->first;
  EXPECT_TRUE(saved.begin()->second == test_support::read_file(served)) << "the download is not whole";
}

TEST_F(DiskFull, MediaDownloadAnswersThatTheDiskIsFullAndLeavesNoPartialFile) {
  media_download_fixtures::DownloadEnvironment download_env;
  media_download_fixtures::MediaServer server;
  run_case({"media_download-default", [&](const fs::path&, job_manager::StartJobRequest& request) {
              request.urls = {server.url("files", "clip.mp4")};
            }});
}

}  // namespace
