#include "state/commands.h"

#include <mutex>

#include "state/damaged_files.h"
#include "core/support.h"
#include "util/file_io.h"
#include "util/file_lock.h"
#include "util/text.h"

namespace state {

namespace {

constexpr std::size_t kRecentActivityCount = 10;

// The page calls these from the UI thread only, but a get that creates the
// missing file must still never race a save and undo it.
std::mutex& preferences_mutex() {
  static std::mutex m;
  return m;
}

// Another window on the same support folder reads, changes and rewrites the
// same file: the lock file beside it makes each of those one step. The folder
// is made first, as the write would make it anyway.
util::FileLock lock_preferences_below(const std::filesystem::path& root) {
  const std::filesystem::path file = root / preferences::kPreferencesFileName;
  (void)util::create_folders(root);
  return util::FileLock(util::lock_file_for(file));
}

}  // namespace

util::Result<preferences::PreferencesSnapshot> get_preferences() {
  std::lock_guard<std::mutex> lock(preferences_mutex());
  const auto root = support::support_root_directory();
  const util::FileLock others = lock_preferences_below(root);
  auto stored = preferences::load_or_create_preferences_from_root(root);
  if (!stored) return stored.error();
  preferences::PreferencesSnapshot snapshot = preferences::snapshot_of(*stored);
  snapshot.notices = damaged_files::take_notices();
  return snapshot;
}

util::Status save_preferences(const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    auto valid = preferences::validate_preference_entry(key, value);
    if (!valid) return valid;
  }
  std::lock_guard<std::mutex> lock(preferences_mutex());
  const auto root = support::support_root_directory();
  const util::FileLock others = lock_preferences_below(root);
  auto stored = preferences::load_or_create_preferences_from_root(root);
  if (!stored) return stored.error();
  // Keys read back trimmed, so they are stored trimmed: " theme" and "theme"
  // are one setting.
  for (const auto& [key, value] : values) stored->values[std::string(util::trim(key))] = value;
  return preferences::write_preferences_to_root(root, *stored);
}

util::Result<activity::ActivitySummary> get_activity_summary() {
  auto summary = activity::read_activity_summary(kRecentActivityCount);
  if (!summary) return summary;
  summary->notices = damaged_files::take_notices();
  return summary;
}

util::Result<std::vector<templates::EditTemplate>> get_audio_templates() {
  return templates::read_audio_templates_from_support();
}

util::Result<std::vector<templates::EditTemplate>> get_video_templates() {
  return templates::read_video_templates_from_support();
}

}  // namespace state
