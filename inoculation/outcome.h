#ifndef JABSET_INOCULATION_OUTCOME_H_
#define JABSET_INOCULATION_OUTCOME_H_

/// The result of one inoculation pass.
enum class InoculateOutcome : int {
  write_failed = -2,     // the marker was found, but the slot did not reliably reach the file
  open_failed = -1,      // the target failed to open for reading and writing
  marker_not_found = 0,  // no scan block held a marker whose slot the file can hold
  inoculated = 1,        // the header copy was written into the reference slot
};

#endif  // JABSET_INOCULATION_OUTCOME_H_
