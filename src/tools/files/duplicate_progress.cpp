#include "tools/files/duplicate_progress.h"

#include "util/path_text.h"
#include "util/text.h"

namespace tools::duplicate_finder {

job::JobProgress comparing_report(std::size_t i, std::size_t total, const ScannedFile& file) {
  job::JobProgress update;
  update.message = util::format_text("Comparing files ({}/{})...", i + 1, total);
  update.progress = 0.35f + 0.45f * static_cast<float>(i) / static_cast<float>(total);
  update.completed_files = static_cast<uint32_t>(i + 1);
  update.total_files = static_cast<uint32_t>(total);
  update.current_file = util::path_to_text(file.path);
  return update;
}

}  // namespace tools::duplicate_finder
