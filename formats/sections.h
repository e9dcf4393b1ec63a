// Where a program file's sections lie, from its section table: ELF (32- and 64-bit, either byte
// order), PE (PE32 and PE32+) and Mach-O (32- and 64-bit, either byte order, and universal files
// of such slices). jabcheck names the section that holds each marker, and takes the first marker
// in the section that the recipe reserves (".ward"; "__DATA,__ward" in Mach-O) for the program's
// own area.
#ifndef JABSET_INOCULATION_SECTIONS_H_
#define JABSET_INOCULATION_SECTIONS_H_

#include <cstddef>
#include <cstdint>

#include "formats/file_bytes.h"
#include "formats/pe.h"

/// The name of the section that holds a program's area, as the recipe reserves it: in ELF and PE
/// files, and in Mach-O files (segment and section, as macOS tools name them).
inline constexpr char kAreaSection[] = ".ward";
inline constexpr char kMachoAreaSection[] = "__DATA,__ward";

/// The bytes of a section's name kept, its terminating zero included; a longer name is cut.
inline constexpr std::size_t kSectionNameSize = 64;

/// The most sections with bytes in the file that a table may have to be shown.
inline constexpr std::size_t kMaxSections = 256;

/// The most slices of a universal Mach-O file that its table may have to be read.
inline constexpr std::size_t kMaxSlices = 8;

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

/// Whether the table was read, and if not, why not.
enum class TableState {
  read,           // the sections below are the file's
  not_a_program,  // neither an ELF, a PE nor a Mach-O file
  no_table,       // an ELF file without a section table (stripped of it)
  cut_short,      // the headers, the table, its names or a section run past the file's end
  malformed,      // sizes, indexes or offsets that no table has (sections that overlap, say)
  too_many,       // more than kMaxSections sections with bytes in the file, or kMaxSlices slices
  unreadable,     // reading the file failed
};

struct Section {
  char name[kSectionNameSize];  // as the table names it, cut at kSectionNameSize - 1 bytes
  std::uint64_t offset;         // where its bytes lie in the file
  std::uint64_t size;
  bool loaded;  // the program loads it from the file (not debug information or comments)
  int slice;    // the Mach-O slice that holds it, or -1 for any other file
};

/// A Mach-O program in the file: the whole of a thin file, or a slice of a universal one.
struct Slice {
  char arch[16];            // its processor, as lipo names it: x86_64, arm64, ...
  std::uint64_t offset;     // where it lies in the file
  std::uint64_t size;       // its bytes (of a thin file, as many as 64 bits count, until the file's
                            // length is known)
  bool wide, big_endian;    // 64-bit, and its byte order
  std::uint64_t signature;  // where its code signature lies in the file (LC_CODE_SIGNATURE)
  std::uint64_t signature_size;  // 0 for none
  std::size_t wards;             // its sections named kMachoAreaSection
  int area;                      // the first of them with bytes in the file, or -1
};

/// The parts of a program file that its loader or the section reader reads: the bytes jabset
/// must never write over. A Mach-O program's headers hold its load commands; a universal file's,
/// the table of its slices.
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
inline constexpr std::size_t kMaxSpans = 3 * kMaxSlices + 1;

struct Sections {
  TableFormat format;
  TableState state;
  std::size_t count;  // the sections with bytes in the file, in the table's order
  int area;           // the first of them named kAreaSection, or -1
  std::size_t wards;  // the sections named kAreaSection, with bytes in the file or without
  std::size_t spans;  // the parts of the file's structure located, whatever the state
  Span structure[kMaxSpans];
  Section list[kMaxSections];
  std::size_t slices;  // a Mach-O file's programs (1 for a thin file), in the file's order
  Slice slice[kMaxSlices];
};

/// The name of the area's section in a file of the format.
const char* area_section(TableFormat format);

/// Reads the section table of the file into *out, and a PE file's headers into *pe (is_pe false
/// for any other file); never asks for bytes past what the file gave, and takes only sections
/// whose bytes lie wholly in the file, none of them overlapping another. *failed tells whether a
/// read of the file failed.
void read_sections(const FileAt& file, const bool* failed, Sections* out, PeHeaders* pe);

/// The index of the section whose bytes hold file offset at, or -1.
int section_at(const Sections& sections, std::uint64_t at);

/// The first span of the file's structure that the size bytes at offset overlap, or null.
const Span* structure_under(const Sections& sections, std::uint64_t offset, std::uint64_t size);

#endif  // JABSET_INOCULATION_SECTIONS_H_
