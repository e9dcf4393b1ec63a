// Reports held until the end of a run, to go out by rank (the most severe first) and within a
// rank in the order they came, within a bound on how many and on their bytes: past either, the
// report that matters least goes, the last that came of the lowest rank. A report is taken as it
// comes, so one larger than the whole bound may take others of lower ranks with it before it is
// left out itself.
#ifndef JABSET_APP_JABCHECK_HELD_H_
#define JABSET_APP_JABCHECK_HELD_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/jabcheck/output.h"

/// The ranks a report may have, 0 the first to go out.
inline constexpr int kHeldRanks = 4;

struct HeldReports {
  // A report's bytes lie in chunks of the store, each rank's in a chain of its own. A rank's
  // reports are added and taken away at its end alone, so that it never holds a gap.
  static constexpr std::size_t kChunk = 4096;
  struct Report {
    std::uint32_t chunk;  // where its first byte lies
    std::uint32_t at;
    std::uint64_t length;
    std::uint64_t counted;  // what it takes of the bound
    int before;             // the rank's report before it, or -1
    int after;              // and after it
  };
  struct Rank {
    int first = -1;
    int last = -1;
    std::uint32_t head = 0;  // the rank's first chunk, when it has one
    std::uint32_t tail = 0;  // its last, and the bytes used in it
    std::uint32_t tail_used = 0;
    bool chunked = false;
  };
  std::unique_ptr<char[]> bytes;
  std::unique_ptr<std::uint32_t[]> next_chunk;  // a chunk's next in its rank's chain, or free
  std::unique_ptr<Report[]> reports;
  std::unique_ptr<int[]> free_reports;
  std::size_t chunks = 0;
  std::uint32_t free_chunk = 0;  // the first free chunk; chunks when none is
  int most = 0;
  int held = 0;
  int free_count = 0;
  std::uint64_t most_bytes = 0;
  std::uint64_t per_report = 0;
  std::uint64_t per_line = 0;
  std::uint64_t held_bytes = 0;
  Rank ranks[kHeldRanks];
  int adding = -1;  // the report being added, or -1 (and then whether the one coming is left out)
  int adding_rank = 0;
  bool dropping = false;
  std::uint64_t left_out[kHeldRanks] = {};  // the reports left out, of each rank
};

/// Takes the memory for up to most reports of at most most_bytes bytes in all, once, each
/// report counted with per_report bytes more (what goes between two of them) and each line feed
/// in it with per_line more (what a line end takes beyond it, once written); false when it cannot
/// be had.
bool make_held(HeldReports* h, int most, std::uint64_t most_bytes, std::uint64_t per_report,
               std::uint64_t per_line);

/// A report of the rank starts: the bytes added next are its own, until held_end.
void held_begin(HeldReports* h, int rank);

/// Adds n bytes to the report begun (nothing, once it is left out).
void held_add(HeldReports* h, const char* s, std::size_t n);

/// The report begun is whole.
void held_end(HeldReports* h);

/// Calls each(text, n, context) for the pieces of each report held, rank by rank, each rank's in
/// the order they came; first(context) before each report.
void held_each(const HeldReports& h, void (*first)(void* context),
               void (*each)(const char* text, std::size_t n, void* context), void* context);

#endif  // JABSET_APP_JABCHECK_HELD_H_
