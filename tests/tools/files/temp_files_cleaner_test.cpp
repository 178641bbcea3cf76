/*
 * Runs the temporary files cleaner against real files in throwaway homes and compares its
 * sentences and byte counts with what lstat reports. A typical test builds a tree, ages it, picks
 * the second at which "recent" starts, then runs a scan or a clean-up, directly or through the
 * command table. Order matters: expected sizes are taken before a clean-up, because removed files
 * can no longer be measured, and the threshold is taken after ageing, because setting times renews
 * change times. Cases that need mounts, dropped privileges or a small stack skip when refused or
 * run in a child that hands back text for the parent to check.
 */
#include "tools/files/temp_files_cleaner.h"
#include "tools/files/tree_removal.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "ordinary_user.h"
#include "core/process.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "tools/cleanup_fixtures.h"
#include "tools/runtime/disk/walk_rules.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/scoped_mount.h"
#include "util/path_text.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using namespace tools::temp_files_cleaner;
using cleanup_test::PrivateHome;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::read_file;
using test_support::write_file;
using tools::run::RunContext;
using tools::run::RunRequest;
using tools::run::RunResult;

// Takes the options by value and moves them into the request, so a test can pass a braced list
// directly. Fields other than the tool id and the options keep their defaults.
RunRequest cleaner_request(std::map<std::string, std::string> options) {
  RunRequest request;
  request.tool_id = "temp_files_cleaner";
  request.options = std::move(options);
  return request;
}

// Builds a plan of one entry. "root_paths" is written even when no roots are given, as an empty
// list, and the clean-up then works on root_path; a filled list replaces root_path altogether, as
// RootPathsReplaceRootPathAndTheCategoryCountsOnce checks.
std::string plan_json(const std::string& category, const fs::path& root, const std::vector<fs::path>& roots = {}) {
  util::Json entry = util::Json::object();
  entry["category_id"] = category;
  entry["root_path"] = root.string();
  util::Json list = util::Json::array();
  for (const auto& r : roots) list.push_back(r.string());
  entry["root_paths"] = list;
  // The entry is wrapped in a list because the parser refuses a plan whose top level is an object,
  // even for a single category.
  return util::to_compact_json(util::Json::array({entry}));
}

// Builds a plan of several entries in the order given, without "root_paths". The same category may
// appear twice, which lets a test put a valid root first and a refused one second and see that the
// first was left alone.
std::string plan_json(const std::vector<std::pair<std::string, fs::path>>& entries) {
  util::Json list = util::Json::array();
  for (const auto& [category, root] : entries) {
    util::Json entry = util::Json::object();
    entry["category_id"] = category;
    entry["root_path"] = root.string();
    list.push_back(entry);
  }
  return util::to_compact_json(list);
}

// Lists one level, hidden names included. The names are sorted because a directory iterator gives
// them in no fixed order, so callers can compare with a literal list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// A real Unix socket, bound and listening, as a running program's would be.
class ListeningSocket {
 public:
  // Gives up early, with listening_ still false, when the socket cannot be made or the path does
  // not fit. The test is >= rather than > so that room remains for the terminating zero: with a
  // sun_path of 108 bytes the longest path taken is 107 characters. Callers have to ask
  // listening() before relying on the socket.
  explicit ListeningSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.native().size() >= sizeof address.sun_path) return;
    std::strcpy(address.sun_path, path.c_str());
    // A successful bind creates the socket file at the path. The && keeps listen from being tried
    // on an unbound socket, and the backlog of 4 lets a client's connect succeed although nothing
    // here calls accept.
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
  }
  // Closing the descriptor stops the listening but does not unlink the file from disk; that goes
  // with the folder the test made it in.
  ~ListeningSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is ruled out because two objects would hold one descriptor, and the second destructor
  // would close a number that may belong to another file by then.
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  bool listening() const { return listening_; }

 private:
  // Negative when the system refused a socket, which the destructor checks before closing.
  int fd_;
  bool listening_ = false;
};

/// True when a client can still connect through the socket file at `path`.
bool accepts_connection(const fs::path& path) {
  // Expects a path that fits sun_path; its caller passes one that ListeningSocket has already
  // bound. The connection is completed by the kernel from the listener's backlog, so a true answer
  // shows that the file on disk still leads to the open listener, which the mere existence of the
  // file would not.
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(client);
  return connected;
}

// Looks for the whole text, not a part of it, so a message with the right path and another reason
// does not count.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The clean-up's exact wording for a mount it keeps. The scan words the same mount differently,
// through not_measured, so a test that mixes the two up fails.
std::string left_on_other_file_system(const fs::path& path) {
  return path.string() + ": Left in place (on another file system).";
}

std::string not_measured(const fs::path& path) { return path.string() + ": Not measured (on another file system)."; }

/// The space an entry takes on disk (links not followed), as every size of
/// the cleaner counts it.
int64_t on_disk(const fs::path& path) {
  // Starts zeroed, so a path that cannot be read records a failure and adds nothing, instead of
  // adding a random figure. st_blocks counts units of 512 bytes whatever the file system's own
  // block size: a file of 100 bytes held in one block of 4,096 gives 8 * 512 = 4,096.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return static_cast<int64_t>(info.st_blocks) * 512;
}

// Adds up the paths as listed, without noticing two names of one file, so callers name such a file
// once. It has to run while the files still exist, which is why tests store the sum before they
// clean.
int64_t on_disk(std::initializer_list<fs::path> paths) {
  int64_t total = 0;
  for (const fs::path& path : paths) total += on_disk(path);
  return total;
}

/// Makes `root` and everything below it look untouched for two days, so the
/// rule for shared temporary folders lets it go. Links are not followed.
// Waits until the clock that stamps files is past the second it reads now,
// and answers the first second after it: everything made before the call has
// all its times before that second, everything changed after it at or after.
// The clean-up is then told that second is where "recent" starts, since a
// test cannot make a file whose change time lies a day back.
int64_t recent_from_now_on() {
  // Two clocks are read on purpose: this one is exact, while the coarse one, which file stamps
  // follow, may lag behind it by a tick. Waiting on the exact clock alone could let the next file
  // still be stamped with the old second.
  timespec fine {};
  ::clock_gettime(CLOCK_REALTIME, &fine);
  // With the clock at 100.7 this is 100. The loop waits until the coarse clock reads 101 and the
  // function answers 101, so a file stamped 100 counts as old and one changed afterwards, stamped
  // 101 or later, counts as recent.
  const int64_t before = fine.tv_sec;
  // The wait is bounded: 3,000 turns of 10 ms are about 30 seconds. Normally it ends within a
  // little over one second.
  for (int i = 0; i < 3'000; ++i) {
    timespec coarse {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    if (coarse.tv_sec > before) break;
    ::usleep(10'000);
  }
  // Computed from the first reading rather than from the second at which the loop stopped, so a
  // late wake-up does not move the threshold past changes made right after the call.
  return before + 1;
}

// Sets a file's access time (links not followed), leaving its modification time.
void set_access_time(const fs::path& path, int64_t seconds) {
  // utimensat takes the access time first and the modification time second, and mixing them up
  // would turn a file "read lately" into one "written lately".
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1].tv_sec = 0;
  // UTIME_OMIT tells the kernel to leave the modification time alone, whatever tv_sec holds. The
  // change time is still renewed by the call, so a test that wants the access time to stand alone
  // must pick its threshold afterwards.
  times[1].tv_nsec = UTIME_OMIT;
  // In a helper a failed ASSERT returns from the helper only: the calling test is marked as failed
  // but carries on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// Nothing counts as in use: a scan then measures every file a clean-up may
/// remove, however new.
const CleanupTuning kNothingInUse{std::numeric_limits<int64_t>::max()};

// Gathers the paths before touching any, so the walk does not run over entries whose times are
// being altered. Directory links are listed but not entered, as the iterator does by default.
// Modification times go back 48 hours, but the change times become the present and cannot be set,
// which is why tests that clean by age call recent_from_now_on or after_every_change next.
void age_tree(const fs::path& root) {
  std::vector<fs::path> entries{root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry.path());
  // Deepest first: setting a file's time leaves its folder's alone anyway.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    cleanup_test::age_file(*it, std::chrono::hours(48));
  }
}

// --- the request ------------------------------------------------------------

TEST(TempCleanerRequest, FirstProblemIsTheAnswer) {
  // Parsing also works out the allowed roots from the environment, so even a test of sentences
  // gets a home of its own instead of the machine's folders.
  PrivateHome home;
  struct Row {
    std::map<std::string, std::string> options;
    // Holds the start of the sentence. A text that ends in a space is one the parser completes
    // with a reason, and the loop below checks that something follows it.
    std::string error;  // empty: accepted
    const char* why;
  };
  const Row rows[] = {
      {{}, "Choose at least one category to scan.", "no categories at all"},
      {{{"category_ids", " , ,"}}, "Choose at least one category to scan.", "commas and blanks only"},
      {{{"category_ids", "user_temp,usr_temp"}}, "Unknown category 'usr_temp'.", "a misspelt id fails it all"},
      {{{"category_ids", "user_temp"}, {"scan_preset", "Huge"}}, "Unknown scan preset 'huge'.", "quoted lower-cased"},
      {{{"scan_preset", "nope"}}, "Unknown scan preset 'nope'.", "the preset is read first"},
      {{{"category_ids", "user_temp"}, {"action", " Wipe "}}, "Unknown temp cleaner action 'wipe'.", "trimmed, lowered"},
      {{{"category_ids", "user_temp"}, {"apply_plan_json", "[{"}}, "Could not read cleanup plan: ",
       "unreadable JSON"},
      {{{"category_ids", "user_temp"}, {"apply_plan_json", "{}"}}, "Could not read cleanup plan: ", "not a list"},
      {{{"category_ids", "user_temp"}, {"apply_plan_json", "[{\"category_id\":\"user_temp\"}]"}},
       "Could not read cleanup plan: ", "root_path is required"},
      {{{"category_ids", "user_temp"}, {"apply_plan_json", "[{\"category_id\":1,\"root_path\":\"/x\"}]"}},
       "Could not read cleanup plan: ", "category_id must be a text"},
      {{{"category_ids", "user_temp"}, {"scan_preset", " Deep "}, {"action", "CleanUp"}}, "", "mixed case accepted"},
      {{{"category_ids", "user_temp"}, {"apply_plan_json", "  "}}, "", "a blank plan is no plan"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto parsed = parse_temp_files_cleaner_request(row.options);
    if (row.error.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is not asked
      // of a request that was accepted.
      EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_THAT(parsed.error().message, testing::StartsWith(row.error));
      // "Could not read cleanup plan: " is 29 characters long, so the message has to be longer
      // than that. Without this check a parser that dropped the reason would still pass the
      // comparison of the beginning.
      if (row.error.back() == ' ') {
        EXPECT_GT(parsed.error().message.size(), row.error.size()) << "a reason follows";
      }
    }
  }
  // The table shows only that mixed case is accepted. This parses the same options once more to
  // see that " Deep " and "CleanUp" also arrive as the right values and are not quietly replaced
  // by defaults.
  auto mixed = parse_temp_files_cleaner_request({{"category_ids", "user_temp"}, {"scan_preset", " Deep "}, {"action", "CleanUp"}});
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed->preset, TempScanPreset::deep);
  EXPECT_EQ(mixed->action, TempCleanerAction::cleanup);
}

// Plans that once stopped the program instead of answering a sentence.
TEST(TempCleanerRequest, FuzzFoundPlansAreRefusedWithASentence) {
  struct Row {
    const char* plan;
    const char* why;
  };
  const Row rows[] = {
      {"999999999E99999999999@[{\"N", "a number too large for a double (out_of_range, not parse_error)"},
      {"[{\"category_id\":\"user_temp\",\"root_path\":\"/x\",\"n\":1e999}]", "the same inside an entry"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Calls the plan parser directly, so no category or preset check can answer first and hide how
    // the text itself is handled.
    auto parsed = parse_cleanup_plan(row.plan);
    ASSERT_FALSE(parsed.ok());
    EXPECT_THAT(parsed.error().message, testing::StartsWith("Could not read cleanup plan: "));
    // The JSON library's own messages begin with that bracketed tag. Finding it would mean that a
    // raw exception text was passed on to the user.
    EXPECT_THAT(parsed.error().message, testing::Not(testing::HasSubstr("[json.exception")));
  }
}

// Shows what parsing tolerates: blanks around ids, a repeated id, which is kept as given, unknown
// fields such as "extra", and a null "root_paths", which reads as an empty list. An entry for the
// category "x" is accepted here too; a clean-up reports entries outside the request later, as a
// warning.
TEST(TempCleanerRequest, PlanEntriesAndAllowedRoots) {
  PrivateHome home;
  auto parsed = parse_temp_files_cleaner_request(
      {{"category_ids", "app_caches, browser_cache ,app_caches"},
       {"apply_plan_json",
        "[{\"category_id\":\"app_caches\",\"root_path\":\"/a\",\"root_paths\":[\"/b\",\"/c\"],\"extra\":1},"
        "{\"category_id\":\"x\",\"root_path\":\"/d\",\"root_paths\":null}]"}});
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->category_ids, (std::vector<std::string>{"app_caches", "browser_cache", "app_caches"}));
  ASSERT_EQ(parsed->plan.size(), 2u);
  EXPECT_EQ(parsed->plan[0].root_paths, (std::vector<std::string>{"/b", "/c"}));
  EXPECT_TRUE(parsed->plan[1].root_paths.empty());
  // The allowed roots are keyed by category id, so an id given twice still has one entry, and a
  // category without a root has none at all.
  EXPECT_EQ(parsed->allowed_roots.count("app_caches"), 1u);
  EXPECT_EQ(parsed->allowed_roots.count("browser_cache"), 0u) << "no browser cache exists here";
}

TEST(TempCleanerCategories, RootsComeFromTheEnvironment) {
  PrivateHome home;
  // Chromium's folder is made first although Firefox's is expected first, so a result in order of
  // creation would fail. The other browsers of the table have no folder here and must be left out.
  fs::create_directories(home.home() / ".cache" / "chromium");
  fs::create_directories(home.home() / ".cache" / "mozilla" / "firefox");
  using P = std::vector<fs::path>;
  EXPECT_EQ(resolve_category_paths("user_temp"), (P{home.tmp()}));
  EXPECT_EQ(resolve_category_paths("system_temp"), (P{"/tmp"}));
  EXPECT_EQ(resolve_category_paths("browser_cache"),
            (P{home.home() / ".cache" / "mozilla" / "firefox", home.home() / ".cache" / "chromium"}))
      << "only those that exist, in table order";
  EXPECT_EQ(resolve_category_paths("app_caches"), (P{home.home() / ".cache"}));
  EXPECT_EQ(resolve_category_paths("app_update_cache"), (P{home.home() / ".cache" / "quarrendel" / "updates"}));
  EXPECT_TRUE(resolve_category_paths("nope").empty());
  {
    // The braces end the override before the next check. Otherwise the cases below would run with
    // an empty cache variable without saying so.
    ScopedEnv cache("XDG_CACHE_HOME", "");
    EXPECT_EQ(resolve_category_paths("app_caches"), (P{home.home() / ".cache"})) << "set but empty counts as unset";
  }
  {
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(resolve_category_paths("user_temp"), (P{"/tmp"}));
  }
  // A variable that is not a full path names nothing: the defaults apply,
  // never a folder below the working folder.
  const passwd* account = ::getpwuid(::getuid());
  // getpwuid answers null for an account it does not know, and the rows below read pw_dir
  // directly.
  ASSERT_TRUE(account && account->pw_dir);
  struct Row {
    const char* variable;
    const char* value;
    const char* category;
    P roots;
    const char* why;
  };
  // The account's folder is copied into the rows here. getpwuid's answer lives in a shared buffer
  // that a later call may overwrite, so the pointer should not be relied on inside the loop.
  const Row rows[] = {
      {"XDG_CACHE_HOME", "relcache", "app_caches", {home.home() / ".cache"}, "a relative cache folder"},
      {"XDG_CACHE_HOME", "~/cache", "app_caches", {home.home() / ".cache"}, "\"~\" is not expanded"},
      {"TMPDIR", "reltmp", "user_temp", {"/tmp"}, "a relative temporary folder"},
      {"HOME", "relhome", "app_update_cache", {fs::path(account->pw_dir) / ".cache" / "quarrendel" / "updates"},
       "a relative home: the account's own"},
      {"HOME", " ", "app_caches", {fs::path(account->pw_dir) / ".cache"}, "a blank home: the account's own"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Lives for one turn of the loop, so each row changes a single variable and finds the others
    // as PrivateHome set them.
    ScopedEnv set(row.variable, std::string(row.value));
    EXPECT_EQ(resolve_category_paths(row.category), row.roots);
  }
  // Fixes the size of the table: a sixth category fails here, which is the reminder to cover its
  // roots above.
  ASSERT_EQ(category_definitions().size(), 5u);
  EXPECT_EQ(category_definition("app_update_cache")->label, "App update installers");
  // Ids are matched with their case, unlike the preset and the action, which the request parser
  // lowers first.
  EXPECT_FALSE(category_definition("User_temp").has_value()) << "exact ids";
}

// The dry run says "Clean up" only when the action is cleanup and a plan is present. With one of
// the two missing it describes a scan, and a request that cannot be parsed gives its refusal as
// the answer.
TEST(TempCleanerPlan, DryRunSentences) {
  PrivateHome home;
  struct Row {
    std::map<std::string, std::string> options;
    std::string sentence;
    const char* why;
  };
  const std::string one_entry = plan_json("user_temp", home.tmp());
  const Row rows[] = {
      {{{"category_ids", "user_temp"}}, "Scan 1 temporary storage category using a normal scan.", "one category"},
      {{{"category_ids", "user_temp,app_caches"}, {"scan_preset", "shallow"}},
       "Scan 2 temporary storage categories using a shallow scan.", "two categories"},
      {{{"category_ids", "user_temp"}, {"action", "cleanup"}, {"apply_plan_json", one_entry}},
       "Clean up 1 temporary storage category.", "a clean-up plan"},
      {{{"category_ids", "user_temp"}, {"action", "scan"}, {"apply_plan_json", one_entry}},
       "Scan 1 temporary storage category using a normal scan.", "a scan action is worded as a scan"},
      {{{"category_ids", "user_temp"}, {"action", "cleanup"}},
       "Scan 1 temporary storage category using a normal scan.", "a clean-up without a plan is worded as a scan"},
      {{}, "Choose at least one category to scan.", "the request's refusal"},
  };
  // Old enough for a clean-up to take: only a dry run leaves it.
  const fs::path loose = home.tmp() / "loose.txt";
  // The file is rewritten in no row: one file serves the whole table, so a row that removed or
  // altered it would show at once and in the rows that follow.
  write_file(loose, "12345");
  const struct timespec old_times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, loose.c_str(), old_times, 0), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto plan = build_temp_files_cleaner_plan(cleaner_request(row.options));
    // Puts the plan's sentence and the refusal's into one text, so that a row need not say which
    // of the two it expects; the last row expects a refusal.
    EXPECT_EQ(plan.ok() ? plan.value() : plan.error().message, row.sentence);
    EXPECT_EQ(test_support::read_file(loose), "12345") << "a plan only says what would be done";
  }
}

// --- the scan ---------------------------------------------------------------

TEST(TempCleanerScan, MeasuresRootsAndListsFoldersLargestFirst) {
  PrivateHome home;
  const fs::path tmp = home.tmp();
  // Sizes of several blocks, so the folders' order holds in allocated space.
  write_file(tmp / "loose.tmp", std::string(10, 'l'));
  // On a file system with blocks of 4,096 bytes this file takes 4,096, "b" takes 12,288 and "deep"
  // takes 40,960. "large" then shows 53,248 in the normal scan and 12,288 in the shallow one,
  // ahead of "small" both times.
  write_file(tmp / "small" / "a", std::string(100, 'a'));
  write_file(tmp / "large" / "b", std::string(12000, 'b'));
  write_file(tmp / "large" / "x" / "y" / "z" / "deep", std::string(40000, 'd'));
  // Both links lead here. If the scan followed one of them, this file's blocks would appear in the
  // total.
  write_file(home.outside() / "elsewhere", std::string(5000, 'e'));
  fs::create_symlink(home.outside() / "elsewhere", tmp / "link-at-root");
  fs::create_symlink(home.outside() / "elsewhere", tmp / "small" / "link-below");

  // "large" is the size expected of that folder alone. The loop adds the files that count the same
  // under both presets to get the category's total.
  struct Row {
    const char* preset;
    int64_t large;
    const char* why;
  };
  const Row rows[] = {
      {"normal", on_disk({tmp / "large" / "b", tmp / "large" / "x" / "y" / "z" / "deep"}), "no practical depth limit"},
      {"shallow", on_disk(tmp / "large" / "b"), "a file three folders below the sub-folder is not counted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const RunResult result = run_temp_files_cleaner(
        cleaner_request({{"category_ids", "user_temp"}, {"scan_preset", row.preset}}), tools::run::detached_context(),
        kNothingInUse);
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_TRUE(result.temp_files_cleaner);
    const auto& record = *result.temp_files_cleaner;
    ASSERT_EQ(record.categories.size(), 1u);
    const auto& category = record.categories[0];
    EXPECT_EQ(category.id, "user_temp");
    EXPECT_EQ(category.label, "User temp folder");
    EXPECT_EQ(category.path, tmp.string());
    EXPECT_TRUE(category.accessible);
    // Links at the root are ignored; a link further down counts its own space.
    EXPECT_EQ(category.size_bytes,
              on_disk({tmp / "loose.tmp", tmp / "small" / "a", tmp / "small" / "link-below"}) + row.large);
    // Two entries only: the loose file and the link directly in the root add to or stay out of the
    // total, but neither is listed as a folder.
    ASSERT_EQ(category.folders.size(), 2u);
    EXPECT_EQ(category.folders[0].label, "large");
    EXPECT_EQ(category.folders[0].size_bytes, row.large);
    EXPECT_EQ(category.folders[1].label, "small");
    EXPECT_EQ(record.total_bytes, category.size_bytes);
    // The run's general figures repeat the cleaner's own record, so a page that reads bytes_before
    // alone shows the same number. The output count stands for categories, not files.
    EXPECT_EQ(result.bytes_before, record.total_bytes);
    EXPECT_EQ(result.output_count, 1);
    EXPECT_EQ(result.message, "Temporary file scan complete.");
    EXPECT_EQ(result.summary, "Found " + format_bytes(record.total_bytes) +
                                  " that could be reclaimed from 1 category.");
  }
}

TEST(TempCleanerScan, SkippedCategoriesAndRepeats) {
  PrivateHome home;
  write_file(home.tmp() / "a", std::string(2048, 'a'));
  write_file(home.home() / ".cache" / "app" / "c", std::string(512, 'c'));
  // Points the variable at the folder that is also the home's default cache, so the category
  // resolves to two equal paths. This sets up the double-counting case checked below.
  ScopedEnv cache("XDG_CACHE_HOME", (home.home() / ".cache").string());
  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "browser_cache,user_temp,user_temp,app_caches,app_update_cache"}}),
      tools::run::detached_context(), kNothingInUse);
  ASSERT_TRUE(result.ok) << result.message;
  const auto& record = *result.temp_files_cleaner;
  // browser_cache has no roots: absent, with no record. app_update_cache's
  // root is missing: absent, with an inaccessible record. Neither is a
  // folder that could not be scanned.
  EXPECT_EQ(record.absent_categories, (std::vector<std::string>{"browser_cache", "app_update_cache"}));
  EXPECT_TRUE(record.skipped_categories.empty()) << testing::PrintToString(record.skipped_categories);
  // Five ids were asked for and four records come back: user_temp twice, app_caches and
  // app_update_cache. The indexes below follow the order of the request with browser_cache left
  // out.
  ASSERT_EQ(record.categories.size(), 4u);
  const int64_t a = on_disk(home.tmp() / "a");
  const int64_t c = on_disk(home.home() / ".cache" / "app" / "c");
  EXPECT_EQ(record.categories[0].size_bytes, a);
  EXPECT_TRUE(record.categories[1].accessible);
  EXPECT_EQ(record.categories[1].size_bytes, 0) << "a repeated id counts nothing twice: its folder was measured";
  // The same folder twice through XDG_CACHE_HOME: both paths are the
  // category's, its space is counted once, as a clean-up frees it once.
  EXPECT_EQ(record.categories[2].size_bytes, c);
  EXPECT_EQ(record.categories[2].root_paths.size(), 2u);
  EXPECT_FALSE(record.categories[3].accessible);
  EXPECT_EQ(record.categories[3].size_bytes, 0);
  // The total adds one copy of each file, so neither the repeated id nor the repeated root has
  // raised it.
  EXPECT_EQ(record.total_bytes, a + c);
  EXPECT_EQ(result.summary, "Found " + format_bytes(a + c) + " that could be reclaimed from 2 categories.");

  // Carries both equal roots over into the plan, as a page would. The second pass over the same
  // folder then finds it emptied.
  std::vector<fs::path> cache_roots;
  for (const std::string& root : record.categories[2].root_paths) cache_roots.push_back(root);
  const RunResult cleaned = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"},
                       {"apply_plan_json", plan_json("app_caches", cache_roots.front(), cache_roots)}}),
      tools::run::detached_context(), kNothingInUse);
  ASSERT_TRUE(cleaned.ok) << cleaned.message;
  // The freed space equals c once, matching the scan. Counting the root twice would give 2 * c
  // here or there and make the two figures disagree.
  EXPECT_EQ(cleaned.bytes_before - cleaned.bytes_after, c);
}

TEST(TempCleanerScan, CategoryCountingInTheSummary) {
  struct Row {
    // "records" counts what the scan returns, "non_empty" those with bytes above zero. The
    // sentence follows the second: a missing update folder yields a record but is not counted
    // among the categories.
    std::string ids;
    bool tmp_has_bytes;
    std::string ending;
    std::size_t records;
    std::size_t non_empty;
    const char* why;
  };
  const Row rows[] = {
      {"user_temp", true, "from 1 category.", 1, 1, "one non-empty record"},
      {"user_temp,app_update_cache", true, "from 1 category.", 2, 1, "an empty record is not counted"},
      {"user_temp", false, "from 0 categories.", 1, 0, "no non-empty record"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A new home for each row, so a file written for one row cannot turn the "0 categories" row
    // into one with bytes.
    PrivateHome home;
    if (row.tmp_has_bytes) write_file(home.tmp() / "f", "12345");
    const RunResult result =
        run_temp_files_cleaner(cleaner_request({{"category_ids", row.ids}}), tools::run::detached_context(), kNothingInUse);
    EXPECT_THAT(result.summary, testing::EndsWith(row.ending));
    // The sentence counts what the record holds, and the figure is the file's.
    ASSERT_TRUE(result.temp_files_cleaner) << result.message;
    const auto& categories = result.temp_files_cleaner->categories;
    EXPECT_EQ(categories.size(), row.records);
    // Counts the non-empty records independently and compares them with the row, so the sentence
    // is checked against the data and not just against a fixed text.
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(categories.begin(), categories.end(),
                                                     [](const auto& c) { return c.size_bytes > 0; })),
              row.non_empty);
    // Asks for the size only when the file was written, since on_disk fails the test for a missing
    // path.
    const int64_t bytes = row.tmp_has_bytes ? on_disk(home.tmp() / "f") : 0;
    EXPECT_EQ(result.temp_files_cleaner->total_bytes, bytes);
    EXPECT_THAT(result.summary, testing::StartsWith("Found " + format_bytes(bytes) + " that could be reclaimed"));
  }
}

TEST(TempCleanerScan, CancelIsNeverAFinishedScan) {
  PrivateHome home;
  write_file(home.tmp() / "f", "12345");
  RunContext context = tools::run::detached_context();
  // Copies the pointer to the flag, not the flag. The callback can therefore raise the same flag
  // the run looks at without capturing the context that owns the callback.
  auto flag = context.cancel;
  context.progress = [flag](job::JobProgress report) {
    // Raising the flag from the progress report makes the moment of the cancel exact: the category
    // has been announced and its files are still to be walked. No timing is involved, so the
    // outcome does not depend on the machine's speed.
    if (report.message == "Scanning User temp folder...") flag->store(true);
  };
  const RunResult result = run_temp_files_cleaner(cleaner_request({{"category_ids", "user_temp"}}), context);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "You stopped this task before it finished.");
  // A stopped scan hands over no record at all, so half-measured figures cannot be mistaken for a
  // result.
  EXPECT_FALSE(result.temp_files_cleaner.has_value());
}

TEST(TempCleanerScan, RunsThroughTheDispatchTable) {
  PrivateHome home;
  write_file(home.tmp() / "f", "12345");
  // Goes through the table that picks a tool by its id, with no tuning, so the real rule for
  // recent files applies. The other scans here mostly switch that rule off with kNothingInUse.
  const RunResult result = tools::run::execute_run(cleaner_request({{"category_ids", "user_temp"}}),
                                                   tools::run::detached_context());
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_TRUE(result.temp_files_cleaner);
  // Written a moment ago: in use, so a clean-up keeps it and the scan says so.
  EXPECT_EQ(result.temp_files_cleaner->total_bytes, 0);
  ASSERT_EQ(result.temp_files_cleaner->categories.size(), 1u);
  // The bytes kept for recent use are reported beside the total, not inside it: the same file
  // gives 0 there and its full size here.
  EXPECT_EQ(result.temp_files_cleaner->categories[0].in_use_bytes, on_disk(home.tmp() / "f"));
}

TEST(TempCleanerScan, AScanCarryingAPlanRemovesNothing) {
  PrivateHome home;
  write_file(home.tmp() / "loose.txt", "12345");
  write_file(home.tmp() / "build" / "obj.o", "678");
  // The empty text stands for a request that has no action at all. In each of the three spellings
  // the plan must be ignored, because only an explicit cleanup action may remove files.
  for (const char* action : {"scan", "SCAN", ""}) {
    SCOPED_TRACE(std::string("action '") + action + "'");
    std::map<std::string, std::string> options = {{"category_ids", "user_temp"},
                                                  {"apply_plan_json", plan_json("user_temp", home.tmp())}};
    if (*action) options["action"] = action;
    const RunResult result = run_temp_files_cleaner(cleaner_request(options), tools::run::detached_context(), kNothingInUse);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Temporary file scan complete.");
    ASSERT_TRUE(result.temp_files_cleaner);
    // The total still holds both files on each turn, which also shows that the turn before it
    // removed nothing.
    EXPECT_EQ(result.temp_files_cleaner->total_bytes, on_disk({home.tmp() / "loose.txt", home.tmp() / "build" / "obj.o"}));
    EXPECT_EQ(read_file(home.tmp() / "loose.txt"), "12345");
    EXPECT_EQ(read_file(home.tmp() / "build" / "obj.o"), "678");
  }
}

TEST(TempCleanerScan, MountsBelowARootAreNotMeasuredAndAreNamed) {
  // The two kinds are told apart in different ways. A bind mount from the same device has the same
  // device number as the folder around it, so comparing devices cannot reveal it; a tmpfs has a
  // number of its own. A walk that only compared devices would pass the second and fail the first.
  const mount_test::Kind kinds[] = {mount_test::Kind::bind, mount_test::Kind::tmpfs};
  for (const mount_test::Kind kind : kinds) {
    SCOPED_TRACE(kind == mount_test::Kind::bind ? "a bind mount of a folder on the same device" : "a tmpfs");
    PrivateHome home;
    const fs::path tmp = home.tmp();
    write_file(tmp / "loose.txt", std::string(10, 'l'));
    write_file(tmp / "cache" / "a.bin", std::string(20, 'a'));
    // Places a mount at three depths: in the root, in a folder directly below it, and one folder
    // further down, where the shallow preset reaches its limit.
    const fs::path points[] = {tmp / "usb", tmp / "cache" / "share", tmp / "cache" / "deep" / "nfs"};
    std::vector<std::unique_ptr<mount_test::ScopedMount>> mounts;  // undone before `home` goes
    for (const fs::path& point : points) {
      const fs::path source = home.outside() / point.filename();
      fs::create_directories(source);
      fs::create_directories(point);
      mounts.push_back(std::make_unique<mount_test::ScopedMount>(kind, source, point));
      // Mounting needs rights that many machines do not give, and the test then skips instead of
      // failing. A mount that was permitted but did not succeed is a failure, caught on the next
      // line.
      if (mounts.back()->not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << mounts.back()->why();
      ASSERT_TRUE(mounts.back()->mounted()) << mounts.back()->why();
      // Written through the mount point after mounting, so the bytes lie on the mount itself. If a
      // walk crossed over, they would show up in the size.
      write_file(point / "on-mount.bin", std::string(1000, 'm'));
    }
    for (const char* preset : {"normal", "shallow"}) {
      SCOPED_TRACE(preset);
      const RunResult result = run_temp_files_cleaner(
          cleaner_request({{"category_ids", "user_temp"}, {"scan_preset", preset}}), tools::run::detached_context(),
          kNothingInUse);
      ASSERT_TRUE(result.ok) << result.message;
      ASSERT_EQ(result.temp_files_cleaner->categories.size(), 1u);
      const auto& category = result.temp_files_cleaner->categories[0];
      // The root's loose file and the one in "cache" are counted even though "cache" holds two
      // mounts: a mount leaves out itself, not the folder around it.
      EXPECT_EQ(category.size_bytes, on_disk({tmp / "loose.txt", tmp / "cache" / "a.bin"}))
          << "nothing on the mounts is counted";
      for (const auto& folder : category.folders) EXPECT_NE(folder.path, (tmp / "usb").string());
      // The deepest one lies at the shallow walk's depth limit and is named there too.
      for (const fs::path& point : points) {
        EXPECT_TRUE(contains(result.skipped_file_names, not_measured(point)))
            << point << " in " << testing::PrintToString(result.skipped_file_names);
      }
    }
  }
}

TEST(TempCleanerScan, UnreadableFoldersAreNamed) {
  PrivateHome home;
  const fs::path tmp = home.tmp();
  const fs::path locked = tmp / "work" / "job" / "locked";
  write_file(locked / "secret", "root's");
  write_file(tmp / "work" / "job" / "free.bin", std::string(40, 'f'));
  if (::geteuid() == 0) {
    // The unprivileged user may walk everything but the root-owned "locked".
    for (const fs::path& p : {home.root(), tmp}) fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Hands over the folders leading to "locked" and the free file, but not "locked" itself. The
    // child can then list "job" and see the closed folder, and is refused only on opening it.
    for (const fs::path& p : {tmp / "work", tmp / "work" / "job", tmp / "work" / "job" / "free.bin"}) {
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
  }
  // Root owns it and keeps it to itself; anyone else cannot even look.
  fs::permissions(locked, ::geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);
  // The scan runs in a child that has given up its rights, because root could read the closed
  // folder. Results come back as one text, since an expectation that failed in the child would not
  // be recorded in the parent.
  const auto run = child_test::run_unprivileged([&] {
    const RunResult scan = run_temp_files_cleaner(cleaner_request({{"category_ids", "user_temp"}}),
                                                  tools::run::detached_context());
    std::string out = std::string(scan.ok ? "ok" : "failed");
    for (const auto& name : scan.skipped_file_names) out += "|" + name;
    // The result counts and names it too, and the scan is marked as not whole.
    const auto& record = *scan.temp_files_cleaner;
    // Appends three things after the named files: whether the scan is partial, which prints as 1,
    // the number of unreadable folders, and their paths.
    out += util::format_text("|{} {} {}", scan.partial, record.unreadable_count, util::join(record.unreadable_folders, ","));
    return out;
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  // The closed folder appears twice, once as a sentence with the system's reason and once in the
  // record's list. The scan itself is still "ok": one unreadable folder makes it partial, not
  // failed.
  EXPECT_EQ(run.output, "ok|" + locked.string() + ": " + util::system_error_text(EACCES) + "|1 1 " + locked.string());
}

// --- the clean-up -------------------------------------------------------------

/// A cache root with files at its top, folders below, and links out of the tree.
struct CacheTree {
  // Three files at three depths, an empty folder, and three links that lead out of the tree: two
  // at the top, to a file and to a folder, and one deep inside. A walk that followed a link would
  // damage "outside", which expect_outside_intact checks by content.
  explicit CacheTree(const PrivateHome& home) : root(home.home() / ".cache" / "someapp"), outside(home.outside()) {
    write_file(root / "top.bin", std::string(100, 't'));
    write_file(root / "sub" / "a.bin", std::string(200, 'a'));
    write_file(root / "sub" / "nested" / "b.bin", std::string(300, 'b'));
    fs::create_directories(root / "empty-sub");
    write_file(outside / "keep.txt", "keep me");
    write_file(outside / "dir" / "inner.txt", "inner");
    fs::create_symlink(outside / "keep.txt", root / "link-to-file");
    fs::create_symlink(outside / "dir", root / "link-to-dir");
    fs::create_symlink(outside / "dir", root / "sub" / "nested" / "deep-link");
  }
  // Compares contents rather than existence, so a file that was emptied or replaced is noticed as
  // well.
  void expect_outside_intact() const {
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep me");
    EXPECT_EQ(read_file(outside / "dir" / "inner.txt"), "inner");
  }
  fs::path root;
  fs::path outside;
};

TEST(TempCleanerCleanup, EmptiesTheRootKeepsItsFoldersAndNeverFollowsLinks) {
  PrivateHome home;
  CacheTree tree(home);
  // Links are included because removing one frees its own space. That may be zero, since a file
  // system can keep a short link in the inode, so the figure is measured and not assumed.
  const int64_t files = on_disk({tree.root / "top.bin", tree.root / "sub" / "a.bin", tree.root / "sub" / "nested" / "b.bin",
                                 tree.root / "link-to-file", tree.root / "link-to-dir",
                                 tree.root / "sub" / "nested" / "deep-link"});
  std::vector<job::JobProgress> reports;
  RunContext context = tools::run::detached_context();
  context.progress = [&reports](job::JobProgress r) { reports.push_back(std::move(r)); };
  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"},
                       {"apply_plan_json", plan_json("app_caches", tree.root)}}),
      context);
  ASSERT_TRUE(result.ok) << result.message << " / " << testing::PrintToString(result.skipped_file_names);
  EXPECT_EQ(result.message, "Temporary file cleanup complete.");
  EXPECT_EQ(result.summary, "Cleanup complete. Reclaimed " + format_bytes(files) + " from 1 category.");
  // The files and links at the top are gone while both first-level folders remain. "nested", one
  // level further down, is removed with its contents, as the next check shows.
  EXPECT_EQ(names_in(tree.root), (std::vector<std::string>{"empty-sub", "sub"}));
  EXPECT_TRUE(fs::is_empty(tree.root / "sub"));
  tree.expect_outside_intact();
  EXPECT_EQ(result.output_count, 1);
  EXPECT_EQ(result.bytes_before - result.bytes_after, files);
  ASSERT_TRUE(result.temp_files_cleaner);
  EXPECT_EQ(result.temp_files_cleaner->total_bytes, files);
  // A clean-up fills in the record's total but lists no categories; the list belongs to the scan.
  EXPECT_TRUE(result.temp_files_cleaner->categories.empty());
  ASSERT_FALSE(reports.empty());
  // The first report names the category by its label and carries the root being cleaned, before
  // anything has been removed.
  EXPECT_EQ(reports[0].message, "Cleaning Application caches...");
  EXPECT_EQ(reports[0].current_file, tree.root.string());
}

TEST(TempCleanerCleanup, EveryRootIsCheckedBeforeAnythingIsRemoved) {
  PrivateHome home;
  CacheTree tree(home);
  home.user_dirs({{"DOCUMENTS", "Documents"}});
  write_file(home.home() / "Documents" / "thesis.txt", "precious");
  // tree.root is .cache/someapp, so the ".." puts the link at .cache/docs-link. By its path it
  // lies inside the category; only resolving it shows that it ends in Documents.
  fs::create_symlink(home.home() / "Documents", tree.root / ".." / "docs-link");
  struct Row {
    std::string plan;
    std::string error;
    const char* why;
  };
  // Every row starts with a valid root and follows it with a bad one. A clean-up that checked and
  // emptied root by root would have removed top.bin before it reached the refusal.
  const Row rows[] = {
      {plan_json({{"app_caches", tree.root}, {"app_caches", home.home() / "Documents"}}),
       "Cleanup path for 'Application caches' is not allowed.", "the second root lies outside the category"},
      {plan_json({{"app_caches", tree.root}, {"app_caches", home.home() / ".cache" / "gone"}}),
       "Cleanup path for 'Application caches' is not allowed.", "a root that no longer exists"},
      {plan_json({{"app_caches", tree.root}, {"app_caches", home.home() / ".cache" / "docs-link"}}),
       "Cleanup path for 'Application caches' is not allowed.", "a link leading out of the category"},
      {plan_json({{"app_caches", tree.root}, {"app_caches", fs::path(".cache/someapp")}}),
       "Cleanup path for 'Application caches' is blocked.", "a relative root"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A relative root is resolved from the working folder; make it resolve
    // inside the category so only the guard refuses it.
    const fs::path old_cwd = fs::current_path();
    // From here ".cache/someapp" names the real tree, so the last row cannot be refused merely
    // because its path does not exist.
    fs::current_path(home.home());
    const RunResult result = run_temp_files_cleaner(
        cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"}, {"apply_plan_json", row.plan}}), tools::run::detached_context());
    // Restored before the first expectation, so a failing check does not leave later tests in a
    // folder that is about to vanish.
    fs::current_path(old_cwd);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    // "not allowed" and "blocked" are different answers: the first is for a root outside what the
    // category may hold, the second for a path that fails a basic guard such as being a full path.
    EXPECT_EQ(result.message, row.error);
    EXPECT_TRUE(fs::exists(tree.root / "top.bin")) << "the first, valid root was not touched";
    EXPECT_EQ(read_file(home.home() / "Documents" / "thesis.txt"), "precious");
  }
}

TEST(TempCleanerCleanup, GuardsRefuseShallowHomeAndProtectedRoots) {
  PrivateHome home;
  const fs::path holder = home.root();
  // Built by hand instead of parsed, so the table can pair a made-up category "x" with any allowed
  // root, including ones no real category would have.
  TempFilesCleanerRequest request;
  request.category_ids = {"x"};
  struct Row {
    std::vector<fs::path> allowed;
    fs::path root;
    std::string error;
    const char* why;
  };
  fs::create_directories(home.home() / ".cache");
  // The guards apply to the allowed roots as well as to the planned one. With home.root() allowed,
  // the home folder lies inside it, but since that root holds the home it allows nothing and the
  // plan is refused. The empty text marks a plan that passes.
  const Row rows[] = {
      {{home.home() / ".cache"}, home.home() / ".cache", "", "an allowed root itself"},
      {{"/tmp"}, "/tmp", "Cleanup path for 'x' is not allowed.", "/tmp holds this test's home folder"},
      {{"/mnt"}, "/mnt", "", "a root and one name are two components (only checked, nothing removed)"},
      {{"/"}, home.home() / ".cache", "Cleanup path for 'x' is not allowed.", "the root folder allows nothing"},
      {{holder}, home.home(), "Cleanup path for 'x' is not allowed.", "a root that holds the home allows nothing"},
      {{home.home() / ".cache"}, "/etc", "Cleanup path for 'x' is not allowed.", "outside, protected"},
      {{"/usr/share"}, "/usr/share/doc", "Cleanup path for 'x' is not allowed.", "a protected allowed root"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    request.allowed_roots = {{"x", row.allowed}};
    request.plan = {TempCleanupPlanEntry{"x", row.root.string(), {}}};
    // Checks the plan and stops there. No clean-up is started, so naming /mnt, /etc or /usr/share
    // in the table does not touch those folders.
    util::Status status = validate_cleanup_plan(request);
    EXPECT_EQ(status.ok() ? std::string() : status.error().message, row.error);
  }
  // Inside an allowed root, the root itself must still pass the guards.
  request.allowed_roots = {{"x", {home.home() / ".cache"}}};
  // The link's path is inside the allowed cache, while its target is the home folder that contains
  // the cache. Accepting it by its name would open the whole home to a clean-up.
  fs::create_symlink(home.home(), home.home() / ".cache" / "home-link");
  request.plan = {TempCleanupPlanEntry{"x", (home.home() / ".cache" / "home-link").string(), {}}};
  util::Status status = validate_cleanup_plan(request);
  EXPECT_FALSE(status.ok()) << "a link back to the home folder lies outside its own cache";
}

TEST(TempCleanerCleanup, AFolderSwappedForALinkAfterTheScanIsNotFollowed) {
  PrivateHome home;
  const fs::path tmp = home.tmp();
  write_file(tmp / "session" / "state.bin", std::string(64, 's'));
  write_file(home.outside() / "projects" / "code.cpp", "int main() {}");
  // The scan records "session" as an ordinary folder. What follows replaces it, so the clean-up
  // works from a picture of the folder that is no longer true.
  const RunResult scan =
      run_temp_files_cleaner(cleaner_request({{"category_ids", "user_temp"}}), tools::run::detached_context());
  ASSERT_TRUE(scan.temp_files_cleaner);
  ASSERT_EQ(scan.temp_files_cleaner->categories[0].folders.size(), 1u);
  EXPECT_EQ(scan.temp_files_cleaner->categories[0].folders[0].path, (tmp / "session").string());

  fs::remove_all(tmp / "session");
  fs::create_symlink(home.outside() / "projects", tmp / "session");
  // Ageing comes after the swap: the new link, and the temporary folder whose entries just
  // changed, would otherwise count as in use and be kept, and the test would pass without trying
  // the link.
  age_tree(tmp);
  const int64_t recent_since = recent_from_now_on();

  const RunResult cleaned = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"},
                       {"action", "cleanup"},
                       {"apply_plan_json", plan_json("user_temp", tmp)}}),
      tools::run::detached_context(), CleanupTuning{recent_since});
  EXPECT_TRUE(cleaned.message == "Temporary file cleanup complete.") << cleaned.message;
  // symlink_status looks at the link itself. fs::exists on the plain path would follow it to
  // "projects" and answer for the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "session"))) << "the link itself is removed";
  EXPECT_EQ(read_file(home.outside() / "projects" / "code.cpp"), "int main() {}");
}

TEST(TempCleanerCleanup, RootPathsReplaceRootPathAndTheCategoryCountsOnce) {
  PrivateHome home;
  const fs::path cache = home.home() / ".cache";
  write_file(cache / "one" / "f", "1111");
  write_file(cache / "two" / "g", "22");
  write_file(cache / "three" / "h", "333");
  // Leaves out "three", which the plan names only as root_path. If it were cleaned as well, the
  // reclaimed figure and the check on its content would both differ.
  const int64_t cleaned = on_disk({cache / "one" / "f", cache / "two" / "g"});
  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"},
                       {"apply_plan_json", plan_json("app_caches", cache / "three", {cache / "one", cache / "two"})}}),
      tools::run::detached_context());
  ASSERT_TRUE(result.ok) << result.message;
  // The confirmation said one category: the result counts categories, not their folders.
  EXPECT_EQ(result.summary, "Cleanup complete. Reclaimed " + format_bytes(cleaned) + " from 1 category.");
  EXPECT_EQ(result.output_count, 1);
  EXPECT_TRUE(fs::is_empty(cache / "one"));
  EXPECT_TRUE(fs::is_empty(cache / "two"));
  EXPECT_EQ(read_file(cache / "three" / "h"), "333") << "root_path is not cleaned when root_paths is given";
}

TEST(TempCleanerCleanup, ABlankCacheVariableGivesTheHomeCacheAndThePlanFromTheScanCleans) {
  PrivateHome home;
  const fs::path cache = home.home() / ".cache";
  write_file(cache / "app" / "blob", std::string(5000, 'b'));
  ScopedEnv blank("XDG_CACHE_HOME", "");
  // The clean-up further down takes its roots from this scan's record instead of naming them
  // itself, so the test also covers that a scan's roots pass the plan checks unchanged.
  const RunResult scanned =
      run_temp_files_cleaner(cleaner_request({{"category_ids", "app_caches"}}), tools::run::detached_context());
  ASSERT_TRUE(scanned.ok) << scanned.message;
  ASSERT_TRUE(scanned.temp_files_cleaner);
  ASSERT_EQ(scanned.temp_files_cleaner->categories.size(), 1u);
  const auto& category = scanned.temp_files_cleaner->categories[0];
  // One root, not two: an empty variable adds no second path beside the home's own cache.
  EXPECT_EQ(category.root_paths, (std::vector<std::string>{cache.string()}));
  EXPECT_EQ(category.path, cache.string());

  // The page's plan carries the scan's roots as they are.
  std::vector<fs::path> roots(category.root_paths.begin(), category.root_paths.end());
  const RunResult cleaned = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"},
                       {"apply_plan_json", plan_json("app_caches", category.path, roots)}}),
      tools::run::detached_context());
  ASSERT_TRUE(cleaned.ok) << cleaned.message << " / " << cleaned.summary;
  EXPECT_FALSE(fs::exists(cache / "app" / "blob"));
  // The folder directly below the root stays although its one file is gone, so a program that
  // expects its cache folder still finds it.
  EXPECT_TRUE(fs::is_directory(cache / "app"));
}

TEST(TempCleanerCleanup, ALinkedRootInsideTheCategoryIsFollowed) {
  PrivateHome home;
  const fs::path cache = home.home() / ".cache";
  write_file(cache / "real" / "f", "12345678");
  // This link is named as the root of the plan, and its target lies inside the same category. That
  // differs from links met while walking, which are removed and not followed: here the folder
  // behind the link is emptied and the link stays.
  fs::create_symlink(cache / "real", cache / "alias");
  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"}, {"apply_plan_json", plan_json("app_caches", cache / "alias")}}),
      tools::run::detached_context());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(fs::is_empty(cache / "real"));
  EXPECT_TRUE(fs::is_symlink(cache / "alias"));
}

TEST(TempCleanerCleanup, UnknownCategoriesAreWarningsThatRemoveNothing) {
  PrivateHome home;
  write_file(home.tmp() / "f", "x");
  // user_temp is a real category, but this request asked for app_caches only, so a plan entry for
  // it counts as unknown. The plan cannot widen what the request named.
  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"}, {"apply_plan_json", plan_json("user_temp", home.tmp())}}),
      tools::run::detached_context());
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.cancelled);
  // Nothing could be cleaned, so the run has failed, with the reason kept among the skipped names.
  // It is not a cancelled run, which a page would word differently.
  EXPECT_EQ(result.message, "Temporary file cleanup could not finish.");
  EXPECT_EQ(result.summary, "Cleanup finished with warnings. Reclaimed 0 B from 0 categories.");
  EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{"user_temp (unknown category)"}));
  EXPECT_TRUE(fs::exists(home.tmp() / "f"));
}

TEST(TempCleanerCleanup, AFailedRemovalIsAWarningAndTheRestGoesOn) {
  PrivateHome home;
  const fs::path cache = home.home() / ".cache";
  write_file(cache / "free.bin", std::string(50, 'f'));
  write_file(cache / "stuck" / "file", "z");
  // The expected figure leaves out the file in "stuck", which cannot be removed.
  const int64_t free_bin = on_disk(cache / "free.bin");
  if (::geteuid() == 0) {
    // The unprivileged user owns everything in the cache but may not write
    // the folder "stuck", so it can remove free.bin and cannot remove what
    // lies in "stuck".
    for (fs::path p = home.home(); p != home.root().parent_path(); p = p.parent_path()) {
      // Goes from the home up to and including home.root(), letting other accounts list and pass
      // through. The child could not reach the cache otherwise, and the refusal would come from
      // the wrong folder.
      fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    // Ownership has to change too, because the cleaner keeps files of other users in the cache
    // category. Without it free.bin would be kept by that rule and the failed removal would not be
    // tried.
    for (const fs::path& p : {cache, cache / "free.bin", cache / "stuck", cache / "stuck" / "file"}) {
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
    // Read and enter but not write: the owner can list "stuck" and look at its file, and the
    // unlink is refused, because removing a name needs write access to the folder that holds it.
    fs::permissions(cache / "stuck", fs::perms::owner_read | fs::perms::owner_exec);
  } else {
    fs::permissions(cache / "stuck", fs::perms::owner_read | fs::perms::owner_exec);
  }
  const auto run = child_test::run_unprivileged([&] {
    const RunResult result = run_temp_files_cleaner(
        cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"}, {"apply_plan_json", plan_json("app_caches", cache)}}),
        tools::run::detached_context());
    std::string out = std::string(result.ok ? "ok" : "failed") + "|" + result.message + "|" + result.summary;
    for (const auto& warning : result.skipped_file_names) out += "|" + warning;
    return out;
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  // The run still counts as "ok" because something was reclaimed. Compare
  // AnUnreadableFolderDeepDownIsNamed, where nothing was freed and a refusal of the same kind
  // makes the run fail.
  EXPECT_EQ(run.output, "ok|Temporary file cleanup finished with warnings.|"
                        "Cleanup finished with warnings. Reclaimed " + format_bytes(free_bin) + " from 1 category.|" +
                            (cache / "stuck" / "file").string() + ": " + util::system_error_text(EACCES));
  EXPECT_FALSE(fs::exists(cache / "free.bin"));
  EXPECT_EQ(read_file(cache / "stuck" / "file"), "z");
}

TEST(TempCleanerCleanup, MountsInsideTheRootAreLeftWithEverythingOnThem) {
  const mount_test::Kind kinds[] = {mount_test::Kind::bind, mount_test::Kind::tmpfs};
  for (const mount_test::Kind kind : kinds) {
    const bool bind = kind == mount_test::Kind::bind;
    SCOPED_TRACE(bind ? "a bind mount of a folder on the same device" : "a tmpfs");
    PrivateHome home;
    const fs::path tmp = home.tmp();
    write_file(tmp / "loose.txt", std::string(10, 'l'));
    write_file(tmp / "cache" / "a.bin", std::string(20, 'a'));
    write_file(tmp / "cache" / "deep" / "b.bin", std::string(30, 'b'));
    // A mount directly in the root, one directly in a folder being emptied,
    // and one further down a folder that would be removed.
    const fs::path points[] = {tmp / "usb", tmp / "cache" / "share", tmp / "cache" / "deep" / "nfs"};
    std::vector<std::unique_ptr<mount_test::ScopedMount>> mounts;  // undone before `home` goes
    for (const fs::path& point : points) {
      const fs::path source = home.outside() / point.filename();
      // Written on the source before mounting. Through a bind mount this file is visible inside
      // the tree being cleaned, so it is a second thing that a walk crossing over would remove.
      write_file(source / "behind.txt", "made before the mount");
      fs::create_directories(point);
      mounts.push_back(std::make_unique<mount_test::ScopedMount>(kind, source, point));
      if (mounts.back()->not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << mounts.back()->why();
      ASSERT_TRUE(mounts.back()->mounted()) << mounts.back()->why();
      write_file(point / "on-mount" / "file.txt", "on the mount");
    }
    age_tree(tmp);
    // Taken after the mounts are in place and the tree is aged. Making a mount point changes the
    // folder around it, and a folder that counts as changed lately would be kept whole.
    const int64_t recent_since = recent_from_now_on();
    const int64_t files = on_disk({tmp / "loose.txt", tmp / "cache" / "a.bin", tmp / "cache" / "deep" / "b.bin"});
    const RunResult result = run_temp_files_cleaner(
        cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"},
                         {"apply_plan_json", plan_json("user_temp", tmp)}}),
        tools::run::detached_context(), CleanupTuning{recent_since});
    EXPECT_TRUE(result.ok) << result.message << " / " << testing::PrintToString(result.skipped_file_names);
    EXPECT_EQ(result.message, "Temporary file cleanup complete.");
    // The 3 items are the mount points themselves. What lies on them is not counted one by one,
    // because the walk does not go in.
    EXPECT_EQ(result.summary,
              "Cleanup complete. Reclaimed " + format_bytes(files) + " from 1 category. 3 items left in place.");
    EXPECT_EQ(result.bytes_before - result.bytes_after, files);
    std::vector<std::string> expected;
    for (const fs::path& point : points) expected.push_back(left_on_other_file_system(point));
    // Both lists are sorted before comparing, since the order in which a walk meets the entries of
    // a folder is not fixed.
    std::vector<std::string> named = result.skipped_file_names;
    std::sort(named.begin(), named.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected);
    for (const fs::path& point : points) {
      SCOPED_TRACE(point.string());
      EXPECT_TRUE(fs::is_directory(point)) << "the mount point stays";
      EXPECT_EQ(read_file(point / "on-mount" / "file.txt"), "on the mount");
      // Only a bind mount shows the source's own file; a tmpfs starts empty and has nothing to do
      // with the source folder.
      if (bind) {
        EXPECT_EQ(read_file(home.outside() / point.filename() / "behind.txt"), "made before the mount");
      }
    }
    EXPECT_FALSE(fs::exists(tmp / "loose.txt"));
    EXPECT_FALSE(fs::exists(tmp / "cache" / "a.bin"));
    EXPECT_FALSE(fs::exists(tmp / "cache" / "deep" / "b.bin"));
    // Below the first level a folder is normally removed once it is empty. This one holds "nfs",
    // so it has to stay for the mount point to keep its path.
    EXPECT_TRUE(fs::is_directory(tmp / "cache" / "deep")) << "it holds a mount";
  }
}

TEST(TempCleanerCleanup, APlanRootOnAnotherFileSystemIsRefusedAndNotASuccess) {
  PrivateHome home;
  const fs::path point = home.tmp() / "usb";
  write_file(home.outside() / "usb" / "photo.jpg", "holiday");
  fs::create_directories(point);
  mount_test::ScopedMount mount(mount_test::Kind::bind, home.outside() / "usb", point);
  if (mount.not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.why();
  ASSERT_TRUE(mount.mounted()) << mount.why();
  // The mount lies inside the temporary folder, so the plan passes the checks on paths and the
  // refusal comes when the root turns out to be on another file system.
  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"}, {"apply_plan_json", plan_json("user_temp", point)}}),
      tools::run::detached_context());
  // A mount met below a root is kept by rule and the run succeeds. Here the root itself is the
  // mount, so nothing was cleaned and the run must not look like a success.
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.message, "Temporary file cleanup could not finish.");
  EXPECT_EQ(result.skipped_file_names, (std::vector<std::string>{left_on_other_file_system(point)}));
  EXPECT_EQ(read_file(home.outside() / "usb" / "photo.jpg"), "holiday");
}

TEST(TempCleanerCleanup, SocketsFifosAndTheFoldersHoldingThemStay) {
  PrivateHome home;
  const fs::path tmp = home.tmp();
  fs::create_directories(tmp / "tmux-0" / "sessions");
  fs::create_directories(tmp / "app" / "pipes");
  const fs::path socket_path = tmp / "tmux-0" / "sessions" / "default";
  // Stays alive to the end of the test, so the socket is in use during the clean-up and can be
  // tried afterwards.
  ListeningSocket server(socket_path);
  ASSERT_TRUE(server.listening()) << socket_path;
  ASSERT_EQ(::mkfifo((tmp / "app" / "pipes" / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((tmp / "top.fifo").c_str(), 0600), 0);
  // Ordinary files are placed beside the socket and the FIFOs, and one in a folder with neither.
  // They must go while the special files next to them stay.
  write_file(tmp / "tmux-0" / "sessions" / "log.txt", std::string(100, 'l'));
  write_file(tmp / "app" / "pipes" / "data.bin", std::string(200, 'd'));
  write_file(tmp / "app" / "other" / "x.bin", std::string(300, 'x'));
  write_file(tmp / "loose.txt", std::string(400, 't'));
  age_tree(tmp);
  const int64_t recent_since = recent_from_now_on();
  // Four files make up the figure. The socket and the two FIFOs are not in it, and they account
  // for the 3 items in the summary.
  const int64_t files = on_disk({tmp / "tmux-0" / "sessions" / "log.txt", tmp / "app" / "pipes" / "data.bin",
                                 tmp / "app" / "other" / "x.bin", tmp / "loose.txt"});

  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"}, {"apply_plan_json", plan_json("user_temp", tmp)}}),
      tools::run::detached_context(), CleanupTuning{recent_since});
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Temporary file cleanup complete.") << "what is kept by rule is no failure";
  EXPECT_EQ(result.summary,
            "Cleanup complete. Reclaimed " + format_bytes(files) + " from 1 category. 3 items left in place.");
  std::vector<std::string> named = result.skipped_file_names;
  std::sort(named.begin(), named.end());
  const std::string with_folders = ", with the folders that hold it.";
  EXPECT_EQ(named, (std::vector<std::string>{
                       (tmp / "app" / "pipes" / "fifo").string() + ": Left in place (a FIFO)" + with_folders,
                       (tmp / "tmux-0" / "sessions" / "default").string() + ": Left in place (a socket)" + with_folders,
                       (tmp / "top.fifo").string() + ": Left in place (a FIFO)" + with_folders,
                   }));
  EXPECT_TRUE(accepts_connection(socket_path)) << "the program's socket still works";
  EXPECT_TRUE(fs::is_fifo(tmp / "app" / "pipes" / "fifo"));
  EXPECT_TRUE(fs::is_fifo(tmp / "top.fifo"));
  // The log beside the socket is gone and the socket remains, so the folder was worked through and
  // not skipped as a whole.
  EXPECT_EQ(names_in(tmp / "tmux-0" / "sessions"), (std::vector<std::string>{"default"}));
  EXPECT_EQ(names_in(tmp / "app"), (std::vector<std::string>{"pipes"})) << "a folder without them goes";
  EXPECT_EQ(names_in(tmp / "app" / "pipes"), (std::vector<std::string>{"fifo"}));
  EXPECT_FALSE(fs::exists(tmp / "loose.txt"));
}

TEST(TempCleanerCleanup, AnUnreadableFolderDeepDownIsNamed) {
  PrivateHome home;
  const fs::path tmp = home.tmp();
  const fs::path locked = tmp / "work" / "job" / "locked";
  write_file(locked / "secret", "root's");
  // Has to come before the permissions change: once "locked" is closed, an ordinary user could not
  // walk into it to set any times.
  age_tree(tmp);
  if (::geteuid() == 0) {
    for (const fs::path& p : {home.root(), tmp}) fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The user's own folders all the way down, the last of them closed to it.
    for (const fs::path& p : {tmp / "work", tmp / "work" / "job", locked}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  fs::permissions(locked, fs::perms::none);
  // chown and chmod above renew the change times, so the threshold is taken after them. Taken
  // earlier, the closed folder would be reported as in use and the refusal would not appear.
  const int64_t recent_since = recent_from_now_on();
  const auto run = child_test::run_unprivileged([&] {
    const RunResult result = run_temp_files_cleaner(
        cleaner_request({{"category_ids", "user_temp"}, {"apply_plan_json", plan_json("user_temp", tmp)},
                         {"action", "cleanup"}}),
        tools::run::detached_context(), CleanupTuning{recent_since});
    std::string out = std::string(result.ok ? "ok" : "failed") + "|" + result.message;
    for (const auto& warning : result.skipped_file_names) out += "|" + warning;
    return out;
  });
  if (!run.dropped) GTEST_SKIP() << "could not give up privileges";
  // No bytes were freed and one folder was refused, so the run has failed. The text names the
  // folder that could not be opened, with the system's own reason, and not the folders above it.
  EXPECT_EQ(run.output, "failed|Temporary file cleanup could not finish.|" + locked.string() + ": " +
                            util::system_error_text(EACCES));
  EXPECT_EQ(read_file(locked / "secret"), "root's");
}

TEST(TempCleanerCleanup, CancelDuringTheLastEntryIsCancelled) {
  PrivateHome home;
  const fs::path cache = home.home() / ".cache";
  write_file(cache / "a" / "f", "12345");
  RunContext context = tools::run::detached_context();
  auto flag = context.cancel;
  context.progress = [flag](job::JobProgress report) {
    // Raises the flag on the report that announces the only entry of the plan. The run then
    // reaches its end with nothing left to start, and has to notice the flag there instead of
    // reporting a finished clean-up.
    if (report.message.starts_with("Cleaning")) flag->store(true);
  };
  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "app_caches"}, {"action", "cleanup"}, {"apply_plan_json", plan_json("app_caches", cache)}}), context);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "You stopped this task before it finished.");
  // The file was next in line when the flag went up, so its content shows that the flag is looked
  // at before removing and not just at the end.
  EXPECT_EQ(read_file(cache / "a" / "f"), "12345") << "a raised flag removes nothing more";
}

TEST(TempCleanerCleanup, NoPlanWithCleanupActionFails) {
  PrivateHome home;
  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"}}), tools::run::detached_context());
  // The dry run words this request as a scan, but running it must neither scan nor clean: the
  // action is explicit and the plan that should say what to remove is missing.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Choose at least one category to clean up.");
  EXPECT_EQ(result.summary, "Choose at least one category to clean up.");
}

TEST(TempCleanerSizes, ASparseGigabyteCountsTheSpaceItTakesInTheScanAndTheCleanUp) {
  PrivateHome home;
  const fs::path tmp = home.tmp();
  const fs::path loose = tmp / "disk.img";
  const fs::path inside = tmp / "vm" / "image.raw";
  const std::string block(4096, 'd');
  for (const fs::path& path : {loose, inside}) {
    // Sets a length of 1 << 30 bytes, one gigabyte, without storing any data. Only the block
    // written next takes space, so length and space on disk differ widely.
    cleanup_test::sparse_file(path, std::uintmax_t{1} << 30);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Writes 4,096 real bytes at the start, so the expected figure is small but not zero. With
    // nothing stored, a cleaner that reported zero for such files would pass.
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
    ::close(fd);
  }
  age_tree(tmp);
  const int64_t recent_since = recent_from_now_on();
  const int64_t allocated = on_disk({loose, inside});
  // Guards the test's own premise: if the file system stored the holes as data, the comparisons
  // below would prove nothing about length against space.
  ASSERT_LT(allocated, int64_t{1} << 20) << "this file system does not keep sparse files sparse";

  const RunResult scan = run_temp_files_cleaner(cleaner_request({{"category_ids", "user_temp"}}),
                                                tools::run::detached_context(), CleanupTuning{recent_since});
  ASSERT_TRUE(scan.ok) << scan.message;
  const auto& category = scan.temp_files_cleaner->categories.at(0);
  EXPECT_EQ(category.size_bytes, allocated) << "not two gigabytes";
  ASSERT_EQ(category.folders.size(), 1u);
  // One of the two files lies loose in the root and belongs to the total only; the other is the
  // whole size of the folder "vm".
  EXPECT_EQ(category.folders[0].size_bytes, on_disk(inside));
  EXPECT_EQ(scan.summary, "Found " + format_bytes(allocated) + " that could be reclaimed from 1 category.");

  const RunResult cleaned = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"}, {"apply_plan_json", plan_json("user_temp", tmp)}}),
      tools::run::detached_context(), CleanupTuning{recent_since});
  ASSERT_TRUE(cleaned.ok) << cleaned.message;
  EXPECT_EQ(cleaned.summary, "Cleanup complete. Reclaimed " + format_bytes(allocated) + " from 1 category.");
  // The three figures of the clean-up, before, difference and total, are all in space on disk, the
  // same measure as the scan's.
  EXPECT_EQ(cleaned.bytes_before, allocated);
  EXPECT_EQ(cleaned.bytes_before - cleaned.bytes_after, allocated);
  EXPECT_EQ(cleaned.temp_files_cleaner->total_bytes, allocated);
  EXPECT_FALSE(fs::exists(loose));
  EXPECT_FALSE(fs::exists(inside));
}

TEST(TempCleanerCleanup, InTheUsersTempFolderWhatChangedInTheLastDayStays) {
  struct Row {
    const char* category;
    bool keeps_recent;
    const char* why;
  };
  const Row rows[] = {
      {"user_temp", true, "a shared temporary folder: programs that run now keep files there"},
      {"app_caches", false, "a cache folder: old and new go alike"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PrivateHome home;
    const fs::path root = row.keeps_recent ? home.tmp() : home.home() / ".cache";
    const fs::path old_log = root / "old.log";
    const fs::path fresh_log = root / "fresh.log";
    const fs::path old_bin = root / "old-dir" / "old.bin";
    const fs::path fresh_bin = root / "old-dir" / "fresh.bin";
    const fs::path fresh_deep = root / "old-dir" / "deep" / "fresh-deep.bin";
    const fs::path old_deep = root / "old-dir" / "deep" / "old-deep.bin";
    const fs::path fresh_dir = root / "fresh-dir";
    const fs::path in_fresh_dir = fresh_dir / "old.bin";
    // Seven files of equal length in a mix of old and fresh places, so that each fresh file but
    // the last has an old neighbour in its own folder that must go.
    for (const fs::path& file : {old_log, fresh_log, old_bin, fresh_bin, fresh_deep, old_deep, in_fresh_dir}) {
      write_file(file, std::string(100, 'x'));
    }
    // Two days old, all of it; then these few are touched again. Touching a
    // file leaves its folder's time as it is.
    age_tree(root);
    const int64_t recent_since = recent_from_now_on();
    // Touched after the threshold was fixed, so these four count as recent. The folder is among
    // them but the file in it is not: that file stays because a recently changed folder is kept
    // whole.
    for (const fs::path& path : {fresh_log, fresh_bin, fresh_deep, fresh_dir}) {
      cleanup_test::age_file(path, std::chrono::seconds(0));
    }
    const int64_t old_files = on_disk({old_log, old_bin, old_deep});
    // Expected where the age rule does not apply: the three old files plus the three fresh ones
    // and the one inside the fresh folder.
    const int64_t all_files = old_files + on_disk({fresh_log, fresh_bin, fresh_deep, in_fresh_dir});

    const RunResult result = run_temp_files_cleaner(
        cleaner_request({{"category_ids", row.category}, {"action", "cleanup"},
                         {"apply_plan_json", plan_json(row.category, root)}}),
        tools::run::detached_context(), CleanupTuning{recent_since});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Temporary file cleanup complete.");
    EXPECT_FALSE(fs::exists(old_log));
    EXPECT_FALSE(fs::exists(old_bin));
    EXPECT_FALSE(fs::exists(old_deep));
    if (row.keeps_recent) {
      // Four items for five kept paths that matter: the fresh folder is named once and stands for
      // the old file inside it.
      EXPECT_EQ(result.summary, "Cleanup complete. Reclaimed " + format_bytes(old_files) +
                                    " from 1 category. 4 items in use recently kept.");
      std::vector<std::string> named = result.skipped_file_names;
      std::sort(named.begin(), named.end());
      std::vector<std::string> expected;
      for (const fs::path& path : {fresh_log, fresh_bin, fresh_deep, fresh_dir}) {
        expected.push_back(path.string() + ": Left in place (in use recently).");
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(named, expected);
      for (const fs::path& path : {fresh_log, fresh_bin, fresh_deep, in_fresh_dir}) {
        EXPECT_TRUE(fs::exists(path)) << path << " was in use";
      }
    } else {
      EXPECT_EQ(result.summary, "Cleanup complete. Reclaimed " + format_bytes(all_files) + " from 1 category.");
      // In a cache folder nothing is held back, so there must be no notes at all, not even for the
      // files touched a moment ago.
      EXPECT_TRUE(result.skipped_file_names.empty()) << testing::PrintToString(result.skipped_file_names);
      for (const fs::path& path : {fresh_log, fresh_bin, fresh_deep, in_fresh_dir}) EXPECT_FALSE(fs::exists(path)) << path;
    }
  }
}

TEST(TempCleanerCleanup, WhatTarUnpackedOrWasReadLatelyAndWhatAnotherUserOwnsStays) {
  PrivateHome home;
  const fs::path root = home.tmp();
  // A tree as a download would bring it, packed with times ten days old.
  const fs::path packed = home.outside() / "packed";
  // Nested and flat members are packed alike, so that unpacking places both a folder and a loose
  // file directly in the temporary folder.
  write_file(packed / "project" / "src" / "main.c", std::string(3000, 'c'));
  write_file(packed / "project" / "README", std::string(500, 'r'));
  write_file(packed / "notes.txt", std::string(700, 'n'));
  age_tree(packed);
  const fs::path archive = home.outside() / "download.tar";
  // The two members are named separately, without their parent folder, so they unpack directly
  // below the root. There "project" is judged as an entry of the root and is reported once as a
  // whole.
  auto packed_up = process::run_process_capture(
      process::ProcessRequest("tar").arg("-cf").arg(archive.string()).arg("-C").arg(packed.string()).arg("project").arg("notes.txt"));
  ASSERT_TRUE(packed_up.ok()) << packed_up.error().message;
  ASSERT_EQ(packed_up->code, 0) << packed_up->stderr;

  const fs::path old_file = root / "old.log";
  const fs::path read_file_path = root / "read-lately.txt";
  const fs::path foreign_file = root / "someone-elses.txt";
  const fs::path foreign_folder = root / "someone-elses";
  const fs::path old_folder = root / "old-folder";
  for (const fs::path& file : {old_file, read_file_path, foreign_file, foreign_folder / "inside.txt",
                               old_folder / "stale.bin"}) {
    write_file(file, std::string(2000, 'x'));
  }
  // Gives one loose file and one folder to an account id that is not the caller's. The file inside
  // the folder keeps its owner, so it survives only because its folder is kept.
  ASSERT_EQ(::chown(foreign_file.c_str(), 12345, 12345), 0);
  ASSERT_EQ(::chown(foreign_folder.c_str(), 12345, 12345), 0);
  // Comes after the ownership change so that the age of an entry is no reason to keep it; what
  // stays of these two stays because of its owner.
  age_tree(root);
  const int64_t recent_since = recent_from_now_on();
  // Read a moment ago: only its access time is recent (set ahead of the
  // clock, so its change time stays where it was).
  set_access_time(read_file_path, recent_since + 3'600);
  // Unpacked a moment ago, times kept as packed: only the change times are recent.
  auto unpacked = process::run_process_capture(
      process::ProcessRequest("tar").arg("-xf").arg(archive.string()).arg("-C").arg(root.string()));
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message;
  ASSERT_EQ(unpacked->code, 0) << unpacked->stderr;
  struct stat unpacked_info {};
  ASSERT_EQ(::lstat((root / "project" / "src" / "main.c").c_str(), &unpacked_info), 0);
  // Checks that the archive's old modification time really was restored, more than a day before
  // the threshold. A cleaner that looked at modification times alone would remove these files, so
  // the test depends on this being true.
  ASSERT_LT(unpacked_info.st_mtim.tv_sec, recent_since - 24 * 3600) << "tar kept the packed times";
  const int64_t removed = on_disk({old_file, old_folder / "stale.bin"});

  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"},
                       {"apply_plan_json", plan_json("user_temp", root)}}),
      tools::run::detached_context(), CleanupTuning{recent_since});
  ASSERT_TRUE(result.ok) << result.message;
  // The two kinds of kept entries are counted apart: the foreign file and the foreign folder are
  // "left in place", while notes.txt, project and read-lately.txt are "in use recently".
  EXPECT_EQ(result.summary, "Cleanup complete. Reclaimed " + format_bytes(removed) +
                                " from 1 category. 2 items left in place. 3 items in use recently kept.");
  std::vector<std::string> named = result.skipped_file_names;
  std::sort(named.begin(), named.end());
  std::vector<std::string> expected = {
      (root / "notes.txt").string() + ": Left in place (in use recently).",
      (root / "project").string() + ": Left in place (in use recently).",
      read_file_path.string() + ": Left in place (in use recently).",
      foreign_folder.string() + ": Left in place (owned by another user), with the folders that hold it.",
      foreign_file.string() + ": Left in place (owned by another user), with the folders that hold it.",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(named, expected);
  for (const fs::path& kept : {read_file_path, foreign_file, foreign_folder / "inside.txt", root / "notes.txt",
                               root / "project" / "src" / "main.c", root / "project" / "README"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_FALSE(fs::exists(old_folder / "stale.bin"));
  EXPECT_TRUE(fs::is_directory(old_folder)) << "a root's own folders are emptied and kept";
}

TEST(TempCleanerCleanup, AnotherUsersFilesStayInTheUsersOwnCategoriesOnly) {
  struct Row {
    const char* category;
    bool keeps;
    const char* why;
  };
  const Row rows[] = {
      {"app_caches", true, "the user's own cache folder"},
      {"app_update_cache", false, "the program's own installers, whoever unpacked them"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PrivateHome home;
    // Uses each category's own root, since a plan root outside its category would be refused
    // before ownership mattered.
    const fs::path root = std::string(row.category) == "app_caches" ? home.home() / ".cache"
                                                                    : home.home() / ".cache" / "quarrendel" / "updates";
    const fs::path mine = root / "app" / "mine.bin";
    const fs::path theirs = root / "app" / "theirs.bin";
    write_file(mine, std::string(3000, 'm'));
    write_file(theirs, std::string(3000, 't'));
    // Both files are new and alike except for their owner, and these categories have no age rule,
    // so the owner is the one thing that can make the results differ.
    ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
    const RunResult result = run_temp_files_cleaner(
        cleaner_request({{"category_ids", row.category}, {"action", "cleanup"},
                         {"apply_plan_json", plan_json(row.category, root)}}),
        tools::run::detached_context());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(fs::exists(mine));
    // One comparison covers both rows: the foreign file must exist exactly where the category
    // keeps other users' files, and the line below expects one note in that case and none
    // otherwise.
    EXPECT_EQ(fs::exists(theirs), row.keeps);
    EXPECT_EQ(result.skipped_file_names.size(), row.keeps ? 1u : 0u) << testing::PrintToString(result.skipped_file_names);
  }
}

// Sets both of a file's times (links not followed) to `seconds`.
void set_times(const fs::path& path, int64_t seconds) {
  // The first element is the access time and the second the modification time. The change time is
  // renewed by the call, so tests use this before they compute a threshold with
  // after_every_change.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The first second after every change time in the tree: a clean-up told that
// "recent" starts there sees no entry as in use by its change time, so only
// the times a test set ahead of the clock can keep anything.
int64_t after_every_change(const fs::path& root) {
  // Needs no waiting, unlike recent_from_now_on, but it has to be the last step of the set-up: a
  // file changed after this call may be stamped at or past the answer and would then count as in
  // use.
  int64_t newest = 0;
  std::vector<fs::path> entries{root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry.path());
  for (const fs::path& path : entries) {
    struct stat info {};
    // Reads change times only. A test may push access or modification times a month ahead without
    // moving the threshold, which is what lets those times stand out as recent.
    if (::lstat(path.c_str(), &info) == 0) newest = std::max<int64_t>(newest, info.st_ctim.tv_sec);
  }
  // Thresholds are whole seconds, so one is added: if the newest change is stamped 500.9, tv_sec
  // is 500 and the answer 501 lies past it.
  return newest + 1;
}

// 86,400 seconds. Tests multiply it to put a time far enough ahead that it lies beyond any
// threshold they compute.
constexpr int64_t kDay = 24 * 3600;

TEST(TempCleanerCleanup, AFileReadLatelyStaysByItsAccessTimeAlone) {
  PrivateHome home;
  const fs::path root = home.tmp();
  const fs::path read_loose = root / "read.txt";
  const fs::path read_deep = root / "job" / "inner" / "read-deep.bin";
  const fs::path old_loose = root / "old.log";
  const fs::path old_deep = root / "job" / "inner" / "old.bin";
  const fs::path listed_folder = root / "job" / "listed";
  const fs::path in_listed = listed_folder / "old-too.bin";
  for (const fs::path& file : {read_loose, read_deep, old_loose, old_deep, in_listed}) {
    write_file(file, std::string(2000, 'x'));
  }
  // Two days old, all of it; then only the access times are moved ahead: of
  // two files, and of a folder (listing one sets it, so it keeps nothing).
  age_tree(root);
  // Thirty days past the present. The margin keeps these times beyond the threshold however long
  // the set-up takes.
  const int64_t ahead = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() + 30 * kDay;
  for (const fs::path& path : {read_loose, read_deep, listed_folder}) set_access_time(path, ahead);
  // Setting the access times has renewed the change times of those entries, so the threshold is
  // computed now, beyond them. Computed earlier, the files could stay for their change time and
  // the test would not show what it claims.
  const int64_t in_use_since = after_every_change(root);
  for (const fs::path& path : {read_loose, read_deep}) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    // Confirms that neither the modification nor the change time reaches the threshold, which
    // leaves the access time as the sole reason to keep the two files.
    ASSERT_LT(std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec), in_use_since) << "only the access time is recent";
  }
  // Includes the old file in "listed": that folder's access time is ahead too, but for a folder it
  // is no reason to keep anything, so its content is freed.
  const int64_t removed = on_disk({old_loose, old_deep, in_listed});

  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"},
                       {"apply_plan_json", plan_json("user_temp", root)}}),
      tools::run::detached_context(), CleanupTuning{in_use_since});
  ASSERT_TRUE(result.ok) << result.message;
  // The 2 items are files. The folder with a recent access time must not turn up as a third.
  EXPECT_EQ(result.summary, "Cleanup complete. Reclaimed " + format_bytes(removed) +
                                " from 1 category. 2 items in use recently kept.");
  EXPECT_TRUE(fs::exists(read_loose));
  EXPECT_TRUE(fs::exists(read_deep));
  for (const fs::path& gone : {old_loose, old_deep, in_listed, listed_folder}) EXPECT_FALSE(fs::exists(gone)) << gone;
}

TEST(TempCleanerScan, TheScansFigureIsWhatTheCleanUpRemovesAndTheKeptSpaceIsBesideIt) {
  PrivateHome home;
  const fs::path root = home.tmp();
  const fs::path old_loose = root / "old.log";
  const fs::path read_loose = root / "read.txt";                  // read lately
  const fs::path changed = root / "build" / "obj" / "changed.o";  // written lately
  const fs::path old_in_build = root / "build" / "obj" / "old.o";
  const fs::path theirs = root / "build" / "theirs.bin";          // another user's
  const fs::path busy_folder = root / "session";                  // a folder changed lately: kept whole
  const fs::path in_busy = busy_folder / "old.dat";
  // With blocks of 4,096 bytes the six files take 1, 2, 2, 3, 3 and 4 blocks. The two old ones
  // make 16,384 reclaimable bytes, the three in use 32,768, and the other user's 12,288.
  write_file(old_loose, std::string(3000, 'o'));
  write_file(read_loose, std::string(5000, 'r'));
  write_file(changed, std::string(7000, 'c'));
  write_file(old_in_build, std::string(9000, 'b'));
  write_file(theirs, std::string(11000, 't'));
  write_file(in_busy, std::string(13000, 's'));
  // Done before ageing, and the times ahead of the clock are set after it, so each file ends up
  // with exactly one reason to be kept or none.
  ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
  age_tree(root);
  const int64_t ahead = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() + 30 * kDay;
  set_access_time(read_loose, ahead);
  set_times(changed, ahead);
  set_times(busy_folder, ahead);
  // One tuning serves both the scan and the clean-up. With different thresholds the two could
  // judge a file differently, and their figures would not be comparable.
  const CleanupTuning tuning{after_every_change(root)};

  const RunResult scan = run_temp_files_cleaner(cleaner_request({{"category_ids", "user_temp"}}),
                                                tools::run::detached_context(), tuning);
  ASSERT_TRUE(scan.ok) << scan.message;
  const auto& category = scan.temp_files_cleaner->categories.at(0);
  // Files are measured, as the clean-up counts what it frees.
  const int64_t in_use = on_disk({read_loose, changed, in_busy});
  EXPECT_EQ(category.size_bytes, on_disk({old_loose, old_in_build}));
  EXPECT_EQ(category.in_use_bytes, in_use);
  EXPECT_EQ(category.other_user_bytes, on_disk(theirs));
  // The reclaimable figure goes into the total and into bytes_before, and the kept space into
  // neither, so a page cannot promise bytes that the clean-up will hold back.
  EXPECT_EQ(scan.temp_files_cleaner->total_bytes, category.size_bytes);
  EXPECT_EQ(scan.bytes_before, category.size_bytes);
  EXPECT_EQ(scan.summary, "Found " + format_bytes(category.size_bytes) +
                              " that could be reclaimed from 1 category. " + format_bytes(in_use) +
                              " in use recently will be kept. " + format_bytes(on_disk(theirs)) +
                              " of other users' files will be kept.");
  std::map<std::string, std::pair<int64_t, int64_t>> folders;
  // Stores for each folder a pair of reclaimable and kept bytes. With 4,096-byte blocks "build"
  // gives 12,288 and 20,480, the second being the recent file and the foreign one together, and
  // "session" gives 0 and 16,384.
  for (const auto& folder : category.folders) folders[folder.label] = {folder.size_bytes, folder.kept_bytes};
  EXPECT_EQ(folders["build"], std::make_pair(on_disk(old_in_build), on_disk({changed, theirs})));
  EXPECT_EQ(folders["session"], std::make_pair(int64_t{0}, on_disk(in_busy)));

  const RunResult cleaned = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"},
                       {"apply_plan_json", plan_json("user_temp", root)}}),
      tools::run::detached_context(), tuning);
  ASSERT_TRUE(cleaned.ok) << cleaned.message;
  // The central promise: what the scan called reclaimable is what the clean-up, run under the same
  // rules, takes away.
  EXPECT_EQ(cleaned.bytes_before - cleaned.bytes_after, category.size_bytes)
      << "the scan said what the clean-up frees";
  for (const fs::path& kept : {read_loose, changed, theirs, in_busy}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_FALSE(fs::exists(old_loose));
  EXPECT_FALSE(fs::exists(old_in_build));
}

// --- figures through the command table ---------------------------------------

/// The space the files below `root` take on disk, each file once however many
/// names it has (as du counts them), links not followed. Folders are left
/// out, as the cleaner's figures leave them out.
int64_t files_on_disk(const fs::path& root) {
  // A file is known by its device and inode number together, since an inode number alone can
  // repeat on another file system.
  std::set<std::pair<dev_t, ino_t>> seen;
  int64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // Entries that cannot be read are passed over instead of failing the test, and folders are
    // left out so that the result can be compared with the cleaner's figures.
    if (::lstat(entry.path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    // insert reports true only for a pair not seen before. A file of 400 KiB with two names in the
    // tree is therefore added once, at whichever name comes first.
    if (seen.insert({info.st_dev, info.st_ino}).second) total += static_cast<int64_t>(info.st_blocks) * 512;
  }
  return total;
}

/// A job of the cleaner with `options`, through `invoke` run by `who`: its
/// result, or the refusal as a result that failed with its sentence.
util::Json cleaner_job_through_invoke(const util::Json& options, invoke_driver::As who = invoke_driver::As::caller) {
  const util::Json request = {{"tool_id", "temp_files_cleaner"}, {"inputs", util::Json::array()},
                              {"urls", util::Json::array()}, {"dry_run", false}, {"options", options}};
  // Starts the job through the command table and waits up to 300 seconds for it, in the current
  // folder. Relative values in the environment would resolve from there, which one of the tests
  // below relies on.
  const invoke_driver::Printed printed = invoke_driver::run("start_job", {{"request", request}}, fs::current_path(),
                                                            std::chrono::seconds(300), who);
  // A finished job is returned as it is. Otherwise the refusal is wrapped in the same shape, with
  // "ok" false, so callers can test the "ok" field without asking which of the two they received.
  if (printed.completed && (*printed.completed)["result"].is_object()) return (*printed.completed)["result"];
  const std::string refusal = invoke_driver::error_of(printed);
  // Falls back to whatever was printed when no error sentence can be read from it, so a failing
  // test still shows something to go by.
  return util::Json{{"ok", false}, {"message", refusal.empty() ? printed.text : refusal}};
}

/// A scan job as the page starts it, through `invoke`.
util::Json scan_through_invoke(const std::string& category_ids, invoke_driver::As who = invoke_driver::As::caller) {
  return cleaner_job_through_invoke({{"action", "scan"}, {"scan_preset", "normal"}, {"category_ids", category_ids}},
                                    who);
}

/// The clean-up the page builds from a scan's result (every readable category
/// with something to reclaim, with all its roots; with `only`, that category
/// alone), through `invoke`.
util::Json clean_up_through_invoke(const util::Json& scan, invoke_driver::As who = invoke_driver::As::caller,
                                   const std::string& only = "") {
  // Builds the plan and the list of ids side by side, so the request names exactly the categories
  // the plan has entries for. A category missing from the ids would be reported as unknown and not
  // cleaned.
  util::Json plan = util::Json::array();
  std::string ids;
  for (const util::Json& category : scan["temp_files_cleaner"]["categories"]) {
    // Missing fields read as not accessible and zero bytes, so an incomplete record is left out
    // and not cleaned by guesswork. If nothing remains, the list of ids is empty and the job
    // answers with a refusal.
    if (!category.value("accessible", false) || category.value("size_bytes", int64_t{0}) <= 0) continue;
    if (!only.empty() && category.value("id", "") != only) continue;
    const util::Json& roots = category["root_paths"];
    // The first root is repeated as root_path because the parser requires that field, while the
    // full list in root_paths is what the clean-up goes by.
    plan.push_back({{"category_id", category["id"]}, {"root_path", roots.at(0)}, {"root_paths", roots}});
    // Puts a comma in front of each id but the first: "browser_cache" and then
    // "browser_cache,app_caches".
    ids += (ids.empty() ? "" : ",") + category.value("id", "");
  }
  return cleaner_job_through_invoke({{"action", "cleanup"},
                                     {"scan_preset", "normal"},
                                     {"category_ids", ids},
                                     {"apply_plan_json", util::to_compact_json(plan)}},
                                    who);
}

// The browser's files total 296 KiB and the applications' own 596 KiB, of which 400 KiB belong to
// one file with two names. Counting the browser's folder in both categories, or the double name
// twice, would make the scan promise more than removing the files can free.
TEST(TempCleanerFigures, TheScansFigureIsWhatItsCleanUpFreesOnDiskForABrowserCacheInTheCacheFolderAndAFileOfTwoNames) {
  PrivateHome home;
  const fs::path cache = home.home() / ".cache";
  // A browser cache inside the cache folder, which both categories hold.
  write_file(cache / "chromium" / "Default" / "Cache" / "data_1", std::string(200 * 1024, 'c'));
  write_file(cache / "chromium" / "Default" / "Code Cache" / "js" / "index", std::string(96 * 1024, 'j'));
  write_file(cache / "someapp" / "blob", std::string(196 * 1024, 'b'));
  // One file, two names in the cache folder: it goes once, with both.
  write_file(cache / "someapp" / "packed", std::string(400 * 1024, 'p'));
  fs::create_directories(cache / "otherapp");
  // Both names lie inside the category, so the clean-up removes both and the blocks really are
  // freed. The scan should count them once.
  fs::create_hard_link(cache / "someapp" / "packed", cache / "otherapp" / "packed-too");
  // One file whose other name lies outside: removing its cache name frees nothing.
  write_file(home.home() / "Documents" / "kept.bin", std::string(64 * 1024, 'k'));
  // The second name in Documents keeps the data alive, so removing this one gives no space back.
  // It belongs in neither the scan's figure nor the clean-up's.
  fs::create_hard_link(home.home() / "Documents" / "kept.bin", cache / "someapp" / "kept-too");
  const int64_t browser = on_disk({cache / "chromium" / "Default" / "Cache" / "data_1",
                                   cache / "chromium" / "Default" / "Code Cache" / "js" / "index"});
  const int64_t apps = on_disk({cache / "someapp" / "blob", cache / "someapp" / "packed"});

  const util::Json scan = scan_through_invoke("user_temp,browser_cache,app_caches");
  ASSERT_TRUE(scan.value("ok", false)) << scan.dump();
  const util::Json& record = scan["temp_files_cleaner"];
  std::map<std::string, int64_t> sizes;
  int64_t promised = 0;  // what the page's confirmation adds up for every category
  for (const util::Json& category : record["categories"]) {
    // Falls back to -1 and not 0, so a missing field cannot pass for an empty category.
    sizes[category.value("id", "")] = category.value("size_bytes", int64_t{-1});
    promised += category.value("size_bytes", int64_t{0});
    for (const util::Json& folder : category["folders"]) {
      EXPECT_NE(folder.value("label", ""), "chromium") << "the browser's folder is listed once, as a browser cache";
    }
  }
  EXPECT_EQ(sizes["browser_cache"], browser);
  EXPECT_EQ(sizes["app_caches"], apps) << "the browser cache once, the two names once, the name outside not at all";
  EXPECT_EQ(record.value("total_bytes", int64_t{-1}), browser + apps);
  EXPECT_EQ(promised, browser + apps);
  EXPECT_EQ(scan.value("summary", ""),
            "Found " + format_bytes(browser + apps) + " that could be reclaimed from 2 categories.");

  // Measured over the whole home, not the cache alone. kept.bin is counted once before and once
  // after, through whichever name remains, so the removal of its cache name rightly adds nothing
  // to the difference.
  const int64_t before = files_on_disk(home.home());
  const util::Json cleaned = clean_up_through_invoke(scan);
  ASSERT_TRUE(cleaned.value("ok", false)) << cleaned.dump();
  const int64_t freed = before - files_on_disk(home.home());
  EXPECT_EQ(freed, record.value("total_bytes", int64_t{-1})) << "the scan said what the clean-up frees on disk";
  // Three figures are tied together: the scan's promise, the space that really disappeared and the
  // clean-up's own account of it. An error made alike in scan and clean-up would still show
  // against the second.
  EXPECT_EQ(cleaned.value("bytes_before", int64_t{0}) - cleaned.value("bytes_after", int64_t{0}), freed);
  EXPECT_EQ(cleaned.value("summary", ""), "Cleanup complete. Reclaimed " + format_bytes(freed) + " from 2 categories.");
  EXPECT_EQ(read_file(home.home() / "Documents" / "kept.bin"), std::string(64 * 1024, 'k'));
  EXPECT_FALSE(fs::exists(cache / "someapp" / "packed"));
  EXPECT_FALSE(fs::exists(cache / "otherapp" / "packed-too"));
  EXPECT_FALSE(fs::exists(cache / "chromium" / "Default" / "Cache" / "data_1"));
}

TEST(TempCleanerFigures, ABrowserCacheTwoFoldersDownInTheCacheFolderIsMeasuredAndCleanedOnlyAsABrowserCache) {
  PrivateHome home;
  const fs::path cache = home.home() / ".cache";
  // Firefox keeps its cache in ~/.cache/mozilla/firefox: a browser cache two
  // folders down, beside other files of "mozilla" that are an app's cache.
  // Chromium's lies one folder down.
  const fs::path profile = cache / "mozilla" / "firefox" / "abc.default";
  // The browser's three files come to 288 KiB and the applications' two to 68 KiB. The folder
  // "mozilla" has files of both kinds, so it cannot be given to one category as a whole.
  write_file(profile / "cache2" / "entries" / "E1", std::string(200 * 1024, 'f'));
  write_file(profile / "startupCache" / "startup", std::string(52 * 1024, 's'));
  write_file(cache / "chromium" / "Default" / "Cache" / "data_1", std::string(36 * 1024, 'c'));
  write_file(cache / "mozilla" / "other.bin", std::string(28 * 1024, 'm'));
  write_file(cache / "someapp" / "blob", std::string(40 * 1024, 'a'));
  const std::vector<fs::path> browser_files = {profile / "cache2" / "entries" / "E1", profile / "startupCache" / "startup",
                                               cache / "chromium" / "Default" / "Cache" / "data_1"};
  const int64_t browser = on_disk({browser_files[0], browser_files[1], browser_files[2]});
  const int64_t apps = on_disk({cache / "mozilla" / "other.bin", cache / "someapp" / "blob"});
  // The user's own cache, cleaned by the user.
  ordinary_user::open_to_reading(home.root());
  // Handed over after the files are written. The jobs then run as that user, and files left with
  // the test's own account would be kept as another user's.
  for (const fs::path& own : {home.home(), home.support(), home.tmp()}) ordinary_user::give(own);
  const auto as_user = invoke_driver::As::ordinary_user;

  const util::Json scan = scan_through_invoke("browser_cache,app_caches", as_user);
  ASSERT_TRUE(scan.value("ok", false)) << scan.dump();
  std::map<std::string, int64_t> sizes;
  std::map<std::string, int64_t> app_folders;
  for (const util::Json& category : scan["temp_files_cleaner"]["categories"]) {
    sizes[category.value("id", "")] = category.value("size_bytes", int64_t{-1});
    // Folder sizes are collected for app_caches alone, since the browser category has its own list
    // and could overwrite an entry with the same label.
    if (category.value("id", "") != "app_caches") continue;
    for (const util::Json& folder : category["folders"])
      app_folders[folder.value("label", "")] = folder.value("size_bytes", int64_t{-1});
  }
  EXPECT_EQ(sizes["browser_cache"], browser);
  EXPECT_EQ(sizes["app_caches"], apps) << "the browser's cache is no application cache too";
  EXPECT_EQ(app_folders["mozilla"], on_disk(cache / "mozilla" / "other.bin"))
      << "the folder holding the browser's cache counts only what is not the browser's";

  // Cleans the applications first and the browsers second, both from the one scan. The first pass
  // must skip the browser's folder although it lies inside the cache root; the second then shows
  // that the files could be removed and were not simply out of reach.
  const util::Json apps_cleaned = clean_up_through_invoke(scan, as_user, "app_caches");
  ASSERT_TRUE(apps_cleaned.value("ok", false)) << apps_cleaned.dump();
  // The clean-up's figure equals the scan's for this category alone, so the browser's space was
  // kept out of both.
  EXPECT_EQ(apps_cleaned.value("bytes_before", int64_t{0}) - apps_cleaned.value("bytes_after", int64_t{0}), apps);
  for (const fs::path& file : browser_files) EXPECT_TRUE(fs::exists(file)) << file << ": cleaning app caches alone leaves it";
  EXPECT_FALSE(fs::exists(cache / "mozilla" / "other.bin"));
  EXPECT_FALSE(fs::exists(cache / "someapp" / "blob"));

  const util::Json browsers_cleaned = clean_up_through_invoke(scan, as_user, "browser_cache");
  ASSERT_TRUE(browsers_cleaned.value("ok", false)) << browsers_cleaned.dump();
  for (const fs::path& file : browser_files) EXPECT_FALSE(fs::exists(file)) << file;
}

/// `kNothingInUse` with mounts told only by their device: the mount-root
/// mark is not read.
CleanupTuning device_only(CleanupTuning tuning = kNothingInUse) {
  // Works on its own copy of the tuning, so kNothingInUse, the default it is copied from, is
  // unchanged for the other tests.
  tuning.hooks.mount_root_mark = false;
  return tuning;
}

TEST(TempCleanerCleanup, WithoutTheMountRootMarkAnotherDeviceIsStillLeftAndNotMeasured) {
  PrivateHome home;
  const fs::path tmp = home.tmp();
  write_file(tmp / "loose.txt", std::string(10, 'l'));
  write_file(tmp / "cache" / "a.bin", std::string(20, 'a'));
  // One in the root, one in a folder being emptied, one in a folder that goes.
  const fs::path points[] = {tmp / "usb", tmp / "cache" / "share", tmp / "cache" / "deep" / "nfs"};
  std::vector<std::unique_ptr<mount_test::ScopedMount>> mounts;  // undone before `home` goes
  // Every mount here is a tmpfs, which has a device number of its own. A bind mount from the same
  // device could not be recognised without the mark, so it has no place in this test.
  for (const fs::path& point : points) {
    fs::create_directories(point);
    mounts.push_back(std::make_unique<mount_test::ScopedMount>(mount_test::Kind::tmpfs, fs::path(), point));
    if (mounts.back()->not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << mounts.back()->why();
    ASSERT_TRUE(mounts.back()->mounted()) << mounts.back()->why();
    write_file(point / "on-mount" / "file.bin", std::string(1000, 'm'));
  }
  const CleanupTuning by_device = device_only();
  const int64_t files = on_disk({tmp / "loose.txt", tmp / "cache" / "a.bin"});

  const RunResult scan = run_temp_files_cleaner(cleaner_request({{"category_ids", "user_temp"}}),
                                                tools::run::detached_context(), by_device);
  ASSERT_TRUE(scan.ok) << scan.message;
  // The same figure is expected as with the mark, because the device comparison alone is enough
  // for a different file system. The clean-up below must agree with it.
  EXPECT_EQ(scan.temp_files_cleaner->categories.at(0).size_bytes, files) << "nothing on the mounts is counted";
  for (const fs::path& point : points) EXPECT_TRUE(contains(scan.skipped_file_names, not_measured(point))) << point;

  const RunResult result = run_temp_files_cleaner(
      cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"},
                       {"apply_plan_json", plan_json("user_temp", tmp)}}),
      tools::run::detached_context(), by_device);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.bytes_before - result.bytes_after, files);
  for (const fs::path& point : points) {
    SCOPED_TRACE(point.string());
    EXPECT_TRUE(contains(result.skipped_file_names, left_on_other_file_system(point)))
        << testing::PrintToString(result.skipped_file_names);
    EXPECT_EQ(read_file(point / "on-mount" / "file.bin"), std::string(1000, 'm'));
  }
  EXPECT_FALSE(fs::exists(tmp / "loose.txt"));
  EXPECT_FALSE(fs::exists(tmp / "cache" / "a.bin"));
}

/// In a child of the test: a mount namespace of its own in which each of
/// `folders` is a fresh tmpfs with the permission bits `mode` (an octal
/// text). Nothing outside the child sees them. Where they cover the test
/// programs (a checkout in /tmp), the programs are shown read-only under
/// /mnt, itself a fresh tmpfs, and found there. False when the system refuses.
bool fresh_tmpfs_in_own_namespace(std::initializer_list<std::pair<fs::path, const char*>> folders) {
  // Takes a mount namespace and then marks every mount in it private. Without the second step a
  // mount made here could spread back to the parent's namespace, where it would cover the
  // machine's real folders.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const fs::path programs = test_support::test_program("invoke").parent_path();
  // A tmpfs over /tmp or the account's home would also hide test programs stored below it, and the
  // child could not start them any more.
  const bool covered = std::any_of(folders.begin(), folders.end(),
                                   [&](const auto& folder) { return util::path_starts_with(programs, folder.first); });
  if (covered) {
    const fs::path shown = "/mnt/quarrendel-programs";
    // Shows the programs elsewhere while their original path is still visible, so this has to come
    // before the folders are covered. Read-only takes a second mount call, because the kernel
    // ignores that flag when a bind mount is first made.
    if (::mount("quarrendel-test", "/mnt", "tmpfs", 0, "size=1m,mode=0755") != 0 || ::mkdir(shown.c_str(), 0755) != 0 ||
        ::mount(programs.c_str(), shown.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, shown.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return false;
    }
    // Tells the helpers where the programs are now. It is done only once all the mounts for them
    // have succeeded.
    test_support::move_test_programs(shown);
  }
  for (const auto& [folder, mode] : folders) {
    // For the mode "1777" this gives "size=16m,mode=1777", the sticky folder writable by everyone
    // that /tmp usually is.
    const std::string options = std::string("size=16m,mode=") + mode;
    if (::mount("quarrendel-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
  }
  return true;
}

/// A figure a child measured beside the one it should be, for the test to compare.
util::Json measured_and_wanted(util::Json measured, util::Json wanted) {
  // Element 0 is what was measured and element 1 what was wanted. The parent compares the two by
  // index, so the order decides how a failure reads.
  return util::Json::array({std::move(measured), std::move(wanted)});
}

/// The answer of a child that could not set its test up.
util::Json skipped_because(const std::string& why) { return util::Json{{"skip", why}}; }

/// Runs `body` in a child and reads the JSON it answered: {"skip": why}
/// when it could not set its test up, {"died": ...} when it did not end
/// normally. Nothing it throws leaves the child, which would go on with the
/// test program's own tests.
util::Json child_json(const std::function<util::Json()>& body) {
  const std::optional<std::string> text = child_test::run_in_child([&] {
    // Exceptions are turned into an answer here, inside the child. The catch-all covers thrown
    // values that are not standard exceptions.
    try {
      return util::to_compact_json(body());
    } catch (const std::exception& error) {
      return util::to_compact_json(util::Json{{"died", error.what()}});
    } catch (...) {
      return util::to_compact_json(util::Json{{"died", "an exception"}});
    }
  });
  // No text means that the child crashed or ended early. That is kept apart from a skip, so a
  // crash cannot pass for a machine that merely lacks the rights.
  if (!text) return util::Json{{"died", "the child did not end normally"}};
  util::Json out = util::parse_json_or_discarded(*text);
  // An answer that is not a JSON object is handed on under "died", so the test fails and prints
  // it.
  if (!out.is_object()) return util::Json{{"died", *text}};
  return out;
}

TEST(TempCleanerSystemTemp, AnotherUsersEntriesInTheStickyTmpAreKeptNotCountedAsReclaimable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a /tmp of the test's own and files of another user";
  const util::Json out = child_json([&]() -> util::Json {
    // /tmp as it is on every system: sticky, writable by all, root's.
    if (!fresh_tmpfs_in_own_namespace({{"/tmp", "1777"}})) return skipped_because("no mount namespace of its own");
    ::setenv("HOME", "/nonexistent", 1);
    const fs::path theirs = "/tmp/theirs.bin";
    const fs::path their_folder = "/tmp/their-session";
    write_file(theirs, std::string(48 * 1024, 't'));
    write_file(their_folder / "state.bin", std::string(24 * 1024, 's'));
    // Has to happen while the child is still root, since an ordinary account may not give files
    // away.
    for (const fs::path& path : {theirs, their_folder, their_folder / "state.bin"}) {
      if (::chown(path.c_str(), 12345, 12345) != 0) return skipped_because("chown refused");
    }
    // The clean-up runs as a user with no right over other users' entries.
    if (!child_test::drop_to_nobody()) return skipped_because(child_test::kCannotDropPrivileges);
    // Written after the rights were dropped, so these files belong to the account that runs the
    // clean-up. Made any earlier they would be root's and would be kept like the others.
    const fs::path mine = "/tmp/mine.bin";
    write_file(mine, std::string(32 * 1024, 'm'));
    write_file("/tmp/my-build/obj.o", std::string(16 * 1024, 'o'));
    const int64_t my_bytes = on_disk({mine, "/tmp/my-build/obj.o"});
    const std::string kept_as_theirs = ": Left in place (owned by another user), with the folders that hold it.";
    // The foreign files amount to 48 and 24 KiB, against 32 and 16 KiB of the user's own. The sums
    // differ, so swapping the two figures would be noticed.
    const int64_t their_bytes = on_disk({theirs, their_folder / "state.bin"});

    const RunResult scan = run_temp_files_cleaner(cleaner_request({{"category_ids", "system_temp"}}),
                                                  tools::run::detached_context(), kNothingInUse);
    const auto& category = scan.temp_files_cleaner->categories.at(0);
    // Tuned so that nothing counts as in use. The files are only moments old, and the age rule
    // would otherwise keep the user's own as well and hide the effect of ownership.
    const RunResult cleaned = run_temp_files_cleaner(
        cleaner_request({{"category_ids", "system_temp"}, {"action", "cleanup"},
                         {"apply_plan_json", plan_json("system_temp", "/tmp")}}),
        tools::run::detached_context(), kNothingInUse);
    return util::Json{
        {"found", measured_and_wanted(category.size_bytes, my_bytes)},
        {"kept", measured_and_wanted(category.other_user_bytes, their_bytes)},
        {"summary", measured_and_wanted(scan.summary, "Found " + format_bytes(my_bytes) +
                                                          " that could be reclaimed from 1 category. " +
                                                          format_bytes(their_bytes) +
                                                          " of other users' files will be kept.")},
        {"message", measured_and_wanted(cleaned.message, "Temporary file cleanup complete.")},
        {"reclaimed", measured_and_wanted(cleaned.bytes_before - cleaned.bytes_after, my_bytes)},
        {"named", measured_and_wanted(
                      contains(cleaned.skipped_file_names, theirs.string() + kept_as_theirs) &&
                          contains(cleaned.skipped_file_names, their_folder.string() + kept_as_theirs),
                      true)},
        {"theirs", measured_and_wanted(read_file(theirs).size() + read_file(their_folder / "state.bin").size(),
                                       72u * 1024u)},
        {"mine gone", measured_and_wanted(!fs::exists(mine) && !fs::exists("/tmp/my-build/obj.o"), true)},
        {"said", testing::PrintToString(cleaned.skipped_file_names)},
    };
  });
  // Looked at before "skip": a child that died is a failure, and only a clear statement that the
  // set-up was refused may skip the test.
  ASSERT_FALSE(out.contains("died")) << out.dump();
  if (out.contains("skip")) GTEST_SKIP() << out.value("skip", "");
  // "said" is left out of the list because it is no pair; it holds the notes that are printed when
  // a comparison fails.
  for (const char* field : {"found", "kept", "summary", "message", "reclaimed", "named", "theirs", "mine gone"}) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(out.contains(field)) << out.dump();
    EXPECT_EQ(out[field][0], out[field][1]) << out.value("said", "");
  }
}

/// `tuning` with `hook` called with each folder name a clean-up walk is
/// about to open.
CleanupTuning entering(CleanupTuning tuning, std::function<void(const std::string& name)> hook) {
  // The hook is moved into the stored function, so the tuning keeps its own copy and can outlive
  // this call. What the hook refers to, such as a test's local mount, still has to live as long as
  // the tuning is used. The first argument is dropped.
  tuning.hooks.before_entering = [hook = std::move(hook)](int, const std::string& name) { hook(name); };
  return tuning;
}

TEST(TempCleanerDevices, AnotherFileSystemUnderATempFolderIsKeptWhenFoundOnRemovalAndWhenMountedAsAFolderIsEntered) {
  struct Row {
    bool mark;
    const char* why;
  };
  const Row rows[] = {
      {true, "the kernel marks mount roots"},
      {false, "no mount-root mark: the device comparisons alone tell the file systems apart"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PrivateHome home;
    const fs::path tmp = home.tmp();
    const fs::path deep = tmp / "cache" / "deep";
    write_file(tmp / "cache" / "a.bin", std::string(10 * 1024, 'a'));
    // A file of another file system, bound onto a name in a folder being
    // removed: only the comparison of its device on removal tells it.
    const fs::path other = home.root() / "other";
    // Lies beside the temporary folder and not in it, so this mount is not itself met by the walk;
    // only the file bound from it is.
    fs::create_directories(other);
    mount_test::ScopedMount other_fs(mount_test::Kind::tmpfs, fs::path(), other);
    if (other_fs.not_permitted()) GTEST_SKIP() << "mounting is not permitted here: " << other_fs.why();
    ASSERT_TRUE(other_fs.mounted()) << other_fs.why();
    write_file(other / "pinned.bin", std::string(8 * 1024, 'p'));
    // An empty file is made as the target because a file can only be bound onto an existing file.
    // Its own content is covered for as long as the mount lasts.
    write_file(deep / "pinned.bin", "");
    // Declared after other_fs and therefore undone before it; the tmpfs could not be unmounted
    // while one of its files was still bound elsewhere.
    mount_test::ScopedMount pinned(mount_test::Kind::bind, other / "pinned.bin", deep / "pinned.bin");
    ASSERT_TRUE(pinned.mounted()) << pinned.why();
    // A folder that another file system is mounted on after the walk looked
    // at it and before it opens it: only the comparison on entering tells it.
    // Each walk that enters "deep" finds "late" an ordinary folder again.
    write_file(deep / "late" / "under.bin", std::string(4 * 1024, 'u'));
    std::unique_ptr<mount_test::ScopedMount> late;
    const CleanupTuning mount_late =
        entering(row.mark ? kNothingInUse : device_only(), [&](const std::string& name) {
          // "deep" is entered before its child "late", so unmounting here gives each walk the same
          // start: it looks at an ordinary folder first and finds a mount once it opens it.
          if (name == "deep") late.reset();
          // Does nothing for other names, and nothing when the mount is already there, so entering
          // the folder again does not stack a second one.
          if (name != "late" || late) return;
          late = std::make_unique<mount_test::ScopedMount>(mount_test::Kind::tmpfs, fs::path(), deep / "late");
          write_file(deep / "late" / "on-mount.bin", std::string(6 * 1024, 'm'));
        });
    // Only a.bin counts. pinned.bin lies on another file system, and under.bin is covered by the
    // late mount at the moment its folder is opened.
    const int64_t removable = on_disk(tmp / "cache" / "a.bin");

    const RunResult scan = run_temp_files_cleaner(cleaner_request({{"category_ids", "user_temp"}}),
                                                  tools::run::detached_context(), mount_late);
    ASSERT_TRUE(scan.ok) << scan.message;
    // Shows that the hook really ran. If the scan had stopped before "late", the size below could
    // be right without the comparison having been tried.
    ASSERT_TRUE(late && late->mounted()) << "the scan entered the folder";
    EXPECT_EQ(scan.temp_files_cleaner->categories.at(0).size_bytes, removable) << "nothing on the mounts is counted";
    for (const fs::path& kept : {deep / "pinned.bin", deep / "late"}) {
      EXPECT_TRUE(contains(scan.skipped_file_names, not_measured(kept)))
          << kept << " " << testing::PrintToString(scan.skipped_file_names);
    }

    const RunResult cleaned = run_temp_files_cleaner(
        cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"},
                         {"apply_plan_json", plan_json("user_temp", tmp)}}),
        tools::run::detached_context(), mount_late);
    // The scan's mount is undone when the clean-up enters "deep", so a mount found here was made
    // during the clean-up itself.
    ASSERT_TRUE(late && late->mounted()) << "the clean-up entered the folder";
    EXPECT_EQ(cleaned.message, "Temporary file cleanup complete.")
        << testing::PrintToString(cleaned.skipped_file_names);
    EXPECT_EQ(cleaned.bytes_before - cleaned.bytes_after, removable);
    for (const fs::path& kept : {deep / "pinned.bin", deep / "late"}) {
      EXPECT_TRUE(contains(cleaned.skipped_file_names, left_on_other_file_system(kept)))
          << kept << " " << testing::PrintToString(cleaned.skipped_file_names);
    }
    EXPECT_EQ(read_file(deep / "pinned.bin"), std::string(8 * 1024, 'p'));
    EXPECT_EQ(read_file(deep / "late" / "on-mount.bin"), std::string(6 * 1024, 'm'));
    EXPECT_FALSE(fs::exists(tmp / "cache" / "a.bin"));
  }
}

/// Every file below `folder` with its bytes, by path: what a test compares
/// before and after to see that nothing there was touched.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  // Holds regular files with their bytes, keyed by full path. Two of these maps are equal only if
  // no file was added, removed or altered; folders without files do not show in them.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path());
  }
  return files;
}

util::Json as_json(const std::vector<fs::path>& paths) {
  util::Json list = util::Json::array();
  for (const fs::path& path : paths) list.push_back(path.string());
  return list;
}

TEST(TempCleanerEnvironment, AFolderVariableCountsOnlyAsAFullPathAndTheWorkingFolderIsNeitherMeasuredNorTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a /tmp and an account home of the test's own";
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_TRUE(account && account->pw_dir) << "the account has a home folder";
  // The account's home, where a HOME that names nothing leads: a fresh tmpfs
  // in the child's own mount namespace, so the real one is never touched.
  const fs::path account_home = account->pw_dir;
  // Three kinds of home cannot be covered by a tmpfs: a relative one, the root folder, and one
  // that holds the test programs. The test skips for them, because going on would touch the real
  // home or hide the programs.
  if (!account_home.is_absolute() || account_home == "/" ||
      util::path_starts_with(test_support::binary_dir(), account_home)) {
    GTEST_SKIP() << "the account's home " << account_home << " cannot be stood in for here";
  }
  struct Row {
    const char* variable;
    // Without a value the row takes a full path from the table "full" in the child, since that
    // path depends on the account's home.
    std::optional<std::string> value;  // none: a full path of the row's own
    const char* why;
  };
  const Row rows[] = {
      {"HOME", "relhome", "a relative HOME: the account's home"},
      {"HOME", " \t", "a blank HOME: the account's home"},
      {"HOME", std::nullopt, "a full HOME"},
      {"TMPDIR", "reltmp", "a relative TMPDIR: /tmp"},
      {"TMPDIR", "  ", "a blank TMPDIR: /tmp"},
      {"TMPDIR", std::nullopt, "a full TMPDIR"},
      {"XDG_CACHE_HOME", "relcache", "a relative XDG_CACHE_HOME: the home's .cache alone"},
      {"XDG_CACHE_HOME", "", "an empty XDG_CACHE_HOME: the home's .cache alone"},
      {"XDG_CACHE_HOME", std::nullopt, "a full XDG_CACHE_HOME, then the home's .cache"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + ": " + row.why);
    const util::Json out = child_json([&]() -> util::Json {
      // Covers both places a default may lead to, /tmp and the account's home, before a single
      // file is written. If it is refused the child stops, as it would otherwise write to the real
      // folders.
      if (!fresh_tmpfs_in_own_namespace({{"/tmp", "1777"}, {account_home, "0700"}})) {
        return skipped_because("no mount namespace of its own");
      }
      const fs::path p = account_home;
      // What each variable is set to when the row gives no value. They are full paths, so the
      // cleaner has to use them, in contrast to the relative and blank values.
      const std::map<std::string, fs::path> full = {
          {"HOME", p / "fullhome"}, {"TMPDIR", "/tmp/fulltmp"}, {"XDG_CACHE_HOME", p / "fullcache"}};
      // The working folder holds what each relative value would name.
      const fs::path work = p / "work";
      // Decoys: with the working folder set below, "relhome", "reltmp" and "relcache" would lead
      // exactly here if a relative value were taken as it is.
      write_file(work / "relhome" / ".cache" / "app" / "old.bin", std::string(5000, 'h'));
      write_file(work / "relhome" / ".cache" / "chromium" / "Cache" / "data", std::string(3000, 'c'));
      write_file(work / "reltmp" / "old.bin", std::string(6000, 't'));
      write_file(work / "relcache" / "app" / "old.bin", std::string(7000, 'x'));
      // And every place a variable may name, or its default is.
      for (const fs::path& cache :
           {p / ".cache", p / "envhome" / ".cache", p / "fullhome" / ".cache", p / "fullcache"}) {
        // Every candidate cache is filled, not just the expected one, so a wrong choice shows as a
        // wrong root instead of an empty result.
        write_file(cache / "app" / "old.bin", std::string(9000, 'a'));
      }
      for (const fs::path& temp : {fs::path("/tmp/envtmp"), fs::path("/tmp/fulltmp")}) {
        write_file(temp / "old.bin", std::string(8000, 'o'));
      }
      if (::chdir(work.c_str()) != 0) return skipped_because("cannot enter the working folder");
      // Taken after the decoys are written and before any job runs, to be compared at the end.
      const std::map<std::string, std::string> work_before = tree_of(work);

      ::unsetenv("USERPROFILE");
      ::unsetenv("XDG_CACHE_HOME");
      ::setenv("HOME", (p / "envhome").c_str(), 1);
      ::setenv("TMPDIR", "/tmp/envtmp", 1);
      ::setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
      ::setenv("QUARRENDEL_ACTIVITY_DIR", (p / "support").c_str(), 1);
      // An empty optional, which asks for a full path, is not the same as an empty text: one row
      // sets the variable to "" on purpose.
      const std::string value = row.value ? *row.value : full.at(row.variable).string();
      ::setenv(row.variable, value.c_str(), 1);

      const std::string variable = row.variable;
      // Works out the home the cleaner should use. A row about another variable has "envhome"; a
      // HOME row with a relative or blank value falls back to the account's home; one with a full
      // path gets "fullhome".
      const fs::path home = variable != "HOME" ? p / "envhome" : row.value ? p : full.at("HOME");
      const fs::path temp = variable != "TMPDIR" ? fs::path("/tmp/envtmp")
                            : row.value          ? fs::path("/tmp")
                                                 : full.at("TMPDIR");
      std::vector<fs::path> caches = {home / ".cache"};
      // The variable's folder goes in front of the home's .cache, because the roots are compared
      // as an ordered list.
      if (variable == "XDG_CACHE_HOME" && !row.value) caches.insert(caches.begin(), full.at("XDG_CACHE_HOME"));
      int64_t cache_bytes = 0;
      for (const fs::path& cache : caches) cache_bytes += files_on_disk(cache);
      // These files were written moments ago and no tuning reaches a job started this way, so the
      // temporary folder's bytes are expected as in use and must still be there after the
      // clean-up.
      const int64_t temp_bytes = files_on_disk(temp);

      const util::Json scan = scan_through_invoke("user_temp,browser_cache,app_caches");
      std::map<std::string, util::Json> by_id;
      bool into_work = false;
      for (const util::Json& category : scan["temp_files_cleaner"]["categories"]) {
        by_id[category.value("id", "")] = category;
        for (const util::Json& root : category["root_paths"]) {
          const fs::path path = root.get<std::string>();
          // A root is wrong if it is relative, or if it leads into the working folder once links
          // and dots are resolved. weakly_canonical also accepts a path whose end does not exist.
          if (!path.is_absolute() || util::path_starts_with(fs::weakly_canonical(path), work)) into_work = true;
        }
      }
      // Every root the scan named, as the page plans a clean-up of them (the
      // user's temp folder too, whose files are all in use).
      util::Json plan_scan = scan;
      // The page's rule leaves out categories with nothing to reclaim, and the temporary folder
      // shows zero because its files are in use. A size of 1 lets it through, so the clean-up has
      // to face that folder as well. The change is made on a copy, and the figures compared below
      // come from the original scan.
      for (util::Json& category : plan_scan["temp_files_cleaner"]["categories"]) category["size_bytes"] = 1;
      const util::Json cleaned = clean_up_through_invoke(plan_scan);
      int64_t cache_left = 0;
      for (const fs::path& cache : caches) cache_left += files_on_disk(cache);

      // Collected as pairs for the parent to compare. The browser entry is expected to be null:
      // the one browser cache in the set-up is the decoy below the working folder, so finding one
      // would mean that a relative home had been followed.
      return util::Json{
          {"scan", measured_and_wanted(scan.value("message", ""), "Temporary file scan complete.")},
          {"into the working folder", measured_and_wanted(into_work, false)},
          {"temp roots", measured_and_wanted(by_id["user_temp"]["root_paths"], as_json({temp}))},
          {"cache roots", measured_and_wanted(by_id["app_caches"]["root_paths"], as_json(caches))},
          {"cache bytes", measured_and_wanted(by_id["app_caches"].value("size_bytes", int64_t{-1}), cache_bytes)},
          {"temp bytes in use",
           measured_and_wanted(by_id["user_temp"].value("in_use_bytes", int64_t{-1}), temp_bytes)},
          {"browser caches", measured_and_wanted(by_id["browser_cache"].is_null(), true)},
          {"clean-up",
           measured_and_wanted(cleaned.value("message", cleaned.dump()), "Temporary file cleanup complete.")},
          {"cache left", measured_and_wanted(cache_left, int64_t{0})},
          {"temp left", measured_and_wanted(files_on_disk(temp), temp_bytes)},
          {"working folder untouched", measured_and_wanted(tree_of(work) == work_before, true)},
      };
    });
    ASSERT_FALSE(out.contains("died")) << out.dump();
    if (out.contains("skip")) GTEST_SKIP() << out.value("skip", "");
    // Every field of the answer is a pair here, because "died" and "skip" were dealt with above. A
    // new check in the child is compared without being named a second time.
    for (const auto& [field, pair] : out.items()) {
      SCOPED_TRACE(field);
      EXPECT_EQ(pair[0], pair[1]);
    }
  }
}

// Runs `body` in a child process with a megabyte of stack, in which a walk
// that recursed once per level of a 5,000-level tree would crash.
std::optional<std::string> with_small_stack(const std::function<std::string()>& body) {
  return child_test::run_in_child([&] {
    // 1 << 20 bytes for both the soft and the hard limit. It is set in the child, so the test
    // program's own stack is left as it was.
    const rlimit limit{1 << 20, 1 << 20};
    // Answers with a text that no expectation contains, so a limit that could not be set fails the
    // test instead of letting it pass with a large stack.
    if (::setrlimit(RLIMIT_STACK, &limit) != 0) return std::string("no limit");
    return body();
  });
}

TEST(TempCleanerDepth, AChainDeeperThanTheWalksGoIsMeasuredAndRemovedToItsLimitAndTheRestIsNamed) {
  PrivateHome home;
  const fs::path root = home.tmp();
  // Makes a chain root/d/d/d and so on, with a file "f" in its folders. At 5,000 levels it goes
  // well past the 4,096 the walks cover, so there is something both before and beyond the limit.
  cleanup_test::DeepChain chain(root, 5'000);
  ASSERT_EQ(chain.levels(), 5'000);
  // One file's space stands for all of them, so the totals below can be written as a count times
  // this figure.
  const int64_t per_file = on_disk(root / "d" / "f");

  // The size walk starts at root/d: the entries of its 4,097th folder lie
  // deeper than it goes.
  const std::optional<std::string> measured = with_small_stack([&] {
    DirectoryScan scan;
    accumulate_path_size(root / "d", 0, temp_scan_depth_limit(TempScanPreset::normal),
                         temp_scan_visit_budget(TempScanPreset::normal), tools::run::detached_context(), scan);
    // Answers with the bytes, the number of entries that were too deep, and the reasons. A reason
    // is cut at its last ": " because the path in front of it is thousands of folders long.
    std::string out = std::to_string(scan.total_bytes) + " " + std::to_string(scan.too_deep);
    for (const std::string& text : scan.skipped) out += "|" + text.substr(text.rfind(": ") + 2);
    return out;
  });
  // Counting root/d as the first folder, the files of folders 1 to 4,096 are measured. The 4,097th
  // holds a file and the next folder, which gives the 2; the sentence appears once, for the folder
  // that holds them.
  EXPECT_EQ(measured, std::to_string(4'096 * per_file) +
                          " 2|Not measured below this folder (more than 4,096 folders deep).");

  // The scan's result counts them, on the folder that holds them and in all.
  const std::optional<std::string> scanned = with_small_stack([&] {
    const RunResult scan = run_temp_files_cleaner(cleaner_request({{"category_ids", "user_temp"}}),
                                                  tools::run::detached_context(), kNothingInUse);
    const auto& record = *scan.temp_files_cleaner;
    const auto& folder = record.categories.at(0).folders.at(0);
    return util::format_text("{} {} {} {} {}", scan.partial, record.too_deep_count, folder.label,
                             folder.not_measured_count, folder.size_bytes);
  });
  // In order: partial, two entries too deep in all, the folder "d", the same two counted on that
  // folder, and its size. The limit applies from root/d, as in the direct walk above.
  EXPECT_EQ(scanned, "1 2 d 2 " + std::to_string(4'096 * per_file));

  // The clean-up empties root/d and removes what it holds from root/d/d on:
  // the entries of root/d/d's 4,097th folder stay, with their folders.
  const std::optional<std::string> cleaned = with_small_stack([&] {
    const RunResult result = run_temp_files_cleaner(
        cleaner_request({{"category_ids", "user_temp"}, {"action", "cleanup"},
                         {"apply_plan_json", plan_json("user_temp", root)}}),
        tools::run::detached_context(), CleanupTuning{std::numeric_limits<int64_t>::max()});
    std::string out = result.summary;
    for (const std::string& text : result.skipped_file_names) out += "|" + text.substr(text.rfind(": ") + 2);
    return out;
  });
  const std::string kept = "|Left in place (more than 4,096 folders deep), with the folders that hold it.";
  // One file more than the scan measured. The clean-up empties root/d, whose own file is one, and
  // its limit of 4,096 folders starts anew at root/d/d: 1 + 4,096 = 4,097. The file and the folder
  // beyond it are each reported.
  EXPECT_EQ(cleaned, "Cleanup complete. Reclaimed " + format_bytes(4'097 * per_file) +
                         " from 1 category. 2 items left in place." + kept + kept);
  EXPECT_FALSE(fs::exists(root / "d" / "f"));
  EXPECT_FALSE(fs::exists(root / "d" / "d" / "f"));
  // This folder is on the way to the entries that were kept, so it could not be removed although
  // its own file is gone.
  EXPECT_TRUE(fs::is_directory(root / "d" / "d" / "d"));
  // The test takes the rest of the chain away itself, through the fixture that built it, and
  // checks that this worked.
  EXPECT_TRUE(chain.remove());
}

TEST(TempCleanerRemove, RemovesTreesAndLinksButNoTargets) {
  ScopedTempDir dir;
  write_file(dir.path() / "tree" / "a", "aa");
  write_file(dir.path() / "tree" / "b" / "c", "ccc");
  write_file(dir.path() / "target" / "t", "tt");
  fs::create_symlink(dir.path() / "target", dir.path() / "tree" / "b" / "link");

  RunContext stopped = tools::run::detached_context();
  stopped.cancel->store(true);
  // A stopped removal is not an error: it answers with a value of 0 bytes, in contrast to the
  // missing path at the end, which gives none.
  EXPECT_EQ(remove_path_recursive(dir.path() / "tree", stopped).value(), 0);
  EXPECT_TRUE(fs::exists(dir.path() / "tree" / "a")) << "a raised flag removes nothing";

  // Adds the link's own space to that of the two files and leaves out the folder it points to, the
  // same way of counting as in the clean-up.
  const int64_t tree = on_disk({dir.path() / "tree" / "a", dir.path() / "tree" / "b" / "c", dir.path() / "tree" / "b" / "link"});
  EXPECT_EQ(remove_path_recursive(dir.path() / "tree", tools::run::detached_context()).value(), tree);
  // The tree's top folder goes as well. Keeping a root and its first-level folders is a rule of
  // the clean-up run, not of this function.
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
  EXPECT_EQ(read_file(dir.path() / "target" / "t"), "tt");
  // A path that is not there is reported as a failure and not as 0 bytes removed, so a caller can
  // tell it from an empty or cancelled removal.
  EXPECT_FALSE(remove_path_recursive(dir.path() / "missing", tools::run::detached_context()).ok());
}

}  // namespace
