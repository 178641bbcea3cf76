/*
 * Builds the progress update shown while one collected file is compared.
 */
#include "tools/files/duplicate_progress.h"

#include "util/text.h"
#include "util/utf8.h"

namespace tools::duplicate_finder {

job::JobProgress comparing_report(std::size_t i, std::size_t total, std::string_view path) {
  job::JobProgress update;
  update.message = util::format_text("Comparing files ({}/{})...", i + 1, total);
  // Comparing spans 0.35 to just under 0.80: i = 2 of total 4 gives 0.575. total must be above
  // zero.
  update.progress = 0.35f + 0.45f * static_cast<float>(i) / static_cast<float>(total);
  update.completed_files = static_cast<uint32_t>(i + 1);
  update.total_files = static_cast<uint32_t>(total);
  update.current_file = util::decode_utf8_lossy(path);
  return update;
}

}  // namespace tools::duplicate_finder
