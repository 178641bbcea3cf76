#pragma once
/// The command table the page may call and the one dispatcher that runs it:
/// selects a command by name, reads its arguments by key, runs its body on the
/// calling thread (sync) or on the async runtime's pool (async) and turns the
/// body's result into one answer. Holds no state of its own; no GTK here.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/result.h"

namespace async_runtime {
class AsyncRuntime;
}
namespace job_manager {
class JobManagerState;
}

namespace invoke_handler {

enum class CommandMode { sync, async };

/// The one answer of a call: a JSON value, or an error text (the body's own
/// sentence, or the shell's rejection of the call).
struct Answer {
  bool ok = true;
  util::Json value;   ///< when ok
  std::string error;  ///< when not ok
};

Answer success(util::Json value);
Answer failure(std::string error);
/// {"ok":true,"value":…} or {"ok":false,"error":"…"}.
util::Json to_json(const Answer& answer);

/// Receives the answer, exactly once per call: on the calling thread for a sync
/// command and for a rejection, on a pool thread for an async command.
using Reply = std::function<void(Answer)>;

/// The application handle and the managed state a call may use. The pointed-to
/// objects outlive every call (jobs and async work hold on to them).
struct CallContext {
  /// Pushes events to the page; null drops them.
  EventSink* events = nullptr;
  /// Asks the shell to end the process with a status; may be empty.
  std::function<void(int status)> request_exit;
  /// The one `JobManagerState`; null when the caller has none (job commands
  /// then answer an error).
  job_manager::JobManagerState* jobs = nullptr;
  /// Runs the async commands; null makes them answer their fallback.
  async_runtime::AsyncRuntime* runtime = nullptr;
};

/// The shell's rejection texts.
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view complaint);
std::string missing_key_complaint(std::string_view command, std::string_view key);

/// Thrown by the argument readers; carries the whole rejection text.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads one call's arguments by key. Each reader throws `ArgumentError` with
/// the shell's text for an absent required key or a value of the wrong type;
/// an optional key that is absent or null reads as none.
class Arguments {
 public:
  /// `object` must outlive the reader; `repeated` names the keys its text
  /// gave twice (pointers relative to `object`).
  Arguments(const util::Json& object, std::string_view command, std::vector<util::RepeatedKey> repeated = {});

  std::string required_string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  std::vector<std::string> required_string_list(std::string_view key) const;
  /// As the string readers, for paths: a text that is not a full path or
  /// holds a NUL byte throws `ArgumentError` with the sentence alone
  /// (`util::refused_caller_path`), so no body ever sees it.
  std::string required_path(std::string_view key) const;
  std::optional<std::string> optional_path(std::string_view key) const;
  std::vector<std::string> required_path_list(std::string_view key) const;
  /// An object whose every value is a string.
  std::map<std::string, std::string> required_string_map(std::string_view key) const;
  /// A record: an object with the record's keys, or an array holding the
  /// field values in declaration order (`fields`), turned into that object.
  /// `read` turns it into the body's type; its error becomes the complaint.
  template <class T>
  T required_record(std::string_view key, const std::vector<std::string>& fields,
                    const std::function<util::Result<T>(const util::Json&)>& read) const {
    util::Json object = record_object(key, fields);
    util::Result<T> value = read(object);
    if (!value) throw ArgumentError(invalid_args_text(key, command_, value.error().message));
    return std::move(value).value();
  }

  /// The keys the text gave twice directly inside the argument `key`, for a
  /// record's reader that refuses its own fields given twice.
  std::vector<std::string> repeated_keys_in(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  const util::Json* find(std::string_view key) const;
  const util::Json& required(std::string_view key) const;
  util::Json record_object(std::string_view key, const std::vector<std::string>& fields) const;
  [[noreturn]] void fail(std::string_view key, const util::Json& found,
                         std::string_view expected) const;

  const util::Json& object_;
  std::string command_;
  std::vector<util::RepeatedKey> repeated_;
};

/// A body with its arguments read, ready to run.
using PreparedBody = std::function<Answer()>;

/// One row of the command table.
struct CommandEntry {
  std::string name;
  CommandMode mode = CommandMode::sync;
  /// The top-level argument keys, in the order they are read.
  std::vector<std::string> argument_keys;
  /// Reads the arguments (throwing `ArgumentError`) and binds the body.
  std::function<PreparedBody(const Arguments&, const CallContext&)> prepare;
  /// Async only: the answer when the blocking worker is lost (the body threw
  /// or could not run); receives the runtime's description of the loss.
  std::function<Answer(const std::string& lost_description)> fallback;
};

/// The answer of one of the eight async commands when its blocking worker is
/// lost; none for any other name. `lost_description` is the runtime's own
/// description of the loss (answered by `scan_tool_input`).
std::optional<Answer> lost_worker_answer(std::string_view command,
                                         const std::string& lost_description);

/// The production table, in the order of the page's command list.
std::vector<CommandEntry> command_table();

/// A dispatcher over one table (tests build their own from the production one).
class Dispatcher {
 public:
  explicit Dispatcher(std::vector<CommandEntry> table);

  /// Handles one call: false, without answering, when the name is not in the
  /// table (exact, case-sensitive). Otherwise answers through `reply` exactly
  /// once: a sync body runs to completion before this returns; an async body
  /// is handed to `context.runtime` and this returns at once. An argument
  /// error answers the rejection and runs no body; so does an argument whose
  /// texts and keys hold more than `util::kMaxCallerBytes` ("The argument
  /// `{}` is larger than 16 MiB."). Calling thread: the UI thread in the window.
  /// `repeated`: the keys the call's text gave twice inside `args` (as
  /// `util::parse_json_noting_repeats` names them, relative to `args`).
  bool invoke_handler(std::string_view command, const util::Json& args, const CallContext& context, Reply reply,
                      const std::vector<util::RepeatedKey>& repeated = {}) const;

  /// As `invoke_handler`, with an unknown name answered "Command {} not found".
  void dispatch(std::string_view command, const util::Json& args, const CallContext& context, Reply reply,
                const std::vector<util::RepeatedKey>& repeated = {}) const;

  /// The row of `command`, or null.
  const CommandEntry* find(std::string_view command) const;
  const std::vector<CommandEntry>& table() const { return table_; }

 private:
  std::vector<CommandEntry> table_;
};

/// The dispatcher over the production table, made once.
const Dispatcher& default_dispatcher();

/// Body of `open_full_disk_access_settings`: nothing to open on this platform.
util::Status open_full_disk_access_settings();

}  // namespace invoke_handler
