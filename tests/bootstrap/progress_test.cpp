/*
 * Runs the blocking helper set-up from manifest to installed files against a local HTTPS server
 * and checks its result, events, cache content and requests. A test describes a release as
 * Published entries, publish() turns them into files and a manifest under site_, and factory()
 * gives ensure_helpers_ready a downloader for that same site. The server is shared between tests,
 * so site_ keeps their files and request lists apart. The cache lies below the fixture's temporary
 * support root and carries over from one run to the next within a test.
 */
#include "bootstrap/progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "bootstrap/https_server.h"
#include "core/catalog.h"
#include "recording_event_sink.h"
#include "test_support.h"
#include "util/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bootstrap_test::fresh_site;
using bootstrap_test::make_zip;
using bootstrap_test::run_stand_in;
using bootstrap_test::shared_server;
using bootstrap_test::stand_in_script;
using http_client::DefaultHttpDownloader;
using http_client::HttpTimeouts;
using test_support::RecordingEventSink;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;

// The third value limits the whole transfer: the stalled download below sets it to 500 ms and is
// reported as not finished within 0.5 seconds.
constexpr HttpTimeouts kQuick{2000ms, 2000ms, 2000ms};
// Manifests always answer here; room enough that a loaded machine never turns
// an answer into a time-out.
constexpr HttpTimeouts kAnswered{30000ms, 30000ms, 30000ms};
// Ends in a space because the reason for the failure is appended directly.
constexpr const char* kSetupFailed = "Quarrendel could not download the helper tools it needs. ";

std::string arch() { return std::string(catalog::platform_arch()); }

// Every entry below `root` (relative path to content, folders as "/").
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing root yields an empty map instead of an exception, so a cache that was never made can
  // be compared too.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string key = fs::relative(it->path(), root).string();
    // is_directory follows symbolic links, hence the second check: a link to a folder is not
    // recorded as a plain folder.
    out[key] = it->is_directory() && !it->is_symlink() ? "/" : test_support::read_file(it->path());
  }
  return out;
}

// One helper section of a manifest, with the digest of what is published.
struct Published {
  std::string section;
  std::string path;  // below the base; "false" for never downloaded
  // A whole line, because the key differs: yt-dlp states release= where the others state version=.
  std::string version_line;
  std::string bytes;
  // Every line in here must end with a newline, since publish() writes the digest key straight
  // after it.
  std::string extra;  // more key lines
  // Set it to publish a digest that does not belong to the bytes. Left empty, the digest is
  // computed from the bytes, so even a damaged file matches its own.
  std::optional<std::string> digest = std::nullopt;  // none: the bytes' own
  bool with_digest = true;
  // When false, the manifest still names the file but the server has none, which gives the 404
  // case.
  bool on_site = true;
};

// The set-up against the test site, with stand-in system helpers first on the
// search path (arm64 helpers cannot run here; shell scripts stand in for them).
class BlockingSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Against the 8.1.0 that the manifest asks for, 8.1.2 is accepted and ffprobe's 8.0.1 is too
    // old. One release thus covers a helper taken from the system and one that has to be
    // downloaded.
    stand_in_system("ffmpeg", "ffmpeg version n8.1.2-static");
    stand_in_system("ffprobe", "ffprobe version 8.0.1");
  }

  void stand_in_system(const std::string& name, const std::string& line) {
    fs::path file = bin_.path() / name;
    test_support::write_file(file, stand_in_script(line));
    ::chmod(file.c_str(), 0755);
  }

  // Publishes the helpers and a manifest naming them.
  void publish(const std::vector<Published>& helpers) {
    std::string manifest = "[app]\nname=Quarrendel\nversion=1.2.0\n\n";
    for (const Published& h : helpers) {
      // On x86_64, bun becomes [tool.bun], path_linux_x86_64=tools/linux/bun, version=1.3.13,
      // system_eligible=false and then its sha256_linux_x86_64 line. The keys carry the
      // architecture of the machine, so the same release works wherever the test runs.
      manifest += "[" + h.section + "]\npath_linux_" + arch() + "=" + h.path + "\n" + h.version_line + "\n" + h.extra;
      if (h.with_digest)
        manifest += "sha256_linux_" + arch() + "=" + h.digest.value_or(util::sha256_hex(h.bytes)) + "\n";
      manifest += "\n";
      if (h.path != "false" && h.on_site) server_.publish(site_, h.path, h.bytes);
    }
    server_.publish(site_, "quarrendel-versions.ini", manifest);
  }

  // One helper for each way through the set-up: bun is a plain download, ffmpeg is replaced by the
  // system copy, ffprobe's system copy is refused, gs has no download at all, and yt-dlp comes as
  // an archive.
  std::vector<Published> first_release() {
    return {
        {"tool.bun", "tools/linux/bun", "version=1.3.13", stand_in_script("bun 1.3.13"),
         "system_eligible=false\n"},
        {"tool.ffmpeg", "tools/linux/ffmpeg", "version=8.1.0", stand_in_script("downloaded ffmpeg"),
         "system_eligible=true\n"},
        {"tool.ffprobe", "tools/linux/ffprobe", "version=8.1.0", stand_in_script("ffprobe 8.1.0"),
         "system_eligible=true\n"},
        {"tool.gs", "false", "version=10.08.0", "", "system_eligible=true\n", std::nullopt, false},
        {"tool.yt-dlp", "tools/linux/yt-dlp.zip", "release=2026.06.09",
         make_zip({{"yt-dlp", stand_in_script("yt-dlp 2026.06.09")}}),
         "system_eligible=false\nzip_linux_" + arch() + "=true\n"},
    };
  }

  // An accepted system copy is recorded with both the version asked for (8.1.0) and the one found
  // (8.1.2). A release= value is stored under version, and gs has no entry because it has no
  // download path.
  const std::string kFirstInstalled =
      "[tool.bun]\nversion=1.3.13\n\n"
      "[tool.ffmpeg]\nversion=8.1.0\nsystem=true\nsystem_version=8.1.2\n\n"
      "[tool.ffprobe]\nversion=8.1.0\n\n"
      "[tool.yt-dlp]\nversion=2026.06.09\n\n";

  bootstrap::DownloaderFactory factory(HttpTimeouts file = http_client::kFileTimeouts) {
    // The base is read from site_ at this moment and copied into the lambda. After changing site_,
    // call factory() again, or the downloads still go to the old site.
    std::string base = server_.base(site_);
    fs::path ca = server_.ca_file();
    return [base, ca, file] { return std::make_unique<DefaultHttpDownloader>(base, ca, kAnswered, file); };
  }

  std::vector<std::string> event_texts(const RecordingEventSink& sink) {
    std::vector<std::string> out;
    for (const auto& e : sink.events()) out.push_back(e.name + " " + util::to_compact_json(e.payload));
    return out;
  }

  fs::path cache() const { return support_.path() / "downloaded-tools" / "linux"; }
  // Tests compare this with an empty string to show that no file was written, so a missing file
  // has to read as empty.
  std::string installed() const { return test_support::read_file(cache() / "quarrendel-installed-versions.ini"); }

  TempSupportRoot support_;
  // Must stay ahead of path_, which is built from bin_.path().
  ScopedTempDir bin_;
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  ScopedEnv skip_{"QUARRENDEL_SKIP_TOOLS_DOWNLOAD", std::nullopt};
  ScopedEnv force_{"QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt};
  bootstrap_test::HttpsServer& server_ = shared_server();
  std::string site_ = fresh_site();
};

TEST_F(BlockingSetup, FullSetUpProbesDownloadsVerifiesInstallsAndRecords_WithStandInHelpers) {
  publish(first_release());
  // At each push, what is already in the cache.
  std::vector<std::string> present_at_push;
  // The callback runs during each push, so it sees the cache as it is at that moment. Names are
  // listed in the fixed order of the loop, and ffmpeg is included to show that it never turns up.
  RecordingEventSink sink([&](const std::string& name, const util::Json&) {
    std::string present;
    for (const char* helper : {"bun", "ffprobe", "yt-dlp", "ffmpeg"})
      if (fs::exists(cache() / helper)) present += std::string(helper) + " ";
    present_at_push.push_back(name + ": " + present);
  });

  bootstrap::BootstrapResult result = bootstrap::ensure_helpers_ready(sink, factory());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "");
  // The total is 3 of 5 sections: ffmpeg comes from the system and gs has no download. completed
  // counts finished helpers while the message counts from one, so the first download shows 0 and
  // "1 of 3". The x delimiter is needed because the text contains a closing bracket followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(event_texts(sink), (std::vector<std::string>{
                                   R"(bootstrap-step {"step_id":"catalog","state":"running"})",
                                   R"x(bootstrap-progress {"completed":0,"total":3,"message":"Downloading bun (1 of 3)"})x",
                                   R"x(bootstrap-progress {"completed":1,"total":3,"message":"Downloading ffprobe (2 of 3)"})x",
                                   R"x(bootstrap-progress {"completed":2,"total":3,"message":"Downloading yt-dlp (3 of 3)"})x",
                                   R"(bootstrap-progress {"completed":3,"total":3,"message":"Helpers ready"})",
                               }))
      << "ffmpeg's system copy was accepted; gs is never downloaded";
  EXPECT_EQ(present_at_push, (std::vector<std::string>{"bootstrap-step: ", "bootstrap-progress: ",
                                                       "bootstrap-progress: bun ", "bootstrap-progress: bun ffprobe ",
                                                       "bootstrap-progress: bun ffprobe yt-dlp "}))
      << "each helper is installed before the next one is announced";
  EXPECT_EQ(installed(), kFirstInstalled);
  EXPECT_EQ(run_stand_in(cache() / "bun"), "bun 1.3.13\n");
  EXPECT_EQ(run_stand_in(cache() / "ffprobe"), "ffprobe 8.1.0\n");
  EXPECT_EQ(run_stand_in(cache() / "yt-dlp"), "yt-dlp 2026.06.09\n");
  EXPECT_FALSE(fs::exists(cache() / "ffmpeg"));
  // The archive is stored beside the helpers while it is unpacked and must be gone afterwards.
  EXPECT_FALSE(fs::exists(cache() / "tool_yt-dlp.download.zip"));
  const std::string prefix = "/" + site_ + "/quarrendel/downloads/";
  EXPECT_EQ(server_.requests(site_),
            (std::vector<std::string>{prefix + "quarrendel-versions.ini", prefix + "tools/linux/bun",
                                      prefix + "tools/linux/ffprobe", prefix + "tools/linux/yt-dlp.zip"}));

  // Run again: nothing needs work; the file is still rewritten.
  RecordingEventSink again;
  ASSERT_TRUE(bootstrap::ensure_helpers_ready(again, factory()).ok);
  // With nothing to do the report is 1 of 1, not 0 of 0.
  EXPECT_EQ(event_texts(again),
            (std::vector<std::string>{R"(bootstrap-step {"step_id":"catalog","state":"running"})",
                                      R"(bootstrap-progress {"completed":1,"total":1,"message":"Helpers ready"})"}));
  // Four requests from the first run plus one for the manifest.
  EXPECT_EQ(server_.requests(site_).size(), 5u) << "only the manifest was fetched again";
  EXPECT_EQ(installed(), kFirstInstalled);
}

// A second release with one fault: the run fails with a sentence, the helpers
// of the first release keep working, the installed-versions file stays.
TEST_F(BlockingSetup, FaultyReleaseIsRefusedAndThePreviousHelpersStay_WithStandInHelpers) {
  // This installation is the starting point for every row below. The rows share one cache, and a
  // failed run leaves the version record alone, so each row is measured against the first release.
  publish(first_release());
  RecordingEventSink first;
  ASSERT_TRUE(bootstrap::ensure_helpers_ready(first, factory()).ok);

  struct Row {
    std::function<void(std::vector<Published>&)> change;
    std::string message;
    std::vector<std::string> changed;  // cache entries that the run may replace
    size_t requests;                   // manifest and downloads asked for
    HttpTimeouts file_limits;
    const char* why;
  };
  // The reference points into the vector, so finish with it before adding an entry; push_back may
  // move the elements.
  auto helper = [](std::vector<Published>& r, const std::string& section) -> Published& {
    for (auto& h : r)
      if (h.section == section) return h;
    throw std::runtime_error("no such section");
  };
  auto bump = [&](std::vector<Published>& r, const std::string& section, const std::string& version) {
    Published& h = helper(r, section);
    h.version_line = (section == "tool.yt-dlp" ? "release=" : "version=") + version;
    // substr(5) drops "tool.", so tool.bun at 1.3.14 prints "bun 1.3.14". yt-dlp keeps its old
    // bytes because its script has to be packed in an archive; a row that needs a new one builds
    // it itself.
    if (section != "tool.yt-dlp") h.bytes = stand_in_script(h.section.substr(5) + " " + version);
  };
  const Row rows[] = {
      {[&](auto& r) {
         // bun comes before ffprobe, so it is fetched and installed before the 404: manifest, bun
         // and ffprobe make 3 requests. The record still says 1.3.13 afterwards, which is why the
         // next row, asking for bun 1.3.13, does not fetch it and counts 2.
         bump(r, "tool.bun", "1.3.14");
         bump(r, "tool.ffprobe", "8.1.1");
         helper(r, "tool.ffprobe").path = "tools/linux/ffprobe-gone";
         helper(r, "tool.ffprobe").on_site = false;
       },
       std::string(kSetupFailed) + "The download server returned HTTP 404 Not Found for {base}/tools/linux/ffprobe-gone.",
       {"bun"}, 3, http_client::kFileTimeouts, "the second download is missing; the first stays installed"},
      {[&](auto& r) {
         bump(r, "tool.ffprobe", "8.1.1");
         // 64 digits is the right length for a SHA-256 digest, so the refusal comes from the
         // comparison and not from the form.
         helper(r, "tool.ffprobe").digest = std::string(64, '0');
       },
       std::string(kSetupFailed) + "The downloaded file for ffprobe did not match its published digest.", {}, 2,
       http_client::kFileTimeouts, "digest mismatch"},
      {[&](auto& r) {
         bump(r, "tool.ffprobe", "8.1.1");
         helper(r, "tool.ffprobe").with_digest = false;
       },
       std::string(kSetupFailed) + "The download for ffprobe has no published digest.", {}, 1,
       http_client::kFileTimeouts, "no digest: not even fetched"},
      {[&](auto& r) {
         bump(r, "tool.yt-dlp", "2026.07.01");
         Published& y = helper(r, "tool.yt-dlp");
         std::string zip = make_zip({{"yt-dlp", stand_in_script("yt-dlp 2026.07.01")}});
         // The cut removes the end of the archive, where a zip file keeps its directory. The
         // digest is computed over the shortened bytes and matches, so the refusal has to come
         // from reading the archive.
         y.bytes = zip.substr(0, zip.size() - 30);
       },
       std::string(kSetupFailed) + "The downloaded file for yt-dlp was not a valid archive.", {}, 2,
       http_client::kFileTimeouts, "a truncated archive with its own digest"},
      {[&](auto& r) {
         // bun has an update waiting, so a count of 1 shows that the refused name stops the run
         // before bun is fetched.
         bump(r, "tool.bun", "1.3.14");
         r.push_back({"tool.../../evil", "tools/linux/evil", "version=1", stand_in_script("evil"), ""});
       },
       std::string(kSetupFailed) + "The helper list names a helper that is not allowed (tool.../../evil).", {}, 1,
       http_client::kFileTimeouts, "traversal in a section name"},
      {[&](auto& r) {
         bump(r, "tool.yt-dlp", "2026.07.01");
         Published& y = helper(r, "tool.yt-dlp");
         y.extra = "zip_linux_" + arch() + "=../../outside\n";
       },
       std::string(kSetupFailed) + "The helper list gives yt-dlp an archive folder that is not allowed (../../outside).",
       {}, 1, http_client::kFileTimeouts, "traversal in a zip rule"},
      {[&](auto& r) {
         bump(r, "tool.ffprobe", "8.1.1");
         // The manifest keeps its 30 s limits from factory(); the short limit applies to the
         // helper file alone.
         helper(r, "tool.ffprobe").path = "tools/stall-forever/ffprobe";
       },
       std::string(kSetupFailed) + "The download did not finish within 0.5 seconds.", {}, 2,
       HttpTimeouts{30000ms, 30000ms, 500ms}, "a download that never ends"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A new site starts with an empty request list, so row.requests counts this run alone. It has
    // to be set before publish() and factory(), which both read site_.
    site_ = fresh_site();
    std::vector<Published> release = first_release();
    row.change(release);
    publish(release);
    const std::map<std::string, std::string> before = tree(cache());
    RecordingEventSink sink;
    bootstrap::BootstrapResult result = bootstrap::ensure_helpers_ready(sink, factory(row.file_limits));
    EXPECT_FALSE(result.ok);
    std::string message = row.message;
    // The address depends on the site chosen for this pass, so the table holds a placeholder of 6
    // characters that is filled in here. Messages without it stay as they are.
    if (auto at = message.find("{base}"); at != std::string::npos) message.replace(at, 6, server_.base(site_));
    EXPECT_EQ(result.message, message);
    EXPECT_EQ(installed(), kFirstInstalled) << "the installed-versions file is only rewritten after a full run";
    auto now = tree(cache());
    // Entries that may change are taken out of both maps; the rest must be identical, so a
    // leftover partial download would show up as an extra key.
    for (const auto& entry : row.changed) now.erase(entry);
    auto expected = before;
    for (const auto& entry : row.changed) expected.erase(entry);
    EXPECT_EQ(now, expected) << "nothing else written or left behind in the cache";
    // Joined to the cache folder, ../../outside climbs past linux and downloaded-tools and lands
    // directly in the support root, where this walk would find it.
    for (const auto& [entry, content] : tree(support_.path()))
      EXPECT_TRUE(entry.starts_with("downloaded-tools")) << entry << " is outside the helper cache";
    EXPECT_EQ(run_stand_in(cache() / "ffprobe"), "ffprobe 8.1.0\n");
    EXPECT_EQ(run_stand_in(cache() / "yt-dlp"), "yt-dlp 2026.06.09\n");
    if (!row.changed.empty()) {
      EXPECT_EQ(run_stand_in(cache() / "bun"), "bun 1.3.14\n");
    }
    EXPECT_EQ(server_.requests(site_).size(), row.requests) << "nothing past the fault was fetched";
    for (const auto& payload : sink.payloads("bootstrap-progress"))
      EXPECT_NE(payload["message"], "Helpers ready") << "no ready report after a failure";
  }
}

TEST_F(BlockingSetup, SetUpOnThisMachineSucceedsAtOnceWithNothingToDownload) {
  // No manifest on the site: the built-in catalog stands, and it names no
  // download for this platform.
  RecordingEventSink sink;
  auto started = std::chrono::steady_clock::now();
  bootstrap::BootstrapResult result = bootstrap::ensure_helpers_ready(sink, factory());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(result.ok) << result.message;
  // The exact events are checked for this architecture alone; the result and the single request
  // hold for others as well.
  if (catalog::platform_arch() == "x86_64") {
    EXPECT_EQ(event_texts(sink),
              (std::vector<std::string>{R"(bootstrap-step {"step_id":"catalog","state":"running"})",
                                        R"(bootstrap-progress {"completed":1,"total":1,"message":"Helpers ready"})"}));
    EXPECT_EQ(installed(), "") << "no section has a download path here";
  }
  EXPECT_EQ(server_.requests(site_).size(), 1u) << "only the manifest was asked for";
}

TEST_F(BlockingSetup, SkipVariableAnswersAtOnceOnlyForExactlyOne) {
  publish(first_release());
  {
    // Limited to this block, so that the second half can set another value. Skipping leaves no
    // trace: no event, no cache folder and no request, yet the result is ok.
    ScopedEnv skip("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", "1");
    RecordingEventSink sink;
    bootstrap::BootstrapResult result = bootstrap::ensure_helpers_ready(sink, factory());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(sink.events().size(), 0u);
    EXPECT_FALSE(fs::exists(cache()));
    EXPECT_EQ(server_.requests(site_).size(), 0u);
  }
  // Unlike QUARRENDEL_FORCE_BUNDLED_TOOLS, which also takes true and yes, this variable takes just
  // 1, so the full set-up runs here.
  ScopedEnv skip("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", "true");
  RecordingEventSink sink;
  EXPECT_TRUE(bootstrap::ensure_helpers_ready(sink, factory()).ok);
  EXPECT_EQ(sink.count("bootstrap-step"), 1u) << "\"true\" is not the skip word";
  EXPECT_EQ(installed(), kFirstInstalled);
}

TEST_F(BlockingSetup, CacheFolderThatCannotBeMadeAndFileThatCannotBeWritten) {
  publish(first_release());
  {
    // A folder cannot be created below a regular file, whatever rights the test runs with; a
    // folder without write permission would not stop root.
    test_support::write_file(support_.path() / "blocked", "a file where a folder belongs");
    ScopedEnv root("QUARRENDEL_ACTIVITY_DIR", (support_.path() / "blocked").string());
    RecordingEventSink sink;
    bootstrap::BootstrapResult result = bootstrap::ensure_helpers_ready(sink, factory());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Could not create the folder for downloaded tools.") << "not wrapped";
    // The step is announced before the cache folder is made, so the event is there although the
    // run failed.
    EXPECT_EQ(sink.count("bootstrap-step"), 1u);
    EXPECT_EQ(sink.count("bootstrap-progress"), 0u);
  }
  // A folder that is not empty, standing where the file belongs, can be neither opened for writing
  // nor replaced by a rename. The record is written after the downloads, so bun is already
  // installed when this fails.
  fs::create_directories(cache() / "quarrendel-installed-versions.ini" / "in-the-way");
  RecordingEventSink sink;
  bootstrap::BootstrapResult result = bootstrap::ensure_helpers_ready(sink, factory());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, std::string(kSetupFailed) + "Could not record the installed helper versions.");
  EXPECT_EQ(run_stand_in(cache() / "bun"), "bun 1.3.13\n") << "the downloads themselves went in";
}

// The comparison is on text, so the order of the keys counts as well. A reason of nothing but
// white space is treated as none and gives the general advice instead.
TEST(SetupRecords, JsonKeysAndTheFailureSentence) {
  EXPECT_EQ(util::to_compact_json(bootstrap::to_json(bootstrap::BootstrapResult{false, "x"})),
            R"({"ok":false,"message":"x"})");
  EXPECT_EQ(util::to_compact_json(bootstrap::to_json(bootstrap::BootstrapProgress{1, 2, "m"})),
            R"({"completed":1,"total":2,"message":"m"})");
  EXPECT_EQ(bootstrap::setup_failure_text("  \n"),
            "Quarrendel could not download the helper tools it needs. Check your internet connection and try again.");
  EXPECT_EQ(bootstrap::setup_failure_text("It broke."),
            "Quarrendel could not download the helper tools it needs. It broke.");
}

TEST(SetupRecords, BlankBuiltInTextAnswersOkWithoutTouchingAnything) {
  TempSupportRoot support;
  // No server is expected at this address. The call returns before using the downloader, so the
  // result is ok without a progress report or a cache folder.
  DefaultHttpDownloader downloader("https://127.0.0.1:1/quarrendel/downloads", std::nullopt, kQuick, kQuick);
  int reports = 0;
  auto result = bootstrap::ensure_tools_downloaded_with_progress(" \n", support.path() / "cache", downloader,
                                                                 [&](const bootstrap::BootstrapProgress&) { ++reports; });
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(fs::exists(support.path() / "cache"));
}

}  // namespace
