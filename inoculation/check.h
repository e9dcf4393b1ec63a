// What the scan sees in a file, without writing: every occurrence of the marker, each with why
// the inoculator does or does not fill the slot behind it, and whether that slot holds the
// file's header now.
#ifndef JABSET_INOCULATION_CHECK_H_
#define JABSET_INOCULATION_CHECK_H_

#include <cstdint>

#include "inoculation/layout.h"
#include "inoculation/pe.h"

/// What an occurrence of the marker is to the scan.
enum class Sighting {
  slot,           // the first marker seen: the inoculator fills the slot behind it
  header,         // lies wholly or partly in the header
  tail,           // starts in the tail, which is never searched
  straddles,      // starts in a scan block but runs into the next
  later,          // seen, but after the first marker seen
  slot_past_end,  // the first marker seen, but the file ends before its slot does
};

struct Finding {
  std::uint64_t marker;  // the file offset of the marker's first byte
  Sighting sighting;
  // For the slot: whether it holds the file's first kHeaderCopySize bytes now, and if not, the
  // first of those bytes that differs (0 to 31); kHeaderCopySize when it holds them.
  bool holds_header;
  unsigned first_difference;
  // For any other: whether it lies outside the header and the first seen marker's slot, where a
  // program looking for its area could take it for that.
  bool elsewhere;
};

enum class CheckOutcome {
  inoculated,      // the slot holds the header, and no other marker stands elsewhere
  no_slot,         // no marker seen whose 32-byte slot lies wholly in the file
  not_inoculated,  // the slot does not hold the header
  ambiguous,       // the slot holds the header, but another marker stands elsewhere
  open_failed,     // not opened for reading, or not a regular file
  read_failed,     // reading failed before the end of the file
};

struct CheckResult {
  CheckOutcome outcome;
  int error;                  // why it was not opened or read (an error of platform.h), else 0
  std::uint64_t length;       // the bytes read: the file's length, when it was read to its end
  std::uint64_t markers;      // the occurrences of the marker found
  std::uint64_t elsewhere;    // of them, those that stand elsewhere
  PeHeader pe;                // the file as a Windows program file: is_pe false when it is none
  std::uint32_t pe_checksum;  // for such a file read to its end, its checksum as computed
};

using FindingSink = void (*)(const Finding& finding, void* context);

/// Reads the named file once, front to back, passing each marker found to sink in file order.
CheckResult check_file(const char* name, FindingSink sink, void* context);

#endif  // JABSET_INOCULATION_CHECK_H_
