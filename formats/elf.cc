#include "formats/reader.h"

// ELF, 32- and 64-bit, either byte order: the file header says where the program headers and the
// section table lie; the section table, where each section's bytes lie, and which section holds
// the names.
namespace {

// The header's fields, the section header's, as 32- and 64-bit files place them.
struct ElfLayout {
  std::size_t header_size, word;
  std::size_t phoff, phentsize, phnum;                // in the file header
  std::size_t shoff, shentsize, shnum, shstrndx;      // in the file header
  std::size_t entry_size, flags, offset, size, link;  // in a section header
};
constexpr ElfLayout kElf32 = {52, 4, 0x1C, 0x2A, 0x2C, 0x20, 0x2E, 0x30, 0x32, 40, 8, 16, 20, 24};
constexpr ElfLayout kElf64 = {64, 8, 0x20, 0x36, 0x38, 0x28, 0x3A, 0x3C, 0x3E, 64, 8, 24, 32, 40};
constexpr std::size_t kMostHeader = 64;
constexpr std::uint64_t kShtNull = 0, kShtNobits = 8, kShfAlloc = 2;
constexpr std::uint64_t kShnUndef = 0, kShnXindex = 0xFFFF;
constexpr std::uint64_t kLimit = ~std::uint64_t{0};

struct Elf {
  const FileAt& file;
  const ElfLayout& l;
  bool big_endian;
  ProgramMap* map;
  std::uint64_t shoff, shentsize;
};

struct ElfSection {
  std::uint64_t name, type, flags, offset, size, link;
};

std::uint64_t number(const Elf& e, const unsigned char* p, std::size_t bytes) {
  return number_at(p, bytes, e.big_endian);
}

// Section header i, or false when the file does not hold it (cut short).
bool read_section(const Elf& e, std::uint64_t i, ElfSection* s) {
  unsigned char entry[kMostHeader];
  const std::uint64_t at = e.shoff + i * e.shentsize;
  if (!read_exactly(e.file, at, entry, e.l.entry_size)) {
    fault(e.map, TableState::cut_short,
          {"section header ", in_decimal(i), " ends at ", in_hex(at + e.l.entry_size),
           ", past the end ", in_hex(e.file.length)});
    return false;
  }
  s->name = number(e, entry, 4);
  s->type = number(e, entry + 4, 4);
  s->flags = number(e, entry + e.l.flags, e.l.word);
  s->offset = number(e, entry + e.l.offset, e.l.word);
  s->size = number(e, entry + e.l.size, e.l.word);
  s->link = number(e, entry + e.l.link, 4);
  return true;
}

void read_elf(const FileAt& file, const unsigned char* magic, ProgramMap* map, FormatFacts*) {
  const bool wide = magic[4] == 2;
  const bool big_endian = magic[5] == 2;
  const ElfLayout& l = wide ? kElf64 : kElf32;
  map->format = wide ? (big_endian ? TableFormat::elf64_be : TableFormat::elf64_le)
                     : (big_endian ? TableFormat::elf32_be : TableFormat::elf32_le);
  Elf e = {file, l, big_endian, map, 0, 0};
  unsigned char h[kMostHeader];
  if (!read_exactly(file, 0, h, l.header_size)) {
    fault(
        map, TableState::cut_short,
        {"the ELF header ends at ", in_hex(l.header_size), ", past the end ", in_hex(file.length)});
    return;
  }
  locate(map, 0, l.header_size, Part::headers);
  const std::uint64_t phoff = number(e, h + l.phoff, l.word);
  const std::uint64_t phnum = number(e, h + l.phnum, 2);
  if (phoff != 0) {
    locate(map, phoff, phnum * number(e, h + l.phentsize, 2), Part::program_headers);
  }
  e.shoff = number(e, h + l.shoff, l.word);
  e.shentsize = number(e, h + l.shentsize, 2);
  std::uint64_t shnum = number(e, h + l.shnum, 2);
  std::uint64_t shstrndx = number(e, h + l.shstrndx, 2);
  if (e.shoff == 0) {
    map->state = TableState::no_table;
    return;
  }
  // Where the header places the table, as far as it tells: past 0xFF00 sections, the count
  // stands in the first section header.
  if (e.shentsize < l.entry_size) {
    locate(map, e.shoff, (shnum != 0 ? shnum : 1) * e.shentsize, Part::section_table);
    fault(map, TableState::malformed,
          {"e_shentsize ", in_decimal(e.shentsize), ", below ", in_decimal(l.entry_size)});
    return;
  }
  ElfSection first;
  if (!read_section(e, 0, &first)) {
    locate(map, e.shoff, (shnum != 0 ? shnum : 1) * e.shentsize, Part::section_table);
    return;
  }
  if (shnum == 0) shnum = first.size;
  if (shstrndx == kShnXindex) shstrndx = first.link;
  if (past(0, shnum, kLimit / e.shentsize) || past(e.shoff, shnum * e.shentsize, kLimit)) {
    locate(map, e.shoff, e.shentsize, Part::section_table);
    fault(map, TableState::malformed,
          {"the section count ", in_decimal(shnum), " of ", in_decimal(e.shentsize),
           " bytes from e_shoff ", in_hex(e.shoff), " passes 64 bits"});
    return;
  }
  locate(map, e.shoff, shnum * e.shentsize, Part::section_table);
  if (shstrndx >= shnum) {
    fault(
        map, TableState::malformed,
        {"e_shstrndx ", in_decimal(shstrndx), ", not below the section count ", in_decimal(shnum)});
    return;
  }
  // The section names, unless the table has none (SHN_UNDEF): then every name is empty.
  ElfSection names = {};
  const bool named = shstrndx != kShnUndef;
  if (named) {
    if (!read_section(e, shstrndx, &names)) return;
    if (names.type == kShtNobits) {
      fault(map, TableState::malformed,
            {"the section names, section ", in_decimal(shstrndx), ", have no bytes (SHT_NOBITS)"});
      return;
    }
    if (past(names.offset, names.size, kLimit)) {
      fault(map, TableState::malformed,
            {"the section names at ", in_hex(names.offset), " of ", in_hex(names.size),
             " bytes pass 64 bits"});
      return;
    }
    locate(map, names.offset, names.size, Part::section_names);
  }
  map->programs = 1;
  map->program[0] = {{}, 0, file.length, 0, -1};
  for (std::uint64_t i = 0; i < shnum; ++i) {
    ElfSection s;
    if (!read_section(e, i, &s)) return;
    if (s.type == kShtNull) continue;
    const bool bytes = s.type != kShtNobits && s.size != 0;
    // A section without bytes only counts when it is named as the area's: a name it does not
    // have is no fault of the table's sections with bytes.
    if (named && s.name >= names.size) {
      if (!bytes) continue;
      fault(map, TableState::malformed,
            {"section ", in_decimal(i), " sh_name ", in_decimal(s.name), ", past the names' ",
             in_decimal(names.size), " bytes"});
      return;
    }
    char name[kSectionNameSize] = {};
    if (named && !read_name(file, names.offset + s.name, names.size - s.name, name)) {
      fault(map, TableState::cut_short,
            {"section ", in_decimal(i), "'s name at ", in_hex(names.offset + s.name),
             " runs past the end ", in_hex(file.length)});
      return;
    }
    note_name(map, name, 0);
    if (!bytes) continue;
    if (past(s.offset, s.size, kLimit)) {
      fault(map, TableState::malformed,
            {"section ", in_decimal(i), " at ", in_hex(s.offset), " of ", in_hex(s.size),
             " bytes passes 64 bits"});
      return;
    }
    if (!add_section(map, name, s.offset, s.size, (s.flags & kShfAlloc) != 0, 0)) return;
  }
  finish_sections(file, map);
}

}  // namespace

const Reader kElfReader = {read_elf, nullptr, nullptr};
