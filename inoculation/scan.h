// The scan: a file read once from its start, its first 32 bytes as the header copy, then whole
// scan blocks in order, and every occurrence of the marker found, in file order, with what it is
// to the scan. The inoculator stops at the first marker the scan sees and fills its slot; the
// check reads to the end and judges every occurrence. The rule of the scan lives here alone.
#ifndef JABSET_INOCULATION_SCAN_H_
#define JABSET_INOCULATION_SCAN_H_

#include <cstdint>
#include <cstdio>

#include "inoculation/block_search.h"
#include "inoculation/layout.h"

/// What an occurrence of the marker is to the scan.
enum class Sighting {
  slot,           // the first marker seen: the inoculator fills the slot behind it
  header,         // lies wholly or partly in the header
  tail,           // starts in the tail, which is never searched
  straddles,      // starts in a scan block but runs into the next
  later,          // seen, but after the first marker seen
  slot_past_end,  // the first marker seen, but the file ends before its slot does
};

/// An occurrence of the marker.
struct Sighted {
  FileOffset at;  // the file offset of its first byte
  Sighting sighting;
  const unsigned char* slot;  // for the slot, its kHeaderCopySize bytes as the file holds them
};

/// What a scan tells as it goes: each occurrence, in file order (marker's false ends the scan
/// there); and, when read is not null, the bytes of each read in turn, from the file's start.
struct ScanSinks {
  bool (*marker)(const Sighted& sighted, void* context);
  void (*read)(const unsigned char* p, std::size_t n, void* context);
  void* context;
};

enum class ScanEnd {
  end_of_file,  // every byte was read
  stopped,      // the marker sink ended it
  read_failed,  // a read failed before the end of the file (errno says why, right after the
                // scan): what it brought is not judged
};

struct ScanResult {
  ScanEnd end;
  unsigned char header[kHeaderCopySize];  // the header copy, as far as the file holds it
  FileOffset read;                        // the bytes read: where the stream stands
};

/// A marker is judged once its whole area, marker and slot, is in view (or the file has ended),
/// so the bytes that may begin an area that the next read completes are kept between reads.
inline constexpr std::size_t kScanKept = kMarkerSize + kHeaderCopySize - 1;

/// Where the kept bytes begin in a scan's space: the search's first wide loads then fall at a
/// cache line's start, and fewer loads straddle two.
inline constexpr std::size_t kScanKeptAt = 64 - kSearchLoadsAt;

/// The space of a scan that reads kBlocks scan blocks at a time. It is too large for a small
/// stack: its owner gives it static storage.
template <std::size_t kBlocks>
struct ScanSpace {
  alignas(64) unsigned char bytes[kScanKeptAt + kScanKept + kBlocks * kScanBlockSize];
};

/// Scans the stream, which stands at its file's start, reading blocks scan blocks at a time into
/// space (of a ScanSpace of that many blocks); *result as it goes, its header before any marker.
void scan_stream(std::FILE* f, unsigned char* space, std::size_t blocks, const ScanSinks& sinks,
                 ScanResult* result);

/// The most bytes of a file's start that one read of a scan of blocks scan blocks takes: the
/// header and the blocks.
inline constexpr std::size_t first_read_size(std::size_t blocks) {
  return kHeaderCopySize + blocks * kScanBlockSize;
}

/// Where a scan's space takes the file's start: kHeaderCopySize bytes before where its blocks
/// are read.
inline unsigned char* scan_start(unsigned char* space) {
  return space + kScanKeptAt + kScanKept - kHeaderCopySize;
}

/// Where a scan reads its file from, when not from a stream: read brings the next n bytes, fewer
/// only at the file's end or on an error (then *failed is true, and the reader keeps why).
struct ScanReader {
  std::size_t (*read)(unsigned char* into, std::size_t n, void* context, bool* failed);
  void* context;
};

/// Scans as scan_stream does, from reader, but the file's first given bytes were read into
/// scan_start(space) already, with one read of first_read_size(blocks) (so fewer when that read
/// met the file's end: then the scan reads no more), and the reader stands behind them.
void scan_given(const ScanReader& reader, unsigned char* space, std::size_t blocks,
                std::size_t given, const ScanSinks& sinks, ScanResult* result);

/// Scans as scan_given does a file that memory holds whole, its length bytes at bytes: nothing
/// is read.
void scan_held(const unsigned char* bytes, std::size_t length, const ScanSinks& sinks,
               ScanResult* result);

template <std::size_t kBlocks>
void scan_stream(std::FILE* f, ScanSpace<kBlocks>* space, const ScanSinks& sinks,
                 ScanResult* result) {
  scan_stream(f, space->bytes, kBlocks, sinks, result);
}

#endif  // JABSET_INOCULATION_SCAN_H_
