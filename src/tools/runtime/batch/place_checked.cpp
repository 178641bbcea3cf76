#include "tools/runtime/batch/place_checked.h"

namespace tools::media_check {

batch::Outcome place_checked(batch::OutputPlacer& placer, workspace::StagedFile& staged, const Promise& promise,
                             const batch::Finished& item, const process::CancelFlag& cancel) {
  if (std::optional<batch::Outcome> refused = refused_by_check(staged.path(), promise, cancel)) return *refused;
  return batch::place_staged(placer, staged, item);
}

std::optional<batch::Outcome> refused_by_check(const fs::path& written, const Promise& promise,
                                               const process::CancelFlag& cancel) {
  const Verdict verdict = check_written(written, promise, cancel);
  if (verdict.kind == Verdict::Kind::cancelled) return batch::Cancelled{};
  if (!verdict.is_ok()) return batch::Failed{verdict.reason};
  return std::nullopt;
}

}  // namespace tools::media_check
