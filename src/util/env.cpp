/*
 * Reads variables through `env_raw`, which copies the value out of the environment's own storage;
 * the other readers add stricter tests to its result.
 */
#include "util/env.h"

#include <cstdlib>

#include "util/text.h"
#include "util/utf8.h"

namespace util {

std::optional<std::string> env_raw(const char* name) {
  const char* v = std::getenv(name);
  if (!v || is_blank(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_raw(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> env_text_not_blank(const char* name) {
  auto v = env_text(name);
  if (!v || is_blank(*v)) return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> env_folder(const char* name) {
  auto v = env_raw(name);
  // `env_raw` returns no blank value, so there is a first byte to look at.
  if (!v || v->front() != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

}  // namespace util
