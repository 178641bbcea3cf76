#pragma once
/// How the core and its PDF checker talk. The checker is a program of its
/// own (built beside the core's executable and found like a helper), so a
/// PDF that crashes or hangs the PDF library ends only the checker.
///
/// Call: `quarrendel-pdf-check REQUEST_FILE`. The request file (a memory
/// file the checker inherits, so a password never reaches a command line or
/// a disk) holds NUL-terminated records: first the password record, then one
/// path per record (native bytes). The password record is kNoPassword alone,
/// or kExactPassword or kLenientPassword followed by the password's bytes.
///
/// Answer: one line per path on standard output, in request order, written
/// as soon as that file is done:
///   INDEX TAB OPENS TAB ENCRYPTED TAB PAGES TAB WARNINGS TAB WORDS
/// INDEX counts from 0; OPENS is one of the kOpens words; ENCRYPTED is 0 or
/// 1; PAGES is the page count or "-" when it is unknown; WARNINGS is how many
/// warnings the library gave while reading the file and every object in it;
/// WORDS is the first error or warning (never the file's name), with tabs and
/// line breaks made spaces. Exit status 0 when every line was written, 2 for
/// a request it cannot read.

#include <string_view>

namespace pdf_checker {

/// The program's file name, in the `tools/` folder beside the executable.
inline constexpr std::string_view kProgramName = "quarrendel-pdf-check";

/// The first byte of the password record.
inline constexpr char kNoPassword = '-';
/// The password is tried exactly as given.
inline constexpr char kExactPassword = '=';
/// The password is tried as given, then in the other encodings qpdf tries
/// when it opens a file for the user.
inline constexpr char kLenientPassword = '~';

/// Opened without a password.
inline constexpr std::string_view kOpensPlainly = "plain";
/// Did not open without a password, and opened with the one given.
inline constexpr std::string_view kOpensWithPassword = "password";
/// Needs a password: none was given, or it was not the one given.
inline constexpr std::string_view kOpensLocked = "locked";
/// Could not be read (or an object or its page tree could not).
inline constexpr std::string_view kOpensDamaged = "damaged";
/// Not a regular file, or not there: never opened.
inline constexpr std::string_view kOpensAbsent = "absent";

}  // namespace pdf_checker
