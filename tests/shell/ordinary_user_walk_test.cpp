// The window as a desktop user without privileges runs it: two sound files
// that user may only read (another user's, and one of their own made
// read-only), in a folder they cannot change, converted from the page into a
// folder of their own. When the tests run as root, the test sets the files
// up as root and runs itself again as the ordinary user (uid 65534 through
// setpriv, no capabilities), window and all; the ctest label "ordinary"
// lists it (tests/shell/CMakeLists.txt).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/process.h"
#include "file_state.h"
#include "ordinary_user.h"
#include "page_walk.h"
#include "test_support.h"
#include "video_fixtures.h"

namespace {

namespace fs = std::filesystem;
using file_state_test::expect_untouched;
using file_state_test::file_state;
using file_state_test::FileState;
using file_state_test::tree;
using page_walk::PageWalk;

constexpr int kJobMs = 120000;

// Set, in the run as the ordinary user, to the folder the run as root set up.
constexpr const char* kSceneVariable = "QUARRENDEL_ORDINARY_WALK_SCENE";

// The folder of sound files the user may only read, and the user's own folder
// the page converts them into.
struct Scene {
  fs::path shared;
  fs::path converted;
  std::vector<fs::path> inputs() const { return {shared / "theirs.wav", shared / "mine.wav"}; }
};

Scene scene_in(const fs::path& root) { return {root / "shared", root / "user" / "converted"}; }

// Makes the scene below `root`: `theirs.wav` is the test's (root's when the
// tests run as root, so another user's), `mine.wav` the ordinary user's own
// and read-only, and `shared`, which holds both, is no folder that user may
// change; `converted` is theirs.
Scene make_scene(const fs::path& root) {
  const Scene scene = scene_in(root);
  fs::create_directories(scene.shared);
  fs::create_directories(scene.converted);
  const std::vector<fs::path> inputs = scene.inputs();
  EXPECT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:d=1", inputs[0].string()}));
  EXPECT_TRUE(video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:d=1", "-ac", "2", inputs[1].string()}));
  ::chmod(inputs[0].c_str(), 0644);
  ::chmod(inputs[1].c_str(), 0444);
  ordinary_user::open_to_reading(root);
  ordinary_user::give(root / "user");
  ordinary_user::give(inputs[1]);
  // Without privileges the user owns the folder; a mode keeps them out.
  ::chmod(scene.shared.c_str(), ordinary_user::tests_run_as_root() ? 0755 : 0555);
  return scene;
}

// The walk itself, as whoever runs this process.
void convert_into_own_folder(const Scene& scene) {
  const std::vector<fs::path> inputs = scene.inputs();
  const FileState theirs_before = file_state(inputs[0]), mine_before = file_state(inputs[1]);
  PageWalk walk;
  ASSERT_TRUE(walk.open_tool("audio_convert"));
  walk.drop(inputs);
  for (const auto& file : inputs) ASSERT_TRUE(walk.wait_for(".input-entry", file.filename().string())) << file;
  EXPECT_EQ(walk.script("return !!(await __until(() => !document.querySelector('.input-entry.is-scanning'), 120000));"),
            true);
  ASSERT_TRUE(walk.next()) << walk.text(".wizard-body");
  ASSERT_EQ(walk.step(), "options");
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.step(), "destination");
  ASSERT_TRUE(walk.pick_output_folder(scene.converted));
  ASSERT_TRUE(walk.next());
  ASSERT_EQ(walk.wait_for_results(kJobMs), "success") << walk.text(".wizard-body");

  EXPECT_EQ(tree(scene.converted), (std::vector<std::string>{"mine-converted.mp3", "theirs-converted.mp3"}));
  expect_untouched(inputs[0], theirs_before);
  expect_untouched(inputs[1], mine_before);
  EXPECT_EQ(tree(scene.shared), (std::vector<std::string>{"mine.wav", "theirs.wav"}));
}

// This test program where the ordinary user can run it: itself, or a copy
// with the helpers beside it when its build tree is closed to that user.
fs::path program_for_the_user(const fs::path& root) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (ordinary_user::may(self, X_OK)) return self;
  const fs::path copy = root / "program";
  fs::create_directories(copy);
  fs::copy_file(self, copy / self.filename());
  std::error_code ec;
  if (fs::is_directory(self.parent_path() / "tools", ec)) {
    fs::copy(self.parent_path() / "tools", copy / "tools", fs::copy_options::recursive);
  }
  return copy / self.filename();
}

TEST(OrdinaryUserWalk, FilesTheUserMayOnlyReadInAFolderTheyCannotChangeAreConvertedIntoTheirOwn) {
  if (const char* root = std::getenv(kSceneVariable)) {
    convert_into_own_folder(scene_in(root));
    return;
  }
  test_support::ScopedTempDir dir;
  const Scene scene = make_scene(dir.path());
  if (!ordinary_user::tests_run_as_root()) {
    convert_into_own_folder(scene);
    return;
  }
  const FileState theirs_before = file_state(scene.inputs()[0]), mine_before = file_state(scene.inputs()[1]);
  const fs::path user = dir.path() / "user";
  fs::create_directories(user / "home");
  fs::create_directories(user / "tmp");
  ordinary_user::give(user);

  // The window as the ordinary user, with a home and a temporary folder of
  // its own, and no way into root's display, session bus or runtime folder.
  std::vector<std::string> words = ordinary_user::prefix();
  for (const std::string& word :
       {std::string("env"), std::string("-u"), std::string("DISPLAY"), std::string("-u"), std::string("XAUTHORITY"),
        std::string("-u"), std::string("WAYLAND_DISPLAY"), std::string("-u"), std::string("DBUS_SESSION_BUS_ADDRESS"),
        std::string("-u"), std::string("XDG_RUNTIME_DIR"), "HOME=" + (user / "home").string(),
        "TMPDIR=" + (user / "tmp").string(), std::string(kSceneVariable) + "=" + dir.path().string(),
        program_for_the_user(dir.path()).string()})
    words.push_back(word);
  const testing::TestInfo* self = testing::UnitTest::GetInstance()->current_test_info();
  words.push_back(std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name());
  process::ProcessRequest call(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) call.arg(words[i]);
  // The bound only ends a walk that would hang for good.
  const auto out = process::run_process_capture(call, std::chrono::minutes(15));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->code, 0) << "the walk as the ordinary user:\n" << out->stdout << out->stderr;
  EXPECT_NE(out->stdout.find("[  PASSED  ] 1 test"), std::string::npos) << out->stdout;

  // What the user's run left, read back as root.
  EXPECT_EQ(tree(scene.converted), (std::vector<std::string>{"mine-converted.mp3", "theirs-converted.mp3"}));
  for (const fs::path& made : {scene.converted / "mine-converted.mp3", scene.converted / "theirs-converted.mp3"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, ordinary_user::kId) << made << " is the user's own";
  }
  expect_untouched(scene.inputs()[0], theirs_before);
  expect_untouched(scene.inputs()[1], mine_before);
  EXPECT_EQ(tree(scene.shared), (std::vector<std::string>{"mine.wav", "theirs.wav"}));
}

}  // namespace
