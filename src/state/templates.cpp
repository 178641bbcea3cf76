/*
 * Turns the text of a user's template file into a list of edit templates and answers a built-in
 * list when there is nothing usable. Both public readers go through one routine that takes a lock,
 * loads the bytes, checks that they are UTF-8 and hands them to the parser. The parser alone
 * chooses the fallback, so the routine asks for the built-ins by parsing an empty text.
 */
#include "state/templates.h"

#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "state/damaged_files.h"
#include "core/support.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace state::templates {

namespace {

// Matched as a case-sensitive prefix of the trimmed line, so `[[template]] mine` opens a block as
// well.
constexpr std::string_view kBlockStart = "[[template]]";

// Sets the source to "built_in"; a parsed block without a `source` key keeps the field's default,
// "user".
EditTemplate built_in(const char* id, const char* name, const char* subtitle, int32_t operations) {
  return EditTemplate{id, name, subtitle, "built_in", operations};
}

// Removes every quote at either end, paired or not: `""a"` gives `a`, and a lone `"` gives an
// empty text. The result is a view into the same buffer.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

constexpr const char* kSetAside =
    "Your {} edit templates could not be read, so Quarrendel shows its built-in templates and kept the old file "
    "as '{}'.";
constexpr const char* kCouldNotSetAside = "Your {} edit templates '{}' could not be read, and no copy of them could be "
                                          "kept: {}.";

// Two readers of a damaged file must not both set it aside.
std::mutex& read_mutex() {
  static std::mutex m;
  return m;
}

// Lines the parser cannot use are ignored, and nothing here rewrites the
// file, so only text that is not UTF-8 counts as damage: it is set aside and
// an empty file, which gives the built-ins, takes its place.
util::Result<std::vector<EditTemplate>> read_from_support(const char* relative, std::string_view kind) {
  // Held from the read through the set-aside, and shared by both kinds. A second reader waits and
  // then finds the file already dealt with.
  std::lock_guard<std::mutex> lock(read_mutex());
  const std::filesystem::path file = support::support_root_directory() / relative;
  auto read = damaged_files::read_state_file(file);
  if (!read) {
    if (read.error().not_found()) return parse_template_file("", kind);
    return read.error();
  }
  if (util::is_valid_utf8(read->bytes)) return parse_template_file(read->bytes, kind);
  // If no copy can be kept, the caller gets an error instead of the built-ins, with the original
  // error code and a message naming the file.
  auto kept = damaged_files::set_aside(file, *read, "");
  if (!kept) {
    return util::Error{kept.error().code, util::format_text(kCouldNotSetAside, kind, util::path_to_text(file),
                                                            kept.error().message)};
  }
  damaged_files::post_notice(util::format_text(kSetAside, kind, util::path_to_text(*kept)));
  return parse_template_file("", kind);
}

}  // namespace

QUARRENDEL_JSON_RECORD(EditTemplate, id, name, subtitle, source, operation_count)

util::Json to_json(const std::vector<EditTemplate>& edit_templates) { return util::json_field(edit_templates); }

std::vector<EditTemplate> builtin_audio_templates() {
  return {
      built_in("builtin-cleanup", "Clean up a recording", "Remove quiet gaps and even out volume", 2),
      built_in("builtin-combine", "Combine into one file", "Merge selected files and balance volume", 2),
      built_in("builtin-louder", "Make it louder", "Boost volume and balance levels", 2),
  };
}

std::vector<EditTemplate> builtin_video_templates() {
  return {
      built_in("builtin-tiktok", "Optimize for TikTok", "Vertical-friendly size and social upload settings", 3),
      built_in("builtin-youtube", "Prepare for YouTube", "Full HD with balanced quality", 2),
      built_in("builtin-email", "Compress for Email", "Smaller files for easy sharing", 2),
  };
}

// At most one block is open at a time, and it joins the list when the next marker or the end of
// the text arrives. A block with no keys still counts as a template. A repeated text key keeps its
// last value, while repeated operation keys add up.
std::vector<EditTemplate> parse_template_file(std::string_view text, std::string_view kind) {
  std::vector<EditTemplate> list;
  std::optional<EditTemplate> open;
  for (std::string_view raw : util::split_lines(text)) {
    std::string_view line = util::trim(raw);
    // Only a leading `#` or `;` marks a comment; `name = a # b` keeps `a # b`.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.starts_with(kBlockStart)) {
      if (open) list.push_back(std::move(*open));
      open = EditTemplate{};
      continue;
    }
    if (!open) continue;
    // The first `=` splits the line, so `name = a=b` gives the value `a=b`.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = util::trim(line.substr(0, eq));
    std::string_view value = strip_quotes(util::trim(line.substr(eq + 1)));
    if (key == "id")
      open->id = value;
    else if (key == "name")
      open->name = value;
    else if (key == "subtitle")
      open->subtitle = value;
    else if (key == "source")
      open->source = value;
    else if ((key == "operation" || key.starts_with("operation.")) &&
             open->operation_count < std::numeric_limits<int32_t>::max())
      ++open->operation_count;
  }
  if (open) list.push_back(std::move(*open));
  // One block is enough to replace the whole built-in list; a text of comments alone is not.
  if (list.empty()) return kind == "audio" ? builtin_audio_templates() : builtin_video_templates();
  return list;
}

util::Result<std::vector<EditTemplate>> read_audio_templates_from_support() {
  return read_from_support(kAudioTemplatesPath, "audio");
}

util::Result<std::vector<EditTemplate>> read_video_templates_from_support() {
  return read_from_support(kVideoTemplatesPath, "video");
}

}  // namespace state::templates
