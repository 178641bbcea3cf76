/*
 * Tests the chunked set-up that a page drives step by step: prepare a plan, begin a download,
 * append its bytes, install it, and finalize to record the versions. Those calls share one session
 * for the process, which a plan opens and finalize closes, so calls out of order must fail with a
 * clear sentence. The fixture gives each test its own support folder and environment and closes
 * the session afterwards. The last two tests cover the JSON around this: how requests are read
 * from objects or arrays, and how the command table passes them on and wraps the answers.
 */
#include "bootstrap/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bootstrap/https_server.h"
#include "core/catalog.h"
#include "app/invoke_handler.h"
#include "test_support.h"
#include "util/sha256.h"

namespace {

namespace fs = std::filesystem;
using bootstrap_test::make_zip;
using bootstrap_test::run_stand_in;
using bootstrap_test::stand_in_script;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TempSupportRoot;

std::string arch() { return std::string(catalog::platform_arch()); }

// These are the exact bytes the tests send, and manifest computes its digests from them, so
// changing a script here needs no digest edited by hand.
const std::string kBun = stand_in_script("bun 1.3.13");
const std::string kYtDlpZip = make_zip({{"yt-dlp", stand_in_script("yt-dlp 2026.06.09")}});

// A manifest the page could have fetched: two helpers with digests, one that
// is never downloaded here.
std::string manifest() {
  const std::string a = arch();
  // yt-dlp gives its version as "release" and comes before bun, which lets the tests see that both
  // version keys work and that steps are sorted. qpdf has a path of false, so it never becomes a
  // step.
  return "[app]\nversion=1.2.0\n\n"
         "[tool.yt-dlp]\npath_linux_" + a + "=tools/yt-dlp.zip\nzip_linux_" + a + "=true\nrelease=2026.06.09\n" +
         "sha256_linux_" + a + "=" + util::sha256_hex(kYtDlpZip) + "\n\n" +
         "[tool.bun]\npath_linux_" + a + "=tools/bun\nversion=1.3.13\nsha256_linux_" + a + "=" +
         util::sha256_hex(kBun) + "\n\n" +
         "[tool.qpdf]\npath_linux_" + a + "=false\nversion=12.3.2\nsystem_eligible=true\n";
}

// A chunk must reach the JSON as an array of numbers, since a string would be refused. The
// unsigned type keeps bytes above 127 from turning negative.
std::vector<uint8_t> as_numbers(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

// Chunked commands share one process-wide session; each test closes it.
class ChunkedSetup : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, and before the fixture's members are destroyed, so
  // anything finalize writes still goes to the temporary support folder.
  void TearDown() override { bootstrap::finalize_bootstrap(); }

  // Only names the folder. It does not exist until a plan makes it, and several tests rely on its
  // absence to show that nothing was started.
  fs::path cache() const { return support_.path() / "downloaded-tools" / "linux"; }

  // Without an argument the manifest above is sent; passing std::nullopt would send no text.
  util::Result<bootstrap::BootstrapPlan> prepare(std::optional<std::string> text = manifest()) {
    return bootstrap::prepare_bootstrap_plan(bootstrap::PrepareBootstrapPlanRequest{std::move(text)});
  }

  util::Status append(const std::string& id, std::string_view bytes) {
    return bootstrap::append_bootstrap_download(bootstrap::AppendBootstrapDownloadRequest{id, std::string(bytes)});
  }

  // The section comes second here because most calls need only that. The request itself takes its
  // fields in the order id, kind, rule, section.
  util::Status install(const std::string& id, std::optional<std::string> section, std::string kind = "tool",
                       std::optional<std::string> rule = std::nullopt) {
    return bootstrap::install_bootstrap_artifact(
        bootstrap::InstallBootstrapArtifactRequest{id, std::move(kind), std::move(rule), std::move(section)});
  }

  TempSupportRoot support_;
  // Unset for the test, because a value from the surrounding environment could turn the plans into
  // empty ones.
  ScopedEnv skip_{"QUARRENDEL_SKIP_TOOLS_DOWNLOAD", std::nullopt};
  // The probe is not what these tests are about.
  ScopedEnv force_{"QUARRENDEL_FORCE_BUNDLED_TOOLS", "1"};
};

// Ids are numbered after sorting, so bun is tool_0 although the manifest lists yt-dlp first.
TEST_F(ChunkedSetup, PlanListsWhatNeedsWorkInSortedOrderWithIdsUrlsAndRules) {
  auto plan = prepare();
  ASSERT_TRUE(plan) << plan.error().message;
  const std::string base(http_client::default_download_base());
  // The whole JSON text is compared, so key order and the explicit null for a missing rule are
  // fixed too. Two steps give a total of 10002; a later test with one step expects 10001.
  EXPECT_EQ(util::to_compact_json(bootstrap::to_json(*plan)),
            R"({"mode":"incremental","progress_total":10002,"steps":[)"
            R"({"download_id":"tool_0","label":"Download tool.bun","url":")" + base +
                R"(/tools/bun","kind":"tool","section":"tool.bun","zip_rule":null},)"
                R"({"download_id":"tool_1","label":"Download tool.yt-dlp","url":")" + base +
                R"(/tools/yt-dlp.zip","kind":"tool","section":"tool.yt-dlp","zip_rule":"true"}]})");
  EXPECT_TRUE(fs::is_directory(cache())) << "the cache folder is made by the plan";

  // Nothing needs work: the empty plan.
  test_support::write_file(cache() / "bun", kBun);
  // The content is not a working helper and need not be: a file in place together with a matching
  // recorded version is enough to drop the step.
  test_support::write_file(cache() / "yt-dlp", "x");
  // The recorded version of yt-dlp is compared with the manifest's release.
  test_support::write_file(cache() / "quarrendel-installed-versions.ini",
                           "[tool.bun]\nversion=1.3.13\n[tool.yt-dlp]\nversion=2026.06.09\n");
  auto none = prepare();
  ASSERT_TRUE(none);
  EXPECT_EQ(util::to_compact_json(bootstrap::to_json(*none)), R"({"mode":"none","progress_total":1,"steps":[]})");
}

TEST_F(ChunkedSetup, BlankManifestFallsBackToTheBuiltInCatalog) {
  // Whitespace alone counts as no manifest.
  auto plan = prepare(std::string(" \n\t"));
  ASSERT_TRUE(plan) << plan.error().message;
  // Builds the expected plan straight from the built-in text, so this test does not need to change
  // with the catalog's content.
  auto builtin = bootstrap::build_bootstrap_plan(catalog::builtin_catalog_text(), std::nullopt, cache(), "");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(util::to_compact_json(bootstrap::to_json(*plan)), util::to_compact_json(bootstrap::to_json(*builtin)));
  if (catalog::platform_arch() == "x86_64") {
    EXPECT_EQ(plan->mode, "none") << "no built-in download path for this platform";
  }
}

// With an accepted system copy of bun, only yt-dlp is left to download.
TEST_F(ChunkedSetup, AcceptedSystemCopyDropsOutOfThePlan_WithStandInHelpers) {
  ScopedTempDir bin;
  test_support::write_file(bin.path() / "bun", stand_in_script("bun 1.3.20"));
  ::chmod((bin.path() / "bun").c_str(), 0755);
  // The search path holds just this folder, so a real bun on the machine cannot be found instead.
  ScopedEnv path("PATH", bin.path().string());
  // Lifts the fixture's override for this test. It is destroyed before the fixture's own
  // ScopedEnv, so the values are restored in the right order.
  ScopedEnv force("QUARRENDEL_FORCE_BUNDLED_TOOLS", std::nullopt);
  // A second [tool.bun] section adds its key to the first one, whose version and path stay in
  // force.
  std::string text = manifest() + "\n[tool.bun]\nsystem_eligible=true\n";
  auto plan = prepare(text);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->steps.size(), 1u);
  EXPECT_EQ(plan->steps[0].section, "tool.yt-dlp");
  // Ids count the steps that remain, not the helpers in the manifest, so yt-dlp moves from tool_1
  // to tool_0.
  EXPECT_EQ(plan->steps[0].download_id, "tool_0");
  EXPECT_EQ(plan->progress_total, 10001u);
  ASSERT_TRUE(bootstrap::finalize_bootstrap().ok);
  // The file keeps both numbers: 1.3.13 is what the manifest asks for, 1.3.20 what the copy on the
  // search path reported.
  EXPECT_NE(test_support::read_file(cache() / "quarrendel-installed-versions.ini")
                .find("[tool.bun]\nversion=1.3.13\nsystem=true\nsystem_version=1.3.20\n"),
            std::string::npos);
}

// Follows the full order of calls for both steps and checks at each stage what is already on disk.
TEST_F(ChunkedSetup, CompleteRunInChunksInstallsVerifiedHelpersAndRecordsThem_WithStandInHelpers) {
  auto plan = prepare();
  ASSERT_TRUE(plan) << plan.error().message;
  // Must stay in the sorted order of the plan's steps, as the loop pairs them by index.
  const std::string* payloads[] = {&kBun, &kYtDlpZip};
  for (size_t i = 0; i < plan->steps.size(); ++i) {
    const auto& step = plan->steps[i];
    SCOPED_TRACE(step.download_id);
    auto part = bootstrap::begin_bootstrap_download(step.download_id);
    ASSERT_TRUE(part) << part.error().message;
    EXPECT_EQ(*part, (cache() / (step.download_id + ".part")).string());
    const std::string& bytes = *payloads[i];
    // Seven bytes at a time: bun's 28 bytes make four full chunks, and the 145 bytes of the zip
    // make twenty and a last one of five, which substr cuts short by itself.
    for (size_t at = 0; at < bytes.size(); at += 7) ASSERT_TRUE(append(step.download_id, bytes.substr(at, 7)));
    // Hands back the section, kind and rule exactly as the plan gave them, as a caller of the
    // commands would.
    auto installed = install(step.download_id, step.section, step.kind, step.zip_rule);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_TRUE(fs::exists(*part)) << "the part file is left in place";
  }
  EXPECT_EQ(run_stand_in(cache() / "bun"), "bun 1.3.13\n");
  EXPECT_EQ(run_stand_in(cache() / "yt-dlp"), "yt-dlp 2026.06.09\n");
  EXPECT_FALSE(fs::exists(cache() / "quarrendel-installed-versions.ini")) << "recorded only at the end";

  bootstrap::BootstrapResult done = bootstrap::finalize_bootstrap();
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.message, "");
  // The release of yt-dlp is written as its version, which is the form the next plan compares
  // with.
  EXPECT_EQ(test_support::read_file(cache() / "quarrendel-installed-versions.ini"),
            "[tool.bun]\nversion=1.3.13\n\n[tool.yt-dlp]\nversion=2026.06.09\n\n");
  EXPECT_EQ(append("tool_0", "x").error().message, "Bootstrap session not prepared.") << "finalize closed it";
  // Finalizing again is harmless: with no session open it succeeds and has nothing to record.
  EXPECT_TRUE(bootstrap::finalize_bootstrap().ok);
}

TEST_F(ChunkedSetup, IdsKindsAndSectionsAreCheckedAgainstThePlan) {
  // Failures of the install itself carry this opening sentence. Faults in the request, such as an
  // unknown id or kind, are reported without it.
  const std::string kSetup = "Quarrendel could not download the helper tools it needs. ";
  struct Row {
    // The calls are wrapped so that they run in the loop and not while the table is built.
    std::function<util::Status()> call;
    std::string error;
    const char* why;
  };
  // Before any plan.
  const Row unprepared[] = {
      {[&] { return append("tool_0", "x"); }, "Bootstrap session not prepared.", "append"},
      {[&] { return install("tool_0", "tool.bun"); }, "Bootstrap session not prepared.", "install"},
      {[&] {
         // begin returns a path on success, so its result is reduced to a plain status to fit the
         // table.
         auto begun = bootstrap::begin_bootstrap_download("tool_0");
         return begun ? util::ok_status() : util::Status(begun.error());
       },
       "Bootstrap session not prepared.", "begin"},
  };
  for (const Row& row : unprepared) {
    SCOPED_TRACE(row.why);
    auto status = row.call();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, row.error);
  }
  EXPECT_FALSE(fs::exists(cache())) << "nothing was made";

  // tool_0 is begun and holds the right bytes, so the rows below fail for the reason they name.
  // tool_1 is in the plan but deliberately not begun.
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(bootstrap::begin_bootstrap_download("tool_0"));
  ASSERT_TRUE(append("tool_0", kBun));
  const Row rows[] = {
      {[&] {
         auto begun = bootstrap::begin_bootstrap_download("tool_9");
         return begun ? util::ok_status() : util::Status(begun.error());
       },
       "Unknown download id 'tool_9'.", "an id the plan does not have"},
      {[&] {
         // The id becomes part of a file name, so it has to match one from the plan before any
         // path is built from it.
         auto begun = bootstrap::begin_bootstrap_download("../../escaped");
         return begun ? util::ok_status() : util::Status(begun.error());
       },
       "Unknown download id '../../escaped'.", "an id that would leave the cache"},
      {[&] { return append("tool_1", "x"); }, "Unknown download id 'tool_1'.", "planned but never begun"},
      {[&] { return install("tool_1", "tool.yt-dlp"); }, "Unknown download id 'tool_1'.", "install before begin"},
      {[&] { return install("tool_0", "tool.bun", "Tool"); }, "Unknown artifact kind 'Tool'.", "kind is exact"},
      {[&] { return install("tool_0", std::nullopt); }, "Missing tool section.", "no section"},
      {[&] { return install("tool_0", "tool.yt-dlp"); }, "Download id 'tool_0' belongs to tool.bun, not to tool.yt-dlp.",
       "the section must be the plan's"},
      {[&] { return install("tool_0", "tool.bun", "tool", "../out"); },
       kSetup + "The archive folder for bun is not allowed (../out).", "an archive rule from the page"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto status = row.call();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, row.error);
  }
  EXPECT_FALSE(fs::exists(cache() / "bun")) << "nothing was installed";
  // From the cache folder, "../../escaped.part" leads to the support folder itself; the next check
  // covers a climb of only one level.
  EXPECT_FALSE(fs::exists(support_.path() / "escaped.part"));
  EXPECT_FALSE(fs::exists(support_.path() / "downloaded-tools" / "escaped.part"));
}

// A failed install ends neither the session nor the download, so the same ids can be used again
// further down.
TEST_F(ChunkedSetup, InstallFailuresAreWrappedAndLeaveThePartFile_WithStandInHelpers) {
  const std::string kSetup = "Quarrendel could not download the helper tools it needs. ";
  // ffmpeg gets no digest, and its place in the sort order moves yt-dlp to tool_2.
  std::string text = manifest() + "[tool.ffmpeg]\npath_linux_" + arch() + "=tools/ffmpeg\nversion=8.1.0\n";
  ASSERT_TRUE(prepare(text));
  // tool_0 bun, tool_1 ffmpeg, tool_2 yt-dlp.
  ASSERT_TRUE(bootstrap::begin_bootstrap_download("tool_1"));
  // begin has made an empty file and nothing was appended. Emptiness is reported first, although
  // the digest is missing as well.
  auto empty = install("tool_1", "tool.ffmpeg");
  EXPECT_EQ(empty.error().message, kSetup + "The downloaded file for ffmpeg was empty.");

  ASSERT_TRUE(bootstrap::begin_bootstrap_download("tool_0"));
  // Sent as one chunk with eight extra bytes, so the content no longer fits the digest that
  // manifest computed from kBun alone.
  ASSERT_TRUE(append("tool_0", kBun + "tampered"));
  EXPECT_EQ(install("tool_0", "tool.bun").error().message,
            kSetup + "The downloaded file for bun did not match its published digest.");
  // With content in the file, the same download now gets past the empty check and fails on the
  // missing digest.
  ASSERT_TRUE(append("tool_1", "#!/bin/sh\n"));
  EXPECT_EQ(install("tool_1", "tool.ffmpeg").error().message, kSetup + "The download for ffmpeg has no published digest.");
  EXPECT_FALSE(fs::exists(cache() / "bun"));
  EXPECT_FALSE(fs::exists(cache() / "ffmpeg"));
  EXPECT_TRUE(fs::exists(cache() / "tool_0.part"));

  // Begun twice: emptied again. Removed: not made again by append.
  ASSERT_TRUE(bootstrap::begin_bootstrap_download("tool_0"));
  EXPECT_EQ(fs::file_size(cache() / "tool_0.part"), 0u);
  fs::remove(cache() / "tool_0.part");
  // append only opens a file that exists. Creating it again would leave a download without its
  // first chunks, so the system's "not found" error comes back unwrapped.
  EXPECT_EQ(append("tool_0", "x").error().message, util::system_error(ENOENT).message);
  EXPECT_FALSE(fs::exists(cache() / "tool_0.part"));
  EXPECT_EQ(install("tool_0", "tool.bun").error().message,
            kSetup + "Could not read the downloaded file (" + util::system_error(ENOENT).message + ").");
}

// The new plan uses the same ids, but a download begun under the old one is forgotten, so begin
// has to be called again before append.
TEST_F(ChunkedSetup, SecondPlanForgetsTheFirstOnesDownloads) {
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(bootstrap::begin_bootstrap_download("tool_0"));
  ASSERT_TRUE(prepare());
  EXPECT_EQ(append("tool_0", "x").error().message, "Unknown download id 'tool_0'.");
}

TEST_F(ChunkedSetup, PlanRefusesAManifestWithNamesThatWouldLeaveTheCache) {
  // One bad name refuses the whole manifest, even though the other helpers in it are fine.
  auto plan = prepare(manifest() + "[tool.../../evil]\npath_linux_" + arch() + "=tools/evil\nversion=1\n");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message, "The helper list names a helper that is not allowed (tool.../../evil).");
  EXPECT_EQ(bootstrap::begin_bootstrap_download("tool_0").error().message, "Bootstrap session not prepared.")
      << "no session was opened";
}

TEST_F(ChunkedSetup, SkipVariableGivesTheEmptyPlanAndNoSession) {
  // Placed over the fixture's unset value and removed at the end of the test.
  ScopedEnv skip("QUARRENDEL_SKIP_TOOLS_DOWNLOAD", "1");
  auto plan = prepare();
  ASSERT_TRUE(plan);
  // The same answer as when nothing needs work, so a caller needs no special case. No session is
  // opened, and the cache folder is not even made.
  EXPECT_EQ(util::to_compact_json(bootstrap::to_json(*plan)), R"({"mode":"none","progress_total":1,"steps":[]})");
  EXPECT_EQ(append("tool_0", "x").error().message, "Bootstrap session not prepared.");
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(ChunkedSetup, FinalizeWithoutASessionWritesNothingAndAFailedWriteIsReported) {
  bootstrap::BootstrapResult idle = bootstrap::finalize_bootstrap();
  EXPECT_TRUE(idle.ok);
  EXPECT_EQ(idle.message, "");
  EXPECT_FALSE(fs::exists(cache()));

  ASSERT_TRUE(prepare());
  // A folder with something in it stands where the versions file belongs, so the file can be
  // neither written nor moved into place.
  fs::create_directories(cache() / "quarrendel-installed-versions.ini" / "in-the-way");
  bootstrap::BootstrapResult failed = bootstrap::finalize_bootstrap();
  EXPECT_FALSE(failed.ok);
  // The reader gets general advice here; the cause of the failed write is not part of the message.
  EXPECT_EQ(failed.message,
            "Quarrendel could not download the helper tools it needs. Check your internet connection and try again.");
  EXPECT_TRUE(bootstrap::finalize_bootstrap().ok) << "the session was closed all the same";
}

// A request may be an object with named keys or an array with the fields in order. An array needs
// its exact length, while an object may have unknown keys.
TEST(ChunkedRequests, ObjectsAndExactArraysAreReadAndBadValuesNamed) {
  struct Row {
    const char* json;
    const char* error;  // null: accepted
    const char* why;
  };
  const Row append_rows[] = {
      {R"({"download_id":"tool_0","chunk":[0,255,7],"extra":true})", nullptr, "object, unknown key ignored"},
      {R"(["tool_0",[1]])", nullptr, "array with one value per field"},
      {R"(["tool_0"])", "invalid length 1, expected struct AppendBootstrapDownloadRequest with 2 elements",
       "a short array"},
      {R"({"download_id":"tool_0","chunk":[256]})", "invalid value: integer `256`, expected u8", "past a byte"},
      {R"({"download_id":"tool_0","chunk":[-1]})", "invalid value: integer `-1`, expected u8", "negative"},
      {R"({"download_id":"tool_0","chunk":[1.5]})", "invalid type: floating point `1.5`, expected u8", "a fraction"},
      {R"({"download_id":"tool_0","chunk":"AAE="})", "invalid type: string \"AAE=\", expected a sequence",
       "text is not bytes"},
      {R"({"chunk":[]})", "missing field `download_id`", "no id"},
      {R"(7)", "invalid type: integer `7`, expected struct AppendBootstrapDownloadRequest", "neither form"},
  };
  for (const Row& row : append_rows) {
    SCOPED_TRACE(row.why);
    auto got = bootstrap::append_bootstrap_download_request_from_json(util::Json::parse(row.json));
    if (!row.error) {
      ASSERT_TRUE(got.ok()) << got.error().message;
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, row.error);
    }
  }
  auto bytes = bootstrap::append_bootstrap_download_request_from_json(util::Json::parse(R"(["a",[0,255,7]])"));
  ASSERT_TRUE(bytes);
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  EXPECT_EQ(bytes->chunk, std::string("\x00\xff\x07", 3));

  // An explicit null and a missing key both read as none for optional fields, whereas a missing
  // download_id is an error.
  auto install = bootstrap::install_bootstrap_artifact_request_from_json(
      util::Json::parse(R"({"download_id":"tool_0","kind":"tool","zip_rule":null})"));
  ASSERT_TRUE(install);
  EXPECT_EQ(install->zip_rule, std::nullopt);
  EXPECT_EQ(install->section, std::nullopt) << "an optional key may be missing";
  auto install_array =
      bootstrap::install_bootstrap_artifact_request_from_json(util::Json::parse(R"(["tool_0","tool","true","tool.bun"])"));
  ASSERT_TRUE(install_array);
  EXPECT_EQ(install_array->section, "tool.bun");
  EXPECT_EQ(bootstrap::install_bootstrap_artifact_request_from_json(util::Json::parse(R"({"download_id":"t","kind":3})"))
                .error()
                .message,
            "invalid type: integer `3`, expected a string");
  auto prepare = bootstrap::prepare_bootstrap_plan_request_from_json(util::Json::parse(R"([null])"));
  ASSERT_TRUE(prepare);
  EXPECT_EQ(prepare->remote_catalog_text, std::nullopt);
}

// The rows of the command table reach these bodies with their arguments.
TEST_F(ChunkedSetup, CommandTableRowsCallTheChunkedBodies) {
  const auto& dispatcher = invoke_handler::default_dispatcher();
  auto call = [&](const char* command, const std::string& args) {
    // The callback writes to this local, which is read right after dispatch, so the helper suits
    // only commands that answer before dispatch returns.
    invoke_handler::Answer answer;
    dispatcher.dispatch(command, util::Json::parse(args), invoke_handler::CallContext{},
                        [&](invoke_handler::Answer a) { answer = std::move(a); });
    return util::to_compact_json(invoke_handler::to_json(answer));
  };
  // The outer ok says that the command ran, the inner one is the set-up's own result. A refused
  // call, as in the next check, has the outer ok false and an error text.
  EXPECT_EQ(call("finalize_bootstrap", "{}"), R"({"ok":true,"value":{"ok":true,"message":""}})");
  EXPECT_EQ(call("append_bootstrap_download", R"({"request":{"download_id":"tool_0","chunk":[1]}})"),
            R"({"ok":false,"error":"Bootstrap session not prepared."})");
  util::Json request = util::Json::object();
  // Sends the request in its array form, with the manifest as the single field.
  request["request"] = util::Json::array({manifest()});
  std::string plan = call("prepare_bootstrap_plan", util::to_compact_json(request));
  EXPECT_NE(plan.find(R"("mode":"incremental")"), std::string::npos) << plan;
  // This command takes its id directly as downloadId, while the others shown here with arguments
  // take a request object with underscored keys.
  EXPECT_EQ(call("begin_bootstrap_download", R"({"downloadId":"tool_0"})"),
            R"({"ok":true,"value":)" + util::to_compact_json(util::Json((cache() / "tool_0.part").string())) + "}");
  util::Json chunk = util::Json::object();
  chunk["request"] = {{"download_id", "tool_0"}, {"chunk", as_numbers(kBun)}};
  EXPECT_EQ(call("append_bootstrap_download", util::to_compact_json(chunk)), R"({"ok":true,"value":null})");
  // The value 300 is refused while the arguments are read, so the part file is not touched. The
  // install below confirms it, since its digest check would fail on any added byte.
  EXPECT_EQ(call("append_bootstrap_download", R"({"request":{"download_id":"tool_0","chunk":[300]}})"),
            R"({"ok":false,"error":"invalid args `request` for command `append_bootstrap_download`: invalid value: integer `300`, expected u8"})");
  EXPECT_EQ(call("install_bootstrap_artifact", R"({"request":{"download_id":"tool_0","kind":"tool","section":"tool.bun"}})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(run_stand_in(cache() / "bun"), "bun 1.3.13\n");
  EXPECT_EQ(call("finalize_bootstrap", "{}"), R"({"ok":true,"value":{"ok":true,"message":""}})");
}

}  // namespace
