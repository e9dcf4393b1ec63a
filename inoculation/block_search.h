#ifndef JABSET_INOCULATION_BLOCK_SEARCH_H_
#define JABSET_INOCULATION_BLOCK_SEARCH_H_

#include "inoculation/layout.h"

/// How many scan blocks the scan reads at a time, into one buffer of its own.
inline constexpr std::size_t kReadBlocks = 256;
inline constexpr std::size_t kReadSize = kReadBlocks * kScanBlockSize;

/// Whether the kMarkerSize bytes at p are the marker.
bool is_marker(const unsigned char* p);

/// Lowest offset at which all of kMarker stands inside the block (0 to 506), or -1 if none.
int find_marker(const unsigned char (&block)[kScanBlockSize]);

/// Offset in blocks of the first marker lying whole inside one of the count blocks there, or -1.
long find_first_marker(const unsigned char* blocks, std::size_t count);

/// Lowest start below starts at which the whole marker stands, reading p[0] to
/// p[starts + kMarkerSize - 2]; or -1.
long find_marker_in(const unsigned char* p, std::size_t starts);

#endif  // JABSET_INOCULATION_BLOCK_SEARCH_H_
