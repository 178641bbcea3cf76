#pragma once
/// The media downloader: its request, the yt-dlp argument list of one link,
/// which browser's sign-in cookies yt-dlp may read, and the run that fetches
/// the links one after the other into one folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "tools/runtime/run/run.h"
#include "util/json.h"
#include "util/result.h"

namespace tools::media_download {

/// One installed browser whose cookies yt-dlp can read.
struct DetectedBrowser {
  std::string ytdlp_key;
  std::string label;
};

/// Keys `ytdlp_key`, `label`.
util::Json to_json(const DetectedBrowser& browser);

/// The variable that, when not blank, chooses the cookie browser for every call.
inline constexpr const char* kCookiesBrowserVariable = "QUARRENDEL_YTDLP_COOKIES_BROWSER";

/// The browsers found under the home folder (Google Chrome, Chromium, Firefox,
/// in that order); empty without a known home folder. Any thread.
std::vector<DetectedBrowser> detect_cookie_browsers();

/// `detect_cookie_browsers` against the given home folder (none: empty list).
std::vector<DetectedBrowser> detect_cookie_browsers_in(const std::optional<std::filesystem::path>& home);

/// Appends the browser when `folder` is a directory (links followed) and no
/// entry with `key` is listed yet.
void push_unique_browser(std::vector<DetectedBrowser>& browsers, const std::filesystem::path& folder,
                         std::string_view key, std::string_view label);

/// The browser key handed to yt-dlp for the choice `cookies_browser`, or none:
/// a non-blank override variable decides alone; else the trimmed choice.
/// In both, "off", "none" and "false" (any case) turn cookies off; in the
/// choice, empty or "auto" is the first detected browser, anything else the
/// trimmed text itself.
std::optional<std::string> resolve_cookies_browser_for_ytdlp(std::string_view cookies_browser);

/// Appends the script-runtime argument (when bun is ready; never remote
/// components) and the cookie arguments (when a browser is chosen) to `args`.
void append_ytdlp_extractor_args(std::vector<std::string>& args, std::string_view cookies_browser);

/// Whether `text` (a yt-dlp error or a system error) says the browser's
/// cookie store could not be read.
bool is_browser_cookie_access_error(std::string_view text);

/// The quality tiers; unknown words read as `best`.
enum class MediaDownloadQuality : uint8_t {
  best = 0,
  balanced = 1,
  small = 2,
  audio_only = 3,
};

/// "balanced", "small", "audio"/"audio_only" after trimming and folding ASCII
/// case; anything else is `best`.
MediaDownloadQuality parse_media_download_quality(std::string_view text);

/// One download job as the run reads it.
struct MediaDownloadRequest {
  /// As given, in order, not trimmed.
  std::vector<std::string> urls;
  std::filesystem::path output_dir;
  /// The option `cookies_browser` unchanged; "auto" when absent.
  std::string cookies_browser = "auto";
  /// The first link to run (a resume point); 0 when absent or unreadable.
  uint64_t start_url_index = 0;
  bool safe_filenames = false;
  bool convert_for_compatibility = false;
  MediaDownloadQuality quality = MediaDownloadQuality::best;
  /// The marker put into a new name when one is taken ("qrdl" when absent).
  std::string unique_substring = "qrdl";
};

/// Reads the `media_download` run request; fails only for another tool id or
/// a missing output folder.
util::Result<MediaDownloadRequest> to_media_download_request(const run::RunRequest& request);

/// The whole yt-dlp argument list of one link (the program not included). The
/// link comes after "--", so one that begins with "-" is never an option.
std::vector<std::string> build_ytdlp_download_args(const MediaDownloadRequest& request,
                                                   const std::filesystem::path& output_dir, std::string_view link,
                                                   bool mp3);

/// One helper call: copies of the program, the arguments and the folder.
process::ProcessRequest build_process_request(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::filesystem::path& cwd);

/// The fraction (0 to 1) of a "[download]  42.5% of ..." line, or none.
std::optional<float> parse_ytdlp_download_fraction(std::string_view line);

/// "Item K of N" of a "[download] Downloading item K of N" line, or none.
std::optional<std::string> parse_downloading_item_k_of_n(std::string_view line);

/// Replaces `label` with the file name of a "Destination:" line or the item
/// of a playlist line; other lines leave it.
void update_active_label(std::string& label, std::string_view line);

/// Whether a downloaded file is converted to MP4 for compatibility: false for
/// mp4, m4a, mp3, wav, aac, opus and flac (any case), true otherwise.
bool should_transcode_video(const std::filesystem::path& path);

/// The regular files directly inside `folder` (links not followed), in
/// listing order, or the reason the folder cannot be listed.
util::Result<std::vector<std::filesystem::path>> collect_shallow_files(const std::filesystem::path& folder);

/// Whether a failed download is worth one more try without browser cookies:
/// a cookie-store error (`is_browser_cookie_access_error`) that is about the
/// cookie store itself, so a folder that refuses writing never counts.
bool should_retry_without_cookies(std::string_view message);

/// The helper's reason for one failure in plain words, from one of yt-dlp's
/// "ERROR: ..." lines ("The file was not found on the server (HTTP 404).");
/// a line it does not know is given without its prefix and its request to
/// report the issue, after "The download failed. yt-dlp said: ".
std::string plain_ytdlp_reason(std::string_view error_line);

/// Whether a file yt-dlp left is unfinished: ".part", ".ytdl", ".temp" and
/// fragment files ("...part-Frag3").
bool is_incomplete_download(const std::filesystem::path& path);

/// The file names yt-dlp said it writes for each item of one call, in order
/// ("Downloading item K of N" starts an item; a call without such lines is
/// one item), read from "Destination" and "Merging formats into" lines.
struct YtdlpItems {
  std::vector<std::vector<std::string>> names_per_item;
  /// N of the last "item K of N" line; 0 when there was none.
  uint64_t count = 0;
  /// Feeds one line of standard output.
  void read_line(std::string_view line);
};

/// How one yt-dlp call ended; exactly one of the three flags is set.
struct YtdlpRunOutcome {
  /// Who said why a failed call failed.
  enum class Said : uint8_t {
    /// yt-dlp's words (or the system's, for a call that did not start).
    helper,
    /// Nothing: yt-dlp ended without a word.
    nothing,
    /// This program, in a plain sentence of its own (the time limit, a full
    /// disk), which is shown as it is.
    program,
  };
  std::string message;
  Said said = Said::helper;
  bool ok = false;
  bool cancelled = false;
  bool failed = false;
  /// yt-dlp's "ERROR:" lines, in order (one per failed item).
  std::vector<std::string> error_lines;
  YtdlpItems items;
};

/// How long one yt-dlp call may run before it is stopped as failed.
inline constexpr std::chrono::milliseconds kLinkTimeLimit{std::chrono::seconds(1800)};

/// Runs one yt-dlp call in `output_dir`, turning its lines (both streams)
/// into progress for link `index` of `count`, stopped by the cancel flag or
/// after `time_limit`.
YtdlpRunOutcome run_ytdlp_with_progress(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& output_dir, const run::RunContext& context,
                                        uint64_t index, uint64_t count,
                                        std::chrono::milliseconds time_limit = kLinkTimeLimit);

/// The cancelled result: the links from `resume_index` on are handed back.
run::RunResult media_download_cancelled_result(const std::filesystem::path& output_dir, uint64_t resume_index,
                                               int32_t links_finished, int32_t files_saved,
                                               const std::vector<std::string>& urls, uint64_t count);

/// Downloads every link of `request` with yt-dlp into its folder; every
/// failure is inside the result, and a run that left a link (or an item of
/// one) out is `partial`. `bytes_after` is the size of the files saved, as
/// they are on disk. Blocks the job's worker thread. The limit of one yt-dlp
/// call is `link_time_limit`.
run::RunResult run_media_download(MediaDownloadRequest request, const run::RunContext& context,
                                  std::chrono::milliseconds link_time_limit = kLinkTimeLimit);

}  // namespace tools::media_download
