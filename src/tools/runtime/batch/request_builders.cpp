/*
 * Narrows a run request to the fields the generic planners read, choosing the operation or kind
 * from the tool id. Values are copied without being checked: an empty input list or an absent
 * output passes through here and is refused later by the plan builder. An unknown id is the one
 * error these functions return themselves.
 */
#include "tools/runtime/batch/request_builders.h"

#include <string_view>

#include "util/text.h"

namespace tools::run {

util::Result<PdfRequest> to_pdf_request(const RunRequest& request) {
  PdfRequest out;
  const std::string& id = request.tool_id;
  if (id == "pdf_compress") {
    out.operation = PdfOperation::compress;
  } else if (id == "pdf_merge") {
    out.operation = PdfOperation::merge;
  } else if (id == "pdf_split") {
    out.operation = PdfOperation::split;
  } else if (id == "pdf_password") {
    const std::string* mode = request.option("mode");
    // A missing mode, or any text other than exactly "unlock", gives protect.
    out.operation = mode && *mode == "unlock" ? PdfOperation::unlock : PdfOperation::protect;
  } else {
    return util::Error{0, util::format_text("Unsupported PDF tool '{}'.", id)};
  }
  out.inputs = request.inputs;
  out.output = request.output;
  out.output_dir = request.output_dir;
  out.preset = request.preset;
  out.password = request.password;
  return out;
}

util::Result<MediaRequest> to_media_request(const RunRequest& request) {
  struct KindName {
    std::string_view id;
    MediaToolKind kind;
  };
  // An id missing from this table is answered as unsupported, so a new kind needs a row here as
  // well as its enum value.
  static constexpr KindName kKinds[] = {
      {"audio_convert", MediaToolKind::audio_convert},
      {"audio_edit", MediaToolKind::audio_edit},
      {"video_convert", MediaToolKind::video_convert},
      {"video_edit", MediaToolKind::video_edit},
      {"video_merge", MediaToolKind::video_merge},
      {"video_from_audio", MediaToolKind::video_from_audio},
      {"media_download", MediaToolKind::media_download},
  };
  for (const KindName& entry : kKinds) {
    // Ids are unique in the table, so the first match can return at once.
    if (entry.id != request.tool_id) continue;
    MediaRequest out;
    out.kind = entry.kind;
    out.inputs = request.inputs;
    out.urls = request.urls;
    out.output_dir = request.output_dir;
    out.preset = request.preset;
    out.visual_inputs = request.visual_inputs;
    return out;
  }
  return util::Error{0, util::format_text("Unsupported media tool '{}'.", request.tool_id)};
}

}  // namespace tools::run
