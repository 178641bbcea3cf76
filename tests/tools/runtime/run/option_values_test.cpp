// The option forms that may reach ffmpeg: a table of good and bad values per
// field, and the local-file rule for paths a helper opens.

#include "tools/runtime/run/option_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

namespace ov = tools::option_values;

using Check = std::function<util::Status(std::string_view, std::string_view)>;

// The three checks share the signature held in Check, value first and field name second, so one
// loop can run them all.
TEST(OptionValues, EachFieldTakesOnlyItsOwnForm) {
  struct Row {
    const char* field;
    Check check;
    std::string value;
    bool accepted;
    const char* why;
  };
  // The scale rows close in on the range from both ends: 16384 passes and 16385 fails, 1 passes
  // and 0 fails, and of the negative numbers -1 and -2 pass while -3 fails. Text after the second
  // number is refused because ffmpeg would read a colon, comma or semicolon there as a further
  // option, filter or chain. Blanks are refused in a scale but allowed around the numbers of a
  // list.
  const Row rows[] = {
      {"scale", ov::check_scale, "", true, "empty keeps the input's size"},
      {"scale", ov::check_scale, "1280:-2", true, "the page's own form"},
      {"scale", ov::check_scale, "-1:720", true, "-1 keeps the aspect ratio"},
      {"scale", ov::check_scale, "-2:-2", true, "both kept"},
      {"scale", ov::check_scale, "16384:1", true, "the largest side"},
      {"scale", ov::check_scale, "16385:720", false, "larger than any encoder takes"},
      {"scale", ov::check_scale, "0:720", false, "0 is no size"},
      {"scale", ov::check_scale, "-3:720", false, "only -1 and -2 are words of the field"},
      {"scale", ov::check_scale, "1280", false, "one side only"},
      {"scale", ov::check_scale, "1280:720:flags=lanczos", false, "a third part is another option"},
      {"scale", ov::check_scale, "320:240,metadata=mode=print:file=/tmp/x", false, "a second filter"},
      {"scale", ov::check_scale, "320:240;[0:v]null", false, "a second chain"},
      {"scale", ov::check_scale, "iw/2:ih/2", false, "expressions are not sizes"},
      {"scale", ov::check_scale, "+320:240", false, "a sign is not part of a size"},
      {"scale", ov::check_scale, " 320:240", false, "blanks are the caller's to trim"},
      {"scale", ov::check_scale, "320:240\n", false, "a line break"},
      {"fps", ov::check_rate, "", true, "empty keeps the input's rate"},
      {"fps", ov::check_rate, "30", true, "whole"},
      {"fps", ov::check_rate, "29.97", true, "decimal"},
      {"fps", ov::check_rate, "0", false, "no frames"},
      {"fps", ov::check_rate, "-30", false, "negative"},
      {"fps", ov::check_rate, "nan", false, "not finite"},
      {"fps", ov::check_rate, "inf", false, "not finite either"},
      {"fps", ov::check_rate, "30,scale=1:1", false, "a filter after the number"},
      {"fps", ov::check_rate, "30000/1001", false, "fractions are not decimal numbers"},
      {"gap_durations", ov::check_number_list, "", true, "no list"},
      {"gap_durations", ov::check_number_list, "1, 0.5 ,2", true, "blanks around each number"},
      {"gap_durations", ov::check_number_list, "1,,2", false, "an empty piece"},
      {"gap_durations", ov::check_number_list, "1,x", false, "a word in the list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const util::Status status = row.check(row.value, row.field);
    EXPECT_EQ(status.ok(), row.accepted) << row.field << " = '" << row.value << "'";
    // A value that was wrongly accepted has no error to read. The check above has already recorded
    // that failure, so the loop just moves on.
    if (!row.accepted && !status.ok()) {
      // The value is quoted as it was given, blanks included: " 320:240" gives "' 320:240' is not
      // a valid value for scale."
      EXPECT_EQ(status.error().message, "'" + row.value + "' is not a valid value for " + row.field + ".");
    }
  }
}

TEST(OptionValues, ReadsWholeFiniteDecimalsOnly) {
  // One leading plus is fine for the number reader, although check_scale refuses it in a size.
  EXPECT_EQ(ov::read_number("+2"), 2.0);
  EXPECT_EQ(ov::read_number("1e3"), 1000.0);
  EXPECT_EQ(ov::read_number("-1.5"), -1.5);
  // "1 ", "0x10" and "2,5" begin with a good digit, so reading as far as the number goes is not
  // enough: the whole text must be used. "1e999" is well formed but larger than a double can hold,
  // so it is refused as not finite.
  for (const char* bad : {"", "+", "+-1", "1 ", " 1", "0x10", "nan", "1e999", "2,5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ov::read_number(bad));
  }
}

TEST(OptionValues, PathsAHelperOpensAreLocalFilesOnly) {
  struct Row {
    const char* path;
    bool accepted;
    const char* why;
  };
  const Row rows[] = {
      {"/home/me/music/song.mp3", true, "an absolute path"},
      {"/home/me/a:b/http://x.png", true, "a colon after a folder cannot start a protocol"},
      {"./http://x.png", true, "a relative path that starts with a folder"},
      {"song.mp3", true, "a plain relative name"},
      {"my:song.mp3", false, "a relative name with a colon reads as a protocol"},
      {"", true, "empty: the tool says what is missing"},
      {"http://127.0.0.1/a.png", false, "a web address"},
      {"https://example.org/song.mp3", false, "a secure web address"},
      {"HTTP://example.org/song.mp3", false, "any case"},
      {"concat:/a.mp3|/b.mp3", false, "ffmpeg's joining protocol"},
      {"file:/etc/passwd", false, "the file protocol names a file ffmpeg picks"},
      {"pipe:0", false, "a pipe"},
      {"data:image/png;base64,AAAA", false, "inline data"},
      {"subfile,,start,0,end,10,,:/a.mp3", false, "a protocol with options"},
      {"rtmp://host/live", false, "a stream"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The second argument becomes the start of the error sentence, so it is worded for the user
    // and not as an option key.
    const util::Status status = ov::check_local_file(row.path, "The music file");
    EXPECT_EQ(status.ok(), row.accepted) << row.path;
    if (!row.accepted && !status.ok()) {
      EXPECT_EQ(status.error().message,
                std::string("The music file must be a file on this computer, not '") + row.path + "'.");
    }
  }
}

}  // namespace
