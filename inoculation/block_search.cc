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
constexpr unsigned kShortestRun = 1;
constexpr unsigned kLongestRun = 1024;

struct FirstPass {
  unsigned strict_left;  // the pieces left for the strict form
  unsigned run;          // how many it takes the next time the quick form is let down
};
FirstPass first_pass = {0, kShortestRun};

// Whether this piece takes the strict form of the first pass.
[[maybe_unused]] bool strict_piece() {
  if (first_pass.strict_left == 0) return false;
  --first_pass.strict_left;
  return true;
}

// After a piece that the first pass let through no start of.
[[maybe_unused]] int passed(bool strict) {
  if (!strict) first_pass.run = kShortestRun;
  return -1;
}

// After the second pass over a piece that the first pass let through.
[[maybe_unused]] int after_second_pass(int found, bool strict) {
  if (found < 0 && !strict) {
    first_pass.strict_left = first_pass.run;
    first_pass.run = first_pass.run < kLongestRun ? 2 * first_pass.run : kLongestRun;
  }
  return found;
}

// Without SIMD: eight starts at a time in 64-bit words (as the wide searches below do), the bytes
// at +4 and +5 (and in the strict form +0) compared with the marker's there; a zero byte in all
// of them marks a candidate, and (z - ones) & ~z & highs is not zero exactly when z has a zero
// byte, whatever the byte order. The candidates of a group are then tested one by one; *let is
// set when there were any.
template <bool kStrict>
int group_in_words(const unsigned char* p, std::size_t at, bool* let) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = kOnes << 7;
  std::uint64_t first = 0;
  std::uint64_t before_last = 0;
  std::uint64_t last = 0;
  std::memcpy(&before_last, p + at + kBeforeLastAt, sizeof before_last);
  std::memcpy(&last, p + at + kMarkerSize - 1, sizeof last);
  std::uint64_t z = (before_last ^ kOnes * kBeforeLast) | (last ^ kOnes * kDollar);
  if (kStrict) {
    std::memcpy(&first, p + at, sizeof first);
    z |= first ^ kOnes * kDollar;
  }
  if (((z - kOnes) & ~z & kHighs) == 0) return -1;
  *let = true;
  const int found = find_one_by_one(p + at, sizeof(std::uint64_t));
  return found < 0 ? -1 : static_cast<int>(at) + found;
}

template <bool kStrict>
JABSET_INLINE int find_in_words_as(const unsigned char* p, std::size_t starts) {
  const std::size_t last_group = starts - sizeof(std::uint64_t);
  bool let = false;
  for (std::size_t at = 0; at < last_group; at += sizeof(std::uint64_t)) {
    const int found = group_in_words<kStrict>(p, at, &let);
    if (found >= 0) return found;
  }
  const int found = group_in_words<kStrict>(p, last_group, &let);
  return let ? after_second_pass(found, kStrict) : passed(kStrict);
}

[[maybe_unused]] JABSET_INLINE int find_in_words(const unsigned char* p, std::size_t starts) {
  return strict_piece() ? find_in_words_as<true>(p, starts) : find_in_words_as<false>(p, starts);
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

JABSET_INLINE int find_sse2(const unsigned char* p, std::size_t starts) {
  constexpr std::size_t kWidth = sizeof(__m128i);
  const std::size_t last_group = starts - kWidth;
  const Bytes16 b = bytes16();
  const bool strict = strict_piece();
  if (strict ? !any16<true>(p, last_group, b) : !any16<false>(p, last_group, b)) {
    return passed(strict);
  }
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group16(p, at);
    if (found >= 0) return found;
  }
  return after_second_pass(group16(p, last_group), strict);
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

JABSET_TARGET_AVX2 JABSET_INLINE int find_avx2(const unsigned char* p, std::size_t starts) {
  constexpr std::size_t kWidth = sizeof(__m256i);
  const std::size_t last_group = starts - kWidth;
  const Bytes32 b = bytes32();
  const bool strict = strict_piece();
  if (strict ? !any32<true>(p, last_group, b) : !any32<false>(p, last_group, b)) {
    return passed(strict);
  }
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group32(p, at);
    if (found >= 0) return found;
  }
  return after_second_pass(group32(p, last_group), strict);
}

JABSET_TARGET_AVX2 int block_avx2(const unsigned char* p) { return find_avx2(p, kBlockStarts); }
JABSET_TARGET_AVX2 int piece_avx2(const unsigned char* p) { return find_avx2(p, kScanBlockSize); }
JABSET_TARGET_AVX2 int some_avx2(const unsigned char* p, std::size_t starts) {
  return starts < sizeof(__m256i) ? find_one_by_one(p, starts) : find_avx2(p, starts);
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

JABSET_INLINE int find_neon(const unsigned char* p, std::size_t starts) {
  constexpr std::size_t kWidth = sizeof(uint8x16_t);
  const std::size_t last_group = starts - kWidth;
  const Bytes16 b = bytes16();
  const bool strict = strict_piece();
  if (strict ? !any16<true>(p, last_group, b) : !any16<false>(p, last_group, b)) {
    return passed(strict);
  }
  for (std::size_t at = 0; at < last_group; at += kWidth) {
    const int found = group16(p, at);
    if (found >= 0) return found;
  }
  return after_second_pass(group16(p, last_group), strict);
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
