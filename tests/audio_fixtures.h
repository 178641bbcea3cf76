#pragma once
/// The audio test kit: short tones made with the real ffmpeg once per test
/// process (WAV, MP3, a Matroska clip with sound, a tone with a silent gap, a
/// file that only looks like a WAV), and an ffprobe reader of the audio facts
/// that the audio tools' outputs are checked by. Builds on the video kit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "test_support.h"
#include "util/json.h"
#include "util/text.h"
#include "video_fixtures.h"

namespace audio_fixtures {

namespace fs = std::filesystem;

/// A sine tone of `seconds` at `rate` Hz with `channels` channels, written
/// in whatever format `path`'s extension names.
inline bool make_tone(const fs::path& path, double seconds, int rate = 44100, int channels = 1,
                      int frequency = 440) {
  return video_fixtures::run_ffmpeg({"-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(frequency) +
                                         ":sample_rate=" + std::to_string(rate) + ":d=" + util::number_text(seconds),
                                     "-ac", std::to_string(channels), path.string()});
}

/// The tones, made once per test process in a folder removed at exit. Tests
/// copy what they need and never change these.
struct Tones {
  test_support::ScopedTempDir dir;
  /// 1 s, 44.1 kHz, mono, 16-bit PCM.
  fs::path wav = dir.path() / "tone.wav";
  /// 1 s, 22.05 kHz, stereo, 16-bit PCM: rates and channels show a change.
  fs::path wav_22k_stereo = dir.path() / "tone-22k.wav";
  /// 1 s, 44.1 kHz, mono, MP3.
  fs::path mp3 = dir.path() / "tone.mp3";
  /// 1 s, 160x120 H.264 with an AAC tone, Matroska.
  fs::path mkv = dir.path() / "clip.mkv";
  /// 0.5 s tone, 1 s of silence, 0.5 s tone: 2 s at 44.1 kHz mono.
  fs::path gapped = dir.path() / "gapped.wav";
  /// Text with a .wav name: ffmpeg cannot read it.
  fs::path corrupt = dir.path() / "corrupt.wav";

  Tones() {
    make_tone(wav, 1.0);
    make_tone(wav_22k_stereo, 1.0, 22050, 2);
    make_tone(mp3, 1.0);
    video_fixtures::make_clip(mkv, video_fixtures::kClipWidth, video_fixtures::kClipHeight, true);
    video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=0.5", "-f", "lavfi",
                                "-i", "anullsrc=r=44100:cl=mono:d=1", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=44100:d=0.5", "-filter_complex",
                                "[0:a][1:a][2:a]concat=n=3:v=0:a=1[a]", "-map", "[a]", "-ac", "1", gapped.string()});
    test_support::write_file(corrupt, "this is not a sound file, only its name says so\n");
  }
};

inline const Tones& tones() {
  static const Tones made;
  return made;
}

/// Tones long enough that a length ffprobe only estimates is seconds off:
/// a short beep every ten seconds (quick to encode), 2 and 10 minutes, MP3
/// at 22.05 kHz mono (an MP3's length counts its encoder's padding, which
/// a lower rate makes longer), made once per test process on first use.
struct LongTones {
  test_support::ScopedTempDir dir;
  fs::path two_minutes = dir.path() / "two-minutes.mp3";
  fs::path ten_minutes = dir.path() / "ten-minutes.mp3";
  bool made = false;

  LongTones() {
    const auto beeps = [](int seconds) {
      return "aevalsrc=0.5*sin(2*PI*440*t)*lt(mod(t\\,10)\\,0.5):s=22050:d=" + std::to_string(seconds);
    };
    made = video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", beeps(120), "-c:a", "libmp3lame", "-b:a", "32k",
                                       two_minutes.string()}) &&
           video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", beeps(600), "-c:a", "libmp3lame", "-b:a", "32k",
                                       ten_minutes.string()});
  }
};

inline const LongTones& long_tones() {
  static const LongTones made;
  return made;
}

/// The length of the first sound of `path` as a decode of it lasts: ffmpeg's
/// clock after the last decoded sample (its "out_time_us"), in seconds. None
/// when ffmpeg cannot decode it.
inline std::optional<double> decoded_seconds(const fs::path& path) {
  auto out = process::run_process_capture(process::ProcessRequest("/usr/bin/ffmpeg")
                                              .arg("-v").arg("error").arg("-nostats").arg("-i").arg_path(path)
                                              .arg("-map").arg("0:a:0").arg("-progress").arg("pipe:1")
                                              .arg("-f").arg("null").arg("-"));
  if (!out.ok() || out->code != 0) return std::nullopt;
  std::optional<double> seconds;
  for (std::string_view line : util::split_lines(out->stdout)) {
    if (!line.starts_with("out_time_us=")) continue;
    const auto micros = util::parse_i64(line.substr(12));
    if (micros) seconds = static_cast<double>(*micros) / 1e6;
  }
  return seconds;
}

/// What ffprobe says of a file's first audio stream and length.
struct AudioProbe {
  bool ok = false;
  std::string format;  ///< ffprobe's format name ("wav", "mp3", "aiff", ...)
  std::string codec;   ///< of the first audio stream, "" when there is none
  int sample_rate = 0;
  int channels = 0;
  double duration = 0;
  bool has_video = false;
};

inline AudioProbe probe_audio(const fs::path& path) {
  auto out = process::run_process_capture(process::ProcessRequest("/usr/bin/ffprobe")
                                              .arg("-v").arg("error")
                                              .arg("-show_entries")
                                              .arg("format=format_name,duration:stream=codec_type,codec_name,"
                                                   "sample_rate,channels")
                                              .arg("-of").arg("json")
                                              .arg_path(path));
  AudioProbe probe;
  if (!out.ok() || out->code != 0) return probe;
  const util::Json json = util::Json::parse(out->stdout, nullptr, false);
  if (json.is_discarded()) return probe;
  probe.ok = true;
  const util::Json format = json.value("format", util::Json::object());
  probe.format = format.value("format_name", "");
  probe.duration = std::strtod(format.value("duration", "0").c_str(), nullptr);
  for (const util::Json& s : json.value("streams", util::Json::array())) {
    const std::string type = s.value("codec_type", "");
    if (type == "video") probe.has_video = true;
    if (type != "audio" || !probe.codec.empty()) continue;
    probe.codec = s.value("codec_name", "");
    probe.sample_rate = std::atoi(s.value("sample_rate", "0").c_str());
    probe.channels = s.value("channels", 0);
  }
  return probe;
}

}  // namespace audio_fixtures
