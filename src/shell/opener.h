#pragma once
/// Hands a local path or a web, mail or phone address to the desktop's own
/// handler, within the window's permission set.

#include <functional>
#include <string>

#include "app/invoke_handler.h"

namespace shell::opener {

using Done = std::function<void(invoke_handler::Answer)>;

/// Opens a path below the home, desktop, documents, downloads or temporary
/// folder; anything else is refused with a sentence. Answers null, once, on
/// the UI thread.
void open_path(const std::string& path, Done done);
/// Opens an http, https, mailto or tel address; anything else is refused.
void open_url(const std::string& url, Done done);

}  // namespace shell::opener
