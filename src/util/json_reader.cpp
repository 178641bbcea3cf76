#include "util/json_reader.h"

#include <algorithm>
#include <set>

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

Json parse_json(std::string_view text) {
  if (const std::optional<std::size_t> deep = json_too_deep_at(text)) throw JsonTooDeep(*deep);
  return Json::parse(text.begin(), text.end());
}

Json parse_json(std::string_view text, const Json::parser_callback_t& callback) {
  if (const std::optional<std::size_t> deep = json_too_deep_at(text)) throw JsonTooDeep(*deep);
  return Json::parse(text.begin(), text.end(), callback);
}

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

JsonReading parse_json_noting_repeats(std::string_view text) {
  // The library reports the parse as events; the path to the value being
  // read is kept beside it, so a key seen twice can be named with its object.
  struct Open {
    bool object = false;
    std::string key;
    std::size_t index = 0;
    std::set<std::string> keys;
  };
  std::vector<Open> open;
  JsonReading reading;
  const auto pointer_of_innermost = [&open] {
    std::string pointer;
    for (std::size_t i = 0; i + 1 < open.size(); ++i) {
      pointer += open[i].object ? json_pointer_step(open[i].key) : "/" + to_text(static_cast<unsigned long long>(open[i].index));
    }
    return pointer;
  };
  const auto element_done = [&open] {
    if (!open.empty() && !open.back().object) ++open.back().index;
  };
  const auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.push_back(Open{true, {}, 0, {}}); break;
      case Json::parse_event_t::array_start: open.push_back(Open{false, {}, 0, {}}); break;
      case Json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        if (!open.back().keys.insert(key).second) {
          RepeatedKey repeated{pointer_of_innermost(), key};
          if (std::find(reading.repeated.begin(), reading.repeated.end(), repeated) == reading.repeated.end()) {
            reading.repeated.push_back(std::move(repeated));
          }
        }
        open.back().key = std::move(key);
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        open.pop_back();
        element_done();
        break;
      case Json::parse_event_t::value: element_done(); break;
    }
    return true;
  };
  reading.value = parse_json(text, watch);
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
  if (json_too_deep_at(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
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
