// The inoculation pass and its outcome; the layout it follows is layout.h's.
#ifndef JABSET_INOCULATION_INOCULATE_H_
#define JABSET_INOCULATION_INOCULATE_H_

#include "inoculation/layout.h"

/// The result of one inoculation pass. Its values are fixed: -1, 0 and 1 are what the pass has
/// always returned, and a caller that takes them as integers keeps working; write_failed came
/// later, below them. The exit statuses are the command's own, not these.
enum class InoculateOutcome : int {
  write_failed = -2,     // the marker was found, but the slot did not reliably reach the file
  open_failed = -1,      // the target failed to open for reading and writing, or is no regular file
  marker_not_found = 0,  // no marker found whose 32-byte slot lies wholly in the file
  inoculated = 1,        // the header copy was written into the reference slot
};

/// Copies the named file's first 32 bytes into the slot behind its first marker, in place.
InoculateOutcome inoculate_file(const char* name);

#endif  // JABSET_INOCULATION_INOCULATE_H_
