#include "inoculation/sections.h"

#include <algorithm>
#include <cstring>

namespace {

// A file as the reader sees it: bytes read on demand, little- or big-endian numbers.
struct File {
  FileAt at;
  bool big_endian;
};

bool read_exactly(const File& file, std::uint64_t offset, unsigned char* buffer, std::size_t n) {
  return read_exactly(file.at, offset, buffer, n);
}

std::uint64_t number(const File& file, const unsigned char* p, std::size_t bytes) {
  return number_at(p, bytes, file.big_endian);
}

// Whether a + b overflows, or lies past limit.
bool past(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  return b > limit || a > limit - b;
}

constexpr std::uint64_t kLimit = ~std::uint64_t{0};

// Reads a name of at most kSectionNameSize - 1 bytes at offset, which ends at a zero byte or
// after available bytes; false when the file does not hold them.
bool read_name(const File& file, std::uint64_t offset, std::uint64_t available, char* name) {
  std::size_t n = kSectionNameSize - 1;
  if (available < n) n = static_cast<std::size_t>(available);
  unsigned char bytes[kSectionNameSize] = {};
  const std::size_t got = file.at.read_at(offset, bytes, n, file.at.context);
  std::size_t length = 0;
  while (length < got && bytes[length] != 0) ++length;
  if (length == got && got < n) return false;  // cut short before its end
  std::memcpy(name, bytes, length);
  name[length] = '\0';
  return true;
}

// Notes a part of the file's structure, as far as it is known; one that 64 bits cannot reach
// ends with them.
void locate(Sections* out, std::uint64_t offset, std::uint64_t size, Part part) {
  if (out->spans == kMaxSpans || size == 0) return;
  if (past(offset, size, kLimit)) size = kLimit - offset;
  out->structure[out->spans++] = {offset, size, part};
}

// Counts a section named kAreaSection, whether or not it has bytes in the file.
void note_name(Sections* out, const char* name) {
  if (std::strcmp(name, kAreaSection) == 0) ++out->wards;
}

// Adds a section with bytes in the file; false when there are too many.
bool add(Sections* out, const char* name, std::uint64_t offset, std::uint64_t size, bool loaded) {
  if (out->count == kMaxSections) {
    out->state = TableState::too_many;
    return false;
  }
  Section& s = out->list[out->count];
  std::memcpy(s.name, name, kSectionNameSize);
  s.offset = offset;
  s.size = size;
  s.loaded = loaded;
  if (out->area < 0 && std::strcmp(name, kAreaSection) == 0) {
    out->area = static_cast<int>(out->count);
  }
  ++out->count;
  return true;
}

// The last step of a table read whole: the file holds every section's bytes, and no two sections
// share a byte, or the table cannot say which section holds a marker there.
void finish(const File& file, Sections* out) {
  std::uint64_t end = 0;  // where the last section's bytes end
  int order[kMaxSections];
  for (std::size_t i = 0; i < out->count; ++i) {
    order[i] = static_cast<int>(i);
    end = std::max(end, out->list[i].offset + out->list[i].size);
  }
  unsigned char last;
  if (end > 0 && !read_exactly(file, end - 1, &last, 1)) {
    out->state = TableState::cut_short;
    return;
  }
  std::sort(order, order + out->count,
            [out](int a, int b) { return out->list[a].offset < out->list[b].offset; });
  for (std::size_t i = 1; i < out->count; ++i) {
    const Section& before = out->list[order[i - 1]];
    if (before.offset + before.size > out->list[order[i]].offset) {
      out->state = TableState::malformed;
      return;
    }
  }
  out->state = TableState::read;
}

// ELF: the header's fields, the section header's, as 32- and 64-bit files place them.
struct ElfLayout {
  std::size_t header_size, word;
  std::size_t phoff, phentsize, phnum;                // in the file header
  std::size_t shoff, shentsize, shnum, shstrndx;      // in the file header
  std::size_t entry_size, flags, offset, size, link;  // in a section header
};
constexpr ElfLayout kElf32 = {52, 4, 0x1C, 0x2A, 0x2C, 0x20, 0x2E, 0x30, 0x32, 40, 8, 16, 20, 24};
constexpr ElfLayout kElf64 = {64, 8, 0x20, 0x36, 0x38, 0x28, 0x3A, 0x3C, 0x3E, 64, 8, 24, 32, 40};
constexpr std::uint64_t kShtNull = 0, kShtNobits = 8, kShfAlloc = 2;
constexpr std::uint64_t kShnUndef = 0, kShnXindex = 0xFFFF;

struct ElfSection {
  std::uint64_t name, type, flags, offset, size, link;
};

bool read_elf_section(const File& file, const ElfLayout& l, std::uint64_t at, ElfSection* s) {
  unsigned char entry[64];
  if (!read_exactly(file, at, entry, l.entry_size)) return false;
  s->name = number(file, entry, 4);
  s->type = number(file, entry + 4, 4);
  s->flags = number(file, entry + l.flags, l.word);
  s->offset = number(file, entry + l.offset, l.word);
  s->size = number(file, entry + l.size, l.word);
  s->link = number(file, entry + l.link, 4);
  return true;
}

void read_elf(const File& file, const unsigned char* ident, Sections* out) {
  const bool wide = ident[4] == 2;
  const ElfLayout& l = wide ? kElf64 : kElf32;
  out->format = wide ? (file.big_endian ? TableFormat::elf64_be : TableFormat::elf64_le)
                     : (file.big_endian ? TableFormat::elf32_be : TableFormat::elf32_le);
  unsigned char h[64];
  if (!read_exactly(file, 0, h, l.header_size)) {
    out->state = TableState::cut_short;
    return;
  }
  locate(out, 0, l.header_size, Part::headers);
  const std::uint64_t phoff = number(file, h + l.phoff, l.word);
  const std::uint64_t phnum = number(file, h + l.phnum, 2);
  if (phoff != 0)
    locate(out, phoff, phnum * number(file, h + l.phentsize, 2), Part::program_headers);
  const std::uint64_t shoff = number(file, h + l.shoff, l.word);
  const std::uint64_t shentsize = number(file, h + l.shentsize, 2);
  std::uint64_t shnum = number(file, h + l.shnum, 2);
  std::uint64_t shstrndx = number(file, h + l.shstrndx, 2);
  if (shoff == 0) {
    out->state = TableState::no_table;
    return;
  }
  if (shentsize < l.entry_size) {
    out->state = TableState::malformed;
    return;
  }
  // Past 0xFF00 sections, the counts stand in the first section header.
  ElfSection first;
  if (!read_elf_section(file, l, shoff, &first)) {
    locate(out, shoff, shentsize, Part::section_table);
    out->state = TableState::cut_short;
    return;
  }
  if (shnum == 0) shnum = first.size;
  if (shstrndx == kShnXindex) shstrndx = first.link;
  if (shstrndx >= shnum || past(0, shnum, kLimit / shentsize) ||
      past(shoff, shnum * shentsize, kLimit)) {
    locate(out, shoff, shentsize, Part::section_table);
    out->state = TableState::malformed;
    return;
  }
  locate(out, shoff, shnum * shentsize, Part::section_table);
  // The section names, unless the table has none (SHN_UNDEF): then every name is empty.
  ElfSection names = {};
  const bool named = shstrndx != kShnUndef;
  if (named) {
    if (!read_elf_section(file, l, shoff + shstrndx * shentsize, &names)) {
      out->state = TableState::cut_short;
      return;
    }
    if (names.type == kShtNobits || past(names.offset, names.size, kLimit)) {
      out->state = TableState::malformed;
      return;
    }
    locate(out, names.offset, names.size, Part::section_names);
  }
  for (std::uint64_t i = 0; i < shnum; ++i) {
    ElfSection s;
    if (!read_elf_section(file, l, shoff + i * shentsize, &s)) {
      out->state = TableState::cut_short;
      return;
    }
    if (s.type == kShtNull) continue;
    const bool bytes = s.type != kShtNobits && s.size != 0;
    // A section without bytes only counts when it is named kAreaSection: a name it does not have
    // is no fault of the table's sections with bytes.
    if (named && s.name >= names.size) {
      if (!bytes) continue;
      out->state = TableState::malformed;
      return;
    }
    char name[kSectionNameSize] = {};
    if (named && !read_name(file, names.offset + s.name, names.size - s.name, name)) {
      out->state = TableState::cut_short;
      return;
    }
    note_name(out, name);
    if (!bytes) continue;
    if (past(s.offset, s.size, kLimit)) {
      out->state = TableState::malformed;
      return;
    }
    if (!add(out, name, s.offset, s.size, (s.flags & kShfAlloc) != 0)) return;
  }
  finish(file, out);
}

// PE: the section table behind the optional header, as the headers place it; long names in the
// COFF string table, which begins with its own size.
constexpr std::size_t kSectionEntry = 40;
constexpr std::uint64_t kDiscardable = 0x02000000;

void read_pe(const File& file, const PeHeaders& h, Sections* out) {
  // What is read to tell a PE file is structure whatever it tells: a write there could make the
  // file another.
  if (h.located) {
    const std::uint64_t end =
        h.is_pe ? std::max(h.section_table, h.at + kPeSignatureRead) : h.at + kPeSignatureRead;
    locate(out, h.at, end - h.at, Part::headers);
  }
  if (!h.is_pe) {
    out->state = TableState::not_a_program;
    return;
  }
  out->format = h.plus ? TableFormat::pe32_plus : TableFormat::pe32;
  if (h.optional_size < kLeastOptionalSize) {
    out->state = TableState::malformed;
    return;
  }
  locate(out, h.section_table, std::uint64_t{h.section_count} * kSectionEntry, Part::section_table);
  // The string table's size, when the file holds it (else a long name read there is cut short).
  bool sized = false;
  std::uint64_t strings_size = 0;
  if (h.symbols != 0) {
    unsigned char size[4];
    sized = read_exactly(file, h.strings, size, sizeof size);
    if (sized) strings_size = number(file, size, 4);
    locate(out, h.strings, std::max<std::uint64_t>(strings_size, sizeof size), Part::section_names);
  }
  for (std::uint64_t i = 0; i < h.section_count; ++i) {
    unsigned char e[kSectionEntry];
    if (!read_exactly(file, h.section_table + i * kSectionEntry, e, sizeof e)) {
      out->state = TableState::cut_short;
      return;
    }
    char name[kSectionNameSize] = {};
    std::memcpy(name, e, 8);
    // A longer name stands in the COFF string table, as "/" and its offset there in decimal,
    // past the table's size and inside it.
    if (name[0] == '/' && name[1] != '\0' && h.symbols != 0) {
      std::uint64_t k = 0;
      bool digits = true;
      for (int d = 1; d < 8 && name[d] != '\0'; ++d) {
        digits = digits && name[d] >= '0' && name[d] <= '9';
        k = k * 10 + static_cast<std::uint64_t>(name[d] - '0');
      }
      if (!digits || k < 4 || (sized && k >= strings_size)) {
        out->state = TableState::malformed;
        return;
      }
      const std::uint64_t available = sized ? strings_size - k : kSectionNameSize - 1;
      if (!read_name(file, h.strings + k, available, name)) {
        out->state = TableState::cut_short;
        return;
      }
    }
    note_name(out, name);
    const std::uint64_t size = number(file, e + 16, 4);
    const std::uint64_t offset = number(file, e + 20, 4);
    if (size == 0 || offset == 0) continue;  // no bytes in the file (.bss)
    if (!add(out, name, offset, size, (number(file, e + 36, 4) & kDiscardable) == 0)) return;
  }
  finish(file, out);
}

}  // namespace

void read_sections(const FileAt& at, const bool* failed, Sections* out, PeHeaders* pe) {
  out->format = TableFormat::none;
  out->state = TableState::not_a_program;
  out->count = 0;
  out->area = -1;
  out->wards = 0;
  out->spans = 0;
  *pe = PeHeaders{};
  unsigned char ident[6] = {};
  const std::size_t n = at.read_at(0, ident, sizeof ident, at.context);
  File file = {at, false};
  if (n == sizeof ident &&
      std::memcmp(ident,
                  "\x7F"
                  "ELF",
                  4) == 0 &&
      (ident[4] == 1 || ident[4] == 2) && (ident[5] == 1 || ident[5] == 2)) {
    file.big_endian = ident[5] == 2;
    read_elf(file, ident, out);
  } else if (n >= 2 && ident[0] == 'M' && ident[1] == 'Z') {
    // The MS-DOS header, which holds where a PE file's headers are, is read of every such file.
    locate(out, 0, kMsDosHeaderSize, Part::headers);
    *pe = read_pe_headers(at);
    read_pe(file, *pe, out);
  }
  if (*failed) out->state = TableState::unreadable;
  if (out->state != TableState::read) {
    out->count = 0;
    out->area = -1;
    out->wards = 0;
  }
}

int section_at(const Sections& sections, std::uint64_t at) {
  for (std::size_t i = 0; i < sections.count; ++i) {
    const Section& s = sections.list[i];
    if (at >= s.offset && at - s.offset < s.size) return static_cast<int>(i);
  }
  return -1;
}

const Span* structure_under(const Sections& sections, std::uint64_t offset, std::uint64_t size) {
  for (std::size_t i = 0; i < sections.spans; ++i) {
    const Span& s = sections.structure[i];
    if (offset < s.offset + s.size && s.offset < offset + size) return &s;
  }
  return nullptr;
}
