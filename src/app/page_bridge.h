#pragma once
/// The platform-free half of the page <-> shell bridge: the script injected
/// into the app's page, the messages it sends (parsed and checked here) and the
/// texts sent back (answers and event batches). The window layer only moves
/// these texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_queue.h"
#include "app/invoke_handler.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/result.h"

namespace page_bridge {

/// The script-message handler the injected script posts to.
inline constexpr const char* kHandlerName = "quarrendel";

enum class MessageKind { invoke, dialog_open, dialog_save, dialog_ask, dialog_message, open_path, open_url, input };

/// "info", "warning" or "error".
enum class DialogKind { info, warning, error };

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

struct MessageDialogOptions {
  std::optional<std::string> title;
  DialogKind kind = DialogKind::info;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;  ///< ask only
};

/// One message of the page, checked.
struct BridgeMessage {
  MessageKind kind = MessageKind::invoke;
  std::string command;                      ///< invoke
  util::Json args = util::Json::object();   ///< invoke
  std::vector<util::RepeatedKey> repeated_in_args;  ///< invoke: keys the text gave twice inside `args`
  std::string text;                         ///< ask/message: the message; open_path: the path; open_url: the address
  OpenDialogOptions open;                   ///< dialog_open
  SaveDialogOptions save;                   ///< dialog_save
  MessageDialogOptions message_options;     ///< dialog_ask, dialog_message
  std::uint64_t keys_seen = 0;              ///< input: the trusted keydowns the page has received
  std::uint64_t presses_seen = 0;           ///< input: the trusted mousedowns the page has received
};

/// The answer to a message that is refused outright (wrong token).
inline constexpr const char* kRefusedText = "This page may not call Quarrendel's commands.";

/// The answer to a message larger than `util::kMaxCallerBytes`.
inline constexpr const char* kTooLargeText = "This request is larger than 16 MiB.";

/// Reads one message (JSON text), in time linear in its size. A text larger
/// than `util::kMaxCallerBytes` is refused with `kTooLargeText` before it is
/// parsed; a message that is not one JSON object carrying the page's `token`
/// with `kRefusedText`, after one pass over the text that builds nothing;
/// then an unknown kind, a malformed field, or a text nested deeper than
/// `util::kMaxJsonNesting` (refused before it is read) with a sentence naming
/// it; an `opener.openPath` whose path is not a full one or holds a NUL byte
/// with `util::refused_caller_path`'s sentence.
util::Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view token);

/// A fresh random token (32 hex digits) for one process.
std::string new_bridge_token();

/// The injected script: defines `window.__QUARRENDEL_SHELL__` and the event
/// entry point, only in the top frame of the app's origin, carrying `token`.
std::string bridge_script(std::string_view token);

/// The reply text of one answer: {"ok":true,"value":…} / {"ok":false,"error":"…"}.
std::string answer_text(const invoke_handler::Answer& answer);

/// The events of one delivery as a JSON array of [name, payload] pairs.
std::string event_batch_text(const std::vector<event_queue::PushedEvent>& events);

/// The "drag-drop" payload: {"type":…,"paths":[…],"position":{"x":…,"y":…}}.
util::Json drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y);

/// The paths of a text/uri-list (file: addresses only, decoded); other lines
/// and comments are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace page_bridge
