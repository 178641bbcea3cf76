/*
 * Follows a recipe from its text to a planned run. parse_recipe turns lines into a name and a map
 * of run keys, recipe_to_run_request turns that map into a request, and dry_run_recipe takes the
 * text all the way to the plan of the named tool. Later tests enter through the dispatcher and the
 * CLI and expect matching answers. Two failures are kept apart: a recipe that cannot be read is an
 * error, while a plan the tool refuses is a result whose ok is false. Two tests also compare the
 * work folder before and after, since planning must write nothing.
 */
#include "app/recipes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/invoke_handler.h"
#include "test_support.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

// The expected texts are spelled out here instead of being taken from the recipe code, so a change
// of wording fails a test. kNoTool is shared by the parser and by recipe_to_run_request.
constexpr const char* kRefused = "Recipes are declarative and cannot include automation commands.";
constexpr const char* kNoVersion = "Recipe version is required.";
constexpr const char* kNotANumber = "Recipe version must be a number.";
constexpr const char* kOnlyOne = "Only recipe version 1 is supported.";
constexpr const char* kNoTool = "Recipe [run] must include tool.";

// A refused key wins wherever it stands, then come the version checks, then the missing tool. A
// bad version therefore cannot end the parse at its own line: with version=x on the first line and
// trigger=x on the last, the answer is still about the refused key.
TEST(RecipeParse, RefusalsAndVersionChecksInTheirOrder) {
  struct Row {
    std::string text;
    const char* error;
    const char* why;
  };
  // The version is read as an unsigned 32-bit number: 4294967295 fits and fails only for not being
  // 1, while 4294967296 counts as no number. Refused keys match in any letter case and in any
  // section, or before the first one; the section name run and the key tool have to match exactly.
  const Row rows[] = {
      {"", kNoVersion, "an empty text"},
      {"[run]\nversion=1\ntool=pdf_merge\n", kNoVersion, "a version inside the run section is not the recipe's"},
      {"[other]\nversion=1\n[run]\ntool=pdf_merge\n", kNoVersion, "nor is one in an ignored section"},
      {"version=1.0\n[run]\ntool=pdf_merge\n", kNotANumber, "a decimal point"},
      {"version=-1\n[run]\ntool=pdf_merge\n", kNotANumber, "a minus sign"},
      {"version=-0\n[run]\ntool=pdf_merge\n", kNotANumber, "a minus sign, even on zero"},
      {"version=4294967296\n[run]\ntool=pdf_merge\n", kNotANumber, "one past 32 bits"},
      {"version=\"1 \"\n[run]\ntool=pdf_merge\n", kNotANumber, "a blank inside the quotes stays"},
      {"version=\n[run]\ntool=pdf_merge\n", kNotANumber, "an empty version"},
      {"version=+\n[run]\ntool=pdf_merge\n", kNotANumber, "a sign without digits"},
      {"version=2\n[run]\ntool=pdf_merge\n", kOnlyOne, "another version"},
      {"version=0\n[run]\ntool=pdf_merge\n", kOnlyOne, "version zero"},
      {"version=4294967295\n[run]\ntool=pdf_merge\n", kOnlyOne, "the largest number is still a number"},
      {"version=1\n[other]\n  Shell = ls\n", kRefused, "a refused key in an ignored section"},
      {" SHELL=rm\n", kRefused, "a refused key before any section, with no version at all"},
      {"version=2\nLoop=1\n", kRefused, "a refused key wins over a bad version after it"},
      {"version=x\n[run]\ntool=pdf_merge\ntrigger=x\n", kRefused, "and over a bad version before it"},
      {"version=1\n[run]\ntool=pdf_merge\nCommand=\n", kRefused, "an empty value does not excuse the key"},
      {"version=1\n[run]\ntool=pdf_merge\nschedule = daily\n", kRefused, "schedule"},
      {"version=1\n[run]\ntool=pdf_merge\nCONDITION=x\n", kRefused, "condition"},
      {"version=1\n[Run]\ntool=pdf_merge\n", kNoTool, "a capital R makes an ignored section"},
      {"version=1\n[ run ]\ntool=pdf_merge\n", kNoTool, "blanks inside the brackets too"},
      {"version=1\n[run] # main\ntool=pdf_merge\n", kNoTool, "and anything after the bracket"},
      {"version=1\ntool=pdf_merge\n[run]\n", kNoTool, "a top-level tool does not count"},
      {"version=1\n[run]\nTool=pdf_merge\n", kNoTool, "a capital T is another key"},
      {"version=1\n[run]\n# tool=pdf_merge\n; tool=pdf_merge\ntool pdf_merge\n", kNoTool,
       "comments and lines without = are skipped"},
      {"version=1\n[run]\n[other]\ntool=pdf_merge\n", kNoTool, "a later section ends the run section"},
      {"# shell=x\n; loop=y\nshell\nversion=1\n[run]\ntool=t\n", nullptr,
       "refused words in comments or in lines without = are nothing"},
      {"[shell=1]\nversion=1\n[run]\ntool=t\n", kNoVersion, "a section line is no key line"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto recipe = recipes::parse_recipe(row.text);
    // A null error marks a text that must parse. The loop moves on because an accepted recipe has
    // no error to compare.
    if (!row.error) {
      EXPECT_TRUE(recipe.ok()) << recipe.error().message;
      continue;
    }
    ASSERT_FALSE(recipe.ok());
    EXPECT_EQ(recipe.error().message, row.error);
  }
}

TEST(RecipeParse, AcceptedRecipesKeepTheirKeysAsWritten) {
  struct Row {
    std::string text;
    // Without a name line the name is absent, which is not the same as an empty string.
    std::optional<std::string> name;
    Map run;
    const char* why;
  };
  // Top-level values lose the blanks around them, but run values keep theirs unless quotes mark
  // the ends: "Key With Space = v" gives " v", while a quoted password gives exactly what its
  // quotes enclose. Quotes are taken only from the ends, and more than one may go: "-small"" loses
  // both at its right end, while the operations list begins and ends with brackets and keeps all
  // of its quotes.
  const Row rows[] = {
      {"version=1\n[run]\ntool=pdf_merge\n", std::nullopt, {{"tool", "pdf_merge"}}, "the least recipe"},
      {"version=+1\n[run]\ntool=a\n", std::nullopt, {{"tool", "a"}}, "a plus sign"},
      {"version=01\n[run]\ntool=a\n", std::nullopt, {{"tool", "a"}}, "leading zeros"},
      {"version=\"1\"\n[run]\ntool=a\n", std::nullopt, {{"tool", "a"}}, "a quoted version"},
      {"\n  version = 1  \r\nname = \"Weekly\" \r\n[run]\r\n\ttool = \"pdf_split\"\r\n",
       "Weekly", {{"tool", "pdf_split"}}, "CRLF lines and white space around everything"},
      {"version=1\nname=a\nname=b\nextra=1\n[run]\ntool=x\ntool=y\n", "b", {{"tool", "y"}},
       "a repeated key keeps its last value; other top-level keys do nothing"},
      {"version=1\n[run]\ntool=x\n[other]\nignored=1\n[run]\ndestination_mode=new_folder\n", std::nullopt,
       {{"tool", "x"}, {"destination_mode", "new_folder"}}, "a second [run] continues the section"},
      {"version=1\n[run]\ntool=x\nsuffix=\"-small\"\"\nexpr=y=z\nempty=\n=bare\nKey With Space = v\n",
       std::nullopt,
       {{"tool", "x"}, {"suffix", "-small"}, {"expr", "y=z"}, {"empty", ""}, {"", "bare"}, {"Key With Space", " v"}},
       "quotes go from both ends, the first = splits, empty keys and values are kept"},
      {"version=1\n[run]\ntool=x\npassword=  secret  \r\nsuffix=\t-small\n", std::nullopt,
       {{"tool", "x"}, {"password", "  secret  "}, {"suffix", "\t-small"}},
       "a run value keeps its blanks as typed; only the line's carriage return goes"},
      {"version=1\n[run]\ntool=x\npassword = \"  secret  \" \n", std::nullopt,
       {{"tool", "x"}, {"password", "  secret  "}}, "a quoted run value is what stands between its quotes"},
      {"version=1\n[run]\ntool=x\nops=[{\"kind\":\"mute\"}]\n", std::nullopt,
       {{"tool", "x"}, {"ops", "[{\"kind\":\"mute\"}]"}}, "quotes inside a value stay"},
      {"version=1\n[run]\ntool=x\nshells=1\nloop_count=2\n", std::nullopt,
       {{"tool", "x"}, {"shells", "1"}, {"loop_count", "2"}}, "only the whole refused words are refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto recipe = recipes::parse_recipe(row.text);
    ASSERT_TRUE(recipe.ok()) << recipe.error().message;
    EXPECT_EQ(recipe->name, row.name);
    // The whole map is compared, so a key that leaked in from the top level or from an ignored
    // section would fail too.
    EXPECT_EQ(recipe->run, row.run);
  }
}

TEST(RecipeToRunRequest, FillsTheRequestFromTheRunSection) {
  struct Row {
    Map run;
    std::vector<fs::path> inputs;
    std::vector<std::string> urls;
    const char* why;
  };
  // A missing key and an empty value differ: without inputs there are no paths, while an empty
  // value splits into one empty piece. The empty pieces are not filtered out here, so whatever
  // takes the request has to cope with empty paths. A url stays whole because a comma can be part
  // of an address.
  const Row rows[] = {
      {{{"tool", "t"}}, {}, {}, "no inputs key: no inputs"},
      {{{"tool", "t"}, {"inputs", " /a/x.pdf , b.pdf,"}}, {"/a/x.pdf", "b.pdf", ""}, {},
       "pieces trimmed; a trailing comma adds an empty path"},
      {{{"tool", "t"}, {"inputs", ""}}, {""}, {}, "an empty value is one empty path"},
      {{{"tool", "t"}, {"url", "https://a.example/x,y"}}, {}, {"https://a.example/x,y"}, "a url is never split"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The recipe is filled by hand, so the parser's checks and its handling of quotes play no part
    // in these rows.
    recipes::Recipe recipe;
    recipe.run = row.run;
    auto request = recipes::recipe_to_run_request(recipe);
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->tool_id, "t");
    EXPECT_EQ(request->inputs, row.inputs);
    EXPECT_TRUE(request->visual_inputs.empty());
    EXPECT_EQ(request->urls, row.urls);
    // Keys with a field of their own, such as tool and inputs, stay in the options as well, so the
    // same value can be found in two places.
    EXPECT_EQ(request->options, row.run) << "the whole run section is the run options";
    // An optional in a condition tells whether it holds a value, so a field that was set to an
    // empty text would fail here. Missing keys must leave these fields unset.
    EXPECT_FALSE(request->output || request->output_dir || request->preset || request->password);
  }

  // Here each optional field has its key. The relative paths are passed on as written, the
  // password keeps its blanks, and mode, which is not checked as a field, travels in the options.
  recipes::Recipe full;
  full.run = {{"tool", "pdf_password"}, {"output", "o.pdf"}, {"output_dir", "out"}, {"preset", "high"},
              {"password", " two words "}, {"mode", "unlock"}};
  auto request = recipes::recipe_to_run_request(full);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->output, fs::path("o.pdf"));
  EXPECT_EQ(request->output_dir, fs::path("out"));
  EXPECT_EQ(request->preset, "high");
  EXPECT_EQ(request->password, " two words ");
  EXPECT_EQ(request->options, full.run);

  // A recipe built in code can lack the tool key that the parser insists on, so the conversion
  // checks again and answers with the same text.
  recipes::Recipe toolless;
  toolless.run = {{"inputs", "a"}};
  auto refused = recipes::recipe_to_run_request(toolless);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kNoTool);
}

/// Every file below `root` with its bytes, so a test sees that nothing was written.
Map tree(const fs::path& root) {
  Map files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders get an entry too, so even a new empty folder changes the map. The names are relative
    // to the root, and the bytes are included so that an overwritten file shows as well as an
    // added one.
    files[fs::relative(entry.path(), root).string()] =
        entry.is_regular_file() ? test_support::read_file(entry.path()) : "<folder>";
  }
  return files;
}

// Recipes written as "tool = pdf_split" (the page's own, and users') name
// their tool whatever the blanks around it; the values after it stay as typed.
TEST(RecipeToRunRequest, TheToolIdIsReadWithoutTheBlanksAroundIt) {
  // Both values are typed with blanks around them, but only the tool id loses them. An id has to
  // match a known name, whereas blanks may belong to a password.
  auto recipe = recipes::parse_recipe("version = 1\n[run]\ntool = pdf_split \npassword= two words \n");
  ASSERT_TRUE(recipe.ok()) << recipe.error().message;
  auto request = recipes::recipe_to_run_request(recipe.value());
  ASSERT_TRUE(request.ok()) << request.error().message;
  EXPECT_EQ(request->tool_id, "pdf_split");
  EXPECT_EQ(recipe->run.at("password"), " two words ");
}

TEST(RecipeDryRun, EveryToolAnswersItsOwnPlanAndNothingIsWritten) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir work;
  const std::string d = work.path().string();
  // Plans look at names, sizes and folders only; the bytes need not be real media.
  for (const char* name : {"a.pdf", "b.pdf", "a.mp3", "a.mp4", "b.mp4", "pics/p.png"}) {
    // Six files with the same four bytes. The duplicate finder row depends on this: one group,
    // five files beyond the first, and 5 times 4 gives the 20 B it reports. Adding a file or
    // changing the text here changes that summary.
    test_support::write_file(work.path() / name, std::string("same"));
  }
  struct Row {
    std::string tool;
    std::string keys;
    bool ok;
    std::string expected;  // the summary, or the refusal when not ok
  };
  // The blank after the comma is trimmed when the list is split. The text ends in a newline so
  // that a row can append further keys.
  const std::string pdfs = "inputs=" + d + "/a.pdf, " + d + "/b.pdf\n";
  // The clips hold no real video, so the video_merge plan falls back to 1280x720 and says so, but
  // it still succeeds. An unknown tool id is a refused plan and not an error of the recipe;
  // pdf_shrink and PDF_merge get different texts, so letter case matters in how an id is sorted.
  const Row rows[] = {
      {"pdf_compress", pdfs + "preset=high\n", true, "Make 2 PDF input(s) smaller with the \"Best quality\" setting."},
      {"pdf_merge", pdfs + "output=" + d + "/all.pdf\n", true, "Combine 2 input(s) into one PDF."},
      {"pdf_split", pdfs + "output_dir=" + d + "/pages\n", true, "Split 2 PDF input(s) using all pages."},
      {"pdf_password", pdfs + "password=secret\nmode=unlock\n", true, "Unlock 2 PDF input(s)."},
      {"audio_convert", "inputs=" + d + "/a.mp3\n", true, "Convert 1 audio file(s) to MP3 with preset music_mp3."},
      {"audio_edit", "inputs=" + d + "/a.mp3\noperations=[{\"kind\":\"normalize\"}]\n", true,
       "Apply 1 edit(s) to 1 audio file(s)."},
      {"video_convert", "inputs=" + d + "/a.mp4\n", true, "Convert 1 video input(s) to MP4 with preset mp4_balanced."},
      {"video_merge", "inputs=" + d + "/a.mp4," + d + "/b.mp4\noutput=" + d + "/joined.mp4\n", true,
       "Combine 2 videos in order. Clip 1 ('a.mp4') could not be read; it will be converted to 1280x720 with stereo "
       "48 kHz sound. Clip 2 ('b.mp4') could not be read; it will be converted to 1280x720 with stereo 48 kHz sound."},
      // A recipe names no visual inputs, so this plan always refuses.
      {"video_from_audio", "inputs=" + d + "/a.mp3\n", false, "Choose at least one image or visual folder."},
      {"video_edit", "inputs=" + d + "/a.mp4\noperations=[{\"kind\":\"mute\"}]\n", true,
       "Apply 1 edit operation(s) to 1 video file(s)."},
      {"media_download", "url=https://media.example/v\noutput_dir=" + d + "/dl\n", true, "Download 1 link(s)."},
      {"duplicate_file_finder", "inputs=" + d + "\n", true,
       "1 duplicate group(s), 5 file(s) affected, 20 B reclaimable."},
      {"temp_files_cleaner", "category_ids=user_temp\n", true, "Scan 1 temporary storage category using a normal scan."},
      {"cleanup_disk", "inputs=" + d + "\n", true, "Scan disk using a balanced preset across 1 location."},
      {"pdf_shrink", pdfs, false, "Unsupported PDF tool 'pdf_shrink'."},
      {"PDF_merge", pdfs, false, "Unsupported media tool 'PDF_merge'."},
  };
  // Taken once the input files exist and compared after the last row, so anything that one of the
  // plans left behind shows up.
  const Map before = tree(work.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    // dry_run=false in a recipe changes nothing: a recipe is only planned.
    const std::string text = "version = 1\nname = every tool\n[run]\ntool=" + row.tool + "\ndry_run=false\n" + row.keys;
    auto result = recipes::dry_run_recipe(text);
    // result.ok() says that the recipe was read, result->ok that the tool accepted the plan. A
    // refused row has to pass the first and fail the second.
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->tool_id, row.tool);
    EXPECT_EQ(result->ok, row.ok);
    // An accepted plan has a fixed message and its details in the summary. A refused one carries
    // its reason in the message instead.
    if (row.ok) {
      EXPECT_EQ(result->message, "Dry run complete.");
      EXPECT_EQ(result->summary, row.expected);
    } else {
      EXPECT_EQ(result->message, row.expected);
    }
    // The CLI must give the same three fields for the same text, without the tool_id. They are
    // compared as text, so their order counts too.
    auto as_cli = cli::execute_recipe_dry_run(text);
    ASSERT_TRUE(as_cli.ok());
    EXPECT_EQ(util::to_compact_json(cli::to_json(as_cli.value())),
              util::to_compact_json(util::Json{{"ok", result->ok}, {"message", result->message},
                                               {"summary", result->summary}}));
  }
  EXPECT_EQ(tree(work.path()), before);
}

/// One call of a sync command through the production dispatcher.
invoke_handler::Answer call(const std::string& command, const util::Json& args) {
  invoke_handler::Answer answer;
  // Counts the callbacks, so a command that answers twice or not at all fails. Both locals are
  // captured by reference, which is why this helper suits only commands that answer before
  // dispatch returns.
  int answers = 0;
  invoke_handler::default_dispatcher().dispatch(command, args, invoke_handler::CallContext{},
                                                [&](invoke_handler::Answer a) {
                                                  answer = std::move(a);
                                                  ++answers;
                                                });
  EXPECT_EQ(answers, 1);
  return answer;
}

TEST(RecipeDryRun, ThePdfCombineRecipeAnswersItsPlanThroughTheCommandAndWritesNoOutput) {
  test_support::ScopedTempDir work;
  const fs::path a = work.path() / "one.pdf";
  const fs::path b = work.path() / "scans";
  test_support::write_file(a, "%PDF-1.4");
  // The folder stays empty and still counts as one of the two inputs, so the plan counts what the
  // recipe names and not the PDFs found inside.
  fs::create_directories(b);
  const fs::path out = work.path() / "combined.pdf";
  const std::string contents = "# combine the monthly scans\nversion=1\nname=\"Monthly\"\n\n[run]\ntool=pdf_merge\n"
                               "inputs=" + a.string() + "," + b.string() + "\noutput=\"" + out.string() + "\"\n"
                               "unique_substring=merged\n";
  const invoke_handler::Answer answer = call("dry_run_recipe", {{"contents", contents}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(util::to_compact_json(answer.value),
            R"({"ok":true,"message":"Dry run complete.","summary":"Combine 2 input(s) into one PDF.","tool_id":"pdf_merge"})");
  // The recipe named this path as its output, so its absence shows that the merge was planned but
  // not run.
  EXPECT_FALSE(fs::exists(out));

  const invoke_handler::Answer one_input =
      call("dry_run_recipe", {{"contents", "version=1\n[run]\ntool=pdf_merge\ninputs=" + a.string() + "\n"}});
  ASSERT_TRUE(one_input.ok);
  EXPECT_EQ(util::to_compact_json(one_input.value),
            R"({"ok":false,"message":"Choose at least two files or folders to combine.","summary":"","tool_id":"pdf_merge"})")
      << "a plan refusal is an answer, not an error of the command";

  // A refused key stops the recipe before there is a plan, so here the command itself fails and
  // passes on the parser's text unchanged.
  const invoke_handler::Answer refused =
      call("dry_run_recipe", {{"contents", "version=1\n[run]\ntool=pdf_merge\nshell=make\n"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, kRefused);
  // The arguments are an object without contents, so this answer comes from the check of the
  // arguments and the recipe parser is not reached.
  EXPECT_EQ(call("dry_run_recipe", util::Json::object()).error,
            "invalid args `contents` for command `dry_run_recipe`: command dry_run_recipe missing required key contents");
}

TEST(RecipeDryRun, ADiskCleanUpPlanFileIsPlannedThroughRunCliAndNothingIsRemoved) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir work;
  const fs::path big = work.path() / "videos" / "old.mkv";
  test_support::write_file(big, std::string(4096, 'x'));
  const fs::path plan = work.path() / "cleanup.recipe";
  test_support::write_file(plan, "version=1\n[run]\ntool=cleanup_disk\ninputs=" + work.path().string() +
                                     "\naction=scan\nscan_preset=balanced\n");
  // The plan file lies inside the folder it asks to scan, so the snapshot has to be taken after
  // that file is written.
  const Map before = tree(work.path());
  // The words tool=pdf and action=merge ask for a different job than the plan file does, so the
  // summary shows which one was followed. Unlike the answer of dry_run_recipe, this one has no
  // tool_id.
  const invoke_handler::Answer answer =
      call("run_cli", {{"args", {"mode=cli", "plan=" + plan.string(), "tool=pdf", "action=merge"}}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(util::to_compact_json(answer.value),
            R"({"ok":true,"message":"Dry run complete.","summary":"Scan disk using a balanced preset across 1 location."})")
      << "a plan= word ignores every other option";
  // The snapshot holds the bytes of old.mkv, so a shortened file would be noticed as well as a
  // removed one.
  EXPECT_EQ(tree(work.path()), before);
}

}  // namespace

namespace {

TEST(RecipeDryRun, ATextOverSixteenMebibytesIsRefusedBeforeItIsParsed) {
  const std::string recipe = "version=1\n[run]\ntool=pdf_merge\n";
  const std::size_t limit = std::size_t{16} * 1024 * 1024;
  struct Row {
    std::size_t size;
    bool refused;
    const char* why;
  };
  const Row rows[] = {
      {limit, false, "exactly the limit is planned"},
      {limit + 1, true, "one byte more is refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::string text = recipe;
    // The padding is newlines, which the parser skips as blank lines, so the recipe stays valid at
    // full length and only its size can decide.
    text.resize(row.size, '\n');
    // The command refuses an argument of that size at the table; the
    // recipe reader holds the same line for the plan files of run_cli.
    const invoke_handler::Answer answer = call("dry_run_recipe", {{"contents", text}});
    // The recipe names no inputs, though a merge asks for at least two. The command still succeeds
    // at the limit, because a refused plan does not make answer.ok false.
    EXPECT_EQ(answer.ok, !row.refused);
    // The command and the recipe reader word their refusals differently, so the two comparisons
    // show which of the limits answered.
    EXPECT_EQ(answer.error, row.refused ? "The argument `contents` is larger than 16 MiB." : "");
    const auto read = recipes::dry_run_recipe(text);
    // Success is turned into an empty text, so one comparison serves both rows and error() is read
    // only when there is an error.
    EXPECT_EQ(read.ok() ? std::string() : read.error().message, row.refused ? "Recipes can be at most 16 MiB." : "");
  }
}

}  // namespace
