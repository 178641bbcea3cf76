#include "tools/video/video_edit_command.h"

#include <algorithm>
#include <cmath>

#include "core/process.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tools::video_edit {

namespace {

using K = VideoEditKind;

constexpr const char* kNoMusic = "Choose a music file for the background music edit.";
constexpr const char* kNoTrimLength = "Trim length must be greater than 0 seconds.";
constexpr const char* kNoLength = "Could not read how long this video is, so its fade-out cannot be placed.";

std::string num(double value) { return util::number_text(value); }
std::string num(int32_t value) { return util::to_text(value); }

/// libx264 with yuv420p needs even frame sizes: an odd size is rounded down,
/// never below 2.
int32_t even_size(int32_t value) { return std::max<int32_t>(2, value - value % 2); }

std::string resize_filter(const VideoEditOperation& op) {
  const int32_t w = even_size(op.resize_width);
  if (op.resize_height < 1) return util::format_text("scale={}:-2", w);
  const int32_t h = even_size(op.resize_height);
  switch (op.resize_fit) {
    case ResizeFit::shrink:
      return util::format_text(
          "scale='min({},iw)':'min({},ih)':force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2", w,
          h);
    case ResizeFit::pad:
      return util::format_text(
          "scale={}:{}:force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2,pad={}:{}:(ow-iw)/2:(oh-"
          "ih)/2",
          w, h, w, h);
    case ResizeFit::exact:
      break;
  }
  return util::format_text("scale={}:{}", w, h);
}

/// The length of the stream at one point of the chain, when known.
using Length = std::optional<double>;

Length after_trim(Length length, double start, double kept) {
  if (!length) return std::nullopt;
  return std::min(kept, std::max(*length - start, 0.0));
}

/// Where a fade of `seconds` that ends with the stream begins.
double fade_out_start(double length, double seconds) { return std::max(length - seconds, 0.0); }

struct EncoderNumbers {
  unsigned crf = 24;
  std::string preset = "medium";
  std::string audio_bitrate = "128k";
};

void apply_tier(EncoderNumbers& numbers, CompressTier tier) {
  switch (tier) {
    case CompressTier::small:
      numbers = {28, "veryfast", "96k"};
      break;
    case CompressTier::balanced:
      numbers.crf = 24;
      numbers.preset = "medium";
      break;
    case CompressTier::high:
      numbers = {20, "slow", "192k"};
      break;
    case CompressTier::social:
      numbers.crf = 26;
      numbers.preset = "fast";
      break;
  }
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) { return util::join(parts, sep); }

}  // namespace

std::optional<double> edited_length(const std::vector<VideoEditOperation>& operations,
                                    std::optional<double> source_seconds) {
  Length length = source_seconds;
  for (const VideoEditOperation& op : operations) {
    if (op.kind == K::trim) length = after_trim(length, op.trim_start, trim_kept_length(op));
    if (op.kind == K::speed && length && op.speed_multiplier > 0) length = *length / op.speed_multiplier;
  }
  return length;
}

std::optional<std::string> range_refusal(const std::vector<VideoEditOperation>& operations,
                                         std::optional<double> source_seconds) {
  Length length = source_seconds;
  for (const VideoEditOperation& op : operations) {
    if (!length) return std::nullopt;
    if (op.kind == K::trim && op.trim_start >= *length) {
      return util::format_text("The trim starts at {} seconds, at or past the end of the video, which is {} seconds long.",
                               num(op.trim_start), num(std::round(*length * 1000) / 1000));
    }
    if (op.kind == K::text_titles && !op.title_entire_video && op.title_start >= *length) {
      return util::format_text("The title starts at {} seconds, at or past the end of the video, which is {} seconds long.",
                               num(op.title_start), num(std::round(*length * 1000) / 1000));
    }
    length = edited_length({op}, length);
  }
  return std::nullopt;
}

std::string escape_filter_value(std::string_view text) {
  // Option level: one quoted run, each "'" closing it, escaped, reopening.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  // Graph level: the graph reader removes one layer of escapes first.
  std::string out;
  out.reserve(quoted.size() * 2);
  for (char c : quoted) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';') out += '\\';
    out += c;
  }
  return out;
}

namespace {

/// The drawtext filter of a title; unknown words draw as the defaults (the
/// plan refuses them before a run).
std::string title_filter(const VideoEditOperation& op) {
  std::string filter = "drawtext=text=" + escape_filter_value(op.title_text) + ":expansion=none:fontcolor=white";
  filter += ":fontsize=" + num(title_font_size(op.title_size).value_or(24));
  filter += ":x=(w-text_w)/2:y=" + std::string(title_y_expression(op.title_position).value_or("h-th-40"));
  filter += title_style_options(op.title_style).value_or("");
  if (!op.title_entire_video) {
    filter += ":enable=" + escape_filter_value(util::format_text("between(t,{},{})", num(op.title_start), num(op.title_end)));
  }
  return filter;
}

/// The filter chains of the main picture and sound, in operation order.
struct FilterChains {
  std::vector<std::string> video;
  std::vector<std::string> audio;
};

/// The operations that bring an input after the main one, when there.
struct ExtraInputs {
  const VideoEditOperation* music = nullptr;
  const VideoEditOperation* watermark = nullptr;
};

/// Whether the output carries sound, and whether it ends with the picture.
struct SoundOut {
  bool audio_out = false;
  bool until_video_ends = false;
};

/// The main input. A single trim among only sound-level edits is made by
/// seeking the input, which spares decoding what is cut; that trim then
/// leaves `list`.
void add_main_input(std::vector<VideoEditOperation>& list, const fs::path& input, bool audio_kept, Length& length,
                    std::vector<std::string>& args) {
  const auto trims = std::count_if(list.begin(), list.end(), [](const auto& op) { return op.kind == K::trim; });
  const bool only_quick_kinds = std::all_of(list.begin(), list.end(), [](const auto& op) {
    return op.kind == K::trim || op.kind == K::normalize || op.kind == K::compress;
  });
  if (audio_kept && only_quick_kinds && trims == 1) {
    const auto trim = std::find_if(list.begin(), list.end(), [](const auto& op) { return op.kind == K::trim; });
    const double kept = trim_kept_length(*trim);
    if (kept > 0) {
      args.insert(args.end(), {"-ss", num(trim->trim_start), "-i", process::path_argument(input), "-t", num(kept)});
      length = after_trim(length, trim->trim_start, kept);
      list.erase(trim);
      return;
    }
  }
  args.insert(args.end(), {"-i", process::path_argument(input)});
}

/// The background music (input 1) and the watermark picture (the next one).
util::Result<ExtraInputs> add_extra_inputs(const std::vector<VideoEditOperation>& list, bool silent_source,
                                           Length length, std::vector<std::string>& args) {
  ExtraInputs extra;
  const auto music = std::find_if(list.begin(), list.end(), [](const auto& op) { return op.kind == K::background_music; });
  if (music != list.end()) {
    if (util::is_blank(music->music_path)) return util::Error{0, kNoMusic};
    if (music->music_loop_if_shorter && !(silent_source && !length)) args.insert(args.end(), {"-stream_loop", "-1"});
    args.insert(args.end(), {"-i", process::path_argument(fs::path(music->music_path))});
    extra.music = &*music;
  }
  const auto watermark = std::find_if(list.begin(), list.end(), [](const auto& op) { return op.kind == K::watermark; });
  if (watermark != list.end()) {
    args.insert(args.end(), {"-loop", "1", "-i", process::path_argument(fs::path(watermark->watermark.image_path))});
    extra.watermark = &*watermark;
  }
  return extra;
}

/// Adds the filters of one operation to the chains, and follows the length
/// of the stream through it.
util::Status add_operation_filters(const VideoEditOperation& op, bool main_audio, Length& length,
                                   FilterChains& chains) {
  std::vector<std::string>& video = chains.video;
  std::vector<std::string>& audio = chains.audio;
  switch (op.kind) {
    case K::trim: {
      const double start = op.trim_start;
      const double kept = trim_kept_length(op);
      if (!(kept > 0)) return util::Error{0, kNoTrimLength};
      video.push_back(util::format_text("trim=start={}:duration={},setpts=PTS-STARTPTS", num(start), num(kept)));
      if (main_audio) {
        audio.push_back(util::format_text("atrim=start={}:duration={},asetpts=PTS-STARTPTS", num(start), num(kept)));
      }
      length = after_trim(length, start, kept);
      break;
    }
    case K::resize:
      video.push_back(resize_filter(op));
      break;
    case K::rotate:
      video.push_back(op.rotation == RotationTurn::counter_clockwise ? "transpose=2"
                      : op.rotation == RotationTurn::half          ? "transpose=1,transpose=1"
                                                                   : "transpose=1");
      break;
    case K::flip:
      video.push_back(op.flip_vertical ? "vflip" : "hflip");
      break;
    case K::speed: {
      const double m = op.speed_multiplier;
      video.push_back(util::format_text("setpts=PTS/{}", num(m)));
      if (main_audio) {
        audio.push_back(op.keep_natural_audio_pitch
                            ? util::format_text("atempo={}", num(m))
                            : util::format_text("aresample=48000,asetrate={},aresample=48000", num(m * 48000)));
      }
      if (length && m > 0) length = *length / m;
      break;
    }
    case K::fade: {
      if (op.fade_out > 0 && !length) return util::Error{0, kNoLength};
      if (op.fade_in > 0) video.push_back(util::format_text("fade=t=in:st=0:d={}:alpha=0", num(op.fade_in)));
      if (op.fade_out > 0) {
        video.push_back(
            util::format_text("fade=t=out:st={}:d={}", num(fade_out_start(*length, op.fade_out)), num(op.fade_out)));
      }
      if (main_audio && op.also_fade_audio) {
        if (op.fade_in > 0) audio.push_back(util::format_text("afade=t=in:st=0:d={}", num(op.fade_in)));
        if (op.fade_out > 0) {
          audio.push_back(util::format_text("afade=t=out:st={}:d={}", num(fade_out_start(*length, op.fade_out)),
                                            num(op.fade_out)));
        }
      }
      break;
    }
    case K::crop:
      video.push_back(util::format_text("crop={}:{}:{}:{}", even_size(op.crop_width), even_size(op.crop_height),
                                        num(op.crop_x), num(op.crop_y)));
      break;
    case K::stabilize:
      video.push_back("deshake");
      break;
    case K::captions: {
      // Made absolute so a name with ":" is never read as a protocol.
      std::error_code ec;
      const fs::path path = fs::path(op.captions.captions_path);
      const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
      video.push_back("subtitles=" + escape_filter_value(ec ? path.native() : absolute.native()));
      break;
    }
    case K::text_titles:
      video.push_back(title_filter(op));
      break;
    case K::normalize:
    case K::compress:
    case K::mute:
    case K::background_music:
    case K::watermark:
      break;
  }
  return util::ok_status();
}

/// The picture part of the graph: the filtered picture, with the watermark
/// laid over it when there is one, as [vout].
void add_picture_graph(const FilterChains& chains, const ExtraInputs& extra, std::vector<std::string>& graph) {
  std::string label = "[0:v]";
  if (!chains.video.empty()) {
    graph.push_back("[0:v]" + joined(chains.video, ",") + "[vfiltered]");
    label = "[vfiltered]";
  }
  if (!extra.watermark) {
    graph.push_back(label + "null[vout]");
    return;
  }
  const VideoEditWatermarkOptions& mark = extra.watermark->watermark;
  const int watermark_input = extra.music ? 2 : 1;
  const double scale = mark.size == "small" ? 0.15 : mark.size == "large" ? 0.4 : 0.25;
  const double opacity = std::clamp(mark.opacity, 0.0, 1.0);
  const char* place = mark.position == "bottom_left" ? "10:H-h-10"
                      : mark.position == "top_right" ? "W-w-10:10"
                      : mark.position == "top_left"  ? "10:10"
                                                     : "W-w-10:H-h-10";
  graph.push_back(util::format_text("[{}:v]scale=iw*{}:-1,format=rgba,colorchannelmixer=aa={}[wm]", watermark_input,
                                    num(scale), num(opacity)));
  graph.push_back(label + "[wm]overlay=" + place + ":shortest=1[vout]");
}

/// The background music's own chain: its volume, fades and end.
std::vector<std::string> music_chain(const VideoEditOperation& music, bool main_audio, Length length) {
  std::vector<std::string> chain = {"volume=" + num(std::clamp(music.music_volume_percent, 0, 100) / 100.0)};
  if (music.music_fade_in > 0) chain.push_back(util::format_text("afade=t=in:st=0:d={}", num(music.music_fade_in)));
  // The music ends with the edited video; with no known length it ends unfaded.
  if (music.music_fade_out > 0 && length) {
    chain.push_back(util::format_text("afade=t=out:st={}:d={}", num(fade_out_start(*length, music.music_fade_out)),
                                      num(music.music_fade_out)));
  }
  // A silent clip has no sound for the music to end with: it is cut where
  // the edited picture ends (a looped input never ends by itself), and
  // with no known length it is not looped.
  if (!main_audio && length) chain.push_back(util::format_text("atrim=duration={}", num(*length)));
  chain.push_back("aresample=48000");
  return chain;
}

/// The sound part of the graph, as [aout] when the output has sound.
SoundOut add_sound_graph(const FilterChains& chains, const ExtraInputs& extra, bool audio_kept, bool main_audio,
                         Length length, std::vector<std::string>& graph) {
  SoundOut out{main_audio, false};
  if (audio_kept && extra.music) {
    const std::string chain = joined(music_chain(*extra.music, main_audio, length), ",");
    if (main_audio) {
      graph.push_back(chains.audio.empty() ? "[0:a]aresample=48000[a0]" : "[0:a]" + joined(chains.audio, ",") + "[a0]");
      graph.push_back("[1:a]" + chain + "[music]");
      graph.push_back("[a0][music]amix=inputs=2:duration=first:dropout_transition=2[aout]");
    } else {
      // A silent clip: the music is the sound, cut where the picture ends.
      graph.push_back("[1:a]" + chain + "[aout]");
      out.until_video_ends = true;
    }
    out.audio_out = true;
  } else if (main_audio) {
    graph.push_back(chains.audio.empty() ? "[0:a]anull[aout]" : "[0:a]" + joined(chains.audio, ",") + "[aout]");
  }
  return out;
}

/// The filters as simple chains, or as one graph when a second input
/// (music, watermark) takes part.
SoundOut add_filters(const FilterChains& chains, const ExtraInputs& extra, bool audio_kept, bool main_audio,
                     Length length, std::vector<std::string>& args) {
  if (!extra.music && !extra.watermark) {
    if (!chains.video.empty()) args.insert(args.end(), {"-vf", joined(chains.video, ",")});
    if (!chains.audio.empty()) args.insert(args.end(), {"-af", joined(chains.audio, ",")});
    return SoundOut{main_audio, false};
  }
  std::vector<std::string> graph;
  add_picture_graph(chains, extra, graph);
  const SoundOut out = add_sound_graph(chains, extra, audio_kept, main_audio, length, graph);
  args.insert(args.end(), {"-filter_complex", joined(graph, ";"), "-map", "[vout]"});
  if (out.audio_out) args.insert(args.end(), {"-map", "[aout]"});
  return out;
}

/// The encoders (the compress tier's numbers) and the output.
void add_encoding(const std::vector<VideoEditOperation>& list, SoundOut sound, const fs::path& output,
                  std::vector<std::string>& args) {
  EncoderNumbers numbers;
  for (const VideoEditOperation& op : list) {
    if (op.kind == K::compress) apply_tier(numbers, op.tier);
  }
  args.insert(args.end(), {"-c:v", "libx264", "-crf", util::to_text(numbers.crf), "-preset", numbers.preset, "-pix_fmt",
                           "yuv420p", "-movflags", "+faststart"});
  if (sound.audio_out) {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", numbers.audio_bitrate});
  } else {
    args.push_back("-an");
  }
  if (sound.until_video_ends) args.push_back("-shortest");
  // ffmpeg copies the source's chapters at their own times, and the last one
  // ending sets the file's length: past a trim or a speed change in the
  // filters they no longer fit, so they are dropped. A trim made by seeking
  // the input moves them itself.
  if (std::any_of(list.begin(), list.end(), [](const auto& op) { return op.kind == K::trim || op.kind == K::speed; })) {
    args.insert(args.end(), {"-map_chapters", "-1"});
  }
  args.push_back(process::path_argument(output));
}

}  // namespace

util::Result<std::vector<std::string>> build_video_edit_ffmpeg_arguments(
    const fs::path& input, const fs::path& output, const std::vector<VideoEditOperation>& operations,
    const VideoEditSource& source) {
  std::vector<VideoEditOperation> list = operations;
  const bool audio_kept = std::none_of(list.begin(), list.end(), [](const auto& op) { return op.kind == K::mute; });
  // Filters on the main sound only when there is one.
  const bool main_audio = audio_kept && source.has_audio;
  Length length = source.duration_seconds;

  std::vector<std::string> args = {"-y"};
  add_main_input(list, input, audio_kept, length, args);
  auto extra = add_extra_inputs(list, audio_kept && !source.has_audio, length, args);
  if (!extra.ok()) return extra.error();

  FilterChains chains;
  for (const VideoEditOperation& op : list) {
    if (auto added = add_operation_filters(op, main_audio, length, chains); !added.ok()) return added.error();
  }
  if (main_audio) {
    for (const VideoEditOperation& op : list) {
      if (op.kind == K::normalize) chains.audio.push_back("dynaudnorm");
    }
  }

  const SoundOut sound = add_filters(chains, extra.value(), audio_kept, main_audio, length, args);
  add_encoding(list, sound, output, args);
  return args;
}

}  // namespace tools::video_edit
