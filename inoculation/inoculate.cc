#include "inoculation/inoculate.h"

#include <cstdio>

#include "inoculation/block_search.h"
#include "platform/platform.h"

namespace {

// Scans the blocks after the header for the first marker whose whole slot the file holds. On
// success the stream stands just past the bytes read and *back is the distance from there back
// to the slot's first byte.
bool find_slot(std::FILE* f, std::int64_t* back) {
  unsigned char block[kScanBlockSize];
  while (std::fread(block, 1, sizeof block, f) == sizeof block) {
    const int at = find_marker(block);
    if (at < 0) continue;
    const std::size_t slot = static_cast<std::size_t>(at) + kMarkerSize;
    std::size_t beyond = 0;
    if (slot + kHeaderCopySize > sizeof block) {
      // The slot runs past this block's end. It is filled only when the file holds every byte
      // of it, so those bytes are read first; the block's contents are no longer needed.
      beyond = slot + kHeaderCopySize - sizeof block;
      if (std::fread(block, 1, beyond, f) != beyond) return false;
    }
    *back = static_cast<std::int64_t>(sizeof block + beyond - slot);
    return true;
  }
  // End of file, a short final block or a read error: the scan ends without a marker.
  return false;
}

// The stream's buffer: with the library's own, glibc reads 4 KiB at a time, and the system calls
// then cost more than the scan. Provided by the caller, it sets the size of every read.
constexpr std::size_t kStreamBufferSize = std::size_t{64} * 1024;

}  // namespace

InoculateOutcome inoculate_file(const char* name) {
  // A pipe or a device is refused as one that cannot be opened: reading one could consume
  // another program's data or never end, and none of them is a program file.
  std::FILE* f = open_regular_file(name, true);
  if (f == nullptr) return InoculateOutcome::open_failed;
  // Outlives every use of the stream: it is closed before this function returns. Should the
  // library refuse it, its own buffer serves, only slower.
  char stream_buffer[kStreamBufferSize];
  std::setvbuf(f, stream_buffer, _IOFBF, sizeof stream_buffer);

  unsigned char header[kHeaderCopySize] = {};
  std::int64_t back = 0;
  // An incomplete header copy is never written anywhere.
  if (std::fread(header, 1, sizeof header, f) != sizeof header || !find_slot(f, &back)) {
    std::fclose(f);  // nothing was written, so a failed close loses nothing
    return InoculateOutcome::marker_not_found;
  }

  // Only the slot is written; every other byte of the file is left as it is. On a buffered
  // stream fwrite only fills the buffer, so a failed or short write shows at the flush; fwrite's
  // own count falls short only on a stream left without a buffer.
  bool written = seek_from_here(f, -back) == 0 &&
                 std::fwrite(header, 1, sizeof header, f) == sizeof header && std::fflush(f) == 0;
  // A failed close of a written stream is a failed write.
  written = std::fclose(f) == 0 && written;
  return written ? InoculateOutcome::inoculated : InoculateOutcome::write_failed;
}
