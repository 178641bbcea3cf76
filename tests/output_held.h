#pragma once
/// How much of one helper's output stream the runner held at once, for the
/// tests and test programs that check its bounds (`process::kKeptHeadBytes`
/// and the rest). Linking tests/output_held.cpp defines
/// `process::note_output_held`, which the shipped program leaves undefined.

#include <cstddef>

namespace output_held {

/// The most bytes that one output stream of one run has held at once (kept
/// text and an unfinished line), over every waited and streamed run of this
/// process so far. Any thread.
std::size_t most_output_bytes_held();

}  // namespace output_held
