#pragma once
/// What callers send (the page, a command, a start request, a recipe): how
/// large a text may be, and which paths name a file. Only a full path without
/// a NUL byte does: a relative path would be taken from the program's working
/// folder, and a NUL byte would cut the name short where the system reads it,
/// so either would act on another file than the one named. "~" is a name like
/// any other here: nothing expands it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

/// The most bytes a caller may send in one piece: a bridge message, one
/// command argument, one stored preference value. Anything larger is refused
/// with a sentence before it costs more than its length.
inline constexpr std::size_t kMaxCallerBytes = 16 * 1024 * 1024;

/// The sentence for a path holding a NUL byte.
inline constexpr const char* kNulInPath = "A path cannot contain a NUL character.";

/// None for a full path ("/" first) without a NUL byte; else the sentence
/// that refuses it: `kNulInPath`, or "'{}' is not a full path." with the
/// path as text (ill-formed bytes replaced). The empty text is not a full path.
std::optional<std::string> refused_caller_path(std::string_view path);

}  // namespace util
