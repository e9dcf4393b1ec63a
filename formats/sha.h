// SHA-1 and SHA-256 (FIPS 180-4), the hashes a Mach-O code signature takes of its pages.
#ifndef JABSET_FORMATS_SHA_H_
#define JABSET_FORMATS_SHA_H_

#include <cstddef>
#include <cstdint>

/// The most bytes a digest takes (SHA-256's).
inline constexpr std::size_t kMostDigestSize = 32;

enum class HashKind { sha1, sha256 };

/// A hash under way.
struct Hasher {
  HashKind kind;
  std::uint32_t state[8];
  std::uint64_t length;  // bytes hashed so far
  unsigned char block[64];
  std::size_t held;  // bytes in block
};

/// The digest's size in bytes: 20 for SHA-1, 32 for SHA-256.
std::size_t digest_size(HashKind kind);

/// Starts a hash of the kind.
void hash_start(Hasher* h, HashKind kind);

/// Hashes the n bytes at p, after those before.
void hash_add(Hasher* h, const unsigned char* p, std::size_t n);

/// Ends the hash, its digest in digest (digest_size bytes).
void hash_end(Hasher* h, unsigned char* digest);

#endif  // JABSET_FORMATS_SHA_H_
