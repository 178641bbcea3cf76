/*
 * Checks how edit templates are read from text, which built-in lists stand in when there are none,
 * and the JSON they become. The parser is tested on strings first. The file tests then place a
 * text under a temporary support root and call the two readers, which find that root through the
 * environment, so the TempSupportRoot has to exist before anything is written or read.
 */
#include "state/templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "util/file_io.h"

namespace {

namespace fs = std::filesystem;
using state::templates::EditTemplate;
using state::templates::parse_template_file;

TEST(EditTemplateJson, Golden) {
  // Positional initialisation: id, name, subtitle, source, operation count. The rows further down
  // rely on the same order, so reordering the fields would silently swap strings in them.
  EditTemplate t{"my-cut", "Cut \"intro\"", "Drops the first 5 s", "user", 2};
  EXPECT_EQ(util::to_compact_json(to_json(t)),
            R"({"id":"my-cut","name":"Cut \"intro\"","subtitle":"Drops the first 5 s","source":"user","operation_count":2})");
  // An empty list must become "[]" and not null.
  EXPECT_EQ(util::to_compact_json(to_json(std::vector<EditTemplate>{})), "[]");
}

// The whole lists are compared as JSON text, so the order of the templates, their wording and
// their counts are fixed together. Adding a built-in means changing the text here too.
TEST(EditTemplateBuiltIns, InTheirOrder) {
  EXPECT_EQ(util::to_compact_json(to_json(state::templates::builtin_audio_templates())),
            R"([{"id":"builtin-cleanup","name":"Clean up a recording","subtitle":"Remove quiet gaps and even out volume","source":"built_in","operation_count":2},)"
            R"({"id":"builtin-combine","name":"Combine into one file","subtitle":"Merge selected files and balance volume","source":"built_in","operation_count":2},)"
            R"({"id":"builtin-louder","name":"Make it louder","subtitle":"Boost volume and balance levels","source":"built_in","operation_count":2}])");
  EXPECT_EQ(util::to_compact_json(to_json(state::templates::builtin_video_templates())),
            R"([{"id":"builtin-tiktok","name":"Optimize for TikTok","subtitle":"Vertical-friendly size and social upload settings","source":"built_in","operation_count":3},)"
            R"({"id":"builtin-youtube","name":"Prepare for YouTube","subtitle":"Full HD with balanced quality","source":"built_in","operation_count":2},)"
            R"({"id":"builtin-email","name":"Compress for Email","subtitle":"Smaller files for easy sharing","source":"built_in","operation_count":2}])");
}

TEST(EditTemplateParse, ReadsBlocksAsTheFileDefinesThem) {
  struct Row {
    const char* text;
    std::vector<EditTemplate> expected;
    const char* why;
  };
  // A [[template]] line opens a block and the key lines after it fill that block. In the first row
  // operation, operation.1 and operation.fade add up to 3. In the [[templates]] row the unknown
  // header opens nothing, so id=e still lands in the block of id=d, and one template with the id
  // "e" comes out instead of two.
  const Row rows[] = {
      {"[[template]]\nid=a\nname=Alpha\noperation=trim\noperation.1=x\noperation.fade=y\n",
       {{"a", "Alpha", "", "user", 3}},
       "operation and operation.* each count one; defaults for the rest"},
      {"[[template]]\nid=\"quoted\"\nname=  \"\"Both\"\"  \nsubtitle=\"open\n",
       {{"quoted", "Both", "open", "user", 0}},
       "surrounding double quotes stripped after trimming"},
      {"[[template]]\nname=say \"hi\" now\n", {{"", "say \"hi\" now", "", "user", 0}}, "inner quotes kept"},
      {"[[template]]\noperations=1\noperation_count=9\noperation.=z\nOPERATION=1\n",
       {{"", "", "", "user", 1}},
       "operations and operation_count count nothing; operation. counts; case matters"},
      {"id=early\nname=Early\n[[template]]\nid=b\n", {{"b", "", "", "user", 0}}, "key lines before the first block"},
      {"[[template]] trailing words\nid=c\n", {{"c", "", "", "user", 0}}, "a header line with more text opens a block"},
      {"[[template]]\nid=d\n[[templates]]\nid=e\n", {{"e", "", "", "user", 0}}, "[[templates]] is an ignored line"},
      {"[[template]]\nid=same\n[[template]]\nid=same\nsource=shared\n",
       {{"same", "", "", "user", 0}, {"same", "", "", "shared", 0}},
       "duplicates kept in file order"},
      {"  [[template]]  \r\n  id = spaced  \r\n# id=comment\n; name=comment\nno equals\nname=a=b\n",
       {{"spaced", "a=b", "", "user", 0}},
       "trimmed lines, CRLF, comments, lines without =, a second = in the value"},
      {"[[template]]\nid=x\nid=y\nsource=\n", {{"y", "", "", "", 0}}, "a later line wins, source may be emptied"},
      {"[[template]]\n[[template]]\n", {{"", "", "", "user", 0}, {"", "", "", "user", 0}}, "empty blocks are kept"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // These texts each hold at least one [[template]] line, so the audio built-ins must not appear
    // in a result, not even beside a block that is empty.
    EXPECT_EQ(parse_template_file(row.text, "audio"), row.expected);
  }
}

// The fallback hangs on blocks, not on the text being empty: "id=a\nname=b\n" has keys but opens
// no block, so it gives the built-ins as well. The kind is tested against "audio" alone, and
// another word, such as "anything", gets the video list.
TEST(EditTemplateParse, NoBlockGivesTheBuiltInsOfTheKind) {
  struct Row {
    const char* text;
    const char* kind;
    // Which of the two built-in lists the row expects.
    bool audio;
    const char* why;
  };
  const Row rows[] = {
      {"", "audio", true, "empty audio file"},
      {"", "video", false, "empty video file"},
      {"id=a\nname=b\n", "audio", true, "keys but no block"},
      {"# only comments\n", "anything", false, "any kind but audio is video"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(parse_template_file(row.text, row.kind), row.audio ? state::templates::builtin_audio_templates()
                                                                 : state::templates::builtin_video_templates());
  }
}

TEST(EditTemplateFiles, UserFileAnswersOnlyItsTemplates) {
  test_support::TempSupportRoot root;
  test_support::write_file(root.path() / "templates" / "video-edit-templates-v1.txt",
                           "[[template]]\nid=mine\nname=Mine\noperation=resize\n");
  auto video = state::templates::read_video_templates_from_support();
  ASSERT_TRUE(video);
  // The user's one template is the full answer: a file with a block replaces the built-ins and
  // does not add to them.
  EXPECT_EQ(*video, (std::vector<EditTemplate>{{"mine", "Mine", "", "user", 1}}));
  auto audio = state::templates::read_audio_templates_from_support();
  ASSERT_TRUE(audio);
  // No audio file was written in this root, so this also shows that a missing file gives the
  // built-ins and not an error.
  EXPECT_EQ(*audio, state::templates::builtin_audio_templates()) << "each kind reads its own file";
}

TEST(EditTemplateFiles, EmptyUserFileGivesTheBuiltIns) {
  test_support::TempSupportRoot root;
  // A file of zero bytes is read like a missing one. To hide the built-ins a file must hold at
  // least one block.
  test_support::write_file(root.path() / "templates" / "audio-edit-templates-v1.txt", "");
  auto audio = state::templates::read_audio_templates_from_support();
  ASSERT_TRUE(audio);
  EXPECT_EQ(*audio, state::templates::builtin_audio_templates());
}

}  // namespace
