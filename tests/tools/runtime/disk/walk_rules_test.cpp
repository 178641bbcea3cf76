// Every folder walk lets go of the folders far above it and, leaving a
// folder, opens the one above again through ".." and checks by device and
// inode that it is the folder it came through. These tests move the folder
// being left into a decoy place at that very step (the walks' seam), so ".."
// leads into the decoy, and check that nothing there is read or removed.

#include "tools/runtime/disk/walk_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/cleanup_fixtures.h"
#include "tools/files/cleanup_disk.h"
#include "tools/files/duplicate_walk.h"
#include "tools/files/tree_removal.h"
#include "tools/runtime/inputs/input_discovery.h"
#include "tools/runtime/run/run.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using test_support::write_file;

/// Levels of the chain above the two folders that are left: more than any
/// walk keeps open (32 to 64), so leaving them goes through "..".
constexpr int kLevels = 70;

/// top/l1/.../l70 with the folders p and q at the bottom, each holding
/// `file` with `bytes`.
struct Tree {
  fs::path top;
  fs::path lowest;

  Tree(const fs::path& top_folder, const std::string& file, const std::string& p_bytes, const std::string& q_bytes)
      : top(top_folder), lowest(top_folder) {
    for (int level = 1; level <= kLevels; ++level) lowest /= "l" + std::to_string(level);
    write_file(lowest / "p" / file, p_bytes);
    write_file(lowest / "q" / file, q_bytes);
  }
};

/// Its `hooks`, given to a walk: the first time the walk is about to leave p
/// or q of `tree`, that folder is moved to `decoy`/moved: its ".." is the
/// decoy from then on.
class MoveWhenLeft {
 public:
  MoveWhenLeft(const Tree& tree, fs::path decoy) : lowest_(tree.lowest), decoy_(std::move(decoy)) {
    for (const char* name : {"p", "q"}) {
      struct stat st {};
      ::stat((lowest_ / name).c_str(), &st);
      watched_.push_back({name, st.st_dev, st.st_ino});
    }
    hooks_.before_leaving = [this](int fd) { left(fd); };
  }
  MoveWhenLeft(const MoveWhenLeft&) = delete;
  MoveWhenLeft& operator=(const MoveWhenLeft&) = delete;

  /// The name of the folder that was moved; empty when no walk left one.
  const std::string& moved() const { return moved_; }

  /// The hooks to give a walk.
  const tools::walk_rules::WalkHooks& hooks() const { return hooks_; }

 private:
  struct Watched {
    std::string name;
    dev_t device;
    ino_t inode;
  };

  void left(int fd) {
    if (!moved_.empty()) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    for (const Watched& folder : watched_) {
      if (folder.device != st.st_dev || folder.inode != st.st_ino) continue;
      if (std::rename((lowest_ / folder.name).c_str(), (decoy_ / "moved").c_str()) == 0) moved_ = folder.name;
    }
  }

  fs::path lowest_;
  fs::path decoy_;
  std::vector<Watched> watched_;
  std::string moved_;
  tools::walk_rules::WalkHooks hooks_;
};

/// The names in a folder and, one level down, in its folders ("p/bait").
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    names.insert(name);
    if (entry.is_directory()) {
      for (const auto& inner : fs::directory_iterator(entry.path())) names.insert(name + "/" + inner.path().filename().string());
    }
  }
  return names;
}

TEST(FolderWalk, AFolderMovedAwayAsTheWalkLeavesItLeadsNoWalkIntoWhereItWent) {
  struct Row {
    const char* walk;
    /// The file p and q hold in the tree, and what the decoy holds.
    std::string file;
    std::vector<std::string> decoy;
    /// Runs the walk over `top` (inside `home` for the disk scan) with
    /// `hooks` and answers what it reported, as text.
    std::function<std::string(const fs::path& top, const cleanup_test::PrivateHome& home,
                              const tools::walk_rules::WalkHooks& hooks)>
        run;
    /// What the report must say; the decoy must be as it was besides `moved`.
    std::function<void(const std::string& report)> expect;
  };
  const std::vector<Row> rows = {
      {"input discovery", "in.pdf", {"p/bait.pdf", "q/bait.pdf"},
       [](const fs::path& top, const cleanup_test::PrivateHome&, const tools::walk_rules::WalkHooks& hooks) {
         const auto answer = tools::input_discovery::discover_under_directory(
             top, tools::input_discovery::DiscoveryProfile::pdf, {}, 1, hooks);
         if (auto* failure = std::get_if<folder_access::FolderFailure>(&answer)) return "failed: " + failure->message;
         std::string out;
         for (const fs::path& path : std::get<tools::input_discovery::DiscoveryResult>(answer).paths) out += path.string() + "\n";
         return out;
       },
       [](const std::string& report) {
         EXPECT_EQ(report.find("bait"), std::string::npos) << "a file of the decoy was found: " << report;
         EXPECT_EQ(report.rfind("failed: ", 0), 0u) << "the walk went on past a folder that moved: " << report;
       }},
      {"duplicate walk", "in.bin", {"p/bait.bin", "q/bait.bin"},
       [](const fs::path& top, const cleanup_test::PrivateHome&, const tools::walk_rules::WalkHooks& hooks) {
         tools::duplicate_finder::DuplicateFinderRequest request;
         request.roots = {top};
         tools::duplicate_finder::DuplicateFinderAnalysis analysis;
         auto collected = tools::duplicate_finder::collect_files(request, nullptr, analysis, hooks);
         std::string out;
         for (const std::string& failure : analysis.failed_folders) out += "failed: " + failure + "\n";
         if (collected.ok()) {
           for (std::size_t i = 0; i < collected->size(); ++i) out += collected->path(i) + "\n";
         }
         return out;
       },
       [](const std::string& report) {
         EXPECT_EQ(report.find("bait"), std::string::npos) << "a file of the decoy was collected: " << report;
         EXPECT_EQ(report.rfind("failed: ", 0), 0u) << "the walk went on past a folder that moved: " << report;
       }},
      {"tree removal", "f", {"p", "q", "keep.txt"},
       [](const fs::path& top, const cleanup_test::PrivateHome&, const tools::walk_rules::WalkHooks& hooks) {
         auto parent = tools::tree_removal::open_folder(top.parent_path());
         if (!parent) return "cannot open: " + parent.error().message;
         tools::tree_removal::WalkReport report;
         auto removed = tools::tree_removal::remove_entry(parent->fd(), top.filename().string(), {}, report, hooks);
         return removed ? std::string("removed") : "failed at " + report.failed_at + ": " + removed.error().message;
       },
       [](const std::string& report) { EXPECT_EQ(report.rfind("failed at ", 0), 0u) << report; }},
      {"folder descent (the disk scan)", "f", {"p/bait", "q/bait"},
       [](const fs::path&, const cleanup_test::PrivateHome& home, const tools::walk_rules::WalkHooks& hooks) {
         tools::cleanup_disk::ScanTuning tuning;
         tuning.walk_threads = 1;
         tuning.hooks = hooks;
         tools::run::RunRequest request;
         request.tool_id = "cleanup_disk";
         request.options = {{"scan_preset", "fast"}};
         const tools::run::RunResult result =
             tools::cleanup_disk::run_cleanup_disk(request, tools::run::detached_context(),
                                                  {home.root() / "media", home.root() / "mnt"}, tuning);
         if (!result.cleanup_disk) return "failed: " + result.message;
         return "total " + std::to_string(result.cleanup_disk->total_bytes);
       },
       // The descent finds the folder above again by name: the tree's own
       // three and five bytes, none of the decoy's.
       [](const std::string& report) { EXPECT_EQ(report, "total 8"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.walk);
    cleanup_test::PrivateHome home;
    home.user_dirs({{"DOWNLOAD", "Downloads"}});
    const Tree tree(home.home() / "Downloads" / "top", row.file, "ppp", "qqqqq");
    const fs::path decoy = home.outside() / "decoy";
    for (const std::string& name : row.decoy) {
      if (name.find('/') == std::string::npos && name.find('.') == std::string::npos) {
        fs::create_directories(decoy / name);
      } else {
        write_file(decoy / name, std::string(7000, 'b'));
      }
    }
    const std::set<std::string> decoy_before = listing(decoy);

    std::string report;
    std::string moved;
    {
      MoveWhenLeft mover(tree, decoy);
      report = row.run(tree.top, home, mover.hooks());
      moved = mover.moved();
    }
    ASSERT_FALSE(moved.empty()) << "the walk never left p or q";
    row.expect(report);
    std::set<std::string> decoy_after = listing(decoy);
    EXPECT_TRUE(decoy_after.erase("moved")) << "the moved folder itself is gone";
    for (auto it = decoy_after.begin(); it != decoy_after.end();) it = it->starts_with("moved/") ? decoy_after.erase(it) : std::next(it);
    EXPECT_EQ(decoy_after, decoy_before) << "the decoy was changed";
  }
}

}  // namespace
