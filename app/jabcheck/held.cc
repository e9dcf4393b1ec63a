#include "app/jabcheck/held.h"

#include <cstring>
#include <new>

namespace {

using Chunk = std::uint32_t;

HeldReports::Report& report(HeldReports* h, int i) {
  return h->reports[static_cast<std::size_t>(i)];
}
const HeldReports::Report& report(const HeldReports* h, int i) {
  return h->reports[static_cast<std::size_t>(i)];
}

Chunk take_chunk(HeldReports* h) {
  const Chunk c = h->free_chunk;
  h->free_chunk = h->next_chunk[c];
  return c;
}

void give_chunk(HeldReports* h, Chunk c) {
  h->next_chunk[c] = h->free_chunk;
  h->free_chunk = c;
}

// Gives back the chunks of the rank's chain after c, up to its tail.
void give_after(HeldReports* h, HeldReports::Rank* k, Chunk c) {
  if (c == k->tail) return;
  for (Chunk at = h->next_chunk[c];;) {
    const Chunk next = h->next_chunk[at];
    const bool tail = at == k->tail;
    give_chunk(h, at);
    if (tail) break;
    at = next;
  }
  k->tail = c;
}

// Takes the last report of the rank away, with its bytes.
void drop_last(HeldReports* h, int rank) {
  HeldReports::Rank& k = h->ranks[rank];
  const int i = k.last;
  const HeldReports::Report& r = report(h, i);
  give_after(h, &k, r.chunk);
  k.tail_used = r.at;
  h->held_bytes -= r.counted;
  k.last = r.before;
  if (k.last >= 0) {
    report(h, k.last).after = -1;
  } else {
    k.first = -1;
    give_after(h, &k, k.head);
    give_chunk(h, k.head);
    k.chunked = false;
  }
  h->free_reports[static_cast<std::size_t>(h->free_count++)] = i;
  --h->held;
  ++h->left_out[rank];
}

// Makes room for what the report of the rank needs: takes away the last report of the lowest
// rank below it that holds one, or else leaves the report that comes out (it is the last of its
// own rank, and no report held matters less). False when that report is left out.
bool make_room_for(HeldReports* h, int rank) {
  for (int r = kHeldRanks - 1; r > rank; --r) {
    if (h->ranks[r].last >= 0) {
      drop_last(h, r);
      return true;
    }
  }
  if (h->adding >= 0) {
    drop_last(h, rank);  // the report coming, which it counts left out
  } else {
    ++h->left_out[rank];
  }
  h->adding = -1;
  h->dropping = true;
  return false;
}

// A chunk at the rank's end with room in it.
void room_at_tail(HeldReports* h, HeldReports::Rank* k) {
  if (!k->chunked) {
    k->head = k->tail = take_chunk(h);
    k->chunked = true;
    k->tail_used = 0;
  } else if (k->tail_used == HeldReports::kChunk) {
    const Chunk c = take_chunk(h);
    h->next_chunk[k->tail] = c;
    k->tail = c;
    k->tail_used = 0;
  }
}

}  // namespace

bool make_held(HeldReports* h, int most, std::uint64_t most_bytes, std::uint64_t per_report,
               std::uint64_t per_line) {
  // Each rank's chain has at most one chunk that is not full beyond those its bytes fill.
  const std::uint64_t chunks = most_bytes / HeldReports::kChunk + kHeldRanks;
  h->chunks = static_cast<std::size_t>(chunks);
  h->bytes.reset(new (std::nothrow) char[h->chunks * HeldReports::kChunk]);
  h->next_chunk.reset(new (std::nothrow) Chunk[h->chunks]);
  h->reports.reset(new (std::nothrow) HeldReports::Report[static_cast<std::size_t>(most)]);
  h->free_reports.reset(new (std::nothrow) int[static_cast<std::size_t>(most)]);
  if (h->bytes == nullptr || h->next_chunk == nullptr || h->reports == nullptr ||
      h->free_reports == nullptr) {
    return false;
  }
  for (std::size_t c = 0; c < h->chunks; ++c) h->next_chunk[c] = static_cast<Chunk>(c + 1);
  h->free_chunk = 0;
  for (int i = 0; i < most; ++i) h->free_reports[static_cast<std::size_t>(i)] = most - 1 - i;
  h->free_count = most;
  h->most = most;
  h->most_bytes = most_bytes;
  h->per_report = per_report;
  h->per_line = per_line;
  return true;
}

void held_begin(HeldReports* h, int rank) {
  h->adding = -1;
  h->adding_rank = rank;
  h->dropping = false;
  if (h->held == h->most && !make_room_for(h, rank)) return;
  while (h->held_bytes + h->per_report > h->most_bytes) {
    if (!make_room_for(h, rank)) return;
  }
  HeldReports::Rank& k = h->ranks[rank];
  room_at_tail(h, &k);
  const int i = h->free_reports[static_cast<std::size_t>(--h->free_count)];
  report(h, i) = {k.tail, k.tail_used, 0, h->per_report, k.last, -1};
  if (k.last >= 0) report(h, k.last).after = i;
  k.last = i;
  if (k.first < 0) k.first = i;
  ++h->held;
  h->held_bytes += h->per_report;
  h->adding = i;
}

void held_add(HeldReports* h, const char* s, std::size_t n) {
  while (n > 0 && !h->dropping) {
    HeldReports::Rank& k = h->ranks[h->adding_rank];
    // A piece that fits the chunk at the rank's end, and what it takes of the bound.
    const std::size_t room = k.chunked && k.tail_used < HeldReports::kChunk
                                 ? HeldReports::kChunk - k.tail_used
                                 : HeldReports::kChunk;
    const std::size_t piece = room < n ? room : n;
    std::uint64_t cost = piece;
    if (h->per_line > 0) {
      for (const char* p = s; (p = static_cast<const char*>(std::memchr(
                                   p, '\n', piece - static_cast<std::size_t>(p - s)))) != nullptr;
           ++p) {
        cost += h->per_line;
      }
    }
    if (h->held_bytes + cost > h->most_bytes) {
      make_room_for(h, h->adding_rank);
      continue;
    }
    room_at_tail(h, &k);
    std::memcpy(&h->bytes[k.tail * HeldReports::kChunk + k.tail_used], s, piece);
    k.tail_used += static_cast<std::uint32_t>(piece);
    report(h, h->adding).length += piece;
    report(h, h->adding).counted += cost;
    h->held_bytes += cost;
    s += piece;
    n -= piece;
  }
}

void held_end(HeldReports* h) {
  h->adding = -1;
  h->dropping = false;
}

void held_each(const HeldReports& h, void (*first)(void* context),
               void (*each)(const char* text, std::size_t n, void* context), void* context) {
  for (const HeldReports::Rank& k : h.ranks) {
    for (int i = k.first; i >= 0; i = report(&h, i).after) {
      const HeldReports::Report& r = report(&h, i);
      first(context);
      Chunk c = r.chunk;
      std::size_t at = r.at;
      for (std::uint64_t left = r.length; left > 0;) {
        std::size_t piece = HeldReports::kChunk - at;
        if (piece > left) piece = static_cast<std::size_t>(left);
        each(&h.bytes[c * HeldReports::kChunk + at], piece, context);
        left -= piece;
        c = h.next_chunk[c];
        at = 0;
      }
    }
  }
}
