#pragma once
/// The edit templates offered by the audio and video editing wizards: the
/// templates of a user file below the support folder when it holds any,
/// otherwise three built-in ones per kind. Only a summary of each is read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace state::templates {

/// The user files below the support folder; the program only reads them.
inline constexpr const char* kAudioTemplatesPath = "templates/audio-edit-templates-v1.txt";
inline constexpr const char* kVideoTemplatesPath = "templates/video-edit-templates-v1.txt";

/// One template as the page lists it.
struct EditTemplate {
  std::string id;
  std::string name;
  std::string subtitle;
  std::string source = "user";  ///< "built_in", or the file's `source` key
  int32_t operation_count = 0;

  bool operator==(const EditTemplate&) const = default;
};

/// {"id","name","subtitle","source","operation_count"} in that order.
util::Json to_json(const EditTemplate& edit_template);
/// A JSON list of templates, in order.
util::Json to_json(const std::vector<EditTemplate>& edit_templates);

/// The three built-in audio templates (clean-up, combine, louder).
std::vector<EditTemplate> builtin_audio_templates();
/// The three built-in video templates (TikTok, YouTube, email).
std::vector<EditTemplate> builtin_video_templates();

/// The templates of a file's text, in file order: each "[[template]]" line
/// opens a block; `id`, `name`, `subtitle` and `source` set its fields (values
/// trimmed and stripped of surrounding double quotes); each key `operation` or
/// `operation.*` counts one operation. A text with no block answers the
/// built-ins of `kind` ("audio", anything else is video). Never fails.
std::vector<EditTemplate> parse_template_file(std::string_view text, std::string_view kind);

/// The audio templates from the support folder; a missing file gives the
/// built-ins. A file that is not UTF-8 is set aside as a damaged copy (see
/// `damaged_files::set_aside`), replaced by an empty file, a notice for the
/// page is queued and the built-ins are answered. Any other read failure is
/// the error.
util::Result<std::vector<EditTemplate>> read_audio_templates_from_support();
/// The same for video templates.
util::Result<std::vector<EditTemplate>> read_video_templates_from_support();

}  // namespace state::templates
