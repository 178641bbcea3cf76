// Video edit operations: the strict reader of both JSON forms, the word
// conversions, the built-in templates, resolving a job's list, and the
// limits each operation must meet.

#include "tools/video/video_edit_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "util/json.h"

namespace {

using namespace tools::video_edit;
using K = VideoEditKind;

// Turns a parse into one string a table row can compare. A list that is accepted by mistake comes
// back as "(read)", which no expected error matches, so the row fails on the comparison and the
// missing error is never asked for.
std::string read_error(const std::string& json) {
  auto parsed = parse_operations_json(json);
  return parsed.ok() ? std::string("(read)") : parsed.error().message;
}

// Reads a single element by wrapping it in brackets, so it takes the same path as a whole list. It
// checks with EXPECT because the ASSERT macros return without a value, which does not compile in a
// function that returns an operation.
VideoEditOperation read_one(const std::string& element) {
  auto parsed = parse_operations_json("[" + element + "]");
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message);
  // After a failed read, or a list that is not exactly one long, a default operation is returned
  // so the caller can go on. The failed read has already been recorded against the test by then.
  return parsed.ok() && parsed->size() == 1 ? parsed->front() : VideoEditOperation{};
}

TEST(VideoEditReader, RefusesWhatIsNotStrictlyTheRecord) {
  struct Row {
    std::string json;
    std::string error;
    const char* why;
  };
  // Prefix for faults inside one element: a wrong type, a repeated or missing key, too many
  // values. An unknown kind, a text that is not a list, an empty list and broken JSON are reported
  // without it.
  const std::string one = "Could not read one edit setting: ";
  // Messages are compared in full, so any change of wording in the reader must be made here too.
  // The last row also holds the JSON parser's own text: `[{"kind":"trim"}` is 16 characters long,
  // so the end of input is reported at column 17.
  const Row rows[] = {
      {R"([{"kind":"resize","width":1920.0}])", one + "\"width\" must be a whole number from -2147483648 to 2147483647, not 1920.0.",
       "a fraction part where a 32-bit integer is required"},
      {R"([{"kind":"crop","x":2147483648}])", one + "\"x\" must be a whole number from -2147483648 to 2147483647, not 2147483648.",
       "an integer one past the 32-bit range"},
      {R"([{"kind":"crop","y":-2147483649}])", one + "\"y\" must be a whole number from -2147483648 to 2147483647, not -2147483649.",
       "an integer one below the 32-bit range"},
      {R"([{"kind":"speed","multiplier":"2"}])", one + "\"multiplier\" must be a number, not \"2\".", "a number as text"},
      {R"([{"kind":"trim","start_seconds":null}])", one + "\"start_seconds\" must be a number, not null.", "null is never a value"},
      {R"([{"kind":"mute","loop_if_shorter":1}])", one + "\"loop_if_shorter\" must be true or false, not 1.", "1 is not a boolean"},
      {R"([{"kind":7}])", one + "\"kind\" must be a text, not 7.", "the kind as a number"},
      {R"([{"start_seconds":3}])", one + "the key \"kind\" is missing.", "no kind"},
      {R"([[]])", one + "the key \"kind\" is missing.", "an empty list of values has no kind"},
      {R"([{"kind":"trim","kind":"mute"}])", one + "the key \"kind\" is given more than once.", "the kind twice"},
      {R"([{"kind":"resize","width":640,"height":480,"width":320}])", one + "the key \"width\" is given more than once.",
       "a key twice, even with a valid value each time"},
      {R"([{"kind":"mute"},{"kind":"resize","width":1.5},{"kind":"mute","kind":"mute"}])",
       one + "\"width\" must be a whole number from -2147483648 to 2147483647, not 1.5.",
       "the first failing element wins over a later duplicate"},
      {R"([{"kind":"mute"},{"kind":"mute","kind":"mute"},{"kind":"resize","width":1.5}])",
       one + "the key \"kind\" is given more than once.", "a duplicate wins over a later wrong type"},
      {R"([["trim",0,30,30,"",0,0,"","",1,true,0,0,false,0,0,"","","",50,2,2,true,"","","","","","","",0.8,"",true,true]])",
       one + "a list of values holds at most 33 values, not 34.", "34 positional values"},
      {R"([["resize", 0, 30, 30, "", 1920.0]])",
       one + "\"width\" must be a whole number from -2147483648 to 2147483647, not 1920.0.", "positional types are as strict"},
      {R"([7])", one + "an edit must be an object or a list of values, not a number.", "an element that is a number"},
      {R"([{"kind":" trim"}])", "Unsupported edit type ' trim'.", "a leading blank is part of the kind"},
      {R"([{"kind":"Blur"}])", "Unsupported edit type 'blur'.", "the kind is shown lower-cased"},
      {R"({})", "Edit settings must be a list.", "an object, not a list"},
      {R"([])", "Add at least one edit operation.", "an empty list"},
      {R"([{"kind":"trim"})", "Could not read edit settings: parse error at line 1, column 17: syntax error while parsing "
                               "array - unexpected end of input; expected ']'", "text that is not JSON"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the trace adds the row's reason to
  // the failure, since the loop would otherwise give the same source position for each row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(read_error(row.json), row.error);
  }
}

TEST(VideoEditReader, ThirtyThreeValuesAndNestedRepeatsAreReadAsTheyShouldBe) {
  // Exactly 33 values is the whole record.
  const auto full = parse_operations_json(
      R"([["text_titles",1,30,9,"",0,0,"","",1,true,0,0,false,0,0,"","","",50,2,2,true,"","top","bold","large","","center","small",0.5,"Hi",false]])");
  // Must be an ASSERT: the lines below take the first element, which a failed parse does not have.
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->front().title_text, "Hi");
  // The 29th value is the title's position. The 25th, "top", is a different setting, and the two
  // words differ so that a reader off by some places is caught.
  EXPECT_EQ(full->front().title_position, "center");
  EXPECT_EQ(full->front().title_style, "bold");
  // Likewise "large" is the 27th value and "small" the 30th, so taking the size from the wrong one
  // of the two would show.
  EXPECT_EQ(full->front().title_size, "large");
  // The start and end come from the second and fourth values, 1 and 9. The 30 between them must
  // not end up as the end time.
  EXPECT_EQ(full->front().title_start, 1);
  EXPECT_EQ(full->front().title_end, 9);
  EXPECT_FALSE(full->front().title_entire_video);

  // The same key in two different elements is not a repeat.
  const auto two = parse_operations_json(R"([{"kind":"mute"},{"kind":"mute"}])");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
  // Keys of other versions are ignored, even when they repeat.
  EXPECT_TRUE(parse_operations_json(R"([{"kind":"mute","future":1,"future":2}])").ok()) << "an unknown key counted";
}

// Each row names the complete operation that should result, not just the field it is about. This
// catches a conversion that also disturbs some other field.
TEST(VideoEditReader, ConvertsWordsAndLimits) {
  struct Row {
    std::string element;
    VideoEditOperation expected;
    const char* why;
  };
  // Builds the expected operation in layers: the struct's own defaults, then the kind, then the
  // values the reader fills in for absent keys, then the row's change. The change parameter is
  // `auto` because each lambda has its own type.
  const auto op = [](K kind, auto change) {
    VideoEditOperation o;
    // The JSON defaults, which differ from `default_operation` in a few texts.
    o.kind = kind;
    o.watermark.position = "bottom";
    o.title_style = "white_shadow";
    // One key, "end_seconds", feeds both the trim's end and the title's end. When it is absent the
    // title ends at 30; a row that sets it has to expect the new value in both fields.
    o.title_end = 30;
    // Runs last so that a row can replace a default set above, as the keep mode row does when it
    // turns the title's end from 30 into 12.
    change(o);
    return o;
  };
  // For rows where nothing but the kind departs from the defaults, including those whose word is
  // not recognised and falls back to the default.
  const auto same = [](VideoEditOperation&) {};
  // Some keys fill two fields: "width" and "height" serve resize and crop, "position" serves
  // watermark and title. Volume is held to 0 to 100 (250 becomes 100, -4 becomes 0) and a negative
  // trim start becomes 0, while fades and crop places keep their sign. Tier, rotation, flip and
  // keep mode ignore letter case; fit does not, so "PAD" leaves the default.
  const Row rows[] = {
      {R"({"kind":"Trim"})", op(K::trim, same), "capital T, every other value its default"},
      {R"({"kind":"normalize_audio"})", op(K::normalize, same), "the page's word for normalize"},
      {R"({"kind":"compress","tier":"Social_Media"})", op(K::compress, [](auto& o) { o.tier = CompressTier::social; }),
       "tier words fold letter case"},
      {R"({"kind":"compress","tier":"medium"})", op(K::compress, same), "an unknown tier is balanced"},
      {R"({"kind":"compress","tier":"smaller_file"})", op(K::compress, [](auto& o) { o.tier = CompressTier::small; }),
       "the page's small tier"},
      {R"({"kind":"compress","tier":"higher_quality"})", op(K::compress, [](auto& o) { o.tier = CompressTier::high; }),
       "the page's high tier"},
      {R"({"kind":"resize","fit":" pad ","width":640})", op(K::resize, [](auto& o) { o.resize_fit = ResizeFit::pad; o.resize_width = 640; o.crop_width = 640; }),
       "the fit is trimmed"},
      {R"({"kind":"resize","fit":"PAD"})", op(K::resize, same), "but not folded"},
      {R"({"kind":"resize","fit":"shrink"})", op(K::resize, [](auto& o) { o.resize_fit = ResizeFit::shrink; }), "shrink"},
      {R"({"kind":"rotate","rotation":"CounterClockwise_90"})",
       op(K::rotate, [](auto& o) { o.rotation = RotationTurn::counter_clockwise; }), "rotation folds letter case"},
      {R"({"kind":"rotate","rotation":"upside_down"})", op(K::rotate, [](auto& o) { o.rotation = RotationTurn::half; }),
       "half turn"},
      {R"({"kind":"rotate","rotation":"180"})", op(K::rotate, [](auto& o) { o.rotation = RotationTurn::half; }),
       "half turn by number"},
      {R"({"kind":"flip","flip":"VERTICAL"})", op(K::flip, [](auto& o) { o.flip_vertical = true; }), "vertical flip"},
      {R"({"kind":"background_music","volume_percent":250})",
       op(K::background_music, [](auto& o) { o.music_volume_percent = 100; }), "volume held at 100"},
      {R"({"kind":"background_music","volume_percent":-4})",
       op(K::background_music, [](auto& o) { o.music_volume_percent = 0; }), "volume held at 0"},
      {R"({"kind":"watermark","opacity":-1})", op(K::watermark, [](auto& o) { o.watermark.opacity = 0; }),
       "opacity held at 0"},
      {R"({"kind":"trim","start_seconds":-5,"duration_seconds":10})",
       op(K::trim, [](auto& o) { o.trim_start = 0; o.trim_duration = 10; }), "a negative start becomes 0"},
      {R"({"kind":"trim","keep_mode":"END_TIME","end_seconds":12})",
       op(K::trim, [](auto& o) { o.trim_by_end_time = true; o.trim_end = 12; o.title_end = 12; }), "keep mode folds letter case"},
      {R"({"kind":"speed","multiplier":2})", op(K::speed, [](auto& o) { o.speed_multiplier = 2; }),
       "an integer where a number is read"},
      {R"({"kind":"fade","fade_in_seconds":-1,"fade_out_seconds":0.5})",
       op(K::fade, [](auto& o) { o.fade_in = -1; o.fade_out = 0.5; }), "fades are copied unchanged"},
      {R"({"kind":"crop","x":-10,"y":4,"width":64,"height":48})",
       op(K::crop, [](auto& o) { o.crop_x = -10; o.crop_y = 4; o.crop_width = 64; o.crop_height = 48; o.resize_width = 64; o.resize_height = 48; }),
       "crop and resize share width and height"},
      {R"({"kind":"captions","captions_path":" a.srt ","vertical_position":"top"})",
       op(K::captions, [](auto& o) { o.captions.captions_path = " a.srt "; o.captions.vertical_position = "top"; }),
       "texts are copied as they stand"},
      {R"(["watermark",0,30,30,"",0,0,"","",1,true,0,0,false,0,0,"","","",50,2,2,true,"","bottom","white_shadow","medium","/l.png","top_left"])",
       op(K::watermark, [](auto& o) { o.watermark.image_path = "/l.png"; o.watermark.position = "top_left"; o.title_position = "top_left"; }),
       "the list form stops early and the rest take their defaults"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Compares whole operations with their own equality, and prints the JSON element on a mismatch
    // so the input can be seen.
    EXPECT_TRUE(read_one(row.element) == row.expected) << row.element;
  }
}

// Covers the fixed templates first, then which source wins when a job carries a preset, a list,
// both or neither.
TEST(VideoEditTemplates, BuiltInTemplatesAndResolving) {
  const auto email = builtin_template_operations("builtin-email");
  // The lookup gives an optional, so this and the size check have to stop the test before the
  // elements are reached.
  ASSERT_TRUE(email);
  ASSERT_EQ(email->size(), 2u);
  EXPECT_EQ(email->at(0).kind, K::resize);
  EXPECT_EQ(email->at(0).resize_width, 854);
  EXPECT_EQ(email->at(0).resize_height, 480);
  EXPECT_EQ(email->at(0).resize_fit, ResizeFit::shrink);
  EXPECT_EQ(email->at(1).tier, CompressTier::small);
  const auto tiktok = builtin_template_operations("builtin-tiktok");
  // Presence is tested before size in the same condition; the short circuit keeps an absent
  // template from being dereferenced.
  ASSERT_TRUE(tiktok && tiktok->size() == 3u);
  EXPECT_EQ(tiktok->at(0).resize_fit, ResizeFit::pad);
  EXPECT_EQ(tiktok->at(0).resize_height, 1920);
  EXPECT_EQ(tiktok->at(1).tier, CompressTier::social);
  EXPECT_EQ(tiktok->at(2).kind, K::normalize);
  const auto youtube = builtin_template_operations("builtin-youtube");
  ASSERT_TRUE(youtube && youtube->size() == 2u);
  EXPECT_EQ(youtube->at(0).resize_width, 1920);
  EXPECT_EQ(youtube->at(1).tier, CompressTier::balanced);
  const auto trim = builtin_template_operations("builtin-trim");
  ASSERT_TRUE(trim && trim->size() == 1u);
  // The trim template is the plain default operation and nothing more.
  EXPECT_TRUE(trim->front() == default_operation());
  // These two texts differ from what the reader fills in for missing keys, which are "bottom" and
  // "white_shadow". An operation read from `{"kind":"trim"}` is therefore not equal to the default
  // operation.
  EXPECT_EQ(default_operation().watermark.position, "bottom_right");
  EXPECT_EQ(default_operation().title_style, "simple");

  struct Row {
    std::optional<std::string> preset;
    std::optional<std::string> json;
    std::string answer;  // kinds read, or the refusal
    const char* why;
  };
  // A list that is not blank decides alone, even when it is bad: with "builtin-email" beside it,
  // "[]" still gives the empty list's error and does not fall back to the preset. Spaces or a tab
  // count as no list at all.
  const Row rows[] = {
      {"builtin-email", "   ", "resize compress", "a blank list lets the preset decide"},
      {"builtin-email", "[]", "Add at least one edit operation.", "an empty list is not blank"},
      {"builtin-email", "{}", "Edit settings must be a list.", "a list that is not a list"},
      {"builtin-email", R"( [{"kind":"mute"}] )", "mute", "a list wins over the preset"},
      {"Builtin-Email", std::nullopt, "Unknown video edit template 'Builtin-Email'.", "template ids are exact"},
      {std::nullopt, std::nullopt, "Add at least one edit operation.", "neither"},
      {std::nullopt, "\t", "Add at least one edit operation.", "a blank list and no preset"},
      {"builtin-trim", std::nullopt, "trim", "the trim template reachable by id"},
  };
  // Indexed by the number of the kind, so the order has to match the enum's: trim is 0, resize 1,
  // compress 3, mute 4. A kind added to the enum needs its name at the same place here before a
  // row can resolve to it.
  const char* names[] = {"trim", "resize", "normalize", "compress", "mute", "rotate", "flip", "speed",
                         "fade", "crop", "stabilize", "background_music", "captions", "watermark", "text_titles"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto resolved = resolve_video_edit_operations(row.preset, row.json);
    std::string answer;
    if (resolved.ok()) {
      // Joins the kinds with single blanks, so the email template gives "resize compress". The
      // explicit std::string is needed because two character pointers cannot be added.
      for (const auto& op : *resolved) answer += (answer.empty() ? "" : " ") + std::string(names[int(op.kind)]);
    } else {
      // The refusal goes into the same string as the kinds, so one comparison also catches a list
      // accepted where an error was due, or the reverse.
      answer = resolved.error().message;
    }
    EXPECT_EQ(answer, row.answer);
  }
}

// Elements pass through the reader before they are checked, so the limits are tested on converted
// values with defaults filled in, not on the raw JSON.
TEST(VideoEditValidation, EachKindsLimit) {
  // The day and pixel limits are shared by several kinds, so their messages are written once here
  // and must match the validator's word for word.
  const std::string day = "Edit times can be at most one day (86,400 seconds).";
  const std::string pixels = "Frame sizes and places can be at most 16,384 pixels.";
  struct Row {
    std::string element;
    std::string refusal;  // empty: passes
    const char* why;
  };
  // Bounds are inclusive: speeds 0.5 and 4 pass while 0.49 and 4.01 do not, 86400 seconds passes
  // and 86400.5 does not, and a 16384 pixel side passes. With an end time the trim's length is end
  // minus start, so 10 to 10 keeps 0 seconds and is refused, and 10 to 12 keeps 2. A title without
  // a style passes with the reader's "white_shadow".
  const Row rows[] = {
      {R"({"kind":"trim","keep_mode":"END_TIME","start_seconds":10,"end_seconds":10})",
       "Trim length must be greater than 0 seconds.", "end equal to start"},
      {R"({"kind":"trim","keep_mode":"end_time","start_seconds":10,"end_seconds":12})", "", "two seconds kept"},
      {R"({"kind":"trim","duration_seconds":0})", "Trim length must be greater than 0 seconds.", "no duration"},
      {R"({"kind":"resize","width":0,"height":720})", "Resize width must be greater than zero.", "no width"},
      {R"({"kind":"resize","width":640,"height":0})", "", "the height is not checked"},
      {R"({"kind":"speed","multiplier":0.5})", "", "half speed passes"},
      {R"({"kind":"speed","multiplier":4})", "", "four times passes"},
      {R"({"kind":"speed","multiplier":0.49})", "Choose a speed between half as fast and four times as fast.", "too slow"},
      {R"({"kind":"speed","multiplier":4.01})", "Choose a speed between half as fast and four times as fast.", "too fast"},
      {R"({"kind":"fade","fade_in_seconds":0,"fade_out_seconds":0.5})", "", "a fade-out alone"},
      {R"({"kind":"fade"})", "Add a fade in, a fade out, or both.", "neither fade"},
      {R"({"kind":"crop","width":10,"height":0})", "Crop width and height must be greater than zero.", "no crop height"},
      {R"({"kind":"background_music","music_path":"  "})", "Choose a music file for the background music edit.",
       "a blank music path"},
      {R"({"kind":"captions"})", "Choose a captions file.", "no captions file"},
      {R"({"kind":"watermark","image_path":"\t"})", "Choose an image for the watermark.", "a blank image"},
      {R"({"kind":"text_titles","text":" \n "})", "Enter text for the title overlay.", "a blank title"},
      {R"({"kind":"text_titles","text":"Hi"})", "", "a title"},
      {R"({"kind":"text_titles","text":"Hi","position":"top","style":"bold","text_size":"xlarge"})", "",
       "a title with every word chosen"},
      {R"({"kind":"text_titles","text":"Hi","position":"top_right"})",
       "'top_right' is not a valid value for the title position.", "a watermark's position is not a title's"},
      {R"({"kind":"text_titles","text":"Hi","style":"yellow_outline"})",
       "'yellow_outline' is not a valid value for the title style.", "a captions style is not a title's"},
      {R"({"kind":"text_titles","text":"Hi","text_size":"huge"})", "'huge' is not a valid value for the title size.",
       "an unknown size"},
      {R"({"kind":"text_titles","text":"Hi","entire_video":false,"start_seconds":5,"end_seconds":5})",
       "The title's end time must be later than its start time.", "an empty time range"},
      {R"({"kind":"text_titles","text":"Hi","entire_video":true,"start_seconds":5,"end_seconds":5})", "",
       "the time range is not read for the whole video"},
      {R"({"kind":"stabilize"})", "", "kinds without limits"},
      // Numbers no video can mean.
      {R"({"kind":"trim","start_seconds":1e308,"duration_seconds":5})", day, "a trim starting past any video"},
      {R"({"kind":"trim","duration_seconds":86400.5})", day, "a trim longer than a day"},
      {R"({"kind":"trim","duration_seconds":86400})", "", "a whole day passes"},
      {R"({"kind":"fade","fade_in_seconds":1e9})", day, "a fade of thirty years"},
      {R"({"kind":"background_music","music_path":"m.mp3","music_fade_out_seconds":1e308})", day,
       "a music fade of no length a sound has"},
      {R"({"kind":"text_titles","text":"Hi","entire_video":false,"start_seconds":0,"end_seconds":1e12})", day,
       "a title shown for ages"},
      {R"({"kind":"resize","width":2000000000,"height":720})", pixels, "a frame ffmpeg cannot hold"},
      {R"({"kind":"resize","width":16384,"height":16384})", "", "the largest frame passes"},
      {R"({"kind":"crop","x":0,"y":20000,"width":10,"height":10})", pixels, "a crop far outside any frame"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto refusal = validate_video_edit_operation(read_one(row.element));
    // No refusal becomes an empty string, which is how a row says that its operation passes.
    EXPECT_EQ(refusal.value_or(""), row.refusal);
  }
}

// The page writes this file's records; the reader must take every one of
// them as the page meant it.
TEST(VideoEditGolden, ThePagesThirtyThreeKeyRecordsReadAsMeant) {
  // The same text is used twice below: by the reader under test, and as plain JSON to get at the
  // keys the page wrote.
  const std::string text =
      test_support::read_file(test_support::source_dir() / "tests" / "fixtures" / "video-edit-operations.json");
  auto parsed = parse_operations_json(text);
  // Needed before the text is parsed a second time and before the operations are indexed.
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const util::Json json = util::Json::parse(text);
  // One operation per record, so none was dropped or added and the positions used further down
  // line up with the file.
  ASSERT_EQ(parsed->size(), json.size());
  for (const util::Json& record : json) {
    // The page writes its own key order; the object form is read by key.
    // The reader knows 33 keys and ignores others, so a record of 33 keys
    // each of which it reads is exactly its record: a key it reads is one
    // whose value of the wrong type it refuses, naming the key.
    ASSERT_EQ(record.size(), 33u) << record.dump();
    // Damages one key at a time in a fresh copy of the record. With the other 32 values intact, a
    // refusal can come from the damaged key alone; a key the reader ignored would let the record
    // through and fail the test.
    for (auto it = record.begin(); it != record.end(); ++it) {
      util::Json spoiled = record;
      // An empty object is neither a text, a number nor a boolean, so the same value is wrong for
      // any key, whatever type it expects.
      spoiled[it.key()] = util::Json::object();
      // Takes one element that is already parsed, so the damaged record need not be written out
      // and wrapped in a list again.
      const auto read = parse_operation_value(spoiled);
      ASSERT_FALSE(read.ok()) << it.key() << " is not read";
      // The quotes are part of the search. Without them "position" would also be found in a
      // message about "vertical_position".
      EXPECT_NE(read.error().message.find("\"" + it.key() + "\""), std::string::npos) << read.error().message;
    }
  }
  const std::vector<VideoEditOperation>& ops = *parsed;
  // The checks below go by place, up to index 15, so this has to stop the test on a shorter file.
  // A record inserted anywhere but at the end shifts them.
  ASSERT_EQ(ops.size(), 16u);
  EXPECT_EQ(ops[0].kind, K::trim);
  EXPECT_EQ(ops[0].trim_start, 5);
  EXPECT_TRUE(ops[0].trim_by_end_time);
  // Starting at 5 and kept up to 12.5, this trim is 7.5 seconds long, which is why it also passes
  // the validation at the end.
  EXPECT_EQ(ops[0].trim_end, 12.5);
  EXPECT_EQ(ops[1].kind, K::resize);
  EXPECT_EQ(ops[1].resize_width, 1280);
  // Zero is allowed here because a resize is refused for its width, not its height; a crop with no
  // height would be refused.
  EXPECT_EQ(ops[1].resize_height, 0) << "keep shape sends height 0";
  EXPECT_EQ(ops[1].resize_fit, ResizeFit::exact);
  EXPECT_EQ(ops[2].kind, K::normalize);
  EXPECT_EQ(ops[3].tier, CompressTier::high);
  EXPECT_EQ(ops[4].kind, K::mute);
  EXPECT_EQ(ops[5].rotation, RotationTurn::counter_clockwise);
  EXPECT_TRUE(ops[6].flip_vertical);
  EXPECT_EQ(ops[7].speed_multiplier, 1.25);
  EXPECT_FALSE(ops[7].keep_natural_audio_pitch);
  EXPECT_EQ(ops[8].fade_in, 0.5);
  EXPECT_EQ(ops[8].fade_out, 2);
  EXPECT_TRUE(ops[8].also_fade_audio);
  EXPECT_EQ(ops[9].crop_x, 656);
  // An odd width comes through unchanged and passes validation, so neither step rounds it to an
  // even number.
  EXPECT_EQ(ops[9].crop_width, 607);
  EXPECT_EQ(ops[9].crop_height, 1080);
  EXPECT_EQ(ops[10].kind, K::stabilize);
  // The apostrophe, colon and percent sign must arrive exactly as typed: reading does no escaping,
  // so code that puts the path into a command or filter has to do its own.
  EXPECT_EQ(ops[11].music_path, "/music/it's: 50%.mp3");
  EXPECT_EQ(ops[11].music_volume_percent, 30);
  EXPECT_EQ(ops[11].music_fade_out, 0);
  EXPECT_TRUE(ops[11].music_loop_if_shorter);
  // The same holds for the comma, brackets and semicolon in a captions path.
  EXPECT_EQ(ops[12].captions.captions_path, "/subs/a,b [1];c.srt");
  EXPECT_EQ(ops[12].captions.vertical_position, "top");
  EXPECT_EQ(ops[13].watermark.image_path, "/logo.png");
  // Exact comparison works because the JSON text and this literal are the same decimal and round
  // to the same double.
  EXPECT_EQ(ops[13].watermark.opacity, 0.7);
  // A corner is valid for a watermark although a title refuses it. Both are read from "position",
  // so the title's word check must depend on the kind, or this record would fail validation.
  EXPECT_EQ(ops[13].watermark.position, "top_right");
  EXPECT_EQ(ops[13].watermark.size, "small");
  // In memory this is a real line break and a single backslash; the doubled one is C++ spelling.
  // Both belong to the title and must survive reading.
  EXPECT_EQ(ops[14].title_text, "Tom's 10:30\nsecond \\ line");
  EXPECT_FALSE(ops[14].title_entire_video);
  EXPECT_EQ(ops[14].title_start, 10);
  EXPECT_EQ(ops[14].title_end, 20);
  EXPECT_EQ(ops[14].title_position, "center") << "a position the user chose";
  EXPECT_EQ(ops[15].kind, K::text_titles);
  EXPECT_TRUE(ops[15].title_entire_video);
  // A new title's defaults draw what a title always drew.
  EXPECT_EQ(ops[15].title_position, "bottom");
  // This cannot come from the reader's fallback, which is "white_shadow", so it shows that the
  // record's own style was used.
  EXPECT_EQ(ops[15].title_style, "simple");
  EXPECT_EQ(ops[15].title_size, "medium");
  for (const VideoEditOperation& op : ops) {
    // Reading alone does not apply the limits, so each record is also put through the validator. A
    // failure prints the kind's enum number.
    EXPECT_EQ(validate_video_edit_operation(op), std::nullopt) << int(op.kind);
  }
}

}  // namespace
