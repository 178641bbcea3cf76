// Audio editing: the operation reader, the templates, the limits and the
// filter chain as tables; the plan on real folders; runs of every edit kind,
// the templates and merging on the real ffmpeg with tones made at test time.
// Stand-in scripts appear only to log ffmpeg's arguments or make it hang.

#include "tools/audio/audio_edit_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "file_state.h"
#include "job_request_fixtures.h"
#include "jobs/job_manager.h"
#include "programs/invoke_driver.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/run_recorder.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ae = tools::audio_edit;
using ae::AudioEditKind;
using ae::AudioEditOperation;
using audio_fixtures::probe_audio;
using audio_fixtures::tones;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using test_support::ScopedTempDir;
using tools::output_paths::DestinationMode;
using tools::run::RunContext;
using tools::run::RunResult;

// The cancel test builds a full cancelled result from this sentence and compares it as JSON with
// what the run returns, so the text must match the run's own wording to the letter.
constexpr const char* kStopped = "You stopped this task before it finished.";

using run_recorder::json_of;

// Turns JSON into operations for the other tests. It has to return a value, so a parse failure is
// recorded with EXPECT rather than ASSERT and an empty list comes back. Callers that index the
// list therefore check its size first, or a bad row would read past the end.
std::vector<AudioEditOperation> ops_of(const std::string& json) {
  auto parsed = ae::parse_operations_json(json);
  EXPECT_TRUE(parsed.ok()) << json << ": " << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? parsed.value() : std::vector<AudioEditOperation>{};
}

using run_recorder::file_edges;
using run_recorder::lines_of;
using run_recorder::Recorder;

/// Each file's start and end as lines, without the bytes saved: these
/// sequences pin the steps, not the sizes.
std::vector<std::string> progress_lines(const Recorder& recorder) {
  std::vector<job::JobProgress> edges = file_edges(recorder.reports());
  for (job::JobProgress& report : edges) report.bytes_saved.reset();
  return lines_of(edges);
}

bool near(double a, double b, double within = 0.06) { return std::fabs(a - b) <= within; }

// ---------------------------------------------------------------------------
// Reading, templates, limits and the chain

TEST(AudioEditOperations, ReadingTheList) {
  struct Row {
    const char* json;
    const char* expected;  // the reader's error, or "" when it reads
  };
  // An operation may be an object or an array read by position: kind, trim start, trim length,
  // volume, fade in, fade out, threshold, silence length, speed. That is why the null in second
  // place is reported as `trim_start`, and why a tenth value is refused while an unknown object
  // field is ignored. Empty or blank text reads as an empty list, not as an error.
  const Row rows[] = {
      {"", ""},
      {"  \n ", ""},
      {"[]", ""},
      {R"([{"kind":"volume","volume_percent":150,"extra":true}])", ""},
      {R"([["fade",null]])", "Could not read edit operations: operation 1: `trim_start` must be a string, not null"},
      {R"([["speed","","",100,0.5,0.5,-35,0.3,1.5]])", ""},
      {R"([["speed","","",100,0.5,0.5,-35,0.3,1.5,9]])", "Could not read edit operations: operation 1: more than nine values"},
      {R"([{"volume_percent":150}])", "Could not read edit operations: operation 1: missing field `kind`"},
      {R"([{"kind":"louder"}])", "Could not read edit operations: operation 1: unknown kind `louder`, expected one of "
                                 "trim, volume, normalize, merge, fade, remove_silence, speed"},
      {R"([{"kind":"trim","trim_start":5}])", "Could not read edit operations: operation 1: `trim_start` must be a string, not a number"},
      {R"([{"kind":"speed","speed_multiplier":"2"}])",
       "Could not read edit operations: operation 1: `speed_multiplier` must be a number, not a string"},
      {R"([{"kind":"speed","kind":"trim"}])", "Could not read edit operations: duplicate field `kind`"},
      {R"({"kind":"speed"})", "Could not read edit operations: expected a list of operations, found an object"},
      {R"([{"kind":"normalize"}] x)", "*"},
      {"[{\"kind\":\"normalize\"}", "*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto parsed = ae::parse_operations_json(row.json);
    if (std::string(row.expected).empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    } else {
      // The branches below read the error, which exists only when parsing failed, so this has to
      // stop the test and not merely record a mismatch.
      ASSERT_FALSE(parsed.ok());
      // A star stands for broken JSON. For those rows the opening of the message is pinned and the
      // parser's own wording after it is left free.
      if (std::string(row.expected) == "*") {
        EXPECT_TRUE(parsed.error().message.starts_with("Could not read edit operations: parse error"))
            << parsed.error().message;
      } else {
        EXPECT_EQ(parsed.error().message, row.expected);
      }
    }
  }
  // One list may mix both forms. The object gives nothing but its kind, which shows the defaults,
  // and the array stops after eight values, which shows that the ninth, the speed, falls back to
  // 1.25.
  const auto read = ops_of(R"([{"kind":"trim"},["speed","1","2",150,1,2,-20,0.7]])");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].trim_start, "") << "absent trim start reads empty";
  EXPECT_EQ(read[0].trim_duration, "30.00");
  EXPECT_EQ(read[0].volume_percent, 100);
  EXPECT_EQ(read[0].speed_multiplier, 1.25);
  EXPECT_EQ(read[1].kind, AudioEditKind::speed);
  EXPECT_EQ(read[1].trim_start, "1");
  EXPECT_EQ(read[1].volume_percent, 150);
  EXPECT_EQ(read[1].minimum_silence_seconds, 0.7);
  EXPECT_EQ(read[1].speed_multiplier, 1.25) << "values left out at the end keep their defaults";
  // The reader and the default operation differ on purpose in this one field: JSON without a trim
  // start gives an empty text, which validation then refuses, while a default trim starts at
  // "0.00" and is valid as it stands.
  EXPECT_EQ(ae::default_operation(AudioEditKind::trim).trim_start, "0.00");
}

TEST(AudioEditOperations, WhereTheListComesFrom) {
  using K = AudioEditKind;
  struct Row {
    std::optional<std::string> preset;
    std::optional<std::string> json;
    std::vector<AudioEditKind> kinds;  // when the list resolves
    std::string failure;               // else its message; "!" a reader's one
  };
  // A JSON list with at least one operation wins over the preset. An absent, blank or empty list
  // falls back to the preset, whose name must match exactly, so a trailing space or capitals find
  // nothing. JSON that cannot be read is an error even beside a valid preset, so a typing mistake
  // does not silently run the template instead.
  const Row rows[] = {
      {"builtin-louder", "[]", {K::volume, K::normalize}, ""},
      {"builtin-louder", "  ", {K::volume, K::normalize}, ""},
      {"builtin-cleanup", std::nullopt, {K::remove_silence, K::normalize}, ""},
      {"builtin-combine", std::nullopt, {K::merge, K::normalize}, ""},
      {"builtin-combine", R"([{"kind":"speed"}])", {K::speed}, ""},
      {"builtin-louder ", std::nullopt, {}, "Add at least one edit operation."},
      {"BUILTIN-LOUDER", std::nullopt, {}, "Add at least one edit operation."},
      {std::nullopt, "[]", {}, "Add at least one edit operation."},
      {"builtin-louder", "[x]", {}, "!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.preset.value_or("-") + " / " + row.json.value_or("-"));
    auto resolved = ae::resolve_audio_edit_operations(row.preset, row.json);
    // The reader's wording is covered by the test above, so here its prefix is enough to show that
    // the failure came from reading and not from an empty list.
    if (row.failure == "!") {
      ASSERT_FALSE(resolved.ok());
      EXPECT_TRUE(resolved.error().message.starts_with("Could not read edit operations: ")) << resolved.error().message;
      continue;
    }
    if (!row.failure.empty()) {
      ASSERT_FALSE(resolved.ok());
      EXPECT_EQ(resolved.error().message, row.failure);
      continue;
    }
    ASSERT_TRUE(resolved.ok()) << resolved.error().message;
    std::vector<AudioEditKind> kinds;
    for (const auto& op : resolved.value()) kinds.push_back(op.kind);
    EXPECT_EQ(kinds, row.kinds);
  }
  // The table compares kinds alone, so the template's own number needs a check: 125 percent is
  // what later becomes volume=1.25 in the filter chain.
  EXPECT_EQ(ae::builtin_template_operations("builtin-louder")->at(0).volume_percent, 125);
}

TEST(AudioEditOperations, Limits) {
  struct Row {
    std::string json;
    std::string message;  // "" when valid
  };
  // Both ends of a range are tried: 400 percent passes and 400.5 does not, speeds 0.5 and 2 pass
  // while 0.49 and 2.01 do not. Trim texts must be plain decimal numbers, so hex, "inf", an
  // overflowing 1e999 and text with filter syntax behind a number are refused, yet outer spaces
  // and "2." are accepted. Where two fields are wrong the order of the checks decides the message:
  // silence length comes before threshold.
  const Row rows[] = {
      {R"({"kind":"trim"})", "Enter where the trim should start in seconds."},
      {R"({"kind":"trim","trim_start":"  "})", "Enter where the trim should start in seconds."},
      {R"({"kind":"trim","trim_start":"0","trim_duration":" "})", "Enter how many seconds to keep after the trim starts."},
      {R"({"kind":"trim","trim_start":"-1"})", "Trim start must be 0 or greater."},
      {R"({"kind":"trim","trim_start":"5,amovie=x"})", "Trim start must be 0 or greater."},
      {R"({"kind":"trim","trim_start":"inf"})", "Trim start must be 0 or greater."},
      {R"({"kind":"trim","trim_start":"0x10"})", "Trim start must be 0 or greater."},
      {R"({"kind":"trim","trim_start":"1e999"})", "Trim start must be 0 or greater."},
      {R"({"kind":"trim","trim_start":"0","trim_duration":"0"})", "Trim length must be greater than 0 seconds."},
      {R"({"kind":"trim","trim_start":"0","trim_duration":"3:amovie=/etc/passwd"})",
       "Trim length must be greater than 0 seconds."},
      {R"({"kind":"trim","trim_start":" 1.5 ","trim_duration":"2."})", ""},
      {R"({"kind":"volume","volume_percent":0})", "Volume must be greater than 0 percent."},
      {R"({"kind":"volume","volume_percent":400})", ""},
      {R"({"kind":"volume","volume_percent":400.5})", "Volume cannot be higher than 400 percent."},
      {R"({"kind":"fade","fade_in_seconds":-1})", "Fade lengths cannot be negative."},
      {R"({"kind":"fade","fade_in_seconds":0,"fade_out_seconds":0})", "Add a fade in, a fade out, or both."},
      {R"({"kind":"fade","fade_in_seconds":0,"fade_out_seconds":2})", ""},
      {R"({"kind":"remove_silence","threshold_db":0})", "Silence threshold should be a negative dB value, such as -35."},
      {R"({"kind":"remove_silence","threshold_db":0,"minimum_silence_seconds":0})",
       "Silence length must be greater than 0 seconds."},
      {R"({"kind":"speed","speed_multiplier":0.5})", ""},
      {R"({"kind":"speed","speed_multiplier":2})", ""},
      {R"({"kind":"speed","speed_multiplier":0.49})", "Speed must stay between 50 percent and 200 percent."},
      {R"({"kind":"speed","speed_multiplier":2.01})", "Speed must stay between 50 percent and 200 percent."},
      {R"({"kind":"normalize"})", ""},
      {R"({"kind":"merge"})", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // A row holds a single object, and the brackets make it the list that the reader expects.
    const auto ops = ops_of("[" + row.json + "]");
    ASSERT_EQ(ops.size(), 1u);
    // Validation returns a message only when it refuses, so an empty text in the table means that
    // the operation is valid.
    EXPECT_EQ(ae::validate_audio_edit_operation(ops[0]).value_or(""), row.message);
  }
}

TEST(AudioEditOperations, FilterChains) {
  struct Row {
    std::string json;
    // The length of the audio entering the chain, which a fade-out needs for its start. It is left
    // unset in rows whose edits do not depend on it.
    std::optional<double> duration;
    std::string chain;
  };
  // A fade-out starts at the length reaching it minus its own length, and not before 0. With 10 s,
  // a 0.5 s fade starts at 9.5; with 2 s, a 3 s fade starts at 0. Earlier edits count: a trim at 9
  // for 4 s finds just 1 s, so the fade starts at 0.5, and double speed leaves 5 s, so a 1 s fade
  // starts at 4.
  const Row rows[] = {
      {R"([{"kind":"volume","volume_percent":125},{"kind":"normalize"}])", std::nullopt, "volume=1.25,loudnorm"},
      {R"([{"kind":"remove_silence"},{"kind":"normalize"}])", std::nullopt,
       "silenceremove=start_periods=1:start_duration=0.3:start_threshold=-35dB:stop_periods=-1:stop_duration=0.3:"
       "stop_threshold=-35dB,loudnorm"},
      {R"([{"kind":"fade"}])", 10.0, "afade=t=in:st=0:d=0.5,afade=t=out:st=9.5:d=0.5"},
      {R"([{"kind":"fade","fade_in_seconds":0,"fade_out_seconds":2}])", 10.0, "afade=t=out:st=8:d=2"},
      {R"([{"kind":"fade","fade_out_seconds":3}])", 2.0, "afade=t=in:st=0:d=0.5,afade=t=out:st=0:d=3"},
      {R"([{"kind":"trim","trim_start":"2","trim_duration":"4"},{"kind":"fade","fade_in_seconds":0,"fade_out_seconds":1}])",
       10.0, "atrim=start=2:duration=4,asetpts=N/SR/TB,afade=t=out:st=3:d=1"},
      {R"([{"kind":"trim","trim_start":"9","trim_duration":"4"},{"kind":"fade","fade_in_seconds":0,"fade_out_seconds":0.5}])",
       10.0, "atrim=start=9:duration=4,asetpts=N/SR/TB,afade=t=out:st=0.5:d=0.5"},
      {R"([{"kind":"speed","speed_multiplier":2},{"kind":"fade","fade_in_seconds":0,"fade_out_seconds":1}])", 10.0,
       "atempo=2,afade=t=out:st=4:d=1"},
      {R"([{"kind":"trim","trim_start":"0"}])", std::nullopt, "atrim=start=0:duration=30,asetpts=N/SR/TB"},
      {R"([{"kind":"trim","trim_start":" 1.50 ","trim_duration":"2."}])", std::nullopt,
       "atrim=start=1.5:duration=2,asetpts=N/SR/TB"},
      {R"([{"kind":"trim","trim_start":"5,amovie=x"}])", std::nullopt, ""},
      {R"([{"kind":"volume","volume_percent":100}])", std::nullopt, "volume=1"},
      {R"([{"kind":"speed"}])", std::nullopt, "atempo=1.25"},
      {R"([{"kind":"merge"}])", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // The chain is compared as one text because the order of filters is the order of the edits.
    // The asetpts after each trim restarts the clock at zero, without which a later fade would
    // count from the time in the source. Numbers are printed anew from their parsed value, " 1.50
    // " becoming 1.5. A trim that does not parse and a merge add no filter.
    EXPECT_EQ(ae::build_audio_edit_filter_chain(ops_of(row.json), row.duration), row.chain);
  }
  // Only a fade-out after silence removal needs a pass of its own.
  EXPECT_EQ(ae::first_pass_length(ops_of(R"([{"kind":"fade"},{"kind":"remove_silence"}])")), 2u);
  // The fade is third in the list, so the first pass takes the two edits before it. Its start
  // depends on how much silence was really removed, and that can be measured only once the first
  // pass has written its result.
  EXPECT_EQ(ae::first_pass_length(ops_of(R"([{"kind":"remove_silence"},{"kind":"volume"},{"kind":"fade"}])")), 2u);
  EXPECT_EQ(ae::first_pass_length(
                ops_of(R"([{"kind":"remove_silence"},{"kind":"fade","fade_in_seconds":1,"fade_out_seconds":0}])")),
            2u);
}

// The length a stage's progress is measured against: what the edits leave, or
// the most they can leave where silence removal makes it unknown.
TEST(AudioEditLength, FollowsTrimsAndSpeedAndBoundsSilenceRemoval) {
  using ae::AudioEditKind;
  using ae::AudioEditOperation;
  // Each row starts from a kind's defaults, so the fields set below are the ones that matter to
  // the lengths in the table.
  const auto op = [](AudioEditKind kind) { return ae::default_operation(kind); };
  AudioEditOperation trim = op(AudioEditKind::trim);
  trim.trim_start = "10";
  trim.trim_duration = "30";
  AudioEditOperation twice = op(AudioEditKind::speed);
  twice.speed_multiplier = 2;
  struct Row {
    std::vector<AudioEditOperation> operations;
    std::optional<double> before;
    std::optional<double> expected;
    const char* why;
  };
  // Worked through in order: a trim at 10 for 30 s leaves 30 of 60 s, but 25 s has only 15 left
  // after second 10. Double speed halves, so trim then speed gives 30 / 2 = 15. Silence removal
  // counts as removing nothing, since the result is an upper bound; 60 s with double speed on
  // either side of it is 60 / 2 / 2 = 15. An unknown length stays unknown.
  const Row rows[] = {
      {{}, 60, 60, "nothing changes the length"},
      {{op(AudioEditKind::volume), op(AudioEditKind::normalize), op(AudioEditKind::fade)}, 60, 60, "level and fades"},
      {{trim}, 60, 30, "a trim"},
      {{trim}, 25, 15, "a trim past the end"},
      {{twice}, 60, 30, "double speed"},
      {{trim, twice}, 60, 15, "a trim then double speed"},
      {{op(AudioEditKind::remove_silence)}, 60, 60, "silence removal: at most what it was given"},
      {{twice, op(AudioEditKind::remove_silence), twice}, 60, 15, "speed either side of silence removal"},
      {{twice}, std::nullopt, std::nullopt, "no length known"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto got = ae::length_at_most(row.operations, row.before);
    // Both must be set or both unset. Stopping here on a mismatch keeps the expected value below
    // from being read when it is not there.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *row.expected);
    }
  }
}

// Numbers that no field can mean, also those JSON cannot carry but a caller
// of the operations can (infinities, NaN).
TEST(AudioEditOperations, NumbersOutsideWhatTheirFieldCanMeanAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* why;
    AudioEditKind kind;
    // Changes one field of a valid default operation. A function is used instead of JSON because
    // JSON has no way to write NaN or infinity.
    std::function<void(AudioEditOperation&)> set;
    std::string message;  // "" when valid
  };
  // NaN makes each ordered comparison false, so a test such as "value >= 0 is wrong" would let it
  // through. These rows hold the checks to a form in which NaN is refused, with the sentence of
  // the nearer basic rule. Infinity gets the sentence of the end it lies beyond. The limits
  // themselves are allowed: -200 dB and 86400 s pass, -200.5 and 86400.5 do not.
  const Row rows[] = {
      {"threshold far below any sample's level", AudioEditKind::remove_silence,
       [](auto& op) { op.threshold_db = -1e308; }, "Silence threshold cannot be lower than -200 dB."},
      {"threshold minus infinity", AudioEditKind::remove_silence, [&](auto& op) { op.threshold_db = -inf; },
       "Silence threshold cannot be lower than -200 dB."},
      {"threshold just below the lowest", AudioEditKind::remove_silence, [](auto& op) { op.threshold_db = -200.5; },
       "Silence threshold cannot be lower than -200 dB."},
      {"threshold at the lowest", AudioEditKind::remove_silence, [](auto& op) { op.threshold_db = -200; }, ""},
      {"threshold NaN", AudioEditKind::remove_silence, [&](auto& op) { op.threshold_db = nan; },
       "Silence threshold should be a negative dB value, such as -35."},
      {"threshold plus infinity", AudioEditKind::remove_silence, [&](auto& op) { op.threshold_db = inf; },
       "Silence threshold should be a negative dB value, such as -35."},
      {"silence of a day", AudioEditKind::remove_silence, [](auto& op) { op.minimum_silence_seconds = 86400; }, ""},
      {"silence longer than a day", AudioEditKind::remove_silence,
       [](auto& op) { op.minimum_silence_seconds = 86400.5; },
       "Silence length cannot be longer than a day (86,400 seconds)."},
      {"silence infinite", AudioEditKind::remove_silence, [&](auto& op) { op.minimum_silence_seconds = inf; },
       "Silence length cannot be longer than a day (86,400 seconds)."},
      {"silence NaN", AudioEditKind::remove_silence, [&](auto& op) { op.minimum_silence_seconds = nan; },
       "Silence length must be greater than 0 seconds."},
      {"fade-in NaN", AudioEditKind::fade, [&](auto& op) { op.fade_in_seconds = nan; },
       "Fade lengths cannot be negative."},
      {"fade-out infinite", AudioEditKind::fade, [&](auto& op) { op.fade_out_seconds = inf; },
       "Fade lengths cannot be longer than a day (86,400 seconds)."},
      {"fade-in longer than a day", AudioEditKind::fade, [](auto& op) { op.fade_in_seconds = 1e12; },
       "Fade lengths cannot be longer than a day (86,400 seconds)."},
      {"fade-out of a day", AudioEditKind::fade, [](auto& op) { op.fade_out_seconds = 86400; }, ""},
      {"trim start beyond any audio", AudioEditKind::trim, [](auto& op) { op.trim_start = "1e300"; },
       "Trim start cannot be later than 1,000,000,000 seconds."},
      {"trim length beyond any audio", AudioEditKind::trim, [](auto& op) { op.trim_duration = "1e300"; },
       "Trim length cannot be longer than 1,000,000,000 seconds."},
      {"trim of the longest", AudioEditKind::trim,
       [](auto& op) {
         // The same number is written plainly and with an exponent, so both spellings reach the
         // limit and are accepted at it.
         op.trim_start = "1000000000";
         op.trim_duration = "1e9";
       },
       ""},
      {"volume infinite", AudioEditKind::volume, [&](auto& op) { op.volume_percent = inf; },
       "Volume cannot be higher than 400 percent."},
      {"volume NaN", AudioEditKind::volume, [&](auto& op) { op.volume_percent = nan; },
       "Volume must be greater than 0 percent."},
      {"speed NaN", AudioEditKind::speed, [&](auto& op) { op.speed_multiplier = nan; },
       "Speed must stay between 50 percent and 200 percent."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The defaults are valid for these kinds, a trim's start being "0.00" here, so whatever is
    // refused comes from the one change the row makes. An operation read from JSON would have an
    // empty trim start and fail for that instead.
    AudioEditOperation op = ae::default_operation(row.kind);
    row.set(op);
    EXPECT_EQ(ae::validate_audio_edit_operation(op).value_or(""), row.message);
  }
  // The JSON form reaches the same limit.
  const auto read = ops_of(R"([{"kind":"remove_silence","threshold_db":-1e308}])");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(ae::validate_audio_edit_operation(read[0]).value_or(""), "Silence threshold cannot be lower than -200 dB.");
}

// A trim is checked against the length of the audio that reaches it.
TEST(AudioEditLength, ATrimThatStartsAtOrPastTheEndOfItsAudioIsRefused) {
  struct Row {
    const char* why;
    std::string json;
    std::optional<double> duration;
    std::string refusal;  // "" when it fits
  };
  // The start is compared with the length left by the edits before the trim, and a start equal to
  // that length is refused since nothing would remain. Double speed turns 5 s into 2.5, so 3 is
  // too late; a first trim of 2 s makes 2 too late even in a 10 s file. After silence removal the
  // earlier length is just an upper bound, so 6 of 5 s is refused but 4 passes. An unknown length
  // refuses nothing.
  const Row rows[] = {
      {"past the end", R"([{"kind":"trim","trim_start":"6"}])", 5.0,
       "The trim starts at 6 seconds, but 'a.wav' is only 5 seconds long."},
      {"at the end", R"([{"kind":"trim","trim_start":"5.000"}])", 5.0,
       "The trim starts at 5 seconds, but 'a.wav' is only 5 seconds long."},
      {"just inside", R"([{"kind":"trim","trim_start":"4.9"}])", 5.0, ""},
      {"after double speed", R"([{"kind":"speed","speed_multiplier":2},{"kind":"trim","trim_start":"3"}])", 5.0,
       "The trim starts at 3 seconds, but 'a.wav' is only 2.5 seconds long."},
      {"a second trim inside the first one's piece",
       R"([{"kind":"trim","trim_start":"1","trim_duration":"2"},{"kind":"trim","trim_start":"2"}])", 10.0,
       "The trim starts at 2 seconds, but 'a.wav' is only 2 seconds long."},
      {"after silence removal the length before it bounds",
       R"([{"kind":"remove_silence"},{"kind":"trim","trim_start":"6"}])", 5.0,
       "The trim starts at 6 seconds, but 'a.wav' is only 5 seconds long."},
      {"after silence removal inside the bound", R"([{"kind":"remove_silence"},{"kind":"trim","trim_start":"4"}])",
       5.0, ""},
      {"length shown to the millisecond", R"([{"kind":"trim","trim_start":"2"}])", 1.0000226757,
       "The trim starts at 2 seconds, but 'a.wav' is only 1 seconds long."},
      {"length unknown", R"([{"kind":"trim","trim_start":"600"}])", std::nullopt, ""},
      {"no trim", R"([{"kind":"speed"}])", 0.5, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The name is used for the wording alone; no file called a.wav is made for this table.
    EXPECT_EQ(ae::range_refusal(ops_of(row.json), row.duration, "a.wav").value_or(""), row.refusal);
  }
}

TEST(AudioEditOperations, OutputExtensionsAndEncoders) {
  struct Row {
    const char* path;
    const char* extension;
    std::vector<std::string> encoder;
  };
  // The extension is matched without regard to case and returned in lower case. A missing or
  // unsupported one falls back to wav, and the encoder is chosen from that result, so the name and
  // the codec agree. Big-endian PCM goes with the AIFF names and little-endian with WAV. A bare
  // .aac also needs its container named, which is what the adts pair does.
  const Row rows[] = {
      {"x.flac", "flac", {"-c:a", "flac"}},
      {"x.OPUS", "opus", {"-c:a", "libopus", "-b:a", "128k"}},
      {"x.wav", "wav", {"-c:a", "pcm_s16le"}},
      {"x.mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"x.ogg", "ogg", {"-c:a", "libvorbis", "-q:a", "6"}},
      {"x.wma", "wma", {"-c:a", "wmav2", "-b:a", "192k"}},
      {"x.aac", "aac", {"-c:a", "aac", "-b:a", "192k", "-f", "adts"}},
      {"x.m4a", "m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"x.aif", "aif", {"-c:a", "pcm_s16be"}},
      {"x.AIFF", "aiff", {"-c:a", "pcm_s16be"}},
      {"x", "wav", {"-c:a", "pcm_s16le"}},
      {"x.mkv", "wav", {"-c:a", "pcm_s16le"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ae::extension_for_path(row.path), row.extension);
    EXPECT_EQ(ae::encoder_arguments(row.extension), row.encoder);
  }
  // ffmpeg applies options to the next file named on its command line, so the encoder options have
  // to stand between the input and the output. With no filter text the -af pair is left out
  // altogether, and -vn keeps cover pictures from being carried along as video.
  EXPECT_EQ(ae::build_filter_stage_arguments("in.mp3", "out.mp3", "", std::nullopt),
            (std::vector<std::string>{"-y", "-i", "in.mp3", "-vn", "-c:a", "libmp3lame", "-b:a", "192k", "out.mp3"}));
  // A relative input that begins with a dash would be read by ffmpeg as an option, so it is made
  // absolute. The explicit -ar is there for loudnorm, which works at 192 kHz and would otherwise
  // hand that rate on to the file.
  EXPECT_EQ(ae::build_filter_stage_arguments("-in.flac", "o.flac", "loudnorm", 22050),
            (std::vector<std::string>{"-y", "-i", (fs::current_path() / "-in.flac").string(), "-vn", "-af", "loudnorm",
                                      "-ar", "22050", "-c:a", "flac", "o.flac"}));
  EXPECT_EQ(ae::build_filter_stage_arguments("in.m4a", "o.m4a", "atempo=2", std::nullopt, true),
            (std::vector<std::string>{"-y", "-i", "in.m4a", "-vn", "-af", "atempo=2", "-map_chapters", "-1", "-c:a",
                                      "aac", "-b:a", "192k", "o.m4a"}))
      << "a chain that moves the sound's times leaves the chapters behind";
}

// ---------------------------------------------------------------------------
// Requests and plans

class AudioEditTest : public ::testing::Test {
 protected:
  // Asks for the shared tones before the first test of the suite, so that making them is not part
  // of whichever test happens to run first.
  static void SetUpTestSuite() { tones(); }

  video_fixtures::RealHelperEnvironment helpers_;
  // GoogleTest builds a new fixture object for each test, so each one starts with its own work
  // folder and none sees files made by another.
  ScopedTempDir work_;

  fs::path at(const std::string& relative) const { return work_.path() / relative; }
  // Copies a shared tone to a place below the work folder and returns the new path. Tests work on
  // copies because they delete inputs and change their permissions, which would spoil the tone for
  // the tests after them.
  fs::path put(const fs::path& tone, const std::string& relative) { return video_fixtures::copy_to(tone, at(relative)); }
  // Makes a one-byte file, missing parent folders included. This is enough for planning, which
  // accepts these files by their names; a run would need real audio in them.
  fs::path touch(const std::string& relative) {
    fs::create_directories(at(relative).parent_path());
    test_support::write_file(at(relative), "x");
    return at(relative);
  }

  // Sets the four fields that the tests vary and leaves the rest at the request's own defaults. In
  // output-folder mode the caller must still set the folder, as the plan is refused without it.
  static ae::AudioEditRequest request_for(std::vector<fs::path> inputs, const std::string& ops,
                                          DestinationMode mode = DestinationMode::in_place_suffix) {
    ae::AudioEditRequest request;
    request.inputs = std::move(inputs);
    request.operations = ops_of(ops);
    request.output_mode = mode;
    return request;
  }

  // Names of entries left anywhere below the work folder by the tool itself.
  std::vector<std::string> leftovers() const {
    // Matches by the start of the name because the workspace's name ends in a part that differs
    // between runs. A folder that a test itself makes under that prefix would be listed too, so
    // the merge test that has one checks the workspace directly.
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(work_.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename().string().starts_with(".quarrendel-audio-edit")) out.push_back(it->path().string());
    }
    return out;
  }
};

TEST_F(AudioEditTest, RequestBuilderReadsTheOptionsWithTheirDefaults) {
  tools::run::RunRequest request;
  request.tool_id = "audio_edit";
  // Inputs are checked before operations: this request lacks both, and the sentence is about the
  // missing files.
  EXPECT_EQ(ae::to_audio_edit_request(request).error().message, "Add an audio file or folder to get started.");
  request.inputs = {"a.wav"};
  EXPECT_EQ(ae::to_audio_edit_request(request).error().message, "Add at least one edit operation.");
  // The preset is enough to supply operations, and its two edits arrive expanded in the request.
  // No file called a.wav is made here, so the builder must not depend on finding it.
  request.preset = "builtin-louder";
  auto plain = ae::to_audio_edit_request(request);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->operations.size(), 2u);
  EXPECT_EQ(plain->destination_suffix, "-edited");
  EXPECT_EQ(plain->unique_substring, "qrdl");
  EXPECT_EQ(plain->output_mode, DestinationMode::in_place_suffix);
  // The operations given replace those of the preset still set above, leaving one instead of two.
  // The empty suffix must survive as empty and not turn back into "-edited", and "overwrite" is
  // what switches the renaming on conflict off.
  request.options = {{"operations", R"([{"kind":"speed"}])"}, {"destination_mode", "directory"},
                     {"destination_suffix", ""}, {"conflict_mode", "overwrite"}};
  auto full = ae::to_audio_edit_request(request);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->operations.size(), 1u);
  EXPECT_EQ(full->output_mode, DestinationMode::output_directory);
  EXPECT_EQ(full->destination_suffix, "");
  EXPECT_FALSE(full->add_conflict_timestamp);
}

TEST_F(AudioEditTest, PlanOutputsAndRefusals) {
  // The capital extension tests matching and lower-casing, the nested file tests walking into
  // folders, and the mp4 tests that other types found in a folder are passed over. The separate
  // folder holds one file, too few for a merge.
  touch("in/song.MP3");
  touch("in/talk.wav");
  touch("in/sub/deep.flac");
  touch("in/clip.mp4");
  touch("solo/one.ogg");
  const std::string normalize = R"([{"kind":"normalize"}])";
  const std::string merge = R"([{"kind":"trim","trim_start":"0"},{"kind":"merge"},{"kind":"normalize"}])";
  struct Row {
    std::vector<fs::path> inputs;
    std::string ops;
    DestinationMode mode;
    bool with_folder;
    std::string expected;  // outputs relative to the work folder joined by " ", or the refusal
  };
  // Outputs come in path order with the extension in lower case, and an output folder repeats the
  // input's subfolders. A merge gives one name, whose type is that of song.MP3 here although
  // talk.wav was listed first. The doubled merge in one row is reported ahead of its impossible
  // speed, which fixes the order of those checks. An mp4 given directly is refused just as an
  // empty selection of audio would be.
  const Row rows[] = {
      {{at("in")}, normalize, DestinationMode::in_place_suffix, false,
       "in/song-edited.mp3 in/sub/deep-edited.flac in/talk-edited.wav"},
      {{at("in")}, normalize, DestinationMode::output_directory, true,
       "out/song-edited.mp3 out/sub/deep-edited.flac out/talk-edited.wav"},
      {{at("in/talk.wav"), at("in/song.MP3")}, merge, DestinationMode::output_directory, true,
       "out/merged_audio.mp3"},
      {{}, normalize, DestinationMode::in_place_suffix, false, "Add an audio file or folder to get started."},
      {{at("in")}, "[]", DestinationMode::in_place_suffix, false, "Choose at least one type of edit before continuing."},
      {{at("in")}, R"([{"kind":"merge"},{"kind":"speed","speed_multiplier":9},{"kind":"merge"}])",
       DestinationMode::output_directory, true, "You can only add merge once."},
      {{at("in")}, R"([{"kind":"normalize"},{"kind":"trim","trim_start":"5,amovie=x"}])",
       DestinationMode::in_place_suffix, false, "Trim start must be 0 or greater."},
      {{at("in")}, merge, DestinationMode::in_place_suffix, false, "Choose an output folder when using merge."},
      {{at("in")}, normalize, DestinationMode::output_directory, false,
       "Choose the folder where the edited audio files should be saved."},
      {{at("in/clip.mp4")}, normalize, DestinationMode::in_place_suffix, false,
       "No supported audio files were found in the selected items."},
      {{at("solo")}, merge, DestinationMode::output_directory, true,
       "Choose at least two audio files if you want to merge them together."},
      {{at("solo")}, normalize, DestinationMode::new_folder, false,
       "Choose in-place suffix or a save folder for edited audio."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    ae::AudioEditRequest request = request_for(row.inputs, row.ops, row.mode);
    // The folder does not exist at this point, so a plan that succeeds with it shows that planning
    // does not need it to be there.
    if (row.with_folder) request.output_directory = at("out");
    auto plan = ae::build_audio_edit_plan(request);
    std::string got;
    // Outputs and refusals are reduced to one text, so a row can state either result and a plan
    // that wrongly succeeds or fails still prints something readable.
    if (plan.ok()) {
      std::vector<std::string> outputs;
      for (const fs::path& output : plan->outputs) outputs.push_back(fs::relative(output, work_.path()).string());
      got = util::join(outputs, " ");
    } else {
      got = plan.error().message;
    }
    EXPECT_EQ(got, row.expected);
  }
  // Choosing output-folder mode is not enough for a merge; without the folder itself the plan
  // still fails.
  auto merged = ae::build_audio_edit_plan(request_for({at("in")}, merge, DestinationMode::output_directory));
  ASSERT_FALSE(merged.ok());
  ae::AudioEditRequest summary = request_for({at("in")}, merge, DestinationMode::output_directory);
  summary.output_directory = at("out");
  // The merge counts as one of the three edits, and the three files are those with audio names,
  // the mp4 left out.
  EXPECT_EQ(ae::build_audio_edit_plan(summary)->summary, "Apply 3 edit(s) and combine 3 audio file(s) into one output.");
  EXPECT_EQ(ae::build_audio_edit_plan(request_for({at("in")}, normalize))->summary,
            "Apply 1 edit(s) to 3 audio file(s).");
  // Without conflict renaming, an input that is already merged_audio.* in
  // the output folder would be replaced by the file made from it.
  touch("out/merged_audio.wav");
  ae::AudioEditRequest clash =
      request_for({at("out/merged_audio.wav"), at("in/talk.wav")}, merge, DestinationMode::output_directory);
  clash.output_directory = at("out");
  // With renaming on, the join would get a different name and there would be no clash. It is
  // switched off so that the planned path is exactly the input's path.
  clash.add_conflict_timestamp = false;
  EXPECT_EQ(ae::build_audio_edit_plan(clash).error().message,
            "Output path '" + at("out/merged_audio.wav").string() + "' would overwrite the input file.");
}

// ---------------------------------------------------------------------------
// Runs on the real ffmpeg

TEST_F(AudioEditTest, EveryEditKindAndTemplateOnARealTone) {
  struct Row {
    const char* name;
    const char* source;  // "wav", "gapped", "22k"
    std::string ops;
    const char* output;  // file name beside the input
    const char* codec;
    int rate;
    double duration;
  };
  // Expected lengths come from the 1 s tone: a 0.5 s trim leaves 0.5, double speed leaves 1 / 2 =
  // 0.5, and volume, fades and normalizing leave 1.0. The 22.05 kHz row shows that normalizing
  // does not change the rate. The silence rows use a tone with a gap in it, and one of them adds a
  // fade-out so that the two-pass route is run for real.
  const Row rows[] = {
      {"trim", "wav", R"([{"kind":"trim","trim_start":"0.25","trim_duration":"0.5"}])", "x-edited.wav", "pcm_s16le",
       44100, 0.5},
      {"volume", "wav", R"([{"kind":"volume","volume_percent":50}])", "x-edited.wav", "pcm_s16le", 44100, 1.0},
      {"normalize keeps the rate (WAV)", "22k", R"([{"kind":"normalize"}])", "x-edited.wav", "pcm_s16le", 22050, 1.0},
      {"fade in and out", "wav", R"([{"kind":"fade","fade_in_seconds":0.2,"fade_out_seconds":0.3}])", "x-edited.wav",
       "pcm_s16le", 44100, 1.0},
      {"remove silence", "gapped", R"([{"kind":"remove_silence","minimum_silence_seconds":0.3}])", "x-edited.wav",
       "pcm_s16le", 44100, 1.3},
      {"speed", "wav", R"([{"kind":"speed","speed_multiplier":2}])", "x-edited.wav", "pcm_s16le", 44100, 0.5},
      {"fade-out after silence removal", "gapped",
       R"([{"kind":"remove_silence","minimum_silence_seconds":0.3},{"kind":"fade","fade_in_seconds":0,"fade_out_seconds":0.4}])",
       "x-edited.wav", "pcm_s16le", 44100, 1.3},
      {"builtin-louder", "wav", R"([{"kind":"volume","volume_percent":125},{"kind":"normalize"}])", "x-edited.wav",
       "pcm_s16le", 44100, 1.0},
      {"builtin-cleanup", "gapped", R"([{"kind":"remove_silence"},{"kind":"normalize"}])", "x-edited.wav", "pcm_s16le",
       44100, 1.3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's output. With it still there, the new file would be given another
    // name and the check of the folder's contents would fail.
    fs::remove_all(at("kind"));
    // Any source name other than "wav" and "gapped" selects the 22.05 kHz stereo tone, so a
    // misspelt name in the table would not be noticed here.
    const fs::path& source = std::string(row.source) == "wav"      ? tones().wav
                             : std::string(row.source) == "gapped" ? tones().gapped
                                                                   : tones().wav_22k_stereo;
    const fs::path input = put(source, "kind/x.wav");
    const FileState before = file_state(input);
    const RunResult result = ae::run_audio_edit(request_for({input}, row.ops), RunContext{});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Finished editing 1 audio file(s).");
    const audio_fixtures::AudioProbe made = probe_audio(at("kind") / row.output);
    EXPECT_EQ(made.codec, row.codec);
    EXPECT_EQ(made.sample_rate, row.rate);
    // Silence removal keeps a little of each gap; the others are exact.
    EXPECT_TRUE(near(made.duration, row.duration, std::string(row.source) == "gapped" ? 0.35 : 0.06))
        << made.duration;
    // The edit writes beside its input, so the input's state is compared with the one taken before
    // the run, and the folder may then hold just these two files.
    expect_untouched(input, before);
    EXPECT_EQ(tree(at("kind")), (std::vector<std::string>{"x-edited.wav", "x.wav"}));
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AudioEditTest, FormatsKeptNormalizedAudioKeepsItsRateAndChainsReachFfmpegAsBuilt_WithLoggingStandIn) {
  struct Row {
    const char* name;
    const char* format;
    const char* codec;
  };
  const Row rows[] = {
      {"x.aiff", "aiff", "pcm_s16be"},
      {"x.aif", "aiff", "pcm_s16be"},
      {"x.flac", "flac", "flac"},
      {"x.mp3", "mp3", "mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(at("fmt"));
    const fs::path plain = at("fmt") / row.name;
    fs::create_directories(plain.parent_path());
    // A rate of 22.05 kHz is chosen because it differs both from the usual 44.1 kHz and from
    // loudnorm's own rate, so a rate that was not carried over shows up at once.
    ASSERT_TRUE(audio_fixtures::make_tone(plain, 1.0, 22050, 1));
    const RunResult result = ae::run_audio_edit(request_for({plain}, R"([{"kind":"normalize"}])"), RunContext{});
    ASSERT_TRUE(result.ok) << result.message;
    const fs::path output = at("fmt") / (plain.stem().string() + "-edited" + plain.extension().string());
    const audio_fixtures::AudioProbe made = probe_audio(output);
    EXPECT_EQ(made.format, row.format);
    EXPECT_EQ(made.codec, row.codec);
    if (std::string(row.format) != "mp3") {
      EXPECT_EQ(made.sample_rate, 22050) << "not loudnorm's 192 kHz";
    }
  }
  // A text typed for a trim never reaches ffmpeg as typed.
  video_fixtures::StandInTools tools;
  // Logging starts after the format runs above, so the log holds calls from the two runs that
  // follow and nothing else.
  tools.log_around("ffmpeg");
  const fs::path input = put(tones().wav, "log/x.wav");
  const RunResult result =
      ae::run_audio_edit(request_for({input}, R"([{"kind":"trim","trim_start":" 0.10 ","trim_duration":"0.50"}])"),
                         RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  // A fade-out is placed on the measured length, not made by reversing.
  const RunResult faded = ae::run_audio_edit(
      request_for({input}, R"([{"kind":"fade","fade_in_seconds":0.2,"fade_out_seconds":0.3}])"), RunContext{});
  ASSERT_TRUE(faded.ok) << faded.message;
  const auto calls = tools.logged_calls("ffmpeg");
  // One call for each run: finding the tone's length for the fade-out must not take an ffmpeg call
  // of its own.
  ASSERT_EQ(calls.size(), 2u);
  // The typed " 0.10 " and "0.50" come out as 0.1 and 0.5, printed from their values. For the
  // fade, the tone lasts 1.0 s, so a 0.3 s fade-out starts at 1.0 - 0.3 = 0.7.
  for (const auto& [call, chain] : {std::pair{calls[0], "atrim=start=0.1:duration=0.5,asetpts=N/SR/TB"},
                                    std::pair{calls[1], "afade=t=in:st=0:d=0.2,afade=t=out:st=0.7:d=0.3"}}) {
    const auto af = std::find(call.begin(), call.end(), "-af");
    ASSERT_NE(af, call.end());
    EXPECT_EQ(*(af + 1), chain);
  }
}

TEST_F(AudioEditTest, TheCombineTemplateThroughTheDispatchJoinsAndNormalizesAtTheInputsRate) {
  put(tones().wav_22k_stereo, "in/a.wav");
  put(tones().wav_22k_stereo, "in/b.wav");
  // Built as the general request and run through the dispatcher, so the tool id, the preset and
  // the option names are exercised together and not just the editor's own entry point.
  tools::run::RunRequest request;
  request.tool_id = "audio_edit";
  request.inputs = {at("in")};
  request.preset = "builtin-combine";
  request.output_dir = at("out");
  request.options = {{"destination_mode", "output_directory"}};
  const RunResult result = tools::run::execute_run(request, RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.summary, "Apply 2 edit(s) and combine 2 audio file(s) into one output.");
  const audio_fixtures::AudioProbe made = probe_audio(at("out/merged_audio.wav"));
  // Two edits run here, the join and the normalizing, and the second would raise the rate if the
  // inputs' rate were not passed on. Two stereo tones of 1 s each give 2 s.
  EXPECT_EQ(made.sample_rate, 22050);
  EXPECT_EQ(made.channels, 2);
  EXPECT_TRUE(near(made.duration, 2.0)) << made.duration;
}

TEST_F(AudioEditTest, MergeTwoWavsIntoOneWhoseLengthFfprobeConfirms_WithLoggingStandIn) {
  const fs::path a = put(tones().wav, "in/a.wav");
  const fs::path b = put(tones().wav, "in/b.wav");
  // Things already in the output folder, a folder with the workspace's old
  // fixed name included, stay exactly as they are.
  const fs::path keep = at("out/keep.txt");
  fs::create_directories(at("out/.quarrendel-audio-edit-temp"));
  test_support::write_file(at("out/.quarrendel-audio-edit-temp/mine.txt"), "mine");
  test_support::write_file(keep, "keep");
  video_fixtures::StandInTools tools;
  tools.log_around("ffmpeg");
  // The inputs are handed over with b first, yet the checks below expect a first, since the plan
  // sorts them. The trim stands before the merge and so applies to each input by itself; the
  // normalizing after it applies once to the joined sound.
  ae::AudioEditRequest request = request_for(
      {b, a}, R"([{"kind":"trim","trim_start":"0","trim_duration":"0.75"},{"kind":"merge"},{"kind":"normalize"}])",
      DestinationMode::output_directory);
  request.output_directory = at("out");
  Recorder recorder;

  const RunResult result = ae::run_audio_edit(request, recorder.context());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Finished combining and editing the selected audio.");
  EXPECT_EQ(result.summary, "Apply 3 edit(s) and combine 2 audio file(s) into one output.");
  EXPECT_EQ(result.output_path, at("out/merged_audio.wav").string());
  EXPECT_EQ(result.output_root, at("out").string());
  EXPECT_EQ(result.file_names, std::vector<std::string>{"merged_audio.wav"});
  EXPECT_EQ(result.output_count, 1);
  EXPECT_EQ(result.files_discovered, 2);
  // Both inputs are copies of one tone, so a single size serves for the two entries and for the
  // doubled total.
  const int64_t size = static_cast<int64_t>(fs::file_size(a));
  EXPECT_EQ(result.file_bytes_before, (std::vector<int64_t>{size, size}));
  EXPECT_EQ(result.bytes_before, 2 * size);
  EXPECT_EQ(result.bytes_after, static_cast<int64_t>(fs::file_size(at("out/merged_audio.wav"))));
  const audio_fixtures::AudioProbe made = probe_audio(at("out/merged_audio.wav"));
  EXPECT_EQ(made.codec, "pcm_s16le");
  EXPECT_EQ(made.sample_rate, 44100);
  // Each 1 s tone is cut to 0.75 s before joining, and 2 x 0.75 = 1.5. A trim applied after the
  // join would leave 0.75 instead.
  EXPECT_TRUE(near(made.duration, 1.5)) << made.duration;
  EXPECT_EQ(tree(at("out")), (std::vector<std::string>{".quarrendel-audio-edit-temp/mine.txt", "keep.txt",
                                                        "merged_audio.wav"}));
  // The share from 0.05 to 0.95 is split evenly over four steps, two edits, the join and the last
  // stage: 0.9 / 4 = 0.225, giving 0.275, 0.5, 0.725 and 0.95. The done count follows input files,
  // so it stays at 2 during the last two steps while the bar still moves.
  EXPECT_EQ(progress_lines(recorder), (std::vector<std::string>{
                                     "'Getting your audio edit ready.' 0.05 done=0 of=2",
                                     "'Editing a.wav' 0.05 done=0 of=2 file=a.wav at=0",
                                     "'Editing a.wav' 0.275 done=1 of=2 file=a.wav at=1",
                                     "'Editing b.wav' 0.275 done=1 of=2 file=b.wav at=0",
                                     "'Editing b.wav' 0.5 done=2 of=2 file=b.wav at=1",
                                     "'Combining 2 audio files' 0.5 done=2 of=2 file=merged_audio.wav at=0",
                                     "'Combining 2 audio files' 0.725 done=2 of=2 file=merged_audio.wav at=1",
                                     "'Writing merged_audio.wav' 0.725 done=2 of=2 file=merged_audio.wav at=0",
                                     "'Writing merged_audio.wav' 0.95 done=2 of=2 file=merged_audio.wav at=1",
                                 }));

  const auto calls = tools.logged_calls("ffmpeg");
  ASSERT_EQ(calls.size(), 4u) << "two trims, the concatenation, the last stage";
  EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), a.string()), calls[0].end()) << "plan order: a first";
  EXPECT_TRUE(calls[0].back().ends_with("/premerge-1.wav"));
  EXPECT_TRUE(calls[1].back().ends_with("/premerge-2.wav"));
  const auto graph = std::find(calls[2].begin(), calls[2].end(), "-filter_complex");
  ASSERT_NE(graph, calls[2].end());
  // The graph names the audio of both inputs in plan order and asks for two segments with no video
  // and one audio stream. The count n must equal the number of labels in front of it, or ffmpeg
  // refuses the graph.
  EXPECT_EQ(*(graph + 1), "[0:a][1:a]concat=n=2:v=0:a=1[aout]");
  EXPECT_TRUE(calls[2].back().ends_with("/merged-input.wav"));
  const auto af = std::find(calls[3].begin(), calls[3].end(), "-af");
  ASSERT_NE(af, calls[3].end());
  EXPECT_EQ(*(af + 1), "loudnorm");
  // The workspace has a part in its name that is not known beforehand, so its path is taken from
  // the logged call. It must lie in the output folder, differ from the user's similarly named
  // folder, and be gone after the run.
  const fs::path workspace = fs::path(calls[2].back()).parent_path();
  EXPECT_EQ(workspace.parent_path(), at("out"));
  EXPECT_TRUE(workspace.filename().string().starts_with(".quarrendel-audio-edit-temp-"));
  EXPECT_FALSE(fs::exists(workspace));
}

TEST_F(AudioEditTest, MergeAloneSendsTheInputsStraightIn_AndAnEarlierOutputKeepsItsName) {
  put(tones().mp3, "in/a.mp3");
  put(tones().mp3, "in/b.mp3");
  put(tones().mp3, "in/c.mp3");
  // Stands in the way of the planned name. It is not audio, so finding the same text afterwards
  // proves that it was neither overwritten nor moved aside.
  test_support::write_file(at("out/merged_audio.mp3"), "earlier");
  ae::AudioEditRequest request = request_for({at("in")}, R"([{"kind":"merge"}])", DestinationMode::output_directory);
  request.output_directory = at("out");
  const RunResult result = ae::run_audio_edit(request, RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.file_names.size(), 1u);
  EXPECT_TRUE(result.file_names[0].starts_with("merged_audio-qrdl-")) << result.file_names[0];
  EXPECT_EQ(test_support::read_file(at("out/merged_audio.mp3")), "earlier");
  const audio_fixtures::AudioProbe made = probe_audio(at("out") / result.file_names[0]);
  EXPECT_EQ(made.codec, "mp3");
  // Three tones of 1 s each. The limit is wider than the default because MP3 adds padding to each
  // file, and the joined file gathers that of its inputs.
  EXPECT_TRUE(near(made.duration, 3.0, 0.15)) << made.duration;
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AudioEditTest, AFileWithoutSoundIsLeftOutOfTheJoinAndTheResultIsNoMoreReadableThanItsInputs) {
  put(tones().wav, "in/a.wav");
  put(tones().wav, "in/b.wav");
  // A picture-only clip under an audio name: ffmpeg reads it, but it has no
  // sound stream to join.
  put(video_fixtures::clips().silent, "in/c.m4a");
  // One private input is enough: the joined file contains its sound, so it must not be open to
  // more users than that input is.
  fs::permissions(at("in/b.wav"), fs::perms::owner_read | fs::perms::owner_write);
  ae::AudioEditRequest request = request_for({at("in")}, R"([{"kind":"merge"}])", DestinationMode::output_directory);
  request.output_directory = at("out");
  const RunResult result = ae::run_audio_edit(request, RunContext{});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.partial) << "a file left out of the join makes the run partial";
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"c.m4a"});
  EXPECT_EQ(result.skipped_reasons, std::vector<std::string>{"This file holds no audio."});
  EXPECT_EQ(result.file_names, std::vector<std::string>{"merged_audio.wav"});
  EXPECT_TRUE(near(probe_audio(at("out/merged_audio.wav")).duration, 2.0)) << "a and b only";
  const auto mode = fs::status(at("out/merged_audio.wav")).permissions();
  // The mask keeps the read, write and execute bits and drops the special ones, so the comparison
  // is about who may open the file.
  EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << "b.wav is private";
  EXPECT_TRUE(leftovers().empty());
}

// After the two unreadable files are dropped there is one left, and a join needs two. The run has
// to fail then, and not save the single good file under the merged name.
TEST_F(AudioEditTest, MergeWithTwoOfThreeCorruptFailsAndLeavesNothing) {
  put(tones().corrupt, "in/a.wav");
  put(tones().wav, "in/b.wav");
  put(tones().corrupt, "in/c.wav");
  ae::AudioEditRequest request =
      request_for({at("in")}, R"([{"kind":"volume"},{"kind":"merge"}])", DestinationMode::output_directory);
  request.output_directory = at("out");
  const RunResult result = ae::run_audio_edit(request, RunContext{});
  // The whole result is compared, not just its message, so a file name, output path or count added
  // to this failure would be noticed.
  EXPECT_EQ(json_of(result), json_of(tools::run::failure_result(
                                 "Not enough audio files could be combined. Check your files and try again.")));
  EXPECT_TRUE(tree(at("out")).empty());
  EXPECT_TRUE(leftovers().empty());
}

// A range past the end of the audio and a number no field can mean are
// refused before ffmpeg writes anything: the folder stays as it was.
TEST_F(AudioEditTest, RangesPastTheEndAndImpossibleNumbersAreRefusedBeforeAnythingIsWritten) {
  // Made once outside the "in" folder, which each row deletes and fills again with copies.
  const fs::path five = at("tones/five.wav");
  fs::create_directories(five.parent_path());
  ASSERT_TRUE(audio_fixtures::make_tone(five, 5.0));
  struct Row {
    const char* why;
    std::vector<std::string> inputs;  // file names under in/, copied from the 5 s tone or the 1 s one
    std::string ops;
    bool merge;
    std::string message;
  };
  // The joined case has two 1 s tones, so 2 s in all, and a start at 2 is at its end. In the last
  // row five.wav could be trimmed at 4 s but one.wav could not, which leaves one file and no join.
  // If the range suits none of a batch, the message is the one for the first file.
  const Row rows[] = {
      {"trim from 6 s of a 5 s file", {"five.wav"}, R"([{"kind":"trim","trim_start":"6"}])", false,
       "The trim starts at 6 seconds, but 'five.wav' is only 5 seconds long."},
      {"trim after double speed", {"five.wav"},
       R"([{"kind":"speed","speed_multiplier":2},{"kind":"trim","trim_start":"2.5"}])", false,
       "The trim starts at 2.5 seconds, but 'five.wav' is only 2.5 seconds long."},
      {"threshold far below any level", {"five.wav"}, R"([{"kind":"remove_silence","threshold_db":-1e308}])", false,
       "Silence threshold cannot be lower than -200 dB."},
      {"every file of a batch too short", {"one.wav", "two.wav"}, R"([{"kind":"trim","trim_start":"3"}])", false,
       "The trim starts at 3 seconds, but 'one.wav' is only 1 seconds long."},
      {"trim after the join past the joined length", {"one.wav", "two.wav"},
       R"([{"kind":"merge"},{"kind":"trim","trim_start":"2"}])", true,
       "The trim starts at 2 seconds, but 'merged_audio.wav' is only 2 seconds long."},
      {"a file's own trim leaves fewer than two to join", {"five.wav", "one.wav"},
       R"([{"kind":"trim","trim_start":"4"},{"kind":"merge"}])", true,
       "The trim starts at 4 seconds, but 'one.wav' is only 1 seconds long."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    fs::remove_all(at("out"));
    // The folder is made empty beforehand, so finding it empty afterwards means the run put
    // nothing there, a workspace included.
    fs::create_directories(at("out"));
    std::vector<fs::path> inputs;
    // Only the name five.wav gets the 5 s tone; other names get the 1 s one.
    for (const std::string& name : row.inputs) inputs.push_back(put(name == "five.wav" ? five : tones().wav, "in/" + name));
    const std::vector<std::string> before_in = tree(at("in"));
    ae::AudioEditRequest request =
        request_for(inputs, row.ops, row.merge ? DestinationMode::output_directory : DestinationMode::in_place_suffix);
    if (row.merge) request.output_directory = at("out");
    const RunResult result = ae::run_audio_edit(request, RunContext{});
    // These refusals are plain failures with no list of skipped files. That differs from the mixed
    // batch below, where one file can still be saved and the other is reported as skipped.
    EXPECT_EQ(json_of(result), json_of(tools::run::failure_result(row.message)));
    EXPECT_EQ(tree(at("in")), before_in);
    EXPECT_TRUE(tree(at("out")).empty());
    EXPECT_TRUE(leftovers().empty());
  }

  // In a batch, only the file the range does not fit is left out, with the sentence.
  fs::remove_all(at("in"));
  const fs::path long_one = put(five, "in/long.wav");
  put(tones().wav, "in/short.wav");
  // A trim from 2 s for 1 s fits the 5 s file but starts after the end of the 1 s file, so the run
  // succeeds in part and the saved file lasts 1 s.
  const RunResult mixed =
      ae::run_audio_edit(request_for({at("in")}, R"([{"kind":"trim","trim_start":"2","trim_duration":"1"}])"),
                         RunContext{});
  ASSERT_TRUE(mixed.ok) << mixed.message;
  EXPECT_TRUE(mixed.partial);
  EXPECT_EQ(mixed.file_names, std::vector<std::string>{"long-edited.wav"});
  EXPECT_EQ(mixed.skipped_file_names, std::vector<std::string>{"short.wav"});
  EXPECT_EQ(mixed.skipped_reasons,
            std::vector<std::string>{"The trim starts at 2 seconds, but 'short.wav' is only 1 seconds long."});
  EXPECT_TRUE(near(probe_audio(at("in/long-edited.wav")).duration, 1.0));
  EXPECT_EQ(tree(at("in")), (std::vector<std::string>{"long-edited.wav", "long.wav", "short.wav"}));
}

// ffmpeg ends with status 0 after an edit that kept nothing; such a file is
// a failure with its reason, and nothing is saved.
TEST_F(AudioEditTest, AnEditThatLeavesNoAudioIsAFailedFileAndIsNotSaved) {
  // One second of digital silence. Silence removal leaves nothing of it, which is the case these
  // checks need.
  const fs::path hush = at("tones/hush.wav");
  fs::create_directories(hush.parent_path());
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=1", hush.string()}));
  const std::string remove = R"([{"kind":"remove_silence"}])";
  struct Row {
    const char* why;
    const char* output;  // the name the edit would have written
  };
  // Three containers are tried because a file without sound looks different in each: its size or
  // the mere fact that it opens would not tell in the same way that it is empty.
  for (const Row& row : {Row{"WAV", "hush-edited.wav"}, Row{"MP3", "hush-edited.mp3"}, Row{"M4A", "hush-edited.m4a"}}) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    const std::string extension = fs::path(row.output).extension().string();
    const fs::path input = at("in/hush" + extension);
    fs::create_directories(input.parent_path());
    ASSERT_TRUE(video_fixtures::run_ffmpeg({"-i", hush.string(), input.string()}));
    const RunResult alone = ae::run_audio_edit(request_for({input}, remove), RunContext{});
    // The expected result is a general failure with the skipped file and its reason added. The
    // user then sees which file was affected, even though the run as a whole saved nothing.
    RunResult expected = tools::run::failure_result(
        "None of the selected audio files could be edited. Check your files and try again.");
    expected.files_discovered = 1;
    expected.skipped_file_names = {"hush" + extension};
    expected.skipped_reasons = {"The edit left no audio, so no file was saved."};
    expected.output_root = at("in").string();
    EXPECT_EQ(json_of(alone), json_of(expected));
    EXPECT_EQ(tree(at("in")), std::vector<std::string>{"hush" + extension});
  }

  // Beside a file with sound: that one is saved, the silent one is named with the reason.
  fs::remove_all(at("in"));
  put(hush, "in/a-hush.wav");
  put(tones().gapped, "in/b-tone.wav");
  const RunResult batch = ae::run_audio_edit(request_for({at("in")}, remove), RunContext{});
  ASSERT_TRUE(batch.ok) << batch.message;
  EXPECT_TRUE(batch.partial);
  EXPECT_EQ(batch.file_names, std::vector<std::string>{"b-tone-edited.wav"});
  EXPECT_EQ(batch.skipped_file_names, std::vector<std::string>{"a-hush.wav"});
  EXPECT_EQ(batch.skipped_reasons, std::vector<std::string>{"The edit left no audio, so no file was saved."});
  EXPECT_EQ(tree(at("in")), (std::vector<std::string>{"a-hush.wav", "b-tone-edited.wav", "b-tone.wav"}));
  EXPECT_TRUE(leftovers().empty());

  // A fade-out after silence removal is placed on the measured middle
  // result; when that holds nothing, the file fails with the same sentence.
  const RunResult measured = ae::run_audio_edit(
      request_for({at("in/a-hush.wav")},
                  R"([{"kind":"remove_silence"},{"kind":"fade","fade_in_seconds":0,"fade_out_seconds":0.2}])"),
      RunContext{});
  // Here the silence removal is a pass of its own and its result is measured before the fade is
  // placed. An empty middle result must end the edit, as there is no length to count the fade back
  // from. The folder still holds the output of the batch above and nothing new.
  EXPECT_FALSE(measured.ok);
  EXPECT_EQ(tree(at("in")), (std::vector<std::string>{"a-hush.wav", "b-tone-edited.wav", "b-tone.wav"}));
  EXPECT_TRUE(leftovers().empty());
  ae::AudioEditRequest measured_pair = request_for(
      {at("in/a-hush.wav"), at("in/b-tone.wav")},
      R"([{"kind":"remove_silence"},{"kind":"fade","fade_in_seconds":0,"fade_out_seconds":0.2}])");
  // b-tone-edited.wav exists from the batch above. Renaming on conflict keeps it and gives the new
  // file a longer name, which is why just the start of that name is checked and the file is
  // removed afterwards.
  measured_pair.add_conflict_timestamp = true;
  const RunResult pair = ae::run_audio_edit(measured_pair, RunContext{});
  ASSERT_TRUE(pair.ok) << pair.message;
  EXPECT_EQ(pair.skipped_reasons, std::vector<std::string>{"The edit left no audio, so no file was saved."});
  ASSERT_EQ(pair.file_names.size(), 1u);
  EXPECT_TRUE(pair.file_names[0].starts_with("b-tone-edited")) << pair.file_names[0];
  fs::remove(at("in") / pair.file_names[0]);

  // A join whose last edit keeps nothing saves nothing.
  fs::remove_all(at("in"));
  put(hush, "in/a.wav");
  put(hush, "in/b.wav");
  ae::AudioEditRequest join =
      request_for({at("in")}, R"([{"kind":"merge"},{"kind":"remove_silence"}])", DestinationMode::output_directory);
  join.output_directory = at("out");
  // Both inputs can be joined, silent as they are, so it is the edit after the join that leaves
  // nothing. There is a single output, so the run fails with its name in the message and no list
  // of skipped files.
  EXPECT_EQ(json_of(ae::run_audio_edit(join, RunContext{})),
            json_of(tools::run::failure_result("The edit left no audio in 'merged_audio.wav', so no file was saved.")));
  EXPECT_TRUE(tree(at("out")).empty());
  EXPECT_TRUE(leftovers().empty());
}

// An mp3 whose header says 8 s while it holds 4 s (its second half cut
// off): ffmpeg edits the 4 s it finds and ends with status 0. The edited file
// is held to the length its header promised, as a conversion's is, and is
// not saved.
TEST_F(AudioEditTest, AnMp3ThatHoldsHalfOfWhatItsHeaderSaysIsNotSavedAsEdited_ThroughTheDriver) {
  const fs::path full = at("tones/full.mp3");
  fs::create_directories(full.parent_path());
  // A constant, low bit rate keeps the file small and makes half of its bytes about half of its
  // time.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:d=8", "-ac", "1",
                                          "-c:a", "libmp3lame", "-b:a", "32k", full.string()}));
  const std::string bytes = test_support::read_file(full);
  const fs::path half = at("in/half.mp3");
  fs::create_directories(half.parent_path());
  // The length is told at the start of the file, so cutting the end away leaves that statement as
  // it was while half of the sound is gone.
  test_support::write_file(half, bytes.substr(0, bytes.size() / 2));
  // The value lies slightly above 8 because MP3 stores whole frames and adds padding. If this did
  // not hold, the runs below would compare the output with the wrong promise and prove nothing.
  ASSERT_NEAR(probe_audio(half).duration, 8.07, 0.05) << "the header still tells the whole length";
  struct Row {
    const char* operations;
    const char* why;
  };
  // The volume change has no need of the length, while the fade-out is placed by it. Both must be
  // checked against it, so the check cannot depend on the edit having asked for the length.
  for (const Row& row : {Row{R"([{"kind":"volume","volume_percent":150}])", "volume"},
                         Row{R"([{"kind":"fade","fade_in_seconds":0.5,"fade_out_seconds":0.5}])", "fade in and out"}}) {
    SCOPED_TRACE(row.why);
    const auto complete = invoke_driver::run_job({{"tool_id", "audio_edit"}, {"inputs", {half.string()}},
                                                  {"urls", util::Json::array()}, {"dry_run", false},
                                                  {"options", {{"operations", row.operations}}}});
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
    EXPECT_EQ((*complete)["message"],
              "None of the selected audio files could be edited. Check your files and try again.");
    EXPECT_EQ((*complete)["result"]["skipped_file_names"], util::Json::parse(R"(["half.mp3"])"));
    ASSERT_EQ((*complete)["result"]["skipped_reasons"].size(), 1u);
    const std::string reason = (*complete)["result"]["skipped_reasons"][0].get<std::string>();
    // Just the first digit is pinned, since where the sound stops depends on the frame in which
    // the bytes were cut. The promised 8.072 comes from the untouched header and can be stated in
    // full.
    EXPECT_TRUE(reason.starts_with("The new file lasts 4.")) << reason;
    EXPECT_TRUE(reason.ends_with(" seconds instead of 8.072, so it was not kept.")) << reason;
    EXPECT_EQ(tree(at("in")), std::vector<std::string>{"half.mp3"});
  }
}

// ffmpeg ends with status 0 having written 5 s of a 20 s edit. Each edit
// whose length can be told before it runs is held to it; a join to the
// length of its parts together.
TEST_F(AudioEditTest, AnEditCutShortIsAFailedFileAndIsNotSaved_WithCuttingStandIn) {
  const fs::path twenty = at("tones/twenty.wav");
  fs::create_directories(twenty.parent_path());
  // The low sample rate keeps a 20 s file small; the rate has no part in what is tested.
  ASSERT_TRUE(audio_fixtures::make_tone(twenty, 20.0, 8000));
  video_fixtures::StandInTools tools;
  // Only the edits' runs are cut (they report progress); the tone above is whole.
  tools.add_around("ffmpeg", "case \"$*\" in *-progress*) exec " +
                                 video_fixtures::StandInTools::real("ffmpeg").string() + " -t 5 \"$@\";; esac");
  struct Row {
    const char* operations;
    const char* lasts;    // the length found, as the sentence begins
    const char* instead;  // the length the edit makes, as it ends
    const char* why;
  };
  // With 5 s read, the volume change writes 5 of 20 s, double speed writes 5 / 2 = 2.5 of 10, and
  // a trim from second 2 finds 5 - 2 = 3 of its 15. Each ends with status 0, so the length is the
  // one sign that something is missing.
  const Row rows[] = {
      {R"([{"kind":"volume","volume_percent":80}])", "5", "20", "a volume change keeps the length"},
      {R"([{"kind":"speed","speed_multiplier":2}])", "2.5", "10", "twice the speed, half the length"},
      {R"([{"kind":"trim","trim_start":"2","trim_duration":"15"}])", "3", "15", "a trim keeps its range"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    const fs::path input = put(twenty, "in/twenty.wav");
    const RunResult result = ae::run_audio_edit(request_for({input}, row.operations), RunContext{});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"twenty.wav"});
    ASSERT_EQ(result.skipped_reasons.size(), 1u);
    const std::string& reason = result.skipped_reasons[0];
    // The found length may carry decimals, so its beginning is compared; the length it should have
    // had is exact and is compared up to the end of the sentence.
    EXPECT_TRUE(reason.starts_with(std::string("The new file lasts ") + row.lasts)) << reason;
    EXPECT_TRUE(reason.ends_with(std::string(" seconds instead of ") + row.instead + ", so it was not kept.")) << reason;
    EXPECT_EQ(tree(at("in")), std::vector<std::string>{"twenty.wav"});
  }
  // Two 20 s tones joined: the stand-in cuts the first to 5 s, and 25 s is
  // no join of 40.
  fs::remove_all(at("in"));
  put(twenty, "in/a.wav");
  put(twenty, "in/b.wav");
  ae::AudioEditRequest join = request_for({at("in")}, R"([{"kind":"merge"}])", DestinationMode::output_directory);
  join.output_directory = at("out");
  // The limit applies to the first input alone, so the join holds 5 + 20 = 25 s where its parts
  // together last 40. A join has one output, so the reason is the message of the whole run.
  EXPECT_EQ(json_of(ae::run_audio_edit(join, RunContext{})),
            json_of(tools::run::failure_result("The new file lasts 25 seconds instead of 40, so it was not kept.")));
  EXPECT_TRUE(tree(at("out")).empty());
  EXPECT_TRUE(leftovers().empty());
}

// What one edit through the command table answered: its state and the
// reasons of the files it did not save.
struct DriverEdit {
  // Stays empty when the driver returned no completed job, which matches neither "finished" nor
  // "failed" and so fails the caller's first check.
  std::string state;
  std::string message;
  std::vector<std::string> skipped_reasons;
};

// Runs one edit as the driver does, from JSON to the finished job. Callers give the inputs,
// options and, for a join, the output folder; the fields that are the same for each edit are added
// to a copy here, so the caller's JSON is left as it was.
DriverEdit edit_through_the_driver(const util::Json& request) {
  util::Json full = request;
  full["tool_id"] = "audio_edit";
  full["urls"] = util::Json::array();
  full["dry_run"] = false;
  const auto complete = invoke_driver::run_job(full);
  // A default result instead of an assertion, because a fatal assertion cannot be used in a
  // function that returns a value.
  if (!complete) return {};
  DriverEdit edit{(*complete).value("state", ""), (*complete).value("message", ""), {}};
  // A result without this field counts as having no skipped files, so the loop works for jobs that
  // saved everything as well.
  for (const util::Json& reason : (*complete)["result"].value("skipped_reasons", util::Json::array())) {
    edit.skipped_reasons.push_back(reason.get<std::string>());
  }
  return edit;
}

// An m4a whose movie box, at its end, lost its last 200 bytes after ffmpeg
// ended with status 0: the file is refused as cut short, which is what
// happened, and never as an edit that kept no audio.
TEST_F(AudioEditTest, AnM4aCutShortIsSaidToBeCutShort_WithFfmpegStandInThatCutsItsOutput) {
  const fs::path tone = at("tones/tone.m4a");
  fs::create_directories(tone.parent_path());
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac", tone.string()}));
  const fs::path input = put(tone, "in/tone.m4a");
  video_fixtures::StandInTools tools;
  // The script calls ffmpeg by its full path, since the bare name would find the script again. A
  // failing status is passed on unchanged. The empty loop leaves the last argument in "last",
  // which is where ffmpeg expects its output, and 200 bytes are cut from it when it is an m4a. The
  // editor thus sees success together with a damaged file.
  tools.add_instead("ffmpeg", "/usr/bin/ffmpeg \"$@\" || exit $?\nfor last; do :; done\n"
                              "case \"$last\" in *.m4a) truncate -s -200 \"$last\";; esac");
  const DriverEdit edit =
      edit_through_the_driver({{"inputs", {input.string()}}, {"options", {{"operations", R"([{"kind":"volume"}])"}}}});
  EXPECT_EQ(edit.state, "failed");
  // The sentence must name the missing data. A file whose index cannot be read also shows no audio
  // stream, and taking that as an edit that kept no sound would give the wrong reason.
  EXPECT_EQ(edit.skipped_reasons,
            std::vector<std::string>{"The new file ends before all of its data, so it was not kept."});
  EXPECT_EQ(tree(at("in")), std::vector<std::string>{"tone.m4a"});
}

// A 7 s m4a with two chapters: ffmpeg copies chapters at their own times and
// the last one's end is the file's length. An edit that moves the sound's
// times leaves them behind; one that keeps the times keeps them.
TEST_F(AudioEditTest, AChapteredM4aTrimmedLastsAsLongAsItsSound_ThroughTheDriver) {
  const fs::path chapters = at("tones/chapters.txt");
  fs::create_directories(chapters.parent_path());
  // The time base is a thousandth of a second, so the chapters run from 0 to 3.5 s and from 3.5 to
  // 7 s.
  test_support::write_file(chapters,
                           ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3500\ntitle=One\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3500\nEND=7000\ntitle=Two\n");
  const fs::path source = at("tones/book.m4a");
  // The sound comes from the first input and the chapters from the second, and both maps are given
  // so that ffmpeg does not choose for itself.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=7", "-i", chapters.string(), "-map", "0",
                                          "-map_chapters", "1", "-c:a", "aac", source.string()}));
  // Makes sure that the source really has its chapters. Without this, the rows that expect none
  // afterwards would pass for a file that had none to begin with.
  ASSERT_EQ(video_fixtures::probe(source).chapter_ends, (std::vector<double>{3.5, 7.0}));
  struct Row {
    const char* operations;
    double seconds;
    std::size_t chapters;
    const char* why;
  };
  // The trim keeps 3 s and double speed makes 7 / 2 = 3.5 s; both move the sound, so no chapters
  // are expected. The volume change leaves the 7 s and both chapters in place.
  const Row rows[] = {
      {R"([{"kind":"trim","trim_start":"1","trim_duration":"3"}])", 3, 0, "a trim"},
      {R"([{"kind":"speed","speed_multiplier":2}])", 3.5, 0, "twice the speed"},
      {R"([{"kind":"volume","volume_percent":80}])", 7, 2, "a volume change keeps the times and the chapters"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    const fs::path input = put(source, "in/book.m4a");
    const DriverEdit edit =
        edit_through_the_driver({{"inputs", {input.string()}}, {"options", {{"operations", row.operations}}}});
    EXPECT_EQ(edit.state, "finished") << util::join(edit.skipped_reasons, " ");
    const video_fixtures::Probe made = video_fixtures::probe(at("in/book-edited.m4a"));
    ASSERT_TRUE(made.first("audio"));
    // The stream's length and the file's length are checked separately. A chapter left at its old
    // time would stretch the file to 7 s while the sound itself had the right length, so the first
    // check alone would miss it.
    EXPECT_NEAR(made.first("audio")->duration, row.seconds, 0.1);
    EXPECT_NEAR(made.duration, row.seconds, 0.1) << "the length players show";
    EXPECT_EQ(made.chapter_ends.size(), row.chapters);
  }
}

// A join or the edit after it that fails: ffmpeg's error stream, its
// banner first, comes down to the line that says what went wrong, after a
// sentence that says which step failed.
TEST_F(AudioEditTest, AFailedJoinSaysFfmpegsLastMeaningfulLine_WithFfmpegStandInThatAsksForAnUnknownEncoder) {
  put(tones().wav, "in/a.wav");
  put(tones().wav, "in/b.wav");
  struct Row {
    const char* match;
    const char* expected;
    const char* why;
  };
  // The patterns are matched against ffmpeg's arguments. The join is known by its concat filter.
  // The edit after it reads merged-input.wav and has -af later on; the join also names that file,
  // but as its last argument with no -af behind it, so the second pattern passes it by.
  const Row rows[] = {
      {"*concat=n=*", "The audio files could not be combined. Unknown encoder 'no_such_encoder'", "the join"},
      {"*merged-input.wav*-af*", "The combined audio could not be edited. Unknown encoder 'no_such_encoder'",
       "the edit after the join"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Made anew for each row, so that the pattern of the first row is no longer in force when the
    // second runs and the join succeeds there.
    video_fixtures::StandInTools tools;
    // The extra pair lands behind the editor's own encoder choice, and ffmpeg uses the last one
    // given for a stream. The failure is therefore a real one with ffmpeg's full error output,
    // banner included, from which the message has to pick its line.
    tools.add_before_output("ffmpeg", row.match, {"-c:a", "no_such_encoder"});
    const DriverEdit edit = edit_through_the_driver(
        {{"inputs", {at("in").string()}},
         {"output_dir", at("out").string()},
         {"options",
          {{"operations", R"([{"kind":"merge"},{"kind":"volume","volume_percent":80}])"},
           {"destination_mode", "output_directory"}}}});
    EXPECT_EQ(edit.state, "failed");
    EXPECT_EQ(edit.message, row.expected);
    EXPECT_TRUE(tree(at("out")).empty());
    EXPECT_TRUE(leftovers().empty());
  }
}

// libvorbis takes no 192 kbit/s at 22.05 kHz mono ("Error while opening
// encoder"); the editor asks it for a quality instead, which fits any rate.
TEST_F(AudioEditTest, A22kMonoOggVorbisFileIsEdited_ThroughTheDriver) {
  const fs::path ogg = at("in/voice.ogg");
  fs::create_directories(ogg.parent_path());
  // The source is made without a bit rate, so that making it does not run into the limit the edit
  // is tested against.
  ASSERT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:d=2", "-ac", "1",
                                          "-c:a", "libvorbis", ogg.string()}));
  const auto complete = invoke_driver::run_job({{"tool_id", "audio_edit"}, {"inputs", {ogg.string()}},
                                                {"urls", util::Json::array()}, {"dry_run", false},
                                                {"options", {{"operations", R"([{"kind":"volume","volume_percent":120}])"}}}});
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
  EXPECT_EQ((*complete)["message"], "Finished editing 1 audio file(s).");
  // A successful run is not enough: the rate and the single channel must be those of the source,
  // which shows that the edit did not get round the encoder's limits by converting the sound.
  const audio_fixtures::AudioProbe made = probe_audio(at("in/voice-edited.ogg"));
  EXPECT_EQ(made.codec, "vorbis");
  EXPECT_EQ(made.sample_rate, 22050);
  EXPECT_EQ(made.channels, 1);
  EXPECT_TRUE(near(made.duration, 2.0)) << made.duration;
}

// One unreadable file must not stop the others: the run succeeds with the file it could edit, and
// names the other with a reason made from ffmpeg's words, without the folder's path or the banner.
TEST_F(AudioEditTest, ABatchSkipsTheCorruptFileAndReportsProgress) {
  const fs::path a = put(tones().wav, "batch/a.wav");
  put(tones().corrupt, "batch/b.wav");
  Recorder recorder;
  const RunResult result = ae::run_audio_edit(request_for({at("batch")}, R"([{"kind":"speed"}])"), recorder.context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.file_names, std::vector<std::string>{"a-edited.wav"});
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"b.wav"});
  ASSERT_EQ(result.skipped_reasons.size(), 1u);
  EXPECT_TRUE(result.skipped_reasons[0].starts_with("This file could not be edited. ")) << result.skipped_reasons[0];
  EXPECT_NE(result.skipped_reasons[0].find("b.wav"), std::string::npos) << "ffmpeg's words follow, with the name";
  EXPECT_EQ(result.skipped_reasons[0].find(at("batch").string()), std::string::npos) << "no full path";
  EXPECT_EQ(result.skipped_reasons[0].find("configuration:"), std::string::npos) << "not ffmpeg's banner";
  EXPECT_EQ(result.output_root, at("batch").string());
  // Only the size of the file that was edited is listed, so the sizes before and after describe
  // the same files and the skipped one does not distort the saving.
  EXPECT_EQ(result.file_bytes_before, std::vector<int64_t>{static_cast<int64_t>(fs::file_size(a))});
  // Two files share the 0.9 between 0.05 and 0.95, 0.45 each, so the first ends at 0.5. It is
  // reported at its end twice, first with its own share complete and then counted as done. The
  // corrupt file has a start line and no end line, as it did not finish.
  EXPECT_EQ(progress_lines(recorder), (std::vector<std::string>{
                                     "'Getting your audio edit ready.' 0.05 done=0 of=2",
                                     "'Editing a.wav' 0.05 done=0 of=2 file=a.wav at=0",
                                     "'Editing a.wav' 0.5 done=0 of=2 file=a.wav at=1",
                                     "'Editing a.wav' 0.5 done=1 of=2 file=a.wav at=1",
                                     "'Editing b.wav' 0.5 done=1 of=2 file=b.wav at=0",
                                 }));
  EXPECT_EQ(tree(at("batch")), (std::vector<std::string>{"a-edited.wav", "a.wav", "b.wav"}));

  // The earlier output has to go as well as its source; otherwise the folder would still hold a
  // file that can be edited and the run would not fail.
  fs::remove(at("batch/a-edited.wav"));
  fs::remove(a);
  const RunResult none = ae::run_audio_edit(request_for({at("batch")}, R"([{"kind":"speed"}])"), RunContext{});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, "None of the selected audio files could be edited. Check your files and try again.");
  EXPECT_EQ(none.skipped_file_names, std::vector<std::string>{"b.wav"}) << "the failed file is still named";
  ASSERT_EQ(none.skipped_reasons.size(), 1u);
  EXPECT_TRUE(none.skipped_reasons[0].starts_with("This file could not be edited.")) << none.skipped_reasons[0];
}

TEST_F(AudioEditTest, CancelWithAndWithoutMerge_WithHangingStandIn) {
  const fs::path a = put(tones().wav, "in/a.wav");
  const fs::path b = put(tones().wav, "in/b.wav");
  const fs::path c = put(tones().wav, "in/c.wav");
  struct Row {
    const char* ops;
    const char* hang;
    bool merge;
  };
  // The first row cancels among independent files, the second during an edit before the join, and
  // the third at the join itself, which is the first call to name merged-input.wav because it
  // writes it.
  const Row rows[] = {
      {R"([{"kind":"volume"}])", "*/in/b.wav*", false},
      {R"([{"kind":"volume"},{"kind":"merge"}])", "*/in/b.wav*", true},
      {R"([{"kind":"merge"},{"kind":"volume"}])", "*merged-input.wav*", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ops + std::string(" hanging at ") + row.hang);
    fs::remove_all(at("out"));
    video_fixtures::StandInTools tools;
    // The path returned here is handed to the canceller, which uses it to tell that ffmpeg has
    // reached the hanging call. Cancelling after a fixed time instead could strike before or after
    // the step that is meant.
    const fs::path mark = tools.hang_when("ffmpeg", row.hang);
    ae::AudioEditRequest request = request_for({at("in")}, row.ops, DestinationMode::output_directory);
    request.output_directory = at("out");
    Recorder recorder;
    // Files edited side by side: the cancel waits for b.wav's turn. A merge
    // makes its steps one at a time.
    run_recorder::CancelAtFile canceller(recorder, mark, row.merge ? "" : "b.wav");
    const RunResult result = ae::run_audio_edit(request, recorder.context());
    // If the hanging step was not reached, the run ended in some other way and the checks below
    // would say nothing about cancelling.
    EXPECT_TRUE(canceller.reached()) << "ffmpeg never reached the hanging step";
    if (row.merge) {
      // A join has one output that needs its inputs complete, so a cancelled one gives the plain
      // cancelled result and leaves nothing in the folder, edits already made for it included.
      EXPECT_EQ(json_of(result), json_of(tools::run::cancelled_result(kStopped)));
      EXPECT_TRUE(tree(at("out")).empty());
    } else {
      EXPECT_TRUE(result.cancelled);
      // Without a merge the finished file is kept and reported. The file that was hanging and the
      // one after it are listed as pending, not as skipped, since neither of them failed.
      EXPECT_EQ(result.file_names, std::vector<std::string>{"a-edited.wav"});
      EXPECT_EQ(result.pending_input_paths, (std::vector<std::string>{b.string(), c.string()}));
      EXPECT_EQ(result.pending_input_names, (std::vector<std::string>{"b.wav", "c.wav"}));
      EXPECT_TRUE(result.skipped_file_names.empty());
      EXPECT_EQ(tree(at("out")), std::vector<std::string>{"a-edited.wav"});
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

// The page's default request, run by the core as a job on real tones.
TEST_F(AudioEditTest, TheGoldenDefaultRequestRunsAsAJob) {
  const fs::path file = test_support::job_request_fixture_dir() / "audio_edit-default.json";
  // The fixture's text is loaded with the two folders of this test filled in. Their names contain
  // a space, so the request also has to carry such paths unharmed.
  const std::string text =
      test_support::load_job_request_fixture(file, at("golden in").native(), at("golden out").native());
  auto parsed = job_manager::parse_start_job_request(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // Both paths are read by index just below, so a fixture with fewer inputs must stop the test
  // here.
  ASSERT_EQ(parsed->inputs.size(), 2u);
  // The request names its files before they exist, so the tones are put exactly where it points.
  // The helper takes paths relative to the work folder, hence the conversion.
  const fs::path song = put(tones().mp3, fs::relative(parsed->inputs[0], work_.path()).string());
  const fs::path talk = put(tones().gapped, fs::relative(parsed->inputs[1], work_.path()).string());

  // The job manager is given the real dispatcher, so this covers the way from the stored request
  // through the tool choice to the files on disk.
  job_manager::JobManagerState state(tools::run::execute_run);
  test_support::RecordingEventSink sink;
  auto started = job_manager::start_job(state, sink, *parsed);
  ASSERT_TRUE(started.ok()) << started.error().message;
  // The job goes on after start_job has returned, so the results may be read only once its
  // completion event has arrived. The long limit is there for slow machines and is not a measure
  // of how long the edit should take.
  ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(120)));

  const auto progress = sink.payloads("job-progress");
  // The second and third reports are read by index below, so there must be at least three. The
  // first is left unchecked.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[1]["message"], "Getting your audio edit ready.");
  EXPECT_EQ(progress[2]["message"], "Editing song.mp3");
  const auto complete = sink.payloads("job-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["state"], "finished");
  EXPECT_EQ(complete[0]["message"], "Finished editing 2 audio file(s).");
  EXPECT_EQ(complete[0]["result"]["file_names"], util::Json::parse(R"(["song-edited.mp3","talk-edited.wav"])"));
  EXPECT_EQ(probe_audio(song.parent_path() / "song-edited.mp3").codec, "mp3");
  const audio_fixtures::AudioProbe talked = probe_audio(talk.parent_path() / "talk-edited.wav");
  EXPECT_EQ(talked.sample_rate, 44100);
  // An upper bound is used here because the exact length depends on how much of the gap the
  // removal leaves.
  EXPECT_LT(talked.duration, 1.8) << "the gap was taken out";

  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  // The activity list gets one record for the job, not one for each file; the two files appear as
  // its output count.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->at(0).tool, state::activity::ActivityTool::AudioEditFiles);
  EXPECT_EQ(records->at(0).output_count, 2);
}

}  // namespace
