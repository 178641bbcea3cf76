/*
 * Runs the check on the staged path first and turns to the placer only on an ok verdict, so a
 * refused or stopped item claims no name.
 */
#include "tools/runtime/media/place_checked.h"

namespace tools::media_check {

batch::Outcome place_checked(batch::OutputPlacer& placer, workspace::StagedFile& staged, const Promise& promise,
                             const batch::Finished& item, const process::CancelFlag& cancel) {
  const Verdict verdict = check_written(staged.path(), promise, cancel);
  if (verdict.kind == Verdict::Kind::cancelled) return batch::Cancelled{};
  if (!verdict.is_ok()) return batch::Failed{verdict.reason};
  return batch::place_staged(placer, staged, item);
}

}  // namespace tools::media_check
