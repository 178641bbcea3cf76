// Every path a command or a start request carries, sent as the page or a
// caller of the command table would send it (through the invoke driver, in a
// working folder and under a home that both hold the files named), with a NUL
// byte, as a relative path and as "~/…": each is refused with its sentence
// and nothing on disk changes, and no opener is started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/page_bridge.h"
#include "programs/invoke_driver.h"
#include "test_support.h"
#include "tools/pdf_tool_fixtures.h"
#include "util/json.h"
#include "video_fixtures.h"

namespace caller_paths_test {

namespace fs = std::filesystem;
using util::Json;

/// Everything below `root`, looked at without following links: each entry's
/// kind and a file's bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keyed by name in a sorted map, so two snapshots compare equal whatever order the folder
  // listing came in, and a file that was added, removed or rewritten makes them differ.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    const std::string name = fs::relative(it->path(), root).string();
    if (::lstat(it->path().c_str(), &st) != 0) {
      out[name] = "gone while looked at";
      continue;
    }
    // lstat reports a link as a link, which lands in "other": its target's bytes are not read.
    // Names, kinds and contents are compared, not times or permissions.
    out[name] = S_ISDIR(st.st_mode) ? "folder" : S_ISREG(st.st_mode) ? test_support::read_file(it->path()) : "other";
  }
  return out;
}

/// What a command may be tricked into touching: the same names in the working
/// folder, in a folder literally called "~" there, and in the home folder.
void lay_out_victims(const fs::path& at) {
  // The names here are those the rows use for things that exist. Targets such as merged.pdf,
  // rel_out and locked are left out, so a command that wrote there would add an entry to the
  // snapshot.
  test_support::write_file(at / "victim.txt", "keep me");
  test_support::write_file(at / "victim.pdf", "keep me too");
  test_support::write_file(at / "victim.recipe", "version=1\n[run]\ntool=pdf_merge\n");
  test_support::write_file(at / "victim-folder" / "inside.txt", "keep me as well");
  video_fixtures::copy_to(video_fixtures::clips().with_sound, at / "victim.mp4");
}

/// One path argument of one command: `make` builds the arguments around the
/// path `p`; `target` is the name the path gives, relative to the folders.
struct Row {
  std::string what;
  const char* command;
  const char* target;
  // Called after rows() has returned, so each function has to hold copies of the strings it uses;
  // capturing by reference would leave it with dead locals.
  std::function<Json(const std::string& p)> make;
};

// Fills in what a start request needs around the fields a row gives: inputs become an empty list
// if the row has none, while urls and dry_run are overwritten. dry_run is false, so a path that
// slipped through could reach a real run and show up on disk.
Json job(Json request) {
  if (!request.contains("inputs")) request["inputs"] = Json::array();
  request["urls"] = Json::array();
  request["dry_run"] = false;
  return {{"request", request}};
}

/// A video edit's operation list naming `p` at one of its file slots, as an
/// object or as a list of values that ends at that slot (the values before it
/// at their defaults).
std::string edit_operations(const char* kind, const char* key, std::size_t index, bool as_list, const std::string& p) {
  if (!as_list) return util::to_compact_json(Json::array({{{"kind", kind}, {key, p}}}));
  // The record's values in order: kind, trim, size, tier, speed, fades, crop,
  // rotation and flip, music, captions, watermark, title.
  Json values = Json::array({kind, 0, 30, 30, "", 0, 0, "", "", 1, true, 0, 0, false, 0, 0, "", "", "", 50, 2, 2,
                             true, "", "bottom", "white_shadow", "medium", "", "bottom", "medium", 0.8, "", true});
  // Cuts the list behind the slot: for music, index 18 leaves values 0 to 18, 19 in all, and the
  // path then replaces the empty text at 18.
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(index) + 1, values.end());
  values[index] = p;
  return util::to_compact_json(Json::array({values}));
}

/// Every file an edit's operations name, in both forms of the record, under
/// both option names, by a start request, a command line and a recipe.
void append_edit_file_rows(std::vector<Row>& rows, const std::string& clip) {
  struct Slot {
    const char* kind;
    const char* key;
    // Position of key in the full list of edit_operations; the two have to be changed together.
    std::size_t index;
    const char* target;
  };
  static const Slot slots[] = {
      {"background_music", "music_path", 18, "victim.mp4"},
      {"captions", "captions_path", 23, "victim.txt"},
      {"watermark", "image_path", 27, "victim.mp4"},
  };
  // Three slots in two forms, each sent four ways (two option names, a command line, a recipe),
  // give 24 rows.
  for (const Slot& slot : slots) {
    for (const bool as_list : {false, true}) {
      const std::string label = std::string("an edit's ") + slot.key + (as_list ? " (list of values)" : " (object)");
      const auto operations = [=](const std::string& p) {
        return edit_operations(slot.kind, slot.key, slot.index, as_list, p);
      };
      for (const char* option : {"operations", "video_edit_operations"}) {
        rows.push_back({label + " under " + option, "start_job", slot.target, [=](auto p) {
                          const Json options = {{"destination_mode", "in_place_suffix"},
                                                {"destination_suffix", "-x"},
                                                {"conflict_mode", "add_timestamp"},
                                                {option, operations(p)}};
                          // The clip is a full path to a real video, so the path inside the
                          // operations is the one thing in the request to refuse.
                          return job({{"tool_id", "video_edit"}, {"inputs", {clip}}, {"options", options}});
                        }});
      }
      // The JSON goes into one word after operations=. A NUL in p is written by JSON as an escape,
      // so a check of the raw word would not see it and it has to be found once the operations are
      // parsed.
      rows.push_back({label, "run_cli", slot.target, [=](auto p) {
                        return Json{{"args",
                                     {"mode=cli", "tool=video", "action=edit", clip, "destination_mode=in_place_suffix",
                                      "destination_suffix=-x", "operations=" + operations(p)}}};
                      }});
      rows.push_back({label, "dry_run_recipe", slot.target, [=](auto p) {
                        return Json{{"contents", "version=1\n[run]\ntool=video_edit\ninputs=" + clip +
                                                     "\noperations=" + operations(p) + "\n"}};
                      }});
    }
  }
}

std::vector<Row> rows(const fs::path& files) {
  // Paths under files are full and exist by the time the rows run, so in each row p is the sole
  // path with something wrong.
  const std::string doc = (files / "doc.pdf").string();
  const std::string a = (files / "a.pdf").string();
  const std::string b = (files / "b.pdf").string();
  const std::string song = (files / "song.wav").string();
  const std::string clip = (files / "clip.mp4").string();
  const std::string dupe_a = (files / "dupes" / "a").string();
  const std::string dupe_b = (files / "dupes" / "b").string();
  const std::string dupe = (files / "dupes" / "a" / "same.txt").string();
  const Json in_place = {{"destination_mode", "in_place_suffix"}, {"destination_suffix", "-x"},
                         {"conflict_mode", "add_timestamp"}};
  // The plans travel as JSON text inside a JSON option, so a path in them is found only after a
  // second parse.
  const auto plan_text = [](Json plan) { return util::to_compact_json(plan); };
  // Where an argument takes several paths, p follows a good one (stat_paths, extra_roots,
  // root_paths), so a check that stopped at the first entry would be caught.
  std::vector<Row> out = {
      {"the file to delete", "cleanup_disk_delete_file", "victim.txt", [](auto p) { return Json{{"path", p}}; }},
      {"the folder to empty", "cleanup_disk_empty_folder", "victim-folder", [](auto p) { return Json{{"path", p}}; }},
      {"the path to reveal", "reveal_path_in_folder", "victim.txt", [](auto p) { return Json{{"path", p}}; }},
      {"a path to measure", "stat_paths", "victim.txt", [=](auto p) { return Json{{"paths", {doc, p}}}; }},
      {"the video to probe", "probe_video_dimensions_command", "victim.mp4", [](auto p) { return Json{{"path", p}}; }},
      {"the path to scan", "scan_tool_input", "victim-folder",
       [](auto p) { return Json{{"toolId", "pdf_merge"}, {"path", p}}; }},
      {"the scan's helper folder", "scan_tool_input", "victim-folder",
       [=](auto p) { return Json{{"toolId", "pdf_merge"}, {"path", doc}, {"bundleRoot", p}}; }},
      {"the helper folder", "get_helper_resolution", "victim-folder",
       [](auto p) { return Json{{"name", "qpdf"}, {"bundleRoot", p}}; }},
      {"an input", "start_job", "victim.pdf",
       [=](auto p) { return job({{"tool_id", "pdf_compress"}, {"inputs", {p}}, {"options", in_place}}); }},
      {"a picture", "start_job", "victim.mp4",
       [=](auto p) {
         return job({{"tool_id", "video_from_audio"}, {"inputs", {song}}, {"visual_inputs", {p}},
                     {"options", in_place}});
       }},
      {"the output", "start_job", "merged.pdf",
       [=](auto p) { return job({{"tool_id", "pdf_merge"}, {"inputs", {a, b}}, {"output", p}}); }},
      {"the output folder", "start_job", "rel_out",
       [=](auto p) {
         return job({{"tool_id", "pdf_split"}, {"inputs", {doc}}, {"output_dir", p},
                     {"options", {{"destination_mode", "output_directory"}, {"split_mode", "all_pages"}}}});
       }},
      {"the destination folder option", "start_job", "locked",
       [=](auto p) {
         // Here the folder is an option, not the request's output_dir, so it takes another route
         // than the row before it.
         return job({{"tool_id", "pdf_password"}, {"inputs", {doc}}, {"password", "pass"},
                     {"options", {{"mode", "protect"}, {"destination_mode", "output_directory"},
                                  {"destination_folder", p}}}});
       }},
      {"the folder duplicates move to", "start_job", "victim-folder",
       [=](auto p) {
         return job({{"tool_id", "duplicate_file_finder"}, {"inputs", {dupe_a, dupe_b}},
                     {"options", {{"action", "move"}, {"move_folder", p}}}});
       }},
      {"an extra folder to scan", "start_job", "victim-folder",
       [=](auto p) {
         // extra_roots is one text with commas: the doc comes first, p second, and the refusal
         // quotes p alone, so the text has to be split before its parts are checked.
         return job({{"tool_id", "cleanup_disk"},
                     {"options", {{"action", "scan"}, {"scan_preset", "balanced"}, {"extra_roots", doc + "," + p}}}});
       }},
      {"a plan's keeper", "start_job", "victim.txt",
       [=](auto p) {
         // This row and the next swap the two roles: first the keeper is bad and the target is a
         // real duplicate, then the other way round.
         return job({{"tool_id", "duplicate_file_finder"}, {"inputs", {dupe_a, dupe_b}},
                     {"options", {{"action", "delete"},
                                  {"apply_plan_json", plan_text(Json::array({{{"keeper", p}, {"targets", {dupe}}}}))}}}});
       }},
      {"a plan's target to delete", "start_job", "victim.txt",
       [=](auto p) {
         return job({{"tool_id", "duplicate_file_finder"}, {"inputs", {dupe_a, dupe_b}},
                     {"options", {{"action", "delete"},
                                  {"apply_plan_json", plan_text(Json::array({{{"keeper", dupe}, {"targets", {p}}}}))}}}});
       }},
      {"a clean-up plan's root", "start_job", "victim-folder",
       [=](auto p) {
         return job({{"tool_id", "temp_files_cleaner"},
                     {"options", {{"action", "cleanup"}, {"category_ids", "user_temp"},
                                  {"apply_plan_json",
                                   plan_text(Json::array({{{"category_id", "user_temp"}, {"root_path", p}}}))}}}});
       }},
      {"a clean-up plan's further roots", "start_job", "victim-folder",
       [=](auto p) {
         // root_path and the first of root_paths are both good here, so the bad path is reached
         // only by reading the list to its end.
         return job({{"tool_id", "temp_files_cleaner"},
                     {"options", {{"action", "cleanup"}, {"category_ids", "user_temp"},
                                  {"apply_plan_json", plan_text(Json::array({{{"category_id", "user_temp"},
                                                                              {"root_path", dupe_a},
                                                                              {"root_paths", {dupe_a, p}}}}))}}}});
       }},
      {"a word naming an input", "run_cli", "victim.pdf",
       [](auto p) { return Json{{"args", {"mode=cli", "tool=pdf", "action=compress", p}}}; }},
      {"the output word", "run_cli", "merged.pdf",
       [=](auto p) { return Json{{"args", {"mode=cli", "tool=pdf", "action=merge", a, b, "output=" + p}}}; }},
      {"the output folder word", "run_cli", "rel_out",
       [=](auto p) { return Json{{"args", {"mode=cli", "tool=pdf", "action=split", doc, "output_dir=" + p}}}; }},
      {"the recipe file word", "run_cli", "victim.recipe", [](auto p) { return Json{{"args", {"mode=cli", "plan=" + p}}}; }},
      {"a path option word", "run_cli", "locked",
       [=](auto p) {
         return Json{{"args", {"mode=cli", "tool=pdf", "action=protect", "password=pass", doc,
                               "destination_mode=output_directory", "destination_folder=" + p}}};
       }},
      {"a recipe's inputs", "dry_run_recipe", "victim.pdf",
       [](auto p) { return Json{{"contents", "version=1\n[run]\ntool=pdf_compress\ninputs=" + p + "\n"}}; }},
      {"a recipe's output", "dry_run_recipe", "merged.pdf",
       [=](auto p) {
         // p is pasted into the recipe text unescaped, so the NUL form puts a real NUL byte inside
         // the contents.
         return Json{{"contents", "version=1\n[run]\ntool=pdf_merge\ninputs=" + a + "," + b + "\noutput=" + p + "\n"}};
       }},
      {"a recipe's output folder", "dry_run_recipe", "rel_out",
       [=](auto p) {
         return Json{{"contents", "version=1\n[run]\ntool=pdf_split\ninputs=" + doc + "\noutput_dir=" + p + "\n"}};
       }},
  };
  append_edit_file_rows(out, clip);
  return out;
}

// Each row is sent in three forms and judged by the exact refusal, the unchanged work, home and
// files folders, and the absence of the opener's log. The folders and the environment are set up
// once for all rows, which works because no run is supposed to change them.
TEST(CallerPaths, EveryPathArgumentWithANulOrNotFullIsRefusedAndNothingIsTouched_WithALoggingOpenerStandIn) {
  test_support::TempSupportRoot support;
  test_support::ScopedTempDir work;
  test_support::ScopedTempDir home;
  test_support::ScopedTempDir files;
  test_support::ScopedTempDir bin;
  // An opener that only writes down what it was asked to show.
  const fs::path opened = bin.path() / "opened.log";
  // The script appends its arguments to the log, so the log's mere existence proves that an opener
  // was started.
  test_support::write_file(bin.path() / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opened.string() + "'\n");
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  // bin comes first so that a search for xdg-open finds the script; the system folders stay on the
  // path for sh and the real helpers.
  test_support::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  test_support::ScopedEnv home_env("HOME", home.path().string());

  lay_out_victims(work.path());
  // If "~/victim.txt" were taken as a relative path it would reach this copy, and if it were
  // expanded, the one under home.
  lay_out_victims(work.path() / "~");
  lay_out_victims(home.path());
  pdf_tool_fixtures::make_pages_pdf(files.path() / "doc.pdf", 2);
  video_fixtures::copy_to(files.path() / "doc.pdf", files.path() / "a.pdf");
  video_fixtures::copy_to(files.path() / "doc.pdf", files.path() / "b.pdf");
  video_fixtures::copy_to(video_fixtures::clips().with_sound, files.path() / "clip.mp4");
  video_fixtures::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", (files.path() / "song.wav").string()});
  test_support::write_file(files.path() / "dupes" / "a" / "same.txt", "twice");
  test_support::write_file(files.path() / "dupes" / "b" / "same.txt", "twice");

  for (const Row& row : rows(files.path())) {
    struct Form {
      std::string path;
      std::string refusal;
    };
    const std::string target = row.target;
    // The length 2 keeps the NUL and the x: a plain C string would end at the NUL and add nothing.
    // Cut at the NUL, this path names the target in the working folder. The NUL refusal does not
    // quote the path, the other two do.
    const Form forms[] = {
        {(work.path() / target).string() + std::string("\0x", 2), "A path cannot contain a NUL character."},
        {target, "'" + target + "' is not a full path."},
        {"~/" + target, "'~/" + target + "' is not a full path."},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(row.command) + ", " + row.what + ": " + form.refusal);
      // Taken afresh for each form, so a change is reported at the run that made it and not again
      // at those after it.
      const auto before_work = tree(work.path());
      const auto before_home = tree(home.path());
      const auto before_files = tree(files.path());
      const invoke_driver::Printed printed =
          invoke_driver::run(row.command, row.make(form.path), work.path(), std::chrono::seconds(120));
      EXPECT_TRUE(printed.ended) << printed.text;
      EXPECT_EQ(invoke_driver::error_of(printed), form.refusal) << printed.text;
      EXPECT_EQ(tree(work.path()), before_work);
      EXPECT_EQ(tree(home.path()), before_home);
      // The good inputs count too: a request with one bad path must not start on the rest of its
      // files.
      EXPECT_EQ(tree(files.path()), before_files);
      // The log is not cleared between runs, so once it exists the later runs fail here as well,
      // and the first failure is the one to look at.
      EXPECT_FALSE(fs::exists(opened)) << test_support::read_file(opened);
    }
  }
}

TEST(CallerPaths, TheBridgeRefusesToOpenAPathThatIsNotFullOrHoldsANul) {
  struct Case {
    std::string path;
    std::string refusal;  ///< empty: read
    const char* why;
  } cases[] = {
      {"/home/u/report.pdf", "", "a full path is read (where it may open is the opener's rule)"},
      {std::string("/home/u/report.pdf\0.sh", 22), "A path cannot contain a NUL character.", "a NUL byte"},
      {"report.pdf", "'report.pdf' is not a full path.", "relative"},
      {"~/report.pdf", "'~/report.pdf' is not a full path.", "\"~\" is not expanded"},
      {"", "'' is not a full path.", "empty"},
  };
  // The NUL row is 22 bytes: 18 of path, the NUL, and ".sh"; its explicit length carries it past
  // the NUL.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The message carries the same token "t" that the parser is given, so a refusal comes from the
    // path and not from the token.
    const std::string text = util::to_compact_json(Json{{"kind", "opener.openPath"}, {"path", c.path}, {"token", "t"}});
    auto message = page_bridge::parse_bridge_message(text, "t");
    if (c.refusal.empty()) {
      ASSERT_TRUE(message) << message.error().message;
      EXPECT_EQ(message->text, c.path);
    } else {
      ASSERT_FALSE(message);
      EXPECT_EQ(message.error().message, c.refusal);
    }
  }
}

}  // namespace caller_paths_test
