#include "app/jabcheck/verdict.h"

#include "inoculation/layout.h"
#include "platform/platform.h"

// Trouble is the most severe, as nothing is known of that file; then a file jabset's slot does not
// match, one without a slot, an ambiguous one.
const StatusFacts kStatusFacts[kStatuses] = {
    {"inoculated", "inoculated", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"no-slot", "no_slot", 2, 3, "NoSlotToFill", "error",
     "The scan sees no reserved area whose slot the file holds.",
     "jabset finds no marker whose 32-byte slot lies wholly in the file, so it cannot inoculate "
     "it: the area is missing, lies where the scan never looks (the first 32 bytes, the tail, "
     "across two scan blocks), or its slot runs past the file's end.",
     "Reserve the area as jabset(1) shows (RESERVING THE AREA), and run jabset on the file after "
     "every link."},
    {"trouble", "trouble", 4, 4, "FileNotChecked", "error", "The file could not be checked.",
     "jabcheck could not open or read the file, so nothing is known of it: it may be missing, "
     "unreadable or no regular file. The message gives the system's reason.",
     "Make sure the file is where the release expects it and can be read, then check it "
     "again."},
    {"not-inoculated", "not_inoculated", 3, 2, "ProgramNotInoculated", "error",
     "The program would fail its self-check: the slot does not hold the file's first 32 bytes.",
     "The file was never inoculated, or it changed since (strip, signing or any other step "
     "after jabset); or the slot that jabset fills can never hold them for the program: it is a "
     "decoy's ahead of the program's area, it lies over the file's own headers or section "
     "table, it runs past the end of .ward, or .ward is not loaded; or a Mach-O file's load "
     "commands cannot be read, or its code signature no longer matches.",
     "Run jabset on the file as the last step that changes it. Where the message names a decoy "
     "or the file's structure, spell the marker only in the area (jabset(1), CAVEATS)."},
    {"ambiguous", "ambiguous", 1, 1, "AmbiguousArea", "warning",
     "Another marker stands where a program may take it for its area.",
     "The slot holds the file's first 32 bytes, but another marker stands outside the header "
     "and that slot, or the program's section table cannot be read, so that where its area lies "
     "is not known; a program that searches for its area could find another marker instead and "
     "fail its self-check.",
     "Put the area in a section of its own (.ward), or keep the marker text out of the program "
     "(jabset(1), CAVEATS); where the message names a section table that cannot be read, link "
     "the program again."},
};

// Goes through the rows until one has this severity: 3 stops at row 3, not-inoculated. The last
// row is returned without being tested, so a severity that no row has gives that row as well, and
// the index stays within the table.
int status_of_severity(int severity) {
  int status = 0;
  while (status + 1 < kStatuses && kStatusFacts[status].severity != severity) ++status;
  return status;
}

// The inverse of the rows' place, for listing statuses in the order reports show them: place 1
// gives status 4, ambiguous, and place 2 gives status 3, not-inoculated. It ends at the last row
// as status_of_severity does.
int status_of_place(int place) {
  int status = 0;
  while (status + 1 < kStatuses && kStatusFacts[status].place != place) ++status;
  return status;
}

namespace {

// Of the program judged: the file, or a universal file's slice.
const char* whose(const CheckResult& r) { return r.slice >= 0 ? "slice's" : "file's"; }

// Why the scan does not see the program's area.
void put_unseen(Buffer* b, const CheckResult& r) {
  switch (r.scan.area_sighting) {
    case Sighting::header:
      put(b, "lies in the ");
      put(b, whose(r));
      put(b, " first 32 bytes, which are never searched");
      return;
    case Sighting::tail:
      put(b, "starts in the tail, which is never searched");
      return;
    case Sighting::straddles:
      put(b, "runs from its scan block into the next");
      return;
    case Sighting::slot:
    case Sighting::later:
    case Sighting::slot_past_end:
      break;
  }
  put(b, "has a slot that runs past the ");
  put(b, whose(r));
  put(b, " end");
}

const char* part_words(Part part) {
  switch (part) {
    case Part::headers:
      return "headers";
    case Part::program_headers:
      return "program headers";
    case Part::section_table:
      return "section table";
    case Part::code_signature:
      return "code signature";
    case Part::section_names:
      break;
  }
  return "section names";
}

// "at OFFSET (in SECTION)", of a marker.
void put_marker_place(Buffer* b, std::uint64_t marker, int section, const ProgramMap& map) {
  put(b, "at ");
  put_number(b, marker);
  if (section < 0) {
    put(b, " (in no section)");
    return;
  }
  put(b, " (in ");
  put_section_name(b, map.list[section].name, false);
  put(b, ")");
}

// "the program's area at A (in .ward)".
void put_area(Buffer* b, const CheckResult& r) {
  put(b, "the program's area ");
  put_marker_place(b, r.scan.area_marker, r.area, *r.map);
}

// Where the area's section holds no area: its words, and what to change.
void put_no_area(Buffer* b, const CheckResult& r, const char* change) {
  put(b, area_section(*r.map));
  put(b, r.area < 0 ? " has no bytes in the file: " : " holds no marker for the program's area: ");
  put(b, change);
}

// "(WHY: DETAIL)", of a table that could not be read.
void put_table_fault(Buffer* b, const ProgramMap& map) {
  put(b, " (");
  put(b, state_word(map.state));
  const char* detail = table_detail(map);
  if (detail != nullptr) {
    put(b, ": ");
    put(b, detail);
  }
  put(b, ")");
}

// "the slot holds the file's first 32 bytes", or the slice's.
void put_holds_header(Buffer* b, const CheckResult& r) {
  put(b, "the slot holds the ");
  put(b, whose(r));
  put(b, " first 32 bytes");
}

// Changes to make, shared by several reasons. Each is a bare clause with no separator or full
// stop, so put_reason can join it after a colon, a semicolon or "and".
const char kReserveIt[] = "reserve it there as jabset(1) shows (RESERVING THE AREA)";
const char kAlignIt[] = "align it as jabset(1) shows (RESERVING THE AREA)";
const char kSpellOnlyThere[] = "spell the marker only in the area (jabset(1), CAVEATS)";

// The words of each row, as jabcheck(1), DECISIONS, gives them: with the area's section, they say
// where the area stands to the slot that jabset fills; where a build step would fail, what to
// change, and where jabset(1) explains it. Each writes what its row's facts say, never whether
// the row holds: that the check decided.

void cannot_words(Buffer* b, const CheckResult& r) {
  put(b, r.row == Row::cannot_open ? "cannot open: " : "cannot read: ");
  put(b, error_words(r.error));
}

void no_slot_words(Buffer* b, const CheckResult& r) {
  const ProgramMap& map = *r.map;
  if (r.wards == 1 && r.scan.area_marker != kNoMarker) {
    put_area(b, r);
    put(b, " ");
    put_unseen(b, r);
    put(b, ", so jabset cannot locate it: ");
    put(b, kAlignIt);
    return;
  }
  put(b, "the scan sees no marker whose slot the ");
  put(b, r.slice >= 0 ? "slice" : "file");
  put(b, " holds");
  if (r.wards == 1) {
    put(b, ", and ");
    put_no_area(b, r, kReserveIt);
  } else if (r.wards > 1) {
    put(b, ", and ");
    put_number(b, r.wards);
    put(b, " sections are named ");
    put(b, area_section(map));
    put(b, ": reserve the area in one, as jabset(1) shows (RESERVING THE AREA)");
  } else {
    put(b, ": reserve the area as jabset(1) shows (RESERVING THE AREA)");
  }
}

// The slot's own section is left out: a write over the table can change what the table says.
void over_structure_words(Buffer* b, const CheckResult& r) {
  put(b, "jabset fills the slot behind the marker at ");
  put_number(b, r.scan.first_seen);
  put(b, ", which lies over the file's ");
  put(b, part_words(r.scan.slot_over->part));
  put(b, " at ");
  put_number(b, r.scan.slot_over->offset);
  put(b, ": writing there breaks the file; ");
  put(b, kSpellOnlyThere);
}

void macho_unreadable_words(Buffer* b, const CheckResult& r) {
  put(b, "the Mach-O file's headers and load commands cannot be read");
  put_table_fault(b, *r.map);
  if (r.map->state == TableState::too_many) {
    put(b, ", so its programs cannot be checked: ship fewer slices in one file (jabset(1), MACOS)");
    return;
  }
  put(b,
      ", so macOS does not load the program and nothing in it can pass its self-check: link it "
      "again, then inoculate and check it (jabset(1), MACOS)");
}

void several_areas_words(Buffer* b, const CheckResult& r) {
  put_number(b, r.wards);
  put(b, " sections are named ");
  put(b, area_section(*r.map));
  put(b,
      ", so the program's area is not known: keep it in one, as jabset(1) shows (RESERVING THE "
      "AREA)");
}

void decoy_words(Buffer* b, const CheckResult& r) {
  const ProgramMap& map = *r.map;
  put(b, "a decoy: jabset fills the slot behind the marker ");
  put_marker_place(b, r.scan.first_seen, r.scan.slot_section, map);
  put(b, " and writes over the 32 bytes after it, ");
  if (r.scan.area_marker == kNoMarker) {
    put(b, "and ");
    put_no_area(b, r, "spell the marker only in the area, in ");
    put(b, area_section(map));
    put(b, " (jabset(1), RESERVING THE AREA)");
  } else if (r.scan.area_sighting != Sighting::later) {
    put(b, "and ");
    put_area(b, r);
    put(b, " ");
    put_unseen(b, r);
    put(b, ": ");
    put(b, kAlignIt);
    put(b, ", and ");
    put(b, kSpellOnlyThere);
  } else {
    put(b, "so ");
    put_area(b, r);
    put(b, " is never filled: ");
    put(b, kSpellOnlyThere);
  }
}

// "the program's area at A (in .ward)", what it is to its section, the section, and the rest.
void put_area_to_section(Buffer* b, const CheckResult& r, const char* to, const char* rest) {
  put_area(b, r);
  put(b, to);
  put(b, area_section(*r.map));
  put(b, rest);
}

void spills_words(Buffer* b, const CheckResult& r) {
  put_area_to_section(b, r, " has a slot that runs past the end of ",
                      ", which jabset would write past: reserve the area whole in it, as "
                      "jabset(1) shows (RESERVING THE AREA)");
}

void unloaded_words(Buffer* b, const CheckResult& r) {
  put_area_to_section(b, r, " lies in ",
                      ", which the program does not load, so its self-check cannot read it: "
                      "reserve it in loaded data as jabset(1) shows (RESERVING THE AREA)");
}

// Without the area's section, a slot in a section the program does not load.
void put_unloaded_slot(Buffer* b, const CheckResult& r) {
  const ProgramMap& map = *r.map;
  if (r.scan.slot_section >= 0 && !map.list[r.scan.slot_section].loaded) {
    put(b, "; the slot lies in ");
    put_section_name(b, map.list[r.scan.slot_section].name, false);
    put(b, ", which the program does not load");
  }
}

void not_filled_words(Buffer* b, const CheckResult& r) {
  if (r.scan.slot_file_start) {
    // What jabset writes into a universal file, and what a self-check that reads its own file
    // compares: neither is the header that the slice's program sees mapped.
    put(b,
        "the slot holds the universal file's first 32 bytes, not the slice's own, which its "
        "program sees at _mh_execute_header: inoculate each thin program before lipo, and never "
        "run jabset on the universal file (jabset(1), MACOS); jabcheck passed such a file until "
        "it judged each slice against its own header");
    return;
  }
  put(b, "the slot does not hold the ");
  put(b, whose(r));
  put(b, " first 32 bytes");
  if (r.scan.slot_counts_only) {
    put(b,
        ": they differ only in ncmds and sizeofcmds, as after a first code signature, which adds "
        "a load command: sign the program first (ad hoc is enough), then run jabset, then sign "
        "it again (jabset(1), MACOS)");
    return;
  }
  put_unloaded_slot(b, r);
}

void signature_words(Buffer* b, const CheckResult& r) {
  const int k = r.facts.broken;
  const Program& program = r.map->program[k];
  const SignatureCheck& c = r.facts.macho.signature[k];
  if (r.scan.slot_held) {
    put_holds_header(b, r);
    put(b, ", but ");
  }
  put(b, "the code signature of the ");
  put(b, program.name);
  put(b, " program");
  if (c.state == SignatureState::stale) {
    put(b, " no longer matches its page ");
    put_number(b, c.first_stale);
    put(b, " (at ");
    put_number(b, program.offset + c.first_stale * c.page_size);
    put(b, ")");
  } else {
    put(b, " cannot be read");
  }
  put(b,
      ", so macOS will not run it: sign the program after jabset (codesign --force --sign), "
      "then check it (jabset(1), MACOS)");
}

void table_unreadable_words(Buffer* b, const CheckResult& r) {
  put_holds_header(b, r);
  put(b, ", but the section table cannot be read");
  put_table_fault(b, *r.map);
  put(b,
      ", so which marker is the program's area is not known: mend the table (link the program "
      "again)");
}

void ambiguous_words(Buffer* b, const CheckResult& r) {
  put_holds_header(b, r);
  put(b, ", but a program may take another marker for its area");
  put_unloaded_slot(b, r);
}

void inoculated_words(Buffer* b, const CheckResult& r) {
  if (r.slice >= 0) {
    put(b, "in each slice with an area, the slot holds the slice's own first 32 bytes");
    return;
  }
  put_holds_header(b, r);
  put_unloaded_slot(b, r);
}

// The bytes each row points at: the slot that does not hold the header, the marker behind an
// outcome that is not 0, a stale page; and the area behind a decoy's slot.

void no_region(const CheckResult&, ByteRegion* region, ByteRegion* related) {
  *region = *related = {0, 0};
}

// The marker of the program's area that the scan cannot see, or the first marker it sees, whose
// slot the file does not hold.
void unseen_region(const CheckResult& r, ByteRegion* region, ByteRegion* related) {
  const std::uint64_t at = r.scan.area_marker != kNoMarker ? r.scan.area_marker : r.scan.first_seen;
  *region = at == kNoMarker ? ByteRegion{0, 0} : ByteRegion{at, kMarkerSize};
  *related = {0, 0};
}

void slot_region(const CheckResult& r, ByteRegion* region, ByteRegion* related) {
  *region = {slot_marker(r) + kMarkerSize, kHeaderCopySize};
  *related = {0, 0};
}

// And the area, its marker and as much of its slot as the file holds.
void decoy_region(const CheckResult& r, ByteRegion* region, ByteRegion* related) {
  slot_region(r, region, related);
  if (r.scan.area_marker < r.length) {
    const std::uint64_t left = r.length - r.scan.area_marker;
    const std::uint64_t whole = kMarkerSize + kHeaderCopySize;
    *related = {r.scan.area_marker, left < whole ? left : whole};
  }
}

// The first page whose hash no longer matches, as far as the file holds it; or the slot.
void signature_region(const CheckResult& r, ByteRegion* region, ByteRegion* related) {
  slot_region(r, region, related);
  const SignatureCheck& c = r.facts.macho.signature[r.facts.broken];
  if (c.state != SignatureState::stale) return;
  const std::uint64_t page = r.map->program[r.facts.broken].offset + c.first_stale * c.page_size;
  if (page < r.length)
    *region = {page, r.length - page < c.page_size ? r.length - page : c.page_size};
}

void elsewhere_region(const CheckResult& r, ByteRegion* region, ByteRegion* related) {
  *region = {r.scan.first_elsewhere, kMarkerSize};
  *related = {0, 0};
}

// A row's status, its words and its regions.
struct RowFacts {
  int status;
  void (*words)(Buffer* b, const CheckResult& r);
  void (*regions)(const CheckResult& r, ByteRegion* region, ByteRegion* related);
};

// By row, from 1, as jabcheck(1), DECISIONS, numbers them.
const RowFacts kRowFacts[kRows + 1] = {
    {kStatusTrouble, cannot_words, no_region},  // no row 0
    {kStatusTrouble, cannot_words, no_region},
    {kStatusTrouble, cannot_words, no_region},
    {kStatusNoSlot, no_slot_words, unseen_region},
    {kStatusNotInoculated, over_structure_words, slot_region},
    {kStatusNotInoculated, macho_unreadable_words, slot_region},
    {kStatusNotInoculated, several_areas_words, slot_region},
    {kStatusNotInoculated, decoy_words, decoy_region},
    {kStatusNotInoculated, spills_words, slot_region},
    {kStatusNotInoculated, unloaded_words, slot_region},
    {kStatusNotInoculated, not_filled_words, slot_region},
    {kStatusNotInoculated, signature_words, signature_region},
    {kStatusAmbiguous, table_unreadable_words, slot_region},
    {kStatusAmbiguous, ambiguous_words, elsewhere_region},
    {kStatusInoculated, inoculated_words, no_region},
};

const RowFacts& facts_of(Row row) { return kRowFacts[static_cast<int>(row)]; }

}  // namespace

int status_of(Row row) { return facts_of(row).status; }

// Gives a short word for fields such as the text report's "why=" and a longer explanation of the
// same sighting.
SightingWords words_of(Sighting sighting) {
  switch (sighting) {
    case Sighting::slot:
      return {"slot", "the first marker the scan sees: jabset fills the slot behind it"};
    case Sighting::header:
      return {"header", "lies wholly or partly in the header, which is never searched"};
    case Sighting::tail:
      return {"tail", "starts in the tail, which is never searched"};
    case Sighting::straddles:
      return {"straddles", "runs from its scan block into the next, so the scan does not see it"};
    case Sighting::later:
      return {"later", "the scan sees it after the first marker, which takes the header"};
    case Sighting::slot_past_end:
      break;
  }
  return {"slot-past-end",
          "the first marker the scan sees, but the file ends before its slot does"};
}

// Null when the table was read, as there is then no reason to give; the other states have a word.
const char* state_word(TableState state) {
  switch (state) {
    case TableState::read:
      return nullptr;
    case TableState::not_a_program:
      return "not-a-program";
    case TableState::no_table:
      return "no-table";
    case TableState::cut_short:
      return "cut-short";
    case TableState::malformed:
      return "malformed";
    case TableState::too_many:
      return "too-many";
    case TableState::unreadable:
      break;
  }
  return "unreadable";
}

// Null for no role, which text_finding tests for before it writes the field.
const char* role_word(Role role) {
  switch (role) {
    case Role::area:
      return "area";
    case Role::decoy:
      return "decoy";
    case Role::none:
      break;
  }
  return nullptr;
}

// Unlike the role and the format, a missing signature has a word of its own, so the result can be
// printed untested.
const char* signature_word(SignatureState state) {
  switch (state) {
    case SignatureState::valid:
      return "valid";
    case SignatureState::stale:
      return "stale";
    case SignatureState::malformed:
      return "malformed";
    case SignatureState::none:
      break;
  }
  return "none";
}

const char* read_word(ReadExtent read) {
  switch (read) {
    case ReadExtent::none:
      return "none";
    case ReadExtent::part:
      return "part";
    case ReadExtent::all:
      break;
  }
  return "all";
}

// Keeps a section's name to one unbroken word, whatever bytes the file holds: spaces, control
// bytes, quotes, backslashes and bytes from 0x7F up are written in hex. The name "my data" comes
// out as my\x20data.
void put_section_name(Buffer* b, const char* name, bool json) {
  // An empty name is a word too: "" (which no name written otherwise can be).
  if (json || name[0] == '\0') put(b, "\"");
  // Read as unsigned, so that bytes from 0x80 up compare as 128 to 255 and not as negative numbers
  // where char is signed.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (*p > 0x20 && *p < 0x7F && *p != '\\' && *p != '"') {
      put(b, reinterpret_cast<const char*>(p), 1);
    } else {
      // In JSON the backslash of \xHH is itself escaped, so that the string reads as the line's.
      put(b, json ? "\\\\x" : "\\x");
      put_hex_byte(b, *p);
    }
  }
  if (json || name[0] == '\0') put(b, "\"");
}

const char* table_detail(const ProgramMap& map) {
  return table_unreadable(map.state) && map.detail[0] != '\0' ? map.detail : nullptr;
}

const char* area_name(const ProgramMap& map) {
  return map.state == TableState::read && map.wards > 0 ? area_section(map) : nullptr;
}

void verdict_of(const CheckResult& r, Verdict* v) {
  const RowFacts& row = facts_of(r.row);
  v->result = &r;
  v->status = row.status;
  Buffer reason = {nullptr, v->reason, sizeof v->reason, 0, false};
  v->reason[0] = '\0';
  // A universal file's row is one slice's: the reason names it, but where every slice passes.
  if (r.slice >= 0 && r.row != Row::inoculated) {
    put(&reason, "slice ");
    put_number(&reason, static_cast<std::uint64_t>(r.slice));
    put(&reason, " (");
    put(&reason, r.map->program[r.slice].name);
    put(&reason, "): ");
  }
  row.words(&reason, r);
  v->error = v->status == kStatusTrouble ? error_words(r.error) : nullptr;
  row.regions(r, &v->region, &v->related);
  // The checksum and the signature are the whole file's: told only of a file read to its end.
  const PeFacts& pe = r.facts.pe;
  v->pe_told = pe_header_told(pe.headers) && r.read == ReadExtent::all;
  v->checksum = pe.headers.stored == 0             ? "zero"
                : pe.headers.stored == pe.computed ? "valid"
                                                   : "stale";
}
