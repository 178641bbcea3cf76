#include "util/plain_name.h"

namespace util {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  // The first character being alphanumeric already rules out "", "." and "..".
  if (name.empty() || !is_ascii_alnum(name.front())) return false;
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace util
