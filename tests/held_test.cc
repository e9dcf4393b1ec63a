#include "app/jabcheck/held.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

void each_start(void* context) { static_cast<std::vector<std::string>*>(context)->emplace_back(); }
void each_piece(const char* text, std::size_t n, void* context) {
  static_cast<std::vector<std::string>*>(context)->back().append(text, n);
}

std::vector<std::string> held_texts(const HeldReports& h) {
  std::vector<std::string> texts;
  held_each(h, each_start, each_piece, &texts);
  return texts;
}

// A report of the rank, its text added in pieces of at most piece bytes.
void add(HeldReports* h, int rank, const std::string& text, std::size_t piece) {
  held_begin(h, rank);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    held_add(h, text.data() + at, std::min(piece, text.size() - at));
  }
  held_end(h);
}

// Reports of random ranks and lengths (some over a chunk), bound by their count or their bytes:
// the store gives back whole reports, rank by rank and each rank's in the order they came; what
// it left out is what matters least (a report comes back only if every report of a better rank,
// and every earlier one of its own, that fits in with it, came back too), and the counts of what
// it left out add up.
TEST(HeldReports, TheWorstKeptInTheirOrder) {
  std::mt19937 random(7);
  struct Bound {
    int most;
    std::uint64_t bytes;
    std::uint64_t per_report;
    std::uint64_t per_line;
  };
  for (const Bound bound : {Bound{50, 1 << 30, 0, 0}, Bound{1000, 40000, 8, 0},
                            Bound{20, 30000, 0, 0}, Bound{1000, 9000, 3, 1}}) {
    SCOPED_TRACE(bound.most);
    HeldReports h;
    ASSERT_TRUE(make_held(&h, bound.most, bound.bytes, bound.per_report, bound.per_line));
    std::vector<std::pair<int, std::string>> given;
    for (int i = 0; i < 400; ++i) {
      const int rank = static_cast<int>(random() % kHeldRanks);
      const std::size_t length = random() % 8 == 0 ? random() % 9000 : random() % 300;
      std::string text = std::to_string(i) + ":";
      text.resize(std::max(text.size(), length), static_cast<char>('a' + rank));
      for (std::size_t at = 40; at < text.size(); at += 41) text[at] = '\n';
      given.emplace_back(rank, text);
      add(&h, rank, text, 1 + random() % 5000);
    }
    std::vector<std::string> expected_order;
    for (int rank = 0; rank < kHeldRanks; ++rank) {
      for (const auto& [r, text] : given) {
        if (r == rank) expected_order.push_back(text);
      }
    }
    // What a report takes of the bound: its bytes, what goes between two, its line ends' more.
    const auto cost = [&](const std::string& t) {
      return t.size() + bound.per_report +
             bound.per_line * static_cast<std::uint64_t>(std::count(t.begin(), t.end(), '\n'));
    };
    const std::vector<std::string> kept = held_texts(h);
    std::uint64_t bytes = 0;
    for (const std::string& t : kept) bytes += cost(t);
    EXPECT_LE(bytes, bound.bytes);
    EXPECT_LE(kept.size(), static_cast<std::size_t>(bound.most));
    // In the expected order, whole, and none kept after a report left out that would have fit.
    std::size_t k = 0;
    std::uint64_t left_out = 0;
    for (const std::string& t : expected_order) {
      if (k < kept.size() && kept[k] == t) {
        ++k;
        continue;
      }
      ++left_out;
      const bool fits =
          bytes + cost(t) <= bound.bytes && kept.size() < static_cast<std::size_t>(bound.most);
      EXPECT_FALSE(fits && k < kept.size() && t.size() <= kept[k].size())
          << t.substr(0, t.find(':')) << " was left out before a larger report";
    }
    EXPECT_EQ(k, kept.size()) << "a report out of order, or changed";
    std::uint64_t counted = 0;
    for (const std::uint64_t n : h.left_out) counted += n;
    EXPECT_EQ(counted, left_out);
    EXPECT_EQ(h.held, static_cast<int>(kept.size()));
  }
}

// Bound by their count: the first `most` in the order of rank, then of coming, exactly.
TEST(HeldReports, ByCount) {
  HeldReports h;
  ASSERT_TRUE(make_held(&h, 3, 100, 0, 0));
  add(&h, 3, "d0", 1);
  add(&h, 2, "c0", 1);
  add(&h, 3, "d1", 1);
  add(&h, 0, "a0", 1);
  add(&h, 2, "c1", 1);
  add(&h, 2, "c2", 1);
  EXPECT_EQ(held_texts(h), (std::vector<std::string>{"a0", "c0", "c1"}));
  EXPECT_EQ(h.left_out[0], 0u);
  EXPECT_EQ(h.left_out[1], 0u);
  EXPECT_EQ(h.left_out[2], 1u);
  EXPECT_EQ(h.left_out[3], 2u);
}

}  // namespace
