/*
 * Maps option words to a split mode or a naming flag by whole-word comparison after ASCII
 * lower-casing; an unknown word raises no error.
 */
#include "tools/pdf_split.h"

#include "util/text.h"

namespace tools::pdf_split {

PdfSplitMode parse_split_mode(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  if (word == "specific" || word == "specific_pages") return PdfSplitMode::SpecificPages;
  if (word == "chunk" || word == "every_n" || word == "every_n_pages") return PdfSplitMode::EveryNPages;
  // Reached by the empty text and by "every-n" too.
  return PdfSplitMode::AllPages;
}

bool parse_image_name_mode(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  return word == "simple" || word == "simple_number";
}

}  // namespace tools::pdf_split
