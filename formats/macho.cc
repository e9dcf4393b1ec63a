#include "formats/macho.h"

#include <algorithm>
#include <cstring>

#include "formats/reader.h"

// Mach-O: a header, then load commands, among them segments that list their sections, each named
// by its segment and its own name. A universal file begins with a table of such programs, its
// slices, always big-endian.
namespace {

constexpr std::uint32_t kMachoMagic32 = 0xFEEDFACE, kMachoMagic64 = 0xFEEDFACF;
constexpr std::uint32_t kFatMagic = 0xCAFEBABE, kFatMagic64 = 0xCAFEBABF;
constexpr std::size_t kMachoHeaderSize32 = 28, kMachoHeaderSize64 = 32;
constexpr std::size_t kFatHeader = 8, kFatArch32 = 20, kFatArch64 = 32;
// More slices than this, and the file is no universal one: a Java class file begins with the same
// magic, then its version, 45 or more.
constexpr std::uint64_t kMostFatArches = 20;
constexpr std::uint32_t kLcSegment = 0x1, kLcSegment64 = 0x19, kLcCodeSignature = 0x1D;
constexpr std::size_t kLoadCommand = 8, kLinkeditCommand = 16;
constexpr std::size_t kSegment32 = 56, kSegment64 = 72, kSection32 = 68, kSection64 = 80;
constexpr std::uint32_t kSectionType = 0xFF, kAttrDebug = 0x02000000;
constexpr std::uint32_t kZerofill = 0x1, kGbZerofill = 0xC, kThreadLocalZerofill = 0x12;

// The Mach-O magic at p, in either byte order: whether it is one, and how it reads.
bool macho_magic(const unsigned char* p, bool* wide, bool* big_endian) {
  for (const bool big : {false, true}) {
    const std::uint64_t magic = number_at(p, 4, big);
    if (magic == kMachoMagic32 || magic == kMachoMagic64) {
      *wide = magic == kMachoMagic64;
      *big_endian = big;
      return true;
    }
  }
  return false;
}

// A processor's name, as lipo gives it.
void arch_name(std::uint64_t cpu, std::uint64_t subtype, char* name) {
  constexpr std::uint64_t kAbi64 = 0x01000000, kAbi64On32 = 0x02000000;
  const char* known = nullptr;
  switch (cpu) {
    case 7:
      known = "i386";
      break;
    case 7 | kAbi64:
      known = (subtype & 0xFF) == 8 ? "x86_64h" : "x86_64";
      break;
    case 12:
      known = "arm";
      break;
    case 12 | kAbi64:
      known = (subtype & 0xFF) == 2 ? "arm64e" : "arm64";
      break;
    case 12 | kAbi64On32:
      known = "arm64_32";
      break;
    case 18:
      known = "ppc";
      break;
    case 18 | kAbi64:
      known = "ppc64";
      break;
    default:
      break;
  }
  if (known != nullptr) {
    std::strcpy(name, known);
    return;
  }
  // cpu followed by its number, for a processor this reader does not name.
  char digits[12];
  int n = 0;
  for (std::uint64_t v = cpu & 0xFFFFFFFF; n == 0 || v > 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  std::strcpy(name, "cpu");
  for (int i = 0; i < n; ++i) name[3 + i] = digits[n - 1 - i];
  name[3 + n] = '\0';
}

// A segment's or section's name: 16 bytes, ended by a zero byte when shorter.
std::size_t copy_name16(const unsigned char* p, char* to) {
  std::size_t n = 0;
  while (n < 16 && p[n] != 0) {
    to[n] = static_cast<char>(p[n]);
    ++n;
  }
  return n;
}

// One program of the file: the whole of a thin file, or a slice of a universal one.
struct Reading {
  const FileAt& file;
  ProgramMap* map;
  FormatFacts* facts;
  std::size_t k;  // the program's index
  bool thin;
  bool wide, big_endian;
  bool failed;  // a fault of this program's stopped its reading (the map keeps the first)
};

// Records a fault of the program.
void program_fault(Reading* r, TableState state, std::initializer_list<DetailPart> detail) {
  r->failed = true;
  fault(r->map, state, detail);
}

std::uint64_t number(const Reading* r, const unsigned char* p, std::size_t bytes) {
  return number_at(p, bytes, r->big_endian);
}

// A part of the program that runs past its end: in a thin file, past the file's, so cut short;
// in a slice, past the slice's, where the file still goes on: malformed.
void past_the_program(Reading* r, const char* what, std::uint64_t end) {
  const Program& p = r->map->program[r->k];
  if (r->thin) {
    program_fault(r, TableState::cut_short,
                  {what, " ends at ", in_hex(end), ", past the end ", in_hex(r->file.length)});
  } else {
    program_fault(r, TableState::malformed,
                  {"slice ", in_decimal(r->k), ": ", what, " ends at ", in_hex(end),
                   ", past the slice's end ", in_hex(p.offset + p.size)});
  }
}

// Reads the sections of a segment command of cmdsize bytes at c, load command i.
void read_segment(Reading* r, std::uint64_t c, std::uint64_t i, std::uint64_t cmd,
                  std::uint64_t cmdsize) {
  ProgramMap* map = r->map;
  const Program& program = map->program[r->k];
  const bool segment64 = cmd == kLcSegment64;
  const std::size_t segment_size = segment64 ? kSegment64 : kSegment32;
  const std::size_t entry = segment64 ? kSection64 : kSection32;
  const std::size_t word = segment64 ? 8 : 4;
  unsigned char seg[kSegment64];
  if (cmdsize < segment_size) {
    program_fault(r, TableState::malformed,
                  {"load command ", in_decimal(i), " (a segment) cmdsize ", in_decimal(cmdsize),
                   ", below ", in_decimal(segment_size)});
    return;
  }
  if (!read_exactly(r->file, c, seg, segment_size)) {
    program_fault(r, TableState::cut_short, {"load command ", in_decimal(i), " runs past the end"});
    return;
  }
  const std::uint64_t vmsize = number(r, seg + 24 + word, word);
  const std::uint64_t nsects = number(r, seg + 24 + 4 * word + 8, 4);
  if (past(0, nsects, (cmdsize - segment_size) / entry)) {
    program_fault(r, TableState::malformed,
                  {"load command ", in_decimal(i), " nsects ", in_decimal(nsects),
                   ", more than its cmdsize ", in_decimal(cmdsize), " holds"});
    return;
  }
  for (std::uint64_t j = 0; j < nsects; ++j) {
    unsigned char e[kSection64];
    if (!read_exactly(r->file, c + segment_size + j * entry, e, entry)) {
      program_fault(
          r, TableState::cut_short,
          {"load command ", in_decimal(i), " section ", in_decimal(j), " runs past the end"});
      return;
    }
    char name[kSectionNameSize] = {};
    std::size_t n = copy_name16(e + 16, name);
    name[n++] = ',';
    copy_name16(e, name + n);
    note_name(map, name, static_cast<int>(r->k));
    const std::uint64_t bytes = number(r, e + 32 + word, word);
    const std::uint64_t offset = number(r, e + 32 + 2 * word, 4);
    const std::uint64_t flags = number(r, e + 32 + 2 * word + 16, 4);
    const std::uint64_t type = flags & kSectionType;
    if (type == kZerofill || type == kGbZerofill || type == kThreadLocalZerofill || bytes == 0 ||
        offset == 0) {
      continue;  // no bytes in the file
    }
    // A slice's sections lie in it; a thin file's, in the file (which finishing the table sees).
    if (past(offset, bytes, ~std::uint64_t{0})) {
      program_fault(r, TableState::malformed,
                    {"load command ", in_decimal(i), " section ", in_decimal(j), " offset ",
                     in_hex(offset), " size ", in_hex(bytes), " passes 64 bits"});
      return;
    }
    if (!r->thin && past(offset, bytes, program.size)) {
      past_the_program(r, "a section", program.offset + offset + bytes);
      return;
    }
    const bool loaded = vmsize != 0 && (flags & kAttrDebug) == 0;
    if (!add_section(map, name, program.offset + offset, bytes, loaded, static_cast<int>(r->k))) {
      r->failed = true;
      return;
    }
  }
}

// Reads a Mach-O program: its header, its load commands, its sections with bytes in the file and
// where its code signature lies.
void read_commands(Reading* r) {
  ProgramMap* map = r->map;
  Program& program = map->program[r->k];
  const std::uint64_t base = program.offset;
  const std::size_t header_size = r->wide ? kMachoHeaderSize64 : kMachoHeaderSize32;
  unsigned char h[kMachoHeaderSize64];
  if (program.size < header_size || !read_exactly(r->file, base, h, header_size)) {
    past_the_program(r, "the Mach-O header", base + header_size);
    return;
  }
  arch_name(number(r, h + 4, 4), number(r, h + 8, 4), program.name);
  const std::uint64_t ncmds = number(r, h + 16, 4);
  const std::uint64_t commands_size = number(r, h + 20, 4);
  locate(map, base, header_size + commands_size, Part::headers);
  if (past(header_size, commands_size, program.size)) {
    past_the_program(r, "the space of the load commands (sizeofcmds)",
                     base + header_size + commands_size);
    return;
  }
  const std::uint64_t end = header_size + commands_size;  // in the program
  std::uint64_t at = header_size;
  for (std::uint64_t i = 0; i < ncmds; ++i) {
    unsigned char c[kLinkeditCommand];
    if (end - at < kLoadCommand) {
      program_fault(r, TableState::malformed,
                    {"load command ", in_decimal(i), " of ncmds ", in_decimal(ncmds), " at ",
                     in_hex(base + at), ", past sizeofcmds ", in_decimal(commands_size)});
      return;
    }
    if (!read_exactly(r->file, base + at, c, kLoadCommand)) {
      program_fault(r, TableState::cut_short,
                    {"load command ", in_decimal(i), " runs past the end"});
      return;
    }
    const std::uint64_t cmd = number(r, c, 4);
    const std::uint64_t cmdsize = number(r, c + 4, 4);
    if (cmdsize < kLoadCommand || cmdsize % 4 != 0 || cmdsize > end - at) {
      program_fault(r, TableState::malformed,
                    {"load command ", in_decimal(i), " cmdsize ", in_decimal(cmdsize),
                     cmdsize < kLoadCommand ? ", below 8"
                     : cmdsize % 4 != 0     ? ", not a multiple of 4"
                                            : ", past sizeofcmds"});
      return;
    }
    if (cmd == kLcCodeSignature) {
      if (cmdsize < kLinkeditCommand) {
        program_fault(r, TableState::malformed,
                      {"load command ", in_decimal(i), " (LC_CODE_SIGNATURE) cmdsize ",
                       in_decimal(cmdsize), ", below 16"});
        return;
      }
      if (!read_exactly(r->file, base + at, c, kLinkeditCommand)) {
        program_fault(r, TableState::cut_short,
                      {"load command ", in_decimal(i), " runs past the end"});
        return;
      }
      const std::uint64_t offset = number(r, c + 8, 4);
      const std::uint64_t bytes = number(r, c + 12, 4);
      // Where its command places it, whatever it holds.
      locate(map, base + offset, bytes, Part::code_signature);
      if (past(offset, bytes, program.size)) {
        past_the_program(r, "the code signature", base + offset + bytes);
        return;
      }
      r->facts->macho.signed_program[r->k] = {base, program.size, base + offset, bytes};
    }
    if (cmd == kLcSegment || cmd == kLcSegment64) {
      read_segment(r, base + at, i, cmd, cmdsize);
      if (r->failed) return;
    }
    at += cmdsize;
  }
}

void read_thin(const FileAt& file, const unsigned char* magic, ProgramMap* map,
               FormatFacts* facts) {
  Reading r = {file, map, facts, 0, true, false, false, false};
  macho_magic(magic, &r.wide, &r.big_endian);
  map->format = r.wide ? (r.big_endian ? TableFormat::macho64_be : TableFormat::macho64_le)
                       : (r.big_endian ? TableFormat::macho32_be : TableFormat::macho32_le);
  map->programs = 1;
  map->program[0] = {{}, 0, file.length, 0, -1};
  read_commands(&r);
  finish_sections(file, map);
}

// A universal file: its table of slices, then each slice read as a thin file is.
void read_universal(const FileAt& file, const unsigned char* magic, ProgramMap* map,
                    FormatFacts* facts) {
  const std::uint64_t arches = number_at(magic + 4, 4, true);
  if (arches > kMostFatArches) {
    map->state = TableState::not_a_program;
    return;
  }
  map->format = TableFormat::macho_universal;
  const bool wide = number_at(magic, 4, true) == kFatMagic64;
  const std::size_t entry = wide ? kFatArch64 : kFatArch32;
  const std::uint64_t table_end = kFatHeader + arches * entry;
  locate(map, 0, table_end, Part::headers);
  if (arches == 0) {
    fault(map, TableState::malformed, {"nfat_arch 0: no slice"});
    return;
  }
  if (arches > kMaxPrograms) {
    fault(map, TableState::too_many,
          {"nfat_arch ", in_decimal(arches), ", more than ", in_decimal(kMaxPrograms), " slices"});
    return;
  }
  map->programs = static_cast<std::size_t>(arches);
  // Every slice's place first: the table says a program's header stands there, whatever it
  // holds, and a write over its magic would leave a header that no longer says what it is.
  for (std::size_t k = 0; k < map->programs; ++k) {
    const std::uint64_t at = kFatHeader + k * entry;
    unsigned char e[kFatArch64];
    if (!read_exactly(file, at, e, entry)) {
      fault(map, TableState::cut_short,
            {"fat_arch ", in_decimal(k), " ends at ", in_hex(at + entry), ", past the end ",
             in_hex(file.length)});
      return;
    }
    Program& slice = map->program[k];
    slice = {{},
             number_at(e + 8, wide ? 8 : 4, true),
             number_at(e + (wide ? 16 : 12), wide ? 8 : 4, true),
             0,
             -1};
    locate(map, slice.offset, std::min<std::uint64_t>(slice.size, kMachoHeaderSize64),
           Part::headers);
  }
  for (std::size_t k = 0; k < map->programs; ++k) {
    const Program& slice = map->program[k];
    if (slice.offset < table_end) {
      fault(map, TableState::malformed,
            {"slice ", in_decimal(k), " offset ", in_hex(slice.offset),
             ", inside the table of slices (to ", in_hex(table_end), ")"});
      return;
    }
    if (past(slice.offset, slice.size, ~std::uint64_t{0})) {
      fault(map, TableState::malformed,
            {"slice ", in_decimal(k), " offset ", in_hex(slice.offset), " size ",
             in_hex(slice.size), " passes 64 bits"});
      return;
    }
    for (std::size_t j = 0; j < k; ++j) {
      const Program& other = map->program[j];
      if (slice.offset < other.offset + other.size && other.offset < slice.offset + slice.size) {
        fault(map, TableState::malformed,
              {"slices ", in_decimal(j), " and ", in_decimal(k), " share bytes"});
        return;
      }
    }
  }
  for (std::size_t k = 0; k < map->programs; ++k) {
    const Program& slice = map->program[k];
    if (!within(file, slice.offset, slice.size)) {
      fault(map, TableState::cut_short,
            {"slice ", in_decimal(k), " ends at ", in_hex(slice.offset + slice.size),
             ", past the end ", in_hex(file.length)});
      return;
    }
  }
  // Each slice's program, the others' too after one that cannot be read: their structure is
  // located all the same.
  for (std::size_t k = 0; k < map->programs; ++k) {
    const Program& slice = map->program[k];
    Reading r = {file, map, facts, k, false, false, false, false};
    unsigned char m[4];
    if (slice.size < sizeof m || !read_exactly(file, slice.offset, m, sizeof m) ||
        !macho_magic(m, &r.wide, &r.big_endian)) {
      fault(map, TableState::malformed,
            {"slice ", in_decimal(k), " at ", in_hex(slice.offset), " holds no Mach-O magic"});
      continue;
    }
    read_commands(&r);
  }
  finish_sections(file, map);
}

void read_macho(const FileAt& file, const unsigned char* magic, ProgramMap* map,
                FormatFacts* facts) {
  const std::uint64_t m = number_at(magic, 4, true);
  if (m == kFatMagic || m == kFatMagic64) {
    read_universal(file, magic, map, facts);
  } else {
    read_thin(file, magic, map, facts);
  }
}

// Each program's code signature, once the whole file is read.
void check_signatures(const FileAt& file, const ProgramMap& map, std::uint64_t, unsigned char* room,
                      FormatFacts* facts) {
  MachoFacts& macho = facts->macho;
  for (std::size_t k = 0; k < map.programs; ++k) {
    macho.signature[k] = check_signature(file, macho.signed_program[k], room);
    const SignatureState state = macho.signature[k].state;
    if (facts->broken < 0 &&
        (state == SignatureState::stale || state == SignatureState::malformed)) {
      facts->broken = static_cast<int>(k);
    }
  }
}

}  // namespace

const Reader kMachoReader = {read_macho, nullptr, check_signatures};
