// Program files for the tests, built here: an ELF, a PE or a Mach-O file whose section table
// names sections at offsets a test chooses, over a body of target_file's bytes, so that markers
// can be put in and around them; universal Mach-O files of such programs, and code signatures.
#ifndef JABSET_TESTS_PROGRAM_FILES_H_
#define JABSET_TESTS_PROGRAM_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "tests/target_files.h"

enum class ProgramFormat {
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
};

struct SectionSpec {
  std::string name;
  std::size_t offset;  // where its bytes lie in the file
  std::size_t size;
  bool loaded = true;     // ELF: SHF_ALLOC; PE: not discardable; Mach-O: not debug information
  bool no_bytes = false;  // ELF: SHT_NOBITS (.bss); PE: no raw data; Mach-O: S_ZEROFILL
};

/// A file of body's bytes with the format's headers at its start (the first 0x180 bytes) and its
/// section table, names included, after the body, or for ELF over the body's bytes at table_at
/// when that is not 0; PE names longer than 8 bytes go to the COFF string table. A Mach-O file's
/// sections are named "SEGMENT,section"; its load commands, a segment for each segment name in
/// turn (arm64 or, 32-bit, arm), stand at its start whatever their size.
Bytes program_file(ProgramFormat format, Bytes body, const std::vector<SectionSpec>& sections,
                   std::size_t table_at = 0);

/// Where program_file puts the section table, and for ELF the file header's fields: for tests
/// that break them.
struct ProgramLayout {
  std::size_t table;     // the section headers' offset
  std::size_t entry;     // one section header's size
  std::size_t strings;   // ELF: the section names; PE: the COFF string table
  std::size_t shoff_at;  // ELF: where e_shoff stands; PE: where NumberOfSections does
};
ProgramLayout program_layout(ProgramFormat format, const Bytes& body,
                             const std::vector<SectionSpec>& sections, std::size_t table_at = 0);

/// The format's word, as the report's sections line gives it.
const char* format_word(ProgramFormat format);

/// Gives the Mach-O program an ad hoc code signature, as a linker does: a load command for it,
/// and after the file's bytes a superblob with one code directory that holds the SHA-256 (or
/// SHA-1) hash of each page of page_size bytes. A program signed before is signed again, as
/// codesign --force does: its load command and header stay as they are. The hashes are
/// the system's (hash_bytes, platform.h), whose own test holds it to the standard's values.
void sign_macho(Bytes* program, bool sha1 = false, std::size_t page_size = 4096);

/// A universal file of the programs (fat_arch entries of 64 bits when wide), each at a multiple
/// of 4096 bytes; where each lies, in *offsets when given.
Bytes universal_file(const std::vector<Bytes>& programs, bool wide = false,
                     std::vector<std::size_t>* offsets = nullptr);

/// A file in memory, read as the check reads a file: never past its end, or past its first size
/// bytes; failed is for a reader that tells of a failed read.
struct MemoryFile {
  const Bytes* bytes;
  std::size_t size;
  bool failed;
};

/// The file as the readers of headers and tables take it.
FileAt file_at(MemoryFile* m);

/// Writes n bytes of v into b at at, little- or big-endian.
void put_number(Bytes* b, std::size_t at, std::uint64_t v, std::size_t n, bool big_endian = false);

#endif  // JABSET_TESTS_PROGRAM_FILES_H_
