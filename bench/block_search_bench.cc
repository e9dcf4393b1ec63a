// The search alone, in bytes per second, over 128 KiB without a marker, as the scan searches a
// read: random bytes, all '$', near misses ("$WARD" followed by anything but '$', repeated), and
// the near misses that each of the first pass's forms lets through when only one is used:
// "$WAR$", "WARD$!", "$W".
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "inoculation/block_search.h"

namespace {

constexpr int kBlocks = 256;  // 128 KiB of blocks: in the cache, as a stream's buffer is

using Block = unsigned char[kScanBlockSize];

// The first marker among the blocks' starts, the last kMarkerSize - 1 bytes too few to start one.
long find(Block* blocks) {
  SearchPace pace = kFreshPace;
  return find_marker_in(blocks[0], sizeof(Block) * kBlocks - (kMarkerSize - 1), &pace);
}

void fill_random(Block* blocks) {
  std::mt19937 random(7);
  for (int b = 0; b < kBlocks; ++b) {
    for (unsigned char& c : blocks[b]) c = static_cast<unsigned char>(random());
  }
  for (long at; (at = find(blocks)) >= 0;) blocks[0][at] = 0;
}

void fill_dollars(Block* blocks) { std::memset(blocks, '$', sizeof(Block) * kBlocks); }

void fill_near_misses(Block* blocks) {
  unsigned char* p = blocks[0];
  for (std::size_t i = 0; i < sizeof(Block) * kBlocks; ++i) {
    p[i] = i % 6 < 5 ? kMarker[i % 6] : static_cast<unsigned char>('a' + (i / 6) % 26);
  }
}

// The marker's bytes at the given indexes, then extra if not 0, repeated over the blocks.
template <int kFirst, int kCount, char kExtra>
void fill_repeated(Block* blocks) {
  unsigned char unit[kMarkerSize + 1];
  std::size_t n = 0;
  for (int i = kFirst; i < kFirst + kCount; ++i) unit[n++] = kMarker[i];
  if (kExtra != 0) unit[n++] = static_cast<unsigned char>(kExtra);
  unsigned char* p = blocks[0];
  for (std::size_t i = 0; i < sizeof(Block) * kBlocks; ++i) p[i] = unit[i % n];
}

void search(benchmark::State& state, void (*fill)(Block*)) {
  static Block blocks[kBlocks];
  fill(blocks);
  if (find(blocks) >= 0) state.SkipWithError("the blocks hold a marker");
  for (auto _ : state) benchmark::DoNotOptimize(find(blocks));
  state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(kScanBlockSize));
}

BENCHMARK_CAPTURE(search, random, fill_random);
BENCHMARK_CAPTURE(search, dollars, fill_dollars);
BENCHMARK_CAPTURE(search, near_misses, fill_near_misses);
BENCHMARK_CAPTURE(search, war_dollar, (fill_repeated<0, 4, '$'>));        // $WAR$
BENCHMARK_CAPTURE(search, ward_dollar_bang, (fill_repeated<1, 5, '!'>));  // WARD$!
BENCHMARK_CAPTURE(search, dollar_w, (fill_repeated<0, 2, 0>));            // $W

}  // namespace

BENCHMARK_MAIN();
