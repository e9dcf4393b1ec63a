/*
 * Turns the check of one file into a verdict and writes it, with the markers found on the way, as
 * text, quiet text, JSON or SARIF. verdict_of settles status, reason, region and checksum word
 * once, so the forms differ only in layout. Each form is a Format table at the end: begin, then
 * for each file its start, its findings and its file end, then end. The functions share the
 * Report, whose counts of files and findings decide the commas and brackets, so a file or finding
 * must be counted only after the function that writes it has run.
 */
#include "app/jabcheck_report.h"

#include <cstring>
#include <initializer_list>

#include "inoculation/layout.h"
#include "platform/platform.h"

#ifndef JABSET_VERSION
// Has to be a string literal that needs no JSON escape: json_begin and sarif_begin paste it
// between their own literals, so a quote or backslash in it would go into the document as it
// stands.
#define JABSET_VERSION "unknown"
#endif

namespace {

// Each status's word. For trouble, the reason says what failed, followed by the system's words.
const char* const kWords[kStatuses] = {"inoculated", "no-slot", "trouble", "not-inoculated",
                                       "ambiguous"};

// An outcome's status, and the reason the report gives for it.
struct OutcomeWords {
  int status;
  // For trouble this ends in a colon and a blank, since add_reason puts the system's words
  // directly behind it; the others are phrases that add_reason may extend with ", and", a colon or
  // a semicolon.
  const char* reason;
};

// Told from the overload below by the type of its argument. The switch has no default, so a
// compiler can warn when an outcome is added without words; the last case breaks to the return
// after it, which gives every path a value.
OutcomeWords words_of(CheckOutcome outcome) {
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

// Why an occurrence is or is not the one whose slot the inoculator fills: a word for scripts,
// and words for people.
struct SightingWords {
  const char* word;
  // json_finding writes this between quotes without escaping it, so it must hold no quote,
  // backslash or control character.
  const char* why;
};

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

// Why the scan does not see the program's area.
const char* unseen_words(Sighting sighting) {
  // The result continues the sentence "the program's area at N (in S)" in add_reason, so each
  // phrase starts with a verb. The slot and later sightings share the last phrase with
  // slot_past_end; add_reason asks only when the area's verdict is unseen.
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
  return "has a slot that runs past the file's end";
}

// Null for none, so callers test the result before they write it: the text report then leaves out
// format= and the JSON report writes null.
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
    case TableFormat::none:
      break;
  }
  return nullptr;
}

// Why the sections are not shown: a word for scripts.
const char* state_word(TableState state) {
  // Null for a table that was read; text_sections and json_sections both rule that state out
  // before they pass the word to put.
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

// A section's name as the report writes it: printable ASCII as it stands, but for \ and ",
// which like every other byte (a blank, a control character) are written as \xHH, so that the
// name is one word however the file spells it.
void shown_section_name(const char* name, char (&shown)[4 * kSectionNameSize]) {
  // One byte becomes at most four characters, so a name of up to kSectionNameSize - 1 bytes and
  // its terminator fit in shown. The name must end in a zero byte. For example "a b" becomes
  // a\x20b: the blank is 0x20, so its high half gives 2 and its low half 0. The bytes are read as
  // unsigned, or those from 0x80 up could be negative and index outside kHex.
  std::size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (*p > 0x20 && *p < 0x7F && *p != '\\' && *p != '"') {
      shown[n++] = static_cast<char>(*p);
    } else {
      static const char kHex[] = "0123456789abcdef";
      shown[n++] = '\\';
      shown[n++] = 'x';
      shown[n++] = kHex[*p >> 4];
      shown[n++] = kHex[*p & 0xF];
    }
  }
  shown[n] = '\0';
}

// The words of a verdict's reason, put together in its buffer.
struct Words {
  char* text;
  std::size_t capacity;
  // The characters in text so far, without the terminator; it stays below capacity.
  std::size_t size;
};

// Text that does not fit is cut off without notice, and the buffer ends in a zero byte after each
// call. The capacity must be at least 1, as the terminator is written even when nothing else fits.
void add(Words* w, const char* s) {
  for (; *s != 0 && w->size + 1 < w->capacity; ++s) w->text[w->size++] = *s;
  w->text[w->size] = '\0';
}

// Fills digits from the end, the lowest digit first: 305 stores 5, then 0, then 3, and the text
// starts at the 3. The largest 64-bit number has 20 digits, so 24 characters hold it and the
// terminator. The loop runs its body before the test so that 0 is written as "0" and not as
// nothing.
void add_number(Words* w, std::uint64_t n) {
  char digits[24];
  std::size_t k = sizeof digits - 1;
  digits[k] = '\0';
  do {
    digits[--k] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  add(w, digits + k);
}

// The section must be a valid index into the list: a negative one, which stands for no section,
// has to be dealt with by the caller first.
void add_section(Words* w, const Sections& sections, int section) {
  char shown[4 * kSectionNameSize];
  shown_section_name(sections.list[section].name, shown);
  add(w, shown);
}

// "at OFFSET (in SECTION)", of a marker.
void add_marker_place(Words* w, std::uint64_t marker, int section, const Sections& sections) {
  add(w, "at ");
  add_number(w, marker);
  // Returns before the list is indexed. A marker at 4096 gives "at 4096 (in no section)" here, and
  // "at 4096 (in .text)" when its section has that name.
  if (section < 0) {
    add(w, " (in no section)");
    return;
  }
  add(w, " (in ");
  add_section(w, sections, section);
  add(w, ")");
}

// The words after the outcome: what holds, or what went wrong. With the area's section, they
// say where the area stands to the slot that jabset fills.
void add_reason(Words* w, const CheckResult& r, int status) {
  // Bound before the outcome is looked at, so the result must point at a Sections even when the
  // file could not be opened.
  const Sections& sections = *r.sections;
  // Trouble is tested first, so that a file not fully checked gets the system's words and no claim
  // about its area. After it the area's verdict goes before the outcome: a decoy or an unseen area
  // replaces the outcome's own words, while a missing area only adds to them.
  if (status == kStatusTrouble) {
    add(w, words_of(r.outcome).reason);
    add(w, error_words(r.error));
  } else if (r.area_verdict == AreaVerdict::decoy_first) {
    add(w, "a decoy: jabset fills the slot behind the marker ");
    add_marker_place(w, r.slot_marker, r.slot_section, sections);
    add(w, " and writes over the 32 bytes after it, ");
    // What to change, and where jabset(1) says why, for the build step's failure to show.
    if (r.area_marker == kNoMarker) {
      add(w, "and ");
      add(w, kAreaSection);
      add(w, " holds no marker for the program's area: spell the marker only in the area, in ");
      add(w, kAreaSection);
      add(w, " (jabset(1), RESERVING THE AREA)");
    } else {
      add(w, "so the program's area ");
      add_marker_place(w, r.area_marker, sections.area, sections);
      add(w, " is never filled: spell the marker only in the area (jabset(1), CAVEATS)");
    }
  } else if (r.area_verdict == AreaVerdict::unseen) {
    add(w, "the program's area ");
    add_marker_place(w, r.area_marker, sections.area, sections);
    add(w, " ");
    add(w, unseen_words(r.area_sighting));
    add(w, ", so jabset cannot locate it: align it as jabset(1) shows (RESERVING THE AREA)");
  } else if (r.area_verdict == AreaVerdict::missing) {
    add(w, words_of(r.outcome).reason);
    add(w, ", and ");
    add(w, kAreaSection);
    add(w,
        " holds no marker for the program's area: reserve it there as jabset(1) shows "
        "(RESERVING THE AREA)");
  } else {
    add(w, words_of(r.outcome).reason);
    if (r.outcome == CheckOutcome::no_slot) {
      add(w, ": reserve the area as jabset(1) shows (RESERVING THE AREA)");
    }
    // The index is tested before the list is read, since a slot in no section has a negative one.
    // This remark follows any outcome that reaches this branch, an inoculated file's too.
    if (r.slot_section >= 0 && !sections.list[r.slot_section].loaded) {
      add(w, "; the slot lies in ");
      add_section(w, sections, r.slot_section);
      add(w, ", which the program does not load");
    }
  }
}

// The bytes behind an outcome that is not 0: the slot that does not hold the header, the marker
// that makes it ambiguous, the marker whose slot runs past the end or the area the scan cannot
// see; none for trouble or a file without any of them.
void set_region(Verdict* v, const CheckResult& r) {
  // kNoMarker stays in place for the statuses that no branch below handles, inoculated and
  // trouble, and for an outcome whose own marker is missing.
  std::uint64_t at = kNoMarker;
  std::uint64_t length = kMarkerSize;
  if (v->status == kStatusNotInoculated) {
    // Points past the marker at the slot itself, so the length changes with it. The status must
    // come with a slot marker: the test for kNoMarker comes after this addition and would not
    // recognise the sum.
    at = r.slot_marker + kMarkerSize;
    length = kHeaderCopySize;
  } else if (v->status == kStatusAmbiguous) {
    at = r.first_elsewhere;
  } else if (v->status == kStatusNoSlot) {
    // The program's own area is the better place to point at; the first marker seen serves only
    // when the area has none.
    at = r.area_marker != kNoMarker ? r.area_marker : r.first_seen;
  }
  v->region_at = at == kNoMarker ? 0 : at;
  // A length of 0 is what tells the SARIF report that there is no region. The offset cannot do so,
  // as 0 is also a real place in a file.
  v->region_length = at == kNoMarker ? 0 : length;
}

}  // namespace

// The verdict keeps the pointers to the name and to the sections and copies neither, so both must
// outlive it. The status is set first because the word, the reason, the error and the region are
// all chosen from it.
void verdict_of(const char* name, const CheckResult& r, Verdict* v) {
  v->name = name;
  v->status = words_of(r.outcome).status;
  v->word = kWords[v->status];
  // The capacity comes from sizeof, so reason must stay an array in Verdict; with a pointer there
  // the text would be cut to a few characters.
  Words reason = {v->reason, sizeof v->reason, 0};
  add_reason(&reason, r, v->status);
  v->error = v->status == kStatusTrouble ? error_words(r.error) : nullptr;
  v->read = r.read;
  v->bytes_read = r.length;
  // Told as 0 unless the whole file was read, as a length cut short would give a number of blocks
  // that is not the file's.
  v->scan_blocks = r.read == ReadExtent::all ? full_blocks(r.length) : 0;
  // Null when nothing was read: the text report then writes no sections line and the JSON report
  // writes null.
  v->sections = r.read != ReadExtent::none ? r.sections : nullptr;
  v->slot_marker = r.slot_marker;
  v->first_difference = r.slot_difference;
  set_region(v, r);
  // The checksum and the signature are the whole file's: told only of a file read to its end.
  v->pe_read_whole = r.pe.is_pe && r.read == ReadExtent::all;
  v->stored = r.pe.stored;
  v->computed = r.pe_checksum;
  // Zero is tested first, so a stored field of 0 is called "zero" even if the computed sum is 0 as
  // well. Otherwise equal sums are "valid" and different ones "stale".
  v->checksum = r.pe.stored == 0 ? "zero" : r.pe.stored == r.pe_checksum ? "valid" : "stale";
  v->signature = signature_of(r.pe, r.length);
}

namespace {

// Whether a marker lies in a scan block, so that the report names the block and where in it:
// the header and the tail are none.
bool in_a_block(const Finding& f) {
  return f.sighting != Sighting::header && f.sighting != Sighting::tail;
}

void put_section_word(Buffer* out, const Sections& sections, int section) {
  char shown[4 * kSectionNameSize];
  shown_section_name(sections.list[section].name, shown);
  put(out, shown);
}

// The JSON string is made from the escaped spelling and not from the raw name, so a section goes
// by the same word in the text and JSON reports.
void put_section_string(Buffer* out, const Sections& sections, int section) {
  char shown[4 * kSectionNameSize];
  shown_section_name(sections.list[section].name, shown);
  put_json_string(out, shown);
}

// The text report: lines, each the file's name, a tab and what it says.

void begin_line(Report* r) {
  put_line_name(r->out, r->name);
  put(r->out, "\t");
}

void end_line(Report* r) {
  put(r->out, "\n");
  // Each line is flushed as it ends, so the lines already written do not wait for the rest of a
  // long run.
  flush(r->out);
}

void text_sections(Report* r, const Sections& s) {
  // Both text_finding and text_file_end call this. The flag keeps the line to one a file, and the
  // second call gives it to a file without any marker. The flag must be false again when the next
  // file starts.
  if (r->told_sections) return;
  r->told_sections = true;
  begin_line(r);
  const char* format = format_word(s.format);
  put(r->out, s.state == TableState::read ? "sections" : "sections none");
  if (format != nullptr) {
    put(r->out, " format=");
    put(r->out, format);
  }
  if (s.state == TableState::read) {
    put(r->out, " count=");
    put_number(r->out, s.count);
    put(r->out, " area=");
    if (s.area >= 0) {
      put_section_word(r->out, s, s.area);
    } else {
      put(r->out, "none");
    }
  } else {
    put(r->out, " why=");
    put(r->out, state_word(s.state));
  }
  end_line(r);
}

// Writes nothing, but fills the place in the tables. The SARIF form uses text_file in the same
// way, as it writes a file's result only at its end.
void text_begin(Report*) {}

void text_file(Report*) {}

void text_finding(Report* r, const Finding& f) {
  // The sections line comes first in a file's report, as the table is read before the scan.
  text_sections(r, *f.sections);
  Buffer* out = r->out;
  begin_line(r);
  put(out, f.sighting == Sighting::slot ? "slot marker=" : "other marker=");
  put_number(out, f.marker);
  if (in_a_block(f)) {
    put(out, " block=");
    put_number(out, block_of(f.marker));
    put(out, " offset=");
    put_number(out, offset_in_block(f.marker));
  }
  if (f.sighting != Sighting::slot) {
    put(out, " why=");
    put(out, words_of(f.sighting).word);
  } else {
    put(out, " slot=");
    put_number(out, f.marker + kMarkerSize);
    put(out, f.holds_header ? " header=held" : " header=not-held differs-at=");
    // The offset completes the "differs-at=" just written, so the two tests of holds_header must
    // stay in step.
    if (!f.holds_header) put_number(out, f.first_difference);
  }
  const Sections& sections = *f.sections;
  if (sections.state == TableState::read) {
    put(out, " section=");
    if (f.section >= 0) {
      put_section_word(out, sections, f.section);
      put(out, sections.list[f.section].loaded ? " loaded=yes" : " loaded=no");
    } else {
      put(out, "none");
    }
  }
  if (f.role != Role::none) {
    put(out, " role=");
    put(out, role_word(f.role));
  }
  end_line(r);
}

// Each phrase begins with its own blank, as text_file_end puts it straight after the checksum's
// word. Certificates that run past the end count as not signed, with the cause added.
const char* signature_word(Signature s) {
  switch (s) {
    case Signature::inside:
      return " signed=yes";
    case Signature::past_end:
      return " signed=no certificates=past-end";
    case Signature::none:
      break;
  }
  return " signed=no";
}

void text_outcome(Report* r, const Verdict& v) {
  begin_line(r);
  put(r->out, "outcome ");
  put(r->out, v.word);
  put(r->out, ": ");
  put(r->out, v.reason);
  end_line(r);
}

void text_file_end(Report* r, const Verdict& v) {
  // The sections line is due before the pe and outcome lines even when no finding has brought it
  // out; the outcome is the last line of a file's report.
  if (v.sections != nullptr) text_sections(r, *v.sections);
  if (v.pe_read_whole) {
    begin_line(r);
    put(r->out, "pe checksum=");
    put(r->out, v.checksum);
    put(r->out, signature_word(v.signature));
    end_line(r);
  }
  text_outcome(r, v);
}

// Writes before, the status's word, between and the count, once for each status. With a blank and
// "=" the text form gives " no-slot=2"; with the JSON punctuation the same count becomes ,
// "no_slot": 2. A new status has to be added to kOrder too, or its files are left out of the
// summary.
void put_summary_counts(Report* r, const char* before, const char* between, bool json) {
  // In the order of the statuses' severity, the least first.
  static const int kOrder[] = {kStatusInoculated, kStatusAmbiguous, kStatusNotInoculated,
                               kStatusNoSlot, kStatusTrouble};
  for (const int status : kOrder) {
    put(r->out, before);
    // JSON names: not-inoculated, no-slot become not_inoculated, no_slot.
    for (const char* c = kWords[status]; *c != 0; ++c) {
      // Writes exactly one character, either the underscore or the one that c points at, which is
      // why the length is given.
      put(r->out, *c == '-' && json ? "_" : c, 1);
    }
    put(r->out, between);
    put_number(r->out, static_cast<std::uint64_t>(r->counts[status]));
  }
}

void text_end(Report* r, int) {
  // A single file's outcome line already says everything. Any other number gets a summary, 0
  // included.
  if (r->files == 1) return;
  put(r->out, "summary files=");
  put_number(r->out, static_cast<std::uint64_t>(r->files));
  put_summary_counts(r, " ", "=", false);
  end_line(r);
}

// --quiet: the outcome line of each file whose status is not 0, and nothing else.

void quiet_finding(Report*, const Finding&) {}

void quiet_file_end(Report* r, const Verdict& v) {
  if (v.status != kStatusInoculated) text_outcome(r, v);
}

void quiet_end(Report*, int) {}

// --json: one document. Its punctuation lives here alone: each member after the first of its
// object or array begins with a comma.

void json_begin(Report* r) {
  put(r->out, "{\n  \"jabcheck\": \"" JABSET_VERSION "\",\n  \"files\": [");
}

void json_file(Report* r) {
  Buffer* out = r->out;
  // files counts the files already finished, so 0 means that this one opens the array and takes no
  // comma.
  put(out, r->files == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ");
  if (put_json_string(out, r->name)) {
    put(out, ", \"name_hex\": \"");
    // The bytes of the name itself in hex, two digits each, written only when put_json_string
    // returns true. A reader of the report cannot count on the member being there.
    for (const char* p = r->name; *p != 0; ++p) put_hex_byte(out, static_cast<unsigned char>(*p));
    put(out, "\"");
  }
  put(out, ",\n      \"markers\": [");
}

void json_finding(Report* r, const Finding& f) {
  Buffer* out = r->out;
  put(out, r->findings == 0 ? "\n        {\"offset\": " : ",\n        {\"offset\": ");
  put_number(out, f.marker);
  if (in_a_block(f)) {
    put(out, ", \"block\": ");
    put_number(out, block_of(f.marker));
    put(out, ", \"block_offset\": ");
    put_number(out, offset_in_block(f.marker));
  } else {
    // Both members are written as null and not left out, so that each marker's object has the same
    // members.
    put(out, ", \"block\": null, \"block_offset\": null");
  }
  put(out, ", \"use\": \"");
  put(out, words_of(f.sighting).word);
  put(out, f.elsewhere ? "\", \"elsewhere\": true, \"why\": \""
                       : "\", \"elsewhere\": false, \"why\": \"");
  put(out, words_of(f.sighting).why);
  put(out, "\", \"section\": ");
  const Sections& sections = *f.sections;
  if (f.section >= 0) {
    put_section_string(out, sections, f.section);
    put(out, sections.list[f.section].loaded ? ", \"loaded\": true" : ", \"loaded\": false");
  } else {
    // Null stands both for a marker outside every section and for a table that was not read; the
    // file's "sections" member tells the two apart.
    put(out, "null, \"loaded\": null");
  }
  put(out, ", \"role\": ");
  const char* role = role_word(f.role);
  if (role != nullptr) {
    put(out, "\"");
    put(out, role);
    put(out, "\"}");
  } else {
    put(out, "null}");
  }
}

// A null pointer, for a file of which nothing was read, gives a plain null. A table that was not
// read still gives an object, with the reason and the format if one is known.
void json_sections(Buffer* out, const Sections* s) {
  put(out, ",\n      \"sections\": ");
  if (s == nullptr) {
    put(out, "null");
    return;
  }
  const char* format = format_word(s->format);
  put(out, "{\"format\": ");
  if (format != nullptr) {
    put(out, "\"");
    put(out, format);
    put(out, "\"");
  } else {
    put(out, "null");
  }
  if (s->state != TableState::read) {
    put(out, ", \"read\": false, \"why\": \"");
    put(out, state_word(s->state));
    put(out, "\", \"count\": 0, \"area\": null}");
    return;
  }
  put(out, ", \"read\": true, \"why\": null, \"count\": ");
  put_number(out, s->count);
  put(out, ", \"area\": ");
  if (s->area >= 0) {
    put_section_string(out, *s, s->area);
  } else {
    put(out, "null");
  }
  put(out, "}");
}

// Indexed by the value of ReadExtent, so the words must stay in the order of its enumerators.
const char* const kReadWords[] = {"none", "part", "all"};

void json_file_end(Report* r, const Verdict& v) {
  Buffer* out = r->out;
  // Without findings the array is still open on its first line and closes there, as "[]";
  // otherwise the bracket goes on a line of its own.
  put(out, r->findings == 0 ? "],\n      \"slot\": " : "\n      ],\n      \"slot\": ");
  if (v.slot_marker != kNoMarker) {
    put(out, "{\"marker\": ");
    put_number(out, v.slot_marker);
    put(out, ", \"offset\": ");
    put_number(out, v.slot_marker + kMarkerSize);
    // A first difference equal to the size of the copy means that no byte differs: the offsets
    // within the copy end one below it. So 5 is reported as a difference at 5, and kHeaderCopySize
    // as null with holds_header true.
    if (v.first_difference == kHeaderCopySize) {
      put(out, ", \"holds_header\": true, \"first_difference\": null}");
    } else {
      put(out, ", \"holds_header\": false, \"first_difference\": ");
      put_number(out, v.first_difference);
      put(out, "}");
    }
  } else {
    put(out, "null");
  }
  json_sections(out, v.sections);
  put(out, ",\n      \"pe\": ");
  if (v.pe_read_whole) {
    put(out, "{\"checksum\": \"");
    put(out, v.checksum);
    put(out, "\", \"stored\": ");
    put_number(out, v.stored);
    put(out, ", \"computed\": ");
    put_number(out, v.computed);
    put(out, v.signature == Signature::inside ? ", \"signed\": true" : ", \"signed\": false");
    put(out, v.signature == Signature::none     ? ", \"certificates\": null}"
             : v.signature == Signature::inside ? ", \"certificates\": \"inside\"}"
                                                : ", \"certificates\": \"past-end\"}");
  } else {
    put(out, "null");
  }
  put(out, ",\n      \"outcome\": \"");
  put(out, v.word);
  put(out, "\", \"status\": ");
  put_number(out, static_cast<std::uint64_t>(v.status));
  put(out, ", \"reason\": ");
  put_json_string(out, v.reason);
  put(out, ",\n      \"read\": \"");
  put(out, kReadWords[static_cast<int>(v.read)]);
  put(out, "\", \"bytes_read\": ");
  put_number(out, v.bytes_read);
  put(out, ", \"scan_blocks\": ");
  put_number(out, v.scan_blocks);
  put(out, "}");
}

void json_end(Report* r, int status) {
  put(r->out, "\n  ],\n  \"summary\": {\"files\": ");
  put_number(r->out, static_cast<std::uint64_t>(r->files));
  put_summary_counts(r, ", \"", "\": ", true);
  put(r->out, ", \"status\": ");
  put_number(r->out, static_cast<std::uint64_t>(status));
  put(r->out, "}\n}");
  // Ends the document with a newline and flushes it.
  end_line(r);
}

// --sarif: a SARIF 2.1.0 log, one run, a rule for each status but 0 and a result for each file
// with such a status, for code-scanning services.

struct Rule {
  // Joins the rule to its word in kWords, which both the rule's id and a result's ruleId are
  // written from, so the two agree.
  int status;
  const char* level;
  const char* summary;
  const char* help;
};

// In the order of their index in the log.
const Rule kRules[] = {
    {kStatusNoSlot, "error", "The scan sees no reserved area whose slot the file holds.",
     "jabset finds no marker whose 32-byte slot lies wholly in the file, so it cannot inoculate "
     "it: the area is missing, lies where the scan never looks (the first 32 bytes, the tail, "
     "across two scan blocks), or its slot runs past the file's end. Reserve the area as "
     "jabset(1) shows, and run jabset on the file after every link."},
    {kStatusTrouble, "error", "The file could not be checked.",
     "jabcheck could not open or read the file, so nothing is known of it. The message gives "
     "the system's reason."},
    {kStatusNotInoculated, "error", "The slot does not hold the file's first 32 bytes.",
     "The file was never inoculated, or changed since, or jabset fills a slot that is not the "
     "program's area (a decoy marker ahead of it). Run jabset on the file as the last step of "
     "its build."},
    {kStatusAmbiguous, "warning", "Another marker stands where a program may take it for its area.",
     "The slot holds the file's first 32 bytes, but another marker stands outside the header "
     "and that slot; a program that searches for its area could find that one instead. Put "
     "the area in a section of its own (.ward), or keep the marker text out of the program."},
};

constexpr int kRuleCount = sizeof kRules / sizeof *kRules;

// Stops at the last rule without comparing it, so a status without a rule would get that rule's
// index. sarif_file_end returns for an inoculated file before it asks. For example not-inoculated
// is found at index 2, and ambiguous at 3 because the search ends there.
int rule_index(int status) {
  int i = 0;
  while (i + 1 < kRuleCount && kRules[i].status != status) ++i;
  return i;
}

void sarif_begin(Report* r) {
  Buffer* out = r->out;
  put(out,
      "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
      "  \"version\": \"2.1.0\",\n  \"runs\": [{\n    \"tool\": {\"driver\": {\n"
      "      \"name\": \"jabcheck\", \"version\": \"" JABSET_VERSION
      "\",\n"
      "      \"rules\": [");
  // Writes the rules in table order, as the ruleIndex of each result is a position in this array.
  for (int i = 0; i < kRuleCount; ++i) {
    const Rule& rule = kRules[i];
    put(out, i == 0 ? "\n        {\"id\": \"" : ",\n        {\"id\": \"");
    put(out, kWords[rule.status]);
    put(out, "\", \"name\": \"");
    put(out, kWords[rule.status]);
    put(out, "\",\n         \"shortDescription\": {\"text\": ");
    put_json_string(out, rule.summary);
    put(out, "},\n         \"help\": {\"text\": ");
    put_json_string(out, rule.help);
    put(out, "},\n         \"defaultConfiguration\": {\"level\": \"");
    put(out, rule.level);
    put(out, "\"}}");
  }
  put(out, "\n      ]}},\n    \"results\": [");
}

void sarif_finding(Report*, const Finding&) {}

// The name as a URI reference relative to the working folder: its bytes percent-encoded but
// for the unreserved ones and the folder separators; a name outside the folder as a file URI.
void put_uri(Buffer* out, const char* name, bool* relative) {
  // Static, so these 64 KiB do not go on the stack; the text is fetched anew at each call that
  // needs it.
  static char folder[1 << 16];
  const char* rest = name;
  *relative = true;
  if (is_absolute_name(name)) {
    const std::size_t n = working_folder(folder, sizeof folder);
    std::size_t k = 0;
    // Two separators match whichever character each is, and other characters must be equal. A name
    // shorter than the folder stops the loop at its terminator, which matches nothing in the
    // folder's text.
    while (k < n && is_separator(folder[k]) == is_separator(name[k]) &&
           (is_separator(folder[k]) || folder[k] == name[k])) {
      ++k;
    }
    // The separator after the folder keeps a sibling out. In /src/app the name /src/app/lib/a.o
    // becomes lib/a.o, but /src/app2/a.o stops at the 2 and is written as a file URI. A
    // working_folder length of 0 leads there too.
    if (n > 0 && k == n && is_separator(name[k])) {
      // Skips the separator as well, or the reference would begin with a slash and no longer be
      // relative.
      rest = name + k + 1;
    } else if (n > 0 && k == n && is_separator(folder[n - 1])) {
      // For a folder that itself ends in a separator, such as the root: the match has already
      // consumed it, so in / the name /a.o gives a.o.
      rest = name + k;
    } else {
      *relative = false;
      put(out, is_separator(name[0]) ? "file://" : "file:///");
    }
  }
  // "./" says nothing of where the file is, and a service matches names without it.
  while (*relative && rest[0] == '.' && is_separator(rest[1])) rest += 2;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(rest); *p != 0; ++p) {
    const bool unreserved = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                            (*p >= '0' && *p <= '9') || std::strchr("-._~", *p) != nullptr;
    if (is_separator(static_cast<char>(*p))) {
      // Every separator becomes a slash, the only one a URI knows.
      put(out, "/");
    } else if (unreserved || (*p == ':' && !*relative)) {
      put(out, reinterpret_cast<const char*>(p), 1);
    } else {
      static const char kUpper[] = "0123456789ABCDEF";
      const char escaped[] = {'%', kUpper[*p >> 4], kUpper[*p & 0xF]};
      put(out, escaped, sizeof escaped);
    }
  }
}

// The same from run to run for the same file and outcome: FNV-1a, 64 bits, of both.
std::uint64_t fingerprint(const char* rule, const char* name) {
  std::uint64_t h = 0xcbf29ce484222325u;
  // The newline keeps the two parts apart, so that moving characters from the end of the rule to
  // the start of the name changes the bytes hashed. The name is hashed as it was given: a.o and
  // ./a.o have different fingerprints though put_uri writes them alike.
  for (const char* s : {rule, "\n", name}) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
      h = (h ^ *p) * 0x100000001b3u;
    }
  }
  return h;
}

void sarif_file_end(Report* r, const Verdict& v) {
  if (v.status == kStatusInoculated) return;
  Buffer* out = r->out;
  const int rule = rule_index(v.status);
  // The results already written: files finished so far less the inoculated ones, which have none.
  // After 5 files of which 3 were inoculated it is 2, so this result takes a comma. The current
  // file must not be counted yet.
  const int earlier = r->files - r->counts[kStatusInoculated];
  put(out, earlier == 0 ? "\n      {\"ruleId\": \"" : ",\n      {\"ruleId\": \"");
  put(out, v.word);
  put(out, "\", \"ruleIndex\": ");
  put_number(out, static_cast<std::uint64_t>(rule));
  put(out, ", \"level\": \"");
  put(out, kRules[rule].level);
  put(out, "\",\n       \"message\": {\"text\": ");
  put_json_string(out, v.reason);
  put(out, "},\n       \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"");
  bool relative = true;
  put_uri(out, v.name, &relative);
  // Only a relative reference gets a base; a file URI is complete in itself.
  put(out, relative ? "\", \"uriBaseId\": \"%SRCROOT%\"}" : "\"}");
  if (v.region_length != 0) {
    put(out, ", \"region\": {\"byteOffset\": ");
    put_number(out, v.region_at);
    put(out, ", \"byteLength\": ");
    put_number(out, v.region_length);
    put(out, "}");
  }
  put(out, "}}],\n       \"partialFingerprints\": {\"jabcheckFile/v1\": \"");
  std::uint64_t h = fingerprint(v.word, v.name);
  char hex[17];
  // Fills the 16 digits from the last to the first, the lowest four bits each time, so leading
  // zeros are kept. The text has no terminator, and put is given its length.
  for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = "0123456789abcdef"[h & 0xF];
  put(out, hex, 16);
  put(out, "\"}}");
}

void sarif_end(Report* r, int status) {
  // By now all files are counted, so a difference of 0 means that no result was written and the
  // array closes on the line where it opened.
  put(r->out, r->files - r->counts[kStatusInoculated] == 0 ? "],\n" : "\n    ],\n");
  put(r->out, "    \"invocations\": [{\"executionSuccessful\": ");
  put(r->out, r->checked_all ? "true" : "false");
  put(r->out, ", \"exitCode\": ");
  put_number(r->out, static_cast<std::uint64_t>(status));
  put(r->out, "}]\n  }]\n}");
  end_line(r);
}

}  // namespace

// Filled by position: begin, file start, finding, file end, end. Two neighbours of the same type
// could be swapped without a compiler's notice.
const Format kTextFormat = {text_begin, text_file, text_finding, text_file_end, text_end};
const Format kQuietFormat = {text_begin, text_file, quiet_finding, quiet_file_end, quiet_end};
const Format kJsonFormat = {json_begin, json_file, json_finding, json_file_end, json_end};
const Format kSarifFormat = {sarif_begin, text_file, sarif_finding, sarif_file_end, sarif_end};
