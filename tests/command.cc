/*
 * Builds what the tests compare a run with: the exact text of each message, and a program file
 * before and after inoculation. The messages pass through text(), so they match the platform's
 * line ends. A test writes program() to disk, runs the command, and compares the file with
 * inoculated() of the same bytes and marker.
 */
#include "tests/command.h"

#include "inoculation/layout.h"

const std::string kJabset = JABSET_EXE;
const std::string kSelfcheck = SELFCHECK_EXE;

std::string text(const std::string& lines) {
#ifdef _WIN32
  std::string crlf;
  for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
#else
  return lines;
#endif
}

std::string banner() { return text("Brevanor Software Inncoulator For WARDLEX Programs.\n\n"); }

std::string outcome_line(int status, const std::string& name) {
  switch (status) {
    case kInoculated:
      return text("OKAY! Innoculated " + name + "\n");
    case kNotFound:
      return text("ERROR: Unable to locate self check code in " + name + "\n");
    case kOpenFailed:
      return text("ERROR: Unable to open " + name + " for writing\n");
    default:
      return text("ERROR: Unable to write " + name + "\n");
  }
}

Bytes program(std::size_t length, std::size_t marker) {
  Bytes b(length, '.');
  for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<char>('A' + i % 26);
  for (std::size_t i = 0; i < kHeaderCopySize && i < length; ++i)
    b[i] = static_cast<char>('a' + i % 26);
  b.replace(marker, kMarkerSize, "$WARD$");
  return b;
}

Bytes inoculated(Bytes file, std::size_t marker) {
  // The slot must lie wholly inside the file: replace() would lengthen a file that ends within it.
  file.replace(marker + kMarkerSize, kHeaderCopySize, file, 0, kHeaderCopySize);
  return file;
}
