// What the scan sees in a file, without writing: every occurrence of the marker, each with why
// the inoculator does or does not fill the slot behind it and the section that holds it, and
// whether that slot holds the file's header now; for a program whose area has a section of its
// own, whether the slot the inoculator fills is that area. The check ends with the row of
// jabcheck(1)'s DECISIONS that holds for the file, the one place where those rules are decided.
#ifndef JABSET_FORMATS_CHECK_H_
#define JABSET_FORMATS_CHECK_H_

#include <cstdint>

#include "formats/program.h"
#include "formats/reader.h"
#include "inoculation/layout.h"
#include "inoculation/scan.h"

/// What an occurrence is to a program whose file has the area's section (area_section()).
enum class Role {
  none,   // the file has no such section
  area,   // the first marker in that section: the program's own area
  decoy,  // any other: the program never takes it for its area
};

struct Finding {
  std::uint64_t marker;  // the file offset of the marker's first byte
  Sighting sighting;
  // For the slot: the first of its bytes that differs from the file's first kHeaderCopySize
  // (0 to 31), or kHeaderCopySize when it holds them all; kHeaderCopySize for any other.
  unsigned first_difference;
  // For any other: whether it lies outside the header and the first seen marker's slot, where a
  // program looking for its area could take it for that (never, when the area has its section).
  bool elsewhere;
  int section;  // the index of the section that holds it in the file's map, or -1
  Role role;
  // Where the scan that saw it began: 0, or in a universal Mach-O file, its slice's offset, as
  // each slice is scanned as the thin program it was before lipo (its blocks count from there).
  std::uint64_t scan_base = 0;
};

/// Whether the finding is the slot, holding the file's first kHeaderCopySize bytes.
inline bool holds_header(const Finding& f) {
  return f.sighting == Sighting::slot && f.first_difference == kHeaderCopySize;
}

/// The rows of jabcheck(1)'s DECISIONS, in their order: the first that holds is the file's.
enum class Row {
  cannot_open = 1,   // not opened for reading, or not a regular file
  cannot_read,       // reading failed: its headers, its table, the scan's or a signature's
  no_slot,           // no marker seen whose 32-byte slot lies wholly in the file
  over_structure,    // the slot lies over the file's own structure
  macho_unreadable,  // a Mach-O file whose load commands or slices cannot be read
  several_areas,     // more than one section bears the area's name: which holds it is not known
  decoy,             // the slot is another marker's, never the area's
  spills,            // the area's slot runs past its section's end
  unloaded,          // the area's section is not loaded by the program
  not_filled,        // the slot does not hold the header
  signature_broken,  // a program's code signature no longer holds, or cannot be read
  table_unreadable,  // a program whose table cannot be read: its area is not known
  ambiguous,         // without the area's section, another marker stands elsewhere
  inoculated,
};

/// The number of rows.
inline constexpr int kRows = static_cast<int>(Row::inoculated);

/// How severe a row's outcome is, 0 the least, in the exit status's order: trouble, not
/// inoculated, no slot, ambiguous, inoculated. A universal file's row is its worst slice's.
int row_severity(Row row);

constexpr std::uint64_t kNoMarker = ~std::uint64_t{0};

/// How much of the file the check read: nothing (not opened), up to a failed read, or all of it.
enum class ReadExtent { none, part, all };

/// What the scan saw of one program judged alone: the whole file, or a universal file's slice.
struct ProgramScan {
  std::uint64_t elsewhere = 0;                // the occurrences of the marker that stand elsewhere
  std::uint64_t first_elsewhere = kNoMarker;  // the first of those, or kNoMarker
  // The first marker the scan sees, or kNoMarker; when the file holds its whole slot, slot_held,
  // it is the marker whose slot the inoculator fills.
  std::uint64_t first_seen = kNoMarker;
  bool slot_held = false;
  unsigned slot_difference = kHeaderCopySize;  // the slot's first byte that differs, or 32
  int slot_section = -1;                       // the section that holds the slot's marker, or -1
  const Span* slot_over = nullptr;  // the part of the file's structure the slot lies over, or null
  // For a Mach-O program whose slot does not hold its header: whether the slot differs from it
  // only in ncmds and sizeofcmds, as after a first signature that added its load command; and in
  // a slice, whether the slot holds the universal file's first 32 bytes, as after jabset on it.
  bool slot_counts_only = false;
  bool slot_file_start = false;
  std::uint64_t area_marker = kNoMarker;    // the program's area, or kNoMarker
  Sighting area_sighting = Sighting::slot;  // what the scan makes of it
};

// A universal Mach-O file whose table of slices and load commands read whole is judged slice by
// slice: each is the thin program it was before lipo, its header its own first 32 bytes, and the
// file's row is its worst slice's. Its scan, its slot and its area below are that slice's.
struct CheckResult {
  Row row;
  int slice;             // the slice whose row is the file's, or -1 when the file is judged whole
  int error;             // why it was not opened or read (an error of platform.h), else 0
  ReadExtent read;       // how much of the file was read
  std::uint64_t length;  // the bytes the scan read: the file's length, when read is all
  std::uint64_t bytes_read;  // every byte read, the headers' and the table's as well
  ProgramScan scan;          // what the scan saw of the program judged: the file, or the slice
  std::size_t wards;  // the program's sections named as the area's (the map's, for the whole file)
  int area;           // the first of them with bytes in the file, or -1
  // Each slice's own scan, when the file is judged by slices (its slot compared with the
  // slice's header).
  ProgramScan slices[kMaxPrograms];
  std::uint64_t scan_blocks;  // the full scan blocks searched: the file's, or its slices'
  const ProgramMap* map;      // the file's map, valid until the next check
  FormatFacts facts;          // what its format alone tells, for a file read to its end
};

/// The marker whose slot the inoculator fills, or kNoMarker.
inline std::uint64_t slot_marker(const ProgramScan& s) {
  return s.slot_held ? s.first_seen : kNoMarker;
}
inline std::uint64_t slot_marker(const CheckResult& r) { return slot_marker(r.scan); }

/// Whether the slot that the inoculator fills holds the file's first kHeaderCopySize bytes.
inline bool slot_holds_header(const CheckResult& r) {
  return r.scan.slot_held && r.scan.slot_difference == kHeaderCopySize;
}

/// What a check tells as it goes: the file's map once it is read, before the scan, then each
/// marker found, in file order; and, when it has read the whole file and decided its row, the
/// result with the file still open, and its bytes to read again (judged null for none).
struct CheckSinks {
  void (*map)(const ProgramMap& map, void* context);
  void (*finding)(const Finding& finding, void* context);
  void* context;
  void (*judged)(const FileAt* bytes, const CheckResult& result, void* context);
};

/// The bytes of the file beyond the scan's that the readers of its table hold at once: a table
/// of this size or less that lies past the file's start is read in one read.
inline constexpr std::size_t kTableWindow = 1 << 14;

/// What one check works in: the map read and the scan's reads, which first hold the file's start
/// for its readers too. Too large for a small stack, so its owner gives it static storage. The
/// result of a check refers to it.
struct CheckSpace {
  ProgramMap map;
  ScanSpace<kCheckReadBlocks> scan;
  unsigned char window[kTableWindow];
};

/// Reads the named file's start, its headers and section table (as the format places them), then
/// the rest of the file once, front to back, telling sinks what it finds; then what its format
/// tells of the whole file (a Mach-O program's code signature, its pages and hashes).
CheckResult check_file(const char* name, const CheckSinks& sinks, CheckSpace* space);

/// The same check of a file held in memory: the size bytes at bytes, read as the file's would be.
CheckResult check_bytes(const unsigned char* bytes, std::uint64_t size, const CheckSinks& sinks,
                        CheckSpace* space);

#endif  // JABSET_FORMATS_CHECK_H_
