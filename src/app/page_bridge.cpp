/*
 * Turns a page's JSON message into a typed request, and the shell's answers, events and dropped
 * files into text or JSON for the page. A message passes a size limit, then a streaming token
 * check, then the full parse, and only then is it sorted by its kind; a failure at any step
 * returns an error instead of a request. The token ties the two directions together: one function
 * makes it, another writes it into the page script, and the parser demands it back. The script and
 * the parser must agree on the kinds and key names, because each spells them out separately.
 */
#include "app/page_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "app/app_config.h"
#include "util/caller_checks.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace page_bridge {

namespace {

using util::Json;

// Wraps a clause in the full sentence, so callers pass only a fragment without a final stop: "it
// names no kind" becomes "The shell could not read this request: it names no kind."
util::Error malformed(std::string_view what) {
  return util::Error{EINVAL, util::format_text("The shell could not read this request: {}.", what)};
}

// Absent and null both read as none without complaint. A value of another type also returns none
// but sets `bad`. The flag is only ever raised here, so one variable can gather the outcome of
// many reads and be tested once at the end.
std::optional<std::string> optional_text(const Json& object, const char* key, bool& bad) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Follows the same convention as the text reader, with false standing for absent. A number such as
// 1 is not taken as true: it raises `bad`.
bool optional_flag(const Json& object, const char* key, bool& bad) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    bad = true;
    return false;
  }
  return it->get<bool>();
}

// Keeps going after a faulty entry, since `bad` already condemns the whole message and the partial
// list is then dropped by the caller. A filter without a name gets an empty one, and one without
// extensions gets an empty list.
std::vector<DialogFilter> read_filters(const Json& options, bool& bad) {
  std::vector<DialogFilter> filters;
  auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return filters;
  if (!it->is_array()) {
    bad = true;
    return filters;
  }
  for (const auto& item : *it) {
    if (!item.is_object()) {
      bad = true;
      continue;
    }
    DialogFilter filter;
    filter.name = optional_text(item, "name", bad).value_or("");
    auto exts = item.find("extensions");
    // The first branch wants an array and the second catches any other value present except null,
    // so "extensions": "png" raises `bad` while "extensions": null counts as absent.
    if (exts != item.end() && exts->is_array()) {
      for (const auto& ext : *exts) {
        if (ext.is_string()) {
          filter.extensions.push_back(ext.get<std::string>());
        } else {
          bad = true;
        }
      }
    } else if (exts != item.end() && !exts->is_null()) {
      bad = true;
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

/// Reads the outermost object's "token" (the last one given, as the full
/// reading keeps it) from the parser's events, keeping nothing else: a
/// message that does not carry the page's token costs one pass over its
/// text, never the building of what it holds.
class TokenReader final : public nlohmann::json_sax<Json> {
 public:
  /// True when the text is one JSON object whose "token" is `expected`.
  static bool carries(std::string_view text, std::string_view expected) {
    TokenReader reader;
    const bool read = Json::sax_parse(text.begin(), text.end(), &reader);
    // All conditions must hold: the text parsed to its end, its outermost value is an object, and
    // the last token was a string equal to `expected`. The test for an empty `expected` matters
    // because a message with "token": "" would otherwise match it.
    return read && reader.object_ && reader.token_ && !expected.empty() && *reader.token_ == expected;
  }

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool binary(binary_t&) override { return other(); }
  // Stores the text only when the key just before it was the outermost "token". A later duplicate
  // overwrites the earlier one, so {"token":"a","token":"b"} leaves "b".
  bool string(string_t& text) override {
    if (token_next_) token_ = text;
    token_next_ = false;
    started_ = true;
    return true;
  }
  bool start_object(std::size_t) override {
    // Must run before other(), which sets `started_`: only the very first event may mark the text
    // as an object. For [{"token":"a"}] the array comes first, so `object_` stays false.
    if (!started_) object_ = true;
    other();
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // Called before the depth grows, so a token given as an array is cleared and `token_next_` is
    // lowered; the strings inside ["a"] are then not mistaken for the token.
    other();
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    // Arrays and objects both add to the depth, so depth 1 means directly inside the outermost
    // value. In {"args":{"token":"x"}} the inner key arrives at depth 2 and is ignored.
    token_next_ = depth_ == 1 && key == "token";
    return true;
  }
  // Returning false makes the parser give up, and sax_parse then reports false, so broken text is
  // refused without an exception.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

 private:
  /// A value other than a text begins: a token given as one counts as none.
  bool other() {
    started_ = true;
    // Clears an earlier string as well: {"token":"a","token":1} ends with no token, matching a
    // full parse in which the last value wins.
    if (token_next_) token_.reset();
    token_next_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool started_ = false;
  bool object_ = false;
  // True only between the outermost "token" key and the value that follows it; each kind of value
  // lowers it.
  bool token_next_ = false;
  std::optional<std::string> token_;
};

}  // namespace

// Returns either a filled message or the first error met. An oversized text and a missing or wrong
// token have fixed texts, while a message that carries the token but has the wrong shape is told
// what is wrong with it.
util::Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view token) {
  // Refused before it is parsed: a parse costs many times the text's size.
  if (text.size() > util::kMaxCallerBytes) return util::Error{EFBIG, kTooLargeText};
  // Only a message of the page is read any further.
  if (!TokenReader::carries(text, token)) return util::Error{EACCES, kRefusedText};
  Json message;
  std::vector<util::RepeatedKey> repeated;
  try {
    util::JsonReading reading = util::parse_json_noting_repeats(text);
    message = std::move(reading.value);
    repeated = std::move(reading.repeated);
  } catch (const util::JsonTooDeep& deep) {
    // Handlers are tried in order, so text nested too deeply gets its own explanation here before
    // the general handler below answers with the plain refusal.
    return malformed(util::format_text("it is {}", deep.what()));
  } catch (const std::exception&) {
    return util::Error{EACCES, kRefusedText};
  }
  if (!message.is_object()) return util::Error{EACCES, kRefusedText};
  auto kind_it = message.find("kind");
  if (kind_it == message.end() || !kind_it->is_string()) return malformed("it names no kind");
  std::string kind = kind_it->get<std::string>();

  BridgeMessage out;
  bool bad = false;
  Json no_options = Json::object();
  auto options_it = message.find("options");
  // Options that are absent or not an object are read as an empty object, so every option falls
  // back to its default. The empty object is a named local because `options` is a reference and
  // needs something that lives until the function returns.
  const Json& options = options_it != message.end() && options_it->is_object() ? *options_it : no_options;

  if (kind == "invoke") {
    out.kind = MessageKind::invoke;
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) return malformed("the command has no name");
    out.command = command->get<std::string>();
    auto args = message.find("args");
    // Absent or null arguments leave `out.args` as BridgeMessage initialises it. Otherwise the
    // repeated keys are narrowed to those under "/args", because the dispatcher expects them
    // relative to the arguments and not to the whole message.
    if (args != message.end() && !args->is_null()) {
      out.args = *args;
      out.repeated_in_args = util::repeated_keys_below(repeated, "/args");
    }
    // Leaves before the check of `bad` below, which is fine because this branch reads no options.
    return out;
  }
  if (kind == "dialog.open") {
    out.kind = MessageKind::dialog_open;
    out.open.multiple = optional_flag(options, "multiple", bad);
    out.open.directory = optional_flag(options, "directory", bad);
    out.open.title = optional_text(options, "title", bad);
    out.open.filters = read_filters(options, bad);
  } else if (kind == "dialog.save") {
    out.kind = MessageKind::dialog_save;
    out.save.title = optional_text(options, "title", bad);
    out.save.default_path = optional_text(options, "defaultPath", bad);
    out.save.filters = read_filters(options, bad);
  } else if (kind == "dialog.ask" || kind == "dialog.message") {
    // Both kinds share one shape and differ only in the stored kind, so the body text and labels
    // are read once for the two of them.
    out.kind = kind == "dialog.ask" ? MessageKind::dialog_ask : MessageKind::dialog_message;
    auto body = message.find("message");
    if (body == message.end() || !body->is_string()) return malformed("the dialog has no message");
    out.text = body->get<std::string>();
    out.message_options.title = optional_text(options, "title", bad);
    out.message_options.ok_label = optional_text(options, "okLabel", bad);
    out.message_options.cancel_label = optional_text(options, "cancelLabel", bad);
    // An absent dialog kind means "info", which leaves the default kind in place. An unknown word
    // raises `bad`, so a misspelt "warn" refuses the message and is not shown as information.
    std::string dialog_kind = optional_text(options, "kind", bad).value_or("info");
    if (dialog_kind == "warning") {
      out.message_options.kind = DialogKind::warning;
    } else if (dialog_kind == "error") {
      out.message_options.kind = DialogKind::error;
    } else if (dialog_kind != "info") {
      bad = true;
    }
  } else if (kind == "opener.openPath" || kind == "opener.openUrl") {
    out.kind = kind == "opener.openPath" ? MessageKind::open_path : MessageKind::open_url;
    auto target = message.find(out.kind == MessageKind::open_path ? "path" : "url");
    if (target == message.end() || !target->is_string()) return malformed("nothing to open was named");
    out.text = target->get<std::string>();
    if (out.kind == MessageKind::open_path) {
      // The refusal is returned as it stands, without the malformed() wrapping, so the page sees
      // the path check's own sentence.
      if (auto refusal = util::refused_caller_path(out.text)) return util::Error{EINVAL, *refusal};
    }
  } else if (kind == "input") {
    out.kind = MessageKind::input;
    auto keys = message.find("keys");
    auto presses = message.find("presses");
    // The library marks an integer as unsigned only when it is written without a sign, fraction or
    // exponent, so -1 and 2.0 are both turned down and the reads into 64-bit counts below cannot
    // go negative.
    if (keys == message.end() || !keys->is_number_unsigned() || presses == message.end() ||
        !presses->is_number_unsigned()) {
      return malformed("the input counts are not whole numbers");
    }
    out.keys_seen = keys->get<std::uint64_t>();
    out.presses_seen = presses->get<std::uint64_t>();
  } else {
    return malformed(util::format_text("\"{}\" is not something the shell does", kind));
  }
  // The single place where `bad` is tested. It has to come after the branches and before `out` is
  // returned, or a half-read dialog request would go through with defaults in place of the wrong
  // values.
  if (bad) return malformed("one of its options has the wrong type");
  return out;
}

// Returns 32 lowercase hex digits from 16 random bytes. Being plain hex, the token needs no
// escaping where the script puts it between quotes.
std::string new_bridge_token() {
  unsigned char bytes[16] = {};
  bool filled = false;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A short read counts as failure, so a partly filled buffer is not used; the fallback then
    // overwrites all 16 bytes.
    filled = ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    ::close(fd);
  }
  if (!filled) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high half goes first, so a byte of value 60 (0x3c) becomes "3c"; a small byte such as 5
    // still gives two digits, "05".
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// In the script, send() adds the token, posts the message and unpacks the {"ok":…} reply into a
// returned value or a thrown string. Input reports bypass send() and carry the token themselves.
// If one key was reported and two more arrive before the answer, settled() finds 3 against 1 and
// reports again, so no count is lost while a report is pending.
std::string bridge_script(std::string_view token) {
  // The token lives only in this closure: a frame of another origin cannot
  // read it, so its messages are refused even though it sees the handler.
  std::string script = R"JS((() => {
  'use strict';
  if (window !== window.top || location.protocol !== '@SCHEME@:' || location.host !== '@HOST@') return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['@HANDLER@'];
  if (!channel) return;
  const token = '@TOKEN@';
  const post = channel.postMessage.bind(channel);
  const send = async (message) => {
    message.token = token;
    let reply;
    try {
      reply = await post(JSON.stringify(message));
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw String(answer.error);
  };
  const listeners = new Map();
  const shell = {
    invoke(command, args) {
      return send({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      return Promise.resolve(() => {
        const set = listeners.get(name);
        if (set) set.delete(entry);
      });
    },
    dialog: Object.freeze({
      open(options) { return send({ kind: 'dialog.open', options: options || {} }); },
      save(options) { return send({ kind: 'dialog.save', options: options || {} }); },
      ask(message, options) { return send({ kind: 'dialog.ask', message: String(message), options: options || {} }); },
      message(message, options) {
        return send({ kind: 'dialog.message', message: String(message), options: options || {} }).then(() => undefined);
      },
    }),
    opener: Object.freeze({
      openPath(path) { return send({ kind: 'opener.openPath', path: String(path) }).then(() => undefined); },
      openUrl(url) { return send({ kind: 'opener.openUrl', url: String(url) }).then(() => undefined); },
    }),
  };
  const deliver = (name, payload) => {
    const set = listeners.get(String(name));
    if (!set) return;
    for (const handler of [...set]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  };
  // Every key and button press the page receives is counted, before any page
  // handler can stop it, and the counts go back to the shell, which holds a
  // click until the keys typed before it have arrived, and keys until the
  // click before them has. One report is on its way at a time; the latest
  // counts follow when it is answered.
  const seen = { keys: 0, presses: 0 };
  let reported = -1;
  let reporting = false;
  const report = () => {
    reporting = true;
    reported = seen.keys + seen.presses;
    post(JSON.stringify({ kind: 'input', keys: seen.keys, presses: seen.presses, token })).then(settled, settled);
  };
  const settled = () => {
    reporting = false;
    if (seen.keys + seen.presses !== reported) report();
  };
  const counter = (name) => (event) => {
    if (!event.isTrusted) return;
    seen[name] += 1;
    if (!reporting) report();
  };
  window.addEventListener('keydown', counter('keys'), true);
  window.addEventListener('mousedown', counter('presses'), true);
  Object.defineProperty(window, '__QUARRENDEL_SHELL__', { value: Object.freeze(shell), enumerable: false });
  Object.defineProperty(window, '__QUARRENDEL_SHELL_EVENT__', { value: deliver, enumerable: false });
})();
)JS";
  // Replaces each occurrence of a placeholder and resumes the search behind the inserted value, so
  // a value that contained its own placeholder could not make the loop run forever.
  auto replace = [&](std::string_view key, std::string_view value) {
    for (auto at = script.find(key); at != std::string::npos; at = script.find(key, at + value.size())) {
      script.replace(at, key.size(), value);
    }
  };
  replace("@SCHEME@", app_config::kScheme);
  replace("@HOST@", app_config::kHost);
  replace("@HANDLER@", kHandlerName);
  replace("@TOKEN@", token);
  return script;
}

// Produces the text that the script's send() passes to JSON.parse, so its "ok", "value" and
// "error" keys must stay as the script reads them.
std::string answer_text(const invoke_handler::Answer& answer) {
  return util::to_compact_json(invoke_handler::to_json(answer));
}

// Gives one array of [name, payload] pairs in the order received, for example
// [["a",1],["b",null]]; no events give []. The explicit array call keeps each pair an array
// whatever the payload holds.
std::string event_batch_text(const std::vector<event_queue::PushedEvent>& events) {
  Json batch = Json::array();
  for (const auto& event : events) batch.push_back(Json::array({event.name, event.payload}));
  return util::to_compact_json(batch);
}

// Builds an object of the form {"type":…,"paths":[…],"position":{"x":…,"y":…}}. The coordinates
// are passed on unchanged, so any scaling is up to the caller.
Json drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y) {
  Json json = Json::object();
  json["type"] = std::string(type);
  json["paths"] = paths;
  json["position"] = Json::object({{"x", x}, {"y", y}});
  return json;
}

namespace {

// Returns 0 to 15 for a hex digit in either case, so 'b' and 'B' both give 11, and -1 for anything
// else, which tells the decoder to leave the percent sign alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  for (std::string_view line : util::split_lines(uri_list)) {
    line = util::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (!util::starts_with_ignore_ascii_case(line, "file://")) continue;
    std::string_view rest = line.substr(7);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !util::equals_ignore_ascii_case(host, "localhost")) continue;
    // The host is cut off before decoding, so an encoded slash (%2F) cannot move the boundary
    // between host and path.
    std::string_view encoded = rest.substr(slash);
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      // Both digits must lie inside the text: in "/a%41" the sign is at index 2 and 2 + 2 < 5
      // holds, while "/a%4" fails and keeps its percent sign. Decoding goes byte by byte, so
      // %C3%A9 becomes the two UTF-8 bytes of one letter.
      if (encoded[i] == '%' && i + 2 < encoded.size()) {
        int hi = hex_value(encoded[i + 1]);
        int lo = hex_value(encoded[i + 2]);
        if (hi >= 0 && lo >= 0) {
          path.push_back(static_cast<char>(hi * 16 + lo));
          // Skips the two digits, and the loop's own increment then passes the percent sign. A
          // decoded byte is not looked at again, so %2541 gives "%41" and not "A".
          i += 2;
          continue;
        }
      }
      path.push_back(encoded[i]);
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace page_bridge
