/*
 * Turns the page's JSON edit settings, or a built-in template id, into typed edit operations, and
 * checks each operation against the limits for its kind. Text goes through a plain JSON parse, a
 * second walk that looks for repeated keys, a strict read of each element into an untyped record,
 * and a conversion to the typed operation. A key's place in one table ties together its name, its
 * JSON type and the record field it fills, and the same place serves the list-of-values form.
 * Reading stops at the first failure and returns its message. Validation is a separate call that
 * parsing does not make, and it shares the title word tables with the lookups that give the
 * drawtext options.
 */
#include "tools/video/video_edit_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "util/json_reader.h"
#include "util/text.h"

namespace tools::video_edit {

namespace {

// Wraps a failure inside one element, while the next message wraps text that does not parse as
// JSON at all. An unknown kind gets neither wrapper.
constexpr const char* kReadOne = "Could not read one edit setting: {}";
constexpr const char* kReadAll = "Could not read edit settings: {}";
constexpr const char* kNotList = "Edit settings must be a list.";
constexpr const char* kAddOne = "Add at least one edit operation.";
constexpr const char* kUnsupported = "Unsupported edit type '{}'.";
constexpr const char* kUnknownTemplate = "Unknown video edit template '{}'.";

// The order is part of the data format: a list of values is read by these places, so moving a key
// changes what existing lists mean. A new key also needs its type in kTypes, a case in store and a
// new count in the refusal for lists that are too long.
constexpr std::array<std::string_view, 33> kKeys = {
    "kind",          "start_seconds",      "duration_seconds",
    "end_seconds",   "keep_mode",          "width",
    "height",        "fit",                "tier",
    "multiplier",    "keep_natural_audio_pitch", "fade_in_seconds",
    "fade_out_seconds", "also_fade_audio", "x",
    "y",             "rotation",           "flip",
    "music_path",    "volume_percent",     "music_fade_in_seconds",
    "music_fade_out_seconds", "loop_if_shorter", "captions_path",
    "vertical_position", "style",          "text_size",
    "image_path",    "position",           "size",
    "opacity",       "text",               "entire_video",
};

// The path slots name the keys the reader stores the paths under.
constexpr bool path_slots_match_keys() {
  // Runs at compile time. The size test comes first so that an index past the table gives false
  // instead of reading out of bounds.
  for (const OperationPathSlot& slot : kOperationPathSlots) {
    if (slot.index >= kKeys.size() || kKeys[slot.index] != slot.key) return false;
  }
  return true;
}
// Moving a path key without its slot constant stops the build here. Only the three path slots are
// covered; the other numbers in store have to be kept in step by hand.
static_assert(path_slots_match_keys());

enum class ValueType { text, number, integer, boolean };

// Parallel to kKeys: entry i is the only JSON type accepted for key i, and it also decides which
// member of Value is filled.
constexpr std::array<ValueType, 33> kTypes = {
    ValueType::text,    ValueType::number,  ValueType::number,  ValueType::number,  ValueType::text,
    ValueType::integer, ValueType::integer, ValueType::text,    ValueType::text,    ValueType::number,
    ValueType::boolean, ValueType::number,  ValueType::number,  ValueType::boolean, ValueType::integer,
    ValueType::integer, ValueType::text,    ValueType::text,    ValueType::text,    ValueType::integer,
    ValueType::number,  ValueType::number,  ValueType::boolean, ValueType::text,    ValueType::text,
    ValueType::text,    ValueType::text,    ValueType::text,    ValueType::text,    ValueType::text,
    ValueType::number,  ValueType::text,    ValueType::boolean,
};

/// The record as the page writes it, every key at its JSON default.
struct OperationJson {
  // A key missing from the JSON leaves its default standing. For example, a title with
  // "entire_video" false and no "end_seconds" ends at 30 seconds.
  std::string kind;
  double start_seconds = 0;
  double duration_seconds = 30;
  double end_seconds = 30;
  std::string keep_mode;
  int32_t width = 0;
  int32_t height = 0;
  std::string fit;
  std::string tier;
  double multiplier = 1;
  bool keep_natural_audio_pitch = true;
  double fade_in_seconds = 0;
  double fade_out_seconds = 0;
  bool also_fade_audio = false;
  int32_t x = 0;
  int32_t y = 0;
  std::string rotation;
  std::string flip;
  std::string music_path;
  int32_t volume_percent = 50;
  double music_fade_in_seconds = 2;
  double music_fade_out_seconds = 2;
  bool loop_if_shorter = true;
  std::string captions_path;
  std::string vertical_position{default_position()};
  std::string style{default_caption_style()};
  std::string text_size{default_text_size()};
  std::string image_path;
  std::string position{default_position()};
  std::string size{default_watermark_size()};
  double opacity = 0.8;
  std::string text;
  bool entire_video = true;
};

/// A typed JSON value for one key.
struct Value {
  // Only the member that matches the key's type is set; the others keep their zero values, so
  // reading a different one would silently give 0, false or an empty text.
  std::string text;
  double number = 0;
  int32_t integer = 0;
  bool flag = false;
};

// Expects a value that read_value produced for the same index, because each case takes just the
// member that kTypes promises for it.
void store(OperationJson& op, std::size_t index, Value v) {
  switch (index) {
    case 0: op.kind = std::move(v.text); break;
    case 1: op.start_seconds = v.number; break;
    case 2: op.duration_seconds = v.number; break;
    case 3: op.end_seconds = v.number; break;
    case 4: op.keep_mode = std::move(v.text); break;
    case 5: op.width = v.integer; break;
    case 6: op.height = v.integer; break;
    case 7: op.fit = std::move(v.text); break;
    case 8: op.tier = std::move(v.text); break;
    case 9: op.multiplier = v.number; break;
    case 10: op.keep_natural_audio_pitch = v.flag; break;
    case 11: op.fade_in_seconds = v.number; break;
    case 12: op.fade_out_seconds = v.number; break;
    case 13: op.also_fade_audio = v.flag; break;
    case 14: op.x = v.integer; break;
    case 15: op.y = v.integer; break;
    case 16: op.rotation = std::move(v.text); break;
    case 17: op.flip = std::move(v.text); break;
    case kMusicPathIndex: op.music_path = std::move(v.text); break;
    case 19: op.volume_percent = v.integer; break;
    case 20: op.music_fade_in_seconds = v.number; break;
    case 21: op.music_fade_out_seconds = v.number; break;
    case 22: op.loop_if_shorter = v.flag; break;
    case kCaptionsPathIndex: op.captions_path = std::move(v.text); break;
    case 24: op.vertical_position = std::move(v.text); break;
    case 25: op.style = std::move(v.text); break;
    case 26: op.text_size = std::move(v.text); break;
    case kImagePathIndex: op.image_path = std::move(v.text); break;
    case 28: op.position = std::move(v.text); break;
    case 29: op.size = std::move(v.text); break;
    case 30: op.opacity = v.number; break;
    case 31: op.text = std::move(v.text); break;
    case 32: op.entire_video = v.flag; break;
    default: break;
  }
}

// Keeps error messages short: a value of more than 40 bytes is cut to 37 and "..." is added, which
// makes exactly 40.
std::string shown(const util::Json& value) {
  std::string text = util::to_compact_json(value);
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

/// The value of key `index` read strictly, or the reader's description.
util::Result<Value> read_value(std::size_t index, const util::Json& json) {
  // The index is not checked here. Callers pass either a place found in kKeys or one below the
  // size limit tested for lists.
  const std::string key(kKeys[index]);
  Value v;
  switch (kTypes[index]) {
    case ValueType::text:
      if (json.is_string()) {
        v.text = json.get<std::string>();
        return v;
      }
      return util::Error{0, util::format_text("\"{}\" must be a text, not {}.", key, shown(json))};
    case ValueType::boolean:
      if (json.is_boolean()) {
        v.flag = json.get<bool>();
        return v;
      }
      return util::Error{0, util::format_text("\"{}\" must be true or false, not {}.", key, shown(json))};
    case ValueType::number:
      // Whole numbers count as numbers too, so 5 is accepted and read as 5.0.
      if (json.is_number()) {
        v.number = json.get<double>();
        return v;
      }
      return util::Error{0, util::format_text("\"{}\" must be a number, not {}.", key, shown(json))};
    case ValueType::integer: {
      constexpr int64_t lo = std::numeric_limits<int32_t>::min();
      constexpr int64_t hi = std::numeric_limits<int32_t>::max();
      // The unsigned test has to come first, because nlohmann also answers true to
      // is_number_integer for unsigned values, and a huge one could then wrap when read as
      // int64_t. Values out of range, such as 2147483648, and floats, such as 5.0, drop through to
      // the refusal below.
      if (json.is_number_unsigned()) {
        const uint64_t n = json.get<uint64_t>();
        if (n <= static_cast<uint64_t>(hi)) {
          v.integer = static_cast<int32_t>(n);
          return v;
        }
      } else if (json.is_number_integer()) {
        const int64_t n = json.get<int64_t>();
        if (n >= lo && n <= hi) {
          v.integer = static_cast<int32_t>(n);
          return v;
        }
      }
      return util::Error{0, util::format_text("\"{}\" must be a whole number from -2147483648 to 2147483647, not {}.",
                                              key, shown(json))};
    }
  }
  return v;
}

// Called only after objects and lists have been ruled out, so those two need no word of their own.
const char* json_type_word(const util::Json& json) {
  if (json.is_null()) return "null";
  if (json.is_boolean()) return "true or false";
  if (json.is_number()) return "a number";
  if (json.is_string()) return "a text";
  return "something else";
}

util::Result<OperationJson> read_operation_json(const util::Json& value) {
  OperationJson op;
  if (value.is_object()) {
    bool has_kind = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The place found in the table selects both the type to read and the field to fill.
      const auto found = std::find(kKeys.begin(), kKeys.end(), std::string_view(it.key()));
      if (found == kKeys.end()) continue;  // keys of other versions are ignored
      const auto index = static_cast<std::size_t>(found - kKeys.begin());
      auto read = read_value(index, it.value());
      if (!read.ok()) return read.error();
      store(op, index, std::move(read.value()));
      // Records that the key was present, not that its value is useful: an empty "kind" passes
      // here and is refused later as an unsupported type.
      has_kind = has_kind || index == 0;
    }
    if (!has_kind) return util::Error{0, "the key \"kind\" is missing."};
    return op;
  }
  if (value.is_array()) {
    // An empty list has no value at place 0, so it fails in the same way as an object without
    // "kind".
    if (value.empty()) return util::Error{0, "the key \"kind\" is missing."};
    // Must come before the loop, which uses i as an index into kKeys and kTypes.
    if (value.size() > kKeys.size()) {
      return util::Error{0, util::format_text("a list of values holds at most 33 values, not {}.", value.size())};
    }
    // A short list leaves the remaining fields at their defaults: ["trim", 5] starts at 5 seconds
    // and keeps the default duration of 30. A place cannot be skipped with null, because the
    // strict read refuses it.
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto read = read_value(i, value[i]);
      if (!read.ok()) return read.error();
      store(op, i, std::move(read.value()));
    }
    return op;
  }
  return util::Error{0, util::format_text("an edit must be an object or a list of values, not {}.",
                                          json_type_word(value))};
}

// NaN needs its own test because it compares false with 0 and would otherwise pass through.
double not_negative(double value) { return value < 0 || std::isnan(value) ? 0 : value; }

// Fills the fields of every kind, whichever kind was asked for. Several keys feed more than one
// kind: width and height go to resize and crop, the start and end times to trim and title,
// position to watermark and title, and style and text size to captions and title.
VideoEditOperation typed(const OperationJson& op, VideoEditKind kind) {
  VideoEditOperation out;
  out.kind = kind;
  out.trim_start = not_negative(op.start_seconds);
  out.trim_duration = not_negative(op.duration_seconds);
  out.trim_end = not_negative(op.end_seconds);
  // Any other word, or none, means the trim is measured by its duration.
  out.trim_by_end_time = util::equals_ignore_ascii_case(op.keep_mode, "end_time");

  out.resize_width = op.width;
  out.resize_height = op.height;
  // Unlike the tier, rotation and flip words, this one is trimmed but not lower-cased, so "Pad" is
  // read as exact.
  const std::string_view fit = util::trim(op.fit);
  out.resize_fit = fit == "pad" ? ResizeFit::pad : fit == "shrink" ? ResizeFit::shrink : ResizeFit::exact;

  // Each tier has a short and a long word. An unknown or missing word is not an error and gives
  // balanced, just as an unknown rotation gives clockwise below.
  const std::string tier = util::ascii_lower(op.tier);
  if (tier == "small" || tier == "smaller_file") {
    out.tier = CompressTier::small;
  } else if (tier == "high" || tier == "higher_quality") {
    out.tier = CompressTier::high;
  } else if (tier == "social" || tier == "social_media") {
    out.tier = CompressTier::social;
  } else {
    out.tier = CompressTier::balanced;
  }

  const std::string rotation = util::ascii_lower(op.rotation);
  if (rotation == "ccw" || rotation == "counterclockwise_90") {
    out.rotation = RotationTurn::counter_clockwise;
  } else if (rotation == "180" || rotation == "upside_down") {
    out.rotation = RotationTurn::half;
  } else {
    out.rotation = RotationTurn::clockwise;
  }
  out.flip_vertical = util::ascii_lower(op.flip) == "vertical";

  // The speed and fade values are copied as read, not clamped, so that validation can refuse an
  // impossible speed instead of the edit quietly running at another one.
  out.speed_multiplier = op.multiplier;
  out.keep_natural_audio_pitch = op.keep_natural_audio_pitch;
  out.fade_in = op.fade_in_seconds;
  out.fade_out = op.fade_out_seconds;
  out.also_fade_audio = op.also_fade_audio;

  out.crop_x = op.x;
  out.crop_y = op.y;
  out.crop_width = op.width;
  out.crop_height = op.height;

  out.music_path = op.music_path;
  // Out-of-range volumes are pulled to the nearest limit without an error: 150 becomes 100 and -5
  // becomes 0.
  out.music_volume_percent = std::clamp(op.volume_percent, 0, 100);
  out.music_fade_in = op.music_fade_in_seconds;
  out.music_fade_out = op.music_fade_out_seconds;
  out.music_loop_if_shorter = op.loop_if_shorter;

  out.captions = VideoEditCaptionsOptions{op.captions_path, op.vertical_position, op.style, op.text_size};
  // NaN is tested separately because std::clamp would hand it back unchanged, and the opacity
  // would then not lie between 0 and 1.
  out.watermark = VideoEditWatermarkOptions{op.image_path, op.position, op.size,
                                            std::isnan(op.opacity) ? 0.0 : std::clamp(op.opacity, 0.0, 1.0)};

  // The title words are copied unchecked; validate_video_edit_operation refuses those the title
  // tables do not hold.
  out.title_text = op.text;
  out.title_position = op.position;
  out.title_style = op.style;
  out.title_size = op.text_size;
  out.title_start = not_negative(op.start_seconds);
  out.title_end = not_negative(op.end_seconds);
  out.title_entire_video = op.entire_video;
  return out;
}

/// nlohmann's description without its "[json.exception...] " prefix.
std::string reader_description(const std::exception& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

/// Walks the text once to find, for each element of a top-level list, the
/// first of the record's keys given twice in it (a plain JSON value keeps only
/// one of them). Elements are numbered from 0.
class DuplicateKeyFinder : public nlohmann::json_sax<util::Json> {
 public:
  /// Element index to the first repeated key in it.
  std::vector<std::pair<std::size_t, std::string>> found;

  // Scalars matter only because each one in the top-level list takes up an element number: in [1,
  // {"x": 1, "x": 2}] the repeated key must be reported for element 1. Returning true lets the
  // walk go on.
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    open(true);
    return true;
  }
  bool key(string_t& name) override {
    // The stack cannot be empty here, since a key is reported only after its object was opened.
    Frame& frame = stack_.back();
    // Only the record's own keys count: others are ignored, repeated or not.
    const bool known = std::find(kKeys.begin(), kKeys.end(), std::string_view(name)) != kKeys.end();
    // The insert comes first in the condition so that every key is remembered, whatever the other
    // tests say. A depth of 2 means an object directly inside the outermost value; repeats in
    // objects nested deeper are not reported.
    if (!frame.keys.insert(name).second && stack_.size() == 2 && known) note(name);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open(false);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // One open object or list. The keys are filled only for objects, and the element counter
  // advances only in the outermost list.
  struct Frame {
    bool object = false;
    std::set<std::string> keys;
    std::size_t next_element = 0;
  };

  // Counts an element of the top-level list when it starts.
  void element_started() {
    // With one frame open, the value now starting is a direct element of the top-level list. The
    // outermost value itself starts on an empty stack and is not counted.
    if (stack_.size() == 1 && !stack_.front().object) {
      current_ = stack_.front().next_element++;
    }
  }
  bool scalar() {
    element_started();
    return true;
  }
  void open(bool object) {
    // Must run before the push: afterwards the stack would be one deeper, and an object or list in
    // the top-level list would go uncounted.
    element_started();
    stack_.push_back(Frame{object, {}, 0});
  }
  void note(const std::string& name) {
    // When the outermost value is an object there are no element numbers to report against.
    if (stack_.front().object) return;
    // Elements arrive in rising order, so comparing with the last entry is enough to keep one key
    // for each element. The list therefore stays sorted, which parse_operations_json relies on.
    if (found.empty() || found.back().first != current_) found.emplace_back(current_, name);
  }

  std::vector<Frame> stack_;
  // Stays at the number of the element being walked until the next one starts, so a key found
  // inside it is noted under the right number.
  std::size_t current_ = 0;
};

std::string_view trim_ascii_space(std::string_view text) { return util::trim(text); }

}  // namespace

std::optional<VideoEditKind> video_edit_kind_from_word(std::string_view word) {
  using K = VideoEditKind;
  static constexpr std::pair<std::string_view, VideoEditKind> kWords[] = {
      {"trim", K::trim},           {"resize", K::resize},
      {"normalize", K::normalize}, {"normalize_audio", K::normalize},
      {"compress", K::compress},   {"mute", K::mute},
      {"rotate", K::rotate},       {"flip", K::flip},
      {"speed", K::speed},         {"fade", K::fade},
      {"crop", K::crop},           {"stabilize", K::stabilize},
      {"background_music", K::background_music}, {"captions", K::captions},
      {"watermark", K::watermark}, {"text_titles", K::text_titles},
  };
  for (const auto& [w, kind] : kWords) {
    if (w == word) return kind;
  }
  return std::nullopt;
}

VideoEditOperation default_operation() { return VideoEditOperation{}; }

std::string_view default_position() { return "bottom"; }
std::string_view default_caption_style() { return "white_shadow"; }
std::string_view default_text_size() { return "medium"; }
std::string_view default_watermark_size() { return "medium"; }

std::vector<std::string> operation_path_texts(const util::Json& element) {
  std::vector<std::string> texts;
  for (const OperationPathSlot& slot : kOperationPathSlots) {
    const util::Json* value = nullptr;
    if (element.is_object()) {
      const auto found = element.find(std::string(slot.key));
      // Points into the element instead of copying, so the pointer is good only while the element
      // lives, which covers this loop.
      if (found != element.end()) value = &*found;
    } else if (element.is_array() && slot.index < element.size()) {
      // Uses the same places as the strict reader but does not require the rest of the element to
      // be valid, so paths are also reported for an element that would be refused.
      value = &element[slot.index];
    }
    // The type test has to come before get_ref, which throws when the value is not a string.
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
      texts.push_back(value->get<std::string>());
    }
  }
  return texts;
}

util::Result<VideoEditOperation> parse_operation_value(const util::Json& value) {
  auto read = read_operation_json(value);
  if (!read.ok()) return util::Error{0, util::format_text(kReadOne, read.error().message)};
  // Lower-casing here makes the kind case-insensitive although the lookup itself is exact. The
  // refusal shows the lowered word, so "Zoom" is reported as 'zoom'.
  const std::string word = util::ascii_lower(read.value().kind);
  const auto kind = video_edit_kind_from_word(word);
  if (!kind) return util::Error{0, util::format_text(kUnsupported, word)};
  return typed(read.value(), *kind);
}

util::Result<std::vector<VideoEditOperation>> parse_operations_json(std::string_view text) {
  util::Json json;
  try {
    json = util::parse_json(text);
  } catch (const util::Json::exception& error) {
    return util::Error{0, util::format_text(kReadAll, reader_description(error))};
  }
  if (!json.is_array()) return util::Error{0, kNotList};
  if (json.empty()) return util::Error{0, kAddOne};

  DuplicateKeyFinder duplicates;
  // A second pass is needed because the parsed value has already dropped one of two equal keys.
  // The text is known to parse by now, so the result of the walk is not examined.
  util::Json::sax_parse(text.begin(), text.end(), &duplicates);
  std::size_t next_duplicate = 0;

  std::vector<VideoEditOperation> operations;
  operations.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // Checked just before the element is read, so failures keep list order: a bad value in element
    // 0 is reported before a repeated key in element 1. The first match returns, so the cursor
    // never has to move on.
    if (next_duplicate < duplicates.found.size() && duplicates.found[next_duplicate].first == i) {
      return util::Error{0, util::format_text(kReadOne, util::format_text("the key \"{}\" is given more than once.",
                                                                          duplicates.found[next_duplicate].second))};
    }
    auto operation = parse_operation_value(json[i]);
    // The message is already worded for the user, so it is passed on without another wrapper.
    if (!operation.ok()) return operation.error();
    operations.push_back(std::move(operation.value()));
  }
  return operations;
}

// These operations are built directly and skip the JSON record, so untouched fields hold the
// defaults of VideoEditOperation. The title style, for instance, is "simple" here but
// "white_shadow" when read from JSON.
std::optional<std::vector<VideoEditOperation>> builtin_template_operations(std::string_view template_id) {
  const auto resize = [](int32_t width, int32_t height, ResizeFit fit) {
    VideoEditOperation op = default_operation();
    op.kind = VideoEditKind::resize;
    op.resize_width = width;
    op.resize_height = height;
    op.resize_fit = fit;
    return op;
  };
  const auto compress = [](CompressTier tier) {
    VideoEditOperation op = default_operation();
    op.kind = VideoEditKind::compress;
    op.tier = tier;
    return op;
  };
  // The default operation is already a trim, which keeps 30 seconds from the start.
  if (template_id == "builtin-trim") return std::vector<VideoEditOperation>{default_operation()};
  if (template_id == "builtin-email") {
    return std::vector<VideoEditOperation>{resize(854, 480, ResizeFit::shrink), compress(CompressTier::small)};
  }
  if (template_id == "builtin-tiktok") {
    VideoEditOperation normalize = default_operation();
    normalize.kind = VideoEditKind::normalize;
    // The order matters, because the command applies the operations in list order.
    return std::vector<VideoEditOperation>{resize(1080, 1920, ResizeFit::pad), compress(CompressTier::social),
                                           normalize};
  }
  if (template_id == "builtin-youtube") {
    return std::vector<VideoEditOperation>{resize(1920, 1080, ResizeFit::pad), compress(CompressTier::balanced)};
  }
  return std::nullopt;
}

util::Result<std::vector<VideoEditOperation>> resolve_video_edit_operations(
    const std::optional<std::string>& template_id, const std::optional<std::string>& json_text) {
  if (json_text) {
    const std::string_view trimmed = trim_ascii_space(*json_text);
    // Text that is not blank settles the outcome: if it fails to parse, its error is returned and
    // the template is not tried as a fallback.
    if (!trimmed.empty()) return parse_operations_json(trimmed);
  }
  if (template_id) {
    if (auto operations = builtin_template_operations(*template_id)) return std::move(*operations);
    return util::Error{0, util::format_text(kUnknownTemplate, *template_id)};
  }
  return util::Error{0, kAddOne};
}

double trim_kept_length(const VideoEditOperation& operation) {
  // By end time, a start of 10 and an end of 25 keep 15 seconds, while a start of 25 and an end of
  // 10 keep 0, which validation then refuses. By duration, the start plays no part.
  const double length =
      operation.trim_by_end_time ? operation.trim_end - operation.trim_start : operation.trim_duration;
  return length < 0 || std::isnan(length) ? 0 : length;
}

namespace {

struct Word {
  std::string_view word;
  std::string_view value;
};

// Expressions for drawtext's y option, where h is the frame height and th the height of the text.
// For a 1080-pixel frame and a 30-pixel text, "center" gives 525 and "bottom" gives 1010, which
// leaves 40 pixels below the words.
constexpr Word kTitlePositions[] = {{"top", "40"}, {"center", "(h-th)/2"}, {"bottom", "h-th-40"}};
// An empty value is a style that adds no options, which differs from an unknown style. The other
// values begin with ":" so that they can follow an earlier drawtext option directly.
constexpr Word kTitleStyles[] = {{"simple", ""},
                                 {"white_shadow", ""},
                                 {"bold", ":borderw=1:bordercolor=white"},
                                 {"outline", ":borderw=2:bordercolor=black"},
                                 {"shadow", ":shadowcolor=black@0.7:shadowx=3:shadowy=3"}};
struct Size {
  std::string_view word;
  int32_t pixels;
};
constexpr Size kTitleSizes[] = {{"small", 16}, {"medium", 24}, {"large", 36}, {"xlarge", 48}};

// Works for both row types because each has a member called word. The pointer refers to a constant
// table and so stays valid; null means the word is not offered.
template <typename Row, std::size_t N>
const Row* find_word(const Row (&rows)[N], std::string_view word) {
  for (const Row& row : rows) {
    if (row.word == word) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> title_y_expression(std::string_view position) {
  const Word* row = find_word(kTitlePositions, position);
  return row ? std::optional(row->value) : std::nullopt;
}

std::optional<std::string_view> title_style_options(std::string_view style) {
  const Word* row = find_word(kTitleStyles, style);
  // Callers must test the optional itself, not whether its text is empty: "simple" gives a present
  // but empty text.
  return row ? std::optional(row->value) : std::nullopt;
}

std::optional<int32_t> title_font_size(std::string_view size) {
  const Size* row = find_word(kTitleSizes, size);
  return row ? std::optional(row->pixels) : std::nullopt;
}

namespace {

// Both limits are inclusive, since validation refuses only larger values: exactly 86,400 seconds
// or 16,384 pixels passes.
constexpr double kOneDay = 86'400;
constexpr int32_t kLargestSide = 16'384;

/// The times of `op`'s kind, in seconds.
std::vector<double> times_of(const VideoEditOperation& op) {
  using K = VideoEditKind;
  switch (op.kind) {
    // All three times are checked whichever way the trim is measured, so an end time of 90,000 is
    // refused even when the trim goes by duration.
    case K::trim: return {op.trim_start, op.trim_duration, op.trim_end};
    case K::fade: return {op.fade_in, op.fade_out};
    case K::background_music: return {op.music_fade_in, op.music_fade_out};
    case K::text_titles: return {op.title_start, op.title_end};
    default: return {};
  }
}

/// The frame sizes and places of `op`'s kind, in pixels.
std::vector<int32_t> sizes_of(const VideoEditOperation& op) {
  using K = VideoEditKind;
  if (op.kind == K::resize) return {op.resize_width, op.resize_height};
  if (op.kind == K::crop) return {op.crop_x, op.crop_y, op.crop_width, op.crop_height};
  return {};
}

}  // namespace

std::optional<std::string> validate_video_edit_operation(const VideoEditOperation& op) {
  using K = VideoEditKind;
  // Numbers no video can mean: ffmpeg would wait out a year or try to allocate a frame it cannot hold.
  for (double seconds : times_of(op)) {
    // The general limits come before the rules of each kind, so an oversized time gives this
    // message even if the operation also breaks another rule.
    if (seconds > kOneDay) return std::string("Edit times can be at most one day (86,400 seconds).");
  }
  for (int32_t pixels : sizes_of(op)) {
    if (pixels > kLargestSide) return std::string("Frame sizes and places can be at most 16,384 pixels.");
  }
  switch (op.kind) {
    case K::trim:
      if (!(trim_kept_length(op) > 0)) return std::string("Trim length must be greater than 0 seconds.");
      break;
    case K::resize:
      // Only the width is required; a height of 0, the default, is not refused here.
      if (op.resize_width < 1) return std::string("Resize width must be greater than zero.");
      break;
    // The limits of 0.5 and 4 are widened by a millionth, so a multiplier that is off by a tiny
    // rounding error still passes while 4.1 does not.
    case K::speed:
      // NaN fails both comparisons, so it is refused too.
      if (!(op.speed_multiplier >= 0.499999 && op.speed_multiplier <= 4.000001)) {
        return std::string("Choose a speed between half as fast and four times as fast.");
      }
      break;
    case K::fade:
      // One positive fade is enough. Zero, negative and NaN values all count as no fade because
      // the comparison is negated.
      if (!(op.fade_in > 0) && !(op.fade_out > 0)) return std::string("Add a fade in, a fade out, or both.");
      break;
    case K::crop:
      if (op.crop_width < 1 || op.crop_height < 1) return std::string("Crop width and height must be greater than zero.");
      break;
    case K::background_music:
      if (util::is_blank(op.music_path)) return std::string("Choose a music file for the background music edit.");
      break;
    case K::captions:
      if (util::is_blank(op.captions.captions_path)) return std::string("Choose a captions file.");
      break;
    case K::watermark:
      if (util::is_blank(op.watermark.image_path)) return std::string("Choose an image for the watermark.");
      break;
    case K::text_titles:
      if (util::is_blank(op.title_text)) return std::string("Enter text for the title overlay.");
      // The lookups that supply the drawtext options double as the test for allowed words, so a
      // word accepted here also has a value to draw with.
      if (!title_y_expression(op.title_position)) {
        return util::format_text("'{}' is not a valid value for {}.", op.title_position, "the title position");
      }
      if (!title_style_options(op.title_style)) {
        return util::format_text("'{}' is not a valid value for {}.", op.title_style, "the title style");
      }
      if (!title_font_size(op.title_size)) {
        return util::format_text("'{}' is not a valid value for {}.", op.title_size, "the title size");
      }
      // NaN fails the comparison, so it is refused too.
      if (!op.title_entire_video && !(op.title_end > op.title_start)) {
        // Applies only to a title shown for part of the video. Equal times are refused as well,
        // since a title from 5 to 5 would have no length.
        return std::string("The title's end time must be later than its start time.");
      }
      break;
    // Normalize, compress, mute, rotate, flip and stabilize have no value that could be refused
    // here.
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace tools::video_edit
