#include "util/result.h"

#include <cstring>

namespace util {

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

Error system_error(int code) { return Error{code, system_error_text(code)}; }

}  // namespace util
