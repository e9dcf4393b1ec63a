// The inoculation pass: the layout constants, the outcome type and the pass itself.
#ifndef JABSET_INOCULATION_INOCULATE_H_
#define JABSET_INOCULATION_INOCULATE_H_

#include "inoculation/layout.h"
#include "inoculation/outcome.h"

/// Copies the named file's first 32 bytes into the slot behind its first marker, in place.
InoculateOutcome inoculate_file(const char* name);

#endif  // JABSET_INOCULATION_INOCULATE_H_
