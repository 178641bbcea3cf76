/*
 * Turns option words into enum values by whole-word comparison after ASCII lower-casing; an
 * unknown word raises no error.
 */
#include "tools/pdf_password.h"

#include "util/text.h"

namespace tools::pdf_password {

PasswordMode parse_password_action(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  // "Unlock" gives unlock, while "unlock " with a trailing space gives lock.
  return word == "decrypt" || word == "unlock" ? PasswordMode::unlock : PasswordMode::lock;
}

PasswordDestinationMode parse_password_output_mode(std::string_view text) {
  const std::string word = util::ascii_lower(text);
  return word == "directory" || word == "output_directory" ? PasswordDestinationMode::output_directory
                                                           : PasswordDestinationMode::in_place;
}

}  // namespace tools::pdf_password
