#include "formats/sections.h"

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

bool is_area(const Sections& out, const char* name) {
  return std::strcmp(name, area_section(out.format)) == 0;
}

// Counts a section named as the area's, whether or not it has bytes in the file (in its slice's
// count too, for a Mach-O file).
void note_name(Sections* out, const char* name, int slice = -1) {
  if (!is_area(*out, name)) return;
  ++out->wards;
  if (slice >= 0) ++out->slice[slice].wards;
}

// Adds a section with bytes in the file; false when there are too many.
bool add(Sections* out, const char* name, std::uint64_t offset, std::uint64_t size, bool loaded,
         int slice = -1) {
  if (out->count == kMaxSections) {
    out->state = TableState::too_many;
    return false;
  }
  Section& s = out->list[out->count];
  std::memcpy(s.name, name, kSectionNameSize);
  s.offset = offset;
  s.size = size;
  s.loaded = loaded;
  s.slice = slice;
  if (is_area(*out, name)) {
    if (out->area < 0) out->area = static_cast<int>(out->count);
    if (slice >= 0 && out->slice[slice].area < 0)
      out->slice[slice].area = static_cast<int>(out->count);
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

// Mach-O: a header, then load commands, among them segments that list their sections, each named
// by its segment and its own name. A universal file begins with a table of such programs, its
// slices, always big-endian.
constexpr std::uint32_t kMachoMagic32 = 0xFEEDFACE, kMachoMagic64 = 0xFEEDFACF;
constexpr std::uint32_t kFatMagic = 0xCAFEBABE, kFatMagic64 = 0xCAFEBABF;
constexpr std::size_t kMachoHeaderSize32 = 28, kMachoHeaderSize64 = 32;
// More slices than this, and the file is no universal one: a Java class file begins with the same
// magic, then its version, 45 or more.
constexpr std::uint64_t kMostFatArches = 20;
constexpr std::uint32_t kLcSegment = 0x1, kLcSegment64 = 0x19, kLcCodeSignature = 0x1D;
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

// Reads the Mach-O program of size bytes at base (a thin file, or a slice): its load commands, its
// sections with bytes in the file and its code signature, into slice k of *out.
void read_macho(const File& file, std::uint64_t base, std::uint64_t size, std::size_t k,
                Sections* out) {
  Slice& slice = out->slice[k];
  const bool wide = slice.wide;
  const std::size_t header_size = wide ? kMachoHeaderSize64 : kMachoHeaderSize32;
  unsigned char h[32];
  if (size < header_size) {
    out->state = TableState::malformed;
    return;
  }
  if (!read_exactly(file, base, h, header_size)) {
    out->state = TableState::cut_short;
    return;
  }
  arch_name(number(file, h + 4, 4), number(file, h + 8, 4), slice.arch);
  const std::uint64_t ncmds = number(file, h + 16, 4);
  const std::uint64_t commands_size = number(file, h + 20, 4);
  locate(out, base, header_size + commands_size, Part::headers);
  if (past(header_size, commands_size, size)) {
    out->state = TableState::malformed;
    return;
  }
  const std::uint64_t end = header_size + commands_size;  // in the slice
  std::uint64_t at = header_size;
  for (std::uint64_t i = 0; i < ncmds; ++i) {
    unsigned char c[8];
    if (end - at < sizeof c) {
      out->state = TableState::malformed;
      return;
    }
    if (!read_exactly(file, base + at, c, sizeof c)) {
      out->state = TableState::cut_short;
      return;
    }
    const std::uint64_t cmd = number(file, c, 4);
    const std::uint64_t cmdsize = number(file, c + 4, 4);
    if (cmdsize < sizeof c || cmdsize % 4 != 0 || cmdsize > end - at) {
      out->state = TableState::malformed;
      return;
    }
    if (cmd == kLcCodeSignature) {
      unsigned char sig[16];
      if (cmdsize < sizeof sig) {
        out->state = TableState::malformed;
        return;
      }
      if (!read_exactly(file, base + at, sig, sizeof sig)) {
        out->state = TableState::cut_short;
        return;
      }
      const std::uint64_t offset = number(file, sig + 8, 4);
      const std::uint64_t bytes = number(file, sig + 12, 4);
      unsigned char last;
      if (past(offset, bytes, size)) {
        out->state = TableState::malformed;
        return;
      }
      if (bytes > 0 && !read_exactly(file, base + offset + bytes - 1, &last, 1)) {
        out->state = TableState::cut_short;
        return;
      }
      slice.signature = base + offset;
      slice.signature_size = bytes;
      locate(out, base + offset, bytes, Part::code_signature);
    }
    if (cmd == kLcSegment || cmd == kLcSegment64) {
      const bool segment64 = cmd == kLcSegment64;
      const std::size_t segment_size = segment64 ? 72 : 56;
      const std::size_t entry = segment64 ? 80 : 68;
      const std::size_t word = segment64 ? 8 : 4;
      unsigned char seg[72];
      if (cmdsize < segment_size) {
        out->state = TableState::malformed;
        return;
      }
      if (!read_exactly(file, base + at, seg, segment_size)) {
        out->state = TableState::cut_short;
        return;
      }
      const std::uint64_t vmsize = number(file, seg + 24 + word, word);
      const std::uint64_t nsects = number(file, seg + 24 + 4 * word + 8, 4);
      if (past(0, nsects, (cmdsize - segment_size) / entry)) {
        out->state = TableState::malformed;
        return;
      }
      for (std::uint64_t j = 0; j < nsects; ++j) {
        unsigned char e[80];
        if (!read_exactly(file, base + at + segment_size + j * entry, e, entry)) {
          out->state = TableState::cut_short;
          return;
        }
        char name[kSectionNameSize] = {};
        std::size_t n = copy_name16(e + 16, name);
        name[n++] = ',';
        copy_name16(e, name + n);
        note_name(out, name, static_cast<int>(k));
        const std::uint64_t bytes = number(file, e + 32 + word, word);
        const std::uint64_t offset = number(file, e + 32 + 2 * word, 4);
        const std::uint64_t flags = number(file, e + 32 + 2 * word + 16, 4);
        const std::uint64_t type = flags & kSectionType;
        if (type == kZerofill || type == kGbZerofill || type == kThreadLocalZerofill ||
            bytes == 0 || offset == 0) {
          continue;  // no bytes in the file
        }
        if (past(offset, bytes, size)) {
          out->state = TableState::malformed;
          return;
        }
        const bool loaded = vmsize != 0 && (flags & kAttrDebug) == 0;
        if (!add(out, name, base + offset, bytes, loaded, static_cast<int>(k))) return;
      }
    }
    at += cmdsize;
  }
}

// A thin Mach-O file, or a universal one: its slices, each read as a thin file is.
void read_macho_file(const File& file, const unsigned char* ident, Sections* out) {
  const std::uint64_t magic = number_at(ident, 4, true);
  if (magic != kFatMagic && magic != kFatMagic64) {
    Slice& slice = out->slice[0];
    slice = {};
    slice.area = -1;
    slice.size = kLimit;
    macho_magic(ident, &slice.wide, &slice.big_endian);
    out->format = slice.wide
                      ? (slice.big_endian ? TableFormat::macho64_be : TableFormat::macho64_le)
                      : (slice.big_endian ? TableFormat::macho32_be : TableFormat::macho32_le);
    out->slices = 1;
    read_macho(File{file.at, slice.big_endian}, 0, kLimit, 0, out);
    if (out->state == TableState::not_a_program) finish(file, out);
    return;
  }
  const File fat = {file.at, true};
  const std::uint64_t arches = number(fat, ident + 4, 4);
  if (arches > kMostFatArches) return;  // not a program
  out->format = TableFormat::macho_universal;
  const bool wide = magic == kFatMagic64;
  const std::size_t entry = wide ? 32 : 20;
  const std::uint64_t table_end = 8 + arches * entry;
  locate(out, 0, table_end, Part::headers);
  if (arches == 0) {
    out->state = TableState::malformed;
    return;
  }
  if (arches > kMaxSlices) {
    out->state = TableState::too_many;
    return;
  }
  out->slices = static_cast<std::size_t>(arches);
  for (std::size_t k = 0; k < out->slices; ++k) {
    unsigned char e[32];
    if (!read_exactly(fat, 8 + k * entry, e, entry)) {
      out->state = TableState::cut_short;
      return;
    }
    Slice& slice = out->slice[k];
    slice = {};
    slice.area = -1;
    slice.offset = number(fat, e + 8, wide ? 8 : 4);
    slice.size = number(fat, e + (wide ? 16 : 12), wide ? 8 : 4);
    if (slice.offset < table_end || past(slice.offset, slice.size, kLimit)) {
      out->state = TableState::malformed;
      return;
    }
    for (std::size_t j = 0; j < k; ++j) {
      const Slice& other = out->slice[j];
      if (slice.offset < other.offset + other.size && other.offset < slice.offset + slice.size) {
        out->state = TableState::malformed;
        return;
      }
    }
    // The table says a program's header stands there, whatever it holds: a write over its magic
    // would leave a header that no longer says what it is, so where it is comes from here.
    locate(out, slice.offset, std::min<std::uint64_t>(slice.size, kMachoHeaderSize64),
           Part::headers);
  }
  for (std::size_t k = 0; k < out->slices; ++k) {
    Slice& slice = out->slice[k];
    unsigned char m[4];
    if (slice.size > 0 && !read_exactly(fat, slice.offset + slice.size - 1, m, 1)) {
      out->state = TableState::cut_short;
      return;
    }
    if (!read_exactly(fat, slice.offset, m, sizeof m)) {
      out->state = slice.size < sizeof m ? TableState::malformed : TableState::cut_short;
      return;
    }
    if (!macho_magic(m, &slice.wide, &slice.big_endian)) {
      out->state = TableState::malformed;
      return;
    }
    read_macho(File{file.at, slice.big_endian}, slice.offset, slice.size, k, out);
    if (out->state != TableState::not_a_program) return;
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
  out->slices = 0;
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
  } else if (n == sizeof ident) {
    bool wide = false;
    bool big_endian = false;
    const std::uint64_t magic = number_at(ident, 4, true);
    if (macho_magic(ident, &wide, &big_endian) || magic == kFatMagic || magic == kFatMagic64) {
      unsigned char head[8] = {};
      std::memcpy(head, ident, sizeof ident);
      if (at.read_at(sizeof ident, head + sizeof ident, 2, at.context) == 2) {
        read_macho_file(file, head, out);
      }
    }
  }
  if (*failed) out->state = TableState::unreadable;
  if (out->state != TableState::read) {
    out->count = 0;
    out->area = -1;
    out->wards = 0;
    out->slices = 0;
  }
}

const char* area_section(TableFormat format) {
  switch (format) {
    case TableFormat::macho32_le:
    case TableFormat::macho32_be:
    case TableFormat::macho64_le:
    case TableFormat::macho64_be:
    case TableFormat::macho_universal:
      return kMachoAreaSection;
    default:
      break;
  }
  return kAreaSection;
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
