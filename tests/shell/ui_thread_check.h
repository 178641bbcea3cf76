#pragma once
/// A thread check for the window tests: every release of a script object
/// (JSC context or value) in this process is seen, and one made on another
/// thread than the UI thread is counted. Releasing such an object off the UI
/// thread can end the process inside JavaScriptCore at any later moment.

#include <cstddef>
#include <string>

namespace ui_thread_check {

/// Marks the calling thread as the UI thread (the harness does this once).
void set_ui_thread();

/// Script objects released off the UI thread since the process started.
std::size_t off_thread_releases();

/// The type of the latest one, "" when none.
std::string last_off_thread_type();

}  // namespace ui_thread_check
