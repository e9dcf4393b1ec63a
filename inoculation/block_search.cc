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

// Each search is written once for any count of starts, and made for the two counts it is mostly
// called with, known when compiled (so that its loops unroll), and for any count.
#if defined(__GNUC__)
#define JABSET_INLINE inline __attribute__((always_inline))
#else
#define JABSET_INLINE inline
#endif

namespace {

// Markers may start at block offsets 0 to kBlockStarts - 1; one starting later would run past
// the block. A longer range is searched kScanBlockSize starts at a time (a multiple of the
// vectors' width, so that the loads keep the alignment they start with), and a first pass that
// finds a candidate sends the second pass over those starts only, never back over the range.
constexpr std::size_t kBlockStarts = kLastMarkerStart + 1;

// The wide searches test a start's first and last bytes against one vector of '$'.
static_assert(kMarker[0] == kMarker[kMarkerSize - 1], "the marker begins and ends alike");

// The command's own program file must hold no marker that a scan could see, or inoculating a copy
// of the command would overwrite its constants. So the marker is never stored in one piece: the
// search tests its first and last bytes one at a time, and the whole marker against its bytes'
// complements, read at run time (volatile), so that no compiler folds them back into the marker.
constexpr unsigned char kDollar = kMarker[0];
constexpr unsigned char kSecond = kMarker[1];
const volatile unsigned char kComplement[kMarkerSize] = {
    static_cast<unsigned char>(~kMarker[0]), static_cast<unsigned char>(~kMarker[1]),
    static_cast<unsigned char>(~kMarker[2]), static_cast<unsigned char>(~kMarker[3]),
    static_cast<unsigned char>(~kMarker[4]), static_cast<unsigned char>(~kMarker[5])};
static_assert(sizeof kComplement == sizeof kMarker, "every marker byte has its complement");

// The lowest of starts (at most kScanBlockSize) at which the whole marker stands, or -1. Each
// reads p[0] to p[starts + kMarkerSize - 2] and nothing beyond.
struct Search {
  int (*block)(const unsigned char* p);  // kBlockStarts starts: a scan block's
  int (*piece)(const unsigned char* p);  // kScanBlockSize starts: a piece of a range
  int (*some)(const unsigned char* p, std::size_t starts);
};

// Too few starts for a group of the searches below: one at a time.
int find_one_by_one(const unsigned char* p, std::size_t starts) {
  for (std::size_t j = 0; j < starts; ++j) {
    if (p[j] == kDollar && is_marker(p + j)) return static_cast<int>(j);
  }
  return -1;
}

// Each search below goes over groups of starts, one vector wide, and needs starts of at least a
// group; the last group is moved back to end on the last start, so that no load reaches past the
// bytes given (the starts it shares with the group before are tested twice, harmlessly).

// Without SIMD: eight starts at a time in 64-bit words (as the wide searches below do), the bytes
// at +1 and at +5 compared with the marker's there; a zero byte in both marks a candidate, and
// (z - ones) & ~z & highs is not zero exactly when z has a zero byte, whatever the byte order.
[[maybe_unused]] int group_in_words(const unsigned char* p, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = kOnes << 7;
  std::uint64_t second = 0;
  std::uint64_t last = 0;
  std::memcpy(&second, p + at + 1, sizeof second);
  std::memcpy(&last, p + at + kMarkerSize - 1, sizeof last);
  const std::uint64_t z = (second ^ kOnes * kSecond) | (last ^ kOnes * kDollar);
  if (((z - kOnes) & ~z & kHighs) == 0) return -1;
  const int found = find_one_by_one(p + at, sizeof(std::uint64_t));
  return found < 0 ? -1 : static_cast<int>(at) + found;
}

[[maybe_unused]] JABSET_INLINE int find_in_words(const unsigned char* p, std::size_t starts) {
  const std::size_t last_group = starts - sizeof(std::uint64_t);
  for (std::size_t at = 0; at < last_group; at += sizeof(std::uint64_t)) {
    const int found = group_in_words(p, at);
    if (found >= 0) return found;
  }
  return group_in_words(p, last_group);
}

[[maybe_unused]] int block_in_words(const unsigned char* p) {
  return find_in_words(p, kBlockStarts);
}
[[maybe_unused]] int piece_in_words(const unsigned char* p) {
  return find_in_words(p, kScanBlockSize);
}
[[maybe_unused]] int some_in_words(const unsigned char* p, std::size_t starts) {
  return starts < sizeof(std::uint64_t) ? find_one_by_one(p, starts) : find_in_words(p, starts);
}

// The wide searches work in two passes. The first asks only whether any start has the marker's
// second and last bytes, with two compares a group: random bytes almost never do, nor runs of '$'
// (no second byte) or of "$WARD" near misses (no last byte). Only then does the second pass find
// the lowest start that also has the first byte, and test each whole.

// The lowest start at + i that holds the whole marker, for the lanes i whose lowest bit is set in
// candidates, which holds lane_bits bits for each lane; or -1.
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

// For each of 16 starts: whether its second and last bytes are the marker's (the first pass).
__m128i second_and_last16(const unsigned char* p, __m128i dollars, __m128i second) {
  return _mm_and_si128(_mm_cmpeq_epi8(load16(p + 1), second),
                       _mm_cmpeq_epi8(load16(p + kMarkerSize - 1), dollars));
}

// The lowest start of the 16 at p + at whose first, second and last bytes are the marker's, and
// all of it (the second pass); or -1.
int group16(const unsigned char* p, std::size_t at, __m128i dollars, __m128i second) {
  const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(load16(p + at), dollars),
                                     second_and_last16(p + at, dollars, second));
  return first_whole(p, at, static_cast<unsigned>(_mm_movemask_epi8(hits)), 1);
}

JABSET_INLINE int find_sse2(const unsigned char* p, std::size_t starts) {
  constexpr std::size_t kWidth = sizeof(__m128i);
  const std::size_t last_group = starts - kWidth;
  const __m128i dollars = _mm_set1_epi8(static_cast<char>(kDollar));
  const __m128i second = _mm_set1_epi8(static_cast<char>(kSecond));
  __m128i any = second_and_last16(p + last_group, dollars, second);
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    any = _mm_or_si128(any, second_and_last16(p + at, dollars, second));
  }
  if (_mm_movemask_epi8(any) == 0) return -1;
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group16(p, at, dollars, second);
    if (found >= 0) return found;
  }
  return group16(p, last_group, dollars, second);
}

int block_sse2(const unsigned char* p) { return find_sse2(p, kBlockStarts); }
int piece_sse2(const unsigned char* p) { return find_sse2(p, kScanBlockSize); }
int some_sse2(const unsigned char* p, std::size_t starts) {
  return starts < sizeof(__m128i) ? find_one_by_one(p, starts) : find_sse2(p, starts);
}

#endif

#ifdef JABSET_AVX2

#define JABSET_TARGET_AVX2 __attribute__((target("avx2")))

JABSET_TARGET_AVX2 __m256i load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

JABSET_TARGET_AVX2 __m256i second_and_last32(const unsigned char* p, __m256i dollars,
                                             __m256i second) {
  return _mm256_and_si256(_mm256_cmpeq_epi8(load32(p + 1), second),
                          _mm256_cmpeq_epi8(load32(p + kMarkerSize - 1), dollars));
}

JABSET_TARGET_AVX2 int group32(const unsigned char* p, std::size_t at, __m256i dollars,
                               __m256i second) {
  const __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(load32(p + at), dollars),
                                        second_and_last32(p + at, dollars, second));
  return first_whole(p, at, static_cast<unsigned>(_mm256_movemask_epi8(hits)), 1);
}

JABSET_TARGET_AVX2 JABSET_INLINE int find_avx2(const unsigned char* p, std::size_t starts) {
  constexpr std::size_t kWidth = sizeof(__m256i);
  const std::size_t last_group = starts - kWidth;
  const __m256i dollars = _mm256_set1_epi8(static_cast<char>(kDollar));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(kSecond));
  __m256i any = second_and_last32(p + last_group, dollars, second);
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    any = _mm256_or_si256(any, second_and_last32(p + at, dollars, second));
  }
  if (_mm256_movemask_epi8(any) == 0) return -1;
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group32(p, at, dollars, second);
    if (found >= 0) return found;
  }
  return group32(p, last_group, dollars, second);
}

JABSET_TARGET_AVX2 int block_avx2(const unsigned char* p) { return find_avx2(p, kBlockStarts); }
JABSET_TARGET_AVX2 int piece_avx2(const unsigned char* p) { return find_avx2(p, kScanBlockSize); }
JABSET_TARGET_AVX2 int some_avx2(const unsigned char* p, std::size_t starts) {
  return starts < sizeof(__m256i) ? find_one_by_one(p, starts) : find_avx2(p, starts);
}

#endif

#ifdef JABSET_NEON

uint8x16_t second_and_last16(const unsigned char* p, uint8x16_t dollars, uint8x16_t second) {
  return vandq_u8(vceqq_u8(vld1q_u8(p + 1), second),
                  vceqq_u8(vld1q_u8(p + kMarkerSize - 1), dollars));
}

int group16(const unsigned char* p, std::size_t at, uint8x16_t dollars, uint8x16_t second) {
  const uint8x16_t hits =
      vandq_u8(vceqq_u8(vld1q_u8(p + at), dollars), second_and_last16(p + at, dollars, second));
  // NEON has no byte mask: narrowing each 16-bit pair of lanes by 4 bits leaves 4 bits for each
  // lane.
  const std::uint64_t nibbles =
      vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(hits), 4)), 0);
  return first_whole(p, at, nibbles, 4);
}

JABSET_INLINE int find_neon(const unsigned char* p, std::size_t starts) {
  constexpr std::size_t kWidth = sizeof(uint8x16_t);
  const std::size_t last_group = starts - kWidth;
  const uint8x16_t dollars = vdupq_n_u8(kDollar);
  const uint8x16_t second = vdupq_n_u8(kSecond);
  uint8x16_t any = second_and_last16(p + last_group, dollars, second);
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    any = vorrq_u8(any, second_and_last16(p + at, dollars, second));
  }
  if (vmaxvq_u8(any) == 0) return -1;
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group16(p, at, dollars, second);
    if (found >= 0) return found;
  }
  return group16(p, last_group, dollars, second);
}

int block_neon(const unsigned char* p) { return find_neon(p, kBlockStarts); }
int piece_neon(const unsigned char* p) { return find_neon(p, kScanBlockSize); }
int some_neon(const unsigned char* p, std::size_t starts) {
  return starts < sizeof(uint8x16_t) ? find_one_by_one(p, starts) : find_neon(p, starts);
}

#endif

// The search for this processor, chosen once.
Search chosen_search() {
#if defined(JABSET_AVX2)
  if (__builtin_cpu_supports("avx2")) return {block_avx2, piece_avx2, some_avx2};
#endif
#if defined(JABSET_SSE2)
  return {block_sse2, piece_sse2, some_sse2};
#elif defined(JABSET_NEON)
  return {block_neon, piece_neon, some_neon};
#else
  return {block_in_words, piece_in_words, some_in_words};
#endif
}

const Search search = chosen_search();

}  // namespace

bool is_marker(const unsigned char* p) {
  unsigned differ = 0;
  for (std::size_t i = 0; i < kMarkerSize; ++i) differ |= (p[i] ^ kComplement[i]) ^ 0xFFu;
  return differ == 0;
}

long find_first_marker(const unsigned char* blocks, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const int at = search.block(blocks + k * kScanBlockSize);
    if (at >= 0) return static_cast<long>(k * kScanBlockSize) + at;
  }
  return -1;
}

long find_marker_in(const unsigned char* p, std::size_t starts) {
  std::size_t done = 0;
  for (; starts - done >= kScanBlockSize; done += kScanBlockSize) {
    const int at = search.piece(p + done);
    if (at >= 0) return static_cast<long>(done) + at;
  }
  const int at = search.some(p + done, starts - done);
  return at < 0 ? -1 : static_cast<long>(done) + at;
}
