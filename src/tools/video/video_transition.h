#pragma once
/// The transitions ffmpeg's xfade draws between two pictures or clips.

#include <cstdint>
#include <string_view>

namespace tools::video_transition {

/// How two neighbouring pictures or clips meet.
enum class Transition : uint8_t { none = 0, fade = 1, dissolve = 2, slide = 3, wipe = 4 };

/// "fade", "dissolve", "slide", "wipe" (ASCII case folded, nothing trimmed);
/// any other text is none.
Transition read_transition(std::string_view word);

/// ffmpeg's xfade name: "fade", "dissolve", "slideleft", "wipeleft"; "" for none.
std::string_view xfade_name(Transition transition);

}  // namespace tools::video_transition
