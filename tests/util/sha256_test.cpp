/*
 * Compares SHA-256 digests with known lowercase hex strings, then checks the test for
 * digest-shaped text, which wants exactly 64 hex digits.
 */
#include "util/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Sha256, KnownDigestsAndTheHexShapeCheck) {
  struct Row {
    std::string bytes;
    const char* digest;
    const char* why;
  };
  // The row with a NUL passes its length of 3, because building the string from the bare literal
  // would stop after "a".
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "empty input"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "the standard test vector"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138",
       "bytes after a NUL count (sha256sum's answer)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(util::sha256_hex(row.bytes), row.digest);
  }
  // 32 digest bytes make 64 digits, and upper case is accepted too.
  EXPECT_TRUE(util::is_sha256_hex(std::string(64, 'F')));
  EXPECT_FALSE(util::is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(util::is_sha256_hex(std::string(63, 'a') + "g"));
}

}  // namespace
