#include "util/json_reader.h"

#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "util/text.h"

namespace util {

std::optional<std::size_t> json_too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '[':
      case '{':
        if (++depth > kMaxJsonNesting) return i + 1;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '"':
        // A string's brackets are text; an escape takes the next byte along.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string json_too_deep_text(std::size_t byte) {
  return format_text("nested more than {} levels deep at byte {}", kMaxJsonNesting, byte);
}

// The library's exception takes its text as it is; the id is the one of its
// own parse errors, which is what this is to a reader.
JsonTooDeep::JsonTooDeep(std::size_t byte) : Json::exception(101, json_too_deep_text(byte).c_str()), byte_(byte) {}

std::string json_pointer_step(std::string_view key) {
  std::string step = "/";
  for (char c : key) {
    if (c == '~') {
      step += "~0";
    } else if (c == '/') {
      step += "~1";
    } else {
      step.push_back(c);
    }
  }
  return step;
}

namespace {

/// Builds the value of a JSON text from the library's parse events, in time
/// linear in the text. An object keeps its keys in text order, and a key
/// given again keeps its first place and takes the later value, as the
/// library's own reader does; but a key is found among those before it
/// through an index, where the library's ordered object searches all of them
/// on every insert, so that an object of n keys costs n * n steps (one of
/// 160,000 keys took half a minute). Notes each repeated key once, in text
/// order, when asked to.
class ValueBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit ValueBuilder(std::vector<RepeatedKey>* repeated) : repeated_(repeated) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(value)); }
  bool binary(binary_t& value) override { return put(Json(value)); }

  bool start_object(std::size_t) override {
    open_.emplace_back();
    open_.back().object = true;
    return true;
  }

  bool key(string_t& key) override {
    Open& object = open_.back();
    if (const std::optional<std::size_t> place = object.place_of(key)) {
      note_repeat(key);
      object.pending = *place;
    } else {
      object.pending = object.add(key);
    }
    return true;
  }

  bool end_object() override {
    Json value(Json::value_t::object);
    Json::object_t& members = value.get_ref<Json::object_t&>();
    members.reserve(open_.back().members.size());
    // Straight into the object's list: its own insert would search it again.
    for (auto& [key, member] : open_.back().members) members.emplace_back(std::move(key), std::move(member));
    open_.pop_back();
    return put(std::move(value));
  }

  bool start_array(std::size_t) override {
    open_.emplace_back();
    return true;
  }

  bool end_array() override {
    Json value(Json::value_t::array);
    value.get_ref<Json::array_t&>() = std::move(open_.back().items);
    open_.pop_back();
    return put(std::move(value));
  }

  // Thrown as the library's own reader throws it, so callers see one error.
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) override {
    switch (error.id / 100) {
      case 1: throw static_cast<const Json::parse_error&>(error);
      case 4: throw static_cast<const Json::out_of_range&>(error);
      default: throw Json::other_error::create(501, error.what(), nullptr);
    }
  }

  Json take() { return std::move(root_); }

 private:
  /// An object or list still being read.
  struct Open {
    bool object = false;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    /// The place of each key in `members`, kept once the object holds more
    /// keys than are worth searching one by one.
    std::unordered_map<std::string, std::size_t> places;
    /// The member whose value is being read.
    std::size_t pending = 0;

    static constexpr std::size_t kSearchedKeys = 16;

    std::optional<std::size_t> place_of(const std::string& key) const {
      if (members.size() <= kSearchedKeys) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i].first == key) return i;
        }
        return std::nullopt;
      }
      const auto found = places.find(key);
      if (found == places.end()) return std::nullopt;
      return found->second;
    }

    /// Adds `key` as a new member and answers its place.
    std::size_t add(const std::string& key) {
      members.emplace_back(key, Json());
      if (members.size() == kSearchedKeys + 1) {
        for (std::size_t i = 0; i < members.size(); ++i) places.emplace(members[i].first, i);
      } else if (members.size() > kSearchedKeys + 1) {
        places.emplace(key, members.size() - 1);
      }
      return members.size() - 1;
    }
  };

  bool put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (Open& top = open_.back(); top.object) {
      top.members[top.pending].second = std::move(value);
    } else {
      top.items.push_back(std::move(value));
    }
    return true;
  }

  void note_repeat(const std::string& key) {
    if (!repeated_) return;
    std::string pointer;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const Open& level = open_[i];
      pointer += level.object ? json_pointer_step(level.members[level.pending].first)
                              : "/" + to_text(static_cast<unsigned long long>(level.items.size()));
    }
    RepeatedKey repeated{std::move(pointer), key};
    if (noted_.insert({repeated.object, repeated.key}).second) repeated_->push_back(std::move(repeated));
  }

  std::vector<Open> open_;
  Json root_;
  std::vector<RepeatedKey>* repeated_;
  std::set<std::pair<std::string, std::string>> noted_;
};

Json build_value(std::string_view text, std::vector<RepeatedKey>* repeated) {
  if (const std::optional<std::size_t> deep = json_too_deep_at(text)) throw JsonTooDeep(*deep);
  ValueBuilder builder(repeated);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return builder.take();
}

}  // namespace

Json parse_json(std::string_view text) { return build_value(text, nullptr); }

JsonReading parse_json_noting_repeats(std::string_view text) {
  JsonReading reading;
  reading.value = build_value(text, &reading.repeated);
  return reading;
}

std::vector<std::string> repeated_keys_at(const std::vector<RepeatedKey>& repeated, std::string_view pointer) {
  std::vector<std::string> keys;
  for (const RepeatedKey& each : repeated) {
    if (each.object == pointer) keys.push_back(each.key);
  }
  return keys;
}

std::vector<RepeatedKey> repeated_keys_below(const std::vector<RepeatedKey>& repeated, std::string_view pointer) {
  std::vector<RepeatedKey> below;
  for (const RepeatedKey& each : repeated) {
    const std::string_view object = each.object;
    if (object == pointer || (object.starts_with(pointer) && object.size() > pointer.size() && object[pointer.size()] == '/')) {
      below.push_back(RepeatedKey{std::string(object.substr(pointer.size())), each.key});
    }
  }
  return below;
}

Json parse_json_or_discarded(std::string_view text) {
  try {
    return build_value(text, nullptr);
  } catch (const Json::exception&) {
    return Json(Json::value_t::discarded);
  }
}

std::string json_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + to_text(static_cast<long long>(value.get<int64_t>())) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + to_text(static_cast<unsigned long long>(value.get<uint64_t>())) + "`";
    case Json::value_t::number_float: {
      // A whole number keeps its point, so it reads as the fraction it was sent as.
      std::string number = number_text(value.get<double>());
      if (number.find_first_of(".eE") == std::string::npos) number += ".0";
      return "floating point `" + number + "`";
    }
    case Json::value_t::string:
      return "string " + to_compact_json(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return "invalid type: " + json_value_text(value) + ", expected " + std::string(expected);
}

Error invalid_json_type(const Json& value, std::string_view expected) {
  return Error{0, invalid_type_text(value, expected)};
}

Error invalid_json_value(const Json& value, std::string_view expected) {
  return Error{0, "invalid value: " + json_value_text(value) + ", expected " + std::string(expected)};
}

Error missing_json_field(std::string_view key) { return Error{0, format_text("missing field `{}`", key)}; }

Status read_json_string(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_json_type(value, "a string");
  out = value.get<std::string>();
  return ok_status();
}

Status read_json_optional_string(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return ok_status();
  }
  if (!value.is_string()) return invalid_json_type(value, "a string");
  out = value.get<std::string>();
  return ok_status();
}

Status read_json_string_list(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return invalid_json_type(value, "a sequence");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return invalid_json_type(item, "a string");
    texts.push_back(item.get<std::string>());
  }
  out = std::move(texts);
  return ok_status();
}

Status read_json_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_json_type(value, "a boolean");
  out = value.get<bool>();
  return ok_status();
}

Status read_json_string_map(const Json& value, std::map<std::string, std::string>& out) {
  if (!value.is_object()) return invalid_json_type(value, "a map");
  std::map<std::string, std::string> texts;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) return invalid_json_type(item, "a string");
    texts[key] = item.get<std::string>();
  }
  out = std::move(texts);
  return ok_status();
}

}  // namespace util
