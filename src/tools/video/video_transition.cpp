/*
 * Maps words to transitions and transitions to the names ffmpeg's xfade filter takes. An unknown
 * word becomes none, which in turn yields an empty name, so callers must test for none before
 * building a filter.
 */
#include "tools/video/video_transition.h"

#include <string>

#include "util/text.h"

namespace tools::video_transition {

Transition read_transition(std::string_view word) {
  const std::string folded = util::ascii_lower(word);
  if (folded == "fade") return Transition::fade;
  if (folded == "dissolve") return Transition::dissolve;
  if (folded == "slide") return Transition::slide;
  if (folded == "wipe") return Transition::wipe;
  return Transition::none;
}

std::string_view xfade_name(Transition transition) {
  switch (transition) {
    case Transition::fade: return "fade";
    case Transition::dissolve: return "dissolve";
    case Transition::slide: return "slideleft";
    case Transition::wipe: return "wipeleft";
    // none falls out of the switch to the empty name.
    case Transition::none: break;
  }
  return "";
}

}  // namespace tools::video_transition
