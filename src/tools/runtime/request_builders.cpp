/*
 * Turns the general RunRequest, with its text options, into the typed request of one tool. The
 * builders for video conversion and for PDF compression, splitting and passwords refuse an empty
 * input list first, then fill the fields from options or defaults and leave mode and preset words
 * to parsers elsewhere. to_pdf_request and to_media_request instead choose an operation from the
 * tool id and copy fields over without checking the inputs. A refusal comes back as an Error with
 * code 0 and a sentence to show.
 */
#include "tools/runtime/request_builders.h"

#include <string_view>

#include "tools/runtime/option_values.h"
#include "tools/runtime/output_paths.h"
#include "util/text.h"

namespace tools::run {

namespace {

constexpr std::string_view kNoPdfInputs = "Choose at least one PDF or folder.";

/// The option's value as stored, or `fallback` when the key is absent (a
/// present empty value is kept).
std::string option_or(const RunRequest& request, std::string_view key, std::string_view fallback) {
  // The copy matters to callers: the pointer refers to text inside the request, while the result
  // here stands on its own.
  const std::string* value = request.option(key);
  return value ? *value : std::string(fallback);
}

/// An optional leading "+" and decimal digits that fit 32 bits; anything else
/// (a sign "-", even "-0", spaces, overflow) is 2.
uint32_t pages_per_chunk_of(const RunRequest& request) {
  const std::string* value = request.option("pages_per_chunk");
  // The empty test has to come first, as front() on an empty string is undefined.
  if (!value || value->empty() || value->front() == '-') return 2;
  return util::parse_u32(*value).value_or(2);
}

}  // namespace

util::Result<video_convert::VideoConvertRequest> to_video_convert_request(const RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, "Add a video file or folder to get started."};
  video_convert::VideoConvertRequest out;
  out.inputs = request.inputs;
  out.preset_id = video_convert::parse_video_convert_preset_id(request.preset.value_or("mp4_balanced"));
  // An absent scale or fps becomes empty text, which the checks below accept as "keep what the
  // input has".
  out.scale = option_or(request, "scale", "");
  out.fps = option_or(request, "fps", "");
  // Both texts land in ffmpeg's filter graph as they are; blanks around them
  // are harmless there.
  if (!option_values::check_scale(util::trim(out.scale), "scale").ok()) {
    // The error quotes the text as it was sent, blanks included, although the check saw it
    // trimmed.
    return option_values::invalid_value(out.scale, "scale");
  }
  // With fps " 30 " the check reads 30 and passes, and the blanks stay in the request; "0" is
  // refused because a rate must be above 0.
  if (!option_values::check_rate(util::trim(out.fps), "fps").ok()) return option_values::invalid_value(out.fps, "fps");
  out.destination_suffix = option_or(request, "destination_suffix", "-converted");
  out.unique_substring = option_or(request, "unique_substring", "qrdl");
  out.output_directory = request.output_dir;
  // The whole option map is handed over, so the key that decides this is known to output_paths and
  // not here.
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.output_mode =
      output_paths::parse_output_mode(option_or(request, "destination_mode", "in_place_suffix"));
  out.output_format = video_convert::parse_video_output_format(option_or(request, "output_format", ""));
  return out;
}

util::Result<pdf_compress::PdfCompressRequest> to_pdf_compress_request(const RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, std::string(kNoPdfInputs)};
  pdf_compress::PdfCompressRequest out;
  out.inputs = request.inputs;
  // An empty suffix sent on purpose is kept; "-compressed" steps in only when the key is absent.
  out.destination_suffix = option_or(request, "destination_suffix", "-compressed");
  out.new_folder_name = option_or(request, "new_folder_name", "compressed");
  out.unique_substring = option_or(request, "unique_substring", "qrdl");
  out.output_directory = request.output_dir;
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.preset = pdf_compress::parse_compression_preset(request.preset.value_or("low"));
  out.output_mode =
      output_paths::parse_output_mode(option_or(request, "destination_mode", "in_place_suffix"));
  return out;
}

util::Result<pdf_split::PdfSplitRequest> to_pdf_split_request(const RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, std::string(kNoPdfInputs)};
  pdf_split::PdfSplitRequest out;
  out.inputs = request.inputs;
  // Splitting defaults to an output directory, unlike compression and video conversion, which
  // default to "in_place_suffix".
  out.output_mode =
      output_paths::parse_output_mode(option_or(request, "destination_mode", "output_directory"));
  out.output_directory = request.output_dir;
  out.destination_suffix = option_or(request, "destination_suffix", "-split");
  out.unique_substring = option_or(request, "unique_substring", "qrdl");
  out.split_mode = pdf_split::parse_split_mode(option_or(request, "split_mode", "all_pages"));
  out.specific_pages = option_or(request, "specific_pages", "");
  // Filled whatever the split mode is; like specific_pages, it is not checked against split_mode
  // here.
  out.pages_per_chunk = pages_per_chunk_of(request);
  const std::string* extract = request.option("extract_images");
  // Only the exact texts "1" and "true" switch this on; "TRUE", "yes" or an absent key leave it
  // off.
  out.extract_images = extract && (*extract == "1" || *extract == "true");
  out.simple_image_names = pdf_split::parse_image_name_mode(
      option_or(request, "image_name_mode", "original_filename_suffix"));
  return out;
}

util::Result<pdf_password::PdfPasswordRequest> to_pdf_password_request(const RunRequest& request) {
  if (request.inputs.empty()) return util::Error{0, std::string(kNoPdfInputs)};
  // An absent password is tested as empty text. The dereference of request.password below needs a
  // set value, so it relies on password_refusal turning down the empty text.
  if (auto refused = pdf_password::password_refusal(request.password.value_or(""))) return util::Error{0, *refused};

  pdf_password::PdfPasswordRequest out;
  out.inputs = request.inputs;
  out.password = *request.password;
  // The mode is settled before unique_substring because the default of that field depends on it.
  out.mode = pdf_password::parse_password_action(option_or(request, "mode", "protect"));
  const bool unlock = out.mode == pdf_password::PasswordMode::unlock;
  // The default follows the mode, "unlocked" or "locked", but a unique_substring option wins in
  // both.
  out.unique_substring = option_or(request, "unique_substring", unlock ? "unlocked" : "locked");
  out.add_conflict_timestamp = output_paths::conflict_mode_adds_timestamp(request.options);
  out.output_mode =
      pdf_password::parse_password_output_mode(option_or(request, "destination_mode", "in_place"));
  // A folder is taken over only in this mode; with any other mode an output_dir in the request is
  // left out of the result.
  if (out.output_mode == pdf_password::PasswordDestinationMode::output_directory) {
    if (request.output_dir) {
      out.output_directory = request.output_dir;
    } else if (const std::string* folder = request.option("destination_folder")) {
      // The option is a fallback: with both output_dir and destination_folder given, output_dir
      // wins.
      out.output_directory = std::filesystem::path(*folder);
    }
  }
  return out;
}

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
    // Anything but the exact word "unlock", an absent mode included, means protect.
    out.operation = mode && *mode == "unlock" ? PdfOperation::unlock : PdfOperation::protect;
  } else {
    return util::Error{0, util::format_text("Unsupported PDF tool '{}'.", id)};
  }
  // Of the options only the password tool's mode has been looked at; the rest of the map is not
  // carried into PdfRequest.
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
  // The single list of accepted media tool ids: an id without a row here ends in the "Unsupported
  // media tool" error below.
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
    // Ids are compared whole and case-sensitively, and the first match returns, so each id should
    // have one row.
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
