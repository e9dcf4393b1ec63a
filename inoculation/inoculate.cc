#include "inoculation/inoculate.h"

#include <cstdio>

#include "inoculation/scan.h"
#include "platform/platform.h"

namespace {

// The first marker the scan sees ends it: its slot is filled when the file holds every byte of
// it, and never otherwise, whatever follows.
bool take_first(const Sighted& s, void* context) {
  if (s.sighting != Sighting::slot && s.sighting != Sighting::slot_past_end) return true;
  *static_cast<Sighted*>(context) = s;
  return false;
}

ScanSpace<kReadBlocks> space;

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
  Sighted first;  // the scan's first marker, when it sees one
  first.sighting = Sighting::header;
  ScanResult scanned;
  scan_stream(f, &space, {take_first, nullptr, &first}, &scanned);
  if (first.sighting != Sighting::slot) {
    std::fclose(f);  // nothing was written, so a failed close loses nothing
    return InoculateOutcome::marker_not_found;
  }

  // Only the slot is written; every other byte of the file is left as it is. The seek is
  // relative, so that no position of the file has to be held, and 64-bit, for files past 2 GiB.
  // Nothing is written where the file no longer holds the slot (another program cut it short
  // since it was read: the write would make it grow back with a hole) or where the file size
  // limit would stop the write part way.
  const std::int64_t back = static_cast<std::int64_t>(scanned.read - (first.at + kMarkerSize));
  const bool written = seek_from_here(f, -back) == 0 && may_rewrite(f, kHeaderCopySize) &&
                       std::fwrite(scanned.header, 1, kHeaderCopySize, f) == kHeaderCopySize;
  // A failed close of a written stream is a failed write (it flushes what a stream still holds).
  const bool closed = std::fclose(f) == 0;
  return written && closed ? InoculateOutcome::inoculated : InoculateOutcome::write_failed;
}
