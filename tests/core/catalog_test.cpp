/*
 * Checks how catalog text becomes sections and keys, how lookups answer for the machine the build
 * targets, and what the text built into the program holds. The parse tests turn a Catalog back
 * into one line with dump, so a single string comparison covers names, values and order. A parsed
 * Catalog lists its contents sorted, so tests that care about the written order read the raw lines
 * through headers_in_text_order and keys_in_text_order instead. Those two helpers understand only
 * the plain layout of the built-in text, not the parser's full line rules. The tests share no
 * state.
 */
#include "core/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/build_info.h"
#include "util/text.h"

namespace {

using catalog::Catalog;

// Every section and key in catalog order, as "[name]k=v,k=v" joined by " ".
std::string dump(const Catalog& c) {
  std::string out;
  for (const auto& [name, keys] : c.sections()) {
    // Testing the output instead of a flag works even for the empty-named section, because its
    // "[]" already makes the string non-empty.
    if (!out.empty()) out += ' ';
    out += "[" + name + "]";
    // Reset for each section, so the comma only separates keys of the same section.
    bool first = true;
    for (const auto& [k, v] : keys) {
      out += (first ? "" : ",") + k + "=" + v;
      first = false;
    }
  }
  return out;
}

TEST(CatalogParse, FollowsTheLineRules) {
  struct Row {
    const char* text;
    const char* expected;
    const char* why;
  };
  // Expected texts are in sorted order, not input order. In the row with [b], [a] and [B], 'B' is
  // byte 0x42 and 'a' is 0x61, so [B] comes first; for the same reason an empty key is listed
  // before every other key of its section.
  const Row rows[] = {
      {"", "", "the empty text gives an empty catalog"},
      {"a=1\nb=2\n[s]\nc=3\n", "[s]c=3", "pairs before the first header are dropped"},
      {"   [  my section  ]  \nk=v\n", "[my section]k=v", "indented header, spaces inside brackets trimmed"},
      {"[s]\nurl=https://x/?a=b=c\n", "[s]url=https://x/?a=b=c", "a value keeps further equals signs"},
      {"[s]\nempty=\n=nokey\n", "[s]=nokey,empty=", "trailing '=' gives an empty value, leading '=' an empty key"},
      {"[s]\n  key  =  spaced value  \n", "[s]key=spaced value", "key and value are trimmed"},
      {"[s]\n[open=1\n", "[s][open=1", "an unclosed bracket is a pair whose key starts with the bracket"},
      {"[s]\n[open\n", "[s]", "an unclosed bracket without '=' is ignored"},
      {"[s]\nk=1\n[]\nlost=1\n[t]\nkept=1\n", "[] [s]k=1 [t]kept=1",
       "an empty header creates the empty-named section and drops pairs until the next header"},
      {"[   ]\nlost=1\n", "[]", "a header of white space only is the empty name too"},
      {"[s]\nk=v ; not a comment\n", "[s]k=v ; not a comment", "a semicolon after a value is part of it"},
      {"[s]\n; c=1\n# d=2\n   ;e=3\n\t#f=4\n", "[s]", "';' and '#' at the line start (after trimming) are comments"},
      {"[s]\r\nk=v\r\nw=x\r\n", "[s]k=v,w=x", "CRLF lines parse like LF lines"},
      {"[s]\nk=last-line-without-lf", "[s]k=last-line-without-lf", "a last line without a line feed counts"},
      {"[s]\nk=1\n[t]\nx=1\n[s]\nk=2\nj=3\n", "[s]j=3,k=2 [t]x=1",
       "a repeated header continues the section and the last value wins"},
      {"[empty]\n", "[empty]", "a section may exist with no keys"},
      {"[s]\nno equals here\n", "[s]", "a line without '=' is ignored"},
      {"[s]x\nk=v\n", "", "a line starting with '[' but not ending in ']' is no header"},
      {"[b]\n[a]\n[B]\nz=1\ny=2\n", "[B]y=2,z=1 [a] [b]", "sections and keys are sorted by bytes"},
      {"[s]\n\xC2\xA0k\xC2\xA0=\xC2\xA0v\xC2\xA0\n", "[s]k=v", "Unicode white space is trimmed too"},
  };
  for (const Row& row : rows) {
    // A failed comparison shows only the two dumps; the trace adds the rule that the row stands
    // for.
    SCOPED_TRACE(row.why);
    EXPECT_EQ(dump(Catalog::parse(row.text)), row.expected);
  }
}

TEST(CatalogLookup, ValueIsExactAndCaseSensitive) {
  // The two keys differ only in case and hold different values, so a lookup that folded case would
  // merge them or return the wrong one.
  Catalog c = Catalog::parse("[tool.x]\nKey=1\nkey=2\n");
  EXPECT_EQ(c.value("tool.x", "key"), "2");
  EXPECT_EQ(c.value("tool.x", "Key"), "1");
  // An unknown key and an unknown section give the same empty optional, so a caller cannot tell
  // them apart from the result.
  EXPECT_EQ(c.value("tool.x", "KEY"), std::nullopt);
  EXPECT_EQ(c.value("Tool.x", "key"), std::nullopt);
  EXPECT_EQ(c.value("missing", "key"), std::nullopt);
}

TEST(CatalogLookup, PlatformKeysNameThisBuild) {
  // The same word ends the platform keys below. On an architecture with neither macro the word
  // itself is not checked, but the keys must still be built from it.
  const std::string arch(catalog::platform_arch());
#if defined(__aarch64__)
  EXPECT_EQ(arch, "arm64");
#elif defined(__x86_64__)
  EXPECT_EQ(arch, "x86_64");
#endif
  // The plain path_linux is a decoy: platform_path must read the key with the architecture suffix,
  // and would return "other" if it preferred the plain one.
  Catalog c = Catalog::parse("[tool.a]\npath_linux_" + arch + "=tools/a\npath_linux=other\n");
  // The second section is not in the catalog. The key names depend on the build alone, so both
  // sections must give the same pair.
  for (const char* section : {"tool.a", "no.such.section"}) {
    SCOPED_TRACE(section);
    auto [path_key, zip_key] = c.platform_keys(section);
    EXPECT_EQ(path_key, "path_linux_" + arch);
    EXPECT_EQ(zip_key, "zip_linux_" + arch);
  }
  // On an x86_64 build this reads path_linux_x86_64 and gets "tools/a".
  EXPECT_EQ(c.platform_path("tool.a"), "tools/a");
  EXPECT_EQ(c.platform_path("tool.b"), std::nullopt);
}

TEST(CatalogLookup, ToolSectionsAreThoseStartingWithToolDot) {
  // Near misses surround the real names: Tool.c differs in case, toolbox lacks the dot, and
  // x.tool.y has the prefix in the middle.
  Catalog c = Catalog::parse("[tool.b]\n[app]\n[Tool.c]\n[tool.a]\n[tool.]\n[toolbox]\n[x.tool.y]\n");
  // "tool." consists of the prefix and nothing more and still counts, so code that cuts the prefix
  // off must be ready for an empty name.
  EXPECT_EQ(c.tool_sections(), (std::vector<std::string>{"tool.", "tool.a", "tool.b"}));
  EXPECT_TRUE(Catalog::parse("").tool_sections().empty());
}

// The section headers of the text, in the order they appear.
std::vector<std::string> headers_in_text_order(std::string_view text) {
  std::vector<std::string> out;
  // Cutting one byte from each end turns "[app]" (5 bytes) into the 3 bytes "app". This needs
  // headers that start in the first column and end right at the bracket, since nothing is trimmed
  // here.
  for (auto line : util::split_lines(text))
    if (line.starts_with("[")) out.emplace_back(line.substr(1, line.size() - 2));
  return out;
}

// The keys of one section in the order the text lists them.
std::vector<std::string> keys_in_text_order(std::string_view text, std::string_view section) {
  std::vector<std::string> out;
  // Starts false, so lines above the first header are never taken for keys of the section.
  bool inside = false;
  for (auto line : util::split_lines(text)) {
    if (line.starts_with("[")) {
      // Every header decides this afresh, so a later header of another name ends the section, and
      // a repeated header of the same name would go on adding keys.
      inside = line.substr(1, line.size() - 2) == section;
      continue;
    }
    if (!inside || line.empty() || line.front() == '#' || line.front() == ';') continue;
    // Without an '=' find gives npos and the whole line is kept, so a stray line in the built-in
    // text shows up as an unexpected key. A key written twice is listed twice, which a parsed
    // catalog would hide.
    out.emplace_back(line.substr(0, line.find('=')));
  }
  return out;
}

TEST(BuiltinCatalog, HasTheShippedShape) {
  std::string_view text = catalog::builtin_catalog_text();
  // Any edit of the built-in text that changes its length has to change this number too; it
  // catches changes in the comment lines, whose wording no other check here reads.
  EXPECT_EQ(text.size(), 3076u);
  // Fatal, because calling back() on an empty view is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto lines = util::split_lines(text);
  // Also fatal: the checks below index lines up to 5.
  ASSERT_GT(lines.size(), 6u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(lines[i].starts_with("#")) << "line " << i;
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "[app]");
  // The parser accepts CRLF, so carriage returns in the text would not show in any lookup; only
  // the raw bytes reveal them.
  EXPECT_EQ(text.find("\r"), std::string_view::npos);
  // The written order, with the tool sections not sorted. The parsed catalog gives the same names
  // in another order, as the tool_sections check in the next test shows.
  EXPECT_EQ(headers_in_text_order(text),
            (std::vector<std::string>{"app", "mesa", "tool.ffmpeg", "tool.gs", "tool.pdfcpu", "tool.yt-dlp",
                                      "tool.bun", "tool.ffprobe", "tool.qpdf"}));
  EXPECT_EQ(keys_in_text_order(text, "app"),
            (std::vector<std::string>{"name", "version", "path_macos", "path_windows", "path_windows_arm64",
                                      "path_linux", "path_linux_arm64", "path_linux_rpm", "path_linux_rpm_arm64",
                                      "path_linux_appimage", "path_linux_appimage_arm64", "path_linux_pacman",
                                      "build_date"}));
  EXPECT_EQ(keys_in_text_order(text, "mesa"), (std::vector<std::string>{"path_windows", "zip_windows", "version"}));
  for (const char* tool : {"ffmpeg", "gs", "pdfcpu", "yt-dlp", "bun", "ffprobe", "qpdf"}) {
    SCOPED_TRACE(tool);
    // Made into a std::string because comparing two char pointers would compare addresses, not
    // letters. yt-dlp alone carries its version under the key release.
    const std::string version_key = std::string(tool) == "yt-dlp" ? "release" : "version";
    // Every tool must list the same eleven keys in the same order, with the version key last, so
    // adding a key to one tool means adding it to all seven or treating it apart here.
    EXPECT_EQ(keys_in_text_order(text, std::string("tool.") + tool),
              (std::vector<std::string>{"path_macos", "path_windows", "path_linux", "path_linux_arm64", "zip_macos",
                                        "zip_windows", "zip_linux", "zip_linux_arm64", "probe_exit",
                                        "system_eligible", version_key}));
  }
}

TEST(BuiltinCatalog, HoldsTheShippedValues) {
  struct Row {
    const char* section;
    const char* key;
    const char* value;
    const char* why;
  };
  const Row rows[] = {
      {"app", "name", "Quarrendel", "program name"},
      {"app", "version", "1.2.0", "program version"},
      {"app", "path_linux_arm64", "quarrendel-linux-arm64.deb", "arm64 Debian installer"},
      {"app", "path_linux_appimage_arm64", "quarrendel-linux-arm64.AppImage", "arm64 AppImage"},
      {"app", "path_linux_rpm_arm64", "quarrendel-linux-arm64.rpm", "arm64 rpm"},
      {"app", "path_linux_pacman", "quarrendel-linux.pkg.tar.zst", "x86-64 pacman package"},
      {"app", "build_date", "October 26, 2026 at 13:27", "build date with a comma and colon"},
      {"mesa", "path_windows", "tools/windows/mesa-opengl64.zip", "mesa archive"},
      {"mesa", "version", "20.1.8", "mesa version"},
      {"tool.ffmpeg", "path_linux_arm64", "tools/linux-arm64/ffmpeg", "pattern path"},
      {"tool.ffmpeg", "path_windows", "tools/windows/ffmpeg.exe", "windows pattern path"},
      {"tool.ffmpeg", "probe_exit", "8", "ffmpeg probe status"},
      {"tool.ffmpeg", "version", "8.1.0", "ffmpeg version"},
      {"tool.gs", "path_macos", "tools/macos/gs.zip", "macOS Ghostscript archive"},
      {"tool.gs", "path_linux", "false", "no Linux Ghostscript download"},
      {"tool.gs", "path_linux_arm64", "false", "no arm64 Ghostscript download"},
      {"tool.gs", "zip_macos", "true", "macOS Ghostscript is zipped"},
      {"tool.gs", "version", "10.08.0", "Ghostscript version"},
      {"tool.pdfcpu", "probe_exit", "1", "pdfcpu probe status"},
      {"tool.pdfcpu", "version", "0.11.1", "pdfcpu version"},
      {"tool.yt-dlp", "system_eligible", "false", "yt-dlp never from the system"},
      {"tool.yt-dlp", "release", "2026.06.09", "yt-dlp release"},
      {"tool.bun", "system_eligible", "false", "bun never from the system"},
      {"tool.bun", "version", "1.3.13", "bun version"},
      {"tool.ffprobe", "probe_exit", "1", "ffprobe probe status"},
      {"tool.qpdf", "path_macos", "tools/macos/qpdf", "macOS qpdf is a plain file"},
      {"tool.qpdf", "path_windows", "tools/windows/qpdf.zip", "Windows qpdf archive"},
      {"tool.qpdf", "zip_windows", "true", "Windows qpdf is zipped"},
      {"tool.qpdf", "zip_macos", "false", "macOS qpdf is not zipped"},
      {"tool.qpdf", "path_linux_arm64", "false", "no arm64 qpdf download"},
      {"tool.qpdf", "version", "12.3.2", "qpdf version"},
  };
  // One parsed copy serves all rows, as lookups here only read it.
  Catalog c = catalog::builtin_catalog();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Comparing whole optionals makes a missing key an ordinary failure of its row, where
    // dereferencing an empty one would be undefined.
    EXPECT_EQ(c.value(row.section, row.key), std::optional<std::string>(row.value));
  }
  // app and mesa are absent because they lack the "tool." prefix.
  EXPECT_EQ(c.tool_sections(), (std::vector<std::string>{"tool.bun", "tool.ffmpeg", "tool.ffprobe", "tool.gs",
                                                         "tool.pdfcpu", "tool.qpdf", "tool.yt-dlp"}));
}

// The update check compares the catalog's version with the program's: a
// release that raised only one of them would offer itself as an update.
TEST(BuiltinCatalog, NamesTheBuildsOwnVersion) {
  // A missing version key fails as well, since an empty optional equals no string.
  EXPECT_EQ(catalog::builtin_catalog().value("app", "version"), std::string(build_info::kVersion));
}

TEST(BuiltinCatalog, PlatformPathsFollowTheBuild) {
  Catalog c = catalog::builtin_catalog();
  for (const std::string& section : c.tool_sections()) {
    SCOPED_TRACE(section);
#if defined(__aarch64__)
    // Five is the length of "tool.", so "tool.gs" becomes "gs".
    const std::string name = section.substr(5);
    // These two hold the word false in place of a path on arm64.
    const bool never_downloaded = name == "gs" || name == "qpdf";
    // platform_path hands the word "false" back as plain text and does not turn it into an empty
    // optional; a caller has to tell the word from a real path.
    EXPECT_EQ(c.platform_path(section), never_downloaded ? "false" : "tools/linux-arm64/" + name);
#else
    // The shipped text names arm64 downloads only; other builds download nothing.
    EXPECT_EQ(c.platform_path(section), std::nullopt);
#endif
  }
}

}  // namespace
