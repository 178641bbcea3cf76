/*
 * Checks the two ways of telling that a write ran out of room. The first test gives a helper's
 * words and ending signal to a classifier that also keeps a note between calls, so each row reads
 * the answer and the note together. The second writes small PDFs and asks whether each one lost
 * its end, once by path alone and once with permission bits to set.
 */
#include "tools/runtime/disk/write_failure.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include "test_support.h"

namespace {

namespace wf = tools::write_failure;

TEST(WriteFailure, HelperWordsAndSignalsThatMeanNoRoom) {
  struct Row {
    const char* words;
    std::optional<int> signal;
    bool no_room;
  };
  const Row rows[] = {
      {"Error writing trailer of out.mp4: No space left on device", std::nullopt, true},
      {"av_interleaved_write_frame(): File too large", std::nullopt, true},
      {"ERROR: unable to write data: [Errno 122] Disk quota exceeded", std::nullopt, true},
      {"write failed: ENOSPC", std::nullopt, true},
      {"", SIGXFSZ, true},
      {"Invalid data found when processing input", std::nullopt, false},
      {"", SIGKILL, false},
      {"", std::nullopt, false},
  };
  for (const Row& row : rows) {
    // The note outlasts a call, so without this a row that raises it would spoil the later rows
    // that expect none.
    wf::reset();
    EXPECT_EQ(wf::helper_found_no_room(row.words, row.signal), row.no_room) << row.words;
    EXPECT_EQ(wf::no_room_noted(), row.no_room) << row.words;
  }
  wf::reset();
  EXPECT_FALSE(wf::no_room_noted());
}

TEST(WriteFailure, APdfIsWholeOnlyWhenItEndsWithItsEndMarker) {
  test_support::ScopedTempDir dir;
  struct Row {
    std::string bytes;
    bool cut_short;
  };
  const Row rows[] = {
      {"%PDF-1.7\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n", false},
      {"%PDF-1.7\n...\n%%EOF", false},
      {"%PDF-1.7\n...\n%%EOF\r\n\n  ", false},
      {"%PDF-1.7\n1 0 obj\n<<>>\nend", true},
      {"", true},
  };
  int n = 0;
  for (const Row& row : rows) {
    const auto path = dir.path() / ("file-" + std::to_string(n++) + ".pdf");
    test_support::write_file(path, row.bytes);
    EXPECT_EQ(wf::pdf_cut_short(path), row.cut_short) << row.bytes;
    // The look that also sets the bits answers the same, and a cut-short
    // file keeps the bits it had.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(wf::pdf_cut_short(path, 0600), row.cut_short) << row.bytes;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, row.cut_short ? 0644u : 0600u) << row.bytes;
  }
  // A file that is not there counts as cut short in both forms, just as the empty one in the last
  // row does.
  EXPECT_TRUE(wf::pdf_cut_short(dir.path() / "missing.pdf"));
  EXPECT_TRUE(wf::pdf_cut_short(dir.path() / "missing.pdf", 0600));
}

}  // namespace
