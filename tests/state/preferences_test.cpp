/*
 * Covers the preferences text format and the file that holds it. The first tests work in memory:
 * parse, to_file_text, the JSON snapshot, and the check of a single entry. The PreferencesFromRoot
 * tests then load and write preferences-v1.txt in a temporary folder, where a missing file, a
 * damaged file and a folder of that name end differently. The thread through both halves is that
 * what gets written must read back as the same values.
 */
#include "state/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "damaged_copies.h"
#include "state/damaged_files.h"
#include "test_support.h"
#include "util/file_io.h"

namespace {

namespace fs = std::filesystem;
using state::preferences::Preferences;
using Map = std::map<std::string, std::string>;
using damaged_copies_test::damaged_copies_of;
using test_support::read_file;
using test_support::write_file;

// Parsing is lenient: a line it cannot use is skipped and the rest still counts. Loading from a
// root is stricter and treats a line without "=" as damage, as a later test shows, so the two
// rules must not be merged.
TEST(PreferencesParse, ReadsLinesAsTheFileDefinesThem) {
  struct Row {
    const char* text;
    Map expected;
    const char* why;
  };
  // Split happens at the first "=" and trimming touches the key alone. Thus "  theme  =  dark  "
  // gives the key "theme" and the value "  dark  " with both pairs of spaces. A CR goes away just
  // before an LF, so "a=1\r\n" gives "1" while "a=x\ry" keeps its CR.
  const Row rows[] = {
      {"# Quarrendel preferences (v1)\ntheme=dark\n", {{"theme", "dark"}}, "header line is a comment"},
      {"  theme  =  dark  \n", {{"theme", "  dark  "}}, "the key is trimmed, the value kept byte for byte"},
      {"\ttheme\u3000=\u00a0dark\u3000\n", {{"theme", "\u00a0dark\u3000"}},
       "Unicode white space is trimmed from the key only"},
      {"a=b=c\n", {{"a", "b=c"}}, "a second = belongs to the value"},
      {"=v\n", {{"", "v"}}, "a line that begins with = stores under the empty key"},
      {"k=\n", {{"k", ""}}, "empty value"},
      {"no equals sign\nk=v\n", {{"k", "v"}}, "line without = is skipped"},
      {";k=v\n#k=w\n  #x=1\n", {}, "; and # lines (after trimming) are ignored"},
      {"k=1\nk=2\n", {{"k", "2"}}, "a key that occurs twice keeps its last value"},
      {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}, "CRLF line ends read like LF"},
      {"a=1\n\n   \nb=2", {{"a", "1"}, {"b", "2"}}, "blank lines skipped, last line needs no LF"},
      {"a=x\ry\n", {{"a", "x\ry"}}, "a CR inside a line stays"},
      {"", {}, "empty text"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(Preferences::parse(row.text).values, row.expected);
  }
}

TEST(PreferencesFile, HeaderThenEntriesInByteOrder) {
  Preferences p;
  // std::map compares std::string by unsigned bytes: "Z" is 0x5a, "d" 0x64, "t" 0x74, and the
  // accented key starts with 0xc3. That gives the expected order, whatever the locale, and puts
  // the non-ASCII key last.
  p.values = {{"theme", "dark"}, {"default_file_ordering", "filename_asc"}, {"Zed", "1"}, {"\xc3\xa9t\xc3\xa9", "x"}};
  EXPECT_EQ(p.to_file_text(),
            "# Quarrendel preferences (v1)\n"
            "Zed=1\n"
            "default_file_ordering=filename_asc\n"
            "theme=dark\n"
            "\xc3\xa9t\xc3\xa9=x\n");
  // Empty preferences still give the header line, so a written file is not of zero length.
  EXPECT_EQ(Preferences{}.to_file_text(), "# Quarrendel preferences (v1)\n");
}

TEST(PreferencesFile, WhatIsWrittenReadsBack) {
  Preferences p;
  // These values sit close to the format's own signs: an empty key, "=" and "#" inside a value,
  // and a tab. A "#" makes a comment only where the trimmed line begins with it, and "k=#not a
  // comment" begins with "k".
  p.values = {{"", "empty key"}, {"a", "b=c"}, {"k", "#not a comment"}, {"tab", "x\ty"}};
  EXPECT_EQ(Preferences::parse(p.to_file_text()), p);
}

// The ordering is answered twice, once at the top level and once among the values. The fallback
// filename_asc depends on the key being absent, not on its value being empty, and it shows at the
// top level alone, so a snapshot does not pretend that the user stored it.
TEST(PreferencesSnapshot, LiftsTheFileOrdering) {
  struct Row {
    Map values;
    const char* expected_json;
    const char* why;
  };
  const Row rows[] = {
      {{{"default_file_ordering", "size_desc"}, {"theme", "dark"}},
       R"({"default_file_ordering":"size_desc","values":{"default_file_ordering":"size_desc","theme":"dark"}})",
       "stored value"},
      {{{"theme", "dark"}}, R"({"default_file_ordering":"filename_asc","values":{"theme":"dark"}})",
       "absent key answers filename_asc but is not added to values"},
      {{{"default_file_ordering", ""}}, R"({"default_file_ordering":"","values":{"default_file_ordering":""}})",
       "a stored empty value stays empty"},
      {{{"b", "2"}, {"B", "1"}, {"a", "3"}}, R"({"default_file_ordering":"filename_asc","values":{"B":"1","a":"3","b":"2"}})",
       "values in byte order"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Preferences p;
    p.values = row.values;
    // Compared as text, so the order of the JSON keys is fixed along with their content.
    EXPECT_EQ(util::to_compact_json(to_json(state::preferences::snapshot_of(p))), row.expected_json);
  }
}

// An entry is refused when the file would give back something else. A value "line\nforged=1" under
// "k" would be written as two lines and read as two entries. Outer spaces are the accepted
// exception: " theme " comes back as "theme".
TEST(PreferencesEntry, RefusesWhatWouldNotReadBack) {
  struct Row {
    const char* key;
    const char* value;
    const char* error;  // nullptr: accepted
    const char* why;
  };
  const Row rows[] = {
      {"theme", "dark", nullptr, "plain entry"},
      {" theme ", " dark ", nullptr, "spaces around read back trimmed, which is the file's rule"},
      {"", "v", nullptr, "the empty key reads back"},
      {"k", "a=b", nullptr, "= in a value reads back"},
      {"k", "#x", nullptr, "# at the start of a value reads back"},
      {"a#b", "v", nullptr, "# inside a key reads back"},
      {"k", "line\nforged=1", "Preference values cannot contain line breaks.", "LF in a value forges a line"},
      {"k", "line\rforged=1", "Preference values cannot contain line breaks.", "CR in a value"},
      {"k", "end\r\n", "Preference values cannot contain line breaks.", "CRLF in a value"},
      {"k\nforged", "v", "Preference names cannot contain line breaks.", "LF in a key"},
      {"k\r", "v", "Preference names cannot contain line breaks.", "CR in a key"},
      {"a=b", "v", "Preference names cannot contain \"=\".", "= in a key splits differently"},
      {"#k", "v", "Preference names cannot begin with \"#\" or \";\".", "# key becomes a comment"},
      {";k", "v", "Preference names cannot begin with \"#\" or \";\".", "; key becomes a comment"},
      {"  #k", "v", "Preference names cannot begin with \"#\" or \";\".", "comment after trimming"},
      {"k", "\xff", "Preferences must be valid UTF-8 text.", "bytes that are not UTF-8 make the file unreadable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto status = state::preferences::validate_preference_entry(row.key, row.value);
    // A null error marks a row that must be accepted. It has to be tested before the comparison
    // below, which needs a real string.
    if (!row.error) {
      EXPECT_TRUE(status);
    } else {
      // ASSERT, because the next line reads error(), which an accepted entry does not have.
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, row.error);
    }
  }
}

TEST(PreferencesEntry, AValueOverSixteenMebibytesIsRefused) {
  // 16 * 1024 * 1024 = 16777216 bytes. The limit itself is accepted and one byte more is refused,
  // so the bound is inclusive.
  const std::size_t limit = std::size_t{16} * 1024 * 1024;
  EXPECT_TRUE(state::preferences::validate_preference_entry("folder", std::string(limit, 'a')));
  auto refused = state::preferences::validate_preference_entry("folder", std::string(limit + 1, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Preference values can be at most 16 MiB.");
}

TEST(PreferencesFromRoot, MissingFileIsCreatedWithTheDefault) {
  test_support::ScopedTempDir dir;
  // The "support" folder does not exist yet, so loading has to make the folder as well as the
  // file.
  fs::path root = dir.path() / "support";
  auto loaded = state::preferences::load_or_create_preferences_from_root(root);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, state::preferences::default_preferences());
  EXPECT_EQ(read_file(root / "preferences-v1.txt"),
            "# Quarrendel preferences (v1)\ndefault_file_ordering=filename_asc\n");
}

// A folder under the file's name is not treated as a damaged file. It is reported with the
// system's own text, and no copy is set aside and no defaults are written, so whatever the folder
// holds stays where it is.
TEST(PreferencesFromRoot, AFolderInItsPlaceIsAnErrorAndIsLeftAlone) {
  test_support::ScopedTempDir dir;
  fs::path file = dir.path() / "preferences-v1.txt";
  fs::create_directories(file);
  auto loaded = state::preferences::load_or_create_preferences_from_root(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, util::system_error(EISDIR).message);
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(damaged_copies_of(file).empty());
}

// Damage is not an error for the caller: loading succeeds with the defaults, the old bytes move to
// a copy beside the file, and one notice is raised. In the first row 0xe9 opens a three-byte UTF-8
// sequence but "j" follows, so the text is not valid UTF-8. In the second, "theme" has no "=".
TEST(PreferencesFromRoot, ADamagedFileIsKeptBesideAndTheDefaultsTakeItsPlace) {
  struct Row {
    const char* bytes;
    const char* why;
  };
  const Row rows[] = {
      {"# Quarrendel preferences (v1)\ntheme=d\xe9j\xe0\n", "Latin-1 bytes"},
      {"# Quarrendel preferences (v1)\ntheme\n", "a line without \"=\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    (void)state::damaged_files::take_notices();
    test_support::ScopedTempDir dir;
    fs::path file = dir.path() / "preferences-v1.txt";
    write_file(file, row.bytes);
    ::chmod(file.c_str(), 0600);
    auto loaded = state::preferences::load_or_create_preferences_from_root(dir.path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, state::preferences::default_preferences());
    EXPECT_EQ(read_file(file), state::preferences::default_preferences().to_file_text());
    const auto copies = damaged_copies_of(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), row.bytes);
    struct stat st {};
    ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
    // The mask drops the file type bits from st_mode: a regular file of mode 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy is as private as the file was";
    // The take at the top of the loop discards notices raised before this row, so this count
    // belongs to this row's load.
    EXPECT_EQ(state::damaged_files::take_notices().size(), 1u);
  }
}

TEST(PreferencesFromRoot, BlankAndCommentLinesAreNoDamage) {
  test_support::ScopedTempDir dir;
  write_file(dir.path() / "preferences-v1.txt", "# Quarrendel preferences (v1)\n\n  \n; old\n# note\ntheme = dark\n");
  auto loaded = state::preferences::load_or_create_preferences_from_root(dir.path());
  ASSERT_TRUE(loaded);
  // The value keeps the space after "=", since only the key is trimmed.
  EXPECT_EQ(loaded->values, (std::map<std::string, std::string>{{"theme", " dark"}}));
  EXPECT_TRUE(damaged_copies_of(dir.path() / "preferences-v1.txt").empty());
}

TEST(PreferencesFromRoot, WriterRefusesAnEntryThatWouldForgeALine) {
  test_support::ScopedTempDir dir;
  const std::string old_content = "# Quarrendel preferences (v1)\ntheme=dark\n";
  write_file(dir.path() / "preferences-v1.txt", old_content);
  Preferences p;
  // Written as it is, this one value would become two lines, and the second would read back as a
  // file ordering the caller did not set. The refusal comes before the old file is touched.
  p.values = {{"theme", "light\ndefault_file_ordering=evil"}};
  auto written = state::preferences::write_preferences_to_root(dir.path(), p);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Preference values cannot contain line breaks.");
  EXPECT_EQ(read_file(dir.path() / "preferences-v1.txt"), old_content);
}

TEST(PreferencesFromRoot, WhateverWasReadCanBeWrittenAgain) {
  // A hand-edited file may hold a CR inside a key; rewriting it must not fail.
  test_support::ScopedTempDir dir;
  // The key is "a", CR, "b". validate_preference_entry refuses a CR in a new key, yet the writer
  // must accept one that came from the file. Holding the writer to the full entry check would make
  // such a file impossible to save again.
  write_file(dir.path() / "preferences-v1.txt", "a\rb=1\n");
  auto loaded = state::preferences::load_or_create_preferences_from_root(dir.path());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(state::preferences::write_preferences_to_root(dir.path(), *loaded));
  EXPECT_EQ(Preferences::parse(read_file(dir.path() / "preferences-v1.txt")), *loaded);
}

}  // namespace
