// The media downloader's request, argument lists and line readers, as tables.

#include "tools/download/media_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/runtime/run/run.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
namespace md = tools::media_download;
using md::MediaDownloadQuality;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Builds a valid request with a fixed tool, folder and three links, so a test varies only the
// preset and options or spoils one field afterwards. The padded link and the empty one are
// deliberate: if the conversion trimmed or dropped links, the comparison of the whole list would
// fail.
tools::run::RunRequest download_request(std::optional<std::string> preset,
                                        std::map<std::string, std::string> options) {
  tools::run::RunRequest request;
  request.tool_id = "media_download";
  request.urls = {" https://a.example/1 ", "", "https://a.example/2"};
  request.output_dir = fs::path("/saved/here");
  request.preset = std::move(preset);
  request.options = std::move(options);
  return request;
}

// Runs three conversions through the same variable: no options at all for the defaults, every
// option set, and near misses of "true". Each result is checked before the next call overwrites
// it.
TEST(MediaDownloadRequest, ReadsTheRequestAndItsOptions) {
  auto built = md::to_media_download_request(download_request(std::nullopt, {}));
  // Stops the test here on failure, because the lines below reach into the value with -> and a
  // failed result has none. The error's own message is printed to show the cause.
  ASSERT_TRUE(built.ok()) << built.error().message;
  EXPECT_EQ(built->urls, (std::vector<std::string>{" https://a.example/1 ", "", "https://a.example/2"}))
      << "links are kept exactly as given";
  EXPECT_EQ(built->output_dir, fs::path("/saved/here"));
  EXPECT_EQ(built->cookies_browser, "auto");
  EXPECT_EQ(built->start_url_index, 0u);
  EXPECT_FALSE(built->safe_filenames);
  EXPECT_FALSE(built->convert_for_compatibility);
  EXPECT_EQ(built->quality, MediaDownloadQuality::best);
  EXPECT_EQ(built->unique_substring, "qrdl");

  // Each value here differs from the default checked above, so an option that was ignored would
  // show. "+2" also covers the optional plus sign in the start index.
  built = md::to_media_download_request(download_request(
      "small", {{"safe_filenames", "true"}, {"convert_for_compatibility", "true"}, {"cookies_browser", " Firefox "},
                {"unique_substring", "clip"}, {"start_url_index", "+2"}}));
  ASSERT_TRUE(built.ok());
  EXPECT_TRUE(built->safe_filenames);
  EXPECT_TRUE(built->convert_for_compatibility);
  EXPECT_EQ(built->cookies_browser, " Firefox ") << "the option is kept unchanged";
  EXPECT_EQ(built->unique_substring, "clip");
  EXPECT_EQ(built->start_url_index, 2u);
  EXPECT_EQ(built->quality, MediaDownloadQuality::small);

  // Upper case and a leading space are each enough to leave an option off. Neither is an error, so
  // the conversion still succeeds.
  built = md::to_media_download_request(
      download_request(std::nullopt, {{"safe_filenames", "TRUE"}, {"convert_for_compatibility", " true"}}));
  ASSERT_TRUE(built.ok());
  EXPECT_FALSE(built->safe_filenames) << "only exactly \"true\" turns an option on";
  EXPECT_FALSE(built->convert_for_compatibility);
}

// Each half spoils one field of an otherwise valid request, so the message can come from that
// field alone.
TEST(MediaDownloadRequest, RefusesAnotherToolAndAMissingFolder) {
  tools::run::RunRequest request = download_request(std::nullopt, {});
  request.tool_id = "video_convert";
  EXPECT_EQ(md::to_media_download_request(request).error().message,
            "Unsupported media download tool 'video_convert'.");
  // Starts again from a fresh request, since the wrong tool id left from the first half would
  // still be in place and could be reported instead of the missing folder.
  request = download_request(std::nullopt, {});
  request.output_dir.reset();
  EXPECT_EQ(md::to_media_download_request(request).error().message, "Choose where to save the new files.");
}

// Text that does not fit the pattern gives 0, the same as the default, and does not fail the
// request. Spaces, a minus sign, a decimal point or a lone "+" all count as not fitting. The last
// two rows are the edge of uint64_t: 18446744073709551615 is its largest value and is kept, while
// one more gives 0 and is not held at the maximum.
TEST(MediaDownloadRequest, StartIndexIsDigitsWithAnOptionalPlus) {
  const std::pair<const char*, uint64_t> rows[] = {
      {"+3", 3}, {"3", 3}, {" 3", 0}, {"3 ", 0}, {"-1", 0}, {"-0", 0}, {"3.0", 0}, {"abc", 0}, {"", 0}, {"+", 0},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0},
  };
  for (const auto& [text, expected] : rows) {
    // Adds the row's text to a failure message; without it a failure in the loop would not say
    // which row it came from.
    SCOPED_TRACE(text);
    auto built = md::to_media_download_request(download_request(std::nullopt, {{"start_url_index", text}}));
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->start_url_index, expected);
  }
}

// Case and outer spaces are ignored, so " Balanced " and "SMALL" match. "audio" and "audio_only"
// mean the same, but the hyphen in "audio-only" is not accepted. That spelling, an unknown word
// and empty text all fall back to best.
TEST(MediaDownloadRequest, QualityWords) {
  const std::pair<const char*, MediaDownloadQuality> rows[] = {
      {"best", MediaDownloadQuality::best},           {"", MediaDownloadQuality::best},
      {" Balanced ", MediaDownloadQuality::balanced}, {"SMALL", MediaDownloadQuality::small},
      {"audio", MediaDownloadQuality::audio_only},    {"Audio_Only", MediaDownloadQuality::audio_only},
      {"audio-only", MediaDownloadQuality::best},     {"tiny", MediaDownloadQuality::best},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(md::parse_media_download_quality(text), expected);
  }
}

// A helper folder holding only an ffmpeg file, no bun, no cookie override, a
// HOME without browsers: the list's start is then known exactly.
struct ArgsFixture {
  // Member order matters: members are set up in the order written, and the variables below read
  // the paths of these folders. On the way out the order is reversed, so the environment guards go
  // before the folders they point to.
  test_support::TempSupportRoot support;
  ScopedTempDir tools;
  ScopedTempDir home;
  ScopedEnv tools_env{"QUARRENDEL_TOOLS_DIR", tools.path().string()};
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv forced{"QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt};
  ScopedEnv cookies{md::kCookiesBrowserVariable, std::nullopt};
  // A PATH without bun, so the runtime arguments stay out.
  ScopedEnv path{"PATH", "/usr/bin:/bin"};

  // The body runs after all members are set up, so the folder exists and the environment already
  // points at it when the file is written.
  ArgsFixture() {
    test_support::write_file(tools.path() / "ffmpeg", "#!/bin/sh\n");
    ::chmod((tools.path() / "ffmpeg").c_str(), 0755);
  }
};

// Compares complete lists, so an extra, missing or moved argument fails the test, not just a wrong
// value. The list is the shared head, then the tier's arguments, then "--" and the link.
TEST(MediaDownloadArgs, EachTierGivesItsWholeList) {
  ArgsFixture fx;
  // What every tier starts with when neither cookie nor runtime arguments apply. The ffmpeg
  // argument names the folder, not the file in it. In the output template, ".200B" limits the
  // title to 200 bytes, which leaves room for the id and extension in a file name.
  const std::vector<std::string> head = {"--ffmpeg-location", fx.tools.path().string(), "--no-warnings",
                                         "--ignore-errors",   "--newline",             "-o",
                                         "/out/%(title).200B [%(id)s].%(ext)s"};
  struct Row {
    MediaDownloadQuality quality;
    bool mp3;
    std::vector<std::string> tier;
  };
  // The two rows for best differ only in the mp3 flag and expect the same arguments. For audio
  // only the flag decides: true asks for mp3 with a quality setting, false keeps the best format
  // without one.
  const Row rows[] = {
      {MediaDownloadQuality::best, false, {"-f", "bv*+ba/bestvideo*+bestaudio/best", "--merge-output-format", "mkv"}},
      {MediaDownloadQuality::best, true, {"-f", "bv*+ba/bestvideo*+bestaudio/best", "--merge-output-format", "mkv"}},
      {MediaDownloadQuality::balanced, false,
       {"-f", "bv*[height<=720]+ba/best[height<=720]/best", "--merge-output-format", "mkv"}},
      {MediaDownloadQuality::small, false,
       {"-f", "bv*[height<=480]+ba/worstvideo+worstaudio/worst", "--merge-output-format", "mkv"}},
      {MediaDownloadQuality::audio_only, true, {"-x", "--audio-format", "mp3", "--audio-quality", "2"}},
      {MediaDownloadQuality::audio_only, false, {"-x", "--audio-format", "best"}},
  };
  for (const Row& row : rows) {
    // Packs both inputs into one number for the failure message: the last digit is the mp3 flag
    // and the digits before it are the quality's enum value.
    SCOPED_TRACE(static_cast<int>(row.quality) * 10 + row.mp3);
    md::MediaDownloadRequest request;
    // Keeps cookie arguments out, which would otherwise come before the expected head.
    request.cookies_browser = "none";
    request.quality = row.quality;
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), row.tier.begin(), row.tier.end());
    expected.insert(expected.end(), {"--", "https://a.example/v"});
    EXPECT_EQ(md::build_ytdlp_download_args(request, "/out", "https://a.example/v", row.mp3), expected);
  }
}

// Reuses one fixture and changes it step by step, so the order counts: a named browser, then a
// browser found in HOME, then bun, then a folder with a percent sign.
TEST(MediaDownloadArgs, CookieBunAndLinkArgumentsAndFoldersWithPercent) {
  ArgsFixture fx;
  md::MediaDownloadRequest request;
  request.cookies_browser = "Firefox";
  auto args = md::build_ytdlp_download_args(request, "/out", "-x --exec=rm", false);
  // Guards the iterator sums below: taking two from each end of a shorter list would step outside
  // it.
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 2),
            (std::vector<std::string>{"--cookies-from-browser", "Firefox"}));
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), (std::vector<std::string>{"--", "-x --exec=rm"}))
      << "a link that looks like an option comes after \"--\"";

  // An empty profile folder in the temporary HOME is enough for "auto" to settle on "firefox". The
  // browser named by the request above was passed on with its own capital letter.
  request.cookies_browser = "auto";
  fs::create_directories(fx.home.path() / ".mozilla/firefox");
  args = md::build_ytdlp_download_args(request, "/out", "u", false);
  EXPECT_EQ(args[1], "firefox");

  // Written only at this point, so the calls above still ran without a bun in the tools folder.
  test_support::write_file(fx.tools.path() / "bun", "#!/bin/sh\n");
  ::chmod((fx.tools.path() / "bun").c_str(), 0755);
  // With cookies off again, the runtime pair is expected at the very front, directly followed by
  // the ffmpeg argument.
  request.cookies_browser = "none";
  args = md::build_ytdlp_download_args(request, "/out", "u", false);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
            (std::vector<std::string>{"--js-runtimes", "bun:" + (fx.tools.path() / "bun").string(),
                                      "--ffmpeg-location"}))
      << "bun's path, and never remote components";

  // yt-dlp reads "%(...)s" in the template as a field: a folder's own "%" is
  // written twice so it stays literal.
  args = md::build_ytdlp_download_args(request, "/music/100%(best)s", "u", false);
  // The template is the argument right after "-o", so the search must succeed before o + 1 is
  // read.
  const auto o = std::find(args.begin(), args.end(), "-o");
  ASSERT_NE(o, args.end());
  // Only the folder's percent sign is doubled: "100%(best)s" becomes "100%%(best)s", while the
  // fields of the file name keep their single one.
  EXPECT_EQ(*(o + 1), "/music/100%%(best)s/%(title).200B [%(id)s].%(ext)s");
}

TEST(MediaDownloadArgs, NoFfmpegLocationWhenFfmpegIsNoFile) {
  ArgsFixture fx;
  fs::remove(fx.tools.path() / "ffmpeg");
  // Points PATH at the tools folder, now without ffmpeg, so a copy installed in /usr/bin cannot be
  // found instead. Being declared after the fixture, this guard is destroyed first, before the
  // fixture's own PATH guard.
  ScopedEnv path{"PATH", fx.tools.path().string()};
  md::MediaDownloadRequest request;
  request.cookies_browser = "none";
  const auto args = md::build_ytdlp_download_args(request, "/out", "u", false);
  // With no ffmpeg, both the option and its value are gone, so the list starts with what is
  // otherwise the third argument.
  EXPECT_EQ(args.front(), "--no-warnings");
}

TEST(MediaDownloadArgs, ProcessRequestHoldsCopies) {
  const std::vector<std::string> args = {"a", "b"};
  const process::ProcessRequest request = md::build_process_request("/bin/yt-dlp", args, "/out");
  EXPECT_EQ(request.program, fs::path("/bin/yt-dlp"));
  EXPECT_EQ(request.args, args);
  EXPECT_EQ(request.cwd, fs::path("/out"));
}

// The number before the percent sign is divided by 100 and held between 0 and 1: 42.5 gives 0.425,
// 250 gives 1 and -5 gives 0. A line gives no fraction when it lacks the "[download]" tag or has
// no number before the sign.
TEST(MediaDownloadLines, DownloadFractions) {
  const std::pair<const char*, std::optional<float>> rows[] = {
      {"[download]  42.5% of ~  10.00MiB at  1.00MiB/s ETA 00:05", 0.425f},
      {"[download]   1.0% of 1.00MiB", 0.01f},
      {"[download] 100% of   34.84KiB in 00:00:00 at 85.78KiB/s", 1.0f},
      {"[download] 250% of x", 1.0f},
      {"[download] -5% of x", 0.0f},
      {"[download] Destination: /out/a.mp4", std::nullopt},
      {"[download] abc% of x", std::nullopt},
      {"[download] % of x", std::nullopt},
      {"[info] 42.5% of x", std::nullopt},
      {"42.5%", std::nullopt},
  };
  for (const auto& [line, expected] : rows) {
    SCOPED_TRACE(line);
    const auto fraction = md::parse_ytdlp_download_fraction(line);
    // Has to stop the row on a mismatch, because the next lines read the fraction whenever one is
    // expected.
    ASSERT_EQ(fraction.has_value(), expected.has_value());
    if (expected) {
      EXPECT_FLOAT_EQ(*fraction, *expected);
    }
  }
}

// A destination line sets the label to the last part of its path, without quotes, and the tag and
// the case of "destination" do not matter. A playlist line sets "Item 2 of 10", dropping a plus
// sign and trailing words. An item or total of 0, a non-number or another tag leaves the old
// label, as does a merge line.
TEST(MediaDownloadLines, LabelFromDestinationsAndPlaylistItems) {
  struct Row {
    const char* before;
    const char* line;
    const char* after;
  };
  const Row rows[] = {
      {"", "[download] Destination: /out/My Clip [abc].webm", "My Clip [abc].webm"},
      {"", "[ExtractAudio] Destination: /out/a [b].mp3", "a [b].mp3"},
      {"", "[Merger] Merging formats into \"/out/x [y].mkv\"", ""},
      {"", "[something] destination: \"/out/q.mkv\"", "q.mkv"},
      {"old", "[download] Destination: /out/", "out"},
      {"old", "[download] Downloading item 2 of 10", "Item 2 of 10"},
      {"old", "[download] Downloading item +3 of 7 videos", "Item 3 of 7"},
      {"old", "[download] Downloading item 0 of 10", "old"},
      {"old", "[download] Downloading item 2 of 0", "old"},
      {"old", "[download] Downloading item x of 10", "old"},
      {"old", "[info] Downloading item 2 of 10", "old"},
      {"old", "[download]  50.0% of 1MiB", "old"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The label is changed in place, so each row begins with its own copy; with "old" as the
    // start, a line that should be ignored is easy to tell from one that clears the label.
    std::string label = row.before;
    md::update_active_label(label, row.line);
    EXPECT_EQ(label, row.after);
  }
}

// Extensions on the list are left alone whatever their case; any other is converted, as is a name
// without one. The last row's extension is a byte that is not valid UTF-8, and it must give an
// answer like any unknown extension.
TEST(MediaDownloadLines, WhichDownloadsAreConvertedForCompatibility) {
  const std::pair<const char*, bool> rows[] = {
      {"a.mp4", false}, {"a.MP4", false}, {"a.m4a", false}, {"a.mp3", false}, {"a.wav", false},
      {"a.aac", false}, {"a.opus", false}, {"a.flac", false}, {"a.mkv", true}, {"a.webm", true},
      {"a", true},      {"a.\xff", true},
  };
  for (const auto& [name, expected] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(md::should_transcode_video(fs::path("/out") / name), expected);
  }
}

// A denied permission alone is not enough: the row naming cookies.sqlite is retried, but the one
// naming an output file is not, since leaving out cookies would not make that file writable.
TEST(MediaDownloadLines, OnlyCookieStoreFailuresAreRetriedWithoutCookies) {
  const std::pair<const char*, bool> rows[] = {
      {"ERROR: Could not copy Chrome cookie database. See issue 7271", true},
      {"sqlite3.OperationalError: database is locked", true},
      {"PermissionError: [Errno 13] Permission denied: '/home/u/.mozilla/firefox/p/cookies.sqlite'", true},
      {"ERROR: unable to open for writing: [Errno 13] Permission denied: '/out/a.mp4.part'", false},
      {"ERROR: Operation not permitted", false},
      {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found", false},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(md::should_retry_without_cookies(text), expected);
  }
}

TEST(MediaDownloadResult, CancelledResultHandsBackTheUnfinishedLinks) {
  const std::vector<std::string> urls = {"a", " b ", "c"};
  // Here link 1 is where to resume, one link is finished and two files were made, out of three
  // links. Files and links are counted apart, as the message speaks of links and output_count of
  // files.
  auto result = md::media_download_cancelled_result("/out", 1, 1, 2, urls, 3);
  const util::Json json = tools::run::to_json(result);
  EXPECT_EQ(json["ok"], false);
  EXPECT_EQ(json["cancelled"], true);
  EXPECT_EQ(json["message"], "You stopped after 1 of 3 links finished.");
  EXPECT_EQ(json["summary"], "You stopped after 1 of 3 links finished.");
  EXPECT_EQ(json["output_path"], "/out");
  EXPECT_EQ(json["output_root"], "/out");
  EXPECT_EQ(json["output_count"], 2);
  // The pending links run from the resume index to the end, so index 1 leaves the second and
  // third, with the padding of " b " kept.
  EXPECT_EQ(json["pending_urls"], util::Json::parse(R"([" b ","c"])"));
  EXPECT_EQ(json["resume_url_index"], 1);
  EXPECT_EQ(json["files_discovered"], 0);

  // A resume index equal to the number of links is the end of the range: nothing is pending, and
  // the index is still reported as 3. With nothing finished, the message changes too.
  result = md::media_download_cancelled_result("/out", 3, 0, 0, urls, 3);
  EXPECT_EQ(result.message, "No new download was finished.");
  EXPECT_TRUE(result.pending_urls.empty());
  EXPECT_EQ(result.resume_url_index, 3);
}

}  // namespace

namespace {

// Statuses 404 and 403 have their own sentences, while 502 gets a general one carrying its number.
// An unrecognised line is quoted after a fixed sentence, without "ERROR: " and without everything
// from "; please report" on, and closed with a full stop. With no words left, only the fixed
// sentence remains.
TEST(MediaDownloadReasons, YtDlpErrorLinesInPlainWords) {
  struct Row {
    const char* line;
    const char* reason;
    // Names the case in a failure message; it is not compared with anything.
    const char* why;
  };
  const Row rows[] = {
      {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused by <HTTPError "
       "404: 'File not found'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling "
       "out the appropriate issue template.",
       "The file was not found on the server (HTTP 404).", "a missing page"},
      {"ERROR: unable to download video data: HTTP Error 404: Not Found", "The file was not found on the server (HTTP 404).",
       "a missing item of a playlist"},
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden", "The server refused access to the file (HTTP 403).",
       "refused"},
      {"ERROR: unable to download video data: HTTP Error 502: Bad Gateway",
       "The server answered with an error (HTTP 502).", "another status keeps its number"},
      {"ERROR: Unsupported URL: http://127.0.0.1/x", "This link does not lead to anything that can be downloaded.",
       "nothing to download"},
      {"ERROR: [download] Got error: Downloaded 10232 bytes, expected 20465 bytes. Giving up after 10 retries",
       "The download broke off before the file was complete.", "cut short"},
      {"ERROR: Something new went wrong; please report this issue on https://github.com/yt-dlp/yt-dlp/issues",
       "The download failed. yt-dlp said: Something new went wrong.",
       "an unknown line follows our sentence, without the request to report it"},
      {"ERROR: ", "The download failed.", "no words at all"},
      {"ERROR: Could not copy Chrome cookie database. See issue 7271",
       "Quarrendel could not read sign-in information from your browser.", "a browser's cookie store"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(md::plain_ytdlp_reason(row.line), row.reason);
  }
}

TEST(MediaDownloadReasons, OnlyUnfinishedPiecesCountAsIncomplete) {
  // The marker may end the name, carry a fragment number as in ".part-Frag3", or stand before the
  // real extension as in ".temp.mp4".
  for (const char* name : {"a [x].mp4.part", "a [x].f137.mp4.part", "a [x].mp4.ytdl", "a [x].mp4.part-Frag3",
                           "a [x].temp.mp4", "a [x].mp4.temp"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(md::is_incomplete_download(fs::path("/w") / name));
  }
  // Near misses: "party" and "tempest" contain the marker words but not as a separate piece
  // between dots. A single finished stream such as ".f137.mp4" is not incomplete either.
  for (const char* name : {"a [x].mp4", "party.mp4", "a [x].f137.mp4", "tempest.mkv"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(md::is_incomplete_download(fs::path("/w") / name));
  }
}

// The lines are fed in order to one object, because a file name belongs to the item announced
// before it. The playlist title, progress and format lines add no name.
TEST(MediaDownloadReasons, ItemsCollectTheirFileNamesFromStandardOutput) {
  md::YtdlpItems items;
  for (const char* line : {"[download] Downloading playlist: Clips", "[download] Downloading item 1 of 2",
                           "[download] Destination: /w/Clips (1) [page-1].mp4", "[download] 100% of 12.53KiB",
                           "[download] Downloading item 2 of 2", "[info] page-2: Downloading 1 format(s): 0",
                           "[Merger] Merging formats into \"/w/b [page-2].mkv\""}) {
    items.read_line(line);
  }
  EXPECT_EQ(items.count, 2u);
  // One inner list per item, holding names without folder or quotes. The merge line supplies the
  // second item's name here, although the same kind of line does not change the active label.
  EXPECT_EQ(items.names_per_item,
            (std::vector<std::vector<std::string>>{{"Clips (1) [page-1].mp4"}, {"b [page-2].mkv"}}));
}

}  // namespace
