#include "app/checker.h"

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

const char kUsage[] = "usage: jabcheck [--quiet | --json] [--] FILE...\n";

const char kHelp[] =
    "usage: jabcheck [--quiet | --json] [--] FILE...\n"
    "       jabcheck --help | --version\n"
    "Shows, without writing, what the inoculator's scan sees in each FILE: every marker, the\n"
    "slot that jabset fills, and whether that slot holds the file's first 32 bytes.\n"
    "\n"
    "  --quiet    a line only for each file whose status is not 0\n"
    "  --json     one JSON document for all the files\n"
    "  --help     this help, and status 0\n"
    "  --version  the version, and status 0\n"
    "  --         ends the options: every argument after it is a FILE\n"
    "\n"
    "Each report line begins with the file's name and a tab; a name holding a control\n"
    "character or beginning with '\"' is written in double quotes, with C escapes.\n"
    "Status: the highest of the files' statuses: 0 inoculated and unambiguous, 1 no slot,\n"
    "2 trouble (also a usage error), 3 not inoculated, 4 ambiguous. See jabcheck(1).\n";

// What a report is made of, as its words: the outcome of a check, and what each is called.
enum Kind { kInoculated, kAmbiguous, kNotInoculated, kNoSlot, kTrouble, kKinds };

const char* kind_word(Kind kind) {
  switch (kind) {
    case kInoculated:
      return "inoculated";
    case kAmbiguous:
      return "ambiguous";
    case kNotInoculated:
      return "not-inoculated";
    case kNoSlot:
      return "no-slot";
    case kTrouble:
    case kKinds:
      break;
  }
  return "trouble";
}

int status_of(Kind kind) {
  switch (kind) {
    case kInoculated:
      return kExitInoculated;
    case kAmbiguous:
      return kExitAmbiguous;
    case kNotInoculated:
      return kExitNotInoculated;
    case kNoSlot:
      return kExitNoSlot;
    case kTrouble:
    case kKinds:
      break;
  }
  return kExitTrouble;
}

// Why an occurrence is or is not the one whose slot the inoculator fills: a word for scripts,
// and words for people.
const char* use_word(Sighting sighting) {
  switch (sighting) {
    case Sighting::slot:
      return "slot";
    case Sighting::header:
      return "header";
    case Sighting::tail:
      return "tail";
    case Sighting::straddles:
      return "straddles";
    case Sighting::later:
      return "later";
    case Sighting::slot_past_end:
      break;
  }
  return "slot-past-end";
}

const char* use_words(Sighting sighting) {
  switch (sighting) {
    case Sighting::slot:
      return "the first marker the scan sees: jabset fills the slot behind it";
    case Sighting::header:
      return "lies wholly or partly in the header, which is never searched";
    case Sighting::tail:
      return "starts in the tail, which is never searched";
    case Sighting::straddles:
      return "runs from its scan block into the next, so the scan does not see it";
    case Sighting::later:
      return "the scan sees it after the first marker, which takes the header";
    case Sighting::slot_past_end:
      break;
  }
  return "the first marker the scan sees, but the file ends before its slot does";
}

// Standard output, through one buffer of our own: text goes out a line at a time, so that the
// lines of runs side by side on one output never mix; JSON when the buffer is full, and at the
// end. A piece never ends inside a character, which a console takes whole.
struct Output {
  char text[1 << 16];
  std::size_t size;
  bool failed;
  const char* reporting;  // the file whose report is being written
  const char* failed_on;  // the file whose report could not be written, once that happened
};
Output out;

void write_piece(std::size_t size) {
  const char kept = out.text[size];
  out.text[size] = '\0';
  if (!out.failed && print_named(stdout, "", out.text, "") != 0) {
    out.failed = true;
    out.failed_on = out.reporting;
  }
  out.text[size] = kept;
  std::memmove(out.text, out.text + size, out.size - size);
  out.size -= size;
}

void flush_out() {
  write_piece(out.size);
  if (!out.failed && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
    out.failed = true;
    out.failed_on = out.reporting;
  }
}

void put(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (out.size + 1 == sizeof out.text) {
      // Keep the last character, which may not be whole yet, for the next piece.
      std::size_t cut = out.size;
      while (cut > 0 && (static_cast<unsigned char>(out.text[cut - 1]) & 0xC0) == 0x80) --cut;
      if (cut > 0 && static_cast<unsigned char>(out.text[cut - 1]) >= 0xC0) --cut;
      write_piece(cut == 0 ? out.size : cut);
    }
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

// The length of the UTF-8 sequence at p, or 0 when the bytes there are no such sequence (an
// overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_length(const unsigned char* p) {
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  const std::size_t length = c >= 0xC2 && c < 0xE0   ? 2
                             : c >= 0xE0 && c < 0xF0 ? 3
                             : c >= 0xF0 && c < 0xF5 ? 4
                                                     : 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  if (length == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return 0;
  if (length == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return length;
}

void put_escape(unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
  put(escape, sizeof escape);
}

// A name at the start of a report line: as it stands, unless it holds a control character or
// begins with a quote; then in double quotes, with C escapes. Either way no name can pass for
// two lines, or hold the tab that ends it.
void put_line_name(const char* name) {
  bool plain = name[0] != '"';
  for (const char* p = name; *p != 0 && plain; ++p) {
    plain = static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F;
  }
  if (plain) {
    put(name);
    return;
  }
  put("\"");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (*p == '"' || *p == '\\') {
      const char escape[] = {'\\', static_cast<char>(*p)};
      put(escape, sizeof escape);
    } else if (*p == '\n') {
      put("\\n");
    } else if (*p == '\t') {
      put("\\t");
    } else if (*p == '\r') {
      put("\\r");
    } else if (*p < 0x20 || *p == 0x7F) {
      put_escape(*p);
    } else {
      put(reinterpret_cast<const char*>(p), 1);
    }
  }
  put("\"");
}

// s as a JSON string: valid UTF-8 as it stands, escaped where JSON asks, and every byte that is
// not UTF-8 as U+FFFD. Returns whether there was such a byte.
bool put_json_string(const char* s) {
  static const char kHex[] = "0123456789abcdef";
  bool replaced = false;
  put("\"");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0;) {
    const std::size_t length = utf8_length(p);
    if (length == 0) {
      put("\xEF\xBF\xBD");
      replaced = true;
      ++p;
    } else if (*p == '"' || *p == '\\') {
      const char escape[] = {'\\', static_cast<char>(*p++)};
      put(escape, sizeof escape);
    } else if (*p < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[*p >> 4], kHex[*p & 0xF]};
      put(escape, sizeof escape);
      ++p;
    } else {
      put(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  put("\"");
  return replaced;
}

void put_hex_string(const char* s) {
  static const char kHex[] = "0123456789abcdef";
  put("\"");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    const char pair[] = {kHex[*p >> 4], kHex[*p & 0xF]};
    put(pair, sizeof pair);
  }
  put("\"");
}

// One file's report, as the check passes its findings on.
struct FileReport {
  const char* name;
  Mode mode;
  std::uint64_t markers;  // the findings so far
  bool has_slot;
  Finding slot;
};

void put_block_and_offset(const Finding& f, const char* block, const char* offset) {
  put(block);
  put_number((f.marker - kHeaderCopySize) / kScanBlockSize);
  put(offset);
  put_number((f.marker - kHeaderCopySize) % kScanBlockSize);
}

// The header and the tail are no scan blocks: no block to name there.
bool in_a_block(const Finding& f) {
  return f.sighting != Sighting::header && f.sighting != Sighting::tail;
}

void put_text_finding(const FileReport& r, const Finding& f) {
  put_line_name(r.name);
  put(f.sighting == Sighting::slot ? "\tslot marker=" : "\tother marker=");
  put_number(f.marker);
  if (in_a_block(f)) put_block_and_offset(f, " block=", " offset=");
  if (f.sighting != Sighting::slot) {
    put(" why=");
    put(use_word(f.sighting));
  } else {
    put(" slot=");
    put_number(f.marker + kMarkerSize);
    if (f.holds_header) {
      put(" header=held");
    } else {
      put(" header=not-held differs-at=");
      put_number(f.first_difference);
    }
  }
  end_line();
}

void put_json_finding(const FileReport& r, const Finding& f) {
  put(r.markers == 0 ? "\n        " : ",\n        ");
  put("{\"offset\": ");
  put_number(f.marker);
  if (in_a_block(f)) {
    put_block_and_offset(f, ", \"block\": ", ", \"block_offset\": ");
  } else {
    put(", \"block\": null, \"block_offset\": null");
  }
  put(", \"use\": \"");
  put(use_word(f.sighting));
  put("\", \"elsewhere\": ");
  put(f.elsewhere ? "true" : "false");
  put(", \"why\": \"");
  put(use_words(f.sighting));
  put("\"}");
}

void on_finding(const Finding& f, void* context) {
  FileReport& r = *static_cast<FileReport*>(context);
  if (f.sighting == Sighting::slot) {
    r.has_slot = true;
    r.slot = f;
  }
  if (r.mode == Mode::text) put_text_finding(r, f);
  if (r.mode == Mode::json) put_json_finding(r, f);
  ++r.markers;
}

Kind kind_of(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::inoculated:
      return kInoculated;
    case CheckOutcome::ambiguous:
      return kAmbiguous;
    case CheckOutcome::not_inoculated:
      return kNotInoculated;
    case CheckOutcome::no_slot:
      return kNoSlot;
    case CheckOutcome::open_failed:
    case CheckOutcome::read_failed:
      break;
  }
  return kTrouble;
}

// A Windows program file's CheckSum: none written, still the file's, or the file's no longer.
const char* checksum_word(const CheckResult& result) {
  if (result.pe.stored == 0) return "zero";
  return result.pe.stored == result.pe_checksum ? "valid" : "stale";
}

// Whether the report tells the file's PE header: only when the file was read to its end.
bool tells_pe(const CheckResult& result, Kind kind) { return kind != kTrouble && result.pe.is_pe; }

// The words after the outcome: what holds, or what went wrong.
void put_reason(const CheckResult& result) {
  switch (result.outcome) {
    case CheckOutcome::inoculated:
      put("the slot holds the file's first 32 bytes");
      return;
    case CheckOutcome::ambiguous:
      put("the slot holds the file's first 32 bytes, but a program may take another marker for "
          "its area");
      return;
    case CheckOutcome::not_inoculated:
      put("the slot does not hold the file's first 32 bytes");
      return;
    case CheckOutcome::no_slot:
      put("the scan sees no marker whose slot the file holds");
      return;
    case CheckOutcome::open_failed:
      put("cannot open: ");
      break;
    case CheckOutcome::read_failed:
      put("cannot read: ");
      break;
  }
  put(error_words(result.error));
}

void put_json_file(const FileReport& r, const CheckResult& result, Kind kind) {
  put(r.markers == 0 ? "],\n      \"slot\": " : "\n      ],\n      \"slot\": ");
  if (r.has_slot) {
    put("{\"marker\": ");
    put_number(r.slot.marker);
    put(", \"offset\": ");
    put_number(r.slot.marker + kMarkerSize);
    put(", \"holds_header\": ");
    put(r.slot.holds_header ? "true" : "false");
    put(", \"first_difference\": ");
    if (r.slot.holds_header) {
      put("null");
    } else {
      put_number(r.slot.first_difference);
    }
    put("}");
  } else {
    put("null");
  }
  put(",\n      \"pe\": ");
  if (tells_pe(result, kind)) {
    put("{\"checksum\": \"");
    put(checksum_word(result));
    put("\", \"stored\": ");
    put_number(result.pe.stored);
    put(", \"computed\": ");
    put_number(result.pe_checksum);
    put(", \"signed\": ");
    put(result.pe.has_certificates ? "true" : "false");
    put("}");
  } else {
    put("null");
  }
  put(",\n      \"outcome\": \"");
  put(kind_word(kind));
  put("\", \"status\": ");
  put_number(static_cast<std::uint64_t>(status_of(kind)));
  put(", \"reason\": \"");
  put_reason(result);
  put("\",\n      \"read\": \"");
  const bool whole = kind != kTrouble;
  put(whole ? "all" : result.outcome == CheckOutcome::read_failed ? "part" : "none");
  put("\", \"bytes_read\": ");
  put_number(result.length);
  put(", \"scan_blocks\": ");
  const bool blocks = whole && result.length >= kHeaderCopySize;
  put_number(blocks ? (result.length - kHeaderCopySize) / kScanBlockSize : 0);
  put("}");
}

// Checks one file and writes its report; the kind of its outcome.
Kind check_one(const char* name, Mode mode, bool first) {
  out.reporting = name;
  FileReport r = {name, mode, 0, false, {}};
  if (mode == Mode::json) {
    put(first ? "\n    {\"name\": " : ",\n    {\"name\": ");
    if (put_json_string(name)) {
      put(", \"name_hex\": ");
      put_hex_string(name);
    }
    put(",\n      \"markers\": [");
  }
  const CheckResult result = check_file(name, on_finding, &r);
  const Kind kind = kind_of(result.outcome);
  if (kind == kTrouble) {
    const bool opened = result.outcome != CheckOutcome::open_failed;
    print_named(stderr, opened ? "jabcheck: cannot read " : "jabcheck: cannot open ", name, ": ");
    std::fprintf(stderr, "%s\n", error_words(result.error));
  }
  if (mode == Mode::text && tells_pe(result, kind)) {
    put_line_name(name);
    put("\tpe checksum=");
    put(checksum_word(result));
    put(result.pe.has_certificates ? " signed=yes" : " signed=no");
    end_line();
  }
  if (mode == Mode::json) {
    put_json_file(r, result, kind);
  } else if (mode == Mode::text || kind != kInoculated) {
    put_line_name(name);
    put("\toutcome ");
    put(kind_word(kind));
    put(": ");
    put_reason(result);
    end_line();
  }
  return kind;
}

void put_summary(const int (&counts)[kKinds], int files, int status, Mode mode) {
  if (mode == Mode::json) {
    put("\n  ],\n  \"summary\": {\"files\": ");
    put_number(static_cast<std::uint64_t>(files));
    for (int k = 0; k < kKinds; ++k) {
      put(", \"");
      for (const char* c = kind_word(static_cast<Kind>(k)); *c != 0; ++c) {
        put(*c == '-' ? "_" : c, 1);
      }
      put("\": ");
      put_number(static_cast<std::uint64_t>(counts[k]));
    }
    put(", \"status\": ");
    put_number(static_cast<std::uint64_t>(status));
    put("}\n}\n");
    flush_out();
  } else if (mode == Mode::text && files > 1) {
    put("summary files=");
    put_number(static_cast<std::uint64_t>(files));
    for (int k = 0; k < kKinds; ++k) {
      put(" ");
      put(kind_word(static_cast<Kind>(k)));
      put("=");
      put_number(static_cast<std::uint64_t>(counts[k]));
    }
    end_line();
  }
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
int parse_options(int argc, char** argv, Mode* mode, int* files) {
  static const char* const kNames[] = {"quiet", "json", "help", "version"};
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
    if (std::strcmp(arg, "--") == 0) {
      ended = true;
      continue;
    }
    if (arg[1] != '-') return usage_error("jabcheck: unrecognized option '", arg, "'\n");
    const char* word = arg + 2;
    const char* equals = std::strchr(word, '=');
    const std::size_t length =
        equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
    int match = -1;
    int matches = 0;
    for (int k = 0; k < 4; ++k) {
      if (std::strncmp(kNames[k], word, length) != 0) continue;
      match = k;
      ++matches;
      if (kNames[k][length] == '\0') {
        matches = 1;
        break;
      }
    }
    if (matches != 1) {
      return usage_error(
          matches == 0 ? "jabcheck: unrecognized option '" : "jabcheck: ambiguous option '", arg,
          "'\n");
    }
    if (equals != nullptr) {
      return usage_error("jabcheck: option '--", kNames[match], "' takes no value\n");
    }
    if (match == 2) return print_and_end(kHelp);
    if (match == 3) return print_and_end("jabcheck " JABSET_VERSION "\n");
    (match == 0 ? quiet : json) = true;
  }
  if (quiet && json)
    return usage_error("jabcheck: --quiet and --json ", "", "exclude each other\n");
  if (*files == 0) return usage_error("jabcheck: no FILE given", "", "\n");
  *mode = quiet ? Mode::quiet : json ? Mode::json : Mode::text;
  return -1;
}

}  // namespace

int run_checker(int argc, char** argv) {
  Mode mode = Mode::text;
  int files = 0;
  const int ended = parse_options(argc, argv, &mode, &files);
  if (ended >= 0) return ended;

  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  if (mode == Mode::json) put("{\n  \"jabcheck\": \"" JABSET_VERSION "\",\n  \"files\": [");
  int counts[kKinds] = {};
  int status = kExitInoculated;
  for (int i = 0; i < files && !out.failed; ++i) {
    const Kind kind = check_one(argv[i], mode, i == 0);
    ++counts[kind];
    if (status_of(kind) > status) status = status_of(kind);
  }
  if (!out.failed) put_summary(counts, files, status, mode);
  flush_out();
  if (out.failed) {
    // A report that did not reach its reader is no report.
    const char* on = out.failed_on != nullptr ? out.failed_on : "standard output";
    print_named(stderr, "jabcheck: cannot write the report on ", on, "\n");
    return kExitTrouble;
  }
  return status;
}
