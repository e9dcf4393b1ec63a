// Hashing for a build whose system offers none to it: a cross build, which has no libcrypto for
// its target processor. The portable code hashes instead.
#include "platform/platform.h"

bool system_hash_bytes(HashKind, const unsigned char*, std::size_t, unsigned char*) {
  return false;
}
