/*
 * Lower-cases the preset word and compares it whole, so "LOW" gives low but " low" falls through
 * to medium.
 */
#include "tools/pdf_compress.h"

#include "util/text.h"

namespace tools::pdf_compress {

CompressionPreset parse_compression_preset(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  if (word == "low") return CompressionPreset::low;
  if (word == "high") return CompressionPreset::high;
  return CompressionPreset::medium;
}

}  // namespace tools::pdf_compress
