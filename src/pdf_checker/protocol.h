#pragma once
/// How the core and its PDF checker talk. The checker is a program of its
/// own (built beside the core's executable and found like a helper), so a
/// PDF that crashes or hangs the PDF library ends only the checker.
///
/// Call: `quarrendel-pdf-check REQUEST_FILE`. The request file (a memory
/// file the checker inherits, so a password never reaches a command line or
/// a disk) holds NUL-terminated records: first the look record, then one
/// path per record (native bytes). The look record is kNoPassword or
/// kNoPasswordEveryStream alone, or kExactPassword or kLenientPassword
/// followed by the password's bytes.
///
/// Answer: one line per path on standard output, in request order, written
/// as soon as that file is done:
///   INDEX TAB OPENS TAB ENCRYPTED TAB PAGES TAB WARNINGS TAB WORDS
///   [TAB DAMAGE TAB SEEN]
/// INDEX counts from 0; OPENS is one of the kOpens words; ENCRYPTED is 0, or
/// the revision of the file's security handler (6 for 256-bit AES); PAGES is
/// the page count or "-" when it is unknown; WARNINGS is how many warnings
/// the library gave while reading the file, its page tree and every object
/// in it; WORDS is the first error or warning (never the file's name), with
/// tabs and line breaks made spaces. The last two fields come only when
/// there is something to say in them: DAMAGE holds the kDamage letters that
/// apply (or nothing), SEEN the library's distinct warnings, each without
/// where it was found, joined by kSeenSeparator (at most kMostSeen of them).
/// Exit status 0 when every line was written, 2 for a request it cannot
/// read, kOutOfMemoryStatus when a file took it past kMemoryLimitBytes where
/// it could not answer for that file.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pdf_checker {

/// The program's file name, in the `tools/` folder beside the executable.
inline constexpr std::string_view kProgramName = "quarrendel-pdf-check";

/// No password; the objects and the page tree are read.
inline constexpr char kNoPassword = '-';
/// No password; every stream's data is decoded too, as `qpdf --check` does.
inline constexpr char kNoPasswordEveryStream = '+';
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
/// Could not be read, or its page tree could not, or reading an object
/// failed (the page count may still be known then).
inline constexpr std::string_view kOpensDamaged = "damaged";
/// Not a regular file, or not there: never opened.
inline constexpr std::string_view kOpensAbsent = "absent";
/// Reading it took the checker past its memory limit: never judged.
inline constexpr std::string_view kOpensOverMemory = "memory";

/// The cross-reference table had to be rebuilt from the file's bytes.
inline constexpr char kDamageRebuilt = 'x';
/// The file does not end with "%%EOF" (blanks aside), as every whole PDF
/// that qpdf, pdfcpu and Ghostscript write does.
inline constexpr char kDamageCutShort = 'c';

/// Between two of the warnings in SEEN.
inline constexpr char kSeenSeparator = '\x1f';
/// How many distinct warnings SEEN holds at most, and the bytes of each.
inline constexpr std::size_t kMostSeen = 32;
inline constexpr std::size_t kLongestSeen = 200;

/// The address space the checker gives itself. A real PDF of thousands of
/// pages needs a small part of it; a crafted one (a stream that decodes to
/// gigabytes) meets it and is answered kOpensOverMemory.
inline constexpr std::uint64_t kMemoryLimitBytes = std::uint64_t{1} << 30;
/// The exit status of a checker that ran out of memory where it could not
/// answer: the file it was reading is answered kOpensOverMemory.
inline constexpr int kOutOfMemoryStatus = 3;

/// Whether `tail`, the last bytes of a file, ends with "%%EOF" once line
/// breaks, blanks and NUL bytes are taken off its end.
inline bool ends_with_eof_marker(std::string_view tail) {
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ' || tail.back() == '\t' ||
                           tail.back() == '\0')) {
    tail.remove_suffix(1);
  }
  return tail.size() >= 5 && tail.substr(tail.size() - 5) == "%%EOF";
}

}  // namespace pdf_checker
