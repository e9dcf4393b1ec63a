// What the scan sees in a file, without writing: every occurrence of the marker, each with why
// the inoculator does or does not fill the slot behind it, and whether that slot holds the
// file's header now.
#ifndef JABSET_INOCULATION_CHECK_H_
#define JABSET_INOCULATION_CHECK_H_

#include <cstdint>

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

struct Finding {
  std::uint64_t marker;  // the file offset of the marker's first byte
  Sighting sighting;
  bool holds_header;  // for the slot: it holds the file's first kHeaderCopySize bytes now
};

enum class CheckOutcome {
  inoculated,      // the slot holds the header
  no_slot,         // no marker seen whose slot the file holds
  not_inoculated,  // the slot does not hold the header
  open_failed,     // not opened for reading, or not a regular file
  read_failed,     // reading failed before the end of the file
};

using FindingSink = void (*)(const Finding& finding, void* context);

/// Reads the named file once, front to back, passing each marker found to sink in file order.
CheckOutcome check_file(const char* name, FindingSink sink, void* context);

#endif  // JABSET_INOCULATION_CHECK_H_
