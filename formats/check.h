// What the scan sees in a file, without writing: every occurrence of the marker, each with why
// the inoculator does or does not fill the slot behind it and the section that holds it, and
// whether that slot holds the file's header now; for a program whose area has a section of its
// own, whether the slot the inoculator fills is that area.
#ifndef JABSET_INOCULATION_CHECK_H_
#define JABSET_INOCULATION_CHECK_H_

#include <cstdint>
#include <cstdio>

#include "formats/code_signature.h"
#include "formats/pe.h"
#include "formats/sections.h"
#include "inoculation/layout.h"
#include "inoculation/scan.h"

/// What an occurrence is to a program whose file has the area's section (kAreaSection).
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
  int section;  // the index of the section that holds it in the file's sections, or -1
  Role role;
};

/// Whether the finding is the slot, holding the file's first kHeaderCopySize bytes.
inline bool holds_header(const Finding& f) {
  return f.sighting == Sighting::slot && f.first_difference == kHeaderCopySize;
}

enum class CheckOutcome {
  inoculated,      // the slot holds the header, and no other marker stands elsewhere
  no_slot,         // no marker seen whose 32-byte slot lies wholly in the file
  not_inoculated,  // the slot does not hold the header
  ambiguous,       // the slot holds the header, but another marker stands elsewhere
  open_failed,     // not opened for reading, or not a regular file
  read_failed,     // reading failed before the end of the file
};

/// How the program's area, the first marker in its section, stands to the slot that the
/// inoculator fills (jabcheck(1), DECISIONS, gives the table these come from).
enum class AreaVerdict {
  no_section,   // the file has no such section: judged by the markers alone
  filled,       // the area is the slot the inoculator fills
  decoy_first,  // the inoculator fills another marker's slot, never the area's
  unseen,       // the inoculator fills nothing, and the scan does not see the area
  missing,      // the inoculator fills nothing, and the section holds no marker (or no bytes)
  several,      // more than one section bears the area's name: which holds it is not known
  spills,       // the area is the slot filled, but the slot runs past its section's end
  unloaded,     // the area is the slot filled, but the program does not load its section
};

constexpr std::uint64_t kNoMarker = ~std::uint64_t{0};

/// How much of the file the check read: nothing (not opened), up to a failed read, or all of it.
enum class ReadExtent { none, part, all };

struct CheckResult {
  CheckOutcome outcome;
  int error;                      // why it was not opened or read (an error of platform.h), else 0
  ReadExtent read;                // how much of the file was read
  std::uint64_t length;           // the bytes the scan read: the file's length, when read is all
  std::uint64_t bytes_read;       // every byte read, the headers' and the table's as well
  std::uint64_t elsewhere;        // the occurrences of the marker that stand elsewhere
  std::uint64_t first_elsewhere;  // the first of those, or kNoMarker
  // The first marker the scan sees, or kNoMarker; when the file holds its whole slot, slot_held,
  // it is the marker whose slot the inoculator fills.
  std::uint64_t first_seen;
  bool slot_held;
  unsigned slot_difference;   // the slot's first byte that differs from the header, or 32
  int slot_section;           // the section that holds the slot's marker, or -1
  const Span* slot_over;      // the part of the file's structure that the slot lies over, or null
  PeHeaders pe;               // as a Windows program file's (is_pe false for any other file)
  std::uint32_t pe_checksum;  // for such a file read to its end, its checksum as computed
  const Sections* sections;   // the file's section table, valid until the next check
  AreaVerdict area_verdict;
  std::uint64_t area_marker;  // the program's area, or kNoMarker
  Sighting area_sighting;     // what the scan makes of it
  // Each Mach-O slice's code signature, for a file read to its end with its table; and the first
  // slice whose signature is stale or malformed, or -1.
  SignatureCheck signatures[kMaxSlices];
  int stale_slice;
};

/// The marker whose slot the inoculator fills, or kNoMarker.
inline std::uint64_t slot_marker(const CheckResult& r) {
  return r.slot_held ? r.first_seen : kNoMarker;
}

/// Whether the slot that the inoculator fills holds the file's first kHeaderCopySize bytes.
inline bool slot_holds_header(const CheckResult& r) {
  return r.slot_held && r.slot_difference == kHeaderCopySize;
}

/// What a check tells as it goes: the file's section table once it is read, before the scan, then
/// each marker found, in file order; and, when it has read the whole file and judged it, the
/// result with the file still open, its stream at the end (may read it again; null for none).
struct CheckSinks {
  void (*sections)(const Sections& sections, void* context);
  void (*finding)(const Finding& finding, void* context);
  void* context;
  void (*judged)(std::FILE* f, const CheckResult& result, void* context);
};

/// What one check works in, the sections read and the scan's reads: too large for a small stack,
/// so its owner gives it static storage. The result of a check refers to it.
struct CheckSpace {
  Sections sections;
  ScanSpace<kCheckReadBlocks> scan;
};

/// Reads the named file's headers and section table (as the format places them), then the whole
/// file once, front to back, telling sinks what it finds; then, for a Mach-O file, the pages that
/// each slice's code signature hashes, with the hashes.
CheckResult check_file(const char* name, const CheckSinks& sinks, CheckSpace* space);

#endif  // JABSET_INOCULATION_CHECK_H_
