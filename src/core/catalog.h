#pragma once
/// The helper catalog: one small INI form shared by the built-in catalog, the
/// remote versions manifest and the installed-versions file.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace catalog {

/// This build's platform word in catalog keys: "arm64" on aarch64, "x86_64" on
/// x86_64.
std::string_view platform_arch();

/// A parsed INI text: section name to key to value, both sorted by bytes.
/// Immutable after parsing; safe to share between threads.
class Catalog {
 public:
  using Section = std::map<std::string, std::string, std::less<>>;
  using Sections = std::map<std::string, Section, std::less<>>;

  /// Parses any text; never fails (unknown lines are skipped).
  static Catalog parse(std::string_view text);

  /// The value of `key` in `section`, exact and case-sensitive; none when
  /// either is missing.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;

  /// This platform's path and zip key names ("path_linux_<arch>",
  /// "zip_linux_<arch>"), whether or not the section holds them.
  std::pair<std::string, std::string> platform_keys(std::string_view section) const;

  /// The section's value of this platform's path key, or none.
  std::optional<std::string> platform_path(std::string_view section) const;

  /// Names of every section that begins with "tool." (case-sensitive), in
  /// catalog order.
  std::vector<std::string> tool_sections() const;

  /// Every section, sorted by name.
  const Sections& sections() const { return sections_; }

 private:
  Sections sections_;
};

/// The built-in helper catalog, exactly as compiled into the program.
std::string_view builtin_catalog_text();

/// `Catalog::parse` of the built-in text, parsed afresh on every call.
Catalog builtin_catalog();

}  // namespace catalog
