/*
 * Supplies the paths of the programs under test, set by macros at build time, and the exact output
 * expected of them. Messages pass through text, so comparisons hold on each platform.
 */
#include "tests/messages.h"

const std::string kJabset = JABSET_EXE;
const std::string kJabcheck = JABCHECK_EXE;
const std::string kSelfcheck = SELFCHECK_EXE;
const std::string kDecoy = DECOY_EXE;
const std::string kHolder = HOLDER_EXE;

std::string text(const std::string& lines) {
#ifdef _WIN32
  std::string crlf;
  // On Windows "a\n" becomes a, CR, LF.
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
    // kWriteFailed comes here, as does any status without a case.
    default:
      return text("ERROR: Unable to write " + name + "\n");
  }
}
