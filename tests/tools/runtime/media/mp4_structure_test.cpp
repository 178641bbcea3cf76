#include "tools/runtime/media/mp4_structure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>

#include "test_support.h"
#include "tools/mp4_box_edits.h"
#include "video_fixtures.h"

namespace mp4_structure_test {

namespace fs = std::filesystem;
using tools::mp4_structure::read_file;

/// A clip of picture and sound as ffmpeg writes it, with its index at the
/// end or, with `faststart`, in front.
bool make_clip(const fs::path& path, bool faststart) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:d=1", "-f", "lavfi", "-i",
                                   "sine=sample_rate=48000:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                                   "-c:a", "aac"};
  if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(path.string());
  return video_fixtures::run_ffmpeg(args);
}

// The reader reads each top-level box's header and the movie box, wherever
// the movie box is, and never a byte of the media data.
TEST(Mp4Structure, ItReadsTheBoxHeadersAndTheMovieBoxAndNoMediaData) {
  test_support::ScopedTempDir dir;
  for (const bool faststart : {false, true}) {
    SCOPED_TRACE(faststart ? "the index in front" : "the index at the end");
    const fs::path clip = dir.path() / (faststart ? "front.mp4" : "end.mp4");
    ASSERT_TRUE(make_clip(clip, faststart));
    const std::string bytes = test_support::read_file(clip);
    const auto top = mp4_box_edits::boxes_in(bytes, 0, bytes.size());
    std::size_t movie_bytes = 0;
    std::vector<mp4_box_edits::BoxAt> media;
    for (const auto& [type, box] : top) {
      if (type == "moov") movie_bytes = box.size;
      if (type == "mdat") media.push_back(box);
    }
    ASSERT_GT(movie_bytes, 0u);
    ASSERT_FALSE(media.empty());

    std::size_t read = 0;
    const auto read_at = [&](uint64_t offset, std::span<uint8_t> into) {
      for (const mp4_box_edits::BoxAt& box : media) {
        const bool overlaps = offset < box.offset + box.size && offset + into.size() > box.body();
        EXPECT_FALSE(overlaps) << "read " << into.size() << " bytes at " << offset << " inside the media data";
      }
      if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
      std::memcpy(into.data(), bytes.data() + offset, into.size());
      read += into.size();
      return true;
    };
    EXPECT_TRUE(tools::mp4_structure::read(bytes.size(), read_at).movie.has_value());
    EXPECT_LE(read, movie_bytes + 16 * top.size());
  }
}

// A file of any size costs its box headers: a movie box larger than the
// reader takes is not read, and a media box of a terabyte is passed over.
TEST(Mp4Structure, AHugeFileCostsOnlyItsBoxHeaders) {
  constexpr uint64_t kTerabyte = uint64_t{1} << 40;
  const std::string ftyp = mp4_box_edits::box("ftyp", "isom" + mp4_box_edits::u32_bytes(512) + "isomiso2mp41");
  const std::string media_header = mp4_box_edits::u32_bytes(1) + "mdat" + mp4_box_edits::u64_bytes(kTerabyte);
  const uint64_t movie_at = ftyp.size() + kTerabyte;
  struct Row {
    uint64_t movie_size;
    uint64_t most_read;
    const char* why;
  };
  const Row rows[] = {
      {tools::mp4_structure::kMostMovieBytes + 9, 3 * 16, "a movie box a byte past the most the reader takes"},
      {4096, 3 * 16 + 4088, "a movie box of 4 KiB of nothing: read, and refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The file's bytes where they are written; zeros everywhere else.
    std::map<uint64_t, std::string> written = {
        {0, ftyp}, {ftyp.size(), media_header}, {movie_at, mp4_box_edits::u32_bytes(static_cast<uint32_t>(row.movie_size)) + "moov"}};
    uint64_t read = 0;
    const auto read_at = [&](uint64_t offset, std::span<uint8_t> into) {
      std::memset(into.data(), 0, into.size());
      for (const auto& [at, text] : written) {
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (at + i >= offset && at + i < offset + into.size()) into[at + i - offset] = static_cast<uint8_t>(text[i]);
        }
      }
      read += into.size();
      return true;
    };
    EXPECT_FALSE(tools::mp4_structure::read(movie_at + row.movie_size, read_at).movie.has_value());
    EXPECT_LE(read, row.most_read);
  }
}

/// Where each chunk of a track begins: the offsets of its chunk offset table.
std::vector<std::size_t> chunk_offset_fields(const std::string& bytes, int track) {
  const auto table = mp4_box_edits::find_box(
      bytes, {{"moov", 0}, {"trak", track}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stco", 0}});
  std::vector<std::size_t> fields;
  if (table.empty()) return fields;
  const std::size_t body = table.back().body();
  const uint32_t count = mp4_box_edits::get_u32(bytes, body + 4);
  for (uint32_t i = 0; i < count; ++i) fields.push_back(body + 8 + 4 * std::size_t{i});
  return fields;
}

// A chunk's bytes must lie inside one media box, not only its first byte: a
// chunk that starts in the media data and runs on into the movie box, or
// past the file's end, is samples the media data does not hold.
TEST(Mp4Structure, AChunkMustEndInsideTheMediaBoxItBeginsIn) {
  test_support::ScopedTempDir dir;
  struct Row {
    bool faststart;
    bool cut_short;  // the chunk runs past the file's end
    const char* why;
  };
  const Row rows[] = {
      {false, false, "the index at the end: the last chunk runs from the media data into the movie box"},
      {true, true, "the index in front: the last chunk runs from the media data past the file's end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path clip = dir.path() / (row.faststart ? "front.mp4" : "end.mp4");
    ASSERT_TRUE(make_clip(clip, row.faststart));
    std::string bytes = test_support::read_file(clip);
    ASSERT_TRUE(read_file(clip).movie.has_value()) << "the clip as ffmpeg wrote it is read whole";
    const auto media = mp4_box_edits::find_box(bytes, {{"mdat", 0}});
    ASSERT_FALSE(media.empty());
    // The chunk that comes last in the media data, of either track, now
    // begins at the media data's last byte.
    std::size_t last_field = 0;
    uint32_t last_offset = 0;
    for (const int track : {0, 1}) {
      for (const std::size_t field : chunk_offset_fields(bytes, track)) {
        if (mp4_box_edits::get_u32(bytes, field) >= last_offset) {
          last_offset = mp4_box_edits::get_u32(bytes, field);
          last_field = field;
        }
      }
    }
    ASSERT_GT(last_offset, 0u);
    mp4_box_edits::put_u32(bytes, last_field, static_cast<uint32_t>(media.back().offset + media.back().size - 1));
    test_support::write_file(clip, bytes);
    const auto reading = read_file(clip);
    EXPECT_FALSE(reading.movie.has_value()) << "the reader vouched for a chunk outside the media data";
    EXPECT_EQ(reading.cut_short, row.cut_short);
  }
}

// Only a regular file is read, opened without following a link and without
// waiting for a writer; its name says whether it is one of the family, in
// any case.
TEST(Mp4Structure, OnlyARegularFileOfTheFamilyIsReadAndNeverThroughALink) {
  test_support::ScopedTempDir dir;
  const fs::path clip = dir.path() / "clip.mp4";
  ASSERT_TRUE(make_clip(clip, true));
  fs::copy_file(clip, dir.path() / "CLIP.M4V");
  fs::create_symlink(clip, dir.path() / "link.mp4");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.mp4").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.mp4");
  struct Row {
    const char* name;
    bool named;
    bool read;
    const char* why;
  };
  const Row rows[] = {
      {"clip.mp4", true, true, "the clip"},
      {"CLIP.M4V", true, true, "its copy, named in capitals"},
      {"link.mp4", true, false, "a link to it"},
      {"fifo.mp4", true, false, "a FIFO, which would wait for a writer"},
      {"folder.mp4", true, false, "a folder"},
      {"missing.mov", true, false, "nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tools::mp4_structure::named_as_mp4(dir.path() / row.name), row.named);
    EXPECT_EQ(read_file(dir.path() / row.name).movie.has_value(), row.read);
  }
  for (const char* name : {"clip.mkv", "clip.mp4.part", "mp4", "clip.m4a.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(tools::mp4_structure::named_as_mp4(dir.path() / name));
  }
  for (const char* name : {"a.mov", "b.m4a", "c.MP4"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(tools::mp4_structure::named_as_mp4(dir.path() / name));
  }
}

}  // namespace mp4_structure_test
