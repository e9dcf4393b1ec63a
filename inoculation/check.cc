#include "inoculation/check.h"

#include <cstdio>
#include <cstring>

#include "inoculation/block_search.h"
#include "platform/platform.h"

namespace {

// A marker may start in the last bytes of one read and end in the next: they are kept.
constexpr std::size_t kCarry = kMarkerSize - 1;
constexpr int kEnd = kMarker[0];
constexpr std::uint64_t kNotSeen = ~std::uint64_t{0};

// While the slot's bytes run past the bytes read, the markers found behind it wait, so that the
// findings stay in file order. They start inside the slot, and two markers start at least kCarry
// bytes apart (the marker's only '$' bytes are its first and last), so only a few can.
constexpr std::size_t kMaxWaiting = kHeaderCopySize / kCarry + 1;

enum SlotState { kNoSlotYet, kSlotWaits, kSlotDone };

// One check's state, local to its call.
struct Check {
  FindingSink sink;
  void* context;
  unsigned char header[kHeaderCopySize];
  std::uint64_t seen_at;  // where the scan found the first marker, or kNotSeen
  SlotState state;
  Finding slot;           // its finding, once the slot's bytes are all known
  std::size_t slot_have;  // how many of them are in slot_bytes
  unsigned char slot_bytes[kHeaderCopySize];
  Finding waiting[kMaxWaiting];
  std::size_t waiting_count;
};

void emit(Check* c, const Finding& f) {
  if (c->state == kSlotWaits) {
    c->waiting[c->waiting_count++] = f;
  } else {
    c->sink(f, c->context);
  }
}

// Takes the slot's bytes from the n bytes at p; once the slot is whole, or the file ends first
// (at_end), its finding goes out, and the markers waiting behind it follow.
void fill_slot(Check* c, const unsigned char* p, std::size_t n, bool at_end) {
  const std::size_t need = kHeaderCopySize - c->slot_have;
  const std::size_t take = n < need ? n : need;
  std::memcpy(c->slot_bytes + c->slot_have, p, take);
  c->slot_have += take;
  const bool held = c->slot_have == kHeaderCopySize;
  if (!held && !at_end) {
    c->state = kSlotWaits;
    return;
  }
  c->state = kSlotDone;
  c->slot.sighting = held ? Sighting::slot : Sighting::slot_past_end;
  c->slot.holds_header = held && std::memcmp(c->slot_bytes, c->header, kHeaderCopySize) == 0;
  c->sink(c->slot, c->context);
  for (std::size_t i = 0; i < c->waiting_count; ++i) c->sink(c->waiting[i], c->context);
}

// Sorts one occurrence at file offset at; full_end is where the full blocks read so far end.
Sighting sighting_of(const Check& c, std::uint64_t at, std::uint64_t full_end) {
  if (at < kHeaderCopySize) return Sighting::header;
  if (at >= full_end) return Sighting::tail;
  if ((at - kHeaderCopySize) % kScanBlockSize + kMarkerSize > kScanBlockSize) {
    return Sighting::straddles;
  }
  return at == c.seen_at ? Sighting::slot : Sighting::later;
}

}  // namespace

CheckOutcome check_file(const char* name, FindingSink sink, void* context) {
  std::FILE* f = open_regular_file(name, false);
  if (f == nullptr) return CheckOutcome::open_failed;
  std::setvbuf(f, nullptr, _IONBF, 0);

  Check c = {};
  c.sink = sink;
  c.context = context;
  c.seen_at = kNotSeen;
  // The header is read on its own, as the inoculator reads it, then the blocks, many at a time,
  // behind the bytes kept from the read before.
  unsigned char window[kCarry + kReadSize];
  std::size_t carry = 0;
  std::uint64_t start = 0;  // the file offset of window[0]
  std::size_t want = kHeaderCopySize;
  for (;;) {
    // A short count is the end of the file, or a read error (told apart below).
    const std::size_t n = std::fread(window + carry, 1, want, f);
    const bool at_end = n < want;
    const std::uint64_t from = start + carry;  // the file offset of the first byte just read
    if (from == 0) std::memcpy(c.header, window, n);
    const std::size_t blocks = from == 0 ? 0 : n / kScanBlockSize;
    const std::uint64_t full_end = from + blocks * kScanBlockSize;

    if (c.state == kSlotWaits) fill_slot(&c, window + carry, n, at_end);
    if (c.seen_at == kNotSeen && blocks > 0) {
      const long at = find_first_marker(window + carry, blocks);
      if (at >= 0) c.seen_at = from + static_cast<std::uint64_t>(at);
    }

    const std::size_t size = carry + n;
    for (std::size_t i = 0; i + kMarkerSize <= size; ++i) {
      const void* dollar = std::memchr(window + i, kEnd, size - kMarkerSize + 1 - i);
      if (dollar == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(dollar) - window);
      if (!is_marker(window + i)) continue;
      const Finding found = {start + i, sighting_of(c, start + i, full_end), false};
      if (found.sighting == Sighting::slot) {
        c.slot = found;
        fill_slot(&c, window + i + kMarkerSize, size - i - kMarkerSize, at_end);
      } else {
        emit(&c, found);
      }
    }

    if (at_end) break;
    // Every read that did not end the file was full, so there are kCarry bytes to keep.
    std::memmove(window, window + size - kCarry, kCarry);
    start += size - kCarry;
    carry = kCarry;
    want = kReadSize;
  }

  const bool failed = std::ferror(f) != 0;
  std::fclose(f);  // read only: a failed close loses nothing
  if (failed) return CheckOutcome::read_failed;
  if (c.state != kSlotDone || c.slot.sighting != Sighting::slot) return CheckOutcome::no_slot;
  return c.slot.holds_header ? CheckOutcome::inoculated : CheckOutcome::not_inoculated;
}
