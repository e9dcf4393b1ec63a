// The files jabcheck checks: named on the command line or by a list, checked one at a time or
// side by side on several threads, each file's report written whole, in the order the files were
// named, so that the report is the same byte for byte whatever the number of threads.
#ifndef JABSET_APP_JABCHECK_FILES_H_
#define JABSET_APP_JABCHECK_FILES_H_

#include <cstdio>

#include "app/jabcheck/report.h"

/// The most threads that check files side by side.
inline constexpr int kMostJobs = 64;

/// Where the names come from: the command line's, or a list that --files0-from reads, each name
/// ended by a NUL byte (the last perhaps by the list's end).
struct Names {
  char** given;  // the command line's, when f is null
  int count;
  std::FILE* f;  // the list, or null
  int error;     // why it could not be read, once it could not
  bool failed;   // a read of it failed (or it named a name longer than any system's)
};

/// Checks each file that names gives, on jobs threads (1 to kMostJobs), and writes each one's
/// report to r in the names' order, as r's form writes it; counts them in r. Stops taking names
/// once the report cannot be written. Returns the most severe of the files' statuses (0 for
/// none).
int check_files(Report* r, Names* names, int jobs);

#endif  // JABSET_APP_JABCHECK_FILES_H_
