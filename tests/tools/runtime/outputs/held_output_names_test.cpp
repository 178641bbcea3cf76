// Every tool that writes files, run as the page runs it (start_job through the
// real dispatcher in the `invoke` driver, real qpdf, Ghostscript, ffmpeg and
// yt-dlp), with something already holding the name its output wants: a
// leftover dangling link, a FIFO or a socket. Each job must end by itself
// with its file under the next free name and the holder left as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "tools/media_download_fixtures.h"
#include "tools/pdf_tool_fixtures.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace held_output_names_test {

namespace fs = std::filesystem;
using util::Json;

/// The regular files directly in `folder`, by name.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    // lstat judges the entry itself, so a symbolic link is left out even when it leads to a
    // regular file. That keeps a held output name out of the set. An entry that lstat cannot read
    // is skipped as well.
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.insert(entry.path().filename().string());
  }
  return names;
}

/// What holds `path`, looked at without following a link.
std::string holder_at(const fs::path& path) {
  struct stat st {};
  // Any lstat failure reads as "nothing", whatever the errno. A regular file or a folder falls
  // through to "something else", so a holder that a job replaced with its output no longer matches
  // the text the test expects.
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "something else";
}

/// A job's folders: the inputs in `in`, the folder outputs in `out`.
struct Place {
  fs::path in;
  fs::path out;
  // Joins by path, so a nested name such as "a/note.txt" works too. The answer is a string because
  // it goes straight into a JSON request.
  std::string at(const char* name) const { return (in / name).string(); }
};

/// The inputs every row copies from, made once.
struct Inputs {
  // Must stay above `doc`: members are initialised in the order they are declared, and the
  // initialiser of `doc` already needs the folder's path.
  test_support::ScopedTempDir dir;
  fs::path doc = pdf_tool_fixtures::make_pages_pdf(dir.path() / "doc.pdf", 2);
};

// The static is built on the first call, which comes from inside a row's `make`, and lives until
// the program ends. Rows copy the document and never hand a job the shared file itself, so no job
// can alter the input of a later row.
const Inputs& inputs() {
  static const Inputs made;
  return made;
}

// Options for an output beside its input. With the suffix "-compressed", doc.pdf asks for
// doc-compressed.pdf, and when that is held the marker gives doc-compressed-qrdl-, then the time
// stamp and .pdf. The stamp depends on the moment of the run, which is why rows state only the
// part before it.
Json destination(const char* suffix, const char* conflict_mode = "add_timestamp") {
  return {{"destination_mode", "in_place_suffix"}, {"destination_suffix", suffix}, {"destination_folder", ""},
          {"conflict_mode", conflict_mode},         {"unique_substring", "qrdl"}};
}

// Builds the part that the rows' requests have in common. Fields such as preset, output,
// output_dir and password sit beside "options" and not inside it, so rows that need them set them
// on the returned object.
Json request(const char* tool, std::vector<std::string> files, Json options) {
  return {{"tool_id", tool}, {"inputs", files}, {"urls", Json::array()}, {"dry_run", false}, {"options", options}};
}

/// One tool's run: its request, and the output name it wants, in `out` or
/// beside the input; the new name starts with `taken_stem` and ends with `extension`.
struct ToolRow {
  const char* why;
  // Writes the row's input files below `in` and answers the request naming them. Both folders must
  // exist before it is called.
  std::function<Json(const Place&)> make;
  // Tells which folder the wanted name lies in: `out` when true, otherwise `in`, where the output
  // stands next to its input. The link is planted in that folder and the new file is looked for
  // there.
  bool in_out_folder;
  const char* wanted;
  const char* taken_stem;
  const char* extension;
};

// The download row keeps a reference to `server`, so the returned rows must not outlive it. The
// other rows capture by value and need only the helper lambda `copy`.
std::vector<ToolRow> tool_rows(const media_download_fixtures::MediaServer& server) {
  const auto copy = [](const fs::path& from, const fs::path& to) { video_fixtures::copy_to(from, to); };
  return {
      {"combine PDFs into out/merged.pdf",
       [=](const Place& p) {
         copy(inputs().doc, p.in / "a.pdf");
         copy(inputs().doc, p.in / "b.pdf");
         // This tool gets the whole output path in "output" and has no destination mode, so the
         // held name is exactly the merged.pdf asked for here.
         Json r = request("pdf_merge", {p.at("a.pdf"), p.at("b.pdf")}, {{"unique_substring", "qrdl"}});
         r["output"] = (p.out / "merged.pdf").string();
         return r;
       },
       true, "merged.pdf", "merged-qrdl-", ".pdf"},
      {"split every page",
       [=](const Place& p) {
         copy(inputs().doc, p.in / "doc.pdf");
         // The document has two pages, so this job makes two files. Only doc_page-1.pdf is held;
         // the file for page 2 does not start with "doc_page-1-qrdl-", so the count of renamed
         // files is still one.
         Json r = request("pdf_split", {p.at("doc.pdf")},
                          {{"destination_mode", "output_directory"}, {"split_mode", "all_pages"},
                           {"unique_substring", "qrdl"}, {"conflict_mode", "add_timestamp"}});
         r["output_dir"] = p.out.string();
         return r;
       },
       true, "doc_page-1.pdf", "doc_page-1-qrdl-", ".pdf"},
      {"split into groups of pages",
       [=](const Place& p) {
         copy(inputs().doc, p.in / "doc.pdf");
         // Two pages in chunks of two give a single chunk, so the one output is doc_chunk-1.pdf,
         // the name that is held.
         Json r = request("pdf_split", {p.at("doc.pdf")},
                          {{"destination_mode", "output_directory"}, {"split_mode", "every_n_pages"},
                           {"pages_per_chunk", "2"}, {"unique_substring", "qrdl"}});
         r["output_dir"] = p.out.string();
         return r;
       },
       true, "doc_chunk-1.pdf", "doc_chunk-1-qrdl-", ".pdf"},
      {"split chosen pages",
       [=](const Place& p) {
         copy(inputs().doc, p.in / "doc.pdf");
         Json r = request("pdf_split", {p.at("doc.pdf")},
                          {{"destination_mode", "output_directory"}, {"split_mode", "specific_pages"},
                           {"specific_pages", "1"}, {"unique_substring", "qrdl"}});
         r["output_dir"] = p.out.string();
         return r;
       },
       true, "doc_page-1.pdf", "doc_page-1-qrdl-", ".pdf"},
      {"compress beside the input",
       [=](const Place& p) {
         copy(inputs().doc, p.in / "doc.pdf");
         Json r = request("pdf_compress", {p.at("doc.pdf")}, destination("-compressed"));
         r["preset"] = "medium";
         return r;
       },
       false, "doc-compressed.pdf", "doc-compressed-qrdl-", ".pdf"},
      {"lock a copy into a folder",
       [=](const Place& p) {
         copy(inputs().doc, p.in / "doc.pdf");
         // The output keeps the name of its input, doc.pdf, and differs only by folder. The marker
         // here is "locked" instead of "qrdl", hence the expected start "doc-locked-".
         Json r = request("pdf_password", {p.at("doc.pdf")},
                          {{"mode", "protect"}, {"destination_mode", "output_directory"},
                           {"destination_folder", p.out.string()}, {"unique_substring", "locked"}});
         r["password"] = "pass word";
         r["output_dir"] = p.out.string();
         return r;
       },
       true, "doc.pdf", "doc-locked-", ".pdf"},
      {"convert audio",
       [=](const Place& p) {
         copy(audio_fixtures::tones().wav, p.in / "song.wav");
         Json r = request("audio_convert", {p.at("song.wav")}, destination("-converted"));
         r["preset"] = "music_mp3";
         return r;
       },
       false, "song-converted.mp3", "song-converted-qrdl-", ".mp3"},
      {"edit audio",
       [=](const Place& p) {
         copy(audio_fixtures::tones().wav, p.in / "song.wav");
         Json options = destination("-edited");
         // The operations travel as JSON text inside a string option and not as nested JSON, here
         // and in the other editing rows.
         options["operations"] = R"([{"kind":"volume","volume_percent":50}])";
         return request("audio_edit", {p.at("song.wav")}, options);
       },
       false, "song-edited.wav", "song-edited-qrdl-", ".wav"},
      {"join audio into a folder",
       [=](const Place& p) {
         copy(audio_fixtures::tones().wav, p.in / "one.wav");
         copy(audio_fixtures::tones().wav, p.in / "two.wav");
         // A join has no single input to be named after: the expected output is merged_audio.wav,
         // whatever the two inputs are called.
         Json r = request("audio_edit", {p.at("one.wav"), p.at("two.wav")},
                          {{"destination_mode", "output_directory"}, {"unique_substring", "qrdl"},
                           {"operations", R"([{"kind":"merge"}])"}});
         r["output_dir"] = p.out.string();
         return r;
       },
       true, "merged_audio.wav", "merged_audio-qrdl-", ".wav"},
      {"convert video",
       [=](const Place& p) {
         copy(video_fixtures::clips().with_sound, p.in / "clip.mp4");
         Json options = destination("-converted");
         options["output_format"] = "mp4";
         Json r = request("video_convert", {p.at("clip.mp4")}, options);
         r["preset"] = "mp4_balanced";
         return r;
       },
       false, "clip-converted.mp4", "clip-converted-qrdl-", ".mp4"},
      {"edit video",
       [=](const Place& p) {
         copy(video_fixtures::clips().with_sound, p.in / "clip.mp4");
         Json options = destination("-edited");
         options["operations"] = R"([{"kind":"trim","start_seconds":0,"duration_seconds":0.5}])";
         return request("video_edit", {p.at("clip.mp4")}, options);
       },
       false, "clip-edited.mp4", "clip-edited-qrdl-", ".mp4"},
      {"combine videos into out/merged.mp4",
       [=](const Place& p) {
         copy(video_fixtures::clips().with_sound, p.in / "a.mp4");
         copy(video_fixtures::clips().with_sound, p.in / "b.mp4");
         Json r = request("video_merge", {p.at("a.mp4"), p.at("b.mp4")},
                          {{"gap_transitions", "none"}, {"prefer_stream_copy", "true"}, {"unique_substring", "qrdl"}});
         r["output"] = (p.out / "merged.mp4").string();
         return r;
       },
       true, "merged.mp4", "merged-qrdl-", ".mp4"},
      {"make a video from audio into a folder",
       [=](const Place& p) {
         copy(audio_fixtures::tones().wav, p.in / "song.wav");
         copy(video_fixtures::clips().picture, p.in / "cover.png");
         // Suffix and marker are the same word here, so it shows up twice in the new name: song,
         // then "-from-audio" from the suffix, then "-from-audio-" from the marker, then the
         // stamp.
         Json r = request("video_from_audio", {p.at("song.wav")},
                          {{"destination_mode", "output_directory"}, {"destination_suffix", "-from-audio"},
                           {"unique_substring", "from-audio"}, {"image_duration_seconds", "20"}});
         r["visual_inputs"] = {p.at("cover.png")};
         r["output_dir"] = p.out.string();
         return r;
       },
       true, "song-from-audio.mp4", "song-from-audio-from-audio-", ".mp4"},
      {"download a link into a folder",
       [&server](const Place& p) {
         // The only row without input files: the link goes into "urls" instead. The server is
         // captured by reference and has to be running when the job starts.
         Json r = request("media_download", {}, {{"unique_substring", "qrdl"}, {"conflict_mode", "add_timestamp"}});
         r["urls"] = {server.url("files", "clip.mp4")};
         r["output_dir"] = p.out.string();
         r["preset"] = "best";
         return r;
       },
       // yt-dlp names a file of this server "title [id]".
       true, "clip [clip].mp4", "clip [clip]-qrdl-", ".mp4"},
      {"move a duplicate into a folder",
       [=](const Place& p) {
         // Both files carry the same name and the same bytes. The equal bytes make them duplicates
         // under the content_hash comparison, and the equal name makes the moved copy want
         // note.txt in the target folder.
         test_support::write_file(p.in / "a" / "note.txt", "same words");
         test_support::write_file(p.in / "b" / "note.txt", "same words");
         // The plan keeps a/note.txt and names b/note.txt as the one to move. It is handed over as
         // compact JSON text in an option. The request sets no marker, so the row expects only
         // "note-" at the start of the new name.
         const Json plan = Json::array({{{"keeper", p.at("a/note.txt")}, {"targets", {p.at("b/note.txt")}}}});
         return request("duplicate_file_finder", {p.at("a"), p.at("b")},
                        {{"compare_method", "content_hash"}, {"action", "move"}, {"move_folder", p.out.string()},
                         {"apply_plan_json", util::to_compact_json(plan)}});
       },
       true, "note.txt", "note-", ".txt"},
  };
}

/// Runs `job` and checks that it ended by itself as finished, with one new
/// file beside `wanted` named `taken_stem`...`extension` (a split makes its
/// other pages too); answers that file.
fs::path expect_finished_beside(const Json& job, const fs::path& wanted, const std::set<std::string>& before,
                                const std::string& taken_stem, const std::string& extension) {
  // The job runs through the driver with the output's folder as third argument. What it printed is
  // attached to the checks below, so a failing row shows the job's own messages.
  const invoke_driver::Printed printed = invoke_driver::run("start_job", {{"request", job}}, wanted.parent_path());
  EXPECT_TRUE(printed.ended) << "the job never ended:\n" << printed.text;
  EXPECT_TRUE(printed.completed.has_value()) << printed.text;
  // The fatal ASSERT macros work only in functions returning void, and this one returns a path. So
  // failures are recorded with EXPECT, and the early return keeps the empty optional from being
  // read.
  if (!printed.completed) return {};
  EXPECT_EQ(printed.completed->value("state", ""), "finished") << printed.text;
  std::vector<std::string> renamed;
  for (const std::string& name : files_in(wanted.parent_path())) {
    // A name counts only if it was absent before the run and has both the expected start and end.
    // For example merged-qrdl-20240102030405.pdf passes for "merged-qrdl-" and ".pdf", while a
    // job's other outputs and its inputs do not.
    if (!before.count(name) && name.starts_with(taken_stem) && name.ends_with(extension)) renamed.push_back(name);
  }
  EXPECT_EQ(renamed.size(), 1u) << printed.text;
  if (renamed.size() != 1) return {};
  const fs::path file = wanted.parent_path() / renamed.front();
  // A name can be taken with an empty file before a helper fills it, so the right name alone is
  // not enough: the file must also have bytes in it.
  EXPECT_GT(fs::file_size(file), 0u);
  return file;
}

// Each row goes through the same steps: make the folders, write the inputs, plant the link, note
// the files present, run the job, then look at the new file and at the link. The order matters,
// since the job must find the name held from its start.
TEST(HeldOutputNames, EveryToolLeavesADanglingLinkAtItsOutputNameAndTakesTheNextFreeName) {
  pdf_fixtures::RealHelperEnvironment helpers;
  // A private home, no browser and no proxy for yt-dlp; the other helpers keep
  // their settings in that home too.
  media_download_fixtures::DownloadEnvironment download;
  // Declared before the loop because the rows refer to it, and after the environments so that it
  // is destroyed before them.
  media_download_fixtures::MediaServer server;
  for (const ToolRow& row : tool_rows(server)) {
    SCOPED_TRACE(row.why);
    // Every row gets new folders, so the outputs of one tool cannot hold a name that a later row
    // expects to be free.
    test_support::ScopedTempDir dir;
    const Place place{dir.path() / "in", dir.path() / "out"};
    fs::create_directories(place.in);
    fs::create_directories(place.out);
    const Json job = row.make(place);
    const fs::path wanted = (row.in_out_folder ? place.out : place.in) / row.wanted;
    // A leftover of an earlier run whose target was deleted since.
    fs::create_symlink("gone" + std::string(row.extension), wanted);
    // Taken after the inputs are written, since for outputs beside the input they lie in this same
    // folder and must not be taken for new files. The link is not in the set, because only regular
    // files are listed.
    const std::set<std::string> before = files_in(wanted.parent_path());
    expect_finished_beside(job, wanted, before, row.taken_stem, row.extension);
    EXPECT_EQ(holder_at(wanted), "link to gone" + std::string(row.extension));
    // Opening the held name for writing would follow the link and create its target. The link
    // would then look unchanged while the output had landed under "gone", so the target's absence
    // is checked too.
    EXPECT_FALSE(fs::exists(wanted.parent_path() / ("gone" + std::string(row.extension))));
  }
}

// Opening a FIFO for writing waits until something reads from it, so a tool that opened the held
// name could hang; the check that the job ended by itself covers this. "overwrite" is tried as
// well, because permission to replace a file must not extend to a FIFO or a socket.
TEST(HeldOutputNames, AFifoOrASocketAtTheOutputNameStaysInEitherConflictMode) {
  pdf_fixtures::RealHelperEnvironment helpers;
  struct Row {
    const char* holder;
    std::function<void(const fs::path&)> make;
    const char* conflict_mode;
  };
  const std::vector<Row> rows = {
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "add_timestamp"},
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "overwrite"},
      {"socket", test_support::make_socket_file, "add_timestamp"},
      {"socket", test_support::make_socket_file, "overwrite"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.holder) + ", " + row.conflict_mode);
    test_support::ScopedTempDir dir;
    video_fixtures::copy_to(audio_fixtures::tones().wav, dir.path() / "song.wav");
    const fs::path wanted = dir.path() / "song-converted.mp3";
    row.make(wanted);
    // The suffix gives song-converted and the preset gives .mp3, which together make the held
    // name. Only the conflict mode differs between the two rows of a holder.
    Json job = request("audio_convert", {(dir.path() / "song.wav").string()},
                       destination("-converted", row.conflict_mode));
    job["preset"] = "music_mp3";
    // The set of files is built as an argument, so it is complete before the job starts. It holds
    // song.wav alone, as the FIFO or socket is no regular file.
    expect_finished_beside(job, wanted, files_in(dir.path()), "song-converted-qrdl-", ".mp3");
    EXPECT_EQ(holder_at(wanted), row.holder);
  }
}

}  // namespace held_output_names_test
