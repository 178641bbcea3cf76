/*
 * Runs helpers, many of them small shell scripts, and checks what comes back when one succeeds,
 * fails, cannot start, overruns or is cancelled. The first half calls the runner directly and
 * reads the outcome's kind, message and fault marks. The second half runs whole conversion and
 * split jobs, most of them in a separate core started through the invoke driver, and reads the
 * payload of the job's last event. Helpers are steered by environment variables, which belong to
 * the whole process and pass to its children, so each test sets them before the run they are meant
 * for.
 */
#include "tools/runtime/helpers/run_helper.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "core/process.h"
#include "jobs/job_manager.h"
#include "recording_event_sink.h"
#include "test_support.h"
#include "tools/runtime/run/run.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/env.h"
#include "util/json.h"
#include "util/result.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;
using tools::run::HelperRunOutcome;
using tools::run::run_helper;
using Kind = HelperRunOutcome::Kind;

// The flag starts lowered and is shared, so a test can raise it from another thread while the
// runner watches it.
std::shared_ptr<std::atomic<bool>> new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// An override folder of stand-in helpers, an empty helper cache and no
// forced bundling, for one test.
class StandInTools {
 public:
  StandInTools()
      : tools_env_("QUARRENDEL_TOOLS_DIR", dir_.path().string()),
        force_env_("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt) {}

  // The file name is what a test later passes to run_helper, so it must match exactly. The mode is
  // set after writing because chmod is not narrowed by the umask, and a test can leave out the
  // execute bits with 0644.
  fs::path add(const std::string& name, std::string_view script, mode_t mode = 0755) {
    const fs::path path = dir_.path() / name;
    test_support::write_file(path, script);
    ::chmod(path.c_str(), mode);
    return path;
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  // The order of these members matters: the constructor reads the folder's path to set the
  // variable, so the folder must be declared first. Being destroyed in reverse, it also outlives
  // the setting that points to it.
  TempSupportRoot support_;
  ScopedTempDir dir_;
  ScopedEnv tools_env_;
  ScopedEnv force_env_;
};

TEST(RunHelper, OutcomesOfEndingHelper_WithStandIn) {
  struct Row {
    const char* script_body;
    Kind kind;
    const char* message;
    const char* why;
  };
  // The message is standard error trimmed; when nothing is left, it is built from the helper's
  // name and the way it ended. The second row writes only blanks, a tab and line ends, so it reads
  // like the silent "exit 1". In the signal rows $$ is the script's own process id, so the helper
  // itself is ended and not a child of it.
  const Row rows[] = {
      {"echo '   Invalid data found  ' >&2; exit 1", Kind::Failed, "Invalid data found",
       "standard error trimmed at both ends"},
      {"printf ' \\n\\t\\n' >&2; exit 1", Kind::Failed, "ffmpeg failed (exit status 1).",
       "white space only falls back to the name and the status"},
      {"exit 1", Kind::Failed, "ffmpeg failed (exit status 1).", "nothing written"},
      {"exit 3", Kind::Failed, "ffmpeg failed (exit status 3).", "a silent end names its own status"},
      {"echo first >&2; echo second >&2; exit 2", Kind::Failed, "first\nsecond",
       "the whole standard error, not only its last line"},
      {"echo progress >&2; echo ignored; exit 0", Kind::Ok, "",
       "status 0 with standard error is fine"},
      {"echo dying >&2; kill -KILL $$", Kind::Failed, "dying", "a signal is a failure"},
      {"kill -TERM $$", Kind::Failed, "ffmpeg failed (ended by signal 15, SIGTERM).",
       "a silent signal names the helper and the signal"},
      {"kill -SEGV $$", Kind::Failed, "ffmpeg failed (ended by signal 11, SIGSEGV).",
       "a crash without a word names its signal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    StandInTools tools;
    // The row's text becomes a script named ffmpeg, which is why the fallback sentences start with
    // that name. No row reads the arguments passed below.
    tools.add("ffmpeg", std::string("#!/bin/sh\n") + row.script_body + "\n");
    HelperRunOutcome outcome = run_helper("ffmpeg", {"-i", "in.mp4"}, new_flag());
    EXPECT_EQ(outcome.kind, row.kind);
    EXPECT_EQ(outcome.message, row.message);
  }
}

TEST(RunHelper, ArgumentsReachHelperOneEachInOrder_WithStandIn) {
  StandInTools tools;
  const fs::path record = tools.dir() / "args.txt";
  // The script writes each argument in brackets on a line of its own, so an empty one shows as []
  // and a split one would show as two lines. "a b" must stay one argument, and * must arrive
  // without being expanded to file names.
  tools.add("qpdf", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" +
                        record.string() + "\"\n");
  // A relative name that starts with a dash would be read as an option. Handed over as an absolute
  // path it starts with a slash, and the record must show it in that form.
  const fs::path dashed = "-odd name.pdf";
  // The cancel flag may be null: such a run cannot be cancelled and otherwise goes like the rest.
  auto outcome = run_helper("qpdf", {"--linearize", "a b", "", "*", process::path_argument(dashed)},
                            nullptr);
  EXPECT_TRUE(outcome.is_ok()) << outcome.message;
  EXPECT_EQ(test_support::read_file(record),
            "[--linearize]\n[a b]\n[]\n[*]\n[" + fs::absolute(dashed).string() + "]\n");
}

TEST(RunHelper, NotReadyHelperIsRefusedWithSetupSentence) {
  StandInTools tools;  // an empty override folder and an empty cache
  // The name is made up so that no program installed on the machine can answer to it.
  auto outcome = run_helper("quarrendel-absent-helper", {"-version"}, new_flag());
  EXPECT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.message,
            "Helper 'quarrendel-absent-helper' is not ready. Run setup from Settings first.");
  EXPECT_TRUE(outcome.helper_fault) << "it says nothing about the files it was to be given";
}

TEST(RunHelper, StartFailureGivesSystemText_WithStandIn) {
  StandInTools tools;
  // Resolution takes any regular file; starting it is what fails.
  tools.add("gs", "#!/bin/sh\nexit 0\n", 0644);
  auto outcome = run_helper("gs", {}, new_flag());
  EXPECT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.message, "Helper 'gs' could not be started: " + util::system_error(EACCES).message + ".");
  EXPECT_TRUE(outcome.helper_fault) << "it says nothing about the files it was to be given";
}

TEST(RunHelper, AStartTheSystemRefusesIsSaidAsSuch) {
  TempSupportRoot support;
  ScopedEnv no_override("QUARRENDEL_TOOLS_DIR", std::nullopt);
  ScopedEnv no_force("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt);
  struct Row {
    rlim_t extra_processes;
    const char* why;
  };
  // Both rows expect the same sentence: whether the guard or the helper under it is refused, the
  // user reads one text, with the system's words for EAGAIN inside it.
  const Row rows[] = {
      {0, "no process at all: the helper's guard cannot be started"},
      {1, "one process: the guard starts, the helper under it cannot"},
  };
  const std::string expected = "Helper 'ffmpeg' could not be started. The system refused to start another process: "
                               "too many are running (" + util::system_error_text(EAGAIN) +
                               "). Close some programs, then try again.";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The limit is set in a child, as it would otherwise hold for the rest of the test program.
    // Only text comes back from there, so the kind and the fault mark are written in front of the
    // message, as in "failed fault: Helper ...".
    const auto answer = child_test::run_with_thread_limit(row.extra_processes, [] {
      const HelperRunOutcome outcome = run_helper("ffmpeg", {"-hide_banner", "-version"}, new_flag());
      return std::string(outcome.is_failed() ? "failed" : "not failed") + (outcome.helper_fault ? " fault: " : ": ") +
             outcome.message;
    });
    ASSERT_TRUE(answer) << "the limited child did not end normally";
    // This answer means the limit could not be put in place, so nothing was tested and the row can
    // neither pass nor fail.
    if (*answer == child_test::kNoThreadLimit) GTEST_SKIP() << "a process limit needs root here";
    EXPECT_EQ(*answer, "failed fault: " + expected);
  }
}

// A helper that is not there, or whose launcher cannot find what it runs, is
// the helper's fault; any other failure may be about the files.
TEST(RunHelper, AMissingOrBrokenHelperIsMarkedAsTheHelpersFault_WithStandIn) {
  struct Row {
    const char* script;  // empty: no such helper
    mode_t mode;
    bool fault;
    const char* why;
  };
  // A shell ends with 127 for a command it cannot find and 126 for one it cannot run, so these two
  // count against the helper even though a process did start. Status 2 and a signal come from a
  // program that was really running, and so leave the mark down.
  const Row rows[] = {
      {"#!/bin/sh\necho 'qpdf is not installed. Run scripts/install-deps.sh.' >&2; exit 127\n", 0755, true,
       "a launcher whose program is gone (status 127)"},
      {"#!/bin/sh\nexit 126\n", 0755, true, "a program that cannot be run (status 126)"},
      {"#!/bin/sh\nexit 0\n", 0644, true, "a file that cannot be started"},
      {"", 0755, true, "not set up at all"},
      {"#!/bin/sh\necho 'damaged file' >&2; exit 2\n", 0755, false, "a helper that refuses its input"},
      {"#!/bin/sh\nkill -SEGV $$\n", 0755, false, "a crash says nothing about the helper's set-up"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    StandInTools tools;
    // An empty script adds no file. The call below then asks for the made-up name, since a real
    // qpdf may be installed and would be found.
    if (*row.script) tools.add("qpdf", row.script, row.mode);
    const HelperRunOutcome outcome = run_helper(*row.script ? "qpdf" : "quarrendel-absent-helper", {}, new_flag());
    EXPECT_TRUE(outcome.is_failed());
    EXPECT_EQ(outcome.helper_fault, row.fault) << outcome.message;
    EXPECT_FALSE(outcome.timed_out);
  }
}

TEST(RunHelper, AHelperPastItsTimeLimitIsStoppedAndFails_WithHangingStandIn) {
  StandInTools tools;
  // With exec the shell becomes sleep, so the process that is stopped is the one that hangs, and
  // no child stays behind holding the output streams.
  tools.add("qpdf", "#!/bin/sh\nexec sleep 30\n");
  // The limit of 200 ms is far below the 30 seconds of sleep, so only the limit can end this run
  // in the way expected below.
  const HelperRunOutcome outcome =
      tools::run::run_helper_within("qpdf", {}, new_flag(), std::chrono::milliseconds(200));
  EXPECT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.message, "qpdf did not finish in time and was stopped.");
  EXPECT_FALSE(outcome.helper_fault);
  EXPECT_TRUE(outcome.timed_out) << "a caller can tell an overrun from a refusal";
}

TEST(RunHelper, RaisedFlagAnswersCancelledBeforeAnything_WithStandIn) {
  StandInTools tools;
  // Creating this file is all the script does, so its absence at the end shows that the helper did
  // not run.
  const fs::path marker = tools.dir() / "started";
  tools.add("ffmpeg", "#!/bin/sh\ntouch \"" + marker.string() + "\"\n");
  auto cancel = new_flag();
  cancel->store(true);

  EXPECT_TRUE(run_helper("ffmpeg", {}, cancel).is_cancelled());
  EXPECT_TRUE(run_helper("quarrendel-absent-helper", {}, cancel).is_cancelled())
      << "a cancel wins over the readiness check";
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RunHelper, CancelKillsRunningHelper_WithHangingStandIn) {
  StandInTools tools;
  const fs::path pid_file = tools.dir() / "pid";
  // The shell writes its own process id and then becomes sleep, which keeps that id. The file
  // therefore names the very process that must be gone after the cancel.
  tools.add("ffmpeg", "#!/bin/sh\necho $$ > \"" + pid_file.string() + "\"\nexec sleep 30\n");
  auto cancel = new_flag();
  // Waits until the pid file has content, so that the cancel meets a running helper and not the
  // check made before a start. After 500 rounds of 10 ms, about 5 seconds, the flag is raised
  // anyway, so a helper that never wrote its id cannot leave the test waiting.
  std::thread raiser([&] {
    for (int i = 0; i < 500 && test_support::read_file(pid_file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel->store(true, std::memory_order_release);
  });
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_helper("ffmpeg", {}, cancel);
  auto elapsed = std::chrono::steady_clock::now() - started;
  raiser.join();
  EXPECT_TRUE(outcome.is_cancelled());
  // Ten seconds leaves room for the raiser's longest wait of five and stays well below the sleep
  // of thirty, so a run that merely waited for the helper to end would fail here.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  const std::string pid_text = test_support::read_file(pid_file);
  ASSERT_FALSE(pid_text.empty());
  // The file holds the id and a line end, which is cut off first. A dead child keeps its entry
  // under /proc until its parent has waited for it, so a missing entry shows that the runner did
  // so.
  EXPECT_FALSE(fs::exists("/proc/" + pid_text.substr(0, pid_text.find('\n'))))
      << "the helper was reaped";
}

TEST(RunHelper, RealFfmpegRunsWithItsArgumentsAndWritesWhatTheyAsk) {
  TempSupportRoot support;
  ScopedEnv no_override("QUARRENDEL_TOOLS_DIR", std::nullopt);
  ScopedEnv no_force("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt);
  ScopedTempDir dir;
  // A name with a blank in it: it must arrive as one argument, unsplit.
  const fs::path out = dir.path() / "tone -a.wav";
  // The lavfi source makes the tone inside ffmpeg, so the test needs no input file.
  auto outcome = run_helper("ffmpeg",
                            {"-hide_banner", "-nostdin", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.25", "-ac",
                             "1", "-ar", "8000", "-c:a", "pcm_s16le", out.string()},
                            new_flag());
  ASSERT_TRUE(outcome.is_ok()) << outcome.message;
  const std::string bytes = test_support::read_file(out);
  // A WAV file starts with RIFF, four bytes of size and then WAVE at offset 8, so twelve bytes are
  // needed before the two names can be compared.
  ASSERT_GE(bytes.size(), 12u) << "ffmpeg wrote no WAV header";
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  // A quarter second of 8 kHz mono 16-bit samples, as the arguments asked.
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  // The chunk's name and its length take four bytes each, and both must be there before the loop
  // below reads offsets 4 to 7 from the name.
  ASSERT_GE(bytes.size(), data + 8);
  uint32_t length = 0;
  // The length is stored with its lowest byte first, so the bytes are taken from the last to the
  // first. Here they are A0 0F 00 00, which gives 0x0FA0, or 4000: 8000 samples a second for 0.25
  // seconds, two bytes each.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[data + 4 + i]);
  EXPECT_EQ(length, 2000u * 2u);
  // Comparing lists of names instead of a count makes a failure print which files were left over.
  EXPECT_EQ(std::vector<std::string>{}, [&] {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path() != out) left.push_back(entry.path().filename().string());
    return left;
  }()) << "only the asked-for file is written";
}

TEST(RunHelper, RealFfmpegFailureCarriesItsOwnWords) {
  TempSupportRoot support;
  ScopedEnv no_override("QUARRENDEL_TOOLS_DIR", std::nullopt);
  ScopedEnv no_force("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt);
  ScopedTempDir dir;
  const std::string missing = (dir.path() / "missing-input.mp4").string();
  // The null output format writes no file, so the failure reported here comes from the input.
  auto outcome = run_helper("ffmpeg", {"-hide_banner", "-i", missing, "-f", "null", "-"},
                            new_flag());
  EXPECT_TRUE(outcome.is_failed());
  EXPECT_NE(outcome.message.find("No such file or directory"), std::string::npos)
      << outcome.message;
  EXPECT_NE(outcome.message.back(), '\n');
}

// ---------------------------------------------------------------------------
// Whole jobs, run by the real core through the test driver `invoke`.

/// A short real tone made by Debian's ffmpeg.
fs::path make_tone(const fs::path& wav) {
  // The tone is made without run_helper, so the input of a job does not depend on the code under
  // test. A failure is reported with EXPECT and the path is returned all the same, because the
  // ASSERT macros can only be used in functions that return nothing.
  auto made = process::run_process_capture(process::ProcessRequest("ffmpeg")
                                               .arg("-hide_banner").arg("-nostdin").arg("-v").arg("error")
                                               .arg("-f").arg("lavfi").arg("-i").arg("sine=frequency=440:duration=1")
                                               .arg_path(wav));
  EXPECT_TRUE(made.ok() && made->code == 0) << (made.ok() ? made->stderr : made.error().message);
  return wav;
}

/// Runs `request` as a job in a core of its own and answers the payload of
/// its "job-complete", or none when the job did not end by itself (the bound
/// is far past what any of these jobs takes). With `open_files`, that core
/// may hold at most so many open descriptors.
std::optional<util::Json> run_job(const util::Json& request, std::optional<int> open_files = std::nullopt) {
  const std::string invoke = test_support::test_program("invoke").string();
  process::ProcessRequest call(invoke);
  if (open_files) {
    // The shell lowers its own descriptor limit and then becomes invoke, which inherits it. After
    // the -c text the first argument is $0 and the rest are "$@", so the program's path and the
    // JSON arrive unsplit and need no quoting of their own.
    call = process::ProcessRequest("/bin/sh");
    call.arg("-c").arg(util::format_text("ulimit -n {} && exec \"$0\" \"$@\"", *open_files)).arg(invoke);
  }
  // Added after the choice above so that these arguments follow whichever program was picked;
  // through the shell they are what "$@" passes on.
  call.arg("start_job").arg(util::to_compact_json(util::Json{{"request", request}}));
  auto ran = process::run_process_capture(call, std::chrono::minutes(5));
  EXPECT_TRUE(ran.ok()) << ran.error().message;
  if (!ran.ok() || ran->timed_out) return std::nullopt;
  // The driver prints one event a line. Parsing is told not to throw, so a line that is not JSON
  // gives a value that is no object and is passed over, as is an event of another name.
  for (const std::string_view line : util::split_lines(ran->stdout)) {
    const util::Json event = util::Json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "job-complete") return event["payload"];
  }
  ADD_FAILURE() << "no job-complete in: " << ran->stdout << ran->stderr;
  return std::nullopt;
}

// The result is placed beside the input with the suffix added, so tone.wav gives
// tone-converted.mp3, the name the job tests look for.
util::Json audio_convert_request(const fs::path& input) {
  return {{"tool_id", "audio_convert"}, {"inputs", {input.string()}}, {"urls", util::Json::array()},
          {"dry_run", false}, {"preset", "music_mp3"},
          {"options", {{"destination_mode", "in_place_suffix"}, {"destination_suffix", "-converted"}}}};
}

/// A support folder of the test's own, helpers found as the program finds
/// them for a user (no override folder, no forced bundle), and a real tone
/// in a folder of its own to convert.
struct ToneJob {
  TempSupportRoot support;
  ScopedEnv no_override{"QUARRENDEL_TOOLS_DIR", std::nullopt};
  ScopedEnv no_force{"QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt};
  ScopedTempDir work;
  // This must stay the last member, as making it writes into the work folder above and needs that
  // folder to exist.
  const fs::path input = make_tone(work.path() / "tone.wav");
};

TEST(RunHelperJob, AJobWhoseFfmpegLeavesADaemonEndsByItselfAndKeepsItsOutput_WithFfmpegStandInThatLeavesADaemon) {
  StandInTools tools;
  ScopedTempDir work;
  const fs::path input = make_tone(work.path() / "tone.wav");
  const auto ffmpeg = process::program_on_search_path("ffmpeg");
  ASSERT_TRUE(ffmpeg) << "Debian's ffmpeg is not installed";
  // Each call starts a daemon in a session of its own that holds both of
  // ffmpeg's output streams for good, then becomes the real ffmpeg.
  const std::string dir = tools.dir().string();
  // The read from the fifo blocks until the daemon has written its id, so the daemon is running
  // before ffmpeg starts. The outer $$ gives each call a fifo of its own; the one inside single
  // quotes is expanded by the inner shell and is the daemon's id, which sleep keeps after exec.
  // The ids are gathered in "left", one a line.
  tools.add("ffmpeg", "#!/bin/sh\n"
                      "ready=\"" + dir + "/ready.$$\"\n"
                      "mkfifo \"$ready\"\n"
                      "setsid sh -c 'echo $$ > \"$0\"; exec sleep infinity' \"$ready\" &\n"
                      "read daemon < \"$ready\"\n"
                      "echo \"$daemon\" >> \"" + dir + "/left\"\n"
                      "exec '" + ffmpeg->string() + "' \"$@\"\n");

  const std::optional<util::Json> complete = run_job(audio_convert_request(input));
  const std::vector<pid_t> daemons = child_test::pids_in(tools.dir() / "left");
  // Signal 0 delivers nothing and only tells whether the process exists. Survivors are noted and
  // then killed before the first assertion, because ASSERT_TRUE can leave the test early and these
  // daemons would otherwise sleep on without end.
  std::vector<pid_t> outlived;
  for (pid_t pid : daemons)
    if (::kill(pid, 0) == 0) outlived.push_back(pid);
  for (pid_t pid : outlived) ::kill(pid, SIGKILL);
  ASSERT_TRUE(complete) << "the job did not end when ffmpeg did";
  EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
  EXPECT_EQ((*complete)["result"]["file_names"], util::Json::parse(R"(["tone-converted.mp3"])"));
  auto probed = process::run_process_capture(process::ProcessRequest("ffprobe")
                                                 .arg("-v").arg("error").arg("-show_entries").arg("stream=codec_name")
                                                 .arg("-of").arg("csv=p=0").arg_path(work.path() / "tone-converted.mp3"));
  ASSERT_TRUE(probed.ok());
  EXPECT_EQ(probed->stdout, "mp3\n") << "the converted file is kept whole";
  // With no daemon started, the list of survivors would be empty as well and the next check would
  // prove nothing.
  EXPECT_FALSE(daemons.empty()) << "ffmpeg was not run through the stand-in";
  EXPECT_EQ(outlived, std::vector<pid_t>{}) << "daemons outlived the job";
}

// A helper that cannot be started at all is named as such by every tool,
// media and PDF alike, with the system's reason: the user's file is not
// blamed.
TEST(RunHelperJob, AHelperThatCannotBeStartedIsNamedAsSuchByMediaAndPdfTools_WithUnstartableStandIns) {
  ScopedTempDir work;
  const fs::path tone = make_tone(work.path() / "tone.wav");
  const fs::path pdf = work.path() / "page.pdf";
  // Ghostscript puts out one empty page, which gives the split a real PDF to begin with.
  ASSERT_TRUE(process::run_process_capture(process::ProcessRequest("gs")
                                               .arg("-q").arg("-dBATCH").arg("-dNOPAUSE").arg("-sDEVICE=pdfwrite")
                                               .arg("-o").arg_path(pdf).arg("-c").arg("showpage"))
                  .ok());
  enum class Cannot { execute, find_its_interpreter, open_files };
  struct Row {
    const char* tool;
    // Null when the row leaves open which helper the tool meets first. The reason must then only
    // begin like a helper's sentence, with the name unchecked.
    const char* helper;
    Cannot cannot;
    std::string reason;
    const char* why;
    /// What comes before the helper's sentence: a check of the input that could not run.
    std::string lead = "";
  };
  // For a script whose interpreter is missing the system answers ENOENT although the script itself
  // exists, so the sentence speaks of a program the helper needs and not of the helper.
  const std::string missing =
      "a program it needs to start is missing (" + util::system_error_text(ENOENT) + ")";
  const Row rows[] = {
      {"audio_convert", "ffmpeg", Cannot::execute, util::system_error_text(EACCES), "a media tool; no execute bit"},
      {"audio_convert", "ffmpeg", Cannot::find_its_interpreter, missing, "a media tool; \"#!/nonexistent\""},
      // The input is checked before its encode, so ffprobe is the first helper.
      {"audio_convert", "ffprobe", Cannot::open_files, util::system_error_text(EMFILE),
       "a media tool in a core out of descriptors",
       "The file could not be checked because ffprobe could not run, so nothing made from it was kept. "},
      {"pdf_split", "qpdf", Cannot::execute, util::system_error_text(EACCES), "a PDF tool; no execute bit"},
      {"pdf_split", "qpdf", Cannot::find_its_interpreter, missing, "a PDF tool; \"#!/nonexistent\""},
      {"pdf_split", nullptr, Cannot::open_files, util::system_error_text(EMFILE),
       "a PDF tool in a core out of descriptors"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Only the helper the row names is replaced. In the open_files rows the folder stays empty,
    // and the core's descriptor limit is what keeps the helper from starting.
    StandInTools tools;
    if (row.cannot == Cannot::execute) tools.add(row.helper, "#!/bin/sh\nexit 0\n", 0644);
    if (row.cannot == Cannot::find_its_interpreter) tools.add(row.helper, "#!/nonexistent\n", 0755);
    const bool media = std::string_view(row.tool) == "audio_convert";
    // The conversion writes beside its input, while the split gets a folder of its own, so what
    // each might leave behind can be looked for separately at the end.
    const util::Json request =
        media ? audio_convert_request(tone)
              : util::Json{{"tool_id", "pdf_split"}, {"inputs", {pdf.string()}}, {"urls", util::Json::array()},
                           {"dry_run", false}, {"output_dir", (work.path() / "pages").string()},
                           {"options", util::Json::object()}};
    // Too few for any helper's pipes, enough for the core to come up and run the job.
    const std::optional<util::Json> complete =
        run_job(request, row.cannot == Cannot::open_files ? std::optional<int>(8) : std::nullopt);
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
    const util::Json& reasons = (*complete)["result"]["skipped_reasons"];
    ASSERT_EQ(reasons.size(), 1u) << complete->dump();
    const std::string reason = reasons[0].get<std::string>();
    // Out of descriptors, the first helper the tool starts is the one named.
    const std::string named = row.lead + (row.helper ? std::string("Helper '") + row.helper + "'" : std::string("Helper '"));
    EXPECT_TRUE(reason.starts_with(named)) << reason;
    // The beginning and the end are checked apart, since the helper's name between them is not
    // fixed in every row.
    EXPECT_TRUE(reason.ends_with("' could not be started: " + row.reason + ".")) << reason;
    EXPECT_FALSE(fs::exists(work.path() / "tone-converted.mp3"));
    // The split may have made its folder before the helper failed. Either way it must hold no
    // pages, neither from this row nor from an earlier one, as the rows share the folder.
    EXPECT_TRUE(!fs::exists(work.path() / "pages") || fs::is_empty(work.path() / "pages"));
  }
}

// An ffprobe that answers and then prints on without a line end, far past
// any answer: the runner holds no more than its bounds, and what it kept is
// no answer (read as whole, its start would pass for ffprobe's facts), so
// the job ends with a sentence instead of a file nothing checked.
TEST(RunHelperJob, AJobWhoseFfprobeFloodsItsAnswerEndsWithASentenceAndHoldsLittle_WithFfprobeStandInThatFloodsIt) {
  StandInTools tools;
  ScopedTempDir work;
  const fs::path input = make_tone(work.path() / "tone.wav");
  constexpr std::size_t kFlood = 64'000'000;
  // The script first runs the real ffprobe by its full path, so it cannot call itself, and ends
  // with that program's status if it fails. Otherwise it adds 64,000,000 blanks with no line end,
  // so the answer starts out valid and never finishes its last line.
  tools.add("ffprobe", util::format_text("#!/bin/sh\n/usr/bin/ffprobe \"$@\" || exit\n"
                                         "head -c {} /dev/zero | tr '\\0' ' '\n",
                                         static_cast<unsigned long long>(kFlood)));
  const fs::path held = work.path() / "held";
  // The variable passes to the driver that run_job starts, and the driver writes into this file
  // how much output was held.
  ScopedEnv report("INVOKE_OUTPUT_HELD_FILE", held.string());

  const std::optional<util::Json> complete = run_job(audio_convert_request(input));
  const auto most = util::parse_u64(util::trim(test_support::read_file(held)));
  ASSERT_TRUE(most) << "the driver did not say what the runner held";
  // The bound is built from the runner's own constants, one head, two tails and one line, plus 256
  // bytes to spare, so it moves along when those constants change.
  EXPECT_LE(*most, process::kKeptHeadBytes + 2 * process::kKeptTailBytes + process::kKeptLineBytes + 256)
      << "of a flood of " << kFlood << " bytes";
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["state"], "failed") << complete->dump();
  const util::Json& reasons = (*complete)["result"]["skipped_reasons"];
  ASSERT_EQ(reasons.size(), 1u) << complete->dump();
  EXPECT_NE(reasons[0].get<std::string>().find("ffprobe's answer was too long to read."), std::string::npos)
      << reasons[0];
  EXPECT_FALSE(fs::exists(work.path() / "tone-converted.mp3"));
}

TEST(RunHelperJob, AJobFindsItsHelpersWithoutStartingAnything_WithLoggingWhichAndShStandIns) {
  ToneJob job;
  // Each logs its start, then does what the real one does.
  ScopedTempDir logging;
  // Each script ends by becoming the real program under /bin, given by its full path. The changed
  // search path therefore cannot lead it back to itself, and whoever called it still gets a true
  // answer.
  for (const char* name : {"which", "sh"}) {
    const fs::path path = logging.path() / name;
    test_support::write_file(path, std::string("#!/bin/sh\necho \"") + name + " $*\" >> \"" +
                                       (logging.path() / "log").string() + "\"\nexec /bin/" + name + " \"$@\"\n");
    ::chmod(path.c_str(), 0755);
  }
  // The logging folder is put in front, so a bare "which" or "sh" meets these scripts first. The
  // rest of the path is kept because the job must still find ffmpeg and ffprobe there.
  const std::string path = util::env_raw("PATH").value_or("/usr/bin:/bin");
  ScopedEnv first("PATH", logging.path().string() + ":" + path);

  const std::optional<util::Json> complete = run_job(audio_convert_request(job.input));
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["state"], "finished") << complete->dump();
  EXPECT_EQ((*complete)["result"]["file_names"], util::Json::parse(R"(["tone-converted.mp3"])"));
  // The log comes into being at the first start, so here the expected case is a file that does not
  // exist, which reads as empty text.
  EXPECT_EQ(test_support::read_file(logging.path() / "log"), "") << "a helper was looked for by starting a program";
}

// One program runs job after job, as the window does. A helper set up after
// a job that missed it is found by the next job, and one taken away is said
// to be not ready by the next, never started from where it was.
TEST(RunHelperJob, TheNextJobMeetsTheHelpersAsSetUpOrRemovedSinceTheLastOne) {
  // Built before the search path is narrowed below, since making the tone needs ffmpeg from the
  // usual path.
  ToneJob job;
  const fs::path output = job.work.path() / "tone-converted.mp3";
  // The search path holds one folder, where set-up puts Debian's helpers.
  ScopedTempDir installed;
  ScopedEnv path("PATH", installed.path().string());
  const auto set_up = [&] {
    for (const char* name : {"ffmpeg", "ffprobe"}) fs::create_symlink(fs::path("/usr/bin") / name, installed.path() / name);
  };
  const auto take_away = [&] {
    for (const char* name : {"ffmpeg", "ffprobe"}) fs::remove(installed.path() / name);
  };

  test_support::RecordingEventSink events;
  // The jobs run inside the test's own process, so the helpers change under a program that goes on
  // running. The fresh core that run_job starts for each job could not show what is remembered
  // from one job to the next.
  job_manager::JobManagerState jobs(tools::run::execute_run);
  job_manager::StartJobRequest request;
  request.tool_id = "audio_convert";
  request.inputs = {job.input.string()};
  request.preset = "music_mp3";
  request.options = {{"destination_mode", "in_place_suffix"}, {"destination_suffix", "-converted"}};
  // Counts the jobs started so far. The sink keeps the events of earlier jobs, so the third job
  // must wait for the third job-complete: waiting for one would return at once with the first
  // job's payload.
  std::size_t ran = 0;
  const auto run_one = [&]() -> util::Json {
    const auto started = job_manager::start_job(jobs, events, request);
    // A refused start or a missing event is answered as an object too, so the checks below fail
    // with its words in their output.
    if (!started.ok()) return util::Json{{"refused", started.error().message}};
    ++ran;
    if (!events.wait_for("job-complete", ran)) return util::Json{{"refused", "no job-complete"}};
    return events.payloads("job-complete").back();
  };
  // The input is checked before its encode: ffprobe is the first helper the job meets.
  const auto said_not_ready = [](const util::Json& complete) {
    const util::Json& reasons = complete["result"]["skipped_reasons"];
    return complete["state"] == "failed" && reasons.size() == 1 &&
           reasons[0].get<std::string>().find("Helper 'ffprobe' is not ready. Run setup from Settings first.") !=
               std::string::npos;
  };

  const util::Json before = run_one();
  EXPECT_TRUE(said_not_ready(before)) << before.dump();
  EXPECT_FALSE(fs::exists(output));

  set_up();
  const util::Json after_set_up = run_one();
  EXPECT_EQ(after_set_up["state"], "finished") << after_set_up.dump();
  EXPECT_EQ(after_set_up["result"]["file_names"], util::Json::parse(R"(["tone-converted.mp3"])"));
  EXPECT_TRUE(fs::exists(output));

  // The second job's file is removed so that it cannot pass for something the third one made.
  fs::remove(output);
  take_away();
  const util::Json after_removal = run_one();
  EXPECT_TRUE(said_not_ready(after_removal)) << after_removal.dump();
  EXPECT_FALSE(fs::exists(output));
}

TEST(RunHelperJob, AJobWhoseHelperTheSystemCannotStartSaysWhy) {
  ToneJob job;
  // The limited child runs as a user of its own.
  ::chmod(job.work.path().c_str(), 0777);
  ::chmod(job.support.path().c_str(), 0777);
  // The whole job runs in the limited child. It calls execute_run directly, as starting the driver
  // would itself take a process that the limit of 0 does not allow.
  const auto answer = child_test::run_with_thread_limit(0, [&] {
    tools::run::RunRequest request;
    request.tool_id = "audio_convert";
    request.inputs = {job.input};
    request.preset = "music_mp3";
    const tools::run::RunResult result = tools::run::execute_run(request, tools::run::detached_context());
    // Only text comes back from the child, so the result is flattened: "ok" or "failed" on the
    // first line, then each reason on its own line.
    std::string reasons;
    for (const std::string& reason : result.skipped_reasons) reasons += reason + "\n";
    return std::string(result.ok ? "ok\n" : "failed\n") + reasons;
  });
  ASSERT_TRUE(answer) << "the limited child did not end normally";
  if (*answer == child_test::kNoThreadLimit) GTEST_SKIP() << "a process limit needs root here";
  EXPECT_TRUE(answer->starts_with("failed\n")) << *answer;
  // The input's check is the first helper call.
  EXPECT_NE(answer->find("Helper 'ffprobe' could not be started. The system refused to start another process"),
            std::string::npos)
      << *answer;
  EXPECT_FALSE(fs::exists(job.work.path() / "tone-converted.mp3"));
}

}  // namespace
