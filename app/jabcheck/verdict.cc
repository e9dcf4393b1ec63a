/*
 * Turns the result of checking one file into what the reports print: a status, a sentence giving
 * the reason, the byte ranges to point at, and fixed words for the enumerated values. verdict_of
 * leads: it derives the status from the outcome, then has the reason written into the verdict's
 * own array and the regions worked out from that same status. The status is also the index of the
 * row in kStatusFacts, so the rows' order and the status constants must change together. A verdict
 * keeps a pointer to its result, which therefore has to outlive it.
 */
#include "app/jabcheck/verdict.h"

#include "inoculation/layout.h"
#include "platform/platform.h"

// Trouble is the most severe, as nothing is known of that file; then a file jabset's slot does not
// match, one without a slot, an ambiguous one.
const StatusFacts kStatusFacts[kStatuses] = {
    {"inoculated", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"no-slot", 2, 3, "NoSlotToFill", "error",
     "The scan sees no reserved area whose slot the file holds.",
     "jabset finds no marker whose 32-byte slot lies wholly in the file, so it cannot inoculate "
     "it: the area is missing, lies where the scan never looks (the first 32 bytes, the tail, "
     "across two scan blocks), or its slot runs past the file's end.",
     "Reserve the area as jabset(1) shows (RESERVING THE AREA), and run jabset on the file after "
     "every link."},
    {"trouble", 4, 4, "FileNotChecked", "error", "The file could not be checked.",
     "jabcheck could not open or read the file, so nothing is known of it: it may be missing, "
     "unreadable or no regular file. The message gives the system's reason.",
     "Make sure the file is where the release expects it and can be read, then check it "
     "again."},
    {"not-inoculated", 3, 2, "ProgramNotInoculated", "error",
     "The program would fail its self-check: the slot does not hold the file's first 32 bytes.",
     "The file was never inoculated, or it changed since (strip, signing or any other step "
     "after jabset); or the slot that jabset fills can never hold them for the program: it is a "
     "decoy's ahead of the program's area, it lies over the file's own headers or section "
     "table, it runs past the end of .ward, or .ward is not loaded.",
     "Run jabset on the file as the last step that changes it. Where the message names a decoy "
     "or the file's structure, spell the marker only in the area (jabset(1), CAVEATS)."},
    {"ambiguous", 1, 1, "AmbiguousArea", "warning",
     "Another marker stands where a program may take it for its area.",
     "The slot holds the file's first 32 bytes, but another marker stands outside the header "
     "and that slot; a program that searches for its area could find that one instead and fail "
     "its self-check.",
     "Put the area in a section of its own (.ward), or keep the marker text out of the program "
     "(jabset(1), CAVEATS)."},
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

// An outcome's status, and the reason the report gives for it. For trouble, the reason says what
// failed, followed by the system's words.
struct OutcomeWords {
  int status;
  const char* reason;
};

// The one mapping from outcome to status: status_of takes the first half of the answer and
// put_reason the second, so the two cannot disagree. Both failures to open and to read become
// trouble, and their reasons end in a colon and a space because put_reason adds the system's
// words.
OutcomeWords outcome_words(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::inoculated:
      return {kStatusInoculated, "the slot holds the file's first 32 bytes"};
    case CheckOutcome::ambiguous:
      return {kStatusAmbiguous,
              "the slot holds the file's first 32 bytes, but a program may take another marker "
              "for its area"};
    case CheckOutcome::not_inoculated:
      return {kStatusNotInoculated, "the slot does not hold the file's first 32 bytes"};
    case CheckOutcome::no_slot:
      return {kStatusNoSlot, "the scan sees no marker whose slot the file holds"};
    case CheckOutcome::open_failed:
      return {kStatusTrouble, "cannot open: "};
    case CheckOutcome::read_failed:
      break;
  }
  return {kStatusTrouble, "cannot read: "};
}

// Why the scan does not see the program's area.
const char* unseen_words(Sighting sighting) {
  switch (sighting) {
    case Sighting::header:
      return "lies in the file's first 32 bytes, which are never searched";
    case Sighting::tail:
      return "starts in the tail, which is never searched";
    case Sighting::straddles:
      return "runs from its scan block into the next";
    case Sighting::slot:
    case Sighting::later:
    case Sighting::slot_past_end:
      break;
  }
  // These are the words for slot_past_end. For a decoy, put_reason turns Sighting::later aside
  // before calling here, since the scan does see such a marker.
  return "has a slot that runs past the file's end";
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
void put_marker_place(Buffer* b, std::uint64_t marker, int section, const Sections& sections) {
  // A negative section index means that no section holds the marker, and must be caught before it
  // is used on the list.
  put(b, "at ");
  put_number(b, marker);
  if (section < 0) {
    put(b, " (in no section)");
    return;
  }
  put(b, " (in ");
  put_section_name(b, sections.list[section].name, false);
  put(b, ")");
}

// "the program's area at A (in .ward)".
void put_area(Buffer* b, const CheckResult& r) {
  // Needs a known area marker, as the offset is printed as it stands; put_reason tests for
  // kNoMarker first where a decoy may be the sole marker.
  put(b, "the program's area ");
  put_marker_place(b, r.area_marker, r.sections->area, *r.sections);
}

// Where the area's section holds no area: its words, and what to change.
void put_no_area(Buffer* b, const Sections& sections, const char* change) {
  // The section's name depends on the file's format, hence area_section. A negative index means
  // the section has no bytes in the file; otherwise it is there but holds no marker. The change to
  // make follows the colon.
  put(b, area_section(sections.format));
  put(b, sections.area < 0 ? " has no bytes in the file: "
                           : " holds no marker for the program's area: ");
  put(b, change);
}

// For a universal file whose slices each have an area, which jabset cannot all fill: the words,
// naming the slices; false for any other.
bool put_slices_areas(Buffer* b, const Sections& sections) {
  // Adds up the area sections over the slices. As a slice with more than one ends the search, the
  // sum is also the number of slices that have one.
  std::size_t with = 0;
  for (std::size_t k = 0; k < sections.slices; ++k) {
    // Two area sections within one slice leave that program's own area unknown, which is the
    // general case put_reason words itself. Nothing has been written yet, so returning false
    // leaves the sentence clean for it.
    if (sections.slice[k].wards > 1) return false;
    with += sections.slice[k].wards;
  }
  if (sections.format != TableFormat::macho_universal || with < 2) return false;
  put(b, "a universal file whose slices ");
  // Counts the slices named so far, to choose the separator. With three, the first takes none, the
  // second a comma and the third, where the count reaches the total, " and ": "a, b and c".
  std::size_t named = 0;
  for (std::size_t k = 0; k < sections.slices; ++k) {
    if (sections.slice[k].wards == 0) continue;
    if (named > 0) put(b, ++named == with ? " and " : ", ");
    if (named == 0) ++named;
    put(b, sections.slice[k].arch);
  }
  put(b,
      " each have an area: jabset fills one slot at most, so the other slices fail their "
      "self-check: inoculate each thin program before lipo, or ship thin programs (jabset(1), "
      "MACOS)");
  return true;
}

// A slice whose code signature no longer holds, once the slot holds the header.
void put_stale_signature(Buffer* b, const CheckResult& r) {
  // The caller has checked that stale_slice is not negative; the same index finds the slice and
  // its signature.
  const Slice& slice = r.sections->slice[r.stale_slice];
  const SignatureCheck& c = r.signatures[r.stale_slice];
  put(b, "the slot holds the file's first 32 bytes, but the code signature of the ");
  put(b, slice.arch);
  put(b, " program");
  // A stale signature has a page to point at. Any other state that reaches here is worded as a
  // signature that cannot be read, with no page number.
  if (c.state == SignatureState::stale) {
    put(b, " no longer matches its page ");
    put_number(b, c.first_stale);
    put(b, " (at ");
    // The page's offset in the file, not in the slice: a slice at 16384 with stale page 2 of 4096
    // bytes gives 24576.
    put_number(b, slice.offset + c.first_stale * c.page_size);
    put(b, ")");
  } else {
    put(b, " cannot be read");
  }
  put(b,
      ", so macOS will not run it: sign the program after jabset (codesign --force --sign), "
      "then check it (jabset(1), MACOS)");
}

// Changes to make, shared by several reasons. Each is a bare clause with no separator or full
// stop, so put_reason can join it after a colon, a semicolon or "and".
const char kReserveIt[] = "reserve it there as jabset(1) shows (RESERVING THE AREA)";
const char kAlignIt[] = "align it as jabset(1) shows (RESERVING THE AREA)";
const char kSpellOnlyThere[] = "spell the marker only in the area (jabset(1), CAVEATS)";

// The words after the outcome: what holds, or what went wrong, row by row as jabcheck(1),
// DECISIONS, gives them. With the area's section, they say where the area stands to the slot
// that jabset fills; where a build step would fail, what to change, and where jabset(1) explains
// it.
void put_reason(Buffer* b, const CheckResult& r, int status) {
  // The tests run from the cause that outweighs the others to the plain outcome, and the first
  // that applies ends the sentence. Moving one changes which cause a file with several is told
  // about.
  const Sections& sections = *r.sections;
  if (status == kStatusTrouble) {
    put(b, outcome_words(r.outcome).reason);
    put(b, error_words(r.error));
    return;
  }
  // No slot means jabset writes nowhere, so decoys and overwritten structures do not come up; what
  // matters is why the area was not found.
  if (r.outcome == CheckOutcome::no_slot) {
    // The area's marker is in the file but the scan passes over it, so the advice is to align the
    // area rather than to reserve one.
    if (r.area_verdict == AreaVerdict::unseen) {
      put_area(b, r);
      put(b, " ");
      put(b, unseen_words(r.area_sighting));
      put(b, ", so jabset cannot locate it: ");
      put(b, kAlignIt);
      return;
    }
    put(b, outcome_words(r.outcome).reason);
    if (r.area_verdict == AreaVerdict::missing) {
      put(b, ", and ");
      put_no_area(b, sections, kReserveIt);
    } else if (r.area_verdict == AreaVerdict::several) {
      put(b, ", and ");
      put_number(b, sections.wards);
      put(b, " sections are named ");
      put(b, area_section(sections.format));
      put(b, ": reserve the area in one, as jabset(1) shows (RESERVING THE AREA)");
    } else {
      put(b, ": reserve the area as jabset(1) shows (RESERVING THE AREA)");
    }
    return;
  }
  // Comes before the area's verdict: filling a slot that lies over the file's structure breaks the
  // file, wherever the area stands.
  if (r.slot_over != nullptr) {
    put(b, "jabset fills the slot behind the marker ");
    put_marker_place(b, r.first_seen, r.slot_section, sections);
    put(b, ", which lies over the file's ");
    put(b, part_words(r.slot_over->part));
    put(b, " at ");
    put_number(b, r.slot_over->offset);
    put(b, ": writing there breaks the file; ");
    put(b, kSpellOnlyThere);
    return;
  }
  switch (r.area_verdict) {
    case AreaVerdict::several:
      // A universal file normally has an area section in each program, so several in total need
      // not be a mistake within one. That case is worded first, and the general words follow when
      // it does not apply.
      if (put_slices_areas(b, sections)) return;
      put_number(b, sections.wards);
      put(b, " sections are named ");
      put(b, area_section(sections.format));
      put(b,
          ", so the program's area is not known: keep it in one, as jabset(1) shows (RESERVING "
          "THE AREA)");
      return;
    case AreaVerdict::decoy_first:
      put(b, "a decoy: jabset fills the slot behind the marker ");
      put_marker_place(b, r.first_seen, r.slot_section, sections);
      put(b, " and writes over the 32 bytes after it, ");
      // Three cases, by what besides the decoy has to change: there is no area marker, so one must
      // be reserved; the area is there but the scan would miss it even without the decoy, so it
      // must be aligned too; or the scan sees it later, and removing the decoy is enough.
      if (r.area_marker == kNoMarker) {
        put(b, "and ");
        put_no_area(b, sections, "spell the marker only in the area, in ");
        put(b, area_section(sections.format));
        put(b, " (jabset(1), RESERVING THE AREA)");
      } else if (r.area_sighting != Sighting::later) {
        put(b, "and ");
        put_area(b, r);
        put(b, " ");
        put(b, unseen_words(r.area_sighting));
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
      return;
    case AreaVerdict::spills:
      put_area(b, r);
      put(b, " has a slot that runs past the end of ");
      put(b, area_section(sections.format));
      put(b,
          ", which jabset would write past: reserve the area whole in it, as jabset(1) shows "
          "(RESERVING THE AREA)");
      return;
    case AreaVerdict::unloaded:
      put_area(b, r);
      put(b, " lies in ");
      put(b, area_section(sections.format));
      put(b,
          ", which the program does not load, so its self-check cannot read it: reserve it in "
          "loaded data as jabset(1) shows (RESERVING THE AREA)");
      return;
    // These verdicts add nothing to the outcome here, so its plain words serve.
    case AreaVerdict::no_section:
    case AreaVerdict::filled:
    case AreaVerdict::unseen:
    case AreaVerdict::missing:
      break;
  }
  // The outcome can be not-inoculated though the slot holds the header, when a slice's signature
  // does not hold. This must come before the plain words, which would say that the slot does not
  // match.
  if (r.outcome == CheckOutcome::not_inoculated && slot_holds_header(r) && r.stale_slice >= 0) {
    put_stale_signature(b, r);
    return;
  }
  put(b, outcome_words(r.outcome).reason);
  // A section the program does not load is mentioned even when the slot's bytes match, since the
  // program cannot read them there.
  if (r.slot_section >= 0 && !sections.list[r.slot_section].loaded) {
    put(b, "; the slot lies in ");
    put_section_name(b, sections.list[r.slot_section].name, false);
    put(b, ", which the program does not load");
  }
}

}  // namespace

int status_of(CheckOutcome outcome) { return outcome_words(outcome).status; }

// Gives the bytes a report points at, and a second range for the area that a decoy keeps from
// being filled. A range of {0, 0} means there is none, as for an inoculated file or one in
// trouble.
void regions_of(const CheckResult& r, int status, ByteRegion* region, ByteRegion* related) {
  std::uint64_t at = kNoMarker;
  std::uint64_t length = kMarkerSize;
  if (status == kStatusNotInoculated) {
    // Points at the slot itself, behind the marker, because its bytes are what is wrong; the other
    // statuses point at a marker.
    at = slot_marker(r) + kMarkerSize;
    length = kHeaderCopySize;
  } else if (status == kStatusAmbiguous) {
    at = r.first_elsewhere;
  } else if (status == kStatusNoSlot) {
    // Prefers the area's own marker, which is the one to move. Failing that it takes the first one
    // seen, and if there is none either the region stays empty.
    at = r.area_marker != kNoMarker ? r.area_marker : r.first_seen;
  }
  *region = at == kNoMarker ? ByteRegion{0, 0} : ByteRegion{at, length};
  // A stale signature: its first page that no longer matches, as far as the file holds it.
  if (status == kStatusNotInoculated && slot_holds_header(r) && r.stale_slice >= 0 &&
      r.signatures[r.stale_slice].state == SignatureState::stale) {
    const SignatureCheck& c = r.signatures[r.stale_slice];
    const std::uint64_t page =
        r.sections->slice[r.stale_slice].offset + c.first_stale * c.page_size;
    // Cuts the last page at the file's end: a page at 8192 of 4096 bytes in a file of 10000 gives
    // 1808. A page that starts at or past the end leaves the slot as the region, and the test
    // keeps the unsigned subtraction from wrapping.
    if (page < r.length)
      *region = {page, r.length - page < c.page_size ? r.length - page : c.page_size};
  }
  // The area, its marker and as much of its slot as the file holds.
  *related = {0, 0};
  // The marker has to lie within the file, or the subtraction below would wrap.
  if (status == kStatusNotInoculated && r.area_verdict == AreaVerdict::decoy_first &&
      r.area_marker < r.length) {
    const std::uint64_t left = r.length - r.area_marker;
    const std::uint64_t whole = kMarkerSize + kHeaderCopySize;
    *related = {r.area_marker, left < whole ? left : whole};
  }
}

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

// Null for no format, so callers must test before printing, as text_sections does.
const char* format_word(TableFormat format) {
  switch (format) {
    case TableFormat::elf32_le:
      return "elf32-le";
    case TableFormat::elf32_be:
      return "elf32-be";
    case TableFormat::elf64_le:
      return "elf64-le";
    case TableFormat::elf64_be:
      return "elf64-be";
    case TableFormat::pe32:
      return "pe32";
    case TableFormat::pe32_plus:
      return "pe32+";
    case TableFormat::macho32_le:
      return "macho32-le";
    case TableFormat::macho32_be:
      return "macho32-be";
    case TableFormat::macho64_le:
      return "macho64-le";
    case TableFormat::macho64_be:
      return "macho64-be";
    case TableFormat::macho_universal:
      return "macho-universal";
    case TableFormat::none:
      break;
  }
  return nullptr;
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

// The status must be set first, as the reason, the error and the regions are all chosen by it.
void verdict_of(const CheckResult& r, Verdict* v) {
  v->result = &r;
  v->status = status_of(r.outcome);
  Buffer reason = {nullptr, v->reason, sizeof v->reason, 0, false};
  v->reason[0] = '\0';
  put_reason(&reason, r, v->status);
  v->error = v->status == kStatusTrouble ? error_words(r.error) : nullptr;
  regions_of(r, v->status, &v->region, &v->related);
  // The checksum and the signature are the whole file's: told only of a file read to its end.
  v->pe_told = pe_header_told(r.pe) && r.read == ReadExtent::all;
  // A stored checksum of 0 is told apart from a wrong one, before the comparison with the computed
  // sum. The word is set even when pe_told is false, so readers must look at that first, as
  // text_file_end does.
  v->checksum = r.pe.stored == 0 ? "zero" : r.pe.stored == r.pe_checksum ? "valid" : "stale";
}
