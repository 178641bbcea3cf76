/*
 * Checks how downloaded helper bytes become files in the cache, and the naming and record rules
 * around that. The install tests build plain scripts and zip archives in memory, pass them to
 * install_tool_bytes with a section, an archive rule and a digest, and compare the cache with a
 * snapshot that tree took before the call. A refusal must leave the snapshot unchanged; a success
 * may differ from it only by the expected entries. The later tests start from catalog text
 * instead: which sections are recorded as installed, which names are accepted and which digest is
 * returned. Probe decisions outlive a call, so the test that records them resets them before and
 * after.
 */
#include "bootstrap/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "bootstrap/https_server.h"
#include "bootstrap/probe.h"
#include "core/catalog.h"
#include "test_support.h"
#include "util/sha256.h"

namespace {

namespace fs = std::filesystem;
using bootstrap_test::make_zip;
using bootstrap_test::run_stand_in;
using bootstrap_test::stand_in_script;
using bootstrap_test::ZipEntry;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Catalog keys end in the architecture of the running platform, so the tests put keys such as
// path_linux_x86_64 together at run time.
std::string arch() { return std::string(catalog::platform_arch()); }

// Every entry below `root` (relative path to content, folders as "/").
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code forms keep the iterator from throwing: a root that does not exist gives an
  // empty map, and an error on the way ends the walk with the entries found so far.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string key = fs::relative(it->path(), root).string();
    // is_directory follows links, so the second test keeps a link to a folder from counting as a
    // real one. Empty folders are recorded too, which makes a leftover unpack folder show up in a
    // comparison.
    out[key] = it->is_directory() && !it->is_symlink() ? "/" : test_support::read_file(it->path());
  }
  return out;
}

// Permission, set-id and sticky bits of the entry itself. lstat does not follow a link, and an
// entry that cannot be examined gives 0, which no expected mode here equals.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The file holds a shell script, and running it prints the quoted line plus a newline. Tests can
// therefore check both that the bytes are unchanged and that the helper still starts.
const std::string kOldFfmpeg = stand_in_script("old ffmpeg");
const std::string kOldYtDlp = stand_in_script("old yt-dlp");

// A cache that already holds working helpers, as an earlier set-up left it.
struct Cache {
  // The execute bits are needed because run_stand_in starts the files directly; without them it
  // would answer "<did not run>".
  Cache() {
    test_support::write_file(dir.path() / "ffmpeg", kOldFfmpeg);
    test_support::write_file(dir.path() / "yt-dlp", kOldYtDlp);
    ::chmod((dir.path() / "ffmpeg").c_str(), 0755);
    ::chmod((dir.path() / "yt-dlp").c_str(), 0755);
  }
  const fs::path& path() const { return dir.path(); }
  // Each Cache owns its own temporary folder, so a row starts from the same two helpers whatever
  // the row before it did.
  ScopedTempDir dir;
};

// Each row is refused with one exact sentence. The corrupt archive is handled after the table
// because its fault shows only when unzip runs, and the full message is not fixed here.
TEST(InstallToolBytes, RefusesBadDownloadsWithASentenceAndLeavesTheCacheAsItWas_WithStandInHelpers) {
  const std::string script = stand_in_script("new ffmpeg");
  const std::string zip = make_zip({{"yt-dlp", stand_in_script("new yt-dlp")}});
  // The whole archive is 138 bytes: 64 for the entry, 52 for the directory and 22 for the end
  // record. Half of that, 69 bytes, still begins with the PK signature but has lost the end
  // record.
  const std::string truncated = zip.substr(0, zip.size() / 2);
  std::string corrupt = zip;
  // The local header takes 30 bytes and the name 6, so the 28 data bytes sit at 36 to 63. Changing
  // byte 40 leaves names, sizes and directory well formed, so checks of the structure alone find
  // nothing wrong.
  corrupt[40] ^= 0x55;  // inside the stored data: the CRC no longer matches
  const std::string escaping = make_zip({{"../escaped", "x"}});
  const std::string absolute = make_zip({{"/tmp/absolute", "x"}});
  const std::string backslash = make_zip({{"..\\escaped", "x"}});
  // The mode 0120777 marks the entry as a symbolic link, and its data is then the link's target.
  // The name itself is harmless, so only a look at the mode can refuse it.
  const std::string linked = make_zip({{"yt-dlp", "/etc/passwd", 0120777}});
  struct Row {
    const char* section;
    std::string bytes;
    // None means the catalog gives no archive rule, so the bytes are a plain file.
    std::optional<std::string> rule;
    std::optional<std::string> digest;  // none: the right one
    // False passes no digest at all, which is different from passing a wrong one.
    bool publish = true;
    std::string error;
    const char* why;
  };
  // Sixty-four hex digits have the form of a SHA-256 digest, so this value gets as far as the
  // comparison. The shorter "abc123" is treated as if no digest were published.
  const std::string bad_digest(64, 'a');
  // Where the digest is left as {}, the right one is published, so the empty, truncated and
  // escaping rows are refused for their own fault and not for a mismatch. Messages name a helper
  // without its "tool." prefix.
  const Row rows[] = {
      {"tool.ffmpeg", "", std::nullopt, {}, true, "The downloaded file for ffmpeg was empty.", "empty, plain"},
      {"tool.yt-dlp", "", "true", {}, true, "The downloaded file for yt-dlp was empty.", "empty, archive"},
      {"tool.yt-dlp", "P", "true", {}, true, "The downloaded file for yt-dlp was not a valid archive.", "one byte"},
      {"tool.yt-dlp", script, "true", {}, true, "The downloaded file for yt-dlp was not a valid archive.",
       "no PK signature"},
      {"tool.ffmpeg", script, std::nullopt, bad_digest, true,
       "The downloaded file for ffmpeg did not match its published digest.", "digest mismatch, plain"},
      {"tool.yt-dlp", zip, "true", bad_digest, true,
       "The downloaded file for yt-dlp did not match its published digest.", "digest mismatch, archive"},
      {"tool.ffmpeg", script, std::nullopt, {}, false, "The download for ffmpeg has no published digest.",
       "no digest published"},
      {"tool.ffmpeg", script, std::nullopt, std::string("abc123"), true,
       "The download for ffmpeg has no published digest.", "a digest that is not SHA-256 hex"},
      {"app", script, std::nullopt, {}, true, "Unknown install destination for app.", "not a tool section"},
      {"tool.../x", script, std::nullopt, {}, true, "Unknown install destination for ../x.",
       "a section name that is not a plain name"},
      {"tool.yt-dlp", zip, "../out", {}, true, "The archive folder for yt-dlp is not allowed (../out).",
       "an archive rule that leaves the cache"},
      {"tool.yt-dlp", zip, "a/b", {}, true, "The archive folder for yt-dlp is not allowed (a/b).",
       "an archive rule of two components"},
      {"tool.yt-dlp", truncated, "true", {}, true, "The downloaded file for yt-dlp was not a valid archive.",
       "a truncated archive, even with its own digest published"},
      {"tool.yt-dlp", escaping, "true", {}, true,
       "The downloaded archive for yt-dlp holds an entry that would be unpacked outside its folder (../escaped).",
       "an entry climbing out"},
      {"tool.yt-dlp", absolute, "true", {}, true,
       "The downloaded archive for yt-dlp holds an entry that would be unpacked outside its folder (/tmp/absolute).",
       "an absolute entry"},
      {"tool.yt-dlp", backslash, "true", {}, true,
       "The downloaded archive for yt-dlp holds an entry that would be unpacked outside its folder (..\\escaped).",
       "a backslash entry"},
      {"tool.yt-dlp", linked, "true", {}, true,
       "The downloaded archive for yt-dlp holds an entry that would be unpacked outside its folder (yt-dlp).",
       "a symbolic link entry"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Cache cache;
    auto before = tree(cache.path());
    std::optional<std::string> digest;
    // Three cases meet here: publish false leaves the digest empty, a digest in the row is used as
    // given, and otherwise the digest is computed from the very bytes being installed.
    if (row.publish) digest = row.digest ? *row.digest : util::sha256_hex(row.bytes);
    auto status = bootstrap::install_tool_bytes(cache.path(), row.section, row.bytes, row.rule, digest);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, row.error);
    // The snapshot covers the whole cache, so a leftover archive or half-unpacked folder fails
    // here even when both helpers are intact.
    EXPECT_EQ(tree(cache.path()), before) << "nothing written, nothing left behind";
    EXPECT_EQ(run_stand_in(cache.path() / "ffmpeg"), "old ffmpeg\n");
    EXPECT_EQ(run_stand_in(cache.path() / "yt-dlp"), "old yt-dlp\n");
    // This is where "../escaped" lands if it is unpacked in the cache root. Unpacked one folder
    // deeper it would land in the cache itself, where the snapshot comparison sees it.
    EXPECT_FALSE(fs::exists(cache.path().parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/absolute"));
  }

  // Real unzip refuses the damaged data; the helpers in place stay.
  Cache cache;
  auto before = tree(cache.path());
  // The digest is taken from the damaged bytes, so it matches and the call goes on to the
  // extractor. This part needs an unzip on the search path.
  auto status = bootstrap::install_tool_bytes(cache.path(), "tool.yt-dlp", corrupt, "true", util::sha256_hex(corrupt));
  ASSERT_FALSE(status.ok());
  // Only the start is compared, because words from the extractor may follow it.
  EXPECT_TRUE(status.error().message.starts_with("The downloaded archive could not be unpacked"))
      << status.error().message;
  EXPECT_EQ(tree(cache.path()), before);
  EXPECT_EQ(run_stand_in(cache.path() / "yt-dlp"), "old yt-dlp\n");
}

// The archive rule decides the destination: none, an empty rule or "false" installs the bytes as
// one file named after the section, "true" in any tested case unpacks into the cache root, and
// another word names a folder there.
TEST(InstallToolBytes, PlainFilesAndArchivesLandAsTheRuleSays_WithStandInHelpers) {
  const std::string ffmpeg = stand_in_script("new ffmpeg");
  // Starts with the same two letters as a zip archive, to show that the rule and not the content
  // decides whether bytes are unpacked.
  const std::string pk_script = "PK" + stand_in_script("pk");
  // The archive has no entry for lib itself; the folder appears because lib/data.txt needs it, and
  // the expected maps therefore list "lib" as "/".
  const std::string zip = make_zip({{"yt-dlp", stand_in_script("new yt-dlp")}, {"lib/data.txt", "data", 0100644}});
  struct Row {
    const char* section;
    std::string bytes;
    std::optional<std::string> rule;
    std::map<std::string, std::string> expected;  // changed or new entries
    const char* executable;                       // entry that must be 0755
    const char* why;
  };
  const Row rows[] = {
      {"tool.ffmpeg", ffmpeg, std::nullopt, {{"ffmpeg", ffmpeg}}, "ffmpeg", "plain file replaces the old one"},
      {"tool.ffmpeg", pk_script, std::string("false"), {{"ffmpeg", pk_script}}, "ffmpeg",
       "rule false installs the bytes as they are, PK or not"},
      {"tool.ffmpeg", pk_script, std::string(""), {{"ffmpeg", pk_script}}, "ffmpeg", "an empty rule too"},
      {"tool.bun", ffmpeg, std::nullopt, {{"bun", ffmpeg}}, "bun", "a new helper"},
      {"tool.yt-dlp", zip, std::string("true"),
       {{"yt-dlp", stand_in_script("new yt-dlp")}, {"lib", "/"}, {"lib/data.txt", "data"}}, "yt-dlp",
       "rule true unpacks into the cache root"},
      {"tool.yt-dlp", zip, std::string("TRUE"),
       {{"yt-dlp", stand_in_script("new yt-dlp")}, {"lib", "/"}, {"lib/data.txt", "data"}}, "yt-dlp",
       "TRUE in capitals too"},
      {"tool.yt-dlp", zip, std::string("False"),
       {{"False", "/"}, {"False/yt-dlp", stand_in_script("new yt-dlp")}, {"False/lib", "/"},
        {"False/lib/data.txt", "data"}},
       "yt-dlp", "False with a capital is a folder rule"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Cache cache;
    auto expected = tree(cache.path());
    // Expected entries are laid over the old tree. For the bun row that gives three entries, the
    // two old helpers and bun, so a helper that the install should not touch must survive as well.
    for (const auto& [k, v] : row.expected) expected[k] = v;
    auto status =
        bootstrap::install_tool_bytes(cache.path(), row.section, row.bytes, row.rule, util::sha256_hex(row.bytes));
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(tree(cache.path()), expected) << "the archive file and the unpack folder are gone";
    // The archive gives yt-dlp the mode 0755 itself, but plain bytes carry no mode, so for ffmpeg
    // and bun the installer has to set it.
    EXPECT_EQ(mode_of(cache.path() / row.executable), 0755u);
  }
}

// Replacement works on top-level entries: a folder in the archive takes the place of the old
// folder as a whole and is not merged with it, while entries the archive does not hold stay.
TEST(InstallToolBytes, AFolderInTheArchiveReplacesTheFolderInPlace_WithStandInHelpers) {
  Cache cache;
  test_support::write_file(cache.path() / "lib" / "stale.txt", "old");
  const std::string zip = make_zip({{"lib/fresh.txt", "new", 0100644}});
  auto status = bootstrap::install_tool_bytes(cache.path(), "tool.yt-dlp", zip, "true", util::sha256_hex(zip));
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(test_support::read_file(cache.path() / "lib" / "fresh.txt"), "new");
  EXPECT_FALSE(fs::exists(cache.path() / "lib" / "stale.txt"));
  EXPECT_EQ(run_stand_in(cache.path() / "yt-dlp"), "old yt-dlp\n") << "not in the archive, left alone";
}

// The archive and its digest are good in both rows, so the failure can only come from starting or
// running the extractor.
TEST(InstallToolBytes, ExtractorThatFailsOrIsMissingIsReported_WithFailingUnzipStandIn) {
  ScopedTempDir bin;
  // Prints three spaces and fails. Blank error text must add nothing to the sentence, so the
  // message ends right after "unpacked".
  test_support::write_file(bin.path() / "unzip", "#!/bin/sh\necho '   ' >&2\nexit 1\n");
  ::chmod((bin.path() / "unzip").c_str(), 0755);
  const std::string zip = make_zip({{"yt-dlp", stand_in_script("new yt-dlp")}});
  struct Row {
    std::string path;
    std::string error;
    const char* why;
  };
  const Row rows[] = {
      {bin.path().string(), "The downloaded archive could not be unpacked.", "blank standard error"},
      {(bin.path() / "none").string(), "Could not start the archive extractor (No such file or directory).",
       "no unzip on the search path"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScopedEnv path("PATH", row.path);
    Cache cache;
    auto before = tree(cache.path());
    auto status = bootstrap::install_tool_bytes(cache.path(), "tool.yt-dlp", zip, "true", util::sha256_hex(zip));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, row.error);
    EXPECT_EQ(tree(cache.path()), before) << "the archive file is removed either way";
  }
}

TEST(InstalledState, RecordsDownloadableSectionsWithTheProbeDecisions) {
  const std::string key = "path_linux_" + arch();
  // Only ffmpeg and bun qualify. The others drop out for a path of false in either spelling, for a
  // missing version, for a path of another platform, or for not being a tool section.
  catalog::Catalog c = catalog::Catalog::parse(
      "[tool.ffmpeg]\n" + key + "=tools/ffmpeg\nversion=8.1.0\nsystem_eligible=true\n"
      "[tool.bun]\n" + key + "=tools/bun\nversion=1.3.13\n"
      "[tool.gs]\n" + key + "=false\nversion=10.08.0\n"
      "[tool.qpdf]\n" + key + "=False\nversion=12.3.2\n"
      "[tool.noversion]\n" + key + "=tools/x\n"
      "[tool.elsewhere]\npath_linux_other=tools/y\nversion=1\n"
      "[app]\n" + key + "=app\nversion=1.2.0\n");
  // Decisions are kept outside the test's own objects, so ones recorded by an earlier test would
  // otherwise appear in the text.
  bootstrap::probe::reset_probe_decisions();
  bootstrap::probe::record_probe_decision("tool.ffmpeg", true, "8.1.2");
  // gs has an accepted system copy, yet it must stay out of the file because its path is false.
  bootstrap::probe::record_probe_decision("tool.gs", true, "10.08.1");
  ScopedTempDir cache;
  ASSERT_TRUE(bootstrap::write_installed_state(cache.path(), c));
  // Sections come out sorted, bun first although ffmpeg leads the catalog. version keeps the
  // catalog's 8.1.0, and the copy the probe found is noted apart as system_version 8.1.2.
  EXPECT_EQ(test_support::read_file(cache.path() / "quarrendel-installed-versions.ini"),
            "[tool.bun]\nversion=1.3.13\n\n[tool.ffmpeg]\nversion=8.1.0\nsystem=true\nsystem_version=8.1.2\n\n");
  // A second decision for the same section replaces the first.
  bootstrap::probe::record_probe_decision("tool.ffmpeg", true, "");
  EXPECT_EQ(bootstrap::installed_state_text(c),
            "[tool.bun]\nversion=1.3.13\n\n[tool.ffmpeg]\nversion=8.1.0\nsystem=true\n\n")
      << "no system_version line for an empty version";
  bootstrap::probe::reset_probe_decisions();

  // Here gs has a version but no path, so nothing qualifies. The file written above must be
  // emptied, not left with its old sections.
  ASSERT_TRUE(bootstrap::write_installed_state(cache.path(), catalog::Catalog::parse("[tool.gs]\nversion=1\n")));
  EXPECT_TRUE(fs::exists(cache.path() / "quarrendel-installed-versions.ini"));
  EXPECT_EQ(fs::file_size(cache.path() / "quarrendel-installed-versions.ini"), 0u) << "nothing recorded: empty";

  // A plain file where the cache folder should be makes the write fail, and that must come back as
  // an error.
  test_support::write_file(cache.path() / "blocked", "a file, not a folder");
  EXPECT_FALSE(bootstrap::write_installed_state(cache.path() / "blocked", c));
}

// Section names, archive rules and download paths are checked before they can be joined to a
// folder or an address. A download path may contain slashes, but not climb with ".." or start at
// the root.
TEST(CatalogNames, OnlyPlainNamesMayBecomePathsOrAddresses) {
  const std::string key = "path_linux_" + arch();
  const std::string zip = "zip_linux_" + arch();
  struct Row {
    std::string text;
    // The sentence quotes the whole section for a bad name, but the name without "tool." for a bad
    // rule or path.
    const char* error;  // null: accepted
    const char* why;
  };
  const Row rows[] = {
      {catalog::builtin_catalog_text().data(), nullptr, "the built-in catalog"},
      {"[tool.ffmpeg]\n" + key + "=tools/linux/ffmpeg\n" + zip + "=ffmpeg-8.1\n", nullptr, "a folder rule"},
      {"[tool.ffmpeg]\n" + zip + "=TRUE\n[tool.bun]\n" + zip + "=false\n[tool.x]\n" + zip + "=\n", nullptr,
       "true, false and empty rules"},
      {"[tool.../../evil]\n" + key + "=tools/evil\n", "The helper list names a helper that is not allowed (tool.../../evil).",
       "traversal in a section name"},
      {"[tool.]\n" + key + "=tools/x\n", "The helper list names a helper that is not allowed (tool.).", "no name"},
      {"[tool.yt-dlp]\n" + zip + "=../../outside\n",
       "The helper list gives yt-dlp an archive folder that is not allowed (../../outside).", "traversal in a rule"},
      {"[tool.yt-dlp]\n" + key + "=tools/../../../etc/passwd\n",
       "The helper list gives yt-dlp a download path that is not allowed (tools/../../../etc/passwd).",
       "traversal in a download path"},
      {"[tool.yt-dlp]\n" + key + "=/abs\n",
       "The helper list gives yt-dlp a download path that is not allowed (/abs).", "an absolute download path"},
      {"[tool.yt-dlp]\n" + key + "=FALSE\n[app]\n" + key + "=../x\n", nullptr,
       "path false, and sections other than tools, are not paths here"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto status = bootstrap::check_catalog_names(catalog::Catalog::parse(row.text));
    if (!row.error) {
      EXPECT_TRUE(status.ok()) << status.error().message;
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message, row.error);
    }
  }
}

// Uppercase hex is accepted and returned in lowercase, the form the install compares with. A
// malformed value and a key for another platform both give none, and an install without a digest
// is refused.
TEST(PublishedDigest, ReadsThisPlatformsKeyAndRefusesMalformedValues) {
  const std::string key = "sha256_linux_" + arch();
  const std::string upper(64, 'A');
  catalog::Catalog c = catalog::Catalog::parse("[tool.a]\n" + key + "=" + upper + "\n[tool.b]\n" + key +
                                               "=xyz\n[tool.c]\nsha256_linux_other=" + upper + "\n");
  EXPECT_EQ(bootstrap::published_digest(c, "tool.a"), std::string(64, 'a'));
  EXPECT_EQ(bootstrap::published_digest(c, "tool.b"), std::nullopt);
  EXPECT_EQ(bootstrap::published_digest(c, "tool.c"), std::nullopt);
}

}  // namespace
