#pragma once
/// Small PDFs written byte by byte, each shaped to meet one edge of the PDF
/// verdict: pages of uncompressed text that qpdf's compression shrinks (one
/// of them with a name qpdf warns about), a file whose cross-reference table
/// is rebuilt half-way through reading its objects, one whose stream cannot
/// be decoded, and one whose object stream asks for gigabytes of memory.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf_fixtures.h"
#include "test_support.h"

namespace pdf_damage_fixtures {

namespace fs = std::filesystem;

/// What qpdf says of a name with a "#" that no two hex digits follow; qpdf
/// keeps such a name as it is in every file it writes.
inline constexpr const char* kStrayHashWarning = "name with stray # will not work with PDF >= 1.2";

/// A PDF of `pages` pages of Helvetica text stored without compression
/// (about 3 KB a page, which qpdf's compression takes to a fraction).
/// `first_page_extra` goes into the first page's dictionary and
/// `catalog_extra` into the catalog's.
inline fs::path make_text_pages_pdf(const fs::path& path, int pages, const std::string& first_page_extra = "",
                                    const std::string& catalog_extra = "") {
  std::string kids;
  for (int p = 0; p < pages; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R" + catalog_extra + " >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  for (int p = 0; p < pages; ++p) {
    std::string content;
    for (int line = 0; line < 60; ++line) {
      content += "BT /F1 11 Tf 60 " + std::to_string(760 - 12 * line) + " Td (Line " + std::to_string(line + 1) +
                 " of page " + std::to_string(p + 1) + " of this document) Tj ET\n";
    }
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(5 + 2 * p) +
                      " 0 R /Resources << /Font << /F1 3 0 R >> >>" + (p == 0 ? first_page_extra : "") + " >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  pdf_fixtures::write_pdf(path, objects);
  return path;
}

/// Two pages of text whose page tree gives forty numbered warnings
/// ("dictionary has duplicated key /K1" to "/K40") and whose first page
/// holds a name qpdf warns about: many more distinct warnings than any
/// short list of them holds.
inline fs::path make_forty_warnings_pdf(const fs::path& path) {
  make_text_pages_pdf(path, 2, " /Stray /A#");
  std::string keys;
  for (int k = 1; k <= 40; ++k) keys += "/K" + std::to_string(k) + " 1 /K" + std::to_string(k) + " 2 ";
  // Written again with the keys in the pages object, so every offset holds.
  std::string bytes = test_support::read_file(path);
  std::vector<std::string> objects;
  for (std::size_t at = bytes.find(" 0 obj\n"); at != std::string::npos; at = bytes.find(" 0 obj\n", at)) {
    const std::size_t start = at + 7;
    const std::size_t end = bytes.find("\nendobj\n", start);
    objects.push_back(bytes.substr(start, end - start));
    at = end;
  }
  objects[1].insert(objects[1].find("/Count"), keys);
  pdf_fixtures::write_pdf(path, objects);
  return path;
}

/// Two pages, whose pages object sits after an unreferenced object that
/// the cross-reference table places where no object starts; an attachment
/// holds the text of an object with the pages object's number. Read page
/// tree first (as qpdf splits and counts), it has 2 pages; read object by
/// object, the library rebuilds the table from the bytes, takes the
/// attachment's object for the pages object and finds none.
inline fs::path make_table_rebuilt_midway_pdf(const fs::path& path) {
  const std::string content = "BT /F1 24 Tf 72 700 Td (Page) Tj ET";
  const std::string inner = "3 0 obj\n(an attached file's own object)\nendobj\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 3 0 R >>",
      "<< /Unused true >>",
      "<< /Type /Pages /Kids [4 0 R 7 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
      "<< /Type /EmbeddedFile /Length " + std::to_string(inner.size()) + " >>\nstream\n" + inner + "\nendstream",
  };
  pdf_fixtures::write_pdf(path, objects);
  // Object 2's entry points into the header, where no object starts.
  std::string bytes = test_support::read_file(path);
  const std::size_t xref = bytes.rfind("\nxref\n");
  const std::size_t second = bytes.find(" n \n", xref) + 4;
  bytes.replace(second, 10, "0000000003");
  test_support::write_file(path, bytes);
  return path;
}

/// One page and an unreferenced stream whose decode parameters the library
/// refuses while it decodes it (a predictor of no colour samples): reading
/// that object's data throws.
inline fs::path make_undecodable_stream_pdf(const fs::path& path) {
  pdf_fixtures::write_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                 "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 0 /Columns 3 >> "
                                 "/Length 8 >>\nstream\nxxxxxxxx\nendstream"});
  return path;
}

/// `data` as a zlib stream of one stored block (no compression).
inline std::string zlib_stored(const std::string& data) {
  std::string out = "\x78\x01";
  out += '\x01';  // the last block, stored
  const auto n = static_cast<uint16_t>(data.size());
  out += static_cast<char>(n & 0xff);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(~n & 0xff);
  out += static_cast<char>((~n >> 8) & 0xff);
  out += data;
  uint32_t a = 1, b = 0;
  for (const unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xff);
  return out;
}

/// A sound one-page PDF (under 1 KB) with a cross-reference stream that
/// places one unreferenced object in an object stream whose PNG predictor
/// claims rows of 512 MiB: decoding it wants two of them at once.
/// qpdf never reads it to split, count or combine the pages; a reader of
/// every object does.
inline fs::path make_memory_hungry_pdf(const fs::path& path) {
  const std::string content = "BT /F1 24 Tf 72 700 Td (Hungry) Tj ET";
  const std::string packed = zlib_stored(std::string("\x02") + "8 0 << /B 2 >>");
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 536870911 >> "
      "/Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream",
  };
  std::string out = "%PDF-1.5\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // Entries of 1 + 4 + 2 bytes: free 0, objects 1-6 in the file, object 7
  // the table itself, object 8 in object stream 6.
  const std::size_t table_at = out.size();
  const auto entry = [](int type, uint32_t field, uint16_t second) {
    std::string e(1, static_cast<char>(type));
    for (int shift = 24; shift >= 0; shift -= 8) e += static_cast<char>((field >> shift) & 0xff);
    e += static_cast<char>(second >> 8);
    e += static_cast<char>(second & 0xff);
    return e;
  };
  std::string rows = entry(0, 0, 65535);
  for (const std::size_t offset : offsets) rows += entry(1, static_cast<uint32_t>(offset), 0);
  rows += entry(1, static_cast<uint32_t>(table_at), 0);
  rows += entry(2, 6, 0);
  out += "7 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(table_at) + "\n%%EOF\n";
  test_support::write_file(path, out);
  return path;
}

}  // namespace pdf_damage_fixtures
