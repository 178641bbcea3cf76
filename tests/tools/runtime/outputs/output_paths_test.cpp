/*
 * Checks how the name of an output file is worked out, mostly through tables whose rows say why
 * they are there. Option words become a mode, the typed name parts are checked, the marker is
 * reduced to plain characters and a time becomes fourteen digits. From these comes the conflict
 * name, stem-marker-stamp plus a counter from the second try on, and the resolver moves along
 * those names until one is neither on disk nor reserved. PlannedOutputNames names the outputs of a
 * job one after another and refuses one that is its own input. Stamps are passed in as fixed text
 * so that whole names can be compared.
 */
#include "tools/runtime/outputs/output_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "test_support.h"
#include "tools/runtime/run/run.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using test_support::write_file;
using tools::output_paths::DestinationMode;
namespace op = tools::output_paths;

// The parser folds letter case but does not trim, so "NEW_FOLDER" is understood while "
// new_folder" is an unknown word. Unknown words raise no error: they give in_place_suffix, the
// same as empty text.
TEST(OutputMode, ParsesTheOptionWords) {
  struct Row {
    const char* text;
    DestinationMode mode;
    const char* why;
  } rows[] = {
      {"in_place_suffix", DestinationMode::in_place_suffix, "its own word"},
      {"output_directory", DestinationMode::output_directory, "output folder"},
      {"directory", DestinationMode::output_directory, "short form"},
      {"Directory", DestinationMode::output_directory, "letter case is ignored"},
      {"new_folder", DestinationMode::new_folder, "new folder"},
      {"NEW_FOLDER", DestinationMode::new_folder, "capitals"},
      {" new_folder", DestinationMode::in_place_suffix, "not trimmed"},
      {"in_place", DestinationMode::in_place_suffix, "unknown words fall back"},
      {"", DestinationMode::in_place_suffix, "empty"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(op::parse_output_mode(row.text), row.mode);
  }
}

// Here, unlike with the output mode, letter case counts. Any value but the exact word, and a
// missing one, leads to conflict names, so a misspelt option cannot cause a file to be replaced.
TEST(ConflictMode, OnlyExactOverwriteTurnsNamingOff) {
  struct Row {
    std::optional<std::string> value;
    bool adds;
    const char* why;
  } rows[] = {
      {std::nullopt, true, "absent"},
      {"overwrite", false, "the one word"},
      {"Overwrite", true, "case-sensitive"},
      {"overwrite ", true, "not trimmed"},
      {"rename", true, "anything else"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The entry "other" holds the deciding word under a different key, so a lookup that searched
    // the values instead of the key conflict_mode would fail every row that expects true.
    std::map<std::string, std::string> options{{"other", "overwrite"}};
    if (row.value) options["conflict_mode"] = *row.value;
    EXPECT_EQ(op::conflict_mode_adds_timestamp(options), row.adds);
  }
}

TEST(OutputNamePart, RefusesWhatWouldLeaveTheFolder) {
  using op::NamePart;
  struct Row {
    NamePart part;
    // A std::string and not a plain pointer, because some rows contain a NUL byte. Those rows pass
    // the length as well: std::string("-x\0y", 4) keeps all four bytes, where the bare literal
    // would end after "-x".
    std::string text;
    const char* error;  // empty: accepted
    const char* why;
  } rows[] = {
      {NamePart::suffix, "-compressed", "", "the default suffix"},
      {NamePart::suffix, "", "", "empty is the plan's business (the overwrite test)"},
      {NamePart::suffix, "..x", "", "dots that are not a whole component"},
      {NamePart::suffix, " .. ", "", "spaces make it another name"},
      {NamePart::suffix, "-a\\b", "", "a backslash is a plain character here"},
      {NamePart::suffix, "/../../escaped", "The file suffix cannot contain \"/\".", "climbs out of the folder"},
      {NamePart::suffix, "-x/", "The file suffix cannot contain \"/\".", "a trailing separator"},
      {NamePart::suffix, std::string("-x\0y", 4), "The file suffix cannot contain a NUL character.", "a NUL byte"},
      {NamePart::suffix, ".", "The file suffix cannot be \".\" or \"..\".", "a lone dot"},
      {NamePart::suffix, "..", "The file suffix cannot be \".\" or \"..\".", "two dots"},
      {NamePart::folder_name, "compressed", "", "the default folder"},
      {NamePart::folder_name, "../elsewhere", "The folder name cannot contain \"/\".", "a folder beside the base"},
      {NamePart::folder_name, "..", "The folder name cannot be \".\" or \"..\".", "the parent folder itself"},
      {NamePart::folder_name, ".", "The folder name cannot be \".\" or \"..\".", "the base folder itself"},
      {NamePart::folder_name, std::string("\0", 1), "The folder name cannot contain a NUL character.", "only NUL"},
      {NamePart::marker, "qrdl", "", "the default marker"},
      {NamePart::marker, "my tag!", "", "sanitising handles the rest"},
      {NamePart::marker, "a/b", "The name marker cannot contain \"/\".", "a separator"},
      {NamePart::marker, "..", "The name marker cannot be \".\" or \"..\".", "two dots"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The part does not change which texts are refused in these rows, only the subject of the
    // sentence: "The file suffix", "The folder name" or "The name marker". A "." or ".." is
    // refused only when it is the whole text, so "..x" passes.
    auto checked = op::check_output_name_part(row.part, row.text);
    if (*row.error == '\0') {
      EXPECT_TRUE(checked.ok()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message, row.error);
      // Refused text carries code 0, since no system call failed. The sentence alone tells the
      // user what is wrong.
      EXPECT_EQ(checked.error().code, 0);
    }
  }
}

// The ends are trimmed first, then inner spaces become dashes and other characters that are not
// plain are dropped. "  My Copy #2  " becomes "My Copy #2", then "My-Copy-2" once the "#" is gone.
// The result may be empty, and callers have to cope with that: the conflict name then leaves the
// marker out.
TEST(UniqueSubstring, KeepsOnlyPlainCharacters) {
  struct Row {
    const char* raw;
    const char* marker;
    const char* why;
  } rows[] = {
      {"  My Copy #2  ", "My-Copy-2", "trimmed, spaces to dashes, punctuation dropped"},
      {"\xC3\xA9t\xC3\xA9", "t", "letters outside ASCII are dropped"},
      {"***", "", "may end up empty"},
      {"qrdl", "qrdl", "default stays"},
      {"a\tb", "ab", "a tab is dropped, not turned into a dash"},
      {"x_y-z", "x_y-z", "dash and underscore stay"},
      {"a/../b", "ab", "separators cannot get into a file name"},
      {"\xE2\x80\x83wide\xE2\x80\x83", "wide", "Unicode space at the ends is trimmed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(op::sanitize_unique_substring(row.raw), row.marker);
  }
}

TEST(ConflictTimestamp, UtcCalendarDigits) {
  struct Row {
    // Needs 64 bits: the row for the year 2100 is already beyond a signed 32-bit number. The year
    // 9999 is the last whose stamp still has fourteen digits.
    int64_t seconds;
    const char* stamp;
    const char* why;
  } rows[] = {
      {0, "19700101000000", "the epoch"},
      {-5, "19700101000000", "before 1970 counts as 0"},
      {86399, "19700101235959", "last second of the first day"},
      {951782400, "20000229000000", "2000 is a leap year (divisible by 400)"},
      {951868800, "20000301000000", "the day after 29 February 2000"},
      {4107542400, "21000301000000", "2100 is not a leap year"},
      {1709251199, "20240229235959", "leap day 2024"},
      {1700000000, "20231114221320", "an ordinary moment"},
      {253402300799, "99991231235959", "last second of year 9999"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(op::conflict_timestamp_from_unix_seconds(row.seconds), row.stamp);
  }
  // The extra 999 milliseconds show that a part of a second is cut off and not rounded: rounding
  // up would end the stamp in 21 instead of 20.
  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(999));
  EXPECT_EQ(op::conflict_timestamp(fixed), "20231114221320");
  // Without an argument the current time is used, so the digits cannot be known here and only
  // their number is checked.
  EXPECT_EQ(op::conflict_timestamp().size(), 14u);
}

TEST(ConflictName, BuildsStemMarkerStampAndCounter) {
  struct Row {
    const char* candidate;
    const char* marker;
    // Counts the tries from 0, while the number in the name starts at 2. So 0 adds nothing, 1 adds
    // "-2" and 99 adds "-100": the number shown is n + 1.
    uint64_t n;
    const char* expected;
    const char* why;
  } rows[] = {
      {"/out/report.pdf", "qrdl", 0, "/out/report-qrdl-20240102030405.pdf", "first try has no counter"},
      {"/out/report.pdf", "qrdl", 1, "/out/report-qrdl-20240102030405-2.pdf", "second try counts from 2"},
      {"/out/report.pdf", "qrdl", 99, "/out/report-qrdl-20240102030405-100.pdf", "hundredth try"},
      {"/out/report.pdf", "", 0, "/out/report-20240102030405.pdf", "empty marker leaves its part out"},
      {"/out/notes", "qrdl", 0, "/out/notes-qrdl-20240102030405.pdf", "no extension becomes pdf"},
      {"/out/clip.tar.gz", "qrdl", 0, "/out/clip.tar-qrdl-20240102030405.gz", "only the last extension"},
      {"/out/.hidden", "qrdl", 0, "/out/.hidden-qrdl-20240102030405.pdf", "a leading dot is part of the stem"},
      {"relative.mp4", "locked", 0, "relative-locked-20240102030405.mp4", "no folder"},
      {"/", "qrdl", 0, "/output-qrdl-20240102030405.pdf", "no stem becomes output"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The marker is given ready for use. Only the last extension is split off, so clip.tar.gz
    // keeps "clip.tar" as its stem, and a name without an extension gets .pdf.
    EXPECT_EQ(op::build_conflict_output_path(row.candidate, "20240102030405", row.marker, row.n).string(), row.expected);
  }
  // Ill-formed bytes of the stem become U+FFFD in the new name.
  EXPECT_EQ(op::build_conflict_output_path("/o/a\xff.pdf", "1", "m", 0).string(), "/o/a\xEF\xBF\xBD-m-1.pdf");
}

// The base case: a name that is neither on disk nor in the empty reserved list comes back
// unchanged, with no marker and no stamp.
TEST(ConflictName, FreeCandidateIsKept) {
  ScopedTempDir temp;
  const fs::path candidate = temp.path() / "report.pdf";
  EXPECT_EQ(op::resolve_conflicting_output_path(candidate, {}, "20240102030405", "qrdl"), candidate);
}

// These are holders that a check which follows links or expects a regular file could miss. A
// dangling link counts as not existing when followed, and a link to itself cannot be resolved at
// all, yet both occupy the name.
TEST(ConflictName, WhateverHoldsTheNameTakesIt) {
  ScopedTempDir temp;
  const std::string stamp = "20240102030405";
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"dangling.pdf", [](const fs::path& at) { fs::create_symlink("missing.pdf", at); }, "a dangling link"},
      {"fifo.pdf", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "a FIFO"},
      {"loop.pdf", [](const fs::path& at) { fs::create_symlink(at.filename(), at); }, "a link to itself"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path candidate = temp.path() / row.name;
    row.make(candidate);
    const fs::path answer = op::resolve_conflicting_output_path(candidate, {}, stamp, "qrdl");
    EXPECT_EQ(answer, op::build_conflict_output_path(candidate, stamp, "qrdl", 0));
    // The yes-or-no question must agree with the resolver. If the two differed, a name could be
    // reported as free and still be changed.
    EXPECT_TRUE(op::output_path_conflicts(candidate, {}));
  }
}

TEST(ConflictName, GivesUpAfterTenThousandNamesWithTheWantedOne) {
  ScopedTempDir temp;
  const std::string stamp = "20240102030405";
  const fs::path candidate = temp.path() / "clip.mp4";
  fs::create_symlink("gone.mp4", candidate);
  // With a limit of 10,000, n runs from 0 to 9997. These 9,998 conflict names and the wanted name
  // make 9,999 held ones, so a single name is left to try: n = 9998, which ends in "-9999".
  // Writing n + 2 on the left avoids subtracting from an unsigned limit.
  for (uint64_t n = 0; n + 2 < op::kMaxNameCandidates; ++n) {
    fs::create_symlink("gone.mp4", op::build_conflict_output_path(candidate, stamp, "qrdl", n));
  }
  // The ten-thousandth name is the last one looked at.
  const fs::path last = op::build_conflict_output_path(candidate, stamp, "qrdl", op::kMaxNameCandidates - 2);
  EXPECT_EQ(op::resolve_conflicting_output_path(candidate, {}, stamp, "qrdl"), last);
  // With that one reserved none is free: the wanted name comes back, for the
  // placer to refuse with its sentence.
  EXPECT_EQ(op::resolve_conflicting_output_path(candidate, {last}, stamp, "qrdl"), candidate);
}

TEST(ConflictName, TakenOnDiskOrReservedGetsNewName) {
  ScopedTempDir temp;
  write_file(temp.path() / "taken.pdf", "x");
  fs::create_directory(temp.path() / "folder.pdf");
  const std::string stamp = "20240102030405";
  struct Row {
    fs::path candidate;
    // Names promised to other outputs of the same plan and not yet on disk. They are compared by
    // path components, so a reserved "//./free.pdf" below the folder still matches "free.pdf".
    std::vector<fs::path> reserved;
    // Given as the user typed it: the resolver sanitises it on its own, so " My Copy " turns into
    // "My-Copy" in the name. Text that empties out, such as "***", leaves only the stamp.
    std::string raw_marker;
    fs::path expected;
    const char* why;
  } rows[] = {
      {temp.path() / "taken.pdf", {}, " My Copy ", temp.path() / ("taken-My-Copy-" + stamp + ".pdf"),
       "a file on disk; the marker is sanitised"},
      {temp.path() / "folder.pdf", {}, "qrdl", temp.path() / ("folder-qrdl-" + stamp + ".pdf"),
       "a folder takes the name too"},
      {temp.path() / "free.pdf", {temp.path().string() + "//./free.pdf"}, "qrdl",
       temp.path() / ("free-qrdl-" + stamp + ".pdf"), "reserved by the plan, compared by components"},
      {temp.path() / "free.pdf",
       {temp.path() / "free.pdf", temp.path() / ("free-qrdl-" + stamp + ".pdf")}, "qrdl",
       temp.path() / ("free-qrdl-" + stamp + "-2.pdf"), "reserved conflict names are passed over"},
      {temp.path() / "taken.pdf", {}, "***", temp.path() / ("taken-" + stamp + ".pdf"), "marker empties out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // In the row with two reservations, free.pdf is reserved and so is its first conflict name, so
    // the next try, n = 1, gives the ending "-2". Nothing of that name is on disk, which shows
    // that the reserved list alone is enough to pass a name over.
    EXPECT_EQ(op::resolve_conflicting_output_path(row.candidate, row.reserved, stamp, row.raw_marker), row.expected);
  }
}

TEST(ConflictName, KeepsCountingUntilFree) {
  ScopedTempDir temp;
  const std::string stamp = "20240102030405";
  const fs::path candidate = temp.path() / "clip.mp4";
  write_file(candidate, "x");
  // The unchanged name and the first 150 conflict names are all taken: more
  // than a hundred tries must not give back a taken name.
  for (uint64_t n = 0; n < 150; ++n) write_file(op::build_conflict_output_path(candidate, stamp, "qrdl", n), "x");
  // The name for n = 150 is held only by the reservation and ends in "-151". The first free one is
  // therefore n = 151, which ends in "-152". The search has to consult the disk and the list on
  // each try.
  std::vector<fs::path> reserved{op::build_conflict_output_path(candidate, stamp, "qrdl", 150)};
  const fs::path answer = op::resolve_conflicting_output_path(candidate, reserved, stamp, "qrdl");
  EXPECT_EQ(answer, temp.path() / ("clip-qrdl-" + stamp + "-152.mp4"));
  EXPECT_FALSE(fs::exists(answer));
}

TEST(PlannedOutputNames, AnOutputNamedLikeItsInputIsRefusedUnlessTheToolLetsTheStampRenameIt) {
  ScopedTempDir temp;
  // Place "a" with tail "-x.mp4" names exactly the input "a-x.mp4".
  const fs::path input = temp.path() / "a-x.mp4";
  write_file(input, "x");
  const std::string stamp = "20240102030405";
  const std::string refusal = "Output path '" + input.string() + "' would overwrite the input file.";
  struct Row {
    // Without a value no conflict names are given, so an output equal to its input can only be
    // refused. With a value the tool's own choice in `own_name` decides between refusing and
    // renaming.
    std::optional<std::string> stamp;
    op::OwnNameWhenStamping own_name;
    std::string expected;  ///< the name given, or the refusal
    const char* why;
  } rows[] = {
      {std::nullopt, op::OwnNameWhenStamping::refused, refusal, "no stamp: refused"},
      {std::nullopt, op::OwnNameWhenStamping::renamed, refusal, "no stamp: refused whatever the tool says"},
      {stamp, op::OwnNameWhenStamping::refused, refusal, "refused before the stamp could rename it"},
      {stamp, op::OwnNameWhenStamping::renamed, (temp.path() / ("a-x-qrdl-" + stamp + ".mp4")).string(),
       "the stamp gives it the conflict name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // A new planner for each row, because it remembers the names it has given and would treat
    // those of an earlier row as reserved.
    op::PlannedOutputNames names(row.stamp, "qrdl", row.own_name);
    const auto named = names.add(input, temp.path(), "a", "-x.mp4");
    EXPECT_EQ(named.ok() ? named.value().string() : named.error().message, row.expected);
    // A refused output is not recorded, so the list holds just the names that were really given.
    EXPECT_EQ(names.outputs().size(), named.ok() ? 1u : 0u);
  }
}

TEST(PlannedOutputNames, ARepeatedNameIsSeenWithoutAStampAndRenamedWithOne) {
  ScopedTempDir temp;
  const fs::path one = temp.path() / "in" / "clip.mov";
  const fs::path two = temp.path() / "other" / "clip.mov";
  // Without a stamp the planner accepts the same name twice and only notes it. The caller must ask
  // has_repeats() before it relies on the names being different.
  op::PlannedOutputNames kept(std::nullopt, "qrdl");
  ASSERT_TRUE(kept.add(one, temp.path(), "clip.mov", "-e.mp4").ok());
  ASSERT_TRUE(kept.add(two, temp.path(), "clip.mov", "-e.mp4").ok());
  EXPECT_TRUE(kept.has_repeats());

  const std::string stamp = "20240102030405";
  op::PlannedOutputNames stamped(stamp, "qrdl");
  ASSERT_TRUE(stamped.add(one, temp.path(), "clip.mov", "-e.mp4").ok());
  ASSERT_TRUE(stamped.add(two, temp.path(), "clip.mov", "-e.mp4").ok());
  EXPECT_FALSE(stamped.has_repeats());
  // The extension of "clip.mov" is dropped and the tail "-e.mp4" added, which gives clip-e.mp4
  // both times. The first add reserves it, so the second gets the first conflict name, without a
  // counter. The names stay in the order they were added, though neither file exists on disk.
  EXPECT_EQ(stamped.outputs(), (std::vector<fs::path>{temp.path() / "clip-e.mp4",
                                                      temp.path() / ("clip-e-qrdl-" + stamp + ".mp4")}));
}

TEST(PlannedOutputNames, AHardLinkToTheInputInTheOutputsPlaceIsRefused) {
  ScopedTempDir temp;
  const fs::path input = temp.path() / "in" / "song.wav";
  write_file(input, "x");
  // The two paths differ in folder and name but lead to the same file, so comparing paths would
  // not notice it. Writing to song-e.wav in place would destroy the input's bytes.
  fs::create_hard_link(input, temp.path() / "song-e.wav");
  op::PlannedOutputNames names(std::nullopt, "qrdl");
  const auto named = names.add(input, temp.path(), "song.wav", "-e.wav");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message,
            "Output path '" + (temp.path() / "song-e.wav").string() + "' would overwrite the input file.");
}

// The answer is text for showing, not for opening a file: ill-formed bytes become U+FFFD, after
// which the text may no longer match the name on disk. It is not empty in these rows, because a
// path without a file name comes back whole.
TEST(PathFilename, LastComponentOrWholeText) {
  struct Row {
    const char* path;
    const char* name;
    const char* why;
  } rows[] = {
      {"/music/song.mp3", "song.mp3", "plain"},
      {"/music/album/", "album", "trailing separator"},
      {"/", "/", "no file name: the whole path"},
      {"a/..", "a/..", "ends in .."},
      {"/x/caf\xff.mp3", "caf\xEF\xBF\xBD.mp3", "ill-formed bytes replaced"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(op::path_filename(row.path), row.name);
  }
}

TEST(PendingInputs, FromPositionOnInInputOrder) {
  ScopedTempDir temp;
  std::vector<fs::path> inputs;
  for (int i = 0; i < 5; ++i) {
    inputs.push_back(temp.path() / ("in" + std::to_string(i) + ".mp4"));
    // File number i gets i * 10 bytes, so each size tells which input it belongs to: 0, 10, 20, 30
    // and 40.
    write_file(inputs.back(), std::string(static_cast<std::size_t>(i) * 10, 'x'));
  }
  // The path of input 3 now leads to no file and has an ill-formed byte in it. It must still be
  // listed, with size 0 and the byte replaced, because paths, names and bytes are parallel lists
  // and leaving it out of one would shift the rest.
  inputs[3] = temp.path() / "gone\xff.mp4";

  auto pending = op::capture_pending_inputs(inputs, 2);
  EXPECT_EQ(pending.paths, (std::vector<std::string>{(temp.path() / "in2.mp4").string(),
                                                     temp.path().string() + "/gone\xEF\xBF\xBD.mp4",
                                                     (temp.path() / "in4.mp4").string()}));
  EXPECT_EQ(pending.names, (std::vector<std::string>{"in2.mp4", "gone\xEF\xBF\xBD.mp4", "in4.mp4"}));
  EXPECT_EQ(pending.bytes, (std::vector<int64_t>{20, 0, 40}));

  // 5 is just past the last of five inputs and 9 lies well beyond it. Both mean that nothing is
  // pending and must give empty lists without reading past the end.
  for (std::size_t position : {std::size_t{5}, std::size_t{9}}) {
    auto none = op::capture_pending_inputs(inputs, position);
    EXPECT_TRUE(none.paths.empty() && none.names.empty() && none.bytes.empty());
  }

  tools::run::RunResult result = tools::run::cancelled_result("You stopped this task before it finished.");
  // Position 4 leaves only the last input pending. The same three lists are now written into the
  // fields of a cancelled result.
  op::fill_pending_inputs(result, inputs, 4);
  EXPECT_EQ(result.pending_input_names, std::vector<std::string>{"in4.mp4"});
  EXPECT_EQ(result.pending_input_bytes, std::vector<int64_t>{40});
  EXPECT_EQ(result.pending_input_paths, std::vector<std::string>{(temp.path() / "in4.mp4").string()});
}

}  // namespace
