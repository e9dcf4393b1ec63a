// The section reader over program files built here, whole and broken, and the check's verdicts
// by the program's area: decoys ahead of and after it, with and without its section.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "formats/check.h"
#include "formats/reader.h"
#include "tests/check_cases.h"
#include "tests/program_files.h"

namespace {

// The map of the file, and what its format tells.
ProgramMap read(const Bytes& bytes, FormatFacts* facts = nullptr) {
  MemoryFile m = {&bytes, bytes.size(), false};
  ProgramMap map;
  FormatFacts told;
  read_program(file_at(&m), &map, facts != nullptr ? facts : &told);
  return map;
}

const ProgramFormat kFormats[] = {ProgramFormat::elf32_le, ProgramFormat::elf32_be,
                                  ProgramFormat::elf64_le, ProgramFormat::elf64_be,
                                  ProgramFormat::pe32,     ProgramFormat::pe32_plus};

bool is_elf(ProgramFormat f) { return f != ProgramFormat::pe32 && f != ProgramFormat::pe32_plus; }

// Code, the area's section, debug information with a long name, comments, and .bss.
std::vector<SectionSpec> usual_sections() {
  return {{".text", at(0, 480), 0x100},
          {".ward", at(1, 480), 0x240},
          {".debug_line_long", at(3, 100), 0x40, false},
          {".comment", at(3, 200), 0x20, false},
          {".bss", 0, 0x1000, true, true}};
}

TEST(ProgramMap, ReadsWhatEachFormatsTableSays) {
  for (const ProgramFormat format : kFormats) {
    SCOPED_TRACE(format_word(format));
    const ProgramMap s = read(program_file(format, target_file(at(4, 0), {}), usual_sections()));
    ASSERT_EQ(s.state, TableState::read);
    EXPECT_EQ(static_cast<int>(s.format), static_cast<int>(format) + 1);
    // ELF's own table of names is a section too; .bss has no bytes in the file.
    ASSERT_EQ(s.count, is_elf(format) ? 5u : 4u);
    const char* const names[] = {".text", ".ward", ".debug_line_long", ".comment"};
    const bool loaded[] = {true, true, false, false};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_STREQ(s.list[i].name, names[i]);
      EXPECT_EQ(s.list[i].loaded, loaded[i]) << names[i];
      EXPECT_EQ(s.list[i].offset, usual_sections()[i].offset);
      EXPECT_EQ(s.list[i].size, usual_sections()[i].size);
    }
    EXPECT_EQ(s.area, 1);
    EXPECT_EQ(section_at(s, at(1, 480)), 1);
    EXPECT_EQ(section_at(s, at(1, 480) + 0x23F), 1);
    EXPECT_EQ(section_at(s, at(1, 480) + 0x240), -1);  // between .ward and the debug section
    EXPECT_EQ(section_at(s, 0), -1);                   // the headers
  }
}

// Every table that is not whole or not sound, and files that have none: never read past the
// bytes given (the sanitizer builds see to it), and why the sections are not shown.
TEST(ProgramMap, BrokenTables) {
  using Change = std::function<void(Bytes*, const ProgramLayout&)>;
  struct Shape {
    const char* what;
    ProgramFormat format;
    Change change;
    TableState state;
  };
  const auto number = [](std::size_t at, std::uint64_t v, std::size_t n, bool big = false) {
    return [=](Bytes* b, const ProgramLayout&) { put_number(b, at, v, n, big); };
  };
  const Shape shapes[] = {
      {"ELF cut in its section table", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout&) { b->resize(b->size() - 10); }, TableState::cut_short},
      {"ELF cut in its file header", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout&) { b->resize(40); }, TableState::cut_short},
      {"ELF without a section table", ProgramFormat::elf64_le, number(0x28, 0, 8),
       TableState::no_table},
      {"ELF section headers too small", ProgramFormat::elf64_le, number(0x3A, 8, 2),
       TableState::malformed},
      {"ELF names' index past the table", ProgramFormat::elf32_le, number(0x32, 99, 2),
       TableState::malformed},
      {"ELF name past its string table", ProgramFormat::elf64_be,
       [](Bytes* b, const ProgramLayout& l) {
         put_number(b, l.table + 2 * l.entry, 9999, 4, true);
       },
       TableState::malformed},
      {"ELF section past the file's end", ProgramFormat::elf32_be,
       [](Bytes* b, const ProgramLayout& l) {
         put_number(b, l.table + l.entry + 20, 1u << 30, 4, true);
       },
       TableState::cut_short},
      {"ELF section whose end overflows", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout& l) {
         put_number(b, l.table + l.entry + 32, ~0ull - 8, 8);
       },
       TableState::malformed},
      {"ELF names past the file's end", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout& l) {
         put_number(b, l.table + 6 * l.entry + 24, 1u << 30, 8);
       },
       TableState::cut_short},
      {"ELF table offset past the end", ProgramFormat::elf64_le, number(0x28, 1ull << 40, 8),
       TableState::cut_short},
      {"ELF count so large it overflows", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout& l) {
         put_number(b, 0x3C, 0, 2);  // the count stands in the first section header
         put_number(b, l.table + 32, ~0ull / 8, 8);
       },
       TableState::malformed},
      {"an ELF class that is none", ProgramFormat::elf64_le, number(4, 3, 1),
       TableState::not_a_program},
      {"an ELF byte order that is none", ProgramFormat::elf32_le, number(5, 3, 1),
       TableState::not_a_program},
      {"ELF names in a section without bytes", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout& l) { put_number(b, l.table + 6 * l.entry + 4, 8, 4); },
       TableState::malformed},
      {"MZ without PE", ProgramFormat::pe32_plus, number(0x80, 0, 4), TableState::not_a_program},
      {"PE with no known magic", ProgramFormat::pe32_plus, number(0x80 + 24, 0x107, 2),
       TableState::not_a_program},
      {"PE section table cut short", ProgramFormat::pe32, number(0x80 + 6, 500, 2),
       TableState::cut_short},
      {"PE long name past the string table", ProgramFormat::pe32_plus,
       [](Bytes* b, const ProgramLayout& l) {
         b->replace(l.table + 2 * l.entry, 8, std::string("/999999\0", 8));
       },
       TableState::malformed},
      {"PE long name not a number", ProgramFormat::pe32_plus,
       [](Bytes* b, const ProgramLayout& l) {
         b->replace(l.table + 2 * l.entry, 8, std::string("/4x\0\0\0\0\0", 8));
       },
       TableState::malformed},
      {"PE section past the file's end", ProgramFormat::pe32,
       [](Bytes* b, const ProgramLayout& l) { put_number(b, l.table + 16, 1u << 30, 4); },
       TableState::cut_short},
      {"ELF section of every size at offset 0", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout& l) {
         put_number(b, l.table + l.entry + 24, 0, 8);
         put_number(b, l.table + l.entry + 32, ~0ull, 8);
       },
       TableState::cut_short},
      {"ELF count in a first section header past the end", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout&) {
         put_number(b, 0x3C, 0, 2);
         put_number(b, 0x28, b->size() - 10, 8);
       },
       TableState::cut_short},
      {"ELF sections that share bytes", ProgramFormat::elf64_le,
       [](Bytes* b, const ProgramLayout& l) { put_number(b, l.table + l.entry + 32, 0x300, 8); },
       TableState::malformed},
      {"PE sections that share bytes", ProgramFormat::pe32_plus,
       [](Bytes* b, const ProgramLayout& l) { put_number(b, l.table + 16, 0x300, 4); },
       TableState::malformed},
      {"PE optional header too short for its CheckSum", ProgramFormat::pe32_plus,
       number(0x80 + 20, 66, 2), TableState::malformed},
      {"PE long name inside the string table's size", ProgramFormat::pe32_plus,
       [](Bytes* b, const ProgramLayout& l) {
         b->replace(l.table + 2 * l.entry, 8, std::string("/2\0\0\0\0\0\0", 8));
       },
       TableState::malformed},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const Bytes body = target_file(at(4, 0), {});
    Bytes file = program_file(shape.format, body, usual_sections());
    shape.change(&file, program_layout(shape.format, body, usual_sections()));
    const ProgramMap s = read(file);
    EXPECT_EQ(static_cast<int>(s.state), static_cast<int>(shape.state));
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.area, -1);
  }
  // Cut anywhere, a table is read whole or not at all.
  for (const ProgramFormat format : kFormats) {
    const Bytes whole = program_file(format, target_file(at(4, 0), {}), usual_sections());
    for (std::size_t n = 0; n < whole.size(); ++n) {
      const ProgramMap s = read(whole.substr(0, n));
      EXPECT_NE(s.state, TableState::read) << format_word(format) << " cut to " << n;
    }
  }
}

// What a table may hold that takes no section, or a name as it stands.
TEST(ProgramMap, WhatTablesMayHold) {
  const Bytes body = target_file(at(4, 0), {});
  // A section of no size takes no place; PE's "/" alone and a long name without a symbol table
  // are names as they stand.
  std::vector<SectionSpec> sections = usual_sections();
  sections.push_back({".empty", at(2, 0), 0});
  ProgramMap s = read(program_file(ProgramFormat::elf64_le, body, sections));
  EXPECT_EQ(s.state, TableState::read);
  EXPECT_EQ(s.count, 5u);
  Bytes pe = program_file(ProgramFormat::pe32_plus, body, usual_sections());
  const ProgramLayout l = program_layout(ProgramFormat::pe32_plus, body, usual_sections());
  pe.replace(l.table, 8, std::string("/\0\0\0\0\0\0\0", 8));
  s = read(pe);
  ASSERT_EQ(s.state, TableState::read);
  EXPECT_STREQ(s.list[0].name, "/");
  put_number(&pe, 0x80 + 12, 0, 4);  // no symbol table
  s = read(pe);
  ASSERT_EQ(s.state, TableState::read);
  EXPECT_STREQ(s.list[2].name, "/4");
  // A PE file without sections has a table, with none in it.
  s = read(program_file(ProgramFormat::pe32, body, {}));
  EXPECT_EQ(s.state, TableState::read);
  EXPECT_EQ(s.count, 0u);
  // Names of 63 bytes and longer are cut at 63; the last name may end with its table, without
  // a zero byte.
  const std::string long_name(100, 'n');
  std::vector<SectionSpec> named = {{long_name.substr(0, 63), at(0, 0), 16},
                                    {long_name.substr(0, 64), at(0, 16), 16},
                                    {long_name, at(0, 32), 16}};
  for (const ProgramFormat format : {ProgramFormat::elf64_le, ProgramFormat::pe32_plus}) {
    s = read(program_file(format, body, named));
    ASSERT_EQ(s.state, TableState::read) << format_word(format);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.list[i].name, long_name.substr(0, 63));
  }
  Bytes unended = program_file(ProgramFormat::elf64_le, body, usual_sections());
  const ProgramLayout el = program_layout(ProgramFormat::elf64_le, body, usual_sections());
  put_number(&unended, el.table + 6 * el.entry + 32, el.table - el.strings - 1, 8);
  s = read(unended);
  ASSERT_EQ(s.state, TableState::read);
  EXPECT_STREQ(s.list[s.count - 1].name, ".shstrtab");
  // A table without names (SHN_UNDEF): every name is empty, and there is no .ward.
  Bytes unnamed = program_file(ProgramFormat::elf64_le, body, usual_sections());
  put_number(&unnamed, 0x3E, 0, 2);
  s = read(unnamed);
  ASSERT_EQ(s.state, TableState::read);
  EXPECT_STREQ(s.list[0].name, "");
  EXPECT_EQ(s.area, -1);
  EXPECT_EQ(s.wards, 0u);
  // PE: the bits beside IMAGE_SCN_MEM_DISCARDABLE say nothing of loading; long names stand behind
  // the COFF symbol table, however long it is.
  for (const std::uint32_t characteristics : {0x41000040u, 0x44000040u, 0x42000040u}) {
    Bytes image = program_file(ProgramFormat::pe32_plus, body, usual_sections());
    put_number(&image, l.table + 36, characteristics, 4);
    s = read(image);
    ASSERT_EQ(s.state, TableState::read);
    EXPECT_EQ(s.list[0].loaded, characteristics != 0x42000040u) << characteristics;
  }
  Bytes symbols = program_file(ProgramFormat::pe32_plus, body, usual_sections());
  put_number(&symbols, 0x80 + 12, l.strings - 2 * 18, 4);
  put_number(&symbols, 0x80 + 16, 2, 4);
  s = read(symbols);
  ASSERT_EQ(s.state, TableState::read);
  EXPECT_STREQ(s.list[2].name, ".debug_line_long");
}

// Mach-O: code, the area in __DATA,__ward, debug information, zero-filled data.
std::vector<SectionSpec> macho_sections() {
  return {{"__TEXT,__text", at(0, 480), 0x100},
          {"__DATA,__ward", at(1, 480), 0x240},
          {"__DWARF,__debug_line", at(3, 100), 0x40, false},
          {"__DATA,__bss", 0, 0x1000, true, true}};
}

// Thin files of each width and byte order, and universal files of both kinds of table: the
// sections of each program, where they lie in the file, and each slice.
TEST(ProgramMap, MachO) {
  const ProgramFormat formats[] = {ProgramFormat::macho32_le, ProgramFormat::macho32_be,
                                   ProgramFormat::macho64_le, ProgramFormat::macho64_be};
  std::vector<Bytes> programs;
  for (const ProgramFormat format : formats) {
    SCOPED_TRACE(format_word(format));
    const Bytes program = program_file(format, target_file(at(4, 0), {}), macho_sections());
    programs.push_back(program);
    const ProgramMap s = read(program);
    ASSERT_EQ(s.state, TableState::read);
    EXPECT_EQ(static_cast<int>(s.format), static_cast<int>(format) + 1);
    ASSERT_EQ(s.count, 3u);  // not the zero-filled one
    const char* const names[] = {"__TEXT,__text", "__DATA,__ward", "__DWARF,__debug_line"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_STREQ(s.list[i].name, names[i]);
      EXPECT_EQ(s.list[i].loaded, i < 2) << names[i];
      EXPECT_EQ(s.list[i].offset, macho_sections()[i].offset);
      EXPECT_EQ(s.list[i].size, macho_sections()[i].size);
      EXPECT_EQ(s.list[i].program, 0);
    }
    EXPECT_EQ(s.area, 1);
    EXPECT_EQ(s.wards, 1u);
    ASSERT_EQ(s.programs, 1u);
    EXPECT_STREQ(s.program[0].name,
                 format == ProgramFormat::macho32_le || format == ProgramFormat::macho32_be
                     ? "arm"
                     : "arm64");
    // The header and load commands are the file's structure.
    ASSERT_EQ(s.spans, 1u);
    EXPECT_EQ(s.structure[0].offset, 0u);
    EXPECT_EQ(s.structure[0].part, Part::headers);
  }
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "fat64" : "fat");
    std::vector<std::size_t> offsets;
    const Bytes fat = universal_file({programs[2], programs[1]}, wide, &offsets);
    const ProgramMap s = read(fat);
    ASSERT_EQ(s.state, TableState::read);
    EXPECT_EQ(s.format, TableFormat::macho_universal);
    ASSERT_EQ(s.programs, 2u);
    ASSERT_EQ(s.count, 6u);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(s.program[k].offset, offsets[k]);
      EXPECT_EQ(s.program[k].size, programs[k == 0 ? 2 : 1].size());
      EXPECT_EQ(s.program[k].wards, 1u);
      EXPECT_EQ(s.program[k].area, static_cast<int>(3 * k + 1));
      EXPECT_EQ(s.list[3 * k + 1].offset, offsets[k] + at(1, 480));
      EXPECT_EQ(s.list[3 * k + 1].program, static_cast<int>(k));
    }
    EXPECT_STREQ(s.program[0].name, "arm64");
    EXPECT_STREQ(s.program[1].name, "arm");
    EXPECT_EQ(s.wards, 2u);
    EXPECT_EQ(section_at(s, offsets[1] + at(1, 480)), 4);
    // The universal file's headers, each program's header where they place it, and each
    // program's headers and load commands.
    ASSERT_EQ(s.spans, 5u);
    EXPECT_EQ(s.structure[0].offset, 0u);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(s.structure[1 + k].offset, offsets[k]);
      EXPECT_EQ(s.structure[1 + k].size, 32u);
      EXPECT_EQ(s.structure[3 + k].offset, offsets[k]);
      EXPECT_GT(s.structure[3 + k].size, 32u);
    }
  }
}

// Each processor by the name lipo gives it, a slice's size, names of 16 bytes, and how many slices
// a universal file may have.
TEST(ProgramMap, MachONamesAndSlices) {
  const Bytes thin =
      program_file(ProgramFormat::macho64_le, target_file(at(4, 0), {}), macho_sections());
  struct Cpu {
    std::uint32_t type, subtype;
    const char* name;
  };
  const Cpu cpus[] = {{7, 3, "i386"},
                      {0x01000007, 3, "x86_64"},
                      {0x01000007, 8, "x86_64h"},
                      {12, 9, "arm"},
                      {0x0100000C, 0, "arm64"},
                      {0x0100000C, 2, "arm64e"},
                      {0x0200000C, 1, "arm64_32"},
                      {18, 0, "ppc"},
                      {0x01000012, 0, "ppc64"},
                      {0x1234, 0, "cpu4660"}};
  for (const Cpu& cpu : cpus) {
    SCOPED_TRACE(cpu.name);
    Bytes b = thin;
    put_number(&b, 4, cpu.type, 4);
    put_number(&b, 8, cpu.subtype, 4);
    const ProgramMap map = read(b);
    ASSERT_EQ(map.state, TableState::read);
    EXPECT_STREQ(map.program[0].name, cpu.name);
  }
  // Names of 16 bytes have no zero byte after them.
  Bytes full = program_file(ProgramFormat::macho64_le, target_file(at(4, 0), {}),
                            {{"__SIXTEEN_BYTES_,__sixteen_bytes_", at(1, 0), 64}});
  ProgramMap map = read(full);
  ASSERT_EQ(map.state, TableState::read);
  EXPECT_STREQ(map.list[0].name, "__SIXTEEN_BYTES_,__sixteen_bytes_");
  // One slice, and eight: each as its table says, the eighth last.
  std::vector<std::size_t> offsets;
  map = read(universal_file({thin}, false, &offsets));
  ASSERT_EQ(map.state, TableState::read);
  ASSERT_EQ(map.programs, 1u);
  EXPECT_EQ(map.program[0].size, thin.size());
  offsets.clear();
  map = read(universal_file(std::vector<Bytes>(kMaxPrograms, thin), false, &offsets));
  ASSERT_EQ(map.state, TableState::read);
  ASSERT_EQ(map.programs, kMaxPrograms);
  EXPECT_EQ(map.program[kMaxPrograms - 1].offset, offsets.back());
  // Past 20 slices, the magic is a Java class file's; up to them, too many to read.
  for (const std::uint32_t arches : {20u, 21u}) {
    Bytes b = universal_file({thin}, false);
    put_number(&b, 4, arches, 4, true);
    EXPECT_EQ(read(b).state, arches == 20 ? TableState::too_many : TableState::not_a_program);
  }
}

// Mach-O tables that are not whole or not sound: the same words as ELF's and PE's.
TEST(ProgramMap, BrokenMachO) {
  const Bytes thin =
      program_file(ProgramFormat::macho64_le, target_file(at(4, 0), {}), macho_sections());
  // The load commands from 32: __TEXT's with one section (72 + 80 bytes), __DATA's with two,
  // __DWARF's with one; __DATA's first section, __ward, from 32 + 152 + 72.
  constexpr std::size_t kWard = 32 + 152 + 72;
  constexpr std::size_t kCommandsEnd = 32 + 152 + 232 + 152;
  const auto set = [](Bytes b, std::size_t at, std::uint64_t v, std::size_t n, bool big = false) {
    put_number(&b, at, v, n, big);
    return b;
  };
  std::vector<std::size_t> offsets;
  const Bytes fat = universal_file({thin, thin}, false, &offsets);
  Bytes signature_past = thin;
  sign_macho(&signature_past);
  struct Shape {
    const char* what;
    Bytes file;
    TableState state;
  };
  std::string java(8, '\0');
  put_number(&java, 0, 0xCAFEBABE, 4, true);
  put_number(&java, 4, 52, 4, true);  // a class file's version
  Bytes nine = fat;
  put_number(&nine, 4, 9, 4, true);
  Bytes wide_past = universal_file({thin, thin}, true);
  put_number(&wide_past, 8 + 32 + 16, ~std::uint64_t{0} - 0x100, 8, true);
  const Shape shapes[] = {
      {"cut in its header", thin.substr(0, 20), TableState::cut_short},
      {"load commands past the file's end", thin.substr(0, 100), TableState::cut_short},
      {"a section past the file's end", thin.substr(0, at(2, 0)), TableState::cut_short},
      {"more commands than their bytes hold", set(thin, 16, 200, 4), TableState::malformed},
      {"a command of no size", set(thin, 32 + 4, 0, 4), TableState::malformed},
      {"a command smaller than its own header", set(thin, 32 + 4, 4, 4), TableState::malformed},
      {"a command of 10 bytes", set(thin, 32 + 4, 10, 4), TableState::malformed},
      {"a command's size not a multiple of 4", set(thin, 32 + 4, 73, 4), TableState::malformed},
      {"a command past the commands' bytes", set(thin, 32 + 4, 0x10000, 4), TableState::malformed},
      {"more sections than the command holds", set(thin, 32 + 64, 40, 4), TableState::malformed},
      {"sections that overlap", set(thin, kWard + 48, at(0, 500), 4), TableState::malformed},
      {"a size past 64 bits", set(thin, 32 + 72 + 40, ~std::uint64_t{0}, 8), TableState::malformed},
      {"a universal file of no programs", set(fat, 4, 0, 4, true), TableState::malformed},
      {"more slices than are read", nine, TableState::too_many},
      {"a Java class file", java + thin, TableState::not_a_program},
      {"a slice past the file's end", fat.substr(0, fat.size() - 10), TableState::cut_short},
      {"slices that overlap", set(fat, 8 + 20 + 8, offsets[0], 4, true), TableState::malformed},
      {"a slice over the universal header", set(fat, 8 + 8, 0, 4, true), TableState::malformed},
      {"a slice that is no Mach-O program", set(fat, offsets[1], 0x12345678, 4),
       TableState::malformed},
      {"a slice whose section lies past it", set(fat, 8 + 20 + 12, at(1, 224), 4, true),
       TableState::malformed},
      {"a code signature past the file's end", set(signature_past, kCommandsEnd + 8, 1u << 30, 4),
       TableState::cut_short},
      {"load commands whose size runs past the file's end", set(thin, 20, 0x7FFFFFF0, 4),
       TableState::cut_short},
      // The table's own faults before any slice's: a slice past the file's end is told before a
      // slice that is no program.
      {"a slice that is no program, a later one past the end",
       set(fat, offsets[0], 0x12345678, 4).substr(0, fat.size() - 10), TableState::cut_short},
      {"a segment command smaller than its fields", set(thin, 32 + 4, 56, 4),
       TableState::malformed},
      {"a code signature's command smaller than its fields",
       set(signature_past, kCommandsEnd + 4, 12, 4), TableState::malformed},
      {"a universal file cut in its table of slices", fat.substr(0, 8 + 30), TableState::cut_short},
      {"a slice whose end passes 64 bits", wide_past, TableState::malformed},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    EXPECT_EQ(read(shape.file).state, shape.state);
  }
}

// A table that cannot be read names the field that is wrong and its value, offsets in hex.
TEST(ProgramMap, FaultDetails) {
  const Bytes body = target_file(at(4, 0), {});
  const auto elf = [&](std::size_t at, std::uint64_t v, std::size_t n) {
    Bytes b = program_file(ProgramFormat::elf64_le, body, usual_sections());
    put_number(&b, at, v, n);
    return b;
  };
  const Bytes thin = program_file(ProgramFormat::macho64_le, body, macho_sections());
  std::vector<std::size_t> offsets;
  Bytes fat = universal_file({thin, thin}, false, &offsets);
  Bytes no_program = fat;
  put_number(&no_program, offsets[1], 0x12345678, 4);
  Bytes commands_past = thin;
  put_number(&commands_past, 20, 0x7FFFFFF0, 4);
  Bytes tiny_command = thin;
  put_number(&tiny_command, 32 + 4, 4, 4);
  Bytes short_optional = program_file(ProgramFormat::pe32_plus, body, usual_sections());
  put_number(&short_optional, 0x80 + 20, 66, 2);
  Bytes nine = fat;
  put_number(&nine, 4, 9, 4, true);
  const ProgramLayout l = program_layout(ProgramFormat::elf64_le, body, usual_sections());
  const Bytes elf_cut = elf(0, 0x7F, 1).substr(0, l.table + 10);
  struct Row {
    const char* what;
    Bytes file;
    TableState state;
    std::string detail;
  };
  const Row rows[] = {
      {"ELF section headers too small", elf(0x3A, 40, 2), TableState::malformed,
       "e_shentsize 40, below 64"},
      {"ELF names' index past the table", elf(0x3E, 99, 2), TableState::malformed,
       "e_shstrndx 99, not below the section count 7"},
      {"ELF cut in its section table", elf_cut, TableState::cut_short,
       "section header 0 ends at " + offset_hex(l.table + 64) + ", past the end " +
           offset_hex(l.table + 10)},
      {"PE optional header too short", short_optional, TableState::malformed,
       "SizeOfOptionalHeader 66, below 68"},
      {"a Mach-O command too small", tiny_command, TableState::malformed,
       "load command 0 cmdsize 4, below 8"},
      {"Mach-O commands past the end", commands_past, TableState::cut_short,
       "the space of the load commands (sizeofcmds) ends at 0x80000010, past the end " +
           offset_hex(thin.size())},
      {"a slice that is no program", no_program, TableState::malformed,
       "slice 1 at " + offset_hex(offsets[1]) + " holds no Mach-O magic"},
      {"nine slices", nine, TableState::too_many, "nfat_arch 9, more than 8 slices"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProgramMap map = read(row.file);
    EXPECT_EQ(map.state, row.state);
    EXPECT_EQ(map.detail, row.detail);
  }
}

TEST(ProgramMap, ManyAndExtended) {
  std::vector<SectionSpec> many;
  for (std::size_t i = 0; i < kMaxSections + 1; ++i) many.push_back({"s", at(0, i), 1});
  EXPECT_EQ(read(program_file(ProgramFormat::elf64_le, target_file(at(4, 0), {}), many)).state,
            TableState::too_many);
  many.pop_back();
  many.pop_back();  // with ELF's names: kMaxSections
  EXPECT_EQ(read(program_file(ProgramFormat::elf64_le, target_file(at(4, 0), {}), many)).state,
            TableState::read);
  // Past 0xFF00 sections ELF keeps the counts in its first section header: read there too.
  const Bytes body = target_file(at(4, 0), {});
  Bytes file = program_file(ProgramFormat::elf64_le, body, usual_sections());
  const ProgramLayout l = program_layout(ProgramFormat::elf64_le, body, usual_sections());
  put_number(&file, 0x3C, 0, 2);
  put_number(&file, 0x3E, 0xFFFF, 2);
  put_number(&file, l.table + 32, 7, 8);  // sh_size: the count
  put_number(&file, l.table + 40, 6, 4);  // sh_link: the names' index
  const ProgramMap s = read(file);
  EXPECT_EQ(s.state, TableState::read);
  EXPECT_EQ(s.area, 1);
}

// A program file with markers where the case puts them, checked as jabcheck checks it.
struct Verdict {
  const char* what;
  std::vector<SectionSpec> sections;  // empty: a file that is no program
  std::vector<std::size_t> markers;
  std::size_t filled;  // the marker whose slot holds the header, or 0
  std::size_t length;
  Row row;
  std::vector<Role> roles;
};

TEST(ProgramMap, VerdictsByTheProgramsArea) {
  const std::size_t ward = at(4, 0) - 32;  // the area's section: the marker at block offset 0
  const std::size_t area = ward + 32;
  const std::vector<SectionSpec> with_ward = {
      {".rodata", at(1, 0), 512}, {".ward", ward, 544}, {".comment", at(7, 0), 512, false}};
  const std::vector<SectionSpec> without = {
      {".rodata", at(1, 0), 512}, {".data", ward, 544}, {".comment", at(7, 0), 512, false}};
  // Files that end with the area: its section whole, or as an area without the bytes after
  // its slot would have it.
  const std::vector<SectionSpec> ending = {{".rodata", at(1, 0), 512}, {".ward", ward, 544}};
  const std::vector<SectionSpec> short_area = {{".rodata", at(1, 0), 512}, {".ward", ward, 70}};
  const std::size_t ahead = at(1, 100), after = at(7, 100);
  using R = Role;
  const Verdict cases[] = {
      {"the area alone, inoculated", with_ward, {area}, area, at(9, 0), Row::inoculated, {R::area}},
      {"the area alone, not yet", with_ward, {area}, 0, at(9, 0), Row::not_filled, {R::area}},
      {"a decoy after the area",
       with_ward,
       {area, after},
       area,
       at(9, 0),
       Row::inoculated,
       {R::area, R::decoy}},
      {"a decoy ahead of the area, filled",
       with_ward,
       {ahead, area},
       ahead,
       at(9, 0),
       Row::decoy,
       {R::decoy, R::area}},
      {"a decoy ahead of the area, the area filled",
       with_ward,
       {ahead, area},
       area,
       at(9, 0),
       Row::decoy,
       {R::decoy, R::area}},
      {"the area in the tail", short_area, {area}, 0, ward + 70, Row::no_slot, {R::area}},
      {"the area at the file's end", ending, {area}, area, ward + 544, Row::inoculated, {R::area}},
      {"the area across two blocks", with_ward, {area + 508}, 0, at(9, 0), Row::no_slot, {R::area}},
      {"the area's slot past the end", ending, {area + 476}, 0, at(5, 0), Row::no_slot, {R::area}},
      {"the area unseen, a decoy filled",
       with_ward,
       {ahead, area + 508},
       ahead,
       at(9, 0),
       Row::decoy,
       {R::decoy, R::area}},
      {".ward without a marker, a decoy filled",
       with_ward,
       {ahead},
       ahead,
       at(9, 0),
       Row::decoy,
       {R::decoy}},
      {".ward without a marker, none at all", with_ward, {}, 0, at(9, 0), Row::no_slot, {}},
      {"no .ward: a marker after the slot",
       without,
       {area, after},
       area,
       at(9, 0),
       Row::ambiguous,
       {R::none, R::none}},
      {"no .ward: the first marker filled",
       without,
       {ahead, area},
       ahead,
       at(9, 0),
       Row::ambiguous,
       {R::none, R::none}},
      {"no .ward: the slot in comments",
       without,
       {after},
       after,
       at(9, 0),
       Row::inoculated,
       {R::none}},
      {"no program", {}, {ahead, area}, ahead, at(9, 0), Row::ambiguous, {R::none, R::none}},
  };
  const std::string path = fresh_folder() + "/prog";
  for (const Verdict& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = target_file(c.length, c.markers);
    // The table in the first block, after the file header: the file keeps its length, and
    // the markers stay where the case puts them.
    if (!c.sections.empty()) file = program_file(ProgramFormat::elf64_le, file, c.sections, 64);
    if (c.filled != 0) file = inoculated(file, c.filled);
    write_file(path, file);
    std::vector<Finding> seen;
    const CheckResult r = check_collecting(path, &seen);
    EXPECT_EQ(static_cast<int>(r.row), static_cast<int>(c.row));
    ASSERT_EQ(seen.size(), c.roles.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(static_cast<int>(seen[i].role), static_cast<int>(c.roles[i])) << i;
      if (c.roles[i] != Role::none) {
        EXPECT_FALSE(seen[i].elsewhere) << i;
      }
    }
    if (c.row == Row::decoy) {
      EXPECT_EQ(slot_marker(r), ahead);
    }
    // The area the scan does not see is found all the same.
    if (c.row == Row::no_slot && !c.roles.empty()) {
      EXPECT_NE(r.scan.area_marker, kNoMarker);
    }
    if (std::string(c.what) == "no .ward: the slot in comments") {
      ASSERT_GE(r.scan.slot_section, 0);
      EXPECT_FALSE(r.map->list[r.scan.slot_section].loaded);
    }
  }
}

}  // namespace
