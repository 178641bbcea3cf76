/*
 * Pins down how a job request in JSON becomes a StartJobRequest, how that becomes a RunRequest,
 * and how a job's state goes back to the page as JSON. Requests enter by two routes, raw text
 * through parse_start_job_request and a parsed value through start_job_request_from_json, and one
 * table of rows drives both so that their answers stay alike. On the way out, active_snapshot
 * starts from a stored ActiveJob and progress_snapshot from one report, and both feed to_json.
 * Several tests compare whole compact JSON text, so key order and number spelling are part of the
 * contract. The tests share constant data only and can run in any order.
 */
#include "jobs/job_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "util/json.h"

namespace {

using namespace job_manager;
using util::to_compact_json;

// Holds just the keys that must be present; visual_inputs, options and left_out may be missing
// without being null. It is also the first row of kParseRows, so a change here alters the table
// tests too.
constexpr const char* kMinimal = R"({"tool_id":"pdf_compress","inputs":["/a.pdf"],"urls":[],"dry_run":false})";

// The fatal check on ok() comes first so that the arrow reads below run only when there is a
// parsed value.
TEST(StartJobRequestParse, MinimalObjectGetsTheDefaults) {
  auto parsed = parse_start_job_request(kMinimal);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->tool_id, "pdf_compress");
  EXPECT_EQ(parsed->inputs, std::vector<std::string>{"/a.pdf"});
  EXPECT_TRUE(parsed->visual_inputs.empty());
  EXPECT_TRUE(parsed->urls.empty());
  // Used as a condition, an optional text tells whether a value is present, not whether its text
  // is empty.
  EXPECT_FALSE(parsed->output);
  EXPECT_FALSE(parsed->output_dir);
  EXPECT_FALSE(parsed->preset);
  EXPECT_FALSE(parsed->password);
  EXPECT_FALSE(parsed->dry_run);
  EXPECT_TRUE(parsed->options.empty());
}

// The keys stand in the reverse of the field order, from options back to tool_id, so this passes
// only if fields are matched by name and not by position.
TEST(StartJobRequestParse, FullObjectReadsEveryField) {
  auto parsed = parse_start_job_request(
      R"({"options":{"b":"2","a":"1","a":"3"},"dry_run":true,"password":"pw","preset":"high",)"
      R"("output_dir":"/o","output":"/o/x.mp4","urls":["https://127.0.0.1/v"],"visual_inputs":["/p.png"],)"
      R"("inputs":[" spaced ","~/x"],"tool_id":"video_from_audio"})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->tool_id, "video_from_audio");
  // Parsing neither trims the spaces nor expands the tilde. The extra parentheses are needed
  // because the macro would otherwise split its arguments at the comma inside the braces.
  EXPECT_EQ(parsed->inputs, (std::vector<std::string>{" spaced ", "~/x"}));
  EXPECT_EQ(parsed->visual_inputs, std::vector<std::string>{"/p.png"});
  EXPECT_EQ(parsed->urls, std::vector<std::string>{"https://127.0.0.1/v"});
  EXPECT_EQ(parsed->output, "/o/x.mp4");
  EXPECT_EQ(parsed->output_dir, "/o");
  EXPECT_EQ(parsed->preset, "high");
  EXPECT_EQ(parsed->password, "pw");
  EXPECT_TRUE(parsed->dry_run);
  // A key given twice inside the options keeps its last value; the map is sorted.
  EXPECT_EQ(parsed->options, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  // A request without left_out is accepted and gives an empty list, unlike one with null there,
  // which the table below refuses.
  EXPECT_TRUE(parsed->left_out.empty());
}

TEST(StartJobRequestParse, ThePagesNotesOfWhatItsWalksLeftOutAreRead) {
  auto parsed = parse_start_job_request(
      R"({"tool_id":"pdf_compress","inputs":["/d/top.pdf"],"urls":[],"dry_run":false,)"
      R"("left_out":[{"name":"d","reason":"Too deep.","extra":1},{"name":"d/locked","reason":"Unreadable."}]})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // Notes keep the order in which they were sent, and the unknown key "extra" in the first one is
  // skipped, just as unknown keys of the request itself are.
  EXPECT_EQ(parsed->left_out, (std::vector<tools::input_discovery::LeftOutNote>{{"d", "Too deep."},
                                                                                {"d/locked", "Unreadable."}}));
}

// One input with its expected answer; why is printed as the trace when a row fails. Rows that stop
// after why get needs_text false from the default initializer.
struct ParseRow {
  const char* json;
  const char* error;  // null: accepted
  const char* why;
  bool needs_text = false;  // only the raw text shows the fault
};

// Messages are compared whole, so rewording one in the parser means changing its row here. The
// rows also fix which fault wins when there are several: a duplicate key or wrong type is reported
// before a missing key. For example, tool_id as {} with urls and dry_run absent answers "invalid
// type: map". In array form the elements are read before the length is judged, so [5] complains
// about the 5. Nine elements pass because options may be left off, eight are too few, and an
// eleventh is refused, so left_out has no place in that form.
const ParseRow kParseRows[] = {
    // Accepted shapes.
    {kMinimal, nullptr, "the four required keys are enough"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"output":null,"output_dir":null,"preset":null,"password":null})",
     nullptr, "null reads as absent for the four optional texts"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"extra":{"deep":[1,{"k":null}]},"more":5})", nullptr,
     "keys not in the table are skipped whatever their value"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"extra":1,"extra":2})", nullptr,
     "an unknown key given twice is still only skipped"},
    {R"(["x",[],[],[],null,null,null,null,false])", nullptr, "array form with nine elements"},
    {R"(["x",["/a"],[],[],"/o",null,"p",null,true,{"k":"v"}])", nullptr, "array form with ten elements"},
    // Missing keys, in field order.
    {R"({"tool_id":"pdf_compress","inputs":["/a.pdf"],"dry_run":false})", "missing field `urls`", "urls missing"},
    {R"({"inputs":[],"urls":[],"dry_run":false})", "missing field `tool_id`", "tool_id missing"},
    {R"({"tool_id":"x","urls":[],"dry_run":false})", "missing field `inputs`", "inputs missing"},
    {R"({"tool_id":"x","inputs":[],"urls":[]})", "missing field `dry_run`", "dry_run missing"},
    {R"({"dry_run":false})", "missing field `tool_id`", "the first missing key in field order is named"},
    {R"({"Tool_id":"x","inputs":[],"urls":[],"dry_run":false})", "missing field `tool_id`",
     "keys are matched with their letter case"},
    {R"({})", "missing field `tool_id`", "an empty object"},
    // Keys given twice.
    {R"({"tool_id":"pdf_compress","inputs":["/a.pdf"],"inputs":["/b.pdf"],"urls":[],"dry_run":false})",
     "duplicate field `inputs`", "inputs given twice", true},
    {R"({"tool_id":"x","inputs":["/a.pdf"],"inputs":["/a.pdf"]})", "duplicate field `inputs`",
     "a duplicate is found before the missing keys are counted", true},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"output":null,"output":"/o"})",
     "duplicate field `output`", "an optional key given twice, even as null first", true},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"left_out":[],"left_out":[]})",
     "duplicate field `left_out`", "the page's notes given twice", true},
    // Wrong types.
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"left_out":null})",
     "invalid type: null, expected a sequence", "the page's notes may not be null"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"left_out":["d"]})",
     R"(invalid type: string "d", expected struct LeftOutNote)", "a note is a record"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"left_out":[{"name":"d"}]})",
     "missing field `reason`", "a note without its reason"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"left_out":[{"name":"d","reason":2}]})",
     "invalid type: integer `2`, expected a string", "a reason is a text"},
    {R"({"tool_id":"x","inputs":[],"visual_inputs":null,"urls":[],"dry_run":false})",
     "invalid type: null, expected a sequence", "visual_inputs may not be null"},
    {R"({"tool_id":5,"inputs":[],"urls":[],"dry_run":false})", "invalid type: integer `5`, expected a string",
     "a number for a text"},
    {R"({"tool_id":-2,"inputs":[],"urls":[],"dry_run":false})", "invalid type: integer `-2`, expected a string",
     "a negative number for a text"},
    {R"({"tool_id":1.5,"inputs":[],"urls":[],"dry_run":false})",
     "invalid type: floating point `1.5`, expected a string", "a fraction for a text"},
    {R"({"tool_id":"x","inputs":"/a.pdf","urls":[],"dry_run":false})",
     R"(invalid type: string "/a.pdf", expected a sequence)", "one text where a list belongs"},
    {R"({"tool_id":"x","inputs":["/a",null],"urls":[],"dry_run":false})", "invalid type: null, expected a string",
     "a null inside the inputs"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":"false"})",
     R"(invalid type: string "false", expected a boolean)", "the dry-run flag as a text"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"options":null})", "invalid type: null, expected a map",
     "options may not be null"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"options":{"a":1}})",
     "invalid type: integer `1`, expected a string", "option values must be texts"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"options":["a"]})",
     "invalid type: sequence, expected a map", "options as a list"},
    {R"({"tool_id":"x","inputs":[],"urls":[],"dry_run":false,"password":true})",
     "invalid type: boolean `true`, expected a string", "an optional text given a flag"},
    {R"({"tool_id":{},"inputs":[]})", "invalid type: map, expected a string",
     "a wrong type is found before the missing keys are counted"},
    // The array form and other argument types.
    {R"(["x",[],[],[],null,null,null,null])", "invalid length 8, expected struct StartJobRequest with 10 elements",
     "array of eight elements"},
    {R"(["x",[],[],[],null,null,null,null,false,{},0])", "invalid length 11, expected fewer elements in array",
     "array of eleven elements"},
    {R"([5])", "invalid type: integer `5`, expected a string", "array elements are read in order before the length"},
    {R"(["x",[],null,[],null,null,null,null,false])", "invalid type: null, expected a sequence",
     "the array form refuses a null visual list too"},
    {R"("pdf_compress")", R"(invalid type: string "pdf_compress", expected struct StartJobRequest)", "a text"},
    {"7", "invalid type: integer `7`, expected struct StartJobRequest", "a number"},
    {"true", "invalid type: boolean `true`, expected struct StartJobRequest", "a flag"},
    {"null", "invalid type: null, expected struct StartJobRequest", "null"},
};

TEST(StartJobRequestParse, TableOfShapesFromText) {
  for (const auto& row : kParseRows) {
    SCOPED_TRACE(row.why);
    auto parsed = parse_start_job_request(std::string_view(row.json));
    if (row.error == nullptr) {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // successful parse.
      EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    } else {
      // A fatal check leaves the whole test, not just this row, so an input accepted by mistake
      // also keeps the later rows from running.
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message, row.error);
    }
  }
}

// Checks that both routes agree on acceptance and on the message; which message is wanted is
// settled by TableOfShapesFromText.
TEST(StartJobRequestParse, ParsedValueAnswersLikeTheText) {
  for (const auto& row : kParseRows) {
    // A parsed object keeps one value per key, so a repeated inputs has already vanished by the
    // time the value is read. The row with "extra" twice needs no flag, because it is accepted by
    // either route.
    if (row.needs_text) continue;
    SCOPED_TRACE(row.why);
    auto from_text = parse_start_job_request(std::string_view(row.json));
    auto from_value = start_job_request_from_json(util::Json::parse(row.json));
    ASSERT_EQ(from_text.ok(), from_value.ok());
    if (!from_text.ok()) {
      EXPECT_EQ(from_text.error().message, from_value.error().message);
    }
  }
}

// Each position carries a different value, so two lists or two texts read in swapped order would
// show up.
TEST(StartJobRequestParse, ArrayFormFillsFieldsInTableOrder) {
  auto parsed = parse_start_job_request(R"(["t",["/i"],["/v"],["u"],"/o","/d","p","pw",true,{"k":"v"}])");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->tool_id, "t");
  EXPECT_EQ(parsed->inputs, std::vector<std::string>{"/i"});
  EXPECT_EQ(parsed->visual_inputs, std::vector<std::string>{"/v"});
  EXPECT_EQ(parsed->urls, std::vector<std::string>{"u"});
  EXPECT_EQ(parsed->output, "/o");
  EXPECT_EQ(parsed->output_dir, "/d");
  EXPECT_EQ(parsed->preset, "p");
  EXPECT_EQ(parsed->password, "pw");
  EXPECT_TRUE(parsed->dry_run);
  // at() throws when the key is missing, which the test framework reports as a failure, while
  // operator[] would insert an empty text.
  EXPECT_EQ(parsed->options.at("k"), "v");
}

TEST(StartJobRequestParse, TextThatIsNotJsonIsRefused) {
  // In order: empty text, an object cut short, a trailing comma, a missing comma, and a byte that
  // is not valid UTF-8. The last is an ordinary literal because a raw string would keep \xff as
  // four characters.
  const char* rows[] = {"", "{", R"({"tool_id":"x",})", "[1 2]", "{\"tool_id\":\"\xff\"}"};
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    auto parsed = parse_start_job_request(std::string_view(text));
    ASSERT_FALSE(parsed.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message may vary with the JSON fault.
    EXPECT_EQ(parsed.error().message.rfind("The job request is not valid JSON", 0), 0u) << parsed.error().message;
  }
}

// Turning a request into a run must not tidy the paths: no trimming, no expansion of ~ or $HOME,
// no dropping of empty entries.
TEST(BuildRunRequest, KeepsEveryTextAsThePathBytes) {
  StartJobRequest request;
  request.tool_id = "video_from_audio";
  // The third entry holds a byte that is not valid UTF-8. File names on Linux may contain such
  // bytes, and a text conversion on the way would change or reject them.
  request.inputs = {" a.mp3 ", "~/b.mp3", "bad\xff.mp3", ""};
  request.visual_inputs = {"$HOME/p.png"};
  request.urls = {"https://127.0.0.1/x"};
  request.output = "/o/x.mp4";
  request.password = "secret";
  request.preset = "fast";
  request.dry_run = true;
  request.options = {{"b", "2"}, {"a", "1"}};
  tools::run::RunRequest run = build_run_request(request);
  EXPECT_EQ(run.tool_id, "video_from_audio");
  // Must be fatal, because the loop indexes request.inputs by the size of run.inputs and a longer
  // list would read past the end.
  ASSERT_EQ(run.inputs.size(), 4u);
  // native() gives the path's stored string without conversion, so the comparison is byte for
  // byte.
  for (std::size_t i = 0; i < run.inputs.size(); ++i) EXPECT_EQ(run.inputs[i].native(), request.inputs[i]);
  ASSERT_EQ(run.visual_inputs.size(), 1u);
  EXPECT_EQ(run.visual_inputs[0].native(), "$HOME/p.png");
  EXPECT_EQ(run.urls, request.urls);
  ASSERT_TRUE(run.output);
  EXPECT_EQ(run.output->native(), "/o/x.mp4");
  // The request sets no output_dir, and it has to arrive as absent rather than as an empty path.
  EXPECT_FALSE(run.output_dir);
  EXPECT_EQ(run.preset, "fast");
  EXPECT_EQ(run.password, "secret");
  EXPECT_EQ(run.options, request.options);
}

TEST(JobSnapshotJson, EachStoredStatusReachesThePageAsItsStateWord) {
  tools::run::RunResult done;
  done.ok = true;
  done.message = "Done.";
  tools::run::RunResult stopped = tools::run::cancelled_result("Job cancelled.");
  tools::run::RunResult broken = tools::run::failure_result("Broken.");
  struct Row {
    JobStatus status;
    std::optional<tools::run::RunResult> result;
    const char* state;
    const char* why;
  };
  // The running row has no result and must give null; the ended rows pair each status with a
  // result whose own message differs from the progress message set below.
  const Row rows[] = {
      {JobStatus::running(), std::nullopt, "running", "a running job has no result yet"},
      {JobStatus::finished(), done, "finished", "an ended job's status, not its result, names the state"},
      {JobStatus::cancelled(), stopped, "cancelled", "cancelled is its own word"},
      {JobStatus::failed("Broken."), broken, "failed", "a failure keeps its result for the page"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ActiveJob job;
    job.tool_id = "pdf_split";
    job.status = row.status;
    // "Last words" appears in no row's result, so finding it under "message" proves that the text
    // comes from the progress report.
    job.progress = job::make_progress("Last words", 1.0f);
    job.result = row.result;
    const util::Json json = to_json(active_snapshot(job));
    EXPECT_EQ(json["state"], std::string(row.state));
    EXPECT_EQ(json["message"], "Last words");
    if (row.result) {
      // Comparing compact text checks the key order inside the result as well as its values.
      EXPECT_EQ(to_compact_json(json["result"]), to_compact_json(tools::run::to_json(*row.result)));
    } else {
      EXPECT_TRUE(json["result"].is_null());
    }
  }
}

// The status is never set here, so a new ActiveJob has to start as running. The counts and file
// fields are left out when absent, while result stays as an explicit null.
TEST(JobSnapshotJson, RunningJobWithNoCountsWritesOnlyTheFixedKeys) {
  ActiveJob job;
  job.progress = job::make_progress("Starting...", 0.0f);
  job.tool_id = "pdf_compress";
  EXPECT_EQ(to_compact_json(to_json(active_snapshot(job))),
            R"({"tool_id":"pdf_compress","state":"running","progress":0.0,"message":"Starting...","result":null})");
}

// The expected order is not the order of assignment: bytes_saved is set last yet written before
// current_file_progress, and result closes the object.
TEST(JobSnapshotJson, OptionalKeysComeInSnapshotOrderWhenPresent) {
  job::JobProgress report = job::make_progress("Working", 0.5f);
  report.completed_files = 1;
  report.total_files = 4;
  report.current_file = "b.pdf";
  report.current_file_progress = 0.25f;
  // A negative saving, meaning the output grew, is kept with its sign and not clamped to zero.
  report.bytes_saved = -12;
  EXPECT_EQ(to_compact_json(to_json(progress_snapshot("pdf_split", report))),
            R"({"tool_id":"pdf_split","state":"running","progress":0.5,"message":"Working","completed_files":1,)"
            R"("total_files":4,"current_file":"b.pdf","bytes_saved":-12,"current_file_progress":0.25,"result":null})");
}

// JSON has no spelling for NaN or infinity, so null takes their place. The key is still written,
// which sets a file progress that is not finite apart from one that is absent.
TEST(JobSnapshotJson, FloatsThatAreNotFiniteAreNull) {
  struct Row {
    float progress;
    float file_progress;
    const char* expected;
    const char* why;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.1f must be written as 0.1. Widened to double and printed in full it would read
  // 0.10000000149011612, so the writer has to use the short form of the float.
  const Row rows[] = {
      {0.1f, nan, R"({"tool_id":"t","state":"running","progress":0.1,"message":"m","current_file_progress":null,"result":null})",
       "file progress not a number"},
      {inf, 1.0f, R"({"tool_id":"t","state":"running","progress":null,"message":"m","current_file_progress":1.0,"result":null})",
       "infinite overall progress"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    job::JobProgress report = job::make_progress("m", row.progress);
    report.current_file_progress = row.file_progress;
    EXPECT_EQ(to_compact_json(to_json(progress_snapshot("t", report))), row.expected);
  }
}

TEST(JobSnapshotJson, EndedJobShowsItsProgressMessageAndResult) {
  ActiveJob job;
  job.tool_id = "pdf_merge";
  // This text differs from the progress message and from the result's "x", so the exact comparison
  // below fails if the status text leaks into the output.
  job.status = JobStatus::failed("status text not shown");
  job.progress = job::make_progress("Could not combine.", 1.0f);
  job.result = tools::run::failure_result("x");
  // The result's own JSON is spliced in as text, and the final "}" closes the outer object.
  EXPECT_EQ(to_compact_json(to_json(active_snapshot(job))),
            std::string(R"({"tool_id":"pdf_merge","state":"failed","progress":1.0,"message":"Could not combine.","result":)") +
                to_compact_json(tools::run::to_json(tools::run::failure_result("x"))) + "}");
}

TEST(JobSnapshotJson, ProgressSnapshotIgnoresWhatTheReportLacks) {
  // A report is complete in itself: nothing carries over from the stored job.
  job::JobProgress report = job::make_progress("Second", 0.75f);
  // The call receives only a tool id and a report, so the state is running and the result absent
  // whatever the stored job holds.
  JobSnapshot snapshot = progress_snapshot("audio_edit", report);
  EXPECT_EQ(snapshot.state, "running");
  EXPECT_FALSE(snapshot.current_file);
  EXPECT_FALSE(snapshot.result);
}

TEST(IsoTimestamp, IsWholeSecondsOfTheWallClock) {
  // Read the same clock the stamp comes from: std::time can lag it by a few
  // milliseconds, so a second boundary between the reads would fail the test.
  auto wall_seconds = [] {
    // duration_cast drops the fraction, and the stamp has to do the same. At 100.7 seconds both
    // reads give 100, so a stamp rounded to 101 would fail the upper bound.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Reading the clock on both sides brackets the stamp. If the second turns from 100 to 101 in
  // between, either value passes.
  long long before = wall_seconds();
  std::string text = iso_timestamp();
  long long after = wall_seconds();
  // An empty text would pass the digit check below, since nothing in it is out of place, and would
  // then make std::stoll throw.
  ASSERT_FALSE(text.empty());
  // The stamp is a plain decimal count of seconds since the epoch, with no sign, fraction or date
  // separators. This check matters because std::stoll stops quietly at the first character that is
  // not a digit.
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
  long long value = std::stoll(text);
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

}  // namespace
