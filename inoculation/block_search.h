#ifndef JABSET_INOCULATION_BLOCK_SEARCH_H_
#define JABSET_INOCULATION_BLOCK_SEARCH_H_

#include "inoculation/layout.h"

/// The offset from a start at which the search's first wide loads fall: the search is fastest
/// where that offset stands at a cache line's start (64 bytes), as fewer loads then straddle two.
inline constexpr std::size_t kSearchLoadsAt = kMarkerSize - 2;

/// Whether the kMarkerSize bytes at p are the marker.
bool is_marker(const unsigned char* p);

/// Offset in blocks of the first marker lying whole inside one of the count blocks there, or -1.
long find_first_marker(const unsigned char* blocks, std::size_t count);

/// Lowest start below starts at which the whole marker stands, reading p[0] to
/// p[starts + kMarkerSize - 2]; or -1.
long find_marker_in(const unsigned char* p, std::size_t starts);

#endif  // JABSET_INOCULATION_BLOCK_SEARCH_H_
