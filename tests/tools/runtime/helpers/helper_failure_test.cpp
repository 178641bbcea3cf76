/*
 * Gives sample ffmpeg error texts and a list of paths with their display names to
 * helper_failure_reason and compares the whole sentence it returns. The lead sentence comes first,
 * then at most one line of the text without its bracketed prefix, in which listed paths and quoted
 * filter graphs have become short names.
 */
#include "tools/runtime/helpers/helper_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace run = tools::run;

TEST(HelperFailure, AHelpersFailureIsASentenceWithItsLastWordsAndNoPaths) {
  // The input and the folder that holds it are both listed, so the first row also shows that the
  // longer path wins: replacing the folder first would give "the folder/clip.webm".
  const std::vector<std::pair<fs::path, std::string>> paths = {{"/home/u/in/clip.webm", "clip.webm"},
                                                               {"/home/u/in", "the folder"},
                                                               {"/home/u/out/.q-1.mp4", "the new file"}};
  struct Row {
    const char* text;
    const char* expected;
    const char* why;
  };
  // Of several lines the last useful one is kept. In the second row "Conversion failed!" is passed
  // over and the line before it is taken, while the libx264 line above that is left out.
  const Row rows[] = {
      {"ffmpeg version 5\n  built with gcc\n/home/u/in/clip.webm: Invalid data found when processing input\n",
       "It failed. clip.webm: Invalid data found when processing input", "the input's path becomes its name"},
      {"[libx264 @ 0x55d0c0a1b2c0] width not divisible by 2 (33x32)\nError initializing output stream 0:0 -- \n"
       "Conversion failed!\n",
       "It failed. Error initializing output stream 0:0 --", "ffmpeg's closing line says nothing: the one before"},
      {"[mp4 @ 0x1] Could not write header for output file /home/u/out/.q-1.mp4\n",
       "It failed. Could not write header for output file the new file", "the staged name is not shown, nor the address"},
      {"", "It failed.", "no words: the sentence alone"},
      {"Conversion failed!\n\n", "It failed.", "only the closing line: the sentence alone"},
      {"Stream specifier ':v' in filtergraph description [0:v]scale=1280:720:force_original_aspect_ratio=decrease,"
       "pad=1280:720:(ow-iw)/2:(oh-ih)/2,format=yuv420p,setsar=1,setpts=PTS-STARTPTS[v0];[1:v]scale=1280:720[v1];"
       "[v0][a0][v1][a1]concat=n=2:v=1:a=1[outv][outa] matches no streams.\n",
       "It failed. Stream specifier ':v' in the filter graph matches no streams.",
       "ffmpeg quotes its whole graph: it is named, not repeated"},
      {"Invalid file index 3 in filtergraph description [3:v]null[v].\n", "It failed. Invalid file index 3 in the filter graph.",
       "a graph quoted at the end of the line"},
      {"[AVFilterGraph @ 0x5581] Unable to parse graph description substring: \",drawtext=textfile=/home/u/in/t.txt[v]\"\n",
       "It failed. Unable to parse the filter graph", "the rest of a graph from where ffmpeg stopped reading"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(run::helper_failure_reason("It failed.", row.text, paths), row.expected);
  }
}

}  // namespace
