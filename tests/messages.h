// The commands under test, and what they write: messages and exit statuses.
#ifndef JABSET_TESTS_MESSAGES_H_
#define JABSET_TESTS_MESSAGES_H_

#include <string>

extern const std::string kJabset;     // the inoculator
extern const std::string kJabcheck;   // the checker
extern const std::string kSelfcheck;  // the example program
extern const std::string kDecoy;      // a program that mentions the marker before its area
extern const std::string kHolder;     // Windows: holds a file open with no sharing

/// jabset's exit statuses.
enum Status { kInoculated = 0, kNotFound = 1, kOpenFailed = 2, kWriteFailed = 3 };

/// jabcheck's exit statuses.
enum JabcheckStatus {
  kCheckInoculated = 0,
  kCheckNoSlot = 1,
  kCheckTrouble = 2,
  kCheckNotInoculated = 3,
  kCheckAmbiguous = 4,
};

/// lines with the platform's text-mode line ends (CR LF on Windows).
std::string text(const std::string& lines);

/// The banner and the empty line after it, as written on every run.
std::string banner();

/// The outcome line that goes with an exit status, naming the target as given.
std::string outcome_line(int status, const std::string& name);

#endif  // JABSET_TESTS_MESSAGES_H_
