#pragma once
/// The video editor's edit operations: the JSON record the page writes (as an
/// object or as a list of values), the typed operation the command builder
/// reads, the built-in templates, and the limits each operation must meet.
/// Pure computation: nothing here touches a file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tools::video_edit {

/// The fifteen kinds, in their fixed order.
enum class VideoEditKind : uint8_t {
  trim = 0,
  resize = 1,
  normalize = 2,
  compress = 3,
  mute = 4,
  rotate = 5,
  flip = 6,
  speed = 7,
  fade = 8,
  crop = 9,
  stabilize = 10,
  background_music = 11,
  captions = 12,
  watermark = 13,
  text_titles = 14,
};

/// The kind a word selects ("normalize" and "normalize_audio" both give
/// normalize); the word is compared exactly.
std::optional<VideoEditKind> video_edit_kind_from_word(std::string_view word);

enum class CompressTier : uint8_t { small = 0, balanced = 1, high = 2, social = 3 };

enum class ResizeFit : uint8_t {
  exact = 0,   ///< scale to the given width and height
  shrink = 1,  ///< fit inside, never enlarge
  pad = 2,     ///< fit inside, then pad to the given size
};

enum class RotationTurn : uint8_t { clockwise = 0, counter_clockwise = 1, half = 2 };

struct VideoEditCaptionsOptions {
  std::string captions_path;
  std::string vertical_position = "bottom";
  std::string style = "white_shadow";
  std::string text_size = "medium";

  bool operator==(const VideoEditCaptionsOptions&) const = default;
};

struct VideoEditWatermarkOptions {
  std::string image_path;
  std::string position = "bottom_right";
  std::string size = "medium";
  /// 0 to 1.
  double opacity = 0.8;

  bool operator==(const VideoEditWatermarkOptions&) const = default;
};

/// One typed edit. Every operation carries every field; each kind reads only
/// its own. Times are seconds.
struct VideoEditOperation {
  VideoEditKind kind = VideoEditKind::trim;

  double trim_start = 0;     ///< never below 0
  double trim_duration = 30; ///< never below 0
  double trim_end = 30;      ///< never below 0
  bool trim_by_end_time = false;

  int32_t resize_width = 0;
  int32_t resize_height = 0;
  ResizeFit resize_fit = ResizeFit::exact;

  CompressTier tier = CompressTier::balanced;
  RotationTurn rotation = RotationTurn::clockwise;
  /// False mirrors left to right.
  bool flip_vertical = false;

  double speed_multiplier = 1;
  bool keep_natural_audio_pitch = true;

  double fade_in = 0;
  double fade_out = 0;
  bool also_fade_audio = false;

  int32_t crop_x = 0;
  int32_t crop_y = 0;
  int32_t crop_width = 0;
  int32_t crop_height = 0;

  std::string music_path;
  int32_t music_volume_percent = 50;  ///< 0 to 100
  double music_fade_in = 2;
  double music_fade_out = 2;
  bool music_loop_if_shorter = true;

  VideoEditCaptionsOptions captions;
  VideoEditWatermarkOptions watermark;

  std::string title_text;
  std::string title_position = "bottom";
  std::string title_style = "simple";
  std::string title_size = "medium";
  double title_start = 0;  ///< never below 0
  double title_end = 0;    ///< never below 0
  bool title_entire_video = true;

  bool operator==(const VideoEditOperation&) const = default;
};

/// The operation the built-in templates start from.
VideoEditOperation default_operation();

/// The one-value defaults of the JSON form.
std::string_view default_position();        ///< "bottom"
std::string_view default_caption_style();   ///< "white_shadow"
std::string_view default_text_size();       ///< "medium"
std::string_view default_watermark_size();  ///< "medium"

/// A value of the record that names a file: its key in the object form and
/// its place (from 0) in the list-of-values form.
struct OperationPathSlot {
  std::size_t index;
  std::string_view key;
};

/// The places (from 0) of the music, captions and watermark paths in the
/// list-of-values form.
inline constexpr std::size_t kMusicPathIndex = 18;
inline constexpr std::size_t kCaptionsPathIndex = 23;
inline constexpr std::size_t kImagePathIndex = 27;

/// Every value of the record that names a file: the reader fills the music,
/// captions and watermark paths from these, and the check of the paths a
/// request carries reads the same ones, in both forms.
inline constexpr std::array<OperationPathSlot, 3> kOperationPathSlots = {{
    {kMusicPathIndex, "music_path"},
    {kCaptionsPathIndex, "captions_path"},
    {kImagePathIndex, "image_path"},
}};

/// The non-empty texts one element of the operation list (either form) gives
/// at its path slots, in slot order; a slot that holds no text, or an element
/// that is neither an object nor a list, gives none. Reads nothing else.
std::vector<std::string> operation_path_texts(const util::Json& element);

/// One element of the operation list, object or list-of-values form, read
/// strictly: wrong JSON types, null, integers that do not fit 32 bits or have
/// a fraction part, and more than 33 values are refused with "Could not read
/// one edit setting: {}"; an unknown kind with "Unsupported edit type '{}'.".
/// A plain JSON value cannot show a key given twice: `parse_operations_json`
/// checks that on the text.
util::Result<VideoEditOperation> parse_operation_value(const util::Json& value);

/// The whole list from its JSON text: "Could not read edit settings: {}" for
/// text that is not JSON, "Edit settings must be a list." and "Add at least
/// one edit operation."; otherwise each element in order, the first failure
/// winning. A key given twice in an element fails that element.
util::Result<std::vector<VideoEditOperation>> parse_operations_json(std::string_view text);

/// The operations of a built-in template id (compared exactly), or none.
std::optional<std::vector<VideoEditOperation>> builtin_template_operations(std::string_view template_id);

/// The list a job runs: the trimmed JSON text when it is not blank (a template
/// is then ignored), else the named built-in template ("Unknown video edit
/// template '{}'."), else "Add at least one edit operation.".
util::Result<std::vector<VideoEditOperation>> resolve_video_edit_operations(
    const std::optional<std::string>& template_id, const std::optional<std::string>& json_text);

/// The operation's first refusal for the user, or none.
std::optional<std::string> validate_video_edit_operation(const VideoEditOperation& operation);

/// How a title's words are drawn, as drawtext options; none for a word the
/// title does not offer. The defaults ("bottom", "simple", "medium") draw what
/// a title always drew. "white_shadow" is what a title reads as its style when
/// the record has none (the key is shared with captions): it draws as "simple".
std::optional<std::string_view> title_y_expression(std::string_view position);
std::optional<std::string_view> title_style_options(std::string_view style);
std::optional<int32_t> title_font_size(std::string_view size);

/// The kept length of a trim: end - start when by end time, else the
/// duration; a negative result counts as 0.
double trim_kept_length(const VideoEditOperation& operation);

}  // namespace tools::video_edit
