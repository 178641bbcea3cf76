// PDF lock and unlock on Debian's real qpdf, on PDFs made here at test time.
// Stand-in scripts appear only to log qpdf's arguments or make it sleep, and
// they always exec the real qpdf.

#include "tools/pdf/pdf_password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "file_state.h"
#include "job_request_fixtures.h"
#include "ordinary_user.h"
#include "jobs/job_manager.h"
#include "jobs/job_records.h"
#include "programs/invoke_driver.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "tools/runtime/batch/request_builders.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/json.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using pdf_tool_fixtures::is_sound_pdf;
using pdf_tool_fixtures::json_of;
using pdf_tool_fixtures::page_count;
using pdf_tool_fixtures::Recorder;
using pdf_tool_fixtures::StandIns;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using tools::pdf_password::PasswordDestinationMode;
using tools::pdf_password::PasswordMode;
using tools::pdf_password::PdfPasswordRequest;
using tools::run::RunResult;

// Two blanks at each end and two inside. Trimming the ends would give a different password, so
// tests can tell whether the exact bytes reached the file.
constexpr const char* kPassword = "  two words  ";
// Expected word for word as both the message and the summary of a cancelled run.
constexpr const char* kStopped = "You stopped this task before it finished.";

// Source PDFs that differ only in how they are protected. They are built once and copied by each
// test, so a test can compare results across them knowing that the pages are the same.
struct Fixtures {
  ScopedTempDir dir;
  fs::path plain;   // two pages, no password
  fs::path locked;  // `plain` locked with kPassword
  fs::path other;   // `plain` locked with another password
  // `plain` with kPassword as its owner password only: it opens for anyone,
  // but forbids printing and copying.
  fs::path owner_only;

  // `plain` comes first because the three protected files are made from it.
  Fixtures() {
    plain = pdf_tool_fixtures::make_pages_pdf(dir.path() / "plain.pdf", 2);
    locked = dir.path() / "locked.pdf";
    other = dir.path() / "other.pdf";
    // The same word is given as user and owner password, with a 256-bit key, so the file cannot be
    // opened without it. The program is called by the plain name "qpdf", as the tests also do for
    // their own setup.
    pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg(kPassword).arg(kPassword).arg("256")
                             .arg("--").arg(plain.string()).arg(locked.string()));
    pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("else").arg("else").arg("256")
                             .arg("--").arg(plain.string()).arg(other.string()));
    owner_only = dir.path() / "owner-only.pdf";
    // An empty user password lets anyone open the file, while the owner password guards the
    // restrictions. That makes a file which is encrypted and yet opens without a password, a case
    // that a simple "does it open?" test would mistake for an unprotected one.
    pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("").arg(kPassword).arg("256")
                             .arg("--print=none").arg("--extract=n").arg("--").arg(plain.string())
                             .arg(owner_only.string()));
  }
};

// Built at the first call and kept until the program ends. The tables below store pointers to its
// members, which stay valid because the object never moves.
const Fixtures& fixtures() {
  static Fixtures made;
  return made;
}

class PdfPasswordTest : public ::testing::Test {
 protected:
  // Runs before the first test object exists, so the fixtures are made before TMPDIR is redirected
  // by the member below and before a test can install a qpdf script.
  static void SetUpTestSuite() { fixtures(); }

  // A fresh environment for each test. Its support and config folders are handed to the ordinary
  // user when a job runs as that user, and the support folder is searched for the password after a
  // crash.
  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;
  // TMPDIR points here, where anything a run left in it shows.
  ScopedTempDir temp_;
  // Declared after temp_ because its initialiser reads temp_'s path. Members are destroyed in
  // reverse order, so this one also goes before the folder it points to.
  ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};

  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  // Copies a fixture below the work folder with an exact mode and a fixed time. Tests that compare
  // the file before and after then start from known metadata, and not from the moment of copying.
  fs::path put(const fs::path& fixture, const std::string& relative, mode_t mode = 0644) {
    const fs::path path = test_support::copy_to(fixture, at(relative));
    ::chmod(path.c_str(), mode);
    // The two entries are the access and the modification time, both one billion seconds after the
    // epoch. One test later compares the modification time with this very number, so the two must
    // change together.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // Leaves the output mode at its default, so a request works in place unless the test sets a
  // folder. The marker follows the mode, "unlocked" or "locked", and shows up in names such as
  // a-unlocked-... when a name is taken.
  static PdfPasswordRequest request_for(std::vector<fs::path> inputs, PasswordMode mode,
                                        std::string password = kPassword) {
    PdfPasswordRequest request;
    request.inputs = std::move(inputs);
    request.mode = mode;
    request.password = std::move(password);
    request.unique_substring = mode == PasswordMode::unlock ? "unlocked" : "locked";
    return request;
  }

  /// The request of a job as the page sends it: `mode` ("protect" or
  /// "unlock"), in place, or into `folder` when one is given.
  static util::Json job_for(const std::vector<fs::path>& inputs, const std::string& mode, const std::string& password,
                            const std::optional<fs::path>& folder = std::nullopt) {
    util::Json names = util::Json::array();
    for (const fs::path& input : inputs) names.push_back(input.string());
    util::Json job = {{"tool_id", "pdf_password"}, {"inputs", names},          {"urls", util::Json::array()},
                      {"dry_run", false},          {"password", password},    {"options", {{"mode", mode}}}};
    // The folder is given both as output_dir and among the options. Without one, none of the three
    // fields is present, and the job works in place.
    if (folder) {
      job["output_dir"] = folder->string();
      job["options"]["destination_mode"] = "output_directory";
      job["options"]["destination_folder"] = folder->string();
    }
    return job;
  }

  /// `job` through the invoke driver as the ordinary user, who owns the
  /// program's own places (support folder, settings, temporary folder) and
  /// can reach the work folder; its "job-complete" payload.
  std::optional<util::Json> run_as_user(const util::Json& job) {
    // The test owns these folders to begin with. They have to be given away before the driver
    // starts as the other user, because that process writes its settings, records and temporary
    // files there.
    for (const fs::path& place : {helpers_.support.path(), helpers_.config.path(), temp_.path()}) {
      ordinary_user::give(place);
    }
    // Opens the work folder for reading only. Tests that need the user to write somewhere below it
    // prepare that folder themselves, with users_folder or with a give of their own.
    ordinary_user::open_to_reading(work_.path());
    return invoke_driver::run_job(job, std::chrono::seconds(900), invoke_driver::As::ordinary_user);
  }

  /// A folder of the work folder that the ordinary user owns.
  fs::path users_folder(const std::string& relative) const {
    // Created first and given away second, because only an existing folder can change hands. The
    // caller gets the full path back.
    const fs::path folder = at(relative);
    fs::create_directories(folder);
    ordinary_user::give(folder);
    return folder;
  }

  // Looks in the two places a run can leave something: job folders anywhere below the work folder,
  // and argument folders directly in the temporary folder. It is called after failures and cancels
  // as well as after successes.
  void expect_no_leftovers() const {
    for (const std::string& file : tree(work_.path())) {
      EXPECT_EQ(file.find("-quarrendel-"), std::string::npos) << file;
    }
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".quarrendel-qpdf-"))
          << "an argument folder was left: " << entry.path();
    }
  }
};

// Keeps the set-user, set-group and sticky bits besides the nine permission bits, so comparing
// with 0640 also proves that none of those three is set. The struct starts zeroed, so a file that
// cannot be read gives 0, which differs from the modes expected here.
mode_t bits_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

/// A PDF whose page tree holds itself: qpdf counts its pages and encrypts
/// it, and its check finds the loop.
void write_page_tree_loop_pdf(const fs::path& path) {
  // The objects are numbered from 1 by their place in the list. Number 2, the page tree, names
  // itself among its own children, which is the loop; number 3 is the one real page, although
  // Count claims two.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
  };
  pdf_fixtures::write_pdf(path, objects);
}

// ---------------------------------------------------------------------------
// Option words and the plan

TEST(PdfPasswordWords, ModeAndDestinationWords) {
  // Each text goes through both parsers, so a row states both answers, even where the word means
  // something to only one of them.
  struct Row {
    const char* text;
    PasswordMode mode;
    PasswordDestinationMode destination;
  };
  // Words match whole and in any case. A leading blank (" unlock"), an empty text or an unknown
  // word such as "remove" falls back to locking and to working in place.
  const Row rows[] = {
      {"Unlock", PasswordMode::unlock, PasswordDestinationMode::in_place},
      {"DECRYPT", PasswordMode::unlock, PasswordDestinationMode::in_place},
      {"remove", PasswordMode::lock, PasswordDestinationMode::in_place},
      {"", PasswordMode::lock, PasswordDestinationMode::in_place},
      {" unlock", PasswordMode::lock, PasswordDestinationMode::in_place},
      {"Directory", PasswordMode::lock, PasswordDestinationMode::output_directory},
      {"OUTPUT_DIRECTORY", PasswordMode::lock, PasswordDestinationMode::output_directory},
      {"new_folder", PasswordMode::lock, PasswordDestinationMode::in_place},
      {"in_place_suffix", PasswordMode::lock, PasswordDestinationMode::in_place},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(tools::pdf_password::parse_password_action(row.text), row.mode);
    EXPECT_EQ(tools::pdf_password::parse_password_output_mode(row.text), row.destination);
  }
}

TEST(PdfPasswordWords, RedactionReplacesEveryOccurrence) {
  using tools::pdf_password::redact_password;
  // Both occurrences are replaced, not just the first one.
  EXPECT_EQ(redact_password("bad pw and pw again", "pw"), "bad [password] and [password] again");
  // An empty password leaves the text alone; an empty search text would otherwise match at each
  // position.
  EXPECT_EQ(redact_password("nothing here", ""), "nothing here");
  // The word inside the brackets is replaced once, giving "[" + "[password]" + "]". The inserted
  // text contains the password itself and is not searched again, or the replacement would never
  // end.
  EXPECT_EQ(redact_password("[password]", "password"), "[[password]]");
}

TEST(PdfPasswordWords, TheRequestBuilderRefusesBlankAndMultiLinePasswordsAndKeepsSpaces) {
  struct Row {
    std::optional<std::string> password;
    std::string expected;  // empty: accepted
  };
  // The limit counts bytes, not letters: 125 plain letters and one two-byte letter are 126
  // characters but 127 bytes, and are accepted, while 128 bytes are refused. The NUL row needs the
  // explicit length 3, because a plain literal would end at the zero byte.
  const Row rows[] = {
      {std::nullopt, "Enter a password to continue."},
      {std::string(" \t "), "Enter a password to continue."},
      {std::string("two\nlines"), "Passwords cannot contain line breaks."},
      {std::string("carriage\rreturn"), "Passwords cannot contain line breaks."},
      {std::string("a\0b", 3), "Passwords cannot contain a NUL character."},
      {std::string(128, 'a'), "Passwords can be at most 127 bytes long."},
      {std::string(125, 'x') + "\xC3\xA9", ""},  // 127 bytes
      {std::string(kPassword), ""},
  };
  for (const Row& row : rows) {
    // Traces the length only, so that the password text itself is not printed with a failure.
    SCOPED_TRACE(row.password ? row.password->size() : 0);
    tools::run::RunRequest request;
    request.tool_id = "pdf_password";
    // A path that does not exist is enough here, because the builder turns options and password
    // into a request without needing the file.
    request.inputs = {"/nowhere/a.pdf"};
    request.password = row.password;
    auto built = tools::pdf_password::to_pdf_password_request(request);
    if (row.expected.empty()) {
      ASSERT_TRUE(built.ok()) << built.error().message;
      EXPECT_EQ(built->password, *row.password) << "the password is kept exactly, spaces and all";
      // No mode and no marker were given, so this is the marker of the default mode, locking.
      EXPECT_EQ(built->unique_substring, "locked");
    } else {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().message, row.expected);
    }
  }
}

TEST_F(PdfPasswordTest, PlanOutputsAndRefusals) {
  // The files hold a single letter, so the plan can only be going by names and folders; whether a
  // file really is a PDF comes out in the run.
  for (const char* name : {"pick/b.pdf", "pick/sub/a.PDF", "pick/notes.txt", "single/report.PDF", "notes.txt",
                           "out/report.PDF"})
    test_support::write_file(at(name), "x");
  fs::create_directories(at("empty"));
  // A row with a refusal expects an error. A row with neither outputs nor a refusal expects one
  // renamed output, whose exact name cannot be written down beforehand.
  struct Row {
    std::vector<std::string> inputs;
    PasswordDestinationMode mode;
    std::optional<std::string> folder;
    std::string marker;
    bool renaming;
    std::vector<std::string> outputs;  // relative to the work folder
    std::string refusal;               // "{work}" stands for the work folder
    const char* why;
  };
  const Row rows[] = {
      {{"single/report.PDF", "pick"}, PasswordDestinationMode::in_place, std::nullopt, "locked", true,
       {"pick/b.pdf", "pick/sub/a.PDF", "single/report.PDF"}, "", "in place the outputs are the inputs, sorted"},
      {{"pick", "single/report.PDF"}, PasswordDestinationMode::output_directory, "out", "locked", false,
       {"out/b.pdf", "out/sub/a.PDF", "out/report.PDF"}, "", "a folder keeps its layout below the output folder"},
      {{"single/report.PDF"}, PasswordDestinationMode::output_directory, "out", "   ", true, {}, "",
       "a taken name gets the default marker when the marker is blank"},
      {{"notes.txt"}, PasswordDestinationMode::in_place, std::nullopt, "locked", true, {},
       "Input file '{work}/notes.txt' is not a PDF.", "a picked file that is not a PDF"},
      {{"empty"}, PasswordDestinationMode::in_place, std::nullopt, "locked", true, {},
       "No PDF files were found under '{work}/empty'.", "one picked folder without PDFs"},
      {{"empty", "empty"}, PasswordDestinationMode::in_place, std::nullopt, "locked", true, {},
       "No PDF files were found in the selected items.", "two inputs without PDFs"},
      {{"single/report.PDF"}, PasswordDestinationMode::output_directory, std::nullopt, "locked", true, {},
       "Choose a folder for the protected or unlocked copies.", "no output folder"},
      {{"single/report.PDF"}, PasswordDestinationMode::output_directory, "single", "locked", true, {},
       "Output path '{work}/single/report.PDF' would overwrite the input.", "the file's own folder"},
      {{"single/report.PDF"}, PasswordDestinationMode::output_directory, "out", "../up", true, {},
       "The name marker cannot contain \"/\".", "a marker that climbs out of its folder"},
  };
  const std::string work = work_.path().string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (const auto& input : row.inputs) inputs.push_back(at(input));
    PdfPasswordRequest request = request_for(inputs, PasswordMode::lock);
    request.output_mode = row.mode;
    request.unique_substring = row.marker;
    request.add_conflict_timestamp = row.renaming;
    if (row.folder) request.output_directory = at(*row.folder);
    // The listing is taken before and after planning, so a folder or file created on the way to an
    // answer would show, in refused rows too.
    const auto before = tree(work_.path());
    auto plan = tools::pdf_password::build_pdf_password_plan(request);
    EXPECT_EQ(tree(work_.path()), before) << "planning wrote something";
    if (!row.refusal.empty()) {
      ASSERT_FALSE(plan.ok());
      std::string expected = row.refusal;
      // Puts the real work folder in place of the 6 characters "{work}", since that path differs
      // from run to run.
      if (const auto w = expected.find("{work}"); w != std::string::npos) expected.replace(w, 6, work);
      EXPECT_EQ(plan.error().message, expected);
      continue;
    }
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    // out/report.PDF exists and renaming is on, so the output gets the marker "locked" in place of
    // the blank one. What follows the marker varies, so only the beginning is compared.
    if (row.outputs.empty()) {
      ASSERT_EQ(plan->outputs.size(), 1u);
      EXPECT_TRUE(plan->outputs[0].filename().string().starts_with("report-locked-")) << plan->outputs[0];
      continue;
    }
    std::vector<std::string> outputs;
    // Made relative to the work folder so that the expected lists can be written as constants. The
    // order is compared as well, which fixes the sorting.
    for (const auto& output : plan->outputs) outputs.push_back(fs::relative(output, work_.path()).string());
    EXPECT_EQ(outputs, row.outputs);
    EXPECT_EQ(plan->planned_count, row.outputs.size());
    EXPECT_EQ(plan->summary, "Lock " + std::to_string(row.outputs.size()) + " PDF input(s).");
  }
}

// The page sends the folder field as typed, empty before one is chosen: that
// is no folder, never the program's working folder.
TEST_F(PdfPasswordTest, AnEmptyFolderTextIntoAFolderAsksForAFolderAndWritesNothingWhereTheProgramRuns) {
  const fs::path input = put(fixtures().plain, "in/report.pdf");
  const fs::path cwd = at("cwd");
  fs::create_directories(cwd);
  const util::Json job = {{"tool_id", "pdf_password"},
                          {"inputs", {input.string()}},
                          {"urls", util::Json::array()},
                          {"dry_run", false},
                          {"password", kPassword},
                          {"options", {{"mode", "protect"}, {"destination_mode", "output_directory"},
                                       {"destination_folder", ""}}}};
  // The driver runs with `cwd` as its working folder. If the empty text were taken as a relative
  // path, the copy would land there, and the check that the folder is empty would fail.
  const invoke_driver::Printed printed = invoke_driver::run("start_job", {{"request", job}}, cwd);
  ASSERT_TRUE(printed.completed.has_value()) << printed.text;
  EXPECT_EQ(printed.completed->value("state", ""), "failed") << printed.text;
  EXPECT_EQ(printed.completed->value("message", ""), "Choose a folder for the protected or unlocked copies.");
  EXPECT_TRUE(fs::is_empty(cwd)) << "nothing is written where the program runs";
}

TEST_F(PdfPasswordTest, ADryRunAnswersThePlanSummaryAndWritesNothing) {
  put(fixtures().plain, "d/a.pdf");
  put(fixtures().plain, "d/b.pdf");
  tools::run::RunRequest request;
  request.tool_id = "pdf_password";
  request.inputs = {at("d")};
  request.password = kPassword;
  // The files have no password, so unlocking would skip both in a real run. The dry run still
  // answers with the count of the plan, 2, because it stops before looking into them.
  request.options = {{"mode", "Unlock"}};
  Recorder recorder;
  tools::run::RunContext context = recorder.context();
  // Set on the context, not on the request; execute_run is called the same way for a dry run and
  // for a real one.
  context.dry_run = true;
  const auto before = tree(work_.path());
  const RunResult result = tools::run::execute_run(request, context);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.summary, "Unlock 2 PDF input(s).");
  EXPECT_EQ(tree(work_.path()), before);
}

// ---------------------------------------------------------------------------
// Real qpdf runs

TEST_F(PdfPasswordTest, LockThenUnlockInPlaceKeepsThePasswordExactlyAndLeavesNothingBehind) {
  // The percent sign would change the messages if the name were ever used as a format text, and
  // the progress lines below spell it out. Mode 0640 differs from what a new file usually gets, so
  // keeping it shows.
  const fs::path input = put(fixtures().plain, "docs/50%discount.pdf", 0640);
  Recorder recorder;
  const RunResult locked =
      tools::pdf_password::run_pdf_password(request_for({input}, PasswordMode::lock), recorder.context());
  ASSERT_TRUE(locked.ok) << locked.message;
  EXPECT_EQ(locked.message, "PDF locking finished.");
  EXPECT_EQ(locked.summary, "Lock 1 PDF input(s).");
  EXPECT_EQ(locked.file_names, std::vector<std::string>{"50%discount.pdf"});
  EXPECT_EQ(locked.output_count, 1);
  EXPECT_EQ(locked.output_path, input.string());
  EXPECT_EQ(locked.output_root, at("docs").string());
  // page_count answers -1 when the file cannot be opened with what it is given. Taken together,
  // the three calls show that no password and the trimmed one both fail, and that only the exact
  // text opens it.
  EXPECT_EQ(page_count(input), -1) << "opens without a password";
  EXPECT_EQ(page_count(input, "two words"), -1) << "opens with the trimmed password";
  EXPECT_EQ(page_count(input, kPassword), 2);
  EXPECT_EQ(locked.bytes_after, static_cast<int64_t>(fs::file_size(input))) << "the bytes written";
  EXPECT_EQ(locked.bytes_before, 0) << "a lock says nothing was saved";
  EXPECT_TRUE(is_sound_pdf(input, kPassword));
  EXPECT_EQ(bits_of(input), 0640u) << "the locked file keeps the original's permission bits";
  expect_no_leftovers();

  std::vector<std::string> lines;
  for (const auto& report : recorder.reports()) lines.push_back(pdf_tool_fixtures::line_of(report));
  // The work on files fills the range from 0.05 to 0.95. With a single file the bar stays at 0.05
  // while it is being done and then jumps to 0.95.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "'Getting your document task ready.' 0.0500 done=0 of=1",
                       "'Protecting 50%discount.pdf\xE2\x80\xA6' 0.0500 done=0 of=1 file=50%discount.pdf",
                       "'Finished 50%discount.pdf.' 0.9500 done=1 of=1 file=50%discount.pdf",
                   }));

  // Works on the file that was just locked, so the second half proves that the lock can be undone
  // with the same password, and that the permission bits survive two replacements.
  const RunResult unlocked =
      tools::pdf_password::run_pdf_password(request_for({input}, PasswordMode::unlock), Recorder().context());
  ASSERT_TRUE(unlocked.ok) << unlocked.message;
  EXPECT_EQ(unlocked.message, "PDF unlocking finished.");
  EXPECT_EQ(page_count(input), 2);
  EXPECT_TRUE(is_sound_pdf(input));
  EXPECT_EQ(bits_of(input), 0640u);
  expect_no_leftovers();
}

TEST_F(PdfPasswordTest, IntoAFolderTheInputsStayAndATakenNameGetsTheMarker) {
  const fs::path first = put(fixtures().locked, "in/a.pdf");
  // One private input among the two, in a subfolder, so the copy's mode and the kept layout are
  // tested on the same file.
  const fs::path second = put(fixtures().locked, "in/deep/b.pdf", 0600);
  const FileState first_before = file_state(first);
  const FileState second_before = file_state(second);
  test_support::write_file(at("out/a.pdf"), "an earlier copy");

  PdfPasswordRequest request = request_for({at("in")}, PasswordMode::unlock);
  request.output_mode = PasswordDestinationMode::output_directory;
  // The trailing slash is deliberate input: the result must name the folder without it, as the
  // check on output_root shows.
  request.output_directory = at("out/");
  const RunResult result = tools::pdf_password::run_pdf_password(request, Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.file_names.size(), 2u);
  // out/a.pdf was taken, so the first copy is renamed with the unlocking marker, while deep/b.pdf
  // had a free name and keeps it.
  EXPECT_TRUE(result.file_names[0].starts_with("a-unlocked-")) << result.file_names[0];
  EXPECT_EQ(result.file_names[1], "b.pdf");
  EXPECT_EQ(result.output_root, at("out").string());
  EXPECT_EQ(test_support::read_file(at("out/a.pdf")), "an earlier copy");
  EXPECT_EQ(page_count(at("out") / result.file_names[0]), 2);
  EXPECT_EQ(page_count(at("out/deep/b.pdf")), 2);
  // Neither the group nor others may have any access, as with the 0600 input it was made from.
  EXPECT_EQ(bits_of(at("out/deep/b.pdf")) & 0077, 0u) << "a private input gives a private copy";
  EXPECT_EQ(result.bytes_after, static_cast<int64_t>(fs::file_size(at("out") / result.file_names[0]) +
                                                     fs::file_size(at("out/deep/b.pdf"))))
      << "the bytes written, never the earlier copy's";
  EXPECT_TRUE(result.file_bytes_after.empty());
  expect_untouched(first, first_before);
  expect_untouched(second, second_before);
  expect_no_leftovers();
}

TEST_F(PdfPasswordTest, FilesThatNeedNoWorkAreSkippedAndTheJobGoesThroughAsPartial) {
  struct Row {
    PasswordMode mode;
    const fs::path* fixture;
    const char* why;
  };
  // Each row pairs a mode with a file already in the state that mode would produce. `other` is
  // locked with a different password, so a lock run has to notice the protection without being
  // able to open the file.
  const Row rows[] = {
      {PasswordMode::unlock, &fixtures().plain, "unlocking a file without a password"},
      {PasswordMode::lock, &fixtures().other, "locking a file that is already protected"},
  };
  const std::string reasons[] = {"It has no password, so there is nothing to unlock.",
                                 "It is already protected with a password."};
  for (const Row& row : rows) {
    for (const bool to_folder : {false, true}) {
      SCOPED_TRACE(std::string(row.why) + (to_folder ? ", into a folder" : ", in place"));
      // Clears the whole work folder, which must be created again at the same path because work_
      // keeps pointing to it. Without this, a file from the previous case would take the output
      // name.
      fs::remove_all(work_.path());
      fs::create_directories(work_.path());
      const fs::path input = put(*row.fixture, "skip/report.pdf");
      const FileState before = file_state(input);
      PdfPasswordRequest request = request_for({input}, row.mode);
      if (to_folder) {
        request.output_mode = PasswordDestinationMode::output_directory;
        request.output_directory = at("out");
      }
      Recorder recorder;
      const RunResult result = tools::pdf_password::run_pdf_password(request, recorder.context());
      EXPECT_TRUE(result.ok) << result.message;
      EXPECT_TRUE(result.partial) << "a run that skipped a file did not do all it was asked";
      EXPECT_EQ(result.output_count, 0);
      EXPECT_EQ(result.files_discovered, 1);
      EXPECT_TRUE(result.file_names.empty());
      EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"report.pdf"});
      // The reasons are stored with unlocking first, so the mode picks index 0 or 1.
      EXPECT_EQ(result.skipped_reasons,
                std::vector<std::string>{reasons[row.mode == PasswordMode::unlock ? 0 : 1]});
      // In place the file itself; a copy that was never written is not named.
      EXPECT_EQ(result.output_path, to_folder ? std::string() : input.string());
      expect_untouched(input, before);
      expect_no_leftovers();
    }
  }

  // Into a folder, a skipped first file does not hide the copy that was made.
  fs::remove_all(work_.path());
  // a.pdf needs no work and comes first, and the name of the only copy is already taken. The
  // reported output path must therefore be the renamed b copy, not the path planned for a.pdf or
  // the earlier file.
  put(fixtures().plain, "mixed/a.pdf");
  put(fixtures().locked, "mixed/b.pdf");
  test_support::write_file(at("out/b.pdf"), "an earlier copy");
  PdfPasswordRequest request = request_for({at("mixed")}, PasswordMode::unlock);
  request.output_mode = PasswordDestinationMode::output_directory;
  request.output_directory = at("out");
  const RunResult result = tools::pdf_password::run_pdf_password(request, Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.partial);
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"a.pdf"});
  ASSERT_EQ(result.file_names.size(), 1u);
  EXPECT_TRUE(result.file_names[0].starts_with("b-unlocked-")) << result.file_names[0];
  EXPECT_EQ(result.output_path, (at("out") / result.file_names[0]).string());
  EXPECT_EQ(page_count(result.output_path), 2);
}

// Runs three files in order with a faulty one in the middle and checks the three fates separately:
// the first is done, the second is named with its reason, the third is listed as pending. Neither
// of the last two may be changed.
TEST_F(PdfPasswordTest, AFailureInTheMiddleStopsTheJobNamingWhatWasDoneWhyItStoppedAndWhatIsLeft) {
  // Each row: the middle of three files in a folder named "encrypted-scans"
  // (so a word of its path never passes for qpdf's), done in place.
  struct Row {
    PasswordMode mode;
    // A function and not a fixture, because some of these files are written by hand and one is
    // copied; it receives the path at which the middle file must appear.
    std::function<void(const fs::path&)> make_middle;
    std::string sentence;  // the reason's first line after "Failed to ..."
    std::string qpdf_says;  // a part of qpdf's words that must follow it; empty: none
    const char* why;
  };
  const Row rows[] = {
      {PasswordMode::lock, write_page_tree_loop_pdf, "It is damaged or is not a PDF.", "Loop detected in /Pages",
       "a page tree that loops: a locked copy opens with the password but fails qpdf's check"},
      {PasswordMode::lock, [](const fs::path& path) { test_support::write_file(path, ""); },
       "It is damaged or is not a PDF.", "unable to find trailer dictionary", "an empty file"},
      {PasswordMode::unlock, [](const fs::path& path) { test_support::write_file(path, "%PDF-1.4 not really"); },
       "It is damaged or is not a PDF.", "unable to find trailer dictionary", "a file that only starts as a PDF"},
      {PasswordMode::unlock, [](const fs::path& path) { fs::copy_file(fixtures().other, path); },
       // The sentence stands alone: qpdf's words would only repeat it.
       "The password is wrong for this file.", "", "one file locked with another password"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("encrypted-scans"));
    // The outer files must need the work: unprotected ones for a lock, locked ones for an unlock.
    // Otherwise they would be skipped and would prove nothing about where the job stopped.
    const fs::path& start = row.mode == PasswordMode::lock ? fixtures().plain : fixtures().locked;
    const fs::path a = put(start, "encrypted-scans/a.pdf");
    const fs::path b = at("encrypted-scans/b.pdf");
    // Written before the file states are taken, so the comparison at the end covers the faulty
    // file as it was when the job found it.
    row.make_middle(b);
    const fs::path c = put(start, "encrypted-scans/c.pdf");
    const FileState b_before = file_state(b);
    const FileState c_before = file_state(c);

    tools::run::RunRequest request;
    request.tool_id = "pdf_password";
    request.inputs = {at("encrypted-scans")};
    request.password = kPassword;
    request.options = {{"mode", row.mode == PasswordMode::lock ? "protect" : "unlock"}};
    const RunResult result = tools::run::execute_run(request, Recorder().context());
    // Still ok, because one file was finished before the stop; partial tells that the job did not
    // do everything. A job whose only file fails is not ok, as other tests here show.
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.partial);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.file_names, std::vector<std::string>{"a.pdf"}) << "the file already done is named";
    EXPECT_EQ(result.output_count, 1);
    EXPECT_EQ(result.output_path, a.string());
    ASSERT_EQ(result.skipped_file_names, std::vector<std::string>{"b.pdf"});
    ASSERT_EQ(result.skipped_reasons.size(), 1u);
    EXPECT_EQ(result.message, row.mode == PasswordMode::lock ? "PDF locking stopped at a file it could not lock."
                                                             : "PDF unlocking stopped at a file it could not unlock.");
    // The file's own sentence, without the job's "Failed to ..." line and its path.
    const std::string& reason = result.skipped_reasons[0];
    ASSERT_TRUE(reason.starts_with(row.sentence)) << reason;
    const std::string& rest = reason;
    // An empty qpdf_says is found at position 0, so this line asks nothing of the row that expects
    // no words from qpdf.
    EXPECT_NE(rest.find(row.qpdf_says), std::string::npos) << rest;
    EXPECT_EQ(rest.find(work_.path().string()), std::string::npos) << "a path stayed in qpdf's words: " << rest;
    // Looks for the trimmed password, which would be found with or without its outer blanks.
    EXPECT_EQ(rest.find(util::trim(kPassword)), std::string::npos) << rest;
    EXPECT_EQ(rest.find("does not open with the password"), std::string::npos) << rest;
    EXPECT_EQ(result.pending_input_names, std::vector<std::string>{"c.pdf"});
    // The full path stands beside the plain name, and the faulty file itself is not among the
    // pending ones: it is reported as skipped.
    EXPECT_EQ(result.pending_input_paths, std::vector<std::string>{c.string()});
    // The first file was done before the middle one stopped the job.
    EXPECT_EQ(page_count(a), row.mode == PasswordMode::lock ? -1 : 2);
    expect_untouched(b, b_before);
    expect_untouched(c, c_before);
    expect_no_leftovers();
  }
}

TEST_F(PdfPasswordTest, AnOptionLikePasswordLocksAWrongOneFailsAndNoTextShowsIt_WithArgumentLoggingQpdfStandIn) {
  StandIns stand_ins;
  const fs::path log = at("qpdf.log");
  // Besides the arguments, the stand-in keeps what each job file it was
  // handed held.
  stand_ins.add("qpdf",
                "for a in \"$@\"; do case \"$a\" in --job-json-file=*) cat \"${a#--job-json-file=}\" >> '" +
                    at("secrets").string() + "'; echo >> '" + at("secrets").string() +
                    "';; esac; printf '%s\\n' \"$a\" >> '" + log.string() + "'; done; echo --end-- >> '" +
                    log.string() + "'");
  const fs::path wrong = put(fixtures().other, "w/wrong.pdf");
  const fs::path plain = put(fixtures().plain, "w/plain.pdf");
  // Starts like a long option and contains a blank, so it would be misread if it ever stood among
  // the arguments by itself.
  const std::string secret = "--Sesame open";  // qpdf read this as an option once

  job_manager::JobManagerState state(tools::run::execute_run);
  test_support::RecordingEventSink sink;
  job_manager::StartJobRequest start;
  start.tool_id = "pdf_password";
  start.inputs = {plain.string()};
  start.password = secret;
  start.options = {{"mode", "protect"}};
  ASSERT_TRUE(job_manager::start_job(state, sink, start).ok());
  ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(300)));
  const auto complete = sink.payloads("job-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["state"], "finished") << complete[0].dump();
  EXPECT_EQ(complete[0]["message"], "PDF locking finished.");
  // A job that says "finished" is not enough: the file must refuse to open without a password, and
  // the next line must open it with the exact text.
  EXPECT_EQ(page_count(plain), -1) << "the file was reported locked but opens without a password";
  EXPECT_EQ(page_count(plain, secret), 2);

  const RunResult unlock = tools::pdf_password::run_pdf_password(request_for({wrong}, PasswordMode::unlock, secret),
                                                                 Recorder().context());
  EXPECT_FALSE(unlock.ok);
  EXPECT_TRUE(unlock.message.starts_with("Failed to unlock '" + wrong.string() + "'.\n")) << unlock.message;
  // The file is locked with "else", so the attempt fails. The message must be this sentence alone,
  // with nothing of qpdf's output behind it.
  EXPECT_EQ(unlock.message, "Failed to unlock '" + wrong.string() + "'.\nThe password is wrong for this file.");

  // Gathers what a user or a log could show: the arguments of each qpdf call, the progress and
  // completion payloads, the failed result and the activity records. One search then covers them
  // all.
  std::string everything = test_support::read_file(log) + util::to_compact_json(util::Json(sink.payloads("job-progress"))) +
                           util::to_compact_json(util::Json(complete)) + json_of(unlock);
  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  for (const auto& record : records.value()) everything += record.title + record.detail + record.error_summary + record.action_path;
  // Searches for one word from the middle of the password, which would be found even if the dashes
  // or the blank had been escaped or cut.
  EXPECT_EQ(everything.find("Sesame"), std::string::npos) << everything;
  // The password did reach qpdf, in its job file only.
  EXPECT_NE(test_support::read_file(at("secrets")).find("\"userPassword\":\"--Sesame open\""), std::string::npos);
  // The job file is passed as an open descriptor under /dev/fd, so the path in the arguments names
  // no file that stays on disk. The list is first checked not to be empty, or the loop would pass
  // without testing anything.
  const auto calls = pdf_tool_fixtures::logged_calls(log);
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    for (const std::string& arg : call) {
      if (arg.starts_with("--job-json-file=")) {
        EXPECT_TRUE(arg.starts_with("--job-json-file=/dev/fd/")) << arg;
      }
    }
  }
  expect_no_leftovers();
}

TEST_F(PdfPasswordTest, ACancelWhileQpdfRunsInPlaceLeavesTheInputAndNamesItPending_WithSleepingQpdfStandIn) {
  StandIns stand_ins;
  const fs::path mark = stand_ins.file("asleep");
  // By its full path: a.pdf's temporary name ends in random letters that can end in "b".
  stand_ins.add("qpdf", "case \"$*\" in *--job-json-file=*/c/b.pdf*) : > '" + mark.string() + "'; exec sleep 30;; esac");
  // The three files are done in name order: a.pdf is finished before the script holds the run at
  // b.pdf, and c.pdf is never reached.
  const fs::path a = put(fixtures().plain, "c/a.pdf");
  const fs::path b = put(fixtures().plain, "c/b.pdf");
  const fs::path c = put(fixtures().plain, "c/c.pdf");
  const FileState b_before = file_state(b);
  Recorder recorder;
  // Waits for the mark, which the script writes just before it sleeps, so the cancel arrives while
  // the call for b.pdf is running and not between two files.
  std::thread canceller = pdf_tool_fixtures::cancel_when_exists(mark, recorder.cancel);
  const RunResult result = tools::pdf_password::run_pdf_password(request_for({at("c")}, PasswordMode::lock),
                                                                 recorder.context());
  canceller.join();
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, kStopped);
  EXPECT_EQ(result.summary, kStopped);
  EXPECT_EQ(result.file_names, std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(result.output_count, 1);
  EXPECT_EQ(result.files_discovered, 3);
  // The file that was being worked on counts as pending together with the one not yet started,
  // because its lock never took effect.
  EXPECT_EQ(result.pending_input_paths, (std::vector<std::string>{b.string(), c.string()}));
  EXPECT_EQ(result.pending_input_names, (std::vector<std::string>{"b.pdf", "c.pdf"}));
  EXPECT_EQ(page_count(a), -1);
  expect_untouched(b, b_before);
  expect_no_leftovers();
}

// Here the cancel comes before any unlocking call has been made, while the tool is still finding
// out whether the file needs a password. Stopping there must name the file as pending, like a stop
// during the work itself.
TEST_F(PdfPasswordTest, ACancelWhileTheFirstLookAtAFileToUnlockHangsStopsIt_WithCheckerStandInThatHangsThere) {
  const fs::path input = put(fixtures().locked, "first/a.pdf");
  const FileState before = file_state(input);
  StandIns stand_ins;
  const fs::path mark = stand_ins.file("reading");
  // Written only if the whole wait runs out: 2400 rounds of 0.05 seconds are the two minutes. If
  // the file exists afterwards, the helper was allowed to finish and the cancel did not end it.
  const fs::path ended = stand_ins.file("ended-by-itself");
  // The first look at the input (does it open without a password?) hangs
  // for up to two minutes, as on a file that never ends. The checker reads
  // the files it is to look at from its request file, one name a record.
  stand_ins.add("quarrendel-pdf-check", "if tr '\\000' '\\n' < \"$1\" | grep -qxF '" + input.string() + "'; then : > '" +
                                            mark.string() + "'; n=0; while [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done; : > '" +
                                            ended.string() + "'; exit 2; fi");
  Recorder recorder;
  std::thread canceller = pdf_tool_fixtures::cancel_when_exists(mark, recorder.cancel);
  const RunResult result =
      tools::pdf_password::run_pdf_password(request_for({input}, PasswordMode::unlock), recorder.context());
  canceller.join();
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.message, kStopped);
  EXPECT_EQ(result.pending_input_names, std::vector<std::string>{"a.pdf"});
  // A cancelled result alone could also come from waiting for the helper and only then looking at
  // the flag. This check tells the two apart.
  EXPECT_FALSE(fs::exists(ended)) << "qpdf was waited for instead of stopped";
  expect_untouched(input, before);
  expect_no_leftovers();
}

TEST_F(PdfPasswordTest, TheGoldenRequestsRunThroughTheCore) {
  // The input paths themselves come from the request file. A row only says which of them start
  // locked, what the job must answer and how to open the output.
  struct Row {
    const char* file;
    std::vector<std::string> locked_inputs;  // inputs that start locked with "s3cret"
    std::vector<std::string> expected_names;
    const char* check;  // the output the test opens
    std::string open_with;
  };
  const Row rows[] = {
      {"pdf_password-protect.json", {}, {"report.pdf"}, "in/report.pdf", " s3cret pass "},
      {"pdf_password-protect-folder.json", {}, {"report.pdf"}, "locked/report.pdf", "s3cret"},
      {"pdf_password-unlock.json", {"report.pdf"}, {"report.pdf"}, "in/report.pdf", ""},
      {"pdf_password-unlock-folder.json", {"report.pdf", "scan.pdf"}, {"report.pdf", "scan.pdf"}, "out/scan.pdf", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // The requests reuse the same folder names, so outputs of the previous row would take the
    // names this one expects.
    fs::remove_all(at("in"));
    fs::remove_all(at("out"));
    fs::remove_all(at("locked"));
    const std::string text = test_support::load_job_request_fixture(test_support::job_request_fixture_dir() / row.file,
                                                                    at("in").native(), at("out").native());
    // The folder request names its own output folder beside "/data/out".
    std::string request_text = text;
    // 12 is the length of "/data/locked". The replacement runs on the text before parsing, so each
    // mention in the request is moved into the work folder.
    for (std::size_t p = request_text.find("/data/locked"); p != std::string::npos; p = request_text.find("/data/locked"))
      request_text.replace(p, 12, at("locked").string());
    auto parsed = job_manager::parse_start_job_request(request_text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // Creates each input where the parsed request says it is, so the test follows the request file
    // and not a second list of paths.
    for (const std::string& input : parsed->inputs) {
      const std::string name = fs::path(input).filename().string();
      const bool locked = std::find(row.locked_inputs.begin(), row.locked_inputs.end(), name) != row.locked_inputs.end();
      fs::create_directories(fs::path(input).parent_path());
      if (locked) {
        pdf_fixtures::run_ok(process::ProcessRequest("qpdf").arg("--encrypt").arg("s3cret").arg("s3cret").arg("256")
                                 .arg("--").arg(fixtures().plain.string()).arg(input));
      } else {
        fs::copy_file(fixtures().plain, input);
      }
    }
    job_manager::JobManagerState state(tools::run::execute_run);
    test_support::RecordingEventSink sink;
    ASSERT_TRUE(job_manager::start_job(state, sink, *parsed).ok());
    ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(300)));
    const auto complete = sink.payloads("job-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["state"], "finished") << complete[0].dump();
    EXPECT_EQ(complete[0]["result"]["file_names"].get<std::vector<std::string>>(), row.expected_names);
    const fs::path checked = at(row.check);
    EXPECT_TRUE(is_sound_pdf(checked, row.open_with));
    EXPECT_EQ(page_count(checked, row.open_with), 2);
    // Only the protecting rows name a password to open with, and their output must also refuse to
    // open without it. An unlocked output has been opened without one by the two checks above.
    if (!row.open_with.empty()) {
      EXPECT_EQ(page_count(checked), -1);
    }
    expect_no_leftovers();
  }
}

// ---------------------------------------------------------------------------
// Every password, links, long names

std::string bytes_of(std::size_t count) {
  // Two-byte letters and one plain one: a cut in the middle of a letter shows.
  std::string out;
  while (out.size() + 2 <= count) out += "\xC3\xA9";
  // An odd count cannot be filled with two-byte letters: 127 is 63 letters and this one "z", while
  // 128 is exactly 64 letters.
  if (out.size() < count) out += "z";
  return out;
}

TEST_F(PdfPasswordTest, EveryPasswordLocksAndUnlocksExactlyInPlaceAndIntoAFolder) {
  struct Row {
    std::string password;
    const char* why;
  };
  // Each text is one that a command line, a shell, a JSON job file or a text encoding could alter
  // on the way. Locking and opening with the same string proves that the bytes arrived unchanged.
  const Row rows[] = {
      {"-x", "a short option"},
      {"--Encrypted!", "a long option"},
      {"@file", "qpdf's argument-file form"},
      {"  lead and trail  ", "blanks at both ends"},
      {"tab\there", "a tab"},
      {"say \"hi\" it's", "double and single quotes"},
      {"back\\slash\\", "backslashes"},
      {"#not a comment", "a hash"},
      {"p\xC3\xA4ssw\xC3\xB6rd \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xF0\x9F\x94\x92", "letters beyond ASCII"},
      {bytes_of(127), "127 bytes, the longest the format uses"},
  };
  for (const Row& row : rows) {
    for (const bool to_folder : {false, true}) {
      SCOPED_TRACE(std::string(row.why) + (to_folder ? ", into a folder" : ", in place"));
      fs::remove_all(work_.path());
      fs::create_directories(work_.path());
      const fs::path input = put(fixtures().plain, "in/report.pdf");
      // Lock and unlock form a chain: the unlock below starts from whatever file the lock
      // produced, so an error in the first half cannot be hidden by a fixture.
      PdfPasswordRequest lock = request_for({input}, PasswordMode::lock, row.password);
      if (to_folder) {
        lock.output_mode = PasswordDestinationMode::output_directory;
        lock.output_directory = at("locked");
      }
      const RunResult locked = tools::pdf_password::run_pdf_password(lock, Recorder().context());
      ASSERT_TRUE(locked.ok) << locked.message;
      EXPECT_EQ(locked.message, "PDF locking finished.");
      EXPECT_EQ(locked.file_names, std::vector<std::string>{"report.pdf"});
      // The input itself when working in place, otherwise the copy in the "locked" folder; the
      // checks that follow are the same for both.
      const fs::path locked_file = to_folder ? at("locked/report.pdf") : input;
      EXPECT_EQ(page_count(locked_file), -1) << "opens without a password";
      EXPECT_EQ(page_count(locked_file, row.password), 2);
      EXPECT_TRUE(is_sound_pdf(locked_file, row.password));
      if (to_folder) {
        EXPECT_EQ(page_count(input), 2) << "the original stays as it was";
      }

      // Goes to a third folder, "opened", when copies are made, so the output can keep the plain
      // name report.pdf instead of being renamed beside an existing one.
      PdfPasswordRequest unlock = request_for({locked_file}, PasswordMode::unlock, row.password);
      if (to_folder) {
        unlock.output_mode = PasswordDestinationMode::output_directory;
        unlock.output_directory = at("opened");
      }
      const RunResult unlocked = tools::pdf_password::run_pdf_password(unlock, Recorder().context());
      ASSERT_TRUE(unlocked.ok) << unlocked.message;
      EXPECT_EQ(unlocked.file_names, std::vector<std::string>{"report.pdf"});
      const fs::path opened = to_folder ? at("opened/report.pdf") : input;
      EXPECT_EQ(page_count(opened), 2);
      EXPECT_TRUE(is_sound_pdf(opened));
      expect_no_leftovers();
    }
  }
}

TEST_F(PdfPasswordTest, RefusedPasswordsWriteNothingAndSayWhy) {
  struct Row {
    std::string password;
    std::string refusal;
    const char* why;
  };
  // These go straight to the runner, past the request builder that has a test of its own above.
  // Both must refuse, because callers can reach either one.
  const Row rows[] = {
      {bytes_of(128), "Passwords can be at most 127 bytes long.", "128 bytes: qpdf would cut it"},
      {std::string(2000, 'k'), "Passwords can be at most 127 bytes long.", "far too long"},
      {"two\nlines", "Passwords cannot contain line breaks.", "a line break"},
      {std::string("a\0b", 3), "Passwords cannot contain a NUL character.", "a NUL byte: qpdf would lock with \"a\""},
      {"", "Enter a password to continue.", "empty"},
  };
  const fs::path input = put(fixtures().plain, "in/report.pdf");
  const FileState before = file_state(input);
  for (const Row& row : rows) {
    // All four combinations of mode and destination are tried, since the password has to be
    // refused before they make any difference.
    for (const PasswordMode mode : {PasswordMode::lock, PasswordMode::unlock}) {
      for (const bool to_folder : {false, true}) {
        SCOPED_TRACE(std::string(row.why) + (to_folder ? ", into a folder" : ", in place"));
        PdfPasswordRequest request = request_for({input}, mode, row.password);
        if (to_folder) {
          request.output_mode = PasswordDestinationMode::output_directory;
          request.output_directory = at("out");
        }
        // With a folder as destination this also shows that the output folder was not created for
        // a request that is refused.
        const auto files_before = tree(work_.path());
        const RunResult result = tools::pdf_password::run_pdf_password(request, Recorder().context());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, row.refusal);
        EXPECT_EQ(tree(work_.path()), files_before) << "something was written";
        expect_untouched(input, before);
      }
    }
  }
}

TEST_F(PdfPasswordTest, InPlaceALinkLocksTheFileItLeadsToAndAFileWithOtherNamesIsRefused) {
  const fs::path real = put(fixtures().plain, "real/doc.pdf");
  fs::create_directories(at("links"));
  // The link stands in a folder apart from the real file, so a temporary or finished file placed
  // beside the link instead of beside its target would be noticed.
  const fs::path link = at("links/alias.pdf");
  fs::create_symlink(real, link);

  const RunResult locked =
      tools::pdf_password::run_pdf_password(request_for({link}, PasswordMode::lock, "-link"), Recorder().context());
  ASSERT_TRUE(locked.ok) << locked.message;
  EXPECT_EQ(locked.file_names, std::vector<std::string>{"alias.pdf"});
  // Renaming a new file over the link would leave the real file unprotected and put a copy in the
  // link's place. The link must therefore still be a link, and the real file must be the one that
  // is locked.
  EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_EQ(page_count(real), -1) << "the file the link leads to is still in the clear";
  EXPECT_EQ(page_count(real, "-link"), 2);
  const RunResult unlocked =
      tools::pdf_password::run_pdf_password(request_for({link}, PasswordMode::unlock, "-link"), Recorder().context());
  ASSERT_TRUE(unlocked.ok) << unlocked.message;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(page_count(real), 2);
  // Only the link itself may be in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("links")), fs::directory_iterator()), 1) << "beside the link";
  expect_no_leftovers();

  struct Row {
    PasswordMode mode;
    const fs::path* fixture;
  };
  // With two names for one file, replacing the first name would leave the old content under the
  // second. The run refuses in both modes and points to the folder option, where the original is
  // not replaced.
  for (const Row& row : {Row{PasswordMode::lock, &fixtures().plain}, Row{PasswordMode::unlock, &fixtures().locked}}) {
    SCOPED_TRACE(row.mode == PasswordMode::lock ? "lock" : "unlock");
    fs::remove_all(at("hard"));
    const fs::path first = put(*row.fixture, "hard/first.pdf");
    const fs::path second = at("hard/second.pdf");
    fs::create_hard_link(first, second);
    const FileState before = file_state(first);
    const RunResult refused = tools::pdf_password::run_pdf_password(request_for({first}, row.mode), Recorder().context());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "'" + first.string() +
                                   "' has other hard links, which would keep its old content. Choose a folder for the "
                                   "protected or unlocked copies instead.");
    expect_untouched(first, before);
    // Still two names for the same file: neither of them was separated from the other on the way
    // to the refusal.
    EXPECT_EQ(fs::hard_link_count(first), 2u);
    EXPECT_EQ(tree(at("hard")), (std::vector<std::string>{"first.pdf", "second.pdf"}));
  }

  // Removes the target, so that the link remains and leads nowhere. The failure must say so and
  // must not create a file at either end.
  fs::remove(at("real/doc.pdf"));
  const RunResult dangling =
      tools::pdf_password::run_pdf_password(request_for({link}, PasswordMode::lock), Recorder().context());
  EXPECT_FALSE(dangling.ok);
  EXPECT_EQ(dangling.message, "Failed to protect '" + link.string() + "'.\nThe link does not lead to a file.");
  EXPECT_TRUE(fs::is_symlink(link));
  expect_no_leftovers();
}

TEST_F(PdfPasswordTest, AFileNameOf240BytesDoesNotStopTheBatch) {
  // 236 letters and the 4 of ".pdf" make 240 bytes. Common Linux file systems allow 255, so only
  // 15 are left for whatever a temporary or a conflict name adds.
  const std::string long_name = std::string(236, 'n') + ".pdf";
  ASSERT_EQ(long_name.size(), 240u);
  for (const bool to_folder : {false, true}) {
    SCOPED_TRACE(to_folder ? "into a folder" : "in place");
    fs::remove_all(work_.path());
    fs::create_directories(work_.path());
    const fs::path first = put(fixtures().plain, "in/" + long_name);
    // A second file after the long one shows that the run goes on to it.
    const fs::path second = put(fixtures().plain, "in/short.pdf");
    PdfPasswordRequest lock = request_for({at("in")}, PasswordMode::lock);
    // In place the unlock works on the same folder again; with copies it reads the folder the lock
    // wrote to.
    PdfPasswordRequest unlock = request_for({to_folder ? at("locked") : at("in")}, PasswordMode::unlock);
    if (to_folder) {
      // A copy of the same name is already there: the conflict name must fit too.
      test_support::write_file(at("locked/" + long_name), "an earlier copy");
      lock.output_mode = PasswordDestinationMode::output_directory;
      lock.output_directory = at("locked");
      unlock.output_mode = PasswordDestinationMode::output_directory;
      unlock.output_directory = at("opened");
    }
    const RunResult locked = tools::pdf_password::run_pdf_password(lock, Recorder().context());
    ASSERT_TRUE(locked.ok) << locked.message;
    ASSERT_EQ(locked.file_names.size(), 2u);
    const fs::path folder = to_folder ? at("locked") : at("in");
    // Takes the names from the result and not from the inputs, because the copy of the long name
    // has been renamed in the folder case.
    for (const std::string& name : locked.file_names) EXPECT_EQ(page_count(folder / name, kPassword), 2) << name;
    if (to_folder) {
      EXPECT_EQ(test_support::read_file(at("locked/" + long_name)), "an earlier copy");
      // The earlier copy is plain text under a .pdf name. Left in the folder, it would be an input
      // of the unlock below and fail there as damaged.
      fs::remove(at("locked/" + long_name));
    }
    const RunResult unlocked = tools::pdf_password::run_pdf_password(unlock, Recorder().context());
    ASSERT_TRUE(unlocked.ok) << unlocked.message;
    ASSERT_EQ(unlocked.file_names.size(), 2u);
    for (const std::string& name : unlocked.file_names) {
      EXPECT_EQ(page_count((to_folder ? at("opened") : at("in")) / name), 2) << name;
    }
    expect_no_leftovers();
  }
}

// ---------------------------------------------------------------------------
// Through the job engine

/// Runs one job to its end through the job engine and answers its
/// "job-complete" payload (an empty object when none came within 60 s).
util::Json run_job(job_manager::JobManagerState& state, const job_manager::StartJobRequest& start) {
  // Each job gets a sink of its own, so waiting for one "job-complete" cannot be satisfied by the
  // end of an earlier job.
  test_support::RecordingEventSink sink;
  auto started = job_manager::start_job(state, sink, start);
  // The error text is read only when there is an error, since a successful result holds none.
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
  if (!started.ok() || !sink.wait_for("job-complete", 1, std::chrono::seconds(60))) return util::Json::object();
  return sink.payloads("job-complete").front();
}

TEST_F(PdfPasswordTest, AFifoOrADeviceIsRefusedBeforeQpdfReadsItAndTheNextJobRuns) {
  // Opening a pipe for reading waits until somebody writes, and reading /dev/zero never reaches an
  // end. Either would hold up a helper, so both must be refused by what they are, although their
  // names end in .pdf.
  ASSERT_EQ(::mkfifo(at("pipe.pdf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", at("zero.pdf"));
  const fs::path plain = put(fixtures().plain, "next/plain.pdf");
  struct Row {
    const char* name;
    const char* mode;
    const char* destination;
  };
  const Row rows[] = {
      {"pipe.pdf", "unlock", "in_place"}, {"pipe.pdf", "protect", "in_place"},
      {"zero.pdf", "unlock", "in_place"}, {"zero.pdf", "protect", "directory"},
  };
  // One engine state serves all the rows, so a refused job that left it busy would keep the
  // following job from starting.
  job_manager::JobManagerState state(tools::run::execute_run);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.mode + " " + row.destination);
    job_manager::StartJobRequest start;
    start.tool_id = "pdf_password";
    start.inputs = {at(row.name).string()};
    start.password = kPassword;
    start.options = {{"mode", row.mode}, {"destination_mode", row.destination}};
    start.output_dir = at("out").string();
    // The job engine refuses it before any job starts...
    test_support::RecordingEventSink sink;
    auto refused = job_manager::start_job(state, sink, start);
    ASSERT_FALSE(refused.ok());
    // The engine's own wording is not fixed here, only that it names the file.
    EXPECT_NE(refused.error().message.find(at(row.name).string()), std::string::npos) << refused.error().message;
    // ...and the tool on its own never hands it to qpdf either.
    tools::run::RunRequest direct;
    // Calls the runner directly, past the engine's check, to show that the tool refuses the same
    // file with its own sentence.
    direct.tool_id = "pdf_password";
    direct.inputs = {at(row.name)};
    direct.password = kPassword;
    direct.options = start.options;
    direct.output_dir = at("out");
    const RunResult result = tools::run::execute_run(direct, Recorder().context());
    EXPECT_FALSE(result.ok);
    const std::string verb = std::string(row.mode) == "unlock" ? "unlock" : "protect";
    // The sentence is the one for a missing file too: a pipe or a device is not told apart from a
    // path that leads nowhere.
    EXPECT_EQ(result.message, "Failed to " + verb + " '" + at(row.name).string() +
                                  "'.\nIt could not be found, or it is not a regular file.");
    // The next job starts and finishes.
    job_manager::StartJobRequest next;
    next.tool_id = "pdf_password";
    next.inputs = {plain.string()};
    next.password = kPassword;
    next.options = {{"mode", "protect"}};
    const util::Json done = run_job(state, next);
    EXPECT_EQ(done.value("state", ""), "finished") << done.dump();
    EXPECT_EQ(page_count(plain, kPassword), 2);
    // Puts the unprotected file back, or the next round's lock would find it already protected and
    // skip it.
    fs::copy_file(fixtures().plain, plain, fs::copy_options::overwrite_existing);
  }
  // The pipe and the link must still be what they were; a replacement in place would have turned
  // them into regular files.
  EXPECT_TRUE(fs::is_fifo(at("pipe.pdf")));
  EXPECT_TRUE(fs::is_symlink(at("zero.pdf")));
  EXPECT_FALSE(fs::exists(at("out"))) << "a copy folder was made for a refused file";
  expect_no_leftovers();
}

TEST_F(PdfPasswordTest, APasswordWithANulByteFromTheRequestJsonIsRefusedAndNothingIsWritten) {
  const fs::path input = put(fixtures().plain, "nul/report.pdf");
  const FileState before = file_state(input);
  auto start = job_manager::parse_start_job_request(
      R"({"tool_id":"pdf_password","inputs":[")" + input.string() +
      R"("],"urls":[],"dry_run":false,"password":"a\u0000b","options":{"mode":"protect"}})");
  ASSERT_TRUE(start.ok()) << start.error().message;
  // Makes sure the byte survived the reading. If the password had already been cut to "a", the
  // refusal below would test nothing.
  ASSERT_EQ(start->password, std::string("a\0b", 3)) << "the request reader did not keep the byte";
  job_manager::JobManagerState state(tools::run::execute_run);
  const util::Json complete = run_job(state, start.value());
  EXPECT_EQ(complete.value("state", ""), "failed") << complete.dump();
  EXPECT_EQ(complete.value("message", ""), "Passwords cannot contain a NUL character.");
  expect_untouched(input, before);
  // "a" is what would be left if the text ended at the zero byte, so the file is opened with that
  // word to show that it is still as before.
  EXPECT_EQ(page_count(input, "a"), 2) << "opens as before";
  expect_no_leftovers();
}

// ---------------------------------------------------------------------------
// Copies that must not be placed

/// The start of a stand-in's body that picks out the lock or unlock call:
/// the job file, the input and a target in the job's folder ("$2", "$3");
/// the checks name one file only.
constexpr const char* kLockOrUnlockCall =
    "if [ $# -eq 3 ] && case \"$3\" in *-quarrendel-temp-*/document.pdf) true;; *) false;; esac; then ";

// The script reports success and hands back an unchanged copy, so an exit status of 0 proves
// nothing. The tool has to open the result itself: a locked copy must refuse to open without a
// password, an unlocked one must not ask for it.
TEST_F(PdfPasswordTest, ACopyThatDidNotChangeIsNeverPlaced_WithQpdfStandInThatHandsBackACopyOfItsInput) {
  StandIns stand_ins;
  // The lock or unlock call (its target is in the job's folder) copies its
  // input; every other call is the real qpdf.
  stand_ins.add("qpdf", std::string(kLockOrUnlockCall) + "cp \"$2\" \"$3\"; exit 0; fi");
  struct Row {
    PasswordMode mode;
    const fs::path* fixture;
    const char* problem;
  };
  // The problem names the copy and not the input, because the input was fine and only what came
  // out of the call is wrong.
  const Row rows[] = {
      {PasswordMode::lock, &fixtures().plain, "The locked copy opens without a password."},
      {PasswordMode::unlock, &fixtures().locked, "The unlocked copy still asks for a password."},
  };
  for (const Row& row : rows) {
    for (const bool to_folder : {false, true}) {
      SCOPED_TRACE(std::string(row.problem) + (to_folder ? ", into a folder" : ", in place"));
      fs::remove_all(work_.path());
      fs::create_directories(work_.path());
      const fs::path input = put(*row.fixture, "copy/report.pdf");
      const FileState before = file_state(input);
      PdfPasswordRequest request = request_for({input}, row.mode);
      if (to_folder) {
        request.output_mode = PasswordDestinationMode::output_directory;
        request.output_directory = at("out");
      }
      const RunResult result = tools::pdf_password::run_pdf_password(request, Recorder().context());
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.message, std::string("Failed to ") + (row.mode == PasswordMode::lock ? "protect" : "unlock") +
                                    " '" + input.string() + "'.\n" + row.problem);
      EXPECT_TRUE(result.file_names.empty());
      expect_untouched(input, before);
      // Checked by name as well, since a copy placed in the folder would not change the input and
      // would pass the comparison above.
      EXPECT_FALSE(fs::exists(at("out/report.pdf")));
      expect_no_leftovers();
    }
  }
}

// In place the new copy takes the original's permission bits before it takes
// its name; where the system refuses the change, a copy qpdf made readable by
// others must not replace a private file.
TEST_F(PdfPasswordTest, InPlaceACopyThatCannotTakeTheOriginalsModeIsNotPlaced_WhereTheSystemRefusesModeChanges) {
  struct Row {
    PasswordMode mode;
    const fs::path* fixture;
    const char* verb;
    const char* copy;
  };
  const Row rows[] = {
      {PasswordMode::lock, &fixtures().plain, "protect", "locked"},
      {PasswordMode::unlock, &fixtures().locked, "unlock", "unlocked"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.verb);
    fs::remove_all(work_.path());
    fs::create_directories(work_.path());
    const fs::path input = put(*row.fixture, "private/report.pdf", 0600);
    const FileState before = file_state(input);
    // Runs in a child process because a seccomp filter cannot be taken off again and would stay in
    // force for all later tests. The result comes back as text, since the child's memory is not
    // shared.
    const std::optional<std::string> answer = child_test::run_in_child([&] {
      if (!child_test::refuse_mode_changes()) return std::string("no filter");
      const RunResult result = tools::pdf_password::run_pdf_password(request_for({input}, row.mode), Recorder().context());
      return util::to_compact_json(tools::run::to_json(result));
    });
    ASSERT_TRUE(answer.has_value()) << "the child did not answer";
    // A system that does not accept the filter cannot show this case, so the test is skipped there
    // instead of passing or failing.
    if (*answer == "no filter") GTEST_SKIP() << "this system refuses a seccomp filter";
    const util::Json result = util::Json::parse(*answer);
    // The default is true, so an answer without the field fails here as well.
    EXPECT_FALSE(result.value("ok", true)) << *answer;
    // The refused change answers EPERM, and its system text is part of the expected message, so
    // the user learns both what went wrong and that the original is still in place.
    EXPECT_EQ(result.value("message", ""),
              util::format_text("Failed to {} '{}'.\nThe {} copy could not be given the original's permissions ({}), "
                                "so the original was kept as it is.",
                                row.verb, input.string(), row.copy, util::system_error_text(EPERM)));
    expect_untouched(input, before);
    EXPECT_EQ(bits_of(input), 0600u);
    // The copy was ready when its mode was refused, so it has to be removed as well; only the
    // original may be in the folder.
    EXPECT_EQ(tree(at("private")), std::vector<std::string>{"report.pdf"});
    expect_no_leftovers();
  }
}

// qpdf only warns about a file whose cross-reference table is off: it counts
// its pages (and ends with status 3), locks it and unlocks it. A warning is
// not a refusal.
TEST_F(PdfPasswordTest, AFileQpdfOnlyWarnsAboutIsLockedAndUnlockedWithItsPagesCounted) {
  fs::create_directories(at("warned"));
  const fs::path input = pdf_tool_fixtures::with_offsets_off(fixtures().plain, at("warned/report.pdf"));
  // Checks the fixture before the tool sees it: qpdf ends with 3 when it has only warnings. If it
  // read the file cleanly or refused it, the rest would not test the case in the name.
  const auto counted = process::run_process_capture(process::ProcessRequest("qpdf").arg("--show-npages").arg(input.string()));
  ASSERT_TRUE(counted.ok());
  ASSERT_EQ(counted->code, std::optional<int32_t>(3)) << "qpdf warns about the fixture";
  ASSERT_EQ(util::trim(counted->stdout), "2") << "and counts its pages";

  const RunResult locked = tools::pdf_password::run_pdf_password(request_for({input}, PasswordMode::lock),
                                                                 Recorder().context());
  ASSERT_TRUE(locked.ok) << json_of(locked);
  EXPECT_EQ(locked.file_names, std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(page_count(input), -1) << "opens without a password";
  EXPECT_EQ(page_count(input, kPassword), 2);
  // The result has to pass the check although the input gave warnings, so the locked file is
  // written with a correct table and does not inherit the wrong one.
  EXPECT_TRUE(is_sound_pdf(input, kPassword));

  const RunResult unlocked = tools::pdf_password::run_pdf_password(request_for({input}, PasswordMode::unlock),
                                                                   Recorder().context());
  ASSERT_TRUE(unlocked.ok) << json_of(unlocked);
  EXPECT_EQ(page_count(input), 2);
  EXPECT_TRUE(is_sound_pdf(input));
  expect_no_leftovers();
}

TEST_F(PdfPasswordTest, ACopyQpdfReadsOnlyWithWarningsIsNeverPlaced_WithQpdfStandInThatMovesItsObjects) {
  // The script takes the first 9 bytes, adds the line "%moved" and appends the rest from byte 10.
  // The line is 7 bytes long and a comment in PDF, so the pages stay as they are while each offset
  // in the table is 7 too small. It passes on the status of the real qpdf.
  StandIns stand_ins;
  // The real qpdf locks or unlocks; then a line put in after the copy's
  // header moves every object away from where its table says it is.
  stand_ins.add("qpdf", std::string(kLockOrUnlockCall) +
                            "'/usr/bin/qpdf' \"$@\"; s=$?; { head -c 9 \"$3\"; printf '%%moved\\n'; tail -c +10 \"$3\"; } > "
                            "\"$3.new\" && mv \"$3.new\" \"$3\"; exit $s; fi");
  struct Row {
    PasswordMode mode;
    const fs::path* fixture;
    const char* problem;
  };
  const Row rows[] = {
      {PasswordMode::lock, &fixtures().plain, "qpdf's check finds errors in the locked copy."},
      {PasswordMode::unlock, &fixtures().locked, "qpdf's check finds errors in the unlocked copy."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.problem);
    fs::remove_all(work_.path());
    fs::create_directories(work_.path());
    const fs::path input = put(*row.fixture, "moved/report.pdf");
    const FileState before = file_state(input);
    // The same kind of warning that is accepted on an input is an error on a finished copy,
    // because the copy is about to take the original's place.
    const RunResult result = tools::pdf_password::run_pdf_password(request_for({input}, row.mode), Recorder().context());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, std::string("Failed to ") + (row.mode == PasswordMode::lock ? "protect" : "unlock") +
                                  " '" + input.string() + "'.\n" + row.problem);
    expect_untouched(input, before);
    expect_no_leftovers();
  }
}

// ---------------------------------------------------------------------------
// In place, only the file that was read is replaced

TEST_F(PdfPasswordTest, AFileChangedWhileItIsLockedInPlaceStaysAndTheFileFails_WithQpdfStandInThatEditsIt) {
  const fs::path input = at("race/report.pdf");
  // Lies outside the "race" folder, so the listing of that folder at the end may hold nothing but
  // report.pdf.
  const fs::path newer = pdf_tool_fixtures::make_pages_pdf(at("newer.pdf"), 2, "Newer");
  StandIns stand_ins;
  const std::string in = "'" + input.string() + "'";
  const std::string kept_times = "'" + stand_ins.file("times").string() + "'";
  // One byte of the user's, the same size before and after.
  const auto poke = [](const std::string& file) {
    // Writes one byte at offset 9, the tenth byte of the file. notrunc keeps everything after it,
    // so the size does not change.
    return "printf X | dd of=" + file + " bs=1 seek=9 conv=notrunc status=none; ";
  };
  // `same_size_and_time` tells the checks below which content to expect: the fixture with one byte
  // changed, or the newer file as a whole.
  struct Row {
    std::string edit;  // shell commands run once the real qpdf has read and locked the input
    bool same_size_and_time;
    const char* why;
  };
  // The second and third edits leave size and modification time as they were, so comparing those
  // two alone would miss them. The first and third put a different file under the name, while the
  // second changes the same file in place.
  const Row rows[] = {
      {"cp '" + newer.string() + "' " + in + ".new; mv " + in + ".new " + in + "; ", false,
       "a new version saved as an editor does (a new file renamed over it)"},
      {"cp -p " + in + " " + kept_times + "; " + poke(in) + "touch -r " + kept_times + " " + in + "; ", true,
       "an edit in place whose modification time was set back (touch -r, cp -p, rsync --inplace -t)"},
      {"cp -p " + in + " " + in + ".new; " + poke(in + ".new") + "touch -r " + in + " " + in + ".new; mv " + in +
           ".new " + in + "; ",
       true, "a file of the same size and modification time renamed over it"},
  };
  // The script is set up anew for each row, with that row's edit between the real qpdf's work and
  // the script's exit. The edit thus falls after the input was read and before the tool can put
  // its copy in place.
  for (const Row& row : rows) {
    stand_ins.add("qpdf", std::string(kLockOrUnlockCall) + "'/usr/bin/qpdf' \"$@\"; s=$?; " + row.edit + "exit $s; fi");
    for (const PasswordMode mode : {PasswordMode::lock, PasswordMode::unlock}) {
      SCOPED_TRACE(std::string(row.why) + (mode == PasswordMode::lock ? ", lock" : ", unlock"));
      const fs::path& fixture = mode == PasswordMode::lock ? fixtures().plain : fixtures().locked;
      put(fixture, "race/report.pdf");
      std::string users = test_support::read_file(row.same_size_and_time ? fixture : newer);
      if (row.same_size_and_time) {
        // If the byte were an X already, the edit would change nothing and the run would rightly
        // succeed.
        ASSERT_NE(users[9], 'X');
        users[9] = 'X';
      }
      const RunResult result = tools::pdf_password::run_pdf_password(request_for({input}, mode), Recorder().context());
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.message, std::string("Failed to ") + (mode == PasswordMode::lock ? "protect" : "unlock") +
                                    " '" + input.string() + "'.\nIt changed while it was being processed.");
      // The decisive check: a failure message would be worth little if the user's newer content
      // had been lost.
      EXPECT_EQ(test_support::read_file(input), users) << "the user's version was replaced";
      if (row.same_size_and_time) {
        struct stat st {};
        ASSERT_EQ(::stat(input.c_str(), &st), 0);
        // Confirms that the edit kept the time set by put, so the tool really had to notice the
        // change in another way.
        EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000) << "the edit kept the time the file was read with";
        EXPECT_EQ(st.st_size, static_cast<off_t>(fs::file_size(fixture)));
      }
      EXPECT_EQ(tree(at("race")), std::vector<std::string>{"report.pdf"});
      expect_no_leftovers();
    }
  }
}

// A new version saved after the job first read the file, before qpdf reads
// it: what qpdf made of it is no copy of the file the job read, whatever its
// pages, and the user's new version stays.
TEST_F(PdfPasswordTest, AFileSavedAnewBeforeQpdfReadsItStaysAndTheFileFails_WithQpdfStandInThatSavesItFirst) {
  const fs::path input = at("early/report.pdf");
  // Three pages against the fixture's two, so the copy qpdf makes of it would differ from the file
  // the tool first looked at in its page count as well.
  const fs::path newer = pdf_tool_fixtures::make_pages_pdf(at("newer.pdf"), 3, "Newer");
  StandIns stand_ins;
  const std::string in = "'" + input.string() + "'";
  // The branch has no exit, so after saving the new version the script goes on to the real qpdf,
  // which then reads the new file. In the test above the edit comes after the reading; here it
  // comes before.
  stand_ins.add("qpdf", std::string(kLockOrUnlockCall) + "cp '" + newer.string() + "' " + in + ".new; mv " + in +
                            ".new " + in + "; fi");
  for (const PasswordMode mode : {PasswordMode::lock, PasswordMode::unlock}) {
    SCOPED_TRACE(mode == PasswordMode::lock ? "lock" : "unlock");
    put(mode == PasswordMode::lock ? fixtures().plain : fixtures().locked, "early/report.pdf");
    const RunResult result = tools::pdf_password::run_pdf_password(request_for({input}, mode), Recorder().context());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, std::string("Failed to ") + (mode == PasswordMode::lock ? "protect" : "unlock") + " '" +
                                  input.string() + "'.\nIt changed while it was being processed.");
    // Compared byte for byte with the newer file, so both a lock of the new version and a return
    // to the old one would be noticed.
    EXPECT_EQ(test_support::read_file(input), test_support::read_file(newer)) << "the user's new version was replaced";
    EXPECT_EQ(tree(at("early")), std::vector<std::string>{"report.pdf"});
    expect_no_leftovers();
  }
}

TEST_F(PdfPasswordTest, OfTwoLocksOfOneFileOnlyTheOneThatReadTheCurrentFileSucceeds_WithQpdfStandInThatWaitsForBoth) {
  const fs::path input = put(fixtures().plain, "twice/doc.pdf");
  StandIns stand_ins;
  // Each call leaves a file named after its own process id here, so two files mean that two calls
  // have written their copies.
  const fs::path marks = stand_ins.file("marks");
  fs::create_directories(marks);
  // Each lock's qpdf, once it has read the file and written its copy, waits
  // (up to a minute) until the other one has too: both read the same file.
  stand_ins.add("qpdf", std::string(kLockOrUnlockCall) + "'/usr/bin/qpdf' \"$@\"; s=$?; : > '" + marks.string() +
                            "'/$$; n=0; while [ $(ls '" + marks.string() +
                            "' | wc -l) -lt 2 ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; exit $s; fi");
  const std::string passwords[2] = {"first one", "second one"};
  // One slot for each run; the thread fills the first and the test itself the second. They are
  // read only after the join, so no lock is needed.
  RunResult results[2];
  std::thread first([&] {
    results[0] = tools::pdf_password::run_pdf_password(request_for({input}, PasswordMode::lock, passwords[0]),
                                                       Recorder().context());
  });
  results[1] = tools::pdf_password::run_pdf_password(request_for({input}, PasswordMode::lock, passwords[1]),
                                                     Recorder().context());
  first.join();
  // With fewer than two marks one run was turned away before its call, and the two did not overlap
  // as intended.
  ASSERT_EQ(std::distance(fs::directory_iterator(marks), fs::directory_iterator()), 2) << "both did not lock";
  // Exactly one may succeed: if both did, the later copy would silently replace the earlier one,
  // and one user would hold a password that opens nothing.
  ASSERT_NE(results[0].ok, results[1].ok) << results[0].message << " / " << results[1].message;
  const int winner = results[0].ok ? 0 : 1;
  EXPECT_EQ(results[winner].file_names, std::vector<std::string>{"doc.pdf"});
  EXPECT_EQ(results[1 - winner].message,
            "Failed to protect '" + input.string() + "'.\nIt changed while it was being processed.");
  EXPECT_EQ(page_count(input, passwords[winner]), 2);
  // The loser's password must not open the file, which shows that the content belongs to the same
  // run that reported success.
  EXPECT_EQ(page_count(input, passwords[1 - winner]), -1);
  EXPECT_EQ(tree(at("twice")), std::vector<std::string>{"doc.pdf"});
  expect_no_leftovers();
}

// ---------------------------------------------------------------------------
// A core that dies in the middle

namespace crash {

// Reads the parent's id from /proc/<pid>/stat, whose form is "42 (name) S 7 ...". The name may
// contain blanks and brackets, so the last ")" is the fixed point: the state is 2 characters after
// it and the parent's id 4. Without a usable text there is no answer.
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string stat = test_support::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

/// Every process below `root`, read from /proc.
std::vector<pid_t> descendants_of(pid_t root) {
  // Pairs of a process and its parent, taken once. Entries whose name is not all digits are not
  // processes and are passed over.
  std::vector<std::pair<pid_t, pid_t>> all;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (auto parent = parent_of(pid)) all.emplace_back(pid, *parent);
  }
  // The list grows while it is walked: each process found adds its own children at the end, so
  // grandchildren are reached too. The outer loop uses an index because push_back may move the
  // elements.
  std::vector<pid_t> found{root};
  for (std::size_t at = 0; at < found.size(); ++at) {
    for (const auto& [pid, parent] : all)
      if (parent == found[at]) found.push_back(pid);
  }
  // The root was only the starting point and is not one of its own descendants.
  found.erase(found.begin());
  return found;
}

// Asks every 20 milliseconds and gives up after ten minutes with false, so a condition that never
// comes true ends in a failed check and not in an endless test.
bool wait_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A process counts as ended when its stat text cannot be used, or when its state is Z or X, dead
// but perhaps not yet collected by its parent. That matters here because the orphan's new parent
// may take a while to do so.
bool has_ended(pid_t pid) {
  const std::string stat = test_support::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

/// The regular files below `root` (links not followed) whose bytes hold `secret`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& secret) {
  // Errors go into `ec` instead of being thrown: a folder that cannot be read ends the walk, and
  // what was found up to then is returned.
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && test_support::read_file(it->path()).find(secret) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

pid_t start_invoke(const std::string& command, const std::string& json) {
  // Worked out before the fork, so the child has only to redirect its output and start the
  // program. If that fails it leaves with _exit(127), which runs none of the test program's exit
  // handlers. The caller has to check the id and wait for the process.
  const std::string program = test_support::test_program("invoke").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_out = ::open("/dev/null", O_WRONLY);
    ::dup2(null_out, STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), command.c_str(), json.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

}  // namespace crash

TEST_F(PdfPasswordTest, AKilledCoreLeavesNoPasswordAndItsDecryptedCopyGoesAtTheNextStart_WithQpdfStandInThatHolds) {
  // Begins with a dash like a short option and is unlike any other text in the test, so finding it
  // in a file or command line can only mean the password.
  const std::string secret = "-Kill me softly";
  const fs::path input = at("docs/doc.pdf");
  fs::create_directories(input.parent_path());
  {
    // The block ends this folder's life, and with it lock.json, before the disk is searched for
    // the password further down.
    ScopedTempDir job;
    test_support::write_file(job.path() / "lock.json",
                             "{\"encrypt\":{\"userPassword\":\"" + secret + "\",\"ownerPassword\":\"" + secret +
                                 "\",\"256bit\":{}}}");
    pdf_fixtures::run_ok(process::ProcessRequest("qpdf")
                             .arg("--job-json-file=" + (job.path() / "lock.json").string())
                             .arg(fixtures().plain.string()).arg(input.string()));
  }
  const FileState locked = file_state(input);

  // The stand-in lets the real qpdf write its whole copy into the job's
  // private place, then holds until the core that started it dies.
  StandIns stand_ins;
  const fs::path mark = stand_ins.file("held");
  // The process id is written to a second name and then renamed, so once the mark exists it is
  // complete. The endless loop keeps the call from ever ending by itself; only the death of the
  // core can stop it.
  stand_ins.add("qpdf", "case \"$*\" in *-quarrendel-temp-*) '/usr/bin/qpdf' \"$@\"; echo $$ > '" + mark.string() +
                            ".new'; mv '" + mark.string() + ".new' '" + mark.string() +
                            "'; while :; do sleep 1; done;; esac");
  util::Json request = {{"tool_id", "pdf_password"}, {"inputs", {input.string()}}, {"urls", util::Json::array()},
                        {"dry_run", false}, {"password", secret}, {"options", {{"mode", "unlock"}}}};
  const pid_t core = crash::start_invoke("start_job", util::to_compact_json(util::Json{{"request", request}}));
  ASSERT_GT(core, 0);
  const bool held = crash::wait_until([&] { return fs::exists(mark); });
  // Taken while the core is alive: once a parent dies, its children are given to another process
  // and could no longer be found from here.
  const std::vector<pid_t> children = crash::descendants_of(core);
  // The guard each helper runs under is a fork of the core and shows the
  // core's own command line, which the test itself wrote the password into.
  const std::string core_line = test_support::read_file(fs::path("/proc") / std::to_string(core) / "cmdline");
  std::vector<std::string> command_lines;
  for (const pid_t child : children) {
    std::string line = test_support::read_file(fs::path("/proc") / std::to_string(child) / "cmdline");
    if (line == core_line) continue;
    // The kernel separates the arguments with zero bytes. Blanks make the line readable in a
    // failure message and let a password of several words be found in either form.
    std::replace(line.begin(), line.end(), '\0', ' ');
    command_lines.push_back(line);
  }
  ::kill(core, SIGKILL);
  // The core is killed with a signal it cannot handle, so none of its own cleaning up can run.
  // Waiting for it here collects it before the checks go on.
  int status = 0;
  ASSERT_EQ(::waitpid(core, &status, 0), core);
  // Checked only now, after the kill, so that a failure does not leave the core running.
  ASSERT_TRUE(held) << "qpdf never wrote its copy";

  // Guards the search above it: had the held qpdf not been among the children, finding no password
  // in their command lines would prove nothing.
  bool named_job_file = false;
  for (const std::string& line : command_lines) {
    EXPECT_EQ(line.find("Kill me"), std::string::npos) << "a child's command line holds the password: " << line;
    named_job_file = named_job_file || line.find("--job-json-file=/dev/fd/") != std::string::npos;
  }
  EXPECT_TRUE(named_job_file) << "the held qpdf was not among the children read";
  const pid_t stand_in = static_cast<pid_t>(std::stoi(test_support::read_file(mark)));
  // The script loops for ever, so its end shows that a helper does not outlive the core that
  // started it.
  ASSERT_TRUE(crash::wait_until([&] { return crash::has_ended(stand_in); })) << "qpdf outlived the core";

  // What the crash left: the decrypted copy in the job's private folder, no
  // password anywhere on disk.
  std::vector<fs::path> workspaces;
  for (const auto& entry : fs::directory_iterator(at("docs"))) {
    if (entry.path().filename().string().find("-quarrendel-temp-") != std::string::npos) workspaces.push_back(entry);
  }
  // Exactly one, directly beside the input. Its 0700 mode, checked below, keeps the decrypted
  // pages from other users until the next start removes them.
  ASSERT_EQ(workspaces.size(), 1u) << "the decrypted copy was not in a private folder";
  struct stat st {};
  ASSERT_EQ(::stat(workspaces[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Covers the places the run could write to: the work folder, the temporary folder and the
  // support folder. Each is searched by content, whatever the files are called.
  for (const fs::path& root : {work_.path(), temp_.path(), helpers_.support.path()}) {
    EXPECT_EQ(crash::files_holding(root, secret), std::vector<std::string>{}) << root;
  }

  // The next start removes what the dead core left.
  auto next = process::run_process_capture(
      process::ProcessRequest(test_support::test_program("invoke").string()).arg("get_job_state"));
  // Asking for the job state does no work on PDFs, so the removal checked below belongs to
  // starting the program and not to a new job.
  ASSERT_TRUE(next.ok() && next->code == 0) << (next.ok() ? next->stderr : next.error().message);
  EXPECT_EQ(tree(at("docs")), std::vector<std::string>{"doc.pdf"});
  // Unlocking never got as far as replacing the file, so it must be the locked original, which
  // still opens with its password.
  expect_untouched(input, locked);
  EXPECT_EQ(page_count(input, secret), 2);
  expect_no_leftovers();
}

// ---------------------------------------------------------------------------
// As a user meets it: the page's request through the invoke driver, run as an
// ordinary user on inputs that user may only read

TEST_F(PdfPasswordTest, AFileWithOnlyAnOwnerPasswordUnlocksWithItAndAnyOtherPasswordSaysWhy) {
  // `refused` separates two kinds of failure: one sentence for the whole request, or one that
  // names the file and may be followed by qpdf's words.
  struct Row {
    std::string password;
    bool to_folder;
    std::string reason;  // the failure's sentence (qpdf's words may follow); empty: it unlocks
    bool refused;        // the request itself is refused, before any file is named
    const char* why;
  };
  // Both failing rows go into a folder. The checks after a failure rely on that, since they list
  // the output folder without asking whether there is one.
  const Row rows[] = {
      {kPassword, true, "", false, "the owner password, from a read-only input into a folder"},
      {kPassword, false, "", false, "the owner password, in place in the user's own folder"},
      {"else", true,
       "The password is wrong for this file. It opens without a password, but only its owner password removes its "
       "protection.",
       false, "another password: the file opens for anyone, so the sentence says which password it needs"},
      {"", true, "Enter a password to continue.", true, "no password"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(work_.path());
    fs::create_directories(work_.path());
    // Into a folder the input is another user's, read-only; in place it is
    // the user's own, in the user's own folder.
    const fs::path input = row.to_folder ? put(fixtures().owner_only, "in/report.pdf", 0444)
                                         : put(fixtures().owner_only, "mine/report.pdf", 0640);
    if (row.to_folder) {
      ordinary_user::open_to_reading(at("in"));
    } else {
      ordinary_user::give(at("mine"));
    }
    const FileState before = file_state(input);
    // Empty when working in place; job_for then leaves out the folder fields, and the file itself
    // is the output.
    const std::optional<fs::path> out = row.to_folder ? std::optional<fs::path>(users_folder("out")) : std::nullopt;

    const auto complete = run_as_user(job_for({input}, "unlock", row.password, out));
    ASSERT_TRUE(complete);
    const util::Json& result = (*complete)["result"];
    const fs::path unlocked = row.to_folder ? *out / "report.pdf" : input;
    if (row.reason.empty()) {
      EXPECT_EQ(complete->value("state", ""), "finished") << complete->dump();
      EXPECT_EQ(result["file_names"], util::Json::array({"report.pdf"})) << complete->dump();
      EXPECT_EQ(result["partial"], false);
      EXPECT_EQ(page_count(unlocked), 2);
      EXPECT_TRUE(is_sound_pdf(unlocked));
      auto shown = process::run_process_capture(
          process::ProcessRequest("qpdf").arg("--show-encryption").arg(unlocked.string()));
      ASSERT_TRUE(shown.ok());
      // Counting pages cannot show success here, since the file opened without a password from the
      // start. Only qpdf's statement that there is no encryption proves the restrictions are gone.
      EXPECT_EQ(util::trim(shown->stdout), "File is not encrypted") << "printing and copying are still forbidden";
      if (row.to_folder) {
        expect_untouched(input, before);
      } else {
        // The input is replaced in this case, so only its permission bits can be compared with
        // those it had before.
        EXPECT_EQ(bits_of(input), 0640u);
      }
    } else {
      EXPECT_EQ(complete->value("state", ""), "failed") << complete->dump();
      const std::string message = complete->value("message", "");
      if (row.refused) {
        EXPECT_EQ(message, row.reason);
      } else {
        EXPECT_TRUE(message.starts_with("Failed to unlock '" + input.string() + "'.\n" + row.reason)) << message;
      }
      expect_untouched(input, before);
      EXPECT_EQ(tree(*out), std::vector<std::string>{}) << "a copy was written";
    }
    expect_no_leftovers();
  }
}

// A wrong password is told by what qpdf says of it, whatever its letters:
// the ones below are among qpdf's own words ("qpdf: invalid password").
TEST_F(PdfPasswordTest, AWrongPasswordIsToldAsWrongWhateverItsLetters) {
  // `other` is locked with "else", so all five are wrong. "i" is the hardest: a single letter that
  // occurs in many ordinary words of a message.
  for (const std::string password : {"password", "pass", "invalid", "qpdf", "i"}) {
    SCOPED_TRACE(password);
    fs::remove_all(work_.path());
    fs::create_directories(work_.path());
    // Mode 0444 and a folder opened only for reading: the user can look at the input but write
    // only to the output folder, as with files that belong to somebody else.
    const fs::path input = put(fixtures().other, "in/report.pdf", 0444);
    ordinary_user::open_to_reading(at("in"));
    const FileState before = file_state(input);
    const fs::path out = users_folder("out");
    const auto complete = run_as_user(job_for({input}, "unlock", password, out));
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->value("state", ""), "failed") << complete->dump();
    const std::string message = complete->value("message", "");
    // The sentence alone: qpdf's words with the password blanked out of them
    // would show a short one through the gaps.
    EXPECT_EQ(message, "Failed to unlock '" + input.string() + "'.\nThe password is wrong for this file.");
    expect_untouched(input, before);
    EXPECT_EQ(tree(out), std::vector<std::string>{});
    expect_no_leftovers();
  }
}

TEST_F(PdfPasswordTest, ARunThatSkippedAFileIsPartialInItsAnswerAndItsRecordAndNamesEachSkip) {
  struct Row {
    const char* mode;
    // Pointers to the shared fixtures, given with the names the copies get. The names are in
    // alphabetical order, which is the order the results are expected in.
    std::vector<std::pair<const char*, const fs::path*>> files;  // in the folder, in order
    bool to_folder;
    std::vector<std::string> written;
    std::vector<std::string> skipped;
    std::vector<std::string> reasons;
    std::string message;
    std::string summary;
    const char* why;
  };
  const std::string locked_already = "It is already protected with a password.";
  const std::string nothing_to_unlock = "It has no password, so there is nothing to unlock.";
  const Row rows[] = {
      {"protect",
       {{"a.pdf", &fixtures().plain}, {"b.pdf", &fixtures().other}},
       false,
       {"a.pdf"},
       {"b.pdf"},
       {locked_already},
       "PDF locking finished.",
       "Lock 2 PDF input(s).",
       "a lock in place beside an already protected file"},
      {"protect",
       {{"a.pdf", &fixtures().other}, {"b.pdf", &fixtures().owner_only}},
       true,
       {},
       {"a.pdf", "b.pdf"},
       {locked_already, locked_already},
       "PDF locking finished.",
       "Lock 2 PDF input(s).",
       "a lock into a folder of files that are all protected, one with an owner password only"},
      {"unlock",
       {{"a.pdf", &fixtures().plain}, {"b.pdf", &fixtures().locked}, {"c.pdf", &fixtures().plain}},
       true,
       {"b.pdf"},
       {"a.pdf", "c.pdf"},
       {nothing_to_unlock, nothing_to_unlock},
       "PDF unlocking finished.",
       "Unlock 3 PDF input(s).",
       "an unlock into a folder between files that have no password"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(work_.path());
    fs::create_directories(work_.path());
    // Read-only when copies go into a folder, and writable when the files themselves are to be
    // replaced.
    for (const auto& [name, fixture] : row.files) put(*fixture, std::string("in/") + name, row.to_folder ? 0444 : 0644);
    if (row.to_folder) {
      ordinary_user::open_to_reading(at("in"));
    } else {
      ordinary_user::give(at("in"));
    }
    const std::optional<fs::path> out = row.to_folder ? std::optional<fs::path>(users_folder("out")) : std::nullopt;
    const auto complete = run_as_user(job_for({at("in")}, row.mode, kPassword, out));
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->value("state", ""), "finished") << complete->dump();
    const util::Json& result = (*complete)["result"];
    // ok and partial are both true, even in the row where nothing was written: a file that needed
    // no work is no failure, but it keeps the run from counting as complete.
    EXPECT_EQ(result["ok"], true) << complete->dump();
    EXPECT_EQ(result["partial"], true) << complete->dump();
    EXPECT_EQ(result["file_names"], util::Json(row.written));
    EXPECT_EQ(result["skipped_file_names"], util::Json(row.skipped)) << "each a plain name";
    EXPECT_EQ(result["skipped_reasons"], util::Json(row.reasons));
    EXPECT_EQ(result["message"], row.message);
    EXPECT_EQ(result["summary"], row.summary);
    // Counts all the files found, skipped ones included, so it equals the written and the skipped
    // names taken together.
    EXPECT_EQ(result["files_discovered"], static_cast<int>(row.files.size()));

    // The activity log is read after each run, and the run just made must be its last entry. Its
    // status, detail and count have to agree with the answer the user was given.
    auto records = state::activity::read_activity_records();
    ASSERT_TRUE(records.ok()) << records.error().message;
    ASSERT_FALSE(records->empty());
    EXPECT_EQ(records->back().status, state::activity::ActivityStatus::Partial);
    EXPECT_EQ(records->back().detail, row.summary);
    EXPECT_EQ(records->back().output_count, static_cast<int32_t>(row.written.size()));
    expect_no_leftovers();
  }
}

// The locked copy is opened with exactly the password given: a copy that
// opens only with another spelling of its letters (which qpdf tries when a
// user opens a file) would leave the user with a file their password may not
// open elsewhere.
TEST_F(PdfPasswordTest, ALockedCopyThatOpensOnlyWithAnotherSpellingIsNeverPlaced_WithQpdfStandInThatLocksWithIt) {
  // Bytes C3 A9 and C3 A8 are the composed letters. The rows below lock with other bytes for the
  // same visible text, so a check that is lenient about spelling would let the copy through.
  const std::string password = "caf\xC3\xA9 cr\xC3\xA8me";  // "café crème", composed letters in UTF-8
  struct Row {
    std::string spelling;  // what the stand-in locks with
    const char* mode;       // how qpdf takes its bytes (Latin-1 is no UTF-8)
    const char* why;
  };
  // The first row replaces each accented letter by its single Latin-1 byte; the second writes a
  // plain "e" followed by a combining accent. Only the first needs the "bytes" mode, because it is
  // not valid UTF-8.
  const Row rows[] = {
      {"caf\xE9 cr\xE8me", "bytes", "the same letters in Latin-1, which the lenient look opens"},
      {"cafe\xCC\x81 cre\xCC\x80me", "auto", "the same letters decomposed (another Unicode normalisation)"},
  };
  for (const Row& row : rows) {
    for (const bool to_folder : {false, true}) {
      SCOPED_TRACE(std::string(row.why) + (to_folder ? ", into a folder" : ", in place"));
      fs::remove_all(work_.path());
      fs::create_directories(work_.path());
      // Made inside the loop, so each case starts with a fresh script for its own spelling and the
      // previous one is gone.
      StandIns stand_ins;
      // The lock call locks its input with the other spelling; every other
      // call is the real qpdf.
      stand_ins.add("qpdf", std::string(kLockOrUnlockCall) + "exec /usr/bin/qpdf --password-mode=" + row.mode +
                                " --encrypt '" + row.spelling + "' '" + row.spelling + "' 256 -- \"$2\" \"$3\"; fi");
      // The script's folder is given to the ordinary user, because the job and the scripts it
      // calls run as that user.
      ordinary_user::give(stand_ins.file(""));
      const fs::path input = to_folder ? put(fixtures().plain, "in/report.pdf", 0444)
                                       : put(fixtures().plain, "mine/report.pdf");
      if (to_folder) {
        ordinary_user::open_to_reading(at("in"));
      } else {
        ordinary_user::give(at("mine"));
      }
      const FileState before = file_state(input);
      const std::optional<fs::path> out = to_folder ? std::optional<fs::path>(users_folder("out")) : std::nullopt;

      const auto complete = run_as_user(job_for({input}, "protect", password, out));
      ASSERT_TRUE(complete);
      EXPECT_EQ(complete->value("state", ""), "failed") << complete->dump();
      // The copy is encrypted and refuses to open without a password, so it passes that test; it
      // fails only because the exact bytes the user typed do not open it.
      EXPECT_EQ(complete->value("message", ""), "Failed to protect '" + input.string() +
                                                    "'.\nThe locked copy does not open with the password.");
      expect_untouched(input, before);
      // In place there is no output folder to look into, and the comparison of the input above
      // already covers that case.
      if (out) {
        EXPECT_EQ(tree(*out), std::vector<std::string>{}) << "a copy was placed";
      }
      expect_no_leftovers();
    }
  }
}

}  // namespace
