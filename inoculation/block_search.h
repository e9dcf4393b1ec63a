#ifndef JABSET_INOCULATION_BLOCK_SEARCH_H_
#define JABSET_INOCULATION_BLOCK_SEARCH_H_

#include "inoculation/layout.h"

/// Lowest offset at which all of kMarker stands inside the block (0 to 506), or -1 if none.
int find_marker(const unsigned char (&block)[kScanBlockSize]);

#endif  // JABSET_INOCULATION_BLOCK_SEARCH_H_
