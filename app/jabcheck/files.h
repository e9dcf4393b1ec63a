// The files jabcheck checks: named on the command line or by a list, checked one at a time or
// side by side on several threads, each file's report written whole, in the order the files were
// named, so that the report is the same byte for byte whatever the number of threads.
#ifndef JABSET_APP_JABCHECK_FILES_H_
#define JABSET_APP_JABCHECK_FILES_H_

#include <cstddef>
#include <cstdio>

#include "app/jabcheck/form.h"

/// The most threads that check files side by side.
inline constexpr int kMostJobs = 64;

/// The stack each thread that checks files gets (the first runs on the process's own).
inline constexpr std::size_t kJobStack = 256 * 1024;

/// A file's report, held while files named before it are still checked: at most this many
/// bytes of it, and this many files for each thread. A report that outgrows its room waits for
/// its turn to go out, and its thread with it.
inline constexpr std::size_t kHeldReport = 4096;
inline constexpr int kHeldReportsPerJob = 64;

/// Where the names come from: the command line's, or a list that --files0-from reads, each name
/// ended by a NUL byte (the last perhaps by the list's end).
struct Names {
  char** given;  // the command line's, when f is null
  int count;
  std::FILE* f;  // the list, or null
  int error;     // why it could not be read, once it could not
  bool failed;   // a read of it failed (or it named a name longer than any system's)
};

/// Takes, once, the memory for checking files on up to jobs threads with the form, for the run
/// (and for a list's names, when it has a list): for fewer when that much cannot be had.
/// Returns how many threads it took memory for, or 0 when not even one.
int make_room(ReportForm* form, const RunTally& run, int jobs);

/// Checks each file that names gives, on jobs threads (1 to what make_room took), and writes
/// each one's report to run's output in the names' order, as the form writes it; counts them in
/// run. Runs on fewer threads when the system starts fewer. Stops taking names once the report
/// cannot be written. Returns the most severe of the files' statuses (0 for none).
int check_files(ReportForm* form, RunTally* run, Names* names, int jobs);

#endif  // JABSET_APP_JABCHECK_FILES_H_
