#pragma once
/// Reading JSON that comes from outside (the page, callers' files, helper
/// programs): one nesting limit that every reader keeps, checked on the text
/// before any value is built, and one wording for a value of the wrong type.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace util {

/// The deepest nesting of arrays and objects a reader takes. Deeper values
/// would be copied, printed and compared by recursion, which a text of a few
/// hundred kilobytes could drive past the end of the stack.
inline constexpr std::size_t kMaxJsonNesting = 256;

/// Where `text` opens a level deeper than `kMaxJsonNesting` (the 1-based byte
/// of that "[" or "{"), or none. Brackets inside strings do not count; the
/// text need not be valid JSON. Pure; reads each byte once.
std::optional<std::size_t> json_too_deep_at(std::string_view text);

/// "nested more than 256 levels deep at byte {byte}", for a reader's own
/// sentence.
std::string json_too_deep_text(std::size_t byte);

/// What `parse_json` throws for a text nested too deep. A `Json::exception`,
/// so a reader that answers the library's parse errors answers this one in
/// the same words; `what()` is `json_too_deep_text`.
class JsonTooDeep : public Json::exception {
 public:
  explicit JsonTooDeep(std::size_t byte);
  /// The 1-based byte of the bracket that went too deep.
  std::size_t byte() const { return byte_; }

 private:
  std::size_t byte_;
};

/// The value `Json::parse` makes of `text` (keys in text order; a key given
/// twice keeps its first place and its last value), once its nesting is
/// checked, in time linear in the text however many keys an object holds:
/// throws `JsonTooDeep` or the library's own exceptions.
Json parse_json(std::string_view text);
/// Never throws: a text that is not JSON, or is nested too deep, reads as the
/// library's discarded value (`is_discarded()`).
Json parse_json_or_discarded(std::string_view text);

/// A key that a JSON text gave twice in one object: the JSON pointer of that
/// object ("" for the outermost value, "/args/request") and the key.
struct RepeatedKey {
  std::string object;
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};

/// A JSON text read as `parse_json` reads it, where the last of a repeated
/// key stands, with each key given twice in one object named once, in text
/// order: a record's reader refuses its own fields given twice.
struct JsonReading {
  Json value;
  std::vector<RepeatedKey> repeated;
};

/// `parse_json` noting repeated keys; throws as `parse_json` does.
JsonReading parse_json_noting_repeats(std::string_view text);

/// The keys given twice directly in the object at `pointer`, in text order.
std::vector<std::string> repeated_keys_at(const std::vector<RepeatedKey>& repeated, std::string_view pointer);

/// The repeated keys inside the value at `pointer`, each with its object's
/// pointer made relative to that value.
std::vector<RepeatedKey> repeated_keys_below(const std::vector<RepeatedKey>& repeated, std::string_view pointer);

/// `key` as one step of a JSON pointer: "/" and the key with "~" and "/"
/// escaped.
std::string json_pointer_step(std::string_view key);

/// How a value is named in a type error: "null", "boolean `true`",
/// "integer `5`", "floating point `1.5`" (a whole number keeps ".0"),
/// "string \"x\"" (JSON-quoted), "sequence" or "map".
std::string json_value_text(const Json& value);

/// "invalid type: {value}, expected {expected}" (`expected` such as "a string").
std::string invalid_type_text(const Json& value, std::string_view expected);
/// `invalid_type_text` as an error value.
Error invalid_json_type(const Json& value, std::string_view expected);
/// "invalid value: {value}, expected {expected}", for a value of the right
/// type that is out of range.
Error invalid_json_value(const Json& value, std::string_view expected);
/// "missing field `{key}`".
Error missing_json_field(std::string_view key);

/// The readers of one record field's value; each answers `invalid_json_type`
/// for a value of another type and leaves `out` alone then.
Status read_json_string(const Json& value, std::string& out);
/// Null reads as none.
Status read_json_optional_string(const Json& value, std::optional<std::string>& out);
/// A sequence of strings.
Status read_json_string_list(const Json& value, std::vector<std::string>& out);
Status read_json_bool(const Json& value, bool& out);
/// A map of strings; a key given twice in the text keeps its last value.
Status read_json_string_map(const Json& value, std::map<std::string, std::string>& out);

}  // namespace util
