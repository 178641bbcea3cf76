/*
 * Runs the disk scan, and the delete, empty and reveal commands offered on its results, against
 * real files in temporary homes, and compares exact byte counts, sentences and activity records. A
 * scan test writes the home's user folder entries first, because the scan's locations are resolved
 * from them, then fills those folders and reads the record in the result. Plain runs go through
 * scan(); tests that set threads, a visit budget or a size threshold call run_cleanup_disk with a
 * ScanTuning. Cases that need dropped rights, mounts or a thread limit work in a child process or
 * on a scoped mount, and skip when the system refuses. The actions leave their trace in the
 * activity log, which activity() reads back.
 */
#include "tools/files/cleanup_disk.h"
#include "tools/files/protected_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <csignal>
#include <thread>

#include "app/invoke_handler.h"
#include "child_process.h"
#include "ordinary_user.h"
#include "programs/invoke_driver.h"
#include "state/activity.h"
#include "test_support.h"
#include "tools/cleanup_fixtures.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/scoped_mount.h"
#include "util/path_text.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using namespace tools::cleanup_disk;
using cleanup_test::PrivateHome;
using cleanup_test::age_file;
using cleanup_test::sparse_file;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::read_file;
using test_support::write_file;
using tools::run::RunContext;
using tools::run::RunRequest;
using tools::run::RunResult;

// 1024 * 1024 * 1024 bytes. The type is unsigned, so expectations cast it to int64_t before
// comparing it with the signed figures of the record.
constexpr std::uintmax_t kGiB = 1'073'741'824;

// Sets the tool and the options and leaves the rest of the request at its defaults. The preset
// field in particular stays unset, so a test that wants it assigns it afterwards, and an empty map
// asks for the default balanced scan.
RunRequest scan_request(std::map<std::string, std::string> options = {}) {
  RunRequest request;
  request.tool_id = "cleanup_disk";
  request.options = std::move(options);
  return request;
}

// Collects the progress reports in the order they arrive, so that front() is the first message of
// a run and back() the last.
struct Recorded {
  std::vector<job::JobProgress> reports;
};

// The callback keeps a reference to `recorded`, not a copy, so that object must outlive the
// context and each run that uses it. Everything but the progress callback stays as the detached
// context has it.
RunContext recording_context(Recorded& recorded) {
  RunContext context = tools::run::detached_context();
  context.progress = [&recorded](job::JobProgress report) { recorded.reports.push_back(std::move(report)); };
  return context;
}

// Deep scans look for drives in folders of the test's own, never the machine's.
RunResult scan(const PrivateHome& home, const RunRequest& request, const RunContext& context) {
  // The last argument names the parents whose sub-folders count as drives in a deep scan. They lie
  // under this home's root, so what is plugged into the machine cannot change a figure.
  return run_cleanup_disk(request, context, {home.root() / "media", home.root() / "mnt"});
}

RunResult scan(const PrivateHome& home, const RunRequest& request) {
  return scan(home, request, tools::run::detached_context());
}

// Keeps the order and any repeated label, so a comparison against a list checks the order of the
// locations and shows a duplicate as well.
std::vector<std::string> labels(const std::vector<ScanLocation>& locations) {
  std::vector<std::string> out;
  for (const auto& location : locations) out.push_back(location.label);
  return out;
}

// --- the request -------------------------------------------------------------

TEST(CleanupDiskRequest, ReadsActionPresetAndExtraRoots) {
  // One request and its expected reading. `preset_field` goes into the request's own preset field,
  // apart from the options, and nullopt leaves that field unset, which is not the same as an empty
  // string.
  struct Row {
    std::map<std::string, std::string> options;
    std::optional<std::string> preset_field;
    std::string error;  // empty: accepted
    ScanPreset preset;
    std::vector<std::string> extra;
    const char* why;
  };
  // For the extra roots, " /mnt/nas , ,/srv/data " splits at its commas into " /mnt/nas ", " " and
  // "/srv/data ". Trimming turns these into "/mnt/nas", "" and "/srv/data", and the empty piece is
  // dropped, which leaves two paths. The preset gets no such trimming: " deep" is refused.
  const Row rows[] = {
      {{}, std::nullopt, "", ScanPreset::balanced, {}, "nothing given is a balanced scan"},
      {{{"action", "scan"}}, std::nullopt, "", ScanPreset::balanced, {}, "scan is the only action"},
      {{{"action", "cleanup"}}, std::nullopt, "Cleanup Disk only supports scan jobs.", {}, {}, "no clean-up jobs"},
      {{{"action", "Scan"}}, std::nullopt, "Cleanup Disk only supports scan jobs.", {}, {}, "action compared exactly"},
      {{{"scan_preset", "Fast"}}, std::nullopt, "Unknown cleanup disk scan preset 'Fast'.", {}, {}, "case counts"},
      {{{"scan_preset", ""}}, "fast", "Unknown cleanup disk scan preset ''.", {}, {}, "an empty option still wins"},
      {{{"scan_preset", "normal"}}, std::nullopt, "", ScanPreset::balanced, {}, "normal is balanced"},
      {{{"scan_preset", " deep"}}, std::nullopt, "Unknown cleanup disk scan preset ' deep'.", {}, {}, "nothing trimmed"},
      {{}, "deep", "", ScanPreset::deep, {}, "the request's preset field when the option is absent"},
      {{{"scan_preset", "fast"}}, "deep", "", ScanPreset::fast, {}, "the option before the field"},
      {{{"extra_roots", " /mnt/nas , ,/srv/data "}}, std::nullopt, "", ScanPreset::balanced,
       {"/mnt/nas", "/srv/data"}, "pieces trimmed, empties dropped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunRequest request = scan_request(row.options);
    request.preset = row.preset_field;
    auto parsed = parse_cleanup_disk_request(request);
    // A refused request has no value to look at, so the row ends here. The preset and extra
    // columns of such rows are fillers that are not compared.
    if (!row.error.empty()) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message, row.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->preset, row.preset);
    std::vector<std::string> extra;
    for (const auto& p : parsed->extra_roots) extra.push_back(p.string());
    EXPECT_EQ(extra, row.extra);
  }
}

// --- locations ----------------------------------------------------------------

TEST(CleanupDiskLocations, FollowThePresetThenTheExtraRoots) {
  PrivateHome home;
  // The keys are the XDG user folder names. A location's label does not come from the folder's
  // name alone: the VIDEOS entry points to a folder called Videos, yet the expected lists below
  // show it as Movies.
  home.user_dirs({{"DESKTOP", "Desktop"},
                  {"DOWNLOAD", "Downloads"},
                  {"DOCUMENTS", "Documents"},
                  {"PICTURES", "Pictures"},
                  {"VIDEOS", "Videos"},
                  {"MUSIC", "Music"}});
  // Two real drive folders, then two entries that must not become locations: a plain file, and a
  // link whose target is a protected folder. Both are put below a parent that is searched, so
  // their absence from the deep list shows that they were filtered out.
  fs::create_directories(home.root() / "media" / "usb");
  fs::create_directories(home.root() / "mnt" / "disk");
  write_file(home.root() / "mnt" / "not-a-folder", "x");
  fs::create_symlink("/etc", home.root() / "mnt" / "etc-link");
  const std::vector<fs::path> mounts = {home.root() / "media", home.root() / "mnt"};

  using V = std::vector<std::string>;
  // The drive parents are passed to the fast preset too, which leaves them unused. Each wider
  // preset keeps the narrower list as its beginning: balanced appends five locations to the two of
  // fast, and deep then appends Home and the drives.
  EXPECT_EQ(labels(resolve_scan_roots(ScanPreset::fast, {}, mounts)), (V{"Desktop", "Downloads"}));
  EXPECT_EQ(labels(resolve_scan_roots(ScanPreset::balanced, {}, mounts)),
            (V{"Desktop", "Downloads", "Documents", "Pictures", "Movies", "Music", ".cache"}));
  // Drive folders: real folders only, nothing that leads into a protected place.
  EXPECT_EQ(labels(resolve_scan_roots(ScanPreset::deep, {}, mounts)),
            (V{"Desktop", "Downloads", "Documents", "Pictures", "Movies", "Music", ".cache", "Home", "usb", "disk"}));
  // Extra roots follow the preset's own locations and take their last path component as label, so
  // "/mnt/nas" becomes "nas". The path "/" has no such component and gets the label "Network
  // folder". Nothing here creates the extra folders: resolving lists them, and the scan reports
  // later what is absent or refused.
  EXPECT_EQ(labels(resolve_scan_roots(ScanPreset::fast, {"/mnt/nas", "/srv/data", "/"}, mounts)),
            (V{"Desktop", "Downloads", "nas", "data", "Network folder"}));
}

// Five candidates come in: Desktop, Downloads, the link to Downloads, Downloads with a trailing
// slash, and "other". The third and fourth lead to the second, so three remain. The first path
// wins, which keeps the preset's label and spelling for a place the user adds again. "other" does
// not exist, and still counts as a place of its own.
TEST(CleanupDiskLocations, DropALaterPathThatLeadsToTheSamePlace) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}});
  fs::create_symlink(home.home() / "Downloads", home.root() / "dl-link");
  const auto locations =
      resolve_scan_roots(ScanPreset::fast, {home.root() / "dl-link", home.home() / "Downloads/", home.root() / "other"});
  ASSERT_EQ(locations.size(), 3u);
  EXPECT_EQ(locations[1].label, "Downloads");
  EXPECT_EQ(locations[1].path, home.home() / "Downloads");
  EXPECT_EQ(locations[2].label, "other");
}

// With no user folder configured and none of the usual ones present, the fast preset would have
// nothing to scan. The home folder then stands in, so the list is not empty. The drive parents are
// left to their default, since the fast preset does not use them.
TEST(CleanupDiskLocations, FallBackToTheHomeFolder) {
  PrivateHome home;
  home.user_dirs({});
  const auto locations = resolve_scan_roots(ScanPreset::fast, {});
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0].label, "Home");
  EXPECT_EQ(locations[0].path, home.home());
}

// The plan is worded from the request and the resolved locations, without a scan. It has to count
// locations as the scan does, after repeated places are dropped, or the sentence would promise a
// different number from the one the result reports.
TEST(CleanupDiskPlan, NamesThePresetAndCountsLocations) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}});
  struct Row {
    std::map<std::string, std::string> options;
    std::string sentence;
    const char* why;
  };
  const Row rows[] = {
      {{{"scan_preset", "fast"}}, "Scan disk using a fast preset across 2 locations.", "two locations"},
      {{{"scan_preset", "normal"}}, "Scan disk using a balanced preset across 3 locations.",
       "normal is worded balanced; .cache counts even when missing"},
      {{{"scan_preset", "fast"}, {"extra_roots", (home.home() / "Downloads").string()}},
       "Scan disk using a fast preset across 2 locations.", "a repeated place is counted once"},
      {{{"action", "delete"}}, "Cleanup Disk only supports scan jobs.", "the request's refusal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto plan = build_cleanup_disk_plan(scan_request(row.options));
    // A plan and a refusal are both plain text, so one column holds the expected sentence for
    // either outcome.
    EXPECT_EQ(plan.ok() ? plan.value() : plan.error().message, row.sentence);
  }
  // One location: no plural. The usual Downloads folder would still count
  // while it exists, so it goes too.
  home.user_dirs({{"DESKTOP", "Desktop"}});
  fs::remove_all(home.home() / "Downloads");
  EXPECT_EQ(build_cleanup_disk_plan(scan_request({{"scan_preset", "fast"}})).value(),
            "Scan disk using a fast preset across 1 location.");
}

// A dry run stops at the plan: its sentence becomes the summary, the run counts as ok, and there
// is no scan record. Callers must therefore look for the record and not infer it from `ok`.
TEST(CleanupDiskPlan, DryRunThroughTheDispatchTable) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  RunRequest request = scan_request({{"scan_preset", "fast"}});
  const RunResult result = tools::run::execute_run(request, tools::run::detached_context(/*dry_run=*/true));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.summary, "Scan disk using a fast preset across 1 location.");
  EXPECT_FALSE(result.cleanup_disk.has_value());
}

// --- the scan -----------------------------------------------------------------

TEST(CleanupDiskScan, OneBigFileInOneLocation) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  // The file is exactly as long as the big file threshold, so a single file exercises the list,
  // the total, the Desktop figure and the singular wording of the summary.
  sparse_file(home.home() / "Desktop" / "movie.mkv", kGiB);
  Recorded recorded;
  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}), recording_context(recorded));

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Disk scan complete.");
  EXPECT_EQ(result.summary, "Found 1.0 GB across 1 scanned location. 1 large file over 1 GB.");
  // The output count is the number of big files listed, not the number of files seen. A scan frees
  // nothing, so the bytes after equal the bytes before.
  EXPECT_EQ(result.output_count, 1);
  EXPECT_EQ(result.bytes_before, static_cast<int64_t>(kGiB));
  EXPECT_EQ(result.bytes_after, static_cast<int64_t>(kGiB));
  ASSERT_TRUE(result.cleanup_disk);
  const auto& record = *result.cleanup_disk;
  ASSERT_EQ(record.big_files.size(), 1u);
  EXPECT_EQ(record.big_files[0].path, (home.home() / "Desktop" / "movie.mkv").string());
  EXPECT_EQ(record.big_files[0].label, "movie.mkv");
  EXPECT_EQ(record.insights.desktop_bytes, static_cast<int64_t>(kGiB));
  // The file lies directly in Desktop, so no sub-folder holds any of the bytes and the share is 0.
  // The folder count is still 5 with no folder found, so it must not be read as the number of
  // folders in the list.
  EXPECT_EQ(record.insights.concentration_percent, 0);  // no sub-folders
  EXPECT_EQ(record.insights.concentration_folder_count, 5);
  EXPECT_EQ(record.scan_stats.locations_total, 1);
  EXPECT_EQ(record.scan_stats.locations_scanned, 1);
  EXPECT_FALSE(record.scan_stats.walk_budget_hit);

  // The number of reports between the first and the last is left open. The run starts at 0.1 with
  // the location's path as current file and ends at 0.95 with no current file, and 1.0 is not what
  // the scan's own last report says.
  ASSERT_GE(recorded.reports.size(), 2u);
  EXPECT_EQ(recorded.reports.front().message, "Scanning Desktop...");
  EXPECT_FLOAT_EQ(recorded.reports.front().progress, 0.1f);
  EXPECT_EQ(recorded.reports.front().current_file, (home.home() / "Desktop").string());
  EXPECT_EQ(recorded.reports.back().message, "Scan complete.");
  EXPECT_FLOAT_EQ(recorded.reports.back().progress, 0.95f);
  EXPECT_EQ(recorded.reports.back().bytes_saved, static_cast<int64_t>(kGiB));
  EXPECT_FALSE(recorded.reports.back().current_file.has_value());
}

// A file of 1,073,741,824 bytes is listed and one of 1,073,741,823 is not, so the comparison
// includes the threshold itself. The smaller file still counts in the total, which is 2 * kGiB -
// 1: the threshold decides what is listed, not what is measured.
TEST(CleanupDiskScan, BigFileThresholdIsOneGibibyte) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  sparse_file(home.home() / "Desktop" / "exact", kGiB);
  sparse_file(home.home() / "Desktop" / "one-less", kGiB - 1);
  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
  ASSERT_TRUE(result.cleanup_disk);
  ASSERT_EQ(result.cleanup_disk->big_files.size(), 1u);
  EXPECT_EQ(result.cleanup_disk->big_files[0].label, "exact");
  EXPECT_EQ(result.cleanup_disk->total_bytes, static_cast<int64_t>(2 * kGiB - 1));
}

TEST(CleanupDiskScan, KeepsThe200LargestFilesLargestFirst) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  // Every file reaches the threshold, because f0 is exactly 1 GiB and each later one is a byte
  // longer. The limit of 200 is then what cuts the list: f249 down to f50 stay, and the 50
  // smallest, f49 to f0, drop out.
  for (int i = 0; i < 250; ++i) {
    sparse_file(home.home() / "Desktop" / ("f" + std::to_string(i)), kGiB + static_cast<std::uintmax_t>(i));
  }
  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
  ASSERT_TRUE(result.cleanup_disk);
  const auto& files = result.cleanup_disk->big_files;
  ASSERT_EQ(files.size(), 200u);
  EXPECT_EQ(files.front().label, "f249");
  EXPECT_EQ(files.back().label, "f50");
  EXPECT_EQ(result.output_count, 200);
  EXPECT_THAT(result.summary, testing::EndsWith(" 200 large files over 1 GB."));
}

// A big folder's size takes in everything below it, so "large" gets the 700 bytes that lie one
// level deeper, in "deep", and "deep" is not listed itself. An empty folder is listed with 0. The
// loose file and the link add to the total without being folders.
TEST(CleanupDiskScan, BigFoldersAreTheLocationsDirectSubFolders) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  const fs::path desktop = home.home() / "Desktop";
  write_file(desktop / "small" / "a", std::string(100, 'a'));
  write_file(desktop / "large" / "deep" / "b", std::string(700, 'b'));
  fs::create_directories(desktop / "empty");
  write_file(desktop / "loose", std::string(200, 'c'));
  fs::create_symlink(home.outside(), desktop / "link-to-folder");

  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
  ASSERT_TRUE(result.cleanup_disk);
  const auto& record = *result.cleanup_disk;
  ASSERT_EQ(record.big_folders.size(), 3u) << "links and files are not folders";
  EXPECT_EQ(record.big_folders[0].label, "large");
  EXPECT_EQ(record.big_folders[0].size_bytes, 700);
  EXPECT_EQ(record.big_folders[1].label, "small");
  EXPECT_EQ(record.big_folders[2].label, "empty");
  EXPECT_EQ(record.big_folders[2].size_bytes, 0);
  // The size of a symbolic link is the length of the target path it stores. With a path of 40
  // characters the total is 1,040, and the three folders' 800 bytes make 80,000 / 1,040 = 76.9,
  // rounded to 77 percent.
  const int64_t link_length = static_cast<int64_t>(home.outside().string().size());
  EXPECT_EQ(record.total_bytes, 1000 + link_length) << "a link counts its own length once";
  // (700 + 100 + 0) of the total.
  EXPECT_EQ(record.insights.concentration_percent,
            static_cast<int32_t>(std::llround(800.0 * 100.0 / static_cast<double>(1000 + link_length))));
}

// Two links cross the border of Downloads in opposite directions, and the byte count tells which
// side each was put on. The length of a link belongs to the folder its target lies in, not to the
// folder that holds the link.
TEST(CleanupDiskScan, DesktopAndDownloadsBytesFollowWhereLinksLead) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}, {"DOCUMENTS", "Documents"}});
  const fs::path downloads = home.home() / "Downloads";
  write_file(downloads / "sub" / "a", std::string(300, 'a'));
  // Sized far above the other files: if the link in Downloads were followed, 5,000 more bytes
  // would show in the Downloads figure.
  write_file(home.outside() / "far", std::string(5000, 'f'));
  fs::create_symlink(home.outside() / "far", downloads / "to-far");
  fs::create_symlink(downloads / "sub" / "a", home.home() / "Documents" / "to-a");

  const RunResult result = scan(home, scan_request({{"scan_preset", "balanced"}}));
  ASSERT_TRUE(result.cleanup_disk);
  const auto& insights = result.cleanup_disk->insights;
  const int64_t to_a = static_cast<int64_t>((downloads / "sub" / "a").string().size());
  // The link in Documents leads into Downloads, so its own length counts
  // there; the link in Downloads leads out, so it does not.
  EXPECT_EQ(insights.downloads_bytes, 300 + to_a);
  EXPECT_EQ(insights.desktop_bytes, 0);
}

// Desktop holds 440 bytes, of which 340 lie in the Downloads folder inside it. The two figures
// overlap, so together they make 780 against a total of 440: they are views of the same files and
// must not be added up. The installer lies in both folders and is still one file of 40 bytes.
TEST(CleanupDiskScan, AFileInADownloadsFolderInsideTheDesktopCountsInBoth) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Desktop/Downloads"}});
  const fs::path desktop = home.home() / "Desktop";
  write_file(desktop / "note.txt", std::string(100, 'n'));
  write_file(desktop / "Downloads" / "photo.jpg", std::string(300, 'p'));
  write_file(desktop / "Downloads" / "setup.exe", std::string(40, 'e'));
  age_file(desktop / "Downloads" / "setup.exe", std::chrono::hours(24 * 8));

  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
  ASSERT_TRUE(result.cleanup_disk);
  const auto& record = *result.cleanup_disk;
  // Two locations: Desktop (which holds Downloads) and Downloads itself.
  // What lies in Downloads is walked once, as Downloads, and counts in both
  // cards; the installer is one file however many cards show it.
  ASSERT_EQ(record.scan_stats.locations_scanned, 2);
  EXPECT_EQ(record.total_bytes, 100 + 300 + 40);
  EXPECT_EQ(record.insights.desktop_bytes, 100 + 300 + 40);
  EXPECT_EQ(record.insights.downloads_bytes, 300 + 40);
  EXPECT_EQ(record.insights.old_installer_count, 1);
  EXPECT_EQ(record.insights.old_installer_bytes, 40);
}

// Here the overlap is reached through a link from a third location. Its target lies in Downloads
// and therefore in Desktop too, so the link's own length is added to both figures, next to the
// photo's 300 bytes.
TEST(CleanupDiskScan, ALinkLeadingIntoADownloadsFolderInsideTheDesktopCountsInBoth) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Desktop/Downloads"}, {"DOCUMENTS", "Documents"}});
  const fs::path photo = home.home() / "Desktop" / "Downloads" / "photo.jpg";
  write_file(photo, std::string(300, 'p'));
  fs::create_directories(home.home() / "Documents");
  fs::create_symlink(photo, home.home() / "Documents" / "to-photo");

  const RunResult result = scan(home, scan_request({{"scan_preset", "balanced"}}));
  ASSERT_TRUE(result.cleanup_disk);
  const auto& insights = result.cleanup_disk->insights;
  const int64_t link = static_cast<int64_t>(photo.string().size());
  // The photo is walked once, as Downloads, for both folders; the link in
  // Documents is resolved on its own and its length belongs to both as well.
  EXPECT_EQ(insights.desktop_bytes, 300 + link);
  EXPECT_EQ(insights.downloads_bytes, 300 + link);
}

// Checks the rule twice: once through a scan, where the location matters, and once through
// is_old_installer, which sees just a name, a time and the present moment.
TEST(CleanupDiskScan, OldInstallersInDesktopOrDownloadsOnly) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}, {"DOCUMENTS", "Documents"}});
  using std::chrono::hours;
  struct Row {
    fs::path path;
    std::chrono::hours age;
    bool counted;
    const char* why;
  };
  const Row rows[] = {
      {home.home() / "Downloads" / "setup.EXE", hours(24 * 8), true, "capital extension, eight days old"},
      {home.home() / "Downloads" / "new.exe", hours(24 * 6), false, "six days is not old"},
      {home.home() / "Desktop" / "nested" / "tool.deb", hours(24 * 30), true, "below the desktop"},
      {home.home() / "Documents" / "old.msi", hours(24 * 30), false, "documents never count"},
      {home.home() / "Downloads" / "notes.txt", hours(24 * 30), false, "not an installer"},
      {home.home() / "Downloads" / "future.rpm", hours(-24 * 30), false, "a future time is not old"},
  };
  int64_t expected_bytes = 0;
  int32_t expected_count = 0;
  // Sizes double from row to row, 10, 20, 40, 80, 160 and 320, so each choice of rows has a sum of
  // its own and a wrong file cannot hide behind the right total. The first and third rows count,
  // which gives 50 bytes in 2 files.
  int size = 10;
  for (const Row& row : rows) {
    write_file(row.path, std::string(static_cast<std::size_t>(size), 'x'));
    // The age is set after the file is written, because writing sets a new modification time. A
    // negative age moves the time into the future.
    age_file(row.path, std::chrono::duration_cast<std::chrono::seconds>(row.age));
    if (row.counted) {
      expected_bytes += size;
      ++expected_count;
    }
    size *= 2;
  }
  const RunResult result = scan(home, scan_request({{"scan_preset", "balanced"}}));
  ASSERT_TRUE(result.cleanup_disk);
  EXPECT_EQ(result.cleanup_disk->insights.old_installer_bytes, expected_bytes);
  EXPECT_EQ(result.cleanup_disk->insights.old_installer_count, expected_count);

  // Called directly, the function does not look at the folder. "Documents/old.msi" is an old
  // installer here although the scan above left it out, so the limit to Desktop and Downloads is
  // applied by the scan and has to stay there.
  const auto now = std::chrono::system_clock::now();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const bool installer_kind = row.path.extension() != ".txt";
    const bool old = row.age.count() >= 24 * 7;
    EXPECT_EQ(is_old_installer(row.path, now - row.age, now), installer_kind && old);
  }
  EXPECT_FALSE(is_old_installer("a.exe", std::nullopt, now)) << "unknown time";
  // Seven days are 7 * 24 * 3,600 = 604,800 seconds, and that age already counts as old. One
  // second less does not. A file whose time is unknown is not called old.
  EXPECT_TRUE(is_old_installer("a.dmg", now - std::chrono::seconds(604'800), now)) << "exactly seven days";
  EXPECT_FALSE(is_old_installer("a.dmg", now - std::chrono::seconds(604'799), now)) << "one second short";
}

// Six locations come in: Desktop, .cache and the four extra ones. They end up in three groups, 1
// scanned, 2 absent and 3 failed, which add up to the total of 6. The link to /usr fails with the
// sentence for protected places, so the check looks at where a location leads and not just at its
// own path.
TEST(CleanupDiskScan, FailedLocationsKeepTheirOrderAndReason) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  write_file(home.root() / "a-file", "x");
  fs::create_symlink("/usr", home.root() / "usr-link");
  const std::string extra = (home.root() / "missing").string() + "," + (home.root() / "a-file").string() + "," +
                            (home.root() / "usr-link").string() + ",/etc";
  const RunResult result = scan(home, scan_request({{"scan_preset", "balanced"}, {"extra_roots", extra}}));
  ASSERT_TRUE(result.cleanup_disk);
  const auto& stats = result.cleanup_disk->scan_stats;
  struct Expected {
    fs::path path;
    const char* reason;
  };
  // A location that does not exist (a new user's .cache) holds nothing to
  // scan: it is named as absent, not as a failure.
  EXPECT_EQ(stats.absent_locations,
            (std::vector<std::string>{(home.home() / ".cache").string(), (home.root() / "missing").string()}));
  const Expected expected[] = {
      {home.root() / "a-file", "Path is not a folder."},
      {home.root() / "usr-link", "This location is protected and cannot be scanned."},
      {"/etc", "This location is protected and cannot be scanned."},
  };
  // The count is asserted before the loop indexes the list. The comparison goes by position, so
  // failures must be reported in the order the locations were given.
  ASSERT_EQ(stats.failed_locations.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(stats.failed_locations[i].path, expected[i].path.string());
    EXPECT_EQ(stats.failed_locations[i].reason, expected[i].reason);
  }
  EXPECT_EQ(stats.failed_count, 3);
  EXPECT_EQ(stats.locations_total, 6);
  EXPECT_EQ(stats.locations_scanned, 1);
}

// The scan runs in a child without privileges, since root can open a folder whatever its mode
// says. The tree around the location has to be opened to others first, or the child would fail
// earlier and for a different reason.
TEST(CleanupDiskScan, UnreadableLocationGivesThePermissionSentence) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  const fs::path locked = home.home() / "Desktop";
  // The unprivileged user must reach the tree but not read the location.
  for (fs::path p = locked.parent_path(); p != home.root().parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  // The list of user folders lives here. The child has to read it to learn that Desktop is a
  // location at all.
  fs::permissions(home.root() / "config", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home.root() / "config" / "user-dirs.dirs", fs::perms::owner_read | fs::perms::others_read);
  // Closed last, once the home is ready. The loop above starts at the parent, so it does not touch
  // this folder's rights.
  fs::permissions(locked, fs::perms::none);
  // The child hands its result back as text. Either the one reason or a sentence that says what
  // came instead is returned, so a mismatch explains itself in the parent's comparison.
  const auto run = child_test::run_unprivileged([&] {
    const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
    return result.cleanup_disk && result.cleanup_disk->scan_stats.failed_locations.size() == 1
               ? result.cleanup_disk->scan_stats.failed_locations[0].reason
               : std::string("no failed location: ") + result.message;
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  EXPECT_EQ(run.output,
            "Could not read 'location' because this user account does not have permission to open that folder.");
}

// Two kinds of unreadable folder sit in a readable location. The location still counts as scanned,
// the result is marked partial, and both folders are named.
TEST(CleanupDiskScan, FoldersThatCouldNotBeReadAreNamedInTheResult) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  const fs::path desktop = home.home() / "Desktop";
  const fs::path locked = desktop / "locked";             // cannot be opened at all
  const fs::path list_only = desktop / "open" / "names";  // listed, but its entries cannot be looked at
  write_file(locked / "secret", std::string(100, 's'));
  write_file(list_only / "file", std::string(10, 'f'));
  write_file(desktop / "open" / "fine", std::string(7, 'o'));
  // The unprivileged user must reach the tree, then meet the two folders.
  for (fs::path p = desktop; p != home.root().parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  fs::permissions(desktop / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home.root() / "config", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home.root() / "config" / "user-dirs.dirs", fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(locked, fs::perms::none);
  // Read without execute permission lets the names be listed, while looking at any entry fails.
  // The 10 bytes of "names/file" therefore stay out of the total, although the walk learns that
  // the entry exists.
  fs::permissions(list_only, fs::perms::owner_read | fs::perms::others_read);

  const auto run = child_test::run_unprivileged([&] {
    const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
    if (!result.cleanup_disk) return std::string("no record: ") + result.message;
    const auto& stats = result.cleanup_disk->scan_stats;
    // The set puts the paths in the same order as the expected set in the parent, so the two texts
    // can be compared whatever order the walks met the folders in.
    std::set<std::string> named(stats.unreadable_folders.begin(), stats.unreadable_folders.end());
    // The line reads: unreadable folders, failed locations, bytes, whole or partial. "2 0 7
    // partial" is expected, because the 7 bytes of "fine" are the one size the child could learn.
    std::string out = std::to_string(stats.unreadable_count) + " " + std::to_string(stats.failed_count) + " " +
                      std::to_string(result.cleanup_disk->total_bytes) + (result.partial ? " partial" : " whole");
    for (const std::string& path : named) out += "\n" + path;
    return out;
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  // Each folder once, though both walks of the scan met it; the readable file
  // is still counted, and the location itself was scanned.
  const std::set<std::string> expected = {locked.string(), list_only.string()};
  std::string expected_text = "2 0 7 partial";
  for (const std::string& path : expected) expected_text += "\n" + path;
  EXPECT_EQ(run.output, expected_text);
}

TEST(CleanupDiskScan, DeepScanCountsFoldersInsideHomeOnce) {
  PrivateHome home;
  home.user_dirs({{"DOWNLOAD", "Downloads"}});
  sparse_file(home.home() / "Downloads" / "big.iso", kGiB);
  fs::create_directories(home.root() / "media" / "usb");
  sparse_file(home.root() / "media" / "usb" / "backup.img", 2 * kGiB);
  const RunResult result = scan(home, scan_request({{"scan_preset", "deep"}}));
  ASSERT_TRUE(result.cleanup_disk);
  std::vector<std::string> found;
  for (const auto& file : result.cleanup_disk->big_files) found.push_back(file.label);
  EXPECT_EQ(found, (std::vector<std::string>{"backup.img", "big.iso"}))
      << "Downloads is walked as itself, and Home's walk leaves it be";
  EXPECT_EQ(result.cleanup_disk->insights.downloads_bytes, static_cast<int64_t>(kGiB));
}

// Two names, one in each location, share the same 5,000 bytes. Each folder's figure includes them,
// because each really holds the file: 5,000 and 5,700. The total counts the file once and stays at
// 5,700, not 10,700.
TEST(CleanupDiskScan, AFileWithANameInEachOfTwoLocationsCountsOnceInTheTotal) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}});
  write_file(home.home() / "Desktop" / "shared.bin", std::string(5000, 's'));
  fs::create_hard_link(home.home() / "Desktop" / "shared.bin", home.home() / "Downloads" / "shared.bin");
  write_file(home.home() / "Downloads" / "own.bin", std::string(700, 'o'));

  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
  ASSERT_TRUE(result.cleanup_disk);
  EXPECT_EQ(result.cleanup_disk->total_bytes, 5000 + 700) << "one file, whichever locations its names lie in";
  EXPECT_EQ(result.cleanup_disk->insights.desktop_bytes, 5000);
  EXPECT_EQ(result.cleanup_disk->insights.downloads_bytes, 5000 + 700);
}

// --- a deep scan as a user runs it, where its locations overlap ---------------

/// Where the home lies, and what is mounted where, for one deep scan: run in
/// a child of the test with a mount namespace of its own, whose /media and
/// /mnt are fresh and empty. Answers the home folder, or none when the system
/// refused a mount.
using ArrangeHome = std::function<std::optional<fs::path>(const PrivateHome&)>;

/// A home that a deep scan reaches through several locations: Desktop and
/// Downloads (each also inside Home), the cache folder, loose files.
struct OverlappingHome {
  // These figures mirror what make() writes and have to change with it. Desktop is 327,680 bytes,
  // Downloads 1,073,745,920, and the total 1,074,084,840 once the 10,240 bytes of cache and the
  // 1,000 loose bytes are added.
  static constexpr int64_t kDesktop = 300 * 1024 + 20 * 1024;
  static constexpr int64_t kInstaller = 4096;
  static constexpr int64_t kDownloads = kGiB + kInstaller;
  static constexpr int64_t kTotal = kDesktop + kDownloads + 10 * 1024 + 1000;

  // Fills a home wherever the caller has placed it. The folders are created here, after the mounts
  // are set up, so a file written below a mount point lands on the mounted file system.
  static void make(const fs::path& home) {
    write_file(home / "Desktop" / "notes.bin", std::string(300 * 1024, 'n'));
    write_file(home / "Desktop" / "project" / "plan.bin", std::string(20 * 1024, 'p'));
    sparse_file(home / "Downloads" / "film.iso", kGiB);
    write_file(home / "Downloads" / "old-setup.deb", std::string(kInstaller, 'd'));
    // Eight days, one past the limit for an old installer, and set after the write because writing
    // would make the file new again.
    age_file(home / "Downloads" / "old-setup.deb", std::chrono::hours(24 * 8));
    write_file(home / ".cache" / "app" / "blob.bin", std::string(10 * 1024, 'c'));
    write_file(home / "loose.bin", std::string(1000, 'l'));
  }
};

/// The driver's answer to a deep scan run by the ordinary user in a child
/// whose mounts `arrange` set up: {"home", "result"}, or {"skip": why}.
util::Json deep_scan_as_a_user(const PrivateHome& home, const ArrangeHome& arrange) {
  // Mounts, the namespace and HOME change in the child alone and vanish when it ends. Just text
  // comes back from it, so each outcome is packed as a JSON object with "home" and "result",
  // "skip" or "died".
  const std::optional<std::string> text = child_test::run_in_child([&]() -> std::string {
    auto skip = [](const std::string& why) { return util::to_compact_json(util::Json{{"skip", why}}); };
    const fs::path programs = test_support::test_program("invoke").parent_path();
    // Both folders are about to be covered by empty file systems. Programs below them could not be
    // started any more, so the check comes before the mounts.
    if (util::path_starts_with(programs, "/mnt") || util::path_starts_with(programs, "/media"))
      return skip("the test programs lie where the scan looks for drives");
    // The second call makes the mounts private through the whole tree. A new namespace starts with
    // copies of the old mounts, and where those are shared, later mounts would travel back to the
    // machine. It therefore has to come before the first mount below.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return skip("no mount namespace of its own");
    for (const char* parent : {"/media", "/mnt"}) {
      // Covers the real drive folders with an empty one. It has to hold just a mount point or two,
      // so a megabyte is enough.
      if (::mount("quarrendel-test", parent, "tmpfs", 0, "size=1m,mode=0755") != 0) return skip("no tmpfs");
    }
    // `arrange` runs on the fresh /media and /mnt and before the home is filled. Were the files
    // written first, a mount over Downloads would hide them and the figures would be short.
    const std::optional<fs::path> folder = arrange(home);
    if (!folder) return skip("a mount the row needs was refused");
    ::setenv("HOME", folder->c_str(), 1);
    OverlappingHome::make(*folder);
    // The ordinary user reads the home and writes the activity log.
    ordinary_user::open_to_reading(home.root());
    // The scan's process runs as the ordinary user, so rights are given after the files exist and
    // before the driver starts. The home is opened for reading, and the support folder is handed
    // over because the activity log is written there.
    ordinary_user::give(home.support());
    const util::Json request = {{"tool_id", "cleanup_disk"}, {"inputs", util::Json::array()},
                                {"urls", util::Json::array()}, {"dry_run", false},
                                {"options", {{"action", "scan"}, {"scan_preset", "deep"}}}};
    const invoke_driver::Printed printed = invoke_driver::run("start_job", {{"request", request}}, home.root(),
                                                              std::chrono::seconds(300), invoke_driver::As::ordinary_user);
    // No completion means the driver ended or ran out of time before the job finished. What it
    // printed is passed on for the failure message, cut to 2,000 characters.
    if (!printed.completed) return util::to_compact_json(util::Json{{"died", printed.text.substr(0, 2000)}});
    return util::to_compact_json(util::Json{{"home", folder->string()}, {"result", (*printed.completed)["result"]}});
  });
  // No text at all means that the child did not reach its return statement.
  if (!text) return util::Json{{"died", "the child did not end normally"}};
  return util::parse_json_or_discarded(*text);
}

// The same files are reached by several routes, and the expected figures are the same constants in
// all five rows. Just the number of scanned locations differs: Desktop, Downloads, the cache
// folder and Home make 4, and a drive folder that is not the home itself makes the fifth.
TEST(CleanupDiskDeep, EveryFileCountsOnceInEveryFigureAndListWhereverTheLocationsOverlap) {
  struct Row {
    ArrangeHome arrange;
    int locations;
    const char* why;
  };
  const Row rows[] = {
      {[](const PrivateHome& home) -> std::optional<fs::path> { return home.home(); }, 4,
       "a home folder alone: Desktop, Downloads and the cache folder lie in Home"},
      {[](const PrivateHome&) -> std::optional<fs::path> {
         // The home goes one level below the mount point, so the drive's folder and the home are
         // different places and both count. The film's length of 1 GiB is far above this tmpfs of
         // 16 MiB, which works because the file is sparse.
         if (::mkdir("/mnt/drive", 0755) != 0 || ::mount("quarrendel-test", "/mnt/drive", "tmpfs", 0, "size=16m") != 0)
           return std::nullopt;
         return fs::path("/mnt/drive/tester");
       },
       5, "the home on a drive of its own, which is a location too"},
      {[](const PrivateHome& home) -> std::optional<fs::path> {
         // The bind mount shows the folder above the home under a second path with no link
         // involved. The two paths can be recognised as one place just by the identity of the
         // folder, not by resolving links.
         const fs::path users = home.root() / "users";
         fs::create_directories(users / "tester");
         if (::mkdir("/media/users", 0755) != 0 ||
             ::mount(users.c_str(), "/media/users", nullptr, MS_BIND, nullptr) != 0)
           return std::nullopt;
         return users / "tester";
       },
       5, "the folder holding the home mounted a second time where drives show"},
      {[](const PrivateHome& home) -> std::optional<fs::path> {
         // Here the second path is the home itself, so it is dropped as a repeated location and
         // the number stays 4.
         if (::mkdir("/media/home", 0755) != 0 ||
             ::mount(home.home().c_str(), "/media/home", nullptr, MS_BIND, nullptr) != 0)
           return std::nullopt;
         return home.home();
       },
       4, "the home itself mounted a second time where drives show: one location"},
      {[](const PrivateHome& home) -> std::optional<fs::path> {
         // The mount point has to exist before the mount. Home's walk meets another device here,
         // but Downloads is also a location of its own, so its bytes still count and it must not
         // be named as left out.
         fs::create_directories(home.home() / "Downloads");
         if (::mount("quarrendel-test", (home.home() / "Downloads").c_str(), "tmpfs", 0, "size=16m") != 0)
           return std::nullopt;
         return home.home();
       },
       4, "Downloads a drive of its own mounted inside Home"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PrivateHome home;
    // Just the entries are written, without creating the folders. The home used by the scan may
    // lie elsewhere than this one, and make() creates the folders there.
    home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}}, /*create=*/false);
    const util::Json out = deep_scan_as_a_user(home, row.arrange);
    if (out.contains("skip")) GTEST_SKIP() << out.value("skip", "");
    ASSERT_TRUE(out.contains("result")) << out.dump();
    const util::Json& result = out["result"];
    const fs::path folder = out.value("home", "");
    const util::Json& record = result["cleanup_disk"];
    ASSERT_TRUE(result.value("ok", false)) << result.dump();

    EXPECT_EQ(record["scan_stats"]["locations_scanned"], row.locations);
    EXPECT_EQ(record["insights"]["desktop_bytes"], OverlappingHome::kDesktop);
    EXPECT_EQ(record["insights"]["downloads_bytes"], OverlappingHome::kDownloads);
    EXPECT_EQ(record["insights"]["old_installer_count"], 1);
    EXPECT_EQ(record["insights"]["old_installer_bytes"], OverlappingHome::kInstaller);
    EXPECT_EQ(record["total_bytes"], OverlappingHome::kTotal);
    std::vector<std::string> big_files;
    for (const util::Json& file : record["big_files"]) big_files.push_back(file.value("path", ""));
    // One path, written through the home. The same film is also reachable below /media or /mnt in
    // some rows, and that spelling must not be listed as a second file.
    EXPECT_EQ(big_files, std::vector<std::string>{(folder / "Downloads" / "film.iso").string()});
    EXPECT_EQ(result.value("summary", ""), "Found " + tools::protected_paths::format_bytes(OverlappingHome::kTotal) + " across " +
                                               std::to_string(row.locations) +
                                               " scanned locations. 1 large file over 1 GB.");
    EXPECT_EQ(result["skipped_file_names"], util::Json::array()) << "no location is named as left out";
    // The largest folders keep their own figures: Home's Desktop holds what Desktop's walk found.
    std::map<std::string, int64_t> folders;
    // A size missing from a row becomes -1, and a folder missing from the list reads as 0 in the
    // lookups below. Neither can match an expected size.
    for (const util::Json& big : record["big_folders"]) folders[big.value("path", "")] = big.value("size_bytes", int64_t{-1});
    EXPECT_EQ(folders[(folder / "Desktop").string()], OverlappingHome::kDesktop);
    EXPECT_EQ(folders[(folder / "Desktop" / "project").string()], 20 * 1024);
    EXPECT_EQ(folders[(folder / "Downloads").string()], OverlappingHome::kDownloads);
  }
}

// Shows that the bytes and visits of a sub-folder's walk are taken over by the location's walk
// instead of being spent again.
TEST(CleanupDiskScan, VisitBudgetIsSharedBySubFolderAndLocationWalks) {
  // The fast budget is 50,000 visits. A sub-folder walked for its own size
  // is not walked again by the location walk, so one of 26,000 entries fits
  // as well as one of 24,000.
  struct Row {
    int files;
    bool hit;
    const char* why;
  };
  const Row rows[] = {
      {24'000, false, "one walk of 24,001 visits and the location's own"},
      {26'000, false, "more than half the budget, spent once"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PrivateHome home;
    home.user_dirs({{"DESKTOP", "Desktop"}});
    const fs::path many = home.home() / "Desktop" / "many";
    fs::create_directories(many);
    // Every file holds one byte, so a size in bytes is also a number of files. With 26,000 of them
    // a second walk of the folder would bring the visits past 52,000 and over the budget, while
    // one walk stays near 26,000.
    for (int i = 0; i < row.files; ++i) write_file(many / std::to_string(i), "x");
    const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
    ASSERT_TRUE(result.cleanup_disk);
    EXPECT_EQ(result.cleanup_disk->scan_stats.walk_budget_hit, row.hit);
    ASSERT_EQ(result.cleanup_disk->big_folders.size(), 1u);
    EXPECT_EQ(result.cleanup_disk->big_folders[0].size_bytes, row.files) << "the first walk is complete";
    if (row.hit) {
      EXPECT_LT(result.cleanup_disk->total_bytes, row.files);
    } else {
      EXPECT_EQ(result.cleanup_disk->total_bytes, row.files);
    }
  }
}

// Pins the order in which the budget is spent: the sub-folder walks come first, then the location
// itself and its loose entries. What was seen before the budget ran out stays in the folder sizes
// and in the total alike.
TEST(CleanupDiskScan, ATotalIsWhatTheWalksSawAndNeverLessThanItsFolders) {
  // Downloads holds two folders of 100 files and 50 loose files, 10 bytes
  // each: the location, each folder and each file is one visit, 253 in all.
  struct Row {
    uint64_t budget;
    int64_t total;
    std::vector<int64_t> folders;
    bool partial;
    const char* why;
  };
  // Traced for a budget of 150: the first folder takes 1 + 100 visits, and the 49 left pay for the
  // second folder and 48 of its files, so 1,000 + 480 = 1,480 bytes. With 60, one visit goes to
  // the folder and 59 to files, giving 590. With 252, both folders take 202, the location 1, and
  // 49 loose files fit: 2,490.
  const Row rows[] = {
      {1'000, 2'500, {1'000, 1'000}, false, "room for everything"},
      {253, 2'500, {1'000, 1'000}, false, "every entry once, exactly the budget"},
      {300, 2'500, {1'000, 1'000}, false, "past half the budget: the folders are not walked a second time"},
      {252, 2'490, {1'000, 1'000}, true, "the last loose file is one visit too many"},
      {150, 1'480, {1'000, 480}, true, "the budget runs out inside the second folder: what was seen counts"},
      {60, 590, {590, 0}, true, "the budget runs out inside the first folder; the second is listed empty"},
  };
  for (const Row& row : rows) {
    // Three threads must stop at the same entry as one. A shared counter that the walks drain in
    // whatever order they run would split the last visits differently from run to run.
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(row.why) + ", threads " + std::to_string(threads));
      PrivateHome home;
      home.user_dirs({{"DOWNLOAD", "Downloads"}});
      const fs::path downloads = home.home() / "Downloads";
      for (const char* folder : {"first", "second"}) {
        for (int i = 0; i < 100; ++i) write_file(downloads / folder / std::to_string(i), std::string(10, 'f'));
      }
      for (int i = 0; i < 50; ++i) write_file(downloads / ("loose" + std::to_string(i)), std::string(10, 'l'));
      ScanTuning tuning;
      tuning.walk_threads = threads;
      tuning.visit_budget = row.budget;
      const RunResult result = run_cleanup_disk(scan_request({{"scan_preset", "fast"}}), tools::run::detached_context(),
                                                {home.root() / "media", home.root() / "mnt"}, tuning);
      ASSERT_TRUE(result.ok) << result.message;
      ASSERT_TRUE(result.cleanup_disk);
      const auto& record = *result.cleanup_disk;
      std::vector<int64_t> folders;
      int64_t listed = 0;
      for (const auto& folder : record.big_folders) {
        folders.push_back(folder.size_bytes);
        listed += folder.size_bytes;
      }
      EXPECT_EQ(folders, row.folders);
      EXPECT_EQ(record.total_bytes, row.total);
      EXPECT_GE(record.total_bytes, listed) << "the total holds what its folders hold";
      EXPECT_EQ(record.scan_stats.walk_budget_hit, row.partial) << "a total cut short is marked as partial";
      EXPECT_EQ(record.insights.downloads_bytes, row.total);
      EXPECT_THAT(result.summary, testing::StartsWith("Found " + tools::protected_paths::format_bytes(row.total) + " across 1 scanned"));
    }
  }
}

// The tree is deeper than the walk's limit of 4,096 levels. The scan has to finish, count what
// lies within the limit, and report the rest as a number and in the summary, without calling it
// unreadable or blaming the visit budget.
TEST(CleanupDiskScan, AChainDeeperThanTheWalksGoIsCountedToItsLimitAndTheRestIsCountedAsTooDeep) {
  PrivateHome home;
  home.user_dirs({{"DOWNLOAD", "Downloads"}});
  // Downloads/d is one folder down, its "f" two; the 4,096th folder's two
  // entries (its "d" and its "f") lie deeper than any walk goes.
  cleanup_test::DeepChain chain(home.home() / "Downloads", 5'000);
  // The figures below assume that the whole chain was built, so a shorter one ends the test here.
  ASSERT_EQ(chain.levels(), 5'000);
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    ScanTuning tuning;
    tuning.walk_threads = threads;
    const RunResult result = run_cleanup_disk(scan_request({{"scan_preset", "fast"}}), tools::run::detached_context(),
                                              {home.root() / "media", home.root() / "mnt"}, tuning);
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_TRUE(result.cleanup_disk);
    const auto& record = *result.cleanup_disk;
    // The file of folder n lies at depth n + 1, so the last one within the limit belongs to folder
    // 4,095. Folder 4,096 is still reached, and its two entries at depth 4,097 are the ones
    // counted as too deep.
    EXPECT_EQ(record.total_bytes, 4'095) << "one byte in each of the first 4,095 folders";
    ASSERT_EQ(record.big_folders.size(), 1u);
    EXPECT_EQ(record.big_folders[0].size_bytes, 4'095);
    EXPECT_EQ(record.scan_stats.too_deep_count, 2) << "counted once, though the location walk passes the folder too";
    EXPECT_FALSE(record.scan_stats.walk_budget_hit);
    EXPECT_EQ(record.scan_stats.unreadable_count, 0);
    // Said in the result's own words too, and the scan is not a whole one.
    EXPECT_THAT(result.summary, testing::EndsWith(" 2 item(s) more than 4,096 folders deep were not counted."));
    EXPECT_TRUE(result.partial);
  }
  // A walk needs no more stack for 5,000 levels than for one: with a
  // megabyte of stack a walk that recursed per level would crash.
  const std::optional<std::string> small_stack = child_test::run_in_child([&] {
    // Set in a child because the limit would otherwise stay with the whole test program. If it
    // cannot be set, the child answers "no limit", which does not match the expected number and so
    // cannot pass for a finished scan.
    const rlimit limit{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_STACK, &limit) != 0) return std::string("no limit");
    ScanTuning tuning;
    tuning.walk_threads = 1;
    const RunResult result = run_cleanup_disk(scan_request({{"scan_preset", "fast"}}), tools::run::detached_context(),
                                              {home.root() / "media", home.root() / "mnt"}, tuning);
    return result.cleanup_disk ? std::to_string(result.cleanup_disk->total_bytes) : result.message;
  });
  EXPECT_EQ(small_stack, std::optional<std::string>("4095"));
  // The chain takes itself down before the home is removed. At two characters a level, 5,000
  // levels make a path of about 10,000 characters, above the 4,096 that Linux accepts in one path,
  // so the deepest folder cannot be named in a single call.
  EXPECT_TRUE(chain.remove());
}

// A tree of many sub-folders of different sizes, nested, with big files,
// links, old installers and (for an unprivileged run) unreadable folders.
void make_lane_tree(const PrivateHome& home) {
  // Other tests rely on exact properties of this tree. Desktop gets six sub-folders and Downloads
  // seven, counting "empty". Four old installers exist in all, and the two "locked" folders lie
  // below Desktop.
  home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}});
  const fs::path desktop = home.home() / "Desktop";
  const fs::path downloads = home.home() / "Downloads";
  write_file(desktop / "top.txt", "hello");
  const auto aged = std::chrono::hours(24 * 8);
  write_file(desktop / "setup.exe", std::string(40, 'e'));
  age_file(desktop / "setup.exe", aged);
  // The remainders mix the features so that folders differ. Folder 9, for example, goes to
  // Desktop, holds 48 numbered files and one nested level, and gets a big disk.img in that level,
  // an old package and a locked folder. Folder 0 lies in Downloads and has three files and a
  // disk.img directly in it.
  for (int f = 0; f < 12; ++f) {
    const fs::path folder = (f % 2 ? desktop : downloads) / ("folder" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < 3 + 5 * f; ++i) write_file(folder / ("file" + std::to_string(i)), std::string(i + f, 'x'));
    fs::path deep = folder;
    for (int level = 0; level < f % 4; ++level) {
      deep /= "level" + std::to_string(level);
      write_file(deep / "inner.bin", std::string(10 * level + 1, 'y'));
    }
    if (f % 3 == 0) sparse_file(deep / "disk.img", kGiB + static_cast<std::uintmax_t>(f));
    // True for folders 1, 5 and 9. Together with setup.exe on the desktop that makes the four old
    // installers the full scan is checked for.
    if (f % 4 == 1) {
      write_file(folder / "package.deb", std::string(70, 'd'));
      age_file(folder / "package.deb", aged);
    }
    if (f % 5 == 2) fs::create_symlink(folder / "file0", folder / "link");
    if (f % 6 == 3) {
      // The file goes in first, since an unprivileged run could not write into the folder once its
      // rights are gone.
      write_file(folder / "locked" / "hidden", "zz");
      fs::permissions(folder / "locked", fs::perms::none);
    }
  }
  fs::create_directories(downloads / "empty");
  // Opens the folders from the home up to the root of the temporary tree, so that another user can
  // reach it. The loop ends before it would change the folder that holds the tree.
  for (fs::path p = home.home(); p != home.root().parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  for (const auto& entry : fs::recursive_directory_iterator(home.root(), fs::directory_options::skip_permission_denied)) {
    // Links are passed over because setting rights follows them to their target. The locked
    // folders are passed over because opening them would take away what the unprivileged scan is
    // meant to meet.
    if (entry.is_symlink() || entry.path().filename() == "locked") continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms::owner_all | fs::perms::others_read |
                                                             fs::perms::others_exec
                                                       : fs::perms::owner_read | fs::perms::owner_write |
                                                             fs::perms::others_read);
  }
}

// The whole answer of a scan, as the page receives it.
std::string scan_text(const PrivateHome& home, unsigned threads, uint64_t budget) {
  // Turns the whole result into text, so one string comparison covers each figure, list and order
  // at once. Just the threads and the budget vary between calls, and a difference in the text then
  // comes from them.
  ScanTuning tuning;
  tuning.walk_threads = threads;
  tuning.visit_budget = budget;
  const RunResult result = run_cleanup_disk(scan_request({{"scan_preset", "fast"}}), tools::run::detached_context(),
                                            {home.root() / "media", home.root() / "mnt"}, tuning);
  return tools::run::to_json(result).dump();
}

// The one-thread scan serves as the reference, and the scan with three threads must produce the
// same text for each budget tried.
TEST(CleanupDiskScan, SubFolderWalksSideBySideAnswerWhatOneAfterTheOtherAnswers) {
  // Budgets from one visit to more than the whole scan needs, so the budget
  // runs out inside each sub-folder walk in turn, and in the location walks;
  // the unprivileged run also meets unreadable folders.
  PrivateHome home;
  make_lane_tree(home);
  const auto run = child_test::run_unprivileged([&] {
    std::string out;
    int hits = 0;
    int clear = 0;
    // Budgets one apart would do as well; three apart keeps the test quick.
    for (uint64_t budget = 1; clear < 2 && budget < 100'000; budget += 3) {
      const std::string alone = scan_text(home, 1, budget);
      if (alone.find("\"walk_budget_hit\":true") != std::string::npos) {
        ++hits;
      } else {
        ++clear;
      }
      // Three threads for six or seven sub-folders: each takes several in turn.
      const std::string beside = scan_text(home, 3, budget);
      if (beside != alone) {
        out += "budget " + std::to_string(budget) + ", three threads:\n" + beside + "\none thread:\n" + alone + "\n";
      }
    }
    // Makes sure that the tree was really scanned: two equal but empty answers would otherwise
    // satisfy the comparisons above. The text must show an unspent budget, a locked folder, a big
    // file and the four installers.
    const std::string full = scan_text(home, 8, 1'000'000);
    if (full.find("\"walk_budget_hit\":false") == std::string::npos || full.find("locked") == std::string::npos ||
        full.find("disk.img") == std::string::npos || full.find("\"old_installer_count\":4") == std::string::npos) {
      out += "the full scan is not the tree's: " + full + "\n";
    }
    // On success the output is the bare number of budgets that ran out. Any difference puts other
    // text in front of it, so the digits-only pattern in the parent fails and prints both answers.
    return out + std::to_string(hits);
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  ASSERT_THAT(run.output, testing::MatchesRegex("[0-9]+"));
  EXPECT_GT(std::atoi(run.output.c_str()), 80) << "the budget ran out at many places";
}

// Four threads are asked for while the process may start just 0, 1 or 2 more. The scan must then
// finish with those it got, and with the same answer. Work set aside for a thread that never
// started would leave the scan waiting.
TEST(CleanupDiskScan, SideBySideWalksFinishWithTheThreadsAProcessLimitLeaves) {
  PrivateHome home;
  make_lane_tree(home);
  for (rlim_t extra : {0u, 1u, 2u}) {
    SCOPED_TRACE(extra);
    // No value means that the child did not finish. The marker text means that the limit could not
    // be set here. In other cases both scans run under the same limit, so their texts can be
    // compared directly.
    const auto answer = child_test::run_with_thread_limit(extra, [&] {
      const std::string alone = scan_text(home, 1, 1'000'000);
      const std::string beside = scan_text(home, 4, 1'000'000);
      if (alone.find("disk.img") == std::string::npos) return "not the tree's scan: " + alone;
      return beside == alone ? std::string("same") : "four threads:\n" + beside + "\none thread:\n" + alone;
    });
    ASSERT_TRUE(answer.has_value()) << "the scan did not finish";
    if (*answer == child_test::kNoThreadLimit) GTEST_SKIP() << "a thread limit needs root here";
    EXPECT_EQ(*answer, "same");
  }
}

// The flag is raised while Desktop is announced, before its side-by-side walks have ended. All
// eight threads have to notice it, and no record may come out of what they had measured so far.
TEST(CleanupDiskScan, CancelDuringSideBySideWalksStopsTheScan) {
  PrivateHome home;
  make_lane_tree(home);
  RunContext context = tools::run::detached_context();
  auto flag = context.cancel;
  std::vector<std::string> messages;
  // The copied `flag` refers to the same flag that the run checks, so storing through it is what
  // stops the scan. The list of messages then shows that neither Downloads nor the closing report
  // was reached.
  context.progress = [flag, &messages](job::JobProgress report) {
    messages.push_back(report.message);
    if (report.message == "Scanning Desktop...") flag->store(true);
  };
  ScanTuning tuning;
  tuning.walk_threads = 8;
  const RunResult result = run_cleanup_disk(scan_request({{"scan_preset", "fast"}}), context,
                                            {home.root() / "media", home.root() / "mnt"}, tuning);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.cleanup_disk.has_value());
  EXPECT_EQ(messages, (std::vector<std::string>{"Scanning Desktop..."})) << "the next location is never begun";
}

// A mount in a location is left out (with all on it) only when it is another
// device; a bind mount of a folder on the same device is measured, and so is
// a location that is itself a mount.
TEST(CleanupDiskScan, FoldersOnAnotherFileSystemAreLeftOutAndNamed) {
  // `point` is where the mount goes. An empty string puts it on the location itself, which is then
  // measured although it is another device than the home around it: the device of the location is
  // the one its entries are compared with.
  struct Row {
    const char* what;
    mount_test::Kind kind;
    const char* point;  // below Desktop; empty for Desktop itself
    bool measured;
  };
  const Row rows[] = {
      {"a tmpfs as a direct sub-folder", mount_test::Kind::tmpfs, "usb", false},
      {"a tmpfs deeper down", mount_test::Kind::tmpfs, "docs/share", false},
      {"a bind mount as a direct sub-folder", mount_test::Kind::bind, "usb", true},
      {"a bind mount deeper down", mount_test::Kind::bind, "docs/share", true},
      {"a tmpfs that is the location itself", mount_test::Kind::tmpfs, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PrivateHome home;
    home.user_dirs({{"DESKTOP", "Desktop"}});
    const fs::path desktop = home.home() / "Desktop";
    const fs::path point = *row.point ? desktop / row.point : desktop;
    const fs::path source = home.outside() / "source";
    fs::create_directories(source);
    // The mount point has to exist before something is mounted on it, and the source must exist
    // for a bind mount.
    fs::create_directories(point);
    mount_test::ScopedMount mount(row.kind, source, point);  // undone before `home` goes
    if (mount.not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.why();
    ASSERT_TRUE(mount.mounted()) << mount.why();
    const fs::path big = point / "disk.img";
    // Written after mounting, so the file lies on the mounted file system. In the last row the
    // small files do too, since the whole Desktop is the mount.
    sparse_file(big, kGiB);
    write_file(desktop / "small.txt", std::string(100, 's'));
    write_file(desktop / "docs" / "a.txt", std::string(50, 'a'));
    write_file(desktop / "pics" / "p.txt", std::string(25, 'p'));  // two sub-folders for two lanes

    std::string first_answer;
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(threads);
      ScanTuning tuning;
      tuning.walk_threads = threads;
      const RunResult result = run_cleanup_disk(scan_request({{"scan_preset", "fast"}}), tools::run::detached_context(),
                                                {home.root() / "media", home.root() / "mnt"}, tuning);
      ASSERT_TRUE(result.ok) << result.message;
      ASSERT_TRUE(result.cleanup_disk);
      const auto& record = *result.cleanup_disk;
      std::map<std::string, int64_t> folders;
      for (const auto& folder : record.big_folders) folders[folder.label] = folder.size_bytes;
      // The files that lie outside the mount point: 100 + 50 + 25 bytes.
      const int64_t on_device = 175;
      if (row.measured) {
        EXPECT_EQ(record.total_bytes, on_device + static_cast<int64_t>(kGiB));
        ASSERT_EQ(record.big_files.size(), 1u);
        EXPECT_EQ(record.big_files[0].path, big.string());
        EXPECT_EQ(record.insights.desktop_bytes, on_device + static_cast<int64_t>(kGiB));
        EXPECT_THAT(result.skipped_file_names, testing::IsEmpty());
        if (*row.point) {
          // Big folders are the direct children of the location, so a mount at docs/share shows up
          // in the size of "docs", next to the 50 bytes of a.txt. A mount at "usb" has nothing
          // else in it.
          const std::string top = fs::path(row.point).begin()->string();
          EXPECT_EQ(folders[top], static_cast<int64_t>(kGiB) + (top == "docs" ? 50 : 0));
        }
      } else {
        EXPECT_EQ(record.total_bytes, on_device);
        EXPECT_THAT(record.big_files, testing::IsEmpty());
        EXPECT_EQ(record.insights.desktop_bytes, on_device);
        EXPECT_EQ(result.summary, "Found 175 B across 1 scanned location. 0 large files over 1 GB.");
        // The folder is left out by the sub-folder walk and met again by the location's walk, and
        // it must still be named a single time.
        EXPECT_EQ(result.skipped_file_names, std::vector<std::string>{point.string()}) << "named once";
        EXPECT_EQ(folders.count("usb"), 0u) << "a mount is not a big folder";
        EXPECT_EQ(folders["docs"], 50);
      }
      // The side-by-side walks answer exactly what one walk after the other does.
      const std::string answer = tools::run::to_json(result).dump();
      // The answer with one thread is kept as the reference, and the one with three has to match
      // it to the last character.
      if (first_answer.empty()) {
        first_answer = answer;
      } else {
        EXPECT_EQ(answer, first_answer);
      }
    }
    EXPECT_EQ(fs::file_size(big), kGiB) << "nothing on the mount is touched";
  }
}

// A cancelled run is neither ok nor partly answered: there is no record, and message and summary
// carry the same sentence. The last row matters because the flag rises when no further location is
// left to stop at, so it has to be looked at again before the scan is called complete.
TEST(CleanupDiskScan, CancelIsNeverAFinishedScan) {
  struct Row {
    const char* cancel_at;  // progress message that raises the flag; null: before the run
    const char* why;
  };
  const Row rows[] = {
      {nullptr, "raised before the run"},
      {"Scanning Desktop...", "raised during the first location"},
      {"Scanning Downloads...", "raised during the last location"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PrivateHome home;
    home.user_dirs({{"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}});
    write_file(home.home() / "Downloads" / "a", "abc");
    RunContext context = tools::run::detached_context();
    auto flag = context.cancel;
    if (!row.cancel_at) flag->store(true);
    context.progress = [flag, &row](job::JobProgress report) {
      if (row.cancel_at && report.message == row.cancel_at) flag->store(true);
    };
    const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}), context);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.message, "You stopped this task before it finished.");
    EXPECT_EQ(result.summary, "You stopped this task before it finished.");
    EXPECT_FALSE(result.cleanup_disk.has_value());
  }
}

// Runs the scan through the entry that picks a tool by its id. No drive parents can be passed this
// way, and the fast preset does not look at them, so the machine's own drives stay out of the
// result.
TEST(CleanupDiskScan, RunsThroughTheDispatchTable) {
  PrivateHome home;
  home.user_dirs({{"DESKTOP", "Desktop"}});
  write_file(home.home() / "Desktop" / "a", "abcd");
  const RunResult result = tools::run::execute_run(scan_request({{"scan_preset", "fast"}}),
                                                   tools::run::detached_context());
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_TRUE(result.cleanup_disk);
  EXPECT_EQ(result.cleanup_disk->total_bytes, 4);
}

// --- delete and empty -----------------------------------------------------------

std::vector<state::activity::ActivityRecord> activity() {
  // A log that cannot be read gives an empty list. Tests that expect a record therefore assert the
  // size before they index.
  auto records = state::activity::read_activity_records();
  return records.ok() ? records.value() : std::vector<state::activity::ActivityRecord>{};
}

// The sentence depends on what the path leads to. A link is no obstacle in itself, as a later test
// deletes one, so the refusal of hostname-link rests on its target. In the etc-link row the link
// is in the middle of the path.
TEST(CleanupDiskDelete, RefusesWhatIsNotAnOrdinaryFile) {
  PrivateHome home;
  fs::create_directories(home.root() / "folder");
  fs::create_symlink("/etc/hostname", home.root() / "hostname-link");
  fs::create_symlink("/etc", home.root() / "etc-link");
  struct Row {
    fs::path path;
    const char* error;
    const char* why;
  };
  const Row rows[] = {
      {home.root() / "folder", "Path is not a file.", "a folder"},
      {home.root() / "missing", "Path is not a file.", "a missing path"},
      {"", "Path is not a file.", "an empty path"},
      {home.root() / "hostname-link", "This file is protected and cannot be deleted.", "a link to a protected file"},
      {home.root() / "etc-link" / "hostname", "This file is protected and cannot be deleted.",
       "a path through a protected link"},
      {"/etc/hostname", "This file is protected and cannot be deleted.", "a protected file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = cleanup_disk_delete_file(row.path.string());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, row.error);
  }
  EXPECT_TRUE(fs::is_symlink(home.root() / "hostname-link"));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
  EXPECT_TRUE(activity().empty()) << "a refusal records nothing";
}

// Follows one deletion through its three traces: the file is gone, the answer names what was
// freed, and the log has a single record with the same figures.
TEST(CleanupDiskDelete, RemovesAFileAndRecordsIt) {
  PrivateHome home;
  const fs::path file = home.root() / "big.bin";
  write_file(file, std::string(1234, 'x'));
  auto result = cleanup_disk_delete_file(file.string());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->bytes_reclaimed, 1234);
  EXPECT_EQ(result->path, file.string());
  EXPECT_EQ(result->message, "File deleted.");
  EXPECT_FALSE(fs::exists(file));
  // Compares the compact text and not the parsed fields, so the names and the order of the keys
  // are fixed as well.
  EXPECT_EQ(util::to_compact_json(to_json(*result)),
            "{\"ok\":true,\"bytes_reclaimed\":1234,\"path\":\"" + file.string() + "\",\"message\":\"File deleted.\"}");

  const auto records = activity();
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  // The id is made of the start time and the length of the path in bytes. For a path of 25
  // characters it ends in "-25". Start and completion carry the same time.
  EXPECT_EQ(record.id, "cleanup-disk-" + record.started_at + "-" + std::to_string(file.string().size()));
  EXPECT_EQ(record.tool, state::activity::ActivityTool::CleanupDisk);
  EXPECT_EQ(record.status, state::activity::ActivityStatus::Success);
  EXPECT_EQ(record.title, "Cleanup Disk");
  EXPECT_EQ(record.detail, "Deleted file");
  EXPECT_EQ(record.started_at, record.completed_at);
  EXPECT_EQ(record.input_count, 1);
  EXPECT_EQ(record.output_count, 1);
  EXPECT_EQ(record.bytes_before, 1234);
  EXPECT_EQ(record.bytes_after, 0);
  EXPECT_EQ(record.action_path, file.string());
  EXPECT_EQ(record.action_label, "Open folder");
}

// Deleting acts on the link itself. The target's 77 bytes are neither removed nor reported, and
// the freed size is the length of the path stored in the link, which is also what the log records.
TEST(CleanupDiskDelete, ALinkGoesAndItsTargetStays) {
  PrivateHome home;
  const fs::path target = home.outside() / "kept.txt";
  write_file(target, std::string(77, 'k'));
  const fs::path link = home.root() / "link.txt";
  fs::create_symlink(target, link);
  auto result = cleanup_disk_delete_file(link.string());
  ASSERT_TRUE(result.ok()) << result.error().message;
  const int64_t own_length = static_cast<int64_t>(target.string().size());
  EXPECT_EQ(result->bytes_reclaimed, own_length) << "a link frees only itself";
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), std::string(77, 'k'));
  const auto records = activity();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes_before, own_length);
  EXPECT_EQ(records[0].bytes_after, 0);
}

TEST(CleanupDiskEmpty, RefusesProtectedAndHomeFolders) {
  PrivateHome home;
  // The home folder lies two names below a holder folder.
  const fs::path nested_home = home.root() / "users" / "alice";
  fs::create_directories(nested_home / "Library");
  write_file(nested_home / "precious.txt", "keep");
  // Set after the private home is made, so for the rest of the test the home folder is
  // users/alice. Being declared later, it is also undone before the private home goes away.
  ScopedEnv home_env("HOME", nested_home.string());
  fs::create_symlink(nested_home, home.root() / "home-link");
  write_file(home.root() / "a-file", "x");
  fs::create_directories(home.outside());
  fs::create_symlink(home.outside(), home.root() / "folder-link");
  struct Row {
    fs::path path;
    const char* error;
    const char* why;
  };
  // The rows also fix which check speaks first. Both home-link and folder-link are links to
  // folders, but the first gets the protected sentence and the second is told it is not a folder,
  // so protection is decided before links are turned away. "users" is refused because emptying it
  // would take the home with it.
  const Row rows[] = {
      {home.root() / "a-file", "Path is not a folder.", "a file"},
      {home.root() / "missing", "Path is not a folder.", "a missing path"},
      {"/", "This folder is protected and cannot be emptied.", "the root folder"},
      {"/home", "This folder is protected and cannot be emptied.", "one name deep"},
      {"/opt", "This folder is protected and cannot be emptied.", "one name deep, and a system root"},
      {"/usr/share", "This folder is protected and cannot be emptied.", "a protected folder"},
      {nested_home, "This folder is protected and cannot be emptied.", "the home folder"},
      {nested_home / "Library", "This folder is protected and cannot be emptied.", "the home folder's Library"},
      {home.root() / "home-link", "This folder is protected and cannot be emptied.", "home through a link"},
      {home.root() / "users", "This folder is protected and cannot be emptied.", "a folder that holds the home"},
      {home.root() / "folder-link", "Path is not a folder.", "a link is not emptied through"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = cleanup_disk_empty_folder(row.path.string());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, row.error);
  }
  EXPECT_EQ(read_file(nested_home / "precious.txt"), "keep");
  EXPECT_TRUE(activity().empty());
}

// Shared memory, the runtime folder and /boot hold things in use by the running system. They are
// tried for real, which is why the refusal is first proved on a folder that belongs to the test.
TEST(CleanupDiskEmpty, RefusesTheSystemsRuntimeDeviceAndBootFolders) {
  PrivateHome home;
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "this system has no /dev/shm";
  // A folder of the test's own in shared memory, with something to lose.
  std::string made = "/dev/shm/quarrendel-test-XXXXXX";
  // mkdtemp replaces the six X's in the string itself, so `made` holds the real folder name from
  // here on.
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  // Removes the folder when the test ends, also when an assertion returns early. Errors go into a
  // code that is dropped, because an exception must not leave a destructor.
  struct Removed {
    fs::path path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } guard{made};
  write_file(fs::path(made) / "segment", "in use");

  struct Row {
    fs::path path;
    const char* why;
  };
  // The test's own folder first: should it be emptied, the loop stops before
  // touching the machine's folders.
  std::vector<Row> rows = {{made, "a folder inside /dev/shm"}, {"/dev/shm", "shared memory itself"}};
  if (fs::is_directory("/boot")) rows.push_back({"/boot", "the boot folder"});
  // Present just where a session manager made one for this user, so the row is added when the
  // folder exists.
  const fs::path runtime = fs::path("/run/user") / std::to_string(::getuid());
  if (fs::is_directory(runtime)) rows.push_back({runtime, "the user's runtime folder"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = cleanup_disk_empty_folder(row.path.string());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "This folder is protected and cannot be emptied.");
  }
  EXPECT_EQ(read_file(fs::path(made) / "segment"), "in use");
  EXPECT_TRUE(activity().empty());
}

// The real files below the folder make 10 + 20 + 30 = 60 bytes. Links are removed as links at each
// depth, and the 40 and 50 bytes behind them are neither counted nor touched.
TEST(CleanupDiskEmpty, RemovesEverythingInsideButNeverFollowsLinks) {
  PrivateHome home;
  const fs::path folder = home.root() / "Downloads" / "stuff";
  write_file(folder / "a.txt", std::string(10, 'a'));
  write_file(folder / "sub" / "b.txt", std::string(20, 'b'));
  write_file(folder / "sub" / "deeper" / "c.txt", std::string(30, 'c'));
  write_file(home.outside() / "target.txt", std::string(40, 't'));
  write_file(home.outside() / "dir" / "inner.txt", std::string(50, 'i'));
  fs::create_symlink(home.outside() / "target.txt", folder / "sub" / "file-link");
  fs::create_symlink(home.outside() / "dir", folder / "sub" / "deeper" / "dir-link");
  fs::create_symlink(home.outside() / "dir", folder / "top-dir-link");
  fs::create_symlink("/etc", folder / "etc-link");

  auto result = cleanup_disk_empty_folder(folder.string());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->bytes_reclaimed, 60) << "links count nothing";
  EXPECT_EQ(result->message, "Folder emptied.");
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder itself stays";
  // One entry is left although the answer is ok: the link into /etc is not removed even as a link.
  // A successful empty therefore does not promise an empty folder.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"etc-link"}) << "a link into a protected place stays";
  EXPECT_EQ(read_file(home.outside() / "target.txt"), std::string(40, 't'));
  EXPECT_EQ(read_file(home.outside() / "dir" / "inner.txt"), std::string(50, 'i'));
  EXPECT_TRUE(fs::exists("/etc/hostname"));

  const auto records = activity();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].detail, "Emptied folder");
  EXPECT_EQ(records[0].bytes_before, 60);
  EXPECT_EQ(records[0].bytes_after, 0);
}

// Unlike a refusal, an action that found nothing to remove counts as done and adds its record,
// with 0 bytes before and after.
TEST(CleanupDiskEmpty, AnEmptyFolderIsStillRecorded) {
  PrivateHome home;
  const fs::path folder = home.root() / "empty";
  fs::create_directories(folder);
  auto result = cleanup_disk_empty_folder(folder.string());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->bytes_reclaimed, 0);
  const auto records = activity();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes_before, 0);
  EXPECT_EQ(records[0].bytes_after, 0);
}

// --- what an action frees -------------------------------------------------------

constexpr int64_t kPage = 4096;

// Free space of the file system holding `path`, in bytes.
int64_t free_space(const fs::path& path) {
  // Free blocks are counted in units of f_frsize, so the two are multiplied to get bytes. Callers
  // use the difference between two readings. A failed call gives -1.
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.f_bfree) * static_cast<int64_t>(info.f_frsize);
}

// A file of `pages` whole pages of data: on tmpfs its length is the space it takes.
void data_file(const fs::path& path, int pages) {
  // Three pages, for example, are 12,288 bytes. Sizes in whole pages keep the length equal to the
  // space that tmpfs sets aside, so file sizes can be compared with the change in free space.
  write_file(path, std::string(static_cast<std::size_t>(pages * kPage), 'd'));
}

// The Desktop of a private home on a tmpfs of its own, whose free space only
// the test changes.
struct DesktopOnItsOwnDisk {
  // The order of the members matters. `desktop` is computed from `home`, and `mount` comes last so
  // that it is destroyed first: the file system is unmounted before the home below it is removed.
  PrivateHome home;
  fs::path desktop = home.home() / "Desktop";
  std::unique_ptr<mount_test::ScopedMount> mount;

  DesktopOnItsOwnDisk() {
    // Creates the Desktop folder, which has to be there as the mount point. What a test writes
    // must come after the mount, or it would be hidden below it.
    home.user_dirs({{"DESKTOP", "Desktop"}});
    mount = std::make_unique<mount_test::ScopedMount>(mount_test::Kind::tmpfs, fs::path(), desktop);
  }
};

// The scan's promise, the free space of the file system, the command's answer and the log are held
// against the same two numbers. `frees` is what emptying gives back, and `keeps` is what stays
// because a file has a name outside the folder.
TEST(CleanupDiskFigures, EmptyingAFolderFreesWhatTheScanSaidOncePerFileAndKeepsFilesNamedOutside) {
  struct Row {
    std::function<void(const fs::path& desktop)> build;
    int64_t frees;
    int64_t keeps;
    const char* why;
  };
  const Row rows[] = {
      {[](const fs::path& d) { data_file(d / "box" / "a", 3); }, 3 * kPage, 0, "a plain file"},
      {[](const fs::path& d) {
         data_file(d / "box" / "a", 3);
         fs::create_directories(d / "box" / "sub");
         fs::create_hard_link(d / "box" / "a", d / "box" / "sub" / "a-again");
       },
       3 * kPage, 0, "a file with a second name inside the folder goes once"},
      {[](const fs::path& d) {
         data_file(d / "box" / "a", 3);
         data_file(d / "box" / "b", 1);
         fs::create_directories(d / "elsewhere");
         fs::create_hard_link(d / "box" / "a", d / "elsewhere" / "a-again");
       },
       1 * kPage, 3 * kPage, "a file with a name outside the folder stays"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    DesktopOnItsOwnDisk disk;
    if (disk.mount->not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << disk.mount->why();
    ASSERT_TRUE(disk.mount->mounted()) << disk.mount->why();
    row.build(disk.desktop);
    const fs::path box = disk.desktop / "box";

    // The scan and the empty as the page asks for them.
    const auto complete = invoke_driver::run_job(
        {{"tool_id", "cleanup_disk"}, {"inputs", util::Json::array()}, {"urls", util::Json::array()}, {"dry_run", false},
         {"options", {{"action", "scan"}, {"scan_preset", "fast"}}}});
    ASSERT_TRUE(complete);
    const util::Json& folders = (*complete)["result"]["cleanup_disk"]["big_folders"];
    // The folder is found by its path, since the third row also has "elsewhere" in the list.
    const auto shown = std::find_if(folders.begin(), folders.end(),
                                    [&](const util::Json& f) { return f.value("path", "") == box.string(); });
    ASSERT_NE(shown, folders.end()) << complete->dump();
    // The size shown is what emptying would free and not what the folder holds. In the third row
    // that is one page, 4,096 bytes, with 12,288 listed as kept, and the total counts both.
    EXPECT_EQ(shown->value("size_bytes", int64_t{-1}), row.frees);
    EXPECT_EQ(shown->value("kept_bytes", int64_t{-1}), row.keeps);
    EXPECT_EQ((*complete)["result"]["cleanup_disk"].value("total_bytes", int64_t{-1}), row.frees + row.keeps)
        << "each file once, whichever folders its names are in";

    // Read after the files are written and the scan is done, so the difference shows the effect of
    // the command alone.
    const int64_t before = free_space(disk.desktop);
    const auto emptied = invoke_driver::run("cleanup_disk_empty_folder", {{"path", box.string()}}, disk.home.root());
    ASSERT_EQ(invoke_driver::error_of(emptied), "") << emptied.text;
    EXPECT_EQ(free_space(disk.desktop) - before, row.frees) << "what the file system got back";
    EXPECT_EQ(emptied.answer["value"].value("bytes_reclaimed", int64_t{-1}), row.frees);
    EXPECT_TRUE(fs::is_empty(box));
    // The record says what the folder held (each file once) and what stayed.
    const auto records = activity();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().detail, "Emptied folder");
    // For the log, "before" is the full content and "after" is what survived: 16,384 and 12,288
    // bytes in the third row. The difference is again what was freed.
    EXPECT_EQ(records.back().bytes_before, row.frees + row.keeps);
    EXPECT_EQ(records.back().bytes_after, row.keeps);
    if (row.keeps > 0) {
      EXPECT_EQ(fs::file_size(disk.desktop / "elsewhere" / "a-again"), static_cast<uintmax_t>(row.keeps));
    }
  }
}

// Deleting one of two names frees nothing, because the data stays until its last name goes. The
// list, the free space and the command's answer must all say so.
TEST(CleanupDiskFigures, DeletingABigFileFreesWhatTheScanSaidAndNothingWhileAnotherNameKeepsIt) {
  struct Row {
    bool second_name;
    int64_t frees;
    int64_t keeps;
    const char* why;
  };
  const Row rows[] = {
      {false, 4 * kPage, 0, "a plain file"},
      {true, 0, 4 * kPage, "a file with another name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    DesktopOnItsOwnDisk disk;
    if (disk.mount->not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << disk.mount->why();
    ASSERT_TRUE(disk.mount->mounted()) << disk.mount->why();
    const fs::path big = disk.desktop / "film.mkv";
    const fs::path other = disk.desktop / "kept" / "film.mkv";
    data_file(big, 4);
    if (row.second_name) {
      fs::create_directories(other.parent_path());
      fs::create_hard_link(big, other);
    }
    ScanTuning tuning;
    // The files hold four pages, 16,384 bytes, and so pass a threshold of one page. That keeps the
    // data real and still small enough for the test's own file system.
    tuning.big_file_threshold = kPage;  // a few pages stand for a big file
    const RunResult result = run_cleanup_disk(scan_request({{"scan_preset", "fast"}}), tools::run::detached_context(),
                                              {disk.home.root() / "media"}, tuning);
    ASSERT_TRUE(result.cleanup_disk);
    const auto& files = result.cleanup_disk->big_files;
    const auto shown = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == big.string(); });
    ASSERT_NE(shown, files.end());
    // With a second name the size to be freed is 0 and the file is listed all the same, so the
    // threshold is not compared with this figure. The four pages show up as kept bytes.
    EXPECT_EQ(shown->size_bytes, row.frees);
    EXPECT_EQ(shown->kept_bytes, row.keeps);
    EXPECT_EQ(shown->link_count, row.second_name ? 2 : 1);
    EXPECT_EQ(files.size(), row.second_name ? 2u : 1u) << "each name is listed";
    if (row.second_name) {
      EXPECT_EQ(files[0].file_id, files[1].file_id) << "as one file";
    }
    EXPECT_EQ(result.cleanup_disk->total_bytes, 4 * kPage) << "the file counts once in the total";
    EXPECT_EQ(result.cleanup_disk->insights.desktop_bytes, 4 * kPage) << "and once on the desktop";

    const int64_t before = free_space(disk.desktop);
    auto deleted = cleanup_disk_delete_file(big.string());
    ASSERT_TRUE(deleted.ok()) << deleted.error().message;
    EXPECT_EQ(free_space(disk.desktop) - before, row.frees) << "what the file system got back";
    EXPECT_EQ(deleted->bytes_reclaimed, row.frees);
    if (row.second_name) {
      EXPECT_EQ(fs::file_size(other), static_cast<uintmax_t>(4 * kPage));
    }
  }
}

// The path the page holds is the same text as before, but it now leads elsewhere. Both ways to the
// link are tried: emptying the path itself, and emptying the folder that contains it.
TEST(CleanupDiskEmpty, AFolderSwappedForALinkAfterTheScanIsNotFollowed) {
  PrivateHome home;
  home.user_dirs({{"DOWNLOAD", "Downloads"}});
  const fs::path downloads = home.home() / "Downloads";
  write_file(downloads / "cache" / "old.bin", std::string(500, 'o'));
  write_file(home.outside() / "precious" / "thesis.txt", "do not lose");

  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
  ASSERT_TRUE(result.cleanup_disk);
  ASSERT_EQ(result.cleanup_disk->big_folders.size(), 1u);
  const std::string offered = result.cleanup_disk->big_folders[0].path;
  ASSERT_EQ(offered, (downloads / "cache").string());

  // Between the scan and the user's click, the folder becomes a link.
  fs::remove_all(downloads / "cache");
  fs::create_symlink(home.outside() / "precious", downloads / "cache");

  auto emptied_offered = cleanup_disk_empty_folder(offered);
  ASSERT_FALSE(emptied_offered.ok());
  EXPECT_EQ(emptied_offered.error().message, "Path is not a folder.");
  // The link's target is an ordinary place, so the link is removed with the rest of Downloads. A
  // link into a protected place would have stayed.
  auto emptied_parent = cleanup_disk_empty_folder(downloads.string());
  ASSERT_TRUE(emptied_parent.ok()) << emptied_parent.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(downloads / "cache"))) << "the link itself went";
  EXPECT_EQ(read_file(home.outside() / "precious" / "thesis.txt"), "do not lose");
}

// Replaces a folder by a link to `target`, keeping what it held aside.
void swap_for_link(const fs::path& folder, const fs::path& target) {
  // The name has to be free before the link can take it. The old folder stays beside it with
  // "-moved" added, so its content still exists but is no longer on the offered path.
  fs::rename(folder, folder.string() + "-moved");
  fs::create_symlink(target, folder);
}

// The offered path stays valid as text while one of its folders is replaced by a link. The last
// folder being a link is the previous test's case, with a different sentence; here the link lies
// on the way to the item, and the command must refuse without touching either tree.
TEST(CleanupDiskSwap, AFolderOnTheWayThatBecameALinkStopsTheCommandAndTheOtherFolderKeepsItsFile) {
  constexpr const char* kRefusal =
      "A folder on the way to this item has been replaced since the scan, so nothing was changed. "
      "Scan again to see what is there now.";
  enum class Action { remove_file, empty };
  struct Row {
    Action action;
    const char* target;   // below Downloads
    const char* swapped;  // the folder that becomes a link, below the home ("" is Downloads itself)
    const char* why;
  };
  const Row rows[] = {
      {Action::remove_file, "project/sub/big.iso", "Downloads/project", "delete: the first folder below the location"},
      {Action::remove_file, "project/sub/big.iso", "Downloads/project/sub", "delete: the file's own folder"},
      {Action::remove_file, "project/sub/big.iso", "Downloads", "delete: the scanned location itself"},
      {Action::empty, "project/sub", "Downloads/project", "empty: a folder on the way"},
      {Action::empty, "project", "Downloads", "empty: the scanned location itself"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PrivateHome home;
    home.user_dirs({{"DOWNLOAD", "Downloads"}});
    const fs::path downloads = home.home() / "Downloads";
    sparse_file(downloads / "project" / "sub" / "big.iso", kGiB);
    // The scan has to come before the swap, since the refusal is about folders replaced after it.
    // A link that was already there at scan time is accepted, as the next test shows.
    const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
    ASSERT_TRUE(result.cleanup_disk);
    ASSERT_EQ(result.cleanup_disk->big_files.size(), 1u);
    const std::string offered = (downloads / row.target).string();
    if (row.action == Action::remove_file) {
      ASSERT_EQ(result.cleanup_disk->big_files[0].path, offered);
    }

    // Another folder holding the same names below the swapped one.
    const fs::path swapped = home.home() / row.swapped;
    const fs::path other = home.outside() / "other";
    // The part of the path below the swapped folder. With Downloads/project swapped it is
    // sub/big.iso, and with Downloads itself it is project/sub/big.iso. Creating it under `other`
    // gives the offered path a real file to lead to, so a command that followed the link would do
    // damage that the test can see.
    const fs::path below = fs::relative(downloads / "project" / "sub" / "big.iso", swapped);
    write_file(other / below, "someone else's file");
    swap_for_link(swapped, other);
    ASSERT_TRUE(fs::exists(offered)) << "the page's path now leads into the other folder";

    auto answer = row.action == Action::remove_file ? cleanup_disk_delete_file(offered) : cleanup_disk_empty_folder(offered);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, kRefusal);
    EXPECT_EQ(read_file(other / below), "someone else's file");
    EXPECT_TRUE(activity().empty());
  }
}

// The counterpart of the swap test: a link that the scan itself went through is part of the way as
// the user set it up. Refusing it would make each result below such a location useless.
TEST(CleanupDiskSwap, ALocationThatWasALinkAtScanTimeIsStillCleanedThroughIt) {
  PrivateHome home;
  // The entry is written but the folder is not created, which leaves the name free for the link.
  home.user_dirs({{"DOWNLOAD", "Downloads"}}, /*create=*/false);
  const fs::path real = home.root() / "disk" / "dl";
  write_file(real / "cache" / "old.bin", std::string(500, 'o'));
  fs::create_symlink(real, home.home() / "Downloads");
  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
  ASSERT_TRUE(result.cleanup_disk);
  ASSERT_EQ(result.cleanup_disk->big_folders.size(), 1u);
  const std::string offered = result.cleanup_disk->big_folders[0].path;
  // Results keep the spelling of the location, through the link, and not the real path below
  // disk/dl. The command gets that same text back.
  EXPECT_EQ(offered, (home.home() / "Downloads" / "cache").string());

  auto emptied = cleanup_disk_empty_folder(offered);
  ASSERT_TRUE(emptied.ok()) << emptied.error().message;
  EXPECT_EQ(emptied->bytes_reclaimed, 500);
  EXPECT_TRUE(fs::is_empty(real / "cache"));
}

// The page can send back just text, and a name that is not UTF-8 loses its bytes on the way there.
// Two different files then share one text, so neither may be acted on through it.
TEST(CleanupDiskText, ANameThatIsNotTextCannotBeDeletedOrEmptiedThroughThePagesText) {
  PrivateHome home;
  home.user_dirs({{"DOWNLOAD", "Downloads"}});
  const fs::path downloads = home.home() / "Downloads";
  // The byte 0xFF does not occur in UTF-8, so it is shown as U+FFFD, whose UTF-8 form is EF BF BD.
  // The second name holds those three bytes for real, and both end up as the same text on the
  // page.
  const std::string bad = "a\xff.iso";                // not UTF-8: the page shows U+FFFD
  const std::string replacement = "a\xEF\xBF\xBD.iso";  // really holds U+FFFD
  sparse_file(downloads / bad, kGiB);
  sparse_file(downloads / replacement, kGiB + 1);
  sparse_file(downloads / "plain.iso", kGiB + 2);
  write_file(downloads / "d\xff" / "inside", "bad folder's file");
  write_file(downloads / "d\xEF\xBF\xBD" / "inside", "replacement folder's file");
  write_file(downloads / "plain" / "inside", "x");

  const RunResult result = scan(home, scan_request({{"scan_preset", "fast"}}));
  ASSERT_TRUE(result.cleanup_disk);
  const auto& record = *result.cleanup_disk;
  const util::Json json = tools::run::to_json(record);
  // Each text maps to a list of flags because two rows can share it. A plain map of single flags
  // would let the second row overwrite the first.
  std::map<std::string, std::vector<bool>> removable;  // page text -> flags of its rows
  for (const auto& row : json["big_files"]) removable[row["path"].get<std::string>()].push_back(row["removable"].get<bool>());
  for (const auto& row : json["big_folders"]) removable[row["path"].get<std::string>()].push_back(row["removable"].get<bool>());
  const std::string page_file = (downloads / replacement).string();
  const std::string page_folder = (downloads / "d\xEF\xBF\xBD").string();
  EXPECT_EQ(removable[page_file], (std::vector<bool>{false, false})) << "both files show as the same text";
  EXPECT_EQ(removable[page_folder], (std::vector<bool>{false, false})) << "both folders show as the same text";
  EXPECT_EQ(removable[(downloads / "plain.iso").string()], std::vector<bool>{true});
  EXPECT_EQ(removable[(downloads / "plain").string()], std::vector<bool>{true});

  // The text is the exact name of an existing file here, and the command still refuses, because it
  // cannot tell whether the user meant this file or its twin.
  auto deleted = cleanup_disk_delete_file(page_file);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().message,
            "This file's path holds characters that cannot be shown as text, so it cannot be deleted here. "
            "Use the file manager instead.");
  auto emptied = cleanup_disk_empty_folder(page_folder);
  ASSERT_FALSE(emptied.ok());
  EXPECT_EQ(emptied.error().message,
            "This folder's path holds characters that cannot be shown as text, so it cannot be emptied here. "
            "Use the file manager instead.");
  EXPECT_TRUE(fs::exists(downloads / bad));
  EXPECT_TRUE(fs::exists(downloads / replacement));
  EXPECT_EQ(read_file(downloads / "d\xff" / "inside"), "bad folder's file");
  EXPECT_EQ(read_file(downloads / "d\xEF\xBF\xBD" / "inside"), "replacement folder's file");
  EXPECT_TRUE(activity().empty());
}

TEST(CleanupDiskRecord, AnActivityLogThatCannotBeWrittenDoesNotTurnADoneActionIntoAFailure) {
  PrivateHome home;
  // The support folder would have to live inside a plain file: no append can
  // succeed, whoever runs the test.
  write_file(home.root() / "plain-file", "x");
  ScopedEnv support("QUARRENDEL_ACTIVITY_DIR", (home.root() / "plain-file" / "support").string());
  // Proves the setup before it is used: if the log could be written after all, the rest of the
  // test would show nothing.
  ASSERT_FALSE(record_cleanup_activity("/x", 1, 0, "Deleted file").ok()) << "the log can still be written";

  const fs::path file = home.root() / "big.bin";
  write_file(file, std::string(321, 'b'));
  // The file is gone by the time the record is attempted, so an error here would tell the user
  // that nothing had happened. The failure to log stays out of the answer.
  auto deleted = cleanup_disk_delete_file(file.string());
  ASSERT_TRUE(deleted.ok()) << deleted.error().message;
  EXPECT_EQ(deleted->message, "File deleted.");
  EXPECT_EQ(deleted->bytes_reclaimed, 321);
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

  const fs::path folder = home.root() / "box";
  write_file(folder / "inside", std::string(9, 'i'));
  auto emptied = cleanup_disk_empty_folder(folder.string());
  ASSERT_TRUE(emptied.ok()) << emptied.error().message;
  EXPECT_EQ(emptied->message, "Folder emptied.");
  EXPECT_EQ(emptied->bytes_reclaimed, 9);
  EXPECT_TRUE(fs::is_empty(folder));
}

// The tree holds 5 + 7 = 12 bytes in files. A link counts 0 in this measure, unlike in the scan,
// which counts its length. Removing returns the same 12, takes the link along, and leaves the
// 1,000 bytes behind it alone. A missing path is an error and not a size of 0.
TEST(CleanupDiskMeasure, SizesWithoutFollowingLinks) {
  ScopedTempDir dir;
  write_file(dir.path() / "t" / "a", std::string(5, 'a'));
  write_file(dir.path() / "t" / "s" / "b", std::string(7, 'b'));
  write_file(dir.path() / "big", std::string(1000, 'x'));
  fs::create_symlink(dir.path() / "big", dir.path() / "t" / "link");
  EXPECT_EQ(measure_path_size_recursive(dir.path() / "t").value(), 12);
  EXPECT_EQ(measure_path_size_recursive(dir.path() / "t" / "link").value(), 0);
  EXPECT_FALSE(measure_path_size_recursive(dir.path() / "missing").ok());
  EXPECT_EQ(remove_path_recursive(dir.path() / "t").value(), 12);
  EXPECT_FALSE(fs::exists(dir.path() / "t"));
  EXPECT_EQ(read_file(dir.path() / "big"), std::string(1000, 'x'));
}

// --- reveal ---------------------------------------------------------------------

// A stand-in `xdg-open` first on the search path, in a folder of the test's own.
struct OpenerStandIn {
  // `bin` is declared before `path_env` because the new search path is built from it. The usual
  // folders follow, so the script still finds the shell's helpers, and the old PATH comes back
  // when the object goes.
  OpenerStandIn(const PrivateHome& home, const std::string& body)
      : bin(home.root() / "bin"), path_env("PATH", bin.string() + ":/usr/bin:/bin") {
    write_file(bin / "xdg-open", "#!/bin/sh\n" + body);
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  fs::path bin;
  ScopedEnv path_env;
};

TEST(CleanupDiskReveal, HandsTheParentToTheFileManager_WithRecordingStandIn) {
  PrivateHome home;
  const fs::path log = home.root() / "xdg-open.log";
  OpenerStandIn opener(home, "printf '%s\\n' \"$@\" >> '" + log.string() + "'\nexit 0\n");
  write_file(home.root() / "docs" / "report.pdf", "x");

  auto shown = reveal_path_in_folder((home.root() / "docs" / "report.pdf").string());
  EXPECT_TRUE(shown.ok()) << shown.error().message;
  EXPECT_EQ(read_file(log), (home.root() / "docs").string() + "\n");

  struct Row {
    std::string path;
    const char* error;
    const char* why;
  };
  const Row rows[] = {
      {"/", "Could not determine parent folder.", "the root has no parent"},
      {(home.root() / "gone.txt").string(), "Path no longer exists.", "deleted meanwhile"},
      {"", "Path no longer exists.", "nothing given"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto status = reveal_path_in_folder(row.path);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, row.error);
  }
}

// An exit status other than 0 is reported with its number. The log check rules out that the status
// came from somewhere else, such as a program that was never found.
TEST(CleanupDiskReveal, AnOpenerThatFailsIsAFailure_WithFailingStandIn) {
  PrivateHome home;
  const fs::path log = home.root() / "xdg-open.log";
  OpenerStandIn opener(home, "printf '%s\\n' \"$@\" >> '" + log.string() + "'\nexit 3\n");
  auto shown = reveal_path_in_folder(home.home().string());
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().message, "The file manager could not be opened: xdg-open ended with status 3.");
  // The status is the opener's own, given the folder to show.
  EXPECT_EQ(read_file(log), home.home().parent_path().string() + "\n");
}

// Covers three duties at once: answering while the opener still runs, leaving it alone, and
// collecting it when it ends.
TEST(CleanupDiskReveal, AnOpenerStillRunningCountsAsLaunchedAndIsNotWaitedFor_WithForegroundStandIn) {
  PrivateHome home;
  const fs::path pid_file = home.root() / "opener.pid";
  // Like xdg-open outside the big desktops: the file manager runs in its
  // foreground, and it does not end until the window is closed.
  OpenerStandIn opener(home, "echo $$ > '" + pid_file.string() + "'\nexec sleep infinity\n");
  // The script writes its process id and then replaces itself with sleep through exec, which keeps
  // the id. The number in the file is therefore that of the running opener itself.
  auto shown = reveal_path_in_folder(home.home().string());
  EXPECT_TRUE(shown.ok()) << shown.error().message;

  // Still running after the answer: nothing waited for it to end.
  std::optional<pid_t> pid;
  // The answer may come before the script has written its file, and a missing or empty file does
  // not parse as a number. The loop then waits 20 ms and tries again, up to 3,000 times, which is
  // about a minute.
  for (int i = 0; i < 3000 && !pid; ++i) {
    if (auto parsed = util::parse_i32(util::trim(read_file(pid_file)))) {
      pid = static_cast<pid_t>(*parsed);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(pid) << "the stand-in never started";
  // Signal 0 sends nothing and just tells whether the process exists.
  EXPECT_EQ(::kill(*pid, 0), 0) << "the opener was stopped";
  ::kill(*pid, SIGKILL);
  // Reaped in the background once it ends: not left as a zombie.
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    // A process that has ended but was not yet waited for still answers signal 0. ESRCH comes when
    // its parent has collected it, so this is the sign that the reaping took place.
    gone = ::kill(*pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "left as a zombie";
}

// The search path holds one folder that does not exist, so no opener can be found. The answer is
// the system's text for ENOENT and not the sentence for an opener that failed.
TEST(CleanupDiskReveal, AMissingFileManagerIsTheSystemsError) {
  PrivateHome home;
  ScopedEnv path_env("PATH", (home.root() / "empty-bin").string());
  auto status = reveal_path_in_folder(home.root().string());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, util::system_error_text(ENOENT));
}


// --- through the command table ---------------------------------------------------

namespace commands {

// The answer arrives through a callback that writes to a local variable by reference. This works
// just for commands that answer before dispatch returns, as the ones called here do.
invoke_handler::Answer call(const std::string& command, const util::Json& args) {
  invoke_handler::Answer answer;
  invoke_handler::default_dispatcher().dispatch(command, args, invoke_handler::CallContext{},
                                                [&answer](invoke_handler::Answer a) { answer = std::move(a); });
  return answer;
}

// Goes through the same table as the page's calls, which checks the command names, the argument
// key "path" and the shape of the answers. The order counts: the file deleted first is the one
// that can no longer be revealed further down.
TEST(CleanupDiskCommands, TakeThePathKeyAndAnswerTheRecordOrTheSentence) {
  PrivateHome home;
  const fs::path file = home.root() / "old.iso";
  write_file(file, std::string(42, 'i'));
  write_file(home.root() / "box" / "inside", "1234");

  invoke_handler::Answer deleted = call("cleanup_disk_delete_file", {{"path", file.string()}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(util::to_compact_json(deleted.value),
            "{\"ok\":true,\"bytes_reclaimed\":42,\"path\":\"" + file.string() + "\",\"message\":\"File deleted.\"}");

  invoke_handler::Answer emptied = call("cleanup_disk_empty_folder", {{"path", (home.root() / "box").string()}});
  ASSERT_TRUE(emptied.ok) << emptied.error;
  EXPECT_EQ(emptied.value["message"], "Folder emptied.");
  EXPECT_EQ(emptied.value["bytes_reclaimed"], 4);

  invoke_handler::Answer refused = call("cleanup_disk_empty_folder", {{"path", "/"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "This folder is protected and cannot be emptied.");

  invoke_handler::Answer gone = call("reveal_path_in_folder", {{"path", file.string()}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, "Path no longer exists.");

  // An empty object has no path at all, which is refused before anything is deleted. The error has
  // to name the missing key.
  invoke_handler::Answer missing_key = call("cleanup_disk_delete_file", util::Json::object());
  EXPECT_FALSE(missing_key.ok);
  EXPECT_THAT(missing_key.error, testing::HasSubstr("path"));
}

}  // namespace commands

}  // namespace
