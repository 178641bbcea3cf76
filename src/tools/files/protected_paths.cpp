#include "tools/files/protected_paths.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <memory>

#include "util/path_text.h"
#include "util/utf8.h"

namespace tools::protected_paths {

namespace {

constexpr std::array<std::string_view, 3> kProtectedTexts = {"/", "C:", "C:/"};

// Plain text prefixes: "/usr" also covers "/usrlocal", on purpose. The
// second group is what the system itself keeps on Linux: kernels, device and
// kernel views, runtime state (a user's /run/user folder included), libraries,
// add-on packages and the system's own logs, caches, queues and backups.
constexpr std::array<std::string_view, 26> kProtectedPrefixes = {
    "/System", "/usr", "/bin", "/sbin", "/etc", "/var/lib",
    "C:/Windows/System32", "C:/Program Files", "C:/Program Files (x86)",
    "/boot", "/dev", "/proc", "/sys", "/run", "/lib", "/lib32", "/lib64", "/libx32",
    "/opt", "/srv", "/snap", "/var/log", "/var/cache", "/var/spool", "/var/mail", "/var/backups",
};

bool is_blocked_text(std::string_view text) {
  if (text.empty()) return false;
  for (std::string_view whole : kProtectedTexts) {
    if (text == whole) return true;
  }
  for (std::string_view prefix : kProtectedPrefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string protected_path_text(const fs::path& path) {
  std::string text = util::decode_utf8_lossy(path.native());
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

bool is_blocked_spelling(const fs::path& path) { return is_blocked_text(protected_path_text(path)); }

std::optional<fs::path> canonical_path(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool is_blocked_path(const fs::path& path) {
  if (is_blocked_spelling(path)) return true;
  std::optional<fs::path> canonical = canonical_path(path);
  if (!canonical || util::path_equal(*canonical, path)) return false;
  return is_blocked_spelling(*canonical);
}

std::string format_bytes(int64_t bytes) {
  if (bytes <= 0) return "0 B";
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  // The quotient is compared before rounding, so 1,048,575 bytes stay
  // "1024.0 KB"; past terabytes there is no larger unit.
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 1;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  return buffer;
}

}  // namespace tools::protected_paths
