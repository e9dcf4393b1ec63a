// One reader a family of formats, each in a file of its own (elf.cc, pe.cc, macho.cc), chosen by
// the file's magic: it reads the file's headers and section table into the map, and what only
// its format tells (a PE file's CheckSum, a Mach-O program's code signature) into FormatFacts,
// before the scan, from the scan's reads, and once the whole file has been read.
#ifndef JABSET_FORMATS_READER_H_
#define JABSET_FORMATS_READER_H_

#include <cstddef>
#include <cstdint>

#include "formats/file_bytes.h"
#include "formats/macho.h"
#include "formats/pe.h"
#include "formats/program.h"

/// What a format alone tells of a file, beside its map.
struct FormatFacts {
  PeFacts pe;        // a Windows program file's headers and CheckSum
  MachoFacts macho;  // each Mach-O program's code signature
  // The first program whose own integrity no longer holds (a Mach-O code signature stale or
  // unreadable), or -1.
  int broken;
};

/// The bytes of the file's start that tell its family.
inline constexpr std::size_t kMagicSize = 8;

/// What a family's reader does, step by step.
struct Reader {
  // Reads the headers and the section table of the file, whose first bytes are magic.
  void (*read)(const FileAt& file, const unsigned char* magic, ProgramMap* map, FormatFacts* facts);
  // Takes each read of the scan in turn, from the file's start (null for none).
  void (*bytes)(const unsigned char* p, std::size_t n, FormatFacts* facts);
  // Once the scan has read the whole file, of length bytes: what only the whole file tells,
  // working in room (kSignatureRoom bytes); a read that fails there the file's reader tells.
  void (*after)(const FileAt& file, const ProgramMap& map, std::uint64_t length,
                unsigned char* room, FormatFacts* facts);
};

extern const Reader kElfReader;
extern const Reader kPeReader;
extern const Reader kMachoReader;

/// Whether a file whose first n bytes are magic is of a format known here (it looks at no more
/// than kMagicSize of them).
bool is_program_magic(const unsigned char* magic, std::size_t n);

/// Starts the map, reads the file with the reader its magic names, and returns that reader, or
/// null for a file of no format known here (not_a_program). A table that is not read leaves no
/// sections and no programs in the map, but the spans of structure located before the reader
/// stopped.
const Reader* read_program(const FileAt& file, ProgramMap* map, FormatFacts* facts);

#endif  // JABSET_FORMATS_READER_H_
