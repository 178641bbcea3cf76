#pragma once
/// Small PDFs written byte by byte for the compression tests, each shaped to
/// meet one behaviour of the stages: one that no stage can make smaller, one
/// that qpdf shrinks and Ghostscript inflates, and one on which Ghostscript
/// runs for a year.

#include <filesystem>
#include <string>
#include <vector>

#include "pdf_fixtures.h"
#include "test_support.h"

namespace pdf_compress_fixtures {

/// A stream object's text: its dictionary entries, then `data`.
inline std::string stream(const std::string& data, const std::string& entries = "") {
  return "<<" + entries + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

using pdf_fixtures::write_pdf;

/// A blank page in about 300 bytes: every stage adds more than it can save
/// (identifiers, an information dictionary, Ghostscript's metadata).
inline std::filesystem::path make_bare_pdf(const std::filesystem::path& path) {
  write_pdf(path, {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                   "<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 72]>>"});
  return path;
}

/// A page of 40 stroked lines in a stream stored without compression:
/// qpdf's first pass squeezes it (about 1,100 to 980 bytes), while
/// Ghostscript's pass makes it more than twice the input and the passes
/// after it never get back below the input.
inline std::filesystem::path make_uncompressed_lines_pdf(const std::filesystem::path& path) {
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    lines += std::to_string(i) + " " + std::to_string(i * 2) + " m " + std::to_string(i + 50) + " " +
             std::to_string(i * 3) + " l S\n";
  }
  write_pdf(path, {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                   "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>", stream(lines)});
  return path;
}

/// One page showing glyph "a" of a Type 3 font whose glyph procedure shows
/// sixteen "a" of the font named /F1: the procedure draws its own font's
/// glyph. The font stands in the file as twelve copies with the same
/// procedure, each naming the next copy /F1 and the last naming the first,
/// so the drawing closes on itself: Ghostscript cuts a procedure that calls
/// its own object at once, but follows a ring of copies, ten procedures
/// deep, 16^10 glyphs in all. Checked by hand with Ghostscript 10.00: four
/// glyphs a procedure take it half a minute, sixteen about a year; qpdf and
/// pdfcpu read the file cleanly in a moment.
inline std::filesystem::path make_self_drawing_type3_pdf(const std::filesystem::path& path) {
  constexpr int kCopies = 12;
  constexpr int kFirstFont = 5;  // objects 5, 7, 9, ...: the fonts, each followed by its procedure
  std::vector<std::string> objects = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Resources<</Font<</F1 " + std::to_string(kFirstFont) +
          " 0 R>>>>/Contents 4 0 R>>",
      stream("BT /F1 100 Tf 50 50 Td (a) Tj ET"),
  };
  for (int copy = 0; copy < kCopies; ++copy) {
    const int font = kFirstFont + 2 * copy;
    const int next = kFirstFont + 2 * ((copy + 1) % kCopies);
    objects.push_back("<</Type/Font/Subtype/Type3/FontBBox[0 0 1000 1000]/FontMatrix[0.001 0 0 0.001 0 0]"
                      "/CharProcs<</a " + std::to_string(font + 1) +
                      " 0 R>>/Encoding<</Type/Encoding/Differences[97/a]>>/FirstChar 97/LastChar 97/Widths[1000]"
                      "/Resources<</Font<</F1 " + std::to_string(next) + " 0 R>>>>>>");
    objects.push_back(stream("1000 0 d0 BT /F1 250 Tf (" + std::string(16, 'a') + ") Tj ET"));
  }
  write_pdf(path, objects);
  return path;
}

}  // namespace pdf_compress_fixtures
