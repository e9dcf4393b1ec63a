#include "inoculation/block_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The plain definition: the lowest start whose six bytes are the marker.
int lowest_start(const unsigned char* block) {
  for (std::size_t j = 0; j + kMarkerSize <= kScanBlockSize; ++j) {
    if (std::memcmp(block + j, kMarker, kMarkerSize) == 0) return static_cast<int>(j);
  }
  return -1;
}

// The search of one scan block's starts.
long in_block(const unsigned char (&block)[kScanBlockSize]) {
  SearchPace pace = kFreshPace;
  return find_marker_in(block, kLastMarkerStart + 1, &pace);
}

void put(unsigned char* block, std::size_t j, const char* text) {
  std::memcpy(block + j, text, std::strlen(text));
}

TEST(BlockSearch, PlacesAndNearMisses) {
  struct Case {
    std::size_t at;
    const char* text;
    int want;
  };
  const Case cases[] = {
      {0, "$WARD$", 0},         {506, "$WARD$", 506},  {507, "$WARD", -1},
      {511, "$", -1},           {100, "$WARD#", -1},   {100, "#WARD$", -1},
      {100, "$ward$", -1},      {100, "$$WARD$", 101}, {100, "$WARD$WARD$", 100},
      {100, "$WAR$WARD$", 104}, {250, "$WAR\0D$", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char block[kScanBlockSize] = {};
    put(block, c.at, c.text);
    EXPECT_EQ(in_block(block), c.want);
  }
}

TEST(BlockSearch, AgreesWithThePlainDefinition) {
  std::mt19937 random(12345);
  const unsigned char alphabet[] = {'$', 'W', 'A', 'R', 'D', 0, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    unsigned char block[kScanBlockSize];
    // Mostly marker letters, so that near misses and hits at every offset come up.
    for (unsigned char& b : block) b = alphabet[random() % sizeof alphabet];
    if (round % 3 == 0) put(block, random() % (kScanBlockSize - kMarkerSize + 1), "$WARD$");
    const int want = lowest_start(block);
    ASSERT_EQ(in_block(block), want) << "round " << round;
  }
}

// Every start, over backgrounds that look like the marker in part, with a second marker later.
TEST(BlockSearch, EveryOffsetOverEveryBackground) {
  const char* const backgrounds[] = {"", "$", "$WARD#", "#WARD$", "$WAR", "$$WAR", "D$", "WWWW$"};
  for (const char* background : backgrounds) {
    SCOPED_TRACE(background);
    unsigned char fill[kScanBlockSize] = {};
    const std::size_t period = std::strlen(background);
    for (std::size_t i = 0; period > 0 && i < kScanBlockSize; ++i) {
      fill[i] = static_cast<unsigned char>(background[i % period]);
    }
    for (std::size_t j = 0; j < kScanBlockSize; ++j) {
      unsigned char block[kScanBlockSize];
      std::memcpy(block, fill, sizeof block);
      std::memcpy(block + j, kMarker, std::min(kMarkerSize, kScanBlockSize - j));
      if (j + 20 + kMarkerSize <= kScanBlockSize) put(block, j + 20, "$WARD$");
      ASSERT_EQ(in_block(block), lowest_start(block)) << "marker at " << j;
    }
  }
}

TEST(BlockSearch, FilledBlocks) {
  unsigned char block[kScanBlockSize];
  std::memset(block, '$', sizeof block);
  EXPECT_EQ(in_block(block), -1);
  std::memset(block, 0, sizeof block);
  EXPECT_EQ(in_block(block), -1);
  for (std::size_t j = 0; j + 6 <= sizeof block; j += 6) put(block, j, "$WARD#");
  EXPECT_EQ(in_block(block), -1);
}

// The search over a range of any length, as the scan makes it over each read: against the plain
// definition, with starts from none to several pieces of 512, at any alignment, and with the
// marker where one piece ends and the next begins.
TEST(RangeSearch, AgreesWithThePlainDefinition) {
  std::mt19937 random(4321);
  const unsigned char alphabet[] = {'$', 'W', 'A', 'R', 'D', 0, 0xFF};
  std::vector<unsigned char> bytes(3 * kScanBlockSize + 64);
  // The search reads the marker's length, less one byte, past the last start; the start of the
  // bytes moves by up to 31.
  const std::size_t most = bytes.size() - (kMarkerSize - 1) - 31;
  // One pace over every round, as a scan carries it from read to read.
  SearchPace pace = kFreshPace;
  for (std::size_t round = 0; round < 6000; ++round) {
    const std::size_t starts = round < most ? round : random() % (most + 1);
    const std::size_t shift = random() % 32;
    for (unsigned char& b : bytes) b = alphabet[random() % sizeof alphabet];
    // Mostly rare marker letters, sometimes a marker near a piece's end.
    if (round % 2 == 0) {
      for (unsigned char& b : bytes) b = b == '$' ? 'x' : b;
    }
    if (round % 3 == 0 && starts > 0) {
      const std::size_t at =
          round % 6 == 0 ? random() % starts : std::min(starts - 1, kScanBlockSize - random() % 8);
      std::memcpy(bytes.data() + shift + at, kMarker, kMarkerSize);
    }
    long want = -1;
    for (std::size_t j = 0; j < starts && want < 0; ++j) {
      if (std::memcmp(bytes.data() + shift + j, kMarker, kMarkerSize) == 0) {
        want = static_cast<long>(j);
      }
    }
    ASSERT_EQ(find_marker_in(bytes.data() + shift, starts, &pace), want)
        << "round " << round << ", " << starts << " starts";
  }
}

}  // namespace
