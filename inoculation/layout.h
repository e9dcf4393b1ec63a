// Where in a target file the inoculator reads and writes.
//
// Bytes 0 to 31 are the header copy source. From offset 32 on, the file is read in scan blocks
// of 512 bytes; a final block shorter than that (the tail) is never searched. The reserved area
// is the marker immediately followed by the reference slot, which receives the header copy.
#ifndef JABSET_INOCULATION_LAYOUT_H_
#define JABSET_INOCULATION_LAYOUT_H_

#include <cstddef>
#include <cstdint>

/// Bytes copied from the start of the file; also the size of the reference slot.
inline constexpr std::size_t kHeaderCopySize = 32;

/// Size of one scan block.
inline constexpr std::size_t kScanBlockSize = 512;

/// The six marker bytes; no terminating zero byte belongs to it.
inline constexpr unsigned char kMarker[] = {'$', 'W', 'A', 'R', 'D', '$'};

inline constexpr std::size_t kMarkerSize = sizeof kMarker;

/// The last block offset at which a marker lies whole inside its scan block (506).
inline constexpr std::size_t kLastMarkerStart = kScanBlockSize - kMarkerSize;

/// A file offset as the scan counts it: 64 bits, for files past 4 GiB; on DOS, which seeks no
/// further than 32 bits reach, 32, which also keep the program small there.
#ifdef JABSET_DOS
using FileOffset = std::uint32_t;
#else
using FileOffset = std::uint64_t;
#endif

/// The scan block that holds file offset at (at least kHeaderCopySize), counted from 0.
inline constexpr FileOffset block_of(FileOffset at) {
  return (at - kHeaderCopySize) / kScanBlockSize;
}

/// Where file offset at (at least kHeaderCopySize) lies in its scan block.
inline constexpr FileOffset offset_in_block(FileOffset at) {
  return (at - kHeaderCopySize) % kScanBlockSize;
}

/// The full scan blocks of a file of length bytes: the blocks the scan searches.
inline constexpr FileOffset full_blocks(FileOffset length) {
  return length < kHeaderCopySize ? 0 : (length - kHeaderCopySize) / kScanBlockSize;
}

/// How many scan blocks the inoculator reads at a time, into one buffer of its own: one call into
/// the system for many blocks, each searched where it lies in the buffer. On DOS, code, data and
/// stack share one 64 KiB segment: 32 KiB there.
#ifdef JABSET_DOS
inline constexpr std::size_t kReadBlocks = 64;
#else
inline constexpr std::size_t kReadBlocks = 256;
#endif
inline constexpr std::size_t kReadSize = kReadBlocks * kScanBlockSize;

/// How many scan blocks jabcheck reads at a time: it reads every byte of the file, so more at a
/// time than the inoculator, which stops at its slot (docs/performance.md has the figures).
inline constexpr std::size_t kCheckReadBlocks = 1024;

#endif  // JABSET_INOCULATION_LAYOUT_H_
