/*
 * Turns a download request into a short plan, or refuses it with the first thing found wrong: the
 * kind, then the addresses, then the folder.
 */
#include "tools/runtime/media_dry_run.h"

#include "util/text.h"

namespace tools::media {

util::Result<MediaPlan> build_media_plan(const run::MediaRequest& request) {
  if (request.kind != run::MediaToolKind::media_download)
    return util::Error{0, "Planning is not available for this media task."};
  if (request.urls.empty()) return util::Error{0, "Add at least one URL to download."};
  if (!request.output_dir) return util::Error{0, "Choose where to save the new files."};

  MediaPlan plan;
  plan.summary = util::format_text("Download {} link(s).", request.urls.size());
  plan.helpers = {"yt-dlp", "ffmpeg", "ffprobe", "bun"};
  // Counts the entries as given: the same address listed twice makes 2.
  plan.input_count = request.urls.size();
  plan.kind = request.kind;
  return plan;
}

}  // namespace tools::media
