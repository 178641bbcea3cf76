/*
 * Builds real folder trees in temporary folders and checks which files a walk with a given profile
 * finds in them, in what order, and what it reports as left out. Small helpers turn an answer into
 * plain text or relative names, so that order and content are compared in one step. Cases that
 * could kill the process, or that need fewer rights or threads, run the walk in a child process
 * and send back a string, which the parent compares. Where several threads are used, the
 * one-thread answer is the measure for the others.
 */
#include "tools/runtime/inputs/input_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_support.h"
#include "tools/runtime/inputs/scan_tool_input.h"
#include "tools/runtime/run/run.h"
#include "tools/runtime/batch/run_dispatch.h"
#include "tools/walk_fixtures.h"
#include "util/path_text.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using test_support::write_file;
using tools::input_discovery::discover_under_directory;
using tools::input_discovery::DiscoveryAnswer;
using tools::input_discovery::DiscoveryLimits;
using tools::input_discovery::DiscoveryProfile;
using tools::input_discovery::DiscoveryResult;

// Unwraps an answer for tests that expect success. A failure is recorded without stopping the
// test, and an empty result stands in so the comparisons after it still run. The returned
// reference points into the answer, so a caller that passes a temporary must copy the result or
// finish using it in the same expression.
const DiscoveryResult& found(const DiscoveryAnswer& answer) {
  if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer))
    ADD_FAILURE() << "discovery failed: " << failure->message;
  // Static, because the function returns a reference that has to outlive the call.
  static const DiscoveryResult empty;
  auto* result = std::get_if<DiscoveryResult>(&answer);
  return result ? *result : empty;
}

// Keeps the order of the result, so comparing with a literal list checks sorting as well as
// content. The step is purely lexical: a file reached through a link keeps the link's name, as in
// "linked-folder/far.mp4".
std::vector<std::string> relative_names(const DiscoveryResult& result, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : result.paths) out.push_back(p.lexically_relative(root).string());
  return out;
}

// Tests pass paths whose parent folders do not exist yet and rely on write_file to make them. The
// files stay empty, since discovery is tested on names and file types here.
void touch(const fs::path& path) { write_file(path, ""); }

// Works on path strings alone; nothing is created on disk. Several rows come in pairs that pin a
// border between profiles, such as "old.flv", which matches video but not audio_or_video.
TEST(ProfileMatch, ExtensionRules) {
  struct Row {
    const char* path;
    DiscoveryProfile profile;
    bool matches;
    const char* why;
  } rows[] = {
      {"Clip.MP4", DiscoveryProfile::video, true, "upper case is folded"},
      {"dir/clip.mp4", DiscoveryProfile::video, true, "only the name counts"},
      {"clip.mp4.part", DiscoveryProfile::video, false, "only the last extension counts"},
      {".mp4", DiscoveryProfile::video, false, "a name that starts with its only dot has no extension"},
      {"clip.", DiscoveryProfile::video, false, "an empty extension never matches"},
      {"clip", DiscoveryProfile::video, false, "no dot, no extension"},
      {"clip.mp4/", DiscoveryProfile::video, true, "a trailing separator does not hide the name"},
      {"scan.tif", DiscoveryProfile::pdf_or_image, false, "tif is not tiff"},
      {"scan.TIFF", DiscoveryProfile::pdf_or_image, true, "tiff is a picture"},
      {"anim.gif", DiscoveryProfile::pdf_or_image, false, "gif is in no profile"},
      {"anim.gif", DiscoveryProfile::visuals, false, "gif is in no profile"},
      {"old.flv", DiscoveryProfile::audio_or_video, false, "no flv for audio or video"},
      {"dvd.vob", DiscoveryProfile::audio_or_video, false, "no vob for audio or video"},
      {"old.flv", DiscoveryProfile::video, true, "flv is a video"},
      {"dvd.vob", DiscoveryProfile::video, true, "vob is a video"},
      {"song.AIFF", DiscoveryProfile::audio, true, "aiff is audio"},
      {"song.opus", DiscoveryProfile::audio_or_video, true, "audio is in audio or video"},
      {"song.mp3", DiscoveryProfile::video, false, "audio is not video"},
      {"photo.webp", DiscoveryProfile::visuals, true, "pictures are visuals"},
      {"photo.tiff", DiscoveryProfile::visuals, false, "tiff is not among the visuals"},
      {"doc.pdf", DiscoveryProfile::pdf, true, "pdf"},
      {"doc.pdf", DiscoveryProfile::visuals, false, "pdf is not a visual"},
      {"doc.p\xc3\xa4" "f", DiscoveryProfile::pdf, false, "non-ASCII letters are not folded"},
      {"doc.\xff", DiscoveryProfile::pdf, false, "ill-formed extension"},
      {"\xff\xfe.pdf", DiscoveryProfile::pdf, true, "an ill-formed stem does not matter"},
      {"/", DiscoveryProfile::pdf, false, "no file name"},
      {"notes", DiscoveryProfile::any_file, true, "any file: no extension needed"},
      {".hidden", DiscoveryProfile::any_file, true, "any file: a dot name too"},
      {"/", DiscoveryProfile::any_file, false, "any file still needs a name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The path is added to the message because the trace gives only the reason, and two rows share
    // the same one.
    EXPECT_EQ(tools::input_discovery::path_matches_profile(row.path, row.profile), row.matches) << row.path;
  }
}

// Pins the table from tool id to profile. An id without a profile gives nullopt, as do the empty
// id and "PDF_COMPRESS", which shows that ids are compared with their case.
TEST(ProfileForTool, EveryToolId) {
  using P = DiscoveryProfile;
  struct Row {
    const char* tool;
    std::optional<P> profile;
  } rows[] = {
      {"pdf_compress", P::pdf},         {"pdf_split", P::pdf},          {"pdf_password", P::pdf},
      {"pdf_merge", P::pdf_or_image},   {"video_convert", P::video},    {"video_edit", P::video},
      {"video_merge", P::video},        {"audio_edit", P::audio},       {"video_from_audio", P::audio},
      {"audio_convert", P::audio_or_video}, {"media_download", std::nullopt}, {"duplicate_file_finder", std::nullopt},
      {"temp_files_cleaner", std::nullopt}, {"cleanup_disk", std::nullopt}, {"PDF_COMPRESS", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tool);
    EXPECT_EQ(tools::input_discovery::discovery_profile_for_tool(row.tool), row.profile);
  }
}

// Covers selection and order in one tree. "a/.pdf" must be missing from the result because a name
// that starts with its only dot has no extension, while "a/z/deep.PDF" is kept because case is
// folded.
TEST(Discovery, FindsMatchingFilesInNestedFoldersSorted) {
  ScopedTempDir temp;
  for (const char* name : {"b.pdf", "a-b.pdf", "a/b.pdf", "a/z/deep.PDF", "A.pdf", "a b.pdf", "notes.txt",
                           "a/.pdf", "c/\xff.pdf", "c/\x01.pdf"})
    touch(temp.path() / name);
  // A folder without entries must neither add a path nor disturb the walk.
  fs::create_directory(temp.path() / "empty");

  // Among the names in the root, "a b.pdf" comes before "a-b.pdf" because a space is 0x20 and a
  // hyphen 0x2d. In folder c the byte 0x01 comes before 0xff, so bytes are ordered as unsigned
  // values and an ill-formed name is still kept.
  auto result = found(discover_under_directory(temp.path(), DiscoveryProfile::pdf, {}));
  // Component order: the folder "a" sorts before the name "a b.pdf" and "a-b.pdf".
  EXPECT_EQ(relative_names(result, temp.path()),
            (std::vector<std::string>{"A.pdf", "a/b.pdf", "a/z/deep.PDF", "a b.pdf", "a-b.pdf", "b.pdf",
                                      "c/\x01.pdf", "c/\xff.pdf"}));
  // Ties the literal order above to util::path_less, the comparison the larger tests use where
  // writing out a list is not practical.
  EXPECT_TRUE(std::is_sorted(result.paths.begin(), result.paths.end(), util::path_less));
  EXPECT_FALSE(result.matched_cap_hit);
  EXPECT_FALSE(result.walk_budget_hit);
}

/// Makes `levels` folders named "a", one inside the other, below `root`,
/// through descriptors (a path that long is no path the system takes), with
/// an empty file `name` placed at each level `files` names (1: in root/a).
void make_chain(const fs::path& root, std::size_t levels, const std::map<std::size_t, std::string>& files) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed ASSERT in this helper returns from the helper alone; the calling test goes on and
  // then fails on its own checks.
  ASSERT_GE(fd, 0);
  for (std::size_t level = 1; level <= levels; ++level) {
    // The name is resolved against the open parent, so the system is handed a single letter
    // however deep the chain already is.
    ASSERT_EQ(::mkdirat(fd, "a", 0700), 0) << level;
    // The child is opened before the parent is closed, since it can only be reached through it. At
    // most two folder descriptors are open at once, so the depth is not bounded by the limit on
    // open files.
    const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
    // Levels count from 1, and fd already stands for the folder just made, so a file listed under
    // level 1 lands in root/a.
    if (auto file = files.find(level); file != files.end()) {
      // O_EXCL makes the call fail if the name is already there, so the file is sure to be a new
      // one.
      const int made = ::openat(fd, file->second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(made, 0);
      ::close(made);
    }
  }
  ::close(fd);
}

using walk_fixtures::remove_deep_tree;

/// The path below the root of a file in the folder `level` levels down the chain.
std::string in_chain(std::size_t level, const std::string& name) {
  // For example, level 2 and "x.pdf" give "a/a/x.pdf", the same spelling relative_names produces
  // for that file.
  std::string path;
  for (std::size_t i = 0; i < level; ++i) path += "a/";
  return path + name;
}

// Pins the depth limit from both sides: a file in the folder at level limit - 1 is found, one in
// the folder at level limit is not. The chain goes far beyond the limit so that a walk using stack
// for each level would show itself.
TEST(Discovery, AFolderTwelveThousandLevelsDeepIsWalkedDownToTheDepthLimit) {
  ScopedTempDir temp;
  const fs::path root = temp.path() / "deep";
  fs::create_directory(root);
  const std::size_t limit = tools::input_discovery::kMaxDepth;
  make_chain(root, 12'000, {{100, "level-100.pdf"}, {limit - 1, "last-kept.pdf"}, {limit, "too-deep.pdf"},
                            {12'000, "bottom.pdf"}});
  // A second sub-folder of the root gives the four-thread row more than one folder to share out,
  // and shows that the deep one does not keep its neighbour from being walked.
  touch(root / "b" / "near.pdf");
  // The deepest file comes first: at level 100 the folder "a" sorts before "level-100.pdf", and in
  // the root "a" sorts before "b".
  const std::vector<std::string> expected = {in_chain(limit - 1, "last-kept.pdf"), in_chain(100, "level-100.pdf"),
                                             "b/near.pdf"};
  struct Row {
    unsigned threads;
    const char* why;
  } rows[] = {{1, "one thread"}, {4, "the root's sub-folders side by side"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // In a child: a walk that spends stack per level ends it with SIGSEGV.
    const auto answer = child_test::run_in_child([&] {
      const auto walked = discover_under_directory(root, DiscoveryProfile::pdf, {}, row.threads);
      const auto* result = std::get_if<DiscoveryResult>(&walked);
      if (!result) return std::string("failed: ") + std::get<folder_access::FolderFailure>(walked).message;
      // The answer leaves the child as text, with the number of folders too deep on the first line
      // and one path on each line after it.
      std::string text = std::to_string(result->too_deep_folders);
      for (const std::string& name : relative_names(*result, root)) text += "\n" + name;
      return text;
    });
    ASSERT_TRUE(answer.has_value()) << "the walk ended its process";
    // The count is 1 although thousands of folders lie below the limit: the walk counts the folder
    // it declines to open and cannot know what is inside.
    std::string text = std::to_string(1);
    for (const std::string& name : expected) text += "\n" + name;
    EXPECT_EQ(*answer, text) << "one folder is left unopened; everything above it is found, in path order";
  }
  // The chain is removed by the helper for deep trees while temp still exists, and the check after
  // it makes sure nothing of it remains.
  remove_deep_tree(root);
  EXPECT_FALSE(fs::exists(root));
}

// Checks the same limit one layer up, through running a tool and through scanning a tool's input,
// so that neither path brings back a walk that dies on depth.
TEST(Discovery, ToolsGivenAFolderTwelveThousandLevelsDeepPlanWhatLiesAboveTheLimit) {
  test_support::TempSupportRoot support;
  ScopedTempDir temp;
  const fs::path root = temp.path() / "deep";
  fs::create_directory(root);
  // The three upper files are of different kinds, so each tool's count shows its profile at work:
  // audio_convert takes the clip and the song and says 2, the others say 1. If "lost.pdf" were
  // reached, the PDF count would be 2.
  make_chain(root, 12'000, {{100, "clip.mp4"}, {101, "song.mp3"}, {102, "doc.pdf"}, {11'000, "lost.pdf"}});
  struct Row {
    const char* tool;
    std::map<std::string, std::string> options;
    std::string summary;
  } rows[] = {
      {"pdf_password", {{"mode", "protect"}}, "Lock 1 PDF input(s)."},
      {"video_convert", {}, "Convert 1 video input(s) to MP4 with preset mp4_balanced."},
      {"audio_convert", {}, "Convert 2 audio file(s) to MP3 with preset music_mp3."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    const auto answer = child_test::run_in_child([&] {
      tools::run::RunRequest request;
      request.tool_id = row.tool;
      request.inputs = {root};
      request.password = "pw-1";
      request.options = row.options;
      // A dry run, so the summary speaks of what would be done with the inputs found.
      return tools::run::execute_run(request, tools::run::detached_context(/*dry_run=*/true)).summary;
    });
    ASSERT_TRUE(answer.has_value()) << "planning ended its process";
    EXPECT_EQ(*answer, row.summary);
  }
  const auto scanned = child_test::run_in_child([&] {
    const auto result =
        tools::scan_tool_input::scan_tool_input_impl("pdf_compress", root.string(), "filename_asc", {}, std::nullopt);
    // The error text, if there is one, is put before the count. The expected "1" therefore means
    // no error and one accepted file, and a failure prints its own message.
    return result.error.value_or("") + std::to_string(result.accepted_paths.size());
  });
  ASSERT_TRUE(scanned.has_value()) << "scanning the tool's input ended its process";
  EXPECT_EQ(*scanned, "1");
  remove_deep_tree(root);
}

TEST(Discovery, PipesAreNeverInputsWhateverTheirNames) {
  // A helper given a pipe would wait for ever on it.
  ScopedTempDir temp;
  touch(temp.path() / "real.pdf");
  touch(temp.path() / "real.mp4");
  ASSERT_EQ(::mkfifo((temp.path() / "pipe.pdf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((temp.path() / "pipe.mp4").c_str(), 0600), 0);
  // Links are followed for videos, so the file type has to be judged on the target: the link
  // itself is not a pipe, but opening it would reach one.
  fs::create_symlink(temp.path() / "pipe.mp4", temp.path() / "to-pipe.mp4");
  const struct {
    DiscoveryProfile profile;
    std::vector<std::string> expected;
    const char* why;
  } rows[] = {
      {DiscoveryProfile::pdf, {"real.pdf"}, "a pipe named like a PDF"},
      {DiscoveryProfile::video, {"real.mp4"}, "a pipe named like a video, and a followed link to it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(relative_names(found(discover_under_directory(temp.path(), row.profile, {})), temp.path()), row.expected);
  }
}

TEST(Discovery, RootWithTrailingSeparatorGivesCleanPaths) {
  ScopedTempDir temp;
  touch(temp.path() / "x.pdf");
  auto result = found(discover_under_directory(temp.path().string() + "/", DiscoveryProfile::pdf, {}));
  // Stops the test here if nothing was found, because the next line reads the first element.
  ASSERT_EQ(result.paths.size(), 1u);
  EXPECT_EQ(result.paths[0], temp.path() / "x.pdf");
}

// The cap counts as hit only when a match beyond it turns up: 2,500 files fill it without a hit,
// while 3,000 leave 500 over.
TEST(Discovery, MatchedCapKeepsAtMostTheCap) {
  struct Row {
    int files;
    std::size_t expected;
    bool cap_hit;
    const char* why;
  } rows[] = {
      {3000, 2500, true, "more matches than the cap"},
      {2500, 2500, false, "exactly the cap is not a hit"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedTempDir temp;
    // The temporary stream creates an empty file and closes it at the end of the statement.
    for (int i = 0; i < row.files; ++i) std::ofstream(temp.path() / ("f" + std::to_string(i) + ".pdf"));
    // One entry that does not match. In the row with exactly 2,500 PDFs it shows that a further
    // entry of another kind does not count as going over the cap.
    touch(temp.path() / "skip.txt");
    auto result = found(discover_under_directory(temp.path(), DiscoveryProfile::pdf,
                                                 {tools::input_discovery::kMatchedCap, tools::input_discovery::kWalkBudget}));
    EXPECT_EQ(result.paths.size(), row.expected);
    EXPECT_EQ(result.matched_cap_hit, row.cap_hit);
    EXPECT_FALSE(result.walk_budget_hit);
    EXPECT_TRUE(std::is_sorted(result.paths.begin(), result.paths.end(), util::path_less));
    // A set drops repeats, so equal sizes prove that no path was listed twice.
    std::set<fs::path> unique(result.paths.begin(), result.paths.end());
    EXPECT_EQ(unique.size(), result.paths.size());
  }
}

// The limits are given as cap first and walk budget second. With {10, 1} the folder "sub" uses the
// whole budget and the PDF inside it is the entry too many; with {10, 2} both fit and nothing is
// left to trip the limit.
TEST(Discovery, WalkBudgetCountsEveryEntry) {
  // Two entries in all: a folder and the file inside it.
  ScopedTempDir temp;
  touch(temp.path() / "sub" / "in.pdf");
  struct Row {
    DiscoveryLimits limits;
    std::size_t paths;
    bool cap_hit;
    bool budget_hit;
    const char* why;
  } rows[] = {
      {{10, 2}, 1, false, false, "a budget of exactly the entry count is not a hit"},
      {{10, 1}, 0, false, true, "the folder itself counts as an entry"},
      {{10, 0}, 0, false, true, "no budget at all stops at the first entry"},
      {{0, 10}, 0, true, false, "a cap of 0 is hit by the first match"},
      {{1, 10}, 1, false, false, "a cap of 1 with one match"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = found(discover_under_directory(temp.path(), DiscoveryProfile::pdf, row.limits));
    EXPECT_EQ(result.paths.size(), row.paths);
    EXPECT_EQ(result.matched_cap_hit, row.cap_hit);
    EXPECT_EQ(result.walk_budget_hit, row.budget_hit);
  }
}

// A root that cannot be opened fails the whole call, with the system's reason in brackets at the
// end of the message. The flag for denied permission stays false for a file given as the root.
TEST(Discovery, RootThatIsAFileFailsWithTheSystemText) {
  ScopedTempDir temp;
  touch(temp.path() / "one.pdf");
  auto answer = discover_under_directory(temp.path() / "one.pdf", DiscoveryProfile::pdf, {});
  auto* failure = std::get_if<folder_access::FolderFailure>(&answer);
  // Fatal, because the pointer is read straight after.
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message,
            "We could not read that folder. Check that you can open it in your file browser, then try again. (Not a "
            "directory)");
  EXPECT_FALSE(failure->permission_denied);

  auto missing = discover_under_directory(temp.path() / "gone", DiscoveryProfile::pdf, {});
  ASSERT_TRUE(std::holds_alternative<folder_access::FolderFailure>(missing));
  EXPECT_EQ(std::get<folder_access::FolderFailure>(missing).message,
            "We could not read that folder. Check that you can open it in your file browser, then try again. (No "
            "such file or directory)");
}

// A folder closed to the user fails the call when it is the root, but is passed over when it lies
// below it. The walk runs as a user without rights to the closed folders.
TEST(Discovery, DeniedRootFailsAndDeniedSubfolderIsSkipped) {
  ScopedTempDir temp;
  // The unprivileged child has to get through the temporary folder to reach either tree, so rights
  // are added for everyone.
  fs::permissions(temp.path(), fs::perms::all, fs::perm_options::add);
  const fs::path locked_root = temp.path() / "locked-root";
  touch(locked_root / "a.pdf");
  const fs::path tree = temp.path() / "tree";
  touch(tree / "open.pdf");
  touch(tree / "locked" / "hidden.pdf");
  touch(tree / "zz" / "later.pdf");
  fs::permissions(tree, fs::perms::all, fs::perm_options::add);
  // The folder "zz" sorts after "locked", so finding "later.pdf" shows that the walk goes on past
  // the closed folder.
  fs::permissions(tree / "zz", fs::perms::all, fs::perm_options::add);
  // Without an option the mode is replaced, not added to, which leaves access to the owner alone.
  fs::permissions(locked_root, fs::perms::owner_all);
  fs::permissions(tree / "locked", fs::perms::owner_all);

  auto run = child_test::run_unprivileged([&] {
    std::string out;
    auto root_answer = discover_under_directory(locked_root, DiscoveryProfile::pdf, {});
    // The mark after the message carries the permission_denied flag through the text, as "|denied"
    // or "|-".
    if (auto* f = std::get_if<folder_access::FolderFailure>(&root_answer))
      out += f->message + (f->permission_denied ? "|denied" : "|-");
    out += "\n";
    auto tree_answer = discover_under_directory(tree, DiscoveryProfile::pdf, {});
    if (auto* r = std::get_if<DiscoveryResult>(&tree_answer))
      for (const auto& p : r->paths) out += p.lexically_relative(tree).string() + ",";
    return out;
  });
  // Must come before the output is compared: with full rights nothing would be denied, and the
  // expected text would not apply.
  if (!run.dropped) GTEST_SKIP() << "cannot give up privileges here";
  EXPECT_EQ(run.output, "Could not read '" + locked_root.string() +
                            "' because this user account does not have permission to open that folder.|denied\n"
                            "open.pdf,zz/later.pdf,");
}

TEST(Discovery, WhatTheWalkCannotTakeIsCountedAndNamed) {
  // Root reads every folder: the walk runs without that power, as a user
  // meets another account's folder.
  ScopedTempDir temp;
  const fs::path root = temp.path() / "Docs";
  touch(root / "top.pdf");
  // 4,500 levels go past the depth limit, so the chain adds one folder to the too-deep count and
  // its file is lost.
  ASSERT_TRUE(walk_fixtures::write_at_depth(root / "deep", 4'500, "lost.pdf", "x"));
  touch(root / "locked" / "hidden.pdf");
  touch(root / "open" / "shut" / "inner.pdf");
  touch(root / "open" / "kept.pdf");
  // No rights at all, not even for the owner, because the child may still own these folders once
  // it has lost the power to override modes.
  fs::permissions(root / "locked", fs::perms::none);
  fs::permissions(root / "open" / "shut", fs::perms::none);
  const fs::path many = temp.path() / "Many";
  // Three more than the twenty folders a result names, so the remainder has to appear as a count.
  // Adding 100 keeps the numbers at three digits, so text order and number order agree.
  for (int i = 0; i < 23; ++i) {
    touch(many / ("f" + std::to_string(100 + i)) / "x.pdf");
    fs::permissions(many / ("f" + std::to_string(100 + i)), fs::perms::none);
  }
  touch(many / "seen.pdf");

  // Counts, the named folders and the notes a result lists, as one text.
  const auto told = [](const fs::path& folder, unsigned threads) {
    const DiscoveryAnswer answer = discover_under_directory(folder, DiscoveryProfile::pdf, {}, threads);
    if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer)) return "failed: " + failure->message;
    const auto& result = std::get<DiscoveryResult>(answer);
    std::string out = "paths";
    for (const std::string& name : relative_names(result, folder)) out += " " + name;
    out += "\ntoo deep " + std::to_string(result.too_deep_folders) + ", unreadable " +
           std::to_string(result.unreadable_count) + ", named " + std::to_string(result.unreadable_folders.size());
    // Up to two names are written out; a longer list is only checked for its order, to keep the
    // expected text short.
    if (result.unreadable_folders.size() <= 2) {
      for (const fs::path& below : result.unreadable_folders) out += " " + below.string();
    } else if (!std::is_sorted(result.unreadable_folders.begin(), result.unreadable_folders.end(), util::path_less)) {
      out += " unsorted";
    }
    for (const auto& note : tools::input_discovery::left_out_notes(folder, result)) {
      // Drops the notes for single folders when there are many. The note for the remainder stays,
      // since it says "the files in them" where the single ones say "the files in it".
      if (note.reason.find("could not be read, so the files in it") != std::string::npos && result.unreadable_count > 2)
        continue;  // one of the twenty named ones
      out += "\n" + note.name + ": " + note.reason;
    }
    return out;
  };
  const auto run = walk_fixtures::run_without_override([&] {
    std::string out;
    for (unsigned threads : {1u, 4u}) out += told(root, threads) + "\n--\n" + told(many, threads) + "\n==\n";
    return out;
  });
  // Done in the parent after the child has finished, and before the skip below can leave the test,
  // so the deep chain is removed on either way out.
  walk_fixtures::remove_deep_tree(root / "deep");
  if (!run.dropped) GTEST_SKIP() << "cannot give up root's power to read every folder here";
  const std::string one =
      "paths open/kept.pdf top.pdf\n"
      "too deep 1, unreadable 2, named 2 locked open/shut\n"
      "Docs: Files more than 4,096 folders down were left out: a folder at that depth was not opened.\n"
      "Docs/locked: This folder could not be read, so the files in it were left out.\n"
      "Docs/open/shut: This folder could not be read, so the files in it were left out.\n--\n"
      "paths seen.pdf\n"
      "too deep 0, unreadable 23, named 20\n"
      "Many: 3 more folders in it could not be read, so the files in them were left out.\n==\n";
  // The child goes through both folders with one thread and then with four, so the same block of
  // text must appear twice.
  EXPECT_EQ(run.output, one + one) << "one thread and four see the same";
}

// Everything an answer says, as one text.
std::string answer_text(const DiscoveryAnswer& answer, const fs::path& root) {
  if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer)) return "failed: " + failure->message;
  const auto& result = std::get<DiscoveryResult>(answer);
  // The marks for limits come first, "cap " before "budget ", so a caller can tell a cut-off
  // answer by how the text starts.
  std::string out = std::string(result.matched_cap_hit ? "cap " : "") + (result.walk_budget_hit ? "budget " : "");
  for (const auto& path : result.paths) out += path.lexically_relative(root).string() + ",";
  return out;
}

// Asks for four threads under limits too low to grant them. The walk must still end, and must give
// the same answer as one thread does.
TEST(Discovery, SideBySideWalksFinishWithTheThreadsAProcessLimitLeaves) {
  ScopedTempDir temp;
  const fs::path root = temp.path() / "root";
  // Folder f holds 3 + f clips, so the folders take different amounts of work. The last one,
  // folder7, has ten clips, numbered 0 to 9.
  for (int f = 0; f < 8; ++f) {
    for (int i = 0; i < 3 + f; ++i) touch(root / ("folder" + std::to_string(f)) / "deep" / ("clip" + std::to_string(i) + ".mp4"));
    touch(root / ("between" + std::to_string(f) + ".mp4"));
  }
  // Lets other accounts list and enter the temporary folder, so the tree can be reached from a
  // child that runs as another user.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string expected = answer_text(discover_under_directory(root, DiscoveryProfile::video, {}, 1), root);
  // Guards the reference answer: if it were empty or a failure, an equal answer under the limit
  // would prove nothing.
  ASSERT_NE(expected.find("folder7/deep/clip9.mp4"), std::string::npos) << expected;
  for (rlim_t extra : {0u, 1u, 2u}) {
    SCOPED_TRACE(extra);
    const auto answer = child_test::run_with_thread_limit(
        extra, [&] { return answer_text(discover_under_directory(root, DiscoveryProfile::video, {}, 4), root); });
    ASSERT_TRUE(answer.has_value()) << "the walk did not finish";
    // The helper answers with this marker when it could not set a limit, so it has to be tested
    // before the answer is taken for a list of paths.
    if (*answer == child_test::kNoThreadLimit) GTEST_SKIP() << "a thread limit needs root here";
    EXPECT_EQ(*answer, expected);
  }
}

TEST(Discovery, SubFoldersWalkedSideBySideFindWhatOneThreadFinds) {
  // Sub-folders of different sizes and depths, files in the root between
  // them, links to folders and a link cycle, and (unprivileged) a denied
  // sub-folder; every budget and every cap up to past the tree's own counts,
  // so each limit runs out inside each sub-folder's walk in turn.
  ScopedTempDir temp;
  const fs::path root = temp.path() / "root";
  const fs::path outside = temp.path() / "outside";
  for (int i = 0; i < 6; ++i) touch(outside / ("far" + std::to_string(i) + ".mp4"));
  for (int f = 0; f < 9; ++f) {
    const fs::path folder = root / ("folder" + std::to_string(f));
    // Each third file, starting with clip0, is a text file. It uses up budget but not cap, so the
    // two limits run out at different places.
    for (int i = 0; i < 2 + 3 * f; ++i) touch(folder / ("clip" + std::to_string(i) + (i % 3 ? ".mp4" : ".txt")));
    fs::path deep = folder;
    // Folders get 0, 1 or 2 nested levels by f % 3, so folder2 holds level0/level1. Over nine
    // folders that makes nine "doc.pdf" files.
    for (int level = 0; level < f % 3; ++level) {
      deep /= "level" + std::to_string(level);
      touch(deep / "inner.MOV");
      touch(deep / "doc.pdf");
    }
    touch(root / ("between" + std::to_string(f) + ".mp4"));
  }
  fs::create_directory_symlink(outside, root / "folder4" / "linked");
  fs::create_directory_symlink(outside, root / "linked-top");
  fs::create_directory_symlink(root, root / "folder2" / "loop");
  touch(root / "locked" / "hidden.mp4");
  // The iterator does not enter linked folders by default, so the loop in folder2 cannot trap it.
  // Links are passed over because setting permissions would act on their targets.
  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
    if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  }
  // The iterator yields what is inside the folder and not the folder itself, so that one is opened
  // up separately.
  fs::permissions(temp.path(), fs::perms::all, fs::perm_options::add);
  // Has to follow the loop above, which would otherwise open this folder to everyone again.
  fs::permissions(root / "locked", fs::perms::owner_all);

  const auto run = child_test::run_unprivileged([&] {
    std::string out;
    int limited = 0;
    for (DiscoveryProfile profile : {DiscoveryProfile::video, DiscoveryProfile::pdf}) {
      std::vector<DiscoveryLimits> limits;
      // Each list moves one limit in steps of two and keeps the other at 1,000, beyond what this
      // tree holds, so that only the moving one can run out.
      for (std::size_t budget = 0; budget <= 130; budget += 2) limits.push_back({1000, budget});
      // With nine PDFs in the tree, a cap of 8 is hit and a cap of 10 is not.
      for (std::size_t cap = 0; cap <= 80; cap += 2) limits.push_back({cap, 1000});
      for (const DiscoveryLimits& limit : limits) {
        const std::string alone = answer_text(discover_under_directory(root, profile, limit, 1), root);
        if (alone.rfind("cap ", 0) == 0 || alone.rfind("budget ", 0) == 0) ++limited;
        // Three threads for ten sub-folders: each takes several in turn.
        const std::string beside = answer_text(discover_under_directory(root, profile, limit, 3), root);
        // Differences are gathered as text because the verdict is reached in the parent. A clean
        // run adds nothing here.
        if (beside != alone) {
          out += "cap " + std::to_string(limit.matched_cap) + " budget " + std::to_string(limit.walk_budget) +
                 ", three threads:\n" + beside + "\none thread:\n" + alone + "\n";
        }
      }
    }
    const DiscoveryAnswer full_answer = discover_under_directory(root, DiscoveryProfile::video, {}, 8);
    const auto& full_paths = std::get<DiscoveryResult>(full_answer).paths;
    if (!std::is_sorted(full_paths.begin(), full_paths.end(), util::path_less)) out += "not in path order\n";
    const std::string full = answer_text(full_answer, root);
    // Equal answers could be equally wrong, so one full walk is checked for content: a file behind
    // a link and a nested upper-case name must be there, and the file in the closed folder must
    // not.
    if (full.find("linked-top/far0.mp4") == std::string::npos || full.find("hidden") != std::string::npos ||
        full.find("folder2/level0/level1/inner.MOV") == std::string::npos) {
      out += "not the tree's videos: " + full + "\n";
    }
    // The number of limited walks goes after any complaints, so output made up of digits alone
    // means there were none.
    return out + std::to_string(limited);
  });
  if (!run.dropped) GTEST_SKIP() << "cannot give up privileges here";
  ASSERT_TRUE(std::all_of(run.output.begin(), run.output.end(), ::isdigit)) << run.output;
  // Each profile is tried with 66 budgets and 41 caps, 214 walks in all with one thread. Requiring
  // more than 120 limited ones makes sure the comparison really covered cut-off walks.
  EXPECT_GT(std::stoi(run.output), 120) << "the limits ran out at many places";
}

TEST(Discovery, ManyFoundPathsAreOrderedOnThreadsAsOnOne) {
  // Enough kept paths that ordering and building them is shared out too.
  ScopedTempDir temp;
  for (int f = 0; f < 12; ++f) {
    // Since 7 and 12 share no factor, f * 7 % 12 gives each number from 0 to 11 once, out of order
    // (0, 7, 2, 9 and so on). Odd values of f put their files one level deeper.
    const fs::path folder = temp.path() / ("f" + std::to_string(f * 7 % 12)) / (f % 2 ? "deep" : "");
    fs::create_directories(folder);
    // The same trick with 31 and 700: each name is made exactly once, but not in sorted order.
    for (int i = 0; i < 700; ++i) std::ofstream(folder / ("c" + std::to_string(i * 31 % 700) + ".mp4"));
  }
  // These names share their beginnings with the folders: "f1.mp4" has to be placed next to what
  // lies in "f1", so files of the root and of sub-folders must be merged into one order.
  for (int i = 0; i < 50; ++i) std::ofstream(temp.path() / ("f" + std::to_string(i) + ".mp4"));
  // Both limits are set far above the 8,450 files, which are more than the usual cap would let
  // through.
  const auto alone = found(discover_under_directory(temp.path(), DiscoveryProfile::video, {100000, 100000}, 1));
  const auto beside = found(discover_under_directory(temp.path(), DiscoveryProfile::video, {100000, 100000}, 8));
  ASSERT_EQ(alone.paths.size(), 12u * 700 + 50);
  EXPECT_TRUE(std::is_sorted(alone.paths.begin(), alone.paths.end(), util::path_less));
  EXPECT_EQ(beside.paths, alone.paths);
}

// Shared tree for the link tests: a root with files of its own, and links that lead to a folder
// outside, to files outside, to nothing and back to the root.
class DiscoveryLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() / "root";
    outside_ = temp_.path() / "outside";
    touch(root_ / "own.mp4");
    touch(root_ / "own.pdf");
    touch(outside_ / "far.mp4");
    touch(outside_ / "far.pdf");
    fs::create_directory_symlink(outside_, root_ / "linked-folder");
    fs::create_symlink(outside_ / "far.mp4", root_ / "linked-file.mp4");
    fs::create_symlink(outside_ / "far.pdf", root_ / "linked-file.pdf");
    // The target is not there, so its type cannot be looked up and only the link's name can
    // decide.
    fs::create_symlink(temp_.path() / "nowhere", root_ / "dangling.mp4");
    fs::create_directory_symlink(root_, root_ / "loop");
  }
  ScopedTempDir temp_;
  // Plain paths below temp_, which owns the folders and removes them.
  fs::path root_;
  fs::path outside_;
};

// The same tree gives different answers by profile. For PDFs even "linked-file.pdf", whose target
// exists and matches, is left out, so links are refused as such and not for their names.
TEST_F(DiscoveryLinks, FollowedOnlyForMediaProfiles) {
  struct Row {
    DiscoveryProfile profile;
    std::vector<std::string> expected;
    const char* why;
  } rows[] = {
      {DiscoveryProfile::video,
       {"dangling.mp4", "linked-file.mp4", "linked-folder/far.mp4", "own.mp4"},
       "links to folders and files are followed; a dangling link is judged by its name; the loop adds nothing"},
      {DiscoveryProfile::visuals,
       {"dangling.mp4", "linked-file.mp4", "linked-folder/far.mp4", "own.mp4"},
       "visuals is a media profile"},
      {DiscoveryProfile::pdf, {"own.pdf"}, "no link is followed for PDFs"},
      {DiscoveryProfile::pdf_or_image, {"own.pdf"}, "no link is followed for PDFs or pictures"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto result = found(discover_under_directory(root_, row.profile, {}));
    EXPECT_EQ(relative_names(result, root_), row.expected);
    // Shows that the loop was recognised as a folder already being walked, and that the walk did
    // not merely end when its budget was used up.
    EXPECT_FALSE(result.walk_budget_hit);
  }
}

TEST_F(DiscoveryLinks, LinkCycleDeeperDownIsNotEnteredAgain) {
  // sub/back leads to the root, sub/self to sub itself: both are folders the
  // walk is already inside.
  touch(root_ / "sub" / "inner.mp4");
  fs::create_directory_symlink(root_, root_ / "sub" / "back");
  fs::create_directory_symlink(root_ / "sub", root_ / "sub" / "self");
  // Each own file appears once, and no path begins with "sub/back" or "sub/self". The link to the
  // outside folder is still followed, as that folder is not among those being walked.
  auto result = found(discover_under_directory(root_, DiscoveryProfile::video, {}));
  EXPECT_EQ(relative_names(result, root_),
            (std::vector<std::string>{"dangling.mp4", "linked-file.mp4", "linked-folder/far.mp4", "own.mp4",
                                      "sub/inner.mp4"}));
}

// The rule against following links for PDFs applies below the root, not to the root itself. The
// path found keeps the link's name and is not rewritten to the folder it leads to.
TEST_F(DiscoveryLinks, RootGivenAsLinkIsListed) {
  fs::create_directory_symlink(outside_, temp_.path() / "root-link");
  auto result = found(discover_under_directory(temp_.path() / "root-link", DiscoveryProfile::pdf, {}));
  ASSERT_EQ(result.paths.size(), 1u);
  EXPECT_EQ(result.paths[0], temp_.path() / "root-link" / "far.pdf");
}

}  // namespace
