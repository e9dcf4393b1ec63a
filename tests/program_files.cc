#include "tests/program_files.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_elf(Format f) { return f != Format::pe32 && f != Format::pe32_plus; }
bool is_wide(Format f) { return f == Format::elf64_le || f == Format::elf64_be; }
bool is_big(Format f) { return f == Format::elf32_be || f == Format::elf64_be; }

// The names' string table: ELF's holds every name after a zero byte, with ".shstrtab" last;
// PE's (the COFF string table) begins with its own size, then the names longer than 8 bytes.
std::string string_table(Format format, const std::vector<SectionSpec>& sections,
                         std::vector<std::size_t>* at) {
  std::string t = is_elf(format) ? std::string(1, '\0') : std::string(4, '\0');
  for (const SectionSpec& s : sections) {
    at->push_back(t.size());
    if (is_elf(format) || s.name.size() > 8) t += s.name + '\0';
  }
  at->push_back(t.size());
  if (is_elf(format)) t += std::string(".shstrtab") + '\0';
  return t;
}

}  // namespace

const char* format_word(Format format) {
  const char* const words[] = {"elf32-le", "elf32-be", "elf64-le", "elf64-be", "pe32", "pe32+"};
  return words[static_cast<int>(format)];
}

void put_number(Bytes* b, std::size_t at, std::uint64_t v, std::size_t n, bool big_endian) {
  for (std::size_t i = 0; i < n && at + i < b->size(); ++i) {
    const std::size_t shift = 8 * (big_endian ? n - 1 - i : i);
    (*b)[at + i] = static_cast<char>(v >> shift);
  }
}

ProgramLayout program_layout(Format format, const Bytes& body,
                             const std::vector<SectionSpec>& sections, std::size_t table_at) {
  std::vector<std::size_t> at;
  const std::string names = string_table(format, sections, &at);
  ProgramLayout l;
  l.strings = is_elf(format) && table_at != 0 ? table_at : body.size();
  l.table = l.strings + names.size();
  l.entry = is_elf(format) ? (is_wide(format) ? 64 : 40) : 40;
  l.shoff_at = is_elf(format) ? (is_wide(format) ? 0x28 : 0x20) : 0x80 + 6;
  if (!is_elf(format)) l.table = 0x80 + 24 + (format == Format::pe32 ? 224 : 240);
  return l;
}

Bytes program_file(Format format, Bytes b, const std::vector<SectionSpec>& sections,
                   std::size_t table_at) {
  std::vector<std::size_t> at;
  const std::string names = string_table(format, sections, &at);
  const ProgramLayout l = program_layout(format, b, sections, table_at);
  const bool big = is_big(format);
  auto put = [&](std::size_t where, std::uint64_t v, std::size_t n) {
    put_number(&b, where, v, n, big);
  };
  if (is_elf(format)) {
    const bool wide = is_wide(format);
    const std::size_t word = wide ? 8 : 4;
    b.replace(0, 4,
              "\x7F"
              "ELF");
    b[4] = wide ? 2 : 1;
    b[5] = big ? 2 : 1;
    b[6] = 1;
    const std::size_t count = sections.size() + 2;  // the null section, then the names'
    const std::string table = names + std::string(count * l.entry, '\0');
    if (l.table + count * l.entry > b.size()) b.resize(l.table + count * l.entry);
    b.replace(l.strings, table.size(), table);
    put(wide ? 0x28 : 0x20, l.table, word);
    put(wide ? 0x3A : 0x2E, l.entry, 2);
    put(wide ? 0x3C : 0x30, count, 2);
    put(wide ? 0x3E : 0x32, count - 1, 2);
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
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  put(0x80 + 6, sections.size(), 2);
  put(0x80 + 12, l.strings, 4);  // the symbol table: none, then the string table
  put(0x80 + 16, 0, 4);
  put(0x80 + 20, format == Format::pe32 ? 224 : 240, 2);
  put(0x80 + 24, format == Format::pe32 ? 0x10B : 0x20B, 2);
  put(0x80 + 24 + (format == Format::pe32 ? 92 : 108), 0, 4);  // no data directories: unsigned
  std::string strings = names;
  put_number(&strings, 0, strings.size(), 4);
  b.append(strings);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const SectionSpec& s = sections[i];
    const std::size_t e = l.table + i * l.entry;
    std::string name = s.name.size() > 8 ? "/" + std::to_string(at[i]) : s.name;
    name.resize(8, '\0');
    b.replace(e, 8, name);
    put(e + 16, s.no_bytes ? 0 : s.size, 4);
    put(e + 20, s.no_bytes ? 0 : s.offset, 4);
    put(e + 36, s.loaded ? 0x40000040 : 0x42000040, 4);
  }
  return b;
}

namespace {

std::size_t from_memory(std::uint64_t offset, unsigned char* buffer, std::size_t n, void* context) {
  const MemoryFile& m = *static_cast<MemoryFile*>(context);
  if (offset >= m.size) return 0;
  const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(n, m.size - offset));
  std::memcpy(buffer, m.bytes->data() + offset, got);
  return got;
}

}  // namespace

FileAt file_at(MemoryFile* m) { return {from_memory, m}; }
