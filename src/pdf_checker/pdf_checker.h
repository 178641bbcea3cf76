#pragma once
/// The PDF checker's work: reads its request, looks at each PDF with
/// libqpdf, and writes one answer line per file (see protocol.h).

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_checker/protocol.h"

namespace pdf_checker {

/// What the request file asks.
struct Request {
  /// None: every file is opened without a password only.
  std::optional<std::string> password;
  /// Also try the other encodings of the password qpdf tries for a user.
  bool lenient = false;
  /// Decode every stream's data too.
  bool every_stream = false;
  std::vector<std::string> paths;
};

/// The request in `bytes`, or none when it is not one.
std::optional<Request> read_request(std::string_view bytes);

/// What was found in one file.
struct Look {
  std::string_view opens;
  /// 0, or the revision of its security handler.
  int encryption = 0;
  std::optional<std::size_t> pages;
  std::size_t warnings = 0;
  std::string words;
  /// The kDamage letters that apply.
  std::string damage;
  /// What a reader of it has, in kHolds order; none when not read.
  std::optional<std::array<std::size_t, kHoldsCount>> holds;
};

/// Opens `path` (only when it is a regular file), without a password and,
/// when that fails for want of one, with the request's password; reads the
/// page tree, what a reader of it has, then every object (and, when asked,
/// every stream's data), within a memory limit that grows with its objects.
/// Never throws.
Look look_at(const std::string& path, const Request& request);

/// The answer line of file `index`, its line feed included.
std::string answer_line(std::size_t index, const Look& look);

/// Reads the request file at `request_path` and answers each file on `out`,
/// flushing after each line, each file within its memory limit. Answers the
/// exit status.
int run(const char* request_path, std::FILE* out);

}  // namespace pdf_checker
