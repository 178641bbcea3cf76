/*
 * Checks the PDFs one request file names, answering on standard output.
 */
#include <cstdio>

#include "pdf_checker/pdf_checker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quarrendel-pdf-check REQUEST_FILE\n", stderr);
    return 2;
  }
  return pdf_checker::run(argv[1], stdout);
}
