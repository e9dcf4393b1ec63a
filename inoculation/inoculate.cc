#include "inoculation/inoculate.h"

#include <cstdio>

#include "inoculation/block_search.h"
#include "platform/platform.h"

namespace {

// Scans the blocks after the header, many at a time, for the first marker seen, and keeps it
// when its 32-byte slot lies wholly in the file. On success the stream stands just past the bytes
// read and *back is the distance from there back to the slot's first byte.
bool find_slot(std::FILE* f, std::int64_t* back) {
  // Static, not on the stack: a small stack limit would not hold it. Each block starts where the
  // search's first wide loads fall at a cache line's start.
  alignas(64) static unsigned char space[64 + kReadSize];
  unsigned char* const buf = space + 64 - kSearchLoadsAt;
  for (;;) {
    // A short count is the end of the file, or a read error, which ends the scan the same way.
    std::size_t n = std::fread(buf, 1, kReadSize, f);
    const long at = find_first_marker(buf, n / kScanBlockSize);
    if (at < 0) {
      if (n < kReadSize) return false;
      continue;
    }
    const std::size_t slot = static_cast<std::size_t>(at) + kMarkerSize;
    if (slot + kHeaderCopySize > n) {
      // The slot runs past the bytes read (and past its block's end). It is filled only when the
      // file holds every byte of it, so those bytes are read first; the buffer's contents are
      // no longer needed.
      const std::size_t beyond = slot + kHeaderCopySize - n;
      if (n < kReadSize || std::fread(buf, 1, beyond, f) != beyond) return false;
      n += beyond;
    }
    *back = static_cast<std::int64_t>(n - slot);
    return true;
  }
}

}  // namespace

InoculateOutcome inoculate_file(const char* name) {
  // A pipe or a device is refused as one that cannot be opened: reading one could consume
  // another program's data or never end, and none of them is a program file.
  int error = 0;
  std::FILE* f = open_regular_file(name, true, &error);
  if (f == nullptr) return InoculateOutcome::open_failed;

  // The scan reads many blocks at a time into a buffer of its own, so the stream needs none: each
  // read then goes straight into that buffer, and the write straight to the file.
  std::setvbuf(f, nullptr, _IONBF, 0);
  unsigned char header[kHeaderCopySize] = {};
  std::int64_t back = 0;
  // An incomplete header copy is never written anywhere.
  if (std::fread(header, 1, sizeof header, f) != sizeof header || !find_slot(f, &back)) {
    std::fclose(f);  // nothing was written, so a failed close loses nothing
    return InoculateOutcome::marker_not_found;
  }

  // Only the slot is written; every other byte of the file is left as it is. The seek is
  // relative, so that no position of the file has to be held, and 64-bit, for files past 2 GiB.
  // Nothing is written where the file no longer holds the slot (another program cut it short
  // since it was read: the write would make it grow back with a hole) or where the file size
  // limit would stop the write part way.
  const bool written = seek_from_here(f, -back) == 0 && may_rewrite(f, sizeof header) &&
                       std::fwrite(header, 1, sizeof header, f) == sizeof header;
  // A failed close of a written stream is a failed write (it flushes what a stream still holds).
  const bool closed = std::fclose(f) == 0;
  return written && closed ? InoculateOutcome::inoculated : InoculateOutcome::write_failed;
}
