#include "inoculation/block_search.h"

// x86 compilers search with wide compares: SSE2 everywhere on x86-64, AVX2 where the processor
// has it (chosen at run time). Elsewhere, and with JABSET_NO_SIMD, the search is byte by byte.
#if !defined(JABSET_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <immintrin.h>
#define JABSET_SSE2 1
#if !defined(JABSET_NO_AVX2) && defined(__GNUC__)
#define JABSET_AVX2 1
#endif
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
const volatile unsigned char kComplement[kMarkerSize] = {
    static_cast<unsigned char>(~kMarker[0]), static_cast<unsigned char>(~kMarker[1]),
    static_cast<unsigned char>(~kMarker[2]), static_cast<unsigned char>(~kMarker[3]),
    static_cast<unsigned char>(~kMarker[4]), static_cast<unsigned char>(~kMarker[5])};
static_assert(sizeof kComplement == sizeof kMarker, "every marker byte has its complement");

#ifdef JABSET_SSE2

constexpr unsigned char kSecond = kMarker[1];

// The lowest start at + i, for a bit i set in candidates, that holds the whole marker, or -1.
int first_whole(const unsigned char* p, std::size_t at, unsigned candidates) {
  for (std::size_t i = 0; candidates != 0; ++i, candidates >>= 1) {
    if ((candidates & 1) != 0 && is_marker(p + at + i)) return static_cast<int>(at + i);
  }
  return -1;
}

// Both SIMD searches work in two passes over groups of starts, one vector wide; the last group is
// moved back to end on kLastStart, so that no load reaches past the block (the starts it shares
// with the group before are tested twice, harmlessly). The first pass asks only whether any start
// has the marker's first and last bytes, which random bytes almost never do. Only then does the
// second pass find the lowest start, testing the second byte too, so that blocks of '$' or of
// "$WARD" near misses yield no candidates, and each candidate whole.

__m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__m128i ends16(const unsigned char* p, __m128i dollars) {
  return _mm_and_si128(_mm_cmpeq_epi8(load16(p), dollars),
                       _mm_cmpeq_epi8(load16(p + kMarkerSize - 1), dollars));
}

int find_sse2(const unsigned char* p) {
  constexpr std::size_t kWidth = sizeof(__m128i);
  constexpr std::size_t kLastGroup = kLastStart + 1 - kWidth;
  const __m128i dollars = _mm_set1_epi8(static_cast<char>(kEnd));
  __m128i any = ends16(p + kLastGroup, dollars);
  for (std::size_t at = 0; at < kLastGroup; at += kWidth) {
    any = _mm_or_si128(any, ends16(p + at, dollars));
  }
  if (_mm_movemask_epi8(any) == 0) return -1;

  const __m128i second = _mm_set1_epi8(static_cast<char>(kSecond));
  for (std::size_t at = 0;; at += kWidth) {
    if (at > kLastGroup) at = kLastGroup;
    const __m128i hits =
        _mm_and_si128(ends16(p + at, dollars), _mm_cmpeq_epi8(load16(p + at + 1), second));
    const int found = first_whole(p, at, static_cast<unsigned>(_mm_movemask_epi8(hits)));
    if (found >= 0 || at == kLastGroup) return found;
  }
}

#endif

#ifdef JABSET_AVX2

#define JABSET_TARGET_AVX2 __attribute__((target("avx2")))

JABSET_TARGET_AVX2 __m256i load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

JABSET_TARGET_AVX2 __m256i ends32(const unsigned char* p, __m256i dollars) {
  return _mm256_and_si256(_mm256_cmpeq_epi8(load32(p), dollars),
                          _mm256_cmpeq_epi8(load32(p + kMarkerSize - 1), dollars));
}

JABSET_TARGET_AVX2 int find_avx2(const unsigned char* p) {
  constexpr std::size_t kWidth = sizeof(__m256i);
  constexpr std::size_t kLastGroup = kLastStart + 1 - kWidth;
  const __m256i dollars = _mm256_set1_epi8(static_cast<char>(kEnd));
  __m256i any = ends32(p + kLastGroup, dollars);
  for (std::size_t at = 0; at < kLastGroup; at += kWidth) {
    any = _mm256_or_si256(any, ends32(p + at, dollars));
  }
  if (_mm256_movemask_epi8(any) == 0) return -1;

  const __m256i second = _mm256_set1_epi8(static_cast<char>(kSecond));
  for (std::size_t at = 0;; at += kWidth) {
    if (at > kLastGroup) at = kLastGroup;
    const __m256i hits =
        _mm256_and_si256(ends32(p + at, dollars), _mm256_cmpeq_epi8(load32(p + at + 1), second));
    const int found = first_whole(p, at, static_cast<unsigned>(_mm256_movemask_epi8(hits)));
    if (found >= 0 || at == kLastGroup) return found;
  }
}

#endif

}  // namespace

bool is_marker(const unsigned char* p) {
  unsigned differ = 0;
  for (std::size_t i = 0; i < kMarkerSize; ++i) differ |= (p[i] ^ kComplement[i]) ^ 0xFFu;
  return differ == 0;
}

int find_marker(const unsigned char (&block)[kScanBlockSize]) {
#if defined(JABSET_AVX2)
  // On a processor with AVX2 the SSE2 search is never reached here; the build without AVX2
  // (JABSET_NO_AVX2) tests it.
  if (__builtin_cpu_supports("avx2")) return find_avx2(block);
#endif
#if defined(JABSET_SSE2)
  return find_sse2(block);
#else
  for (std::size_t j = 0; j <= kLastStart; ++j) {
    if (block[j] == kEnd && block[j + kMarkerSize - 1] == kEnd && is_marker(block + j)) {
      return static_cast<int>(j);
    }
  }
  return -1;
#endif
}

long find_first_marker(const unsigned char* blocks, std::size_t count) {
  using Block = const unsigned char[kScanBlockSize];
  for (std::size_t k = 0; k < count; ++k) {
    const int at = find_marker(*reinterpret_cast<Block*>(blocks + k * kScanBlockSize));
    if (at >= 0) return static_cast<long>(k * kScanBlockSize) + at;
  }
  return -1;
}
