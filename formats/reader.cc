#include "formats/reader.h"

namespace {

// The reader whose magic the file's first n bytes hold, or null: one switch on the first four,
// as big-endian (a Mach-O program's magic in either byte order, a universal file's always
// big-endian), and an MS-DOS header's two.
const Reader* reader_of(const unsigned char* magic, std::size_t n) {
  const std::uint64_t first = n >= 4 ? number_at(magic, 4, true) : 0;
  switch (first) {
    case 0x7F454C46:  // "\x7FELF", then its class and byte order
      return n >= 6 && (magic[4] == 1 || magic[4] == 2) && (magic[5] == 1 || magic[5] == 2)
                 ? &kElfReader
                 : nullptr;
    case 0xFEEDFACE:
    case 0xFEEDFACF:
    case 0xCEFAEDFE:
    case 0xCFFAEDFE:
    case 0xCAFEBABE:
    case 0xCAFEBABF:
      return n >= kMagicSize ? &kMachoReader : nullptr;
    default:
      break;
  }
  return n >= 2 && magic[0] == 'M' && magic[1] == 'Z' ? &kPeReader : nullptr;
}

}  // namespace

bool is_program_magic(const unsigned char* magic, std::size_t n) {
  return reader_of(magic, n) != nullptr;
}

const Reader* read_program(const FileAt& file, ProgramMap* map, FormatFacts* facts) {
  start_map(map);
  *facts = FormatFacts{};
  facts->broken = -1;
  unsigned char magic[kMagicSize] = {};
  const std::size_t n = file.read_at(0, magic, sizeof magic, file.context);
  const Reader* reader = reader_of(magic, n);
  if (reader == nullptr) {
    map->state = TableState::not_a_program;
  } else {
    reader->read(file, magic, map, facts);
  }
  if (map->state != TableState::read) forget_table(map, map->state);
  return reader;
}
