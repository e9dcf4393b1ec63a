#include "inoculation/block_search.h"

#include <cstring>

int find_marker(const unsigned char (&block)[kScanBlockSize]) {
  constexpr std::size_t kLastStart = kScanBlockSize - kMarkerSize;
  const unsigned char* const begin = block;
  const unsigned char* p = begin;
  // Only starts up to kLastStart count: a marker that runs into the next block is not seen.
  while (p <= begin + kLastStart) {
    const void* hit =
        std::memchr(p, kMarker[0], static_cast<std::size_t>(begin + kLastStart - p) + 1);
    if (hit == nullptr) return -1;
    p = static_cast<const unsigned char*>(hit);
    if (std::memcmp(p, kMarker, kMarkerSize) == 0) return static_cast<int>(p - begin);
    ++p;
  }
  return -1;
}
