/*
 * Decides which helpers must be downloaded by weighing the catalog's wishes against the cached
 * files and the installed-versions record. The list function asks the per-tool rule about each
 * tool section, and that rule picks a comparable version and orders it against the recorded one.
 * Version texts are never rejected: a part that is not a number falls back to a byte comparison,
 * so every pair of texts gets an order.
 */
#include "bootstrap/versions.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/tool_paths.h"
#include "util/text.h"

namespace bootstrap::versions {

namespace fs = std::filesystem;

namespace {

// ASCII digits with one optional leading "+", fitting 64 bits.
std::optional<uint64_t> read_version_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 just reaches the 64-bit maximum, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// The first unequal part decides. "1.3.9" is less than "1.3.13" because 9 < 13, "8.1" equals
// "8.1.0" through the filled-in "0", and "10.08.0" equals "10.8.0".
std::strong_ordering compare_dot_separated_release_versions(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || a == "development" || b == "development") return std::strong_ordering::equal;
  std::vector<std::string_view> left = util::split(a, '.');
  std::vector<std::string_view> right = util::split(b, '.');
  size_t parts = std::max(left.size(), right.size());
  for (size_t i = 0; i < parts; ++i) {
    std::string_view x = i < left.size() ? left[i] : std::string_view("0");
    std::string_view y = i < right.size() ? right[i] : std::string_view("0");
    auto nx = read_version_number(x);
    auto ny = read_version_number(y);
    std::strong_ordering order = std::strong_ordering::equal;
    if (nx && ny) {
      order = *nx <=> *ny;
    } else {
      // char_traits<char> compares as unsigned bytes; a prefix sorts first.
      int c = x.compare(y);
      order = c <=> 0;
    }
    if (order != std::strong_ordering::equal) return order;
  }
  return std::strong_ordering::equal;
}

std::optional<std::string> tool_comparable_version(const catalog::Catalog& catalog, std::string_view section) {
  // The order is the priority, and an empty value passes on to the next key. The built-in yt-dlp
  // section has only the last one, so it yields "2026.06.09".
  for (const char* key : {"release_version", "version", "release"}) {
    auto value = catalog.value(section, key);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> zip_rule_for_tool(const catalog::Catalog& catalog, std::string_view section) {
  return catalog.value(section, catalog.platform_keys(section).second);
}

std::string effective_versions_ini(std::string_view builtin_text, const std::optional<std::string>& remote_text) {
  // A usable remote text replaces the built-in one whole; sections are not merged, so a tool
  // missing from it is missing from the result.
  if (remote_text && !util::is_blank(*remote_text)) return *remote_text;
  return std::string(builtin_text);
}

bool is_disabled_path(std::string_view path) { return util::equals_ignore_ascii_case(path, "false"); }

bool tool_needs_work(const fs::path& cache_root, const catalog::Catalog& catalog, const catalog::Catalog& installed,
                     std::string_view section, bool use_system) {
  auto path = catalog.platform_path(section);
  if (!path || is_disabled_path(*path)) return false;
  if (use_system) return false;
  auto dest = tool_paths::tool_dest_path(cache_root, section);
  // A name that cannot become a place in the cache has nothing to install.
  if (!dest) return false;
  std::error_code ec;
  // With the error code form a failed check returns false instead of throwing, so an unreadable
  // place counts as a missing file.
  if (!fs::is_regular_file(*dest, ec)) return true;
  auto size = fs::file_size(*dest, ec);
  if (ec || size == 0) return true;
  auto wanted = tool_comparable_version(catalog, section);
  // Without a version to aim for, a cached file that is not empty is enough.
  if (!wanted) return false;
  auto have = installed.value(section, "version");
  if (!have || have->empty()) return true;
  // Only an older record causes work. A newer one is kept, and a record of "development" compares
  // equal and is kept too.
  return compare_dot_separated_release_versions(*have, *wanted) == std::strong_ordering::less;
}

std::vector<std::string> needs_work_list(const fs::path& cache_root, const catalog::Catalog& catalog,
                                         const catalog::Catalog& installed,
                                         const std::function<bool(std::string_view section)>& use_system) {
  std::vector<std::string> out;
  for (const std::string& section : catalog.tool_sections()) {
    // The callback is asked for each section, even one without a download path, because its answer
    // is an argument of the call.
    if (tool_needs_work(cache_root, catalog, installed, section, use_system(section))) out.push_back(section);
  }
  return out;
}

}  // namespace bootstrap::versions
