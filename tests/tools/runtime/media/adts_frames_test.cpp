#include "tools/runtime/media/adts_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "test_support.h"

namespace adts_frames_test {

namespace fs = std::filesystem;

/// One ADTS frame of `bytes` bytes in all: AAC LC, rate index `rate_index`
/// (4: 44.1 kHz), `channels`, `blocks` raw data blocks of 1024 samples, and
/// with a check word when `with_crc`; never shorter than a header, whatever
/// `bytes` its header says.
std::string frame(std::size_t bytes, int rate_index = 4, int channels = 2, int blocks = 1, bool with_crc = false) {
  std::string out(std::max<std::size_t>(bytes, 7), '\x5a');
  const auto put = [&out](std::size_t at, unsigned value) { out.at(at) = static_cast<char>(value & 0xFFu); };
  put(0, 0xFF);
  put(1, 0xF0 | (with_crc ? 0 : 1));
  put(2, (1u << 6) | (static_cast<unsigned>(rate_index) << 2) | (static_cast<unsigned>(channels) >> 2));
  put(3, ((static_cast<unsigned>(channels) & 3u) << 6) | static_cast<unsigned>(bytes >> 11));
  put(4, static_cast<unsigned>(bytes >> 3));
  put(5, (static_cast<unsigned>(bytes & 7u) << 5) | 0x1F);
  put(6, 0xFC | static_cast<unsigned>(blocks - 1));
  return out;
}

std::string frames(int count, std::size_t bytes = 300) {
  std::string out;
  for (int i = 0; i < count; ++i) out += frame(bytes + static_cast<std::size_t>(i % 7));
  return out;
}

std::optional<tools::adts_frames::Frames> read_bytes(const std::string& bytes,
                                                     const process::CancelFlag& cancel = nullptr) {
  const auto read_at = [&bytes](uint64_t offset, std::span<uint8_t> into) {
    if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
    std::memcpy(into.data(), bytes.data() + offset, into.size());
    return true;
  };
  return tools::adts_frames::read(bytes.size(), read_at, cancel);
}

/// `samples` at `rate` as the reader writes a length, in whole microseconds.
double seconds_of(std::initializer_list<std::pair<uint64_t, int>> samples_at_rates) {
  double seconds = 0;
  for (const auto& [samples, rate] : samples_at_rates) seconds += static_cast<double>(samples) / rate;
  return std::round(seconds * 1e6) / 1e6;
}

// The frames are counted from the first byte to the last, each header read
// for its length and rate; anything that is not one whole stream of frames
// of one coding, each of one raw data block, is none, and the caller
// measures another way.
TEST(AdtsFrames, TheFramesOfAWholeStreamAreCountedAndAnythingElseIsNone) {
  struct Row {
    std::string bytes;
    std::optional<double> seconds;  // none: not a whole stream
    int rate;                       // the first header's
    const char* why;
  };
  const std::string whole = frames(1000);
  const Row rows[] = {
      {whole, seconds_of({{1000 * 1024, 44100}}), 44100, "a thousand frames of 1024 samples at 44.1 kHz"},
      {frame(300, 4, 2, 1, true) + frame(9, 4, 2, 1, true), seconds_of({{2 * 1024, 44100}}), 44100,
       "frames with a check word, one of nothing else"},
      {frame(300, 3, 1) + frame(300, 3, 1), seconds_of({{2 * 1024, 48000}}), 48000, "48 kHz mono"},
      {frames(2) + frame(300, 7) + frames(2), seconds_of({{4 * 1024, 44100}, {1024, 22050}}), 44100,
       "a frame of another rate in the middle, timed at its own"},
      {frames(3) + frame(200, 4, 2, 2), std::nullopt, 0,
       "a header that counts two raw data blocks: decoders differ on it"},
      {frames(3) + frame(200, 4, 2, 3), std::nullopt, 0, "three raw data blocks"},
      {whole.substr(0, whole.size() - 1), std::nullopt, 0, "the last frame cut short by a byte"},
      {whole + std::string(3, '\0'), std::nullopt, 0, "three bytes after the last frame"},
      {"ID3" + std::string(7, '\0') + whole, std::nullopt, 0, "a tag in front of the frames"},
      {frames(2) + frame(300, 4, 1) + frames(2), std::nullopt, 0, "a frame of other channels in the middle"},
      {frames(2) + std::string(300, '\x5a') + frames(2), std::nullopt, 0, "a frame without its sync word"},
      {frame(5), std::nullopt, 0, "a frame whose length is shorter than its own header"},
      {frame(300, 13), std::nullopt, 0, "a rate index past the table"},
      {"", std::nullopt, 0, "no bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto read = read_bytes(row.bytes);
    ASSERT_EQ(read.has_value(), row.seconds.has_value());
    if (!read) continue;
    EXPECT_EQ(read->samples, read->frames * 1024);
    EXPECT_EQ(read->sample_rate, row.rate);
    EXPECT_DOUBLE_EQ(read->seconds(), *row.seconds);
  }
  EXPECT_FALSE(read_bytes(whole, std::make_shared<std::atomic<bool>>(true)).has_value()) << "a raised cancel";
}

// Only a regular file is read, and never through a link.
TEST(AdtsFrames, OnlyARegularFileIsReadAndNeverThroughALink) {
  test_support::ScopedTempDir dir;
  const fs::path file = dir.path() / "tone.aac";
  test_support::write_file(file, frames(10));
  fs::create_symlink(file, dir.path() / "link.aac");
  fs::create_directory(dir.path() / "folder.aac");
  EXPECT_EQ(tools::adts_frames::read_file(file, nullptr).value_or(tools::adts_frames::Frames{}).frames, 10u);
  EXPECT_FALSE(tools::adts_frames::read_file(dir.path() / "link.aac", nullptr).has_value());
  EXPECT_FALSE(tools::adts_frames::read_file(dir.path() / "folder.aac", nullptr).has_value());
  EXPECT_FALSE(tools::adts_frames::read_file(dir.path() / "missing.aac", nullptr).has_value());
}

}  // namespace adts_frames_test
