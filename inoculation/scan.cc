#include "inoculation/scan.h"

#include <cstring>

namespace {

// The scan, reading the file's start itself, or with its first read given (kGiven): made twice,
// so that the pass, which never has one given, carries none of that (on DOS, every byte counts).
// A read of the stream: a short count is its end, or an error.
std::size_t read_from(std::FILE* f, unsigned char* into, std::size_t n, bool* failed) {
  const std::size_t got = std::fread(into, 1, n, f);
  *failed = got < n && std::ferror(f) != 0;
  return got;
}

std::size_t read_from(const ScanReader& r, unsigned char* into, std::size_t n, bool* failed) {
  return r.read(into, n, r.context, failed);
}

template <bool kGiven, typename Source>
void scan(const Source& f, unsigned char* space, std::size_t blocks, std::size_t given,
          const unsigned char* first, const ScanSinks& sinks, ScanResult* result) {
  // The header's bytes past a short file's end are never read from it, nor compared.
  ScanResult& r = *result;
  r.read = 0;
  SearchPace pace = kFreshPace;
  bool seen_first = false;
  std::size_t kept = 0;  // bytes kept from the reads before, at the window's start
  // The header is read on its own, then the blocks, many at a time; or the caller read both.
  unsigned char* into = kGiven ? nullptr : space + kScanKeptAt + kScanKept;
  std::size_t want = kGiven ? first_read_size(blocks) : kHeaderCopySize;
  bool taken = !kGiven;  // the first read's bytes, once the loop has them
  for (;;) {
    const unsigned char* const window = taken ? into - kept : first;
    const FileOffset start = r.read - kept;  // the file offset of window[0]
    // A short count is the end of the file, or a read error.
    bool failed = false;
    const std::size_t n = taken ? read_from(f, into, want, &failed) : given;
    const unsigned char* const got = taken ? into : first;
    taken = true;
    const bool at_end = n < want;
    r.read += n;
    if (failed) {
      r.end = ScanEnd::read_failed;
      return;
    }
    // The header: the first read's, all of it when the scan reads it alone.
    if (kGiven ? r.read == n : want == kHeaderCopySize) {
      std::memcpy(r.header, got, kGiven && n > kHeaderCopySize ? kHeaderCopySize : n);
    }
    if (sinks.read != nullptr) sinks.read(got, n, sinks.context);
    const std::size_t size = kept + n;
    // Every read but the last brings whole blocks: only the last one's end has a tail. (A file
    // shorter than the header has none, and every marker in it lies in the header.)
    FileOffset tail = ~FileOffset{0};
    if (at_end) tail = r.read - offset_in_block(r.read);
    // The starts judged now: every one, at the end of the file; else those whose area is in view.
    const std::size_t unjudged = at_end ? kMarkerSize - 1 : kScanKept;
    const std::size_t starts = size > unjudged ? size - unjudged : 0;
    for (std::size_t from = 0; from < starts;) {
      const long i = find_marker_in(window + from, starts - from, &pace);
      if (i < 0) break;
      const std::size_t s = from + static_cast<std::size_t>(i);
      Sighted m = {start + s, Sighting::later, nullptr};
      if (m.at < kHeaderCopySize) {
        m.sighting = Sighting::header;
      } else if (m.at >= tail) {
        m.sighting = Sighting::tail;
      } else if (offset_in_block(m.at) > kLastMarkerStart) {
        m.sighting = Sighting::straddles;
      } else if (!seen_first) {
        seen_first = true;
        m.sighting =
            size - s >= kMarkerSize + kHeaderCopySize ? Sighting::slot : Sighting::slot_past_end;
        if (m.sighting == Sighting::slot) m.slot = window + s + kMarkerSize;
      }
      if (!sinks.marker(m, sinks.context)) {
        r.end = ScanEnd::stopped;
        return;
      }
      from = s + 1;
    }
    if (at_end) {
      r.end = ScanEnd::end_of_file;
      return;
    }
    kept = size - starts;
    into = space + kScanKeptAt + kScanKept;
    std::memmove(into - kept, window + starts, kept);
    want = blocks * kScanBlockSize;
  }
}

}  // namespace

void scan_stream(std::FILE* f, unsigned char* space, std::size_t blocks, const ScanSinks& sinks,
                 ScanResult* result) {
  scan<false>(f, space, blocks, 0, nullptr, sinks, result);
}

void scan_given(const ScanReader& reader, unsigned char* space, std::size_t blocks,
                std::size_t given, const ScanSinks& sinks, ScanResult* result) {
  scan<true>(reader, space, blocks, given, scan_start(space), sinks, result);
}

void scan_held(const unsigned char* bytes, std::size_t length, const ScanSinks& sinks,
               ScanResult* result) {
  // One read of more than the file holds, already made: the scan ends with it.
  const std::size_t blocks = length / kScanBlockSize + 1;
  scan<true>(ScanReader{nullptr, nullptr}, nullptr, blocks, length, bytes, sinks, result);
}
