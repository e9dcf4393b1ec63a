#include "inoculation/block_search.h"

#include <cstdint>
#include <cstring>

// The search uses wide compares where the compiler offers them: SSE2 on x86-64, with AVX2 where
// the processor has it (chosen at run time, GCC and Clang), and NEON on AArch64. Elsewhere, and
// with JABSET_NO_SIMD, it compares eight starts at a time in 64-bit words.
#if !defined(JABSET_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <immintrin.h>
#define JABSET_SSE2 1
#if !defined(JABSET_NO_AVX2) && defined(__GNUC__)
#define JABSET_AVX2 1
#endif
#elif !defined(JABSET_NO_SIMD) && defined(__aarch64__)
#include <arm_neon.h>
#define JABSET_NEON 1
#endif

namespace {

// Markers may start at block offsets 0 to kLastStart; one starting later would run past the block.
constexpr std::size_t kLastStart = kScanBlockSize - kMarkerSize;

// The wide searches test a start's first and last bytes against one vector of '$'.
static_assert(kMarker[0] == kMarker[kMarkerSize - 1], "the marker begins and ends alike");

// The command's own program file must hold no marker that a scan could see, or inoculating a copy
// of the command would overwrite its constants. So the marker is never stored in one piece: the
// search tests its first and last bytes one at a time, and the whole marker against its bytes'
// complements, read at run time (volatile), so that no compiler folds them back into the marker.
constexpr unsigned char kEnd = kMarker[0];
constexpr unsigned char kSecond = kMarker[1];
const volatile unsigned char kComplement[kMarkerSize] = {
    static_cast<unsigned char>(~kMarker[0]), static_cast<unsigned char>(~kMarker[1]),
    static_cast<unsigned char>(~kMarker[2]), static_cast<unsigned char>(~kMarker[3]),
    static_cast<unsigned char>(~kMarker[4]), static_cast<unsigned char>(~kMarker[5])};
static_assert(sizeof kComplement == sizeof kMarker, "every marker byte has its complement");

using Search = int (*)(const unsigned char* block);

// Without SIMD: eight starts at a time in 64-bit words (as the wide searches below do), the bytes
// at +1 and at +5 compared with the marker's there; a zero byte in both marks a candidate, and
// (z - ones) & ~z & highs is not zero exactly when z has a zero byte, whatever the byte order.
[[maybe_unused]] int find_bytes(const unsigned char* block) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = kOnes << 7;
  constexpr std::size_t kWidth = sizeof(std::uint64_t);
  constexpr std::size_t kLastGroup = kLastStart + 1 - kWidth;
  for (std::size_t at = 0;; at += kWidth) {
    if (at > kLastGroup) at = kLastGroup;
    std::uint64_t second = 0;
    std::uint64_t last = 0;
    std::memcpy(&second, block + at + 1, sizeof second);
    std::memcpy(&last, block + at + kMarkerSize - 1, sizeof last);
    const std::uint64_t z = (second ^ kOnes * kSecond) | (last ^ kOnes * kEnd);
    if (((z - kOnes) & ~z & kHighs) != 0) {
      for (std::size_t j = at; j < at + kWidth; ++j) {
        if (block[j] == kEnd && is_marker(block + j)) return static_cast<int>(j);
      }
    }
    if (at == kLastGroup) return -1;
  }
}

// The wide searches work in two passes over groups of starts, one vector wide; the last group is
// moved back to end on kLastStart, so that no load reaches past the block (the starts it shares
// with the group before are tested twice, harmlessly). The first pass asks only whether any start
// has the marker's second and last bytes, with two compares a group: random bytes almost never
// do, nor blocks of '$' (no second byte) or of "$WARD" near misses (no last byte). Only then does
// the second pass find the lowest start that also has the first byte, and test each whole.

// The lowest start at + i that holds the whole marker, for the lanes i whose lowest bit is set in
// candidates, lane_bits bits a lane; or -1.
[[maybe_unused]] int first_whole(const unsigned char* p, std::size_t at, std::uint64_t candidates,
                                 unsigned lane_bits) {
  for (std::size_t i = 0; candidates != 0; ++i, candidates >>= lane_bits) {
    if ((candidates & 1) != 0 && is_marker(p + at + i)) return static_cast<int>(at + i);
  }
  return -1;
}

#ifdef JABSET_SSE2

__m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__m128i rare16(const unsigned char* p, __m128i dollars, __m128i second) {
  return _mm_and_si128(_mm_cmpeq_epi8(load16(p + 1), second),
                       _mm_cmpeq_epi8(load16(p + kMarkerSize - 1), dollars));
}

__m128i likely16(const unsigned char* p, __m128i dollars, __m128i second) {
  return _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load16(p), dollars),
                                     _mm_cmpeq_epi8(load16(p + kMarkerSize - 1), dollars)),
                       _mm_cmpeq_epi8(load16(p + 1), second));
}

int find_sse2(const unsigned char* p) {
  constexpr std::size_t kWidth = sizeof(__m128i);
  constexpr std::size_t kLastGroup = kLastStart + 1 - kWidth;
  const __m128i dollars = _mm_set1_epi8(static_cast<char>(kEnd));
  const __m128i second = _mm_set1_epi8(static_cast<char>(kSecond));
  __m128i any = rare16(p + kLastGroup, dollars, second);
  for (std::size_t at = 0; at < kLastGroup; at += kWidth) {
    any = _mm_or_si128(any, rare16(p + at, dollars, second));
  }
  if (_mm_movemask_epi8(any) == 0) return -1;

  for (std::size_t at = 0;; at += kWidth) {
    if (at > kLastGroup) at = kLastGroup;
    const __m128i hits = likely16(p + at, dollars, second);
    const int found = first_whole(p, at, static_cast<unsigned>(_mm_movemask_epi8(hits)), 1);
    if (found >= 0 || at == kLastGroup) return found;
  }
}

#endif

#ifdef JABSET_AVX2

#define JABSET_TARGET_AVX2 __attribute__((target("avx2")))

JABSET_TARGET_AVX2 __m256i load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

JABSET_TARGET_AVX2 __m256i rare32(const unsigned char* p, __m256i dollars, __m256i second) {
  return _mm256_and_si256(_mm256_cmpeq_epi8(load32(p + 1), second),
                          _mm256_cmpeq_epi8(load32(p + kMarkerSize - 1), dollars));
}

JABSET_TARGET_AVX2 __m256i likely32(const unsigned char* p, __m256i dollars, __m256i second) {
  return _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(load32(p), dollars),
                                           _mm256_cmpeq_epi8(load32(p + kMarkerSize - 1), dollars)),
                          _mm256_cmpeq_epi8(load32(p + 1), second));
}

JABSET_TARGET_AVX2 int find_avx2(const unsigned char* p) {
  constexpr std::size_t kWidth = sizeof(__m256i);
  constexpr std::size_t kLastGroup = kLastStart + 1 - kWidth;
  const __m256i dollars = _mm256_set1_epi8(static_cast<char>(kEnd));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(kSecond));
  __m256i any = rare32(p + kLastGroup, dollars, second);
  for (std::size_t at = 0; at < kLastGroup; at += kWidth) {
    any = _mm256_or_si256(any, rare32(p + at, dollars, second));
  }
  if (_mm256_movemask_epi8(any) == 0) return -1;

  for (std::size_t at = 0;; at += kWidth) {
    if (at > kLastGroup) at = kLastGroup;
    const __m256i hits = likely32(p + at, dollars, second);
    const int found = first_whole(p, at, static_cast<unsigned>(_mm256_movemask_epi8(hits)), 1);
    if (found >= 0 || at == kLastGroup) return found;
  }
}

#endif

#ifdef JABSET_NEON

uint8x16_t rare16(const unsigned char* p, uint8x16_t dollars, uint8x16_t second) {
  return vandq_u8(vceqq_u8(vld1q_u8(p + 1), second),
                  vceqq_u8(vld1q_u8(p + kMarkerSize - 1), dollars));
}

uint8x16_t likely16(const unsigned char* p, uint8x16_t dollars, uint8x16_t second) {
  return vandq_u8(
      vandq_u8(vceqq_u8(vld1q_u8(p), dollars), vceqq_u8(vld1q_u8(p + kMarkerSize - 1), dollars)),
      vceqq_u8(vld1q_u8(p + 1), second));
}

int find_neon(const unsigned char* p) {
  constexpr std::size_t kWidth = sizeof(uint8x16_t);
  constexpr std::size_t kLastGroup = kLastStart + 1 - kWidth;
  const uint8x16_t dollars = vdupq_n_u8(kEnd);
  const uint8x16_t second = vdupq_n_u8(kSecond);
  uint8x16_t any = rare16(p + kLastGroup, dollars, second);
  for (std::size_t at = 0; at < kLastGroup; at += kWidth) {
    any = vorrq_u8(any, rare16(p + at, dollars, second));
  }
  if (vmaxvq_u8(any) == 0) return -1;

  for (std::size_t at = 0;; at += kWidth) {
    if (at > kLastGroup) at = kLastGroup;
    const uint8x16_t hits = likely16(p + at, dollars, second);
    // NEON has no byte mask: narrowing each 16-bit pair of lanes by 4 bits leaves 4 bits a lane.
    const std::uint64_t nibbles =
        vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(hits), 4)), 0);
    const int found = first_whole(p, at, nibbles, 4);
    if (found >= 0 || at == kLastGroup) return found;
  }
}

#endif

// The search for this processor, chosen once.
Search chosen_search() {
#if defined(JABSET_AVX2)
  if (__builtin_cpu_supports("avx2")) return find_avx2;
#endif
#if defined(JABSET_SSE2)
  return find_sse2;
#elif defined(JABSET_NEON)
  return find_neon;
#else
  return find_bytes;
#endif
}

const Search search = chosen_search();

}  // namespace

bool is_marker(const unsigned char* p) {
  unsigned differ = 0;
  for (std::size_t i = 0; i < kMarkerSize; ++i) differ |= (p[i] ^ kComplement[i]) ^ 0xFFu;
  return differ == 0;
}

int find_marker(const unsigned char (&block)[kScanBlockSize]) { return search(block); }

long find_first_marker(const unsigned char* blocks, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const int at = search(blocks + k * kScanBlockSize);
    if (at >= 0) return static_cast<long>(k * kScanBlockSize) + at;
  }
  return -1;
}
