#pragma once
/// PDFs made at test time with the real Ghostscript: a page of text, and a
/// noise picture stored losslessly, which every compression preset squeezes;
/// and PDFs written byte by byte from their objects.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "test_support.h"

namespace pdf_fixtures {

/// Real helpers only, for a test's lifetime: no override folder, no forced
/// bundling, an empty helper cache, and pdfcpu's own settings kept out of the
/// real home (in `config`).
struct RealHelperEnvironment {
  test_support::TempSupportRoot support;
  test_support::ScopedEnv tools_dir{"QUARRENDEL_TOOLS_DIR", std::nullopt};
  test_support::ScopedEnv force{"QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt};
  test_support::ScopedTempDir config;
  test_support::ScopedEnv config_env{"XDG_CONFIG_HOME", config.path().string()};
};

/// Runs a helper to its end; a failure fails the test with the helper's error text.
inline bool run_ok(process::ProcessRequest request) {
  auto out = process::run_process_capture(request);
  EXPECT_TRUE(out.ok() && out->code == 0) << request.program << ": "
                                          << (out.ok() ? out->stderr : out.error().message);
  return out.ok() && out->code == 0;
}

/// Writes a one-page PDF of text to `path`.
inline std::filesystem::path make_text_pdf(const std::filesystem::path& path) {
  run_ok(process::ProcessRequest("gs")
             .arg("-q").arg("-dNOPAUSE").arg("-dBATCH").arg("-dSAFER").arg("-sDEVICE=pdfwrite")
             .arg("-sOutputFile=" + path.string())
             .arg("-c")
             .arg("/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarrendel) show showpage"));
  return path;
}

/// Writes to `path` a small page holding a `width` x `height` noise picture
/// stored losslessly (the PostScript program is left beside it).
inline std::filesystem::path make_noise_pdf(const std::filesystem::path& path, int width, int height) {
  std::filesystem::path program = path;
  program.replace_extension(".ps");
  test_support::write_file(program,
                           "<< /PageSize [144 108] >> setpagedevice\n"
                           "/w " + std::to_string(width) + " def /h " + std::to_string(height) +
                               " def /str w 3 mul string def 12345 srand\n"
                               "gsave 144 108 scale\n"
                               "w h 8 [w 0 0 h neg 0 h] { 0 1 str length 1 sub { str exch rand -3 bitshift 255 and put } "
                               "for str } false 3 colorimage\n"
                               "grestore showpage\n");
  run_ok(process::ProcessRequest("gs")
             .arg("-q").arg("-dNOPAUSE").arg("-dBATCH").arg("-dSAFER").arg("-sDEVICE=pdfwrite")
             .arg("-dAutoFilterColorImages=false").arg("-dColorImageFilter=/FlateEncode")
             .arg("-dDownsampleColorImages=false")
             .arg("-sOutputFile=" + path.string())
             .arg(program.string()));
  return path;
}

/// Writes a PDF whose objects 1, 2, ... are `objects` in order, object 1 the
/// catalog, with an exact cross-reference table.
inline void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  test_support::write_file(path, out);
}

}  // namespace pdf_fixtures
