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

// A range is searched kScanBlockSize starts at a time (a multiple of the vectors' width, so that
// the loads keep the alignment they start with), and a first pass that finds a candidate sends
// the second pass over those starts only, never back over the range.

// The wide searches test a start's first and last bytes against one vector of '$'.
static_assert(kMarker[0] == kMarker[kMarkerSize - 1], "the marker begins and ends alike");

// The byte the first pass tests besides the last: the one before it.
constexpr std::size_t kBeforeLastAt = kSearchLoadsAt;

// The command's own program file must hold no marker that a scan could see, or inoculating a copy
// of the command would overwrite its constants. So the marker is never stored in one piece: the
// search tests its first and last bytes one at a time, and the whole marker against its bytes'
// complements, read at run time (volatile), so that no compiler folds them back into the marker.
constexpr unsigned char kDollar = kMarker[0];
[[maybe_unused]] constexpr unsigned char kSecond = kMarker[1];  // the wide searches' second pass
constexpr unsigned char kBeforeLast = kMarker[kBeforeLastAt];
const volatile unsigned char kComplement[kMarkerSize] = {
    static_cast<unsigned char>(~kMarker[0]), static_cast<unsigned char>(~kMarker[1]),
    static_cast<unsigned char>(~kMarker[2]), static_cast<unsigned char>(~kMarker[3]),
    static_cast<unsigned char>(~kMarker[4]), static_cast<unsigned char>(~kMarker[5])};
static_assert(sizeof kComplement == sizeof kMarker, "every marker byte has its complement");

// The lowest of starts (at most kScanBlockSize) at which the whole marker stands, or -1. Each
// reads p[0] to p[starts + kMarkerSize - 2] and nothing beyond.
struct Search {
  // count pieces of kScanBlockSize starts each, one after the other: the lowest start of them all
  long (*pieces)(const unsigned char* p, std::size_t count, SearchPace* pace);
  int (*some)(const unsigned char* p, std::size_t starts, SearchPace* pace);
};

// A range is searched piece by piece, the search of kScanBlockSize starts made inline in the
// loop, so that no piece costs a call. (The AVX2 search has its own loop, which the compiler
// makes for AVX2.)
template <int (*kFind)(const unsigned char*, std::size_t, SearchPace*)>
long pieces_with(const unsigned char* p, std::size_t count, SearchPace* pace) {
  for (std::size_t k = 0; k < count; ++k) {
    const int at = kFind(p + k * kScanBlockSize, kScanBlockSize, pace);
    if (at >= 0) return static_cast<long>(k * kScanBlockSize) + at;
  }
  return -1;
}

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

// The searches work in two passes. The first asks only whether any start may hold the marker;
// only then does the second find the lowest start whose first, second, fifth and last
// bytes are the marker's, and test each whole. The first pass comes in two forms. Its quick one
// tests the fifth and last bytes, two compares a group (of a vector's width, or a word's): random
// bytes almost never have them, nor do runs of '$', "$WAR$", "$WARD!" or "$W". Its strict one tests
// the first byte too, which "WARD$!" (seen from its '!') lacks, and every near miss of the marker
// repeated lacks one of the three. A piece that the quick form lets through without a marker makes
// the strict form search the piece after it, then twice as many each time the quick form is let
// down again right after, until it passes a piece: random bytes seldom let it down, and only once
// in a while, but near misses come in runs, a file of them.
constexpr unsigned kShortestRun = kFreshPace.run;
constexpr unsigned kLongestRun = 1024;

// Whether this piece takes the strict form of the first pass.
[[maybe_unused]] bool strict_piece(SearchPace* pace) {
  if (pace->strict_left == 0) return false;
  --pace->strict_left;
  return true;
}

// After a piece that the first pass let through no start of.
[[maybe_unused]] int passed(SearchPace* pace, bool strict) {
  if (!strict) pace->run = kShortestRun;
  return -1;
}

// After the second pass over a piece that the first pass let through.
[[maybe_unused]] int after_second_pass(SearchPace* pace, int found, bool strict) {
  if (found < 0 && !strict) {
    pace->strict_left = pace->run;
    pace->run = pace->run < kLongestRun ? 2 * pace->run : kLongestRun;
  }
  return found;
}

// Without SIMD: as many starts at a time as a machine word has bytes (as the wide searches below
// do with vectors), the bytes at +4 and +5 (and in the strict form +0) compared with the marker's
// there; a zero byte in all of them marks a candidate, and (z - ones) & ~z & highs is not zero
// exactly when z has a zero byte, whatever the byte order. The candidates of a group are then
// tested one by one; *let is set when there were any. The form is chosen at run time: this search
// serves processors without vectors, DOS among them, where its code's size counts.
using Word = std::size_t;

int group_in_words(const unsigned char* p, std::size_t at, bool strict, bool* let) {
  constexpr Word kOnes = ~Word{0} / 0xFF;
  constexpr Word kHighs = kOnes << 7;
  Word first = 0;
  Word before_last = 0;
  Word last = 0;
  std::memcpy(&before_last, p + at + kBeforeLastAt, sizeof before_last);
  std::memcpy(&last, p + at + kMarkerSize - 1, sizeof last);
  Word z = (before_last ^ kOnes * kBeforeLast) | (last ^ kOnes * kDollar);
  if (strict) {
    std::memcpy(&first, p + at, sizeof first);
    z |= first ^ kOnes * kDollar;
  }
  if (((z - kOnes) & ~z & kHighs) == 0) return -1;
  *let = true;
  const int found = find_one_by_one(p + at, sizeof(Word));
  return found < 0 ? -1 : static_cast<int>(at) + found;
}

[[maybe_unused]] int find_in_words(const unsigned char* p, std::size_t starts, SearchPace* pace) {
  if (starts < sizeof(Word)) return find_one_by_one(p, starts);
  const std::size_t last_group = starts - sizeof(Word);
  const bool strict = strict_piece(pace);
  bool let = false;
  for (std::size_t at = 0; at < last_group; at += sizeof(Word)) {
    const int found = group_in_words(p, at, strict, &let);
    if (found >= 0) return found;
  }
  const int found = group_in_words(p, last_group, strict, &let);
  return let ? after_second_pass(pace, found, strict) : passed(pace, strict);
}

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

// The marker's bytes that the passes compare, one in each lane.
struct Bytes16 {
  __m128i dollars, second, before_last;
};

// Made where each pass needs them, from constants: a second pass that is seldom called then
// costs the first nothing.
JABSET_INLINE Bytes16 bytes16() {
  return {_mm_set1_epi8(static_cast<char>(kDollar)), _mm_set1_epi8(static_cast<char>(kSecond)),
          _mm_set1_epi8(static_cast<char>(kBeforeLast))};
}

// For each of 16 starts: whether its fifth and last bytes are the marker's, and in the strict
// form its first (the first pass).
template <bool kStrict>
__m128i candidates16(const unsigned char* p, const Bytes16& b) {
  const __m128i quick = _mm_and_si128(_mm_cmpeq_epi8(load16(p + kBeforeLastAt), b.before_last),
                                      _mm_cmpeq_epi8(load16(p + kMarkerSize - 1), b.dollars));
  return kStrict ? _mm_and_si128(_mm_cmpeq_epi8(load16(p), b.dollars), quick) : quick;
}

// Whether any of the starts up to last_group + 16 at p passes the first pass.
template <bool kStrict>
JABSET_INLINE bool any16(const unsigned char* p, std::size_t last_group, const Bytes16& b) {
  __m128i any = candidates16<kStrict>(p + last_group, b);
  for (std::size_t at = 0; at < last_group; at += sizeof(__m128i)) {
    any = _mm_or_si128(any, candidates16<kStrict>(p + at, b));
  }
  return _mm_movemask_epi8(any) != 0;
}

// The lowest start of the 16 at p + at whose first, second, fifth and last bytes are the
// marker's, and all of it (the second pass); or -1.
int group16(const unsigned char* p, std::size_t at) {
  const Bytes16 b = bytes16();
  const __m128i hits =
      _mm_and_si128(_mm_cmpeq_epi8(load16(p + at + 1), b.second), candidates16<true>(p + at, b));
  return first_whole(p, at, static_cast<unsigned>(_mm_movemask_epi8(hits)), 1);
}

JABSET_INLINE int find_sse2(const unsigned char* p, std::size_t starts, SearchPace* pace) {
  constexpr std::size_t kWidth = sizeof(__m128i);
  const std::size_t last_group = starts - kWidth;
  const Bytes16 b = bytes16();
  const bool strict = strict_piece(pace);
  if (strict ? !any16<true>(p, last_group, b) : !any16<false>(p, last_group, b)) {
    return passed(pace, strict);
  }
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group16(p, at);
    if (found >= 0) return found;
  }
  return after_second_pass(pace, group16(p, last_group), strict);
}

int some_sse2(const unsigned char* p, std::size_t starts, SearchPace* pace) {
  return starts < sizeof(__m128i) ? find_one_by_one(p, starts) : find_sse2(p, starts, pace);
}

#endif

#ifdef JABSET_AVX2

#define JABSET_TARGET_AVX2 __attribute__((target("avx2")))

JABSET_TARGET_AVX2 __m256i load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

struct Bytes32 {
  __m256i dollars, second, before_last;
};

JABSET_TARGET_AVX2 JABSET_INLINE Bytes32 bytes32() {
  return {_mm256_set1_epi8(static_cast<char>(kDollar)),
          _mm256_set1_epi8(static_cast<char>(kSecond)),
          _mm256_set1_epi8(static_cast<char>(kBeforeLast))};
}

template <bool kStrict>
JABSET_TARGET_AVX2 __m256i candidates32(const unsigned char* p, const Bytes32& b) {
  const __m256i quick =
      _mm256_and_si256(_mm256_cmpeq_epi8(load32(p + kBeforeLastAt), b.before_last),
                       _mm256_cmpeq_epi8(load32(p + kMarkerSize - 1), b.dollars));
  return kStrict ? _mm256_and_si256(_mm256_cmpeq_epi8(load32(p), b.dollars), quick) : quick;
}

template <bool kStrict>
JABSET_TARGET_AVX2 JABSET_INLINE bool any32(const unsigned char* p, std::size_t last_group,
                                            const Bytes32& b) {
  __m256i any = candidates32<kStrict>(p + last_group, b);
  for (std::size_t at = 0; at < last_group; at += sizeof(__m256i)) {
    any = _mm256_or_si256(any, candidates32<kStrict>(p + at, b));
  }
  return _mm256_movemask_epi8(any) != 0;
}

JABSET_TARGET_AVX2 int group32(const unsigned char* p, std::size_t at) {
  const Bytes32 b = bytes32();
  const __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(load32(p + at + 1), b.second),
                                        candidates32<true>(p + at, b));
  return first_whole(p, at, static_cast<unsigned>(_mm256_movemask_epi8(hits)), 1);
}

JABSET_TARGET_AVX2 JABSET_INLINE int find_avx2(const unsigned char* p, std::size_t starts,
                                               SearchPace* pace) {
  constexpr std::size_t kWidth = sizeof(__m256i);
  const std::size_t last_group = starts - kWidth;
  const Bytes32 b = bytes32();
  const bool strict = strict_piece(pace);
  if (strict ? !any32<true>(p, last_group, b) : !any32<false>(p, last_group, b)) {
    return passed(pace, strict);
  }
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group32(p, at);
    if (found >= 0) return found;
  }
  return after_second_pass(pace, group32(p, last_group), strict);
}

JABSET_TARGET_AVX2 long pieces_avx2(const unsigned char* p, std::size_t count, SearchPace* pace) {
  for (std::size_t k = 0; k < count; ++k) {
    const int at = find_avx2(p + k * kScanBlockSize, kScanBlockSize, pace);
    if (at >= 0) return static_cast<long>(k * kScanBlockSize) + at;
  }
  return -1;
}
JABSET_TARGET_AVX2 int some_avx2(const unsigned char* p, std::size_t starts, SearchPace* pace) {
  return starts < sizeof(__m256i) ? find_one_by_one(p, starts) : find_avx2(p, starts, pace);
}

#endif

#ifdef JABSET_NEON

struct Bytes16 {
  uint8x16_t dollars, second, before_last;
};

JABSET_INLINE Bytes16 bytes16() {
  return {vdupq_n_u8(kDollar), vdupq_n_u8(kSecond), vdupq_n_u8(kBeforeLast)};
}

template <bool kStrict>
uint8x16_t candidates16(const unsigned char* p, const Bytes16& b) {
  const uint8x16_t quick = vandq_u8(vceqq_u8(vld1q_u8(p + kBeforeLastAt), b.before_last),
                                    vceqq_u8(vld1q_u8(p + kMarkerSize - 1), b.dollars));
  return kStrict ? vandq_u8(vceqq_u8(vld1q_u8(p), b.dollars), quick) : quick;
}

template <bool kStrict>
JABSET_INLINE bool any16(const unsigned char* p, std::size_t last_group, const Bytes16& b) {
  uint8x16_t any = candidates16<kStrict>(p + last_group, b);
  for (std::size_t at = 0; at < last_group; at += sizeof(uint8x16_t)) {
    any = vorrq_u8(any, candidates16<kStrict>(p + at, b));
  }
  return vmaxvq_u8(any) != 0;
}

int group16(const unsigned char* p, std::size_t at) {
  const Bytes16 b = bytes16();
  const uint8x16_t hits =
      vandq_u8(vceqq_u8(vld1q_u8(p + at + 1), b.second), candidates16<true>(p + at, b));
  // NEON has no byte mask: narrowing each 16-bit pair of lanes by 4 bits leaves 4 bits for each
  // lane.
  const std::uint64_t nibbles =
      vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(hits), 4)), 0);
  return first_whole(p, at, nibbles, 4);
}

JABSET_INLINE int find_neon(const unsigned char* p, std::size_t starts, SearchPace* pace) {
  constexpr std::size_t kWidth = sizeof(uint8x16_t);
  const std::size_t last_group = starts - kWidth;
  const Bytes16 b = bytes16();
  const bool strict = strict_piece(pace);
  if (strict ? !any16<true>(p, last_group, b) : !any16<false>(p, last_group, b)) {
    return passed(pace, strict);
  }
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group16(p, at);
    if (found >= 0) return found;
  }
  return after_second_pass(pace, group16(p, last_group), strict);
}

int some_neon(const unsigned char* p, std::size_t starts, SearchPace* pace) {
  return starts < sizeof(uint8x16_t) ? find_one_by_one(p, starts) : find_neon(p, starts, pace);
}

#endif

// The search for this processor: chosen at start where the processor's features decide, and
// where they cannot, known when compiled (and so called without a pointer).
#if defined(JABSET_AVX2)
const Search search = __builtin_cpu_supports("avx2") ? Search{pieces_avx2, some_avx2}
                                                     : Search{pieces_with<find_sse2>, some_sse2};
#elif defined(JABSET_SSE2)
constexpr Search search = {pieces_with<find_sse2>, some_sse2};
#elif defined(JABSET_NEON)
constexpr Search search = {pieces_with<find_neon>, some_neon};
#else
constexpr Search search = {pieces_with<find_in_words>, find_in_words};
#endif

}  // namespace

bool is_marker(const unsigned char* p) {
  unsigned differ = 0;
  for (std::size_t i = 0; i < kMarkerSize; ++i) differ |= (p[i] ^ kComplement[i]) ^ 0xFFu;
  return differ == 0;
}

long find_marker_in(const unsigned char* p, std::size_t starts, SearchPace* pace) {
  const std::size_t count = starts / kScanBlockSize;
  const long found = search.pieces(p, count, pace);
  if (found >= 0 || starts == count * kScanBlockSize) return found;
  const std::size_t done = count * kScanBlockSize;
  const int at = search.some(p + done, starts - done, pace);
  return at < 0 ? -1 : static_cast<long>(done) + at;
}
