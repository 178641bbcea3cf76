/*
 * Checks how a generic RunRequest, with its tool id, option map and optional fields, becomes the
 * typed request of one tool, or is refused with an exact sentence. Most tests are tables:
 * request_with makes a base request, a row changes it, the builder runs, and the result is
 * compared with an expected value. For the compress, split and password builders that value starts
 * as a default-constructed request which the row then edits, so a row states only what differs.
 * The two broader builders, to_pdf_request and to_media_request, are tested for choosing an
 * operation or kind from the tool id and for copying fields unchecked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/pdf/pdf_compress.h"
#include "tools/pdf/pdf_password.h"
#include "tools/pdf/pdf_split.h"
#include "tools/runtime/batch/request_builders.h"

namespace {

namespace fs = std::filesystem;
using tools::output_paths::DestinationMode;
using tools::pdf_compress::CompressionPreset;
using tools::pdf_compress::PdfCompressRequest;
using tools::pdf_password::PasswordDestinationMode;
using tools::pdf_password::PasswordMode;
using tools::pdf_password::PdfPasswordRequest;
using tools::pdf_split::PdfSplitMode;
using tools::pdf_split::PdfSplitRequest;
using tools::run::MediaToolKind;
using tools::run::PdfOperation;
using tools::run::RunRequest;
using Options = std::map<std::string, std::string>;

// Base request for the tests. Output, folder, password and links are not set here, so a test that
// needs them assigns them afterwards.
RunRequest request_with(std::string tool_id, Options options = {},
                        std::optional<std::string> preset = std::nullopt) {
  RunRequest request;
  request.tool_id = std::move(tool_id);
  // Deliberately not in alphabetical order: a builder that sorted its inputs would fail the
  // comparison with the same b-then-a list.
  request.inputs = {"/data/b.pdf", "/data/a.pdf"};
  request.options = std::move(options);
  request.preset = std::move(preset);
  return request;
}

// Compares field by field with EXPECT, so one run reports each field that differs. The overload is
// picked by the request type. A field added to the struct must be added here too, or a wrong value
// in it goes unnoticed.
void expect_same(const PdfCompressRequest& actual, const PdfCompressRequest& expected) {
  EXPECT_EQ(actual.inputs, expected.inputs);
  EXPECT_EQ(actual.destination_suffix, expected.destination_suffix);
  EXPECT_EQ(actual.new_folder_name, expected.new_folder_name);
  EXPECT_EQ(actual.unique_substring, expected.unique_substring);
  EXPECT_EQ(actual.output_directory, expected.output_directory);
  EXPECT_EQ(actual.add_conflict_timestamp, expected.add_conflict_timestamp);
  EXPECT_EQ(actual.preset, expected.preset);
  EXPECT_EQ(actual.output_mode, expected.output_mode);
}

// Each row is built and compared as a whole request, so it also proves that an option did not
// disturb the fields it should leave alone.
TEST(ToPdfCompressRequest, DefaultsAndOptionsByExactKey) {
  struct Row {
    Options options;
    std::optional<std::string> preset;
    std::optional<fs::path> output_dir;
    // Edits the default request into the expected one. An empty lambda means the options must have
    // no effect at all, which is how the rows with misspelt keys work.
    std::function<void(PdfCompressRequest&)> expect;
    const char* why;
  };
  // Absent and unrecognised values fall back differently for the preset: no preset keeps the
  // default low, while an empty text or " low" with its leading space matches no word and gives
  // medium. Keys are compared exactly, but case folding of values depends on the option: "HIGH"
  // and "NEW_FOLDER" are accepted, whereas conflict_mode takes only the lower-case "overwrite" and
  // otherwise leaves stamping on.
  const std::vector<Row> rows = {
      {{}, std::nullopt, std::nullopt, [](PdfCompressRequest&) {}, "no options: every default, preset low"},
      {{{"destination_suffix", "-small"}, {"new_folder_name", "out"}, {"unique_substring", " My Copy "}},
       std::nullopt, std::nullopt,
       [](PdfCompressRequest& r) {
         r.destination_suffix = "-small";
         r.new_folder_name = "out";
         r.unique_substring = " My Copy ";
       },
       "option texts are copied untrimmed"},
      {{{"destination_suffix", ""}, {"new_folder_name", ""}}, std::nullopt, std::nullopt,
       [](PdfCompressRequest& r) {
         r.destination_suffix = "";
         r.new_folder_name = "";
       },
       "a present empty value is kept, not defaulted"},
      {{{"Destination_Suffix", "-x"}, {"destination_suffix ", "-y"}, {"DESTINATION_MODE", "new_folder"}},
       std::nullopt, std::nullopt, [](PdfCompressRequest&) {}, "keys that are not exact are not read"},
      {{}, std::string("HIGH"), std::nullopt,
       [](PdfCompressRequest& r) { r.preset = CompressionPreset::high; }, "preset word folds case"},
      {{}, std::string(""), std::nullopt,
       [](PdfCompressRequest& r) { r.preset = CompressionPreset::medium; },
       "a present empty preset is medium, not the absent default"},
      {{}, std::string(" low"), std::nullopt,
       [](PdfCompressRequest& r) { r.preset = CompressionPreset::medium; }, "preset is not trimmed"},
      {{{"conflict_mode", "overwrite"}}, std::nullopt, std::nullopt,
       [](PdfCompressRequest& r) { r.add_conflict_timestamp = false; }, "overwrite turns stamping off"},
      {{{"conflict_mode", "Overwrite"}}, std::nullopt, std::nullopt, [](PdfCompressRequest&) {},
       "overwrite in another case leaves stamping on"},
      {{{"Conflict_Mode", "overwrite"}}, std::nullopt, std::nullopt, [](PdfCompressRequest&) {},
       "a key differing only in case is not conflict_mode"},
      {{{"destination_mode", "NEW_FOLDER"}}, std::nullopt, std::nullopt,
       [](PdfCompressRequest& r) { r.output_mode = DestinationMode::new_folder; },
       "destination mode folds case"},
      {{{"destination_mode", "directory"}}, std::nullopt, std::string("/out"),
       [](PdfCompressRequest& r) {
         r.output_mode = DestinationMode::output_directory;
         r.output_directory = fs::path("/out");
       },
       "output folder mode with the request's folder"},
      {{{"destination_mode", " new_folder"}}, std::nullopt, std::nullopt, [](PdfCompressRequest&) {},
       "destination mode is not trimmed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunRequest request = request_with("pdf_compress", row.options, row.preset);
    // Set separately because request_with has no parameter for it; rows without a folder assign an
    // empty optional.
    request.output_dir = row.output_dir;
    auto built = tools::pdf_compress::to_pdf_compress_request(request);
    ASSERT_TRUE(built.ok()) << built.error().message;
    // The defaults come from the struct itself, not from values written here. The no-options row
    // therefore checks that the builder agrees with the struct, and a changed struct default moves
    // the expectation with it.
    PdfCompressRequest expected;
    expected.inputs = {"/data/b.pdf", "/data/a.pdf"};
    // Runs last so that a row's edit lands on top of the defaults and the common inputs.
    row.expect(expected);
    expect_same(built.value(), expected);
  }
}

// There is no conflict or new-folder field to compare here. The row that passes conflict_mode and
// new_folder_name therefore relies on the fields below all staying at their defaults.
void expect_same(const PdfSplitRequest& actual, const PdfSplitRequest& expected) {
  EXPECT_EQ(actual.inputs, expected.inputs);
  EXPECT_EQ(actual.output_mode, expected.output_mode);
  EXPECT_EQ(actual.output_directory, expected.output_directory);
  EXPECT_EQ(actual.destination_suffix, expected.destination_suffix);
  EXPECT_EQ(actual.unique_substring, expected.unique_substring);
  EXPECT_EQ(actual.split_mode, expected.split_mode);
  EXPECT_EQ(actual.specific_pages, expected.specific_pages);
  EXPECT_EQ(actual.pages_per_chunk, expected.pages_per_chunk);
  EXPECT_EQ(actual.extract_images, expected.extract_images);
  EXPECT_EQ(actual.simple_image_names, expected.simple_image_names);
}

// No row here expects a refusal: an option the builder cannot read falls back to a default and the
// request is still built. Only the chunk size, image flag and modes are interpreted; suffix,
// marker and page list pass through as text.
TEST(ToPdfSplitRequest, DefaultsAndOptionsByExactKey) {
  struct Row {
    Options options;
    std::function<void(PdfSplitRequest&)> expect;
    const char* why;
  };
  // The destination mode has two fallbacks: a missing key means the output folder, but a present
  // empty text goes through the mode parser and means in place. The chunk size must be digits with
  // at most one leading plus and must fit 32 bits: "+7" gives 7, "4294967295" is kept, and one
  // more overflows and gives 2. Zero is a readable number, so it stays 0 and does not become 2.
  const std::vector<Row> rows = {
      {{}, [](PdfSplitRequest&) {}, "no options: output folder mode, -split, qrdl, all pages, 2"},
      {{{"destination_mode", "in_place_suffix"}},
       [](PdfSplitRequest& r) { r.output_mode = DestinationMode::in_place_suffix; },
       "in place only when asked"},
      {{{"destination_mode", ""}}, [](PdfSplitRequest& r) { r.output_mode = DestinationMode::in_place_suffix; },
       "a present empty mode is in place, not the absent default"},
      {{{"destination_suffix", " -part"}, {"unique_substring", ""}},
       [](PdfSplitRequest& r) {
         r.destination_suffix = " -part";
         r.unique_substring = "";
       },
       "texts copied as given"},
      {{{"split_mode", "Every_N"}, {"specific_pages", " 1-3, 5 "}},
       [](PdfSplitRequest& r) {
         r.split_mode = PdfSplitMode::EveryNPages;
         r.specific_pages = " 1-3, 5 ";
       },
       "split mode through its parser, page list untouched"},
      {{{"pages_per_chunk", "+7"}}, [](PdfSplitRequest& r) { r.pages_per_chunk = 7; }, "leading plus"},
      {{{"pages_per_chunk", "0"}}, [](PdfSplitRequest& r) { r.pages_per_chunk = 0; },
       "zero reads as zero; the tool judges it"},
      {{{"pages_per_chunk", "4294967295"}}, [](PdfSplitRequest& r) { r.pages_per_chunk = 4294967295u; },
       "largest 32-bit value"},
      {{{"pages_per_chunk", "4294967296"}}, [](PdfSplitRequest&) {}, "overflow gives 2"},
      {{{"pages_per_chunk", "-3"}}, [](PdfSplitRequest&) {}, "minus sign gives 2"},
      {{{"pages_per_chunk", "-0"}}, [](PdfSplitRequest&) {}, "minus sign gives 2 even before zero"},
      {{{"pages_per_chunk", "5 "}}, [](PdfSplitRequest&) {}, "trailing space gives 2"},
      {{{"pages_per_chunk", " 5"}}, [](PdfSplitRequest&) {}, "leading space gives 2"},
      {{{"pages_per_chunk", ""}}, [](PdfSplitRequest&) {}, "empty value gives 2"},
      {{{"pages_per_chunk", "+"}}, [](PdfSplitRequest&) {}, "a lone plus gives 2"},
      {{{"Pages_Per_Chunk", "9"}}, [](PdfSplitRequest&) {}, "key compared exactly"},
      {{{"extract_images", "true"}}, [](PdfSplitRequest& r) { r.extract_images = true; }, "true"},
      {{{"extract_images", "1"}}, [](PdfSplitRequest& r) { r.extract_images = true; }, "one"},
      {{{"extract_images", "TRUE"}}, [](PdfSplitRequest&) {}, "capitals are not true"},
      {{{"extract_images", "yes"}}, [](PdfSplitRequest&) {}, "yes is not true"},
      {{{"extract_images", "1 "}}, [](PdfSplitRequest&) {}, "untrimmed"},
      {{{"image_name_mode", "SIMPLE"}}, [](PdfSplitRequest& r) { r.simple_image_names = true; },
       "image names through their parser"},
      {{{"conflict_mode", "overwrite"}, {"new_folder_name", "x"}, {"destination_folder", "/elsewhere"}},
       [](PdfSplitRequest&) {}, "conflict mode, new folder name and destination folder are not read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunRequest request = request_with("pdf_split", row.options);
    // The request carries no output folder even though the default mode is the output folder, so
    // the builder must accept that combination without complaint.
    auto built = tools::pdf_split::to_pdf_split_request(request);
    ASSERT_TRUE(built.ok()) << built.error().message;
    PdfSplitRequest expected;
    expected.inputs = {"/data/b.pdf", "/data/a.pdf"};
    row.expect(expected);
    expect_same(built.value(), expected);
  }
}

// Kept apart from the table, whose rows have no column for the folder. No destination mode is
// given, so this is the folder copied under the default mode.
TEST(ToPdfSplitRequest, CopiesTheOutputFolder) {
  RunRequest request = request_with("pdf_split");
  request.output_dir = fs::path("/out/pages");
  auto built = tools::pdf_split::to_pdf_split_request(request);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().output_directory, fs::path("/out/pages"));
}

// One request goes to the three builders in turn, and each must give the same sentence. The tool
// id stays pdf_compress throughout, so the split and password builders have to refuse for the
// missing inputs and not for a foreign id.
TEST(PdfRequestBuilders, RefuseARequestWithoutInputs) {
  RunRequest request = request_with("pdf_compress");
  request.inputs.clear();
  // With a usable password present, the missing inputs are the only reason left for the password
  // builder to refuse.
  request.password = "secret";
  const std::string sentence = "Choose at least one PDF or folder.";
  auto compress = tools::pdf_compress::to_pdf_compress_request(request);
  ASSERT_FALSE(compress.ok());
  EXPECT_EQ(compress.error().message, sentence);
  auto split = tools::pdf_split::to_pdf_split_request(request);
  ASSERT_FALSE(split.ok());
  EXPECT_EQ(split.error().message, sentence);
  auto password = tools::pdf_password::to_pdf_password_request(request);
  ASSERT_FALSE(password.ok());
  EXPECT_EQ(password.error().message, sentence);
}

// The order is inputs, then blank password, then line breaks. The row mixing tab, line feed and
// other white space shows the last two: it contains a line feed, yet must get the blank message
// because that check comes first.
TEST(ToPdfPasswordRequest, RefusesInCheckOrder) {
  struct Row {
    bool has_inputs;
    std::optional<std::string> password;
    const char* expected;
    const char* why;
  };
  const std::vector<Row> rows = {
      {false, std::nullopt, "Choose at least one PDF or folder.", "inputs are checked first"},
      {true, std::nullopt, "Enter a password to continue.", "no password"},
      {true, std::string(""), "Enter a password to continue.", "empty password"},
      {true, std::string("   "), "Enter a password to continue.", "spaces only"},
      {true, std::string("\t\n \xE3\x80\x80"), "Enter a password to continue.",
       "any Unicode white space, a line break included, is blank"},
      {true, std::string("open\nsesame"), "Passwords cannot contain line breaks.", "line feed inside"},
      {true, std::string("open sesame\r"), "Passwords cannot contain line breaks.", "carriage return"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunRequest request = request_with("pdf_password");
    // request_with always fills in two paths, so the row that tests missing inputs has to empty
    // the list again.
    if (!row.has_inputs) request.inputs.clear();
    request.password = row.password;
    auto built = tools::pdf_password::to_pdf_password_request(request);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, row.expected);
    // An empty password is skipped because find with an empty text returns 0, never npos, and
    // would look like a leak. For the same reason a row with a password that naturally occurs in
    // the sentence, such as a single space, would fail here although nothing was quoted.
    if (row.password && !row.password->empty()) {
      EXPECT_EQ(built.error().message.find(*row.password), std::string::npos) << "password leaked";
    }
  }
}

// The password tool has its own destination enum, separate from the one that compress and split
// use, and its request is compared without a suffix or new folder name.
void expect_same(const PdfPasswordRequest& actual, const PdfPasswordRequest& expected) {
  EXPECT_EQ(actual.inputs, expected.inputs);
  EXPECT_EQ(actual.password, expected.password);
  EXPECT_EQ(actual.mode, expected.mode);
  EXPECT_EQ(actual.output_mode, expected.output_mode);
  EXPECT_EQ(actual.output_directory, expected.output_directory);
  EXPECT_EQ(actual.unique_substring, expected.unique_substring);
  EXPECT_EQ(actual.add_conflict_timestamp, expected.add_conflict_timestamp);
}

// Two values here depend on more than one option: the marker depends on the mode unless one is
// given, and the output folder depends on the destination mode and on two possible sources.
TEST(ToPdfPasswordRequest, DefaultsModesAndOutputFolder) {
  struct Row {
    Options options;
    std::optional<fs::path> output_dir;
    std::function<void(PdfPasswordRequest&)> expect;
    const char* why;
  };
  // The folder is looked up only in output folder mode: the request's own folder first, then
  // destination_folder. With "/out" and "/picked" both given the result is "/out"; without "/out"
  // it is "/picked"; with neither, or with an empty destination_folder, it stays unset and the
  // request is still built. In place, both sources are ignored. The mode folds case and also
  // accepts "decrypt", while any word it does not know locks, so a typing error never removes a
  // password.
  const std::vector<Row> rows = {
      {{}, std::nullopt, [](PdfPasswordRequest&) {}, "no options: lock, in place, marker locked"},
      {{{"mode", "Unlock"}}, std::nullopt,
       [](PdfPasswordRequest& r) {
         r.mode = PasswordMode::unlock;
         r.unique_substring = "unlocked";
       },
       "unlock gets its own default marker"},
      {{{"mode", "DECRYPT"}, {"unique_substring", "plain"}}, std::nullopt,
       [](PdfPasswordRequest& r) {
         r.mode = PasswordMode::unlock;
         r.unique_substring = "plain";
       },
       "a given marker wins over the mode's default"},
      {{{"mode", "remove"}}, std::nullopt, [](PdfPasswordRequest&) {}, "an unknown action locks"},
      {{{"unique_substring", "   "}}, std::nullopt, [](PdfPasswordRequest& r) { r.unique_substring = "   "; },
       "a blank marker is kept as given; the plan falls back"},
      {{{"conflict_mode", "overwrite"}}, std::nullopt,
       [](PdfPasswordRequest& r) { r.add_conflict_timestamp = false; }, "overwrite turns stamping off"},
      {{{"destination_mode", "directory"}}, fs::path("/out"),
       [](PdfPasswordRequest& r) {
         r.output_mode = PasswordDestinationMode::output_directory;
         r.output_directory = fs::path("/out");
       },
       "output folder mode takes the request's folder"},
      {{{"destination_mode", "output_directory"}, {"destination_folder", "/picked"}}, fs::path("/out"),
       [](PdfPasswordRequest& r) {
         r.output_mode = PasswordDestinationMode::output_directory;
         r.output_directory = fs::path("/out");
       },
       "the request's folder wins over destination_folder"},
      {{{"destination_mode", "Directory"}, {"destination_folder", "/picked"}}, std::nullopt,
       [](PdfPasswordRequest& r) {
         r.output_mode = PasswordDestinationMode::output_directory;
         r.output_directory = fs::path("/picked");
       },
       "without the request's folder, destination_folder"},
      {{{"destination_mode", "directory"}, {"destination_folder", ""}}, std::nullopt,
       [](PdfPasswordRequest& r) { r.output_mode = PasswordDestinationMode::output_directory; },
       "an empty destination_folder chooses no folder (as a path it would be the working folder)"},
      {{{"destination_mode", "directory"}}, std::nullopt,
       [](PdfPasswordRequest& r) { r.output_mode = PasswordDestinationMode::output_directory; },
       "output folder mode with no folder at all"},
      {{{"destination_folder", "/picked"}}, fs::path("/out"), [](PdfPasswordRequest&) {},
       "in place never has an output folder"},
      {{{"destination_mode", "new_folder"}, {"destination_folder", "/picked"}}, fs::path("/out"),
       [](PdfPasswordRequest&) {}, "new_folder works in place for this tool"},
      {{{"Mode", "unlock"}, {"Destination_Mode", "directory"}}, fs::path("/out"), [](PdfPasswordRequest&) {},
       "keys compared exactly"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunRequest request = request_with("pdf_password", row.options);
    request.output_dir = row.output_dir;
    // Needed in every row: without a password the builder refuses the request and no option could
    // be checked.
    request.password = "hunter2";
    auto built = tools::pdf_password::to_pdf_password_request(request);
    ASSERT_TRUE(built.ok()) << built.error().message;
    PdfPasswordRequest expected;
    expected.inputs = {"/data/b.pdf", "/data/a.pdf"};
    expected.password = "hunter2";
    // Applied over the inputs and password that all rows share, so a row mentions neither.
    row.expect(expected);
    expect_same(built.value(), expected);
  }
}

// The value has white space at both ends and inside, but is neither blank nor broken by a line
// feed or carriage return. It therefore passes the checks, and must come out untouched: trimming
// may serve to test for blankness but not change what is stored, since a different text is a
// different password.
TEST(ToPdfPasswordRequest, KeepsThePasswordExactlyAsTyped) {
  RunRequest request = request_with("pdf_password");
  request.password = "  pass word\t";
  auto built = tools::pdf_password::to_pdf_password_request(request);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().password, "  pass word\t");
}

// The operation comes from the tool id, and only pdf_password also looks at an option. This
// builder reads that mode more strictly than to_pdf_password_request: "Unlock" and "decrypt" mean
// unlock there but protect here. Code that uses both on one request can see them disagree.
TEST(ToPdfRequest, OperationByExactToolId) {
  struct Row {
    const char* tool_id;
    Options options;
    std::optional<PdfOperation> expected;  // none: refused
    const char* why;
  };
  const std::vector<Row> rows = {
      {"pdf_compress", {}, PdfOperation::compress, "compress"},
      {"pdf_merge", {}, PdfOperation::merge, "merge"},
      {"pdf_split", {}, PdfOperation::split, "split"},
      {"pdf_password", {}, PdfOperation::protect, "lock without a mode"},
      {"pdf_password", {{"mode", "unlock"}}, PdfOperation::unlock, "unlock only for exactly unlock"},
      {"pdf_password", {{"mode", "Unlock"}}, PdfOperation::protect, "mode compared exactly here"},
      {"pdf_password", {{"mode", "decrypt"}}, PdfOperation::protect, "decrypt is not read here"},
      {"PDF_merge", {}, std::nullopt, "tool id compared exactly"},
      {"pdf_merge ", {}, std::nullopt, "tool id not trimmed"},
      {"pdf_", {}, std::nullopt, "prefix alone"},
      {"video_convert", {}, std::nullopt, "a media tool"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunRequest request = request_with(row.tool_id, row.options);
    auto built = tools::run::to_pdf_request(request);
    // For a refused row the message quotes the id as received, so "pdf_merge " keeps its trailing
    // space inside the quotes. The continue is needed because there is no expected operation to
    // dereference.
    if (!row.expected) {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().message, std::string("Unsupported PDF tool '") + row.tool_id + "'.");
      continue;
    }
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built.value().operation, *row.expected);
  }
}

// The request would not stand up to a merge plan, since it has a single input that does not exist.
// Building it succeeds all the same, because such checks belong to the planning step.
TEST(ToPdfRequest, CopiesFieldsWithoutChecking) {
  RunRequest request = request_with("pdf_merge", {}, std::string("High"));
  request.inputs = {"/missing/folder"};
  request.output = fs::path("/out/all.pdf");
  request.output_dir = fs::path("/out");
  // A merge has no use for a password here, yet it is copied, spaces included. The preset likewise
  // keeps its capital letter, as no parser touches it.
  request.password = " p ";
  auto built = tools::run::to_pdf_request(request);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().inputs, std::vector<fs::path>{"/missing/folder"});
  EXPECT_EQ(built.value().output, fs::path("/out/all.pdf"));
  EXPECT_EQ(built.value().output_dir, fs::path("/out"));
  EXPECT_EQ(built.value().preset, "High");
  EXPECT_EQ(built.value().password, " p ");
}

// Every kind is reached by one exact id, and the refused rows include ids of other tool families
// as well as an empty one.
TEST(ToMediaRequest, KindByExactToolId) {
  struct Row {
    const char* tool_id;
    std::optional<MediaToolKind> expected;  // none: refused
    const char* why;
  };
  const std::vector<Row> rows = {
      {"audio_convert", MediaToolKind::audio_convert, "audio convert"},
      {"audio_edit", MediaToolKind::audio_edit, "audio edit"},
      {"video_convert", MediaToolKind::video_convert, "video convert"},
      {"video_edit", MediaToolKind::video_edit, "video edit"},
      {"video_merge", MediaToolKind::video_merge, "video merge"},
      {"video_from_audio", MediaToolKind::video_from_audio, "video from audio"},
      {"media_download", MediaToolKind::media_download, "media download"},
      {"pdf_merge", std::nullopt, "a PDF tool is not a media tool"},
      {"Media_Download", std::nullopt, "tool id compared exactly"},
      {"duplicate_file_finder", std::nullopt, "a file tool"},
      {"", std::nullopt, "empty id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The inputs are the PDF paths from request_with. Media ids are accepted with them, so the
    // kind depends on the id alone and not on file endings.
    auto built = tools::run::to_media_request(request_with(row.tool_id));
    if (!row.expected) {
      ASSERT_FALSE(built.ok());
      // The empty id gives a pair of quotes with nothing between them, so the sentence keeps its
      // shape.
      EXPECT_EQ(built.error().message, std::string("Unsupported media tool '") + row.tool_id + "'.");
      continue;
    }
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built.value().kind, *row.expected);
  }
}

// The options hold an operations text, and the edit list must still come out empty: this builder
// does not parse it, so a caller that needs edit steps must fill them in separately.
TEST(ToMediaRequest, CopiesFieldsAndLeavesEditOperationsEmpty) {
  RunRequest request = request_with("video_from_audio", {{"operations", "[{\"kind\":\"trim\"}]"}},
                                    std::string("slides"));
  // Two entries each for pictures and links, so that the comparisons below also catch a lost or
  // reordered item.
  request.visual_inputs = {"/pics/1.png", "/pics/2.png"};
  request.urls = {"https://127.0.0.1/a", "https://127.0.0.1/b"};
  request.output_dir = fs::path("/out");
  auto built = tools::run::to_media_request(request);
  ASSERT_TRUE(built.ok());
  // Compared with the source request rather than with literals; the inputs here are the b-then-a
  // pair from request_with.
  EXPECT_EQ(built.value().inputs, request.inputs);
  EXPECT_EQ(built.value().visual_inputs, request.visual_inputs);
  EXPECT_EQ(built.value().urls, request.urls);
  EXPECT_EQ(built.value().output_dir, fs::path("/out"));
  EXPECT_EQ(built.value().preset, "slides");
  EXPECT_TRUE(built.value().edit_operations.empty());
}

}  // namespace
