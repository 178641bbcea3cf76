// The media downloader's run: the real yt-dlp fetching real files made by
// ffmpeg from a local server, and stand-ins only where a real yt-dlp cannot
// be made to fail that way here (cookie store, hanging, playlists).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "jobs/job_records.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/download/media_checks.h"
#include "tools/download/media_download.h"
#include "tools/media_download_fixtures.h"
#include "tools/run_recorder.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/text.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace md = tools::media_download;
using media_download_fixtures::DownloadEnvironment;
using media_download_fixtures::media_files;
using media_download_fixtures::MediaServer;
using media_download_fixtures::names_in;
using tools::run::RunContext;
using tools::run::RunResult;
using namespace std::chrono_literals;

using run_recorder::Recorder;

// Shared ground for the download cases: a private environment, a work folder and a local server
// offering the generated media files. A case builds a request, hands it to run_media_download with
// a Recorder's context, and then compares three things: the result, the files on disk and, where
// it matters, the recorded progress reports.
class MediaDownloadRun : public ::testing::Test {
 protected:
  // Not created here. The downloader makes it when needed; a case that wants a file of the user's
  // in place first creates it itself.
  fs::path out() const { return work_.path() / "saved"; }

  // Fills in the links and the folder and leaves every other option at its default, so a case sets
  // just the options it is about.
  md::MediaDownloadRequest request_for(std::vector<std::string> urls) const {
    md::MediaDownloadRequest request;
    request.urls = std::move(urls);
    request.output_dir = out();
    return request;
  }

  static std::string bytes_of(const fs::path& path) { return test_support::read_file(path); }

  // Members are built in this order and destroyed in reverse: the environment is in place before
  // the work folder and the server exist, and it outlives both.
  DownloadEnvironment env_;
  test_support::ScopedTempDir work_;
  MediaServer server_;
};

// Runs good, blank, missing, option-like and broken links in one request, to show that a bad link
// costs only itself. It also checks that a file already bearing the wanted name is left alone and
// the download gets another name.
TEST_F(MediaDownloadRun, TwoLinksSaveTheirFilesAndBadLinksFailOneByOne) {
  const std::string missing = server_.url("files", "missing.mp4");
  const std::string broken = server_.url("broken", "third.mp4");
  // If yt-dlp took this text as an option, it would run touch and create the file "ran", whose
  // absence is checked further down.
  const std::string option_like = "--exec=touch " + (work_.path() / "ran").string();
  fs::create_directories(out());
  // A file of the user's with the name the first download wants.
  test_support::write_file(out() / "clip [clip].mp4", "the user's own file");

  Recorder recorder;
  // Seven entries, numbered from 1: blank, clip, blank, missing, option-like, broken, other. The
  // clip link is padded with spaces, which must be trimmed before use.
  md::MediaDownloadRequest request = request_for(
      {"", " " + server_.url("files", "clip.mp4") + " ", "  ", missing, option_like, broken,
       server_.url("files", "other.mp4")});
  // Goes into the name chosen when the wanted one is taken, with its space turned into a hyphen:
  // "saved again" becomes "-saved-again-" followed by fourteen digits.
  request.unique_substring = "saved again";
  const RunResult result = md::run_media_download(request, recorder.context());

  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Finished 2 link(s) and saved 2 file(s) in '" + out().string() + "'.");
  EXPECT_EQ(result.summary, result.message);
  EXPECT_EQ(result.output_count, 2);
  // Seven entries less the two blank ones. Failed links still count as discovered.
  EXPECT_EQ(result.files_discovered, 5);
  // Each failed link by its text, with yt-dlp's reason beside it, in plain
  // words where it is a known one and after a sentence of ours where not.
  EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{missing, option_like, broken}));
  // Stops the case here if the count is wrong, because the lines below index into the list.
  ASSERT_EQ(result.skipped_reasons.size(), 3u);
  EXPECT_EQ(result.skipped_reasons[0], "The file was not found on the server (HTTP 404).");
  EXPECT_TRUE(result.skipped_reasons[1].starts_with("The download failed. yt-dlp said: ")) << result.skipped_reasons[1];
  EXPECT_NE(result.skipped_reasons[1].find("is not a valid URL"), std::string::npos);
  EXPECT_EQ(result.skipped_reasons[2], "The download broke off before the file was complete.");
  // The first name holds digits that cannot be known beforehand, so it is taken from the folder.
  // "clip [clip]-saved..." sorts before "clip [clip].mp4" because "-" comes before "." in byte
  // order.
  EXPECT_EQ(result.file_names, (std::vector<std::string>{names_in(out())[0], "other [other].mp4"}));
  EXPECT_EQ(result.output_root, out().string());

  EXPECT_EQ(bytes_of(out() / "clip [clip].mp4"), "the user's own file");
  EXPECT_EQ(bytes_of(out() / "other [other].mp4"), bytes_of(media_files().root / "other.mp4"));
  const std::vector<std::string> names = names_in(out());
  // Three files in all: the user's own, the renamed clip and the other clip.
  ASSERT_EQ(names.size(), 3u) << "no partial files or download folders are left: " << util::join(names, ", ");
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(clip \[clip\]-saved-again-\d{14}\.mp4)"))) << names[0];
  EXPECT_EQ(bytes_of(out() / names[0]), bytes_of(media_files().root / "clip.mp4"));
  EXPECT_FALSE(fs::exists(work_.path() / "ran")) << "the option-like link ran as an option";

  // A set, since a link's starting message may be reported more than once. The numbers are
  // positions in the request as given, so the blank entries leave gaps at 1 and 3 while the total
  // stays 7.
  std::set<std::string> starts;
  for (const auto& r : recorder.reports()) {
    if (r.message.starts_with("Link ")) starts.insert(r.message);
  }
  EXPECT_EQ(starts, (std::set<std::string>{"Link 2 of 7", "Link 4 of 7", "Link 5 of 7", "Link 6 of 7",
                                           "Link 7 of 7"}))
      << "blank links are passed over without a trace";
}

// Ties three parts of the result together: a run is partial exactly when something was left out,
// file_names matches the folder, and bytes_after is the sum of the sizes found there.
TEST_F(MediaDownloadRun, ALinkLeftOutMakesAPartialResultAndBytesAfterAreTheSavedFilesOnDisk) {
  struct Row {
    std::vector<std::string> urls;
    bool convert;
    bool partial;
    const char* why;
  };
  const Row rows[] = {
      {{server_.url("files", "clip.mp4"), server_.url("files", "other.mp4")}, false, false, "two good links"},
      {{server_.url("files", "clip.mp4"), server_.url("files", "missing.mp4")}, false, true,
       "one good link and one the server does not have (404)"},
      {{server_.url("page", "clip.mp4,missing.mp4")}, false, true, "a page of two clips, the second missing"},
      {{server_.url("files", "matroska.mkv"), server_.url("files", "missing.mp4")}, true, true,
       "a download kept as its compatible copy, which is not the size downloaded, and a dead link"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Without an empty folder, a second clip.mp4 would meet the one from the row before and be
    // saved under another name, and the old file would count in the totals.
    fs::remove_all(out());
    md::MediaDownloadRequest request = request_for(row.urls);
    request.convert_for_compatibility = row.convert;
    Recorder recorder;
    const RunResult result = md::run_media_download(request, recorder.context());

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.partial, row.partial);
    EXPECT_EQ(result.skipped_file_names.empty(), !row.partial);
    std::vector<std::string> saved = result.file_names;
    // The result lists files in the order they were saved, so they are sorted before being
    // compared with the folder's listing.
    std::sort(saved.begin(), saved.end());
    ASSERT_EQ(saved, names_in(out())) << "the folder holds what the result names, and nothing else";
    // Measured from the files themselves. In the conversion row this is the size of the mp4 copy,
    // not of the mkv that was fetched, so a total added up from download sizes would not match.
    int64_t on_disk = 0;
    for (const std::string& name : saved) on_disk += static_cast<int64_t>(fs::file_size(out() / name));
    // Guards the next comparison against passing as 0 equals 0.
    EXPECT_GT(on_disk, 0);
    EXPECT_EQ(result.bytes_after, on_disk);
    // A download has no input files to shrink, so the size before stays 0.
    EXPECT_EQ(result.bytes_before, 0);
  }
}

// "off" and "false" mean no browser in the option as in the variable; handed
// to yt-dlp as a browser's name they would fail every link.
TEST_F(MediaDownloadRun, CookiesTurnedOffInTheOptionDownloadWithoutABrowser) {
  for (const char* choice : {"off", " OFF ", "false", "None"}) {
    SCOPED_TRACE(choice);
    // Each choice starts with an empty folder, so each one must give the plain name "clip
    // [clip].mp4" and not a renamed second copy.
    fs::remove_all(out());
    md::MediaDownloadRequest request = request_for({server_.url("files", "clip.mp4")});
    request.cookies_browser = choice;
    Recorder recorder;
    const RunResult result = md::run_media_download(request, recorder.context());
    ASSERT_TRUE(result.ok) << result.message << " " << util::join(result.skipped_reasons, " ");
    EXPECT_EQ(names_in(out()), std::vector<std::string>{"clip [clip].mp4"});
    EXPECT_TRUE(result.skipped_file_names.empty());
  }
}

// Every link that saved nothing is named by its text with a sentence of
// ours; the helper's words only ever follow one.
TEST_F(MediaDownloadRun, EveryFailedLinkHasItsOwnSentence_WithStandIns) {
  struct Row {
    const char* why;
    std::string script;
    std::string reason;
  };
  // The reason is built from the exit status and standard error. A known sentence is used where
  // there is one; otherwise yt-dlp's words follow ours. In the last row the "ERROR: " prefix and
  // everything from the semicolon on are dropped and a full stop is added, leaving "odd thing.".
  // Status 3 with no output leaves our sentence by itself.
  const Row rows[] = {
      {"ends well but saves nothing", "exit 0", "Nothing was saved from this link."},
      {"fails without an error line", "echo 'Traceback: boom' >&2; exit 1",
       "The download failed. yt-dlp said: Traceback: boom"},
      {"fails without a word", "exit 3", "The download failed."},
      {"an error line it does not know", "echo 'ERROR: odd thing; please report this issue on x' >&2; exit 1",
       "The download failed. yt-dlp said: odd thing."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Made inside the loop, so each row's script is in place for that row's run and no longer.
    video_fixtures::StandInTools stand_ins;
    stand_ins.add_instead("yt-dlp", row.script);
    const std::string link = server_.url("files", "clip.mp4");
    Recorder recorder;
    // The same link twice, once padded. Failures are kept for each entry and not merged by text,
    // so the link must show up two times, both trimmed.
    const RunResult result = md::run_media_download(request_for({" " + link + " ", link}), recorder.context());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{link, link}));
    EXPECT_EQ(result.skipped_reasons, (std::vector<std::string>{row.reason, row.reason}));
    // The general sentence, an empty line, then one "link: reason" line for each failure, with no
    // line break after the last.
    EXPECT_EQ(result.message, "None of the links could be downloaded. Check your links and try again.\n\n" + link +
                                  ": " + row.reason + "\n" + link + ": " + row.reason);
  }
}

// Watches the reports of a slow first download: they must name the file, move in several steps and
// stay within the first link's share of the whole bar.
TEST_F(MediaDownloadRun, AThrottledFileShowsLiveProgressWithItsName) {
  Recorder recorder;
  const RunResult result =
      md::run_media_download(request_for({server_.url("slow", "clip.mp4"), server_.url("files", "other.mp4")}),
                             recorder.context());
  ASSERT_TRUE(result.ok) << result.message;

  std::set<float> fractions;
  for (const auto& r : recorder.reports()) {
    // Keeps just the reports about the first file while no link has finished; starting messages
    // and the second link's reports are passed over.
    if (!r.current_file_progress || r.completed_files != 0u || r.message != "clip [clip].mp4") continue;
    EXPECT_EQ(r.current_file, "clip [clip].mp4");
    EXPECT_EQ(r.total_files, 2u);
    EXPECT_GE(r.progress, 0.05f);
    // With two links, the first may fill the bar up to one half at most.
    EXPECT_LE(r.progress, 0.5f);
    // The end values 0 and 1 would be reported without any live progress, so they do not count.
    // The set makes repeated values count once.
    if (*r.current_file_progress > 0 && *r.current_file_progress < 1) fractions.insert(*r.current_file_progress);
  }
  EXPECT_GE(fractions.size(), 3u) << "the progress of the throttled file arrived in at least three steps";
  float last = 0;
  for (const auto& r : recorder.reports()) {
    // Across all reports the bar must not move back. The small allowance takes up rounding in
    // float sums.
    EXPECT_GE(r.progress, last - 1e-6f) << r.message;
    last = r.progress;
  }
  // The last report still stays short of 1; full completion is not announced from inside the run.
  EXPECT_LE(last, 0.99f);
}

// Asks for sound only together with compatibility, which must end in one mp3 file with no video
// stream, while a video of the user's with the download's natural name stays as it was.
TEST_F(MediaDownloadRun, AudioTierConvertsToMp3AndLeavesTheUsersFiles) {
  fs::create_directories(out());
  // yt-dlp alone would take this for its own download and delete it after
  // extracting the sound.
  test_support::write_file(out() / "clip [clip].mp4", "the user's own file");
  md::MediaDownloadRequest request = request_for({server_.url("files", "clip.mp4")});
  request.quality = md::MediaDownloadQuality::audio_only;
  request.convert_for_compatibility = true;
  Recorder recorder;
  const RunResult result = md::run_media_download(request, recorder.context());

  ASSERT_TRUE(result.ok) << result.message;
  // The mp3 alone counts as output; the video it was taken from is neither kept nor counted.
  EXPECT_EQ(result.output_count, 1);
  EXPECT_EQ(names_in(out()), (std::vector<std::string>{"clip [clip].mp4", "clip [clip]_compatible.mp3"}));
  EXPECT_EQ(bytes_of(out() / "clip [clip].mp4"), "the user's own file");
  const video_fixtures::Probe made = video_fixtures::probe(out() / "clip [clip]_compatible.mp3");
  ASSERT_TRUE(made.ok);
  // Ends the case when there is no audio stream, since the next line reads through the result.
  ASSERT_TRUE(made.first("audio"));
  EXPECT_EQ(made.first("audio")->codec, "mp3");
  EXPECT_FALSE(made.first("video"));
  // MP3 holds sound in whole frames with some padding, so the length is compared with a margin of
  // 0.3 seconds.
  EXPECT_NEAR(made.duration, 1.0, 0.3);
}

// Covers the two places where a new name can collide: the compatible copy of a converted download,
// and a plain name made by replacing special characters. Both times the existing file keeps its
// bytes and the new one gets a suffix.
TEST_F(MediaDownloadRun, CompatibilityCopiesAndPlainNamesNeverReplaceAFile) {
  fs::create_directories(out());
  // Takes the exact name the converted mkv would get.
  test_support::write_file(out() / "matroska [matroska]_compatible.mp4", "taken");
  md::MediaDownloadRequest request =
      request_for({server_.url("files", "matroska.mkv"), server_.url("files", "clip.mp4")});
  request.convert_for_compatibility = true;
  Recorder recorder;
  RunResult result = md::run_media_download(request, recorder.context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.output_count, 2);

  std::vector<std::string> names = names_in(out());
  // The taken file, the converted mkv and the clip. The original mkv is gone, since its compatible
  // copy replaced it.
  ASSERT_EQ(names.size(), 3u) << util::join(names, ", ");
  EXPECT_EQ(names[0], "clip [clip].mp4") << "an mp4 download is kept as it is";
  EXPECT_EQ(bytes_of(out() / names[0]), bytes_of(media_files().root / "clip.mp4"));
  EXPECT_EQ(names[2], "matroska [matroska]_compatible.mp4");
  EXPECT_EQ(bytes_of(out() / names[2]), "taken");
  // No unique_substring was set in this request, so the suffix carries "qrdl" in its place. As "-"
  // sorts before ".", the new copy comes ahead of the taken name in the list.
  ASSERT_TRUE(std::regex_match(names[1], std::regex(R"(matroska \[matroska\]_compatible-qrdl-\d{14}\.mp4)")))
      << names[1];
  const video_fixtures::Probe made = video_fixtures::probe(out() / names[1]);
  ASSERT_TRUE(made.first("video") && made.first("audio"));
  // Beyond the file's ending, the streams themselves must be of the compatible kinds: H.264 video
  // in yuv420p and AAC sound.
  EXPECT_EQ(made.first("video")->codec, "h264");
  EXPECT_EQ(made.first("video")->pixel_format, "yuv420p");
  EXPECT_EQ(made.first("audio")->codec, "aac");

  // Plain names: the wanted name is taken, so the file gets a free one.
  const fs::path second = work_.path() / "plain";
  fs::create_directories(second);
  // The name is "Ünïcode clip! [Ünïcode clip!]" with each special character turned into one
  // underscore. Between the two halves, "!", the space, "[" and "Ü" give four in a row; at the
  // end, "!" and "]" give two.
  test_support::write_file(second / "_n_code_clip____n_code_clip__.webm", "taken too");
  // A whole new request, so the conversion option set above is back at its default and the webm is
  // saved as it is.
  request = request_for({server_.url("files", "Ünïcode clip!.webm")});
  request.output_dir = second;
  request.safe_filenames = true;
  request.unique_substring = "plain";
  result = md::run_media_download(request, recorder.context());
  ASSERT_TRUE(result.ok) << result.message;
  names = names_in(second);
  ASSERT_EQ(names.size(), 2u) << util::join(names, ", ");
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(_n_code_clip____n_code_clip__-plain-\d{14}\.webm)")))
      << names[0];
  EXPECT_EQ(bytes_of(second / names[0]), bytes_of(media_files().root / "Ünïcode clip!.webm"));
  EXPECT_EQ(bytes_of(second / names[1]), "taken too");
}

// A compatible copy that comes out short of the download never takes its
// place: the download is kept whole, and no copy is left beside it.
TEST_F(MediaDownloadRun, ACompatibleCopyCutShortLeavesTheDownload_WithFfmpegStandInThatCutsItsOutput) {
  video_fixtures::StandInTools stand_ins;
  // Runs the real ffmpeg by its full path, so the script does not call itself, and passes a real
  // failure on. The empty loop leaves the last argument, the output file, in $last, which is then
  // cut to 100 bytes. The script ends with truncate's status, so the conversion looks successful
  // and the damage shows only in the file itself.
  stand_ins.add_instead("ffmpeg", "/usr/bin/ffmpeg \"$@\" || exit $?\nfor last; do :; done\n"
                                  "truncate -s 100 \"$last\"");
  md::MediaDownloadRequest request = request_for({server_.url("files", "matroska.mkv")});
  request.convert_for_compatibility = true;
  Recorder recorder;
  const RunResult result = md::run_media_download(request, recorder.context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(names_in(out()), std::vector<std::string>{"matroska [matroska].mkv"});
  EXPECT_EQ(bytes_of(out() / "matroska [matroska].mkv"), bytes_of(media_files().root / "matroska.mkv"));
  // The result has to name the mkv that stayed, and not the copy that was thrown away.
  EXPECT_EQ(result.file_names, std::vector<std::string>{"matroska [matroska].mkv"});
}

// Stops a run in the middle of its second link, checks what the result says about the rest, then
// starts again from the index it gave. The two runs together must save each file once.
TEST_F(MediaDownloadRun, CancelDuringTheSecondLinkThenResume) {
  // A server of its own: its held downloads are released by a file in its root.
  const fs::path root = work_.path() / "www";
  for (const char* name : {"clip.mp4", "other.mp4", "third.mp4"}) {
    video_fixtures::copy_to(media_files().root / name, root / name);
  }
  MediaServer server(root);
  const std::vector<std::string> urls = {server.url("files", "clip.mp4"), server.url("hold", "other.mp4"),
                                         server.url("files", "third.mp4")};
  Recorder recorder;
  // Sets the flag when one link is finished and the current one shows some progress, so the stop
  // falls inside the second download and not between two links.
  recorder.hook = [](const job::JobProgress& p, std::atomic<bool>& cancel) {
    if (p.completed_files == 1u && p.current_file_progress && *p.current_file_progress > 0)
      cancel.store(true, std::memory_order_release);
  };
  const RunResult stopped = md::run_media_download(request_for(urls), recorder.context());

  EXPECT_FALSE(stopped.ok);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.message, "You stopped after 1 of 3 links finished.");
  // Counted from 0, so 1 is the second link. The interrupted link is to be run again from its
  // start, and pending_urls begins with that same link.
  EXPECT_EQ(stopped.resume_url_index, 1);
  EXPECT_EQ(stopped.pending_urls, (std::vector<std::string>{urls[1], urls[2]}));
  EXPECT_EQ(stopped.output_count, 1);
  EXPECT_EQ(names_in(out()), (std::vector<std::string>{"clip [clip].mp4"}))
      << "the stopped download leaves nothing behind";
  EXPECT_EQ(stopped.bytes_after, static_cast<int64_t>(fs::file_size(out() / "clip [clip].mp4")))
      << "what was saved before the stop counts";

  // Resume as the page does: the same links from the answered index.
  server.release();
  // Takes the general run entry with the options as text, so reading start_url_index from a string
  // is covered as well.
  tools::run::RunRequest resume;
  resume.tool_id = "media_download";
  // The full list is passed again, not the pending part. The index refers to this list, and giving
  // it with the shortened one would skip a link that has not been done.
  resume.urls = urls;
  resume.output_dir = out();
  resume.options = {{"start_url_index", std::to_string(stopped.resume_url_index)}};
  // A new Recorder, because the first one's cancel flag is already set and its hook would stop
  // this run too.
  Recorder again;
  const RunResult finished = tools::run::execute_run(resume, again.context());
  ASSERT_TRUE(finished.ok) << finished.message;
  // Counts this run's links alone; the clip saved earlier is not included.
  EXPECT_EQ(finished.message, "Finished 2 link(s) and saved 2 file(s) in '" + out().string() + "'.");
  // Had the first link been fetched again, a renamed second clip would show up here as a fourth
  // file.
  EXPECT_EQ(names_in(out()),
            (std::vector<std::string>{"clip [clip].mp4", "other [other].mp4", "third [third].mp4"}));
  EXPECT_EQ(bytes_of(out() / "other [other].mp4"), bytes_of(root / "other.mp4"));
}

TEST_F(MediaDownloadRun, CancelDuringTheFirstLinkFinishesNothing) {
  const fs::path root = work_.path() / "www";
  video_fixtures::copy_to(media_files().root / "clip.mp4", root / "clip.mp4");
  MediaServer server(root);
  Recorder recorder;
  // No need to look at the number of finished links: the first one is held by the server, so any
  // progress belongs to it.
  recorder.hook = [](const job::JobProgress& p, std::atomic<bool>& cancel) {
    if (p.current_file_progress && *p.current_file_progress > 0) cancel.store(true, std::memory_order_release);
  };
  const RunResult stopped = md::run_media_download(
      request_for({server.url("hold", "clip.mp4"), server.url("files", "clip.mp4")}), recorder.context());
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.message, "No new download was finished.");
  // Nothing was finished, so resuming starts at the first link and both are still pending.
  EXPECT_EQ(stopped.resume_url_index, 0);
  EXPECT_EQ(stopped.pending_urls.size(), 2u);
  EXPECT_TRUE(names_in(out()).empty());
}

TEST_F(MediaDownloadRun, ACancelDuringTheConversionKeepsTheDownloadAndIsNoSuccess_WithHangingFfmpegStandIn) {
  video_fixtures::StandInTools stand_ins;
  // The pattern picks out the call whose arguments name the compatible copy. The returned path is
  // a file that appears once that call is hanging.
  const fs::path mark = stand_ins.hang_when("ffmpeg", "*_compatible*");
  const std::string link = server_.url("files", "matroska.mkv");
  md::MediaDownloadRequest request = request_for({link});
  request.convert_for_compatibility = true;
  Recorder recorder;
  // The run blocks this thread until it ends, so the cancel has to come from another. The wait
  // uses EXPECT, which lets the thread go on and set the flag even when the file does not appear;
  // otherwise the run might be left hanging.
  std::thread canceller([&] {
    EXPECT_TRUE(video_fixtures::wait_for_file(mark)) << "ffmpeg never started the conversion";
    recorder.cancel->store(true, std::memory_order_release);
  });
  const RunResult result = md::run_media_download(request, recorder.context());
  // Must come before the checks: the thread holds references to local variables, and an early
  // return with it unjoined would end the program.
  canceller.join();

  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, "No new download was finished.");
  // The link is still pending although its mkv is on disk, because the conversion that was asked
  // for did not finish.
  EXPECT_EQ(result.pending_urls, (std::vector<std::string>{link}));
  EXPECT_EQ(names_in(out()), (std::vector<std::string>{"matroska [matroska].mkv"}))
      << "the stopped conversion leaves the download and no half-made copy";
  EXPECT_EQ(bytes_of(out() / "matroska [matroska].mkv"), bytes_of(media_files().root / "matroska.mkv"));
}

TEST_F(MediaDownloadRun, TheStartIndexSkipsLinksButNeverTheLast_WithLoggingStandIn) {
  video_fixtures::StandInTools stand_ins;
  // Logs the link (the last argument) and saves one file named after it.
  stand_ins.add_instead("yt-dlp", "for a in \"$@\"; do last=\"$a\"; done\necho \"$last\" >> '" +
                                      stand_ins.log_path("yt-dlp").string() + "'\necho x > \"$last.mp4\"\nexit 0");
  // Counted from 0 and held to the last link: for three links, 1 leaves b and c, 2 leaves c, and 5
  // is past the end and is treated as 2.
  const std::pair<uint64_t, std::vector<std::string>> rows[] = {
      {0, {"a", "b", "c"}}, {1, {"b", "c"}}, {2, {"c"}}, {5, {"c"}},
  };
  for (const auto& [start, expected] : rows) {
    SCOPED_TRACE(start);
    // The script appends to its log, so the lines of the row before must go first.
    fs::remove(stand_ins.log_path("yt-dlp"));
    md::MediaDownloadRequest request = request_for({"a", "b", "c"});
    // A folder for each row, so the same names do not meet files from an earlier start index.
    request.output_dir = work_.path() / ("from " + std::to_string(start));
    request.start_url_index = start;
    Recorder recorder;
    const RunResult result = md::run_media_download(request, recorder.context());
    ASSERT_TRUE(result.ok) << result.message;
    std::vector<std::string> called;
    const std::string log = test_support::read_file(stand_ins.log_path("yt-dlp"));
    for (auto line : util::split_lines(log)) called.emplace_back(line);
    EXPECT_EQ(called, expected);
    EXPECT_EQ(result.output_count, static_cast<int32_t>(expected.size()));
  }
}

// Requests that must be turned down before anything is downloaded, each with its own message, and
// then the case where every link was tried and failed.
TEST_F(MediaDownloadRun, RequestLevelRefusals) {
  Recorder recorder;
  EXPECT_EQ(md::run_media_download(request_for({}), recorder.context()).message,
            "Add at least one URL to download.");
  md::MediaDownloadRequest request = request_for({"u"});
  request.output_dir = fs::path();
  EXPECT_EQ(md::run_media_download(request, recorder.context()).message, "Choose where to save the new files.");

  // A plain file stands where a parent folder is needed, so creating the folder below it fails
  // with ENOTDIR, even for root.
  test_support::write_file(work_.path() / "a file", "x");
  request.output_dir = work_.path() / "a file" / "below";
  EXPECT_EQ(md::run_media_download(request, recorder.context()).message,
            "Could not create the output folder '" + request.output_dir.string() + "': " +
                util::system_error_text(ENOTDIR));

  // Only links whose download failed: the job fails with the tool's sentence.
  const RunResult none = md::run_media_download(request_for({server_.url("files", "nothing.mp4")}),
                                                recorder.context());
  const std::string reason = "The file was not found on the server (HTTP 404).";
  // Builds the whole expected result and compares it as JSON, so each field not set here must have
  // the value a plain failure gives it.
  tools::run::RunResult expected = tools::run::failure_result(
      "None of the links could be downloaded. Check your links and try again.\n\n" +
      server_.url("files", "nothing.mp4") + ": " + reason);
  expected.skipped_file_names = {server_.url("files", "nothing.mp4")};
  expected.skipped_reasons = {reason};
  EXPECT_EQ(tools::run::to_json(none), tools::run::to_json(expected));
}

// The folder is tested before yt-dlp is started, so the user gets a message about the folder and
// no link is tried.
TEST_F(MediaDownloadRun, AnUnwritableFolderSaysSoAndNeverRetries_WithLoggingStandIn) {
  video_fixtures::StandInTools stand_ins;
  stand_ins.log_around("yt-dlp");
  // Gives the automatic choice a browser. "Permission denied" also matches the cookie-store rule,
  // so a refusal from the folder could be mistaken for a browser problem and retried without
  // cookies; the missing log shows that no such attempt is made.
  env_.add_home_folder(".config/google-chrome");
  const fs::path locked = work_.path() / "locked";
  fs::create_directories(locked);
  ::chmod(work_.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  ::chmod(stand_ins.folder().c_str(), 0755);
  md::MediaDownloadRequest request = request_for({server_.url("files", "clip.mp4")});
  request.output_dir = locked;
  // Root may write whatever the mode bits say, so the run happens in a child process without those
  // rights. Its answer comes back as text, which is why the function returns just the message.
  const auto run = child_test::run_unprivileged([&] {
    Recorder recorder;
    return md::run_media_download(request, recorder.context()).message;
  });
  ::chmod(locked.c_str(), 0755);
  // Checked after the folder's mode has been put back, so a skipped case leaves a folder that can
  // be removed.
  if (!run.dropped) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(run.output, "Quarrendel cannot save files in '" + locked.string() + "': " +
                            util::system_error_text(EACCES));
  EXPECT_FALSE(fs::exists(stand_ins.log_path("yt-dlp"))) << "yt-dlp never ran";
}

// A folder that stops taking files after the first link: what was saved is
// named in a partial result, the link that could not be kept fails with the
// reason and the one after it is pending, never a failure that names nothing.
TEST_F(MediaDownloadRun, ALinkThatCannotBeKeptEndsTheRunWithTheSavedFilesNamed_WithStandInThatLocksTheFolder) {
  video_fixtures::StandInTools stand_ins;
  // Created by the test, so that its owner can be set before the run.
  fs::create_directories(out());
  ::chmod(work_.path().c_str(), 0755);
  // The folder is the unprivileged user's own, so its stand-in may lock it.
  if (::geteuid() == 0 && ::chown(out().c_str(), child_test::kUnprivilegedId, child_test::kUnprivilegedId) != 0) {
    GTEST_SKIP() << "cannot give the folder to the unprivileged user";
  }
  ::chmod(stand_ins.folder().c_str(), 0755);
  // The real yt-dlp still downloads the second link into its workspace; only
  // the move into the folder is refused.
  stand_ins.add_around("yt-dlp", "case \"$*\" in *other.mp4*) chmod 0555 '" + out().string() + "';; esac");
  // Three links for three outcomes: the first is saved, the second is downloaded but cannot be
  // moved into place, and the third is not tried.
  const std::vector<std::string> urls = {server_.url("files", "clip.mp4"), server_.url("files", "other.mp4"),
                                         server_.url("files", "matroska.mkv")};
  const md::MediaDownloadRequest request = request_for(urls);
  const auto run = child_test::run_unprivileged([&] {
    Recorder recorder;
    const RunResult result = md::run_media_download(request, recorder.context());
    // The RunResult lives in the child process, so the fields to be checked travel back as JSON
    // text and are parsed below.
    util::Json answer = {{"ok", result.ok},
                         {"partial", result.partial},
                         {"message", result.message},
                         {"file_names", result.file_names},
                         {"skipped", result.skipped_file_names},
                         {"reasons", result.skipped_reasons},
                         {"pending", result.pending_urls},
                         {"bytes_after", result.bytes_after}};
    return answer.dump();
  });
  ::chmod(out().c_str(), 0755);
  if (!run.dropped) GTEST_SKIP() << "cannot run as an unprivileged user here";
  const util::Json answer = util::parse_json(run.output);
  // One saved file is enough for success; partial tells that the rest is missing.
  EXPECT_TRUE(answer["ok"].get<bool>()) << answer["message"];
  EXPECT_TRUE(answer["partial"].get<bool>());
  const std::string first = "clip [clip].mp4";
  EXPECT_EQ(answer["file_names"], util::Json::array({first}));
  // The second link's workspace cannot go while the folder refuses changes;
  // the next start's sweep takes it.
  std::vector<std::string> shown = names_in(out());
  // Takes the workspace folder out of the listing, so that what remains is what the user would
  // regard as saved.
  std::erase_if(shown, [](const std::string& name) { return name.starts_with(".quarrendel-download-"); });
  EXPECT_EQ(shown, std::vector<std::string>{first});
  EXPECT_EQ(answer["bytes_after"].get<int64_t>(), static_cast<int64_t>(fs::file_size(out() / first)));
  // Stops here if the list differs, since the reason that goes with it is read by index next.
  ASSERT_EQ(answer["skipped"], util::Json::array({urls[1]}));
  EXPECT_NE(answer["reasons"][0].get<std::string>().find("Could not move a downloaded file into"), std::string::npos)
      << answer["reasons"][0];
  // The third link is pending and not failed, so it can be resumed once the folder takes files
  // again.
  EXPECT_EQ(answer["pending"], util::Json::array({urls[2]}));
  EXPECT_NE(answer["message"].get<std::string>().find("Finished 1 link(s) and saved 1 file(s)"), std::string::npos)
      << answer["message"];
}

// With the browser chosen automatically, a locked cookie store leads to one more try without
// cookies and a note in the message. With a browser the user named, the same failure is final.
TEST_F(MediaDownloadRun, CookieStoreFailureIsRetriedOnceWithoutCookies_WithCookieErrorStandIn) {
  // Makes the automatic choice come out as chrome.
  env_.add_home_folder(".config/google-chrome");
  video_fixtures::StandInTools stand_ins;
  // Logs a marker line and then each argument, which lets the calls be told apart later. A call
  // with cookies fails here with a cookie-store message; one without them goes on to the real
  // yt-dlp and downloads.
  stand_ins.add_around("yt-dlp",
                       "{ echo '--- call ---'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" +
                           stand_ins.log_path("yt-dlp").string() + "'" +
                           "\ncase \"$*\" in *--cookies-from-browser*) "
                           "echo 'ERROR: Could not copy Chrome cookie database. See issue 7271' >&2; exit 1;; esac");
  const std::string link = server_.url("files", "clip.mp4");

  Recorder recorder;
  const RunResult retried = md::run_media_download(request_for({link}), recorder.context());
  ASSERT_TRUE(retried.ok) << retried.message;
  EXPECT_EQ(retried.message,
            "Finished 1 link(s) and saved 1 file(s) in '" + out().string() +
                "'.\n\nQuarrendel could not read sign-in information from your browser, so it continued without "
                "browser access. Some sites may ask you to sign in again or may not allow every download.");
  const auto calls = stand_ins.logged_calls("yt-dlp");
  ASSERT_EQ(calls.size(), 2u);
  // The cookie pair must be the very first two arguments of the first call.
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 2),
            (std::vector<std::string>{"--cookies-from-browser", "chrome"}));
  EXPECT_EQ(std::count(calls[1].begin(), calls[1].end(), "--cookies-from-browser"), 0);

  // A browser the user named is not second-guessed.
  md::MediaDownloadRequest named = request_for({link});
  // A folder of its own, so the file saved by the first run plays no part.
  named.output_dir = work_.path() / "named";
  named.cookies_browser = "chrome";
  const RunResult refused = md::run_media_download(named, recorder.context());
  EXPECT_EQ(refused.message, "None of the links could be downloaded. Check your links and try again.\n\n" + link +
                                 ": Quarrendel could not read sign-in information from your browser.");
  // The log runs on across both runs: two calls for the retried link and one for the named
  // browser, which was not tried again.
  EXPECT_EQ(stand_ins.logged_calls("yt-dlp").size(), 3u);
}

TEST_F(MediaDownloadRun, ACallPastItsTimeLimitFailsItsLinkAndTheJobGoesOn_WithHangingStandIn) {
  video_fixtures::StandInTools stand_ins;
  // Hangs on links under the server's "hold" path; other calls go through to the real yt-dlp.
  stand_ins.hang_when("yt-dlp", "*/hold/*");
  const std::string hanging = server_.url("hold", "clip.mp4");
  Recorder recorder;
  // The limit also covers the real download of the second link, so it leaves
  // a loaded machine room; the direct call below shows the short one.
  const RunResult result = md::run_media_download(request_for({hanging, server_.url("files", "other.mp4")}),
                                                  recorder.context(), 20s);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{hanging}));
  EXPECT_EQ(result.skipped_reasons, (std::vector<std::string>{"Download timed out."}));
  EXPECT_EQ(names_in(out()), (std::vector<std::string>{"other [other].mp4"}));

  // Calls the step below the whole run directly. With just this one hanging call there is no real
  // download to allow for, so a limit of 1.5 seconds is enough.
  const auto outcome = md::run_ytdlp_with_progress(stand_ins.file("yt-dlp"), {"--", hanging}, work_.path(),
                                                   recorder.context(), 0, 1, 1500ms);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.message, "Download timed out.");
}

// yt-dlp's exit status alone does not decide the outcome: status 1 with a file saved still counts
// the link as finished, and the item that failed is reported beside it.
TEST_F(MediaDownloadRun, APlaylistWithADeadItemKeepsWhatDownloadedAndNamesTheDeadOne) {
  // A page of two clips, the second missing: yt-dlp saves the first and ends
  // with status 1.
  const std::string page = server_.url("page", "clip.mp4,missing.mp4");
  Recorder recorder;
  const RunResult result = md::run_media_download(request_for({page}), recorder.context());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Finished 1 link(s) and saved 1 file(s) in '" + out().string() + "'.");
  const std::vector<std::string> names = names_in(out());
  ASSERT_EQ(names.size(), 1u) << "no partial files or download folders are left: " << util::join(names, ", ");
  EXPECT_EQ(bytes_of(out() / names[0]), bytes_of(media_files().root / "clip.mp4"));
  EXPECT_EQ(result.file_names, names);
  EXPECT_EQ(result.output_count, 1);
  // The dead item has no link of its own in the request, so it is named by the page's link and its
  // place in the list.
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{page + " (item 2 of 2)"});
  EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{"The file was not found on the server (HTTP 404)."});
}

// One playlist link that yields three files must count as one link and three outputs, and its item
// lines must turn into progress labels.
TEST_F(MediaDownloadRun, APlaylistCountsOneLinkAndEveryFile_WithItemPrintingStandIn) {
  video_fixtures::StandInTools stand_ins;
  // Prints lines in yt-dlp's form, an item line and then a progress line, and saves a file for
  // each item. It does not use the network, so the link's address does not have to exist.
  stand_ins.add_instead("yt-dlp",
                        "for k in 1 2 3; do\n"
                        "  echo \"[download] Downloading item $k of 3\"\n"
                        "  echo '[download]  50.0% of 1.00KiB'\n"
                        "  echo \"item $k\" > \"item $k.mp4\"\n"
                        "done\nexit 0");
  Recorder recorder;
  const RunResult result = md::run_media_download(request_for({"https://list.example/p"}), recorder.context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Finished 1 link(s) and saved 3 file(s) in '" + out().string() + "'.");
  EXPECT_EQ(names_in(out()), (std::vector<std::string>{"item 1.mp4", "item 2.mp4", "item 3.mp4"}));
  const auto messages = recorder.messages();
  // "Downloading item 2 of 3" in the output has to become the label "Item 2 of 3". Only presence
  // is checked, not order, as other reports may come between.
  for (const char* label : {"Item 1 of 3", "Item 2 of 3", "Item 3 of 3"}) {
    EXPECT_NE(std::find(messages.begin(), messages.end(), label), messages.end()) << label;
  }
}

TEST_F(MediaDownloadRun, TheBrowserCheckStopsAHangingYtDlp_WithHangingStandIn) {
  video_fixtures::StandInTools stand_ins;
  // The pattern matches every call, so the check can end only through its 1.5-second limit.
  // Nothing was written to standard error, hence the general detail, and "none" leaves no browser
  // to name.
  stand_ins.hang_when("yt-dlp", "*");
  const auto result = tools::media_checks::check_media_browser_cookies("none", 1500ms);
  EXPECT_EQ(util::to_compact_json(tools::media_checks::to_json(result)),
            R"({"ok":false,"summary":"The browser sign-in check did not finish successfully.",)"
            R"("detail":"The check did not finish.","cookie_access_blocked":false,"blocked_browser":""})");
}

// The page's golden requests, run as jobs against the local server.
class MediaDownloadGolden : public MediaDownloadRun {
 protected:
  // Loads a stored request, points its folders into the work folder and its links at the local
  // server, runs it as a real job and returns the payload of the completion event. `links` pairs
  // the text to find with its replacement. A null value comes back when the request cannot be read
  // or no completion arrives in time.
  util::Json run_golden(const std::string& name, const std::vector<std::pair<std::string, std::string>>& links) {
    const fs::path file = test_support::job_request_fixture_dir() / name;
    std::string text = test_support::load_job_request_fixture(file, (work_.path() / "in").native(),
                                                              (work_.path() / "out").native());
    for (const auto& [from, to] : links) {
      // The search goes on behind the inserted text. Starting again at the same place would loop
      // for ever if a replacement contained the text it replaces.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    }
    auto parsed = job_manager::parse_start_job_request(text);
    // ASSERT cannot be used in a function that returns a value, so the check is an EXPECT followed
    // by a return of its own.
    EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    if (!parsed.ok()) return {};
    // Both state and sink must outlive the job, which goes on after start_job returns; the wait
    // below keeps them in scope until it reports completion.
    job_manager::JobManagerState state(tools::run::execute_run);
    test_support::RecordingEventSink sink;
    auto started = job_manager::start_job(state, sink, *parsed);
    EXPECT_TRUE(started.ok()) << started.error().message;
    EXPECT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(300)));
    const auto complete = sink.payloads("job-complete");
    // After a timed-out wait there is no payload, and reading the first one would be out of range.
    return complete.empty() ? util::Json() : complete[0];
  }

  // Builds a link in the form the stored requests use, to be handed to run_golden as the text to
  // find.
  std::string watch(const char* name) const { return std::string("https://media.example/watch?v=") + name; }
};

TEST_F(MediaDownloadGolden, DefaultRequestSavesBothLinks) {
  const util::Json done = run_golden("media_download-default.json", {{watch("alpha"), server_.url("files", "clip.mp4")},
                                                                      {watch("beta"), server_.url("files", "other.mp4")}});
  const fs::path saved = work_.path() / "out";
  EXPECT_EQ(done["state"], "finished") << done.dump();
  EXPECT_EQ(done["result"]["message"], "Finished 2 link(s) and saved 2 file(s) in '" + saved.string() + "'.");
  EXPECT_EQ(names_in(saved), (std::vector<std::string>{"clip [clip].mp4", "other [other].mp4"}));
  // Looks past the job's answer to the activity log, which must have gained one successful entry
  // for this run. The count of exactly 1 relies on the private environment starting with no
  // records.
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->at(0).tool, state::activity::ActivityTool::MediaDownload);
  EXPECT_EQ(records->at(0).status, state::activity::ActivityStatus::Success);
}

TEST_F(MediaDownloadGolden, ResumeIndexRequestRunsOnlyTheLastLinkWithTheNamedBrowser) {
  // A real Firefox profile with an empty cookie store, as the request names firefox.
  const fs::path profile = env_.home.path() / ".mozilla" / "firefox" / "test.default";
  fs::create_directories(profile);
  // Creates the database through Python's sqlite3, so yt-dlp opens a valid cookie store with the
  // table it reads and no rows. The path is passed as an argument and not written into the code,
  // so it needs no quoting.
  auto made = process::run_process_capture(
      process::ProcessRequest("/usr/bin/python3")
          .arg("-c")
          .arg("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('CREATE TABLE moz_cookies (id INTEGER "
               "PRIMARY KEY, host TEXT, name TEXT, value TEXT, path TEXT, expiry INTEGER, isSecure INTEGER)'); "
               "c.commit()")
          .arg_path(profile / "cookies.sqlite"));
  // Without the database the named browser would fail the download for another reason, so the case
  // ends here.
  ASSERT_TRUE(made.ok() && made->code == 0);
  test_support::write_file(profile.parent_path() / "profiles.ini",
                           "[Profile0]\nName=default\nIsRelative=1\nPath=test.default\nDefault=1\n");

  // Just the last of the four links leads to a file the server has, so the single output must come
  // from it.
  const util::Json done = run_golden("media_download-resume-index.json",
                                     {{watch("alpha"), server_.url("files", "missing-a.mp4")},
                                      {watch("beta"), server_.url("files", "missing-b.mp4")},
                                      {watch("gamma"), server_.url("files", "missing-c.mp4")},
                                      {watch("delta"), server_.url("files", "Ünïcode clip!.webm")}});
  // The stored request saves to a "music" folder below the output folder.
  const fs::path saved = work_.path() / "out" / "music";
  EXPECT_EQ(done["state"], "finished") << done.dump();
  EXPECT_EQ(done["result"]["output_count"], 1);
  const std::vector<std::string> names = names_in(saved);
  ASSERT_EQ(names.size(), 1u);
  // The ending is left open: the audio step decides the file type, while the plain name in front
  // of the dot is fixed.
  EXPECT_TRUE(names[0].starts_with("_n_code_clip____n_code_clip__.")) << names[0];
  const video_fixtures::Probe made_audio = video_fixtures::probe(saved / names[0]);
  EXPECT_FALSE(made_audio.first("video")) << "audio only";
}

// The stored request carries only the links still to do, gamma and delta. The mkv must come out as
// a compatible mp4, and the clip, already an mp4, keeps its name without the suffix.
TEST_F(MediaDownloadGolden, ResumePendingRequestConvertsForCompatibility) {
  const util::Json done =
      run_golden("media_download-resume-pending.json", {{watch("gamma"), server_.url("files", "matroska.mkv")},
                                                        {watch("delta"), server_.url("files", "clip.mp4")}});
  const fs::path saved = work_.path() / "out";
  EXPECT_EQ(done["state"], "finished") << done.dump();
  EXPECT_EQ(names_in(saved), (std::vector<std::string>{"clip [clip].mp4", "matroska [matroska]_compatible.mp4"}));
  EXPECT_EQ(video_fixtures::probe(saved / "matroska [matroska]_compatible.mp4").first("video")->codec, "h264");
}

}  // namespace
