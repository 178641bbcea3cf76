// PDF compression on real helpers: pdfcpu (the WASI launcher beside this
// binary), Debian's qpdf and Ghostscript, on PDFs made here at test time.
// Stand-in scripts appear only to make a real helper sleep, log its arguments
// or take a name, and they always exec the real program.

#include "tools/pdf/pdf_compress.h"
#include "tools/runtime/disk/file_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/process.h"
#include "core/tool_paths.h"
#include "file_state.h"
#include "jobs/job_manager.h"
#include "pdf_compress_fixtures.h"
#include "pdf_fixtures.h"
#include "recording_event_sink.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/run_recorder.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "util/env.h"
#include "util/json.h"
#include "util/path_text.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using run_recorder::json_of;
using run_recorder::Recorder;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using tools::output_paths::DestinationMode;
using tools::pdf_compress::CompressionPreset;
using tools::pdf_compress::PdfCompressRequest;
using tools::run::RunContext;
using tools::run::RunResult;

// This is the whole sentence expected when the skipped files were no sound PDFs. When a missing
// helper or the destination is at fault, the same first sentence is followed by that cause
// instead, which is why NothingCompressedAnswersTheToolsSentence builds those messages from a
// shorter beginning of its own.
constexpr const char* kNoneCompressed = "None of the selected PDFs could be compressed. Check your files and try again.";
// A run cancelled while working gives this text as both its message and its summary. A direct call
// that finds the cancel flag already set gives it too, while the dispatcher answers an early
// cancel with "Job cancelled.", so the two wordings must not be merged.
constexpr const char* kStopped = "You stopped this task before it finished.";

using pdf_fixtures::run_ok;

// Made once for the whole suite; every test copies what it needs.
struct Fixtures {
  // Being the first member, the folder is made before the constructor body fills it. The paths
  // below are plain values that point into it, so they hold for as long as this object does.
  ScopedTempDir dir;
  fs::path text;       // one page of text (Ghostscript)
  fs::path noise;      // an 800x600 noise picture stored losslessly on a small page
  fs::path grows;      // a bare page: every stage makes it larger
  fs::path truncated;  // the first half of `noise`
  fs::path encrypted;  // `text` locked with a user password
  fs::path not_pdf;    // plain text under a .pdf name

  // The order of the steps matters: `truncated` is cut from the bytes of `noise`, and `encrypted`
  // is made by qpdf from `text`, so both sources have to be on disk before the files derived from
  // them.
  Fixtures() {
    text = dir.path() / "text.pdf";
    noise = dir.path() / "noise.pdf";
    grows = dir.path() / "grows.pdf";
    truncated = dir.path() / "truncated.pdf";
    encrypted = dir.path() / "encrypted.pdf";
    not_pdf = dir.path() / "notes.pdf";
    pdf_fixtures::make_text_pdf(text);
    pdf_fixtures::make_noise_pdf(noise, 800, 600);
    pdf_compress_fixtures::make_bare_pdf(grows);
    // Half the bytes still begin like a PDF, but the end of the file is gone, and that is where a
    // reader looks for the pointer to the cross-reference table. Tests use the result as a damaged
    // file, in contrast to `not_pdf`, which has no PDF content at all.
    const std::string noise_bytes = test_support::read_file(noise);
    test_support::write_file(truncated, noise_bytes.substr(0, noise_bytes.size() / 2));
    // The first password after --encrypt is the user password and the second the owner's. The user
    // password must not be empty: with an empty one qpdf could open the file without being given a
    // password, and it would no longer stand for a locked PDF.
    run_ok(process::ProcessRequest("qpdf")
               .arg("--encrypt").arg("user").arg("owner").arg("256").arg("--")
               .arg(text.string()).arg(encrypted.string()));
    test_support::write_file(not_pdf, "just some notes\n");
  }
};

// The local static is built on the first call and lives until the program ends. The tables in the
// tests rely on this, because they store addresses such as &fixtures().noise. Tests share these
// files, so they work on copies made with put() and leave the originals alone.
const Fixtures& fixtures() {
  static Fixtures made;
  return made;
}

using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;

// Looks at any depth, since a workspace lies near the output and an output can sit in a nested
// folder. Paths are returned rather than a yes or no so that a failing check can print what was
// left behind. The folder must exist: the iterator throws on a missing one.
std::vector<std::string> workspaces_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".quarrendel-compress-")) out.push_back(it->path().string());
  }
  return out;
}

// Exit code 0 is required, so a PDF that qpdf reads with warnings (code 3) does not pass. No
// password is handed over either, which means a file that needs one to open fails here as well.
bool is_sound_pdf(const fs::path& path) {
  auto out = process::run_process_capture(process::ProcessRequest("qpdf").arg("--check").arg(path.string()));
  return out.ok() && out->code == 0;
}

// A file that cannot be measured gives -1 instead of an exception. No real size equals that, so a
// comparison with the size of an existing file fails and prints both numbers, and a missing output
// is not mistaken for an empty one.
int64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}


// One report as one line, so a sequence compares and prints whole.
std::string line_of(const job::JobProgress& p) {
  // Fixed digits make the text comparable: a float near 0.2175 prints as 0.21750 whatever its last
  // binary digits are. The buffer is used twice, which works because its first content has been
  // copied into `out` before the second snprintf.
  char progress[32];
  std::snprintf(progress, sizeof progress, "%.5f", static_cast<double>(p.progress));
  std::string out = "'" + p.message + "' " + progress;
  // These conditions ask whether the field is set, not whether it is zero. A report with zero
  // finished files prints "done=0", while one without the field prints nothing, so the expected
  // sequences can tell the two apart.
  if (p.completed_files) out += " done=" + std::to_string(*p.completed_files);
  if (p.total_files) out += " of=" + std::to_string(*p.total_files);
  if (p.current_file) out += " file=" + *p.current_file;
  if (p.current_file_progress) {
    std::snprintf(progress, sizeof progress, "%.2f", static_cast<double>(*p.current_file_progress));
    out += std::string(" at=") + progress;
  }
  if (p.bytes_saved) out += " saved=" + std::to_string(*p.bytes_saved);
  return out;
}

// Real helpers only: no override folder, no forced bundling, an empty helper
// cache, and pdfcpu's own settings kept out of the real home.
class PdfCompressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures(); }

  // Declared before the work folder, so the helper environment is set up first and taken down
  // last, after the test's own files have been dealt with.
  pdf_fixtures::RealHelperEnvironment helpers_;
  ScopedTempDir work_;

  // Pass relative names only: joining an absolute path with "/" discards the left side, and the
  // test would then work outside its temporary folder.
  fs::path at(const std::string& relative) const { return work_.path() / relative; }

  // A copy of a fixture with an old modification time, so a rewrite shows.
  fs::path put(const fs::path& fixture, const std::string& relative) {
    // The time stamp has to come after the copy, because writing the file sets its times anew.
    // Tests that call file_state() do so after put(), so the old time is part of the state they
    // compare at the end.
    const fs::path path = test_support::copy_to(fixture, at(relative));
    // The first entry is the access time, the second the modification time. Both become one
    // thousand million seconds after the epoch, which is September 2001, so a write during the
    // test moves the time by years and cannot hide within a clock tick.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // Fields not set here keep the request's defaults, and several tests depend on them: the suffix
  // "-compressed", the marker "qrdl", the "Smaller file" setting and conflict renaming switched
  // on. A test about overwriting or exact planned names has to set add_conflict_timestamp to false
  // itself.
  PdfCompressRequest request_for(std::vector<fs::path> inputs, DestinationMode mode = DestinationMode::in_place_suffix) {
    PdfCompressRequest request;
    request.inputs = std::move(inputs);
    request.output_mode = mode;
    return request;
  }
};

// An override folder whose scripts stand in front of the real helpers.
class StandIns {
 public:
  StandIns() : env_("QUARRENDEL_TOOLS_DIR", dir_.path().string()) {}

  // `body` runs in /bin/sh before the real helper is exec'd with "$@".
  void add(const std::string& name, const std::string& body) {
    const fs::path path = dir_.path() / name;
    // After `body` the script replaces itself with the real helper, so exit code and signals are
    // the helper's own. A body that ends in its own exec, such as "exec sleep 60", does not reach
    // that line and the helper does not run. Paths stand in single quotes, so they must not
    // contain one.
    test_support::write_file(path, "#!/bin/sh\n" + body + "\nexec '" + real(name).string() + "' \"$@\"\n");
    ::chmod(path.c_str(), 0755);
  }
  // Names a file in the override folder itself, outside the test's work folder. Marks and logs
  // written there do not show up in the listings that check for stray files.
  fs::path file(const std::string& name) const { return dir_.path() / name; }

  static fs::path real(const std::string& name) {
    if (name == "pdfcpu") return tool_paths::default_bundle_root() / "tools" / "pdfcpu";
    return fs::path("/usr/bin") / name;
  }

 private:
  // The folder must be declared before env_, because env_ is initialised from its path.
  // Destruction runs the other way round, so the variable stops pointing at the folder before the
  // folder object goes.
  ScopedTempDir dir_;
  ScopedEnv env_;
};

// ---------------------------------------------------------------------------
// The plan

TEST_F(PdfCompressTest, PlanPlacesOutputsByDestinationMode) {
  // One byte of content is enough, since planning goes by names and folders and does not open the
  // files as PDFs. The "again" tree looks like a folder that was already compressed twice, once
  // beside the inputs and once into a sub-folder.
  for (const char* name : {"pick/a.pdf", "pick/sub/b.pdf", "pick/sub/skip.txt", "single/c.pdf", "notes.txt", "scan",
                           "again/x.pdf", "again/x-compressed.pdf", "again/compressed/y.pdf"})
    test_support::write_file(at(name), "x");
  struct Row {
    std::vector<std::string> inputs;
    DestinationMode mode;
    const char* suffix;
    const char* folder_name;
    std::optional<std::string> output_directory;
    // Listed in plan order, which follows the sorted input paths and not the order of picking:
    // "single/c.pdf" is picked before "pick", yet a.pdf and sub/b.pdf from "pick" come first and
    // c.pdf last.
    std::vector<std::string> outputs;
    std::string output_root;
    const char* why;
  };
  const Row rows[] = {
      {{"pick"}, DestinationMode::in_place_suffix, "-compressed", "compressed", std::nullopt,
       {"pick/a-compressed.pdf", "pick/sub/b-compressed.pdf"}, "pick", "a folder in place: every PDF below it, beside itself"},
      {{"notes.txt", "scan"}, DestinationMode::in_place_suffix, "-small", "compressed", std::nullopt,
       {"notes-small.txt", "scan-small.pdf"}, "=", "picked files are planned whatever their extension; none gives pdf"},
      {{"missing.pdf"}, DestinationMode::in_place_suffix, "-compressed", "compressed", std::nullopt,
       {"missing-compressed.pdf"}, "=", "a path that does not exist is planned and fails later"},
      {{"single/c.pdf", "pick"}, DestinationMode::output_directory, "-compressed", "compressed", "out///",
       {"out/a.pdf", "out/sub/b.pdf", "out/c.pdf"}, "out", "output folder keeps the layout below a picked folder"},
      {{"pick"}, DestinationMode::new_folder, "-compressed", "smaller", std::nullopt,
       {"pick/smaller/a.pdf", "pick/smaller/sub/b.pdf"}, "pick/smaller", "new folder inside the picked folder"},
      {{"single/c.pdf"}, DestinationMode::new_folder, "-compressed", "compressed", std::nullopt,
       {"single/compressed/c.pdf"}, "single/compressed", "new folder beside a picked file"},
      {{"single/c.pdf", "pick"}, DestinationMode::new_folder, "-compressed", "compressed", std::nullopt,
       {"pick/compressed/a.pdf", "pick/compressed/sub/b.pdf", "single/compressed/c.pdf"}, "",
       "a file and a folder have no single new folder"},
      {{"again"}, DestinationMode::in_place_suffix, "-compressed", "compressed", std::nullopt,
       {"again/compressed/y-compressed.pdf", "again/x-compressed-compressed.pdf", "again/x-compressed.pdf"}, "again/compressed",
       "a folder compressed a second time in place plans the earlier outputs too"},
      {{"again"}, DestinationMode::new_folder, "-compressed", "compressed", std::nullopt,
       {"again/compressed/compressed/y.pdf", "again/compressed/x-compressed.pdf", "again/compressed/x.pdf"},
       "again/compressed", "the earlier sub-folder is planned into one of the same name below it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (const auto& input : row.inputs) inputs.push_back(at(input));
    PdfCompressRequest request = request_for(inputs, row.mode);
    request.destination_suffix = row.suffix;
    request.new_folder_name = row.folder_name;
    // With renaming on, a taken name would get a marker and a time. In the "again" row x.pdf is
    // planned as x-compressed.pdf, which exists already, so an exact expected name is possible
    // only with renaming off.
    request.add_conflict_timestamp = false;
    // Joined as text so that the slashes in "out///" reach the request as they are. The row then
    // shows that the reported root is "out" without them.
    if (row.output_directory) request.output_directory = work_.path().string() + "/" + *row.output_directory;
    const auto before = tree(work_.path());

    auto plan = tools::pdf_compress::build_pdf_compress_plan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    std::vector<std::string> outputs;
    for (const auto& output : plan->outputs) outputs.push_back(fs::relative(output, work_.path()).string());
    EXPECT_EQ(outputs, row.outputs);
    // inputs, roots and from_folder are parallel lists, as is outputs: index i describes one
    // planned file in each of them. A difference in length would pair a file with another one's
    // folder.
    EXPECT_EQ(plan->inputs.size(), plan->roots.size());
    EXPECT_EQ(plan->inputs.size(), plan->from_folder.size());
    const std::string root = tools::pdf_compress::get_pdf_compress_output_root(request, *plan);
    // "=" is the work folder itself.
    const std::string expected_root = row.output_root == "=" ? work_.path().string()
                                      : row.output_root.empty() ? std::string()
                                                                : at(row.output_root).string();
    // An empty expected root is the case in which the outputs have no single new folder:
    // "single/c.pdf" goes to single/compressed and the files of "pick" to pick/compressed.
    EXPECT_EQ(root, expected_root);
    EXPECT_EQ(tree(work_.path()), before) << "planning wrote something";
  }
}

TEST_F(PdfCompressTest, PlanSortsByComponentsAndKeepsDuplicates) {
  test_support::write_file(at("x/y.pdf"), "x");
  test_support::write_file(at("x-y.pdf"), "x");
  // By bytes "x-y.pdf" sorts first ('-' < '/'); by components "x" does.
  PdfCompressRequest request = request_for({at("x-y.pdf"), at("x/y.pdf"), at("x/y.pdf")});
  // Off, so that the two picks of x/y.pdf keep the same planned output. With renaming on, the
  // second of two equal names would get a marker and a time, and the exact comparison below would
  // fail.
  request.add_conflict_timestamp = false;
  auto plan = tools::pdf_compress::build_pdf_compress_plan(request);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->inputs, (std::vector<fs::path>{at("x/y.pdf"), at("x/y.pdf"), at("x-y.pdf")}));
  EXPECT_EQ(plan->outputs,
            (std::vector<fs::path>{at("x/y-compressed.pdf"), at("x/y-compressed.pdf"), at("x-y-compressed.pdf")}));
  // The count is that of planned entries, not of different files: x/y.pdf was picked twice and
  // counts twice, which with x-y.pdf makes 3.
  EXPECT_EQ(plan->summary, "Make 3 PDF input(s) smaller with the \"Smaller file\" setting.");
}

TEST_F(PdfCompressTest, PlanRefusals) {
  test_support::write_file(at("docs/a.pdf"), "x");
  test_support::write_file(at("docs/notes.txt"), "x");
  fs::create_directories(at("empty"));
  // The alias and the hard link give docs/a.pdf two further names. Comparing path texts would miss
  // both, so the rows that use them require the plan to notice that the output is the same file as
  // the input.
  fs::create_directory_symlink(at("docs"), at("alias"));
  fs::create_hard_link(at("docs/a.pdf"), at("docs/a-compressed.pdf"));
  struct Row {
    std::vector<std::string> inputs;
    DestinationMode mode;
    const char* suffix;
    const char* folder_name;
    std::optional<std::string> output_directory;
    // When the output path is the input's own path, the plan refuses even with renaming on. The
    // linked folder and the hard link are tried with renaming off, because there the output has a
    // different name that is merely taken, and renaming could move it aside.
    bool renaming;
    std::string expected;
    const char* why;
  };
  // Put together at run time because the message holds the full path, and the temporary folder has
  // a different name in each run.
  const std::string overwrite = "Output path '" + at("docs/a.pdf").string() +
                                "' would overwrite the input. Use a suffix or another output mode.";
  // In the last row notes.txt is picked first and would overwrite itself as well, but the message
  // names a.pdf. The plan is sorted before it is checked, so the refusal is about the first item
  // in that order.
  const Row rows[] = {
      {{"empty"}, DestinationMode::in_place_suffix, "-compressed", "compressed", std::nullopt, true,
       "No PDF files were found in the selected items.", "a folder without PDF files"},
      {{"docs/a.pdf"}, DestinationMode::output_directory, "-compressed", "compressed", std::nullopt, true,
       "Choose a folder for the compressed files.", "output-folder mode without a folder"},
      {{"docs/a.pdf"}, DestinationMode::in_place_suffix, "", "compressed", std::nullopt, true, overwrite,
       "an empty suffix in place"},
      {{"docs/a.pdf"}, DestinationMode::new_folder, "-compressed", "", std::nullopt, true, overwrite,
       "an empty new folder name"},
      {{"docs/a.pdf"}, DestinationMode::output_directory, "-compressed", "compressed", "docs", true, overwrite,
       "the output folder is the file's own folder"},
      {{"docs/a.pdf"}, DestinationMode::output_directory, "-compressed", "compressed", "alias", false,
       "Output path '" + at("alias/a.pdf").string() +
           "' would overwrite the input. Use a suffix or another output mode.",
       "overwriting through a linked folder is the same file"},
      {{"docs/a.pdf"}, DestinationMode::in_place_suffix, "-compressed", "compressed", std::nullopt, false,
       "Output path '" + at("docs/a-compressed.pdf").string() +
           "' would overwrite the input. Use a suffix or another output mode.",
       "overwriting a hard link of the input"},
      {{"docs/notes.txt", "docs/a.pdf"}, DestinationMode::in_place_suffix, "", "compressed", std::nullopt, true,
       overwrite, "the first failing item in plan order ends the plan"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (const auto& input : row.inputs) inputs.push_back(at(input));
    PdfCompressRequest request = request_for(inputs, row.mode);
    request.destination_suffix = row.suffix;
    request.new_folder_name = row.folder_name;
    request.add_conflict_timestamp = row.renaming;
    if (row.output_directory) request.output_directory = at(*row.output_directory);
    auto plan = tools::pdf_compress::build_pdf_compress_plan(request);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, row.expected);
  }
}

TEST_F(PdfCompressTest, PlanRefusesNamePiecesThatWouldLeaveTheirFolder) {
  test_support::write_file(at("docs/a.pdf"), "x");
  struct Row {
    DestinationMode mode;
    // A std::string and not a const char* as in the other tables: the row with the NUL byte gives
    // an explicit length of 4, and a plain C string would end after "-a" and lose the very
    // character the row is about.
    std::string suffix;
    std::string folder_name;
    std::string marker;
    bool renaming;
    const char* expected;  // empty: planned
    const char* why;
  };
  // The last three rows hold pieces that would be refused elsewhere but have no use in their mode:
  // a suffix with a new folder, a folder name in place, a marker without renaming. They have to be
  // planned, so a name is checked only where it becomes part of an output path.
  const Row rows[] = {
      {DestinationMode::in_place_suffix, "/../../x", "compressed", "qrdl", true, "The file suffix cannot contain \"/\".",
       "a suffix that climbs"},
      {DestinationMode::in_place_suffix, "..", "compressed", "qrdl", true, "The file suffix cannot be \".\" or \"..\".",
       "a suffix of two dots"},
      {DestinationMode::in_place_suffix, std::string("-a\0b", 4), "compressed", "qrdl", true,
       "The file suffix cannot contain a NUL character.", "a NUL byte cuts the name short for the system"},
      {DestinationMode::new_folder, "-compressed", "..", "qrdl", true, "The folder name cannot be \".\" or \"..\".",
       "the new folder would be the parent"},
      {DestinationMode::new_folder, "-compressed", "../../up", "qrdl", true, "The folder name cannot contain \"/\".",
       "the new folder would lie elsewhere"},
      {DestinationMode::in_place_suffix, "-compressed", "compressed", "a/b", true, "The name marker cannot contain \"/\".",
       "a marker with a separator while renaming is on"},
      {DestinationMode::new_folder, "/../x", "small", "qrdl", true, "", "the suffix is not used in the new-folder mode"},
      {DestinationMode::in_place_suffix, "-small", "..", "qrdl", true, "", "the folder name is not used in place"},
      {DestinationMode::in_place_suffix, "-small", "compressed", "a/b", false, "", "no marker is used without renaming"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PdfCompressRequest request = request_for({at("docs/a.pdf")}, row.mode);
    request.destination_suffix = row.suffix;
    request.new_folder_name = row.folder_name;
    request.unique_substring = row.marker;
    request.add_conflict_timestamp = row.renaming;
    auto plan = tools::pdf_compress::build_pdf_compress_plan(request);
    if (*row.expected == '\0') {
      EXPECT_TRUE(plan.ok()) << plan.error().message;
    } else {
      ASSERT_FALSE(plan.ok());
      EXPECT_EQ(plan.error().message, row.expected);
    }
  }
}

TEST_F(PdfCompressTest, PlanRefusesAFolderItCannotRead_AsUnprivilegedUser) {
  test_support::write_file(at("locked/a.pdf"), "x");
  ::chmod(work_.path().c_str(), 0755);
  ::chmod(at("locked").c_str(), 0700);
  const fs::path locked = at("locked");
  // Root ignores permission bits, so the plan is built in a process with lowered rights. The work
  // folder is opened to others (0755) so that this user can get as far as "locked", whose mode
  // 0700 then stops it. Either outcome is returned as text, so a plan that wrongly succeeds shows
  // up as "planned".
  auto run = child_test::run_unprivileged([&] {
    auto plan = tools::pdf_compress::build_pdf_compress_plan(request_for({locked}));
    return plan.ok() ? std::string("planned") : plan.error().message;
  });
  // Where rights cannot be lowered, the plan would read the folder without trouble and the
  // comparison would say nothing about the refusal, so the test is skipped instead of failed.
  if (!run.dropped) GTEST_SKIP() << "could not run as an unprivileged user";
  EXPECT_EQ(run.output, "Could not read '" + locked.string() +
                            "' because this user account does not have permission to open that folder.");
}

TEST_F(PdfCompressTest, PlanRenamesTakenOutputsOnlyWithConflictRenaming) {
  test_support::write_file(at("one/x.pdf"), "x");
  test_support::write_file(at("two/x.pdf"), "x");
  test_support::write_file(at("one/x-compressed.pdf"), "older output");
  // A symbolic link may be made before its target exists; one/y.pdf follows on the next line. By
  // the time the plan is built, the name the output wants is taken by a link that leads back to
  // the input.
  fs::create_symlink(at("one/y.pdf"), at("one/y-compressed.pdf"));
  test_support::write_file(at("one/y.pdf"), "x");
  // The time in the name differs from run to run, so names are matched by pattern: exactly
  // fourteen digits, with nothing more allowed before the extension.
  const std::string stamp = "[0-9]{14}";
  struct Row {
    std::vector<std::string> inputs;
    DestinationMode mode;
    bool renaming;
    const char* marker;
    std::vector<std::string> patterns;
    const char* why;
  };
  // In the first row " my tag!" turns into "my-tag": the space in front and the exclamation mark
  // are gone and the inner space is a dash. The last row shows that an empty marker leaves no
  // doubled dash before the time.
  const Row rows[] = {
      {{"one/x.pdf"}, DestinationMode::in_place_suffix, true, " my tag!", {"one/x-compressed-my-tag-" + stamp + "\\.pdf"},
       "a taken output gets the sanitised marker and the stamp"},
      {{"one/x.pdf", "two/x.pdf"}, DestinationMode::output_directory, true, "qrdl",
       {"out/x\\.pdf", "out/x-qrdl-" + stamp + "\\.pdf"}, "the second of two same names is renamed"},
      {{"one/x.pdf", "two/x.pdf"}, DestinationMode::output_directory, false, "qrdl", {"out/x\\.pdf", "out/x\\.pdf"},
       "overwrite mode plans the same output twice"},
      {{"one/x.pdf"}, DestinationMode::in_place_suffix, false, "qrdl", {"one/x-compressed\\.pdf"},
       "overwrite mode keeps a taken name"},
      {{"one/y.pdf"}, DestinationMode::in_place_suffix, true, "", {"one/y-compressed-" + stamp + "\\.pdf"},
       "a link to an input in the output's place is renamed, not refused; an empty marker is left out"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<fs::path> inputs;
    for (const auto& input : row.inputs) inputs.push_back(at(input));
    PdfCompressRequest request = request_for(inputs, row.mode);
    request.add_conflict_timestamp = row.renaming;
    request.unique_substring = row.marker;
    // Set for all rows to keep the loop simple; the in-place rows do not use it, as their expected
    // paths under "one" show.
    request.output_directory = at("out");
    auto plan = tools::pdf_compress::build_pdf_compress_plan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    ASSERT_EQ(plan->outputs.size(), row.patterns.size());
    for (std::size_t i = 0; i < row.patterns.size(); ++i) {
      const std::string relative = fs::relative(plan->outputs[i], work_.path()).string();
      EXPECT_TRUE(std::regex_match(relative, std::regex(row.patterns[i]))) << relative;
    }
  }
  // The plan only chooses names. Both the row that renames and the row that keeps the taken name
  // must leave the older output's bytes as they were.
  EXPECT_EQ(test_support::read_file(at("one/x-compressed.pdf")), "older output");
}

TEST_F(PdfCompressTest, OutputRootTextLosesTrailingSeparators) {
  struct Row {
    const char* path;
    const char* expected;
    const char* why;
  };
  // A path made of separators alone trims down to an empty text, so "/" does not survive as the
  // root folder. Code that uses the result has to expect an empty string there.
  const Row rows[] = {
      {"/data/out///", "/data/out", "several slashes"},
      {"/", "", "only a separator"},
      {"out\\", "out", "a backslash too"},
      {"/data/out", "/data/out", "nothing to trim"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tools::file_facts::trim_trailing_separators(row.path), row.expected);
  }
}

TEST_F(PdfCompressTest, DryRunAnswersThePlanSummaryAndWritesNothing) {
  test_support::write_file(at("docs/a.pdf"), "x");
  test_support::write_file(at("docs/b.pdf"), "x");
  tools::run::RunRequest request;
  request.tool_id = "pdf_compress";
  request.inputs = {at("docs")};
  // Upper-case text still has to select a setting: the summary below names "Best quality". Here
  // the values go in as text through execute_run, so the reading of preset and options is tested
  // together with the plan.
  request.preset = "HIGH";
  request.options = {{"destination_mode", "new_folder"}};
  const auto before = tree(work_.path());
  Recorder recorder;
  RunContext context = recorder.context();
  // The flag belongs to the context and not to the request. The same request with it left off
  // would run the helpers, and these one-byte files would fail.
  context.dry_run = true;
  const RunResult result = tools::run::execute_run(request, context);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Dry run complete.");
  EXPECT_EQ(result.summary, "Make 2 PDF input(s) smaller with the \"Best quality\" setting.");
  EXPECT_EQ(tree(work_.path()), before);
}

// ---------------------------------------------------------------------------
// The run

TEST_F(PdfCompressTest, CompressesANestedFolderIntoEachDestinationMode) {
  struct Row {
    DestinationMode mode;
    std::vector<std::string> outputs;
    std::string output_root;
    const char* why;
  };
  const Row rows[] = {
      {DestinationMode::in_place_suffix, {"pick/a-compressed.pdf", "pick/sub/deeper/b-compressed.pdf"}, "pick",
       "beside each input"},
      {DestinationMode::output_directory, {"out/a.pdf", "out/sub/deeper/b.pdf"}, "out", "into the output folder"},
      {DestinationMode::new_folder, {"pick/compressed/a.pdf", "pick/compressed/sub/deeper/b.pdf"}, "pick/compressed",
       "into a new sub-folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Both folders are cleared for each row. Otherwise the outputs the first row left beside its
    // inputs would be found as PDFs below "pick" by the next row, which would then discover 4
    // files and not 2.
    fs::remove_all(at("pick"));
    fs::remove_all(at("out"));
    const fs::path a = put(fixtures().noise, "pick/a.pdf");
    const fs::path b = put(fixtures().text, "pick/sub/deeper/b.pdf");
    const FileState a_before = file_state(a);
    const FileState b_before = file_state(b);
    PdfCompressRequest request = request_for({at("pick")}, row.mode);
    request.output_directory = at("out");
    Recorder recorder;

    const RunResult result = tools::pdf_compress::run_pdf_compress(request, recorder.context());

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, "PDF compression finished.");
    EXPECT_EQ(result.summary, "Make 2 PDF input(s) smaller with the \"Smaller file\" setting.");
    EXPECT_EQ(result.output_count, 2);
    EXPECT_EQ(result.files_discovered, 2);
    // With several outputs the single output_path is the first of them, while output_root is the
    // folder they share. The two must not be swapped: one names a file, the other a folder.
    EXPECT_EQ(result.output_path, at(row.outputs[0]).string());
    EXPECT_EQ(result.output_root, at(row.output_root).string());
    EXPECT_EQ(result.file_names, (std::vector<std::string>{fs::path(row.outputs[0]).filename().string(),
                                                            fs::path(row.outputs[1]).filename().string()}));
    // The per-file lists run in step with file_names, so index 0 is a.pdf and index 1 is b.pdf.
    // The totals below have to be the sums of these same entries.
    EXPECT_EQ(result.file_bytes_before, (std::vector<int64_t>{size_of(a), size_of(b)}));
    EXPECT_EQ(result.file_bytes_after,
              (std::vector<int64_t>{size_of(at(row.outputs[0])), size_of(at(row.outputs[1]))}));
    EXPECT_EQ(result.bytes_before, size_of(a) + size_of(b));
    EXPECT_EQ(result.bytes_after, size_of(at(row.outputs[0])) + size_of(at(row.outputs[1])));
    // Ten times the result must still be less than the input, so the picture has to shrink to
    // under a tenth. A run that merely repacked the file would not reach that with stored noise.
    EXPECT_LT(result.file_bytes_after[0] * 10, result.file_bytes_before[0]) << "the noise picture shrinks a lot";
    EXPECT_TRUE(result.skipped_file_names.empty());
    EXPECT_TRUE(result.pending_input_paths.empty());
    for (const auto& output : row.outputs) EXPECT_TRUE(is_sound_pdf(at(output))) << output;
    // The tree may hold exactly the two inputs and the two outputs. The list is sorted because
    // outputs and inputs interleave differently in each mode, for example pick/a-compressed.pdf
    // before pick/a.pdf.
    std::vector<std::string> expected_tree = {"pick/a.pdf", "pick/sub/deeper/b.pdf", row.outputs[0], row.outputs[1]};
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(tree(work_.path()), expected_tree) << "no workspace or stray file is left";
    expect_untouched(a, a_before);
    expect_untouched(b, b_before);
  }
}

TEST_F(PdfCompressTest, EveryPresetShrinksANoisyPictureInAPercentFolder_WithArgumentLoggingGsStandIn) {
  StandIns stand_ins;
  const fs::path log = stand_ins.file("gs.log");
  // Writes one argument per line and then lets the real Ghostscript run. The redirection covers
  // the whole loop and starts the log afresh each time, so after a run the log holds the arguments
  // of the last call alone.
  stand_ins.add("gs", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + "'");
  struct Row {
    CompressionPreset preset;
    // Entry 0 is the quality profile, entries 1 to 3 the resolutions for colour, grey and one-bit
    // pictures. The last is twice the others in each preset: 72 and 144, 110 and 220, 150 and 300.
    std::vector<std::string> settings;
    const char* why;
  };
  const Row rows[] = {
      {CompressionPreset::low,
       {"-dPDFSETTINGS=/screen", "-dColorImageResolution=72", "-dGrayImageResolution=72", "-dMonoImageResolution=144"},
       "low"},
      {CompressionPreset::medium,
       {"-dPDFSETTINGS=/ebook", "-dColorImageResolution=110", "-dGrayImageResolution=110",
        "-dMonoImageResolution=220"},
       "medium"},
      {CompressionPreset::high,
       {"-dPDFSETTINGS=/printer", "-dColorImageResolution=150", "-dGrayImageResolution=150",
        "-dMonoImageResolution=300"},
       "high"},
  };
  std::vector<int64_t> sizes;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path input = put(fixtures().noise, "100% sure/noise.pdf");
    const fs::path output = at("100% sure/noise-compressed.pdf");
    // Renaming is on by default. If the output of the preset before stayed, this run would write
    // to a stamped name, and the checks below would measure the old file again.
    fs::remove(output);
    PdfCompressRequest request = request_for({input});
    request.preset = row.preset;

    // The temporary Recorder lives until the end of this full statement, so whatever the context
    // refers to in it is there for the whole run. Keeping the context in a variable would need a
    // named Recorder beside it.
    const RunResult result = tools::pdf_compress::run_pdf_compress(request, Recorder().context());

    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_TRUE(is_sound_pdf(output));
    EXPECT_LT(size_of(output), size_of(input));
    sizes.push_back(size_of(output));

    const std::string logged = test_support::read_file(log);
    std::vector<std::string> args;
    for (auto line : util::split_lines(logged)) args.emplace_back(line);
    // Fifteen fixed settings, the output and the input make 17. The check has to stop the test
    // when it fails, because positions 15 and 16 are read directly below.
    ASSERT_EQ(args.size(), 17u);
    const std::vector<std::string> fixed = {"-sDEVICE=pdfwrite",
                                            "-dCompatibilityLevel=1.4",
                                            row.settings[0],
                                            "-dNOPAUSE",
                                            "-dQUIET",
                                            "-dBATCH",
                                            "-dDownsampleColorImages=true",
                                            "-dDownsampleGrayImages=true",
                                            "-dDownsampleMonoImages=true",
                                            "-dColorImageDownsampleType=/Bicubic",
                                            "-dGrayImageDownsampleType=/Bicubic",
                                            "-dMonoImageDownsampleType=/Subsample",
                                            row.settings[1],
                                            row.settings[2],
                                            row.settings[3]};
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 15), fixed);
    // Ghostscript reads "%" in an output name as a page-number template, so
    // only the output argument doubles it.
    // The workspace carries the program's process id, for the start-up sweep.
    const std::string workspace =
        "/[.]quarrendel-compress-[0-9]{14}-" + std::to_string(::getpid()) + "-[A-Za-z0-9]{6}/";
    const std::string output_prefix = "-sOutputFile=" + at("100%% sure").string();
    // Stops the test when the prefix is missing, because substr() below throws if the argument is
    // shorter than the prefix and would hide the message that prints it.
    ASSERT_TRUE(args[15].starts_with(output_prefix)) << args[15];
    EXPECT_TRUE(std::regex_match(args[15].substr(output_prefix.size()), std::regex(workspace + "ghostscript[.]pdf")))
        << args[15];
    const std::string input_prefix = at("100% sure").string();
    ASSERT_TRUE(args[16].starts_with(input_prefix)) << args[16];
    EXPECT_TRUE(std::regex_match(args[16].substr(input_prefix.size()), std::regex(workspace + "pre-qpdf[.]pdf")))
        << args[16];
    EXPECT_TRUE(workspaces_below(work_.path()).empty());
  }
  // The sizes were collected in the order of the table, low, medium, high, so their indexes name
  // the presets. Changing the order of the rows would turn these comparisons round.
  EXPECT_LT(sizes[0], sizes[1]) << "low squeezes harder than medium";
  EXPECT_LT(sizes[1], sizes[2]) << "medium squeezes harder than high";
}

TEST_F(PdfCompressTest, ReportsTheExactProgressSequence) {
  struct Row {
    std::vector<std::pair<const fs::path*, std::string>> files;
    std::vector<std::string> expected;  // "{saved}" stands for the first file's saving
    const char* why;
  };
  // The overall value is 0.2 + 0.7 * (files done + share of the current file) / files. One file at
  // 0.05 gives 0.2 + 0.035 = 0.235. The second of two at 0.05 gives 0.2 + 0.7 * 1.05 / 2 = 0.5675.
  // A file that fails sends no closing report, so the second sequence ends there.
  const Row rows[] = {
      {{{&fixtures().text, "one.pdf"}},
       {"'Preparing job...' 0.05000", "'Getting your document task ready.' 0.05000 done=0 of=1 saved=0",
        "'' 0.23500 done=0 of=1 file=one.pdf at=0.05 saved=0", "'' 0.34000 done=0 of=1 file=one.pdf at=0.20 saved=0",
        "'' 0.48000 done=0 of=1 file=one.pdf at=0.40 saved=0", "'' 0.62000 done=0 of=1 file=one.pdf at=0.60 saved=0",
        "'' 0.76000 done=0 of=1 file=one.pdf at=0.80 saved=0", "'' 0.86500 done=0 of=1 file=one.pdf at=0.95 saved=0"},
       "one file: start, file start and the five stages"},
      {{{&fixtures().noise, "a.pdf"}, {&fixtures().not_pdf, "b.pdf"}},
       {"'Preparing job...' 0.05000", "'Getting your document task ready.' 0.05000 done=0 of=2 saved=0",
        "'' 0.21750 done=0 of=2 file=a.pdf at=0.05 saved=0", "'' 0.27000 done=0 of=2 file=a.pdf at=0.20 saved=0",
        "'' 0.34000 done=0 of=2 file=a.pdf at=0.40 saved=0", "'' 0.41000 done=0 of=2 file=a.pdf at=0.60 saved=0",
        "'' 0.48000 done=0 of=2 file=a.pdf at=0.80 saved=0", "'' 0.53250 done=0 of=2 file=a.pdf at=0.95 saved=0",
        "'' 0.56750 done=1 of=2 file=b.pdf at=0.05 saved={saved}"},
       "two files, the second fails in its first stage"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("batch"));
    tools::run::RunRequest request;
    request.tool_id = "pdf_compress";
    for (const auto& [fixture, name] : row.files) request.inputs.push_back(put(*fixture, "batch/" + name));
    Recorder recorder;

    const RunResult result = tools::run::execute_run(request, recorder.context());

    ASSERT_TRUE(result.ok) << result.message;
    // What the first file saves depends on the helpers installed, so it is taken from the result
    // and put in place of "{saved}". The first row has no such mark and is compared as it stands.
    const std::string saved = std::to_string(result.file_bytes_before[0] - result.file_bytes_after[0]);
    std::vector<std::string> expected;
    // Taken by copy because the replacement changes the line while the table is const. Within the
    // next condition `at` is the position found, not the path helper of the same name, and 7 is
    // the length of "{saved}".
    for (std::string line : row.expected) {
      if (auto at = line.find("{saved}"); at != std::string::npos) line.replace(at, 7, saved);
      expected.push_back(line);
    }
    std::vector<std::string> seen;
    for (const auto& report : recorder.reports()) seen.push_back(line_of(report));
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(PdfCompressTest, DamagedLockedAndNonPdfFilesAreSkippedWhileTheBatchGoesOn) {
  const fs::path good = put(fixtures().text, "docs/deep/er/good.pdf");
  const fs::path truncated = put(fixtures().truncated, "docs/deep/truncated.pdf");
  const fs::path locked = put(fixtures().encrypted, "docs/locked.pdf");
  const fs::path notes = put(fixtures().not_pdf, "notes.pdf");
  std::vector<std::pair<fs::path, FileState>> before;
  for (const auto& path : {good, truncated, locked, notes}) before.emplace_back(path, file_state(path));
  // Names in the result come in plan order, not in this order: notes.pdf is picked before gone.pdf
  // but reported after it, and the files of "docs" come first. The missing file is planned like
  // the others and counts among the 5 discovered.
  PdfCompressRequest request = request_for({at("docs"), notes, at("gone.pdf")});

  const RunResult result = tools::pdf_compress::run_pdf_compress(request, Recorder().context());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.file_names, std::vector<std::string>{"good-compressed.pdf"});
  EXPECT_EQ(result.skipped_file_names,
            (std::vector<std::string>{"truncated.pdf", "locked.pdf", "gone.pdf", "notes.pdf"}));
  EXPECT_EQ(result.skipped_reasons,
            (std::vector<std::string>{"It is damaged or is not a PDF.", "It is protected with a password.",
                                      "It could not be found, or it is not a regular file.",
                                      "It is damaged or is not a PDF."}));
  // `ok` and `partial` are both true here: one finished file makes the run a success, and the
  // skipped ones make it a partial one. The reasons stand at the same index as the skipped names.
  EXPECT_TRUE(result.partial);
  EXPECT_EQ(result.message, "Some PDFs could not be compressed.");
  EXPECT_EQ(result.summary, "Compressed 1 of 5 PDF(s); 4 could not be compressed.");
  EXPECT_EQ(result.output_count, 1);
  EXPECT_EQ(result.files_discovered, 5);
  EXPECT_TRUE(is_sound_pdf(at("docs/deep/er/good-compressed.pdf")));
  EXPECT_EQ(tree(work_.path()),
            (std::vector<std::string>{"docs/deep/er/good-compressed.pdf", "docs/deep/er/good.pdf",
                                      "docs/deep/truncated.pdf", "docs/locked.pdf", "notes.pdf"}));
  for (const auto& [path, state] : before) expect_untouched(path, state);
}

// Ends the immutable flag of a folder however the test ends.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    // Permission bits do not stop root from writing, but the immutable attribute does, so the row
    // also means something when the tests run as root. Setting it needs a privilege and support in
    // the file system; made_ records whether it worked.
    made_ = run_quietly({"chattr", "+i", folder_.string()});
  }
  // The flag has to be lifted before the work folder is removed, as an immutable folder cannot be
  // deleted. A local object of this class goes before the test object that owns the work folder,
  // so the order is right even after a failed ASSERT.
  ~ImmutableFolder() {
    if (made_) run_quietly({"chattr", "-i", folder_.string()});
  }
  bool made() const { return made_; }

 private:
  static bool run_quietly(const std::vector<std::string>& argv) {
    process::ProcessRequest request(argv[0]);
    for (std::size_t i = 1; i < argv.size(); ++i) request.arg(argv[i]);
    auto out = process::run_process_capture(request);
    // Starting the command is not enough: chattr also has to end with 0. A program that is missing
    // and one that refuses are treated alike, and both lead to the row being left out.
    return out.ok() && out->code == 0;
  }
  fs::path folder_;
  bool made_ = false;
};

TEST_F(PdfCompressTest, NothingCompressedAnswersTheToolsSentence) {
  // A search path with Ghostscript, Node and `which` but no qpdf.
  ScopedTempDir bin;
  for (const char* name : {"gs", "node", "which"}) {
    auto found = process::run_process_capture(process::ProcessRequest("which").arg(name));
    ASSERT_TRUE(found.ok() && found->code == 0) << name;
    // `which` ends its answer with a line break, which would become part of the link's target, so
    // it is trimmed. Links to single programs give a search path that lacks qpdf even where it
    // shares a folder with the others.
    fs::create_symlink(std::string(util::trim(found->stdout)), bin.path() / name);
  }
  // "blocker/out" in the table then asks for a folder below a regular file, which no user can
  // create, root included.
  test_support::write_file(at("blocker"), "a regular file");
  ImmutableFolder sealed(at("sealed"));

  struct Row {
    std::vector<std::pair<const fs::path*, std::string>> files;
    std::optional<std::string> path_env;
    std::optional<std::string> output_directory;
    bool needs_sealed;
    std::string message;
    const char* why;
  };
  const std::string none = "None of the selected PDFs could be compressed. ";
  const Row rows[] = {
      {{{&fixtures().not_pdf, "a.pdf"}, {&fixtures().truncated, "b.pdf"}}, std::nullopt, std::nullopt, false,
       kNoneCompressed, "only files that are not sound PDFs"},
      {{{&fixtures().text, "a.pdf"}, {&fixtures().noise, "b.pdf"}}, bin.path().string(), std::nullopt, false,
       none + "Helper 'qpdf' is not ready. Run setup from Settings first.",
       "qpdf is not set up: every file fails in its second stage"},
      {{{&fixtures().text, "a.pdf"}}, std::nullopt, "blocker/out", false,
       none + "The destination is not a folder: a file stands where a folder should be. Choose another folder.",
       "the output folder cannot be made below a regular file"},
      {{{&fixtures().text, "a.pdf"}}, std::nullopt, "sealed", true,
       none + "The destination folder cannot be written to. Choose another folder or allow writing there.",
       "the output folder cannot be written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Leaves out this one row and goes on. GTEST_SKIP would return from the test and mark the
    // whole of it as skipped, although the other rows do not need the sealed folder.
    if (row.needs_sealed && !sealed.made()) {
      std::printf("[ SKIPPED  ] %s: chattr +i does not work on this file system\n", row.why);
      continue;
    }
    fs::remove_all(at("in"));
    std::vector<fs::path> inputs;
    std::vector<std::pair<fs::path, FileState>> before;
    for (const auto& [fixture, name] : row.files) {
      inputs.push_back(put(*fixture, "in/" + name));
      before.emplace_back(inputs.back(), file_state(inputs.back()));
    }
    PdfCompressRequest request =
        request_for(inputs, row.output_directory ? DestinationMode::output_directory : DestinationMode::in_place_suffix);
    if (row.output_directory) request.output_directory = at(*row.output_directory);
    Recorder recorder;
    RunResult result;
    {
      // The inner block gives PATH back before the checks below. A row without its own search path
      // sets PATH to the value it already has, so all rows take the same way through the code.
      ScopedEnv path_env("PATH", row.path_env ? row.path_env : util::env_raw("PATH"));
      result = tools::pdf_compress::run_pdf_compress(request, recorder.context());
    }

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, row.message);
    // When nothing was compressed, the summary repeats the message. Every row expects no output
    // but a name for each file, so a missing helper does not end the batch at the first file.
    EXPECT_EQ(result.summary, row.message);
    EXPECT_TRUE(result.file_names.empty());
    EXPECT_EQ(result.output_count, 0);
    EXPECT_EQ(result.skipped_file_names.size(), row.files.size()) << "every file is named";
    EXPECT_TRUE(workspaces_below(work_.path()).empty());
    EXPECT_EQ(tree(at("in")).size(), row.files.size()) << "no output was written";
    for (const auto& [path, state] : before) expect_untouched(path, state);
    if (row.path_env) {
      // Each file got past pdfcpu (0.2) and stopped at qpdf (no 0.4).
      int stage_one = 0, stage_two = 0;
      for (const auto& report : recorder.reports()) {
        // The field holds a float, so it is compared with 0.2f. The double 0.2 has other digits
        // after rounding, and the comparison would be false for the very report that is wanted.
        if (report.current_file_progress && *report.current_file_progress == 0.2f) ++stage_one;
        if (report.current_file_progress && *report.current_file_progress == 0.4f) ++stage_two;
      }
      EXPECT_EQ(stage_one, 2);
      EXPECT_EQ(stage_two, 0);
    }
  }
}

TEST_F(PdfCompressTest, AHelperThatIsNotSetUpSkipsTheFileAndNamesIt_WithQpdfRemovingPdfcpuStandIn) {
  // qpdf is on the search path until pdfcpu starts on the second file.
  ScopedTempDir bin;
  for (const char* name : {"gs", "node", "which", "qpdf"}) {
    auto found = process::run_process_capture(process::ProcessRequest("which").arg(name));
    ASSERT_TRUE(found.ok() && found->code == 0) << name;
    fs::create_symlink(std::string(util::trim(found->stdout)), bin.path() / name);
  }
  StandIns stand_ins;
  // The pattern matches when the second file itself is an argument, which is so in pdfcpu's first
  // stage. By then the first file has been through all its stages. rm is called by its full path
  // because the search path holds just the four links above.
  stand_ins.add("pdfcpu", "case \"$*\" in *'/second/b.pdf'*) /bin/rm -f '" + (bin.path() / "qpdf").string() + "';; esac");
  const fs::path a = put(fixtures().text, "first/a.pdf");
  const fs::path b = put(fixtures().text, "second/b.pdf");
  const FileState b_before = file_state(b);
  Recorder recorder;
  RunResult result;
  {
    ScopedEnv path_env("PATH", bin.path().string());
    result = tools::pdf_compress::run_pdf_compress(request_for({a, b}), recorder.context());
  }

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.file_names, std::vector<std::string>{"a-compressed.pdf"});
  EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{"b.pdf"});
  EXPECT_EQ(result.output_count, 1);
  EXPECT_FALSE(fs::exists(at("second/b-compressed.pdf")));
  EXPECT_TRUE(workspaces_below(work_.path()).empty());
  expect_untouched(b, b_before);
  // The second file got past pdfcpu and no further.
  std::vector<float> seen;
  for (const auto& report : recorder.reports()) {
    // Comparing an optional with a text is false when the field is not set, so the opening reports
    // that name no file are passed over. The list then holds the second file's progress alone.
    if (report.current_file == "b.pdf") seen.push_back(*report.current_file_progress);
  }
  // 0.05 is the start of the file and 0.2 follows the first stage. A third value would mean that
  // the run went on past the missing qpdf.
  EXPECT_EQ(seen, (std::vector<float>{0.05f, 0.2f}));
}

// Every entry below `dir`, folders included, relative and sorted.
std::vector<std::string> entries_below(const fs::path& dir) {
  // Folders get a slash at the end, so an empty folder left behind shows as an entry of its own.
  // tree() would not reveal it, which is why the tests about leftover folders use this listing.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(PdfCompressTest, ANameThatClimbsOutOfItsFolderWritesNothingAnywhere) {
  struct Row {
    std::map<std::string, std::string> options;
    const char* expected;
    const char* why;
  };
  const Row rows[] = {
      {{{"destination_suffix", "/../../../outside"}}, "The file suffix cannot contain \"/\".",
       "in place, the suffix climbs three folders"},
      {{{"destination_mode", "new_folder"}, {"new_folder_name", ".."}}, "The folder name cannot be \".\" or \"..\".",
       "the new folder is the picked folder's parent"},
      {{{"destination_mode", "new_folder"}, {"new_folder_name", "../../up"}}, "The folder name cannot contain \"/\".",
       "the new folder lies two folders up"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(work_.path() / "top");
    // The input lies four folders deep, so names that climb two or three levels still end below
    // the work folder. A file written there by mistake would appear in the listing instead of
    // landing somewhere unseen.
    const fs::path input = put(fixtures().text, "top/deep/a/b/x.pdf");
    const auto before = entries_below(work_.path());
    tools::run::RunRequest request;
    request.tool_id = "pdf_compress";
    // The rows about the new folder's name pick the folder, so that the name is applied inside it.
    // The suffix row picks the file, because there the suffix is added to the file's own name.
    request.inputs = {row.options.contains("new_folder_name") ? at("top/deep/a/b") : input};
    request.options = row.options;

    const RunResult result = tools::run::execute_run(request, Recorder().context());

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, row.expected);
    EXPECT_EQ(entries_below(work_.path()), before) << "nothing was written, inside or outside";
  }
}

TEST_F(PdfCompressTest, OutputsAreNoMoreReadableThanTheirInputs) {
  // The mask is fixed so that the expected modes do not depend on the user's settings. It applies
  // to the whole process, so the small struct puts the old one back however the test ends, also
  // after a failed ASSERT.
  const mode_t old_mask = ::umask(022);
  struct RestoreMask {
    mode_t mask;
    ~RestoreMask() { ::umask(mask); }
  } restore{old_mask};
  struct Row {
    const fs::path* fixture;
    mode_t input_mode;
    DestinationMode mode;
    const char* output;
    const char* why;
  };
  const Row rows[] = {
      {&fixtures().noise, 0600, DestinationMode::in_place_suffix, "in/x-compressed.pdf", "a private PDF, compressed"},
      {&fixtures().grows, 0600, DestinationMode::in_place_suffix, "in/x-compressed.pdf",
       "a private PDF that would grow: the copy of the input"},
      {&fixtures().noise, 0640, DestinationMode::new_folder, "in/compressed/x.pdf", "a group-readable PDF"},
      {&fixtures().text, 0444, DestinationMode::output_directory, "out/x.pdf", "a read-only PDF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("in"));
    fs::remove_all(at("out"));
    const fs::path input = put(*row.fixture, "in/x.pdf");
    // The mode is set after the copy is made, as it belongs to this input and not to the shared
    // fixture. 0444 also checks that a source that may not be written to can still be compressed.
    ASSERT_EQ(::chmod(input.c_str(), row.input_mode), 0);
    PdfCompressRequest request = request_for({input}, row.mode);
    request.output_directory = at("out");

    const RunResult result = tools::pdf_compress::run_pdf_compress(request, Recorder().context());

    ASSERT_TRUE(result.ok) << result.message;
    struct stat st {};
    ASSERT_EQ(::stat(at(row.output).c_str(), &st), 0) << row.output;
    // With mask 022 a new file gets 0644 at most, and the output may have no bit the input lacks.
    // So 0600 stays 0600, 0640 stays 0640 and 0444 stays 0444. The & 0777 drops the bits for the
    // file type.
    EXPECT_EQ(st.st_mode & 0777, row.input_mode & 0644) << std::oct << (st.st_mode & 0777);
    EXPECT_TRUE(is_sound_pdf(at(row.output)));
  }
}

TEST_F(PdfCompressTest, AFileThatFailsOrIsCancelledLeavesNoFolderMadeForIt_WithSleepingGsStandIn) {
  struct Row {
    const fs::path* fixture;
    DestinationMode mode;
    bool cancel;
    const char* why;
  };
  const Row rows[] = {
      {&fixtures().text, DestinationMode::new_folder, true, "cancelled in Ghostscript, new folder"},
      {&fixtures().text, DestinationMode::output_directory, true, "cancelled in Ghostscript, nested output folder"},
      {&fixtures().not_pdf, DestinationMode::new_folder, false, "failed in its first stage, new folder"},
      {&fixtures().not_pdf, DestinationMode::output_directory, false, "failed, nested output folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("pick"));
    fs::remove_all(at("out"));
    // A new override folder for each row means that a mark from the row before cannot be found
    // here and set off the cancelling too early.
    StandIns stand_ins;
    const fs::path mark = stand_ins.file("asleep");
    // The mark is written before the sleep, so once it exists Ghostscript's stage has begun. exec
    // turns the shell into sleep, which leaves one process to end and no child behind. The rows
    // with a file that is no PDF fail before this stage and do not get here.
    stand_ins.add("gs", ": > '" + mark.string() + "'; exec sleep 60");
    put(*row.fixture, "pick/x.pdf");
    const auto before = entries_below(work_.path());
    PdfCompressRequest request = request_for({at("pick")}, row.mode);
    // Three folders that do not exist yet. The run may make them for the output, and if no output
    // comes of it, all three have to be gone again, not merely the innermost.
    request.output_directory = at("out/deeper/still");
    Recorder recorder;
    // Lets the cancelling thread stop waiting when the run ends without reaching Ghostscript.
    // Without it a run that failed early would hold the test until the 60 seconds are over.
    std::atomic<bool> run_over{false};
    std::thread canceller;
    if (row.cancel) {
      canceller = std::thread([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(mark) && !run_over.load() && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        recorder.cancel->store(true, std::memory_order_release);
      });
    }

    const RunResult result = tools::pdf_compress::run_pdf_compress(request, recorder.context());
    // Set before join(), or the thread could still be waiting for a mark that will not come. The
    // thread has to be joined before the recorder and the mark's path, which it uses by reference,
    // go out of scope.
    run_over.store(true);
    if (canceller.joinable()) canceller.join();

    if (row.cancel) {
      // Tells a true cancel from one after the wait ran out. The thread sets the flag in both
      // cases, but without the mark the row did not test a cancel inside the stage.
      EXPECT_TRUE(fs::exists(mark)) << "the stand-in never slept: " << result.message;
    }
    EXPECT_EQ(result.cancelled, row.cancel) << result.message;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(entries_below(work_.path()), before) << "no workspace and no empty output folder is left";
  }
}

TEST_F(PdfCompressTest, AFolderThatHoldsAnOutputStaysWhenALaterFileFails) {
  put(fixtures().text, "pick/a.pdf");
  put(fixtures().not_pdf, "pick/b.pdf");
  put(fixtures().not_pdf, "pick/sub/c.pdf");
  // a.pdf succeeds first and needs pick/compressed. c.pdf then needs pick/compressed/sub and
  // fails, so clearing up must take away "sub" and stop at the folder that holds a file.
  const RunResult result =
      tools::pdf_compress::run_pdf_compress(request_for({at("pick")}, DestinationMode::new_folder), Recorder().context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(entries_below(at("pick/compressed")), std::vector<std::string>{"a.pdf"})
      << "the failed file's own sub-folder is gone, the folder with an output stays";
}

TEST_F(PdfCompressTest, KeepsAByteCopyOfTheInputWhenTheResultWouldBeLarger) {
  const fs::path input = put(fixtures().grows, "grows.pdf");
  const FileState before = file_state(input);

  const RunResult result = tools::pdf_compress::run_pdf_compress(request_for({input}), Recorder().context());

  ASSERT_TRUE(result.ok) << result.message;
  // An output is written even though nothing was gained, so the planned name exists as for any
  // other file. It is compared byte for byte with the input: a repacked file of equal size would
  // not do.
  EXPECT_EQ(test_support::read_file(at("grows-compressed.pdf")), before.bytes);
  EXPECT_EQ(result.file_bytes_before, std::vector<int64_t>{size_of(input)});
  EXPECT_EQ(result.file_bytes_after, std::vector<int64_t>{size_of(input)});
  EXPECT_EQ(result.bytes_before, result.bytes_after);
  EXPECT_EQ(tree(work_.path()), (std::vector<std::string>{"grows-compressed.pdf", "grows.pdf"}));
  expect_untouched(input, before);
  // Not worded as a compression that worked.
  EXPECT_EQ(result.message, "This PDF is already as small as it gets.");
  EXPECT_EQ(result.file_notes, std::vector<std::string>{"Already as small as it gets."});
  EXPECT_FALSE(result.partial);
}

TEST_F(PdfCompressTest, OnlyTheFileThatCouldNotBeMadeSmallerCarriesTheNote) {
  const fs::path grows = put(fixtures().grows, "grows.pdf");
  const fs::path noise = put(fixtures().noise, "noise.pdf");

  const RunResult result = tools::pdf_compress::run_pdf_compress(request_for({grows, noise}), Recorder().context());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.file_names, (std::vector<std::string>{"grows-compressed.pdf", "noise-compressed.pdf"}));
  // Notes run in step with file_names, so a file without a remark has an empty text in its place.
  // One file that did shrink is enough for the run to keep its normal closing message.
  EXPECT_EQ(result.file_notes, (std::vector<std::string>{"Already as small as it gets.", ""}));
  EXPECT_LT(result.file_bytes_after[1], result.file_bytes_before[1]);
  EXPECT_EQ(result.message, "PDF compression finished.");
}

TEST_F(PdfCompressTest, CancelDuringAStageLeavesPendingInputsAndNoWorkspace_WithSleepingStandIns) {
  struct Row {
    const char* helper;  // the stand-in that sleeps
    // Looked for in all the arguments joined together. The folders "first" and "second" tell the
    // two files apart, as the workspace is made beside the output and its path therefore contains
    // the same folder.
    const char* match;   // ... when its arguments contain this
    std::vector<std::pair<const fs::path*, std::string>> files;
    std::vector<std::string> done;
    std::vector<std::string> pending;
    const char* why;
  };
  const Row rows[] = {
      {"gs", "/first/", {{&fixtures().text, "first/a.pdf"}, {&fixtures().text, "second/b.pdf"}}, {}, {"a.pdf", "b.pdf"},
       "Ghostscript of the first file"},
      {"qpdf", "/second/", {{&fixtures().text, "first/a.pdf"}, {&fixtures().text, "second/b.pdf"}}, {"a-compressed.pdf"},
       {"b.pdf"}, "qpdf of the second file, after the first was compressed"},
      {"pdfcpu", "/second/.quarrendel-compress-", {{&fixtures().not_pdf, "first/a.pdf"}, {&fixtures().text, "second/b.pdf"}},
       {}, {"b.pdf"}, "the last stage of the last file, after the first failed: no skipped names"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("first"));
    fs::remove_all(at("second"));
    StandIns stand_ins;
    const fs::path mark = stand_ins.file("asleep");
    std::string body = std::string("case \"$*\" in *'") + row.match + "'*) : > '" + mark.string() + "'; exec sleep 30;; esac";
    // pdfcpu runs in the first and in the last stage, so the folder alone would stop it too early.
    // The slash before qpdf.pdf matters as well: without it the pattern would also match
    // pre-qpdf.pdf, the file that goes into Ghostscript.
    if (std::string(row.helper) == "pdfcpu") {
      // Only the fifth stage reads qpdf.pdf.
      body = std::string("case \"$*\" in *'") + row.match + "'*/qpdf.pdf*) : > '" + mark.string() +
             "'; exec sleep 30;; esac";
    }
    stand_ins.add(row.helper, body);
    std::vector<fs::path> inputs;
    std::vector<std::pair<fs::path, FileState>> before;
    for (const auto& [fixture, name] : row.files) {
      inputs.push_back(put(*fixture, name));
      before.emplace_back(inputs.back(), file_state(inputs.back()));
    }
    // The interrupted file's output is already there and must stay as it was.
    test_support::write_file(at("second/b-compressed.pdf"), "an earlier output");
    PdfCompressRequest request = request_for(inputs);
    // With renaming off, the interrupted file is planned onto the earlier output. This lets the
    // test show that a cancelled run does not replace it; with renaming on, another name would be
    // chosen and nothing would be proved.
    request.add_conflict_timestamp = false;
    Recorder recorder;
    std::thread canceller([&] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(600);
      while (!fs::exists(mark) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      recorder.cancel->store(true, std::memory_order_release);
    });

    const RunResult result = tools::pdf_compress::run_pdf_compress(request, recorder.context());
    // Join before the checks: the thread holds references to the mark and the recorder, and a
    // std::thread destroyed while still joinable ends the program.
    canceller.join();

    EXPECT_TRUE(fs::exists(mark)) << "the stand-in never slept";
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.message, kStopped);
    EXPECT_EQ(result.summary, kStopped);
    EXPECT_EQ(result.file_names, row.done);
    EXPECT_EQ(result.output_count, static_cast<int32_t>(row.done.size()));
    EXPECT_EQ(result.files_discovered, 2);
    EXPECT_EQ(result.pending_input_names, row.pending);
    std::vector<std::string> pending_paths;
    std::vector<int64_t> pending_bytes;
    // The files still to do are the tail of the inputs, which the table lists in plan order
    // already. With 2 inputs and 1 pending the loop starts at 2 - 1 = 1, the second file. The
    // interrupted file counts as pending, not as skipped.
    for (std::size_t i = inputs.size() - row.pending.size(); i < inputs.size(); ++i) {
      pending_paths.push_back(inputs[i].string());
      pending_bytes.push_back(size_of(inputs[i]));
    }
    EXPECT_EQ(result.pending_input_paths, pending_paths);
    EXPECT_EQ(result.pending_input_bytes, pending_bytes);
    // Holds in the third row too, where the first file did fail: a cancelled run lists neither
    // that file as skipped nor as pending, so it appears in none of the three lists.
    EXPECT_TRUE(result.skipped_file_names.empty());
    // The output path is answered only once that file is on disk.
    EXPECT_EQ(result.output_path, row.done.empty() ? std::string() : at("first/a-compressed.pdf").string());
    // The two files have their outputs in two folders, and the root reported is the first one's.
    // It is filled in even when nothing was finished, unlike output_path above.
    EXPECT_EQ(result.output_root, at("first").string());
    // The text after << is evaluated only when the check fails, so front() is not called on the
    // empty list of a good run.
    EXPECT_TRUE(workspaces_below(work_.path()).empty()) << workspaces_below(work_.path()).front();
    EXPECT_EQ(test_support::read_file(at("second/b-compressed.pdf")), "an earlier output");
    for (const auto& [path, state] : before) expect_untouched(path, state);
  }
}

TEST_F(PdfCompressTest, CancelBeforeTheStartPlansNothing) {
  test_support::write_file(at("a.pdf"), "x");
  Recorder recorder;
  recorder.cancel->store(true);
  const RunResult direct = tools::pdf_compress::run_pdf_compress(request_for({at("a.pdf")}), recorder.context());
  // Whole results are compared as JSON, so any field filled in by a plan, such as a count of
  // files, would show. The flag was set before the call, and the tool has to look at it before it
  // plans or reports.
  EXPECT_EQ(json_of(direct), json_of(tools::run::cancelled_result(kStopped)));
  EXPECT_TRUE(recorder.reports().empty());

  tools::run::RunRequest request;
  request.tool_id = "pdf_compress";
  request.inputs = {at("a.pdf")};
  const RunResult dispatched = tools::run::execute_run(request, recorder.context());
  // The dispatcher looks at the flag before the tool does, which the different sentence shows.
  // Both checks are needed, since the tool can also be called directly.
  EXPECT_EQ(json_of(dispatched), json_of(tools::run::cancelled_result("Job cancelled.")));
  EXPECT_EQ(tree(work_.path()), std::vector<std::string>{"a.pdf"});
}

TEST_F(PdfCompressTest, AnOutputThatExistsIsReplacedOnlyInOverwriteModeAndOnlyOnSuccess) {
  struct Row {
    const fs::path* fixture;
    bool renaming;
    bool replaced;
    const char* new_name;  // a regular expression
    const char* why;
  };
  const Row rows[] = {
      {&fixtures().text, true, false, "x-compressed-qrdl-[0-9]{14}[.]pdf", "renaming: a new name beside the old output"},
      {&fixtures().text, false, true, "x-compressed[.]pdf", "overwrite: replaced once the stages succeed"},
      {&fixtures().not_pdf, false, false, "", "overwrite: a failing file leaves the old output alone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(at("dir"));
    const fs::path input = put(*row.fixture, "dir/x.pdf");
    const fs::path old_output = at("dir/x-compressed.pdf");
    test_support::write_file(old_output, "an earlier output");
    PdfCompressRequest request = request_for({input});
    request.add_conflict_timestamp = row.renaming;

    const RunResult result = tools::pdf_compress::run_pdf_compress(request, Recorder().context());

    // An empty pattern in the table stands for a run that must fail, so the expected outcome is
    // read from new_name and needs no column of its own.
    EXPECT_EQ(result.ok, *row.new_name != '\0') << result.message;
    // Two truth values are compared: the old text must still be there exactly when the row does
    // not expect a replacement. Written this way, one line covers the rows that keep the file and
    // the one that loses it.
    EXPECT_EQ(test_support::read_file(old_output) == "an earlier output", !row.replaced);
    if (result.ok) {
      ASSERT_EQ(result.file_names.size(), 1u);
      EXPECT_TRUE(std::regex_match(result.file_names[0], std::regex(row.new_name))) << result.file_names[0];
      EXPECT_TRUE(is_sound_pdf(at("dir/" + result.file_names[0])));
    }
    EXPECT_TRUE(workspaces_below(work_.path()).empty());
  }
}

TEST_F(PdfCompressTest, AFreeNameTakenDuringTheRunIsNotReplaced_WithNameTakingPdfcpuStandIn) {
  StandIns stand_ins;
  const fs::path input = put(fixtures().text, "dir/x.pdf");
  const fs::path planned = at("dir/x-compressed.pdf");
  // Fires in the last stage, the one that reads qpdf.pdf. The plan found the name free long
  // before, and the output is not placed yet, so the name is taken between the two. The real
  // pdfcpu still runs afterwards, so the stage itself succeeds.
  stand_ins.add("pdfcpu", "case \"$*\" in */qpdf.pdf*) printf 'someone else' > '" + planned.string() + "';; esac");

  const RunResult result = tools::pdf_compress::run_pdf_compress(request_for({input}), Recorder().context());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(test_support::read_file(planned), "someone else");
  ASSERT_EQ(result.file_names.size(), 1u);
  // A check at planning time cannot see this file, so the name has to be tested again when the
  // output is placed. The result then gets the marker and the time, just as if the name had been
  // taken from the start.
  EXPECT_TRUE(std::regex_match(result.file_names[0], std::regex("x-compressed-qrdl-[0-9]{14}[.]pdf")))
      << result.file_names[0];
  EXPECT_TRUE(is_sound_pdf(at("dir/" + result.file_names[0])));
}

TEST_F(PdfCompressTest, RunsAsAJobThroughTheJobManager) {
  const fs::path input = put(fixtures().noise, "docs/scan.pdf");
  const FileState before = file_state(input);
  // The job manager is given the real dispatcher as its runner, so the test covers the whole way
  // from the request to the events, the files and the activity record.
  job_manager::JobManagerState state(tools::run::execute_run);
  test_support::RecordingEventSink sink;
  job_manager::StartJobRequest request;
  request.tool_id = "pdf_compress";
  request.inputs = {at("docs").string()};
  request.preset = "medium";
  request.options = {{"destination_mode", "new_folder"}, {"new_folder_name", "small"}};

  auto started = job_manager::start_job(state, sink, request);
  ASSERT_TRUE(started.ok()) << started.error().message;
  // start_job answers before the work is done. Nothing below may be read until the completion
  // event has arrived, as the output and the last progress report may not exist before that.
  ASSERT_TRUE(sink.wait_for("job-complete", 1, std::chrono::seconds(600)));

  const auto progress = sink.payloads("job-progress");
  // Stops the test when fewer reports came, because the first two are read by index and the last
  // by back(). At 0.95 the last one is the fifth stage; the end of the job is told by job-complete
  // and not by a report of 1.0.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0]["message"], "Preparing job...");
  EXPECT_EQ(progress[1]["message"], "Getting your document task ready.");
  EXPECT_EQ(progress.back()["current_file_progress"].get<float>(), 0.95f);
  const auto complete = sink.payloads("job-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["state"], "finished");
  EXPECT_EQ(complete[0]["message"], "PDF compression finished.");
  // In a new folder the file keeps its own name, so there is no "-compressed" here. The folder's
  // name comes from the options, and the root is that folder inside the picked one.
  EXPECT_EQ(complete[0]["result"]["file_names"], util::Json::parse(R"(["scan.pdf"])"));
  EXPECT_EQ(complete[0]["result"]["output_root"], at("docs/small").string());
  EXPECT_TRUE(is_sound_pdf(at("docs/small/scan.pdf")));
  expect_untouched(input, before);

  auto records = state::activity::read_activity_records();
  ASSERT_TRUE(records.ok()) << records.error().message;
  // One job leaves one record, whatever number of progress events it sent. The check stops the
  // test on failure because the record is read by index below.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->at(0).tool, state::activity::ActivityTool::PdfCompress);
  EXPECT_EQ(records->at(0).status, state::activity::ActivityStatus::Success);
  EXPECT_EQ(records->at(0).output_count, 1);
  EXPECT_EQ(records->at(0).bytes_before, size_of(input));
  EXPECT_EQ(records->at(0).bytes_after, size_of(at("docs/small/scan.pdf")));
  // The record leads to the folder with the outputs and not to the single file, so it agrees with
  // output_root in the result above.
  EXPECT_EQ(records->at(0).action_path, at("docs/small").string());
}

}  // namespace
