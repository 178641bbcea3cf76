#pragma once
/// The video test kit: tiny clips made with the real ffmpeg once per test
/// process, a small picture and a captions file, an ffprobe reader for
/// checking outputs, and a helper folder for QUARRENDEL_TOOLS_DIR whose
/// stand-in scripts fail, hang or log their arguments in front of the real
/// ffmpeg.
///
/// Usable from any test executable that links the core (process runner) and
/// test_support.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "ordinary_user.h"
#include "test_support.h"
#include "util/json.h"
#include "util/text.h"

namespace video_fixtures {

namespace fs = std::filesystem;

/// The clips' frame sizes; the wide clip has another size so a scale or a
/// mix-up shows.
inline constexpr int kClipWidth = 160;
inline constexpr int kClipHeight = 120;
inline constexpr int kWideWidth = 192;
inline constexpr int kWideHeight = 108;

/// Runs ffmpeg (the system's) with `args` after "-y -v error"; a failure fails
/// the calling test with ffmpeg's own words.
inline bool run_ffmpeg(const std::vector<std::string>& args) {
  process::ProcessRequest request("/usr/bin/ffmpeg");
  request.arg("-y").arg("-v").arg("error");
  for (const std::string& a : args) request.arg(a);
  auto out = process::run_process_capture(request);
  EXPECT_TRUE(out.ok() && out->code == 0) << "ffmpeg: " << (out.ok() ? out->stderr : out.error().message);
  return out.ok() && out->code == 0;
}

/// A test picture of `width` x `height` lasting `seconds` at 10 frames per
/// second, H.264 in MP4 (or whatever `path`'s extension names), with a sine
/// tone when `with_sound`.
inline bool make_clip(const fs::path& path, int width, int height, bool with_sound, double seconds = 1.0) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string length = util::number_text(seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":d=" + length + ":rate=10"};
  if (with_sound) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=" + length});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (with_sound) args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k", "-shortest"});
  args.push_back(path.string());
  return run_ffmpeg(args);
}

/// The clips, made once per test process in a folder removed at exit. Tests
/// copy what they need and never change these.
struct Clips {
  test_support::ScopedTempDir dir;
  /// 1 s, 160x120, H.264 and AAC, MP4.
  fs::path with_sound = dir.path() / "with-sound.mp4";
  /// 1 s, 192x108, H.264 only, Matroska.
  fs::path silent = dir.path() / "silent.mkv";
  /// The first half of `with_sound`: its index is missing, ffmpeg cannot read it.
  fs::path damaged = dir.path() / "damaged.mp4";
  /// A 32x32 red PNG.
  fs::path picture = dir.path() / "picture.png";
  /// Two captions over the first second.
  fs::path captions = dir.path() / "captions.srt";

  Clips() {
    make_clip(with_sound, kClipWidth, kClipHeight, true);
    make_clip(silent, kWideWidth, kWideHeight, false);
    const std::string bytes = test_support::read_file(with_sound);
    test_support::write_file(damaged, bytes.substr(0, bytes.size() / 2));
    run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", picture.string()});
    test_support::write_file(captions,
                             "1\n00:00:00,000 --> 00:00:00,500\nFirst line\n\n"
                             "2\n00:00:00,500 --> 00:00:01,000\nSecond line\n");
  }
};

inline const Clips& clips() {
  static const Clips made;
  return made;
}

/// Copies a fixture where a test wants it (`test_support::copy_to`).
using test_support::copy_to;

/// One stream of a probed file.
struct ProbedStream {
  std::string type;   ///< "video", "audio", "subtitle", ...
  std::string codec;  ///< ffprobe's codec name: "h264", "aac", "prores", ...
  int width = 0;      ///< video only
  int height = 0;     ///< video only
  std::string pixel_format;
  std::string profile;  ///< ffprobe's profile name ("HQ" for ProRes 3, "High"), empty when none
  double duration = 0;  ///< the stream's own length, 0 when it tells none
};

/// What ffprobe says of a file; `ok` false when it could not read it.
struct Probe {
  bool ok = false;
  std::string format;  ///< ffprobe's format name, such as "mov,mp4,m4a,3gp,3g2,mj2"
  std::string brand;   ///< the ISO/QuickTime major brand ("isom", "qt  ", "M4A "), empty for others
  double duration = 0;
  std::vector<ProbedStream> streams;
  /// Where each chapter ends, in order.
  std::vector<double> chapter_ends;

  /// The first stream of `type`, or none.
  std::optional<ProbedStream> first(const std::string& type) const {
    for (const ProbedStream& s : streams) {
      if (s.type == type) return s;
    }
    return std::nullopt;
  }
};

/// Reads `path` with the system's ffprobe.
inline Probe probe(const fs::path& path) {
  auto out = process::run_process_capture(process::ProcessRequest("/usr/bin/ffprobe")
                                              .arg("-v").arg("error")
                                              .arg("-show_entries")
                                              .arg("format=format_name,duration:format_tags=major_brand:stream=codec_type,codec_name,"
                                                   "width,height,pix_fmt,profile,duration:chapter=end_time")
                                              .arg("-of").arg("json")
                                              .arg_path(path));
  Probe probe;
  if (!out.ok() || out->code != 0) return probe;
  const util::Json json = util::Json::parse(out->stdout, nullptr, false);
  if (json.is_discarded()) return probe;
  probe.ok = true;
  const util::Json format = json.value("format", util::Json::object());
  probe.format = format.value("format_name", "");
  probe.duration = std::strtod(format.value("duration", "0").c_str(), nullptr);
  probe.brand = format.value("tags", util::Json::object()).value("major_brand", "");
  for (const util::Json& s : json.value("streams", util::Json::array())) {
    ProbedStream stream;
    stream.type = s.value("codec_type", "");
    stream.codec = s.value("codec_name", "");
    stream.width = s.value("width", 0);
    stream.height = s.value("height", 0);
    stream.pixel_format = s.value("pix_fmt", "");
    stream.profile = s.value("profile", "");
    stream.duration = std::strtod(s.value("duration", "0").c_str(), nullptr);
    probe.streams.push_back(stream);
  }
  for (const util::Json& chapter : json.value("chapters", util::Json::array())) {
    probe.chapter_ends.push_back(std::strtod(chapter.value("end_time", "0").c_str(), nullptr));
  }
  return probe;
}

/// Waits until `path` exists, checking every 20 ms for at most `limit`;
/// answers whether it appeared. For stand-ins that mark their start.
inline bool wait_for_file(const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

/// Real helpers only, for a test's lifetime: no override folder, no forced
/// bundling, and an empty support folder (so an empty helper cache).
struct RealHelperEnvironment {
  test_support::TempSupportRoot support;
  test_support::ScopedEnv tools_dir{"QUARRENDEL_TOOLS_DIR", std::nullopt};
  test_support::ScopedEnv force{"QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt};
};

/// A helper folder that QUARRENDEL_TOOLS_DIR names for this object's scope.
/// Each stand-in is a /bin/sh script; the ones "around" the real helper end
/// by exec'ing /usr/bin/<name> with all their arguments. A `match` is a shell
/// `case` pattern tested against all arguments joined by blanks ("$*"), so
/// "*/third.mp4*" picks one file of a batch; "*" picks every call.
class StandInTools {
 public:
  StandInTools() : env_("QUARRENDEL_TOOLS_DIR", dir_.path().string()) {}
  StandInTools(const StandInTools&) = delete;
  StandInTools& operator=(const StandInTools&) = delete;

  const fs::path& folder() const { return dir_.path(); }
  fs::path file(const std::string& name) const { return dir_.path() / name; }

  /// `body` runs first, then the real helper with the same arguments.
  void add_around(const std::string& name, const std::string& body) {
    write_script(name, body + "\nexec " + quoted(real(name).string()) + " \"$@\"\n");
  }

  /// A script of `body` alone: the real helper never runs.
  void add_instead(const std::string& name, const std::string& body) { write_script(name, body + "\n"); }

  /// Appends every call's arguments to a log (see `logged_calls`; one line
  /// each, so keep line breaks out of them), then runs the real helper.
  void log_around(const std::string& name) {
    // The ordinary user, who may run the helper, writes the log in this folder.
    ordinary_user::give_folders(folder());
    // Calls may run side by side: each writes its lines under a lock, so
    // two calls never interleave.
    add_around(name, "{ flock 9; printf '%s\\n' " + quoted(kCallMark) + " \"$@\" >&9; } 9>> " +
                         quoted(log_path(name).string()));
  }

  /// Calls whose arguments match print `message` on standard error and exit
  /// with status 1; the others run the real helper.
  void fail_when(const std::string& name, const std::string& match, const std::string& message) {
    add_around(name, "case \"$*\" in " + match + ") printf '%s\\n' " + quoted(message) + " >&2; exit 1;; esac");
  }

  /// Calls whose arguments match run the real helper with `words` put just
  /// before their last argument (ffmpeg's output, so they are its options);
  /// the others run it as they are.
  void add_before_output(const std::string& name, const std::string& match, const std::vector<std::string>& words) {
    std::string extra;
    for (const std::string& word : words) extra += " " + quoted(word);
    add_around(name, "case \"$*\" in " + match +
                         ")\n  n=$#; i=0\n  for a; do\n    i=$((i + 1))\n    [ \"$i\" -eq 1 ] && set --\n"
                         "    [ \"$i\" -eq \"$n\" ] && set -- \"$@\"" + extra +
                         "\n    set -- \"$@\" \"$a\"\n  done;;\nesac");
  }

  /// Calls whose arguments match create the answered mark file and then wait
  /// without end (until killed); the others run the real helper.
  fs::path hang_when(const std::string& name, const std::string& match) {
    const fs::path mark = file(name + ".hanging");
    add_around(name, "case \"$*\" in " + match + ") : > " + quoted(mark.string()) + "; exec sleep 600;; esac");
    return mark;
  }

  /// The arguments of each call logged by `log_around`, in call order.
  std::vector<std::vector<std::string>> logged_calls(const std::string& name) const {
    std::vector<std::vector<std::string>> calls;
    const std::string log = test_support::read_file(log_path(name));
    for (std::string_view line : util::split_lines(log)) {
      if (line == kCallMark) {
        calls.emplace_back();
      } else if (!calls.empty()) {
        calls.back().emplace_back(line);
      }
    }
    return calls;
  }

  fs::path log_path(const std::string& name) const { return file(name + ".calls"); }

  static fs::path real(const std::string& name) { return fs::path("/usr/bin") / name; }

 private:
  static constexpr const char* kCallMark = "--- call ---";

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out + "'";
  }

  void write_script(const std::string& name, const std::string& body) {
    const fs::path path = file(name);
    test_support::write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  test_support::ScopedTempDir dir_;
  test_support::ScopedEnv env_;
};

}  // namespace video_fixtures
