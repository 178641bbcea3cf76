// Locking and unlocking PDFs from the page in the real window: files dropped,
// the wizard walked, the jobs run on Debian's qpdf, and the files on disk
// opened with qpdf afterwards. A stand-in in front of the real qpdf holds one
// file until the test lets it go, so the job can be stopped and resumed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_state.h"
#include "page_walk.h"
#include "pdf_fixtures.h"
#include "core/process.h"
#include "test_support.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::tree;
using page_walk::PageWalk;

constexpr int kJobMs = 600000;
// Two blanks at each end are part of the password. "two words" serves below as the near miss that
// has to be refused, so trimming anywhere between the page and qpdf shows up as a failure.
constexpr const char* kPassword = "  two words  ";

// Returns the target so a call can stand inside an initializer list. Missing parent folders are
// made and an existing target is replaced; a file system error throws and so fails the test.
fs::path copy_to(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

// qpdf's page count, -1 when it cannot open the file with `password`.
int pages(const fs::path& path, const std::string& password = "") {
  process::ProcessRequest request("qpdf");
  // An empty password leaves the option out, so the call asks whether the file opens with none.
  // Option and value travel as one argument: "--password=--Encrypted!" stays a value despite its
  // leading dashes, and blanks at the ends survive.
  if (!password.empty()) request.arg("--password=" + password);
  request.arg("--show-npages").arg(path.string());
  auto out = process::run_process_capture(request);
  // A start that fails and any exit status but 0 both give -1, and the output is parsed only after
  // those checks. std::stoi stops at the newline that follows the number.
  return out.ok() && out->code == 0 ? std::stoi(out->stdout) : -1;
}

// Strict on purpose of the exit status: qpdf ends with 3 when it has only warnings, so a file it
// can read but complains about does not pass either.
bool is_sound_pdf(const fs::path& path, const std::string& password = "") {
  process::ProcessRequest request("qpdf");
  if (!password.empty()) request.arg("--password=" + password);
  request.arg("--check").arg(path.string());
  auto out = process::run_process_capture(request);
  return out.ok() && out->code == 0;
}

// A stand-in in front of the real qpdf: a call that names `held` waits until
// `release` exists (ten minutes at most, which only ends a broken test).
class HoldingQpdf {
 public:
  HoldingQpdf(const std::string& held, const fs::path& release)
      : env_("QUARRENDEL_TOOLS_DIR", dir_.path().string()), release_(release) {
    const fs::path script = dir_.path() / "qpdf";
    // "$*" joins the arguments into one string, so `held` matches anywhere in the command line;
    // its quotes make it literal, which means neither it nor the release path may contain a single
    // quote. "$@" hands the arguments on unsplit, keeping blanks in a password. The absolute path
    // stops the script from finding itself, and exec puts qpdf in the shell's place, so its
    // output, its exit status and any signal pass straight through.
    test_support::write_file(script, "#!/bin/sh\ncase \"$*\" in *'" + held + "'*)\n"
                                     "  n=0; while [ ! -e '" + release.string() + "' ] && [ $n -lt 12000 ]; do sleep 0.05; n=$((n+1)); done;;\n"
                                     "esac\nexec /usr/bin/qpdf \"$@\"\n");
    ::chmod(script.c_str(), 0755);
  }
  // The script tests for existence alone, so an empty file is enough. The file stays, so later
  // calls that name `held` no longer wait, the unlocking ones included.
  void release() { test_support::write_file(release_, ""); }

 private:
  // Must be declared before `env_`, whose initializer reads this folder's path. Destruction runs
  // the other way round, so the variable's guard goes before the folder does.
  test_support::ScopedTempDir dir_;
  test_support::ScopedEnv env_;
  fs::path release_;
};

// One window goes through lock, stop, resume, start over and unlock. Each stage works on the files
// the one before left on disk, so the stages cannot be reordered, and the ASSERTs end the test
// where going on would make no sense.
TEST(PdfLockWalk, LockInPlaceIsStoppedAndResumedThenUnlockedIntoAFolder_WithHoldingQpdfStandIn) {
  PageWalk walk;
  const fs::path made = walk.scratch() / "made" / "text.pdf";
  fs::create_directories(made.parent_path());
  pdf_fixtures::make_text_pdf(made);
  const fs::path in = walk.scratch() / "papers";
  const fs::path out = walk.scratch() / "opened";
  fs::create_directories(out);
  // The order matters: the hold is on the second file, so exactly one is finished at the stop. The
  // first name contains "%d", which printf-style formatting would take for a placeholder; the
  // folder listings below expect it back unchanged.
  const std::vector<fs::path> files = {copy_to(made, in / "50%discount.pdf"), copy_to(made, in / "b.pdf")};
  // By its path: the other file's temporary name ends in random letters.
  HoldingQpdf qpdf("/b.pdf", walk.scratch() / "release");

  // Lock: both files, in place, with a password that has spaces at both ends.
  ASSERT_TRUE(walk.open_tool("pdf_password"));
  walk.drop(files);
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.type_into("#pdf-password", kPassword));
  ASSERT_TRUE(walk.type_into("#pdf-password-confirm", "two words"));
  // Waiting for the helper text first makes sure the page has handled the input before the button
  // is tried.
  ASSERT_TRUE(walk.wait_for("[data-password-helper]", "The passwords do not match yet."));
  // `click` answers with the reason when it cannot click. An empty answer would mean the button
  // worked, and "disabled" would not be found in it.
  EXPECT_NE(walk.click(".wizard-footer [data-action=\"wizard-next\"]").find("disabled"), std::string::npos)
      << "a confirmation without the blanks does not match";
  // `type_into` sets the whole value, so this replaces the earlier confirmation instead of adding
  // to it.
  ASSERT_TRUE(walk.type_into("#pdf-password-confirm", kPassword));
  ASSERT_TRUE(walk.wait_for("[data-password-helper]", "The passwords match."));
  walk.screenshot("pdf-lock-1-password");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  // No destination was chosen, so this text shows that locking defaults to changing the originals.
  EXPECT_TRUE(walk.wait_for("[data-destination-card]", "Add a password to the original files."));
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Lock PDF files");
  walk.screenshot("pdf-lock-2-destination");
  ASSERT_TRUE(walk.next());

  // The job holds at the second file: stop it there.
  ASSERT_TRUE(walk.wait_for("[data-running-card] [data-progress-field=current-file]", "b.pdf", kJobMs))
      << walk.text(".wizard-body");
  // Sent only once the card names b.pdf. A cancel during the first file could leave 0 of 2 done
  // and break the counts below.
  ASSERT_EQ(walk.click_action("cancel-job", "[data-running-card]"), "");
  ASSERT_EQ(walk.wait_for_results(kJobMs), "cancelled") << walk.text(".wizard-body");
  EXPECT_EQ(walk.text(".results-subtitle"), "You stopped before every file was finished. 1 of 2 files were updated and saved.");
  EXPECT_EQ(walk.text(".results-resume p"), "You have 1 file that was not processed.");
  walk.screenshot("pdf-lock-3-stopped");
  EXPECT_EQ(pages(files[0], kPassword), 1) << "the first file was locked before the stop";
  EXPECT_EQ(pages(files[1]), 1) << "the stopped file is as it was";
  EXPECT_EQ(tree(in), (std::vector<std::string>{"50%discount.pdf", "b.pdf"}))
      << "no temporary or backup file is left beside the inputs";

  // Has to come before the resume, or the new run would be held at b.pdf again.
  qpdf.release();
  ASSERT_EQ(walk.click_action("results-resume", ".wizard-body"), "");
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("pdf-lock-4-resumed");
  for (const auto& file : files) {
    // Three probes belong together: failing without a password shows the file is encrypted,
    // failing with the trimmed one shows the blanks count, and the exact one shows the contents
    // are still readable.
    EXPECT_EQ(pages(file), -1) << file << " opens without the password";
    EXPECT_EQ(pages(file, "two words"), -1) << file << " opens with the trimmed password";
    EXPECT_EQ(pages(file, kPassword), 1) << file;
    EXPECT_TRUE(is_sound_pdf(file, kPassword)) << file;
  }

  // Unlock: copies into a chosen folder; the locked originals stay.
  ASSERT_EQ(walk.click_action("results-start-over"), "");
  ASSERT_TRUE(walk.wait_for_step("input"));
  walk.drop(files);
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  ASSERT_TRUE(walk.next());
  // The page starts in lock mode, as the first half relied on, so unlocking has to be chosen. The
  // helper text then confirms the switch before the password is typed; this mode needs no
  // confirmation.
  ASSERT_EQ(walk.click("[data-action=choose-password-mode][data-mode=unlock]"), "");
  ASSERT_TRUE(walk.wait_for("[data-password-helper]", "Enter the current password"));
  ASSERT_TRUE(walk.type_into("#pdf-password", kPassword));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_EQ(walk.click_action("open-destination-overlay"), "");
  ASSERT_EQ(walk.click("[data-action=choose-destination-mode][data-option-id=output_directory]"), "");
  ASSERT_EQ(walk.click_action("choose-output-dir"), "");
  ASSERT_TRUE(walk.answer_file_chooser({out}));
  ASSERT_TRUE(walk.wait_for("[role=dialog]", out.string()));
  walk.screenshot("pdf-lock-5-unlock-destination");
  ASSERT_EQ(walk.click_action("close-destination-overlay"), "");
  ASSERT_TRUE(walk.wait_for("[data-destination-card]", out.string()));
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Unlock PDF files");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("pdf-lock-6-unlocked");

  // Copies in another folder keep their names, with no suffix.
  EXPECT_EQ(tree(out), (std::vector<std::string>{"50%discount.pdf", "b.pdf"}));
  for (const auto& file : files) {
    EXPECT_EQ(pages(out / file.filename()), 1) << "the copy opens without a password";
    EXPECT_TRUE(is_sound_pdf(out / file.filename()));
    EXPECT_EQ(pages(file), -1) << "the original stays locked";
  }
}

// A PDF whose page tree holds itself: qpdf reads it only with errors.
fs::path write_looping_pdf(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // Object 2 is the page tree root and lists itself as its one kid, so following it never reaches
  // a page although /Count says 1. There is no cross-reference table either, so a reader has to
  // search for the objects.
  test_support::write_file(path,
                           "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                           "2 0 obj\n<< /Type /Pages /Kids [2 0 R] /Count 1 >>\nendobj\n"
                           "trailer\n<< /Root 1 0 R /Size 3 >>\n%%EOF\n");
  return path;
}

// Locking in place stops at a damaged file. What it had already locked stays
// locked and is named, the damaged file is named with why, and the file it
// never reached is named as not processed: nothing it changed is hidden.
TEST(PdfLockWalk, AnInPlaceLockStoppedByADamagedFileNamesWhatItLockedWhyItStoppedAndWhatIsLeft) {
  PageWalk walk;
  const fs::path made = walk.scratch() / "made" / "text.pdf";
  fs::create_directories(made.parent_path());
  pdf_fixtures::make_text_pdf(made);
  const fs::path in = walk.scratch() / "papers";
  // With the damaged file in the middle, one run yields all three fates: a.pdf locked, b.pdf
  // skipped, c.pdf never reached.
  const std::vector<fs::path> files = {copy_to(made, in / "a.pdf"), write_looping_pdf(in / "b.pdf"),
                                       copy_to(made, in / "c.pdf")};
  // Taken before the job, for the byte comparison at the end.
  const std::string damaged = test_support::read_file(files[1]);

  ASSERT_TRUE(walk.open_tool("pdf_password"));
  walk.drop(files);
  for (const auto& file : files) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.type_into("#pdf-password", "secret-1"));
  ASSERT_TRUE(walk.type_into("#pdf-password-confirm", "secret-1"));
  ASSERT_TRUE(walk.wait_for("[data-password-helper]", "The passwords match."));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.next());
  // The outcome is "success" even though a file failed, because one was locked; the title and the
  // lists carry the difference.
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("pdf-lock-damaged-middle");

  EXPECT_EQ(walk.text(".results-title"), "Finished, with some files left out");
  EXPECT_EQ(walk.texts(".result-list-title"), (std::vector<std::string>{"Updated files (1)", "Skipped", "Not processed"}));
  // Rows are read in page order across the three lists, so this also ties each file to its heading
  // above.
  const std::vector<std::string> titles = walk.texts(".result-row-title");
  EXPECT_EQ(titles, (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
  // A single detail is expected: the skipped file has a reason, the updated and the unreached one
  // have none.
  const std::vector<std::string> details = walk.texts(".result-row-detail");
  ASSERT_EQ(details.size(), 1U);
  EXPECT_FALSE(details[0].empty());
  EXPECT_EQ(details[0].find(in.string()), std::string::npos) << "no full path in the reason: " << details[0];
  // A long reason wraps inside the card and leaves the file's name readable.
  EXPECT_EQ(walk.script("const row = __all('.result-rows li').find((li) => li.querySelector('.result-row-detail'));"
                        "const card = document.querySelector('.results-card').getBoundingClientRect();"
                        "const title = row.querySelector('.result-row-title').getBoundingClientRect();"
                        "const detail = row.querySelector('.result-row-detail').getBoundingClientRect();"
                        "return title.width >= 30 && detail.right <= card.right + 1;"),
            util::Json(true));

  EXPECT_EQ(pages(files[0]), -1) << "the first file was locked";
  EXPECT_EQ(pages(files[0], "secret-1"), 1);
  EXPECT_EQ(test_support::read_file(files[1]), damaged) << "the damaged file is as it was";
  EXPECT_EQ(pages(files[2]), 1) << "the file after the stop is as it was";
  EXPECT_EQ(tree(in), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
}

TEST(PdfLockWalk, APasswordThatBeginsWithADashLocksInPlaceAndUnlocksAgain) {
  PageWalk walk;
  const fs::path made = walk.scratch() / "made" / "text.pdf";
  fs::create_directories(made.parent_path());
  pdf_fixtures::make_text_pdf(made);
  const fs::path in = walk.scratch() / "papers";
  const fs::path file = copy_to(made, in / "report.pdf");
  // qpdf once read this as one of its options and the file stayed in the clear.
  const std::string password = "--Encrypted!";

  ASSERT_TRUE(walk.open_tool("pdf_password"));
  walk.drop({file});
  ASSERT_TRUE(walk.wait_for(".input-entry", "report.pdf"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.type_into("#pdf-password", password));
  ASSERT_TRUE(walk.type_into("#pdf-password-confirm", password));
  ASSERT_TRUE(walk.wait_for("[data-password-helper]", "The passwords match."));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  EXPECT_EQ(walk.text(".wizard-footer [data-action=\"wizard-next\"]"), "Lock PDF files");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  walk.screenshot("pdf-lock-dash-1-locked");
  // The decisive check: had the password been taken for an option, the file could still open
  // freely here.
  EXPECT_EQ(pages(file), -1) << "the file opens without the password";
  EXPECT_EQ(pages(file, password), 1);
  EXPECT_TRUE(is_sound_pdf(file, password));
  EXPECT_EQ(tree(in), std::vector<std::string>{"report.pdf"});

  ASSERT_EQ(walk.click_action("results-start-over"), "");
  ASSERT_TRUE(walk.wait_for_step("input"));
  walk.drop({file});
  ASSERT_TRUE(walk.wait_for(".input-entry", "report.pdf"));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.click("[data-action=choose-password-mode][data-mode=unlock]"), "");
  ASSERT_TRUE(walk.wait_for("[data-password-helper]", "Enter the current password"));
  ASSERT_TRUE(walk.type_into("#pdf-password", password));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  // The default destination is accepted, so unlocking rewrites the original, which the checks
  // below open under its own path.
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");
  EXPECT_EQ(pages(file), 1) << "the file opens without a password again";
  EXPECT_TRUE(is_sound_pdf(file));
  // A single name means no suffixed copy and no leftover temporary file.
  EXPECT_EQ(tree(in), std::vector<std::string>{"report.pdf"});
}

}  // namespace
