#include "tools/runtime/media/mp4_structure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "util/file_read_at.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tools::mp4_structure {

namespace {

using Bytes = std::span<const uint8_t>;
using Wide = unsigned __int128;

constexpr uint32_t fourcc(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

constexpr uint32_t kFtyp = fourcc("ftyp");
constexpr uint32_t kMoov = fourcc("moov");
constexpr uint32_t kMdat = fourcc("mdat");
constexpr uint32_t kFree = fourcc("free");
constexpr uint32_t kSkip = fourcc("skip");
constexpr uint32_t kWide = fourcc("wide");
constexpr uint32_t kMvhd = fourcc("mvhd");
constexpr uint32_t kTrak = fourcc("trak");
constexpr uint32_t kUdta = fourcc("udta");
constexpr uint32_t kMeta = fourcc("meta");
constexpr uint32_t kIlst = fourcc("ilst");
constexpr uint32_t kIods = fourcc("iods");
constexpr uint32_t kTkhd = fourcc("tkhd");
constexpr uint32_t kEdts = fourcc("edts");
constexpr uint32_t kElst = fourcc("elst");
constexpr uint32_t kMdia = fourcc("mdia");
constexpr uint32_t kMdhd = fourcc("mdhd");
constexpr uint32_t kHdlr = fourcc("hdlr");
constexpr uint32_t kMinf = fourcc("minf");
constexpr uint32_t kVmhd = fourcc("vmhd");
constexpr uint32_t kSmhd = fourcc("smhd");
constexpr uint32_t kDinf = fourcc("dinf");
constexpr uint32_t kDref = fourcc("dref");
constexpr uint32_t kUrl = fourcc("url ");
constexpr uint32_t kAlis = fourcc("alis");
constexpr uint32_t kStbl = fourcc("stbl");
constexpr uint32_t kStsd = fourcc("stsd");
constexpr uint32_t kStts = fourcc("stts");
constexpr uint32_t kStsc = fourcc("stsc");
constexpr uint32_t kStsz = fourcc("stsz");
constexpr uint32_t kStco = fourcc("stco");
constexpr uint32_t kCo64 = fourcc("co64");
constexpr uint32_t kVide = fourcc("vide");
constexpr uint32_t kSoun = fourcc("soun");
constexpr uint32_t kMp4a = fourcc("mp4a");
constexpr uint32_t kMp4v = fourcc("mp4v");
constexpr uint32_t kWave = fourcc("wave");
constexpr uint32_t kEsds = fourcc("esds");
constexpr uint32_t kData = fourcc("data");
constexpr uint32_t kFreeForm = fourcc("----");

/// The boxes a picture's sample entry may hold besides its coding's own
/// configuration: leaves whose kind the reader knows and whose content
/// changes nothing ffprobe reports of the stream's kind, coding or length.
constexpr std::initializer_list<uint32_t> kPictureEntryBoxes = {
    fourcc("avcC"), fourcc("hvcC"), fourcc("av1C"), fourcc("vpcC"), fourcc("pasp"), fourcc("btrt"),
    fourcc("colr"), fourcc("fiel"), fourcc("clap"), fourcc("gama"), fourcc("clli"), fourcc("mdcv")};
/// The same for a sound's entry, and for QuickTime's "wave" box in it (which
/// ends with a terminator box of type 0).
constexpr std::initializer_list<uint32_t> kSoundEntryBoxes = {kEsds, kWave, fourcc("btrt"), fourcc("chan")};
constexpr std::initializer_list<uint32_t> kWaveBoxes = {kEsds, fourcc("frma"), kMp4a, 0};

/// The iTunes tags ffmpeg writes, besides those named with a leading "©"
/// (0xA9): each holds its value in "data" boxes. A cover picture ("covr")
/// is not one: ffprobe shows it as a picture stream of its own.
constexpr std::initializer_list<uint32_t> kTagBoxes = {
    fourcc("aART"), fourcc("cprt"), fourcc("desc"), fourcc("ldes"), fourcc("tvsh"), fourcc("tven"),
    fourcc("tvnn"), fourcc("tves"), fourcc("tvsn"), fourcc("sonm"), fourcc("soar"), fourcc("soaa"),
    fourcc("soal"), fourcc("soco"), fourcc("sosn"), fourcc("disk"), fourcc("trkn"), fourcc("tmpo"),
    fourcc("stik"), fourcc("hdvd"), fourcc("cpil"), fourcc("pgap"), fourcc("pcst"), fourcc("rtng"),
    fourcc("catg"), fourcc("keyw"), fourcc("purl"), fourcc("egid"), fourcc("gnre")};

/// The boxes of a sample table that change nothing ffprobe reports of a
/// stream's kind, coding or length.
constexpr std::initializer_list<uint32_t> kSampleTableBoxes = {
    kStsd, kStts, kStsc, kStsz, kStco, kCo64, fourcc("stss"), fourcc("ctts"), fourcc("sdtp"),
    fourcc("sgpd"), fourcc("sbgp"), fourcc("cslg"), fourcc("stps")};

/// Big-endian numbers read front to back; a read past the end fails the
/// cursor, and every read after that answers 0.
class Cursor {
 public:
  explicit Cursor(Bytes bytes) : bytes_(bytes) {}

  uint64_t number(std::size_t width) {
    if (failed_ || bytes_.size() - at_ < width) {
      failed_ = true;
      return 0;
    }
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes_[at_ + i];
    at_ += width;
    return value;
  }
  uint8_t u8() { return static_cast<uint8_t>(number(1)); }
  uint16_t u16() { return static_cast<uint16_t>(number(2)); }
  uint32_t u32() { return static_cast<uint32_t>(number(4)); }
  uint64_t u64() { return number(8); }
  void skip(std::size_t count) {
    if (failed_ || bytes_.size() - at_ < count) {
      failed_ = true;
      return;
    }
    at_ += count;
  }
  /// The next `count` bytes, taken; empty and failed when fewer are left.
  Bytes take(std::size_t count) {
    if (failed_ || bytes_.size() - at_ < count) {
      failed_ = true;
      return {};
    }
    const Bytes part = bytes_.subspan(at_, count);
    at_ += count;
    return part;
  }
  Bytes rest() const { return failed_ ? Bytes{} : bytes_.subspan(at_); }
  std::size_t left() const { return failed_ ? 0 : bytes_.size() - at_; }
  bool ok() const { return !failed_; }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

/// Bits read high first, as the audio configuration is written.
class Bits {
 public:
  explicit Bits(Bytes bytes) : bytes_(bytes) {}

  uint32_t take(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= bytes_.size() * 8) {
        failed_ = true;
        return 0;
      }
      value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
      ++at_;
    }
    return value;
  }
  std::size_t left() const { return bytes_.size() * 8 - at_; }
  bool ok() const { return !failed_; }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

struct Box {
  uint32_t type = 0;
  Bytes body;
};

/// What one movie box may cost: every box read counts against it.
class Budget {
 public:
  bool take() {
    if (left_ == 0) return false;
    --left_;
    return true;
  }

 private:
  std::size_t left_ = kMostMovieBoxes;
};

/// The boxes that fill `bytes` exactly; none when a size is shorter than its
/// header or runs past the end (a size of 0, "to the end of the file", has
/// no place inside a box), or when the budget is spent.
std::optional<std::vector<Box>> children(Bytes bytes, Budget& budget) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (!budget.take()) return std::nullopt;
    Cursor cursor(bytes.subspan(at));
    uint64_t size = cursor.u32();
    const uint32_t type = cursor.u32();
    uint64_t header = 8;
    if (size == 1) {
      size = cursor.u64();
      header = 16;
    }
    if (!cursor.ok() || size < header || size > bytes.size() - at) return std::nullopt;
    boxes.push_back({type, bytes.subspan(at + header, size - header)});
    at += size;
  }
  return boxes;
}

bool is_one_of(uint32_t type, std::initializer_list<uint32_t> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

/// As above, when every box is of a type in `allowed`.
std::optional<std::vector<Box>> children_of(Bytes bytes, std::initializer_list<uint32_t> allowed, Budget& budget) {
  auto boxes = children(bytes, budget);
  if (!boxes) return std::nullopt;
  for (const Box& box : *boxes) {
    if (!is_one_of(box.type, allowed)) return std::nullopt;
  }
  return boxes;
}

std::size_t count_of(const std::vector<Box>& boxes, uint32_t type) {
  return static_cast<std::size_t>(
      std::count_if(boxes.begin(), boxes.end(), [type](const Box& box) { return box.type == type; }));
}

/// The body of the only box of `type`; none when there is none or more.
std::optional<Bytes> only(const std::vector<Box>& boxes, uint32_t type) {
  if (count_of(boxes, type) != 1) return std::nullopt;
  return std::find_if(boxes.begin(), boxes.end(), [type](const Box& box) { return box.type == type; })->body;
}

/// `value * top / bottom`, rounded to the nearest (halves up), as ffmpeg
/// turns one clock's count into another's.
Wide rescaled(uint64_t value, uint64_t top, uint64_t bottom) {
  return (static_cast<Wide>(value) * top + bottom / 2) / bottom;
}

/// A movie's or a track's clock: its ticks a second and its length in them.
struct Clock {
  uint64_t timescale = 0;
  uint64_t duration = 0;
};

/// The clock of a movie header or a media header, which share their first
/// fields (creation and change times, then the clock) in both versions.
std::optional<Clock> read_clock(Bytes body) {
  Cursor cursor(body);
  const uint8_t version = cursor.u8();
  cursor.skip(3);
  Clock clock;
  if (version == 0) {
    cursor.skip(8);
    clock.timescale = cursor.u32();
    clock.duration = cursor.u32();
  } else if (version == 1) {
    cursor.skip(16);
    clock.timescale = cursor.u32();
    clock.duration = cursor.u64();
  } else {
    return std::nullopt;
  }
  if (!cursor.ok() || clock.timescale == 0 || clock.duration == 0) return std::nullopt;
  return clock;
}

/// A track header's length, in the movie's ticks.
std::optional<uint64_t> read_track_duration(Bytes body) {
  Cursor cursor(body);
  const uint8_t version = cursor.u8();
  cursor.skip(3);
  uint64_t duration = 0;
  if (version == 0) {
    cursor.skip(16);  // times, track number, reserved
    duration = cursor.u32();
  } else if (version == 1) {
    cursor.skip(24);
    duration = cursor.u64();
  } else {
    return std::nullopt;
  }
  if (!cursor.ok()) return std::nullopt;
  return duration;
}

/// An edit list of one edit that shows the media from `media_time` for
/// `segment` of the movie's ticks at normal speed, after `delay` ticks of
/// nothing (an empty edit, as a merge's stream copy writes to start a
/// picture late; 0 when there is none).
struct Edits {
  uint64_t delay = 0;
  uint64_t segment = 0;
  int64_t media_time = 0;
};

/// One entry of an edit list: its length, where in the media it starts (-1:
/// nowhere, an empty edit), and true when it plays at normal speed.
struct EditEntry {
  uint64_t segment = 0;
  int64_t media_time = 0;
  bool normal_speed = false;
};

EditEntry take_edit(Cursor& cursor, uint8_t version) {
  EditEntry entry;
  if (version == 1) {
    entry.segment = cursor.u64();
    entry.media_time = static_cast<int64_t>(cursor.u64());
  } else {
    entry.segment = cursor.u32();
    entry.media_time = static_cast<int32_t>(cursor.u32());
  }
  const uint16_t whole_rate = cursor.u16();
  const uint16_t rate_fraction = cursor.u16();
  entry.normal_speed = whole_rate == 1 && rate_fraction == 0;
  return entry;
}

/// The edits of an edit list of one edit, or of an empty edit and then
/// one; none for any other list (several pieces of the media, another
/// speed).
std::optional<Edits> read_edits(Bytes body) {
  Cursor cursor(body);
  const uint8_t version = cursor.u8();
  cursor.skip(3);
  const uint32_t count = cursor.u32();
  if (version > 1 || count < 1 || count > 2) return std::nullopt;
  Edits edits;
  if (count == 2) {
    const EditEntry empty = take_edit(cursor, version);
    if (empty.media_time != -1 || !empty.normal_speed) return std::nullopt;
    edits.delay = empty.segment;
  }
  const EditEntry shown = take_edit(cursor, version);
  if (!cursor.ok() || cursor.left() != 0 || !shown.normal_speed) return std::nullopt;
  if (shown.segment == 0 || shown.media_time < 0) return std::nullopt;
  edits.segment = shown.segment;
  edits.media_time = shown.media_time;
  return edits;
}

/// The kind of a media handler; none for any but pictures and sound.
std::optional<Track::Kind> read_handler(Bytes body) {
  Cursor cursor(body);
  cursor.skip(8);  // version, flags, and QuickTime's component type
  const uint32_t handler = cursor.u32();
  if (!cursor.ok()) return std::nullopt;
  if (handler == kVide) return Track::Kind::video;
  if (handler == kSoun) return Track::Kind::audio;
  return std::nullopt;
}

/// True when the data reference says the samples are in this file.
bool self_contained(Bytes dinf, Budget& budget) {
  const auto boxes = children_of(dinf, {kDref}, budget);
  if (!boxes) return false;
  const auto dref = only(*boxes, kDref);
  if (!dref) return false;
  Cursor cursor(*dref);
  cursor.skip(4);
  if (cursor.u32() != 1 || !cursor.ok()) return false;
  const auto entries = children(cursor.rest(), budget);
  if (!entries || entries->size() != 1) return false;
  const Box& entry = entries->front();
  if (entry.type != kUrl && entry.type != kAlis) return false;
  // Flag 1 of the full box: the data is in the same file.
  return entry.body.size() >= 4 && (entry.body[3] & 1u) != 0;
}

/// One descriptor of the MPEG-4 systems layer in an esds box: its tag and
/// body, taken from `cursor`.
std::optional<std::pair<uint8_t, Bytes>> take_descriptor(Cursor& cursor) {
  const uint8_t tag = cursor.u8();
  std::size_t size = 0;
  for (int i = 0;; ++i) {
    const uint8_t part = cursor.u8();
    size = size << 7 | (part & 0x7fu);
    if ((part & 0x80u) == 0) break;
    if (i == 3) return std::nullopt;
  }
  const Bytes body = cursor.take(size);
  if (!cursor.ok()) return std::nullopt;
  return std::pair{tag, body};
}

/// The first descriptor tagged `tag` among those filling `bytes`.
std::optional<Bytes> find_descriptor(Bytes bytes, uint8_t tag) {
  Cursor cursor(bytes);
  while (cursor.left() > 0) {
    const auto descriptor = take_descriptor(cursor);
    if (!descriptor) return std::nullopt;
    if (descriptor->first == tag) return descriptor->second;
  }
  return std::nullopt;
}

/// What an esds box says of its stream: the coding's object type and the
/// decoder's own configuration.
struct StreamConfig {
  uint8_t object_type = 0;
  Bytes specific;
};

std::optional<StreamConfig> read_esds(Bytes body) {
  Cursor box(body);
  box.skip(4);
  const auto es = find_descriptor(box.rest(), 0x03);
  if (!box.ok() || !es) return std::nullopt;
  Cursor cursor(*es);
  cursor.skip(2);  // stream number
  const uint8_t flags = cursor.u8();
  if (flags & 0x80u) cursor.skip(2);             // the stream it depends on
  if (flags & 0x40u) cursor.skip(cursor.u8());   // a URL
  if (flags & 0x20u) cursor.skip(2);             // the clock reference stream
  if (!cursor.ok()) return std::nullopt;
  const auto decoder = find_descriptor(cursor.rest(), 0x04);
  if (!decoder) return std::nullopt;
  Cursor config(*decoder);
  StreamConfig out;
  out.object_type = config.u8();
  config.skip(12);  // stream type, buffer size, bit rates
  if (!config.ok()) return std::nullopt;
  // A decoder without its own configuration has an empty one.
  out.specific = find_descriptor(config.rest(), 0x05).value_or(Bytes{});
  return out;
}

/// The esds box of a sound entry's boxes (`kSoundEntryBoxes`), or of
/// QuickTime's "wave" box among them.
std::optional<Bytes> find_esds(Bytes boxes_bytes, Budget& budget) {
  const auto boxes = children_of(boxes_bytes, kSoundEntryBoxes, budget);
  if (!boxes) return std::nullopt;
  const std::size_t direct = count_of(*boxes, kEsds);
  const std::size_t wrapped = count_of(*boxes, kWave);
  if (direct + wrapped != 1) return std::nullopt;
  if (direct == 1) return only(*boxes, kEsds);
  const auto wave = children_of(*only(*boxes, kWave), kWaveBoxes, budget);
  if (!wave) return std::nullopt;
  return only(*wave, kEsds);
}

struct Coding {
  std::string codec;
  int32_t channels = 0;
  int32_t sample_rate = 0;
};

constexpr std::array<int32_t, 13> kAacRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};

/// The channels and rate of an AAC configuration that a decoder plays as
/// written. None for spectral band replication or parametric stereo, which
/// double the rate or the channels, and for a rate a decoder may take for
/// their half; for a layout given by a program element; for anything but
/// the four plain object types.
std::optional<Coding> read_aac_config(Bytes config) {
  Bits bits(config);
  uint32_t object = bits.take(5);
  if (object == 31) object = 32 + bits.take(6);
  if (object < 1 || object > 4) return std::nullopt;
  Coding coding;
  coding.codec = "aac";
  const uint32_t rate_index = bits.take(4);
  if (rate_index == 15) {
    coding.sample_rate = static_cast<int32_t>(bits.take(24));
  } else if (rate_index < kAacRates.size()) {
    coding.sample_rate = kAacRates[rate_index];
  } else {
    return std::nullopt;
  }
  const uint32_t layout = bits.take(4);
  if (layout < 1 || layout > 7) return std::nullopt;
  coding.channels = layout == 7 ? 8 : static_cast<int32_t>(layout);
  bits.take(1);                     // frame length
  if (bits.take(1)) bits.take(14);  // core coder delay
  if (bits.take(1)) return std::nullopt;
  if (bits.left() >= 16) {
    // A sync extension that says there is no band replication.
    if (bits.take(11) != 0x2b7 || bits.take(5) != 5 || bits.take(1) != 0) return std::nullopt;
  }
  while (bits.left() > 0) {
    if (bits.take(1) != 0) return std::nullopt;
  }
  if (!bits.ok()) return std::nullopt;
  // At 24 kHz and below, a decoder finding band replication in the frames
  // plays at twice the rate, and ffprobe reports that rate.
  if (coding.sample_rate <= 24000) return std::nullopt;
  return coding;
}

/// An AAC sound entry: ISO's, or QuickTime's of version 0 or 1, whose rate
/// must be its configuration's. Its channel count says nothing: ISO's entry
/// holds 2 whatever the sound, and the decoder plays the configuration's.
std::optional<Coding> read_sound_entry(Bytes body, Budget& budget) {
  Cursor cursor(body);
  cursor.skip(8);  // reserved, data reference
  const uint16_t version = cursor.u16();
  cursor.skip(14);  // revision, vendor, channels, sample size, compression, packet size
  const uint32_t rate = cursor.u32() >> 16;
  if (version == 1) {
    cursor.skip(16);
  } else if (version != 0) {
    return std::nullopt;
  }
  if (!cursor.ok()) return std::nullopt;
  const auto esds = find_esds(cursor.rest(), budget);
  if (!esds) return std::nullopt;
  const auto stream = read_esds(*esds);
  if (!stream || stream->object_type != 0x40) return std::nullopt;
  auto coding = read_aac_config(stream->specific);
  if (!coding || static_cast<uint32_t>(coding->sample_rate) != rate) return std::nullopt;
  return coding;
}

/// The codec of a picture entry, named as ffprobe names it, when every box
/// after its picture fields (70 bytes after the data reference) is of a kind
/// the reader knows.
std::optional<Coding> read_picture_entry(uint32_t type, Bytes body, Budget& budget) {
  if (body.size() < 78) return std::nullopt;
  const auto boxes = children(body.subspan(78), budget);
  if (!boxes) return std::nullopt;
  for (const Box& box : *boxes) {
    if (!is_one_of(box.type, kPictureEntryBoxes) && !(type == kMp4v && box.type == kEsds)) return std::nullopt;
  }
  Coding coding;
  if (type == fourcc("avc1") || type == fourcc("avc3")) {
    coding.codec = "h264";
  } else if (type == fourcc("hvc1") || type == fourcc("hev1")) {
    coding.codec = "hevc";
  } else if (type == fourcc("av01")) {
    coding.codec = "av1";
  } else if (type == fourcc("vp09")) {
    coding.codec = "vp9";
  } else if (type == kMp4v) {
    const auto esds = only(*boxes, kEsds);
    const auto stream = esds ? read_esds(*esds) : std::nullopt;
    if (!stream || stream->object_type != 0x20) return std::nullopt;
    coding.codec = "mpeg4";
  } else {
    return std::nullopt;
  }
  return coding;
}

/// The one sample entry of a sample description.
std::optional<Coding> read_sample_entry(Track::Kind kind, Bytes stsd, Budget& budget) {
  Cursor cursor(stsd);
  cursor.skip(4);
  if (cursor.u32() != 1 || !cursor.ok()) return std::nullopt;
  const auto entries = children(cursor.rest(), budget);
  if (!entries || entries->size() != 1) return std::nullopt;
  const Box& entry = entries->front();
  Cursor fields(entry.body);
  fields.skip(6);
  if (fields.u16() != 1 || !fields.ok()) return std::nullopt;  // the one data reference
  if (kind == Track::Kind::audio) {
    if (entry.type != kMp4a) return std::nullopt;
    return read_sound_entry(entry.body, budget);
  }
  return read_picture_entry(entry.type, entry.body, budget);
}

/// The samples and their length together, from the time-to-sample table.
struct Timing {
  uint64_t samples = 0;
  uint64_t duration = 0;
};

std::optional<Timing> read_timing(Bytes body) {
  Cursor cursor(body);
  cursor.skip(4);
  const uint32_t runs = cursor.u32();
  if (!cursor.ok() || runs > cursor.left() / 8) return std::nullopt;
  Wide samples = 0;
  Wide duration = 0;
  for (uint32_t i = 0; i < runs; ++i) {
    const uint32_t count = cursor.u32();
    const uint32_t delta = cursor.u32();
    samples += count;
    duration += static_cast<Wide>(count) * delta;
  }
  if (duration > UINT64_MAX || samples > UINT64_MAX) return std::nullopt;
  return Timing{static_cast<uint64_t>(samples), static_cast<uint64_t>(duration)};
}

/// A range of the file's bytes, [begin, end).
struct Range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

/// True when `bytes` bytes from `offset` lie inside one of `media`, which
/// are in the file's order and apart (top-level boxes follow each other).
bool inside(const std::vector<Range>& media, uint64_t offset, Wide bytes) {
  const auto after = std::upper_bound(media.begin(), media.end(), offset,
                                      [](uint64_t at, const Range& range) { return at < range.begin; });
  if (after == media.begin()) return false;
  const Range& range = *std::prev(after);
  return offset <= range.end && bytes <= range.end - offset;
}

/// True when the sample tables agree on `samples` samples and each chunk of
/// them lies inside the file's media data.
bool samples_inside(uint64_t samples, Bytes stsz, Bytes stsc, Bytes offsets_box, std::size_t offset_width,
                    const std::vector<Range>& media) {
  Cursor sizes(stsz);
  sizes.skip(4);
  const uint32_t same_size = sizes.u32();
  const uint32_t size_count = sizes.u32();
  if (!sizes.ok() || size_count != samples || samples == 0) return false;
  if (same_size == 0 && size_count > sizes.left() / 4) return false;

  Cursor map(stsc);
  map.skip(4);
  const uint32_t runs = map.u32();
  if (!map.ok() || runs == 0 || runs > map.left() / 12) return false;
  const Bytes run_table = map.rest();

  Cursor offsets(offsets_box);
  offsets.skip(4);
  const uint32_t chunks = offsets.u32();
  if (!offsets.ok() || chunks == 0 || chunks > offsets.left() / offset_width) return false;

  const auto run_field = [&run_table](uint32_t run, std::size_t field) {
    Cursor at(run_table.subspan(std::size_t{run} * 12 + field * 4, 4));
    return at.u32();
  };
  uint64_t sample = 0;
  for (uint32_t run = 0; run < runs; ++run) {
    const uint64_t first = run_field(run, 0);
    const uint64_t per_chunk = run_field(run, 1);
    const uint64_t next = run + 1 < runs ? run_field(run + 1, 0) : uint64_t{chunks} + 1;
    if ((run == 0 && first != 1) || next <= first || next > uint64_t{chunks} + 1) return false;
    if (per_chunk == 0 || run_field(run, 2) != 1) return false;
    for (uint64_t chunk = first; chunk < next; ++chunk) {
      if (per_chunk > samples - sample) return false;
      Wide bytes = 0;
      if (same_size != 0) {
        bytes = static_cast<Wide>(per_chunk) * same_size;
      } else {
        for (uint64_t k = 0; k < per_chunk; ++k) bytes += sizes.u32();
      }
      const uint64_t offset = offsets.number(offset_width);
      if (!sizes.ok() || !offsets.ok() || !inside(media, offset, bytes)) return false;
      sample += per_chunk;
    }
  }
  return sample == samples;
}

bool is_text_type(uint32_t type) { return type >> 24 == 0xA9u; }

/// True for one tag of an "ilst" box of a kind the reader knows, with its
/// value in "data" boxes (a free-form tag also its "mean" and "name").
bool known_tag(const Box& tag, Budget& budget) {
  const bool free_form = tag.type == kFreeForm;
  if (!free_form && !is_text_type(tag.type) && !is_one_of(tag.type, kTagBoxes)) return false;
  const auto values = children(tag.body, budget);
  if (!values || values->empty()) return false;
  return std::all_of(values->begin(), values->end(), [free_form](const Box& value) {
    // A value's type and locale come before it.
    if (value.type == kData) return value.body.size() >= 8;
    return free_form && (value.type == fourcc("mean") || value.type == fourcc("name")) && value.body.size() >= 4;
  });
}

/// True when a "meta" box holds its handler and a list of known tags, and
/// nothing else.
bool known_meta(Bytes meta, Budget& budget) {
  Bytes body = meta;
  // ISO's meta box has a version and flags; QuickTime's starts with a box.
  if (body.size() >= 4 && body[0] == 0 && body[1] == 0 && body[2] == 0 && body[3] == 0) body = body.subspan(4);
  const auto boxes = children_of(body, {kHdlr, kIlst}, budget);
  if (!boxes || count_of(*boxes, kHdlr) > 1 || count_of(*boxes, kIlst) > 1) return false;
  const auto list = only(*boxes, kIlst);
  if (!list) return true;
  const auto tags = children(*list, budget);
  return tags && std::all_of(tags->begin(), tags->end(), [&budget](const Box& tag) { return known_tag(tag, budget); });
}

/// True for QuickTime's text of a user-data box: its length and language,
/// then that many bytes.
bool known_text(Bytes body) {
  Cursor cursor(body);
  const uint16_t length = cursor.u16();
  cursor.skip(2);
  cursor.skip(length);
  return cursor.ok();
}

/// True when every box of a "udta" box is one the reader read: tags in a
/// "meta" box, or QuickTime's texts. ffprobe reads inside what it finds
/// there, and a kind the reader does not know might be one it reads as a
/// container (another "udta", nested past its bound) or as something else.
bool known_user_data(Bytes udta, Budget& budget) {
  const auto boxes = children(udta, budget);
  return boxes && std::all_of(boxes->begin(), boxes->end(), [&budget](const Box& box) {
           if (box.type == kMeta) return known_meta(box.body, budget);
           return is_text_type(box.type) && known_text(box.body);
         });
}

/// What one track box holds, before the movie's clock is known.
struct TrackBoxes {
  uint64_t header_duration = 0;
  std::optional<Edits> edits;
  Clock media;
  Track track;
};

std::optional<TrackBoxes> read_track(Bytes trak, const std::vector<Range>& media, Budget& budget) {
  const auto boxes = children_of(trak, {kTkhd, kEdts, kMdia, kUdta}, budget);
  if (!boxes) return std::nullopt;
  for (const Box& box : *boxes) {
    if (box.type == kUdta && !known_user_data(box.body, budget)) return std::nullopt;
  }
  TrackBoxes out;
  const auto header = only(*boxes, kTkhd);
  const auto header_duration = header ? read_track_duration(*header) : std::nullopt;
  if (!header_duration) return std::nullopt;
  out.header_duration = *header_duration;

  const std::size_t edit_lists = count_of(*boxes, kEdts);
  if (edit_lists > 1) return std::nullopt;
  if (edit_lists == 1) {
    const auto edits = children_of(*only(*boxes, kEdts), {kElst}, budget);
    const auto list = edits ? only(*edits, kElst) : std::nullopt;
    if (list) out.edits = read_edits(*list);
    if (!out.edits) return std::nullopt;
  }

  const auto mdia = only(*boxes, kMdia);
  const auto parts = mdia ? children_of(*mdia, {kMdhd, kHdlr, kMinf}, budget) : std::nullopt;
  if (!parts) return std::nullopt;
  const auto clock_box = only(*parts, kMdhd);
  const auto clock = clock_box ? read_clock(*clock_box) : std::nullopt;
  const auto handler = only(*parts, kHdlr);
  const auto kind = handler ? read_handler(*handler) : std::nullopt;
  const auto minf = only(*parts, kMinf);
  if (!clock || !kind || !minf) return std::nullopt;
  out.media = *clock;

  const auto info = children_of(*minf, {kVmhd, kSmhd, kHdlr, kDinf, kStbl}, budget);
  if (!info || count_of(*info, kVmhd) > 1 || count_of(*info, kSmhd) > 1 || count_of(*info, kHdlr) > 1) {
    return std::nullopt;
  }
  const auto dinf = only(*info, kDinf);
  const auto stbl = only(*info, kStbl);
  if (!dinf || !stbl || !self_contained(*dinf, budget)) return std::nullopt;

  const auto table = children_of(*stbl, kSampleTableBoxes, budget);
  if (!table) return std::nullopt;
  const auto stsd = only(*table, kStsd);
  const auto coding = stsd ? read_sample_entry(*kind, *stsd, budget) : std::nullopt;
  const auto stts = only(*table, kStts);
  const auto timing = stts ? read_timing(*stts) : std::nullopt;
  // The media header's length is its samples' together, as ffmpeg writes it.
  if (!coding || !timing || timing->duration != out.media.duration) return std::nullopt;
  const auto stsz = only(*table, kStsz);
  const auto stsc = only(*table, kStsc);
  const std::size_t offset_tables = count_of(*table, kStco) + count_of(*table, kCo64);
  if (!stsz || !stsc || offset_tables != 1) return std::nullopt;
  const bool wide_offsets = count_of(*table, kCo64) == 1;
  const Bytes offsets = *only(*table, wide_offsets ? kCo64 : kStco);
  if (!samples_inside(timing->samples, *stsz, *stsc, offsets, wide_offsets ? 8 : 4, media)) return std::nullopt;

  out.track.kind = *kind;
  out.track.codec = coding->codec;
  out.track.channels = coding->channels;
  out.track.sample_rate = coding->sample_rate;
  return out;
}

std::optional<Movie> read_movie_box(Bytes moov, const std::vector<Range>& media) {
  Budget budget;
  const auto boxes = children_of(moov, {kMvhd, kTrak, kUdta, kMeta, kIods}, budget);
  if (!boxes) return std::nullopt;
  const auto header = only(*boxes, kMvhd);
  const auto clock = header ? read_clock(*header) : std::nullopt;
  if (!clock) return std::nullopt;
  std::vector<TrackBoxes> tracks;
  for (const Box& box : *boxes) {
    if (box.type == kTrak) {
      if (tracks.size() == kMostTracks) return std::nullopt;
      auto track = read_track(box.body, media, budget);
      if (!track) return std::nullopt;
      tracks.push_back(std::move(*track));
    } else if (box.type == kUdta) {
      if (!known_user_data(box.body, budget)) return std::nullopt;
    } else if (box.type == kMeta) {
      if (!known_meta(box.body, budget)) return std::nullopt;
    }
  }
  if (tracks.empty()) return std::nullopt;
  // ffmpeg writes the movie's length as its longest track's.
  uint64_t longest = 0;
  for (const TrackBoxes& track : tracks) longest = std::max(longest, track.header_duration);
  if (longest != clock->duration) return std::nullopt;

  Movie movie;
  movie.seconds = static_cast<double>(rescaled(clock->duration, 1'000'000, clock->timescale)) / 1e6;
  for (TrackBoxes& track : tracks) {
    // ffprobe's stream lasts its media, or its edits when they are
    // shorter (each edit in the track's ticks, the delay counted), wherever
    // in the media the edit starts.
    Wide ticks = track.media.duration;
    if (track.edits) {
      if (static_cast<uint64_t>(track.edits->media_time) >= track.media.duration) return std::nullopt;
      const Wide edited = rescaled(track.edits->delay, track.media.timescale, clock->timescale) +
                          rescaled(track.edits->segment, track.media.timescale, clock->timescale);
      ticks = std::min(ticks, edited);
    }
    if (ticks == 0) return std::nullopt;
    const double seconds = static_cast<double>(ticks) / static_cast<double>(track.media.timescale);
    track.track.seconds = std::round(seconds * 1e6) / 1e6;
    movie.tracks.push_back(std::move(track.track));
  }
  return movie;
}


}  // namespace

Reading read(uint64_t file_size, const ReadAt& read_at) {
  Reading reading;
  // Once the file type box is whole, a box that runs past the end means bytes are missing.
  const auto missing = [&reading](bool file_type_seen) {
    reading.cut_short = file_type_seen;
    return reading;
  };
  std::vector<Range> media;
  std::optional<Range> movie_box;
  bool media_last = false;
  uint64_t at = 0;
  std::size_t count = 0;
  while (at < file_size) {
    if (++count > kMostTopLevelBoxes) return reading;
    const bool file_type_seen = count > 1;
    const uint64_t left = file_size - at;
    // Too few bytes for a box header promise nothing: not a box the reader
    // read, nor data a box lacks.
    if (left < 8) return reading;
    std::array<uint8_t, 16> head{};
    if (!read_at(at, std::span(head).first(8))) return reading;
    Cursor cursor(Bytes(head.data(), 8));
    uint64_t size = cursor.u32();
    const uint32_t type = cursor.u32();
    uint64_t header = 8;
    // The file type comes first, once.
    if ((count == 1) != (type == kFtyp)) return reading;
    const bool known = type == kFtyp || type == kMoov || type == kMdat || type == kFree || type == kSkip ||
                       type == kWide;
    if (!known) return reading;
    if (size == 1) {
      // A 64-bit size follows; only then are those bytes the header's.
      if (left < 16) return missing(file_type_seen);
      if (!read_at(at + 8, std::span(head).subspan(8, 8))) return reading;
      size = Cursor(Bytes(head.data() + 8, 8)).u64();
      header = 16;
    } else if (size == 0) {
      size = left;  // the last box may run to the file's end
    }
    if (size < header) return reading;
    if (size > left) return missing(file_type_seen);
    if (type == kMoov) {
      if (movie_box) return reading;
      movie_box = Range{at + header, at + size};
    } else if (type == kMdat) {
      media.push_back(Range{at + header, at + size});
    }
    media_last = type == kMdat;
    at += size;
  }
  if (!movie_box || media.empty()) return reading;
  const uint64_t movie_bytes = movie_box->end - movie_box->begin;
  if (movie_bytes > kMostMovieBytes) return reading;
  std::vector<uint8_t> movie(static_cast<std::size_t>(movie_bytes));
  if (!read_at(movie_box->begin, movie)) return reading;
  reading.movie = read_movie_box(movie, media);
  if (!reading.movie && media_last) {
    // Read once more as if the last media box went on past the file's end:
    // a movie that is whole then names samples the file does not hold.
    std::vector<Range> unbounded = media;
    unbounded.back().end = std::numeric_limits<uint64_t>::max();
    reading.cut_short = read_movie_box(movie, unbounded).has_value();
  }
  return reading;
}

Reading read_file(const fs::path& path) {
  const auto file = util::FileReadAt::open(path);
  if (!file) return {};
  return read(file->size(), file->read_at());
}

bool named_as_mp4(const fs::path& path) {
  const auto extension = util::path_extension(path);
  if (!extension) return false;
  const std::string lower = util::ascii_lower(*extension);
  return lower == "mp4" || lower == "m4v" || lower == "mov" || lower == "m4a";
}

}  // namespace tools::mp4_structure
