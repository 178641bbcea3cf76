// The clean-up requests the duplicate finder's screens send, run for real on a
// folder tree laid out from each request's own plan: exactly the planned targets
// are deleted or moved, keepers and every unplanned copy stay as they were.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "jobs/job_records.h"
#include "job_request_fixtures.h"
#include "test_support.h"
#include "tools/files/duplicate_finder.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
namespace df = tools::duplicate_finder;
using test_support::ScopedTempDir;

// What a clean-up request intends, taken out of the request itself. The test lays out its files
// and works out its expectations from this, so the plan the tool receives and the plan that is
// checked cannot drift apart.
struct Planned {
  std::string action;
  fs::path move_folder;
  std::vector<fs::path> inputs;
  std::vector<std::pair<fs::path, std::vector<fs::path>>> groups;  // keeper, targets
};

// The plan is JSON held as a string inside the JSON request, so it needs a second parse: the outer
// one gives the options, the inner one the array of keeper and targets. A missing move folder
// becomes an empty path, which is harmless for requests that delete.
Planned planned_of(const std::string& request_text) {
  const util::Json request = util::Json::parse(request_text);
  Planned out;
  const util::Json& options = request["options"];
  out.action = options["action"].get<std::string>();
  out.move_folder = options.value("move_folder", std::string());
  for (const auto& input : request["inputs"]) out.inputs.emplace_back(input.get<std::string>());
  for (const auto& group : util::Json::parse(options["apply_plan_json"].get<std::string>())) {
    std::vector<fs::path> targets;
    for (const auto& target : group["targets"]) targets.emplace_back(target.get<std::string>());
    out.groups.emplace_back(group["keeper"].get<std::string>(), targets);
  }
  return out;
}

TEST(DuplicateFinderGoldenCleanup, ActsOnExactlyTheConfirmedTargets) {
  // Counts the requests that were really run. Without the check on it at the end, a folder with no
  // clean-up request would let the test pass with nothing tested.
  int cleanups = 0;
  for (const fs::path& file : test_support::job_request_fixture_files()) {
    if (test_support::job_request_fixture_tool(file) != "duplicate_file_finder") continue;
    SCOPED_TRACE(file.filename().string());
    ScopedTempDir temp;
    const fs::path in_root = temp.path() / "in";
    const fs::path out_root = temp.path() / "out";
    const std::string text = test_support::load_job_request_fixture(file, in_root.native(), out_root.native());
    // A request without a plan has nothing to compare with. It must be passed over before
    // planned_of, which would try to parse the empty text as JSON.
    if (util::Json::parse(text)["options"].value("apply_plan_json", std::string()).empty()) continue;
    ++cleanups;
    const Planned plan = planned_of(text);

    // Each group's copies share one content; every input folder also holds a copy the plan leaves alone.
    std::map<fs::path, std::string> expected_stay;
    std::set<fs::path> gone;
    int index = 0;
    for (const auto& [keeper, targets] : plan.groups) {
      // The number starts at 1 and rises with each group, so "group 1 content" and "group 2
      // content" differ and a file overwritten from another group would show in the final content
      // check.
      const std::string content = "group " + std::to_string(++index) + " content";
      test_support::write_file(keeper, content);
      expected_stay[keeper] = content;
      for (const fs::path& target : targets) {
        test_support::write_file(target, content);
        gone.insert(target);
      }
      for (const fs::path& input : plan.inputs) {
        // The bystander has its group's bytes and the keeper's extension, so neither content nor
        // file type tells it from a target: only its absence from the plan does.
        const fs::path bystander = input / ("unplanned-" + std::to_string(index) + keeper.extension().string());
        test_support::write_file(bystander, content);
        expected_stay[bystander] = content;
      }
    }
    // The request is refused when its move folder does not exist, so the folder has to be there
    // before the run.
    if (plan.action == "move") fs::create_directories(plan.move_folder);

    auto parsed = job_manager::parse_start_job_request(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const tools::run::RunResult result = df::run_duplicate_finder(job_manager::build_run_request(*parsed), tools::run::RunContext{});

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.skipped_file_names.empty());
    ASSERT_TRUE(result.duplicate_finder.has_value());
    EXPECT_EQ(result.duplicate_finder->duplicate_files_affected, static_cast<int32_t>(gone.size()));
    // Looks at the name itself instead of following it, so a dangling link left at the target's
    // place would also count as still present.
    for (const fs::path& target : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << target;
    for (const auto& [path, content] : expected_stay) EXPECT_EQ(test_support::read_file(path), content) << path;

    if (plan.action == "move") {
      // File names are compared with repeats kept, so a renamed target, a missing one or a stray
      // file in the folder makes the two sets differ.
      std::multiset<std::string> moved;
      for (const auto& entry : fs::directory_iterator(plan.move_folder)) moved.insert(entry.path().filename().string());
      std::multiset<std::string> names;
      for (const fs::path& target : gone) names.insert(target.filename().string());
      EXPECT_EQ(moved, names) << "every target, and nothing else, lands in the move folder";
    }
  }
  EXPECT_GT(cleanups, 0) << "no golden clean-up request was found";
}

}  // namespace
