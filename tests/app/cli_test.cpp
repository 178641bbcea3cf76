/*
 * Runs the command line end to end: words are split into options and paths, a plan file or a tool
 * and action is chosen, and the answer comes back as a record or an error. Two kinds of failure
 * are kept apart: an "error: " text when the command itself cannot be carried out, and a record
 * with ok false when a tool refuses its request. Dry runs on files that need not be real media
 * check the tools' sentences, and the last tests lock and unlock a PDF with real qpdf. Paths are
 * built from temporary folders because relative ones are refused.
 */
#include "app/cli.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/invoke_handler.h"
#include "pdf_fixtures.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

// A word with = becomes an option, split at the first =, and the others keep their order as paths.
// The parser reports no error: even "=x" is taken, under an empty key.
TEST(CliParse, WordsBecomeOptionsOrPositionalPaths) {
  struct Row {
    Words words;
    Words positional;
    Map options;
    bool cli_mode;
    const char* why;
  };
  const Row rows[] = {
      {{}, {}, {}, false, "no words"},
      {{"mode=cli"}, {}, {{"mode", "cli"}}, true, "the command-line mode"},
      {{"mode=CLI"}, {}, {{"mode", "CLI"}}, false, "letter case counts"},
      {{" mode =\tcli "}, {}, {{"mode", "\tcli "}}, false, "the key is trimmed, the value kept as typed"},
      {{"\xC2\xA0tool\xE3\x80\x80=\xE2\x80\x83pdf "}, {}, {{"tool", "\xE2\x80\x83pdf "}}, false,
       "trimming the key takes Unicode white space"},
      {{"password=  secret  "}, {}, {{"password", "  secret  "}}, false, "blanks around a password are its own"},
      {{"mode=cli", "mode=gui"}, {}, {{"mode", "gui"}}, false, "the last value of a key wins"},
      {{"url=https://a.example/1", "url=https://a.example/2?x=1"}, {}, {{"url", "https://a.example/2?x=1"}}, false,
       "a second url replaces the first; only the first = splits"},
      {{"=x", "empty=", "\"q\"=\"v\""}, {}, {{"", "x"}, {"empty", ""}, {"\"q\"", "\"v\""}}, false,
       "empty keys and values are kept; quotes are not special"},
      {{" a b.pdf ", "--flag", "c.pdf"}, {" a b.pdf ", "--flag", "c.pdf"}, {}, false,
       "words without = stay as they are, in order"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const cli::CliInvocation invocation = cli::parse_cli_invocation(row.words);
    EXPECT_EQ(invocation.positional, row.positional);
    // mode stays among the options as well as setting cli_mode, so the expected maps list it.
    // "mode=cli" followed by "mode=gui" ends with cli_mode false, because the flag follows the
    // last value kept.
    EXPECT_EQ(invocation.options, row.options);
    EXPECT_EQ(invocation.cli_mode, row.cli_mode);
  }
}

/// The answer as one line: the record's JSON, or "error: " and the text.
std::string outcome(const util::Result<cli::CliDispatchResult>& result) {
  // to_json is reached for ok false too: a tool's refusal is still a record, and "error: " appears
  // when there is no record at all.
  return result.ok() ? util::to_compact_json(cli::to_json(result.value())) : "error: " + result.error().message;
}

std::string dry(const std::string& summary) {
  return util::to_compact_json(util::Json{{"ok", true}, {"message", "Dry run complete."}, {"summary", summary}});
}

// A refused plan, whose summary is empty. A real run's refusal repeats its message there instead,
// so this helper does not fit real runs.
std::string refused(const std::string& message) {
  return util::to_compact_json(util::Json{{"ok", false}, {"message", message}, {"summary", ""}});
}

// The rows together fix the order of the decisions: first the mode, then plan, then tool, then the
// pair of tool and action. With plan and tool=pdf both given, the unreadable plan is what is
// answered; without mode=cli the plan is not looked at.
TEST(CliDispatch, OwnAnswersAndRefusals) {
  struct Row {
    Words words;
    std::string expected;
    const char* why;
  };
  // No action word means run, so tool=pdf alone is reported as pdf/run; "action=" is kept as an
  // empty action and reported as cleanup/. Tool and action are echoed as typed, in their own
  // letter case.
  const Row rows[] = {
      {{}, R"({"ok":true,"message":"GUI mode selected.","summary":""})", "no words"},
      {{"mode=CLI", "tool=pdf", "action=merge"}, R"({"ok":true,"message":"GUI mode selected.","summary":""})",
       "only mode=cli selects the command line"},
      {{"tool=pdf", "plan=/nowhere"}, R"({"ok":true,"message":"GUI mode selected.","summary":""})",
       "nothing is read outside the command-line mode"},
      {{"mode=cli"}, "error: CLI mode requires tool=.", "no tool"},
      {{"mode=cli", "action=merge", "a.pdf"}, "error: CLI mode requires tool=.", "an action without a tool"},
      {{"mode=cli", "tool=pdf"}, "error: Unsupported CLI tool/action: pdf/run", "the default action names itself"},
      {{"mode=cli", "tool=audio", "action=run"}, "error: Unsupported CLI tool/action: audio/run", "run is for downloads"},
      {{"mode=cli", "tool=pdf", "action=Merge"}, "error: Unsupported CLI tool/action: pdf/Merge", "actions are exact"},
      {{"mode=cli", "tool=PDF", "action=merge"}, "error: Unsupported CLI tool/action: PDF/merge", "tools are exact"},
      {{"mode=cli", "tool=video", "action=from-audio"}, "error: Unsupported CLI tool/action: video/from-audio",
       "from_audio is written with an underscore"},
      {{"mode=cli", "tool=pdf_merge", "action=merge"}, "error: Unsupported CLI tool/action: pdf_merge/merge",
       "tool ids are not CLI tools"},
      {{"mode=cli", "tool=duplicate_file_finder"}, "error: Unsupported CLI tool/action: duplicate_file_finder/run",
       "the file tools cannot run this way"},
      {{"mode=cli", "tool=cleanup", "action="}, "error: Unsupported CLI tool/action: cleanup/",
       "an empty action is an action"},
      {{"mode=cli", "tool=pdf", "action=compress", "plan=/nowhere/weekly.recipe"},
       "error: Could not read recipe '/nowhere/weekly.recipe': No such file or directory",
       "a plan that cannot be read, even with a tool given"},
      {{"mode=cli", "plan=/nowhere/ no such.recipe "},
       "error: Could not read recipe '/nowhere/ no such.recipe ': No such file or directory",
       "the path is shown as written, blanks and all (no value is trimmed)"},
      {{"mode=cli", "plan=  /nowhere/weekly.recipe"}, "error: '  /nowhere/weekly.recipe' is not a full path.",
       "blanks before the slash make it no full path"},
      {{"mode=cli", "plan=/"}, "error: Could not read recipe '/': Is a directory", "a folder is no recipe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(outcome(cli::run_cli(row.words)), row.expected);
  }
}

// A plan file is planned and not run, whatever dry_run says, and the paths inside it follow the
// same rule as the plan word itself: full, or refused by name.
TEST(CliDispatch, PlanFilesAreNamedByFullPathsAndDryRun) {
  test_support::ScopedTempDir work;
  const std::string at = work.path().string() + "/";
  // a.pdf and b.pdf are not created here: planning a merge counts the inputs and does not need to
  // find them.
  test_support::write_file(work.path() / "merge.recipe", "version=1\n[run]\ntool=pdf_merge\ninputs=" + at + "a.pdf," + at +
                                                             "b.pdf\noutput=" + at + "all.pdf\n");
  test_support::write_file(work.path() / "relative.recipe",
                           "version=1\n[run]\ntool=pdf_merge\ninputs=a.pdf,b.pdf\noutput=all.pdf\n");
  test_support::write_file(work.path() / "automated.recipe", "version=1\n[run]\ntool=pdf_merge\ntrigger=daily\n");
  // The byte E9 would start a three-byte sequence, and the line break after it cannot continue
  // one, so the text is not valid UTF-8. It stands in the name line, outside [run], and the whole
  // file is refused for it.
  test_support::write_file(work.path() / "latin1.recipe", "version=1\nname=Caf\xE9\n[run]\ntool=pdf_merge\n");
  // The working folder holds the recipes, and still decides nothing.
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process, so it is put back at the end, before the
  // temporary folder goes. The checks in between are EXPECTs, which let the test reach that step
  // after a failure.
  fs::current_path(work.path());
  struct Row {
    Words words;
    std::string expected;
  };
  // The first row passes dry_run=false and still gets a dry-run answer. The bare merge.recipe
  // exists in the current folder, so its refusal comes from the form of the path and not from a
  // failed search.
  const Row rows[] = {
      {{"mode=cli", "plan=" + at + "merge.recipe", "dry_run=false"}, dry("Combine 2 input(s) into one PDF.")},
      {{"mode=cli", "plan=" + at + "automated.recipe"},
       "error: Recipes are declarative and cannot include automation commands."},
      {{"mode=cli", "plan=" + at + "latin1.recipe"},
       "error: Could not read recipe '" + at + "latin1.recipe': The file does not contain valid UTF-8 text."},
      {{"mode=cli", "plan=merge.recipe"}, "error: 'merge.recipe' is not a full path."},
      {{"mode=cli", "plan=" + at + "relative.recipe"}, "error: 'a.pdf' is not a full path."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words[1]);
    EXPECT_EQ(outcome(cli::run_cli(row.words)), row.expected);
  }
  EXPECT_FALSE(fs::exists(work.path() / "all.pdf"));
  fs::current_path(previous);
}

/// A socket bound at `path`, closed when the scope ends (the name stays).
struct BoundSocket {
  // The path has to fit into sun_path with its closing NUL, since snprintf cuts a longer one. A
  // failed socket or bind leaves bound false instead of throwing, so the test asks for it before
  // it goes on.
  explicit BoundSocket(const fs::path& path) : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  bool bound = false;
};

// The special files are given at several places where a path enters: the plan word, a recipe's
// inputs, a run's inputs and the music of a video edit. The expected sentence names the kind of
// file, so a refusal for another reason does not pass.
TEST(CliDispatch, FilesThatWouldBlockOrFillMemoryAreAnsweredAtOnce) {
  // Each of these held the command (and the window) for ever, or ran it out
  // of memory. No timing here: the run must simply end (ctest's limit is the
  // backstop).
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir work;
  const fs::path fifo = work.path() / "pipe.recipe";
  // Readable by its owner, so a refusal comes from the kind of file and not from its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = work.path() / "sock";
  BoundSocket socket(socket_path);
  ASSERT_TRUE(socket.bound);
  const auto sparse = [&](const char* name, off_t size) {
    const fs::path path = work.path() / name;
    test_support::write_file(path, "");
    // Growing an empty file this way writes no data: it reads as zeros, and on file systems with
    // sparse files the gigabyte takes almost no room.
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path.string();
  };
  // 16 MiB is 16777216 bytes; a file of that size is still read, and one of 16777217 is refused.
  const off_t limit = 16 * 1024 * 1024;
  const std::string at_limit = sparse("at-limit.recipe", limit);
  const std::string over_limit = sparse("over-limit.recipe", limit + 1);
  const std::string gigabyte = sparse("gigabyte.recipe", off_t{1} << 30);
  const std::string pages = (work.path() / "pages").string();
  const fs::path clip = video_fixtures::copy_to(video_fixtures::clips().with_sound, work.path() / "clip.mp4");
  const auto split_recipe = [&](const std::string& input) {
    // All the rows are built before the first one runs, so each input needs a recipe file of its
    // own; the hash turns a path, slashes and all, into a usable name.
    const fs::path recipe = work.path() / (std::to_string(std::hash<std::string>{}(input)) + ".recipe");
    // Every N pages: the plan asks qpdf for the page count of the input.
    test_support::write_file(recipe, "version=1\n[run]\ntool=pdf_split\ninputs=" + input + "\noutput_dir=" + pages +
                                         "\nsplit_mode=every_n\npages_per_chunk=2\n");
    return "plan=" + recipe.string();
  };
  const auto edit_recipe_with_music = [&](const std::string& music) {
    // One fixed name is enough while one row uses this helper; a second call would overwrite the
    // file before either row ran.
    const fs::path recipe = work.path() / "edit.recipe";
    // The music path is pasted between JSON quotes, so it must hold no quote or backslash.
    test_support::write_file(recipe, "version=1\n[run]\ntool=video_edit\ninputs=" + clip.string() +
                                         "\noperations=[{\"kind\":\"background_music\",\"music_path\":\"" + music +
                                         "\"}]\n");
    return "plan=" + recipe.string();
  };
  const auto could_not_read = [](const std::string& path, const std::string& why) {
    return "error: Could not read recipe '" + path + "': " + why;
  };
  // The sentence is both message and summary in a real run, and message alone in a plan, so
  // dry_run here has to match how the row runs. Rows through plan= pass true, because recipes are
  // planned and not run.
  const auto input_refused = [](const std::string& path, const char* kind, bool dry_run) {
    const std::string sentence = "'" + path + "' is " + kind + ", not a file or folder.";
    return util::to_compact_json(
        util::Json{{"ok", false}, {"message", sentence}, {"summary", dry_run ? std::string() : sentence}});
  };
  struct Row {
    Words words;
    std::string expected;
    const char* why;
  };
  // The file of exactly the limit holds zeros, which are valid UTF-8 with no version line, so it
  // gets past size and encoding and fails on its content. The convert row uses at_limit again as
  // an ordinary input before the device, which shows that later inputs are looked at too.
  const Row rows[] = {
      // plan= names the recipe file itself
      {{"plan=" + fifo.string()}, could_not_read(fifo.string(), "It is a named pipe, not a file."),
       "a FIFO as plan: opening it would wait for a writer"},
      {{"plan=/dev/zero"}, could_not_read("/dev/zero", "It is a device, not a file."),
       "a device as plan: reading it never ends"},
      {{"plan=" + socket_path.string()}, could_not_read(socket_path.string(), "It is a socket, not a file."),
       "a socket as plan"},
      {{"plan=" + over_limit}, could_not_read(over_limit, "It is larger than 16 MiB."), "one byte over the limit"},
      {{"plan=" + gigabyte}, could_not_read(gigabyte, "It is larger than 16 MiB."), "a gigabyte, refused unread"},
      {{"plan=" + at_limit}, "error: Recipe version is required.", "a file of exactly the limit is read"},
      // the recipe's inputs reach a helper in its dry run
      {{split_recipe(fifo.string())}, input_refused(fifo.string(), "a named pipe", true),
       "a FIFO as a recipe's input: qpdf would wait for a writer"},
      {{split_recipe("/dev/zero")}, input_refused("/dev/zero", "a device", true), "a device as a recipe's input"},
      {{split_recipe(socket_path.string())}, input_refused(socket_path.string(), "a socket", true),
       "a socket as a recipe's input"},
      // inputs of a real run
      {{"tool=pdf", "action=split", fifo.string(), "output_dir=" + pages, "split_mode=every_n"},
       input_refused(fifo.string(), "a named pipe", false), "a FIFO as input of a real run"},
      {{"tool=pdf", "action=compress", "/dev/zero"}, input_refused("/dev/zero", "a device", false),
       "a device as input of a real run"},
      {{"tool=video", "action=convert", "dry_run=true", at_limit, "/dev/zero"}, input_refused("/dev/zero", "a device", true),
       "a device among several inputs of a dry run"},
      // the files an edit names are read as inputs are
      {{"tool=video", "action=edit", clip.string(), "operations=[{\"kind\":\"background_music\",\"music_path\":\"" +
                                                      fifo.string() + "\"}]"},
       input_refused(fifo.string(), "a named pipe", false), "a FIFO as the music of a video edit: ffmpeg would wait"},
      {{edit_recipe_with_music(fifo.string())}, input_refused(fifo.string(), "a named pipe", true),
       "a FIFO as the music of a recipe's video edit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Words words = {"mode=cli"};
    words.insert(words.end(), row.words.begin(), row.words.end());
    EXPECT_EQ(outcome(cli::run_cli(words)), row.expected);
  }
  EXPECT_FALSE(fs::exists(pages));
}

// Gives each test a fresh working folder with small named files. at() turns a name into the full
// path that the command line asks for, whether or not the file exists, so it serves for outputs as
// well.
class CliToolsTest : public ::testing::Test {
 protected:
  CliToolsTest() {
    // Plans read names, sizes and folders only; these bytes need not be real media.
    for (const char* name : {"a.pdf", "b.pdf", "a.mp3", "a.mp4", "b.mp4"}) {
      test_support::write_file(at(name), "not really media");
    }
  }
  std::string at(const std::string& name) const { return (work_.path() / name).string(); }

  test_support::TempSupportRoot support_;
  test_support::ScopedTempDir work_;
};

// Each pair of tool and action is sent as a plan, and the sentence in the answer shows which tool
// got it.
TEST_F(CliToolsTest, EveryToolAndActionOfTheTableReachesItsTool) {
  struct Row {
    Words words;
    std::string expected;
  };
  const std::string edit_ops = "operations=[{\"kind\":\"normalize\"}]";
  // A summary can depend on the bytes: the merge plan tries to read both clips, and since these
  // are no videos it answers ok with a fallback size and sound. tool=download takes no notice of
  // its action, so a made-up one and none at all give the same answer.
  const Row rows[] = {
      {{"tool=pdf", "action=merge", at("a.pdf"), at("b.pdf"), "output=" + at("all.pdf")},
       dry("Combine 2 input(s) into one PDF.")},
      {{"tool=pdf", "action=split", at("a.pdf"), "output_dir=" + at("pages")}, dry("Split 1 PDF input(s) using all pages.")},
      {{"tool=pdf", "action=unlock", at("a.pdf"), "password=pw"}, dry("Unlock 1 PDF input(s).")},
      {{"tool=pdf", "action=protect", at("a.pdf"), "password=pw"}, dry("Lock 1 PDF input(s).")},
      {{"tool=pdf", "action=compress", at("a.pdf")}, dry("Make 1 PDF input(s) smaller with the \"Smaller file\" setting.")},
      {{"tool=audio", "action=edit", at("a.mp3"), edit_ops}, dry("Apply 1 edit(s) to 1 audio file(s).")},
      {{"tool=audio", "action=convert", at("a.mp3")}, dry("Convert 1 audio file(s) to MP3 with preset music_mp3.")},
      {{"tool=video", "action=edit", at("a.mp4"), "operations=[{\"kind\":\"mute\"}]"},
       dry("Apply 1 edit operation(s) to 1 video file(s).")},
      {{"tool=video", "action=merge", at("a.mp4"), at("b.mp4"), "output=" + at("joined.mp4")},
       dry("Combine 2 videos in order. Clip 1 ('a.mp4') could not be read; it will be converted to 1280x720 with "
           "stereo 48 kHz sound. Clip 2 ('b.mp4') could not be read; it will be converted to 1280x720 with stereo "
           "48 kHz sound.")},
      {{"tool=video", "action=convert", at("a.mp4")}, dry("Convert 1 video input(s) to MP4 with preset mp4_balanced.")},
      // The command line has no visual inputs, so this plan always refuses.
      {{"tool=video", "action=from_audio", at("a.mp3")}, refused("Choose at least one image or visual folder.")},
      {{"tool=download", "url=https://media.example/v", "output_dir=" + at("dl")}, dry("Download 1 link(s).")},
      {{"tool=download", "action=anything", "url=https://media.example/v", "output_dir=" + at("dl")},
       dry("Download 1 link(s).")},
      {{"tool=media_download", "action=run", "url=https://media.example/v", "output_dir=" + at("dl")},
       dry("Download 1 link(s).")},
  };
  for (const Row& row : rows) {
    Words words = {"mode=cli", "dry_run=true"};
    words.insert(words.end(), row.words.begin(), row.words.end());
    SCOPED_TRACE(row.words[0] + " " + row.words[1]);
    EXPECT_EQ(outcome(cli::run_cli(words)), row.expected);
  }
  // The output names given above must still be free: a plan describes its work and writes nothing
  // there.
  for (const char* never : {"all.pdf", "pages", "joined.mp4", "dl"}) EXPECT_FALSE(fs::exists(at(never))) << never;
}

TEST_F(CliToolsTest, EveryToolAndActionRunsForRealThroughItsOwnRunFunction) {
  // No inputs and no link: each tool refuses before any helper starts, with
  // its own sentence (an id without a run function would say "Unknown tool").
  struct Row {
    Words words;
    std::string refusal;
  };
  const Row rows[] = {
      {{"tool=pdf", "action=merge"}, "Choose at least one PDF or folder."},
      {{"tool=pdf", "action=split"}, "Choose at least one PDF or folder."},
      {{"tool=pdf", "action=unlock", "password=pw"}, "Choose at least one PDF or folder."},
      {{"tool=pdf", "action=protect", "password=pw"}, "Choose at least one PDF or folder."},
      {{"tool=pdf", "action=compress"}, "Choose at least one PDF or folder."},
      {{"tool=audio", "action=edit"}, "Add an audio file or folder to get started."},
      {{"tool=audio", "action=convert"}, "Choose at least one audio file or folder."},
      {{"tool=video", "action=edit"}, "Choose at least one file or folder."},
      {{"tool=video", "action=merge"}, "Choose at least two videos to combine."},
      {{"tool=video", "action=convert"}, "Add a video file or folder to get started."},
      {{"tool=video", "action=from_audio"}, "Choose at least one audio file or folder."},
      {{"tool=download", "output_dir=" + at("dl")}, "Add at least one URL to download."},
      {{"tool=media_download", "action=get", "output_dir=" + at("dl")}, "Add at least one URL to download."},
  };
  for (const Row& row : rows) {
    Words words = {"mode=cli"};
    words.insert(words.end(), row.words.begin(), row.words.end());
    SCOPED_TRACE(row.words[0] + " " + (row.words.size() > 1 ? row.words[1] : ""));
    const auto result = cli::run_cli(words);
    // The command did reach the tool, so the refusal is inside the record; on an error there would
    // be no record for the checks below to read.
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, row.refusal);
    EXPECT_EQ(result->summary, row.refusal) << "a real run's refusal repeats itself as the summary; a plan's does not";
  }
}

TEST_F(CliToolsTest, WordsFillTheRequestAndEveryOptionReachesTheTool) {
  struct Row {
    Words words;
    std::string expected;
    const char* why;
  };
  // The rows vary the words and read the effect off the sentence: preset=high turns "Smaller file"
  // into "Best quality", and leaving out output_dir brings the refusal for it. The second mode=cli
  // in the unlock row shows that the command line's mode does not reach the lock tool as its own
  // mode, which comes from the action.
  const Row rows[] = {
      {{"tool=pdf", "action=compress", at("a.pdf"), at("b.pdf"), "preset=high"},
       dry("Make 2 PDF input(s) smaller with the \"Best quality\" setting."), "positional paths and the preset"},
      {{"tool=pdf", "action=compress"}, refused("Choose at least one PDF or folder."), "no positional words: no inputs"},
      {{"tool=pdf", "action=split", at("a.pdf")}, refused("Split requires an output folder."),
       "without output_dir the request has no output folder"},
      {{"tool=pdf", "action=split", at("a.pdf"), "output_dir=" + at("pages"), "split_mode=specific_pages",
        "specific_pages=1"},
       dry("Split 1 PDF input(s) using specific pages."), "options the dispatch does not read reach the tool"},
      {{"tool=pdf", "action=merge", at("a.pdf"), at("b.pdf")}, refused("Choose an output PDF file."),
       "without output the request has no output"},
      {{"tool=pdf", "action=protect", at("a.pdf")}, refused("Enter a password to continue."), "no password"},
      {{"tool=pdf", "action=unlock", at("a.pdf"), "password=pw", "mode=cli"}, dry("Unlock 1 PDF input(s)."),
       "the lock tool's mode carries the action, not cli"},
      {{"tool=pdf", "action=protect", at("a.pdf"), "password=pw", "destination_mode=output_directory",
        "output_dir=" + at("locked")},
       dry("Lock 1 PDF input(s)."), "the output folder of the lock tool"},
      {{"tool=download", "output_dir=" + at("dl")}, refused("Add at least one URL to download."), "no url word: no URLs"},
      {{"tool=download", "url=https://media.example/1", "url=https://media.example/2", "output_dir=" + at("dl")},
       dry("Download 1 link(s)."), "a second url word replaces the first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Words words = {"mode=cli", "dry_run=true"};
    words.insert(words.end(), row.words.begin(), row.words.end());
    EXPECT_EQ(outcome(cli::run_cli(words)), row.expected);
  }
}

TEST_F(CliToolsTest, OnlyDryRunTrueInLowerCasePlans) {
  pdf_fixtures::RealHelperEnvironment helpers;
  const Words split = {"mode=cli", "tool=pdf", "action=split", at("a.pdf"), "output_dir=" + at("pages")};
  Words planned = split;
  planned.push_back("dry_run=true");
  // The planned call comes first, so that the check for the pages folder is not disturbed by the
  // real run.
  EXPECT_EQ(outcome(cli::run_cli(planned)), dry("Split 1 PDF input(s) using all pages."));
  EXPECT_FALSE(fs::exists(at("pages")));

  // Any other spelling runs the real split, which real qpdf refuses for these bytes.
  Words run = split;
  // "True" with a capital is not the lower-case word, so this becomes a real run. The wording of
  // its failure is not fixed here; the checks ask just that the message is some text other than
  // the plan's.
  run.push_back("dry_run=True");
  const auto result = cli::run_cli(run);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_FALSE(result->ok);
  EXPECT_NE(result->message, "Dry run complete.");
  EXPECT_FALSE(result->message.empty());
}

// The same file is locked, tried with a wrong password and unlocked, in that order, each step
// leaning on the state left by the one before. Calls go through the dispatcher under the name
// run_cli, so the answer's value is JSON and not the C++ record.
TEST(CliRealRun, ProtectThenUnlockThroughRunCliWithRealQpdf) {
  pdf_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir work;
  const fs::path pdf = pdf_tool_fixtures::make_pages_pdf(work.path() / "report.pdf", 2);
  ASSERT_EQ(pdf_tool_fixtures::page_count(pdf), 2);

  auto call = [](const Words& words) {
    invoke_handler::Answer answer;
    // The callback writes to a local that is returned right after, so it has to have run by the
    // time dispatch returns.
    invoke_handler::default_dispatcher().dispatch("run_cli", util::Json{{"args", words}}, invoke_handler::CallContext{},
                                                  [&](invoke_handler::Answer a) { answer = std::move(a); });
    return answer;
  };
  const invoke_handler::Answer locked =
      call({"mode=cli", "tool=pdf", "action=protect", "password=open sesame", pdf.string()});
  ASSERT_TRUE(locked.ok) << locked.error;
  EXPECT_EQ(util::to_compact_json(locked.value),
            R"({"ok":true,"message":"PDF locking finished.","summary":"Lock 1 PDF input(s)."})");
  // page_count gives -1 when the PDF cannot be opened, here for want of the password. The path is
  // the one given as input, so the locked version has taken its place.
  EXPECT_EQ(pdf_tool_fixtures::page_count(pdf), -1) << "the file now needs its password";
  EXPECT_EQ(pdf_tool_fixtures::page_count(pdf, "open sesame"), 2);

  const invoke_handler::Answer wrong =
      call({"mode=cli", "tool=pdf", "action=unlock", "password=not-it-7Qx", pdf.string()});
  ASSERT_TRUE(wrong.ok) << "a tool failure is an answer, not an error of the command";
  EXPECT_FALSE(wrong.value["ok"].get<bool>());
  // The whole answer is searched as text, so the password would be found wherever it turned up, in
  // the message, the summary or another field.
  EXPECT_EQ(wrong.value.dump().find("not-it-7Qx"), std::string::npos) << "the password shows nowhere";
  EXPECT_EQ(pdf_tool_fixtures::page_count(pdf, "open sesame"), 2) << "the locked file is untouched";

  const invoke_handler::Answer unlocked =
      call({"mode=cli", "tool=pdf", "action=unlock", "password=open sesame", pdf.string()});
  ASSERT_TRUE(unlocked.ok) << unlocked.error;
  EXPECT_EQ(util::to_compact_json(unlocked.value),
            R"({"ok":true,"message":"PDF unlocking finished.","summary":"Unlock 1 PDF input(s)."})");
  EXPECT_EQ(pdf_tool_fixtures::page_count(pdf), 2);
  EXPECT_TRUE(pdf_tool_fixtures::is_sound_pdf(pdf));

  EXPECT_FALSE(fs::exists(helpers.support.path() / state::activity::kActivityLogPath))
      << "the command line writes no activity record";
}

// The password is ten bytes, two blanks on each side of six letters. Opening with the ten and
// failing with the six proves that no step between the word and qpdf trimmed it.
TEST(CliRealRun, APasswordWithBlanksAtItsEndsLocksWithExactlyThoseBytes) {
  pdf_fixtures::RealHelperEnvironment helpers;
  test_support::ScopedTempDir work;
  const fs::path pdf = pdf_tool_fixtures::make_pages_pdf(work.path() / "notes.pdf", 2);

  const auto locked = cli::run_cli({"mode=cli", "tool=pdf", "action=protect", "password=  secret  ", pdf.string()});
  ASSERT_TRUE(locked.ok()) << locked.error().message;
  ASSERT_TRUE(locked->ok) << locked->message;
  EXPECT_EQ(pdf_tool_fixtures::page_count(pdf, "  secret  "), 2) << "the password as typed opens it";
  EXPECT_EQ(pdf_tool_fixtures::page_count(pdf, "secret"), -1) << "the trimmed text does not";

  const auto unlocked = cli::run_cli({"mode=cli", "tool=pdf", "action=unlock", "password=  secret  ", pdf.string()});
  ASSERT_TRUE(unlocked.ok()) << unlocked.error().message;
  EXPECT_TRUE(unlocked->ok) << unlocked->message;
  EXPECT_EQ(pdf_tool_fixtures::page_count(pdf), 2);
}

}  // namespace
