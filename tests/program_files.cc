/*
 * Builds ELF, PE and Mach-O images as byte strings by writing headers over a body, so that the
 * body's bytes keep their offsets. program_file takes its positions from program_layout, which
 * tests call with the same arguments to find the fields they change; Mach-O goes to macho_file
 * instead. Finished Mach-O images can then pass through sign_macho and universal_file, which learn
 * width and byte order from the magic. Numbers are written through put_number, and file_at lets a
 * reader take the result from memory.
 */
#include "tests/program_files.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

// These range tests rest on the enum's order: the four ELF formats first, the two PE formats, then
// the four Mach-O formats.
bool is_macho(ProgramFormat f) { return f >= ProgramFormat::macho32_le; }
bool is_elf(ProgramFormat f) { return f <= ProgramFormat::elf64_be; }
// pe32_plus is not counted: only the ELF and Mach-O paths ask for the width, while PE compares
// with pe32 itself.
bool is_wide(ProgramFormat f) {
  return f == ProgramFormat::elf64_le || f == ProgramFormat::elf64_be ||
         f == ProgramFormat::macho64_le || f == ProgramFormat::macho64_be;
}
bool is_big(ProgramFormat f) {
  return f == ProgramFormat::elf32_be || f == ProgramFormat::elf64_be ||
         f == ProgramFormat::macho32_be || f == ProgramFormat::macho64_be;
}

// The names' string table: ELF's holds every name after a zero byte, with ".shstrtab" last;
// PE's (the COFF string table) begins with its own size, then the names longer than 8 bytes.
std::string string_table(ProgramFormat format, const std::vector<SectionSpec>& sections,
                         std::vector<std::size_t>* at) {
  // ELF's leading zero byte makes offset 0 the empty name; PE's four bytes are room for the size
  // that program_file writes later.
  std::string t = is_elf(format) ? std::string(1, '\0') : std::string(4, '\0');
  for (const SectionSpec& s : sections) {
    // An offset is noted for each section, even a short PE name that adds no bytes, so at[i]
    // always belongs to sections[i]. With usual_sections in PE, ".debug_line_long" is the first
    // long name and gets offset 4.
    at->push_back(t.size());
    if (is_elf(format) || s.name.size() > 8) t += s.name + '\0';
  }
  // One entry more than there are sections: for ELF it is the offset of ".shstrtab", which
  // program_file reads as at[sections.size()].
  at->push_back(t.size());
  if (is_elf(format)) t += std::string(".shstrtab") + '\0';
  return t;
}

}  // namespace

const char* format_word(ProgramFormat format) {
  // Indexed by the enum's value, so the words must stay in the order of ProgramFormat.
  const char* const words[] = {"elf32-le", "elf32-be",   "elf64-le",   "elf64-be",   "pe32",
                               "pe32+",    "macho32-le", "macho32-be", "macho64-le", "macho64-be"};
  return words[static_cast<int>(format)];
}

void put_number(Bytes* b, std::size_t at, std::uint64_t v, std::size_t n, bool big_endian) {
  // A number that would run past the end is cut there and b never grows, so callers resize first.
  // n may be at most 8, the width of v.
  for (std::size_t i = 0; i < n && at + i < b->size(); ++i) {
    // For n = 4, the first byte takes shift 24 in big-endian order and 0 in little-endian.
    const std::size_t shift = 8 * (big_endian ? n - 1 - i : i);
    (*b)[at + i] = static_cast<char>(v >> shift);
  }
}

ProgramLayout program_layout(ProgramFormat format, const Bytes& body,
                             const std::vector<SectionSpec>& sections, std::size_t table_at) {
  std::vector<std::size_t> at;
  const std::string names = string_table(format, sections, &at);
  ProgramLayout l;
  // A table_at of 0 means behind the body, and PE ignores table_at. body must be the one given to
  // program_file, not the finished file, whose size is already larger.
  l.strings = is_elf(format) && table_at != 0 ? table_at : body.size();
  l.table = l.strings + names.size();
  l.entry = is_elf(format) ? (is_wide(format) ? 64 : 40) : 40;
  l.shoff_at = is_elf(format) ? (is_wide(format) ? 0x28 : 0x20) : 0x80 + 6;
  // Replaces the ELF position set above: PE's section headers follow the optional header, at 0x178
  // for pe32 and 0x188 for pe32+.
  if (!is_elf(format)) l.table = 0x80 + 24 + (format == ProgramFormat::pe32 ? 224 : 240);
  return l;
}

namespace {

// Mach-O: the header, then a segment command for each segment name, in the order the sections
// first name it, with its sections.
Bytes macho_file(ProgramFormat format, Bytes b, const std::vector<SectionSpec>& sections) {
  const bool wide = is_wide(format);
  const bool big = is_big(format);
  const std::size_t word = wide ? 8 : 4;
  std::vector<std::string> segments;
  for (const SectionSpec& s : sections) {
    // Without a comma, find gives npos and the whole name serves as the segment; npos + 1 wraps to
    // 0 below, so it is the section's name too.
    const std::string segment = s.name.substr(0, s.name.find(','));
    // A segment named again later gets no second command. In the tests' __TEXT, __DATA, __DWARF,
    // __DATA, the second command holds two sections and takes 72 + 2 * 80 = 232 bytes.
    if (std::find(segments.begin(), segments.end(), segment) == segments.end()) {
      segments.push_back(segment);
    }
  }
  std::string commands;
  for (const std::string& segment : segments) {
    std::vector<const SectionSpec*> in;
    for (const SectionSpec& s : sections) {
      if (s.name.substr(0, s.name.find(',')) == segment) in.push_back(&s);
    }
    const std::size_t header = wide ? 72 : 56;
    const std::size_t entry = wide ? 80 : 68;
    // Zero-filled, so the fields not written below, addresses among them, read as 0.
    std::string c(header + in.size() * entry, '\0');
    put_number(&c, 0, wide ? 0x19 : 0x1, 4, big);
    put_number(&c, 4, c.size(), 4, big);
    // As many bytes go out as come in, so c keeps its length: longer names are cut at 16, shorter
    // ones keep zero padding, and one of exactly 16 has no zero byte after it.
    c.replace(8, std::min<std::size_t>(segment.size(), 16), segment, 0, 16);
    put_number(&c, 24 + word, 0x10000, word, big);  // vmsize: loaded
    // The section count stands behind four word-sized fields and two of 4 bytes: at 64 when wide,
    // at 48 otherwise.
    put_number(&c, 24 + 4 * word + 8, in.size(), 4, big);
    for (std::size_t i = 0; i < in.size(); ++i) {
      const SectionSpec& s = *in[i];
      const std::size_t e = header + i * entry;
      const std::string name = s.name.substr(s.name.find(',') + 1);
      c.replace(e, std::min<std::size_t>(name.size(), 16), name, 0, 16);
      c.replace(e + 16, std::min<std::size_t>(segment.size(), 16), segment, 0, 16);
      put_number(&c, e + 32 + word, s.size, word, big);
      put_number(&c, e + 32 + 2 * word, s.offset, 4, big);
      put_number(&c, e + 32 + 2 * word + 16, (s.no_bytes ? 0x1 : 0) | (s.loaded ? 0 : 0x02000000),
                 4, big);
    }
    commands += c;
  }
  const std::size_t header_size = wide ? 32 : 28;
  // The commands overwrite the body's start rather than push it back, so section offsets stay
  // true; only a body too short for them grows.
  if (b.size() < header_size + commands.size()) b.resize(header_size + commands.size());
  put_number(&b, 0, wide ? 0xFEEDFACF : 0xFEEDFACE, 4, big);
  put_number(&b, 4, wide ? 0x0100000C : 12, 4, big);  // arm64, arm
  put_number(&b, 8, 0, 4, big);
  put_number(&b, 12, 2, 4, big);  // an executable
  put_number(&b, 16, segments.size(), 4, big);
  put_number(&b, 20, commands.size(), 4, big);
  put_number(&b, 24, 0, 4, big);
  if (wide) put_number(&b, 28, 0, 4, big);
  b.replace(header_size, commands.size(), commands);
  return b;
}

std::uint64_t macho_number(const Bytes& b, std::size_t at, std::size_t n, bool big) {
  // number_at is given no length, so callers must keep at + n within b.
  return number_at(reinterpret_cast<const unsigned char*>(b.data()) + at, n, big);
}

}  // namespace

void sign_macho(Bytes* program, bool sha1, std::size_t page_size) {
  Bytes& b = *program;
  // The magic is read as little-endian; whatever matches neither value is taken for big-endian, so
  // the bytes must begin with a thin Mach-O magic.
  const bool big =
      macho_number(b, 0, 4, false) != 0xFEEDFACE && macho_number(b, 0, 4, false) != 0xFEEDFACF;
  const bool wide = macho_number(b, 0, 4, big) == 0xFEEDFACF;
  const std::size_t header_size = wide ? 32 : 28;
  const std::size_t ncmds = static_cast<std::size_t>(macho_number(b, 16, 4, big));
  const std::size_t commands = static_cast<std::size_t>(macho_number(b, 20, 4, big));
  // Signed before, it is signed again as codesign --force does: the load command stays (so the
  // header does), the signature's bytes are made anew.
  std::size_t command_at = header_size + commands;
  for (std::size_t at = header_size, i = 0; i < ncmds; ++i) {
    if (macho_number(b, at, 4, big) == 0x1D) {
      command_at = at;
      // Cuts the file where the old signature began, so the new hashes do not cover it. The
      // remaining commands can still be read, since they stand ahead of it.
      b.resize(static_cast<std::size_t>(macho_number(b, at + 8, 4, big)));
    }
    at += static_cast<std::size_t>(macho_number(b, at + 4, 4, big));
  }
  const bool again = command_at != header_size + commands;
  // The signature after the bytes, at a multiple of 16, as a linker aligns it.
  b.resize((b.size() + 15) / 16 * 16, '\0');
  const std::size_t code_limit = b.size();
  // Rounded up: 10000 bytes in pages of 4096 make 3 pages, the last of 1808 bytes.
  const std::size_t pages = (code_limit + page_size - 1) / page_size;
  const std::size_t hash_size = sha1 ? 20 : 32;
  const std::size_t directory_header = 88;  // version 0x20400
  const char id[] = "program";
  // sizeof counts the identifier's closing zero byte, so the hashes begin at 88 + 8 = 96.
  const std::size_t hash_offset = directory_header + sizeof id;
  const std::size_t directory_size = hash_offset + pages * hash_size;
  const std::size_t superblob = 12 + 8;
  // The load command first: it changes the bytes that page 0 holds.
  std::string command(16, '\0');
  put_number(&command, 0, 0x1D, 4, big);
  put_number(&command, 4, 16, 4, big);
  put_number(&command, 8, code_limit, 4, big);
  put_number(&command, 12, superblob + directory_size, 4, big);
  // A first signature's command takes the 16 bytes behind the last command, in place of what the
  // body held there, so nothing after it moves.
  b.replace(command_at, 16, command);
  // The counts lie in page 0 as well, so they too must be final before the hashing below.
  if (!again) {
    put_number(&b, 16, ncmds + 1, 4, big);
    put_number(&b, 20, commands + 16, 4, big);
  }
  std::string blob(superblob + directory_size, '\0');
  // The signature's own numbers are big-endian whatever the program's byte order.
  put_number(&blob, 0, 0xFADE0CC0, 4, true);
  put_number(&blob, 4, blob.size(), 4, true);
  put_number(&blob, 8, 1, 4, true);
  put_number(&blob, 12, 0, 4, true);  // the code directory's slot
  put_number(&blob, 16, superblob, 4, true);
  std::string cd(directory_size, '\0');
  put_number(&cd, 0, 0xFADE0C02, 4, true);
  put_number(&cd, 4, cd.size(), 4, true);
  put_number(&cd, 8, 0x20400, 4, true);
  put_number(&cd, 12, 0x2, 4, true);  // ad hoc
  put_number(&cd, 16, hash_offset, 4, true);
  put_number(&cd, 20, directory_header, 4, true);
  put_number(&cd, 28, pages, 4, true);
  put_number(&cd, 32, code_limit, 4, true);
  cd[36] = static_cast<char>(hash_size);
  cd[37] = sha1 ? 1 : 2;
  // The page size is stored as a power of two, 12 for 4096, so page_size has to be one.
  std::size_t shift = 0;
  while ((std::size_t{1} << shift) < page_size) ++shift;
  cd[39] = static_cast<char>(shift);
  cd.replace(directory_header, sizeof id, std::string(id, sizeof id));
  // b must not change from here until the signature is appended, or the hashes would no longer
  // match. The last page is hashed at its real length, without padding.
  for (std::size_t p = 0; p < pages; ++p) {
    const std::size_t from = p * page_size;
    unsigned char digest[kMostDigestSize];
    hash_bytes(sha1 ? HashKind::sha1 : HashKind::sha256,
               reinterpret_cast<const unsigned char*>(b.data()) + from,
               std::min(page_size, code_limit - from), digest);
    cd.replace(hash_offset + p * hash_size, hash_size,
               std::string(reinterpret_cast<const char*>(digest), hash_size));
  }
  blob.replace(superblob, cd.size(), cd);
  b += blob;
}

Bytes universal_file(const std::vector<Bytes>& programs, bool wide,
                     std::vector<std::size_t>* offsets) {
  const std::size_t entry = wide ? 32 : 20;
  // The whole table is reserved first, so the first program's offset already allows for it: two
  // narrow entries end at 48, and the program starts at 4096.
  Bytes b(8 + programs.size() * entry, '\0');
  put_number(&b, 0, wide ? 0xCAFEBABF : 0xCAFEBABE, 4, true);
  put_number(&b, 4, programs.size(), 4, true);
  for (std::size_t k = 0; k < programs.size(); ++k) {
    const Bytes& p = programs[k];
    b.resize((b.size() + 4095) / 4096 * 4096, '\0');
    const std::size_t at = b.size();
    // Offsets are appended, so a caller that uses the vector again clears it first.
    if (offsets != nullptr) offsets->push_back(at);
    const bool big =
        macho_number(p, 0, 4, false) != 0xFEEDFACE && macho_number(p, 0, 4, false) != 0xFEEDFACF;
    const std::size_t e = 8 + k * entry;
    // The processor type and subtype are read in the program's own byte order and written
    // big-endian, as the universal table is.
    put_number(&b, e, macho_number(p, 4, 4, big), 4, true);
    put_number(&b, e + 4, macho_number(p, 8, 4, big), 4, true);
    put_number(&b, e + 8, at, wide ? 8 : 4, true);
    put_number(&b, e + (wide ? 16 : 12), p.size(), wide ? 8 : 4, true);
    // The alignment is given as an exponent: 2 to the 12th is 4096.
    put_number(&b, e + (wide ? 24 : 16), 12, 4, true);  // aligned to 4096
    b += p;
  }
  return b;
}

Bytes program_file(ProgramFormat format, Bytes b, const std::vector<SectionSpec>& sections,
                   std::size_t table_at) {
  if (is_macho(format)) return macho_file(format, b, sections);
  std::vector<std::size_t> at;
  const std::string names = string_table(format, sections, &at);
  // Taken before b grows, since the layout places the strings by the body's size.
  const ProgramLayout l = program_layout(format, b, sections, table_at);
  const bool big = is_big(format);
  auto put = [&](std::size_t where, std::uint64_t v, std::size_t n) {
    put_number(&b, where, v, n, big);
  };
  if (is_elf(format)) {
    const bool wide = is_wide(format);
    const std::size_t word = wide ? 8 : 4;
    // Two literals, because in one the E would be read as a further digit of the hex escape.
    b.replace(0, 4,
              "\x7F"
              "ELF");
    b[4] = wide ? 2 : 1;
    b[5] = big ? 2 : 1;
    b[6] = 1;
    const std::size_t count = sections.size() + 2;  // the null section, then the names'
    const std::string table = names + std::string(count * l.entry, '\0');
    // With a table_at that leaves room inside the body, the file keeps its length and the table
    // replaces body bytes.
    if (l.table + count * l.entry > b.size()) b.resize(l.table + count * l.entry);
    b.replace(l.strings, table.size(), table);
    put(wide ? 0x28 : 0x20, l.table, word);
    put(wide ? 0x3A : 0x2E, l.entry, 2);
    put(wide ? 0x3C : 0x30, count, 2);
    // The names' section is the last one: five sections make a count of 7 and an index of 6.
    put(wide ? 0x3E : 0x32, count - 1, 2);
    // Header 0 is skipped and stays all zero; the last turn, i == sections.size(), describes the
    // string table itself.
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const std::size_t e = l.table + (i + 1) * l.entry;
      const bool strtab = i == sections.size();
      const SectionSpec s =
          strtab ? SectionSpec{".shstrtab", l.strings, names.size(), false} : sections[i];
      put(e, at[i], 4);
      put(e + 4, strtab ? 3 : s.no_bytes ? 8 : 1, 4);
      put(e + 8, s.loaded ? 2 : 0, word);
      put(e + (wide ? 24 : 16), s.offset, word);
      put(e + (wide ? 32 : 20), s.size, word);
    }
    return b;
  }
  // PE: "MZ", e_lfanew at 0x3C, "PE\0\0" at 0x80, the COFF header, the optional header, the
  // section table behind it; the string table after the body.
  b[0] = 'M';
  b[1] = 'Z';
  put(0x3C, 0x80, 4);
  // The explicit length keeps the two zero bytes, at which a plain literal would end.
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  put(0x80 + 6, sections.size(), 2);
  put(0x80 + 12, l.strings, 4);  // the symbol table: none, then the string table
  put(0x80 + 16, 0, 4);
  put(0x80 + 20, format == ProgramFormat::pe32 ? 224 : 240, 2);
  put(0x80 + 24, format == ProgramFormat::pe32 ? 0x10B : 0x20B, 2);
  // Header fields that are not written keep the body's bytes, so this count has to be cleared.
  put(0x80 + 24 + (format == ProgramFormat::pe32 ? 92 : 108), 0,
      4);  // no data directories: unsigned
  std::string strings = names;
  // The size counts its own four bytes, so a table without long names says 4.
  put_number(&strings, 0, strings.size(), 4);
  b.append(strings);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const SectionSpec& s = sections[i];
    const std::size_t e = l.table + i * l.entry;
    // A name of exactly 8 bytes still fits, without a zero byte; ".debug_line_long" becomes "/4",
    // its offset in the string table.
    std::string name = s.name.size() > 8 ? "/" + std::to_string(at[i]) : s.name;
    name.resize(8, '\0');
    b.replace(e, 8, name);
    put(e + 16, s.no_bytes ? 0 : s.size, 4);
    put(e + 20, s.no_bytes ? 0 : s.offset, 4);
    // The two values differ in the discardable bit, 0x02000000, alone.
    put(e + 36, s.loaded ? 0x40000040 : 0x42000040, 4);
  }
  return b;
}

namespace {

std::size_t from_memory(std::uint64_t offset, unsigned char* buffer, std::size_t n, void* context) {
  const MemoryFile& m = *static_cast<MemoryFile*>(context);
  // Checked first so that the subtraction below cannot wrap; a read across the end returns the
  // bytes that remain. m.size may be less than the bytes held, but not more.
  if (offset >= m.size) return 0;
  const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(n, m.size - offset));
  std::memcpy(buffer, m.bytes->data() + offset, got);
  return got;
}

}  // namespace

// Holds m itself, so m and the bytes it points to must outlive the result.
FileAt file_at(MemoryFile* m) { return {from_memory, m, m->size, nullptr}; }
