#pragma once
/// PDFs written byte by byte that hold what a reader of a document has:
/// form fields, a signature, bookmarks, an attachment, annotations and page
/// labels, beside a picture that Ghostscript's downsampling shrinks and
/// text that qpdf's compression shrinks; and a PDF of many small objects.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace pdf_document_fixtures {

namespace fs = std::filesystem;

/// What one document holds.
struct Holding {
  int form_fields = 0;
  int bookmarks = 0;
  /// A signature field with a signed value (/ByteRange and /Contents).
  bool signed_field = false;
  bool attachment = false;
  bool page_labels = false;
  /// Bytes of uncompressed text on the page, which qpdf squeezes.
  int text_lines = 0;
  /// Sides of a noise picture stored raw, which no lossless stage shrinks
  /// and Ghostscript's downsampling takes to a fraction.
  int picture_side = 0;
};

/// Writes `objects` (object 1 the catalog) as a PDF at `path`, with an exact
/// cross-reference table, and `after_end` after its end marker.
inline fs::path write_objects(const fs::path& path, const std::vector<std::string>& objects,
                              const std::string& after_end = "") {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t table = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n" + after_end;
  test_support::write_file(path, out);
  return path;
}

/// A one-page document holding `what`.
inline fs::path make_document_pdf(const fs::path& path, const Holding& what) {
  // Objects: 1 catalog, 2 pages, 3 page, 4 contents, 5 font, 6 picture,
  // 7 outline root; then bookmarks, fields, the signature, the attachment.
  std::vector<std::string> objects(7);
  std::string content;
  for (int line = 0; line < what.text_lines; ++line) {
    content += "BT /F1 9 Tf 20 " + std::to_string(780 - (line % 80) * 9) + " Td (Line " + std::to_string(line) +
               " of the text that qpdf's compression squeezes well) Tj ET\n";
  }
  if (what.picture_side > 0) content += "q 300 0 0 300 150 200 cm /Im1 Do Q\n";
  objects[3] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
  objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  {
    std::string noise;
    const int side = what.picture_side > 0 ? what.picture_side : 1;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < side * side * 3; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      noise += static_cast<char>(state >> 56);
    }
    objects[5] = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                 std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                 std::to_string(noise.size()) + " >>\nstream\n" + noise + "\nendstream";
  }
  const auto ref = [](std::size_t index) { return std::to_string(index + 1) + " 0 R"; };
  // Bookmarks: a chain of top-level items.
  std::vector<std::size_t> marks;
  for (int i = 0; i < what.bookmarks; ++i) marks.push_back(objects.size() + static_cast<std::size_t>(i));
  for (std::size_t i = 0; i < marks.size(); ++i) {
    std::string item = "<< /Title (Chapter " + std::to_string(i + 1) + ") /Dest [" + ref(2) + " /Fit] /Parent " + ref(6);
    if (i > 0) item += " /Prev " + ref(marks[i - 1]);
    if (i + 1 < marks.size()) item += " /Next " + ref(marks[i + 1]);
    objects.push_back(item + " >>");
  }
  objects[6] = marks.empty() ? "<< /Type /Outlines /Count 0 >>"
                             : "<< /Type /Outlines /First " + ref(marks.front()) + " /Last " + ref(marks.back()) +
                                   " /Count " + std::to_string(what.bookmarks) + " >>";
  // Form fields: text fields, each its own widget on the page.
  std::string fields;
  std::string annots;
  for (int i = 0; i < what.form_fields; ++i) {
    const std::size_t at = objects.size();
    const int y = 700 - (i % 60) * 11;
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field" + std::to_string(i) + ") /V (value " +
                      std::to_string(i) + ") /Rect [40 " + std::to_string(y) + " 200 " + std::to_string(y + 10) +
                      "] /P " + ref(2) + " /F 4 >>");
    fields += ref(at) + " ";
    annots += ref(at) + " ";
  }
  if (what.signed_field) {
    const std::size_t value = objects.size();
    objects.push_back("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
                      "/Contents <" + std::string(64, '0') + "> >>");
    const std::size_t field = objects.size();
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V " + ref(value) +
                      " /Rect [0 0 0 0] /P " + ref(2) + " /F 132 >>");
    fields += ref(field) + " ";
    annots += ref(field) + " ";
  }
  std::string names;
  if (what.attachment) {
    const std::string data = "an attached note\n";
    const std::size_t file = objects.size();
    objects.push_back("<< /Type /EmbeddedFile /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                      "\nendstream");
    const std::size_t spec = objects.size();
    objects.push_back("<< /Type /Filespec /F (note.txt) /UF (note.txt) /EF << /F " + ref(file) + " >> >>");
    names = " /Names << /EmbeddedFiles << /Names [(note.txt) " + ref(spec) + "] >> >>";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R" +
               (what.form_fields > 0 || what.signed_field ? " /AcroForm << /Fields [" + fields + "] >>"
                                                          : std::string()) +
               names + (what.page_labels ? " /PageLabels << /Nums [0 << /S /r >>] >>" : "") + " >>";
  objects[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 "
               "0 R >> /XObject << /Im1 6 0 R >> >>" +
               (annots.empty() ? std::string() : " /Annots [" + annots + "]") + " >>";
  return write_objects(path, objects);
}

/// How many objects `make_object_heavy_pdf` writes: about 10% past the
/// count at which a checker held to a fixed 1 GiB runs out of address space
/// (near 295,000 with Debian's libqpdf 11), and no more, since every read of
/// it costs seconds.
inline constexpr int kObjectHeavyCount = 330000;

/// A two-page PDF whose second page holds kObjectHeavyCount small
/// dictionaries, each an array of ten numbers: about 40 bytes each in the
/// file, and about 3.5 KB each in the library's memory once read, less than
/// the checker allows an object. The first page holds none of them, so a
/// copy of it alone is small.
inline fs::path make_object_heavy_pdf(const fs::path& path) {
  std::vector<std::string> list = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", ""};
  list.reserve(list.size() + kObjectHeavyCount);
  std::string held;
  for (int i = 0; i < kObjectHeavyCount; ++i) {
    held += std::to_string(5 + i) + " 0 R ";
    list.emplace_back("<< /A [0 0 0 0 0 0 0 0 0 0] >>");
  }
  list[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Held [" + held + "] >>";
  return write_objects(path, list);
}

}  // namespace pdf_document_fixtures
