// BLAKE3 as the duplicate finder uses it: the published vectors, the
// reference tool b3sum on real files, and the read-error wording.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/files/duplicate_finder.h"
#include "child_process.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using test_support::write_file;
using tools::duplicate_finder::hash_bytes;
using tools::duplicate_finder::hash_file;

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
    SCOPED_TRACE(row.length);
    const std::string input = vector_input(row.length);
    EXPECT_EQ(hash_bytes(input), row.hash);
    const fs::path file = temp.path() / ("v" + std::to_string(row.length));
    write_file(file, input);
    auto hashed = hash_file(file);
    ASSERT_TRUE(hashed.ok()) << hashed.error().message;
    EXPECT_EQ(hashed.value(), row.hash);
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
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const util::Json json = util::Json::parse(test_support::read_file(file));
    ASSERT_TRUE(json.contains("cases"));
    for (const auto& item : json["cases"]) {
      const std::size_t length = item["input_len"].get<std::size_t>();
      SCOPED_TRACE(length);
      // The file gives 131 bytes of extended output; the digest is its first 32.
      EXPECT_EQ(hash_bytes(vector_input(length)), item["hash"].get<std::string>().substr(0, 64));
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
    auto ours = hash_file(file);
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
    auto hashed = hash_file(row.path);
    ASSERT_FALSE(hashed.ok());
    EXPECT_EQ(hashed.error().message, row.message);
  }
}

TEST(Blake3, UnreadableFileIsAPermissionFailure) {
  ScopedTempDir temp;
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path locked = temp.path() / "locked.bin";
  write_file(locked, "secret");
  ::chmod(locked.c_str(), 0);
  auto run = child_test::run_unprivileged([&] {
    auto hashed = hash_file(locked);
    return hashed.ok() ? std::string("ok") : hashed.error().message;
  });
  if (!run.dropped) GTEST_SKIP() << "could not drop privileges";
  EXPECT_EQ(run.output, "Could not read " + locked.string() + ": Permission denied");
}

}  // namespace
