#include "inoculation/check.h"

#include <cstdio>
#include <cstring>

#include "inoculation/block_search.h"
#include "platform/platform.h"

namespace {

// A marker may start in the last bytes of one read and end in the next: they are kept.
constexpr std::size_t kCarry = kMarkerSize - 1;
constexpr int kEnd = kMarker[0];

// While the slot's bytes run past the bytes read, later markers wait behind it, so that the
// findings stay in file order. They start inside the slot, and two markers start at least
// kCarry bytes apart ('$' begins and ends it), so only a few can.
constexpr std::size_t kMaxWaiting = (kMarkerSize + kHeaderCopySize) / kCarry + 1;

// One check's state, local to its call.
struct Check {
  FindingSink sink;
  void* context;
  unsigned char header[kHeaderCopySize];
  bool seen;              // the scan has found the first marker...
  std::uint64_t seen_at;  // ...there
  bool slot_done;         // its finding has gone out
  Finding slot;           // its finding, while the slot's bytes are still coming
  std::size_t slot_have;  // how many of them are in slot_bytes
  unsigned char slot_bytes[kHeaderCopySize];
  Finding waiting[kMaxWaiting];
  std::size_t waiting_count;
};

bool slot_waits(const Check& c) { return c.seen && !c.slot_done; }

void emit(Check* c, const Finding& f) {
  if (slot_waits(*c) && f.sighting != Sighting::slot && f.sighting != Sighting::slot_past_end &&
      f.marker > c->seen_at && c->waiting_count < kMaxWaiting) {
    c->waiting[c->waiting_count++] = f;
    return;
  }
  c->sink(f, c->context);
}

// The slot's finding goes out once all its bytes are known, or the file has ended without them;
// the markers behind it follow.
void settle_slot(Check* c, bool held) {
  c->slot_done = true;
  c->slot.sighting = held ? Sighting::slot : Sighting::slot_past_end;
  c->slot.holds_header = held && std::memcmp(c->slot_bytes, c->header, kHeaderCopySize) == 0;
  c->sink(c->slot, c->context);
  for (std::size_t i = 0; i < c->waiting_count; ++i) c->sink(c->waiting[i], c->context);
  c->waiting_count = 0;
}

void take_slot_bytes(Check* c, const unsigned char* p, std::size_t n) {
  const std::size_t take = n < kHeaderCopySize - c->slot_have ? n : kHeaderCopySize - c->slot_have;
  std::memcpy(c->slot_bytes + c->slot_have, p, take);
  c->slot_have += take;
}

// Sorts one occurrence at file offset at; full_end is where the full blocks read so far end.
Sighting sighting_of(const Check& c, std::uint64_t at, std::uint64_t full_end) {
  if (at < kHeaderCopySize) return Sighting::header;
  if (at >= full_end) return Sighting::tail;
  if ((at - kHeaderCopySize) % kScanBlockSize + kMarkerSize > kScanBlockSize) {
    return Sighting::straddles;
  }
  return c.seen && at == c.seen_at ? Sighting::slot : Sighting::later;
}

}  // namespace

CheckOutcome check_file(const char* name, FindingSink sink, void* context) {
  std::FILE* f = open_regular_file(name, false);
  if (f == nullptr) return CheckOutcome::open_failed;
  std::setvbuf(f, nullptr, _IONBF, 0);

  Check c = {};
  c.sink = sink;
  c.context = context;
  // The header is read on its own, as the inoculator reads it, then the blocks, many at a time
  // behind the bytes kept from the read before.
  unsigned char window[kCarry + kReadSize];
  std::size_t carry = 0;
  std::uint64_t start = 0;  // the file offset of window[0]
  std::size_t want = kHeaderCopySize;
  for (;;) {
    const std::size_t n = std::fread(window + carry, 1, want, f);
    const std::uint64_t from = start + carry;  // the file offset of the first byte just read
    if (from == 0) std::memcpy(c.header, window, n);
    const std::size_t blocks = from == 0 ? 0 : n / kScanBlockSize;
    const std::uint64_t full_end = from + blocks * kScanBlockSize;

    if (slot_waits(c)) {
      take_slot_bytes(&c, window + carry, n);
      if (c.slot_have == kHeaderCopySize || n < want)
        settle_slot(&c, c.slot_have == kHeaderCopySize);
    }
    if (!c.seen && blocks > 0) {
      const long at = find_first_marker(window + carry, blocks);
      if (at >= 0) {
        c.seen = true;
        c.seen_at = from + static_cast<std::uint64_t>(at);
      }
    }

    const std::size_t size = carry + n;
    for (std::size_t i = 0; i + kMarkerSize <= size; ++i) {
      const void* dollar = std::memchr(window + i, kEnd, size - kMarkerSize + 1 - i);
      if (dollar == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(dollar) - window);
      if (!is_marker(window + i)) continue;
      const Finding found = {start + i, sighting_of(c, start + i, full_end), false};
      if (found.sighting != Sighting::slot) {
        emit(&c, found);
        continue;
      }
      c.slot = found;
      take_slot_bytes(&c, window + i + kMarkerSize, size - i - kMarkerSize);
      if (c.slot_have == kHeaderCopySize || n < want)
        settle_slot(&c, c.slot_have == kHeaderCopySize);
    }

    if (n < want) break;  // the end of the file, or a read error
    const std::size_t keep = size < kCarry ? size : kCarry;
    std::memmove(window, window + size - keep, keep);
    start += size - keep;
    carry = keep;
    want = kReadSize;
  }
  if (slot_waits(c)) settle_slot(&c, false);

  const bool failed = std::ferror(f) != 0;
  std::fclose(f);  // read only: a failed close loses nothing
  if (failed) return CheckOutcome::read_failed;
  if (!c.slot_done || c.slot.sighting != Sighting::slot) return CheckOutcome::no_slot;
  return c.slot.holds_header ? CheckOutcome::inoculated : CheckOutcome::not_inoculated;
}
