// BLAKE3 as the duplicate finder reads files with it: the published vectors
// through each of its three ways in (a kept copy by path, a target in its
// open folder, the scan's hashing of every collected file), the reference
// tool b3sum on real files, and the read-error wording.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/files/duplicate_hashing.h"
#include "tools/files/duplicate_walk.h"
#include "child_process.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
namespace df = tools::duplicate_finder;
using test_support::ScopedTempDir;
using test_support::write_file;

/// A digest as b3sum and the published vectors write it.
std::string hex(const df::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

/// What the finder's kept-copy check reads: the file by its path.
util::Result<std::string> by_path(const fs::path& file) {
  std::vector<uint8_t> buffer(df::kContentReadBlock);
  auto digest = df::digest_file(file, buffer);
  if (!digest.ok()) return digest.error();
  return hex(digest.value());
}

/// What the finder's target check reads: the name in its open folder.
util::Result<std::string> in_folder(const fs::path& file) {
  const int dir = ::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(dir, 0) << file.parent_path();
  std::vector<uint8_t> buffer(df::kContentReadBlock);
  auto digest = df::digest_at(dir, file.filename().string(), file, buffer);
  ::close(dir);
  if (!digest.ok()) return digest.error();
  return hex(digest.value());
}

/// What the scan reads: every file the walk of `folder` collects, hashed on
/// `threads` threads, by path.
std::map<std::string, std::string> scanned(const fs::path& folder, unsigned threads) {
  df::DuplicateFinderRequest request;
  request.roots = {folder};
  df::DuplicateFinderAnalysis analysis;
  auto files = df::collect_files(request, nullptr, analysis);
  EXPECT_TRUE(files.ok());
  if (!files.ok()) return {};
  df::HashOutcomes outcomes;
  EXPECT_TRUE(df::hash_all(files.value(), outcomes, {}, nullptr, threads));
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < files->size(); ++i) {
    out[files->path(i)] = outcomes.ok[i] ? hex(outcomes.digests[i]) : "not read";
  }
  return out;
}

/// The input of the published vectors: byte i is i % 251.
std::string vector_input(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

/// Runs a shell command and answers what it printed; none when it failed.
std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(Blake3, PublishedVectorsInMemoryAndFromFiles) {
  // The default-length hashes of the official test_vectors.json (the same
  // values b3sum prints), chosen around chunk (1024) and block (64) edges.
  struct Row {
    std::size_t length;
    const char* hash;
  } rows[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
      {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
      {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
      {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
      {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
      {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
      {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  ScopedTempDir temp;
  for (const Row& row : rows) {
    const fs::path file = temp.path() / ("v" + std::to_string(row.length));
    write_file(file, vector_input(row.length));
  }
  // The scan never collects an empty file; both hashing roads are taken.
  const auto one_thread = scanned(temp.path(), 1);
  const auto four_threads = scanned(temp.path(), 4);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    const fs::path file = temp.path() / ("v" + std::to_string(row.length));
    for (const auto& [way, hashed] : {std::pair{"by path", by_path(file)}, std::pair{"in its folder", in_folder(file)}}) {
      SCOPED_TRACE(way);
      ASSERT_TRUE(hashed.ok()) << hashed.error().message;
      EXPECT_EQ(hashed.value(), row.hash);
    }
    if (row.length == 0) continue;
    EXPECT_EQ(one_thread.count(file.string()) ? one_thread.at(file.string()) : "not collected", row.hash);
    EXPECT_EQ(four_threads.count(file.string()) ? four_threads.at(file.string()) : "not collected", row.hash);
  }
}

TEST(Blake3, OfficialVectorFileWhenInstalled) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/share/cargo/registry", ec)) {
    const std::string name = entry.path().filename().string();
    const fs::path vectors = entry.path() / "test_vectors" / "test_vectors.json";
    if (name.starts_with("blake3-") && fs::exists(vectors)) files.push_back(vectors);
  }
  if (files.empty()) GTEST_SKIP() << "no test_vectors.json installed beside the BLAKE3 sources";
  ScopedTempDir temp;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const util::Json json = util::Json::parse(test_support::read_file(file));
    ASSERT_TRUE(json.contains("cases"));
    for (const auto& item : json["cases"]) {
      const std::size_t length = item["input_len"].get<std::size_t>();
      SCOPED_TRACE(length);
      const fs::path input = temp.path() / ("case-" + std::to_string(length));
      write_file(input, vector_input(length));
      auto hashed = by_path(input);
      ASSERT_TRUE(hashed.ok()) << hashed.error().message;
      // The file gives 131 bytes of extended output; the digest is its first 32.
      EXPECT_EQ(hashed.value(), item["hash"].get<std::string>().substr(0, 64));
    }
  }
}

TEST(Blake3, AgreesWithB3sumOnRealFiles) {
  if (!command_output("command -v b3sum >/dev/null 2>&1 && echo yes")) GTEST_SKIP() << "b3sum is not installed";
  ScopedTempDir temp;
  std::mt19937_64 random(42);
  // Around the read block (65,536) and far past it, so a split or short read
  // that drops or repeats bytes shows.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{3 * 65536 + 7}, std::size_t{(5u << 20) + 13}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(random());
    const fs::path file = temp.path() / ("random-" + std::to_string(size) + ".bin");
    write_file(file, content);
    auto ours = by_path(file);
    ASSERT_TRUE(ours.ok()) << ours.error().message;
    auto theirs = command_output("b3sum --no-names " + quoted(file));
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(ours.value() + "\n", *theirs);
  }
}

TEST(Blake3, ReadFailuresNameThePathAndTheSystemText) {
  ScopedTempDir temp;
  const fs::path missing = temp.path() / "missing.bin";
  const fs::path folder = temp.path() / "folder";
  fs::create_directory(folder);
  struct Row {
    fs::path path;
    std::string message;
    const char* why;
  } rows[] = {
      {missing, "Could not read " + missing.string() + ": No such file or directory", "opening fails"},
      {folder, "Could not read " + folder.string() + ": Is a directory", "reading fails"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const auto& [way, hashed] : {std::pair{"by path", by_path(row.path)}, std::pair{"in its folder", in_folder(row.path)}}) {
      SCOPED_TRACE(way);
      ASSERT_FALSE(hashed.ok());
      EXPECT_EQ(hashed.error().message, row.message);
    }
  }
}

TEST(Blake3, UnreadableFileIsAPermissionFailure) {
  ScopedTempDir temp;
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path locked = temp.path() / "locked.bin";
  write_file(locked, "secret");
  ::chmod(locked.c_str(), 0);
  auto run = child_test::run_unprivileged([&] {
    auto hashed = by_path(locked);
    return hashed.ok() ? std::string("ok") : hashed.error().message;
  });
  if (!run.dropped) GTEST_SKIP() << "could not drop privileges";
  EXPECT_EQ(run.output, "Could not read " + locked.string() + ": Permission denied");
}

}  // namespace
