// What the command writes, and the program files that the tests run it on.
#ifndef JABSET_TESTS_COMMAND_H_
#define JABSET_TESTS_COMMAND_H_

#include <string>

#include "inoculation/layout.h"
#include "tests/test_files.h"

extern const std::string kJabset;     // the command under test
extern const std::string kSelfcheck;  // the example program

enum Status { kInoculated = 0, kNotFound = 1, kOpenFailed = 2, kWriteFailed = 3 };

/// lines with the platform's text-mode line ends (CR LF on Windows).
std::string text(const std::string& lines);

/// The banner and the empty line after it, as written on every run.
std::string banner();

/// The outcome line that goes with an exit status, naming the target as given.
std::string outcome_line(int status, const std::string& name);

/// The file offset of block offset j in scan block k.
constexpr std::size_t at(std::size_t k, std::size_t j) {
  return kHeaderCopySize + k * kScanBlockSize + j;
}

/// A program file of length bytes: a header of letters, more letters, the marker at marker.
Bytes program(std::size_t length, std::size_t marker);

/// The program file as it must stand after inoculation.
Bytes inoculated(Bytes file, std::size_t marker);

#endif  // JABSET_TESTS_COMMAND_H_
