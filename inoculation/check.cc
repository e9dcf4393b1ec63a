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
// Where the kept bytes begin in the window's space, each time: the search's first wide loads
// then fall at a cache line's start, and fewer loads straddle two.
constexpr std::size_t kKeptAt = 64 - kSearchLoadsAt;

// One check's state, local to its call: what it found so far is in result.
struct Check {
  FindingSink sink;
  void* context;
  unsigned char header[kHeaderCopySize];
  CheckResult result;
};

// The file as the section reader reads it, before the scan: at any offset, the stream moved
// there from where it stands.
struct Reader {
  std::FILE* f;
  std::uint64_t at;  // where the stream stands
  bool failed;
  int error;  // why, when it failed
};

std::size_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n, void* context) {
  Reader& r = *static_cast<Reader*>(context);
  if (r.failed || offset > ~std::uint64_t{0} >> 1) return 0;
  if (offset != r.at) {
    // An offset the system cannot seek to (past the largest file it holds) is past this one.
    if (seek_from_here(r.f, static_cast<std::int64_t>(offset - r.at)) != 0) return 0;
    r.at = offset;
  }
  const std::size_t got = std::fread(buffer, 1, n, r.f);
  r.at += got;
  if (got < n && std::ferror(r.f) != 0) {
    r.failed = true;
    r.error = errno;
  }
  std::clearerr(r.f);
  return got;
}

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
  CheckResult& r = c->result;
  const Sections& sections = *r.sections;
  Finding f = {at, Sighting::later, false, kHeaderCopySize, false, -1, Role::none, &sections};
  if (at < kHeaderCopySize) {
    f.sighting = Sighting::header;
  } else if (at >= full_end) {
    f.sighting = Sighting::tail;
  } else if (offset_in_block(at) > kLastMarkerStart) {
    f.sighting = Sighting::straddles;
  } else if (r.first_seen == kNoMarker) {
    r.first_seen = at;
    const bool slot_held = in_view >= kMarkerSize + kHeaderCopySize;
    f.sighting = slot_held ? Sighting::slot : Sighting::slot_past_end;
    if (slot_held) {
      f.first_difference = first_difference(p + kMarkerSize, c->header);
      f.holds_header = f.first_difference == kHeaderCopySize;
    }
  }
  if (sections.count > 0) f.section = section_at(sections, at);
  if (sections.area >= 0) {
    // The program finds its area by the section's name, so no other marker is taken for it.
    const bool area = f.section == sections.area && r.area_marker == kNoMarker;
    f.role = area ? Role::area : Role::decoy;
    if (area) {
      r.area_marker = at;
      r.area_sighting = f.sighting;
    }
  } else if (f.sighting != Sighting::header && f.sighting != Sighting::slot &&
             f.sighting != Sighting::slot_past_end) {
    // A marker that overlaps the slot is overwritten by the inoculator, or holds header bytes;
    // markers are judged in file order, so one judged after the first starts after it.
    f.elsewhere = r.first_seen == kNoMarker || at >= r.first_seen + kMarkerSize + kHeaderCopySize;
  }
  if (f.sighting == Sighting::slot) {
    r.slot_marker = at;
    r.slot_difference = f.first_difference;
    r.slot_section = f.section;
  }
  ++r.markers;
  if (f.elsewhere && r.elsewhere++ == 0) r.first_elsewhere = at;
  c->sink(f, c->context);
}

AreaVerdict area_verdict_of(const CheckResult& r) {
  if (r.sections->area < 0) return AreaVerdict::no_section;
  if (r.slot_marker == kNoMarker) {
    return r.area_marker == kNoMarker ? AreaVerdict::missing : AreaVerdict::unseen;
  }
  return r.slot_marker == r.area_marker ? AreaVerdict::filled : AreaVerdict::decoy_first;
}

CheckOutcome outcome_of(const CheckResult& r) {
  if (r.slot_marker == kNoMarker) return CheckOutcome::no_slot;
  // A slot that is not the program's area is one the program never reads: never inoculated.
  if (!slot_holds_header(r) || r.area_verdict == AreaVerdict::decoy_first) {
    return CheckOutcome::not_inoculated;
  }
  return r.elsewhere > 0 ? CheckOutcome::ambiguous : CheckOutcome::inoculated;
}

}  // namespace

CheckResult check_file(const char* name, FindingSink sink, void* context) {
  // Static, not on the stack: a small stack limit would not hold it.
  static Sections sections;
  sections.format = TableFormat::none;
  sections.state = TableState::unreadable;
  sections.count = 0;
  sections.area = -1;
  Check c = {};
  c.sink = sink;
  c.context = context;
  CheckResult& r = c.result;
  r.read = ReadExtent::none;
  r.sections = &sections;
  r.first_elsewhere = r.first_seen = r.slot_marker = r.area_marker = kNoMarker;
  r.slot_difference = kHeaderCopySize;
  r.slot_section = -1;
  std::FILE* f = open_regular_file(name, false, &r.error);
  if (f == nullptr) {
    r.outcome = CheckOutcome::open_failed;
    return r;
  }
  r.read = ReadExtent::part;
  std::setvbuf(f, nullptr, _IONBF, 0);

  // The section table first, wherever it lies; then the scan from the file's start. A file
  // whose table could not be read is not judged: its area's section may be what was missed.
  Reader reader = {f, 0, false, 0};
  read_sections(read_at, &reader, &reader.failed, &sections);
  if (!reader.failed && reader.at != 0 &&
      seek_from_here(f, -static_cast<std::int64_t>(reader.at)) != 0) {
    reader.failed = true;
    reader.error = errno;
  }
  if (reader.failed) {
    r.error = reader.error;
    std::fclose(f);
    r.outcome = CheckOutcome::read_failed;
    return r;
  }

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
      r.error = errno;
      r.length = start + kept + n;
      break;
    }
    if (start + kept == 0) std::memcpy(c.header, window, n);
    const std::size_t size = kept + n;
    const std::uint64_t end = start + size;
    // The first read after the header holds a PE file's headers: then its checksum is summed
    // over every byte, from the file's start (files of other kinds cost nothing for it).
    if (start == 0 && kept > 0) {
      r.pe = read_pe_header(window, size < kPeHeadersWithin ? size : kPeHeadersWithin);
      if (r.pe.is_pe) add_to_pe_sum(&pe_sum, window, size);
    } else if (r.pe.is_pe) {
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
      r.length = end;
      if (r.pe.is_pe) r.pe_checksum = pe_checksum(pe_sum, end, r.pe);
      break;
    }
    kept = size - starts;
    std::memmove(read_at - kept, window + starts, kept);
    start += starts;
    want = kCheckReadSize;
  }

  const bool failed = std::ferror(f) != 0;
  std::fclose(f);  // read only: a failed close loses nothing
  if (!failed) r.read = ReadExtent::all;
  r.area_verdict = area_verdict_of(r);
  r.outcome = failed ? CheckOutcome::read_failed : outcome_of(r);
  return r;
}
