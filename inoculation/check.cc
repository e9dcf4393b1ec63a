#include "inoculation/check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "inoculation/block_search.h"
#include "platform/platform.h"

namespace {

// A marker is judged once its whole area, marker and slot, is in view (or the file has ended),
// so the bytes that may begin an area that the next read completes are kept between reads. Every
// marker is then judged where it stands, in file order, with nothing to wait for.
constexpr std::size_t kKept = kMarkerSize + kHeaderCopySize - 1;
constexpr std::size_t kCheckReadSize = kCheckReadBlocks * kScanBlockSize;
// Where the kept bytes begin in the window's space, each time: window + 1, where the search's
// first wide loads fall, then starts a cache line, and fewer loads straddle two.
constexpr std::size_t kKeptAt = 64 - 1;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// One check's state, local to its call.
struct Check {
  FindingSink sink;
  void* context;
  unsigned char header[kHeaderCopySize];
  std::uint64_t first;  // where the scan sees its first marker, or kNone
  bool slot_held;       // the file holds that marker's whole slot
  bool holds_header;    // and the slot holds the header
  CheckResult result;
};

// The first of the slot's bytes at p that differs from the header, or kHeaderCopySize.
unsigned first_difference(const unsigned char* p, const unsigned char* header) {
  unsigned i = 0;
  while (i < kHeaderCopySize && p[i] == header[i]) ++i;
  return i;
}

// Sorts the occurrence at file offset at, whose bytes stand at p with in_view bytes of the file
// from there on, and passes it on; full_end is where the file's full scan blocks end, as far as
// the reads so far tell.
void judge(Check* c, std::uint64_t at, const unsigned char* p, std::size_t in_view,
           std::uint64_t full_end) {
  Finding f = {at, Sighting::later, false, kHeaderCopySize, false};
  if (at < kHeaderCopySize) {
    f.sighting = Sighting::header;
  } else if (at >= full_end) {
    f.sighting = Sighting::tail;
  } else if ((at - kHeaderCopySize) % kScanBlockSize > kLastMarkerStart) {
    f.sighting = Sighting::straddles;
  } else if (c->first == kNone) {
    c->first = at;
    c->slot_held = in_view >= kMarkerSize + kHeaderCopySize;
    f.sighting = c->slot_held ? Sighting::slot : Sighting::slot_past_end;
    if (c->slot_held) {
      f.first_difference = first_difference(p + kMarkerSize, c->header);
      f.holds_header = c->holds_header = f.first_difference == kHeaderCopySize;
    }
  }
  if (f.sighting != Sighting::header && f.sighting != Sighting::slot &&
      f.sighting != Sighting::slot_past_end) {
    // A marker that overlaps the slot is overwritten by the inoculator, or holds header bytes;
    // markers are judged in file order, so one judged after the first starts after it.
    f.elsewhere = c->first == kNone || at >= c->first + kMarkerSize + kHeaderCopySize;
  }
  ++c->result.markers;
  if (f.elsewhere) ++c->result.elsewhere;
  c->sink(f, c->context);
}

CheckOutcome outcome_of(const Check& c) {
  if (c.first == kNone || !c.slot_held) return CheckOutcome::no_slot;
  if (!c.holds_header) return CheckOutcome::not_inoculated;
  return c.result.elsewhere > 0 ? CheckOutcome::ambiguous : CheckOutcome::inoculated;
}

}  // namespace

CheckResult check_file(const char* name, FindingSink sink, void* context) {
  Check c = {};
  c.sink = sink;
  c.context = context;
  c.first = kNone;
  std::FILE* f = open_regular_file(name, false, &c.result.error);
  if (f == nullptr) {
    c.result.outcome = CheckOutcome::open_failed;
    return c.result;
  }
  std::setvbuf(f, nullptr, _IONBF, 0);

  // Static, not on the stack: a small stack limit would not hold it.
  alignas(64) static unsigned char space[kKeptAt + kKept + kCheckReadSize];
  unsigned char* const read_at = space + kKeptAt + kKept;
  std::size_t kept = 0;     // bytes kept from the reads before, at the window's start
  std::uint64_t start = 0;  // the file offset of window[0]
  // The header is read on its own, as the inoculator reads it, then the blocks, many at a time.
  std::size_t want = kHeaderCopySize;
  std::uint64_t pe_sum = 0;
  for (;;) {
    // A short count is the end of the file, or a read error.
    unsigned char* const window = read_at - kept;
    const std::size_t n = std::fread(read_at, 1, want, f);
    const bool at_end = n < want;
    if (at_end && std::ferror(f) != 0) {
      // What the last read brought is not judged: the file did not end there.
      c.result.error = errno;
      c.result.length = start + kept + n;
      break;
    }
    if (start + kept == 0) std::memcpy(c.header, window, n);
    const std::size_t size = kept + n;
    const std::uint64_t end = start + size;
    // The first read after the header holds a PE file's headers: then its checksum is summed
    // over every byte, from the file's start (files of other kinds cost nothing for it).
    if (start == 0 && kept > 0) {
      c.result.pe = read_pe_header(window, size);
      if (c.result.pe.is_pe) add_to_pe_sum(&pe_sum, window, size);
    } else if (c.result.pe.is_pe) {
      add_to_pe_sum(&pe_sum, read_at, n);
    }
    // Every read but the last brings whole blocks.
    const std::uint64_t full_end =
        !at_end || end < kHeaderCopySize ? end : end - (end - kHeaderCopySize) % kScanBlockSize;
    // The starts judged now: every one, at the end of the file; else those whose area is in view.
    std::size_t starts = 0;
    if (at_end && size >= kMarkerSize) starts = size - kMarkerSize + 1;
    if (!at_end && size > kKept) starts = size - kKept;
    for (std::size_t from = 0; from < starts;) {
      const long i = find_marker_in(window + from, starts - from);
      if (i < 0) break;
      const std::size_t s = from + static_cast<std::size_t>(i);
      judge(&c, start + s, window + s, size - s, full_end);
      from = s + 1;
    }
    if (at_end) {
      c.result.length = end;
      if (c.result.pe.is_pe) c.result.pe_checksum = pe_checksum(pe_sum, end, c.result.pe);
      break;
    }
    kept = size - starts;
    std::memmove(read_at - kept, window + starts, kept);
    start += starts;
    want = kCheckReadSize;
  }

  const bool failed = std::ferror(f) != 0;
  std::fclose(f);  // read only: a failed close loses nothing
  c.result.outcome = failed ? CheckOutcome::read_failed : outcome_of(c);
  return c.result;
}
