#include "tools/download/media_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/helper.h"
#include "core/tool_paths.h"
#include "tools/runtime/media/ffmpeg_progress.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/disk/file_facts.h"
#include "tools/runtime/outputs/output_paths.h"
#include "tools/runtime/outputs/output_placer.h"
#include "tools/runtime/disk/write_failure.h"
#include "tools/runtime/places/workspace.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/runtime/helpers/run_helper.h"
#include "util/env.h"
#include "util/path_text.h"
#include "util/safe_files.h"
#include "util/text.h"
#include "util/user_folders.h"
#include "util/utf8.h"

namespace tools::media_download {

namespace fs = std::filesystem;

namespace {

struct KnownBrowser {
  const char* folder;
  const char* key;
  const char* label;
};

// Order matters: "auto" takes the first one found.
constexpr KnownBrowser kKnownBrowsers[] = {
    {".config/google-chrome", "chrome", "Google Chrome"},
    {".config/chromium", "chromium", "Chromium"},
    {".mozilla/firefox", "firefox", "Firefox"},
};

}  // namespace

util::Json to_json(const DetectedBrowser& browser) {
  util::Json json = util::Json::object();
  json["ytdlp_key"] = browser.ytdlp_key;
  json["label"] = browser.label;
  return json;
}

void push_unique_browser(std::vector<DetectedBrowser>& browsers, const fs::path& folder, std::string_view key,
                         std::string_view label) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  bool listed = std::any_of(browsers.begin(), browsers.end(),
                            [&](const DetectedBrowser& b) { return b.ytdlp_key == key; });
  if (listed) return;
  browsers.push_back(DetectedBrowser{std::string(key), std::string(label)});
}

std::vector<DetectedBrowser> detect_cookie_browsers_in(const std::optional<fs::path>& home) {
  std::vector<DetectedBrowser> browsers;
  if (!home) return browsers;
  for (const KnownBrowser& known : kKnownBrowsers) {
    push_unique_browser(browsers, *home / known.folder, known.key, known.label);
  }
  return browsers;
}

std::vector<DetectedBrowser> detect_cookie_browsers() { return detect_cookie_browsers_in(util::home_folder()); }

std::optional<std::string> resolve_cookies_browser_for_ytdlp(std::string_view cookies_browser) {
  // The override is read once per decision, so a variable that changes
  // meanwhile cannot give a half-old answer.
  if (auto override_value = util::env_text(kCookiesBrowserVariable)) {
    std::string chosen(util::trim(*override_value));
    if (!chosen.empty()) {
      std::string folded = util::ascii_lower(chosen);
      if (folded == "off" || folded == "none" || folded == "false") return std::nullopt;
      return chosen;
    }
  }
  std::string chosen(util::trim(cookies_browser));
  std::string folded = util::ascii_lower(chosen);
  // The option's words for "no cookies" are the variable's: no browser is
  // called "off" or "false", and yt-dlp would fail every link on one.
  if (folded == "none" || folded == "off" || folded == "false") return std::nullopt;
  if (folded.empty() || folded == "auto") {
    auto found = detect_cookie_browsers();
    if (found.empty()) return std::nullopt;
    return found.front().ytdlp_key;
  }
  return chosen;
}

void append_ytdlp_extractor_args(std::vector<std::string>& args, std::string_view cookies_browser) {
  const fs::path bundle_root = tool_paths::default_bundle_root();
  if (helper::helper_program_is_ready("bun", bundle_root)) {
    // yt-dlp starts bun itself; we only tell it where bun is. No remote
    // components: yt-dlp would fetch and run script code from the network.
    fs::path bun = tool_paths::resolve_tool_binary("bun", bundle_root);
    args.emplace_back("--js-runtimes");
    args.push_back("bun:" + bun.string());
  }
  if (auto browser = resolve_cookies_browser_for_ytdlp(cookies_browser)) {
    args.emplace_back("--cookies-from-browser");
    args.push_back(*browser);
  }
}

bool is_browser_cookie_access_error(std::string_view text) {
  const std::string folded = util::ascii_lower(text);
  auto has = [&](const char* needle) { return folded.find(needle) != std::string::npos; };
  if (has("could not copy") && has("cookie")) return true;
  return has("cookie database") || has("permission denied") || has("operation not permitted") ||
         has("database is locked");
}


MediaDownloadQuality parse_media_download_quality(std::string_view text) {
  const std::string word = util::ascii_lower(util::trim(text));
  if (word == "balanced") return MediaDownloadQuality::balanced;
  if (word == "small") return MediaDownloadQuality::small;
  if (word == "audio" || word == "audio_only") return MediaDownloadQuality::audio_only;
  return MediaDownloadQuality::best;
}

util::Result<MediaDownloadRequest> to_media_download_request(const run::RunRequest& request) {
  if (request.tool_id != "media_download") {
    return util::Error{0, util::format_text("Unsupported media download tool '{}'.", request.tool_id)};
  }
  if (!request.output_dir) return util::Error{0, "Choose where to save the new files."};

  MediaDownloadRequest built;
  built.urls = request.urls;
  built.output_dir = *request.output_dir;
  if (const std::string* index = request.option("start_url_index")) {
    // Only digits with an optional "+": "-0" is as malformed as "-1".
    if (!index->empty() && (*index)[0] != '-') built.start_url_index = util::parse_u64(*index).value_or(0);
  }
  built.quality = parse_media_download_quality(request.preset.value_or("best"));
  if (const std::string* value = request.option("safe_filenames")) built.safe_filenames = *value == "true";
  if (const std::string* value = request.option("convert_for_compatibility")) {
    built.convert_for_compatibility = *value == "true";
  }
  if (const std::string* value = request.option("cookies_browser")) built.cookies_browser = *value;
  if (const std::string* value = request.option("unique_substring")) built.unique_substring = *value;
  return built;
}

namespace {

// yt-dlp reads "%" in its output template as a field; a folder of the user's
// that holds one must reach it literally.
std::string template_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::vector<std::string> build_ytdlp_download_args(const MediaDownloadRequest& request, const fs::path& output_dir,
                                                   std::string_view link, bool mp3) {
  std::vector<std::string> args;
  append_ytdlp_extractor_args(args, request.cookies_browser);

  const fs::path ffmpeg = tool_paths::resolve_tool_binary("ffmpeg", tool_paths::default_bundle_root());
  std::error_code ec;
  if (ffmpeg.is_absolute() && fs::is_regular_file(ffmpeg, ec)) {
    args.emplace_back("--ffmpeg-location");
    args.push_back(ffmpeg.parent_path().native());
  }
  args.insert(args.end(), {"--no-warnings", "--ignore-errors", "--newline"});
  args.emplace_back("-o");
  // The folder's own bytes: a name that is not valid UTF-8 must still name it.
  args.push_back(template_literal(output_dir.native()) + "/%(title).200B [%(id)s].%(ext)s");

  switch (request.quality) {
    case MediaDownloadQuality::best:
      args.insert(args.end(), {"-f", "bv*+ba/bestvideo*+bestaudio/best", "--merge-output-format", "mkv"});
      break;
    case MediaDownloadQuality::balanced:
      args.insert(args.end(), {"-f", "bv*[height<=720]+ba/best[height<=720]/best", "--merge-output-format", "mkv"});
      break;
    case MediaDownloadQuality::small:
      args.insert(args.end(), {"-f", "bv*[height<=480]+ba/worstvideo+worstaudio/worst", "--merge-output-format", "mkv"});
      break;
    case MediaDownloadQuality::audio_only:
      if (mp3) {
        args.insert(args.end(), {"-x", "--audio-format", "mp3", "--audio-quality", "2"});
      } else {
        args.insert(args.end(), {"-x", "--audio-format", "best"});
      }
      break;
  }
  args.emplace_back("--");
  args.emplace_back(link);
  return args;
}

process::ProcessRequest build_process_request(const fs::path& program, const std::vector<std::string>& args,
                                              const fs::path& cwd) {
  process::ProcessRequest request(program);
  request.args = args;
  request.cwd = cwd;
  return request;
}

std::optional<float> parse_ytdlp_download_fraction(std::string_view line) {
  if (line.find("[download]") == std::string_view::npos) return std::nullopt;
  const size_t percent = line.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  std::string_view before = util::trim(line.substr(0, percent));
  const size_t blank = before.find_last_of(" \t");
  std::string_view word = blank == std::string_view::npos ? before : before.substr(blank + 1);
  const std::optional<double> value = util::parse_decimal(word);
  if (!value) return std::nullopt;
  return static_cast<float>(std::clamp(*value / 100.0, 0.0, 1.0));
}

namespace {

// An unsigned 32-bit number with an optional leading "+", nothing else.
std::optional<uint32_t> item_number(std::string_view text) {
  if (!text.empty() && text[0] == '-') return std::nullopt;
  return util::parse_u32(text);
}

}  // namespace

std::optional<std::string> parse_downloading_item_k_of_n(std::string_view line) {
  if (line.find("[download]") == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kPhrase = "Downloading item ";
  const size_t phrase = line.find(kPhrase);
  if (phrase == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(phrase + kPhrase.size());
  const size_t of = rest.find(" of ");
  if (of == std::string_view::npos) return std::nullopt;
  std::string_view count = rest.substr(of + 4);
  size_t digits = 0;
  while (digits < count.size() && count[digits] >= '0' && count[digits] <= '9') ++digits;
  const auto k = item_number(util::trim(rest.substr(0, of)));
  const auto n = item_number(count.substr(0, digits));
  if (!k || !n || *k == 0 || *n == 0) return std::nullopt;
  return util::format_text("Item {} of {}", *k, *n);
}

void update_active_label(std::string& label, std::string_view line) {
  size_t at = line.find("Destination:");
  if (at == std::string_view::npos) at = line.find("destination:");
  if (at != std::string_view::npos) {
    std::string_view target = util::trim(line.substr(at + std::string_view("Destination:").size()));
    if (target.size() >= 2 && target.front() == '"' && target.back() == '"') {
      target = target.substr(1, target.size() - 2);
    }
    if (auto name = util::path_file_name(fs::path(std::string(target))); name && util::is_valid_utf8(*name)) {
      label = *name;
    }
    return;
  }
  if (auto item = parse_downloading_item_k_of_n(line)) label = *item;
}

bool should_transcode_video(const fs::path& path) {
  const auto extension = util::path_extension(path);
  if (!extension || !util::is_valid_utf8(*extension)) return true;
  const std::string folded = util::ascii_lower(*extension);
  for (const char* kept : {"mp4", "m4a", "mp3", "wav", "aac", "opus", "flac"}) {
    if (folded == kept) return false;
  }
  return true;
}

util::Result<std::vector<fs::path>> collect_shallow_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const auto failed = [&folder](const std::error_code& error) {
    return util::Error{error.value(), util::format_text("Could not read the output folder '{}': {}",
                                                        util::path_to_text(folder),
                                                        util::system_error_text(error.value()))};
  };
  if (ec) return failed(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failed(ec);
    std::error_code status_ec;
    if (it->symlink_status(status_ec).type() == fs::file_type::regular) files.push_back(it->path());
  }
  if (ec) return failed(ec);
  return files;
}

bool should_retry_without_cookies(std::string_view message) {
  if (!is_browser_cookie_access_error(message)) return false;
  // "permission denied" alone may be the output folder refusing a write;
  // only a failure that names the cookie store is one that fewer cookies mend.
  const std::string folded = util::ascii_lower(message);
  return folded.find("cookie") != std::string::npos || folded.find("database is locked") != std::string::npos;
}

namespace {

constexpr const char* kDownloadFailed = "The download failed.";
constexpr const char* kHelperSaid = "The download failed. yt-dlp said: {}";
constexpr const char* kNothingSaved = "Nothing was saved from this link.";
constexpr const char* kTimedOut = "Download timed out.";

}  // namespace

std::string plain_ytdlp_reason(std::string_view error_line) {
  std::string_view text = util::trim(error_line);
  if (text.starts_with("ERROR:")) text = util::trim(text.substr(6));
  const std::string folded = util::ascii_lower(text);
  struct Known {
    std::string_view needle;
    std::string_view reason;
  };
  static constexpr Known kKnown[] = {
      {"http error 404", "The file was not found on the server (HTTP 404)."},
      {"http error 410", "The file is no longer on the server (HTTP 410)."},
      {"http error 403", "The server refused access to the file (HTTP 403)."},
      {"http error 401", "The server asks for a sign-in (HTTP 401)."},
      {"http error 429", "The server is refusing requests for now; try again later (HTTP 429)."},
      {"unsupported url", "This link does not lead to anything that can be downloaded."},
      {"cookie database", "Quarrendel could not read sign-in information from your browser."},
      {"timed out", "The server took too long to answer."},
      {"connection refused", "The server could not be reached."},
      {"name or service not known", "The server could not be reached."},
      {"failed to resolve", "The server could not be reached."},
      {"incompleteread", "The download broke off before the file was complete."},
      {"did not get any data blocks", "The download broke off before the file was complete."},
      {"bytes, expected", "The download broke off before the file was complete."},
  };
  for (const Known& known : kKnown) {
    if (folded.find(known.needle) != std::string::npos) return std::string(known.reason);
  }
  const std::string_view prefix = "http error ";
  if (const auto at = folded.find(prefix); at != std::string::npos) {
    std::string code;
    for (std::size_t i = at + prefix.size(); i < folded.size() && folded[i] >= '0' && folded[i] <= '9'; ++i) {
      code += folded[i];
    }
    if (!code.empty()) return util::format_text("The server answered with an error (HTTP {}).", code);
  }
  // yt-dlp asks to report every unexpected error; that is not for the user.
  if (const auto tail = text.find("; please report this issue"); tail != std::string_view::npos) {
    text = text.substr(0, tail);
  }
  std::string reason(util::trim(text));
  if (reason.empty()) return kDownloadFailed;
  if (reason.back() != '.') reason += '.';
  // The helper's own words only after a sentence of ours.
  return util::format_text(kHelperSaid, reason);
}

bool is_incomplete_download(const fs::path& path) {
  const std::string name = util::path_file_name(path).value_or("");
  return name.ends_with(".part") || name.ends_with(".ytdl") || name.ends_with(".temp") ||
         name.find(".part-Frag") != std::string::npos || name.find(".temp.") != std::string::npos;
}

void YtdlpItems::read_line(std::string_view line) {
  if (line.find("[download]") != std::string_view::npos && parse_downloading_item_k_of_n(line)) {
    names_per_item.emplace_back();
    const auto of = line.rfind(" of ");
    count = util::parse_u64(util::trim(line.substr(of + 4))).value_or(count);
    return;
  }
  std::string_view target;
  for (std::string_view marker : {"Destination:", "Merging formats into"}) {
    if (const auto at = line.find(marker); at != std::string_view::npos) {
      target = util::trim(line.substr(at + marker.size()));
      break;
    }
  }
  if (target.size() >= 2 && target.front() == '"' && target.back() == '"') target = target.substr(1, target.size() - 2);
  if (target.empty()) return;
  if (names_per_item.empty()) names_per_item.emplace_back();
  names_per_item.back().push_back(util::path_file_name(fs::path(std::string(target))).value_or(""));
}

YtdlpRunOutcome run_ytdlp_with_progress(const fs::path& program, const std::vector<std::string>& args,
                                        const fs::path& output_dir, const run::RunContext& context, uint64_t index,
                                        uint64_t count, std::chrono::milliseconds time_limit) {
  const process::ProcessRequest request = build_process_request(program, args, output_dir);
  std::string label;
  const double m = static_cast<double>(std::max<uint64_t>(count, 1));
  // yt-dlp prints progress and "Destination" lines on standard output and its
  // errors on standard error; both feed the label and the progress.
  const process::LineHook hook = [&](const std::string& line) {
    update_active_label(label, line);
    const auto fraction = parse_ytdlp_download_fraction(line);
    if (!fraction) return;
    const double overall = std::clamp(static_cast<double>(index) / m + *fraction / m, 0.05, 0.99);
    job::JobProgress progress;
    progress.message = label.empty() ? util::format_text("Link {} of {}", index + 1, count) : label;
    progress.progress = static_cast<float>(overall);
    progress.current_file = label;
    progress.completed_files = static_cast<uint32_t>(index);
    progress.total_files = static_cast<uint32_t>(count);
    progress.current_file_progress = *fraction;
    context.report(std::move(progress));
  };
  // Items and their file names are read from standard output alone, so their
  // order never depends on how the two streams interleave.
  YtdlpItems items;
  const process::LineHook on_stdout = [&](const std::string& line) {
    items.read_line(line);
    hook(line);
  };
  auto run = process::run_process_stream_both(request, on_stdout, hook, context.cancel, time_limit);

  YtdlpRunOutcome outcome;
  outcome.items = std::move(items);
  if (run.ok()) {
    for (std::string_view line : util::split(run->stderr, '\n')) {
      if (util::trim(line).starts_with("ERROR:")) outcome.error_lines.emplace_back(util::trim(line));
    }
  }
  if (run.ok() && run->timed_out) {
    outcome.failed = true;
    outcome.message = kTimedOut;
    outcome.said = YtdlpRunOutcome::Said::program;
  } else if (!run.ok()) {
    outcome.failed = true;
    outcome.message = run::start_failure_sentence("yt-dlp", request.program, run.error());
  } else if (run->cancelled) {
    outcome.cancelled = true;
  } else if (write_failure::helper_found_no_room(run->stderr, run->signal)) {
    outcome.failed = true;
    outcome.message = write_failure::kDiskFullMessage;
    outcome.said = YtdlpRunOutcome::Said::program;
  } else if (run->code && *run->code == 0) {
    outcome.ok = true;
  } else {
    outcome.failed = true;
    outcome.message = std::string(util::trim(run->stderr));
    if (outcome.message.empty()) {
      outcome.message = "yt-dlp failed.";
      outcome.said = YtdlpRunOutcome::Said::nothing;
    }
  }
  return outcome;
}

run::RunResult media_download_cancelled_result(const fs::path& output_dir, uint64_t resume_index,
                                               int32_t links_finished, int32_t files_saved,
                                               const std::vector<std::string>& urls, uint64_t count) {
  run::RunResult result = run::cancelled_result(
      links_finished == 0 ? std::string("No new download was finished.")
                          : util::format_text("You stopped after {} of {} links finished.", links_finished, count));
  result.output_path = util::path_to_text(output_dir);
  result.output_root = result.output_path;
  result.output_count = files_saved;
  for (uint64_t i = resume_index; i < urls.size(); ++i) result.pending_urls.push_back(urls[i]);
  result.resume_url_index = static_cast<int32_t>(std::min<uint64_t>(resume_index, INT32_MAX));
  return result;
}

namespace {

constexpr const char* kRenameFailed = "Could not rename a downloaded file to use simpler characters.";
constexpr const char* kRetryNotice =
    "Quarrendel could not read sign-in information from your browser, so it continued without browser access. "
    "Some sites may ask you to sign in again or may not allow every download.";

/// Names for a file whose wanted name is taken: the wanted stem, the marker,
/// the run's stamp and, after the first try, a counter; never an existing
/// name. The caller still takes the name without replacing (a name can be
/// taken in between).
class FreeNames {
 public:
  FreeNames(std::string_view unique_substring)
      : marker_(output_paths::sanitize_unique_substring(unique_substring)),
        stamp_(output_paths::conflict_timestamp()) {}

  /// The `n`th name to try for `wanted` (0: `wanted` itself).
  fs::path candidate(const fs::path& wanted, uint64_t n) const {
    if (n == 0) return wanted;
    const std::string stem = util::path_file_stem(wanted).value_or("download");
    const auto extension = util::path_extension(wanted);
    std::string name = stem;
    if (!marker_.empty()) name += "-" + marker_;
    name += "-" + stamp_;
    if (n >= 2) name += "-" + util::to_text(static_cast<unsigned long long>(n));
    if (extension) name += "." + *extension;
    return wanted.parent_path() / name;
  }

 private:
  std::string marker_;
  std::string stamp_;
};

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

/// The conversion of one new file; answers the file that is kept.
fs::path maybe_convert_for_compatibility(const fs::path& file, const MediaDownloadRequest& request,
                                         batch::OutputPlacer& placer, const run::RunContext& context) {
  if (!run::find_helper("ffmpeg", context.cancel)) return file;
  const auto parent = util::path_parent(file);
  const auto stem = util::path_file_stem(file);
  if (!parent || !stem || !util::is_valid_utf8(*stem)) return file;

  const bool audio = request.quality == MediaDownloadQuality::audio_only;
  if (!audio && !should_transcode_video(file)) return file;
  // The copy takes the download's place only holding what the download
  // holds, for as long: what ffprobe cannot read stays as it came.
  const media_check::ProbeAnswer source = media_check::probe_media(file, context.cancel);
  if (source.kind != media_check::ProbeAnswer::Kind::ok) return file;
  const media_check::MediaFacts& facts = source.facts;
  const media_check::Promise promise{
      .video = !audio && facts.has_video,
      .audio = facts.has_audio,
      .seconds = facts.seconds,
      .tolerance_seconds = media_check::length_tolerance({facts.frame_seconds}),
      .input_shows = facts.seconds,
  };
  if (!promise.video && !promise.audio) return file;
  const fs::path wanted = *parent / (*stem + (audio ? "_compatible.mp3" : "_compatible.mp4"));
  // An empty file at the first free name, so that what ffmpeg writes there
  // can only replace our own placeholder.
  auto reserved = placer.reserve(wanted);
  if (!reserved.ok()) return file;
  const fs::path target = reserved.value();

  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-i", process::path_argument(file)};
  if (audio) {
    args.insert(args.end(), {"-c:a", "libmp3lame", "-q:a", "4"});
  } else {
    args.insert(args.end(),
                {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"});
  }
  args.push_back(process::path_argument(target));
  const run::HelperRunOutcome converted = run::run_helper_within(
      "ffmpeg", std::move(args), context.cancel, ffmpeg_progress::encode_time_limit(facts.seconds));
  // A copy cut short (ffmpeg ends with status 0 when the disk fills up under
  // it, which the runner answers as a failure) must not take the download's
  // place, nor one that its check finds short of what the download holds.
  if (converted.is_ok() && media_check::check_written(target, promise, context.cancel).is_ok()) {
    remove_quietly(file);
    return target;
  }
  // A failed or stopped conversion leaves only the download.
  remove_quietly(target);
  return file;
}

/// The plain name of `file` ("Ünïcode clip!.mkv" → "_n_code_clip_.mkv"): the
/// file ends up under it, or under a free name beside it when it is taken.
util::Result<fs::path> give_plain_name(const fs::path& file, batch::OutputPlacer& placer) {
  const auto parent = util::path_parent(file);
  const auto name = util::path_file_name(file);
  if (!parent || !name || !util::is_valid_utf8(*name)) return util::Error{0, kRenameFailed};

  auto stem = util::path_file_stem(file);
  std::string plain_stem;
  if (!stem || !util::is_valid_utf8(*stem)) {
    plain_stem = "download";
  } else {
    for (size_t i = 0; i < stem->size();) {
      const unsigned char c = static_cast<unsigned char>((*stem)[i]);
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
      plain_stem += kept ? static_cast<char>(c) : '_';
      // One "_" for a whole character, however many bytes it takes.
      size_t width = 1;
      if (c >= 0xF0) width = 4;
      else if (c >= 0xE0) width = 3;
      else if (c >= 0xC0) width = 2;
      i += width;
    }
  }
  const auto extension = util::path_extension(file);
  const fs::path wanted = *parent / (extension ? plain_stem + "." + *extension : plain_stem);
  if (util::path_equal(wanted, file)) return file;
  auto moved = placer.place(file, wanted);
  if (!moved.ok()) return util::Error{0, kRenameFailed};
  return moved.value();
}

/// The reason of failure `k` of a call (its k-th "ERROR:" line, else its
/// last one, else the call's own message) in plain words.
std::string failure_reason(const YtdlpRunOutcome& outcome, std::size_t k) {
  const auto& lines = outcome.error_lines;
  if (!lines.empty()) return plain_ytdlp_reason(lines[std::min(k, lines.size() - 1)]);
  if (outcome.ok) return kNothingSaved;
  // Our own sentences (a time limit, a full disk) are already plain; anything
  // else is the helper's or the system's text and follows one of ours.
  const std::string_view message = util::trim(outcome.message);
  if (message.empty() || outcome.said == YtdlpRunOutcome::Said::nothing) return kDownloadFailed;
  if (outcome.said == YtdlpRunOutcome::Said::program) return std::string(message);
  return util::format_text(kHelperSaid, message);
}

/// A link (or one item of it) that was not saved, with its reason.
struct FailedLink {
  std::string name;
  std::string reason;
};

/// "<link> (item K of N)" with its reason for each item of a failed call
/// that left no finished file, the reasons taken in order.
std::vector<FailedLink> failed_items(std::string_view link, const YtdlpRunOutcome& outcome,
                                     const std::vector<fs::path>& finished) {
  std::vector<FailedLink> out;
  const auto& items = outcome.items.names_per_item;
  const uint64_t count = std::max<uint64_t>(outcome.items.count, items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    const bool kept = std::any_of(items[k].begin(), items[k].end(), [&](const std::string& name) {
      return std::any_of(finished.begin(), finished.end(),
                         [&](const fs::path& file) { return util::path_file_name(file) == name; });
    });
    if (kept) continue;
    out.push_back({util::format_text("{} (item {} of {})", link, k + 1, count), failure_reason(outcome, out.size())});
  }
  // The failure came after every item or outside them (a conversion step).
  if (out.empty()) out.push_back({std::string(link), failure_reason(outcome, 0)});
  return out;
}

bool is_auto_choice(std::string_view cookies_browser) {
  const std::string folded = util::ascii_lower(util::trim(cookies_browser));
  return folded.empty() || folded == "auto";
}

/// Why nothing can be saved in `folder` (made when missing); nothing when it
/// can.
std::optional<std::string> output_folder_refusal(const fs::path& folder) {
  const std::string folder_text = util::path_to_text(folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return util::format_text("Could not create the output folder '{}': {}", folder_text,
                             util::system_error_text(ec.value()));
  }
  // yt-dlp words a refused write like an unreadable cookie store; saying so
  // here is clearer and never tries the links again without cookies.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return util::format_text("Quarrendel cannot save files in '{}': {}", folder_text, util::system_error_text(errno));
  }
  return std::nullopt;
}

void report_link_start(const run::RunContext& context, uint64_t i, uint64_t n, const std::string& link) {
  job::JobProgress start;
  start.message = util::format_text("Link {} of {}", i + 1, n);
  start.progress = static_cast<float>(std::max(static_cast<double>(i) / static_cast<double>(n), 0.05));
  start.completed_files = static_cast<uint32_t>(i);
  start.total_files = static_cast<uint32_t>(n);
  start.current_file = link;
  start.current_file_progress = 0.0f;
  context.report(std::move(start));
}

/// The files yt-dlp finished in `work`: what it finished is kept even when
/// other items of the link failed; unfinished pieces go with the workspace.
util::Result<std::vector<fs::path>> finished_files(const fs::path& work) {
  auto listed = collect_shallow_files(work);
  if (!listed.ok()) return listed.error();
  std::vector<fs::path> files;
  for (fs::path& file : listed.value()) {
    if (!is_incomplete_download(file)) files.push_back(std::move(file));
  }
  return files;
}

/// The links of one run, taken one after the other, and what they came to.
class DownloadRun {
 public:
  DownloadRun(const MediaDownloadRequest& request, const run::RunContext& context, fs::path ytdlp,
              std::chrono::milliseconds link_time_limit)
      : request_(request),
        context_(context),
        ytdlp_(std::move(ytdlp)),
        link_time_limit_(link_time_limit),
        mp3_(request.quality == MediaDownloadQuality::audio_only && request.convert_for_compatibility),
        names_(request.unique_substring),
        // Downloads, compatibility copies and plain names never replace a
        // file: a taken name gives the next of the tool's free names.
        placer_({}, {.conflict_name = [this](const fs::path& wanted, uint64_t n) {
                       return names_.candidate(wanted, n);
                     },
                     .cancel = context.cancel}) {}
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  /// Downloads link `i` into a fresh workspace and keeps what it finished;
  /// answers the run's early end (a cancel, a file that could not be kept).
  std::optional<run::RunResult> take_link(uint64_t i, const std::string& link) {
    // yt-dlp writes into a fresh folder of ours: it then cannot take an
    // existing file for its own download (and, for audio, delete it after
    // extracting the sound), and what it leaves there is exactly this link's.
    // Absolute, because yt-dlp runs inside it and reads the template from there.
    auto workspace = workspace::Workspace::make(request_.output_dir, "", ".quarrendel-download-");
    if (!workspace.ok()) {
      return stopped_at(i, util::format_text("Quarrendel cannot save files in '{}': {}", folder_text(),
                                             workspace.error().message));
    }
    const fs::path& work = workspace.value().folder();
    const YtdlpRunOutcome outcome = download(work, i, link);
    auto new_files = finished_files(work);
    if (!new_files.ok()) return stopped_at(i, new_files.error().message);

    if (outcome.cancelled) return cancelled_at(i);
    ++links_tried_;
    if (new_files->empty()) {
      failed_links_.push_back({link, failure_reason(outcome, 0)});
      return std::nullopt;
    }
    if (outcome.failed) {
      for (FailedLink& item : failed_items(link, outcome, *new_files)) failed_links_.push_back(std::move(item));
    }
    for (const fs::path& downloaded : *new_files) {
      if (auto ended = keep_file(downloaded, i)) return ended;
    }
    ++links_finished_;
    return std::nullopt;
  }

  run::RunResult cancelled_at(uint64_t i) const {
    run::RunResult result = media_download_cancelled_result(request_.output_dir, i, links_finished_, files_saved_,
                                                            request_.urls, request_.urls.size());
    result.bytes_after = bytes_saved_;
    return result;
  }

  /// The answer when link `i` could not be kept and the run ends there: a
  /// failure while nothing was saved, else the files saved so far, named, in
  /// a partial result, with that link failed and the rest pending.
  run::RunResult stopped_at(uint64_t i, std::string sentence) {
    if (files_saved_ == 0) return run::failure_result(std::move(sentence));
    failed_links_.push_back({request_.urls[i], sentence});
    stopped_ = true;
    run::RunResult result = std::move(*this).result();
    result.message = sentence + "\n\n" + result.message;
    result.summary = result.message;
    for (uint64_t k = i + 1; k < request_.urls.size(); ++k) result.pending_urls.push_back(request_.urls[k]);
    return result;
  }

  /// The answer once the links ran: a failure when nothing was saved.
  run::RunResult result() && {
    std::vector<std::string> failed_names;
    std::vector<std::string> failed_reasons;
    std::vector<std::string> failed_lines;
    for (FailedLink& failed : failed_links_) {
      failed_lines.push_back(failed.name + ": " + failed.reason);
      failed_names.push_back(std::move(failed.name));
      failed_reasons.push_back(std::move(failed.reason));
    }
    if (links_finished_ == 0 && files_saved_ == 0 && !stopped_) {
      run::RunResult failed = run::failure_result(
          "None of the links could be downloaded. Check your links and try again.\n\n" +
          util::join(failed_lines, "\n"));
      failed.summary = failed.message;
      failed.skipped_file_names = std::move(failed_names);
      failed.skipped_reasons = std::move(failed_reasons);
      return failed;
    }
    run::RunResult result;
    result.ok = true;
    result.message = util::format_text("Finished {} link(s) and saved {} file(s) in '{}'.", links_finished_,
                                       files_saved_, folder_text());
    if (!retry_notice_.empty()) result.message += "\n\n" + retry_notice_;
    result.summary = result.message;
    result.output_path = folder_text();
    result.output_root = folder_text();
    result.output_count = files_saved_;
    result.bytes_after = bytes_saved_;
    result.files_discovered = links_tried_;
    result.file_names = std::move(saved_names_);
    // A link (or an item of one) that was left out makes this no complete
    // result, as in every batch.
    result.partial = !failed_names.empty();
    result.skipped_file_names = std::move(failed_names);
    result.skipped_reasons = std::move(failed_reasons);
    return result;
  }

 private:
  std::string folder_text() const { return util::path_to_text(request_.output_dir); }

  /// One yt-dlp call for the link; with the browser chosen automatically, a
  /// second one without cookies when they could not be read.
  YtdlpRunOutcome download(const fs::path& work, uint64_t i, const std::string& link) {
    const uint64_t n = request_.urls.size();
    YtdlpRunOutcome outcome = run_ytdlp_with_progress(ytdlp_, build_ytdlp_download_args(request_, work, link, mp3_),
                                                      work, context_, i, n, link_time_limit_);
    if (outcome.failed && is_auto_choice(request_.cookies_browser) && should_retry_without_cookies(outcome.message)) {
      MediaDownloadRequest without = request_;
      without.cookies_browser = "none";
      outcome = run_ytdlp_with_progress(ytdlp_, build_ytdlp_download_args(without, work, link, mp3_), work, context_,
                                        i, n, link_time_limit_);
      if (outcome.ok) retry_notice_ = kRetryNotice;
    }
    return outcome;
  }

  /// Moves a finished file into the output folder, then gives it its
  /// compatible copy and plain name as asked.
  std::optional<run::RunResult> keep_file(const fs::path& downloaded, uint64_t i) {
    if (context_.cancelled()) return cancelled_at(i);
    auto placed = placer_.place(downloaded, request_.output_dir / downloaded.filename());
    if (!placed.ok()) {
      return stopped_at(i, util::format_text("Could not move a downloaded file into '{}': {}", folder_text(),
                                             placed.error().message));
    }
    fs::path kept = placed.value();
    if (request_.convert_for_compatibility) {
      kept = maybe_convert_for_compatibility(kept, request_, placer_, context_);
      // A conversion stopped by the cancel must not let the run end as a success.
      if (context_.cancelled()) return cancelled_at(i);
    }
    if (request_.safe_filenames) {
      auto renamed = give_plain_name(kept, placer_);
      if (!renamed.ok()) {
        // The file is saved under its first name: it counts, and the run ends.
        note_saved(kept);
        return stopped_at(i, renamed.error().message);
      }
      kept = renamed.value();
    }
    note_saved(kept);
    return std::nullopt;
  }

  void note_saved(const fs::path& kept) {
    saved_names_.push_back(util::path_file_name(kept).value_or(""));
    bytes_saved_ += file_facts::size_or_zero(kept);
    ++files_saved_;
  }

  const MediaDownloadRequest& request_;
  const run::RunContext& context_;
  const fs::path ytdlp_;
  const std::chrono::milliseconds link_time_limit_;
  const bool mp3_;
  const FreeNames names_;
  batch::OutputPlacer placer_;
  int32_t links_finished_ = 0;
  int32_t files_saved_ = 0;
  int32_t links_tried_ = 0;
  // A link's files could not be kept, and the run ended there.
  bool stopped_ = false;
  // The sizes of the files saved, as they are on disk under their last names.
  int64_t bytes_saved_ = 0;
  // Each failed link (or "<link> (item K of N)") with its reason.
  std::vector<FailedLink> failed_links_;
  std::vector<std::string> saved_names_;
  std::string retry_notice_;
};

}  // namespace

run::RunResult run_media_download(MediaDownloadRequest request, const run::RunContext& context,
                                  std::chrono::milliseconds link_time_limit) {
  if (request.urls.empty()) return run::failure_result("Add at least one URL to download.");
  if (request.output_dir.empty()) return run::failure_result("Choose where to save the new files.");
  if (std::optional<std::string> refused = output_folder_refusal(request.output_dir)) {
    return run::failure_result(*refused);
  }
  const fs::path bundle_root = tool_paths::default_bundle_root();
  if (!helper::helper_program_is_ready("yt-dlp", bundle_root)) {
    return run::failure_result("Helper 'yt-dlp' is not ready. Run setup from Settings first.");
  }
  DownloadRun links(request, context, tool_paths::resolve_tool_binary("yt-dlp", bundle_root), link_time_limit);
  const uint64_t n = request.urls.size();
  for (uint64_t i = std::min<uint64_t>(request.start_url_index, n - 1); i < n; ++i) {
    if (context.cancelled()) return links.cancelled_at(i);
    const std::string link(util::trim(request.urls[i]));
    if (link.empty()) continue;
    report_link_start(context, i, n, link);
    if (auto ended = links.take_link(i, link)) return std::move(*ended);
  }
  return std::move(links).result();
}

}  // namespace tools::media_download

namespace tools::run {

ToolRow media_download_row() {
  // Dry runs go through the generic media planner (an empty plan hook).
  return ToolRow{"media_download", {},
                 run_hook(media_download::to_media_download_request,
                          [](const media_download::MediaDownloadRequest& request, const RunContext& context) {
                            return media_download::run_media_download(request, context);
                          })};
}

}  // namespace tools::run
