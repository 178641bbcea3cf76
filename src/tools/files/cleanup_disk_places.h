#pragma once
/// Where the disk clean-up's scan and its file commands meet: the locations
/// the last finished scan walked (the commands start their walks there), and
/// how both show a path to the page.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::cleanup_disk {

namespace fs = std::filesystem;

/// A location the last finished scan walked, as the scan saw it.
struct ScannedPlace {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
};

/// Replaces the remembered locations with those of a finished scan. The scan
/// runs on a job's worker, the commands on the UI thread; any thread.
void remember_scanned_places(std::vector<ScannedPlace> places);

/// The remembered location that holds `path` (most names wins: a deep scan's
/// Home holds Desktop), or none. Any thread.
std::optional<ScannedPlace> scanned_place_holding(const fs::path& path);

/// True when the text holds U+FFFD, what a name that is not valid UTF-8
/// becomes in the page's text: such a path may name a different file than the
/// one scanned.
bool holds_replacement(std::string_view text);

/// The path's own name when it is valid UTF-8, else `fallback`.
std::string label_or(const fs::path& path, const char* fallback);

/// "" for one, "s" for any other count.
inline std::string plural_s(std::size_t count) { return count == 1 ? "" : "s"; }

}  // namespace tools::cleanup_disk
