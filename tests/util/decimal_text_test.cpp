// The one reader of a whole text as a finite decimal (`util::parse_decimal`)
// and every caller that once had a reader of its own: the option values, a
// slideshow's lengths, the gaps of a video merge, ffprobe's seconds, ffmpeg's
// progress, a trim's seconds and yt-dlp's percentage.
#include "util/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/audio/audio_edit_ops.h"
#include "tools/download/media_download.h"
#include "tools/runtime/media/ffmpeg_progress.h"
#include "tools/runtime/media/media_check.h"
#include "tools/runtime/run/option_values.h"
#include "tools/runtime/run/run.h"
#include "tools/video/video_from_audio.h"
#include "tools/video/video_merge.h"

namespace {

// Values are compared exactly, with no tolerance. A refusal is an empty optional, which keeps "0",
// a valid zero, apart from "1e-400", which a double could hold only as 0 and which is therefore
// refused.
TEST(DecimalText, TheOneReaderTakesAWholeFiniteDecimalAndNothingElse) {
  struct Row {
    std::string text;
    std::optional<double> value;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"30", 30.0, "digits"},
      {"7.5", 7.5, "a point among them"},
      {".5", 0.5, "no digit before the point"},
      {"5.", 5.0, "no digit after it"},
      {"-1.5", -1.5, "a minus"},
      {"+2", 2.0, "a plus"},
      {"1e3", 1000.0, "an exponent"},
      {"2E-4", 2e-4, "an exponent with a capital and a sign"},
      {"0", 0.0, "zero"},
      {"1e308", 1e308, "as large as a double holds"},
      {"", std::nullopt, "nothing"},
      {"+", std::nullopt, "a sign alone"},
      {".", std::nullopt, "a point alone"},
      {"++1", std::nullopt, "a second plus"},
      {"+-1", std::nullopt, "a plus and a minus"},
      {" 1", std::nullopt, "white space before: nothing is trimmed"},
      {"1 ", std::nullopt, "white space after"},
      {"1,5", std::nullopt, "a comma for the point"},
      {"1e", std::nullopt, "an exponent without digits"},
      {"12x", std::nullopt, "something after the number"},
      {"0x10", std::nullopt, "hexadecimal"},
      {"nan", std::nullopt, "not a number"},
      {"inf", std::nullopt, "infinity"},
      {"-infinity", std::nullopt, "infinity spelt out"},
      {"N/A", std::nullopt, "what ffprobe and ffmpeg print for an unknown time"},
      {"1e400", std::nullopt, "beyond what a double holds"},
      {"1e-400", std::nullopt, "so small that it would read as 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The quotes in the failure message make leading and trailing blanks visible, which several
    // rows turn on.
    EXPECT_EQ(util::parse_decimal(row.text), row.value) << "'" << row.text << "'";
  }
}

/// What `PacketLengths` makes of one packet line, as text: the length of
/// the audio it tells, or "none".
std::string packet_audio_length(const std::string& line) {
  tools::media_check::MediaFacts facts;
  tools::media_check::PacketLengths lengths;
  lengths.read_line(line);
  // read_line only gathers what the packet says; the facts stay untouched until apply writes the
  // gathered length into them.
  lengths.apply(facts);
  return facts.audio_seconds ? util::number_text(*facts.audio_seconds) : "none";
}

/// The lengths of a merge's gaps, comma-separated.
std::string gaps(const std::string& text) {
  std::string out;
  for (float length : tools::video_merge::parse_gap_durations(text)) {
    // The comma goes before each length but the first, so no gaps at all give an empty text and a
    // gap of 0 still shows as "0".
    out += (out.empty() ? "" : ",") + util::number_text(length);
  }
  return out;
}

/// A slideshow's picture length as its request reads it, or the refusal.
std::string picture_length(const std::string& text) {
  tools::run::RunRequest request;
  request.tool_id = "video_from_audio";
  // A song and a picture are given so that the length is the only thing left to refuse. The test
  // creates neither file; the conversion works on the request's text.
  request.inputs = {"/music/song.mp3"};
  request.visual_inputs = {"/pictures/cover.png"};
  request.options = {{"image_duration_seconds", text}};
  const auto read = tools::video_from_audio::to_video_from_audio_request(request);
  return read.ok() ? util::number_text(read->image_duration_seconds) : "refused";
}

/// ffmpeg's progress over a 10 second encode after `line`, or "none".
std::string progress_after(const std::string& line) {
  // The reader needs the full length to make a fraction: out_time_us=3000000 is 3 seconds, and 3
  // of 10 gives 0.3.
  tools::ffmpeg_progress::ProgressReader reader(10.0);
  const auto fraction = reader.read(line);
  return fraction ? util::number_text(*fraction) : "none";
}

// Lets the readers that return an optional number share the table's text answers, with "none" for
// a refusal.
std::string text_of(std::optional<double> value) { return value ? util::number_text(*value) : "none"; }

TEST(DecimalText, EveryCallerReadsItsNumbersAsItDidThroughTheOneReader) {
  struct Row {
    const char* caller;
    // The callers return different things: an optional number, a list of floats, a request or a
    // fraction. Each is wrapped to take a text and give a text, so that one table and one
    // comparison serve them all.
    std::function<std::string(const std::string&)> read;
    std::string text;
    std::string answer;
    const char* why;
  };
  // Option values reach the shared reader untrimmed, so " 2.5" is refused here, while the trim
  // reader below takes " 1.5 ".
  const auto option = [](const std::string& text) { return text_of(tools::option_values::read_number(text)); };
  const auto trim = [](const std::string& text) { return text_of(tools::audio_edit::read_seconds(text)); };
  // The text is set into a whole progress line, as the parser looks for the percentage inside one.
  // "42.5" comes back as 0.425, and "150" is held at 1 so that progress cannot pass the end.
  const auto download = [](const std::string& text) {
    const auto fraction = tools::media_download::parse_ytdlp_download_fraction("[download]  " + text + "% of 10MiB");
    return fraction ? util::number_text(*fraction) : "none";
  };
  // Blanks are each caller's own affair, since the shared reader does not trim. Two gap rows turn
  // on the step from double to float: 1e39 fits a double but is above a float's limit of about
  // 3.4e38 and is dropped, while 1e-50 is too small for a float and becomes a gap of 0. The
  // hexadecimal progress value 0x2DC6C0 equals 3000000, so a reader that took it would answer 0.3
  // instead of "none".
  const std::vector<Row> rows = {
      {"option values", option, "2.5", "2.5", "a plain decimal"},
      {"option values", option, " 2.5", "none", "an option is not trimmed"},
      {"option values", option, "1e999", "none", "too large"},
      {"slideshow", picture_length, "7.5", "7.5", "a picture's length"},
      {"slideshow", picture_length, "+3", "3", "with a plus"},
      {"slideshow", picture_length, "3 ", "refused", "not trimmed"},
      {"slideshow", picture_length, "", "refused", "nothing"},
      {"merge gaps", gaps, "0.5, +1 ,2e0", "0.5,1,2", "each piece trimmed, a plus and an exponent taken"},
      {"merge gaps", gaps, "1,x,3", "1,3", "a piece that is no number is left out"},
      {"merge gaps", gaps, "1e39,2", "2", "a length too large for a float is left out"},
      {"merge gaps", gaps, "0.5,1e-50,2", "0.5,0,2",
       "a length a float reads as 0 is a gap of 0, as the request's check (a double) took it, not left out"},
      {"ffprobe packets", packet_audio_length, "audio,1.5,0.5", "0.5", "a packet's time and length"},
      {"ffprobe packets", packet_audio_length, "audio,-0.02,0.5", "0.5", "a time before 0 (an encoder's delay)"},
      {"ffprobe packets", packet_audio_length, "audio,N/A,0.5", "none", "no time: passed over"},
      {"ffprobe packets", packet_audio_length, "audio,+1.5,0.5", "0.5", "a plus, which ffprobe never prints"},
      {"ffmpeg progress", progress_after, "out_time_us=3000000", "0.3", "microseconds"},
      {"ffmpeg progress", progress_after, "out_time_us= 3000000 ", "0.3", "white space around the value"},
      {"ffmpeg progress", progress_after, "out_time_us=N/A", "none", "no time yet"},
      {"ffmpeg progress", progress_after, "out_time_us=0x2DC6C0", "none", "hexadecimal is no time ffmpeg prints"},
      {"trim", trim, " 1.5 ", "1.5", "a trim's seconds are trimmed"},
      {"trim", trim, "5.", "5", "no digit after the point"},
      {"trim", trim, ".", "none", "a point alone"},
      {"trim", trim, "0x10", "none", "hexadecimal"},
      {"trim", trim, "inf", "none", "infinity"},
      {"trim", trim, "1e-400", "none", "so small that it would read as 0"},
      {"yt-dlp", download, "42.5", "0.425", "a percentage"},
      {"yt-dlp", download, "N/A", "none", "no percentage"},
      {"yt-dlp", download, "150", "1", "past the whole: all of it"},
  };
  for (const Row& row : rows) {
    // Names the caller as well as the reason, because several callers share the same texts and
    // reasons.
    SCOPED_TRACE(std::string(row.caller) + ": " + row.why);
    EXPECT_EQ(row.read(row.text), row.answer) << "'" << row.text << "'";
  }
}

}  // namespace
