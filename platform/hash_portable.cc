// SHA-1 and SHA-256 (FIPS 180-4) in portable C++: what hashes a code signature's pages where the
// system has no hashing of its own for the build (a cross build without the target's libcrypto),
// or where the system's fails; and hash_bytes, which tries the system's first.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {

// A hash under way.
struct Hasher {
  HashKind kind;
  // SHA-256 uses all eight words; SHA-1 works on the first five and leaves the other three at
  // zero.
  std::uint32_t state[8];
  std::uint64_t length;  // bytes hashed so far
  unsigned char block[64];
  // Below 64 between calls, since a block is compressed as soon as it fills; hash_end relies on
  // this for its first padding byte.
  std::size_t held;  // bytes in block
};

constexpr std::uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// For both rotations n must be from 1 to 31: at 0 or 32 one of the shifts would be by the full
// width, which is undefined.
std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Built byte by byte, so the result is the same on any host byte order and p needs no alignment.
// Each byte is widened to unsigned before its shift, because a plain byte would be promoted to a
// signed int.
std::uint32_t big_endian_word(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

void sha256_block(std::uint32_t* state, const unsigned char* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = big_endian_word(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t v[8];
  std::memcpy(v, state, sizeof v);
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t e = v[4];
    const std::uint32_t a = v[0];
    const std::uint32_t t1 = v[7] + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                             ((e & v[5]) ^ (~e & v[6])) + kSha256Rounds[i] + w[i];
    const std::uint32_t t2 =
        (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
    // Moves each working word one place up, dropping the old v[7], which t1 has already taken in.
    // v[4] then holds the old v[3], so adding t1 gives the new fifth word; v[0] still holds its
    // old value until the line that replaces it. This is why t1 and t2 are computed before the
    // move.
    std::memmove(v + 1, v, 7 * sizeof v[0]);
    v[4] += t1;
    v[0] = t1 + t2;
  }
  // The block's result is added to the state it began from, modulo 2^32, so blocks must be
  // compressed in message order.
  for (int i = 0; i < 8; ++i) state[i] += v[i];
}

void sha1_block(std::uint32_t* state, const unsigned char* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = big_endian_word(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f;
    std::uint32_t k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void compress(Hasher* h, const unsigned char* block) {
  if (h->kind == HashKind::sha256) {
    sha256_block(h->state, block);
  } else {
    sha1_block(h->state, block);
  }
}

void hash_start(Hasher* h, HashKind kind) {
  static constexpr std::uint32_t kSha256Start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // Padded with zeros to eight words because hash_start copies the whole state array whichever
  // kind it is.
  static constexpr std::uint32_t kSha1Start[8] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                                  0xc3d2e1f0, 0,          0,          0};
  h->kind = kind;
  std::memcpy(h->state, kind == HashKind::sha256 ? kSha256Start : kSha1Start, sizeof h->state);
  h->length = 0;
  h->held = 0;
}

// Tops up a partly filled block first, compresses whole blocks straight from the input, and keeps
// the rest. With 60 bytes held and 100 added, 4 complete the block, 64 are compressed in place and
// 32 are held.
void hash_add(Hasher* h, const unsigned char* p, std::size_t n) {
  h->length += n;
  if (h->held > 0) {
    const std::size_t take = n < sizeof h->block - h->held ? n : sizeof h->block - h->held;
    std::memcpy(h->block + h->held, p, take);
    h->held += take;
    p += take;
    n -= take;
    // The input is used up here; going on would reset held and lose the bytes gathered so far.
    if (h->held < sizeof h->block) return;
    compress(h, h->block);
    h->held = 0;
  }
  for (; n >= sizeof h->block; p += sizeof h->block, n -= sizeof h->block) compress(h, p);
  std::memcpy(h->block, p, n);
  h->held = n;
}

void hash_end(Hasher* h, unsigned char* digest) {
  // The padding: a one bit, zeros, then the length in bits, big-endian, ending a block.
  const std::uint64_t bits = h->length * 8;
  h->block[h->held++] = 0x80;
  // The last 8 bytes are kept for the length. A 55-byte message holds 56 after the marker and fits
  // in one block; a 56-byte one holds 57, so this block is zero-filled and compressed, and the
  // length goes into another.
  if (h->held > sizeof h->block - 8) {
    std::memset(h->block + h->held, 0, sizeof h->block - h->held);
    compress(h, h->block);
    h->held = 0;
  }
  std::memset(h->block + h->held, 0, sizeof h->block - 8 - h->held);
  for (std::size_t i = 0; i < 8; ++i) {
    h->block[sizeof h->block - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  compress(h, h->block);
  // Only as many state words as the digest has are written, high byte first: five for SHA-1, eight
  // for SHA-256.
  const std::size_t words = digest_size(h->kind) / 4;
  for (std::size_t i = 0; i < words; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<unsigned char>(h->state[i] >> (24 - 8 * j));
    }
  }
}

}  // namespace

void portable_hash_bytes(HashKind kind, const unsigned char* p, std::size_t n,
                         unsigned char* digest) {
  Hasher h;
  hash_start(&h, kind);
  hash_add(&h, p, n);
  hash_end(&h, digest);
}

// A false return from the system's hash leads to hashing the same bytes again from the start, and
// the portable result overwrites whatever digest held.
void hash_bytes(HashKind kind, const unsigned char* p, std::size_t n, unsigned char* digest) {
  if (!system_hash_bytes(kind, p, n, digest)) portable_hash_bytes(kind, p, n, digest);
}
