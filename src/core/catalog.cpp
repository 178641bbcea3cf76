/*
 * Parses INI text into a sorted map of sections and answers lookups on it, including those for the
 * keys of the platform this build targets. The built-in catalog is a string constant with the
 * build's version spliced into its [app] section, and it goes through the same parser as any other
 * text. Platform lookups build the key name first and then use the plain lookup, so a missing
 * section and a missing key give the same empty answer.
 */
#include "core/catalog.h"

#include "core/build_info.h"
#include "util/text.h"

namespace catalog {

namespace {

// The catalog compiled into the program; 3,076 bytes, ending in a line feed.
// Its [app] version is the build's own, so a release raises it in one place.
constexpr std::string_view kBuiltinCatalog = R"INI(# Quarrendel helper catalog: the helper programs and installers on the download site.
# [app] version comes from the build (the project's VERSION); raise build_date for each release.
# Installer keys without a platform suffix name the x86-64 builds; releases before 1.2.0 read only those keys.
# Every path below is relative to the download site's folder (its "downloads" folder), not absolute.

[app]
name=Quarrendel
version=)INI" QUARRENDEL_VERSION R"INI(
path_macos=quarrendel-macos.pkg
path_windows=quarrendel-windows.msi
path_windows_arm64=quarrendel-windows-arm64.msi
path_linux=quarrendel-linux.deb
path_linux_arm64=quarrendel-linux-arm64.deb
path_linux_rpm=quarrendel-linux.rpm
path_linux_rpm_arm64=quarrendel-linux-arm64.rpm
path_linux_appimage=quarrendel-linux.AppImage
path_linux_appimage_arm64=quarrendel-linux-arm64.AppImage
path_linux_pacman=quarrendel-linux.pkg.tar.zst
build_date=October 26, 2026 at 13:27

[mesa]
# Software OpenGL for Windows virtual machines without OpenGL 3.3 (64-bit builds only).
# The archive's root must hold the library file.
path_windows=tools/windows/mesa-opengl64.zip
zip_windows=true
version=20.1.8

[tool.ffmpeg]
path_macos=tools/macos/ffmpeg
path_windows=tools/windows/ffmpeg.exe
path_linux=tools/linux/ffmpeg
path_linux_arm64=tools/linux-arm64/ffmpeg
zip_macos=false
zip_windows=false
zip_linux=false
zip_linux_arm64=false
probe_exit=8
system_eligible=true
version=8.1.0

# On macOS Ghostscript ships as an archive so that the program and its
# library folder are installed together.
[tool.gs]
path_macos=tools/macos/gs.zip
path_windows=tools/windows/gs.zip
path_linux=false
path_linux_arm64=false
zip_macos=true
zip_windows=true
zip_linux=false
zip_linux_arm64=false
probe_exit=0
system_eligible=true
version=10.08.0

[tool.pdfcpu]
path_macos=tools/macos/pdfcpu
path_windows=tools/windows/pdfcpu.exe
path_linux=tools/linux/pdfcpu
path_linux_arm64=tools/linux-arm64/pdfcpu
zip_macos=false
zip_windows=false
zip_linux=false
zip_linux_arm64=false
probe_exit=1
system_eligible=true
version=0.11.1

[tool.yt-dlp]
path_macos=tools/macos/yt-dlp
path_windows=tools/windows/yt-dlp.exe
path_linux=tools/linux/yt-dlp
path_linux_arm64=tools/linux-arm64/yt-dlp
zip_macos=false
zip_windows=false
zip_linux=false
zip_linux_arm64=false
probe_exit=0
system_eligible=false
release=2026.06.09

[tool.bun]
path_macos=tools/macos/bun
path_windows=tools/windows/bun.exe
path_linux=tools/linux/bun
path_linux_arm64=tools/linux-arm64/bun
zip_macos=false
zip_windows=false
zip_linux=false
zip_linux_arm64=false
probe_exit=0
system_eligible=false
version=1.3.13

[tool.ffprobe]
path_macos=tools/macos/ffprobe
path_windows=tools/windows/ffprobe.exe
path_linux=tools/linux/ffprobe
path_linux_arm64=tools/linux-arm64/ffprobe
zip_macos=false
zip_windows=false
zip_linux=false
zip_linux_arm64=false
probe_exit=1
system_eligible=true
version=8.1.0

[tool.qpdf]
path_macos=tools/macos/qpdf
path_windows=tools/windows/qpdf.zip
path_linux=false
path_linux_arm64=false
zip_macos=false
zip_windows=true
zip_linux=false
zip_linux_arm64=false
probe_exit=0
system_eligible=true
version=12.3.2
)INI";

#if defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#else
#error "No helper catalog platform key for this architecture"
#endif

// Callers cut this prefix off by its length of five characters, so the two must change together.
constexpr std::string_view kToolPrefix = "tool.";

}  // namespace

std::string_view platform_arch() { return kArch; }

// Reads line by line, with the last header deciding where a key goes. Lines that are neither a
// header nor a key with "=" are skipped, so damaged text yields fewer entries rather than an
// error.
Catalog Catalog::parse(std::string_view text) {
  Catalog out;
  std::string current;
  // A header with nothing between its brackets opens the empty-named section;
  // it exists, but keys below it are dropped like keys before any header.
  for (std::string_view raw : util::split_lines(text)) {
    std::string_view line = util::trim(raw);
    // Comments are recognised only at the start of a line; a "#" or ";" after a value stays part
    // of that value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = std::string(util::trim(line.substr(1, line.size() - 2)));
      // Makes the section exist even if no key follows. A repeated header leaves the earlier keys
      // in place, and later ones are added to them.
      out.sections_.try_emplace(current);
      continue;
    }
    // The first "=" splits the line, so "a=b=c" gives the key "a" and the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || current.empty()) continue;
    std::string key(util::trim(line.substr(0, eq)));
    std::string value(util::trim(line.substr(eq + 1)));
    // A key repeated within a section takes its last value.
    out.sections_[current].insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

// A key present with nothing after its "=" returns an empty string, not none, so callers that need
// text must check for both.
std::optional<std::string> Catalog::value(std::string_view section, std::string_view key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

// The section argument has no influence on the names. On arm64 the pair is "path_linux_arm64" and
// "zip_linux_arm64"; callers rely on the path key coming first.
std::pair<std::string, std::string> Catalog::platform_keys(std::string_view) const {
  std::string arch(kArch);
  return {"path_linux_" + arch, "zip_linux_" + arch};
}

// The text comes back unjudged: on arm64 "tool.gs" gives "false", which callers must test for
// before using it as a path.
std::optional<std::string> Catalog::platform_path(std::string_view section) const {
  return value(section, platform_keys(section).first);
}

// The map keeps its names sorted, so the built-in text yields tool.bun, tool.ffmpeg, tool.ffprobe,
// tool.gs, tool.pdfcpu, tool.qpdf and tool.yt-dlp, whatever their order in the text. [app] and
// [mesa] are left out.
std::vector<std::string> Catalog::tool_sections() const {
  std::vector<std::string> names;
  for (const auto& [name, keys] : sections_)
    if (name.starts_with(kToolPrefix)) names.push_back(name);
  return names;
}

// The view refers to a constant and stays valid for the whole run.
std::string_view builtin_catalog_text() { return kBuiltinCatalog; }

Catalog builtin_catalog() { return Catalog::parse(kBuiltinCatalog); }

}  // namespace catalog
