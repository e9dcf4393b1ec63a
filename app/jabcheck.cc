#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "inoculation/check.h"
#include "platform/platform.h"

#ifndef JABSET_VERSION
#define JABSET_VERSION "unknown"
#endif

namespace {

enum ExitStatus : int {
  kExitInoculated = 0,
  kExitNoSlot = 1,
  kExitTrouble = 2,
  kExitNotInoculated = 3,
  kExitAmbiguous = 4,
};

enum class Mode { text, quiet, json };

const char kUsage[] =
    "usage: jabcheck [--quiet | --json] [--] FILE...\n"
    "       jabcheck [--quiet | --json] --files0-from=LIST\n";

const char kHelpText[] =
    "usage: jabcheck [--quiet | --json] [--] FILE...\n"
    "       jabcheck [--quiet | --json] --files0-from=LIST\n"
    "       jabcheck --help | --version\n"
    "Shows, without writing, what the inoculator's scan sees in each FILE: every marker, the\n"
    "slot that jabset fills, and whether that slot holds the file's first 32 bytes.\n"
    "\n"
    "  --quiet    a line only for each file whose status is not 0\n"
    "  --json     one JSON document for all the files\n"
    "  --files0-from=LIST  the FILEs named in LIST (- for standard input), each ended by\n"
    "             a NUL byte, as find -print0 writes them\n"
    "  --help     this help, and status 0\n"
    "  --version  the version, and status 0\n"
    "  --         ends the options: every argument after it is a FILE\n"
    "\n"
    "Each report line begins with the file's name and a tab; a name holding a control\n"
    "character or beginning with '\"' is written in double quotes, with \\\\, \\\" and \\xHH.\n"
    "Status: 0 inoculated and unambiguous, 1 no slot, 2 trouble (also a usage error),\n"
    "3 not inoculated, 4 ambiguous; with several files, the most severe of theirs, in the\n"
    "order 2, 3, 1, 4, 0. See jabcheck(1).\n";

// An outcome as the report says it: its word, the file's exit status, and why. For trouble,
// what failed, followed by the system's words.
struct Said {
  const char* word;
  int status;
  const char* reason;
};

Said said(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::inoculated:
      return {"inoculated", kExitInoculated, "the slot holds the file's first 32 bytes"};
    case CheckOutcome::ambiguous:
      return {"ambiguous", kExitAmbiguous,
              "the slot holds the file's first 32 bytes, but a program may take another marker "
              "for its area"};
    case CheckOutcome::not_inoculated:
      return {"not-inoculated", kExitNotInoculated,
              "the slot does not hold the file's first 32 bytes"};
    case CheckOutcome::no_slot:
      return {"no-slot", kExitNoSlot, "the scan sees no marker whose slot the file holds"};
    case CheckOutcome::open_failed:
      return {"trouble", kExitTrouble, "cannot open: "};
    case CheckOutcome::read_failed:
      break;
  }
  return {"trouble", kExitTrouble, "cannot read: "};
}

// How severe a file's status is, for the status of several files: a pipeline that accepts one
// status then never accepts a worse one behind it. Trouble comes first, as nothing is known of
// that file; then a file jabset's slot does not match, one without a slot, an ambiguous one.
int severity(int status) {
  switch (status) {
    case kExitTrouble:
      return 4;
    case kExitNotInoculated:
      return 3;
    case kExitNoSlot:
      return 2;
    case kExitAmbiguous:
      return 1;
    default:
      return 0;
  }
}

// One outcome of each status, in the summary's order; the files are counted by status.
const CheckOutcome kEachStatus[] = {CheckOutcome::inoculated, CheckOutcome::ambiguous,
                                    CheckOutcome::not_inoculated, CheckOutcome::no_slot,
                                    CheckOutcome::open_failed};
constexpr int kStatuses = sizeof kEachStatus / sizeof *kEachStatus;

// Why an occurrence is or is not the one whose slot the inoculator fills: a word for scripts,
// and words for people.
struct Use {
  const char* word;
  const char* words;
};

Use use_of(Sighting sighting) {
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

// Standard output, through one buffer of our own: text goes out a line at a time, so that the
// lines of runs side by side on one output never mix; JSON when the buffer is full, and at the
// end. It holds any name whole (on Windows at most 32767 units, three bytes each), so that a
// console, which takes a name's characters whole, never gets one cut in two.
struct Output {
  char text[1 << 18];
  std::size_t size;
  bool failed;
  const char* reporting;  // the file whose report is being written
  const char* failed_on;  // the file whose report could not be written, once that happened
};
Output out;

void flush_out() {
  out.text[out.size] = '\0';
  const bool written = print_named(stdout, "", out.text, "") == 0;
  out.size = 0;
  if (!out.failed && (!written || std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
    out.failed = true;
    out.failed_on = out.reporting;
  }
}

void put(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (out.size + 1 == sizeof out.text) flush_out();
    out.text[out.size++] = s[i];
  }
}

void put(const char* s) { put(s, std::strlen(s)); }

void put_number(std::uint64_t n) {
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%" PRIu64, n);
  put(digits, static_cast<std::size_t>(length));
}

void end_line() {
  put("\n");
  flush_out();
}

// The length of the UTF-8 character at p, or 0 when the bytes there are none: a lead byte gives
// the length and the range its next byte must lie in, which rules out overlong forms,
// surrogates and code points past U+10FFFF; the bytes after it lie in 80 to BF.
std::size_t utf8_length(const unsigned char* p) {
  if (p[0] < 0x80) return 1;
  if (p[0] < 0xC2 || p[0] > 0xF4) return 0;
  const std::size_t length = p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
  const unsigned low = p[0] == 0xE0 ? 0xA0 : p[0] == 0xF0 ? 0x90 : 0x80;
  const unsigned high = p[0] == 0xED ? 0x9F : p[0] == 0xF4 ? 0x8F : 0xBF;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return length;
}

void put_hex_byte(unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  const char pair[] = {kHex[c >> 4], kHex[c & 0xF]};
  put(pair, sizeof pair);
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A name at the start of a report line: as it stands, unless it holds a control character or
// begins with a quote; then in double quotes, with \\, \" and \xHH for the control characters.
// Either way no name can pass for two lines, or hold the tab that ends it.
void put_line_name(const char* name) {
  bool plain = name[0] != '"';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    plain = plain && !is_control(*p);
  }
  if (plain) {
    put(name);
    return;
  }
  put("\"");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (*p == '"' || *p == '\\') put("\\");
    if (is_control(*p)) {
      put("\\x");
      put_hex_byte(*p);
    } else {
      put(reinterpret_cast<const char*>(p), 1);
    }
  }
  put("\"");
}

// s as a JSON string: UTF-8 as it stands, escaped where JSON asks, and every byte that is no
// part of a UTF-8 character as U+FFFD. Returns whether there was such a byte.
bool put_json_string(const char* s) {
  bool replaced = false;
  put("\"");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0;) {
    const std::size_t length = utf8_length(p);
    if (length == 0) {
      put("\xEF\xBF\xBD");
      replaced = true;
      ++p;
      continue;
    }
    if (*p == '"' || *p == '\\') put("\\");
    if (*p < 0x20) {
      put("\\u00");
      put_hex_byte(*p);
    } else {
      put(reinterpret_cast<const char*>(p), length);
    }
    p += length;
  }
  put("\"");
  return replaced;
}

// One file's report, as the check passes its findings on.
struct FileReport {
  const char* name;
  Mode mode;
  std::uint64_t markers;  // the findings so far
  bool has_slot;
  Finding slot;
  bool told_sections;  // its sections line is written
};

// A section's name as the report writes it: printable ASCII as it stands, but for \ and ",
// which like every other byte (a blank, a control character) are written as \xHH, so that the
// name is one word however the file spells it.
void shown_section_name(const char* name, char (&shown)[4 * kSectionNameSize]) {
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

// The name as a JSON string, or as a word of a report line.
void put_section_name(const char* name, Mode mode) {
  char shown[4 * kSectionNameSize];
  shown_section_name(name, shown);
  if (mode == Mode::json) {
    put_json_string(shown);
  } else {
    put(shown);
  }
}

// The name inside the words of a reason, which JSON holds in a string of its own.
void put_section_in_words(const char* name, Mode mode) {
  char shown[4 * kSectionNameSize];
  shown_section_name(name, shown);
  for (const char* p = shown; *p != 0; ++p) {
    if (*p == '\\' && mode == Mode::json) put("\\");
    put(p, 1);
  }
}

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

// The line that says what the section table holds, or why the sections are not shown.
void put_sections_line(const char* name, const Sections& s) {
  put_line_name(name);
  const char* format = format_word(s.format);
  put(s.state == TableState::read ? "\tsections" : "\tsections none");
  if (format != nullptr) {
    put(" format=");
    put(format);
  }
  if (s.state == TableState::read) {
    put(" count=");
    put_number(s.count);
    put(" area=");
    if (s.area >= 0) {
      put_section_name(s.list[s.area].name, Mode::text);
    } else {
      put("none");
    }
  } else {
    put(" why=");
    put(state_word(s.state));
  }
  end_line();
}

void put_json_sections(const Sections& s) {
  const char* format = format_word(s.format);
  put(",\n      \"sections\": {\"format\": ");
  if (format != nullptr) {
    put("\"");
    put(format);
    put("\"");
  } else {
    put("null");
  }
  if (s.state != TableState::read) {
    put(", \"read\": false, \"why\": \"");
    put(state_word(s.state));
    put("\", \"count\": 0, \"area\": null}");
    return;
  }
  put(", \"read\": true, \"why\": null, \"count\": ");
  put_number(s.count);
  put(", \"area\": ");
  if (s.area >= 0) {
    put_section_name(s.list[s.area].name, Mode::json);
  } else {
    put("null");
  }
  put("}");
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

// The header and the tail are no scan blocks: no block to name there.
bool in_a_block(const Finding& f) {
  return f.sighting != Sighting::header && f.sighting != Sighting::tail;
}

void put_block_and_offset(const Finding& f, const char* block, const char* offset) {
  put(block);
  put_number((f.marker - kHeaderCopySize) / kScanBlockSize);
  put(offset);
  put_number((f.marker - kHeaderCopySize) % kScanBlockSize);
}

void put_text_finding(const FileReport& r, const Finding& f, const Sections& sections) {
  put_line_name(r.name);
  put(f.sighting == Sighting::slot ? "\tslot marker=" : "\tother marker=");
  put_number(f.marker);
  if (in_a_block(f)) put_block_and_offset(f, " block=", " offset=");
  if (f.sighting != Sighting::slot) {
    put(" why=");
    put(use_of(f.sighting).word);
  } else {
    put(" slot=");
    put_number(f.marker + kMarkerSize);
    put(f.holds_header ? " header=held" : " header=not-held differs-at=");
    if (!f.holds_header) put_number(f.first_difference);
  }
  if (sections.state == TableState::read) {
    put(" section=");
    if (f.section >= 0) {
      put_section_name(sections.list[f.section].name, Mode::text);
      put(sections.list[f.section].loaded ? " loaded=yes" : " loaded=no");
    } else {
      put("none");
    }
  }
  if (f.role != Role::none) {
    put(" role=");
    put(role_word(f.role));
  }
  end_line();
}

void put_json_finding(const FileReport& r, const Finding& f, const Sections& sections) {
  put(r.markers == 0 ? "\n        {\"offset\": " : ",\n        {\"offset\": ");
  put_number(f.marker);
  if (in_a_block(f)) {
    put_block_and_offset(f, ", \"block\": ", ", \"block_offset\": ");
  } else {
    put(", \"block\": null, \"block_offset\": null");
  }
  const Use use = use_of(f.sighting);
  put(", \"use\": \"");
  put(use.word);
  put(f.elsewhere ? "\", \"elsewhere\": true, \"why\": \""
                  : "\", \"elsewhere\": false, \"why\": \"");
  put(use.words);
  put("\", \"section\": ");
  if (f.section >= 0) {
    put_section_name(sections.list[f.section].name, Mode::json);
    put(sections.list[f.section].loaded ? ", \"loaded\": true" : ", \"loaded\": false");
  } else {
    put("null, \"loaded\": null");
  }
  put(", \"role\": ");
  const char* role = role_word(f.role);
  if (role != nullptr) {
    put("\"");
    put(role);
    put("\"}");
  } else {
    put("null}");
  }
}

// The sections line comes first in a file's report, as the table is read before the scan.
void tell_sections(FileReport* r, const Sections& sections) {
  if (r->mode == Mode::text && !r->told_sections) put_sections_line(r->name, sections);
  r->told_sections = true;
}

void on_finding(const Finding& f, void* context) {
  FileReport& r = *static_cast<FileReport*>(context);
  if (f.sighting == Sighting::slot) {
    r.has_slot = true;
    r.slot = f;
  }
  tell_sections(&r, *f.sections);
  if (r.mode == Mode::text) put_text_finding(r, f, *f.sections);
  if (r.mode == Mode::json) put_json_finding(r, f, *f.sections);
  ++r.markers;
}

// Whether the report tells the file's PE header: only when the file was read to its end.
bool tells_pe(const CheckResult& result) {
  return result.pe.is_pe && said(result.outcome).status != kExitTrouble;
}

// A Windows program file's CheckSum: none written, still the file's, or the file's no longer.
const char* checksum_word(const CheckResult& result) {
  if (result.pe.stored == 0) return "zero";
  return result.pe.stored == result.pe_checksum ? "valid" : "stale";
}

// "at OFFSET (in SECTION)", of a marker.
void put_marker_place(std::uint64_t marker, int section, const Sections& sections, Mode mode) {
  put("at ");
  put_number(marker);
  if (section < 0) {
    put(" (in no section)");
    return;
  }
  put(" (in ");
  put_section_in_words(sections.list[section].name, mode);
  put(")");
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
  return "has a slot that runs past the file's end";
}

// The words after the outcome: what holds, or what went wrong. With the area's section, they
// say where the area stands to the slot that jabset fills.
void put_reason(const CheckResult& result, Mode mode) {
  const Said s = said(result.outcome);
  const Sections& sections = *result.sections;
  if (s.status != kExitTrouble && result.area_verdict == AreaVerdict::decoy_first) {
    put("a decoy: jabset fills the slot behind the marker ");
    put_marker_place(result.slot_marker, result.slot_section, sections, mode);
    put(" and writes over the 32 bytes after it, ");
    if (result.area_marker == kNoMarker) {
      put("and ");
      put(kAreaSection);
      put(" holds no marker for the program's area");
    } else {
      put("so the program's area ");
      put_marker_place(result.area_marker, sections.area, sections, mode);
      put(" is never filled");
    }
    return;
  }
  if (s.status != kExitTrouble && result.area_verdict == AreaVerdict::unseen) {
    put("the program's area ");
    put_marker_place(result.area_marker, sections.area, sections, mode);
    put(" ");
    put(unseen_words(result.area_sighting));
    put(", so jabset cannot locate it");
    return;
  }
  if (s.status != kExitTrouble && result.area_verdict == AreaVerdict::missing) {
    put(s.reason);
    put(", and ");
    put(kAreaSection);
    put(" holds no marker for the program's area");
    return;
  }
  put(s.reason);
  if (s.status == kExitTrouble) {
    put(error_words(result.error));
  } else if (result.slot_section >= 0 && !sections.list[result.slot_section].loaded) {
    put("; the slot lies in ");
    put_section_in_words(sections.list[result.slot_section].name, mode);
    put(", which the program does not load");
  }
}

void put_json_file(const FileReport& r, const CheckResult& result) {
  put(r.markers == 0 ? "],\n      \"slot\": " : "\n      ],\n      \"slot\": ");
  if (r.has_slot) {
    put("{\"marker\": ");
    put_number(r.slot.marker);
    put(", \"offset\": ");
    put_number(r.slot.marker + kMarkerSize);
    put(r.slot.holds_header ? ", \"holds_header\": true, \"first_difference\": null}"
                            : ", \"holds_header\": false, \"first_difference\": ");
    if (!r.slot.holds_header) {
      put_number(r.slot.first_difference);
      put("}");
    }
  } else {
    put("null");
  }
  if (result.outcome != CheckOutcome::open_failed) {
    put_json_sections(*result.sections);
  } else {
    put(",\n      \"sections\": null");
  }
  put(",\n      \"pe\": ");
  if (tells_pe(result)) {
    put("{\"checksum\": \"");
    put(checksum_word(result));
    put("\", \"stored\": ");
    put_number(result.pe.stored);
    put(", \"computed\": ");
    put_number(result.pe_checksum);
    put(result.pe.has_certificates ? ", \"signed\": true}" : ", \"signed\": false}");
  } else {
    put("null");
  }
  const Said s = said(result.outcome);
  put(",\n      \"outcome\": \"");
  put(s.word);
  put("\", \"status\": ");
  put_number(static_cast<std::uint64_t>(s.status));
  put(", \"reason\": \"");
  put_reason(result, Mode::json);
  // What was read: all of it, up to a failed read, or nothing (not opened).
  const bool whole = s.status != kExitTrouble;
  const bool opened = result.outcome != CheckOutcome::open_failed;
  put(whole    ? "\",\n      \"read\": \"all\""
      : opened ? "\",\n      \"read\": \"part\""
               : "\",\n      \"read\": \"none\"");
  put(", \"bytes_read\": ");
  put_number(result.length);
  put(", \"scan_blocks\": ");
  const bool blocks = whole && result.length >= kHeaderCopySize;
  put_number(blocks ? (result.length - kHeaderCopySize) / kScanBlockSize : 0);
  put("}");
}

// Checks one file and writes its report; its status.
int check_one(const char* name, Mode mode, bool first) {
  out.reporting = name;
  FileReport r = {name, mode, 0, false, {}, false};
  if (mode == Mode::json) {
    put(first ? "\n    {\"name\": " : ",\n    {\"name\": ");
    if (put_json_string(name)) {
      put(", \"name_hex\": \"");
      for (const char* p = name; *p != 0; ++p) put_hex_byte(static_cast<unsigned char>(*p));
      put("\"");
    }
    put(",\n      \"markers\": [");
  }
  const CheckResult result = check_file(name, on_finding, &r);
  if (result.outcome != CheckOutcome::open_failed) tell_sections(&r, *result.sections);
  const Said s = said(result.outcome);
  if (s.status == kExitTrouble) {
    const bool opened = result.outcome != CheckOutcome::open_failed;
    print_named(stderr, opened ? "jabcheck: cannot read " : "jabcheck: cannot open ", name, ": ");
    std::fprintf(stderr, "%s\n", error_words(result.error));
  }
  if (mode == Mode::text && tells_pe(result)) {
    put_line_name(name);
    put("\tpe checksum=");
    put(checksum_word(result));
    put(result.pe.has_certificates ? " signed=yes" : " signed=no");
    end_line();
  }
  if (mode == Mode::json) {
    put_json_file(r, result);
  } else if (mode == Mode::text || s.status != kExitInoculated) {
    put_line_name(name);
    put("\toutcome ");
    put(s.word);
    put(": ");
    put_reason(result, mode);
    end_line();
  }
  return s.status;
}

void put_summary(const int (&counts)[kStatuses], int files, int status, Mode mode) {
  if (mode == Mode::quiet || (mode == Mode::text && files == 1)) return;
  put(mode == Mode::json ? "\n  ],\n  \"summary\": {\"files\": " : "summary files=");
  put_number(static_cast<std::uint64_t>(files));
  for (const CheckOutcome outcome : kEachStatus) {
    const Said s = said(outcome);
    put(mode == Mode::json ? ", \"" : " ");
    // JSON names: not-inoculated, no-slot become not_inoculated, no_slot.
    for (const char* c = s.word; *c != 0; ++c) put(*c == '-' && mode == Mode::json ? "_" : c, 1);
    put(mode == Mode::json ? "\": " : "=");
    put_number(static_cast<std::uint64_t>(counts[s.status]));
  }
  if (mode == Mode::json) {
    put(", \"status\": ");
    put_number(static_cast<std::uint64_t>(status));
    put("}\n}");
  }
  end_line();
}

int usage_error(const char* before, const char* what, const char* after) {
  print_named(stderr, before, what, after);
  std::fprintf(stderr, "%sTry 'jabcheck --help' for more.\n", kUsage);
  return kExitTrouble;
}

int print_and_end(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kExitInoculated : kExitTrouble;
}

// Takes the options as getopt_long would: anywhere among the files, each long name shortened to
// any prefix that names one option only, "--" ending them; "-" alone is a file. Moves the files
// to the front of argv and counts them in *files. Returns -1 to go on, or the exit status to end
// with (after the help, the version, or a usage error).
int parse_options(int argc, char** argv, Mode* mode, int* files, const char** list) {
  enum Option { kQuiet, kJson, kFilesFrom, kHelp, kVersion, kOptions };
  static const char* const kNames[kOptions] = {"quiet", "json", "files0-from", "help", "version"};
  bool quiet = false;
  bool json = false;
  bool ended = false;
  *files = 0;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (ended || arg[0] != '-' || arg[1] == '\0') {
      argv[(*files)++] = arg;
      continue;
    }
    ended = std::strcmp(arg, "--") == 0;
    if (ended) continue;
    if (arg[1] != '-') return usage_error("jabcheck: unrecognized option '", arg, "'\n");
    const char* word = arg + 2;
    const char* equals = std::strchr(word, '=');
    const std::size_t length =
        equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
    int match = -1;
    int matches = 0;
    for (int k = 0; k < kOptions; ++k) {
      if (std::strncmp(kNames[k], word, length) != 0) continue;
      match = k;
      ++matches;
      if (kNames[k][length] == '\0') {
        matches = 1;  // the whole name: no prefix of another
        break;
      }
    }
    if (matches != 1) {
      return usage_error(
          matches == 0 ? "jabcheck: unrecognized option '" : "jabcheck: ambiguous option '", arg,
          "'\n");
    }
    if (match == kFilesFrom) {
      // Its value after "=", or the next argument, as getopt_long takes a required one.
      if (equals == nullptr && i + 1 == argc) {
        return usage_error("jabcheck: option '--", kNames[match], "' requires an argument\n");
      }
      *list = equals != nullptr ? equals + 1 : argv[++i];
      continue;
    }
    if (equals != nullptr) {
      return usage_error("jabcheck: option '--", kNames[match], "' takes no value\n");
    }
    if (match == kHelp) return print_and_end(kHelpText);
    if (match == kVersion) return print_and_end("jabcheck " JABSET_VERSION "\n");
    (match == kQuiet ? quiet : json) = true;
  }
  if (quiet && json) {
    return usage_error("jabcheck: --quiet and --json ", "", "exclude each other\n");
  }
  if (*list != nullptr && *files > 0) {
    return usage_error("jabcheck: FILEs cannot be given with --files0-from", "", "\n");
  }
  if (*files == 0 && *list == nullptr) return usage_error("jabcheck: no FILE given", "", "\n");
  *mode = quiet ? Mode::quiet : json ? Mode::json : Mode::text;
  return -1;
}

// The names of a list that --files0-from reads, one at a time: each ended by a NUL byte, the
// last perhaps by the list's end.
struct NameList {
  const char* name;  // the list's own name
  std::FILE* f;
  int error;  // why it could not be opened or read, once it could not
  bool failed;
};

// Reads the next name into name; false at the end of the list, or when it cannot be read. A name
// longer than the buffer is one no system has, and is taken as the trouble it is.
bool next_name(NameList* l, char (&name)[1 << 17]) {
  std::size_t n = 0;
  int c;
  while ((c = std::getc(l->f)) != EOF && c != '\0') {
    if (n + 1 < sizeof name) name[n] = static_cast<char>(c);
    ++n;
  }
  if (c == EOF && std::ferror(l->f) != 0) {
    l->failed = true;
    l->error = errno;
    return false;
  }
  if (c == EOF && n == 0) return false;
  if (n + 1 > sizeof name) {
    l->failed = true;
    l->error = ENAMETOOLONG;
    return false;
  }
  name[n] = '\0';
  return true;
}

}  // namespace

/// Runs jabcheck for its argument vector: the report on stdout, errors on stderr; the status.
int run_checker(int argc, char** argv) {
  Mode mode = Mode::text;
  int files = 0;
  const char* list_name = nullptr;
  const int ended = parse_options(argc, argv, &mode, &files, &list_name);
  if (ended >= 0) return ended;
  NameList list = {list_name, nullptr, 0, false};
  if (list_name != nullptr) {
    list.f = open_name_list(list_name, &list.error);
    if (list.f == nullptr) {
      print_named(stderr, "jabcheck: cannot open the list ", list_name, ": ");
      std::fprintf(stderr, "%s\n", error_words(list.error));
      return kExitTrouble;
    }
  }

  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  if (mode == Mode::json) put("{\n  \"jabcheck\": \"" JABSET_VERSION "\",\n  \"files\": [");
  int counts[kStatuses] = {};
  int status = kExitInoculated;
  static char listed[1 << 17];
  for (int i = 0; !out.failed; ++i) {
    const char* name = nullptr;
    if (list.f == nullptr && i < files) name = argv[i];
    if (list.f != nullptr && next_name(&list, listed)) name = listed;
    if (name == nullptr) {
      files = i;
      break;
    }
    const int file_status = check_one(name, mode, i == 0);
    ++counts[file_status];
    if (severity(file_status) > severity(status)) status = file_status;
  }
  // A list that could not be read whole, or that named nothing, is no check of what it lists.
  if (list.f != nullptr && (list.failed || files == 0)) {
    print_named(stderr, list.failed ? "jabcheck: cannot read the list " : "jabcheck: the list ",
                list.name, list.failed ? ": " : " names no FILE\n");
    if (list.failed) std::fprintf(stderr, "%s\n", error_words(list.error));
    status = kExitTrouble;
  }
  if (list.f != nullptr && list.f != stdin) std::fclose(list.f);  // read only
  if (!out.failed) put_summary(counts, files, status, mode);
  flush_out();
  if (!out.failed) return status;
  // A report that did not reach its reader is no report.
  print_named(stderr, "jabcheck: cannot write the report on ", out.failed_on, "\n");
  return kExitTrouble;
}

int main(int argc, char** argv) {
  keep_running_on_failed_writes();
  if (utf8_arguments(&argc, &argv) != 0) return kExitTrouble;
  return run_checker(argc, argv);
}
