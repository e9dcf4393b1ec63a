// What the readers of program files find in one, whatever its format: the format, its section
// table or why it could not be read (naming the field that is wrong), the programs it holds (one,
// or the slices of a universal Mach-O file), and the parts of the file that its loader or the
// readers read, which jabset must never write over. jabcheck names the section that holds each
// marker, and takes the first marker in the section that the recipe reserves (".ward";
// "__DATA,__ward" in Mach-O) for the program's own area. The readers themselves, one a format,
// are in reader.h; this also holds the steps they share.
#ifndef JABSET_FORMATS_PROGRAM_H_
#define JABSET_FORMATS_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "formats/file_bytes.h"

enum class TableFormat {
  none,
  elf32_le,
  elf32_be,
  elf64_le,
  elf64_be,
  pe32,
  pe32_plus,
  macho32_le,
  macho32_be,
  macho64_le,
  macho64_be,
  macho_universal,
};

/// Whether the format is Mach-O's, thin or universal.
inline bool is_macho(TableFormat format) { return format >= TableFormat::macho32_le; }

/// What a format is to the report: its word, and the section that holds a program's area in it.
struct FormatRow {
  const char* word;          // null for none
  const char* area_section;  // ".ward", or as macOS tools name it, "__DATA,__ward"
};

/// The row of a format.
const FormatRow& format_row(TableFormat format);

/// Whether the table was read, and if not, why not.
enum class TableState {
  read,           // the sections below are the file's (while a reader reads: nothing wrong yet)
  not_a_program,  // neither an ELF, a PE nor a Mach-O file
  no_table,       // an ELF file without a section table (stripped of it)
  cut_short,      // the headers, the table, its names or a section run past the file's end
  malformed,      // sizes, indexes or offsets that no table has (sections that overlap, say)
  too_many,       // more than kMaxSections sections with bytes in the file, or kMaxPrograms slices
  unreadable,     // reading the file failed
};

/// Whether the state is a program's table that could not be read: the file says by its magic
/// that it is a program, but where its sections lie is not known.
inline bool table_unreadable(TableState state) {
  return state == TableState::cut_short || state == TableState::malformed ||
         state == TableState::too_many;
}

/// The bytes of a section's name kept, its terminating zero included; a longer name is cut.
inline constexpr std::size_t kSectionNameSize = 64;

/// The most sections with bytes in the file that a table may have to be shown.
inline constexpr std::size_t kMaxSections = 256;

/// The most programs a file may hold to be read: a universal Mach-O file's slices.
inline constexpr std::size_t kMaxPrograms = 8;

/// The bytes of a fault's detail, its terminating zero included.
inline constexpr std::size_t kDetailSize = 128;

struct Section {
  char name[kSectionNameSize];  // as the table names it, cut at kSectionNameSize - 1 bytes
  std::uint64_t offset;         // where its bytes lie in the file
  std::uint64_t size;
  bool loaded;  // the program loads it from the file (not debug information or comments)
  int program;  // the program of the file that holds it
};

/// A program in the file: the whole file, or a slice of a universal Mach-O file.
struct Program {
  char name[16];         // a slice's processor, as lipo names it (x86_64, arm64, ...); else empty
  std::uint64_t offset;  // where it lies in the file
  std::uint64_t size;
  std::size_t wards;  // its sections named as the area's, with bytes in the file or without
  int area;           // the first of them with bytes in the file, or -1
};

/// The parts of a program file that its loader or the readers read: the bytes jabset must never
/// write over. A Mach-O program's headers hold its load commands; a universal file's, the table
/// of its slices.
enum class Part { headers, program_headers, section_table, section_names, code_signature };

/// The bytes of a part of the file.
struct Span {
  std::uint64_t offset;
  std::uint64_t size;
  Part part;
};

/// A file has at most so many spans: ELF its header, program headers, section table and names;
/// PE its MS-DOS header, its PE headers, section table and string table; Mach-O, for each slice,
/// its header where the universal file's table places it, its headers and code signature, and a
/// universal file's own headers.
inline constexpr std::size_t kMaxSpans = 3 * kMaxPrograms + 1;

struct ProgramMap {
  TableFormat format;
  TableState state;
  // For cut_short, malformed and too_many, the field that is wrong and its value (the first
  // fault in the order the reader reads); else empty.
  char detail[kDetailSize];
  std::size_t count;  // the sections with bytes in the file, in the table's order
  std::size_t wards;  // the sections named as the area's, with bytes in the file or without
  int area;           // the first of them with bytes in the file, or -1
  std::size_t programs;
  Program program[kMaxPrograms];
  std::size_t spans;  // the parts of the file's structure located, whatever the state
  Span structure[kMaxSpans];
  Section list[kMaxSections];
};

/// The name of the area's section in the map's format.
inline const char* area_section(const ProgramMap& map) {
  return format_row(map.format).area_section;
}

/// The index of the section whose bytes hold file offset at, or -1.
int section_at(const ProgramMap& map, std::uint64_t at);

/// The first span of the file's structure that the size bytes at offset overlap, or null.
const Span* structure_under(const ProgramMap& map, std::uint64_t offset, std::uint64_t size);

// The steps the readers share.

/// A part of a fault's detail: text, or a number, a count in decimal or a file offset or size in
/// hex.
struct DetailPart {
  DetailPart(const char* words) : text(words), value(0), hex(false) {}
  const char* text;
  std::uint64_t value;
  bool hex;
};
inline DetailPart in_decimal(std::uint64_t v) {
  DetailPart p(nullptr);
  p.value = v;
  return p;
}
inline DetailPart in_hex(std::uint64_t v) {
  DetailPart p = in_decimal(v);
  p.hex = true;
  return p;
}

/// Starts a map: no format, nothing read, nothing wrong yet.
void start_map(ProgramMap* map);

/// Leaves the table unread, in state: no sections, no programs; the spans located stay.
void forget_table(ProgramMap* map, TableState state);

/// Records a fault, state and its detail, unless one was recorded before: the first is the one
/// the report names.
void fault(ProgramMap* map, TableState state, std::initializer_list<DetailPart> detail);

/// Whether a fault was recorded.
inline bool faulted(const ProgramMap& map) { return map.state != TableState::read; }

/// Notes a part of the file's structure, as far as it is known; one that 64 bits cannot reach
/// ends with them.
void locate(ProgramMap* map, std::uint64_t offset, std::uint64_t size, Part part);

/// Whether a + b overflows 64 bits, or lies past limit.
inline bool past(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  return b > limit || a > limit - b;
}

/// Counts a section of the program named as the area's, whether or not it has bytes in the file.
void note_name(ProgramMap* map, const char* name, int program);

/// Adds a section with bytes in the file; false, and too_many, when there are too many.
bool add_section(ProgramMap* map, const char* name, std::uint64_t offset, std::uint64_t size,
                 bool loaded, int program);

/// The last steps of a table read whole: the file holds every section's bytes, and no two
/// sections share a byte, or the table cannot say which section holds a marker there.
void finish_sections(const FileAt& file, ProgramMap* map);

/// Reads a name of at most kSectionNameSize - 1 bytes at offset, which ends at a zero byte or
/// after available bytes; false when the file does not hold them.
bool read_name(const FileAt& file, std::uint64_t offset, std::uint64_t available, char* name);

#endif  // JABSET_FORMATS_PROGRAM_H_
