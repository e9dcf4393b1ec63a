#ifndef JABSET_INOCULATION_BLOCK_SEARCH_H_
#define JABSET_INOCULATION_BLOCK_SEARCH_H_

#include "inoculation/layout.h"

/// The offset from a start at which the search's first wide loads fall: the search is fastest
/// where that offset stands at a cache line's start (64 bytes), as fewer loads then straddle two.
inline constexpr std::size_t kSearchLoadsAt = kMarkerSize - 2;

/// How the search's first pass is chosen from piece to piece of the bytes it searches
/// (block_search.cc says why): one search of a file carries one from its start, kFreshPace.
struct SearchPace {
  unsigned strict_left;  // the pieces left for the strict form of the first pass
  unsigned run;          // how many it takes the next time the quick form is let down
};
inline constexpr SearchPace kFreshPace = {0, 1};

/// Whether the kMarkerSize bytes at p are the marker.
bool is_marker(const unsigned char* p);

/// Lowest start below starts at which the whole marker stands, reading p[0] to
/// p[starts + kMarkerSize - 2]; or -1.
long find_marker_in(const unsigned char* p, std::size_t starts, SearchPace* pace);

#endif  // JABSET_INOCULATION_BLOCK_SEARCH_H_
