/*
 * Feeds option words to five parsers of the PDF tools and checks which setting each one gives. The
 * tests share no state: each holds its own table of rows and passes every row's text to a single
 * parser. The tables pin down one common rule: ASCII capitals fold, spaces and line breaks stay
 * part of the word, and a text that matches no word gives the parser's fallback value instead of
 * an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pdf/pdf_compress.h"
#include "tools/pdf/pdf_password.h"
#include "tools/pdf/pdf_split.h"

namespace {

using tools::pdf_compress::CompressionPreset;
using tools::pdf_compress::parse_compression_preset;
using tools::pdf_password::parse_password_action;
using tools::pdf_password::parse_password_output_mode;
using tools::pdf_password::PasswordDestinationMode;
using tools::pdf_password::PasswordMode;
using tools::pdf_split::parse_image_name_mode;
using tools::pdf_split::parse_split_mode;
using tools::pdf_split::PdfSplitMode;

TEST(CompressionPresetWord, FoldsCaseButNeverTrims) {
  struct Row {
    const char* text;
    CompressionPreset expected;
    const char* why;
  };
  // The fallback here is medium, so a misspelled word still compresses. In the last row the bytes
  // C4 B0 are the UTF-8 form of a dotted capital I; folding by Unicode or locale rules could turn
  // it into an "i" and read "high", while ASCII folding leaves it alone.
  const std::vector<Row> rows = {
      {"low", CompressionPreset::low, "the low word"},
      {"LOW", CompressionPreset::low, "capitals fold"},
      {"high", CompressionPreset::high, "the high word"},
      {"HIGH", CompressionPreset::high, "capitals fold"},
      {"High", CompressionPreset::high, "mixed case folds"},
      {"medium", CompressionPreset::medium, "the medium word"},
      {"", CompressionPreset::medium, "empty text is medium"},
      {" high", CompressionPreset::medium, "a leading space is not trimmed"},
      {"low ", CompressionPreset::medium, "a trailing space is not trimmed"},
      {"max", CompressionPreset::medium, "an unknown word is medium"},
      {"h\xC4\xB0gh", CompressionPreset::medium, "only ASCII letters fold"},
  };
  for (const Row& row : rows) {
    // The trace carries the reason because the text alone may be empty or differ from another row
    // by one space.
    SCOPED_TRACE(row.why);
    EXPECT_EQ(parse_compression_preset(row.text), row.expected) << row.text;
  }
}

TEST(SplitModeWord, MapsEveryWordOfEachMode) {
  struct Row {
    const char* text;
    PdfSplitMode expected;
    const char* why;
  };
  // Several words share a mode, and anything else means every page: "every-n" is not read as
  // "every_n", so it gives one file per page, not groups.
  const std::vector<Row> rows = {
      {"specific", PdfSplitMode::SpecificPages, "short chosen-pages word"},
      {"specific_pages", PdfSplitMode::SpecificPages, "long chosen-pages word"},
      {"SPECIFIC_PAGES", PdfSplitMode::SpecificPages, "capitals fold"},
      {"chunk", PdfSplitMode::EveryNPages, "chunk word"},
      {"every_n", PdfSplitMode::EveryNPages, "short groups word"},
      {"every_n_pages", PdfSplitMode::EveryNPages, "long groups word"},
      {"Every_N_Pages", PdfSplitMode::EveryNPages, "mixed case folds"},
      {"all_pages", PdfSplitMode::AllPages, "the every-page word"},
      {"", PdfSplitMode::AllPages, "empty text is every page"},
      {" chunk", PdfSplitMode::AllPages, "a leading space is not trimmed"},
      {"specific ", PdfSplitMode::AllPages, "a trailing space is not trimmed"},
      {"every-n", PdfSplitMode::AllPages, "a hyphen is another word"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(parse_split_mode(row.text), row.expected) << row.text;
  }
}

// This parser answers with a bool, not an enum: true asks for simple names, and false covers both
// the default word and any text it does not know.
TEST(ImageNameModeWord, OnlySimpleWordsGiveSimpleNames) {
  struct Row {
    const char* text;
    bool expected;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"simple", true, "short word"},
      {"simple_number", true, "long word"},
      {"SIMPLE", true, "capitals fold"},
      {"Simple_Number", true, "mixed case folds"},
      {"original_filename_suffix", false, "the default word"},
      {"", false, "empty text"},
      {"simple ", false, "a trailing space is not trimmed"},
      {" simple", false, "a leading space is not trimmed"},
      {"simple-number", false, "a hyphen is another word"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(parse_image_name_mode(row.text), row.expected) << row.text;
  }
}

TEST(PasswordActionWord, UnlocksOnlyForItsTwoWords) {
  struct Row {
    const char* text;
    PasswordMode expected;
    const char* why;
  };
  // The fallback is lock, so a near miss such as "remove" or "unlock" with a line break never
  // takes a password off.
  const std::vector<Row> rows = {
      {"unlock", PasswordMode::unlock, "unlock word"},
      {"decrypt", PasswordMode::unlock, "decrypt word"},
      {"Unlock", PasswordMode::unlock, "mixed case folds"},
      {"DECRYPT", PasswordMode::unlock, "capitals fold"},
      {"protect", PasswordMode::lock, "the default word"},
      {"remove", PasswordMode::lock, "an unknown word locks"},
      {"", PasswordMode::lock, "empty text locks"},
      {" unlock", PasswordMode::lock, "a leading space is not trimmed"},
      {"unlock\n", PasswordMode::lock, "a trailing line break is not trimmed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(parse_password_action(row.text), row.expected) << row.text;
  }
}

TEST(PasswordOutputModeWord, OutputFolderOnlyForItsTwoWords) {
  struct Row {
    const char* text;
    PasswordDestinationMode expected;
    const char* why;
  };
  // "in_place_suffix" and "new_folder" have no meaning of their own in this parser. They reach the
  // in-place fallback like an unknown word, so adding either as a real word would change these
  // rows.
  const std::vector<Row> rows = {
      {"directory", PasswordDestinationMode::output_directory, "short word"},
      {"output_directory", PasswordDestinationMode::output_directory, "long word"},
      {"Output_Directory", PasswordDestinationMode::output_directory, "mixed case folds"},
      {"DIRECTORY", PasswordDestinationMode::output_directory, "capitals fold"},
      {"in_place", PasswordDestinationMode::in_place, "the default word"},
      {"in_place_suffix", PasswordDestinationMode::in_place, "the other tools' in-place word"},
      {"new_folder", PasswordDestinationMode::in_place, "new folder works in place here"},
      {"", PasswordDestinationMode::in_place, "empty text"},
      {"directory ", PasswordDestinationMode::in_place, "a trailing space is not trimmed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(parse_password_output_mode(row.text), row.expected) << row.text;
  }
}

}  // namespace
